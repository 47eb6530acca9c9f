// Context menus: entry kinds bound to actions or on/off options, the menu view, and the popup
// menu shown over the window at an anchor (no animation, as wide as its widest entry, no margin to
// the window's edge, its top at the anchor).
#pragma once

#include "common/shared_enums.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QMargins>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;

namespace vm {

struct MenuConfig {
    double height = 20;
    double dividerHeight = 3;
    std::optional<double> minWidth;
    QColor accentColor = QColor::fromRgba(0xFF0071FF);
};

/// A bool whose observers follow its changes.
class MenuReactiveBool : public QObject {
    Q_OBJECT
public:
    explicit MenuReactiveBool(bool v = false) : _value(v) {}
    bool value() const { return _value; }
    void set(bool v)
    {
        if (v == _value)
            return;
        _value = v;
        emit changed(v);
    }
signals:
    void changed(bool v);

private:
    bool _value;
};
using RxBool = std::shared_ptr<MenuReactiveBool>;

struct MenuTextStyle {
    QFont font;
    QColor color;
    QString css() const;
};


class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase> {
public:
    virtual ~MenuEntryBase() = default;
    bool dismissOnClicked = false;
    std::function<void()> dismissCallback;
    /// Absent means enabled.
    RxBool enabled;

    virtual QList<QWidget *> build(const MenuConfig &conf) = 0;

    static MenuTextStyle enabledStyle();
    static MenuTextStyle disabledStyle();
};
using MenuEntry = std::shared_ptr<MenuEntryBase>;

class MenuEntryDivider : public MenuEntryBase {
public:
    QList<QWidget *> build(const MenuConfig &conf) override;
};

class MenuEntryButton : public MenuEntryBase {
public:
    MenuEntryButton(std::function<QWidget *(const MenuTextStyle &)> childBuilder, std::function<void()> proc,
                    std::optional<QMargins> padding = std::nullopt, bool dismissOnClicked = false,
                    std::function<void()> dismissCallback = {});
    QList<QWidget *> build(const MenuConfig &conf) override;

    std::function<QWidget *(const MenuTextStyle &)> childBuilder;
    std::function<void()> proc;
    std::optional<QMargins> padding;
};

class MenuEntrySwitchBase : public MenuEntryBase {
public:
    SwitchType switchType = SwitchType::scheckbox;
    QString text;
    std::optional<QMargins> padding;
    RxBool curOption;

    bool isEnabled() const { return !enabled || enabled->value(); }
    /// Closes the menu first when the entry asks for it.
    void tryPop(QWidget *from);
    virtual void setOption(std::optional<bool> v) = 0;
    QList<QWidget *> build(const MenuConfig &conf) override;
};

class MenuEntrySwitch : public MenuEntrySwitchBase {
public:
    using Getter = std::function<QCoro::Task<bool>()>;
    using Setter = std::function<QCoro::Task<void>(bool)>;
    /// Starts reading the getter at once.
    static std::shared_ptr<MenuEntrySwitch> create(const QString &text, Getter getter, Setter setter,
                                                   bool dismissOnClicked = false, RxBool enabled = {},
                                                   std::optional<QMargins> padding = std::nullopt);
    void setOption(std::optional<bool> v) override;
    Getter getter;
    Setter setter;
};

class MenuEntrySwitchSync : public MenuEntrySwitchBase {
public:
    using Setter = std::function<QCoro::Task<void>(bool)>;
    static std::shared_ptr<MenuEntrySwitchSync> create(const QString &text, Setter setter, RxBool curOption,
                                                       bool dismissOnClicked = false, RxBool enabled = {});
    void setOption(std::optional<bool> v) override;
    Setter setter;
};

/// One row of a menu: runs `onTap`, then closes the menu that holds it.
class PopupMenuItem : public QWidget {
    Q_OBJECT
public:
    PopupMenuItem(QWidget *child, std::function<void()> onTap, double height = 20,
                  std::optional<QMargins> padding = std::nullopt);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    std::function<void()> _onTap;
    bool _hover = false;
};

class PopupMenuDivider : public QWidget {
    Q_OBJECT
public:
    explicit PopupMenuDivider(double height, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

/// The menu view: the items stacked with 8 pixels above and below, as wide as the widest.
class PopupMenu : public QFrame {
    Q_OBJECT
public:
    explicit PopupMenu(const QList<QWidget *> &items, QWidget *parent = nullptr);
};

/// Adds an item to a menu's column so that the menu takes the width of its widest row.
void addPopupMenuItem(QLayout *menuLayout, QWidget *item);

/// Builds the widgets of every entry with one configuration.
QList<QWidget *> buildMenuEntries(const QList<MenuEntry> &entries, const MenuConfig &conf);

/// A rectangle given by its distances from the four edges of its container.
struct RelativeRect {
    double left = 0, top = 0, right = 0, bottom = 0;
    static RelativeRect fromRect(const QRectF &rect, const QSizeF &container);
    QRectF toRect(const QSizeF &container) const;
};

/// Where the menu's top-left goes: its top at the anchor's top, its start at the anchor's start,
/// shifted inside the overlay (less `padding`) with no further margin.
QPointF popupMenuPosition(QSizeF overlay, QSizeF menu, const RelativeRect &anchor, Qt::LayoutDirection dir,
                          const QMarginsF &padding = {});

/// A shown popup menu over the window; a click outside closes it with no result.
class PopupMenuRoute : public OverlayEntry {
    Q_OBJECT
public:
    PopupMenuRoute(QWidget *overlay, const QList<QWidget *> &items, const RelativeRect &position,
                   std::optional<double> elevation);
    /// The route that holds `w`, if any.
    static PopupMenuRoute *of(QWidget *w);
    void pop();
    PopupMenu *menu() const { return _menu; }

signals:
    void popped();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void relayout();
    PopupMenu *_menu;
    RelativeRect _position;
    bool _popped = false;
};

/// Shows the items as a popup menu over `context`'s window at `position` (relative to that window).
PopupMenuRoute *showMenu(QWidget *context, const QList<QWidget *> &items, const RelativeRect &position,
                         std::optional<double> elevation = std::nullopt);

/// Shows the view built by `builder` at a global point, preferring to open to the right of and above
/// it; one such popup at a time, removed after 300 s at the latest. Returns its remover.
std::function<void()> showRightMenu(std::function<QWidget *()> builder, QPoint globalPosition,
                                    QWidget *context = nullptr);
/// Removes the attached popup shown by showRightMenu, if any.
void removeAllAttachedPopups();

} // namespace vm
