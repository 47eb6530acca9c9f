/*
 * Runs a window of terminal tabs, each keyed by peer and terminal number, as in "pc_3". Start-up,
 * the menu, key presses and calls from other windows all end in _createTerminalTab, which jumps to
 * a tab that already exists. Closing goes through _closeTab or _closeAllTabs, and both let
 * _closeTerminalSessionIfNeeded decide whether the remote terminal ends or is left for a later
 * restore. _closingTabKeys and _closingAllTabs keep overlapping closes apart. The coroutines hold
 * a QPointer to the window and test it after a wait before they touch members again.
 */
#include "desktop/pages/terminal/terminal_tab_page.h"

#include "common.h"
#include "common/closing.h"
#include "common/connect.h"
#include "common/theme.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/pages/terminal/terminal_connection_manager.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/session/ffi.h"
#include "models/state_model.h"
#include "models/terminal/terminal_model.h"
#include "platform/window_host.h"
#include "utils/multi_window_manager.h"
#include "utils/service_registry.h"
#include "utils/with_timeout.h"
#include "utils/json_fields.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lcTerminalTab, "velmoran.terminal.tab")

namespace vm {

namespace {

// A missing or non-integer field gives nullopt, which lets the caller choose a number itself.
// Values outside int are clamped: 3000000000 becomes 2147483647.
std::optional<int> jsonInt(const Json &j, const char *key)
{
    if (j.is_object() && j.contains(key) && j[key].is_number_integer())
        return int(std::clamp<int64_t>(j[key].get<int64_t>(), INT32_MIN, INT32_MAX));
    return std::nullopt;
}
QString translated(const QString &text)
{
    try {
        return translate(text);
    } catch (const std::exception &) {
        return text;
    }
}
// Fills only the ConnectArgs part. terminalId stays 1 and tabKey stays empty until
// _createTerminalTab sets both.
TerminalPageArgs launchFrom(const Json &arg)
{
    return TerminalPageArgs {ConnectArgs::fromJson(arg)};
}
/// The peer of a key: cut before its last "_", when that is at index 1 or later.
QString peerOfKey(const QString &key)
{
    const int i = int(key.lastIndexOf(QLatin1Char('_')));
    return i >= 1 ? key.left(i) : QString();
}
} // namespace

// Splits at the last "_", so a peer id may contain underscores itself: "my_pc_3" gives "my_pc" and
// 3. Rejected are "_3", which has no peer, "pc_", which has no number, and a number too large for
// int.
std::optional<std::pair<QString, int>> TerminalTabPage::_parseTabKey(const QString &key)
{
    const int i = int(key.lastIndexOf(QLatin1Char('_')));
    if (i < 1) {
        qCInfo(lcTerminalTab).noquote() << "[TerminalTabPage] Invalid tabKey format: " + key;
        return std::nullopt;
    }
    bool ok = false;
    const QString rest = key.mid(i + 1);
    const int id = rest.toInt(&ok, 10);
    if (!ok || rest.isEmpty()) {
        qCInfo(lcTerminalTab).noquote() << "[TerminalTabPage] Invalid terminalId in tabKey: " + key;
        return std::nullopt;
    }
    return std::make_pair(key.left(i), id);
}

TerminalTabPage::TerminalTabPage(Json params, QWidget *parent)
    : ConnectionTabWindow(std::move(params),
                          {.tabType = DesktopTabType::terminal,
                           .windowType = WindowType::Terminal,
                           .methods = {QStringLiteral("new_terminal"), QStringLiteral("restore_terminal_sessions"),
                                       QStringLiteral("active_session")},
                           .log = &lcTerminalTab,
                           .logPrefix = QStringLiteral("[Remote Terminal]"),
                           .objectName = QStringLiteral("TerminalTabPage")},
                          parent)
{
    QPointer<TerminalTabPage> self(this);
    // The controller's request to close the window is led through the batch close first, so the
    // terminals are dealt with before the window goes.
    _controller->onCloseWindow = [self] {
        if (self)
            self->_closeWindowFromConnection();
    };
    DesktopTabOptions opts;
    opts.tabMenuBuilder = [self](const QString &key) -> QWidget * {
        return self ? self->_tabMenuBuilder(key) : nullptr;
    };
    opts.tail = new ActionIcon(translated(QStringLiteral("New tab")), QStringLiteral("add"), [self] {
        if (self)
            self->_addNewTerminalForCurrentPeer();
    });
    buildFrame(std::move(opts));
    // After the frame: the first page is built in its place.
    const QString peerId = jsonText(_params, "id");
    // Without an "id" the window starts with no tab.
    if (!peerId.isEmpty()) {
        int tid;
        if (auto given = jsonInt(_params, "terminalId")) {
            tid = *given;
        } else {
            tid = _nextTerminalId++;
        }
        _createTerminalTab(peerId, tid, launchFrom(_params));
    }
    // The key table sees every key of the window first; the rest reach the shell.
    qApp->installEventFilter(this);
    // The stored position is restored by the connection-window start-up.
}

TerminalTabPage::~TerminalTabPage()
{
    qApp->removeEventFilter(this);
}

TerminalPage *TerminalTabPage::pageOf(const QString &key) const
{
    // The cast gives null when the widget is not a terminal page.
    return qobject_cast<TerminalPage *>(_controller->widget(key));
}

// Counts by parsed key, so tabs whose key does not parse are left out.
int TerminalTabPage::peerTabCount(const QString &peerId) const
{
    int n = 0;
    for (const auto &t : _controller->state().tabs)
        if (auto p = _parseTabKey(t.key); p && p->first == peerId)
            ++n;
    return n;
}

void TerminalTabPage::_createTerminalTab(const QString &peerId, int terminalId, const TerminalPageArgs &launch)
{
    const QString key = peerId + QLatin1Char('_') + QString::number(terminalId);
    // One key has one page. A second page would register another model under the same terminal id
    // in the shared connection.
    if (_controller->indexOfKey(key) >= 0) {
        _controller->jumpToByKey(key);
        return;
    }
    QString alias;
    // The alias only improves the title, so a failed read is ignored: terminal 3 of a peer with
    // alias "office" is titled "office #3", otherwise the peer id stands in front.
    try {
        alias = bind().mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
    } catch (const std::exception &) {
    }
    // Launch arguments may come from another tab. The four fields that identify a tab are
    // overwritten on a copy, and the rest is taken over.
    TerminalPageArgs a = launch;
    a.id = peerId;
    a.terminalId = terminalId;
    a.tabController = _controller.get();
    a.tabKey = key;
    addConnectionTab(key, (alias.isEmpty() ? peerId : alias) + QStringLiteral(" #") + QString::number(terminalId),
                     QStringLiteral("terminal"), new TerminalPage(a, pageParent()));
}

void TerminalTabPage::_addNewTerminal(const QString &peerId, std::optional<int> terminalId)
{
    // The first tab of this peer serves as the pattern: its launch arguments are reused for the
    // new one. With no such tab the new one starts from default arguments.
    TerminalPage *seed = nullptr;
    bool found = false;
    for (const auto &t : _controller->state().tabs) {
        if (peerOfKey(t.key) == peerId) {
            seed = qobject_cast<TerminalPage *>(t.page.data());
            found = true;
            break;
        }
    }
    if (found && !seed)
        return; // that tab does not hold a terminal page
    TerminalPageArgs launch;
    if (seed)
        launch = seed->args();
    int tid;
    // A given number pushes the counter past itself: with the counter at 3, restoring terminal 7
    // moves it to 8, so a later new tab does not land on the restored one.
    if (terminalId) {
        tid = *terminalId;
        if (tid >= _nextTerminalId)
            _nextTerminalId = tid + 1;
    } else {
        tid = _nextTerminalId++;
    }
    _createTerminalTab(peerId, tid, launch);
}

void TerminalTabPage::_addNewTerminalForCurrentPeer()
{
    const auto &st = _controller->state();
    if (st.tabs.isEmpty() || st.selected < 0 || st.selected >= st.tabs.size())
        return;
    // The peer is taken from the selected tab's key; with no valid selection or an unreadable key
    // nothing opens.
    const auto parsed = _parseTabKey(st.tabs[st.selected].key);
    if (!parsed)
        return;
    _addNewTerminal(parsed->first);
}

QWidget *TerminalTabPage::_tabMenuBuilder(const QString &key)
{
    QList<QWidget *> items;
    const auto parsed = _parseTabKey(key);
    // The caller still gets a menu, just an empty one.
    if (!parsed)
        return new PopupMenu(items);
    const QString peer = parsed->first;
    const QMargins pad(8, 0, 5, 0);
    QPointer<TerminalTabPage> self(this);
    items << new PopupMenuItem(new QLabel(translated(QStringLiteral("New tab"))), [self, peer] {
        if (self)
            self->_addNewTerminal(peer);
        removeAllAttachedPopups();
    }, 20, pad);
    items << new PopupMenuDivider(12);
    auto *sw = new QCheckBox(translated(QStringLiteral("Keep terminal sessions on disconnect")));
    sw->setObjectName(QStringLiteral("keepTerminalSessions"));
    // Looks up the bundle under the tag that TerminalConnectionManager uses, because the option
    // belongs to the peer's session and so holds for all tabs of that peer. Without a bundle the
    // box is shown unchecked and disabled.
    auto bundle = Registry::tryFind<FFI>(QStringLiteral("terminal_") + peer);
    bool on = false;
    if (bundle) {
        try {
            on = bind().sessionGetToggleOptionSync(bundle->sessionId, QStringLiteral("terminal-persistent"));
        } catch (const std::exception &) {
        }
    }
    // Set before the toggled signal is connected; otherwise showing an option that is on would
    // flip it at once.
    sw->setChecked(on);
    sw->setEnabled(bool(bundle));
    // The bundle is looked up again at the click, as it may have been replaced or removed while
    // the menu was open. The call carries no value: it flips what the session has stored.
    connect(sw, &QCheckBox::toggled, sw, [peer](bool) {
        if (auto b = Registry::tryFind<FFI>(QStringLiteral("terminal_") + peer))
            bind().sessionToggleOption(b->sessionId, QStringLiteral("terminal-persistent"));
    });
    items << new PopupMenuItem(sw, {}, 20, pad);
    return new PopupMenu(items);
}

QCoro::Task<void> TerminalTabPage::_restoreSessions(QString argument)
{
    // Parsing is told not to throw; bad text yields a discarded value, which the next test
    // catches.
    const Json arg = Json::parse(argument.toStdString(), nullptr, false, /*ignore comments*/ false);
    if (arg.is_discarded() || !arg.is_object()) {
        qCWarning(lcTerminalTab).noquote() << "Error parsing JSON arguments in _restoreSessions: " +
                                                  (arg.is_discarded() ? QStringLiteral("invalid JSON")
                                                                      : QStringLiteral("not an object"));
        co_return;
    }
    QList<int> ids;
    if (arg.contains("persistent_sessions") && arg["persistent_sessions"].is_array())
        for (const auto &m : arg["persistent_sessions"])
            if (m.is_number_integer())
                ids.append(int(std::clamp<int64_t>(m.get<int64_t>(), INT32_MIN, INT32_MAX)));
    // Tabs open in rising order of their numbers, whatever order the list came in.
    std::sort(ids.begin(), ids.end());
    QString peer = jsonText(arg, "peer_id");
    // Without a named peer, the peer of the selected tab is meant.
    if (peer.isEmpty()) {
        const auto &st = _controller->state();
        if (st.tabs.isEmpty() || st.selected < 0 || st.selected >= st.tabs.size()) {
            qCInfo(lcTerminalTab) << "[TerminalTabPage] Skip restore: no selected tab";
            co_return;
        }
        const auto parsed = _parseTabKey(st.tabs[st.selected].key);
        if (!parsed)
            co_return;
        peer = parsed->first;
    }
    // The numbers already open for this peer. Each opened one is added too, so with tab 1 open the
    // list 3, 1, 3 opens just terminal 3, once.
    QSet<int> have;
    for (const auto &t : _controller->state().tabs)
        if (auto p = _parseTabKey(t.key); p && p->first == peer)
            have.insert(p->second);
    // An open tab of the peer is required because _addNewTerminal takes the launch arguments from
    // it.
    if (have.isEmpty()) {
        qCInfo(lcTerminalTab).noquote() << "[TerminalTabPage] Skip restore: no seed tab for peer " + peer;
        co_return;
    }
    QPointer<TerminalTabPage> self(this);
    bool first = true;
    for (int id : ids) {
        if (have.contains(id))
            continue;
        // The pause falls between two new tabs, not before the first, and skipped numbers cause
        // none.
        if (!first)
            co_await QCoro::sleepFor(restoreInterval);
        if (!self)
            co_return;
        first = false;
        have.insert(id);
        _addNewTerminal(peer, id);
    }
}

QCoro::Task<void> TerminalTabPage::_closeTab(QString key)
{
    // A second request for the same tab while its dialog or cleanup is still running is dropped.
    if (_closingTabKeys.contains(key))
        co_return;
    _closingTabKeys.insert(key);
    QPointer<TerminalTabPage> self(this);
    try {
        // Counted before the dialog waits, so the decision rests on the tabs that were open when
        // the close was asked for.
        std::optional<int> count;
        if (auto p = _parseTabKey(key))
            count = peerTabCount(p->first);
        // The dialog can call off the close, in which case the tab and its terminal stay
        // untouched.
        const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(key, _controller.get());
        if (!self)
            co_return;
        if (!cancelled) {
            try {
                // A failed cleanup is logged and the tab closes all the same; otherwise an error
                // on the connection would leave a tab that cannot be closed.
                co_await _closeTerminalSessionIfNeeded(key, count);
            } catch (const std::exception &e) {
                qCWarning(lcTerminalTab).noquote() << "[TerminalTabPage] Session cleanup failed for " + key + ": " +
                                                          QString::fromUtf8(e.what());
            }
            if (!self)
                co_return;
            _controller->closeBy(key);
        }
    } catch (const std::exception &e) {
        qCWarning(lcTerminalTab).noquote() << "[TerminalTabPage] Error closing tab " + key + ": " + QString::fromUtf8(e.what());
    }
    // Reached after success, cancel and error alike, so a tab that stayed open can be closed again
    // later.
    if (self)
        _closingTabKeys.remove(key);
}

// Ends the remote terminal unless it is to be kept. With "terminal-persistent" off it is ended.
// With it on, a batch close keeps every terminal, and a single close keeps only the peer's last
// one: of three tabs, closing the first two ends their terminals and closing the third leaves its
// terminal running.
QCoro::Task<void> TerminalTabPage::_closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount_,
                                                                bool persistAll)
{
    // A single close may still be waiting when the whole window starts to close; from then on it
    // follows the batch rule.
    if (_closingAllTabs)
        persistAll = true;
    const auto parsed = _parseTabKey(key);
    if (!parsed)
        co_return;
    const auto conn = TerminalConnectionManager::getExistingConnection(parsed->first);
    if (!conn)
        co_return;
    bool persistent = false;
    try {
        // If the read fails, persistent stays false and the terminal is ended rather than kept.
        persistent = bind().sessionGetToggleOptionSync(conn->sessionId, QStringLiteral("terminal-persistent"));
    } catch (const std::exception &e) {
        qCWarning(lcTerminalTab).noquote() << "[TerminalTabPage] Failed to read terminal-persistent: " + QString::fromUtf8(e.what());
    }
    if (persistent) {
        if (persistAll)
            co_return;
        if (peerTabCount_.value_or(peerTabCount(parsed->first)) <= 1)
            co_return;
    }
    const auto &models = conn->terminalModels();
    // The model is found by terminal number in the connection. Once its page is gone it is no
    // longer registered, and there is nothing left to end.
    const auto it = models.find(parsed->second);
    if (it == models.end() || !it->second)
        co_return;
    co_await it->second->closeTerminal();
}

