/*
 * Shows the address book pane: a login button, a network error or the books, depending on the
 * account's state. In the books state a left panel offers the book chooser, the tags and the
 * permission icons, beside a peers view filtered by the chosen tags. Changes in the models start a
 * zero-delay timer, so several in a row give one rebuild, which keeps the peers view and replaces
 * only the banners and left panel. Tag clicks write to the current book's selection, which the
 * peers view follows. The pane menu and the add-ID dialog act on the current book.
 */
#include "common/widgets/peers/address_book.h"

#include "common.h"
#include "common/formatter/id_formatter.h"
#include "common/plain_text.h"
#include "common/theme.h"
#include "common/widgets/peers/address_book_tag.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/account/login.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/peers/peer_card_menus.h"
#include "common/widgets/peers/peer_tab_page.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/toast.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/session/ffi.h"
#include "models/native_model.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcAbPane, "velmoran.abpane")

// The dialogs' pictures live in a resource of the static library: it is set up before first use.
static void initAbIcons() { Q_INIT_RESOURCE(ab_dialogs); }

namespace vm {

namespace {
QString tr_(const char *key) { return translate(QString::fromLatin1(key)); }
bool fixed(const QString &key)
{
    // A failed lookup counts as not fixed, so the control that asks stays usable.
    try {
        return isOptionFixed(key);
    } catch (const std::exception &) {
        return false;
    }
}
QString localOption(const QString &key)
{
    // On failure the result is empty, which differs from "Y", so a menu check based on it shows as
    // off.
    try {
        return bind().mainGetLocalOption(key);
    } catch (const std::exception &) {
        return {};
    }
}
QColor titleColor() { return MyTheme::current().titleLargeColor; }
} // namespace

AddressBookPeersView::AddressBookPeersView(QWidget *parent)
    : PeersView(gFFI().abModel.peersModel.get(), [](const Peer &p) {
          AbModel &ab = gFFI().abModel;
          const QStringList selected = ab.selectedTags();
          // With no tag chosen every peer passes: a keystroke over a long book does not read
          // each peer's tags.
          return selected.isEmpty() || hitTag(selected, peerTagNames(p), ab.filterByIntersection.value());
      }, PeerTabIndex::ab, parent)
{
    setObjectName(QStringLiteral("addressBookPeersView"));
    AbModel &ab = gFFI().abModel;
    // The tag selection lives in the book; the view filters again when it or the rule changes.
    auto follow = [this, &ab] {
        // Each book has its own selectedTags, so the old link is cut before the current book's is
        // made. Otherwise a change in a book left behind would still rebuild this view. The
        // exchange empties the stored list first, leaving room for just the new connection.
        for (const auto &c : std::exchange(_selectionConnections, {}))
            disconnect(c);
        _selectionConnections << connect(&ab.current()->selectedTags, &RxBase::changed, this, &PeersView::rebuild);
    };
    connect(&ab.currentName, &RxBase::changed, this, follow);
    // The list is watched as well as the name, because a reload may put another object behind an
    // unchanged name.
    connect(&ab.addressBooks, &RxBase::changed, this, follow);
    // The first connection is made by hand, since the signals above fire only on later changes.
    follow();
    connect(&ab.filterByIntersection, &RxBase::changed, this, &PeersView::rebuild);
}

// The stretches above and below keep the button in the vertical middle. The group pane uses this
// builder too, so a change here shows in both.
QWidget *buildLoginButton(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *l = new QVBoxLayout(box);
    l->addStretch(1);
    auto *b = new QPushButton(translate(QStringLiteral("Login")), box);
    b->setObjectName(QStringLiteral("paneLogin"));
    QObject::connect(b, &QPushButton::clicked, b, [] { loginDialog(); });
    l->addWidget(b, 0, Qt::AlignCenter);
    l->addStretch(1);
    return box;
}

// A rule outside the three known ones is shown as its number, so 7 gives "7" rather than an empty
// text.
QString shareRuleDesc(int64_t rule)
{
    switch (rule) {
    case kShareRuleRead: return tr_("Read-only");
    case kShareRuleReadWrite: return tr_("Read/Write");
    case kShareRuleFullControl: return tr_("Full Control");
    default: return QString::number(rule);
    }
}

// Puts the personal book first and sorts the rest without regard to case. For "beta", the personal
// name and "Alpha" the result is the personal name, "Alpha", "beta". The sort is stable, so "Bob"
// and "bob" keep their given order, and the personal name appears once even if it was passed
// twice.
QStringList abChooserOrder(const QStringList &names)
{
    QStringList rest = names;
    const bool personal = rest.removeAll(kPersonalAbName) > 0;
    std::stable_sort(rest.begin(), rest.end(), [](const QString &a, const QString &b) {
        return QString::compare(a.toLower(), b.toLower(), Qt::CaseSensitive) < 0;
    });
    if (personal)
        rest.prepend(kPersonalAbName);
    return rest;
}

// Decides whether entries that change the book are offered. A missing book and a dummy one both
// count as not writable.
bool currentAbWritable()
{
    const auto cur = gFFI().abModel.current();
    return cur && !cur->isDummy() && cur->canWrite();
}

// ---- the pane menu ----

namespace {
QCoro::Task<void> setLocalFlag(QString key, bool on)
{
    try {
        // The option is stored before the model changes. If storing throws, the failure is shown
        // and the model keeps its old value, so screen and store do not drift apart.
        co_await bind().mainSetLocalOption(key, onOffOption(on));
    } catch (const std::exception &e) {
        showFailure(QStringLiteral("storing ") + key, e);
        co_return;
    }
    AbModel &ab = gFFI().abModel;
    // Just these two keys have a live value in the model; any other key would be stored and
    // nothing more.
    if (key == QLatin1String("sync-ab-tags"))
        ab.sortTags.setValue(on);
    else if (key == QLatin1String("filter-ab-by-intersection"))
        ab.filterByIntersection.setValue(on);
}

QCoro::Task<void> openWebConsole()
{
    QString address;
    try {
        // The address is fetched anew for each click. A failure is only logged, and nothing opens.
        address = co_await bind().mainGetApiServer();
    } catch (const std::exception &e) {
        qCWarning(lcAbPane).noquote() << "main_get_api_server failed:" << e.what();
        co_return;
    }
    if (!isOpenableWebAddress(address)) {
        qCWarning(lcAbPane) << "the account server address is not a web address; not opened";
        co_return;
    }
    // This parses the address with the same trimming and strict mode as the check above, so what
    // is opened is what was checked.
    QDesktopServices::openUrl(QUrl(address.trimmed(), QUrl::StrictMode));
}
} // namespace

bool isOpenableWebAddress(const QString &address)
{
    // Only a web address is handed to the opener, never a local file or another scheme.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) && !url.host().isEmpty();
}

// Describes the menu as plain data, which showMenu turns into widgets. A read-only book outside
// legacy mode gives two entries, "Unselect all tags" and "Filter by intersection". A writable
// legacy book gives six: the two Add entries, "Unselect all tags", "Sort tags", "Sync with recent
// sessions" and "Filter by intersection".
QList<AbPaneMenuEntry> abPaneMenuEntries()
{
    AbModel &ab = gFFI().abModel;
    const bool writable = currentAbWritable();
    const bool legacy = ab.legacyMode.value();
    QList<AbPaneMenuEntry> out;
    auto button = [&](const char *key, std::function<void()> action) {
        AbPaneMenuEntry e;
        e.key = QString::fromLatin1(key);
        e.action = std::move(action);
        out << e;
    };
    auto check = [&](const char *key, const QString &option, std::function<void(bool)> toggle) {
        AbPaneMenuEntry e;
        e.kind = AbPaneMenuEntry::Kind::check;
        e.key = QString::fromLatin1(key);
        // The state is read from the stored option each time the list is built, and only "Y"
        // counts as on. A fixed option still shows its state but cannot be toggled.
        e.value = localOption(option) == QLatin1String("Y");
        e.enabled = !fixed(option);
        e.toggle = std::move(toggle);
        out << e;
    };
    if (writable) {
        button("Add ID", [] { addIdToCurrentAb(); });
        button("Add Tag", [] { abAddTagDialog(); });
    }
    button("Unselect all tags", [] { gFFI().abModel.unsetSelectedTags(); });
    if (legacy)
        check("Sort tags", QStringLiteral("sync-ab-tags"), [](bool on) { setLocalFlag(QStringLiteral("sync-ab-tags"), on); });
    if (writable)
        check("Sync with recent sessions", QStringLiteral("sync-ab-with-recent-sessions"), [](bool on) { gFFI().abModel.setShouldAsync(on); });
    check("Filter by intersection", QStringLiteral("filter-ab-by-intersection"),
          [](bool on) { setLocalFlag(QStringLiteral("filter-ab-by-intersection"), on); });
    // The divider belongs to the web console entry, so both come or go together.
    if (!legacy && writable) {
        AbPaneMenuEntry d;
        d.kind = AbPaneMenuEntry::Kind::divider;
        out << d;
        button("ab_web_console_tip", [] { openWebConsole(); });
    }
    return out;
}

namespace {
// The switch entry takes coroutines for its getter and setter; these two wrap a ready value and an
// already finished step.
QCoro::Task<bool> constBool(bool v) { co_return v; }
QCoro::Task<void> noWait() { co_return; }
} // namespace

void AddressBook::showMenu(QPoint globalPos)
{
    QList<MenuEntry> entries;
    const QMargins padding(12, 0, 3, 0);
    for (const AbPaneMenuEntry &e : abPaneMenuEntries()) {
        switch (e.kind) {
        case AbPaneMenuEntry::Kind::divider: entries << std::make_shared<MenuEntryDivider>(); break;
        case AbPaneMenuEntry::Kind::button: {
            // The key is copied because the label builder can run after the loop, when the
            // reference to the entry is no longer valid.
            const QString key = e.key;
            entries << std::make_shared<MenuEntryButton>([key](const MenuTextStyle &s) -> QWidget * {
                auto *l = new QLabel(translate(key));
                l->setObjectName(QStringLiteral("menuEntry:") + key);
                l->setStyleSheet(s.css());
                return l;
            }, e.action, padding, true);
            break;
        }
        case AbPaneMenuEntry::Kind::check: {
            // The switch's getter returns the value read when the menu was opened; it does not ask
            // the store again.
            const bool v = e.value;
            auto toggle = e.toggle;
            entries << MenuEntrySwitch::create(
                translate(e.key), [v] { return constBool(v); },
                [toggle](bool on) -> QCoro::Task<void> {
                    // The toggle only starts its work. The task returned to the menu is already
                    // complete, so the menu does not wait for the option to be stored.
                    if (toggle)
                        toggle(on);
                    return noWait();
                },
                true, std::make_shared<MenuReactiveBool>(e.enabled), padding);
            break;
        }
        }
    }
    QWidget *win = window();
    MenuConfig conf;
    // The anchor is a rectangle of zero size at the given point, mapped from screen to window
    // coordinates. The namespace prefix is needed because the member function of the same name
    // would otherwise be found first.
    vm::showMenu(win, buildMenuEntries(entries, conf), RelativeRect::fromRect(QRectF(win->mapFromGlobal(globalPos), QSizeF(0, 0)), win->size()), 8);
}

// ---- the pane ----

AddressBook::AddressBook(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("addressBookPane"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // Starting a running timer restarts it, so signals arriving together end in a single rebuild.
    // A sign-in that changes the user name, the book list and the current name in one go is an
    // example. The rebuild then runs from the event loop, not inside the signal of a widget it may
    // delete.
    _rebuildTimer = new QTimer(this);
    _rebuildTimer->setSingleShot(true);
    _rebuildTimer->setInterval(0);
    connect(_rebuildTimer, &QTimer::timeout, this, &AddressBook::rebuild);
    FFI &g = gFFI();
    // These are values that decide the pane's shape or are drawn in the banners and left panel.
    // Selected tags are absent on purpose of cost: the peers view and the tag chips handle them
    // without rebuilding the pane.
    for (RxBase *rx : std::initializer_list<RxBase *>{&g.userModel.userName, &g.userModel.networkError, &g.abModel.currentName,
                                                      &g.abModel.addressBooks, &g.abModel.legacyMode, &g.abModel.sortTags,
                                                      &g.abModel.listPullError, &hideAbTagsPanel()})
        connect(rx, &RxBase::changed, this, &AddressBook::scheduleRebuild);
    connect(&g.abModel, &AbModel::changed, this, &AddressBook::scheduleRebuild);
    // The first build is direct, so the pane has content when the constructor returns.
    rebuild();
}

void AddressBook::scheduleRebuild() { _rebuildTimer->start(); }

// Either replaces the whole content or refreshes parts of it. Going from login to books builds a
// new body, while a change within books keeps the body and with it the peers view. The login and
// network shapes are made anew on each call.
void AddressBook::rebuild()
{
    FFI &g = gFFI();
    // The order matters: without a user name the login button wins, even if a network error is
    // also set.
    const QString shape = g.userModel.userName.value().isEmpty()           ? QStringLiteral("login")
                          : !g.userModel.networkError.value().isEmpty() ? QStringLiteral("network")
                                                                         : QStringLiteral("books");
    if (shape != _shape || shape != QLatin1String("books") || !_content) {
        if (_content)
            _content->deleteLater();
        _shape = shape;
        if (shape == QLatin1String("login"))
            _content = buildLoginButton(this);
        else if (shape == QLatin1String("network"))
            _content = netWorkErrorWidget(this, &g.userModel);
        else
            _content = buildBody();
        _layout->addWidget(_content);
        // A new body leaves here with its banner area empty; the timer set in buildBody brings
        // control back to fill it.
        return;
    }
    // Signed in: the peers view stays; the banners and the left panel follow the book.
    auto *top = _content->findChild<QWidget *>(QStringLiteral("abPaneTop"));
    // The parts are found by object name, so these names must match those given in buildBody and
    // buildLeftPanel.
    auto *left = _content->findChild<QWidget *>(QStringLiteral("abLeftPanel"));
    if (top) {
        auto *tl = top->layout();
        // takeAt hands over the layout item but not its widget, so each is released separately.
        // The widget goes through deleteLater, as one of its own handlers might still be on the
        // stack.
        while (auto *item = tl->takeAt(0)) {
            if (item->widget())
                item->widget()->deleteLater();
            delete item;
        }
        AbModel &ab = g.abModel;
        const auto cur = ab.current();
        // The bar appears only while an empty book loads. A reload of a book that already has
        // peers shows no bar.
        if (cur->loading.value() && ab.currentAbEmpty()) {
            auto *bar = new QProgressBar(top);
            bar->setObjectName(QStringLiteral("abLoading"));
            // Equal minimum and maximum make Qt draw a busy indicator without a percentage.
            bar->setRange(0, 0);
            bar->setFixedHeight(3);
            bar->setTextVisible(false);
            tl->addWidget(bar);
        }
        auto *pullText = new Rx<QString>(ab.abPullError(), top);
        tl->addWidget(buildErrorBanner(top, [] { gFFI().abModel.clearPullErrors(); }, pullText, &cur->loading));
        // The banner's close handler holds the book weakly, so it does not keep a dropped book
        // alive. If the book is gone, closing the banner does nothing.
        std::weak_ptr<BaseAb> weak = cur;
        tl->addWidget(buildErrorBanner(top, [weak] {
            if (auto b = weak.lock())
                b->pushError.setValue(QString());
        }, &cur->pushError, &cur->loading));
    }
    if (left) {
        // The cast relies on buildBody placing the left panel directly in a QHBoxLayout.
        auto *row = static_cast<QHBoxLayout *>(left->parentWidget()->layout());
        // The position is read while the old panel is still in the row, so the new one takes the
        // same place to the left of the peers view.
        const int index = row->indexOf(left);
        left->deleteLater();
        QWidget *fresh = buildLeftPanel();
        row->insertWidget(index, fresh);
    }
}

// Builds the frame once: a banner area on top, and below it the left panel and the peers view. The
// banners must wait for a zero-delay timer, because rebuild finds them through _content, which is
// assigned only after this function returns.
QWidget *AddressBook::buildBody()
{
    auto *body = new QWidget(this);
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    auto *top = new QWidget(body);
    top->setObjectName(QStringLiteral("abPaneTop"));
    auto *tl = new QVBoxLayout(top);
    tl->setContentsMargins(0, 0, 0, 0);
    col->addWidget(top);
    auto *rowBox = new QWidget(body);
    auto *row = new QHBoxLayout(rowBox);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildLeftPanel());
    auto *view = new AddressBookPeersView(rowBox);
    // The stretch of 1 gives the peers view all the width the fixed left panel leaves.
    row->addWidget(view, 1);
    col->addWidget(rowBox, 1);
    // Fill the banners now.
    QTimer::singleShot(0, this, &AddressBook::rebuild);
    return body;
}

// Builds the panel from the current state on each call and holds no link to later changes of the
// book's name, tag list or rights. Those reach the screen through a rebuild, which calls this
// again.
QWidget *AddressBook::buildLeftPanel()
{
    AbModel &ab = gFFI().abModel;
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("abLeftPanel"));
    if (hideAbTagsPanel().value()) {
        // A hidden panel still returns a named holder of zero width. The next rebuild needs it to
        // find the place where the visible panel goes.
        holder->setFixedWidth(0);
        holder->hide();
        return holder;
    }
    // 212 pixels in total: 200 for the bordered panel and 12 for the gap on its right, set as the
    // margin below.
    holder->setFixedWidth(200 + 12);
    auto *hl = new QHBoxLayout(holder);
    hl->setContentsMargins(0, 0, 12, 0);
    auto *panel = new QFrame(holder);
    panel->setObjectName(QStringLiteral("abPanel"));
    panel->setStyleSheet(QStringLiteral("#abPanel { border: 1px solid %1; border-radius: 12px; }").arg(MyTheme::current().cardColor.name()));
    hl->addWidget(panel);
    auto *col = new QVBoxLayout(panel);
    col->setContentsMargins(0, 0, 0, 4);
    col->setSpacing(0);
    const bool legacy = ab.legacyMode.value();
    const QStringList names = ab.addressBookNames();
    const QString current = ab.currentName.value();

