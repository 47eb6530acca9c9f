#include "models/native_model.h"
#include "platform/pointer_control.h"

#include "consts.h"
#include "platform/stack_trace.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <dlfcn.h>
#include "utils/json_parse.h"

Q_LOGGING_CATEGORY(lcFfi, "velmoran.ffi")
Q_LOGGING_CATEGORY(lcJson, "velmoran.json")

namespace {
// Refusals of too deeply nested JSON go to the program's own log.
[[maybe_unused]] const bool jsonRefusalsLogged = [] {
    vmjson::refusalLogger() = [](std::size_t bytes, int limit) {
        qCWarning(lcJson).noquote() << QStringLiteral("refused JSON of %1 bytes: ").arg(bytes)
                                           + QString::fromStdString(vmjson::depthError(limit));
    };
    return true;
}();
} // namespace

namespace vm {

namespace {
#if defined(_WIN32)
constexpr const char *kCoreLibrary = "libvelmoran.dll";
#else
constexpr const char *kCoreLibrary = "libvelmoran.so";
#endif

QString errorText(const std::exception &e)
{
    if (auto *c = dynamic_cast<const CoreCallError *>(&e))
        return QStringLiteral("%1: %2").arg(c->code, c->message);
    return QString::fromUtf8(e.what());
}

QString computerName()
{
    // Throws when the platform cannot tell, as the device-information read does.
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty())
        throw std::runtime_error("device info has no computer name");
    return name;
}

// Waits one turn of the event loop.
QCoro::Task<void> nextTurn()
{
    QTimer t;
    t.setSingleShot(true);
    t.start(0);
    co_await t;
}
} // namespace

int getWindowsTargetBuildNumber()
{
#if defined(_WIN32)
    // RtlGetVersion fills an OSVERSIONINFOEX of 284 bytes; the build number is its fourth field.
    using RtlGetVersionFn = void(__stdcall *)(void *);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
    if (!fn)
        throw std::runtime_error("RtlGetVersion not found");
    std::vector<uint32_t> info(284 / 4, 0);
    info[0] = 284;
    fn(info.data());
    return int(info[3]);
#else
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("VELMORAN_OS_BUILD_NUMBER", &ok);
    return ok ? configured : 0;
#endif
}

PlatformFFI &PlatformFFI::instance()
{
    static PlatformFFI *self = new PlatformFFI();
    return *self;
}

void PlatformFFI::setLibraryOverride(SymbolLookup lookup) { _lookup = std::move(lookup); }

VelmoranImpl &PlatformFFI::bind()
{
    if (!_ffiBind)
        throw std::logic_error("LateInitializationError: Field '_ffiBind' has not been initialized.");
    return *_ffiBind;
}