QCoro::Task<void> TerminalTabPage::_closeAllTabs()
{
    _closingAllTabs = true;
    // The keys are copied because clear() below empties the controller's list.
    QStringList keys;
    for (const auto &t : _controller->state().tabs)
        keys << t.key;
    // The terminals' closes start while their pages and connections still exist, and the
    // connections are held until those closes end: the core hears each terminal's close before
    // its connection's.
    std::vector<std::shared_ptr<FFI>> held;
    std::vector<QString> heldPeers;
    std::vector<QCoro::Task<void>> closes;
    for (const QString &key : keys) {
        // The _closeTab already running for this key does its own cleanup.
        if (_closingTabKeys.contains(key))
            continue;
        if (auto p = _parseTabKey(key)) {
            // Each connection is held once however many tabs share it, so the single release at
            // the end balances it.
            if (auto conn = TerminalConnectionManager::getExistingConnection(p->first);
                conn && std::find(held.begin(), held.end(), conn) == held.end()) {
                TerminalConnectionManager::hold(conn);
                held.push_back(conn);
                heldPeers.push_back(p->first);
            }
        }
        // A QCoro task runs at once up to its first wait, so each close has begun before the loop
        // moves on. Errors are caught per tab, so one failure does not stop the others.
        closes.push_back([](TerminalTabPage *self, QString key) -> QCoro::Task<void> {
            try {
                co_await self->_closeTerminalSessionIfNeeded(key, std::nullopt, true);
            } catch (const std::exception &e) {
                qCWarning(lcTerminalTab).noquote() << "[TerminalTabPage] Session cleanup failed for " + key + ": " +
                                                          QString::fromUtf8(e.what());
            }
        }(this, key));
    }
    // Must follow the loop above: a page's destructor unregisters its model, and the closes would
    // then find none.
    _controller->clear();
    QPointer<TerminalTabPage> self(this);
    if (!closes.empty()) {
        // The tasks are already running side by side, so awaiting them in turn takes about as long
        // as the slowest, not the sum. They are moved into a parameter so that they live in this
        // coroutine's frame.
        auto all = [](std::vector<QCoro::Task<void>> tasks) -> QCoro::Task<void> {
            for (auto &t : tasks)
                co_await t;
        }(std::move(closes));
        // The wait is bounded, so a peer that does not answer cannot keep the window open; after
        // the limit the connections are released anyway.
        const bool inTime = co_await withTimeout(std::move(all), batchCloseTimeout);
        if (!inTime)
            qCWarning(lcTerminalTab) << "[TerminalTabPage] Session cleanup timed out for batch close";
    }
    // Uses only locals and a static method, so the holds are given back even if the window was
    // destroyed during the wait.
    for (size_t i = 0; i < held.size(); ++i)
        TerminalConnectionManager::releaseConnection(heldPeers[i], held[i]);
}