    // Book chooser.
    if (!legacy && names.contains(current)) {
        auto *chooser = new QToolButton(panel);
        chooser->setObjectName(QStringLiteral("abChooser"));
        chooser->setText(AbModel::translatedName(current) + QStringLiteral("  ▾"));
        chooser->setToolTip(plainTextToolTip(AbModel::translatedName(current))); // a shared book's name is the server's
        chooser->setFixedHeight(48);
        chooser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        chooser->setAutoRaise(true);
        chooser->setStyleSheet(QStringLiteral("QToolButton { font-size: 14px; border-bottom: 1px solid rgba(128,128,128,26); }"));
        // If the option is fixed, the chooser still shows the current book but cannot switch to
        // another.
        chooser->setEnabled(!fixed(QStringLiteral("current-ab-name")));
        QObject::connect(chooser, &QToolButton::clicked, chooser, [chooser] {
            auto *popup = new QWidget;
            popup->setObjectName(QStringLiteral("abChooserPopup"));
            auto *pl = new QVBoxLayout(popup);
            pl->setContentsMargins(6, 6, 6, 6);
            auto *search = new QLineEdit(popup);
            search->setObjectName(QStringLiteral("abChooserSearch"));
            search->setPlaceholderText(translate(QStringLiteral("Search")));
            pl->addWidget(search);
            auto *list = new QListWidget(popup);
            list->setObjectName(QStringLiteral("abChooserList"));
            list->setMinimumWidth(180);
            pl->addWidget(list);
            // The order is taken once, when the popup opens, and typing filters this copy.
            const QStringList order = abChooserOrder(gFFI().abModel.addressBookNames());
            // The lambda copies the list pointer and the order, since it serves as a slot after
            // the click handler has ended. An empty text matches every name.
            auto fill = [list, order](const QString &text) {
                list->clear();
                const QString s = text.toLower();
                for (int i = 0; i < order.size(); ++i) {
                    if (!order[i].toLower().contains(s))
                        continue;
                    auto *item = new QListWidgetItem(AbModel::translatedName(order[i]), list);
                    // The item shows the translated name but carries the stored one, which the
                    // click handler needs to select the book.
                    item->setData(Qt::UserRole, order[i]);
                    item->setToolTip(plainTextToolTip(AbModel::translatedName(order[i])));
                    item->setSizeHint(QSize(0, 36));
                    // A thin separator follows the personal book only when the list is unfiltered
                    // and at least one other book exists. With the personal book alone, or while
                    // searching, there is nothing to separate.
                    if (i == 0 && order[0] == kPersonalAbName && order.size() >= 2 && s.isEmpty()) {
                        auto *div = new QListWidgetItem(list);
                        div->setFlags(Qt::NoItemFlags);
                        div->setSizeHint(QSize(0, 4));
                        div->setData(Qt::UserRole + 1, true);
                    }
                }
            };
            fill(QString());
            QObject::connect(search, &QLineEdit::textChanged, list, fill);
            QObject::connect(list, &QListWidget::itemClicked, list, [list](QListWidgetItem *item) {
                const QString name = item->data(Qt::UserRole).toString();
                // The separator carries no name in this role, so it is told apart here and
                // ignored.
                if (name.isEmpty())
                    return;
                // The model switches first and the choice is stored after. If storing fails, the
                // error is shown but the chosen book stays current for this run. The pane is
                // rebuilt later through the timer, so the chooser is not replaced inside this
                // handler.
                gFFI().abModel.setCurrentName(name);
                try {
                    bind().setLocalFluxenOption(QStringLiteral("current-ab-name"), name);
                } catch (const std::exception &e) {
                    showFailure(QStringLiteral("storing the book"), e);
                }
                if (auto *route = PopupMenuRoute::of(list))
                    route->pop();
            });
            QWidget *win = chooser->window();
            // The popup is anchored at the chooser's lower left corner, in window coordinates.
            vm::showMenu(win, {popup}, RelativeRect::fromRect(QRectF(chooser->mapTo(win, QPoint(0, chooser->height())), QSizeF(0, 0)), win->size()));
            search->setFocus();
        });
        col->addWidget(chooser);
    }

