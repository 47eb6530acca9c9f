// The address-book tab: the signed-in user's books with their chooser, tags and permissions at
// the left and the book's peers at the right, the pane menu and the add-ID dialog.
#pragma once

#include "common/widgets/peers/peers_view.h"

#include <QPointer>

#include <functional>
#include <QWidget>

class QTimer;
class QVBoxLayout;

namespace vm {

/// The address-book tab's peers view: the book's peers through the tag filter.
class AddressBookPeersView : public PeersView {
    Q_OBJECT
public:
    explicit AddressBookPeersView(QWidget *parent = nullptr);

private:
    QList<QMetaObject::Connection> _selectionConnections;
};

/// The centred "Login" button of the account panes.
QWidget *buildLoginButton(QWidget *parent);

/// The translated name of a share rule; any other number as itself.
QString shareRuleDesc(int64_t rule);
/// The chooser's order: "My address book" first, the rest by their lower-cased names.
QStringList abChooserOrder(const QStringList &names);
/// Whether the current book takes changes (never the placeholder).
bool currentAbWritable();

/// One entry of the pane menu, before it becomes a popup row.
struct AbPaneMenuEntry {
    enum class Kind { button, check, divider } kind = Kind::button;
    QString key;
    bool value = false;
    bool enabled = true;
    std::function<void()> action;
    std::function<void(bool)> toggle;
};
/// The pane menu's entries for the current book, in order.
QList<AbPaneMenuEntry> abPaneMenuEntries();

/// Whether the account server's address may be handed to the URL opener: http or https with a host.
bool isOpenableWebAddress(const QString &address);

/// Opens the add-ID dialog for the current book.
void addIdToCurrentAb();

class AddressBook : public QWidget {
    Q_OBJECT
public:
    explicit AddressBook(QWidget *parent = nullptr);
    void showMenu(QPoint globalPos);

private:
    void scheduleRebuild();
    void rebuild();
    QWidget *buildBody();
    QWidget *buildLeftPanel();
    QVBoxLayout *_layout;
    QPointer<QWidget> _content;
    QPoint _menuPos;
    QTimer *_rebuildTimer;
    QString _shape;
};

} // namespace vm
