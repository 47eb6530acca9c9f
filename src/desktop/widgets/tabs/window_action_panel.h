#pragma once

#include <QPoint>
#include <QWidget>

class DesktopTabController;

namespace vm {

class ActionIcon;
class DesktopTab;

/// Drop-down, tail and window buttons at the right end of the title bar.
class WindowActionPanel : public QWidget {
    Q_OBJECT
public:
    WindowActionPanel(DesktopTab *frame, DesktopTabController *controller, QWidget *parent = nullptr);
    void refresh();
    ActionIcon *maximizeButton() const { return _maximize; }
    ActionIcon *dropDownButton() const { return _dropDown; }

private:
    void showDropDown(QPoint globalPos);
    DesktopTab *_frame;
    DesktopTabController *_controller;
    ActionIcon *_dropDown, *_minimize, *_maximize = nullptr, *_close;
    QPoint _dropDownAnchor;
};

} // namespace vm
