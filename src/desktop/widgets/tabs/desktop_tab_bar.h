/*
 * Declares a scrolling tab strip that mirrors a controller's tabs and reports which of them are
 * mostly out of view. Its widgets are replaced as a whole by rebuild(), so pointers from
 * tabWidgets() should not be kept across it.
 */
#pragma once

#include <QList>
#include <QScrollArea>
#include <QSet>
#include <QString>

class QHBoxLayout;
class QTimer;
class QVariantAnimation;

class DesktopTabController;

namespace vm {

class DesktopTab;

struct TabThemeConf {
    double iconSize = 18;
};

/// The tab strip: one tab per tab of the model, scrolled by the wheel.
class DesktopTabBar : public QScrollArea {
    Q_OBJECT
public:
    DesktopTabBar(DesktopTab *frame, DesktopTabController *controller, QWidget *parent = nullptr);
    /// Keys of tabs less than 75 % visible.
    const QSet<QString> &invisibleTabKeys() const { return _invisible; }
    void rebuild();
    void scrollToTab(int index);
    QList<QWidget *> tabWidgets() const { return _tabs; }

signals:
    void invisibleTabKeysChanged();

protected:
    void wheelEvent(QWheelEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void updateVisibility();
    DesktopTab *_frame;
    DesktopTabController *_controller;
    QWidget *_row = nullptr;
    QHBoxLayout *_rowLayout = nullptr;
    // In model order; empty when the strip hides its tabs.
    QList<QWidget *> _tabs;
    QSet<QString> _invisible;
    QTimer *_scrollDebounce;
    QVariantAnimation *_scrollAnim;
    // Signed step from the latest wheel event, read when the debounce timer fires.
    double _pendingDelta = 0;
};

} // namespace vm
