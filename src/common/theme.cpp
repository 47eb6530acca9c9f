/*
 * Builds the light and the dark theme, holds which one is in effect, and puts it on the
 * application as a palette and a style sheet. applyMode is where a switch happens: it resolves the
 * mode to light or dark, restyles the application and then emits ThemeNotifier::changed. For the
 * mode system the answer comes from the desktop portal over D-Bus; the first answer can be fetched
 * ahead on a worker thread and is cached, and later change signals lead back into applyMode, which
 * asks again. changeDarkMode wraps this for a person's choice, storing it before applying it and
 * telling the core afterwards. The state is kept in file-level variables without a lock.
 */
#include "common/theme.h"
#include "common/theme_choice.h"
#include "common/theme_prefetch.h"

#include "common.h"
#include "common/widgets/views/ui_support.h"
#include "consts.h"
#include "models/native_model.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QLoggingCategory>

#include <future>

Q_LOGGING_CATEGORY(lcTheme, "velmoran.theme")

namespace {
// While this holds a value, applyMode and platformIsDark neither ask the portal nor subscribe to
// its changes.
std::optional<bool> g_platformDarkOverride;
std::optional<QString> g_optionOverride;
// The mode as it was asked for, so system stays system here while g_isDark holds what it resolved
// to. PortalListener needs the difference to know whether a desktop change matters.
ThemeMode g_applied = ThemeMode::light;
bool g_isDark = false;
bool g_applyingChoice = false; // changeDarkMode is applying a person's choice
// Set at the first subscription to the portal and not cleared again. It also tells applyMode that
// the cached first answer may be out of date, so that system then means a fresh question.
bool g_listening = false;

// The number is read as 0xAARRGGBB. fromRgba keeps the alpha byte, which the plain QColor
// constructor would drop: 0xDD000000 is black at 221/255, about 87 percent opaque.
QColor argb(quint32 v) { return QColor::fromRgba(v); }
// Replaces the alpha rather than multiplying it, so an already translucent colour ends at exactly
// o (0 to 1).
QColor withOpacity(QColor c, double o)
{
    c.setAlphaF(o);
    return c;
}
// Mixes the three colour components and the alpha separately and linearly: t = 0 gives a, t = 1
// gives b, and alphas of 0.26 and 0.24 at t = 0.5 give 0.25. Keep t between 0 and 1, or a
// component can leave the range QColor accepts.
QColor lerpColor(const QColor &a, const QColor &b, double t)
{
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

// Both themes come from this one builder, so a new colour gets its light and dark value side by
// side. Lines without a choice on dark are shared by both themes; radii, text sizes and the
// tooltip delay keep the defaults of ThemeData.
ThemeData makeTheme(bool dark)
{
    ThemeData t;
    t.isDark = dark;
    t.accent = argb(0xFF0071FF);
    t.primary = argb(0xFF2196F3);
    t.scaffoldBackground = dark ? argb(0xFF18191E) : Qt::white;
    // A copy of the value set just above, so this has to stay after scaffoldBackground; placed
    // earlier it would copy an invalid colour.
    t.dialogBackground = t.scaffoldBackground;
    t.cardColor = dark ? argb(0xFF24252B) : argb(0xFFEFEFF2);
    t.hoverColor = dark ? argb(0xFF2D2E35) : argb(0xFFE0E0E0);
    t.hintColor = dark ? withOpacity(Qt::white, 0.6) : argb(0xFFAAAAAA);
    t.errorColor = dark ? argb(0xFFCF6679) : argb(0xFFB00020);
    t.menuBarBackground = dark ? argb(0xFF121212) : Qt::white;
    t.popupBackground = dark ? argb(0xFF2D2E35) : Qt::white;
    t.popupBorder = dark ? withOpacity(Qt::white, 0.24) : argb(0xFFECECEC);
    t.dialogBorder = dark ? argb(0xFF24252B) : argb(0xFFEFEFF2);
    t.textColor = dark ? Qt::white : argb(0xDD000000);
    t.titleLargeColor = dark ? Qt::white : argb(0xDD000000);
    t.labelLargeColor = argb(0xAA0071FF);
    t.labelLargeBold = dark;
    t.buttonOutlineBackground = dark ? argb(0xFF24252B) : argb(0xFFEFEFF2);
    t.buttonOutlineText = dark ? Qt::white : argb(0xFF141414);
    t.buttonOutlineBorder = dark ? withOpacity(Qt::white, 0.12) : argb(0xFFEFEFF2);
    t.textButtonColor = dark ? withOpacity(Qt::white, 0.7) : argb(0xFF0071FF);
    t.scrollThumb = argb(0xFF9E9E9E);
    t.scrollThumbHover = dark ? argb(0xFFE0E0E0) : argb(0xFF616161);
    t.scrollThumbDragged = dark ? argb(0xFFF5F5F5) : argb(0xFF212121);
    t.color = dark ? ColorThemeExtension::dark() : ColorThemeExtension::light();
    t.tabbar = dark ? TabbarTheme::dark() : TabbarTheme::light();
    return t;
}
} // namespace

// The braces fill the members by position, in the order the struct declares them. As all of them
// are QColor, a member inserted or moved in the struct shifts the colours here, in dark() and in
// lerp() without a compile error.
ColorThemeExtension ColorThemeExtension::light()
{
    return {argb(0xFFCCCCCC),          argb(0xFFBBBBBB), withOpacity(Qt::black, 0.26), argb(0xFFE5E5E5),
            argb(0xFF424242),          QColor(Qt::black), argb(0xFFFDEEEB),            argb(0xFF4CAF50),
            withOpacity(Qt::black, 0.6), QColor(Qt::white), withOpacity(Qt::black, 0.38)};
}

ColorThemeExtension ColorThemeExtension::dark()
{
    return {argb(0xFF555555),          argb(0xFFE5E5E5), withOpacity(Qt::white, 0.24), argb(0xFF3F3F3F),
            argb(0xFF9E9E9E),          argb(0xFF9E9E9E), argb(0xFF470F2D),             argb(0xFF69F0AE),
            withOpacity(Qt::white, 0.9), QColor(Qt::black), withOpacity(Qt::white, 0.38)};
}

ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension *o, double t) const
{
    // A null target has nothing to mix with, so t is ignored and a copy of this set is returned.
    if (!o)
        return *this;
    return {lerpColor(border, o->border, t),
            lerpColor(border2, o->border2, t),
            lerpColor(border3, o->border3, t),
            lerpColor(highlight, o->highlight, t),
            lerpColor(dragIndicator, o->dragIndicator, t),
            lerpColor(shadow, o->shadow, t),
            lerpColor(errorBannerBg, o->errorBannerBg, t),
            lerpColor(me, o->me, t),
            lerpColor(toastBg, o->toastBg, t),
            lerpColor(toastText, o->toastText, t),
            lerpColor(divider, o->divider, t)};
}

