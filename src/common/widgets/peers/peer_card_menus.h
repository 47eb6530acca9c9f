// The menus of the peer cards, one per tab, and the actions they share: the connection kinds,
// the relay switch, RDP and its settings, Wake-on-LAN, shortcut, rename, forget password,
// favourites, address books, tags, note and delete. Every menu is built anew when it opens.
#pragma once

#include "common/utils_text.h"
#include "models/peers/ab_model.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace vm {

/// One entry of a card menu, before it is turned into popup rows.
struct PeerMenuItem {
    enum class Kind { button, toggle, divider };
    Kind kind = Kind::button;
    /// The label's key (what `translate` is given), so tests can read the menu.
    QString key;
    /// The shown label.
    QString text;
    bool red = false;
    /// An icon at the right of the label.
    QString icon;
    std::function<void()> action;
    /// The RDP entry's edit icon.
    std::function<void()> iconAction;
    bool value = false;
    std::function<void(bool)> toggle;
};

/// The card of one peer on one tab; kept alive by its menu's actions while they run.
class BasePeerCard : public std::enable_shared_from_this<BasePeerCard> {
public:
    BasePeerCard(PeerPtr peer, PeerTabIndex tab) : peer(std::move(peer)), tab(tab) {}
    virtual ~BasePeerCard() = default;
    const PeerPtr peer;
    const PeerTabIndex tab;

    virtual QCoro::Task<QList<PeerMenuItem>> _buildMenuItems(QPointer<QWidget> context) = 0;
    /// Reloads the tab's list after a change (recent and favourites only).
    virtual QCoro::Task<void> _update();
    virtual QCoro::Task<QString> _getAlias(QString id);

    // The shared entries.
    QCoro::Task<QList<PeerMenuItem>> _head(QPointer<QWidget> context);
    PeerMenuItem _connectAction(QPointer<QWidget> context);
    PeerMenuItem _createShortCutAction();
    PeerMenuItem _wolAction();
    PeerMenuItem _renameAction();
    PeerMenuItem _unrememberPasswordAction();
    PeerMenuItem _rmFavAction(std::function<QCoro::Task<void>()> reload);
    PeerMenuItem _addFavAction();
    PeerMenuItem _addToAb();
    PeerMenuItem _removeAction();
    static PeerMenuItem divider();
};

class RecentPeerCard : public BasePeerCard {
public:
    using BasePeerCard::BasePeerCard;
    QCoro::Task<QList<PeerMenuItem>> _buildMenuItems(QPointer<QWidget> context) override;
    QCoro::Task<void> _update() override;
};
class FavoritePeerCard : public BasePeerCard {
public:
    using BasePeerCard::BasePeerCard;
    QCoro::Task<QList<PeerMenuItem>> _buildMenuItems(QPointer<QWidget> context) override;
    QCoro::Task<void> _update() override;
};
class DiscoveredPeerCard : public BasePeerCard {
public:
    using BasePeerCard::BasePeerCard;
    QCoro::Task<QList<PeerMenuItem>> _buildMenuItems(QPointer<QWidget> context) override;
};
class AddressBookPeerCard : public BasePeerCard {
public:
    using BasePeerCard::BasePeerCard;
    QCoro::Task<QList<PeerMenuItem>> _buildMenuItems(QPointer<QWidget> context) override;
    QCoro::Task<QString> _getAlias(QString id) override;
};
class MyGroupPeerCard : public BasePeerCard {
public:
    using BasePeerCard::BasePeerCard;
    QCoro::Task<QList<PeerMenuItem>> _buildMenuItems(QPointer<QWidget> context) override;
};

std::shared_ptr<BasePeerCard> makePeerCard(PeerTabIndex tab, PeerPtr peer);

/// Builds the card's menu and shows it at a global position over the context's window.
void showPeerCardMenu(QWidget *context, PeerPtr peer, PeerTabIndex tab, QPoint globalPos);

/// The RDP settings dialog of a peer.
void rdpSettingsDialog(const QString &id);
/// Whether an RDP port field's text may stay: empty, or a whole number 0..65535 without leading zeros.
bool isValidRdpPortText(const QString &text);

/// How these views write an on/off option: "Y", else the empty text ("N" in a custom client).
QString onOffOption(bool on);

/// Runs a core call of an action; a failure is logged and its text shown in a red toast.
/// Returns whether the call succeeded.
QCoro::Task<bool> guardedCall(QString what, QCoro::Task<void> call);
void showFailure(const QString &what, const std::exception &e);

} // namespace vm