QCoro::Task<void> PlatformFFI::init(QString appType)
{
    _appType = appType;

    // Opening the core is not guarded: without it there is nothing to start.
    SymbolLookup lookup = _lookup;
    if (!lookup) {
        // The executable's own folder first, by full path (as Windows searches the application
        // folder first; sanitizer runtimes stop the loader from expanding $ORIGIN), then by name.
        void *handle = nullptr;
        const QByteArray besideExecutable =
            QFile::encodeName(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kCoreLibrary));
        if (QFileInfo::exists(QFile::decodeName(besideExecutable)))
            handle = dlopen(besideExecutable.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            handle = dlopen(kCoreLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror() clears its text when read: read it once.
            const char *why = dlerror();
            throw std::runtime_error(std::string("Failed to load dynamic library '") + kCoreLibrary +
                                     "': " + (why ? why : "unknown error"));
        }
        lookup = [handle](const char *name) { return dlsym(handle, name); };
    }
    qCInfo(lcFfi).noquote() << "initializing FFI " + appType;

    try {
        _getRgbaFunction = reinterpret_cast<GetRgbaFn>(lookup("session_get_rgba"));
        if (!_getRgbaFunction)
            throw ExportLookupError("Failed to lookup symbol 'session_get_rgba'");

        try {
            _documentsDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            if (_documentsDir.isEmpty())
                throw std::runtime_error("no documents directory on this platform");
        } catch (const std::exception &e) {
            _documentsDir.clear();
            qCInfo(lcFfi).noquote() << "Failed to get documents directory: " + errorText(e);
        }

        _platform = std::make_unique<VelmoranPlatform>(lookup);
        _platform->wire().registerReplyPoster(&ReplyPorts::post);
        _ffiBind = std::make_unique<VelmoranImpl>(*_platform);

        _startListenEvent(*_ffiBind);

        QString name = QStringLiteral("unknown");
        try {
            osBuildNumber = getWindowsTargetBuildNumber();
            name = computerName();
        } catch (const std::exception &e) {
            qCInfo(lcFfi).noquote() << "get windows device info failed: " + errorText(e) << "\n"
                                    << currentStackTrace();
            name = QStringLiteral("unknown");
        }
        qCInfo(lcFfi).noquote() << QStringLiteral("_appType:%1,info1-id:%2,info2-name:%3,dir:%4")
                                       .arg(appType, name, name, _documentsDir);

        if (currentDesktopType == DesktopType::cm)
            co_await _ffiBind->cmInit();
        // Sent one after another without waiting for each answer (the core takes them in the
        // order sent), then awaited in that order: the first that failed is the one reported.
        QCoro::Task<void> steps[] = {_ffiBind->mainDeviceId(name), _ffiBind->mainDeviceName(name),
                                     _ffiBind->mainSetHomeDir(), _ffiBind->mainInit(_documentsDir)};
        for (auto &step : steps)
            co_await step;
        // The core has its configuration now (a custom client's among it): what it was built as
        // holds from here to the end of the process.
        _platform->keepBuildFacts();
    } catch (const std::exception &e) {
        _initError = errorText(e);
        qCWarning(lcFfi).noquote() << "initialize failed: " + errorText(e) << "\n" << currentStackTrace();
    }
}

void PlatformFFI::_startListenEvent(VelmoranImpl &impl)
{
    QString type = _appType;
    if (type == QLatin1String("remote"))
        type += QLatin1Char(',') + QString::number(currentWindowId.value_or(0));
    _globalStream = impl.startGlobalEventStream(type);
    // Each event is handled as a task of its own; the next one does not wait for it.
    // A stream that ends with an error (the core lost its state) is subscribed again, sooner
    // while that succeeds, so the window hears global events again once the core is back.
    static int retryMs = 1000;
    _globalStream.listen(
        [this](QString text) {
            retryMs = 1000;
            handleGlobalEventText(std::move(text));
        },
        [this, &impl](const std::exception &e) {
            qCWarning(lcFfi).noquote() << "global event stream failed: " + errorText(e) + ", subscribing again in "
                                              + QString::number(retryMs) + " ms";
            QTimer::singleShot(retryMs, qApp, [this, &impl] {
                if (_ffiBind.get() == &impl)
                    _startListenEvent(impl);
            });
            retryMs = std::min(retryMs * 2, 30000);
        });
}

QCoro::Task<void> PlatformFFI::handleGlobalEventText(QString text)
{
    try {
        Json event = vmjson::parseOrThrow<Json>(text.toStdString());
        if (!event.is_object())
            throw std::runtime_error("type '" + std::string(event.type_name()) +
                                     "' is not a subtype of type 'Map<String, dynamic>'");
        const bool handled = co_await tryHandle(event);
        if (!handled && hasEventCallback()) {
            EventHandler cb = _fallbackEventCallback;
            co_await cb(event);
        }
    } catch (const std::exception &e) {
        qCWarning(lcFfi).noquote() << "json decode fail(): " + errorText(e);
    }
}

bool PlatformFFI::registerEventHandler(const QString &eventName, const QString &handlerName, EventHandler handler,
                                       bool replace)
{
    qCInfo(lcFfi).noquote() << "registerEventHandler " + eventName + " " + handlerName;
    auto &list = _globalEventHandlers[eventName];
    for (auto &entry : list) {
        if (entry.name == handlerName) {
            if (!replace)
                return false;
            entry.handler = std::move(handler);
            return true;
        }
    }
    list.push_back({handlerName, std::move(handler)});
    return true;
}