TabbarTheme TabbarTheme::light()
{
    return {argb(0xFF0071FF), argb(0xFFA2CBF1), QColor(Qt::black), argb(0xFF707070),
            argb(0xFF1A1A1A), argb(0xFF606060), argb(0xFFEEEEEE), withOpacity(Qt::white, 0.54),
            QColor(Qt::white), withOpacity(Qt::white, 0.54)};
}

TabbarTheme TabbarTheme::dark()
{
    return {argb(0xFF0071FF), argb(0xFF1E4162), QColor(Qt::white), argb(0xFFC0C0C0),
            argb(0xFFC0C0C0), QColor(Qt::white), argb(0xFF404040), withOpacity(Qt::black, 0.26),
            QColor(Qt::black), withOpacity(Qt::black, 0.26)};
}

// Pairs each colour with its counterpart and fills the result by position, so the lines must
// follow the declaration order of TabbarTheme. A member added to the struct but not here would
// come out as an invalid colour.
TabbarTheme TabbarTheme::lerp(const TabbarTheme *o, double t) const
{
    if (!o)
        return *this;
    return {lerpColor(selectedTabIconColor, o->selectedTabIconColor, t),
            lerpColor(unSelectedTabIconColor, o->unSelectedTabIconColor, t),
            lerpColor(selectedTextColor, o->selectedTextColor, t),
            lerpColor(unSelectedTextColor, o->unSelectedTextColor, t),
            lerpColor(selectedIconColor, o->selectedIconColor, t),
            lerpColor(unSelectedIconColor, o->unSelectedIconColor, t),
            lerpColor(dividerColor, o->dividerColor, t),
            lerpColor(hoverColor, o->hoverColor, t),
            lerpColor(closeHoverColor, o->closeHoverColor, t),
            lerpColor(selectedTabBackgroundColor, o->selectedTabBackgroundColor, t)};
}

