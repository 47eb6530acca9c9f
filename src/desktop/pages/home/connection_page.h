// The home page's right pane: the connect box (remote ID with proposals, Connect, and the more
// menu for file transfer, camera view and terminal), the peer tab page and the online status
// line, which also polls the core's connection status into the window state.
#pragma once

#include "common/formatter/id_formatter.h"
#include "models/peers/ab_model.h"
#include "common/widgets/peers/autocomplete.h"
#include "utils/observable.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class QToolButton;

namespace vm {

enum class SvcStatus;

/// The online status line: a dot and a text, a start link while the service is stopped and,
/// on the public server, a link to set up one's own.
class OnlineStatusWidget : public QWidget {
    Q_OBJECT
public:
    explicit OnlineStatusWidget(std::function<void()> onStatusChanged = {}, QWidget *parent = nullptr);
    ~OnlineStatusWidget() override;

    QCoro::Task<void> updateStatus();
    /// What the line shows now (tests and screenshots read these).
    QString statusText() const;
    QColor dotColor() const;
    bool startLinkShown() const;
    bool serverLinkShown() const;

    static QColor dotColorFor(bool stopped, SvcStatus status);
    static QString textKeyFor(bool stopped, SvcStatus status);
    /// "status_num" to the service status: 0 connecting, 1 ready, anything else not ready.
    static SvcStatus statusOf(int statusNum);

    std::shared_ptr<Rx<bool>> stopService;
    Rx<bool> usingPublicServer{true};

private:
    void rebuild();
    std::function<void()> _onStatusChanged;
    std::unique_ptr<QTimer> _pollTimer;
    QWidget *_dot = nullptr;
    QLabel *_text = nullptr;
    QLabel *_startLink = nullptr;
    QLabel *_serverLink = nullptr;
    QColor _dotColor;
};

/// The proposals popup's height for n proposals: 1 → 52, 3 → 146, 4 → 193, else n × 50, at
/// most 200.
int proposalsPopupHeight(int n);
/// The text the proposals are matched with: an all-digit ID without its spaces, else as typed;
/// lower case.
QString autocompleteQuery(const QString &text);
/// The peers whose id, user name, host name or alias contains the query.
PeerList matchProposals(const PeerList &peers, const QString &query);

/// The kind of connection the connect box starts (remote desktop when none is set).
struct ConnectPageFlags {
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTerminal = false;
};

class ConnectionPage : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionPage(QWidget *parent = nullptr);
    ~ConnectionPage() override;

    void onConnect(ConnectPageFlags flags = ConnectPageFlags());

    std::shared_ptr<IDTextEditingController> idController;
    std::shared_ptr<TextEditingController> fieldController;
    Rx<bool> fieldFocused{false};
    Rx<bool> menuOpen{false};
    bool windowMinimized = false;
    AllPeersLoader allPeersLoader;
    PeerList proposals;

    QLineEdit *field() const { return _field; }
    /// The ID proposals under the field (made at its first use).
    QListWidget *proposalsPopup() { return popup(); }
    /// Rebuilds the box from the controllers (the field takes idController's text).
    void rebuild();
    /// The more menu's entries, as the menu shows them.
    static QStringList moreMenuEntries();
    void runMoreMenuEntry(int index);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void onFocusChanged(bool focused);
    void updateProposals(bool keepHighlight = false);
    void placePopup();
    QListWidget *popup();
    void openMoreMenu(QPoint at);

    QLineEdit *_field = nullptr;
    QListWidget *_popup = nullptr;
    QPushButton *_connectButton = nullptr;
    QToolButton *_moreButton = nullptr;
    QPointer<QWidget> _watchedWindow;
    bool _syncing = false;
};

} // namespace vm
