/*
 * Builds the context menu of a peer card for each tab and carries out what its entries do.
 * showPeerCardMenu makes a card object for the tab, the card lists plain PeerMenuItem values (a
 * common head, then its own entries), and toEntries turns these into popup entries. Clicks start
 * coroutines whose Task is dropped; QCoro starts them at once and lets them finish alone, so they
 * take arguments by value and hold the card by shared_ptr. Awaited backend writes go through
 * guardedCall, which turns an exception into a toast and false. The RDP settings dialog is here
 * too.
 */
#include "common/widgets/peers/peer_card_menus.h"

#include "common.h"
#include "common/connect.h"
#include "common/formatter/id_formatter.h"
#include "common/theme.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/peers/peer_card.h"
#include "common/widgets/peers/peer_dialog_entries.h"
#include "common/widgets/views/toast.h"
#include "common/widgets/peers/peer_tab_texts.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_tab_model.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>

Q_LOGGING_CATEGORY(lcPeerMenu, "velmoran.peermenu")

namespace vm {

// ---- failures ----

QString onOffOption(bool on)
{
    // "On" is stored as "Y" for any client. "Off" depends on the client: "N" in a custom client,
    // an empty value in others.
    if (on)
        return QStringLiteral("Y");
    bool custom = false;
    // If the check throws, custom stays false, so "off" falls back to the empty value and the
    // switch still works.
    try {
        custom = isCustomClient();
    } catch (const std::exception &) {
    }
    return custom ? QStringLiteral("N") : QString();
}

// The log line carries the name of the failed call, the toast just the exception's text, so the
// log is where to look for which call it was.
void showFailure(const QString &what, const std::exception &e)
{
    const QString text = QString::fromUtf8(e.what());
    qCWarning(lcPeerMenu).noquote() << what + QStringLiteral(" failed: ") + text;
    showToast(text, QPointF(0, 0.8), true);
}

// The caller creates the task and it is moved into this frame, so an exception that comes out
// while it is awaited ends here. A caller that gets false needs no failure toast of its own.
QCoro::Task<bool> guardedCall(QString what, QCoro::Task<void> call)
{
    try {
        co_await std::move(call);
        co_return true;
    } catch (const std::exception &e) {
        showFailure(what, e);
        co_return false;
    }
}

namespace {

using peertab::tr_; // one definition for the peer views (several are compiled as one)

// The key is the untranslated text: it serves as the translation key when no text is given, and
// later as part of the row's object name. Pass a text when the label has more than the translated
// key, such as "Terminal (beta)".
PeerMenuItem button(const char *key, std::function<void()> action, QString text = {})
{
    PeerMenuItem m;
    m.key = QString::fromLatin1(key);
    m.text = text.isEmpty() ? translate(m.key) : text;
    m.action = std::move(action);
    return m;
}

bool signedIn() { return gFFI().userModel.isLogin(); }

// True just when a book is selected, it is not the dummy and it allows writing. A true result
// therefore also tells the caller that current() is not null.
bool abWritable()
{
    const auto cur = gFFI().abModel.current();
    return cur && !cur->isDummy() && cur->canWrite();
}

QCoro::Task<void> connectWith(QPointer<QWidget> ctx, PeerPtr peer, PeerTabIndex tab, ConnectOptions flags, bool admin)
{
    // The admin switch is set before the connection starts, so that the start already finds it.
    if (admin)
        setEnvTerminalAdmin();
    // The menu's widget may be gone by the time an entry acts; the QPointer then gives null
    // instead of a dangling pointer.
    co_await connectInPeerTab(ctx.data(), peer, tab, flags);
}

QCoro::Task<bool> readRelay(QString id)
{
    QString v;
    try {
        // A failed read leaves v empty, and option2bool decides what an empty value means for this
        // option. The menu still opens, with just a debug line in the log.
        v = co_await bind().mainGetPeerOption(id, QStringLiteral("force-always-relay"));
    } catch (const std::exception &e) {
        qCDebug(lcPeerMenu).noquote() << "reading the relay option failed:" << e.what();
    }
    co_return option2bool(QStringLiteral("force-always-relay"), v);
}

QCoro::Task<void> setRelay(QString id, bool on)
{
    const QString key = QStringLiteral("force-always-relay");
    const QString value = onOffOption(on);
    // The success toast depends on the result, because guardedCall has already shown the failure.
    if (co_await guardedCall(QStringLiteral("main_set_peer_option"), bind().mainSetPeerOption(id, key, value)))
        showToast(tr_("Successful"));
}

QCoro::Task<void> createShortcut(QString id)
{
    if (co_await guardedCall(QStringLiteral("main_create_shortcut"), bind().mainCreateShortcut(id)))
        showToast(tr_("Successful"));
}

// oldAlias is the name read before the dialog opened; submitting it unchanged writes nothing and
// shows nothing.
QCoro::Task<void> doRename(std::shared_ptr<BasePeerCard> card, QString oldAlias, QString newName)
{
    if (newName == oldAlias)
        co_return;
    const QString id = card->peer->id;
    // On the address-book tab the book's alias is changed first and the local alias follows. This
    // path leaves out the toast and the _update of the other tabs.
    if (card->tab == PeerTabIndex::ab) {
        co_await gFFI().abModel.changeAlias(newName, id);
        co_await guardedCall(QStringLiteral("main_set_peer_alias"), bind().mainSetPeerAlias(id, newName));
        co_return;
    }
    if (!co_await guardedCall(QStringLiteral("main_set_peer_alias"), bind().mainSetPeerAlias(id, newName)))
        co_return;
    showToast(tr_("Successful"));
    // Virtual call: the recent and favourites cards reload their lists here so that the new name
    // shows, while the base version does nothing.
    co_await card->_update();
}

QCoro::Task<void> startRename(std::shared_ptr<BasePeerCard> card)
{
    // The alias comes from the card's own source: the stored peer option by default, the book's
    // entry for an address-book card. It both fills the dialog and serves as the old value for the
    // comparison in doRename.
    const QString alias = co_await card->_getAlias(card->peer->id);
    peerRenameDialog(alias, [card, alias](QString name) { doRename(card, alias, name); });
}

QCoro::Task<void> forgetPassword(std::shared_ptr<BasePeerCard> card)
{
    const QString id = card->peer->id;
    // An empty hash clears the one in the personal book. Its result is kept until the local
    // password is forgotten as well, and it alone picks the toast: success on any tab, failure on
    // the address-book tab.
    const bool ok = co_await gFFI().abModel.changePersonalHashPassword(id, QString());
    if (!co_await guardedCall(QStringLiteral("main_forget_password"), bind().mainForgetPassword(id)))
        co_return;
    if (ok)
        showToast(tr_("Successful"));
    else if (card->tab == PeerTabIndex::ab)
        showToast(tr_("Failed"), QPointF(0, 0.8), true);
}

// The list is read afresh at the click, not taken from when the menu was built, so changes made in
// between are kept. An ID that is no longer in it skips the write and the reload and still counts
// as success.
QCoro::Task<void> removeFav(QString id, std::function<QCoro::Task<void>()> reload)
{
    QStringList favs;
    try {
        favs = co_await bind().mainGetFav();
    } catch (const std::exception &e) {
        showFailure(QStringLiteral("main_get_fav"), e);
        // Going on with an empty list after a failed read would lose track of the stored
        // favourites, so it stops here.
        co_return;
    }
    if (favs.contains(id)) {
        favs.removeAll(id);
        if (!co_await guardedCall(QStringLiteral("main_store_fav"), bind().mainStoreFav(favs)))
            co_return;
        if (reload)
            co_await reload();
    }
    showToast(tr_("Successful"));
}

QCoro::Task<void> addFav(QString id)
{
    QStringList favs;
    try {
        favs = co_await bind().mainGetFav();
    } catch (const std::exception &e) {
        showFailure(QStringLiteral("main_get_fav"), e);
        co_return;
    }
    // The check keeps the ID from being stored twice; a peer that is already a favourite just gets
    // the success toast.
    if (!favs.contains(id)) {
        favs << id;
        if (!co_await guardedCall(QStringLiteral("main_store_fav"), bind().mainStoreFav(favs)))
            co_return;
    }
    showToast(tr_("Successful"));
}

// ok follows the removal itself, not the reload after it: a failed reload shows its own toast and
// the success toast still appears. The reload also runs when the removal failed, so the list shows
// what is really stored.
QCoro::Task<void> deletePeer(std::shared_ptr<BasePeerCard> card)
{
    const QString id = card->peer->id;
    bool ok = true;
    switch (card->tab) {
    case PeerTabIndex::recent:
        ok = co_await guardedCall(QStringLiteral("main_remove_peer"), bind().mainRemovePeer(id));
        co_await guardedCall(QStringLiteral("main_load_recent_peers"), bind().mainLoadRecentPeers());
        break;
    case PeerTabIndex::fav: {
        QStringList favs;
        try {
            favs = co_await bind().mainGetFav();
        } catch (const std::exception &e) {
            showFailure(QStringLiteral("main_get_fav"), e);
            ok = false;
        }
        // After a failed read favs is empty, so ok has to be tested before anything is written. An
        // ID missing from a list that was read leaves ok true.
        if (ok && favs.contains(id)) {
            favs.removeAll(id);
            ok = co_await guardedCall(QStringLiteral("main_store_fav"), bind().mainStoreFav(favs));
        }
        co_await guardedCall(QStringLiteral("main_load_fav_peers"), bind().mainLoadFavPeers());
        break;
    }
    case PeerTabIndex::lan:
        ok = co_await guardedCall(QStringLiteral("main_remove_discovered"), bind().mainRemoveDiscovered(id));
        co_await guardedCall(QStringLiteral("main_load_lan_peers"), bind().mainLoadLanPeers());
        break;
    case PeerTabIndex::ab: {
        QStringList ids;
        ids << id;
        co_await gFFI().abModel.deletePeers(ids);
        // Returns past the common toast at the end; the address-book model does the deletion.
        co_return;
    }
    // The group card's menu has no delete entry, so there is nothing to do for this tab.
    case PeerTabIndex::group: co_return;
    }
    if (ok)
        showToast(tr_("Successful"));
}

QCoro::Task<void> changeTags(QString id, QStringList tags)
{
    QStringList ids;
    ids << id;
    co_await gFFI().abModel.changeTagForPeers(ids, tags);
}

// The two reload choices for _rmFavAction: the favourites tab must fetch its list again to drop
// the card, while the recent and discovered tabs show the peer whether or not it is a favourite.
QCoro::Task<void> loadFav() { co_await bind().mainLoadFavPeers(); }
QCoro::Task<void> noReload() { co_return; }

void existInDialog(const QString &names)
{
    OverlayDialogManager::Builder<bool> b = [names](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) {
        auto *dlg = new CustomAlertDialog;
        auto *title = new QLabel(translate(QStringLiteral("Exist in")));
        dlg->setTitle(title);
        auto *body = new QLabel(names);
        body->setObjectName(QStringLiteral("existInNames"));
        // Book names are free text; as plain text, a name with markup in it shows as typed.
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        dlg->setContent(body, 500);
        // There is nothing to choose, so the button, submit and cancel all close the dialog with
        // true.
        auto done = [close] { close(true); };
        auto *ok = dialogButton(QStringLiteral("OK"), done);
        ok->setObjectName(QStringLiteral("dialogOk"));
        dlg->setActions({ok});
        dlg->onSubmit = done;
        dlg->onCancel = done;
        return static_cast<QWidget *>(dlg);
    };
    // The builder is passed as a parameter, not captured: a coroutine's parameters live in its
    // frame, but captures live in the lambda object, which is gone after this statement while the
    // dialog is still open.
    [](OverlayDialogManager::Builder<bool> b) -> QCoro::Task<void> {
        try {
            co_await globalDialogManager().show<bool>(b);
        } catch (const std::exception &e) {
            qCDebug(lcPeerMenu).noquote() << "exist in dialog:" << e.what();
        }
    }(b);
}

} // namespace

// ---- the card base ----

QCoro::Task<void> BasePeerCard::_update() { co_return; }

// A failed read looks like "no alias", so the rename dialog opens with an empty field.
QCoro::Task<QString> BasePeerCard::_getAlias(QString id)
{
    try {
        co_return co_await bind().mainGetPeerOption(id, QStringLiteral("alias"));
    } catch (const std::exception &e) {
        qCDebug(lcPeerMenu).noquote() << "reading the alias failed:" << e.what();
        co_return QString();
    }
}

PeerMenuItem BasePeerCard::divider()
{
    PeerMenuItem m;
    m.kind = PeerMenuItem::Kind::divider;
    return m;
}

PeerMenuItem BasePeerCard::_connectAction(QPointer<QWidget> ctx)
{
    auto self = shared_from_this();
    // With an alias the card's name is not the ID, so the entry adds it, for example "Connect
    // 123456789". Without one it is just "Connect".
    const QString text = peer->alias.isEmpty() ? tr_("Connect") : tr_("Connect") + QLatin1Char(' ') + peer->id;
    return button("Connect", [self, ctx] { connectWith(ctx, self->peer, self->tab, {}, false); }, text);
}

// The entries shared by the menus of all five cards. Each action holds self, which keeps the card
// alive after openMenu has ended, for as long as the menu or a running action needs it.
QCoro::Task<QList<PeerMenuItem>> BasePeerCard::_head(QPointer<QWidget> ctx)
{
    auto self = shared_from_this();
    QList<PeerMenuItem> out;
    out << _connectAction(ctx);
    // The outer lambda borrows locals of this frame and is used just here; the action inside
    // copies what it needs, since it runs after the frame is gone.
    auto kind = [&](const char *key, ConnectOptions flags, QString text = {}, bool admin = false) {
        return button(key, [self, ctx, flags, admin] { connectWith(ctx, self->peer, self->tab, flags, admin); }, text);
    };
    ConnectOptions f;
    f.isFileTransfer = true;
    out << kind("Transfer file", f);
    // The options are reset before the next kind, otherwise the flags would add up and one entry
    // would ask for two kinds of session.
    f = {};
    f.isViewCamera = true;
    out << kind("View camera", f);
    f = {};
    f.isTerminal = true;
    out << kind("Terminal", f, tr_("Terminal") + QStringLiteral(" (beta)"));
    const bool windows = peer->platform == QLatin1String("Windows");
    // Reuses f with isTerminal still set; the last argument makes connectWith set the admin switch
    // first.
    if (windows)
        out << kind("Terminal (Run as administrator)", f, tr_("Terminal (Run as administrator)") + QStringLiteral(" (beta)"), true);
    if (peer->platform != QLatin1String("Android")) {
        f = {};
        f.isTcpTunneling = true;
        out << kind("TCP tunneling", f);
    }
    PeerMenuItem relay;
    relay.kind = PeerMenuItem::Kind::toggle;
    relay.key = QStringLiteral("Always connect via relay");
    relay.text = translate(relay.key);
    // Read once while the menu is being built, so the menu waits for this value before it can
    // show.
    relay.value = co_await readRelay(peer->id);
    relay.toggle = [self](bool on) { setRelay(self->peer->id, on); };
    out << relay;
    if (windows) {
        f = {};
        f.isRDP = true;
        PeerMenuItem rdp = kind("RDP", f);
        rdp.icon = QStringLiteral("edit");
        // The entry itself connects; its edit icon has its own action and opens the settings
        // instead.
        rdp.iconAction = [self] { rdpSettingsDialog(self->peer->id); };
        out << rdp;
    }
    co_return out;
}

PeerMenuItem BasePeerCard::_createShortCutAction()
{
    const QString id = peer->id;
    return button("Create desktop shortcut", [id] { createShortcut(id); });
}

PeerMenuItem BasePeerCard::_wolAction()
{
    const QString id = peer->id;
    // mainWol is called directly and not awaited, so a plain try takes the place of guardedCall.
    return button("WOL", [id] {
        try {
            bind().mainWol(id);
        } catch (const std::exception &e) {
            showFailure(QStringLiteral("main_wol"), e);
        }
    });
}

PeerMenuItem BasePeerCard::_renameAction()
{
    auto self = shared_from_this();
    return button("Rename", [self] { startRename(self); });
}

PeerMenuItem BasePeerCard::_unrememberPasswordAction()
{
    auto self = shared_from_this();
    return button("Forget Password", [self] { forgetPassword(self); });
}

PeerMenuItem BasePeerCard::_rmFavAction(std::function<QCoro::Task<void>()> reload)
{
    const QString id = peer->id;
    PeerMenuItem m = button("Remove from Favorites", [id, reload] { removeFav(id, reload); });
    m.icon = QStringLiteral("star");
    return m;
}

PeerMenuItem BasePeerCard::_addFavAction()
{
    const QString id = peer->id;
    PeerMenuItem m = button("Add to Favorites", [id] { addFav(id); });
    m.icon = QStringLiteral("star_outline");
    return m;
}

PeerMenuItem BasePeerCard::_addToAb()
{
    const PeerPtr p = peer;
    // The dialog gets a list with a fresh copy of the peer, made at the click, rather than the
    // card's own object.
    return button("Add to address book", [p] { peerAddPeersToAbDialog({std::make_shared<Peer>(Peer::copy(*p))}); });
}

PeerMenuItem BasePeerCard::_removeAction()
{
    auto self = shared_from_this();
    PeerMenuItem m = button("Delete", [self] {
        // The question names the peer by its alias, or by the formatted ID when it has none, for
        // example: Delete "Office"?
        const QString name = self->peer->alias.isEmpty() ? formatID(self->peer->id) : self->peer->alias;
        const QString title = tr_("Delete") + QStringLiteral(" \"") + name + QStringLiteral("\"?");
        // The dialog gets a function that returns the task, so deletion does not begin until the
        // dialog calls it.
        peerDeleteConfirmDialog([self] { return deletePeer(self); }, title);
    });
    m.red = true;
    m.icon = QStringLiteral("delete_forever");
    return m;
}

// ---- the five cards ----

namespace {
// Runs while the menu is being built, so a failure is just logged: the "Forget Password" entry is
// left out and the menu still opens.
QCoro::Task<bool> hasPassword(QString id)
{
    try {
        co_return co_await bind().mainPeerHasPassword(id);
    } catch (const std::exception &e) {
        qCDebug(lcPeerMenu).noquote() << "main_peer_has_password failed:" << e.what();
        co_return false;
    }
}
// A failed read counts as no favourites, so the menu offers "Add to Favorites". That choice cannot
// overwrite the stored list, because addFav reads it again and stops if that fails.
QCoro::Task<QStringList> favourites()
{
    try {
        co_return co_await bind().mainGetFav();
    } catch (const std::exception &e) {
        qCDebug(lcPeerMenu).noquote() << "main_get_fav failed:" << e.what();
        co_return QStringList();
    }
}
} // namespace

QCoro::Task<QList<PeerMenuItem>> RecentPeerCard::_buildMenuItems(QPointer<QWidget> ctx)
{
    QList<PeerMenuItem> m = co_await _head(ctx);
    m << _createShortCutAction() << divider() << _renameAction();
    if (co_await hasPassword(peer->id))
        m << _unrememberPasswordAction();
    const QStringList favs = co_await favourites();
    // One entry or the other, by the list just read.
    m << (favs.contains(peer->id) ? _rmFavAction(noReload) : _addFavAction());
    if (signedIn())
        m << _addToAb();
    m << divider() << _removeAction();
    co_return m;
}

QCoro::Task<void> RecentPeerCard::_update()
{
    co_await guardedCall(QStringLiteral("main_load_recent_peers"), bind().mainLoadRecentPeers());
}

QCoro::Task<QList<PeerMenuItem>> FavoritePeerCard::_buildMenuItems(QPointer<QWidget> ctx)
{
    QList<PeerMenuItem> m = co_await _head(ctx);
    m << _createShortCutAction() << divider() << _renameAction();
    if (co_await hasPassword(peer->id))
        m << _unrememberPasswordAction();
    // A card on this tab is a favourite by definition, so the list is not asked. loadFav refreshes
    // the tab after the removal.
    m << _rmFavAction(loadFav);
    if (signedIn())
        m << _addToAb();
    m << divider() << _removeAction();
    co_return m;
}

QCoro::Task<void> FavoritePeerCard::_update()
{
    co_await guardedCall(QStringLiteral("main_load_fav_peers"), bind().mainLoadFavPeers());
}

// The one menu with wake-on-LAN. It has no rename and no password entry, which the recent and
// favourites menus do have.
QCoro::Task<QList<PeerMenuItem>> DiscoveredPeerCard::_buildMenuItems(QPointer<QWidget> ctx)
{
    QList<PeerMenuItem> m = co_await _head(ctx);
    m << _wolAction() << _createShortCutAction();
    const QStringList favs = co_await favourites();
    m << (favs.contains(peer->id) ? _rmFavAction(noReload) : _addFavAction());
    if (signedIn())
        m << _addToAb();
    m << divider() << _removeAction();
    co_return m;
}

QCoro::Task<QList<PeerMenuItem>> AddressBookPeerCard::_buildMenuItems(QPointer<QWidget> ctx)
{
    QList<PeerMenuItem> m = co_await _head(ctx);
    AbModel &ab = gFFI().abModel;
    const bool writable = abWritable();
    // No co_await lies between this and abWritable, so both see the same book. Below, cur is used
    // just where writable is true, which means it is not null.
    const auto cur = ab.current();
    m << _createShortCutAction();
    auto self = shared_from_this();
    if (writable) {
        m << divider() << _renameAction();
        // In a personal book the password is held as a hash, and with an empty hash there is
        // nothing to forget.
        if (cur->isPersonal() && !peer->hash.isEmpty())
            m << _unrememberPasswordAction();
        // A shared book has a password entry in any case; the label tells whether the peer already
        // has one there.
        if (!cur->isPersonal()) {
            const bool has = !peer->password.isEmpty();
            const char *key = has ? "Change Password" : "Set shared password";
            m << button(key, [self] { peerSetSharedAbPasswordDialog(gFFI().abModel.currentName.value(), self->peer); });
        }
        // Without tags in the book there is nothing to pick from, so the entry is left out. The
        // peer's tags are read at the click, and items that are not strings are skipped.
        if (!ab.currentAbTags().isEmpty())
            m << button("Edit Tag", [self] {
                QStringList tags;
                const Json t = gFFI().abModel.getPeerTags(self->peer->id);
                if (t.is_array())
                    for (const auto &x : t)
                        if (x.is_string())
                            tags << QString::fromStdString(x.get<std::string>());
                const QString id = self->peer->id;
                peerEditAbTagDialog(tags, [id](QStringList chosen) { return changeTags(id, chosen); });
            });
        const QString id = peer->id;
        m << button("Edit note", [id] { peerEditAbPeerNoteDialog(id); });
    }
    // The current book is taken out, since the peer is already in it. With "Home" and "Work"
    // writable and "Home" open, "Work" remains and the entry shows; with just "Home" it does not.
    QStringList others = ab.addressBooksCanWrite();
    others.removeAll(ab.currentName.value());
    if (!others.isEmpty())
        m << _addToAb();
    // The books' own names, as the server knows them.
    const QString joined = ab.idExistIn(peer->id).join(QStringLiteral(", "));
    // The names were joined while the menu was built, so the dialog shows the state of that
    // moment. This entry and the one above also appear in a read-only book.
    m << button("Exist in", [joined] { existInDialog(joined); });
    if (writable)
        m << divider() << _removeAction();
    co_return m;
}

// The book's own entry is the source here, not the local peer option. A peer no longer in the book
// gives an empty alias.
QCoro::Task<QString> AddressBookPeerCard::_getAlias(QString id)
{
    const PeerPtr p = gFFI().abModel.find(id);
    co_return p ? p->alias : QString();
}

// Group peers can be connected to or copied to an address book, but not renamed or deleted from
// here.
QCoro::Task<QList<PeerMenuItem>> MyGroupPeerCard::_buildMenuItems(QPointer<QWidget> ctx)
{
    QList<PeerMenuItem> m = co_await _head(ctx);
    m << _createShortCutAction();
    if (signedIn())
        m << _addToAb();
    co_return m;
}

std::shared_ptr<BasePeerCard> makePeerCard(PeerTabIndex tab, PeerPtr peer)
{
    switch (tab) {
    case PeerTabIndex::recent: return std::make_shared<RecentPeerCard>(std::move(peer), tab);
    case PeerTabIndex::fav: return std::make_shared<FavoritePeerCard>(std::move(peer), tab);
    case PeerTabIndex::lan: return std::make_shared<DiscoveredPeerCard>(std::move(peer), tab);
    case PeerTabIndex::ab: return std::make_shared<AddressBookPeerCard>(std::move(peer), tab);
    case PeerTabIndex::group: return std::make_shared<MyGroupPeerCard>(std::move(peer), tab);
    }
    // Reached just by a value outside the enumerators; the cases above all return, so peer has not
    // been moved from yet.
    return std::make_shared<RecentPeerCard>(std::move(peer), tab);
}

// ---- showing a menu ----

namespace {
// Finished tasks for the switch entry, whose getter and setter must return one although the values
// are at hand.
QCoro::Task<bool> constBool(bool v) { co_return v; }
QCoro::Task<void> constVoid() { co_return; }

QList<MenuEntry> toEntries(const QList<PeerMenuItem> &items)
{
    QList<MenuEntry> out;
    const QMargins padding(12, 0, 3, 0);
    for (const PeerMenuItem &it : items) {
        switch (it.kind) {
        case PeerMenuItem::Kind::divider: out << std::make_shared<MenuEntryDivider>(); break;
        case PeerMenuItem::Kind::toggle: {
            // Copies, because `it` refers into a list that is gone by the time the switch is used.
            auto toggle = it.toggle;
            const bool v = it.value;
            out << MenuEntrySwitch::create(
                it.text, [v] { return constBool(v); },
                [toggle](bool on) -> QCoro::Task<void> {
                    // Not a coroutine body of its own: the setter hands over at once.
                    if (toggle)
                        toggle(on);
                    // The change goes on in setRelay, which tells the result in a toast; the
                    // switch does not wait for it.
                    return constVoid();
                },
                true, {}, padding);
            break;
        }
        case PeerMenuItem::Kind::button: {
            const PeerMenuItem item = it;
            auto build = [item](const MenuTextStyle &style) -> QWidget * {
                auto *row = new QWidget;
                // The untranslated key gives the row the same object name in every language.
                row->setObjectName(QStringLiteral("menuEntry:") + item.key);
                auto *h = new QHBoxLayout(row);
                h->setContentsMargins(0, 0, 0, 0);
                h->setSpacing(6);
                auto *label = new QLabel(item.text);
                label->setTextFormat(Qt::PlainText);
                QString css = style.css();
                if (item.red)
                    css += QStringLiteral("color: #FF5252;");
                label->setStyleSheet(css);
                h->addWidget(label, 1);
                if (!item.icon.isEmpty()) {
                    const QColor c = item.red ? QColor(0xFF, 0x52, 0x52) : style.color;
                    // An icon with an action becomes a button of its own inside the row; without
                    // one it is a picture and the click belongs to the row.
                    if (item.iconAction) {
                        auto *b = new QToolButton;
                        b->setObjectName(QStringLiteral("menuEntryIcon:") + item.key);
                        b->setAutoRaise(true);
                        b->setIcon(QIcon(peerIcon(item.icon, c, 16)));
                        auto act = item.iconAction;
                        // This button is not the row's own action, so it has to close the menu
                        // itself, and does so before acting so that the dialog does not open under
                        // it.
                        QObject::connect(b, &QToolButton::clicked, b, [b, act] {
                            if (auto *route = PopupMenuRoute::of(b))
                                route->pop();
                            act();
                        });
                        h->addWidget(b);
                    } else {
                        auto *icon = new QLabel;
                        icon->setPixmap(peerIcon(item.icon, c, 16));
                        h->addWidget(icon);
                    }
                }
                return row;
            };
            out << std::make_shared<MenuEntryButton>(build, item.action, padding, true);
            break;
        }
        }
    }
    return out;
}

QCoro::Task<void> openMenu(QPointer<QWidget> ctx, PeerPtr peer, PeerTabIndex tab, QPoint globalPos)
{
    auto card = makePeerCard(tab, peer);
    // The card may ask the backend several times here, so the menu appears some time after the
    // click. The local shared_ptr holds the card meanwhile.
    const QList<PeerMenuItem> items = co_await card->_buildMenuItems(ctx);
    // The widget may have been destroyed during that wait; then there is no window left to show a
    // menu in.
    if (!ctx)
        co_return;
    QWidget *win = ctx->window();
    MenuConfig conf;
    conf.height = 20;
    conf.dividerHeight = 3;
    conf.accentColor = QColor::fromRgba(0xFF0071FF);
    // Mapped after the wait, so a window that moved meanwhile still gets the menu at the clicked
    // screen point. With its content at (100, 100), a click at (500, 300) becomes (400, 200).
    const QPoint local = win->mapFromGlobal(globalPos);
    showMenu(win, buildMenuEntries(toEntries(items), conf), RelativeRect::fromRect(QRectF(local, QSizeF(0, 0)), win->size()), 8);
}
} // namespace

void showPeerCardMenu(QWidget *context, PeerPtr peer, PeerTabIndex tab, QPoint globalPos)
{
    if (!context || !peer)
        return;
    // The Task is dropped on purpose: the caller returns at the first wait and the menu opens
    // later.
    openMenu(QPointer<QWidget>(context), std::move(peer), tab, globalPos);
}

// ---- RDP settings ----

bool isValidRdpPortText(const QString &text)
{
    // Empty is allowed and means that no port is set; it also lets the person clear the field.
    if (text.isEmpty())
        return true;
    // "0" and "3389" match; "007", "+80" and " 80" do not. At most five digits means the number,
    // up to 99999, fits an int.
    static const QRegularExpression re(QStringLiteral("^(0|[1-9][0-9]{0,4})$"));
    if (!re.match(text).hasMatch())
        return false;
    // The pattern alone would let 65536 to 99999 through.
    return text.toInt() <= 65535;
}

namespace {
QCoro::Task<void> rdpStore(QString id, QString port, QString user, QString password, OverlayDialogManager::Close<bool> close)
{
    QList<std::pair<QString, QString>> writes;
    writes << std::pair(QStringLiteral("rdp_port"), port.trimmed()) << std::pair(QStringLiteral("rdp_username"), user)
           << std::pair(QStringLiteral("rdp_password"), password);
    // Written one after the other, stopping at the first failure: if the user name fails, the port
    // is already stored and the password is not tried. The dialog then stays open with its input,
    // since close is reached just after the last write.
    for (const auto &w : writes) {
        const QString k = w.first, v = w.second;
        if (!co_await guardedCall(QStringLiteral("main_set_peer_option"), bind().mainSetPeerOption(id, k, v)))
            co_return;
    }
    showToast(translate(QStringLiteral("Successful")));
    close(true);
}

QCoro::Task<void> rdpOpen(QString id)
{
    int maxLen = 0;
    QString port, user, password;
    try {
        // The cap is applied in 64 bits before the cast, so a huge value cannot turn negative:
        // 10000 gives 4096, 200 stays 200.
        maxLen = int(std::min<uint64_t>(bind().mainMaxEncryptLen(), 4096));
        port = co_await bind().mainGetPeerOption(id, QStringLiteral("rdp_port"));
        user = co_await bind().mainGetPeerOption(id, QStringLiteral("rdp_username"));
        password = co_await bind().mainGetPeerOption(id, QStringLiteral("rdp_password"));
    } catch (const std::exception &e) {
        // All the values must be read before the dialog opens. Otherwise a failed read would show
        // as an empty field, and OK would store that over the real value.
        showFailure(QStringLiteral("reading the RDP settings"), e);
        co_return;
    }
    // Copies the values read above into the builder; the fields and the label helper are made when
    // the dialog manager calls it.
    OverlayDialogManager::Builder<bool> b = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) {
        auto *dlg = new CustomAlertDialog;
        dlg->setTitle(new QLabel(translate(QStringLiteral("RDP Settings"))));
        auto *body = new QWidget;
        auto *grid = new QGridLayout(body);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setColumnMinimumWidth(0, 140);
        auto label = [&](const char *key, int row) {
            auto *l = new QLabel(translate(QString::fromLatin1(key)) + QLatin1Char(':'));
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            l->setFixedWidth(140);
            grid->addWidget(l, row, 0);
        };
        label("Port", 0);
        // A stored port that does not pass the check is shown as empty, and OK then stores it as
        // empty.
        auto *portField = new QLineEdit(isValidRdpPortText(port) ? port : QString());
        portField->setObjectName(QStringLiteral("rdpPort"));
        portField->setPlaceholderText(QStringLiteral("3389"));
        // textEdited fires for the person's input and not for clear(), so this does not call
        // itself. A bad character empties the whole field: "6553" followed by "6" passes the
        // pattern but not the limit, and clears it.
        QObject::connect(portField, &QLineEdit::textEdited, portField, [portField](const QString &t) {
            if (!isValidRdpPortText(t))
                portField->clear();
        });
        grid->addWidget(portField, 0, 1);
        label("Username", 1);
        auto *userField = new QLineEdit(user);
        userField->setObjectName(QStringLiteral("rdpUsername"));
        grid->addWidget(userField, 1, 1);
        label("Password", 2);
        auto *pwRow = new QWidget;
        auto *pwl = new QHBoxLayout(pwRow);
        pwl->setContentsMargins(0, 0, 0, 0);
        auto *pwField = new QLineEdit(password);
        pwField->setObjectName(QStringLiteral("rdpPassword"));
        pwField->setEchoMode(QLineEdit::Password);
        // A limit of 0 would stop all typing, so it is set just when it is positive.
        if (maxLen > 0)
            pwField->setMaxLength(maxLen);
        pwl->addWidget(pwField, 1);
        auto *eye = new QToolButton;
        eye->setAutoRaise(true);
        eye->setIcon(QIcon(peerIcon(QStringLiteral("eye_off"), MyTheme::current().hintColor, 16)));
        QObject::connect(eye, &QToolButton::clicked, pwField, [pwField, eye] {
            // The state before the click: if it was hidden, the text becomes readable and the icon
            // changes to the open eye.
            const bool hidden = pwField->echoMode() == QLineEdit::Password;
            pwField->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
            eye->setIcon(QIcon(peerIcon(hidden ? QStringLiteral("eye") : QStringLiteral("eye_off"), MyTheme::current().hintColor, 16)));
        });
        pwl->addWidget(eye);
        grid->addWidget(pwRow, 2, 1);
        dlg->setContent(body, 500);
        // The fields are read at the moment of OK. This does not close the dialog; rdpStore does
        // that after the writes have succeeded.
        auto ok = [=] { rdpStore(id, portField->text(), userField->text(), pwField->text(), close); };
        auto cancel = [close] { close(std::nullopt); };
        DialogButtonOptions outline;
        outline.isOutline = true;
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, outline);
        c->setObjectName(QStringLiteral("dialogCancel"));
        auto *o = dialogButton(QStringLiteral("OK"), ok);
        o->setObjectName(QStringLiteral("dialogOk"));
        dlg->setActions({c, o});
        dlg->onSubmit = ok;
        dlg->onCancel = cancel;
        // Focus is set a little later, once the dialog is up. The field is the timer's context, so
        // nothing happens if the dialog is closed within the 50 ms.
        QTimer::singleShot(50, portField, [portField] { portField->setFocus(Qt::OtherFocusReason); });
        return static_cast<QWidget *>(dlg);
    };
    try {
        co_await globalDialogManager().show<bool>(b);
    } catch (const std::exception &e) {
        qCDebug(lcPeerMenu).noquote() << "RDP dialog:" << e.what();
    }
}
} // namespace

void rdpSettingsDialog(const QString &id) { rdpOpen(id); }

} // namespace vm
