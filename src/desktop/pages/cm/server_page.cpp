#include "desktop/pages/cm/server_page.h"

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

static void initCmResources() { Q_INIT_RESOURCE(cm); }

Q_LOGGING_CATEGORY(lcServerPage, "velmoran.serverpage")

namespace vm {

namespace {
constexpr QRgb kAccent = 0xFF0071FF;
constexpr QRgb kGreen = 0xFF388E3C;
constexpr QRgb kRed = 0xFFE53935;
constexpr QRgb kLightRed = 0xFFEF5350;
constexpr QRgb kPurple = 0xFF8E24AA;
constexpr QRgb kGrey = 0xFF949494;
constexpr QRgb kOff = 0xFF616161;

QPixmap cmPixmap(const QString &name, const QColor &color, int size)
{
    static const bool init = [] {
        initCmResources();
        return true;
    }();
    (void)init;
    QFile f(QStringLiteral(":/cm/%1.svg").arg(name));
    QByteArray svg;
    if (f.open(QIODevice::ReadOnly))
        svg = f.readAll();
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(size, size) * dpr);
    pm.fill(Qt::transparent);
    pm.setDevicePixelRatio(dpr);
    QSvgRenderer r(svg);
    if (r.isValid()) {
        QPainter p(&pm);
        r.render(&p, QRectF(0, 0, size, size));
    }
    return pm;
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    // Texts of the client (its name, ID, target, chat, paths) are never read as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

ServerModel &server() { return gFFI().serverModel; }

// Shows its tooltip after the given delay on hover.
class DelayedTip : public QObject {
public:
    DelayedTip(QWidget *target, QString text, int delayMs) : QObject(target), _target(target), _text(std::move(text))
    {
        _timer.setSingleShot(true);
        _timer.setInterval(delayMs);
        connect(&_timer, &QTimer::timeout, this, [this] {
            if (_target && _target->underMouse())
                QToolTip::showText(QCursor::pos(), _text, _target);
        });
        target->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::ToolTip)
            return true;
        if (e->type() == QEvent::Enter)
            _timer.start();
        else if (e->type() == QEvent::Leave) {
            _timer.stop();
            QToolTip::hideText();
        }
        return false;
    }

private:
    QPointer<QWidget> _target;
    QString _text;
    QTimer _timer;
};

// A card control: never takes focus; every activation (mouse, keys, accessibility) arrives as
// `clicked` and goes through the click gate.
class GatedButton : public QPushButton {
public:
    GatedButton(int connId, std::function<void()> action, QWidget *parent) : QPushButton(parent), _connId(connId), _action(std::move(action))
    {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        connect(this, &QPushButton::clicked, this, [this] {
            if (_action)
                checkClickTime(_connId, _action);
        });
        connect(this, &QPushButton::pressed, this, [this] {
            if (onTapDown) {
                const QPoint at = QCursor::pos();
                auto down = onTapDown;
                checkClickTime(_connId, [down, at] { down(at); });
            }
        });
    }
    std::function<void(QPoint)> onTapDown;

private:
    int _connId;
    std::function<void()> _action;
};
} // namespace

CmLayout cmLayout(int w)
{
    int a = w > 300 ? 700 - w : 300 - w;
    if (a < 0 || a > 50)
        a = 0;
    return {300 - a, w - (300 - a)};
}

bool allowRemoteCMModification()
{
    try {
        return option2bool(QStringLiteral("allow-remote-cm-modification"),
                           bind().mainGetLocalOption(QStringLiteral("allow-remote-cm-modification")));
    } catch (const std::exception &) {
        return false;
    }
}

QCoro::Task<void> checkClickTime(int connId, std::function<void()> callback)
{
    if (allowRemoteCMModification()) {
        callback();
        co_return;
    }
    const double clickMs = cmClickClock ? cmClickClock() : std::floor(double(QDateTime::currentMSecsSinceEpoch()));
    try {
        co_await bind().cmCheckClickTime(connId);
    } catch (const std::exception &e) {
        qCDebug(lcServerPage).noquote() << "cm_check_click_time: " + QString::fromUtf8(e.what());
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(120));
    double remoteMs = 0;
    try {
        remoteMs = co_await bind().cmGetClickTime();
    } catch (const std::exception &e) {
        qCDebug(lcServerPage).noquote() << "cm_get_click_time: " + QString::fromUtf8(e.what());
        co_return;
    }
    if (clickMs - remoteMs > 120)
        callback();
}

