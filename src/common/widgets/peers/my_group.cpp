/*
 * Shows the accessible devices: a searchable list of device groups and users beside a peers view
 * limited by it. The group model holds the search text and the selection; a tap or typing writes
 * there, and both halves follow its change signals. The pane collects changes in a zero timer,
 * then picks one of four shapes: login, network error, spinner or devices. It replaces its content
 * only when the shape changes, otherwise just the rows. The peers view listens to the model on its
 * own.
 */
#include "common/widgets/peers/my_group.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/peers/address_book.h"
#include "common/widgets/peers/peer_card.h"
#include "common/widgets/views/small_views.h"
#include "models/session/ffi.h"
#include "models/peers/group_model.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace vm {

// The search text and the selection must both let the device through. The text is compared with
// the names of the device's user and group, not with its own id, so a device whose user and group
// are both unlisted fails any non-empty search.
bool MyGroupPeerView::filter(const Peer &peer, const GroupModel &model)
{
    const QString s = model.searchAccessibleItemNameText.value().toLower();
    if (!s.isEmpty()) {
        bool hit = false;
        for (const auto &u : model.users.value())
            if (u.name == peer.loginName && (u.name.toLower().contains(s) || u.displayNameOrName().toLower().contains(s))) {
                hit = true;
                break;
            }
        // The group's name must match the text and also belong to a listed group; a name found
        // only on the device is no hit.
        if (!hit && peer.deviceGroupName.toLower().contains(s))
            for (const auto &g : model.deviceGroups.value())
                if (g.name == peer.deviceGroupName) {
                    hit = true;
                    break;
                }
        if (!hit)
            return false;
    }
    // An empty name means nothing is selected. Otherwise the flag tells which field to compare:
    // "ops" with the flag set keeps devices of the group "ops", without it those whose login name
    // is "ops".
    const QString sel = model.selectedAccessibleItemName.value();
    if (!sel.isEmpty())
        return model.isSelectedDeviceGroup.value() ? peer.deviceGroupName == sel : peer.loginName == sel;
    return true;
}

MyGroupPeerView::MyGroupPeerView(QWidget *parent)
    : PeersView(gFFI().groupModel.peersModel.get(), [](const Peer &p) { return filter(p, gFFI().groupModel); }, PeerTabIndex::group,
                parent)
{
    setObjectName(QStringLiteral("myGroupPeerView"));
    GroupModel &g = gFFI().groupModel;
    // These are the five values filter() reads. A value added there has to be added here too, or
    // the view would keep a stale list after it changes.
    for (RxBase *rx : std::initializer_list<RxBase *>{&g.selectedAccessibleItemName, &g.isSelectedDeviceGroup,
                                                      &g.searchAccessibleItemNameText, &g.users, &g.deviceGroups})
        connect(rx, &RxBase::changed, this, &PeersView::rebuild);
}

QString myGroupUserLabel(const UserPayload &user, const std::vector<UserPayload> &listed)
{
    // The count includes the user itself when it is in the list, so 1 means unique. Two users
    // showing "Ann" with the names ann1 and ann2 become "Ann (@ann1)" and "Ann (@ann2)".
    const QString label = user.displayNameOrName();
    int same = 0;
    for (const auto &u : listed)
        if (u.displayNameOrName() == label)
            ++same;
    // A display name of blanks only counts as none, and such a user keeps the plain label.
    if (same > 1 && !user.displayName.trimmed().isEmpty())
        return user.displayName + QStringLiteral(" (@") + user.name + QLatin1Char(')');
    return label;
}

QList<MyGroupRow> myGroupRows(const GroupModel &model)
{
    const QString s = model.searchAccessibleItemNameText.value().toLower();
    QList<MyGroupRow> out;
    for (const auto &g : model.deviceGroups.value())
        if (s.isEmpty() || g.name.toLower().contains(s))
            out << MyGroupRow{true, g.name, g.name};
    // Users are filtered first and labelled in a second pass, so only visible rows count as
    // duplicates. If ann1 and bob both show "Ann", searching for "bob" leaves one row, labelled
    // "Ann" without a suffix.
    std::vector<UserPayload> users;
    for (const auto &u : model.users.value())
        if (s.isEmpty() || u.name.toLower().contains(s) || u.displayNameOrName().toLower().contains(s))
            users.push_back(u);
    for (const auto &u : users)
        out << MyGroupRow{false, u.name, myGroupUserLabel(u, users)};
    return out;
}

void tapMyGroupRow(GroupModel &model, const MyGroupRow &row)
{
    // The flag is set before the name, so whoever reacts to the name already reads the kind that
    // belongs to it. Tapping the selected row stores an empty name, which filter() takes as no
    // selection.
    model.isSelectedDeviceGroup.setValue(row.isGroup);
    model.selectedAccessibleItemName.setValue(model.selectedAccessibleItemName.value() == row.name ? QString() : row.name);
}

