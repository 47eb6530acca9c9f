/*
 * Builds what the connection manager's window shows and carries its closing through to the end of
 * the process. DesktopServerPage registers the server model's tab controller and creates a
 * ConnectionManager, which switches between a waiting page and a DesktopTab whose page is wrapped
 * in a CmBody. The server model, the controller and the chat model are reached through globals,
 * and their change signals drive the updates here. Closing starts from the close button or the
 * removal of the last tab and goes through cmWindowOps().close. A Close event on the guarded
 * window becomes a hide, a bounded wait for the disconnects, and then the quit.
 */
#include "desktop/pages/cm/server_page.h"
#include "common/plain_text.h"

#include "desktop/pages/cm/connection_card.h"
#include "desktop/pages/cm/file_transfer_log_page.h"

#include "app/cm_window.h"
#include "common.h"
#include "models/native_model.h"
#include "common/connect.h"
#include "common/theme.h"
#include "common/utils_text.h"
#include "common/widgets/chat/audio_input.h"
#include "common/widgets/chat/chat_page.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "desktop/widgets/tabs/tabbar_widget.h"
#include "models/session/ffi.h"
#include "utils/with_timeout.h"

#include <qcoro/qcorotimer.h>
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

namespace vm {

using namespace cm;

namespace {
// Shows its tooltip after the given delay on hover.
class DelayedTip : public QObject {
public:
    // The target is also the QObject parent, so the tip is deleted with the widget and callers
    // need not keep the pointer.
    DelayedTip(QWidget *target, QString text, int delayMs) : QObject(target), _target(target), _text(std::move(text))
    {
        _timer.setSingleShot(true);
        _timer.setInterval(delayMs);
        // The pointer can be elsewhere by the time the delay has run out, so the hover is tested
        // again before anything is shown.
        connect(&_timer, &QTimer::timeout, this, [this] {
            if (_target && _target->underMouse())
                QToolTip::showText(QCursor::pos(), plainTextToolTip(_text), _target);
        });
        target->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *e) override
    {
        // Swallowing Qt's own ToolTip event keeps the standard tooltip, which has a delay of its
        // own, from appearing as well.
        if (e->type() == QEvent::ToolTip)
            return true;
        // Starting a running QTimer restarts it, so the full delay counts from the latest entry.
        if (e->type() == QEvent::Enter)
            _timer.start();
        else if (e->type() == QEvent::Leave) {
            _timer.stop();
            QToolTip::hideText();
        }
        // Enter and Leave are only observed; the target still gets them for its hover state.
        return false;
    }

private:
    QPointer<QWidget> _target;
    QString _text;
    QTimer _timer;
};

// A tab's page: the side page to the left of the client panel, widths from the layout formula.
class CmBody : public QWidget {
public:
    // Without permission for remote modification both halves are wrapped in remote blocks bound to
    // the manager's two flags, so `cm` has to outlive this page. With permission the plain widgets
    // are placed directly.
    CmBody(QWidget *pageArea, ConnectionManager *cm, QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("cmBody"));
        setAutoFillBackground(true);
        const bool guard = !allowRemoteCMModification();
        _sideBox = new QWidget(this);
        _sideBox->setObjectName(QStringLiteral("sidePage"));
        auto *sl = new QVBoxLayout(_sideBox);
        sl->setContentsMargins(0, 0, 0, 0);
        // `_side` is what gets positioned and `_sideBox` is what receives the content. They are
        // the same widget when there is no guard, and box inside wrapper when there is one.
        _side = guard ? buildRemoteBlock(&cm->sidePageBlock, _sideBox, true, {}, this) : _sideBox;
        if (guard)
            pageArea->setFocusPolicy(Qt::NoFocus);
        _panel = guard ? buildRemoteBlock(&cm->panelBlock, pageArea, false, {}, this) : pageArea;
        _panel->setParent(this);
        _side->setParent(this);
        // A throw here leaves the page built, only without following the signals not yet
        // connected.
        try {
            connect(&gFFI().chatModel, &ChatModel::changed, this, [this] { rebuildSide(); });
            connect(gFFI().serverModel.tabController.get(), &DesktopTabController::stateChanged, this, [this] { rebuildSide(); });
        } catch (...) {
        }
        rebuildSide();
    }

