/*
 * Shows one of two panes in the address-book tab: a login button while the user name is empty,
 * otherwise the peers view. The pane is replaced whenever userName changes, and the constructor
 * builds the first one through the same path. The peers view filters by the selected tags and
 * rebuilds when the model or the intersection setting changes.
 */
#include "common/widgets/address_book.h"

#include "common.h"
#include "common/widgets/login.h"
#include "models/ffi.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace vm {

AddressBookPeersView::AddressBookPeersView(QWidget *parent)
    : PeersView(gFFI().abModel.peersModel.get(), [](const Peer &p) {
          AbModel &ab = gFFI().abModel;
          return hitTag(ab.selectedTags(), peerTagNames(p), ab.filterByIntersection.value());
      }, PeerTabIndex::ab, parent)
{
    setObjectName(QStringLiteral("addressBookPeersView"));
    AbModel &ab = gFFI().abModel;
    connect(&ab, &AbModel::changed, this, &PeersView::rebuild);
    connect(&ab.filterByIntersection, &RxBase::changed, this, &PeersView::rebuild);
}

QWidget *buildLoginButton(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *l = new QVBoxLayout(box);
    l->addStretch(1);
    auto *b = new QPushButton(translate(QStringLiteral("Login")), box);
    b->setObjectName(QStringLiteral("paneLogin"));
    // The dialog's result is dropped here; the pane is swapped only by a change of userName.
    QObject::connect(b, &QPushButton::clicked, b, [] { loginDialog(); });
    l->addWidget(b, 0, Qt::AlignCenter);
    l->addStretch(1);
    return box;
}

AddressBook::AddressBook(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("addressBookPane"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    connect(&gFFI().userModel.userName, &RxBase::changed, this, &AddressBook::rebuild);
    rebuild();
}

void AddressBook::rebuild()
{
    // Deletion waits for the event loop, because the old pane may still have code on the call
    // stack. On the first call there is none.
    if (_body)
        _body->deleteLater();
    if (gFFI().userModel.userName.value().isEmpty())
        _body = buildLoginButton(this);
    else
        _body = new AddressBookPeersView(this);
    layout()->addWidget(_body);
}

} // namespace vm
