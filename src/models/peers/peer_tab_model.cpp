/*
 * Holds the state of the five peer tabs and the selection of peers on the current one. The
 * constructor works out which tabs are enabled, then reads the stored visibility, order and index
 * and keeps defaults for what does not fit; setTabVisible and reorder write their part back as
 * JSON. A tab's number is its fixed identity, while reorder takes positions in the list of tabs
 * that are both visible and enabled. Selection works on a cached copy of the current tab's peers,
 * which setCurrentTabCachedPeers replaces one event-loop turn after the call.
 */
#include "models/peers/peer_tab_model.h"

#include "common.h"
#include "models/native_model.h"
#include "utils/json_parse.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPeerTab, "velmoran.peertab")

namespace vm {

namespace {
// A failed read counts as an option that was never set, so the constructor falls back to its
// defaults.
QString option(const char *key)
{
    try {
        return bind().getLocalFluxenOption(QString::fromLatin1(key));
    } catch (const std::exception &) {
        return {};
    }
}
void storeOption(const char *key, const Json &value)
{
    try {
        bind().setLocalFluxenOption(QString::fromLatin1(key), QString::fromStdString(value.dump()));
    } catch (const std::exception &) {
        // A failure to store is not the user's concern; the tabs keep their state.
    }
}
// A failed query reads as false, which for the "disable" questions asked here leaves the tab
// enabled.
bool flag(bool (VelmoranImpl::*f)())
{
    try {
        return (bind().*f)();
    } catch (const std::exception &) {
        return false;
    }
}
} // namespace

PeerTabModel::PeerTabModel(QObject *parent) : QObject(parent)
{
    QString discovery;
    try {
        discovery = bind().mainGetLocalOption(QStringLiteral("disable-discovery-panel"));
    } catch (const std::exception &) {
    }
    // Without accounts the address book and the accessible devices, tabs 3 and 4, are off whatever
    // their own flags say.
    const bool noAccount = flag(&VelmoranImpl::isDisableAccount);
    tabEnabled = {true, true, discovery != QLatin1String("Y"), !flag(&VelmoranImpl::isDisableAb) && !noAccount,
                  !flag(&VelmoranImpl::isDisableGroupPanel) && !noAccount};

    const QString visible = option("peer-tab-visible");
    if (!visible.isEmpty()) {
        try {
            const Json list = vmjson::parseOrThrow(visible.toStdString());
            if (!list.is_array())
                throw std::runtime_error("not a list");
            // A list of another length is ignored as a whole. In one of the right length, an
            // element that is not a boolean leaves just its own tab at the default.
            if (list.size() == size_t(kTabCount))
                for (int i = 0; i < kTabCount; ++i)
                    if (list[size_t(i)].is_boolean())
                        isVisible[size_t(i)] = list[size_t(i)].get<bool>();
        } catch (const std::exception &e) {
            qCWarning(lcPeerTab).noquote() << "failed to get peer tab visible list:" + QString::fromUtf8(e.what());
        }
    }
    const QString order = option("peer-tab-order");
    if (!order.isEmpty()) {
        try {
            const Json list = vmjson::parseOrThrow(order.toStdString());
            if (!list.is_array())
                throw std::runtime_error("not a list");
            if (list.size() == size_t(kTabCount)) {
                std::array<int, kTabCount> taken{};
                bool ok = true;
                for (int i = 0; i < kTabCount && ok; ++i) {
                    const auto v = vmjson::toInt32(list[size_t(i)]);
                    ok = v.has_value();
                    if (ok)
                        taken[size_t(i)] = *v;
                }
                // Sorting a copy proves that the order names each tab once: [2,0,1,4,3] is taken,
                // while [0,0,1,2,3] would show tab 0 twice and lose tab 4, so the default order
                // stays.
                auto sorted = taken;
                std::sort(sorted.begin(), sorted.end());
                if (ok && sorted == std::array<int, kTabCount>{0, 1, 2, 3, 4})
                    tabOrder = taken;
            }
        } catch (const std::exception &e) {
            qCWarning(lcPeerTab).noquote() << "failed to get peer tab order list: " + QString::fromUtf8(e.what());
        }
    }
    // Text that is no number, or a number outside 0 to 4, selects tab 0.
    bool ok = false;
    const int index = option("peer-tab-index").toInt(&ok);
    currentTab = ok && index >= 0 && index < kTabCount ? index : 0;
    // Has to come last, as it depends on the enabled flags, the visibility and the order settled
    // above.
    _trySetCurrentTabToFirstVisibleEnabled();
}

std::array<bool, PeerTabModel::kTabCount> PeerTabModel::isVisibleEnabled() const
{
    std::array<bool, kTabCount> out{};
    for (int i = 0; i < kTabCount; ++i)
        out[size_t(i)] = isVisible[size_t(i)] && tabEnabled[size_t(i)];
    return out;
}

QList<int> PeerTabModel::visibleEnabledOrderedIndexs() const
{
    QList<int> out;
    const auto ve = isVisibleEnabled();
    for (int t : tabOrder)
        if (ve[size_t(t)])
            out << t;
    return out;
}

QString PeerTabModel::tabTooltip(int index)
{
    switch (index) {
    case 0: return translate(QStringLiteral("Recent sessions"));
    case 1: return translate(QStringLiteral("Favorites"));
    case 2: return translate(QStringLiteral("Discovered"));
    case 3: return translate(QStringLiteral("Address book"));
    case 4: return translate(QStringLiteral("Accessible devices"));
    default: return QString::number(index);
    }
}

// When no tab is both visible and enabled, currentTab keeps its value, so it may name a hidden
// tab.
void PeerTabModel::_trySetCurrentTabToFirstVisibleEnabled()
{
    const QList<int> list = visibleEnabledOrderedIndexs();
    if (!list.contains(currentTab) && !list.isEmpty())
        currentTab = list.first();
}

// Takes a tab number, not a position among the visible tabs, and changes memory only:
// "peer-tab-index" is not written here.
void PeerTabModel::setCurrentTab(int index)
{
    if (currentTab == index)
        return;
    currentTab = index;
    emit changed();
}

void PeerTabModel::setTabVisible(int index, bool visible)
{
    if (index < 0 || index >= kTabCount || isVisible[size_t(index)] == visible)
        return;
    isVisible[size_t(index)] = visible;
    if (!visible && index == currentTab) {
        _trySetCurrentTabToFirstVisibleEnabled();
    } else if (visible) {
        // If the tab just shown is the only usable one, currentTab still names a hidden tab and
        // has to move to it.
        const QList<int> list = visibleEnabledOrderedIndexs();
        if (list.size() == 1)
            currentTab = index;
    }
    Json out = Json::array();
    for (bool b : isVisible)
        out.push_back(b);
    storeOption("peer-tab-visible", out);
    emit changed();
}

void PeerTabModel::reorder(int oldIndex, int newIndex)
{
    const QList<int> list = visibleEnabledOrderedIndexs();
    if (oldIndex < 0 || oldIndex >= list.size())
        return;
    // newIndex is a gap counted while the moved tab is still in its old place. Moving towards the
    // end, its removal shifts the later tabs down by one: from 0 to gap 3 means final position 2.
    if (oldIndex < newIndex)
        newIndex -= 1;
    if (newIndex < 0 || newIndex >= list.size())
        return;
    const int moved = list[oldIndex];
    const int target = list[newIndex];
    auto order = std::vector<int>(tabOrder.begin(), tabOrder.end());
    // Positions among the usable tabs are mapped to tabOrder through the target tab, so hidden
    // tabs keep a place. With order 0,1,2,3,4, tab 1 hidden and a move from 0 to 2, the target is
    // tab 2 at place 2; the result is 1,2,0,3,4. The place has to be read before the erase shifts
    // it.
    const auto targetPos = std::find(order.begin(), order.end(), target) - order.begin();
    order.erase(std::find(order.begin(), order.end(), moved));
    order.insert(order.begin() + targetPos, moved);
    std::copy(order.begin(), order.end(), tabOrder.begin());
    Json out = Json::array();
    for (int t : tabOrder)
        out.push_back(t);
    storeOption("peer-tab-order", out);
    emit changed();
}

void PeerTabModel::setMultiSelectionMode(bool on)
{
    // Leaving the mode drops the selection and the anchor for shift-clicks; entering it keeps what
    // is there.
    multiSelectionMode = on;
    if (!on) {
        selectedPeers.clear();
        lastId.clear();
    }
    emit changed();
}

void PeerTabModel::select(const PeerPtr &peer)
{
    if (!multiSelectionMode || !peer)
        return;
    // A null peer gets an empty id, so that positions in ids and in the cached list stay the same.
    QStringList ids;
    for (const auto &p : currentTabCachedPeers)
        ids << (p ? p->id : QString());
    const int clicked = ids.indexOf(peer->id);
    const int last = lastId.isEmpty() ? -1 : ids.indexOf(lastId);
    // A shift-click acts on the range from the last clicked peer to this one, both ends included.
    // With a, b, c, d listed, b clicked last and d clicked now, c and d join b; had d been
    // selected already, b to d would all be deselected. If either end is not in the list, the
    // click is a plain toggle.
    if (isShiftDown && clicked >= 0 && last >= 0) {
        const int from = std::min(clicked, last), to = std::max(clicked, last);
        QStringList range;
        for (int i = from; i <= to; ++i)
            range << ids[i];
        if (isPeerSelected(peer->id)) {
            std::erase_if(selectedPeers, [&](const PeerPtr &p) { return p && range.contains(p->id); });
        } else {
            for (int i = from; i <= to; ++i)
                if (!isPeerSelected(ids[i]))
                    selectedPeers.push_back(currentTabCachedPeers[size_t(i)]);
        }
    } else if (isPeerSelected(peer->id)) {
        std::erase_if(selectedPeers, [&](const PeerPtr &p) { return p && p->id == peer->id; });
    } else {
        selectedPeers.push_back(peer);
    }
    // The clicked peer becomes the next anchor, also when the click deselected it.
    lastId = peer->id;
    emit changed();
}

bool PeerTabModel::isPeerSelected(const QString &id) const
{
    return std::any_of(selectedPeers.begin(), selectedPeers.end(), [&](const PeerPtr &p) { return p && p->id == id; });
}

void PeerTabModel::selectAll()
{
    selectedPeers = currentTabCachedPeers;
    emit changed();
}

void PeerTabModel::setCurrentTabCachedPeers(PeerList peers)
{
    // A view reports while it is being built; the list is taken one turn later.
    QPointer<PeerTabModel> self(this);
    QTimer::singleShot(0, this, [self, peers = std::move(peers)]() mutable {
        if (!self)
            return;
        // Listeners hear only of a change between empty and filled; swapping one filled list for
        // another is silent.
        const bool wasEmpty = self->currentTabCachedPeers.empty();
        self->currentTabCachedPeers = std::move(peers);
        if (wasEmpty != self->currentTabCachedPeers.empty())
            emit self->changed();
    });
}

void PeerTabModel::setShiftDown(bool down)
{
    if (isShiftDown == down)
        return;
    isShiftDown = down;
    // select() looks at the shift key in multi-selection mode only, so outside it there is nothing
    // to announce.
    if (multiSelectionMode)
        emit changed();
}

} // namespace vm
