/*
 * Turns what a peer reports into menu entries: its permissions, its platform additions and the
 * privacy implementation in use decide which entries appear, which are ticked and which carry an
 * action. Pressing a privacy entry first runs privacyModeDisplayCheck() with the wanted state; a
 * press that passes sends the toggle to the session and stamps togglePrivacyModeTime().
 * Virtual-display entries send their toggle straight to the session and are disabled while the
 * peer's privacy state is not empty. The actions hold the FFI through a QPointer, so one that
 * outlives it does nothing.
 */
#include "desktop/widgets/toolbar/toolbar_privacy_menus.h"

#include "common.h"
#include "common/utils_text.h"
#include "common/widgets/dialogs/msg_box.h"
#include "desktop/widgets/toolbar/toolbar_calls.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "utils/service_registry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QToolButton>

Q_LOGGING_CATEGORY(lcPrivacyMenus, "velmoran.toolbar.privacy")

namespace vm {

namespace {
bool isWindowsMode1PrivacyImpl(const QString &key)
{
    return key == QLatin1String("privacy_mode_impl_mag") || key == QLatin1String("privacy_mode_impl_exclude_from_capture");
}

// A missing entry counts as granted; only an explicit false withholds the permission.
bool privacyPermitted(FFI *ffi)
{
    const auto &perms = *ffi->ffiModel.permissions;
    const auto it = perms.find(QStringLiteral("privacy_mode"));
    return it == perms.end() || it->second;
}
} // namespace

// A "Mac OS" peer passes whatever the key or version. A Windows peer needs one of the two keys
// above and version 1.4.8 or later: privacy_mode_impl_mag fails on 1.4.7 and passes on 1.4.8.
// Other platforms fail.
bool allowDisplaySwitchInPrivacyMode(const PeerInfo &pi, const QString &implKey)
{
    if (pi.platform == QLatin1String("Mac OS"))
        return true;
    return pi.platform == QLatin1String("Windows") && isWindowsMode1PrivacyImpl(implKey) &&
           versionCmp(pi.version, QStringLiteral("1.4.8")) >= 0;
}

// A peer with no registered state gives the same empty string as one whose privacy mode is off, so
// callers need just an isEmpty() test.
QString privacyModeStateOf(const QString &peerId)
{
    if (auto s = Registry::tryFind<PrivacyModeState::Value>(PrivacyModeState::tag(peerId)))
        return s->value();
    return {};
}

bool privacyAllowsMonitorSwitch(const QString &peerId, const PeerInfo &pi)
{
    const QString state = privacyModeStateOf(peerId);
    return state.isEmpty() || allowDisplaySwitchInPrivacyMode(pi, state);
}

// Returns a reference so that the toggles can assign to it. The static is set on the first call,
// to one hour before that moment, so until a toggle is made the last one reads as long past.
QDateTime &togglePrivacyModeTime()
{
    static QDateTime t = QDateTime::currentDateTimeUtc().addSecs(-3600);
    return t;
}

bool privacyModeDisplayCheck(FFI *ffi, const QString &implKey, bool on)
{
    if (!on)
        return true;
    const PeerInfo &pi = ffi->ffiModel.pi;
    if (allowDisplaySwitchInPrivacyMode(pi, implKey))
        return true;
    // Stays true when the query throws, so a failed read leads to the message box and not to a
    // toggle that may not be allowed.
    bool multiUi = true;
    try {
        multiUi = bind().sessionIsMultiUiSession(toolbar::sid(ffi));
    } catch (const std::exception &e) {
        qCWarning(lcPrivacyMenus).noquote() << "Failed to read the multi-UI session state: " + QString::fromUtf8(e.what());
    }
    // Display indexes start at 0, so index 0 is the "Display 1" that the message names.
    if (pi.currentDisplay == 0 && !multiUi)
        return true;
    msgBox(toolbar::sid(ffi), QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("info"),
           QStringLiteral("Please switch to Display 1 first"), QString(), ffi->dialogManager());
    return false;
}

QList<TToggleMenu> toolbarPrivacyMode(const QString &privacyState, FFI *ffi)
{
    QList<TToggleMenu> out;
    if (!ffi)
        return out;
    const bool permitted = privacyPermitted(ffi);
    const bool isOn = !privacyState.isEmpty();
    // Without the permission the entries are still built while privacy mode is on, so that the
    // user can turn it off.
    if (!permitted && !isOn)
        return out;
    const bool viewOnly = ffi->ffiModel.viewOnly;
    QPointer<FFI> f(ffi);
    const auto it = ffi->ffiModel.pi.platformAdditions.find("supported_privacy_mode_impl");
    // Adds the one entry used when there is no choice of implementation. It captures by reference
    // because it runs only inside this function; the onChanged it stores outlives the call and
    // therefore copies what it needs.
    auto single = [&](const QString &checkKey, std::function<void()> action) {
        TToggleMenu m {toolbar::ttr(QStringLiteral("Privacy mode")), isOn, {}};
        if (!viewOnly && (permitted || isOn))
            m.onChanged = [f, checkKey, action](bool v) {
                if (!f || !privacyModeDisplayCheck(f, checkKey, v))
                    return;
                action();
                togglePrivacyModeTime() = QDateTime::currentDateTimeUtc();
            };
        out << m;
    };
    // A peer that sends no implementation list is driven through the plain "privacy-mode" option,
    // which is flipped without naming an implementation; the display check then uses the
    // privacy_mode_impl_mag key.
    if (it == ffi->ffiModel.pi.platformAdditions.end() || it->is_null()) {
        single(QStringLiteral("privacy_mode_impl_mag"), [f] {
            if (f)
                toolbar::fire(lcPrivacyMenus(), QtWarningMsg,
                              bind().sessionToggleOption(toolbar::sid(f), QStringLiteral("privacy-mode")),
                              QStringLiteral("Failed to toggle privacy mode"));
        });
        return out;
    }
    // The list is a list of [key, label] pairs; anything else offers no implementation.
    QList<QPair<QString, QString>> impls;
    if (it->is_array())
        for (const auto &e : *it)
            if (e.is_array() && e.size() >= 2 && e[0].is_string() && e[1].is_string())
                impls << qMakePair(QString::fromStdString(e[0].get<std::string>()),
                                   QString::fromStdString(e[1].get<std::string>()));
    if (impls.isEmpty())
        return out;
    if (impls.size() == 1) {
        const QString key = impls.front().first;
        // The direction comes from isOn as it was when the list was built, not from the pressed
        // value, so the entries must be rebuilt once the state has changed.
        single(key, [f, key, isOn] {
            if (f)
                toolbar::fire(lcPrivacyMenus(), QtWarningMsg,
                              bind().sessionTogglePrivacyMode(toolbar::sid(f), key, !isOn),
                              QStringLiteral("Failed to toggle privacy mode"));
        });
        return out;
    }
    for (const auto &impl : impls) {
        // Named copies, not a structured binding: clang 14 (the fuzz build) cannot capture those.
        const QString key = impl.first;
        const QString &label = impl.second;
        // With the permission gone, only the running implementation is kept. If the peer offers
        // two keys and the second is in use, the result is that single entry, ticked, and it can
        // just be switched off.
        if (!permitted && key != privacyState)
            continue;
        TToggleMenu m {toolbar::ttr(label), privacyState == key, {}};
        if (!viewOnly && (permitted || key == privacyState))
            m.onChanged = [f, key = key, permitted](bool v) {
                if (!f || (v && !permitted) || !privacyModeDisplayCheck(f, key, v))
                    return;
                togglePrivacyModeTime() = QDateTime::currentDateTimeUtc();
                toolbar::fire(lcPrivacyMenus(), QtWarningMsg, bind().sessionTogglePrivacyMode(toolbar::sid(f), key, v),
                              QStringLiteral("Failed to toggle privacy mode"));
            };
        out << m;
    }
    return out;
}

bool showVirtualDisplayMenu(FFI *ffi)
{
    if (!ffi)
        return false;
    const PeerInfo &pi = ffi->ffiModel.pi;
    if (pi.platform != QLatin1String("Windows") || !pi.isInstalled())
        return false;
    return pi.isVelmoranIdd() || pi.isTessalineIdd();
}

// The buttons keep the count within 0 to 4: minus is disabled at 0, plus at 4, and both when
// `enabled` is false. A click calls `plug` but leaves the label as it is, so a new count needs a
// new row.
VirtualDisplayCountRow::VirtualDisplayCountRow(int count, bool enabled, std::function<void(bool)> plug, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vmVirtualDisplayCountRow"));
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(12, 2, 12, 2);
    _minus = new QToolButton(this);
    _minus->setObjectName(QStringLiteral("vmVirtualDisplayMinus"));
    _minus->setText(QStringLiteral("\u2212"));
    _count = new QLabel(QString::number(count), this);
    _count->setAlignment(Qt::AlignCenter);
    _count->setMinimumWidth(32);
    _plus = new QToolButton(this);
    _plus->setObjectName(QStringLiteral("vmVirtualDisplayPlus"));
    _plus->setText(QStringLiteral("+"));
    lay->addStretch();
    lay->addWidget(_minus);
    lay->addWidget(_count);
    lay->addWidget(_plus);
    lay->addStretch();
    _minus->setEnabled(enabled && count != 0);
    _plus->setEnabled(enabled && count != 4);
    connect(_minus, &QToolButton::clicked, this, [plug] { plug(false); });
    connect(_plus, &QToolButton::clicked, this, [plug] { plug(true); });
}

// The widgets are created without a parent here or handed over as the menu kit made them, so the
// caller has to place them in a menu. A disabled entry is one that gets an empty function.
QList<QWidget *> getVirtualDisplayMenuChildren(FFI *ffi, const QString &id, std::function<void()> onChanged)
{
    QList<QWidget *> out;
    if (!showVirtualDisplayMenu(ffi))
        return out;
    const PeerInfo &pi = ffi->ffiModel.pi;
    const bool enabled = privacyModeStateOf(id).isEmpty();
    QPointer<FFI> f(ffi);
    // Shared by all entries below. The index is 1 to 4 for a numbered display, 0 for the driver
    // that works by count, and -1 with `on` false to unplug all of them.
    auto toggle = [f, onChanged](int index, bool on) {
        if (!f)
            return;
        toolbar::fire(lcPrivacyMenus(), QtWarningMsg, bind().sessionToggleVirtualDisplay(toolbar::sid(f), index, on),
                      QStringLiteral("Failed to toggle a virtual display"), onChanged);
    };
    auto plugOutAll = [toggle] { toggle(-1, false); };
    // This driver addresses each display by number, so it gets four checkboxes; with displays 1
    // and 3 plugged, the first and third are ticked. The other driver reports just a count and
    // gets the plus and minus row.
    if (pi.isVelmoranIdd()) {
        const auto plugged = pi.VelmoranVirtualDisplays();
        for (int n = 1; n <= 4; ++n) {
            const bool value = std::find(plugged.begin(), plugged.end(), n) != plugged.end();
            std::function<void(bool)> change;
            if (enabled)
                change = [toggle, n](bool v) { toggle(n, v); };
            out << CkbMenuButton(
                value, change, toolbar::ttr(QStringLiteral("Virtual display")) + QLatin1Char(' ') + QString::number(n),
                ffi);
        }
        out << MenuDivider();
        out << MenuButton(enabled ? std::function<void()>(plugOutAll) : std::function<void()>(), {},
                          toolbar::ttr(QStringLiteral("Plug out all")), ffi);
        return out;
    }
    const int count = pi.tessalineVirtualDisplayCount();
    out << new VirtualDisplayCountRow(count, enabled, [toggle](bool on) { toggle(0, on); });
    out << MenuDivider();
    out << MenuButton(enabled && count != 0 ? std::function<void()>(plugOutAll) : std::function<void()>(), {},
                      toolbar::ttr(QStringLiteral("Plug out all")), ffi);
    return out;
}

} // namespace vm