    // Chooses the side page from the type of the selected client. It runs on every chat model and
    // tab controller change, so it has to be cheap when nothing relevant has moved.
    void rebuildSide()
    {
        QWidget *want = nullptr;
        int kind = 0; // 0 none, 1 chat, 2 file log
        try {
            auto &s = gFFI().serverModel;
            const int i = s.tabController->state().selected;
            // The selection and the client list are indexed alike here. A selection of -1, or one
            // past the end of the list, leaves kind at 0 and the side empty.
            if (i >= 0 && i < s.clients.size())
                kind = s.clients[i]->type() == ClientType::file ? 2 : 1;
        } catch (...) {
        }
        // Going from one chat client to another keeps kind at 1, so the existing ChatPage stays
        // and its state is not thrown away. Only a change such as 1 to 2 replaces the content.
        if (kind == _kind)
            return;
        _kind = kind;
        if (_content) {
            // deleteLater() leaves the old page alive until the event loop runs. Hiding it now
            // takes it out of the layout, so the two pages never share the space.
            _content->hide();
            _content->deleteLater();
        }
        if (kind == 1)
            want = new ChatPage(nullptr, ChatPageType::desktopCM, _sideBox);
        else if (kind == 2)
            want = new FileTransferLogPage(_sideBox);
        _content = want;
        if (want) {
            _sideBox->layout()->addWidget(want);
            want->show();
        }
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The two halves have no layout manager and are placed by hand. At a width of 300 the side
        // is hidden and the panel fills all 300 pixels from x = 0; from 301 on, cmLayout() gives
        // both widths and the panel starts where the side ends.
        const int w = width();
        const CmLayout l = cmLayout(w);
        _side->setVisible(w > 300);
        if (w > 300)
            _side->setGeometry(0, 0, l.side, height());
        _panel->setGeometry(w > 300 ? l.side : 0, 0, w > 300 ? l.panel : w, height());
    }

private:
    QWidget *_sideBox, *_side, *_panel;
    QPointer<QWidget> _content;
    // No computed kind equals -1, so the first rebuildSide() gets past its comparison even when
    // the result is 0.
    int _kind = -1;
};

// The waiting page sits outside the tab view, so it needs a title bar of its own with a drag area
// and a close button.
QWidget *buildTitleBar(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("cmTitleBar"));
    bar->setFixedHeight(28);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(0);
    QWidget *icon = loadIcon(30, bar);
    icon->setObjectName(QStringLiteral("appIcon"));
    row->addWidget(icon);
    row->addSpacing(4);
    // A press on the empty part starts a window drag.
    struct Drag : QWidget {
        using QWidget::QWidget;
        void mousePressEvent(QMouseEvent *e) override
        {
            // windowHandle() is null until the native window exists. startSystemMove() hands the
            // whole drag to the window system, so no move events have to be tracked here.
            if (e->button() == Qt::LeftButton && window()->windowHandle())
                window()->windowHandle()->startSystemMove();
        }
    };
    row->addWidget(new Drag(bar), 1);
    row->addSpacing(4);
    auto *close = new QPushButton(bar);
    close->setObjectName(QStringLiteral("cmCloseButton"));
    close->setFlat(true);
    close->setFocusPolicy(Qt::NoFocus);
    close->setIcon(QIcon(cmPixmap(QStringLiteral("close"), MyTheme::tabbar().unSelectedIconColor, 18)));
    close->setIconSize(QSize(18, 18));
    close->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // close() sends the top-level window a Close event, so this button takes the same guarded path
    // as a close from the window system.
    QObject::connect(close, &QPushButton::clicked, bar, [bar] { bar->window()->close(); });
    row->addWidget(close);
    return bar;
}
} // namespace

QWidget *buildConnectionCard(std::shared_ptr<Client> client) { return new ConnectionCard(std::move(client)); }