QWidget *cmButton(int connId, const QColor &color, std::function<void()> action, const QString &label,
                  const QColor &labelColor, const QString &icon, std::optional<QColor> border,
                  std::function<void(QPoint)> onTapDown, const QString &tooltip, QWidget *parent)
{
    auto *b = new GatedButton(connId, std::move(action), parent);
    b->onTapDown = std::move(onTapDown);
    b->setObjectName(QStringLiteral("cmButton_") + label);
    b->setText(ui::tr(label));
    b->setFixedHeight(28);
    if (!icon.isEmpty()) {
        b->setIcon(QIcon(cmPixmap(icon, Qt::white, 14)));
        b->setIconSize(QSize(14, 14));
    }
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 10px; border: %3; margin: 0px; padding: 0 6px; }")
                         .arg(color.alpha() == 0 ? QStringLiteral("transparent") : color.name(QColor::HexArgb),
                              labelColor.name(QColor::HexArgb),
                              border ? QStringLiteral("1px solid ") + border->name() : QStringLiteral("none")));
    if (!tooltip.isEmpty())
        b->setToolTip(ui::tr(tooltip));
    return b;
}

namespace {
QWidget *wrapMargin(QWidget *w)
{
    auto *box = new QWidget;
    auto *l = new QHBoxLayout(box);
    l->setContentsMargins(4, 4, 4, 4);
    l->addWidget(w);
    return box;
}

// The header: who, what kind, its state and how long it has been connected, and the button
// that opens its chat or file-action log.
class CmHeader : public QFrame {
public:
    explicit CmHeader(std::shared_ptr<Client> client, QWidget *parent) : QFrame(parent), _client(std::move(client))
    {
        setObjectName(QStringLiteral("cmHeader"));
        setStyleSheet(QStringLiteral("#cmHeader { border-radius: 10px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #1D5CC8, stop:1 #4EA3FF); } QLabel { color: white; }"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setAlignment(Qt::AlignTop);
        const QString name = _client->name;
        QWidget *avatar = buildAvatarWidget(_client->avatar, 70, 15, [name](QWidget *p) -> QWidget * {
            auto *l = new QLabel(p);
            l->setObjectName(QStringLiteral("initialAvatar"));
            l->setTextFormat(Qt::PlainText);
            l->setText(name.isEmpty() ? QStringLiteral("?") : name.left(1));
            l->setFixedSize(70, 70);
            l->setAlignment(Qt::AlignCenter);
            l->setStyleSheet(QStringLiteral("background: %1; color: white; font-weight: bold; font-size: 55px; border-radius: 15px;")
                                 .arg(str2color(name).name()));
            return l;
        }, this);
        if (avatar)
            row->addWidget(avatar, 0, Qt::AlignTop);
        row->addSpacing(10);
        auto *col = new QVBoxLayout;
        col->setSpacing(2);
        _name = plainLabel(_client->name, this);
        _name->setObjectName(QStringLiteral("clientName"));
        _name->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 20px;"));
        _name->setMinimumWidth(10);
        col->addWidget(_name);
        auto *id = plainLabel(QStringLiteral("(") + _client->peerId + QStringLiteral(")"), this);
        id->setObjectName(QStringLiteral("clientId"));
        id->setStyleSheet(QStringLiteral("font-size: 14px;"));
        col->addWidget(id);
        const auto kindLine = [&](const QString &text, const char *objName) {
            auto *l = plainLabel(text, this);
            l->setObjectName(QLatin1String(objName));
            l->setStyleSheet(QStringLiteral("color: rgba(255,255,255,180); font-size: 12px;"));
            col->addWidget(l);
        };
        const ClientType t = _client->type();
        if (t == ClientType::terminal)
            kindLine(ui::tr(QStringLiteral("Terminal")), "kindTerminal");
        if (t == ClientType::file)
            kindLine(ui::tr(QStringLiteral("File Transfer")), "kindFile");
        if (t == ClientType::camera)
            kindLine(ui::tr(QStringLiteral("View Camera")), "kindCamera");
        if (!_client->portForward.isEmpty())
            kindLine(QStringLiteral("Port Forward: ") + _client->portForward, "kindPortForward");
        col->addSpacing(10);
        auto *status = new QHBoxLayout;
        _status = plainLabel(QString(), this);
        _status->setObjectName(QStringLiteral("clientStatus"));
        _status->setWordWrap(true);
        _clock = plainLabel(QString(), this);
        _clock->setObjectName(QStringLiteral("clientClock"));
        status->addWidget(_status);
        status->addSpacing(8);
        status->addWidget(_clock);
        status->addStretch(1);
        col->addLayout(status);
        row->addLayout(col, 1);
        _side = new GatedButton(_client->id, [c = _client] {
            try {
                auto &chat = gFFI().chatModel;
                if (c->type() == ClientType::file)
                    chat.toggleCMFilePage();
                else
                    chat.toggleCMChatPage(MessageKey {c->peerId, c->id});
            } catch (const std::exception &e) {
                qCWarning(lcServerPage).noquote() << QString::fromUtf8(e.what());
            }
        }, this);
        _side->setObjectName(QStringLiteral("sidePageButton"));
        _side->setFlat(true);
        _side->setFixedSize(40, 40);
        _side->setIconSize(QSize(24, 24));
        _side->setIcon(QIcon(cmPixmap(t == ClientType::file ? QStringLiteral("file_transfer") : QStringLiteral("chat2"), Qt::white, 24)));
        _side->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
        row->addWidget(_side, 0, Qt::AlignTop);

        connect(&_timer, &QTimer::timeout, this, [this] {
            if (_client->authorized && !_client->disconnected) {
                ++_seconds;
                refresh();
            }
        });
        _timer.start(1000);
        refresh();
    }

    void refresh()
    {
        const ClientType t = _client->type();
        QString status;
        if (!_client->authorized)
            status = ui::tr(QStringLiteral("Request access to your device")) + QStringLiteral("...");
        else if (_client->disconnected)
            status = ui::tr(QStringLiteral("Disconnected"));
        else
            status = ui::tr(QStringLiteral("Connected"));
        _status->setText(status);
        _clock->setVisible(_client->authorized);
        _clock->setText(formatDurationToTime(std::chrono::seconds(_seconds)));
        _side->setVisible(_client->authorized && (t == ClientType::remote || t == ClientType::file || t == ClientType::camera));
        const QFontMetrics fm(_name->font());
        _name->setText(fm.elidedText(_client->name, Qt::ElideRight, std::max(40, _name->width())));
    }
    int seconds() const { return _seconds; }

protected:
    void showEvent(QShowEvent *e) override
    {
        QFrame::showEvent(e);
        if (_shown)
            return;
        _shown = true;
        // A card shown for the first time is handled as a selection: its title, chat and log.
        QPointer<CmHeader> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self)
                return;
            try {
                auto &tabs = server().tabController;
                if (tabs->onSelected)
                    tabs->onSelected(QString::number(self->_client->id));
            } catch (...) {
            }
        });
    }
    void resizeEvent(QResizeEvent *e) override
    {
        QFrame::resizeEvent(e);
        refresh();
    }

private:
    std::shared_ptr<Client> _client;
    QLabel *_name, *_status, *_clock;
    GatedButton *_side;
    QTimer _timer;
    int _seconds = 0;
    bool _shown = false;
};

