// The kit the in-session toolbar's menus are made of: the plain menu models the entry builders
// return, the entries that turn them into rows of a submenu, the toolbar's icon buttons and its
// theme. Every chosen entry first re-sends the last pointer position to the peer, and every
// submenu entry reports where the pointer hovers to the connection's input model.
#pragma once

#include "desktop/widgets/tabs/popup_menu.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace vm {

class FFI;

struct TTextMenu {
    /// The label (already translated).
    QString child;
    /// Absent: the entry is shown disabled.
    std::function<void()> onPressed;
    /// Built when the entry is built; absent: none.
    std::function<QWidget *()> trailingIcon {};
    bool divider = false;
};

struct TToggleMenu {
    QString child;
    bool value = false;
    std::function<void(bool)> onChanged;
};

struct TRadioMenu {
    QString child;
    QString value;
    QString groupValue;
    std::function<void(QString)> onChanged;
};

struct _ToolbarTheme {
    static QColor blueColor() { return QColor::fromRgba(0xFF2C8CFF); }
    static QColor hoverBlueColor() { return QColor::fromRgba(0xFF0071FF); }
    static QColor inactiveColor() { return QColor::fromRgba(0xFF424242); }
    static QColor hoverInactiveColor() { return QColor::fromRgba(0xFF303030); }
    static QColor redColor() { return QColor::fromRgba(0xFFFF5252); }
    static QColor hoverRedColor() { return QColor::fromRgba(0xFFF44336); }
    static constexpr double dividerSpaceToAction = 8;
    static constexpr double menuBorderRadius = 5;
    static QColor borderColor();
    static QColor dividerColor();
    /// The style sheet of a toolbar submenu (padding, border, radius).
    static QString defaultMenuStyle();
};

/// Gives a shown popup the toolbar submenu's look and marks it as one (opaque inside its rounded
/// border), so that frames can leave it out.
void styleToolbarMenu(PopupMenuRoute *route);
/// The part of `in` (in its coordinates) that open toolbar submenus of its window cover
/// opaquely: each menu's rectangle without its rounded corners. Its drop shadow is not in it.
QRegion openToolbarMenusRegion(const QWidget *in);

/// Re-sends the input model's last pointer position to the peer.
void _menuDismissCallback(FFI *ffi);
/// Every hover over `entry` stores the pointer's window position as the input model's
/// `lastPointerPos`. Returns `entry`.
QWidget *_buildPointerTrackWidget(QWidget *entry, FFI *ffi);

/// A row of a toolbar submenu.
class ToolbarMenuRow : public QWidget {
    Q_OBJECT
public:
    enum class Kind { button, check, radio };
    ToolbarMenuRow(Kind kind, QString label, FFI *ffi, QWidget *parent = nullptr);

    Kind kind() const { return _kind; }
    QString label() const { return _label; }
    void setLabel(const QString &label);
    /// The label as the row draws it: cut with "…" only where the row is narrower than its text.
    QString shownText() const;
    bool isEntryEnabled() const { return bool(_activate); }
    bool marked() const { return _marked; }
    /// Runs what choosing the entry does (as a click does).
    void activate();
    void setTrailing(QWidget *w);

    std::function<void()> _activate;
    bool _marked = false;
    bool closeOnActivate = true;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    QSize sizeHint() const override;

private:
    Kind _kind;
    QString _label;
    QPointer<FFI> _ffi;
    QWidget *_trailing = nullptr;
    bool _hover = false;
};

QWidget *MenuButton(std::function<void()> onPressed, std::function<QWidget *()> trailingIcon, QString child, FFI *ffi);
QWidget *CkbMenuButton(bool value, std::function<void(bool)> onChanged, QString child, FFI *ffi);
QWidget *RdoMenuButton(QString value, std::optional<QString> groupValue, std::function<void(QString)> onChanged,
                       QString child, FFI *ffi, bool closeOnActivate);
QWidget *MenuDivider();
/// A text model as a divider or a MenuButton.
QWidget *menuItemOf(const TTextMenu &m, FFI *ffi);

/// The SVG of an asset path ("assets/chat.svg"), recoloured, as a pixmap of `size`.
QPixmap toolbarAssetPixmap(const QString &assetName, const QColor &color, int size, qreal dpr);

/// The toolbar's icon button: an icon on a rounded box coloured by state.
class _IconMenuButton : public QWidget {
    Q_OBJECT
public:
    struct Args {
        QString assetName;
        QString tooltip;
        QColor color;
        QColor hoverColor;
        std::function<void()> onPressed;
        std::optional<double> hMargin {}, vMargin {}, width {};
        bool topLevel = true;
    };
    explicit _IconMenuButton(Args a, QWidget *parent = nullptr);
    const Args &args() const { return _a; }
    /// Presses it (as a click does).
    void press();
    /// Turns the button by quarter turns clockwise (0..3): its size is turned with it and its
    /// painting drawn turned.
    void setQuarterTurns(int turns);
    int quarterTurns() const { return _turns; }

protected:
    /// Makes `p` draw in the unturned button's coordinates.
    void applyTurn(QPainter &p) const;
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    QSize sizeHint() const override;

    Args _a;
    bool _hovered = false;
    int _turns = 0;
};

/// The toolbar's submenu opener: its entries are built anew each time it opens.
class _IconSubmenuButton : public _IconMenuButton {
    Q_OBJECT
public:
    using ChildrenGetter = std::function<QList<QWidget *>(_IconSubmenuButton *)>;
    _IconSubmenuButton(QString tooltip, QString svg, ChildrenGetter getter, FFI *ffi, QWidget *parent = nullptr,
                       std::optional<double> width = std::nullopt);
    /// Opens the submenu below (or beside) the button.
    void open();
    /// Rebuilds the open submenu's entries.
    void rebuildMenu();
    PopupMenuRoute *openMenu() const { return _route; }
    /// The side the submenu opens to: 0 below, 1 left, 2 above, 3 right.
    int opensTo = 0;

protected:
    /// The submenu goes with its button (a tab put away, the toolbar collapsed): left open it
    /// would float over another page and catch its keys.
    void hideEvent(QHideEvent *e) override;

private:
    ChildrenGetter _getter;
    QPointer<FFI> _ffi;
    QPointer<PopupMenuRoute> _route;
};

} // namespace vm
