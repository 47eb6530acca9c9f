// The header of a client's card: who, what kind, its state and clock, and its side-page button.
#pragma once

#include "desktop/pages/cm/cm_controls.h"
#include "common/plain_text.h"
#include "common/utils_text.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "models/native_model.h"
#include "models/session/ffi.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace vm::cm {

// The header: who, what kind, its state and how long it has been connected, and the button
// that opens its chat or file-action log.
class CmHeader : public QFrame {
public:
    // Builds the widgets once. The kind lines and the side button's icon are settled here, while
    // refresh() later updates the state, clock, name and button visibility.
    explicit CmHeader(std::shared_ptr<Client> client, QWidget *parent) : QFrame(parent), _client(std::move(client))
    {
        setObjectName(QStringLiteral("cmHeader"));
        setStyleSheet(QStringLiteral("#cmHeader { border-radius: 10px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #1D5CC8, stop:1 #2F7FE8); } QLabel { color: white; }"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setAlignment(Qt::AlignTop);
        const QString name = _client->name;
        // The lambda draws a tile with the name's first character, or "?" for an empty name, on a
        // colour derived from the name, and works on its own copy of the name. The result may be
        // null, hence the test below.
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
        QFont nameFont = _name->font();
        nameFont.setBold(true);
        nameFont.setPixelSize(20);
        _name->setFont(nameFont);
        // Overrides the label's own minimum, which would be the width of its whole text and let a
        // long name push the card wider.
        _name->setMinimumWidth(10);
        col->addWidget(_name);
        // Each line below the name is scaled down until it fits, never wrapped or cut.
        const auto fitLine = [this](const QString &text, const char *objName, int pixelSize) {
            auto *l = new FitLabel(this);
            l->setObjectName(QLatin1String(objName));
            l->setText(text);
            QFont f = l->font();
            f.setPixelSize(pixelSize);
            // Replaces the base font that setText() above took from the label. That first fit may
            // have shrunk the font copied into f, which does not matter because the pixel size is
            // overwritten.
            l->setBaseFont(f);
            return l;
        };
        col->addWidget(fitLine(QStringLiteral("(") + _client->peerId + QStringLiteral(")"), "clientId", 14));
        const auto kindLine = [&](const QString &text, const char *objName) {
            auto *l = fitLine(text, objName, 12);
            l->setStyleSheet(QStringLiteral("color: rgba(255,255,255,180);"));
            col->addWidget(l);
        };
        const ClientType t = _client->type();
        if (t == ClientType::terminal)
            kindLine(ui::tr(QStringLiteral("Terminal")), "kindTerminal");
        if (t == ClientType::file)
            kindLine(ui::tr(QStringLiteral("File Transfer")), "kindFile");
        if (t == ClientType::camera)
            kindLine(ui::tr(QStringLiteral("View Camera")), "kindCamera");
        // Told by its target string and not by type(), so the test does not depend on the kinds
        // above.
        if (!_client->portForward.isEmpty())
            kindLine(QStringLiteral("Port Forward: ") + _client->portForward, "kindPortForward");
        col->addSpacing(10);
        auto *status = new QHBoxLayout;
        _status = new FitLabel(this);
        _status->setObjectName(QStringLiteral("clientStatus"));
        _clock = new FitLabel(this);
        _clock->setObjectName(QStringLiteral("clientClock"));
        status->addWidget(_status, 1);
        status->addSpacing(8);
        status->addWidget(_clock);
        col->addLayout(status);
        row->addLayout(col, 1);
        // The lambda holds the client by shared_ptr, because the click gate may run it after the
        // card is gone. A file client toggles the file log; any other toggles the chat page keyed
        // by its peer ID and connection ID.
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

        // Counts ticks only while the client is authorised and connected, so the clock starts from
        // zero on acceptance and stands still at its last value after a disconnect.
        connect(&_timer, &QTimer::timeout, this, [this] {
            if (_client->authorized && !_client->disconnected) {
                ++_seconds;
                refresh();
            }
        });
        _timer.start(1000);
        // The layout has not sized the name yet at this point; resizeEvent() fits it again once
        // the header gets its size.
        refresh();
    }

    // Brings the changeable parts in line with the client. It runs on clock ticks, on resize and
    // on every ConnectionCard::rebuild(), so it must stay cheap and give the same result when
    // nothing has changed.
    void refresh()
    {
        const ClientType t = _client->type();
        QString status;
        // Authorisation is tested first, so the request text wins even for a client that is also
        // marked disconnected.
        if (!_client->authorized)
            status = ui::tr(QStringLiteral("Request access to your device")) + QStringLiteral("...");
        else if (_client->disconnected)
            status = ui::tr(QStringLiteral("Disconnected"));
        else
            status = ui::tr(QStringLiteral("Connected"));
        _status->setText(status);
        _clock->setVisible(_client->authorized);
        _clock->setText(formatDurationToTime(std::chrono::seconds(_seconds)));
        // Terminal and port-forward cards get no side button, and the others get theirs only once
        // the client is authorised.
        _side->setVisible(_client->authorized && (t == ClientType::remote || t == ClientType::file || t == ClientType::camera));
        // The name in bold 20, scaled down until it fits its room (to a quarter, as the lines
        // below); only a name too long even then is cut with an ellipsis, whole in its tip.
        const int room = std::max(40, _name->contentsRect().width());
        QFont f = _name->font();
        int px = 20;
        // Tries 20 down to 6. When none of them fits, the loop ends with px at 5, a size it has
        // not put into f, which is why setPixelSize() is repeated after it.
        for (; px > 5; --px) {
            f.setPixelSize(px);
            // Whole by the measure that cuts it (fractional widths included).
            if (QFontMetrics(f).elidedText(_client->name, Qt::ElideRight, room) == _client->name)
                break;
        }
        f.setPixelSize(px);
        if (f != _name->font())
            _name->setFont(f);
        _name->setText(QFontMetrics(f).elidedText(_client->name, Qt::ElideRight, room));
        // The label's text differs from the name only when it was cut, so a name shown whole gets
        // no tip.
        _name->setToolTip(_name->text() == _client->name ? QString() : plainTextToolTip(_client->name));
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
        // Posted to the event loop so that the show finishes first; self is checked because the
        // header may be deleted before the call runs.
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
    QLabel *_name;
    FitLabel *_status, *_clock;
    GatedButton *_side;
    QTimer _timer;
    // Whole seconds counted by _timer. The count lives only in this object, so replacing the
    // header would restart the clock from zero.
    int _seconds = 0;
    bool _shown = false;
};

} // namespace vm::cm