struct Tile {
    const char *label;
    const char *icon;
    const char *name;
    bool Client::*flag;
};

class PrivilegeBoard : public QFrame {
public:
    explicit PrivilegeBoard(std::shared_ptr<Client> client, QWidget *parent) : QFrame(parent), _client(std::move(client))
    {
        setObjectName(QStringLiteral("privilegeBoard"));
        setFixedHeight(160);
        setStyleSheet(QStringLiteral("#privilegeBoard { background: %1; border-radius: 10px; }")
                          .arg(MyTheme::current().scaffoldBackground.name()));
        auto *col = new QVBoxLayout(this);
        auto *title = new QLabel(ui::tr(QStringLiteral("Permissions")), this);
        title->setAlignment(Qt::AlignCenter);
        title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
        col->addWidget(title);
        _grid = new QGridLayout;
        _grid->setSpacing(6);
        col->addLayout(_grid, 1);
        build();
    }

    void build()
    {
        while (QLayoutItem *it = _grid->takeAt(0)) {
            if (it->widget())
                it->widget()->deleteLater();
            delete it;
        }
        bool changeable = true;
        bool privacy = false;
        try {
            changeable = bind().mainGetBuildinOption(QStringLiteral("enable-perm-change-in-accept-window")) != QLatin1String("N");
            privacy = bind().mainSupportedPrivacyModeImpls() != QLatin1String("[]");
        } catch (const std::exception &e) {
            qCDebug(lcServerPage).noquote() << QString::fromUtf8(e.what());
        }
        static const Tile camera[] = {{"Enable audio", "speaker", "audio", &Client::audio},
                                      {"Enable recording session", "videocam", "recording", &Client::recording}};
        static const Tile remote[] = {{"Enable keyboard/mouse", "keyboard", "keyboard", &Client::keyboard},
                                      {"Enable clipboard", "clipboard", "clipboard", &Client::clipboard},
                                      {"Enable audio", "speaker", "audio", &Client::audio},
                                      {"Enable file copy and paste", "file_upload", "file", &Client::file},
                                      {"Enable remote restart", "restart", "restart", &Client::restart},
                                      {"Enable recording session", "videocam", "recording", &Client::recording},
                                      {"Enable blocking user input", "block", "block_input", &Client::blockInput},
                                      {"Enable privacy mode", "eye_off", "privacy_mode", &Client::privacyMode}};
        QList<Tile> tiles;
        if (_client->type() == ClientType::camera)
            tiles = {std::begin(camera), std::end(camera)};
        else
            for (const Tile &t : remote)
                if (std::string_view(t.name) != "privacy_mode" || privacy)
                    tiles.append(t);
        int i = 0;
        for (const Tile &t : tiles) {
            _grid->addWidget(tile(t, changeable), i / 4, i % 4);
            ++i;
        }
    }

private:
    QWidget *tile(const Tile &t, bool changeable)
    {
        const bool on = (*_client).*t.flag;
        std::shared_ptr<Client> c = _client;
        QPointer<PrivilegeBoard> self(this);
        auto *b = new GatedButton(_client->id, changeable ? std::function<void()>([self, c, t, v = !on] {
            const bool before = (*c).*t.flag;
            (*c).*t.flag = v;
            if (self)
                self->build();
            // The tile shows the new value at once; a refusal by the core puts the old one back
            // unless the user has changed it again meanwhile.
            [](std::shared_ptr<Client> c, Tile t, bool v, bool before) -> QCoro::Task<void> {
                try {
                    co_await bind().cmSwitchPermission(c->id, QString::fromLatin1(t.name), v);
                } catch (const std::exception &e) {
                    qCWarning(lcServerPage).noquote() << QStringLiteral("Failed to switch the permission %1: %2")
                                                             .arg(QString::fromLatin1(t.name), QString::fromUtf8(e.what()));
                    if ((*c).*t.flag == v) {
                        (*c).*t.flag = before;
                        try {
                            emit gFFI().serverModel.changed();
                        } catch (...) {
                        }
                    }
                }
            }(c, t, v, before);
        }) : std::function<void()>(), this);
        b->setObjectName(QStringLiteral("tile_") + QString::fromLatin1(t.name));
        b->setProperty("on", on);
        b->setProperty("changeable", changeable);
        b->setToolTip(ui::tr(QString::fromLatin1(t.label)) + QStringLiteral(": ") + (on ? QStringLiteral("ON") : QStringLiteral("OFF")));
        QColor bg = on ? QColor::fromRgba(kAccent) : QColor::fromRgba(kOff);
        if (on && !changeable)
            bg.setAlphaF(0.6);
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 10px; border: none; }").arg(bg.name(QColor::HexArgb)));
        b->setIcon(QIcon(cmPixmap(QString::fromLatin1(t.icon), Qt::white, 24)));
        b->setIconSize(QSize(24, 24));
        b->setMinimumSize(40, 40);
        if (!changeable)
            b->setCursor(Qt::ArrowCursor);
        return b;
    }

    std::shared_ptr<Client> _client;
    QGridLayout *_grid;
};

