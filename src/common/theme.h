// The light and the dark theme of the application, the theme-mode preference and the switch
// between modes. Both themes are built here and applied as one palette and one style sheet.
#pragma once

#include <QColor>
#include <QMargins>
#include <QObject>
#include <QPalette>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

enum class ThemeMode { light, dark, system };

/// The application's own colour roles.
struct ColorThemeExtension {
    QColor border, border2, border3, highlight, dragIndicator, shadow, errorBannerBg, me, toastBg, toastText,
        divider;

    static ColorThemeExtension light();
    static ColorThemeExtension dark();
    /// Every colour interpolated towards `other` at t; `other` null gives this one unchanged.
    ColorThemeExtension lerp(const ColorThemeExtension *other, double t) const;
    bool operator==(const ColorThemeExtension &) const = default;
};

/// Colours of the title bar's tab strip and window buttons.
struct TabbarTheme {
    QColor selectedTabIconColor, unSelectedTabIconColor, selectedTextColor, unSelectedTextColor,
        selectedIconColor, unSelectedIconColor, dividerColor, hoverColor, closeHoverColor,
        selectedTabBackgroundColor;

    static TabbarTheme light();
    static TabbarTheme dark();
    TabbarTheme lerp(const TabbarTheme *other, double t) const;
    bool operator==(const TabbarTheme &) const = default;
};

/// One of the two themes: the values that shape the look.
struct ThemeData {
    bool isDark = false;
    QColor accent, primary, scaffoldBackground, dialogBackground, cardColor, hoverColor, hintColor, errorColor,
        menuBarBackground, popupBackground, popupBorder, dialogBorder, textColor, titleLargeColor,
        labelLargeColor, buttonOutlineBackground, buttonOutlineText, buttonOutlineBorder, textButtonColor,
        scrollThumb, scrollThumbHover, scrollThumbDragged;
    int popupRadius = 8, dialogRadius = 18, dialogElevation = 15;
    int titleLargeSize = 19, titleSmallSize = 14, bodyMediumSize = 14, bodySmallSize = 12, labelLargeSize = 16;
    bool labelLargeBold = false;
    int tooltipDelayMs = 1500;
    ColorThemeExtension color;
    TabbarTheme tabbar;

    QPalette palette() const;
    QString styleSheet() const;
};

/// Emits `changed` whenever the theme in effect changes, so painted views repaint.
class ThemeNotifier : public QObject {
    Q_OBJECT
public:
    static ThemeNotifier &instance();
signals:
    void changed(bool isDark);
};

class MyTheme {
public:
    static const ThemeData &lightTheme();
    static const ThemeData &darkTheme();
    /// The theme in effect in this window.
    static const ThemeData &current();
    static bool isDark();
    static const ColorThemeExtension &color();
    static const TabbarTheme &tabbar();

    /// "light" gives light, "dark" gives dark, any other text system.
    static ThemeMode themeModeFromString(const QString &text);
    static QString themeModeName(ThemeMode mode);
    /// The stored local option "theme"; system when the core is not loaded.
    static ThemeMode getThemeModePreference();
    /// The preference with system resolved through the desktop's colour scheme.
    static ThemeMode currentThemeMode();
    /// Switches this window to `mode`; the main window also stores it and tells the other windows.
    static QCoro::Task<void> changeDarkMode(ThemeMode mode);
    /// Switches the running application only (also used on the global "theme" event).
    static void applyMode(ThemeMode mode);
    /// The mode last applied (light until the first apply).
    static ThemeMode appliedMode();

    /// Whether the desktop prefers a dark colour scheme (the desktop portal; light when it does not
    /// answer within a short time).
    static bool platformIsDark();

    static QMargins dialogTitlePadding() { return {24, 24, 24, 0}; }
    static QMargins dialogContentPadding(bool actions = true) { return {24, 24, 24, actions ? 20 : 24}; }
    static QMargins dialogActionsPadding() { return {24, 0, 24, 20}; }
    static QMargins dialogButtonPadding() { return {24, 0, 0, 0}; }
};

namespace vm::testing {
/// Makes the desktop's colour scheme dark or light without asking the portal (nullopt: ask).
void setPlatformDarkOverride(std::optional<bool> dark);
/// Makes the preference read a given stored text instead of the core (nullopt: the core).
void setThemeOptionOverride(std::optional<QString> stored);
}
