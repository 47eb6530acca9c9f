// The root page of a terminal window: one tab per remote terminal, the tabs of one peer sharing
// one connection; new tabs, kept terminals reopened, the window's methods, and whether each
// remote terminal is closed or left running when tabs or the window close.
#pragma once

#include "bridge/bridge_runtime.h"
#include "common/widgets/dialogs/audit_dialog.h"
#include "desktop/pages/terminal/terminal_page.h"
#include "desktop/widgets/tabs/tabbar_widget.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace vm {

class TerminalTabPage : public QWidget {
    Q_OBJECT
public:
    explicit TerminalTabPage(Json params, QWidget *parent = nullptr);
    ~TerminalTabPage() override;

    DesktopTabController *controller() const { return _controller.get(); }
    DesktopTab *frame() const { return _frame; }
    int nextTerminalId() const { return _nextTerminalId; }
    bool closingAllTabs() const { return _closingAllTabs; }
    /// Pause between two restored tabs.
    std::chrono::milliseconds restoreInterval {300};
    /// The longest wait for the terminals of a batch close.
    std::chrono::milliseconds batchCloseTimeout {4000};

    /// Splits "peer_3" at its last "_" (at index 1 or later); none when it does not parse.
    static std::optional<std::pair<QString, int>> _parseTabKey(const QString &key);
    static QStringList handledMethods();

    QCoro::Task<Json> _remoteMethodHandler(QString method, Json argument, int fromWindowId);
    QCoro::Task<bool> handleWindowCloseButton();
    void _addNewTerminal(const QString &peerId, std::optional<int> terminalId = std::nullopt);
    void _addNewTerminalForCurrentPeer();
    QCoro::Task<void> _restoreSessions(QString argument);
    QCoro::Task<void> _closeTab(QString key);
    QCoro::Task<void> _closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount = std::nullopt,
                                                    bool persistAll = false);
    QCoro::Task<void> _closeAllTabs();
    QCoro::Task<void> _closeWindowFromConnection();
    /// The window's key table; true when the key was taken.
    bool _handleKeyEvent(QKeyEvent *e);
    QWidget *_tabMenuBuilder(const QString &key);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    int windowId() const;
    void _createTerminalTab(const QString &peerId, int terminalId, const TerminalPageArgs &launch);
    void onSelected(const QString &key);
    void onRemoveId(const QString &key);
    int peerTabCount(const QString &peerId) const;
    TerminalPage *pageOf(const QString &key) const;
    QCoro::Task<void> closeWindow();

    Json _params;
    std::shared_ptr<DesktopTabController> _controller;
    DesktopTab *_frame = nullptr;
    int _nextTerminalId = 1;
    QSet<QString> _closingTabKeys;
    bool _closingAllTabs = false;
    bool _windowClosing = false;
};


} // namespace vm