// The answers to a client, by its state: waiting, accepted, ended.
class CmControlPanel : public QWidget {
public:
    explicit CmControlPanel(std::shared_ptr<Client> client, QWidget *parent) : QWidget(parent), _client(std::move(client))
    {
        setObjectName(QStringLiteral("controlPanel"));
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 8);
        col->addStretch(1);
        if (!_client->authorized)
            buildUnAuthorized(col);
        else if (_client->disconnected)
            buildDisconnected(col);
        else
            buildAuthorized(col);
    }

private:
    bool elevationOffered() const
    {
        bool can = false;
        try {
            can = bind().cmCanElevate();
        } catch (...) {
        }
        return can && server().showElevation && _client->type() == ClientType::remote;
    }
    static void minimize()
    {
        if (cmWindowOps().minimize)
            cmWindowOps().minimize();
    }
    void handleAccept() const { server().sendLoginResponse(_client, true); }
    void handleElevate() const
    {
        server().setShowElevation(false);
        bind().cmElevatePortable(_client->id);
    }
    void handleDisconnect() const { bind().cmCloseConnection(_client->id); }

    QWidget *row(QList<QWidget *> items)
    {
        auto *w = new QWidget(this);
        auto *h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        for (QWidget *i : items)
            h->addWidget(wrapMargin(i), 1);
        return w;
    }

    void buildUnAuthorized(QVBoxLayout *col)
    {
        const int id = _client->id;
        const bool accept = server().approveMode != QLatin1String("password");
        auto c = _client;
        if (elevationOffered() && accept) {
            col->addWidget(wrapMargin(cmButton(id, QColor::fromRgba(kGreen), [c] {
                server().sendLoginResponse(c, true);
                server().setShowElevation(false);
                bind().cmElevatePortable(c->id);
                minimize();
            }, QStringLiteral("Accept and Elevate"), Qt::white, QStringLiteral("shield"), std::nullopt, {},
                                                QStringLiteral("accept_and_elevate_btn_tooltip"))));
        }
        QList<QWidget *> items;
        if (accept)
            items << cmButton(id, QColor::fromRgba(kAccent), [c] {
                server().sendLoginResponse(c, true);
                minimize();
            }, QStringLiteral("Accept"), Qt::white);
        items << cmButton(id, Qt::transparent, [id] { bind().cmCloseConnection(id); }, QStringLiteral("Cancel"),
                          MyTheme::current().textColor, {}, QColor(Qt::gray));
        col->addWidget(row(items));
    }

    void buildAuthorized(QVBoxLayout *col)
    {
        const int id = _client->id;
        if (_client->inVoiceCall) {
            col->addWidget(row({cmButton(id, QColor::fromRgba(kAccent), {}, QStringLiteral("Audio input"), Qt::white,
                                         QStringLiteral("phone"), std::nullopt, [](QPoint at) { showDeviceMenu(at); }),
                                cmButton(id, QColor::fromRgba(kRed), [id] { bind().cmCloseVoiceCall(id); },
                                         QStringLiteral("Stop voice call"), Qt::white, QStringLiteral("call_end"))}));
        }
        if (_client->incomingVoiceCall) {
            col->addWidget(row({cmButton(id, QColor::fromRgba(kAccent), [id] { bind().cmHandleIncomingVoiceCall(id, true); },
                                         QStringLiteral("Accept"), Qt::white, QStringLiteral("phone")),
                                cmButton(id, QColor::fromRgba(kRed), [id] { bind().cmHandleIncomingVoiceCall(id, false); },
                                         QStringLiteral("Dismiss"), Qt::white, QStringLiteral("phone_off"))}));
        }
        if (_client->fromSwitch)
            col->addWidget(wrapMargin(cmButton(id, QColor::fromRgba(kPurple), [id] { bind().cmSwitchBack(id); },
                                               QStringLiteral("Switch Sides"), Qt::white, QStringLiteral("reply"))));
        if (elevationOffered()) {
            auto c = _client;
            col->addWidget(wrapMargin(cmButton(id, QColor::fromRgba(kAccent), [c] {
                server().setShowElevation(false);
                bind().cmElevatePortable(c->id);
                minimize();
            }, QStringLiteral("Elevate"), Qt::white, QStringLiteral("shield"))));
        }
        col->addWidget(wrapMargin(cmButton(id, QColor::fromRgba(kLightRed), [id] { bind().cmCloseConnection(id); },
                                           QStringLiteral("Disconnect"), Qt::white, QStringLiteral("link_off"))));
    }

    void buildDisconnected(QVBoxLayout *col)
    {
        const int id = _client->id;
        col->addWidget(wrapMargin(cmButton(id, QColor::fromRgba(kAccent), [id] {
            [](int id) -> QCoro::Task<void> {
                try {
                    co_await bind().cmRemoveDisconnectedConnection(id);
                    if (co_await bind().cmGetClientsLength() == 0 && cmWindowOps().close)
                        cmWindowOps().close();
                } catch (const std::exception &e) {
                    qCWarning(lcServerPage).noquote() << "Failed to close the ended connection: " + QString::fromUtf8(e.what());
                }
            }(id);
        }, QStringLiteral("Close"), Qt::white)));
    }

    static void showDeviceMenu(QPoint at)
    {
        [](QPoint at) -> QCoro::Task<void> {
            AudioInput::DevicesInfo info;
            try {
                info = co_await AudioInput::getDevicesInfo(true, true);
            } catch (const std::exception &e) {
                qCWarning(lcServerPage).noquote() << "Failed to read the audio inputs: " + QString::fromUtf8(e.what());
                co_return;
            }
            if (info.devices.isEmpty()) {
                try {
                    auto &g = gFFI();
                    msgBox(g.sessionId, QStringLiteral("custom-nocancel-info"), QStringLiteral("Prompt"),
                           QStringLiteral("no_audio_input_device_tip"), QString(), g.dialogManager());
                } catch (const std::exception &e) {
                    qCWarning(lcServerPage).noquote() << QString::fromUtf8(e.what());
                }
                co_return;
            }
            QMenu menu;
            menu.setObjectName(QStringLiteral("audioInputMenu"));
            const QFontMetrics fm(menu.font());
            for (const QString &d : info.devices) {
                QAction *a = menu.addAction(fm.elidedText(d, Qt::ElideRight, 220));
                a->setCheckable(true);
                a->setChecked(d == info.current);
                QObject::connect(a, &QAction::triggered, [d] { AudioInput::setDevice(d, true, true); });
            }
            menu.exec(at);
        }(at);
    }

    std::shared_ptr<Client> _client;
};

