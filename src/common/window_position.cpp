/*
 * Remembers where windows stood and puts them back. A save reads the window's state from the host,
 * waits in a slot of its own until the window rests, and is then stored as JSON under a key for
 * the window type; session windows also store it for each of their peers. A restore prefers the
 * peer's record to the type's, corrects size and position against the screens, and applies the
 * result. Core options, window calls and delays go through one shared WindowPositionEnv, which can
 * be replaced. The last functions list the screens and send a window full screen to one of them.
 */
#include "common/window_position.h"

#include "models/native_model.h"
#include "platform/stack_trace.h"
#include "platform/window_host.h"

#include <algorithm>

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QSizeF>
#include <QTimer>

#include <cmath>
#include <map>
#include <memory>
#include "utils/json_parse.h"

Q_LOGGING_CATEGORY(lcWindowPos, "velmoran.windowposition")

namespace vm {

namespace {

bool isSessionType(WindowType t) { return t == WindowType::RemoteDesktop || t == WindowType::ViewCamera; }
// These are the types that need a window id; save and restore give up without one.
bool isSubWindowType(WindowType t) { return t != WindowType::Main && t != WindowType::Unknown; }

// A missing value is written as null, so a record has all six keys; the readers below treat null
// and an absent key alike.
Json optNum(const std::optional<double> &v) { return v ? Json(double(*v)) : Json(nullptr); }
Json optBool(const std::optional<bool> &v) { return v ? Json(*v) : Json(nullptr); }

std::optional<double> readNum(const Json &j, const char *k)
{
    if (!j.contains(k) || j[k].is_null())
        return std::nullopt;
    // A wrong type throws instead of counting as absent, so loadFromString rejects the whole
    // record and not just this field.
    if (!j[k].is_number())
        throw std::runtime_error(std::string("\"") + k + "\" is not a number");
    const double v = j[k].get<double>();
    // A NaN would pass the range checks made later, since each comparison with it is false.
    if (!std::isfinite(v))
        throw std::runtime_error(std::string("\"") + k + "\" is not finite");
    return v;
}

std::optional<bool> readBool(const Json &j, const char *k)
{
    if (!j.contains(k) || j[k].is_null())
        return std::nullopt;
    if (!j[k].is_boolean())
        throw std::runtime_error(std::string("\"") + k + "\" is not a bool");
    return j[k].get<bool>();
}

QString n(std::optional<double> v) { return v ? QString::number(*v) : QStringLiteral("null"); }
QString b(std::optional<bool> v) { return v ? (*v ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null"); }

/// One pending debounced save per window type and window: a save of one window never cancels or
/// replaces another's.
struct SaveSlot {
    // The record last taken for saving: new ones are compared with it, and the timer writes it.
    // Empty until the first save.
    std::optional<LastWindowPosition> lastFrame;
    std::unique_ptr<QTimer> timer;
};
std::map<std::pair<int, int>, SaveSlot> &saveSlots()
{
    // Pointers and references to a slot survive the adding of others, but not the clear() in
    // resetWindowPositionEnv.
    static std::map<std::pair<int, int>, SaveSlot> saved;
    return saved;
}
// A missing id becomes -1, so a window saved without an id and the same window asked about with
// one are two different slots.
std::pair<int, int> slotKey(WindowType t, std::optional<int> id) { return {int(t), id.value_or(-1)}; }

// The callbacks reach for the core and the window host when they are called, not when they are
// built, so the environment can be made before either is ready.
WindowPositionEnv makeDefaultEnv()
{
    WindowPositionEnv e;
    e.getLocalOption = [](const QString &k) { return bind().getLocalFluxenOption(k); };
    // This lambda is a coroutine, so it takes its strings by value: they live in its frame,
    // whereas references could outlast the caller's strings once it is suspended.
    e.setLocalOption = [](QString k, QString v) -> QCoro::Task<void> { co_await bind().setLocalFluxenOption(k, v); };
    e.getPeerOption = [](const QString &id, const QString &k) { return bind().mainGetPeerFluxenOptionSync(id, k); };
    e.setPeerOption = [](const QString &id, const QString &k, const QString &v) {
        bind().mainSetPeerFluxenOptionSync(id, k, v);
    };
    e.restoreDisabled = [] { return bind().mainGetEnv(); };
    e.isIncomingOnly = [] { return bind().isIncomingOnly(); };
    e.isOutgoingOnly = [] { return bind().isOutgoingOnly(); };
    e.isWayland = [] { return bind().mainCurrentIsWayland(); };
    e.displays = [] { return bind().mainGetDisplays(); };
    // The window state is wired in by the entry point; until then the window itself answers.
    e.ownFullscreen = [] {
        OwnWindow *w = WindowHost::instance().ownWindowView();
        return w && (w->windowState() & Qt::WindowFullScreen);
    };
    e.setOwnFullscreen = [](bool on) {
        WindowHost &h = WindowHost::instance();
        h.setFullScreen(h.ownWindowId(), on);
    };
    e.screenVisibleFrames = [] {
        QList<QRectF> r;
        // The available geometry leaves out task bars and docks, so a window is measured against
        // the space it can really use.
        for (QScreen *s : QGuiApplication::screens())
            r.append(QRectF(s->availableGeometry()));
        return r;
    };
    // With the application object as context, a call still waiting when that object goes is
    // dropped.
    e.later = [](int ms, std::function<void()> fn) { QTimer::singleShot(ms, qApp, std::move(fn)); };
    return e;
}

QCoro::Task<void> saveActual(WindowType type, std::optional<int> windowId);

} // namespace

WindowHostApi &WindowPositionEnv::hostApi() const { return host ? *host : WindowHost::instance(); }

WindowPositionEnv &windowPositionEnv()
{
    static WindowPositionEnv env = makeDefaultEnv();
    return env;
}

void resetWindowPositionEnv()
{
    // The timers go with their slots, so saves still pending are dropped and not written.
    saveSlots().clear();
    windowPositionEnv() = makeDefaultEnv();
}

// ---- the record -----------------------------------------------------------------------------

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString &content)
{
    // An empty option means that nothing was saved yet, so it gives no record and no warning,
    // unlike text that fails to parse.
    if (content.isEmpty())
        return std::nullopt;
    try {
        const Json j = vmjson::parseOrThrow<Json>(content.toStdString());
        if (!j.is_object())
            throw std::runtime_error("not a JSON object");
        LastWindowPosition p;
        p.width = readNum(j, "width");
        p.height = readNum(j, "height");
        p.offsetWidth = readNum(j, "offsetWidth");
        p.offsetHeight = readNum(j, "offsetHeight");
        p.isMaximized = readBool(j, "isMaximized");
        p.isFullscreen = readBool(j, "isFullscreen");
        return p;
    } catch (const std::exception &e) {
        qCWarning(lcWindowPos).noquote() << QStringLiteral("Failed to load LastWindowPosition \"%1\" %2\n%3")
                                                .arg(content, QString::fromUtf8(e.what()), currentStackTrace());
        return std::nullopt;
    }
}

Json LastWindowPosition::toJson() const
{
    Json j = Json::object();
    j["width"] = optNum(width);
    j["height"] = optNum(height);
    j["offsetWidth"] = optNum(offsetWidth);
    j["offsetHeight"] = optNum(offsetHeight);
    j["isMaximized"] = optBool(isMaximized);
    j["isFullscreen"] = optBool(isFullscreen);
    return j;
}

QString LastWindowPosition::toString() const { return QString::fromStdString(toJson().dump()); }

bool LastWindowPosition::equals(const LastWindowPosition &o) const
{
    // The numbers are compared exactly, and a missing value equals only another missing one. A
    // move by a fraction of a pixel therefore counts as a change.
    return width == o.width && height == o.height && offsetWidth == o.offsetWidth && offsetHeight == o.offsetHeight &&
           isMaximized == o.isMaximized && isFullscreen == o.isFullscreen;
}

// ---- keys -----------------------------------------------------------------------------------

QString windowFramePrefix()
{
    auto &e = windowPositionEnv();
    // Incoming is asked first and wins if both were true. The prefix is part of the key, so each
    // kind of build keeps its own records.
    if (e.isIncomingOnly())
        return QStringLiteral("wm_incoming_");
    if (e.isOutgoingOnly())
        return QStringLiteral("wm_outgoing_");
    return QStringLiteral("wm_");
}

QString windowFrameKey(WindowType type) { return windowFramePrefix() + windowTypeName(type); }

// Pass the same id, or the same lack of one, as in the save: the slot is looked up by both.
bool isWindowPositionSavePending(WindowType type, std::optional<int> windowId)
{
    auto it = saveSlots().find(slotKey(type, windowId));
    return it != saveSlots().end() && it->second.timer && it->second.timer->isActive();
}

// ---- saving ---------------------------------------------------------------------------------

QCoro::Task<void> saveWindowPosition(WindowType type, std::optional<int> windowId, bool flush)
{
    auto &env = windowPositionEnv();
    if (isSubWindowType(type) && !windowId) {
        qCWarning(lcWindowPos) << "Error: windowId cannot be null when saving positions for sub window";
        co_return;
    }
    if (type == WindowType::Unknown)
        co_return;
    // Only the main window itself writes its frame (not the installation window or the
    // connection manager, which share its window type in this process).
    if (type == WindowType::Main && currentDesktopType != DesktopType::main)
        co_return;
    WindowHostApi &host = env.hostApi();
    const int target = type == WindowType::Main ? host.ownWindowId() : *windowId;
    const bool own = target == host.ownWindowId();

    // The window's own state: a connection window saved from the main window at shut-down is
    // asked for it, not this process's.
    bool isFullscreen = false;
    bool isMaximized = false;
    try {
        if (own)
            isFullscreen = env.ownFullscreen();
        else
            isFullscreen = co_await host.isFullScreen(target);
        // An incoming-only main window is recorded as not maximised without the host being asked.
        if (type == WindowType::Main && env.isIncomingOnly())
            isMaximized = false;
        else
            isMaximized = co_await host.isMaximized(target);
    } catch (const std::exception &e) {
        qCWarning(lcWindowPos).noquote() << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(target);
        // Giving up here leaves the stored record as it was, which is better than overwriting it
        // with a guess.
        co_return;
    }

    std::optional<QPointF> offset;
    std::optional<QSizeF> size;
    if (isFullscreen || isMaximized) {
        // The normal frame is kept from the record already stored.
        if (auto old = LastWindowPosition::loadFromString(env.getLocalOption(windowFrameKey(type)))) {
            // Position and size are each taken as a pair or not at all. Without an older record
            // both stay empty, and the new one holds just the two flags, its numbers being null.
            if (old->offsetWidth && old->offsetHeight)
                offset = QPointF(*old->offsetWidth, *old->offsetHeight);
            if (old->width && old->height)
                size = QSizeF(*old->width, *old->height);
        }
    } else {
        try {
            const QRectF f = co_await host.getFrame(target);
            offset = f.topLeft();
            size = f.size();
        } catch (const std::exception &) {
            qCWarning(lcWindowPos).noquote() << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(target);
            co_return;
        }
    }
    // Values this far out are no place on a desktop; Windows, for one, parks minimised windows
    // near -32000. The whole save is given up, so the last good record stays.
    if (offset && (offset->x() < -10000 || offset->x() > 10000 || offset->y() < -10000 || offset->y() > 10000)) {
        qCWarning(lcWindowPos).noquote() << QStringLiteral("Invalid position: %1/%2, ignore saving position")
                                                .arg(offset->x())
                                                .arg(offset->y());
        co_return;
    }
    LastWindowPosition pos;
    if (size) {
        pos.width = size->width();
        pos.height = size->height();
    }
    if (offset) {
        pos.offsetWidth = offset->x();
        pos.offsetHeight = offset->y();
    }
    pos.isMaximized = isMaximized;
    pos.isFullscreen = isFullscreen;

    // The slot is fetched after the waiting above is over; a reference taken earlier could have
    // been cleared in the meantime.
    SaveSlot &slot = saveSlots()[slotKey(type, windowId)];
    const bool changed = !slot.lastFrame || !slot.lastFrame->equals(pos);
    const bool running = slot.timer && slot.timer->isActive();
    // An unchanged frame needs no write unless one is still pending. In that case a flush writes
    // it now, and a plain save lets the running timer finish.
    if (!changed && !running)
        co_return;
    slot.lastFrame = pos;
    if (flush) {
        // The flush writes the same record that the timer would, so a timer left running would
        // write it twice.
        if (slot.timer)
            slot.timer->stop();
        co_await saveActual(type, windowId);
    } else if (changed) {
        if (!slot.timer) {
            slot.timer = std::make_unique<QTimer>();
            slot.timer->setSingleShot(true);
            // The timer captures the type and id, not the slot or the frame; saveActual looks the
            // slot up when it fires and so writes the newest record.
            QObject::connect(slot.timer.get(), &QTimer::timeout, [type, windowId] { saveActual(type, windowId); });
        }
        // Starting a running timer begins its wait anew, so a window being dragged is written
        // once, after it has been still for saveDelayMs.
        slot.timer->start(env.saveDelayMs);
    }
}

namespace {

QCoro::Task<void> saveSessionWindowPosition(WindowType type, int windowId, bool isMaximized, bool isFullscreen,
                                            LastWindowPosition pos)
{
    auto &env = windowPositionEnv();
    Json reply;
    try {
        // The window itself knows which peers it shows, and answers with their ids in one text
        // separated by commas. If it cannot be reached, just the peers' records are left out: the
        // caller has already stored the one for the type.
        reply = co_await env.hostApi().invokeMethod(windowId, QStringLiteral("get_remote_list"), nullptr);
    } catch (const std::exception &) {
        co_return;
    }
    if (!reply.is_string())
        co_return;
    const QString key = windowFrameKey(type);
    // Empty parts are skipped, so "a,,b" gives two peers and an empty answer gives none.
    const QStringList peers = QString::fromStdString(reply.get<std::string>()).split(u',', Qt::SkipEmptyParts);
    for (const QString &peerId : peers) {
        LastWindowPosition rec = pos;
        if (isMaximized || isFullscreen) {
            // A maximised or full-screen window keeps each peer's normal frame.
            auto old = LastWindowPosition::loadFromString(env.getPeerOption(peerId, key));
            // Each number falls back on its own: a peer whose old record has a width but no height
            // keeps that width and takes the height from pos. The two flags are the window's
            // current ones in either case.
            rec.width = old && old->width ? old->width : pos.width;
            rec.height = old && old->height ? old->height : pos.height;
            rec.offsetWidth = old && old->offsetWidth ? old->offsetWidth : pos.offsetWidth;
            rec.offsetHeight = old && old->offsetHeight ? old->offsetHeight : pos.offsetHeight;
            rec.isMaximized = isMaximized;
            rec.isFullscreen = isFullscreen;
        }
        env.setPeerOption(peerId, key, rec.toString());
    }
}

QCoro::Task<void> saveActual(WindowType type, std::optional<int> windowId)
{
    auto &saved = saveSlots();
    auto it = saved.find(slotKey(type, windowId));
    if (it == saved.end() || !it->second.lastFrame)
        co_return;
    // Copied, because the slot may get a newer frame or be cleared while the writes below are
    // awaited.
    const LastWindowPosition pos = *it->second.lastFrame;
    qCInfo(lcWindowPos).noquote() << QStringLiteral("Saving frame: %1: %2/%3, offset:%4/%5, isMaximized:%6, isFullscreen:%7")
                                         .arg(windowId ? QString::number(*windowId) : QStringLiteral("null"),
                                              n(pos.width), n(pos.height), n(pos.offsetWidth), n(pos.offsetHeight),
                                              b(pos.isMaximized), b(pos.isFullscreen));
    // The record of the type comes first. It is what a session window falls back on when its peer
    // has no record of its own.
    co_await windowPositionEnv().setLocalOption(windowFrameKey(type), pos.toString());
    if (isSessionType(type) && windowId)
        co_await saveSessionWindowPosition(type, *windowId, pos.isMaximized.value_or(false),
                                           pos.isFullscreen.value_or(false), pos);
}

} // namespace

// ---- restoring ------------------------------------------------------------------------------

std::optional<QPointF> adjustRestoreMainWindowOffset(std::optional<double> x, std::optional<double> y, double width,
                                                     double height, const QList<QRectF> &screens)
{
    // Half a position is no position; the caller centres the window when nothing is returned.
    if (!x || !y)
        return std::nullopt;
    if (!screens.isEmpty()) {
        const QRectF frame(QPointF(*x, *y), QPointF(*x + width, *y + height));
        for (const QRectF &s : screens) {
            const QRectF i = frame.intersected(s);
            // At least 10 by 10 of the window must lie on a single screen. On a screen 1920 wide,
            // a window at x = 1915 shows 5 and is refused, while at x = 1900 it shows 20 and is
            // taken as it is.
            if (i.width() >= 10 && i.height() >= 10)
                return QPointF(*x, *y);
        }
        return std::nullopt;
    }
    // With no screens to compare with, fixed limits stand in: x = 3831 is refused since 3841 >
    // 3840, a window 800 wide at x = -795 since -795 + 800 - 10 = -5, and a negative y in any
    // case, as the title bar would be above the top.
    if (*x + 10 > 3840 || *y + 10 > 3840 || *x + width - 10 < 0 || *y < 0)
        return std::nullopt;
    return QPointF(*x, *y);
}

QCoro::Task<void> restoreWindowPosition(WindowType type, std::optional<int> windowId, std::optional<QString> peerId,
                                        std::optional<int> display)
{
    auto &env = windowPositionEnv();
    // Any text in this setting, whatever it says, turns restoring off.
    if (!env.restoreDisabled().isEmpty())
        co_return;
    if (isSubWindowType(type) && !windowId)
        co_return;
    if (type == WindowType::Unknown)
        co_return;
    const QString key = windowFrameKey(type);
    bool fromTypeRecord = true;
    std::optional<LastWindowPosition> pos;
    if (isSessionType(type) && windowId && peerId) {
        pos = LastWindowPosition::loadFromString(env.getPeerOption(*peerId, key));
        // Remembered for the shift below: the type's record is shared by its windows, whereas a
        // peer's record belongs to that peer.
        fromTypeRecord = !pos;
    }
    if (!pos)
        pos = LastWindowPosition::loadFromString(env.getLocalOption(key));
    WindowHostApi &host = env.hostApi();
    const int target = type == WindowType::Main ? host.ownWindowId() : *windowId;
    if (!pos) {
        qCInfo(lcWindowPos) << "No window position saved, trying to center the window.";
        // Without a record only the main window is centred; the others stay where they were
        // created.
        if (type == WindowType::Main) {
            try {
                co_await host.center(target);
            } catch (const std::exception &e) {
                qCWarning(lcWindowPos) << "Failed to center the window:" << e.what();
            }
        }
        co_return;
    }
    double width = pos->width.value_or(1280);
    double height = pos->height.value_or(720);
    // A size out of range is replaced and not clamped: a width of 7000 becomes 1280, not 6480. A
    // missing one gets the same default.
    if (width < 1 || width > 6480)
        width = 1280;
    if (height < 1 || height > 6480)
        height = 720;
    if (isSessionType(type)) {
        // Windows placed from the shared record would cover each other, so each is moved by its
        // id; a frame from the peer's own record is not. The display number adds its own steps in
        // both cases: window 2 with display 1 moves by 3 * kNewWindowOffset from the shared
        // record, and by 1 * kNewWindowOffset from the peer's.
        const double shift = (fromTypeRecord && windowId ? *windowId * kNewWindowOffset : 0.0) +
                             (display ? *display * kNewWindowOffset : 0.0);
        if (pos->offsetWidth && pos->offsetHeight && shift != 0) {
            const QRectF was(*pos->offsetWidth, *pos->offsetHeight, width, height);
            QPointF at = was.topLeft() + QPointF(shift, shift);
            // Each new window steps down and right of the last, but never past the screen the
            // record lies on: its buttons stay where they can be reached.
            for (const QRectF &s : env.screenVisibleFrames())
                if (s.contains(was)) {
                    // The screen contains the unshifted frame, so the right limit cannot fall left
                    // of the screen's edge. On a screen from 0 to 1920, a window 1280 wide may
                    // start at 640 at most, so a shifted x of 660 becomes 640.
                    at.setX(std::max(s.left(), std::min(at.x(), s.right() - width)));
                    at.setY(std::max(s.top(), std::min(at.y(), s.bottom() - height)));
                    break;
                }
            *pos->offsetWidth = at.x();
            *pos->offsetHeight = at.y();
        } else {
            if (pos->offsetWidth)
                *pos->offsetWidth += shift;
            if (pos->offsetHeight)
                *pos->offsetHeight += shift;
        }
    }
    // The check comes after the shift, so it judges the place where the window will really open.
    // No result here means that the window is centred below.
    const auto offset = adjustRestoreMainWindowOffset(pos->offsetWidth, pos->offsetHeight, width, height,
                                                      env.screenVisibleFrames());
    const bool maximized = pos->isMaximized.value_or(false);
    const bool fullscreen = pos->isFullscreen.value_or(false);
    qCInfo(lcWindowPos).noquote() << QStringLiteral("restore lpos: %1/%2, offset:%3/%4, isMaximized: %5, isFullscreen: %6")
                                         .arg(width)
                                         .arg(height)
                                         .arg(offset ? QString::number(offset->x()) : QStringLiteral("null"),
                                              offset ? QString::number(offset->y()) : QStringLiteral("null"),
                                              b(maximized), b(fullscreen));
    try {
        if (type != WindowType::Main) {
            if (offset) {
                co_await host.setFrame(target, QRectF(*offset, QSizeF(width, height)));
            } else {
                const QRectF cur = co_await host.getFrame(target);
                // The size is set before centring, because the centred position depends on it.
                co_await host.setFrame(target, QRectF(cur.topLeft(), QSizeF(width, height)));
                co_await host.center(target);
            }
            const bool own = target == host.ownWindowId();
            if (fullscreen) {
                // Full screen comes first, so a record with both flags set is not maximised as
                // well. The change waits 300 ms after the frame was set. This process's own window
                // is switched directly; another one is sent a message to do it itself.
                env.later(300, [own, target] {
                    auto &e = windowPositionEnv();
                    if (own)
                        e.setOwnFullscreen(true);
                    else
                        e.hostApi().invokeMethod(target, QStringLiteral("set_fullscreen"), Json("true"));
                });
            } else if (maximized) {
                env.later(300, [target] { windowPositionEnv().hostApi().maximize(target); });
            }
            // Everything below concerns the main window only.
            co_return;
        }
        const bool incoming = env.isIncomingOnly();
        const bool outgoing = env.isOutgoingOnly();
        const QRectF cur = co_await host.getFrame(target);
        if (maximized) {
            // The window is moved with its present size first, so that it is maximised on the
            // screen where it was saved.
            if (offset)
                co_await host.setFrame(target, QRectF(*offset, cur.size()));
            else
                co_await host.center(target);
            // Incoming-only and outgoing-only builds stop at the move: their main window is not
            // maximised even if the record says so.
            if (!incoming && !outgoing)
                co_await host.maximize(target);
        } else if (!incoming || outgoing) {
            if (offset)
                co_await host.setFrame(target, QRectF(*offset, QSizeF(width, height)));
            else {
                co_await host.setFrame(target, QRectF(cur.topLeft(), QSizeF(width, height)));
                co_await host.center(target);
            }
        } else {
            // An incoming-only main window keeps its present size; only its position comes from
            // the record.
            if (offset)
                co_await host.setFrame(target, QRectF(*offset, cur.size()));
            else
                co_await host.center(target);
        }
    } catch (const std::exception &e) {
        qCWarning(lcWindowPos) << "Failed to restore the window position:" << e.what();
    }
}

// ---- screens --------------------------------------------------------------------------------

std::optional<QRectF> parseParamScreenRect(const Json &params)
{
    if (!params.is_object() || !params.contains("screen_rect") || !params["screen_rect"].is_object())
        return std::nullopt;
    const Json &r = params["screen_rect"];
    auto get = [&](const char *k) -> std::optional<double> {
        if (!r.contains(k) || !r[k].is_number())
            return std::nullopt;
        return r[k].get<double>();
    };
    auto l = get("l"), t = get("t"), rr = get("r"), bb = get("b");
    // One edge missing or not a number makes the whole rectangle unusable.
    if (!l || !t || !rr || !bb)
        return std::nullopt;
    // The parameters are edges, not sizes: l = 100, t = 0, r = 2020, b = 1080 is a rectangle 1920
    // by 1080 at (100, 0).
    return QRectF(QPointF(*l, *t), QPointF(*rr, *bb));
}

QCoro::Task<void> setNewConnectWindowFrame(int windowId, QString peerId, int preSessionCount, WindowType type,
                                           std::optional<int> display, std::optional<QRectF> screenRect)
{
    // A given screen wins over any saved frame. Otherwise a frame is restored for the first
    // session only, so that a window already in use does not jump when another session joins it.
    if (screenRect) {
        co_await tryMoveToScreenAndSetFullscreen(screenRect);
    } else if (preSessionCount == 0) {
        co_await restoreWindowPosition(type, windowId, peerId, display);
    }
}

QCoro::Task<void> tryMoveToScreenAndSetFullscreen(std::optional<QRectF> screenRect)
{
    if (!screenRect)
        co_return;
    auto &env = windowPositionEnv();
    WindowHostApi &host = env.hostApi();
    const int id = host.ownWindowId();
    // A small frame set 30 in from the screen's corner is enough to bring the window onto that
    // screen: for a screen at (1920, 0) it starts at (1950, 30).
    const QRectF target(screenRect->left() + 30, screenRect->top() + 30, 600, 400);
    try {
        if (env.ownFullscreen()) {
            const QRectF cur = co_await host.getFrame(id);
            if (cur.left() <= target.left() && cur.top() <= target.top() && cur.width() >= 600 && cur.height() >= 400)
                co_return;
        }
        co_await host.setFrame(id, target);
    } catch (const std::exception &e) {
        qCWarning(lcWindowPos) << "Failed to move the window to its screen:" << e.what();
        // After a failed move the window may still be on another screen, so full screen is not
        // asked for.
        co_return;
    }
    env.later(300, [] { windowPositionEnv().setOwnFullscreen(true); });
}

QList<QRectF> getScreenListNotWayland()
{
    QList<QRectF> out;
    const QString text = windowPositionEnv().displays();
    if (text.isEmpty())
        return out;
    try {
        const Json list = vmjson::parseOrThrow<Json>(text.toStdString());
        if (!list.is_array())
            throw std::runtime_error("not a list");
        for (const Json &d : list) {
            // A missing or non-numeric member throws and ends the loop; the displays read before
            // it are still returned.
            const double x = d.at("x").get<double>(), y = d.at("y").get<double>();
            const double w = d.at("w").get<double>(), h = d.at("h").get<double>();
            // Position and size are turned into corners: x = 1920 with w = 1280 reaches to 3200.
            out.append(QRectF(QPointF(x, y), QPointF(x + w, y + h)));
        }
    } catch (const std::exception &e) {
        qCWarning(lcWindowPos).noquote() << "Failed to parse displays: " + QString::fromUtf8(e.what());
    }
    return out;
}

QCoro::Task<QList<QRectF>> getScreenListWayland()
{
    QList<QRectF> out;
    // These two kinds of process ask Qt for the screens directly; any other asks window 0 over the
    // host. Here the full geometry is used, task bars included, unlike screenVisibleFrames.
    if (currentDesktopType == DesktopType::main || currentDesktopType == DesktopType::cm) {
        for (QScreen *s : QGuiApplication::screens())
            out.append(QRectF(s->geometry()));
        co_return out;
    }
    Json reply;
    try {
        reply = co_await windowPositionEnv().hostApi().invokeMethod(0, QStringLiteral("get_screen_list"), Json(""));
    } catch (const std::exception &e) {
        qCWarning(lcWindowPos).noquote() << "Failed to parse screenList: " + QString::fromUtf8(e.what());
        co_return out;
    }
    try {
        if (!reply.is_string())
            throw std::runtime_error("reply is not a text");
        const Json list = vmjson::parseOrThrow<Json>(reply.get<std::string>());
        if (!list.is_array())
            throw std::runtime_error("not a list");
        for (const Json &s : list) {
            // Each frame comes as edges, so no width is added as in the list above. A bad entry
            // ends the reading, and the ones before it are kept.
            const Json &f = s.at("frame");
            out.append(QRectF(QPointF(f.at("l").get<double>(), f.at("t").get<double>()),
                              QPointF(f.at("r").get<double>(), f.at("b").get<double>())));
        }
    } catch (const std::exception &e) {
        qCWarning(lcWindowPos).noquote() << "Failed to parse screenList: " + QString::fromUtf8(e.what());
    }
    co_return out;
}

QCoro::Task<QList<QRectF>> getScreenRectList()
{
    // Both ways return an empty list on failure at the start, so a caller must be ready for no
    // screens at all.
    if (windowPositionEnv().isWayland())
        co_return co_await getScreenListWayland();
    co_return getScreenListNotWayland();
}

} // namespace vm
