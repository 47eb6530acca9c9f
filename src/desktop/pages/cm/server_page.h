// The connection manager's window: one tab per incoming client, each showing the client's card
// (header, permission board, control panel), and beside it a side page with the chat or, for
// a file-transfer client, its file-action log. Every control of a card acts through the click
// gate, so clicks the core attributes to the remote side do nothing unless the local option
// "allow-remote-cm-modification" is on.
#pragma once

#include "models/cm/server_model.h"
#include "utils/observable.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;

namespace vm {

class DesktopTab;

/// Panel and side-page widths for an available width.
struct CmLayout {
    int panel = 300;
    int side = 0;
};
CmLayout cmLayout(int width);

bool allowRemoteCMModification();
/// Runs `callback` unless the click follows a remote click by 120 ms or less (the option on:
/// at once).
QCoro::Task<void> checkClickTime(int connId, std::function<void()> callback);
/// Milliseconds now, for the gate (tests fake it).
inline std::function<double()> cmClickClock;

/// The card of a client's tab.
QWidget *buildConnectionCard(std::shared_ptr<Client> client);
/// A card button's look; every activation goes through the gate.
QWidget *cmButton(int connId, const QColor &color, std::function<void()> action, const QString &label,
                  const QColor &labelColor, const QString &icon = {}, std::optional<QColor> border = std::nullopt,
                  std::function<void(QPoint)> onTapDown = {}, const QString &tooltip = {}, QWidget *parent = nullptr);

class ConnectionManager : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionManager(QWidget *parent = nullptr);
    ~ConnectionManager() override;
    Rx<bool> panelBlock {false};
    Rx<bool> sidePageBlock {false};
    DesktopTab *tabView() const { return _tab; }
    /// The tab-selection handler (the controller's `onSelected`).
    void onSelected(const QString &key);
    /// The close action of the tab view's title bar: whether the window may close.
    QCoro::Task<bool> handleWindowCloseButton();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void pointerHandler();
    QStackedWidget *_stack;
    QWidget *_waiting;
    DesktopTab *_tab = nullptr;
};

class DesktopServerPage : public QWidget {
    Q_OBJECT
public:
    explicit DesktopServerPage(QWidget *parent = nullptr);
    ~DesktopServerPage() override;
    ConnectionManager *connectionManager() const { return _cm; }
    /// Guards the window's close: every client is disconnected first (their answers, or 3 s).
    void guardWindowClose(QWidget *window);
    QCoro::Task<void> onWindowClose();
    /// Waited for at most this long before the process ends on a close.
    static inline int closeWaitMs = 3000;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ConnectionManager *_cm;
    bool _closing = false;
};

} // namespace vm