// One client's card: the header stays (it keeps the connection clock); the board and the
// panel are rebuilt on every change of the service model.
class ConnectionCard : public QWidget {
public:
    explicit ConnectionCard(std::shared_ptr<Client> client, QWidget *parent = nullptr) : QWidget(parent), _client(std::move(client))
    {
        setObjectName(QStringLiteral("connectionCard_") + QString::number(_client->id));
        _col = new QVBoxLayout(this);
        _col->setContentsMargins(8, 4, 8, 4);
        _header = new CmHeader(_client, this);
        _col->addWidget(_header);
        rebuild();
        try {
            connect(&server(), &ServerModel::changed, this, [this] { rebuild(); });
        } catch (...) {
        }
        // The board and the panel take their colours from the theme as they are built.
        connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] { rebuild(); });
    }
    void rebuild()
    {
        // Controls are deleted later: a click handler may be running inside one of them.
        if (_board) {
            _board->hide();
            _board->deleteLater();
            _board = nullptr;
        }
        if (_panel) {
            _panel->hide();
            _panel->deleteLater();
            _panel = nullptr;
        }
        _header->refresh();
        const ClientType t = _client->type();
        if (t != ClientType::file && t != ClientType::portForward && t != ClientType::terminal && !_client->disconnected) {
            _board = new PrivilegeBoard(_client, this);
            _col->insertWidget(1, _board);
        }
        _panel = new CmControlPanel(_client, this);
        _col->addWidget(_panel, 1);
    }

