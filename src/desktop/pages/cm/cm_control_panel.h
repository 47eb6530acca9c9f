// The control panel of a client's card: the answers to the client, by its state.
#pragma once

#include "desktop/pages/cm/cm_controls.h"
#include "app/cm_window.h"
#include "common/theme.h"
#include "common/widgets/chat/audio_input.h"
#include "common/widgets/dialogs/msg_box.h"
#include "models/native_model.h"
#include "models/session/ffi.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include <memory>

namespace vm::cm {

// The answers to a client, by its state: waiting, accepted, ended.
class CmControlPanel : public QWidget {
public:
    // The argument is moved into the member first, so the body must read _client. The layout is
    // chosen once, here: a client that changes state later needs a newly built panel.
    explicit CmControlPanel(std::shared_ptr<Client> client, QWidget *parent) : QWidget(parent), _client(std::move(client))
    {
        setObjectName(QStringLiteral("controlPanel"));
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 8);
        // The stretch takes the spare height, so the buttons added after it sit at the bottom.
        col->addStretch(1);
        // Authorization is tested before disconnection, so a client that was never authorized gets
        // the waiting buttons even if its disconnected flag is set.
        if (!_client->authorized)
            buildUnAuthorized(col);
        else if (_client->disconnected)
            buildDisconnected(col);
        else
            buildAuthorized(col);
    }

private:
    // True only if the core can elevate, the server model still shows the offer and the client is
    // a remote-control one. An exception from the core leaves the answer at false, which merely
    // omits the button.
    bool elevationOffered() const
    {
        bool can = false;
        try {
            can = bind().cmCanElevate();
        } catch (...) {
        }
        return can && server().showElevation && _client->type() == ClientType::remote;
    }
    // Static, so that click handlers can call it without capturing the panel; without an installed
    // window operation it does nothing.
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

    // Equal stretch factors share the width: two items get half each, a single one the whole row.
    // The layout makes the items children of the returned widget.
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
        // In "password" mode a click may not admit the client, so both accepting buttons are left
        // out and Cancel alone fills the row.
        const bool accept = server().approveMode != QLatin1String("password");
        // The handlers copy this shared pointer instead of capturing the panel, so the client
        // stays alive for as long as they do.
        auto c = _client;
        if (elevationOffered() && accept) {
            col->addWidget(wrapMargin(cmButton(id, QColor::fromRgba(kGreen), [c] {
                server().sendLoginResponse(c, true);
                // The offer is a flag of the server model, not of this client, so withdrawing it
                // also affects other clients' panels built afterwards.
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

    // The blocks are independent, not alternatives: a client in a voice call that also came from a
    // switch gets the call row, Switch Sides and Disconnect, in that order. Disconnect is added
    // unconditionally.
    void buildAuthorized(QVBoxLayout *col)
    {
        const int id = _client->id;
        if (_client->inVoiceCall) {
            // Audio input leaves the plain click handler empty and uses the one that receives a
            // point, because the device menu needs a position to open at.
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
            // The id is a parameter, not a capture: a coroutine frame copies its parameters, while
            // captures would vanish with the temporary lambda at the first suspension.
            [](int id) -> QCoro::Task<void> {
                try {
                    co_await bind().cmRemoveDisconnectedConnection(id);
                    // The count is asked for only after the removal has finished. If this was the
                    // last client it is 0 and the window closes; with another one left the window
                    // stays.
                    if (co_await bind().cmGetClientsLength() == 0 && cmWindowOps().close)
                        cmWindowOps().close();
                } catch (const std::exception &e) {
                    // Nobody awaits this task, so an error has to be caught and logged here or it
                    // would go unnoticed. The window then stays open.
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
                // The same two flags go to setDevice() below, so keep both calls alike when
                // changing either.
                info = co_await AudioInput::getDevicesInfo(true, true);
            } catch (const std::exception &e) {
                qCWarning(lcServerPage).noquote() << "Failed to read the audio inputs: " + QString::fromUtf8(e.what());
                co_return;
            }
            // With no device to choose, a prompt replaces the empty menu. It has its own error
            // handling because the task's result is dropped.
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
                // Only the label is shortened, to 220 pixels; the check mark and the handler use
                // the full device name.
                QAction *a = menu.addAction(fm.elidedText(d, Qt::ElideRight, 220));
                a->setCheckable(true);
                a->setChecked(d == info.current);
                QObject::connect(a, &QAction::triggered, [d] { AudioInput::setDevice(d, true, true); });
            }
            // Blocks until the menu is dismissed, which lets the menu live as a local object along
            // with its actions.
            menu.exec(at);
        }(at);
    }

    std::shared_ptr<Client> _client;
};

} // namespace vm::cm
