// The bar of peer-tab icons: a click switches, a drag reorders, a right click hides.
#pragma once

#include <QPoint>
#include <QWidget>

namespace vm {

/// The bar of tab icons.
class PeerTabSwitchBar : public QWidget {
    Q_OBJECT
public:
    explicit PeerTabSwitchBar(class PeerTabPage *page);
    /// The tab index under a point of the bar, or -1.
    int tabAt(const QPoint &pos) const;
    QRect iconRect(int position) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *) override;
    bool event(QEvent *e) override;

private:
    PeerTabPage *_page;
    int _hover = -1;
    int _pressPos = -1;
    QPoint _pressAt;
    QPoint _dragAt;
    bool _dragging = false;
};

} // namespace vm