private:
    std::shared_ptr<Client> _client;
    QVBoxLayout *_col;
    CmHeader *_header;
    QPointer<QWidget> _board, _panel;
};

// One row of the file-action log.
class LogRow : public QFrame {
public:
    explicit LogRow(QWidget *parent) : QFrame(parent)
    {
        setObjectName(QStringLiteral("logRow"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(15, 0, 0, 0);
        auto *iconCol = new QVBoxLayout;
        iconCol->setContentsMargins(0, 0, 0, 0);
        _icon = new QLabel(this);
        _icon->setAlignment(Qt::AlignCenter);
        _iconLabel = new QLabel(this);
        _iconLabel->setObjectName(QStringLiteral("actionLabel"));
        _iconLabel->setAlignment(Qt::AlignCenter);
        _iconLabel->setStyleSheet(QStringLiteral("font-size: 11px;"));
        iconCol->addWidget(_icon);
        iconCol->addWidget(_iconLabel);
        auto *iconBox = new QWidget(this);
        iconBox->setFixedWidth(50);
        iconBox->setLayout(iconCol);
        row->addWidget(iconBox);
        row->addSpacing(16);
        auto *col = new QVBoxLayout;
        _path = plainLabel(QString(), this);
        _path->setObjectName(QStringLiteral("logPath"));
        _path->setContentsMargins(0, 10, 0, 10);
        _path->setWordWrap(true);
        const QString grey = QStringLiteral("color: #949494; font-size: 12px;");
        _total = plainLabel(QString(), this);
        _total->setObjectName(QStringLiteral("logTotal"));
        _total->setStyleSheet(grey);
        _speed = plainLabel(QString(), this);
        _speed->setObjectName(QStringLiteral("logSpeed"));
        _speed->setStyleSheet(grey);
        _state = plainLabel(QString(), this);
        _state->setObjectName(QStringLiteral("logState"));
        _state->setStyleSheet(grey);
        _bar = new QProgressBar(this);
        _bar->setObjectName(QStringLiteral("logProgress"));
        _bar->setRange(0, 1000);
        _bar->setFixedHeight(30);
        _bar->setTextVisible(true);
        _bar->setAlignment(Qt::AlignCenter);
        restyle();
        for (QWidget *w : {static_cast<QWidget *>(_path), static_cast<QWidget *>(_total), static_cast<QWidget *>(_speed),
                           static_cast<QWidget *>(_state), static_cast<QWidget *>(_bar)})
            col->addWidget(w);
        col->addSpacing(10);
        row->addLayout(col, 1);
    }

    // The theme's colours, again after a theme change (the icon is tinted anew at the next `set`).
    void restyle()
    {
        setStyleSheet(QStringLiteral("#logRow { background: %1; border-radius: 10px; }").arg(MyTheme::current().cardColor.name()));
        _bar->setStyleSheet(QStringLiteral("QProgressBar { border-radius: 15px; background: %1; color: black; margin: 0 15px 0 0; }"
                                           "QProgressBar::chunk { border-radius: 15px; background: #0071FF; }")
                                .arg(MyTheme::current().hoverColor.name()));
        _shown.reset();
    }

    void set(const CmFileLog &e)
    {
        if (_shown && *_shown == e)
            return;
        const bool actionChanged = !_shown || _shown->action != e.action;
        _shown = e;
        if (actionChanged) {
            const QColor tint = MyTheme::tabbar().unSelectedTextColor;
            QString icon, label;
            QTransform rot;
            switch (e.action) {
            case CmFileAction::none: break;
            case CmFileAction::remoteToLocal: icon = QStringLiteral("arrow"); label = QStringLiteral("Send"); break;
            case CmFileAction::localToRemote:
                icon = QStringLiteral("arrow");
                label = QStringLiteral("Receive");
                rot.rotate(180);
                break;
            case CmFileAction::remove: icon = QStringLiteral("delete"); label = QStringLiteral("Delete"); break;
            case CmFileAction::createDir: icon = QStringLiteral("folder_new"); label = QStringLiteral("Create Folder"); break;
            case CmFileAction::rename: icon = QStringLiteral("move_file"); label = QStringLiteral("Rename"); break;
            }
            _icon->setPixmap(icon.isEmpty() ? QPixmap() : cmPixmap(icon, tint, 24).transformed(rot));
            _iconLabel->setText(label.isEmpty() ? QString() : ui::tr(label));
            _iconLabel->setVisible(!label.isEmpty());
        }
        _path->setText(e.path);
        const bool sized = e.totalSize > 0;
        const bool running = e.state == JobState::inProgress;
        const bool transfer = e.action == CmFileAction::remoteToLocal || e.action == CmFileAction::localToRemote;
        _total->setVisible(sized);
        _total->setText(ui::tr(QStringLiteral("Total")) + QLatin1Char(' ') + readableFileSize(double(e.totalSize)));
        _speed->setVisible(sized && running);
        _speed->setText(ui::tr(QStringLiteral("Speed")) + QLatin1Char(' ') + readableFileSize(e.speed) + QStringLiteral("/s"));
        _state->setVisible(transfer && !running);
        _state->setText(ui::tr(e.display()));
        _bar->setVisible(sized && running);
        const double f = sized ? double(e.finishedSize) / double(e.totalSize) : 0;
        _bar->setValue(int(f * 1000));
        _bar->setFormat(QString::number(int(std::lround(f * 100))) + QStringLiteral("%"));
    }

private:
    QLabel *_icon, *_iconLabel, *_path, *_total, *_speed, *_state;
    QProgressBar *_bar;
    std::optional<CmFileLog> _shown;
};

// The file-action log of the current file client.
class FileTransferLogPage : public QWidget {
public:
    explicit FileTransferLogPage(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("fileTransferLogPage"));
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(12, 12, 12, 12);
        _empty = new QFrame(this);
        _empty->setObjectName(QStringLiteral("noTransfers"));
        auto *ec = new QVBoxLayout(_empty);
        ec->addStretch(1);
        _emptyIcon = new QLabel(_empty);
        _emptyIcon->setAlignment(Qt::AlignCenter);
        ec->addWidget(_emptyIcon);
        ec->addSpacing(10);
        _emptyText = new QLabel(ui::tr(QStringLiteral("No transfers in progress")), _empty);
        _emptyText->setAlignment(Qt::AlignCenter);
        ec->addWidget(_emptyText);
        restyle();
        connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
            restyle();
            for (LogRow *r : _rowWidgets)
                r->restyle();
            update();
        });
        ec->addStretch(1);
        col->addWidget(_empty, 1);
        _scroll = new QScrollArea(this);
        _scroll->setWidgetResizable(true);
        _scroll->setFrameShape(QFrame::NoFrame);
        auto *inner = new QWidget;
        _rows = new QVBoxLayout(inner);
        _rows->setContentsMargins(0, 0, 0, 0);
        _rows->setSpacing(5);
        _rows->addStretch(1);
        _scroll->setWidget(inner);
        col->addWidget(_scroll, 1);
        try {
            auto &m = gFFI().cmFileModel;
            connect(&m, &CmFileModel::currentLogsChanged, this, [this] { follow(); });
        } catch (...) {
        }
        follow();
    }