QCoro::Task<void> TerminalTabPage::_closeWindowFromConnection()
{
    QPointer<TerminalTabPage> self(this);
    co_await _closeAllTabs();
    // The window closes only after the batch close has finished or timed out.
    if (self)
        co_await closeWindow();
}

bool TerminalTabPage::eventFilter(QObject *o, QEvent *e)
{
    // The filter sits on the application and sees the events of its other windows too, so the
    // receiver has to belong to this window. The widget test also makes the cast valid.
    if (e->type() == QEvent::KeyPress && o->isWidgetType() && static_cast<QWidget *>(o)->window() == window())
        return _handleKeyEvent(static_cast<QKeyEvent *>(e));
    return QWidget::eventFilter(o, e);
}

// True consumes the key; false lets it go on to the focused widget, normally the terminal.
// Modifiers are matched exactly, so Ctrl+Alt+T, for one, is not taken.
bool TerminalTabPage::_handleKeyEvent(QKeyEvent *e)
{
    const auto mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier, shift = mods & Qt::ShiftModifier, alt = mods & Qt::AltModifier;
    const int key = e->key();
    const auto &st = _controller->state();
    if (ctrl && shift && !alt && key == Qt::Key_T) {
        _addNewTerminalForCurrentPeer();
        return true;
    }
    if (ctrl && shift && !alt && key == Qt::Key_W) {
        // Closes a tab only while there are at least two. With a single tab the key is passed on,
        // and the window is not closed from here.
        if (_controller->length() > 1 && st.selected >= 0 && st.selected < st.tabs.size()) {
            _closeTab(st.tabs[st.selected].key);
            return true;
        }
        return false;
    }
    // Consumed at the first tab too, where nothing moves, so the shell does not see the key only
    // sometimes. Alt+Right does the same at the last tab.
    if (alt && !ctrl && !shift && key == Qt::Key_Left) {
        if (st.selected > 0)
            _controller->jumpTo(st.selected - 1);
        return true;
    }
    if (alt && !ctrl && !shift && key == Qt::Key_Right) {
        if (st.selected < _controller->length() - 1)
            _controller->jumpTo(st.selected + 1);
        return true;
    }
    if (ctrl && !shift && !alt && key >= Qt::Key_1 && key <= Qt::Key_9) {
        // Ctrl+3 selects index 2; with just two tabs open, the key goes to the terminal instead.
        const int index = key - Qt::Key_1;
        if (index < _controller->length()) {
            _controller->jumpTo(index);
            return true;
        }
        return false;
    }
    return false;
}