QPalette ThemeData::palette() const
{
    QPalette p;
    p.setColor(QPalette::Window, scaffoldBackground);
    p.setColor(QPalette::WindowText, textColor);
    p.setColor(QPalette::Base, cardColor);
    p.setColor(QPalette::AlternateBase, hoverColor);
    p.setColor(QPalette::Text, textColor);
    p.setColor(QPalette::Button, buttonOutlineBackground);
    p.setColor(QPalette::ButtonText, buttonOutlineText);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Tooltips are inverted against the theme: a pale ground with black text in the dark theme, a
    // dark grey ground with white text in the light one. styleSheet() repeats the same colours for
    // QToolTip, so change both together.
    p.setColor(QPalette::ToolTipBase, isDark ? QColor(0xE0, 0xE0, 0xE0) : QColor(0x61, 0x61, 0x61));
    p.setColor(QPalette::ToolTipText, isDark ? Qt::black : Qt::white);
    p.setColor(QPalette::PlaceholderText, hintColor);
    p.setColor(QPalette::Link, accent);
    // setColor without a group writes the active, inactive and disabled groups alike. The disabled
    // greys therefore have to come after the general colours, which would otherwise overwrite
    // them.
    p.setColor(QPalette::Disabled, QPalette::Text, Qt::gray);
    p.setColor(QPalette::Disabled, QPalette::WindowText, Qt::gray);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::gray);
    return p;
}