    // Tags header with the pane menu.
    auto *header = new QWidget(panel);
    auto *hh = new QHBoxLayout(header);
    hh->setContentsMargins(8, legacy ? 8 : 0, legacy ? 8 : 0, 0);
    auto *title = new QLabel(tr_("Tags"), header);
    hh->addWidget(title);
    hh->addStretch(1);
    // The button's callbacks hold the pane through a QPointer and do nothing once it is destroyed.
    QPointer<AddressBook> self(this);
    // The second callback stores the point it is given in _menuPos, and the first opens the menu
    // at the point last stored.
    auto *more = new HoverAction(headerIcon(QStringLiteral("more_vert"), titleColor(), 18), [self] {
        if (self)
            self->showMenu(self->_menuPos);
    }, QString(), header, nullptr, [self](QPoint p) {
        if (self)
            self->_menuPos = p;
    });
    more->setObjectName(QStringLiteral("abPaneMenuButton"));
    hh->addWidget(more);
    col->addWidget(header);

    // Tags panel.
    const auto cur = ab.current();
    QStringList tags = cur->tags.value();
    // Sorting works on a local copy, so the book keeps its own order. It is case-sensitive: "Zoo"
    // comes before "apple".
    if (ab.sortTags.value())
        std::sort(tags.begin(), tags.end(), [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    // Added after the sort so that it stays first whatever the other tags are called.
    tags.prepend(QStringLiteral("Untagged"));
    auto *scroll = new QScrollArea(panel);
    scroll->setObjectName(QStringLiteral("abTags"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *chips = new QWidget;
    auto *wrap = new WrapLayout(chips);
    const bool writable = currentAbWritable();
    std::weak_ptr<BaseAb> weak = cur;
    for (const QString &t : tags) {
        // Each chip gets the book's own selection and toggles its tag there: a first click on
        // "work" adds it, a second removes it. The peers view listens to the same selection and
        // filters again. The weak pointer makes a click harmless to a book that no longer exists.
        auto *chip = new AddressBookTag(t, &cur->selectedTags, [weak, t] {
            if (auto b = weak.lock())
                b->selectedTags.update([&](QStringList &sel) {
                    if (sel.contains(t))
                        sel.removeAll(t);
                    else
                        sel << t;
                });
        }, writable, chips);
        wrap->addWidget(chip);
    }
    scroll->setWidget(chips);
    col->addWidget(scroll, 1);

    // Permission line.
    if (!legacy && !cur->isDummy()) {
        auto *perm = new QWidget(panel);
        perm->setObjectName(QStringLiteral("abPermission"));
        auto *pl = new QHBoxLayout(perm);
        pl->setContentsMargins(8, 0, 8, 0);
        pl->addStretch(1);
        auto icon = [&](const QString &name, const QString &tip, const char *obj) {
            auto *l = headerIcon(name, titleColor(), 12, perm);
            l->setObjectName(QString::fromLatin1(obj));
            l->setToolTip(plainTextToolTip(tip)); // the owner's name is the server's
            pl->addWidget(l);
        };
        // A personal book gets a single icon. A shared one gets up to two: one for its rule and
        // one for the owner, each left out when there is nothing to show.
        if (cur->isPersonal()) {
            icon(QStringLiteral("personal"), tr_("Personal"), "abPermissionPersonal");
        } else if (auto *shared = dynamic_cast<Ab *>(cur.get())) {
            const int64_t rule = shared->sharedProfile.rule;
            // Rules 1, 2 and 3 have a picture. Another value gives an empty name, and the icon is
            // skipped instead of being drawn without one.
            const QString ruleIcon = rule == 1 ? QStringLiteral("eye") : rule == 2 ? QStringLiteral("pencil") : rule == 3 ? QStringLiteral("shield") : QString();
            if (!ruleIcon.isEmpty())
                icon(ruleIcon, shareRuleDesc(rule), "abPermissionRule");
            if (!shared->sharedProfile.owner.isEmpty())
                icon(QStringLiteral("person"), tr_("Owner") + QStringLiteral(": ") + shared->sharedProfile.owner, "abPermissionOwner");
        }
        col->addWidget(perm);
    }
    return holder;
}

// ---- the add-ID dialog ----

namespace {
// Runs one add and reports through exactly one of fail and done, provided the dialog still exists.
// The arguments come by value so that they live in the coroutine's frame while the model works.
QCoro::Task<void> submitAddId(QPointer<QWidget> dlg, QString id, QString alias, QString password, QStringList tags, QString note,
                              std::function<void(QString)> fail, std::function<void()> done)
{
    std::optional<QString> error;
    try {
        error = co_await gFFI().abModel.addIdToCurrent(id, alias, password, tags, note);
    } catch (const std::exception &e) {
        // An exception becomes an ordinary error text, so a failed call and a refused add reach
        // the person in the same way.
        error = QString::fromUtf8(e.what());
    }
    // The dialog may have been closed during the wait. The callbacks touch its widgets, so neither
    // may run after that; an add that succeeded still stands.
    if (!dlg)
        co_return;
    if (error)
        fail(*error);
    else
        done();
}
} // namespace

namespace {
QIcon warningSign()
{
    // The function-local static registers the resource on the first call only, before the icon is
    // looked up.
    static const bool once = [] {
        initAbIcons();
        return true;
    }();
    (void)once;
    return ui::svgIcon(QStringLiteral("ab_info"), QColor::fromRgb(0xFFB300), 20);
}
} // namespace

// Opens a dialog that adds one peer to the current book. The form grows with the book: a shared
// one also asks for a password and shows a warning, and tags are offered only if the book has
// some. OK checks the ID locally, then starts submitAddId, which closes the dialog on success or
// shows the error and lets the person try again.
void addIdToCurrentAb()
{
    OverlayDialogManager::Builder<bool> b = [](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) {
        AbModel &ab = gFFI().abModel;
        const bool shared = !ab.current()->isPersonal();
        const QStringList offered = ab.currentAbTags();
        auto *dlg = new CustomAlertDialog;
        dlg->setObjectName(QStringLiteral("addIdDialog"));
        dlg->setTitle(new QLabel(tr_("Add ID")));
        auto *body = new QWidget;
        auto *grid = new QGridLayout(body);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setVerticalSpacing(8);
        grid->setHorizontalSpacing(10);
        grid->setColumnMinimumWidth(0, 100);
        grid->setColumnMinimumWidth(1, 200);
        auto label = [&](const QString &text, int row, bool star = false) {
            // The label is rich text for the sake of the red star, so the translated text is
            // escaped and cannot act as markup.
            auto *l = new QLabel((star ? QStringLiteral("<span style='color:red'>*</span>") : QString()) + text.toHtmlEscaped());
            l->setTextFormat(Qt::RichText);
            l->setStyleSheet(QStringLiteral("font-size: 14px;"));
            grid->addWidget(l, row, 0, Qt::AlignTop);
        };
        label(QStringLiteral("ID"), 0, true);
        auto *idBox = new QWidget;
        auto *idCol = new QVBoxLayout(idBox);
        idCol->setContentsMargins(0, 0, 0, 0);
        auto *idField = new QLineEdit;
        idField->setObjectName(QStringLiteral("addIdField"));
        IDTextInputFormatter::attach(idField);
        idCol->addWidget(idField);
        auto *error = new QLabel;
        error->setObjectName(QStringLiteral("addIdError"));
        error->setTextFormat(Qt::PlainText);
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: #FF5252;"));
        // Height is capped at five lines so that a long error text cannot stretch the dialog
        // without limit.
        error->setMaximumHeight(QFontMetrics(error->font()).lineSpacing() * 5);
        error->hide();
        idCol->addWidget(error);
        grid->addWidget(idBox, 0, 1);
        label(tr_("Alias"), 1);
        auto *aliasField = new QLineEdit;
        aliasField->setObjectName(QStringLiteral("addIdAlias"));
        grid->addWidget(aliasField, 1, 1);
        // Rows are counted from here because optional parts shift those below. The note is on row
        // 2 for a personal book and on row 3 when the password row comes first.
        int row = 2;
        // Stays null for a personal book; the OK handler tests it and then sends an empty
        // password.
        QLineEdit *pwField = nullptr;
        if (shared) {
            label(tr_("Password"), row);
            auto *pwBox = new QWidget;
            auto *pl = new QHBoxLayout(pwBox);
            pl->setContentsMargins(0, 0, 0, 0);
            pwField = new QLineEdit;
            pwField->setObjectName(QStringLiteral("addIdPassword"));
            pwField->setEchoMode(QLineEdit::Password);
            pl->addWidget(pwField, 1);
            auto *eye = new QToolButton;
            eye->setAutoRaise(true);
            eye->setIcon(QIcon(peerIcon(QStringLiteral("eye_off"), MyTheme::current().hintColor, 16)));
            QObject::connect(eye, &QToolButton::clicked, pwField, [pwField, eye] {
                // The echo mode itself is the state, read before the switch. If the text was
                // hidden it becomes visible and the icon turns to the open eye, and the other way
                // round.
                const bool hidden = pwField->echoMode() == QLineEdit::Password;
                pwField->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
                eye->setIcon(QIcon(peerIcon(hidden ? QStringLiteral("eye") : QStringLiteral("eye_off"), MyTheme::current().hintColor, 16)));
            });
            pl->addWidget(eye);
            grid->addWidget(pwBox, row++, 1);
        }
        label(tr_("Note"), row);
        auto *noteField = new QPlainTextEdit;
        noteField->setObjectName(QStringLiteral("addIdNote"));
        noteField->setFixedHeight(QFontMetrics(noteField->font()).lineSpacing() * 3 + 12);
        QObject::connect(noteField, &QPlainTextEdit::textChanged, noteField, [noteField] {
            const QString t = noteField->toPlainText();
            if (t.size() > 300) {
                // Signals are blocked because setPlainText would call this handler again. Pasting
                // 350 characters leaves the first 300, and the cursor is moved to the end since
                // replacing the text resets it.
                QSignalBlocker b(noteField);
                noteField->setPlainText(t.left(300));
                noteField->moveCursor(QTextCursor::End);
            }
        });
        grid->addWidget(noteField, row++, 1);
        // The choice for the new peer is kept apart from the book's selectedTags, so picking tags
        // here does not change the filter of the pane. The dialog owns it, and the chips and the
        // OK handler share it.
        auto *chosen = new Rx<QStringList>({}, dlg);
        if (!offered.isEmpty()) {
            auto *heading = new QLabel(tr_("Tags"));
            heading->setStyleSheet(QStringLiteral("font-size: 14px; margin-top: 8px; margin-bottom: 4px;"));
            grid->addWidget(heading, row++, 0, 1, 2);
            auto *chips = new QWidget;
            auto *wrap = new WrapLayout(chips);
            for (const QString &t : offered)
                wrap->addWidget(new AddressBookTag(t, chosen, [chosen, t] {
                    chosen->update([&](QStringList &l) {
                        if (l.contains(t))
                            l.removeAll(t);
                        else
                            l << t;
                    });
                }, false, chips));
            grid->addWidget(chips, row++, 0, 1, 2);
        }
        if (shared) {
            // The warning with its sign in front, as the shared-password dialog shows it.
            auto *line = new QWidget;
            line->setObjectName(QStringLiteral("addIdWarningLine"));
            auto *wl = new QHBoxLayout(line);
            wl->setContentsMargins(0, 10, 0, 10);
            auto *sign = new QLabel(line);
            sign->setObjectName(QStringLiteral("addIdWarningIcon"));
            sign->setPixmap(warningSign().pixmap(20, 20));
            wl->addWidget(sign, 0, Qt::AlignTop);
            auto *warn = new QLabel(tr_("share_warning_tip"), line);
            warn->setObjectName(QStringLiteral("addIdWarning"));
            warn->setTextFormat(Qt::PlainText);
            warn->setWordWrap(true);
            warn->setStyleSheet(QStringLiteral("font-size: 12px; color: #FFA000;"));
            wl->addWidget(warn, 1);
            grid->addWidget(line, row++, 0, 1, 2);
        }
        auto *bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setFixedHeight(3);
        bar->setTextVisible(false);
        bar->hide();
        grid->addWidget(bar, row++, 0, 1, 2);
        dlg->setContent(body, 500);
        // Turns null when the dialog is destroyed, which is how submitAddId learns that it must
        // not call back.
        QPointer<QWidget> guard(dlg);
        // One add at a time: OK, Enter and a second click while the add runs send nothing more.
        auto busy = std::make_shared<bool>(false);
        // setBusy is defined before the OK button exists, so it shares this holder, which is
        // filled once the button is made. Until then only the flag changes.
        auto okButton = std::make_shared<QPointer<QWidget>>();
        auto setBusy = [busy, okButton](bool on) {
            *busy = on;
            if (*okButton)
                (*okButton)->setEnabled(!on);
        };
        auto ok = [=] {
            if (*busy)
                return;
            bar->show();
            error->hide();
            const QString id = trimID(idField->text());
            // An empty ID closes the dialog without adding anything.
            if (id.isEmpty()) {
                close(true);
                return;
            }
            // A duplicate is caught before any request. The busy flag is not yet set here, so the
            // person can correct the ID and press OK at once.
            if (gFFI().abModel.idContainByCurrent(id)) {
                bar->hide();
                error->setText(tr_("ID already exists"));
                error->show();
                return;
            }
            setBusy(true);
            // All field values are read now, so later edits do not affect the running add. On
            // failure the flag is cleared before the error appears, which allows another try. On
            // success it stays set, as the dialog closes.
            submitAddId(guard, id, aliasField->text().trimmed(), pwField ? pwField->text() : QString(), chosen->value(),
                        noteField->toPlainText(), [bar, error, setBusy](QString text) {
                            setBusy(false);
                            bar->hide();
                            error->setText(text);
                            error->show();
                        }, [close] { close(true); });
        };
        auto cancel = [close] { close(std::nullopt); };
        DialogButtonOptions outline;
        outline.isOutline = true;
        auto *c = dialogButton(QStringLiteral("Cancel"), cancel, outline);
        c->setObjectName(QStringLiteral("dialogCancel"));
        auto *o = dialogButton(QStringLiteral("OK"), ok);
        o->setObjectName(QStringLiteral("dialogOk"));
        *okButton = o;
        dlg->setActions({c, o});
        // The dialog's own submit route shares the handler of the OK button, so the busy check
        // covers both.
        dlg->onSubmit = ok;
        dlg->onCancel = cancel;
        QTimer::singleShot(50, idField, [idField] { idField->setFocus(Qt::OtherFocusReason); });
        return static_cast<QWidget *>(dlg);
    };
    [](OverlayDialogManager::Builder<bool> b) -> QCoro::Task<void> {
        // The coroutine receives the builder as a parameter, which keeps it alive in the frame
        // while the dialog is open. Nobody awaits the task, so exceptions end here in the log.
        try {
            co_await globalDialogManager().show<bool>(b);
        } catch (const std::exception &e) {
            qCDebug(lcAbPane).noquote() << "add ID dialog:" << e.what();
        }
    }(b);
}

} // namespace vm
