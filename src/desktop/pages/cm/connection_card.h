// One client's card: its header, permission board and control panel.
#pragma once

#include "desktop/pages/cm/cm_controls.h"
#include "common/theme.h"
#include "desktop/pages/cm/cm_control_panel.h"
#include "desktop/pages/cm/cm_header.h"
#include "desktop/pages/cm/privilege_board.h"

#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace vm::cm {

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

} // namespace vm::cm