ConnectionManager::ConnectionManager(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("connectionManager"));
    auto &s = server();
    // The controller belongs to the server model and can outlive this widget. Its callback
    // therefore holds a QPointer and does nothing once the manager is gone.
    QPointer<ConnectionManager> self(this);
    s.tabController->onSelected = [self](const QString &key) {
        if (self)
            self->onSelected(key);
    };
    gFFI().chatModel.inConnectionManager = true;
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    lay->addWidget(_stack);
    _waiting = new QWidget(_stack);
    _waiting->setObjectName(QStringLiteral("cmWaiting"));
    auto *wl = new QVBoxLayout(_waiting);
    wl->setContentsMargins(0, 0, 0, 0);
    wl->addWidget(buildTitleBar(_waiting));
    auto *waitingText = new QLabel(ui::tr(QStringLiteral("Waiting")), _waiting);
    waitingText->setAlignment(Qt::AlignCenter);
    wl->addWidget(waitingText, 1);
    _stack->addWidget(_waiting);

    DesktopTabOptions opts;
    opts.showTitle = false;
    opts.showMaximize = false;
    opts.maxLabelWidth = 100;
    opts.selectedBorderColor = QColor::fromRgba(kAccent);
    opts.onWindowCloseButton = [self]() -> QCoro::Task<bool> {
        if (!self)
            co_return true;
        co_return co_await self->handleWindowCloseButton();
    };
    opts.tabBuilder = [](const QString &key, QWidget *, QWidget *label, const TabThemeConf &) -> QWidget * {
        auto *w = new QWidget;
        auto *row = new QHBoxLayout(w);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addStretch(1);
        // QLabel guesses the format by default; fixing it to plain text keeps markup in a label
        // from being rendered.
        if (auto *l = qobject_cast<QLabel *>(label))
            l->setTextFormat(Qt::PlainText);
        label->setParent(w);
        row->addWidget(label);
        // The tip shows the tab's key, here the client id, after one second.
        new DelayedTip(label, key, 1000);
        bool ok = false;
        const int id = key.toInt(&ok);
        std::shared_ptr<Client> c;
        try {
            // A key that is not a number, or an id with no client, gives null and the tab is built
            // without an unread badge.
            c = ok ? server().clientById(id) : nullptr;
        } catch (...) {
        }
        if (c) {
            row->addSpacing(4);
            row->addWidget(unreadMessageCountBuilder(c->unread.get(), 16, 10, w));
        }
        row->addStretch(1);
        return w;
    };
    opts.pageViewBuilder = [self](QWidget *pageArea) -> QWidget * { return new CmBody(pageArea, self); };
    _tab = new DesktopTab(s.tabController.get(), opts, {}, _stack);
    _tab->setObjectName(QStringLiteral("cmTabs"));
    _stack->addWidget(_tab);
    // The page choice depends on both the client list and the tab count, which change separately,
    // so both sources are followed.
    connect(&s, &ServerModel::changed, this, [this] { rebuild(); });
    connect(s.tabController.get(), &DesktopTabController::stateChanged, this, [this] { rebuild(); });
    // Signals report only later changes, so the starting page is chosen by hand.
    // updateClientState() comes after the connections so that changes it signals reach rebuild().
    rebuild();
    s.updateClientState();
    // The pointer anywhere over the window keeps it from minimising itself.
    qApp->installEventFilter(this);
    // Coming back to the window, the guards are evaluated again.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState st) {
        if (!self || st != Qt::ApplicationActive || allowRemoteCMModification())
            return;
        shouldBeBlocked(&self->panelBlock);
        shouldBeBlocked(&self->sidePageBlock);
    });
}

ConnectionManager::~ConnectionManager()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void ConnectionManager::rebuild()
{
    // Both conditions are needed: with one client but no tab yet, the tab view would be empty, so
    // the waiting page stays.
    const bool any = !server().clients.isEmpty() && server().tabController->length() > 0;
    _stack->setCurrentWidget(any ? static_cast<QWidget *>(_tab) : _waiting);
}

void ConnectionManager::pointerHandler()
{
    if (server().cancelCmHiddenTimers())
        qCInfo(lcServerPage) << "CM hidden timer has been canceled";
}

// Installed on the application, this sees the events of every object. The type is tested first as
// the cheapest check, then whether the widget is in this window and a hide timer is pending. No
// event is consumed here.
bool ConnectionManager::eventFilter(QObject *watched, QEvent *event)
{
    const auto t = event->type();
    if (t == QEvent::MouseButtonPress || t == QEvent::MouseMove || t == QEvent::HoverMove || t == QEvent::Enter) {
        if (auto *w = qobject_cast<QWidget *>(watched); w && w->window() == window() && server().hasCmHiddenTimer())
            pointerHandler();
    }
    return QWidget::eventFilter(watched, event);
}

// Points the chat model, the window title and the file model at the client behind the selected
// tab. A key that is not a number or has no client leaves all of them as they were.
void ConnectionManager::onSelected(const QString &key)
{
    bool ok = false;
    const int id = key.toInt(&ok);
    if (!ok)
        return;
    auto &g = gFFI();
    auto client = g.serverModel.clientById(id);
    if (!client)
        return;
    // The key joins peer and connection id, so two connections from one peer keep separate
    // conversations.
    const MessageKey mk {client->peerId, client->id};
    g.chatModel.changeCurrentKey(mk);
    if (client->unread->value() > 0) {
        // The zero delay lets the current selection change finish before the chat page is shown.
        // The captured shared pointer keeps the counter alive if the client is removed meanwhile,
        // and `this` as context drops the call if the manager is destroyed.
        QTimer::singleShot(0, this, [client, mk] {
            client->unread->setValue(0);
            try {
                gFFI().chatModel.showChatPage(mk);
            } catch (...) {
            }
        });
    }
    // A manager without a parent is its own window and keeps its title.
    if (QWidget *w = window(); w && w != this)
        w->setWindowTitle(getWindowNameWithId(client->peerId));
    g.cmFileModel.updateCurrentClientId(client->id);
}