// Joins the rules for the whole application into one text. Buttons and cards opt in through the
// dynamic properties vmStyle and vmCard, other widgets through their object name or class. Qt
// matches a property when it polishes the widget, so one changed later shows after the widget is
// polished again.
QString ThemeData::styleSheet() const
{
    using vm::ui::css;
    const QString disabledFg = isDark ? css(withOpacity(Qt::white, 0.7)) : css(withOpacity(Qt::black, 0.38));
    const QString disabledBg = isDark ? css(withOpacity(Qt::white, 0.1)) : css(withOpacity(Qt::black, 0.12));
    QString s;
    s += QStringLiteral("QToolTip { color: %1; background: %2; border: none; padding: 4px 8px; }\n")
             .arg(isDark ? "black" : "white", isDark ? css(QColor(0xE0, 0xE0, 0xE0)) : css(QColor(0x61, 0x61, 0x61)));
    s += QStringLiteral("QPushButton[vmStyle=\"elevated\"] { background: %1; color: white; border: none;"
                        " border-radius: 8px; padding: 6px 16px; min-height: 24px; }\n"
                        "QPushButton[vmStyle=\"elevated\"]:disabled { background: %2; color: %3; }\n")
             .arg(css(accent), disabledBg, disabledFg);
    s += QStringLiteral("QPushButton[vmStyle=\"outline\"] { background: %1; color: %2; border: %3 solid %4;"
                        " border-radius: 8px; padding: 6px 16px; min-height: 24px; }\n"
                        "QPushButton[vmStyle=\"outline\"]:disabled { color: %5; }\n")
             .arg(css(buttonOutlineBackground), css(buttonOutlineText), isDark ? "0.5px" : "1px",
                  css(buttonOutlineBorder), disabledFg);
    s += QStringLiteral("QPushButton[vmStyle=\"text\"] { background: transparent; color: %1; border: none;"
                        " border-radius: 18px; padding: 4px 8px; }\n")
             .arg(css(textButtonColor));
    s += QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox { background: %1; color: %2;"
                        " border: 1px solid %3; border-radius: 8px; padding: 4px 8px; }\n"
                        "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border-color: %4; }\n")
             .arg(css(cardColor), css(textColor), css(color.border), css(accent));
    // A field or drop-down that cannot be used looks so: greyed text on a greyed ground.
    s += QStringLiteral("QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled,"
                        " QSpinBox:disabled { color: %1; background: %2; }\n")
             .arg(disabledFg, disabledBg);
    // The drop-down's arrow: a plain triangle in the text colour, no box of its own around it
    // (drawn from a picture: a style sheet's borders make a bar, not a triangle).
    s += QStringLiteral("QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
                        " width: 28px; border: none; background: transparent; }\n"
                        "QComboBox::down-arrow { image: url(:/icons/combo_arrow_%1.svg); width: 12px; height: 12px; }\n"
                        "QComboBox::down-arrow:disabled { image: url(:/icons/combo_arrow_%1_disabled.svg); }\n")
             .arg(isDark ? QStringLiteral("dark") : QStringLiteral("light"));
    // The arg overload that takes several values accepts strings only, so the number goes in
    // through a call of its own. Each call fills the lowest markers still left: the two colours
    // take %1 and %2, the radius %3.
    s += QStringLiteral("#vmPopupMenu { background: %1; border: 1px solid %2; border-radius: %3px; }\n")
             .arg(css(popupBackground), css(popupBorder))
             .arg(popupRadius);
    // The order of the calls decides the markers: the three colours take %1 to %3, popupRadius
    // then takes %4 and the hover colour %5. Swapping the last two calls would put the colour into
    // the border radius.
    s += QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: %4px; padding: 8px 0; }\n"
                        "QMenu::item { padding: 6px 16px; }\n QMenu::item:selected { background: %5; }\n")
             .arg(css(popupBackground), css(textColor), css(popupBorder))
             .arg(popupRadius)
             .arg(css(hoverColor));
    s += QStringLiteral("QFrame[vmCard=\"dialog\"] { background: %1; border: 1px solid %2; border-radius: %3px; }\n")
             .arg(css(dialogBackground), css(dialogBorder))
             .arg(dialogRadius);
    s += QStringLiteral("#vmDialogTitle { font-size: %1px; color: %2; }\n").arg(titleLargeSize).arg(css(titleLargeColor));
    // A bar 14 px wide less the handle's margin of 4 px on both sides leaves a handle of 6 px, and
    // the radius of 3 px is half of that, which rounds its ends fully. The zero-sized add-line and
    // sub-line take away the arrow buttons.
    s += QStringLiteral("QScrollBar:vertical { width: 14px; background: transparent; margin: 0; }\n"
                        "QScrollBar:horizontal { height: 14px; background: transparent; margin: 0; }\n"
                        "QScrollBar::handle { background: %1; border-radius: 3px; margin: 4px; min-height: 20px; min-width: 20px; }\n"
                        "QScrollBar::handle:hover { background: %2; }\n QScrollBar::handle:pressed { background: %3; }\n"
                        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
                        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
             .arg(css(scrollThumb), css(scrollThumbHover), css(scrollThumbDragged));
    s += QStringLiteral("QCheckBox { color: %1; spacing: 6px; }\n").arg(css(textColor));
    // The home page's lines in the divider colour (a sunken frame line is black in the light
    // theme and white in the dark one); the style sheet follows a theme switch by itself.
    s += QStringLiteral("QFrame#homeDivider { border: none; background: %1; min-height: 1px; max-height: 1px; }\n")
             .arg(css(color.divider));
    // Check boxes: the style's own box is a pale square that hardly shows on either ground; a
    // square in the text's strength, and the ticked one filled with the accent and a white mark.
    s += QStringLiteral("QCheckBox::indicator { width: 12px; height: 12px; border-radius: 2px;"
                        " border: 2px solid %1; background: transparent; }\n"
                        "QCheckBox::indicator:checked { border-color: %2; background: %2;"
                        " image: url(:/icons/check_box_mark.svg); }\n"
                        "QCheckBox::indicator:disabled { border-color: %3; }\n"
                        "QCheckBox::indicator:checked:disabled { background: %3; }\n")
             .arg(isDark ? css(withOpacity(Qt::white, 0.7)) : css(withOpacity(Qt::black, 0.54)), css(accent), disabledFg);
    // The light theme adds no radio rule, so the style's own drawing stays there. In the dark one
    // the gradient holds the accent up to 0.55 of the radius and is transparent from 0.6 on, which
    // draws the dot with a narrow soft edge instead of using a picture.
    if (isDark) {
        // The style's own radio draws a dark ring on the dark ground and a grey dot: a light
        // ring, and the chosen one in the accent colour with its dot.
        s += QStringLiteral("QRadioButton::indicator { width: 14px; height: 14px; border-radius: 8px;"
                            " border: 2px solid %1; background: transparent; }\n"
                            "QRadioButton::indicator:checked { border-color: %2; background: qradialgradient(cx:0.5, cy:0.5,"
                            " radius:0.5, fx:0.5, fy:0.5, stop:0 %2, stop:0.55 %2, stop:0.6 transparent, stop:1 transparent); }\n"
                            "QRadioButton::indicator:disabled { border-color: %3; }\n")
                 .arg(css(withOpacity(Qt::white, 0.7)), css(accent), disabledFg);
    }
    return s;
}

