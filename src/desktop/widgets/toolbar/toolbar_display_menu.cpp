/*
 * Builds the Display Settings button and fills its menu. buildDisplayMenu makes one shared state
 * for the button; a press on the closed button runs loadDisplayMenu, which awaits the section
 * builders one after another and stores their results in that state, and the rows are then built
 * from it in one go. A choice that changes which rows belong in the menu calls reload(), which
 * reads the sections again and rebuilds the open menu. The bundle and the button can both
 * disappear during a wait, so the coroutines hold guarded pointers and test them before going on.
 */
#include "desktop/widgets/toolbar/toolbar_display_menu.h"

#include "common.h"
#include "common/utils_text.h"
#include "common/widgets/dialogs/session_option_dialogs.h"
#include "common/window_position.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "desktop/widgets/toolbar/toolbar_calls.h"
#include "desktop/widgets/toolbar/toolbar_privacy_menus.h"
#include "desktop/widgets/toolbar/toolbar_scale_controls.h"
#include "desktop/widgets/toolbar/toolbar_small_menus.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "models/state_model.h"
#include "plugin/widgets/desc_ui.h"
#include "utils/service_registry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRegularExpressionValidator>
#include <QTimer>

Q_LOGGING_CATEGORY(lcDisplayMenu, "velmoran.toolbar.display")
Q_DECLARE_LOGGING_CATEGORY(lcToolbarMenus)