QCoro::Task<Json> TerminalTabPage::answer(QString method, Json argument)
{
    // Taken first because the argument is moved away in the "new_terminal" branch.
    const QString argText = argumentText(argument);
    QPointer<TerminalTabPage> self(this);
    if (method == QLatin1String("new_terminal")) {
        const auto arg = co_await newTabArgument(std::move(argument));
        // Without a usable argument, or with the window gone after the wait, no tab is opened and
        // the answer is empty.
        if (!arg || !self)
            co_return Json();
        int tid;
        if (auto given = jsonInt(*arg, "terminalId"))
            tid = *given;
        else
            tid = _nextTerminalId++;
        _createTerminalTab(jsonText(*arg, "id"), tid, launchFrom(*arg));
    } else if (method == QLatin1String("restore_terminal_sessions")) {
        co_await _restoreSessions(argText);
    } else if (method == QLatin1String("active_session")) {
        const auto &st = _controller->state();
        // True only if the selected tab belongs to the peer asked for; a tab in the background
        // does not count. The empty text is excluded because peerOfKey also returns an empty
        // string for a key without a peer, and the two would match.
        if (!st.tabs.isEmpty() && st.selected >= 0 && st.selected < st.tabs.size() &&
            peerOfKey(st.tabs[st.selected].key) == argText && !argText.isEmpty()) {
            // The window is raised before the answer goes out, so a caller told true finds it
            // already in front.
            co_await windowOnTop(windowId());
            co_return Json(true);
        }
        co_return Json(false);
    }
    co_return Json();
}

} // namespace vm
