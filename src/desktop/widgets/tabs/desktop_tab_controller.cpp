/*
 * Holds the ordered tab list with its selected index and disposes of the tabs' pages when they
 * leave it. Adding, removing and selecting all end in jumpTo(), which announces the new state at
 * once and asks for the page switch and the scrolling 100 ms later. Listeners may change the list
 * from a signal or callback, so keys are copied out before those run.
 */
#include "desktop/widgets/tabs/desktop_tab_controller.h"

#include "common/widgets/views/ui_support.h"
#include "utils/service_registry.h"

#include <QLoggingCategory>
#include <QTimer>

#include <exception>

Q_LOGGING_CATEGORY(lcTabs, "velmoran.tabs")

namespace {

void disposePage(QWidget *page)
{
    // Deferred, so a page that closes its own tab is not destroyed inside its own handler.
    if (page)
        page->deleteLater();
}
} // namespace

DesktopTabController::DesktopTabController(DesktopTabType tabType, QObject *parent)
    : QObject(parent), _tabType(tabType)
{
}

DesktopTabController::~DesktopTabController()
{
    for (const auto &t : std::as_const(_state.tabs))
        disposePage(t.page);
}

int DesktopTabController::indexOfKey(const QString &key) const
{
    for (int i = 0; i < _state.tabs.size(); ++i)
        if (_state.tabs[i].key == key)
            return i;
    return -1;
}

void DesktopTabController::add(TabInfo tab)
{
    int index = indexOfKey(tab.key);
    // Keys are unique in the list: adding a known key only selects the tab that has it.
    if (index >= 0) {
        // The existing tab stays as it is; the page made for the dropped duplicate goes.
        if (tab.page && tab.page != _state.tabs[index].page)
            disposePage(tab.page);
    } else {
        _state.tabs.append(std::move(tab));
        _state.scrollItemCount = length();
        index = length() - 1;
        emit stateChanged();
    }
    // The tab is already in the list here, so an exception thrown while selecting it is logged and
    // does not reach the caller.
    try {
        jumpTo(index, false);
    } catch (const std::exception &e) {
        qCWarning(lcTabs).noquote() << "Failed to jumpTo: " + QString::fromUtf8(e.what());
    } catch (...) {
        qCWarning(lcTabs).noquote() << "Failed to jumpTo: unknown error";
    }
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected)
{
    // A failed key lookup arrives as -1 and ends here, which lets callers pass indexOfKey()
    // straight in.
    if (index < 0)
        return false;
    _state.selected = index;
    emit stateChanged();
    QPointer<DesktopTabController> self(this);
    // The index is the one from the time of the call. The list may shrink within the 100 ms, so
    // the length is read again before scrolling is requested.
    QTimer::singleShot(100, this, [self, index] {
        if (!self)
            return;
        emit self->pageJumpRequested(index);
        self->_state.scrollItemCount = self->length();
        if (index < self->_state.scrollItemCount)
            emit self->scrollIntoViewRequested(index);
    });
    // Incoming-only and outgoing-only modes report the selection even when the caller asked for
    // silence, as add() does.
    if (callOnSelected || vm::ui::isIncomingOnly() || vm::ui::isOutgoingOnly()) {
        if (index < length() && onSelected) {
            const QString key = _state.tabs[index].key;
            onSelected(key);
        }
    }
    return true;
}

bool DesktopTabController::jumpToByKey(const QString &key) { return jumpTo(indexOfKey(key), true); }

bool DesktopTabController::jumpToByKeyAndDisplay(const QString &key, int display, bool isCamera)
{
    for (int i = 0; i < _state.tabs.size(); ++i) {
        const TabInfo &t = _state.tabs[i];
        if (t.key != key)
            continue;
        // Tabs whose page shows no display, or is of the other kind (camera or not), are passed
        // over and the search goes on.
        auto *page = dynamic_cast<TabDisplayPage *>(t.page.data());
        if (!page || page->isCameraPage() != isCamera)
            continue;
        if (page->currentDisplay() == display)
            return jumpTo(i, true);
    }
    return false;
}

void DesktopTabController::remove(int index)
{
    const int len = length();
    if (index < 0 || index >= len)
        return;
    // Copied now because the entry is gone by the time onRemoved needs it.
    const QString key = _state.tabs[index].key;
    const int s = _state.selected;
    int toIndex;
    // With five tabs and tab 3 selected, removing tab 1 moves the selection to 2, and removing tab
    // 3 keeps it at 3. With the last tab, 4, selected, removing it selects 3.
    if (index < s)
        toIndex = s - 1;
    else if (index == s)
        toIndex = index == len - 1 ? s - 1 : s; // the next tab slides into the removed one's place
    else
        toIndex = s;
    // The selection may have pointed past the list (jumpTo does not check): keep it valid.
    toIndex = std::clamp(toIndex, 0, std::max(0, len - 2));
    // Taken before removeAt() drops the entry that holds it.
    QPointer<QWidget> page = _state.tabs[index].page;
    _state.tabs.removeAt(index);
    _state.scrollItemCount = length();
    disposePage(page);
    // After the only tab is removed this selects 0 in an empty list: the state signal still goes
    // out, but onSelected is skipped.
    jumpTo(toIndex, true);
    if (onRemoved)
        onRemoved(index, key);
}

void DesktopTabController::closeBy(const std::optional<QString> &key)
{
    // No key means the selected tab; an unknown key gives -1, which remove() ignores.
    int index;
    if (!key) {
        index = _state.selected;
        if (index >= length())
            return;
    } else {
        index = indexOfKey(*key);
    }
    remove(index);
}

void DesktopTabController::clear()
{
    // The list is emptied before any page is disposed of, so no entry is left pointing to a page
    // on its way out.
    const auto tabs = std::exchange(_state.tabs, {});
    for (const auto &t : tabs)
        disposePage(t.page);
    emit stateChanged();
}

QWidget *DesktopTabController::widget(const QString &key) const
{
    const int i = indexOfKey(key);
    return i < 0 ? nullptr : _state.tabs[i].page.data();
}

std::shared_ptr<DesktopTabController> DesktopTabController::windowController()
{
    return vm::Registry::tryFind<DesktopTabController>();
}

void DesktopTabController::registerWindowController(std::shared_ptr<DesktopTabController> c)
{
    vm::Registry::put<DesktopTabController>(std::move(c));
}