// Created at first use, so a view can connect to changed before any theme has been applied.
ThemeNotifier &ThemeNotifier::instance()
{
    static ThemeNotifier n;
    return n;
}

// Built at the first call and kept until the process ends, so references to it, or to its color
// and tabbar members, stay valid.
const ThemeData &MyTheme::lightTheme()
{
    static const ThemeData t = makeTheme(false);
    return t;
}

const ThemeData &MyTheme::darkTheme()
{
    static const ThemeData t = makeTheme(true);
    return t;
}

// Gives a reference to one of two lasting objects, not a copy. A switch changes which object is
// returned and leaves both untouched, so a reference kept from before the switch still shows the
// old theme; fetch it again on ThemeNotifier::changed.
const ThemeData &MyTheme::current() { return g_isDark ? darkTheme() : lightTheme(); }
bool MyTheme::isDark() { return g_isDark; }
const ColorThemeExtension &MyTheme::color() { return current().color; }
const TabbarTheme &MyTheme::tabbar() { return current().tabbar; }

// The comparison is case-sensitive: "dark" gives dark, but "Dark" falls through to system.
ThemeMode MyTheme::themeModeFromString(const QString &text)
{
    if (text == QLatin1String("light"))
        return ThemeMode::light;
    if (text == QLatin1String("dark"))
        return ThemeMode::dark;
    return ThemeMode::system;
}