namespace vm {

namespace {
// A permission missing from the map counts as granted; only an entry stored as false denies it.
// With a map holding just "audio" = false, "audio" is refused and "file" is allowed.
bool permitted(FFI *ffi, const char *name)
{
    const auto &perms = *ffi->ffiModel.permissions;
    const auto it = perms.find(QString::fromLatin1(name));
    return it == perms.end() || it->second;
}

// Looks up a per-peer observable by its tag. The result can be null when nothing is registered
// under the tag, so users test the pointer before reading or writing the value.
template <class V>
std::shared_ptr<Rx<V>> peerState(const QString &tag)
{
    return Registry::tryFind<Rx<V>>(tag);
}

} // namespace

// ---- kit pieces ----------------------------------------------------------------------------

AsyncSubmenuButton::AsyncSubmenuButton(QString tooltip, QString svg, ChildrenGetter getter, Loader loader, FFI *ffi)
    : _IconSubmenuButton(std::move(tooltip), std::move(svg), std::move(getter), ffi), _loader(std::move(loader))
{
    // Replaces the press action the base class set up, so that a press on the closed button loads
    // first and opens afterwards.
    _a.onPressed = [this] {
        if (openMenu()) {
            open(); // closes it
            return;
        }
        // Presses that arrive while a load is still running are dropped, so two loads started by
        // presses never overlap.
        if (!_loading)
            loadThenOpen();
    };
}

// Runs the loader to its end before opening, because the children getter builds the rows
// synchronously from whatever the loader has stored.
QCoro::Task<void> AsyncSubmenuButton::loadThenOpen()
{
    QPointer<AsyncSubmenuButton> self(this);
    _loading = true;
    if (_loader)
        co_await _loader();
    // The button may have been destroyed while the loader was waiting; no member, not even the
    // loading flag, can be touched before this test.
    if (!self)
        co_return;
    _loading = false;
    // The toolbar may have been hidden during the wait, and a menu must not pop up from an
    // invisible button. The first test matters because open() on an open menu closes it.
    if (!openMenu() && isVisible())
        open();
    emit opened();
}

// Reads the data again and rebuilds the rows in place. It serves the choices that leave the menu
// open, where the stored data no longer matches what the core holds.
void AsyncSubmenuButton::reload()
{
    [](QPointer<AsyncSubmenuButton> self) -> QCoro::Task<void> {
        if (!self || !self->_loader)
            co_return;
        co_await self->_loader();
        if (!self)
            co_return;
        self->rebuildMenu();
        // The row positions are collected only when debug logging is on. The open menu is the
        // timer's context object, so if it is destroyed within the 50 ms the callback does not
        // run.
        if (lcToolbarMenus().isDebugEnabled() && self->openMenu())
            // Where each entry is now, as the menu said when it opened.
            QTimer::singleShot(50, self->openMenu(), [route = QPointer<PopupMenuRoute>(self->openMenu()), tip = self->args().tooltip] {
                if (!route)
                    return;
                nlohmann::ordered_json rows = nlohmann::ordered_json::object();
                for (auto *row : route->menu()->findChildren<ToolbarMenuRow *>()) {
                    const QPoint c = row->mapTo(row->window(), row->rect().center());
                    rows[row->label().trimmed().toStdString()] = {c.x(), c.y()};
                }
                qCDebug(lcToolbarMenus).noquote() << "[toolbar menu] " + tip + " " + QString::fromStdString(rows.dump());
            });
    }(this);
}

namespace {
// The dynamic property under which a submenu row keeps the route of its nested menu: SubmenuRow
// writes it, openNestedMenu reads it.
const char *kNestedProp = "vmNestedRoute";
}

// The children are not built here but on activation, by calling the given function, so the nested
// rows reflect the state at that moment. The row stores its nested route in a property, which is
// how a second activation finds out that the menu is already open.
QWidget *SubmenuRow(QString label, std::function<QList<QWidget *>()> children, FFI *ffi)
{
    auto *row = new ToolbarMenuRow(ToolbarMenuRow::Kind::button, std::move(label), ffi);
    // Activating the row must leave its own menu standing, since the nested menu is anchored to
    // this row and opens beside it.
    row->closeOnActivate = false;
    auto *arrow = new QLabel(QStringLiteral("\u203A"));
    row->setTrailing(arrow);
    QPointer<ToolbarMenuRow> r(row);
    QPointer<FFI> f(ffi);
    row->_activate = [r, f, children] {
        if (!r)
            return;
        // A second activation while the nested menu is recorded does nothing, so the same row does
        // not stack up two menus.
        if (openNestedMenu(r))
            return;
        QList<QWidget *> items;
        for (QWidget *w : children())
            items << _buildPointerTrackWidget(w, f);
        QWidget *win = r->window();
        // Window coordinates, because the menu is placed relative to the window. QRect::right() is
        // the last pixel inside the rectangle: a row at x 100 that is 200 wide has right() 299, so
        // the zero-width anchor lies at x 301, level with the row's top.
        const QRect g(r->mapTo(win, QPoint(0, 0)), r->size());
        auto *route = showMenu(r, items, RelativeRect::fromRect(QRectF(g.right() + 2, g.top(), 0, 0), win->size()), 3.0);
        if (!route)
            return;
        styleToolbarMenu(route);
        route->menu()->layout()->setContentsMargins(4, 8, 4, 8);
        // Stored as a plain QObject pointer, the same type openNestedMenu asks the variant for;
        // storing the derived type would need both places changed together.
        r->setProperty(kNestedProp, QVariant::fromValue<QObject *>(route));
        if (lcToolbarMenus().isDebugEnabled()) {
            // Where each entry is, in window coordinates, as the toolbar's own menus say it.
            QTimer::singleShot(50, route, [route, tip = r->label()] {
                nlohmann::ordered_json rows = nlohmann::ordered_json::object();
                for (auto *row : route->menu()->findChildren<ToolbarMenuRow *>()) {
                    const QPoint c = row->mapTo(row->window(), row->rect().center());
                    rows[row->label().trimmed().toStdString()] = {c.x(), c.y()};
                }
                qCDebug(lcToolbarMenus).noquote() << "[toolbar menu] " + tip + " " + QString::fromStdString(rows.dump());
            });
        }
        // Closing the nested menu (a choice or a click elsewhere) closes the menu it came from.
        QPointer<PopupMenuRoute> parent(PopupMenuRoute::of(r));
        QObject::connect(route, &PopupMenuRoute::popped, r, [parent] {
            if (parent)
                parent->pop();
        });
    };
    return row;
}

PopupMenuRoute *openNestedMenu(QWidget *row)
{
    if (!row)
        return nullptr;
    // A row that has not opened a nested menu has no such property; the invalid variant then
    // yields a null pointer, which qobject_cast passes through.
    return qobject_cast<PopupMenuRoute *>(row->property(kNestedProp).value<QObject *>());
}

// ---- codec ---------------------------------------------------------------------------------

std::optional<CodecAlternatives> parseAlternativeCodecs(const QString &text, QString *error)
{
    // Parsing with exceptions switched off turns malformed text into a discarded value, which is
    // not an object, so bad JSON and a wrong top-level type take the same error path.
    const Json j = Json::parse(text.toStdString(), nullptr, false);
    if (!j.is_object()) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    CodecAlternatives c;
    for (auto [key, out] : {std::pair<const char *, bool *> {"vp8", &c.vp8}, {"av1", &c.av1}, {"h264", &c.h264},
                            {"h265", &c.h265}}) {
        // A missing key leaves the field at its initial value, while a key of the wrong type
        // rejects the whole text. For {"vp8": true, "av1": 1} the loop accepts vp8, stops at av1
        // with the error "av1" is not a boolean, and returns nothing at all.
        const auto it = j.find(key);
        if (it == j.end())
            continue;
        if (!it->is_boolean()) {
            if (error)
                *error = QStringLiteral("\"%1\" is not a boolean").arg(QLatin1String(key));
            return std::nullopt;
        }
        *out = it->get<bool>();
    }
    return c;
}

// ---- section builders ----------------------------------------------------------------------

QCoro::Task<QList<TRadioMenu>> toolbarViewStyle(FFI *ffi, std::function<void()> afterChange)
{
    // The raw pointer is used only up to the first wait; from then on the guarded copy decides
    // whether the bundle still exists.
    QPointer<FFI> f(ffi);
    const QString stored = (co_await bind().sessionGetViewStyle(toolbar::sid(ffi))).value_or(QString());
    QList<TRadioMenu> out;
    if (!f)
        co_return out;
    const std::pair<const char *, const char *> rows[] = {
        {"Scale original", "original"}, {"Scale adaptive", "adaptive"}, {"Scale custom", "custom"}};
    // Each row carries the same stored style as its group value, and the row whose own value
    // equals it is the selected one. loadDisplayMenu relies on this when it takes the stored style
    // from the first row.
    for (const auto &[label, value] : rows) {
        out << TRadioMenu {toolbar::ttr(QString::fromLatin1(label)), QString::fromLatin1(value), stored,
                           [f, afterChange](QString v) {
                               if (!f || v.isNull())
                                   return;
                               // The style is stored before the canvas is told to update, so the
                               // canvas does not work from the old one. The bundle is tested again
                               // in between, as it may go away while the store is pending.
                               [](QPointer<FFI> f, QString v, std::function<void()> after) -> QCoro::Task<void> {
                                   try {
                                       co_await bind().sessionSetViewStyle(toolbar::sid(f), v);
                                       if (f)
                                           co_await f->canvasModel.updateViewStyle();
                                   } catch (const std::exception &e) {
                                       qCWarning(lcDisplayMenu).noquote()
                                           << "Failed to set the view style: " + QString::fromUtf8(e.what());
                                   }
                                   // Runs after a failure as well, so a caller that refreshes its
                                   // view then shows what is really stored.
                                   if (after)
                                       after();
                               }(f, v, afterChange);
                           }};
    }
    co_return out;
}

QCoro::Task<QList<TRadioMenu>> toolbarImageQuality(QString id, FFI *ffi)
{
    QPointer<FFI> f(ffi);
    // An unset quality becomes an empty string, which matches none of the values below, so no row
    // is selected.
    const QString stored = (co_await bind().sessionGetImageQuality(toolbar::sid(ffi))).value_or(QString());
    QList<TRadioMenu> out;
    if (!f)
        co_return out;
    const std::pair<const char *, const char *> rows[] = {
        {"Good image quality", "best"}, {"Balanced", "balanced"}, {"Optimize reaction time", "low"}, {"Custom", "custom"}};
    for (const auto &[label, value] : rows)
        out << TRadioMenu {
            toolbar::ttr(QString::fromLatin1(label)), QString::fromLatin1(value), stored, [f, id](QString v) {
                if (!f || v.isNull())
                    return;
                // Started without being awaited: the row's handler returns at once, and the dialog
                // below does not wait for the store to finish.
                toolbar::fire(lcDisplayMenu(), QtWarningMsg, bind().sessionSetImageQuality(toolbar::sid(f), v),
                              QStringLiteral("Failed to set image quality"));
                // The dialog opens every time "Custom" is chosen.
                if (v == QLatin1String("custom"))
                    toolbar::fire(lcDisplayMenu(), QtWarningMsg, customImageQualityDialog(toolbar::sid(f), id, f),
                                  QStringLiteral("Failed to show the custom image quality dialog"));
            }};
    co_return out;
}

QCoro::Task<QList<TRadioMenu>> toolbarCodec(FFI *ffi)
{
    QPointer<FFI> f(ffi);
    const QString text = co_await bind().sessionAlternativeCodecs(toolbar::sid(ffi));
    if (!f)
        co_return {};
    // The preference is read in a second call, so the bundle is tested both before it, for the
    // session id, and after it, for the quality monitor's data.
    const QString pref =
        (co_await bind().sessionGetOption(toolbar::sid(f), QStringLiteral("codec-preference"))).value_or(QString());
    QList<TRadioMenu> out;
    if (!f)
        co_return out;
    QString err;
    const auto alt = parseAlternativeCodecs(text, &err);
    // Text that cannot be parsed gives an empty list, and the menu leaves out the Codec entry when
    // the list is empty.
    if (!alt) {
        qCWarning(lcDisplayMenu).noquote() << "Show Codec Preference err=" + err;
        co_return out;
    }
    // VP9 is listed below without a test, so when none of the other four is available the only
    // entries would be Auto and VP9. That is no real choice, and the empty list hides the submenu.
    if (!alt->vp8 && !alt->av1 && !alt->h264 && !alt->h265)
        co_return out;
    auto choose = [f](QString v) {
        if (!f || v.isNull())
            return;
        [](QPointer<FFI> f, QString v) -> QCoro::Task<void> {
            try {
                // The preference has to be stored before the session is asked to change its codec;
                // reversed, the change would run with the previous preference in place.
                co_await bind().sessionPeerOption(toolbar::sid(f), QStringLiteral("codec-preference"), v);
                if (f)
                    co_await bind().sessionChangePreferCodec(toolbar::sid(f));
            } catch (const std::exception &e) {
                qCWarning(lcDisplayMenu).noquote() << "Failed to change the codec: " + QString::fromUtf8(e.what());
            }
        }(f, v);
    };
    QString autoLabel = toolbar::ttr(QStringLiteral("Auto"));
    const auto format = f->qualityMonitorModel.data.codecFormat;
    // The codec in use is appended only while Auto is the stored preference and the monitor knows
    // a format: with format "VP9" the label reads "Auto (VP9)". With H264 stored it is plain
    // "Auto", since the format then says nothing about the automatic choice.
    if (pref == QLatin1String("auto") && format && !format->isEmpty())
        autoLabel += QStringLiteral(" (") + *format + QLatin1Char(')');
    out << TRadioMenu {autoLabel, QStringLiteral("auto"), pref, choose};
    if (alt->vp8)
        out << TRadioMenu {QStringLiteral("VP8"), QStringLiteral("vp8"), pref, choose};
    out << TRadioMenu {QStringLiteral("VP9"), QStringLiteral("vp9"), pref, choose};
    if (alt->av1)
        out << TRadioMenu {QStringLiteral("AV1"), QStringLiteral("av1"), pref, choose};
    if (alt->h264)
        out << TRadioMenu {QStringLiteral("H264"), QStringLiteral("h264"), pref, choose};
    if (alt->h265)
        out << TRadioMenu {QStringLiteral("H265"), QStringLiteral("h265"), pref, choose};
    co_return out;
}

// Builds up to four switches: showing the cursor, following it, following the window focus, and
// zooming it. Building is not a pure read: it can switch the remote cursor on and it updates the
// shared lock, so that the rows and the stored options agree.
QCoro::Task<QList<TToggleMenu>> toolbarCursor(QString id, FFI *ffi)
{
    QPointer<FFI> f(ffi);
    QList<TToggleMenu> out;
    // A copy, so the version, platform and display list stay the same for the whole build even if
    // the bundle's peer information changes during a wait.
    const PeerInfo pi = ffi->ffiModel.pi;
    if (pi.platform == QLatin1String("Android"))
        co_return out;
    const bool embedded = ffi->canvasModel.cursorEmbedded();
    const bool wayland = pi.isWayland();
    // If the core cannot answer, the session is treated as one with a single window.
    bool multiUi = false;
    try {
        multiUi = bind().sessionIsMultiUiSession(toolbar::sid(ffi));
    } catch (const std::exception &) {
    }
    auto shown = peerState<bool>(ShowRemoteCursorState::tag(id));
    auto lock = peerState<bool>(ShowRemoteCursorLockState::tag(id));
    const int current = pi.currentDisplay;
    const bool cursorEntries = !embedded && !wayland;
    // Following needs a peer of at least 1.2.4, more than one display, one particular display on
    // view and a single-window session. A 1.2.4 peer with two displays showing display 0
    // qualifies; the same peer with currentDisplay at -1, or a 1.2.3 peer, does not.
    const bool followEntries = cursorEntries && versionCmp(pi.version, QStringLiteral("1.2.4")) >= 0 &&
                               pi.displays.size() > 1 && current != -1 && !multiUi;
    bool follow = false, shownAtBuild = false;
    if (followEntries) {
        follow = toolbar::toggleSync(ffi, QStringLiteral("follow-remote-cursor"));
        // Remembers whether the cursor was shown before the correction below. The follow row's
        // handler gets this earlier value, not the corrected one.
        shownAtBuild = toolbar::toggleSync(ffi, QStringLiteral("show-remote-cursor"));
        // While following is on, the lock is set, and the row that shows the cursor gets no
        // handler: following depends on the cursor being visible.
        if (lock)
            lock->setValue(follow);
        // Following stored as on with the cursor stored as off is a contradiction, so the cursor
        // is switched on here. The core only offers a toggle, which is why the call is made only
        // when both values were read and differ.
        if (follow && !shownAtBuild) {
            co_await bind().sessionToggleOption(toolbar::sid(ffi), QStringLiteral("show-remote-cursor"));
            if (!f)
                co_return out;
            if (shown)
                shown->setValue(toolbar::toggleSync(f, QStringLiteral("show-remote-cursor")));
        }
    }
    if (cursorEntries) {
        // No follow row is built in these cases, so a lock left over from an earlier state is
        // released; otherwise the cursor row could stay locked with nothing in the menu to unlock
        // it.
        if ((current == -1 || multiUi) && lock)
            lock->setValue(false);
        TToggleMenu m {toolbar::ttr(QStringLiteral("Show remote cursor")), shown && shown->value(), {}};
        // In view-only mode or under the lock the row still shows its state but has no change
        // handler.
        if (!f->ffiModel.viewOnly && !(lock && lock->value()))
            m.onChanged = [f, shown](bool) {
                [](QPointer<FFI> f, std::shared_ptr<Rx<bool>> shown) -> QCoro::Task<void> {
                    co_await bind().sessionToggleOption(toolbar::sid(f), QStringLiteral("show-remote-cursor"));
                    // The new value is read back rather than assumed: the call toggles whatever
                    // the core holds, which may differ from what the row showed.
                    if (f && shown)
                        shown->setValue(toolbar::toggleSync(f, QStringLiteral("show-remote-cursor")));
                }(f, shown);
            };
        out << m;
    }
    if (followEntries) {
        out << TToggleMenu {
            toolbar::ttr(QStringLiteral("Follow remote cursor")), follow, [f, lock, shown, shownAtBuild](bool) {
                // The observables are passed in as shared pointers, so they stay valid through the
                // waits even if the peer's state is unregistered meanwhile.
                [](QPointer<FFI> f, std::shared_ptr<Rx<bool>> lock, std::shared_ptr<Rx<bool>> shown,
                   bool wasShown) -> QCoro::Task<void> {
                    co_await bind().sessionToggleOption(toolbar::sid(f), QStringLiteral("follow-remote-cursor"));
                    if (!f)
                        co_return;
                    if (lock)
                        lock->setValue(toolbar::toggleSync(f, QStringLiteral("follow-remote-cursor")));
                    // If the cursor was hidden when the rows were built, its switch is flipped
                    // together with following. Starting with both off, one choice turns both on.
                    // If it was already shown, only following changes and the cursor stays
                    // visible.
                    if (!wasShown) {
                        co_await bind().sessionToggleOption(toolbar::sid(f), QStringLiteral("show-remote-cursor"));
                        if (f && shown)
                            shown->setValue(toolbar::toggleSync(f, QStringLiteral("show-remote-cursor")));
                    }
                }(f, lock, shown, shownAtBuild);
            }};
        out << TToggleMenu {toolbar::ttr(QStringLiteral("Follow remote window focus")),
                            toolbar::toggleSync(ffi, QStringLiteral("follow-remote-window")), [f](bool) {
                                if (f)
                                    toolbar::fire(lcDisplayMenu(), QtWarningMsg,
                                                  bind().sessionToggleOption(toolbar::sid(f),
                                                                             QStringLiteral("follow-remote-window")),
                                                  QStringLiteral("Failed to toggle follow-remote-window"));
                            }};
    }
    // Read here separately from the view style section, which runs as its own task and keeps its
    // result to itself.
    const QString style = (co_await bind().sessionGetViewStyle(toolbar::sid(ffi))).value_or(QString());
    if (!f)
        co_return out;
    // Anything but "original" offers the zoom switch, including an empty style when none is
    // stored.
    if (style != QLatin1String("original")) {
        auto zoom = Registry::tryFind<PeerBoolOption::Value>(PeerBoolOption::tag(id));
        out << TToggleMenu {toolbar::ttr(QStringLiteral("Zoom cursor")), zoom && zoom->value(), [f, zoom](bool) {
                                [](QPointer<FFI> f, std::shared_ptr<Rx<bool>> zoom) -> QCoro::Task<void> {
                                    co_await bind().sessionToggleOption(toolbar::sid(f), QStringLiteral("zoom-cursor"));
                                    if (f && zoom)
                                        zoom->setValue(toolbar::toggleSync(f, QStringLiteral("zoom-cursor")));
                                }(f, zoom);
                            }};
    }
    co_return out;
}

// Collects the on/off options in the order they appear in the menu. A row is left out when the
// peer, the connection type or a permission rules it out; in view-only mode some rows remain but
// lose their handler.
QCoro::Task<QList<TToggleMenu>> toolbarDisplayToggle(QString id, FFI *ffi)
{
    QPointer<FFI> f(ffi);
    QList<TToggleMenu> out;
    const PeerInfo pi = ffi->ffiModel.pi;
    const bool rd = ffi->connType == ConnType::defaultConn;
    const bool viewOnly = ffi->ffiModel.viewOnly;
    const bool keyboard = ffi->ffiModel.keyboard();
    // Makes a handler that flips one named option. The new state passed by the row is ignored,
    // because the core call is a toggle and takes no value.
    auto plainToggle = [f](const QString &name) {
        return [f, name](bool) {
            if (f)
                toolbar::fire(lcDisplayMenu(), QtWarningMsg, bind().sessionToggleOption(toolbar::sid(f), name),
                              QStringLiteral("Failed to toggle ") + name);
        };
    };
    // Appends one row; a forced value overrides the stored option for display only. It reads
    // through the raw bundle pointer, so it may be used only before this function's first wait, as
    // all its calls below are.
    auto entry = [&](const char *label, const QString &name, bool enabled, std::optional<bool> forced = std::nullopt) {
        TToggleMenu m {toolbar::ttr(QString::fromLatin1(label)), forced.value_or(toolbar::toggleSync(ffi, name)), {}};
        if (enabled)
            m.onChanged = plainToggle(name);
        out << m;
    };
    // 1.
    out << TToggleMenu {toolbar::ttr(QStringLiteral("Show quality monitor")),
                        toolbar::toggleSync(ffi, QStringLiteral("show-quality-monitor")), [f](bool) {
                            // The monitor model is asked to look at the option again only after
                            // the toggle has completed, as it would otherwise still find the old
                            // value.
                            [](QPointer<FFI> f) -> QCoro::Task<void> {
                                co_await bind().sessionToggleOption(toolbar::sid(f),
                                                                    QStringLiteral("show-quality-monitor"));
                                if (f)
                                    co_await f->qualityMonitorModel.checkShowQualityMonitor(toolbar::sid(f));
                            }(f);
                        }};
    if (rd && permitted(ffi, "audio"))
        entry("Mute", QStringLiteral("disable-audio"), true);
    if (rd && keyboard && permitted(ffi, "file")) {
        bool supported = false;
        // Peers older than 1.2.4 are judged by platform alone: a 1.2.3 Windows peer gets the row,
        // a 1.2.3 Linux peer does not. From 1.2.4 on, the local side must have a file clipboard
        // and the peer must report one too, whatever its platform.
        if (versionCmp(pi.version, QStringLiteral("1.2.4")) < 0)
            supported = pi.platform == QLatin1String("Windows");
        else {
            bool local = false;
            try {
                local = bind().mainHasFileClipboard();
            } catch (const std::exception &) {
            }
            supported = local && pi.platformAdditions.contains("has_file_clipboard");
        }
        if (supported)
            entry("Enable file copy and paste", QStringLiteral("enable-file-copy-paste"), !viewOnly);
    }
    // In view-only mode the row is shown as on without regard to the stored option, and without a
    // handler, so the user sees the clipboard as disabled and cannot change that here.
    if (rd && keyboard && permitted(ffi, "clipboard"))
        entry("Disable clipboard", QStringLiteral("disable-clipboard"), !viewOnly,
              viewOnly ? std::optional<bool>(true) : std::nullopt);
    if (rd && keyboard && pi.platform != QLatin1String("Android"))
        entry("Lock after session end", QStringLiteral("lock-after-session-end"), !viewOnly);
    if (pi.isSupportMultiUiSession) {
        // A failed read leaves this empty, which is not "Y", so the row about individual windows
        // is then left out.
        QString showMonitors;
        try {
            showMonitors = bind().mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar"));
        } catch (const std::exception &) {
        }
        const QString privacy = privacyModeStateOf(id);
        // Three things must hold: privacy mode is off or permits switching displays, the peer has
        // at least two displays, and the user's default for the monitor toolbar is "Y".
        if ((privacy.isEmpty() || allowDisplaySwitchInPrivacyMode(pi, privacy)) && pi.displaysCount > 1 &&
            showMonitors == QLatin1String("Y")) {
            const bool on = bind().sessionGetDisplaysAsIndividualWindows(toolbar::sid(ffi)).value_or(QString()) ==
                QLatin1String("Y");
            out << TToggleMenu {toolbar::ttr(QStringLiteral("Show displays as individual windows")), on, [f](bool v) {
                                    if (f)
                                        toolbar::fire(
                                            lcDisplayMenu(), QtWarningMsg,
                                            bind().sessionSetDisplaysAsIndividualWindows(
                                                toolbar::sid(f), v ? QStringLiteral("Y") : QStringLiteral("N")),
                                            QStringLiteral("Failed to store displays as individual windows"));
                                }};
        }
        // The only wait in this function's own body. The bundle may be gone afterwards, so the
        // code below goes through the guarded pointer.
        const auto screens = co_await getScreenRectList();
        if (!f)
            co_return out;
        // Counts the local screens, not the peer's displays: with a single local screen there is
        // nothing to spread the session over.
        if (screens.size() > 1) {
            const bool on = bind().sessionGetUseAllMyDisplaysForTheRemoteSession(toolbar::sid(f)).value_or(QString()) ==
                QLatin1String("Y");
            out << TToggleMenu {
                toolbar::ttr(QStringLiteral("Use all my displays for the remote session")), on, [f](bool v) {
                    if (f)
                        toolbar::fire(lcDisplayMenu(), QtWarningMsg,
                                      bind().sessionSetUseAllMyDisplaysForTheRemoteSession(
                                          toolbar::sid(f), v ? QStringLiteral("Y") : QStringLiteral("N")),
                                      QStringLiteral("Failed to store use all my displays"));
                }};
        }
    }
    // Before the monitor knows a codec the format is empty and the true color row is missing; it
    // can appear on a later opening, once the format is AV1 or VP9.
    const auto format = f->qualityMonitorModel.data.codecFormat.value_or(QString());
    if (versionCmp(pi.version, QStringLiteral("1.2.4")) >= 0 && (format == QLatin1String("AV1") || format == QLatin1String("VP9")))
        out << TToggleMenu {toolbar::ttr(QStringLiteral("True color (4:4:4)")),
                            toolbar::toggleSync(f, QStringLiteral("i444")), [f](bool) {
                                // Ends with the same codec call as choosing a codec does, and only
                                // after the option is stored, so that the session acts on the new
                                // value.
                                [](QPointer<FFI> f) -> QCoro::Task<void> {
                                    co_await bind().sessionToggleOption(toolbar::sid(f), QStringLiteral("i444"));
                                    if (f)
                                        co_await bind().sessionChangePreferCodec(toolbar::sid(f));
                                }(f);
                            }};
    co_return out;
}

// ---- the menu ------------------------------------------------------------------------------

namespace {

// The scroll style section as read by readScroll. It starts out invisible, and the style and
// thickness are used only when it is visible.
struct ScrollSection {
    bool visible = false;
    QString style;
    int thickness = 100;
};

/// What one opening of the menu read from the core; a section whose read failed stays empty.
struct DisplayMenuData {
    // Whether the window can be fitted to the picture; a failed check counts as no and hides the
    // entry with its divider.
    bool adjust = false;
    // The stored style, taken from the view style rows; it stays empty if they could not be read.
    QString viewStyle;
    // For this and the lists below, no value means that the read failed, while an empty list means
    // that the read worked and there is nothing to offer.
    std::optional<QList<TRadioMenu>> viewStyles;
    // Whether the scale controls follow the view style rows; true only when "custom" is the stored
    // style.
    bool customSlot = false;
    std::optional<ScrollSection> scroll;
    std::optional<QList<TRadioMenu>> imageQuality;
    std::optional<QList<TRadioMenu>> codec;
    // Left without a value for connections other than remote desktop, since it is not read for
    // them.
    std::optional<QList<TToggleMenu>> cursor;
    std::optional<QList<TToggleMenu>> toggles;
};

// What one Display Settings button keeps between openings. The button's loader and children getter
// share ownership of it, while it refers back to the button and the bundle only by guarded
// pointers, so it keeps neither alive.
struct DisplayMenuState {
    QString id;
    QPointer<FFI> ffi;
    std::shared_ptr<ScreenAdjustor> adjustor;
    DisplayMenuData data;
    // Set before the read, so the local resolution is looked up once per button and not tried
    // again, even if the lookup gave nothing.
    bool localRead = false;
    std::optional<Resolution> local;
    std::shared_ptr<QPair<QString, QString>> custom; // the custom fields' texts
    QPointer<AsyncSubmenuButton> button;
};

template <class T>
QCoro::Task<std::optional<T>> guarded(QCoro::Task<T> t, const char *what)
{
    // Turns an exception into a missing value, so one failed read costs the menu that section only
    // and the loading goes on with the next.
    try {
        co_return co_await std::move(t);
    } catch (const std::exception &e) {
        qCWarning(lcDisplayMenu).noquote() << QString::fromLatin1(what) + ": " + QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

QCoro::Task<ScrollSection> readScroll(FFI *ffi)
{
    QPointer<FFI> f(ffi);
    // Starts out hidden; an early return because the bundle is gone therefore hands back a section
    // that shows nothing.
    ScrollSection s;
    const QString view = (co_await bind().sessionGetViewStyle(toolbar::sid(ffi))).value_or(QString());
    if (!f)
        co_return s;
    s.style = (co_await bind().sessionGetScrollStyle(toolbar::sid(f))).value_or(QString());
    if (!f)
        co_return s;
    // No thickness stored: the canvas's own starting value.
    s.thickness = (co_await bind().sessionGetEdgeScrollEdgeThickness(toolbar::sid(f))).value_or(100);
    // Scroll styles apply to the original and the custom view; for an adaptive or unset style the
    // section stays hidden.
    s.visible = view == QLatin1String("original") || view == QLatin1String("custom");
    co_return s;
}

// Reads the sections strictly one after another and tests the bundle after each. Results gather in
// a local object that replaces the old data at the very end, so if the bundle goes away halfway
// the earlier data is left whole and not mixed with new parts.
QCoro::Task<void> loadDisplayMenu(std::shared_ptr<DisplayMenuState> st)
{
    QPointer<FFI> f = st->ffi;
    if (!f)
        co_return;
    DisplayMenuData d;
    if (!st->adjustor)
        st->adjustor = std::make_shared<ScreenAdjustor>(f, [] { stateGlobal().setFullscreen(false); });
    // The screen is refreshed first because the check that follows is made by the same adjustor
    // and works on what it knows of the screen.
    co_await st->adjustor->updateScreen();
    if (!f)
        co_return;
    d.adjust = (co_await guarded(st->adjustor->isWindowCanBeAdjusted(), "Adjust window")).value_or(false);
    if (!f)
        co_return;
    std::weak_ptr<DisplayMenuState> weak = st;
    d.viewStyles = co_await guarded(toolbarViewStyle(f), "View style");
    if (!f)
        co_return;
    // All rows share one group value, so the first row is enough to learn the stored style without
    // another call.
    if (d.viewStyles && !d.viewStyles->isEmpty())
        d.viewStyle = d.viewStyles->front().groupValue;
    d.customSlot = d.viewStyle == QLatin1String("custom");
    d.scroll = co_await guarded(readScroll(f), "Scroll style");
    if (!f)
        co_return;
    d.imageQuality = co_await guarded(toolbarImageQuality(st->id, f), "Image quality");
    if (!f)
        co_return;
    d.codec = co_await guarded(toolbarCodec(f), "Codec");
    if (!f)
        co_return;
    if (f->connType == ConnType::defaultConn) {
        d.cursor = co_await guarded(toolbarCursor(st->id, f), "Cursor switches");
        if (!f)
            co_return;
    }
    d.toggles = co_await guarded(toolbarDisplayToggle(st->id, f), "Display switches");
    if (!f)
        co_return;
    // Needed only for the resolution submenu, which is offered for remote-desktop connections
    // alone.
    if (!st->localRead && f->connType == ConnType::defaultConn) {
        st->localRead = true;
        st->local = readLocalResolution(st->button);
    }
    // Up to here a rebuild of the open menu still sees the previous data.
    st->data = std::move(d);
}

// Turns radio entries into rows. The callback decides for each row whether choosing it closes the
// menu; without a callback each one closes it.
QList<QWidget *> radioRows(const QList<TRadioMenu> &list, FFI *ffi, std::function<bool(const TRadioMenu &)> closes)
{
    QList<QWidget *> out;
    for (const TRadioMenu &m : list)
        out << RdoMenuButton(m.value, m.groupValue, m.onChanged, m.child, ffi, closes ? closes(m) : true);
    return out;
}

// Gathers what the resolution menu model needs from the bundle and the global state. The bundle
// must exist, which both callers check beforehand. With a negative display index there is no
// single display, so the scale falls back to 1.0 and no remembered choice is looked up.
ResolutionInputs resolutionInputsOf(const DisplayMenuState &st)
{
    FFI *ffi = st.ffi;
    const PeerInfo &pi = ffi->ffiModel.pi;
    ResolutionInputs in;
    in.keyboard = ffi->ffiModel.keyboard();
    in.currentDisplay = pi.currentDisplay;
    in.display = pi.tryGetDisplayIfNotAllDisplay();
    in.resolutions = pi.resolutions;
    in.rect = ffi->ffiModel.rect;
    in.scaleOfDisplay = pi.currentDisplay >= 0 ? pi.scaleOfDisplay(pi.currentDisplay) : 1.0;
    in.local = st.local;
    in.lastGroupValue = pi.currentDisplay >= 0 ? stateGlobal().getLastResolutionGroupValue(st.id, pi.currentDisplay)
                                               : std::nullopt;
    return in;
}

// Builds the rows of the Resolution submenu each time it opens, from the bundle's current values:
// the original size, the fit to the local screen, custom fields, then the listed sizes. It returns
// no rows when the bundle is gone or the model says the menu is not shown.
QList<QWidget *> resolutionEntries(std::shared_ptr<DisplayMenuState> st)
{
    QList<QWidget *> rows;
    FFI *ffi = st->ffi;
    if (!ffi)
        return rows;
    const ResolutionInputs in = resolutionInputsOf(*st);
    const ResolutionMenuModel m = resolutionMenuModel(in);
    if (!m.shown)
        return rows;
    // The texts are filled in once and then kept in the shared state, so what the user typed
    // survives a rebuild. The rectangle is divided by the display's scale: 3840 by 2160 at scale
    // 2.0 gives "1920" and "1080".
    if (!st->custom) {
        st->custom = std::make_shared<QPair<QString, QString>>();
        if (in.rect) {
            st->custom->first = QString::number(int(in.rect->width() / in.scaleOfDisplay));
            st->custom->second = QString::number(int(in.rect->height() / in.scaleOfDisplay));
        }
    }
    QPointer<FFI> f(ffi);
    const QString id = st->id;
    auto adjustor = st->adjustor;
    QPointer<QWidget> view(st->button);
    auto custom = st->custom;
    // Shared by the custom row and the listed rows. It looks up the display when the choice is
    // made, not when the rows were built, because the user may have switched displays in between.
    auto onChanged = [f, id, adjustor, view, custom](QString value) {
        if (!f || f->ffiModel.pi.currentDisplay == -1)
            return;
        const int cur = f->ffiModel.pi.currentDisplay;
        // The choice is remembered before it is turned into a size, so "custom" stays the selected
        // row even if the fields hold no usable size and nothing is changed.
        stateGlobal().setLastResolutionGroupValue(id, cur, value);
        const auto r = resolutionOfChoice(value, custom->first, custom->second);
        if (!r)
            return;
        const auto rect = f->ffiModel.rect;
        const double s = f->ffiModel.pi.scaleOfDisplay(cur);
        // Skips the request when the display already has that size after scaling. A 2880 by 1620
        // rectangle at scale 1.5 is 1920 by 1080, so choosing 1920x1080 then sends nothing.
        if (rect && int(rect->width() / s) == r->width && int(rect->height() / s) == r->height)
            return;
        changeResolution(f, r->width, r->height, adjustor, view);
    };
    if (m.originalEntry) {
        const int w = m.originalW, h = m.originalH;
        rows << MenuButton([f, w, h, adjustor, view] { changeResolution(f, w, h, adjustor, view); }, {},
                           toolbar::ttr(QStringLiteral("resolution_original_tip")) + QLatin1Char(' ') + m.originalLabel,
                           ffi);
    }
    if (m.fitEntry) {
        const int lw = in.local ? in.local->width : 0, lh = in.local ? in.local->height : 0;
        rows << MenuButton(
            [f, in, adjustor, view] {
                // The best fit is worked out on activation, but from the inputs captured when the
                // rows were built. When no resolution fits, the row does nothing.
                if (const auto best = bestFitResolution(in))
                    changeResolution(f, best->width, best->height, adjustor, view);
            },
            {}, toolbar::ttr(QStringLiteral("resolution_fit_local_tip")) + QStringLiteral(" %1x%2").arg(lw).arg(lh),
            ffi);
    }
    if (m.customEntry) {
        auto *row = qobject_cast<ToolbarMenuRow *>(RdoMenuButton(QStringLiteral("custom"), m.groupValue, onChanged,
                                                                 toolbar::ttr(QStringLiteral("resolution_custom_tip")),
                                                                 ffi, true));
        auto *fields = new QWidget;
        auto *lay = new QHBoxLayout(fields);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(2);
        // Makes one number field that writes each edit straight through the given pointer. The
        // text belongs to the shared pair, which the menu state and the choice handler keep alive,
        // so the handler reads the latest text at the moment of choosing.
        auto field = [&](QString *text, const char *name) {
            auto *e = new QLineEdit(*text);
            e->setObjectName(QString::fromLatin1(name));
            e->setFrame(false);
            e->setMaxLength(4);
            e->setFixedWidth(44);
            // Up to four digits, so at most 9999; the pattern also accepts an empty field, which
            // lets the user clear it before typing.
            e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), e));
            QObject::connect(e, &QLineEdit::textChanged, e, [text](const QString &t) { *text = t; });
            return e;
        };
        lay->addWidget(field(&custom->first, "vmResolutionCustomWidth"));
        lay->addWidget(new QLabel(QStringLiteral(" x ")));
        lay->addWidget(field(&custom->second, "vmResolutionCustomHeight"));
        fields->adjustSize();
        row->setTrailing(fields);
        row->setMinimumWidth(300);
        rows << row;
    }
    if (m.divider)
        rows << MenuDivider();
    for (const QString &v : m.listed)
        rows << RdoMenuButton(v, m.groupValue, onChanged, v, ffi, true);
    return rows;
}

// Turns the data of the last load into rows, without waiting on anything. It runs on opening and
// on each rebuild, and some conditions, such as the image exceeding the view, are read live from
// the bundle, so a rebuild without a new load can still give different rows.
QList<QWidget *> buildDisplayMenuChildren(std::shared_ptr<DisplayMenuState> st)
{
    QList<QWidget *> out;
    FFI *ffi = st->ffi;
    if (!ffi)
        return out;
    const DisplayMenuData &d = st->data;
    const bool rd = ffi->connType == ConnType::defaultConn;
    QPointer<AsyncSubmenuButton> button = st->button;
    QPointer<FFI> f(ffi);
    // 1. Window fit.
    if (d.adjust) {
        auto adjustor = st->adjustor;
        out << MenuButton(
            [adjustor, button] {
                if (adjustor)
                    toolbar::fire(lcDisplayMenu(), QtWarningMsg, adjustor->doAdjustWindow(QPointer<QWidget>(button)),
                                  QStringLiteral("Failed to adjust the window"));
            },
            {}, toolbar::ttr(QStringLiteral("Adjust Window")), ffi);
        out << MenuDivider();
    }
    // 2. View style; "Scale custom" keeps the menu open the first time and rebuilds it.
    if (d.viewStyles) {
        // Works on a copy, so replacing the handler below does not alter the loaded data that the
        // next rebuild starts from.
        QList<TRadioMenu> list = *d.viewStyles;
        const QString stored = d.viewStyle;
        for (TRadioMenu &m : list) {
            // Switching to custom from another style brings in the scale controls, so this row
            // gets a handler that reloads the menu. If custom is already stored, the plain handler
            // stays and the choice closes the menu like the others.
            if (m.value == QLatin1String("custom") && stored != QLatin1String("custom")) {
                const auto plain = m.onChanged;
                // The handler's own completion rebuilds: its view style is read again.
                m.onChanged = [f, button](QString v) {
                    if (!f)
                        return;
                    [](QPointer<FFI> f, QString v, QPointer<AsyncSubmenuButton> b) -> QCoro::Task<void> {
                        try {
                            co_await bind().sessionSetViewStyle(toolbar::sid(f), v);
                            if (f)
                                co_await f->canvasModel.updateViewStyle();
                        } catch (const std::exception &e) {
                            qCWarning(lcDisplayMenu).noquote() << "Failed to set the view style: " + QString::fromUtf8(e.what());
                        }
                        // The reload comes after the try block: if storing failed, the menu goes
                        // back to showing the style that is actually stored.
                        if (b)
                            b->reload();
                    }(f, v, button);
                };
                (void)plain;
            }
        }
        // The one row that leaves the menu open is "custom" while another style is stored,
        // matching the handler replaced above.
        out << radioRows(list, ffi, [stored](const TRadioMenu &m) {
            return !(m.value == QLatin1String("custom") && stored != QLatin1String("custom"));
        });
        // With custom stored, the scale controls come directly below the radio rows and no divider
        // is put between them.
        if (stored != QLatin1String("custom"))
            out << MenuDivider();
        if (d.customSlot)
            out << new _CustomScaleMenuControls(ffi);
    }
    // 3. Scroll style, following whether the image exceeds the view.
    if (d.scroll && d.scroll->visible) {
        const bool exceeds = ffi->canvasModel.imageExceedsView;
        const QString stored = d.scroll->style;
        const std::pair<const char *, const char *> rows[] = {
            {"ScrollAuto", "scrollauto"}, {"Scrollbar", "scrollbar"}, {"ScrollEdge", "scrolledge"}};
        for (const auto &[label, value] : rows) {
            // Stays empty unless the image exceeds the view; the rows then still show the stored
            // style but have nothing to run when chosen.
            std::function<void(QString)> choose;
            if (exceeds)
                choose = [f, button](QString v) {
                    if (!f || v.isNull())
                        return;
                    [](QPointer<FFI> f, QString v, QPointer<AsyncSubmenuButton> b) -> QCoro::Task<void> {
                        try {
                            co_await bind().sessionSetScrollStyle(toolbar::sid(f), v);
                            if (f)
                                co_await f->canvasModel.updateScrollStyle();
                        } catch (const std::exception &e) {
                            qCWarning(lcDisplayMenu).noquote() << "Failed to set the scroll style: " + QString::fromUtf8(e.what());
                        }
                        // The edge thickness slider exists only for one of the styles, so the menu
                        // is read again and rebuilt after the choice.
                        if (b)
                            b->reload();
                    }(f, v, button);
                };
            // The menu stays open when the slider is about to appear or is already there. With
            // "scrollbar" stored, choosing "scrollauto" closes it and choosing "scrolledge" keeps
            // it open; with "scrolledge" stored, none of the three closes it.
            const bool closes = QLatin1String(value) != QLatin1String("scrolledge") && stored != QLatin1String("scrolledge");
            out << RdoMenuButton(QString::fromLatin1(value), stored, choose, toolbar::ttr(QString::fromLatin1(label)),
                                 ffi, closes);
        }
        if (stored == QLatin1String("scrolledge")) {
            auto *slider = new EdgeThicknessControl(d.scroll->thickness, [f](double v) {
                if (!f)
                    return;
                // The slider gives a fraction and the core takes whole numbers: 12.6 is stored as
                // 13. The canvas gets the same rounded value at once, without waiting for the
                // store to finish.
                const int n = int(std::lround(v));
                toolbar::fire(lcDisplayMenu(), QtWarningMsg,
                              bind().sessionSetEdgeScrollEdgeThickness(toolbar::sid(f), n),
                              QStringLiteral("Failed to set the edge thickness"));
                f->canvasModel.updateEdgeScrollEdgeThickness(n);
            });
            out << slider;
        }
        out << MenuDivider();
    }
    // 4. Image quality.
    if (d.imageQuality && !d.imageQuality->isEmpty()) {
        // Copied into the row's closure, because the submenu's rows are made later, on activation,
        // when the loaded data may already have been replaced.
        const QList<TRadioMenu> list = *d.imageQuality;
        out << SubmenuRow(
            toolbar::ttr(QStringLiteral("Image Quality")), [list, f]() { return radioRows(list, f, {}); }, ffi);
    }
    // 5. Codec.
    if (d.codec && !d.codec->isEmpty()) {
        const QList<TRadioMenu> list = *d.codec;
        out << SubmenuRow(toolbar::ttr(QStringLiteral("Codec")), [list, f]() { return radioRows(list, f, {}); }, ffi);
    }
    if (rd) {
        // 6. Resolution.
        if (resolutionMenuModel(resolutionInputsOf(*st)).shown) {
            // A weak reference, so an open row does not prolong the life of the menu state; if the
            // state is gone, the submenu gets no rows.
            std::weak_ptr<DisplayMenuState> weak = st;
            out << SubmenuRow(toolbar::ttr(QStringLiteral("Resolution")), [weak]() {
                auto s = weak.lock();
                return s ? resolutionEntries(s) : QList<QWidget *>();
            }, ffi);
        }
        // 7. Virtual displays.
        if (showVirtualDisplayMenu(ffi)) {
            const QString id = st->id;
            // The children are asked for on activation, and a bundle that has gone away by then
            // gives an empty list.
            out << SubmenuRow(toolbar::ttr(QStringLiteral("Virtual display")),
                              [f, id]() { return f ? getVirtualDisplayMenuChildren(f, id) : QList<QWidget *>(); }, ffi);
        }
        // 8. Cursor switches.
        if (d.cursor && !d.cursor->isEmpty()) {
            out << MenuDivider();
            for (const TToggleMenu &m : *d.cursor)
                out << CkbMenuButton(m.value, m.onChanged, m.child, ffi);
        }
    }
    // 9, 10. Display switches.
    out << MenuDivider();
    if (d.toggles)
        for (const TToggleMenu &m : *d.toggles)
            out << CkbMenuButton(m.value, m.onChanged, m.child, ffi);
    // 11. Privacy mode.
    if (rd) {
        const QString state = privacyModeStateOf(st->id);
        // An active privacy mode is always listed, so that it can be switched off even if the peer
        // no longer reports the feature or the keyboard permission was withdrawn. While it is off,
        // both the feature and the permission are required.
        if ((ffi->ffiModel.pi.features.privacyMode || !state.isEmpty()) && (ffi->ffiModel.keyboard() || !state.isEmpty())) {
            const QList<TToggleMenu> list = toolbarPrivacyMode(state, ffi);
            // One available mode becomes a plain switch in the menu itself; two or more go into a
            // submenu under a divider. An empty list adds nothing.
            if (list.size() == 1) {
                out << CkbMenuButton(list.front().value, list.front().onChanged, list.front().child, ffi);
            } else if (list.size() > 1) {
                out << MenuDivider();
                out << SubmenuRow(toolbar::ttr(QStringLiteral("Privacy mode")),
                                  [list, f]() {
                                      QList<QWidget *> rows;
                                      for (const TToggleMenu &m : list)
                                          rows << CkbMenuButton(m.value, m.onChanged, m.child, f);
                                      return rows;
                                  },
                                  ffi);
            }
        }
    }
    // 12. Plugin entries, last, for remote-desktop connections.
    if (rd)
        out << LocationItem::createLocationItem(st->id, ffi);
    return out;
}
} // namespace

