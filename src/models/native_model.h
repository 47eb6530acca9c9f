// The platform services object: loads the core, runs the common start-up, dispatches global
// events and gives access to frame buffers and textures.
#pragma once

#include "velmoran_impl.h"

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vm {

/// A handler of a global event: takes the event's JSON object, completes when done.
using EventHandler = std::function<QCoro::Task<void>(const Json &event)>;

/// The Windows build number; off Windows the configured value (VELMORAN_OS_BUILD_NUMBER), 0 when
/// none is configured.
int getWindowsTargetBuildNumber();

class PlatformFFI : public QObject {
    Q_OBJECT
public:
    static PlatformFFI &instance();

    /// The common start-up of this window instance. Throws when the core cannot be opened.
    QCoro::Task<void> init(QString appType);

    /// The core API object; throws std::logic_error before init has built it.
    VelmoranImpl &bind();
    bool hasBind() const { return _ffiBind != nullptr; }
    /// Why the core's start-up calls failed (the core was opened but could not start); empty
    /// when they went through.
    QString initError() const { return _initError; }

    /// Forgets the core's build facts kept since init (see VelmoranPlatform::keepBuildFacts).
    void forgetBuildFacts();

    QString appType() const { return _appType; }
    QString documentsDir() const { return _documentsDir; }

    QString translate(const QString &name, const QString &locale);
    /// A mobile host's method: there is none here; completes with false on a later turn.
    QCoro::Task<bool> invokeMethod(const QString &method, const Json &arguments = nullptr);

    // Global events.
    bool registerEventHandler(const QString &eventName, const QString &handlerName, EventHandler handler,
                              bool replace = false);
    void unregisterEventHandler(const QString &eventName, const QString &handlerName);
    QCoro::Task<bool> tryHandle(Json event);
    /// The receiver of events that no handler takes. `owner` (optional) bounds its life: when the
    /// owner is destroyed the receiver is dropped, so a closed page's bundle is never called.
    QCoro::Task<void> setEventCallback(EventHandler callback, const QObject *owner = nullptr);
    bool hasEventCallback() const;
    /// Handles one text of the global event stream, as the subscription does.
    QCoro::Task<void> handleGlobalEventText(QString text);

    // Frames and textures.
    uint64_t getRgbaSize(const QUuid &sessionId, int display);
    std::optional<QByteArrayView> getRgba(const QUuid &sessionId, int display, uint64_t size);
    void nextRgba(const QUuid &sessionId, int display);
    void registerPixelbufferTexture(const QUuid &sessionId, int display, uint64_t address);
    void registerGpuTexture(const QUuid &sessionId, int display, uint64_t address);

    /// For tests: a core given as a symbol lookup instead of a library opened by name.
    using SymbolLookup = std::function<void *(const char *)>;
    void setLibraryOverride(SymbolLookup lookup);

    int osBuildNumber = 0;

private:
    PlatformFFI() = default;
    void _startListenEvent(VelmoranImpl &impl);

    struct HandlerEntry {
        QString name;
        EventHandler handler;
    };
    QString _documentsDir;
    std::map<QString, std::vector<HandlerEntry>> _globalEventHandlers;
    std::unique_ptr<VelmoranPlatform> _platform;
    std::unique_ptr<VelmoranImpl> _ffiBind;
    QString _appType;
    QString _initError;
    EventHandler _fallbackEventCallback;
    std::optional<QPointer<const QObject>> _fallbackOwner;
    using GetRgbaFn = const uint8_t *(*)(const char *, int32_t);
    GetRgbaFn _getRgbaFunction = nullptr;
    SymbolLookup _lookup;
    CoreStream<QString> _globalStream;
};

/// The single instance.
inline PlatformFFI &platformFFI() { return PlatformFFI::instance(); }
/// The core API object of this window instance.
inline VelmoranImpl &bind() { return PlatformFFI::instance().bind(); }

/// The platform's locale name, read once.
QString localeName();

/// The host method channel; this platform has no host that answers it.
class RdPlatformChannel {
public:
    static RdPlatformChannel &instance();
    QCoro::Task<bool> bumpMouse(int dx, int dy);
    /// For tests and embedders: the channel's host. Without one, calls answer false.
    std::function<QCoro::Task<std::optional<bool>>(const QString &method, const Json &args)> host;

private:
    RdPlatformChannel() = default;
};

} // namespace vm