// With no tab or one tab the window closes without a question. From two tabs on, the dialog is
// shown if the local option asks for it, and a refusal returns false and leaves the window open.
QCoro::Task<bool> ConnectionManager::handleWindowCloseButton()
{
    QPointer<ConnectionManager> self(this);
    if (server().tabController->length() < 2) {
        if (cmWindowOps().close)
            cmWindowOps().close();
        co_return true;
    }
    bool res = true;
    if (option2bool(QStringLiteral("enable-confirm-closing-tabs"),
                    bind().mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs"))))
        res = co_await closeConfirmDialog();
    // After the dialog only the local answer and the global window operations are used, so this
    // step does not depend on the manager still existing.
    if (res && cmWindowOps().close)
        cmWindowOps().close();
    co_return res;
}

DesktopServerPage::DesktopServerPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DesktopServerPage"));
    auto &g = gFFI();
    g.ffiModel.updateEventListener(g.sessionId, QString());
    auto &s = g.serverModel;
    // Registration makes the controller the one that DesktopTabController::windowController()
    // returns to other code.
    DesktopTabController::registerWindowController(s.tabController);
    QPointer<DesktopServerPage> self(this);
    s.tabController->onRemoved = [self](int, const QString &) {
        // Other removals pass without effect; only an emptied tab list closes the window.
        if (self && server().tabController->length() == 0 && cmWindowOps().close)
            cmWindowOps().close();
    };
    // The builder is static and is in place before the ConnectionManager is created, whose
    // constructor already updates the client state.
    ServerModel::cardBuilder = [](std::shared_ptr<Client> c) { return buildConnectionCard(std::move(c)); };
    setAutoFillBackground(true);
    auto *lay = new QVBoxLayout(this);
    // The one-pixel margin leaves the style sheet's border uncovered, and the id selector keeps
    // that border off the child widgets.
    lay->setContentsMargins(1, 1, 1, 1);
    setStyleSheet(QStringLiteral("#DesktopServerPage { border: 1px solid %1; }").arg(MyTheme::color().border.name()));
    _cm = new ConnectionManager(this);
    lay->addWidget(_cm);
}

// The static builder would outlive the page, so it is withdrawn here.
DesktopServerPage::~DesktopServerPage() { ServerModel::cardBuilder = nullptr; }

// The filter acts only on the page's own top-level window, so that is the one to pass; null is
// ignored.
void DesktopServerPage::guardWindowClose(QWidget *window)
{
    if (window)
        window->installEventFilter(this);
}

// The first Close event hides the window and starts the shutdown. Further ones are only swallowed,
// because `_closing` is never reset and the disconnects must not be started twice.
bool DesktopServerPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && watched == window()) {
        event->ignore();
        if (!_closing) {
            _closing = true;
            window()->hide();
            // The task is not awaited: it runs to its first suspension and continues from the
            // event loop after this handler has returned.
            onWindowClose();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> DesktopServerPage::onWindowClose()
{
    // The process ends only once the core has every disconnect (or after a while): ending
    // before would leave the clients connected.
    auto &g = gFFI();
    auto all = [](FFI *g) -> QCoro::Task<void> {
        QPointer<FFI> guard(g);
        // QCoro tasks start when called, so both operations are under way before the first wait.
        // If they take one and two seconds independently, the whole takes about two, not three.
        auto closing = g->serverModel.closeAll();
        auto closed = g->close();
        co_await std::move(closing);
        co_await std::move(closed);
    };
    try {
        // The time limit covers both operations together. An exception is logged and the quit
        // still follows, so a client that does not answer cannot keep the process running.
        co_await withTimeout(all(&g), std::chrono::milliseconds(closeWaitMs));
    } catch (const std::exception &e) {
        qCWarning(lcServerPage).noquote() << "Failed to disconnect the clients: " + QString::fromUtf8(e.what());
    }
    QCoreApplication::quit();
}

} // namespace vm
