/*
 * Builds the strip of controls at the end of the tab bar and keeps it in step with the tabs and
 * the window. The constructor creates the icons once and ends with refresh(), which works out what
 * depends on current state: whether the drop-down shows, and what the maximize button looks like
 * and does. Code that changes the tabs, the selection or the window's maximized state has to lead
 * to another refresh(), since nothing here listens for such changes. Pressing the drop-down icon
 * records a point, and the tap that follows opens a menu of the hidden tabs there.
 */
#include "desktop/widgets/tabs/window_action_panel.h"

#include "common.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/widgets/tabs/tab_action_icon.h"
#include "desktop/widgets/tabs/tabbar_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QWidgetAction>

namespace vm {

WindowActionPanel::WindowActionPanel(DesktopTab *frame, DesktopTabController *controller, QWidget *parent)
    : QWidget(parent), _frame(frame), _controller(controller)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _dropDown = new ActionIcon(QString(), QStringLiteral("arrow_drop_down"), {}, false, 12, 27, this);
    _dropDown->setObjectName(QStringLiteral("vmTabDropDown"));
    // The press comes before the tap and is the one that carries a position, so it is kept in
    // _dropDownAnchor for the tap handler on the next line.
    _dropDown->onTapDown = [this](QPoint p) { _dropDownAnchor = p; };
    _dropDown->setOnTap([this] { showDropDown(_dropDownAnchor); });
    row->addWidget(_dropDown);
    if (frame->options().tail)
        row->addWidget(frame->options().tail);
    _minimize = new ActionIcon(QStringLiteral("Minimize"), QStringLiteral("minimize"), [this] { _frame->minimize(); }, false, 12, 27, this);
    row->addWidget(_minimize);
    if (frame->options().showMaximize) {
        // Created without a tap handler: refresh() installs one that fits the current state. With
        // showMaximize off, _maximize stays null, which refresh() tests for.
        _maximize = new ActionIcon(QStringLiteral("Maximize"), QStringLiteral("maximize"), {}, false, 12, 27, this);
        _maximize->setObjectName(QStringLiteral("vmMaximize"));
        row->addWidget(_maximize);
    }
    _close = new ActionIcon(QStringLiteral("Close"), QStringLiteral("close"), [this] { (void)_frame->closeFromButton(); }, true, 12, 27, this);
    _close->setObjectName(QStringLiteral("vmClose"));
    row->addWidget(_close);
    refresh();
}

void WindowActionPanel::refresh()
{
    const auto type = _controller->tabType();
    const bool dropType = type == DesktopTabType::remoteScreen || type == DesktopTabType::fileTransfer ||
                          type == DesktopTabType::viewCamera || type == DesktopTabType::portForward ||
                          type == DesktopTabType::cm;
    // Three conditions must hold together: more than one tab, one of the listed tab types, and at
    // least one tab that the bar has no room to show or otherwise reports as invisible.
    ui::setShown(_dropDown, _controller->length() > 1 && dropType && !_frame->liveInvisibleKeys().isEmpty());
    if (_maximize) {
        const bool max = _frame->isMaximized();
        _maximize->setMessage(max ? QStringLiteral("Restore") : QStringLiteral("Maximize"));
        _maximize->setIconName(max ? QStringLiteral("restore") : QStringLiteral("maximize"));
        const bool inHome = _controller->state().selected == 0 && _controller->length() > 0 &&
                            _controller->state().tabs[0].key == QLatin1String("Home");
        // In an incoming-only build with the Home tab selected, an empty handler replaces the old
        // one, so the button stays visible but a tap does nothing. Selecting another tab brings
        // toggling back at the next refresh().
        if (ui::isIncomingOnly() && inHome)
            _maximize->setOnTap({});
        else
            _maximize->setOnTap([this] {
                const bool r = _frame->toggleMaximize();
                if (_frame->hooks().setMaximized)
                    _frame->hooks().setMaximized(r);
            });
    }
}

void WindowActionPanel::showDropDown(QPoint globalPos)
{
    // The menu is built anew for each opening and deletes itself on closing, so its rows reflect
    // the tabs as they are now.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto &tabs = _controller->state().tabs;
    const QStringList hidden = _frame->liveInvisibleKeys();
    // The menu stays open after this method returns, so its actions hold a guarded pointer to the
    // controller and the tab's key, not an index or a reference into the tab list, which may
    // change meanwhile.
    QPointer<DesktopTabController> cg(_controller);
    for (int i = 0; i < tabs.size(); ++i) {
        const TabInfo &t = tabs[i];
        if (!hidden.contains(t.key))
            continue;
        const QString name = _frame->options().labelGetter ? _frame->options().labelGetter(t.key) : t.label;
        auto *rowW = new QWidget;
        rowW->setFixedHeight(32);
        auto *row = new QHBoxLayout(rowW);
        row->setContentsMargins(16, 0, 8, 0);
        // The number is the tab's place in the whole list, not in the menu: with five tabs of
        // which the last two are hidden, the rows read "4." and "5.".
        row->addWidget(new QLabel(QStringLiteral("%1. %2").arg(i + 1).arg(name)), 1);
        const QString key = t.key;
        if (t.onTabCloseButton) {
            auto cb = t.onTabCloseButton;
            auto *x = new ActionIcon(QString(), QStringLiteral("tab_close"), [cb, menu] {
                // The menu goes first, then the tab's own callback runs. Deletion on close is
                // deferred to the event loop, so this handler, which belongs to a row of that
                // menu, outlives the call.
                menu->close();
                cb();
            }, true, 14, 20);
            x->setCursor(Qt::PointingHandCursor);
            row->addWidget(x);
        }
        auto *act = new QWidgetAction(menu);
        // The action takes ownership of the row, which is why rowW was created without a parent.
        act->setDefaultWidget(rowW);
        connect(act, &QAction::triggered, menu, [cg, key] {
            if (cg)
                cg->jumpToByKey(key);
        });
        menu->addAction(act);
    }
    menu->popup(globalPos);
}
} // namespace vm