QString MyTheme::themeModeName(ThemeMode mode)
{
    // There is no default label, so a compiler can warn when a mode is added without a name. The
    // system case leaves the switch and shares the final return.
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

ThemeMode MyTheme::getThemeModePreference()
{
    // The override is looked at first, so a test needs no loaded core. The bind may be used only
    // after hasBind() has confirmed it.
    if (g_optionOverride)
        return themeModeFromString(*g_optionOverride);
    if (!vm::platformFFI().hasBind())
        return ThemeMode::system;
    return themeModeFromString(vm::bind().mainGetLocalOption(QStringLiteral("theme")));
}

// The result is light or dark, not system. With a stored system the first call can block, as
// platformIsDark may have to wait for the portal.
ThemeMode MyTheme::currentThemeMode()
{
    const ThemeMode m = getThemeModePreference();
    if (m != ThemeMode::system)
        return m;
    return platformIsDark() ? ThemeMode::dark : ThemeMode::light;
}

// Where no session bus is named (no address in the environment, no user bus socket), the D-Bus
// library would start one through dbus-launch, forking this process while it starts up (and
// failing where dbus-launch is not installed). The desktop that holds the light/dark choice is
// not on a bus started that way, so there is nobody to ask.
static bool sessionBusNamed()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // With XDG_RUNTIME_DIR set to /run/user/1000 this looks for /run/user/1000/bus. The empty test
    // keeps an unset variable from turning into a look at /bus in the root directory.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// An empty result means that no usable answer came, while false means that the desktop answered
// with something other than dark. The callers here treat both as light through value_or(false).
static std::optional<bool> readPortalDark()
{
    if (!sessionBusNamed())
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    msg << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Blocks the calling thread for at most 300 ms and does not run the event loop meanwhile, so a
    // portal that hangs delays the theme but cannot hold it up for good. A timeout arrives as an
    // error reply and is turned into an empty result below.
    const QDBusMessage reply = bus.call(msg, QDBus::Block, 300);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    QVariant v = reply.arguments().first();
    // The answer is a variant that may itself hold a variant.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return scheme == 1; // 1: prefers dark, 2: prefers light, 0: no preference
}

namespace {
// Follows the desktop's colour-scheme changes while the mode in effect is system.
class PortalListener : public QObject {
    Q_OBJECT
public slots:
    // The portal sends this signal for its other settings too, hence the test of namespace and
    // key. The new value in the signal is left unused, because applyMode asks the portal itself; a
    // fixed light or dark mode ignores the change.
    void settingChanged(const QString &ns, const QString &key, const QDBusVariant &)
    {
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme") &&
            g_applied == ThemeMode::system)
            MyTheme::applyMode(ThemeMode::system);
    }
};
} // namespace

namespace {
// The desktop's first answer, asked once: on a worker when prefetched, else where first needed.
std::future<std::optional<bool>> &firstPortalAnswer()
{
    // Starts without a shared state, so valid() is false until a prefetch has been started, and
    // false again once get() has taken the answer. The functions below rely on this to see whether
    // there is something to wait for.
    static std::future<std::optional<bool>> answer;
    return answer;
}
} // namespace

// Call this before the first platformIsDark(), which looks at the prefetched answer once. A second
// call while an answer is pending or untaken does nothing. The launch policy async forces a real
// thread; a deferred task would run only when someone waits for it.
void vm::prefetchPlatformDark()
{
    auto &answer = firstPortalAnswer();
    if (!answer.valid() && !g_platformDarkOverride && sessionBusNamed())
        answer = std::async(std::launch::async, [] { return readPortalDark(); });
}

void vm::finishPlatformDarkPrefetch()
{
    // Uses wait() rather than get(), so the answer stays in place for platformIsDark. Without a
    // prefetch, or after its answer was taken, this returns at once.
    if (auto &answer = firstPortalAnswer(); answer.valid())
        answer.wait();
}

bool MyTheme::platformIsDark()
{
    if (g_platformDarkOverride)
        return *g_platformDarkOverride;
    static std::optional<bool> cached;
    static bool asked = false;
    // A separate flag is needed because the cached answer may itself be empty. Testing the cache
    // alone would ask a silent portal again at every call and wait up to 300 ms each time. get()
    // waits for a prefetch still running and rethrows an exception from it.
    if (!asked) {
        asked = true;
        auto &answer = firstPortalAnswer();
        cached = answer.valid() ? answer.get() : readPortalDark();
    }
    return cached.value_or(false);
}

