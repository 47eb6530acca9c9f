// The main window's first tab: this machine's ID and one-time password, the help cards, the
// plugin entries and, beside them, the connect box. Its set-up is where the main window takes
// inter-window calls, registers the service-stopped flag and starts the once-a-second poll.
#pragma once

#include "utils/observable.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace vm {

class ConnectionPage;
class OnlineStatusWidget;

/// The stored size of the incoming-only home column (280 × 300 at start).
QSize &imcomingOnlyHomeSize();
/// The window size that fits it: the stored size plus 11 × 38.
QSize getIncomingOnlyHomeSize();

/// Which help card the home page shows: 0 for none, else the row of the table (1 update,
/// 2 download, 3 service error, 5 install, 6 upgrade).
struct HelpCardInputs {
    bool customClient = false;
    QString updateUrl;
    bool updateDismissed = false;
    QString uriPrefix;
    bool installed = true;
    QString serviceError;
    bool disableInstallation = false;
    bool installedLowerVersion = false;
};
int helpCardRow(const HelpCardInputs &in);

class DesktopHomePage : public QWidget {
    Q_OBJECT
public:
    explicit DesktopHomePage(QWidget *parent = nullptr);
    ~DesktopHomePage() override;

    // State, as tests and the status line read it.
    QString serviceError;
    std::shared_ptr<Rx<bool>> svcStopped = std::make_shared<Rx<bool>>(false);
    Rx<bool> isBlocked{false};
    bool updateCardDismissed = false;

    /// One tick of the status poll.
    QCoro::Task<void> statusTick();
    /// The help card shown now (see helpCardRow), or 0.
    int shownHelpCard() const { return _shownCard; }
    bool passwordActionsAllowed() const;
    ConnectionPage *connectionPage() const { return _connectionPage; }
    QWidget *leftColumn() const { return _column; }
    void _updateWindowSize();

protected:
    void changeEvent(QEvent *e) override;

private:
    QWidget *buildLeftPane(QWidget *parent = nullptr);
    QWidget *buildTip();
    QWidget *buildIDBoard();
    QWidget *buildPasswordBoard();
    void rebuildPasswordBoard();
    void buildHelpCards();
    QWidget *buildPluginEntry();
    QWidget *buildInstallCard(const QString &title, const QString &text, const QString &button,
                              std::function<void()> onPressed, bool closeButton = false,
                              const QString &help = {}, const QString &link = {});
    void rebuildPage();
    /// A change of theme or language: the left pane is built again in the new one.
    void followLookChange();

    std::unique_ptr<QTimer> _timer;
    QWidget *_leftPane = nullptr;
    QWidget *_divider = nullptr;
    bool _lookChangePending = false;
    QWidget *_column = nullptr;
    QWidget *_passwordBoard = nullptr;
    QVBoxLayout *_passwordLayout = nullptr;
    bool _passwordActionsShown = false; // what the board was last built for
    QWidget *_helpCards = nullptr;
    QVBoxLayout *_helpLayout = nullptr;
    ConnectionPage *_connectionPage = nullptr;
    int _shownCard = 0;
};

} // namespace vm
