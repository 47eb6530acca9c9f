#pragma once

#include <QPointer>
#include <QWidget>

class DesktopTabController;

namespace vm {


/// The orange relative-mouse-mode hint of a remote-desktop window's tail: shown while the selected
/// tab is a remote-desktop page whose peer is in relative mouse mode, otherwise it takes no space.
class RelativeMouseModeHint : public QWidget {
    Q_OBJECT
public:
    explicit RelativeMouseModeHint(DesktopTabController *controller, QWidget *parent = nullptr);
    /// Re-reads the tabs, the selection and the window-wide map.
    void refresh();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QPointer<DesktopTabController> _controller;
};

} // namespace vm