private:
    void restyle()
    {
        const QColor tint = MyTheme::tabbar().unSelectedTextColor;
        _empty->setStyleSheet(QStringLiteral("#noTransfers { background: %1; border-radius: 15px; }").arg(MyTheme::current().cardColor.name()));
        _emptyIcon->setPixmap(cmPixmap(QStringLiteral("transfer"), tint, 40));
        _emptyText->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;").arg(int(14 * 1.2)).arg(tint.name()));
    }
    void follow()
    {
        QObject::disconnect(_watch);
        try {
            _list = gFFI().cmFileModel.currentLogs;
        } catch (...) {
            _list = nullptr;
        }
        if (_list)
            _watch = connect(_list.get(), &RxBase::changed, this, [this] { update(); });
        update();
    }
    void update()
    {
        const QList<CmFileLog> logs = _list ? _list->value() : QList<CmFileLog>();
        _empty->setVisible(logs.isEmpty());
        _scroll->setVisible(!logs.isEmpty());
        while (_rowWidgets.size() > logs.size())
            delete _rowWidgets.takeLast();
        while (_rowWidgets.size() < logs.size()) {
            auto *r = new LogRow(_scroll->widget());
            _rows->insertWidget(_rows->count() - 1, r);
            _rowWidgets.append(r);
        }
        for (int i = 0; i < logs.size(); ++i)
            _rowWidgets[i]->set(logs[i]);
    }
    QFrame *_empty;
    QLabel *_emptyIcon, *_emptyText;
    QScrollArea *_scroll;
    QVBoxLayout *_rows;
    QList<LogRow *> _rowWidgets;
    std::shared_ptr<CmFileLogList> _list;
    QMetaObject::Connection _watch;
};

// A tab's page: the side page to the left of the client panel, widths from the layout formula.
class CmBody : public QWidget {
public:
    CmBody(QWidget *pageArea, ConnectionManager *cm, QWidget *parent = nullptr) : QWidget(parent), _cm(cm)
    {
        setObjectName(QStringLiteral("cmBody"));
        setAutoFillBackground(true);
        const bool guard = !allowRemoteCMModification();
        _sideBox = new QWidget(this);
        _sideBox->setObjectName(QStringLiteral("sidePage"));
        auto *sl = new QVBoxLayout(_sideBox);
        sl->setContentsMargins(0, 0, 0, 0);
        _side = guard ? buildRemoteBlock(&cm->sidePageBlock, _sideBox, true, {}, this) : _sideBox;
        if (guard)
            pageArea->setFocusPolicy(Qt::NoFocus);
        _panel = guard ? buildRemoteBlock(&cm->panelBlock, pageArea, false, {}, this) : pageArea;
        _panel->setParent(this);
        _side->setParent(this);
        try {
            connect(&gFFI().chatModel, &ChatModel::changed, this, [this] { rebuildSide(); });
            connect(gFFI().serverModel.tabController.get(), &DesktopTabController::stateChanged, this, [this] { rebuildSide(); });
        } catch (...) {
        }
        rebuildSide();
    }

