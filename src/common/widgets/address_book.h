// The address-book tab: the signed-in user's books with their chooser, tags and permissions at
// the left and the book's peers at the right, and the pane menu.
#pragma once

#include "common/widgets/peers_view.h"

#include <QPointer>
#include <QWidget>

namespace vm {

/// The address-book tab's peers view: the book's peers through the tag filter.
class AddressBookPeersView : public PeersView {
    Q_OBJECT
public:
    explicit AddressBookPeersView(QWidget *parent = nullptr);
};

/// The centred "Login" button of the account panes.
QWidget *buildLoginButton(QWidget *parent);

class AddressBook : public QWidget {
    Q_OBJECT
public:
    explicit AddressBook(QWidget *parent = nullptr);

private:
    void rebuild();
    QPointer<QWidget> _body;
};

} // namespace vm
