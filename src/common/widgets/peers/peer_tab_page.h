// The peer tabs under the connect box: the header row (tab icons to switch, drag and hide, the
// search, refresh, selection, layout, sort and tag-panel actions), or the multi-selection bar
// while peers are being selected, and the current tab's view.
#pragma once
#include "common/widgets/peers/hover_action.h"
#include "common/widgets/peers/peer_search_bar.h"
#include "common/widgets/peers/peer_tab_switch_bar.h"
#include "common/widgets/peers/peer_view_dropdowns.h"
#include "common/widgets/peers/refresh_widget.h"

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
    QWidget *buildView(int tab, QWidget *parent);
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