namespace {
// One painted row of the left list. It holds a copy of its data and has no way to update it; a
// changed selection or label appears because rebuildList() makes new rows.
class RowWidget : public QWidget {
public:
    RowWidget(MyGroupRow row, bool selected, bool me) : _row(std::move(row)), _selected(selected), _me(me)
    {
        // The prefix keeps a group and a user of the same name apart.
        setObjectName((_row.isGroup ? QStringLiteral("groupRow:") : QStringLiteral("userRow:")) + _row.name);
        setFixedHeight(32);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ThemeData &t = MyTheme::current();
        // The margins leave 12 free at each side and 6 below, so 26 of the row's 32 are drawn.
        const QRect r = rect().adjusted(12, 0, -12, -6);
        if (_selected)
            p.fillRect(r, t.color.highlight);
        p.setPen(QColor(128, 128, 128, 26));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        int x = r.left();
        const int cy = r.center().y();
        if (_row.isGroup) {
            p.drawPixmap(x, cy - 10, peerIcon(QStringLiteral("device_group"), QColor::fromRgba(0xFF0071FF), 19));
        } else {
            p.setPen(Qt::NoPen);
            // The colour comes from the name, not the label, so it stays the same when the label
            // gains or loses its suffix.
            p.setBrush(str2color(_row.name, 175));
            p.drawEllipse(QRect(x, cy - 10, 20, 20));
            p.setPen(Qt::white);
            if (!_row.label.isEmpty())
                p.drawText(QRect(x, cy - 10, 20, 20), Qt::AlignCenter, _row.label.left(1).toUpper());
        }
        x += 24;
        p.setPen(t.textColor);
        const QFontMetrics fm(font());
        // The badge's space is taken off the label's width before eliding, so a long label never
        // runs under it. With a text 20 wide it is 34: a gap of 5 and a box of 29.
        const int badge = _me ? fm.horizontalAdvance(translate(QStringLiteral("Me"))) + 14 : 0;
        p.drawText(QRect(x, r.top(), r.right() - x - badge, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(_row.label, Qt::ElideRight, r.right() - x - badge));
        if (_me) {
            const QColor green = t.isDark ? QColor(0x8B, 0xE0, 0x8B) : QColor(0x2E, 0x7D, 0x32);
            const QRect b(r.right() - badge + 5, cy - 8, badge - 5, 16);
            QColor bg = green, border = green, text = green;
            bg.setAlpha(20);
            border.setAlpha(100);
            text.setAlpha(200);
            p.setPen(border);
            p.setBrush(bg);
            p.drawRoundedRect(b, 2, 2);
            p.setPen(text);
            p.drawText(b, Qt::AlignCenter, translate(QStringLiteral("Me")));
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The tap only changes the model. The list is rebuilt from the pane's timer, so this row
        // is not deleted while its own handler still runs.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            tapMyGroupRow(gFFI().groupModel, _row);
    }

private:
    MyGroupRow _row;
    bool _selected, _me;
};
} // namespace

MyGroup::MyGroup(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("myGroupPane"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    // A zero single-shot timer fires once control is back in the event loop. Several changes in a
    // row, such as the two made by one tap, therefore end in a single rebuild.
    _timer->setInterval(0);
    connect(_timer, &QTimer::timeout, this, &MyGroup::rebuild);
    FFI &g = gFFI();
    // These values decide the shape or the rows. The group load error is left out because the
    // banner is given it directly.
    for (RxBase *rx : std::initializer_list<RxBase *>{&g.userModel.userName, &g.userModel.networkError, &g.groupModel.groupLoading,
                                                      &g.groupModel.deviceGroups, &g.groupModel.users, &g.groupModel.peers,
                                                      &g.groupModel.selectedAccessibleItemName, &g.groupModel.isSelectedDeviceGroup,
                                                      &g.groupModel.searchAccessibleItemNameText})
        connect(rx, &RxBase::changed, this, &MyGroup::scheduleRebuild);
    // The first build runs at once, so the pane has content before any value changes.
    rebuild();
}

void MyGroup::scheduleRebuild() { _timer->start(); }

void MyGroup::rebuild()
{
    FFI &g = gFFI();
    GroupModel &m = g.groupModel;
    const bool empty = m.deviceGroups.value().empty() && m.users.value().empty() && m.peers.value().empty();
    // The first condition that holds wins: no user name, then a network error, then loading with
    // nothing to show. Loading while groups, users or devices are already there keeps the devices
    // shape, so a refresh does not replace them with a spinner.
    const QString shape = g.userModel.userName.value().isEmpty()           ? QStringLiteral("login")
                          : !g.userModel.networkError.value().isEmpty() ? QStringLiteral("network")
                          : m.groupLoading.value() && empty              ? QStringLiteral("spinner")
                                                                         : QStringLiteral("devices");
    // Keeping the content matters while the user types: a new search field at each letter would
    // lose the focus and the cursor position.
    if (shape == _shape && _content) {
        if (shape == QLatin1String("devices"))
            rebuildList();
        return;
    }
    if (_content)
        _content->deleteLater();
    _shape = shape;
    if (shape == QLatin1String("login")) {
        _content = buildLoginButton(this);
    } else if (shape == QLatin1String("network")) {
        _content = netWorkErrorWidget(this, &g.userModel);
    } else if (shape == QLatin1String("spinner")) {
        auto *box = new QWidget(this);
        auto *l = new QVBoxLayout(box);
        auto *bar = new QProgressBar(box);
        bar->setObjectName(QStringLiteral("groupSpinner"));
        // An empty range makes the progress bar a busy indicator without a value.
        bar->setRange(0, 0);
        bar->setFixedWidth(120);
        bar->setTextVisible(false);
        l->addStretch(1);
        l->addWidget(bar, 0, Qt::AlignCenter);
        l->addStretch(1);
        _content = box;
    } else {
        auto *body = new QWidget(this);
        auto *col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(buildErrorBanner(body, [] { gFFI().groupModel.groupLoadError.setValue(QString()); }, &m.groupLoadError, &m.groupLoading));
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        auto *panel = new QFrame(body);
        panel->setObjectName(QStringLiteral("groupPanel"));
        panel->setFixedWidth(150);
        // The id selector limits the border to the panel; a bare declaration would reach its
        // children too.
        panel->setStyleSheet(QStringLiteral("#groupPanel { border: 1px solid %1; border-radius: 12px; }").arg(MyTheme::current().cardColor.name()));
        auto *pl = new QVBoxLayout(panel);
        pl->setContentsMargins(0, 4, 0, 4);
        auto *searchRow = new QHBoxLayout;
        searchRow->setContentsMargins(8, 0, 8, 0);
        auto *icon = new QLabel(panel);
        icon->setPixmap(peerIcon(QStringLiteral("search"), MyTheme::current().hintColor, 16));
        searchRow->addWidget(icon);
        auto *search = new QLineEdit(panel);
        search->setObjectName(QStringLiteral("groupSearch"));
        search->setFrame(false);
        search->setPlaceholderText(translate(QStringLiteral("Search")));
        search->setStyleSheet(QStringLiteral("QLineEdit { font-size: 14px; background: transparent; border: none; }"));
        // setText() does not emit textEdited, so restoring the text here leaves the selection
        // alone.
        search->setText(m.searchAccessibleItemNameText.value());
        // Typing also drops the selection. Otherwise a selected row that the new text hides would
        // go on limiting the devices with nothing on screen to show why.
        connect(search, &QLineEdit::textEdited, search, [](const QString &t) {
            GroupModel &gm = gFFI().groupModel;
            gm.searchAccessibleItemNameText.setValue(t);
            gm.selectedAccessibleItemName.setValue(QString());
        });
        searchRow->addWidget(search, 1);
        pl->addLayout(searchRow);
        auto *scroll = new QScrollArea(panel);
        scroll->setObjectName(QStringLiteral("groupList"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        pl->addWidget(scroll, 1);
        row->addWidget(panel);
        row->addSpacing(12);
        row->addWidget(new MyGroupPeerView(body), 1);
        col->addLayout(row, 1);
        _content = body;
    }
    _layout->addWidget(_content);
    // This must follow the assignment of _content, because rebuildList() looks for the scroll area
    // inside it.
    if (shape == QLatin1String("devices"))
        rebuildList();
}

// Replaces all rows with new ones from the model. In the other shapes there is no "groupList" to
// find, and it does nothing.
void MyGroup::rebuildList()
{
    auto *scroll = _content ? _content->findChild<QScrollArea *>(QStringLiteral("groupList")) : nullptr;
    if (!scroll)
        return;
    GroupModel &m = gFFI().groupModel;
    auto *list = new QWidget;
    auto *col = new QVBoxLayout(list);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    const QString me = gFFI().userModel.userName.value();
    const QString sel = m.selectedAccessibleItemName.value();
    const bool selGroup = m.isSelectedDeviceGroup.value();
    // Kind and name must both agree, so a group and a user sharing a name are not highlighted
    // together. Only a user row can carry the "Me" badge.
    for (const MyGroupRow &r : myGroupRows(m))
        col->addWidget(new RowWidget(r, r.isGroup == selGroup && sel == r.name, !r.isGroup && r.name == me));
    col->addStretch(1);
    // The scroll area takes ownership of the new list and deletes the previous one at once, so no
    // pointer to an old row may be kept.
    scroll->setWidget(list);
}

} // namespace vm
