// The peer tabs under the connect box: the header row (tab icons to switch, drag and hide, the
// search, refresh, selection, layout, sort and tag-panel actions), or the multi-selection bar
// while peers are being selected, and the current tab's view.
#pragma once

#include "common/widgets/peers/peers_view.h"
#include "utils/observable.h"

#include <QFrame>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace vm {

/// Whether the address-book pane hides its tags panel (the local option "hideAbTagsPanel").
Rx<bool> &hideAbTagsPanel();

/// Reads "peer-card-ui-type" and "hideAbTagsPanel" into the shared values.
void loadPeerTabLocalOptions();
/// The layout of a stored "peer-card-ui-type": none keeps the current one.
std::optional<PeerUiType> peerUiTypeFromOption(const QString &stored);

/// The header button: the child with padding, a tooltip, and a hover box.
class HoverAction : public QWidget {
    Q_OBJECT
public:
    HoverAction(QWidget *child, std::function<void()> onTap, const QString &tooltip, QWidget *parent = nullptr,
                Rx<bool> *hoverableWhenfalse = nullptr, std::function<void(QPoint globalPos)> onTapDown = {},
                QMargins padding = QMargins(4, 4, 4, 4));
    QWidget *child() const { return _child; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QWidget *_child;
    std::function<void()> _onTap;
    std::function<void(QPoint)> _onTapDown;
    QPointer<Rx<bool>> _whenFalse;
    bool _hovered = false;
    bool _pressed = false;
};

/// An icon label for header actions.
QLabel *headerIcon(const QString &name, const QColor &color, int size, QWidget *parent = nullptr);

/// The refresh button that keeps turning while a reload runs.
class RefreshWidget : public QWidget {
    Q_OBJECT
public:
    RefreshWidget(std::function<void()> onPressed, Rx<bool> *spinning, QWidget *parent = nullptr);
    double turns() const { return _turns; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void addTurn();
    std::function<void()> _onPressed;
    QPointer<Rx<bool>> _spinning;
    double _turns = 0;
    double _shown = 0;
    bool _hovered = false;
    QVariantAnimation _anim;
};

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

/// The search field of the header: a button that opens into a field.
class PeerSearchBar : public QWidget {
    Q_OBJECT
public:
    explicit PeerSearchBar(QWidget *parent = nullptr);
    bool expanded() const { return _expanded; }
    QLineEdit *field() const { return _field; }
    void setExpanded(bool on);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    bool _expanded = false;
    QWidget *_collapsed;
    QWidget *_box;
    QLineEdit *_field;
};

/// The layout chooser.
class PeerViewDropdown : public HoverAction {
    Q_OBJECT
public:
    explicit PeerViewDropdown(QWidget *parent = nullptr);
    void openMenu();

private:
    void refreshIcon();
    QPoint _pressAt;
};

/// The sort chooser.
class PeerSortDropdown : public HoverAction {
    Q_OBJECT
public:
    explicit PeerSortDropdown(QWidget *parent = nullptr);
    void openMenu();

private:
    QPoint _pressAt;
};

class PeerTabPage : public QWidget {
    Q_OBJECT
public:
    explicit PeerTabPage(QWidget *parent = nullptr);
    ~PeerTabPage() override;

    PeerTabModel *model() const { return _model; }
    bool peerTabVisibleFixed() const { return _peerTabVisibleFixed; }
    /// Makes a tab current (empties the cached peers of another tab first) and reloads the
    /// address books or the devices without force.
    QCoro::Task<void> handleTabSelection(int index);
    /// The tab's load: forced without a hint.
    QCoro::Task<void> loadTab(int index, std::optional<bool> hint);
    /// The visibility menu at a global point.
    void showVisibilityMenu(QPoint globalPos);
    /// The view of the current tab.
    QWidget *currentView() const { return _view; }
    PeersView *currentPeersView() const;
    QWidget *header() const { return _header; }
    QWidget *selectionBar() const { return _selectionBar; }

    // The multi-selection bar's flows.
    QCoro::Task<void> deleteSelection();
    QCoro::Task<void> addSelectionToFav();
    void addSelectionToAb();
    void editSelectionTags();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void onModelChanged();
    void rebuildView();
    void updateHeader();
    void rebuildSelectionBar();
    QWidget *buildView(int tab);
    PeerTabModel *_model;
    bool _peerTabVisibleFixed = false;
    QStackedWidget *_headerStack;
    QWidget *_header;
    QWidget *_selectionBar;
    PeerTabSwitchBar *_switchBar;
    PeerSearchBar *_search;
    QWidget *_abRefresh;
    QWidget *_groupRefresh;
    QWidget *_select;
    PeerViewDropdown *_viewChooser;
    PeerSortDropdown *_sortChooser = nullptr;
    QWidget *_toggleTags;
    QVBoxLayout *_viewBox;
    QWidget *_view = nullptr;
    int _viewTab = -1;
    bool _multi = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace vm
