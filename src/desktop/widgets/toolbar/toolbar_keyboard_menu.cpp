/*
 * Builds the toolbar's keyboard menu and carries out its choices. The button first runs a loader
 * that stores the keyboard mode in a shared state, then builds the rows from that state and from
 * the session's models. Most choices start a coroutine that writes to the core; the view-only and
 * cursor switches then read the value back into the model. Model changes rebuild a menu that is
 * open, so the rows follow what the core reports. Handlers hold the session through a QPointer and
 * test it again after waiting, because it may be gone by then.
 */
#include "desktop/widgets/toolbar/toolbar_keyboard_menu.h"

#include "common.h"
#include "common/utils_text.h"
#include "common/widgets/dialogs/session_option_dialogs.h"
#include "desktop/widgets/toolbar/kb_layout_type_chooser.h"
#include "desktop/widgets/toolbar/toolbar_calls.h"
#include "desktop/widgets/toolbar/toolbar_display_menu.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/state_model.h"

#include <QLabel>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcKeyboardMenu, "velmoran.toolbar.keyboard")

namespace vm {

namespace {
// Shared by the loader, which writes the mode, and the row builder, which reads it. Both hold it
// by shared_ptr, so a load still waiting keeps it alive after the button is gone.
struct KeyboardMenuState {
    QString id;
    QPointer<FFI> ffi;
    std::optional<QString> mode; // read before the menu opens
};

QCoro::Task<void> loadKeyboardMenu(std::shared_ptr<KeyboardMenuState> st)
{
    if (!st->ffi)
        co_return;
    try {
        // A core that has no stored mode counts as "legacy", so one of the rows can still be shown
        // as chosen.
        st->mode = (co_await bind().sessionGetKeyboardMode(toolbar::sid(st->ffi))).value_or(QStringLiteral("legacy"));
    } catch (const std::exception &e) {
        qCWarning(lcKeyboardMenu).noquote() << "Failed to read the keyboard mode: " + QString::fromUtf8(e.what());
        // Without a mode keyboardMenuChildren leaves out the whole mode section, while the rest of
        // the menu still opens.
        st->mode.reset();
    }
}

// A failed query counts as unsupported, so the mode is not offered and the menu can still be
// built.
bool modeSupported(FFI *ffi, const QString &mode)
{
    try {
        return bind().sessionIsKeyboardModeSupported(toolbar::sid(ffi), mode);
    } catch (const std::exception &) {
        return false;
    }
}

// The core call flips the option instead of setting it, so the real state is read back afterwards;
// `chosen` is used only when the core returns no value. Exceptions pass to the caller, which logs
// them. The arguments are taken by value because they must outlive each wait.
QCoro::Task<void> toggleViewOnlyAndRead(QPointer<FFI> f, QString id, bool chosen)
{
    co_await bind().sessionToggleOption(toolbar::sid(f), QStringLiteral("view-only"));
    if (!f)
        co_return;
    const auto v = co_await bind().sessionGetToggleOption(toolbar::sid(f), QStringLiteral("view-only"));
    if (!f)
        co_return;
    f->ffiModel.setViewOnly(id, v.value_or(chosen));
}

QList<QWidget *> keyboardMenuChildren(std::shared_ptr<KeyboardMenuState> st)
{
    QList<QWidget *> out;
    FFI *ffi = st->ffi;
    if (!ffi)
        return out;
    QPointer<FFI> f(ffi);
    const QString id = st->id;
    // A reference into the session, used only while the rows are built. The handlers capture the
    // guarded pointer and copies, never this reference, since they run later.
    const PeerInfo &pi = ffi->ffiModel.pi;
    // A snapshot for this build. When view-only changes, the model's signal rebuilds an open menu
    // with new handlers.
    const bool viewOnly = ffi->ffiModel.viewOnly;
    // 1. Keyboard modes.
    if (st->mode) {
        // With "Input source 2" a single mode is offered: "map" if supported, otherwise "legacy".
        // If the source cannot be read, the text stays empty and no mode is preferred.
        std::optional<QString> preferred;
        QString source;
        try {
            source = stateGlobal().getInputSource();
        } catch (const std::exception &) {
        }
        if (source == QLatin1String("Input source 2")) {
            if (modeSupported(ffi, QStringLiteral("map")))
                preferred = QStringLiteral("map");
            else if (modeSupported(ffi, QStringLiteral("legacy")))
                preferred = QStringLiteral("legacy");
            // Neither: no preferred mode, every supported one is offered.
        }
        const std::pair<const char *, const char *> modes[] = {
            {"legacy", "Legacy mode"}, {"map", "Map mode"}, {"translate", "Translate mode"}};
        for (const auto &[mode, label] : modes) {
            const QString m = QString::fromLatin1(mode);
            if (preferred && *preferred != m)
                continue;
            if (!modeSupported(ffi, m))
                continue;
            // A Wayland peer is offered "map" alone. Combined with a preferred mode of "legacy"
            // this leaves no mode row at all.
            if (pi.isWayland() && m != QLatin1String("map"))
                continue;
            QString text = toolbar::ttr(QString::fromLatin1(label));
            if (m == QLatin1String("translate"))
                text += QStringLiteral(" beta");
            // Stays empty in view-only mode, so the row is still listed but has no handler to run.
            std::function<void(QString)> choose;
            if (!viewOnly)
                choose = [f](QString v) {
                    if (!f || v.isNull())
                        return;
                    // The values go in as parameters, which are copied into the coroutine's frame;
                    // captures would be lost with the closure at the first wait. Nobody awaits the
                    // task, so errors have to be caught and logged inside it.
                    [](QPointer<FFI> f, QString v) -> QCoro::Task<void> {
                        try {
                            co_await bind().sessionSetKeyboardMode(toolbar::sid(f), v);
                            if (f)
                                f->inputModel.updateKeyboardMode();
                        } catch (const std::exception &e) {
                            qCWarning(lcKeyboardMenu).noquote() << "Failed to set the keyboard mode: " + QString::fromUtf8(e.what());
                        }
                    }(f, v);
                };
            out << RdoMenuButton(m, *st->mode, choose, text, ffi, true);
        }
    }
    // 2. Local keyboard type.
    const QString localPlatform = getLocalPlatformForKBLayoutType(pi.platform);
    // An empty platform text means there is no layout type to choose, and the divider is left out
    // with the row.
    if (!localPlatform.isEmpty()) {
        out << MenuDivider();
        std::function<void()> open;
        if (!viewOnly)
            open = [f, localPlatform] {
                if (f)
                    showKBLayoutTypeChooser(localPlatform, f->dialogManager());
            };
        out << MenuButton(
            open, [] { return new QLabel(QStringLiteral("\u2699")); },
            toolbar::ttr(QStringLiteral("Local keyboard type")) + QStringLiteral(": ") + KBLayoutType().value(), ffi);
    }
    // 3. Input sources.
    QString sourcesText;
    try {
        sourcesText = bind().mainSupportedInputSource();
    } catch (const std::exception &) {
    }
    const auto sources = parseInputSources(sourcesText);
    // A choice needs at least two sources; with one or none, neither divider nor rows appear.
    if (sources.size() >= 2) {
        out << MenuDivider();
        QString current;
        try {
            current = stateGlobal().getInputSource();
        } catch (const std::exception &) {
        }
        for (const auto &[key, label] : sources) {
            std::function<void(QString)> choose;
            if (!viewOnly)
                choose = [f](QString v) {
                    if (!f || v.isNull())
                        return;
                    [](QPointer<FFI> f, QString v) -> QCoro::Task<void> {
                        try {
                            // The order matters: the source is stored first, then the keyboard
                            // mode is checked against it, and only then does the input model take
                            // up the resulting mode.
                            co_await stateGlobal().setInputSource(toolbar::sid(f), v);
                            if (f)
                                co_await f->ffiModel.checkDesktopKeyboardMode();
                            if (f)
                                f->inputModel.updateKeyboardMode();
                        } catch (const std::exception &e) {
                            qCWarning(lcKeyboardMenu).noquote() << "Failed to set the input source: " + QString::fromUtf8(e.what());
                        }
                    }(f, v);
                };
            out << RdoMenuButton(key, current, choose, toolbar::ttr(label), ffi, true);
        }
    }
    // 4, 5. View mode.
    out << MenuDivider();
    // Needs a peer of version 1.2.0 or later and keyboard permission; otherwise the row shows its
    // state without a handler.
    std::function<void(bool)> viewMode;
    if (versionCmp(pi.version, QStringLiteral("1.2.0")) >= 0 && ffi->ffiModel.keyboard())
        viewMode = [f, id](bool v) {
            if (!f)
                return;
            [](QPointer<FFI> f, QString id, bool v) -> QCoro::Task<void> {
                try {
                    co_await toggleViewOnlyAndRead(f, id, v);
                    if (!f)
                        co_return;
                    // The cursor option is read again after the view-only toggle, so the tick of
                    // the cursor row also matches the core.
                    const auto c =
                        co_await bind().sessionGetToggleOption(toolbar::sid(f), QStringLiteral("show-my-cursor"));
                    if (f)
                        f->ffiModel.setShowMyCursor(c.value_or(v));
                } catch (const std::exception &e) {
                    qCWarning(lcKeyboardMenu).noquote() << "Failed to toggle view mode: " + QString::fromUtf8(e.what());
                }
            }(f, id, v);
        };
    out << CkbMenuButton(viewOnly, viewMode, toolbar::ttr(QStringLiteral("View Mode")), ffi);
    // 6. Show my cursor (indented as a sub-entry).
    if (pi.platform == QLatin1String("Windows") || pi.platform == QLatin1String("Mac OS") ||
        pi.platform == QLatin1String("Linux")) {
        // Unlike the mode and source rows, this one keeps its handler in view-only mode, so the
        // cursor can be switched off there.
        out << CkbMenuButton(
            ffi->ffiModel.showMyCursor,
            [f, id](bool v) {
                if (!f)
                    return;
                [](QPointer<FFI> f, QString id, bool v) -> QCoro::Task<void> {
                    try {
                        co_await bind().sessionToggleOption(toolbar::sid(f), QStringLiteral("show-my-cursor"));
                        if (!f)
                            co_return;
                        const auto c =
                            co_await bind().sessionGetToggleOption(toolbar::sid(f), QStringLiteral("show-my-cursor"));
                        if (!f)
                            co_return;
                        // What the core reports decides, not the click. The test for view-only
                        // below is needed because the helper flips the option: calling it while
                        // view-only is already on would turn it off. Switching the cursor off
                        // leaves view-only as it is.
                        const bool on = c.value_or(v);
                        f->ffiModel.setShowMyCursor(on);
                        // Showing my cursor means watching: view-only mode goes on with it.
                        if (on && !f->ffiModel.viewOnly)
                            co_await toggleViewOnlyAndRead(f, id, v);
                    } catch (const std::exception &e) {
                        qCWarning(lcKeyboardMenu).noquote() << "Failed to toggle show my cursor: " + QString::fromUtf8(e.what());
                    }
                }(f, id, v);
            },
            QStringLiteral("    ") + toolbar::ttr(QStringLiteral("Show my cursor")), ffi);
    }
    // 7, 8. Switches.
    out << MenuDivider();
    const auto toggles = toolbarKeyboardToggles(ffi);
    for (const TToggleMenu &m : toggles)
        out << CkbMenuButton(m.value, m.onChanged, m.child, ffi);
    // Closes the group only when it has rows; otherwise two dividers would stand next to each
    // other.
    if (!toggles.isEmpty())
        out << MenuDivider();
    // 9. Trackpad speed.
    if (ffi->ffiModel.keyboard())
        out << MenuButton(viewOnly ? std::function<void()>()
                                   : std::function<void()>([f] {
                                         if (f)
                                             toolbar::fire(lcKeyboardMenu(), QtWarningMsg,
                                                           trackpadSpeedDialog(toolbar::sid(f), f),
                                                           QStringLiteral("Failed to show trackpad speed"));
                                     }),
                          {}, QStringLiteral("    ") + toolbar::ttr(QStringLiteral("Trackpad speed")), ffi);
    // 10. Android keys.
    if (pi.platform == QLatin1String("Android") && versionCmp(pi.version, QStringLiteral("1.2.7")) >= 0) {
        out << MenuDivider();
        const std::pair<const char *, void (InputModel::*)()> keys[] = {
            {"Back", &InputModel::onMobileBack},           {"Home", &InputModel::onMobileHome},
            {"Apps", &InputModel::onMobileApps},           {"Volume up", &InputModel::onMobileVolumeUp},
            {"Volume down", &InputModel::onMobileVolumeDown}, {"Power", &InputModel::onMobilePower}};
        for (const auto &[label, action] : keys) {
            // The handler keeps its own copy of the member pointer, because it runs long after the
            // array is gone.
            auto act = action;
            out << MenuButton(
                [f, act] {
                    if (f)
                        (f->inputModel.*act)();
                },
                {}, toolbar::ttr(QString::fromLatin1(label)), ffi);
        }
    }
    return out;
}
} // namespace

// Expects a list of [key, label] pairs. Entries that do not fit are skipped and further elements
// ignored: [["a","A"],["b"],["c","C",1]] gives (a, A) and (c, C). Empty text gives an empty list
// without a warning.
QList<QPair<QString, QString>> parseInputSources(const QString &text)
{
    QList<QPair<QString, QString>> out;
    if (text.isEmpty())
        return out;
    // Parsing with exceptions off returns a discarded value for broken text, which is not an
    // array, so the one test below covers both bad JSON and a wrong type.
    const Json j = Json::parse(text.toStdString(), nullptr, false);
    if (!j.is_array()) {
        qCWarning(lcKeyboardMenu).noquote() << "Failed to decode " + text + ", not a JSON list";
        return out;
    }
    for (const auto &e : j)
        if (e.is_array() && e.size() >= 2 && e[0].is_string() && e[1].is_string())
            out << qMakePair(QString::fromStdString(e[0].get<std::string>()), QString::fromStdString(e[1].get<std::string>()));
    return out;
}

// Collects the switches with the values they have at this moment; the list is empty without
// keyboard permission. In view-only mode the swap and wheel entries stay without a handler, while
// the relative mouse entry is left out.
QList<TToggleMenu> toolbarKeyboardToggles(FFI *ffi)
{
    QList<TToggleMenu> out;
    if (!ffi)
        return out;
    QPointer<FFI> f(ffi);
    const bool keyboard = ffi->ffiModel.keyboard();
    const bool viewOnly = ffi->ffiModel.viewOnly;
    const PeerInfo &pi = ffi->ffiModel.pi;
    // The switch's new value is ignored because the core call flips the option by itself. The name
    // is captured by value, as the handler outlives this function.
    auto plain = [f](const QString &name) -> std::function<void(bool)> {
        return [f, name](bool) {
            if (f)
                toolbar::fire(lcKeyboardMenu(), QtWarningMsg, bind().sessionToggleOption(toolbar::sid(f), name),
                              QStringLiteral("Failed to toggle ") + name);
        };
    };
    if (keyboard && pi.platform == QLatin1String("Mac OS"))
        out << TToggleMenu {toolbar::ttr(QStringLiteral("Swap control-command key")),
                            toolbar::toggleSync(ffi, QStringLiteral("allow_swap_key")),
                            viewOnly ? std::function<void(bool)>() : plain(QStringLiteral("allow_swap_key"))};
    if (ffi->connType == ConnType::defaultConn && keyboard && !viewOnly && ffi->inputModel.isRelativeMouseModeSupported()) {
        out << TToggleMenu {toolbar::ttr(QStringLiteral("Relative mouse mode")),
                            ffi->inputModel.relativeMouseMode.value(), [f](bool v) {
                                if (!f)
                                    return;
                                // Read before the request, so there is a value to go back to if it
                                // is refused.
                                const bool old = f->inputModel.relativeMouseMode.value();
                                // Refused: the switch shows the old value again (an accepted enable
                                // turns the mode on once the pointer is locked).
                                if (!f->inputModel.setRelativeMouseMode(v)) {
                                    f->inputModel.relativeMouseMode.setValue(old);
                                    f->inputModel.relativeMouseMode.refresh();
                                }
                            }};
    }
    if (keyboard) {
        QString stored;
        try {
            stored = bind().sessionGetReverseMouseWheelSync(toolbar::sid(ffi)).value_or(QString());
            // The session's own value wins over the user default. An empty one with default "Y"
            // shows the switch on, while a stored "N" keeps it off. If reading fails, the text
            // stays empty and the switch shows off.
            if (stored.isEmpty())
                stored = bind().mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"));
        } catch (const std::exception &) {
        }
        out << TToggleMenu {toolbar::ttr(QStringLiteral("Reverse mouse wheel")), stored == QLatin1String("Y"),
                            viewOnly ? std::function<void(bool)>() : std::function<void(bool)>([f](bool v) {
                                if (f)
                                    toolbar::fire(lcKeyboardMenu(), QtWarningMsg,
                                                  bind().sessionSetReverseMouseWheel(
                                                      toolbar::sid(f), v ? QStringLiteral("Y") : QStringLiteral("N")),
                                                  QStringLiteral("Failed to set the mouse wheel"));
                            })};
        out << TToggleMenu {toolbar::ttr(QStringLiteral("swap-left-right-mouse")),
                            toolbar::toggleSync(ffi, QStringLiteral("swap-left-right-mouse")),
                            viewOnly ? std::function<void(bool)>() : plain(QStringLiteral("swap-left-right-mouse"))};
    }
    return out;
}

// Returns null when there is no session, when the connection is not the default type or when
// keyboard permission is missing, so callers must be ready for no button.
QWidget *buildKeyboardMenu(const QString &id, FFI *ffi, _ToolbarEdge edge)
{
    if (!ffi || ffi->connType != ConnType::defaultConn || !ffi->ffiModel.keyboard())
        return nullptr;
    auto st = std::make_shared<KeyboardMenuState>();
    st->id = id;
    st->ffi = ffi;
    auto *b = new AsyncSubmenuButton(
        QStringLiteral("Keyboard Settings"), QStringLiteral("assets/keyboard_mouse.svg"),
        [st](_IconSubmenuButton *) { return keyboardMenuChildren(st); }, [st]() { return loadKeyboardMenu(st); }, ffi);
    b->setObjectName(QStringLiteral("vmKeyboardMenuButton"));
    // A change of view-only or show-my-cursor shows at once.
    QObject::connect(&ffi->ffiModel, &FfiModel::changed, b, [b] {
        if (b->openMenu())
            b->rebuildMenu();
    });
    // The numbers follow the order of _ToolbarEdge, right 1, bottom 2 and left 3; the top edge
    // leaves the button's own default in place.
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