void PlatformFFI::unregisterEventHandler(const QString &eventName, const QString &handlerName)
{
    qCInfo(lcFfi).noquote() << "unregisterEventHandler " + eventName + " " + handlerName;
    auto it = _globalEventHandlers.find(eventName);
    if (it == _globalEventHandlers.end())
        return;
    auto &list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const HandlerEntry &e) { return e.name == handlerName; }),
               list.end());
}

QCoro::Task<bool> PlatformFFI::tryHandle(Json event)
{
    if (!event.is_object() || !event.contains("name") || !event["name"].is_string())
        co_return false;
    const QString name = QString::fromStdString(event["name"].get<std::string>());
    auto it = _globalEventHandlers.find(name);
    if (it == _globalEventHandlers.end() || it->second.empty())
        co_return false;
    // A handler may register or remove handlers while it runs: call the ones present now.
    const auto handlers = it->second;
    for (const auto &entry : handlers)
        co_await entry.handler(event);
    co_return true;
}

QCoro::Task<void> PlatformFFI::setEventCallback(EventHandler callback, const QObject *owner)
{
    _fallbackEventCallback = std::move(callback);
    if (owner)
        _fallbackOwner = QPointer<const QObject>(owner);
    else
        _fallbackOwner.reset();
    co_return;
}

bool PlatformFFI::hasEventCallback() const
{
    if (!_fallbackEventCallback)
        return false;
    // A receiver bound to an owner lives only as long as it.
    return !_fallbackOwner || !_fallbackOwner->isNull();
}

void PlatformFFI::forgetBuildFacts()
{
    if (_platform)
        _platform->forgetBuildFacts();
}

QString PlatformFFI::translate(const QString &name, const QString &locale)
{
    // Texts are translated while views are built and painted: a core that cannot answer (it
    // went away mid-call) leaves the text as it is rather than ending the window.
    static bool failing = false;
    try {
        QString out = bind().translate(name, locale);
        failing = false;
        return out;
    } catch (const CoreCallError &e) {
        if (!failing)
            qCWarning(lcFfi).noquote() << "Failed to translate: " + errorText(e);
        failing = true;
        return name;
    }
}

QCoro::Task<bool> PlatformFFI::invokeMethod(const QString &, const Json &)
{
    co_await nextTurn();
    co_return false;
}

uint64_t PlatformFFI::getRgbaSize(const QUuid &sessionId, int display)
{
    return bind().sessionGetRgbaSize(sessionId, uint64_t(display));
}

std::optional<QByteArrayView> PlatformFFI::getRgba(const QUuid &sessionId, int display, uint64_t size)
{
    if (!_getRgbaFunction)
        return std::nullopt;
    const QByteArray id = sessionId.toString(QUuid::WithoutBraces).toUtf8(); // zero-terminated
    const uint8_t *data = _getRgbaFunction(id.constData(), int32_t(display));
    if (!data)
        return std::nullopt;
    return QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size));
}

void PlatformFFI::nextRgba(const QUuid &sessionId, int display) { bind().sessionNextRgba(sessionId, uint64_t(display)); }

void PlatformFFI::registerPixelbufferTexture(const QUuid &sessionId, int display, uint64_t address)
{
    bind().sessionRegisterPixelbufferTexture(sessionId, uint64_t(display), address);
}

void PlatformFFI::registerGpuTexture(const QUuid &sessionId, int display, uint64_t address)
{
    bind().sessionRegisterGpuTexture(sessionId, uint64_t(display), address);
}

QString localeName()
{
    static const QString name = QLocale::system().name();
    return name;
}

RdPlatformChannel &RdPlatformChannel::instance()
{
    static RdPlatformChannel channel;
    return channel;
}

QCoro::Task<bool> RdPlatformChannel::bumpMouse(int dx, int dy)
{
    if (!host) {
        co_await nextTurn();
        // No host channel: on X11 the program moves the pointer itself.
        co_return pointer::bumpPointer(dx, dy);
    }
    Json args = Json::object();
    args["dx"] = dx;
    args["dy"] = dy;
    std::optional<bool> answer = co_await host(QStringLiteral("bumpMouse"), args);
    co_return answer.value_or(false);
}

} // namespace vm
