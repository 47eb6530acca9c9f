// The permission board of a client's card: one tile per permission, each switched through the click gate.
#pragma once

#include "desktop/pages/cm/cm_controls.h"
#include "common.h"
#include "common/theme.h"
#include "common/widgets/views/ui_support.h"
#include "models/native_model.h"
#include "models/session/ffi.h"

#include <QGridLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <iterator>
#include <string_view>

#include <memory>

namespace vm::cm {

// One switchable permission: label is the untranslated text of the tooltip, icon an asset name for
// cmPixmap, name the word sent to the core, and flag selects the matching bool in Client. The
// strings are literals, so a Tile can be copied into callbacks that run later.
struct Tile {
    const char *label;
    const char *icon;
    const char *name;
    bool Client::*flag;
};

// The state lives in the shared Client and not in the tiles: a switch writes the flag there and
// build() then replaces the whole grid.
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
        // This also runs from a tile's own click, so old tiles are only scheduled for deletion;
        // the layout items belong to the caller after takeAt() and are deleted at once.
        while (QLayoutItem *it = _grid->takeAt(0)) {
            if (it->widget())
                it->widget()->deleteLater();
            delete it;
        }
        // These values stand if the first call below throws: tiles can be switched and the privacy
        // tile is left out.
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
        // Any type but camera gets the remote table. Names are compared there as string_view,
        // because comparing the plain pointers would compare addresses and not characters.
        if (_client->type() == ClientType::camera)
            tiles = {std::begin(camera), std::end(camera)};
        else
            for (const Tile &t : remote)
                if (std::string_view(t.name) != "privacy_mode" || privacy)
                    tiles.append(t);
        int i = 0;
        for (const Tile &t : tiles) {
            // Four tiles to a row: the sixth tile has i = 5 and lands in row 1, column 1.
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
        // v is fixed when the tile is built, so a second click on the same tile asks for the same
        // value again instead of toggling back. A tile that cannot be changed gets an empty
        // action, which GatedButton ignores.
        auto *b = new GatedButton(_client->id, changeable ? std::function<void()>([self, c, t, v = !on] {
            const bool before = (*c).*t.flag;
            (*c).*t.flag = v;
            // The click gate may run this after the board was replaced; c keeps the client alive,
            // but nothing here keeps the board.
            if (self)
                self->build();
            // The tile shows the new value at once; a refusal by the core puts the old one back
            // unless the user has changed it again meanwhile.
            [](std::shared_ptr<Client> c, Tile t, bool v, bool before) -> QCoro::Task<void> {
                // The coroutine captures nothing and works on its parameters, which are copied
                // into its frame; captures would die with the temporary lambda while the call is
                // still awaited.
                try {
                    co_await bind().cmSwitchPermission(c->id, QString::fromLatin1(t.name), v);
                } catch (const std::exception &e) {
                    qCWarning(lcServerPage).noquote() << QStringLiteral("Failed to switch the permission %1: %2")
                                                             .arg(QString::fromLatin1(t.name), QString::fromUtf8(e.what()));
                    // When switching on to off is refused, v is false and before is true: a flag
                    // still false goes back to true, and one already true again is left alone.
                    if ((*c).*t.flag == v) {
                        (*c).*t.flag = before;
                        try {
                            // Makes ConnectionCard rebuild, which shows the restored value even if
                            // this board has been replaced meanwhile.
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
        // A permission that is on but locked is drawn at 60% opacity, to tell it from one that can
        // be switched.
        if (on && !changeable)
            bg.setAlphaF(0.6);
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 10px; border: none; }").arg(bg.name(QColor::HexArgb)));
        b->setIcon(QIcon(cmPixmap(QString::fromLatin1(t.icon), Qt::white, 24)));
        b->setIconSize(QSize(24, 24));
        b->setMinimumSize(40, 40);
        // Undoes the pointing hand set by GatedButton, as a click here does nothing.
        if (!changeable)
            b->setCursor(Qt::ArrowCursor);
        return b;
    }

    std::shared_ptr<Client> _client;
    QGridLayout *_grid;
};

} // namespace vm::cm