    void rebuildSide()
    {
        QWidget *want = nullptr;
        int kind = 0; // 0 none, 1 chat, 2 file log
        try {
            auto &s = gFFI().serverModel;
            const int i = s.tabController->state().selected;
            if (i >= 0 && i < s.clients.size())
                kind = s.clients[i]->type() == ClientType::file ? 2 : 1;
        } catch (...) {
        }
        if (kind == _kind)
            return;
        _kind = kind;
        if (_content) {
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
        const int w = width();
        const CmLayout l = cmLayout(w);
        _side->setVisible(w > 300);
        if (w > 300)
            _side->setGeometry(0, 0, l.side, height());
        _panel->setGeometry(w > 300 ? l.side : 0, 0, w > 300 ? l.panel : w, height());
    }

private:
    ConnectionManager *_cm;
    QWidget *_sideBox, *_side, *_panel;
    QPointer<QWidget> _content;
    int _kind = -1;
};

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
        if (auto *l = qobject_cast<QLabel *>(label))
            l->setTextFormat(Qt::PlainText);
        label->setParent(w);
        row->addWidget(label);
        new DelayedTip(label, key, 1000);
        bool ok = false;
        const int id = key.toInt(&ok);
        std::shared_ptr<Client> c;
        try {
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
    connect(&s, &ServerModel::changed, this, [this] { rebuild(); });
    connect(s.tabController.get(), &DesktopTabController::stateChanged, this, [this] { rebuild(); });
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
    const bool any = !server().clients.isEmpty() && server().tabController->length() > 0;
    _stack->setCurrentWidget(any ? static_cast<QWidget *>(_tab) : _waiting);
}

void ConnectionManager::pointerHandler()
{
    if (server().cancelCmHiddenTimers())
        qCInfo(lcServerPage) << "CM hidden timer has been canceled";
}

bool ConnectionManager::eventFilter(QObject *watched, QEvent *event)
{
    const auto t = event->type();
    if (t == QEvent::MouseButtonPress || t == QEvent::MouseMove || t == QEvent::HoverMove || t == QEvent::Enter) {
        if (auto *w = qobject_cast<QWidget *>(watched); w && w->window() == window() && server().hasCmHiddenTimer())
            pointerHandler();
    }
    return QWidget::eventFilter(watched, event);
}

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
    const MessageKey mk {client->peerId, client->id};
    g.chatModel.changeCurrentKey(mk);
    if (client->unread->value() > 0) {
        QTimer::singleShot(0, this, [client, mk] {
            client->unread->setValue(0);
            try {
                gFFI().chatModel.showChatPage(mk);
            } catch (...) {
            }
        });
    }
    if (QWidget *w = window(); w && w != this)
        w->setWindowTitle(getWindowNameWithId(client->peerId));
    g.cmFileModel.updateCurrentClientId(client->id);
}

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
    DesktopTabController::registerWindowController(s.tabController);
    QPointer<DesktopServerPage> self(this);
    s.tabController->onRemoved = [self](int, const QString &) {
        if (self && server().tabController->length() == 0 && cmWindowOps().close)
            cmWindowOps().close();
    };
    ServerModel::cardBuilder = [](std::shared_ptr<Client> c) { return buildConnectionCard(std::move(c)); };
    setAutoFillBackground(true);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(1, 1, 1, 1);
    setStyleSheet(QStringLiteral("#DesktopServerPage { border: 1px solid %1; }").arg(MyTheme::color().border.name()));
    _cm = new ConnectionManager(this);
    lay->addWidget(_cm);
}

DesktopServerPage::~DesktopServerPage() { ServerModel::cardBuilder = nullptr; }

void DesktopServerPage::guardWindowClose(QWidget *window)
{
    if (window)
        window->installEventFilter(this);
}

bool DesktopServerPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && watched == window()) {
        event->ignore();
        if (!_closing) {
            _closing = true;
            window()->hide();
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
        auto closing = g->serverModel.closeAll();
        auto closed = g->close();
        co_await std::move(closing);
        co_await std::move(closed);
    };
    try {
        co_await withTimeout(all(&g), std::chrono::milliseconds(closeWaitMs));
    } catch (const std::exception &e) {
        qCWarning(lcServerPage).noquote() << "Failed to disconnect the clients: " + QString::fromUtf8(e.what());
    }
    QCoreApplication::quit();
}

} // namespace vm