// Returns null without a bundle. Otherwise it creates the button with no parent, leaving its
// placement to the caller, and reads nothing from the core yet: that happens on the first press.
QWidget *buildDisplayMenu(const QString &id, FFI *ffi, std::function<void(bool)> setFullscreen, _ToolbarEdge edge)
{
    if (!ffi)
        return nullptr;
    auto st = std::make_shared<DisplayMenuState>();
    st->id = id;
    st->ffi = ffi;
    // The given function may be empty, hence the test inside; the adjustor can then ask to leave
    // full screen without any effect.
    st->adjustor = std::make_shared<ScreenAdjustor>(ffi, [setFullscreen] {
        if (setFullscreen)
            setFullscreen(false);
    });
    // Both closures hold the shared state, which is what keeps it alive as long as the button
    // keeps them.
    auto *b = new AsyncSubmenuButton(
        QStringLiteral("Display Settings"), QStringLiteral("assets/display.svg"),
        [st](_IconSubmenuButton *) { return buildDisplayMenuChildren(st); }, [st]() { return loadDisplayMenu(st); },
        ffi);
    b->setObjectName(QStringLiteral("vmDisplayMenuButton"));
    // Can only be set once the button exists. That is early enough, as the state's button is first
    // read when the loader or the getter runs.
    st->button = b;
    // The scroll entries follow whether the image exceeds the view.
    QObject::connect(&ffi->canvasModel, &CanvasModel::imageExceedsViewChanged, b, [b](bool) {
        if (b->openMenu())
            b->rebuildMenu();
    });
    // The side the menu opens to follows the edge the toolbar is docked at; for the top edge the
    // button keeps its initial value.
    switch (edge) {
    case _ToolbarEdge::right:
        b->opensTo = 1;
        break;
    case _ToolbarEdge::bottom:
        b->opensTo = 2;
        break;
    case _ToolbarEdge::left:
        b->opensTo = 3;
        break;
    case _ToolbarEdge::top:
        break;
    }
    return b;
}

} // namespace vm
