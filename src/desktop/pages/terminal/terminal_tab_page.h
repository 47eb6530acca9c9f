// The root page of a terminal window: one tab per remote terminal, the tabs of one peer sharing
// one connection; new tabs, kept terminals reopened, the window's methods, and whether each
// remote terminal is closed or left running when tabs or the window close.
#pragma once

#include "common/widgets/dialogs/audit_dialog.h"
#include "desktop/pages/terminal/terminal_page.h"
#include "desktop/pages/connection_tab_window.h"

#include <QPointer>
#include <QSet>

#include <chrono>
#include <optional>

namespace vm {

class TerminalTabPage : public ConnectionTabWindow {
    Q_OBJECT
public:
    explicit TerminalTabPage(Json params, QWidget *parent = nullptr);
    ~TerminalTabPage() override;

    int nextTerminalId() const { return _nextTerminalId; }
    bool closingAllTabs() const { return _closingAllTabs; }
    /// Pause between two restored tabs.
    std::chrono::milliseconds restoreInterval {300};
    /// The longest wait for the terminals of a batch close.
    std::chrono::milliseconds batchCloseTimeout {4000};

    /// Splits "peer_3" at its last "_" (at index 1 or later); none when it does not parse.
    static std::optional<std::pair<QString, int>> _parseTabKey(const QString &key);

    void _addNewTerminal(const QString &peerId, std::optional<int> terminalId = std::nullopt);
    void _addNewTerminalForCurrentPeer();
    QCoro::Task<void> _restoreSessions(QString argument);
    QCoro::Task<void> _closeTab(QString key);
    QCoro::Task<void> closeTab(QString key) override { return _closeTab(std::move(key)); }
    QCoro::Task<void> _closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount = std::nullopt,
                                                    bool persistAll = false);
    QCoro::Task<void> _closeAllTabs();
    QCoro::Task<void> _closeWindowFromConnection();
    /// The window's key table; true when the key was taken.
    bool _handleKeyEvent(QKeyEvent *e);
    QWidget *_tabMenuBuilder(const QString &key);

protected:
    QCoro::Task<Json> answer(QString method, Json argument) override;
    bool eventFilter(QObject *o, QEvent *e) override;
    QCoro::Task<void> closeAllTabs() override { return _closeAllTabs(); }

private:
    void _createTerminalTab(const QString &peerId, int terminalId, const TerminalPageArgs &launch);
    int peerTabCount(const QString &peerId) const;
    TerminalPage *pageOf(const QString &key) const;

    int _nextTerminalId = 1;
    QSet<QString> _closingTabKeys;
    bool _closingAllTabs = false;
};


} // namespace vm