// The first apply with system uses the cached answer and then subscribes; when the desktop later
// flips, settingChanged calls in again and the branch for a listening process asks afresh. The
// signal is emitted at every call, even if the brightness stays the same, so slots must bear
// repeats.
void MyTheme::applyMode(ThemeMode mode)
{
    g_applied = mode;
    if (mode == ThemeMode::system && !g_platformDarkOverride && g_listening) {
        // A change signal arrived or the mode was re-applied: ask the portal afresh.
        const auto fresh = readPortalDark();
        g_isDark = fresh.value_or(false);
    } else {
        // The short circuit asks about the desktop only for system, so a fixed light or dark mode
        // does not wait for the portal.
        g_isDark = mode == ThemeMode::dark || (mode == ThemeMode::system && platformIsDark());
    }
    // Subscribes once and whatever the mode is, so a later switch to system is followed as well.
    // An application object must exist, since the signals arrive through its event loop.
    if (!g_listening && !g_platformDarkOverride && QCoreApplication::instance() && sessionBusNamed()) {
        g_listening = true;
        static PortalListener *listener = new PortalListener;
        // SLOT names the receiver as text, so the compiler does not check it: renaming
        // settingChanged or changing its parameter types must be repeated here, or the connection
        // fails at run time.
        QDBusConnection::sessionBus().connect(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"), listener,
            SLOT(settingChanged(QString, QString, QDBusVariant)));
    }
    // Without a QApplication, as in a program with no widgets, the cast gives null and the styling
    // is skipped, but the state and the signal still work. g_isDark has to be set by now, because
    // current() picks the theme by it.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const ThemeData &t = current();
        QApplication::setPalette(t.palette());
        app->setStyleSheet(t.styleSheet());
    }
    emit ThemeNotifier::instance().changed(g_isDark);
}

ThemeMode MyTheme::appliedMode() { return g_applied; }

QCoro::Task<void> MyTheme::changeDarkMode(ThemeMode mode)
{
    // Outside the main window, or with no core to store the choice in, the switch stays within
    // this process.
    if (currentDesktopType != DesktopType::main || !vm::platformFFI().hasBind()) {
        applyMode(mode);
        co_return;
    }
    // The stored text and the name sent to the core can differ. Dark is stored and sent as "dark";
    // system is stored as whatever defaultOptionTheme() gives, but sent as "system".
    const QString stored = mode == ThemeMode::system ? defaultOptionTheme() : themeModeName(mode);
    const QString key = QStringLiteral("theme");
    // Stored first: a choice the store refused changes nothing on screen (the caller says it
    // failed). The switch is passed on to the core once, here: the main window's listener of
    // desktop flips leaves the change this makes alone.
    co_await vm::bind().mainSetLocalOption(key, stored);
    // Nothing is awaited while the flag is up, so no other work of the event loop can run and
    // mistake its change for this one.
    g_applyingChoice = true;
    applyMode(mode);
    g_applyingChoice = false;
    const QString name = themeModeName(mode);
    co_await vm::bind().mainChangeTheme(name);
    // Applying the theme to the system window changes nothing on this platform.
}

namespace vm {
// True just for code called directly from within applyMode, such as a directly connected slot of
// changed. A queued slot runs after the flag has dropped and reads false.
bool applyingThemeChoice() { return g_applyingChoice; }
} // namespace vm

namespace vm::testing {
// Changes what the next look finds, not the screen: call applyMode afterwards to restyle the
// application.
void setPlatformDarkOverride(std::optional<bool> dark) { g_platformDarkOverride = dark; }
void setThemeOptionOverride(std::optional<QString> stored) { g_optionOverride = std::move(stored); }
} // namespace vm::testing

#include "theme.moc"
