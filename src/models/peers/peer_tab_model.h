// The main window's peer tabs: the current tab, which tabs the build enables, which the user
// hid and their order, and the multi-selection of peers on the current tab.
#pragma once

#include "common/utils_text.h"
#include "models/peers/ab_model.h"

#include <QObject>
#include <QString>

#include <array>

namespace vm {

// PeerTabIndex is in common/utils_text.h (the peer search uses it too).

class PeerTabModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kTabCount = 5;
    explicit PeerTabModel(QObject *parent = nullptr);

    int currentTab = 0;
    std::array<bool, kTabCount> tabEnabled{};
    std::array<bool, kTabCount> isVisible{true, true, true, true, true};
    std::array<int, kTabCount> tabOrder{0, 1, 2, 3, 4};
    PeerList selectedPeers;
    bool multiSelectionMode = false;
    PeerList currentTabCachedPeers;
    bool isShiftDown = false;
    QString lastId;

    std::array<bool, kTabCount> isVisibleEnabled() const;
    QList<int> visibleEnabledOrderedIndexs() const;
    static QString tabTooltip(int index);

    void setCurrentTab(int index);
    void setTabVisible(int index, bool visible);
    void reorder(int oldIndex, int newIndex);
    void setMultiSelectionMode(bool on);
    void select(const PeerPtr &peer);
    bool isPeerSelected(const QString &id) const;
    void selectAll();
    void setCurrentTabCachedPeers(PeerList peers);
    void setShiftDown(bool down);

signals:
    void changed();

private:
    void _trySetCurrentTabToFirstVisibleEnabled();
};

} // namespace vm
