/*
 * Shows one peer view at a time under a header that gives way to a selection bar while several
 * peers are being chosen. The tab model holds the state: clicks change the model, and its changed
 * signal leads to onModelChanged(), which replaces the view only when another tab must be shown
 * and then refreshes the header. Tabs are numbered 0 recent, 1 favourites, 2 discovered, 3 address
 * book and 4 group. Deleting, adding favourites and tagging run as coroutines that may outlast the
 * page, so they hold it through a QPointer and end the selection mode only on success.
 */
#include "common/widgets/peers/peer_tab_page.h"

#include "common/widgets/views/ui_support.h"
#include "common.h"
#include "common/theme.h"
#include "common/widgets/peers/address_book.h"
#include "common/widgets/peers/my_group.h"
#include "common/widgets/peers/peer_card_menus.h"
#include "common/widgets/peers/peer_dialog_entries.h"
#include "common/widgets/peers/peer_tab_texts.h"
#include "common/widgets/views/toast.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/session/ffi.h"
#include "models/peers/group_model.h"
#include "models/native_model.h"
#include "models/peers/peer_tab_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcPeerTabPage, "velmoran.peertabpage")

namespace vm {

using peertab::fixed;
using peertab::titleColor;
using peertab::tr_;

// One value for the whole process, created on first use. The option is read into it when a page is
// made, and the header's tag button flips it.
Rx<bool> &hideAbTagsPanel()
{
    static Rx<bool> value{false};
    return value;
}

std::optional<PeerUiType> peerUiTypeFromOption(const QString &stored)
{
    if (stored.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qlonglong v = stored.toLongLong(&ok);
    // Only ever written as "0", "1" or "2"; a text that is no number keeps the layout.
    if (!ok)
        return std::nullopt;
    if (v == 0)
        return PeerUiType::grid;
    if (v == 1)
        return PeerUiType::tile;
    // Any number other than 0 and 1 lands here, so "2" gives the list and so does "7".
    return PeerUiType::list;
}

void loadPeerTabLocalOptions()
{
    // The two options are read in turn: if the first read throws, both values stay as they were;
    // if the second throws, the layout already read is kept. Any text but "Y" means that the tag
    // panel is shown.
    try {
        if (const auto t = peerUiTypeFromOption(bind().getLocalFluxenOption(QStringLiteral("peer-card-ui-type"))))
            peerCardUiType().setValue(*t);
        hideAbTagsPanel().setValue(bind().mainGetLocalOption(QStringLiteral("hideAbTagsPanel")) == QLatin1String("Y"));
    } catch (const std::exception &e) {
        qCWarning(lcPeerTabPage).noquote() << "loading the view options failed:" << e.what();
    }
}

// ---- the page ----

PeerTabPage::PeerTabPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("peerTabPage"));
    _model = &gFFI().peerTabModel;
    _peerTabVisibleFixed = fixed("peer-tab-visible");
    // Must come before the header is built, because the tag button's flags take their first value
    // from the option loaded here.
    loadPeerTabLocalOptions();

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _headerStack = new QStackedWidget(this);
    _headerStack->setFixedHeight(32);
    col->addWidget(_headerStack);

    _header = new QWidget(_headerStack);
    _header->setObjectName(QStringLiteral("peerTabHeader"));
    auto *h = new QHBoxLayout(_header);
    h->setContentsMargins(0, 0, 12, 0);
    h->setSpacing(0);
    _switchBar = new PeerTabSwitchBar(this);
    h->addWidget(_switchBar, 1);
    _search = new PeerSearchBar(_header);
    h->addWidget(_search);
    h->addSpacing(13);
    AbModel *ab = &gFFI().abModel;
    GroupModel *group = &gFFI().groupModel;
    QPointer<PeerTabPage> self(this);
    // The address book's loading state is a computed value, while RefreshWidget wants an Rx to
    // watch. This one is owned by the page and recomputed at each change of the address book
    // model; the group model already has such an Rx.
    auto *abSpin = new Rx<bool>(false, this);
    auto followAb = [ab, abSpin] { abSpin->setValue(ab->currentAbLoading()); };
    connect(ab, &AbModel::changed, abSpin, followAb);
    // Passing nullopt marks a refresh asked for by the user, which loadTab() answers with a fuller
    // pull than a mere tab change.
    _abRefresh = new RefreshWidget([self] {
        if (self)
            self->loadTab(3, std::nullopt);
    }, abSpin, _header);
    _abRefresh->setObjectName(QStringLiteral("abRefresh"));
    h->addWidget(_abRefresh);
    _groupRefresh = new RefreshWidget([self] {
        if (self)
            self->loadTab(4, std::nullopt);
    }, &group->groupLoading, _header);
    _groupRefresh->setObjectName(QStringLiteral("groupRefresh"));
    h->addWidget(_groupRefresh);
    _select = new HoverAction(headerIcon(QStringLiteral("checkbox_outline"), titleColor(), 18), [this] {
        _model->setMultiSelectionMode(true);
    }, tr_("Select"), _header);
    _select->setObjectName(QStringLiteral("peerSelect"));
    h->addWidget(_select);
    _viewChooser = new PeerViewDropdown(_header);
    h->addWidget(_viewChooser);
    _sortChooser = new PeerSortDropdown(_header);
    h->addWidget(_sortChooser);
    auto *shown = new Rx<bool>(!hideAbTagsPanel().value(), this);
    connect(&hideAbTagsPanel(), &RxBase::changed, shown, [shown] { shown->setValue(!hideAbTagsPanel().value()); });
    // Highlighted while the panel is shown: the hover box shows whenever this is false.
    auto *hiddenFlag = new Rx<bool>(hideAbTagsPanel().value(), this);
    connect(&hideAbTagsPanel(), &RxBase::changed, hiddenFlag, [hiddenFlag] { hiddenFlag->setValue(hideAbTagsPanel().value()); });
    _toggleTags = new HoverAction(headerIcon(QStringLiteral("tag"), titleColor(), 18), [] {
        // The current state is a parameter, not a capture: the lambda is a temporary that is gone
        // once the coroutine first suspends, while parameters are kept in the coroutine's frame.
        [](bool hidden) -> QCoro::Task<void> {
            try {
                co_await bind().mainSetLocalOption(QStringLiteral("hideAbTagsPanel"), hidden ? onOffOption(false) : QStringLiteral("Y"));
            } catch (const std::exception &e) {
                showFailure(QStringLiteral("storing the tag panel option"), e);
                co_return;
            }
            // Flipped only after the option is stored, so a failed write leaves the panel as it
            // was. With the panel hidden, the "off" text is stored and the flag then becomes
            // false.
            hideAbTagsPanel().setValue(!hidden);
        }(hideAbTagsPanel().value());
    }, tr_("Toggle Tags"), _header, hiddenFlag);
    _toggleTags->setObjectName(QStringLiteral("toggleTags"));
    h->addWidget(_toggleTags);
    _headerStack->addWidget(_header);

    _selectionBar = new QWidget(_headerStack);
    _selectionBar->setObjectName(QStringLiteral("peerSelectionBar"));
    new QHBoxLayout(_selectionBar);
    _headerStack->addWidget(_selectionBar);

    auto *area = new QWidget(this);
    _viewBox = new QVBoxLayout(area);
    _viewBox->setContentsMargins(0, 12, 0, 12);
    col->addWidget(area, 1);

    connect(_model, &PeerTabModel::changed, this, &PeerTabPage::onModelChanged);
    // The user name stands for the login state, which decides some buttons of the selection bar;
    // updateHeader() rebuilds that bar while it is in use.
    connect(&gFFI().userModel.userName, &RxBase::changed, this, &PeerTabPage::updateHeader);
    // Writable books and tags also decide which selection buttons exist, so the bar is rebuilt,
    // but only while it is showing.
    connect(ab, &AbModel::changed, this, [this] {
        if (_multi)
            rebuildSelectionBar();
    });
    qApp->installEventFilter(this);
    // The first build is done by hand, since the model need not signal a change after the page is
    // made.
    rebuildView();
    updateHeader();
}

PeerTabPage::~PeerTabPage()
{
    *_alive = false;
    qApp->removeEventFilter(this);
}

bool PeerTabPage::eventFilter(QObject *o, QEvent *e)
{
    // Shift ranges of the selection follow the key wherever the focus is.
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        auto *ke = static_cast<QKeyEvent *>(e);
        if (ke->key() == Qt::Key_Shift)
            _model->setShiftDown(e->type() == QEvent::KeyPress);
    }
    // This filter sees the events of the whole application, so it must not consume them; returning
    // true would stop the key from reaching its widget.
    return QWidget::eventFilter(o, e);
}

PeersView *PeerTabPage::currentPeersView() const
{
    // Tabs 0 to 2 use a PeersView directly; for the other tabs it is looked up among the
    // descendants of the view. Callers must expect null, both with no view at all and when none is
    // found.
    if (!_view)
        return nullptr;
    if (auto *v = qobject_cast<PeersView *>(_view))
        return v;
    return _view->findChild<PeersView *>();
}

QCoro::Task<void> PeerTabPage::loadTab(int index, std::optional<bool> hint)
{
    // Only the presence of the hint counts, not its value: a hint of false from a tab change gives
    // pullAb() or pull(false), and nullopt gives the listAndCurrent pull or pull(true). Other tabs
    // do nothing here. Exceptions end in the log, so callers may drop the task.
    try {
        if (index == 3) {
            if (hint)
                co_await gFFI().abModel.pullAb();
            else
                co_await gFFI().abModel.pullAb(ForcePullAb::listAndCurrent);
        } else if (index == 4) {
            co_await gFFI().groupModel.pull(!hint.has_value());
        }
    } catch (const std::exception &e) {
        qCWarning(lcPeerTabPage).noquote() << "reloading the tab failed:" << e.what();
    }
}

QCoro::Task<void> PeerTabPage::handleTabSelection(int index)
{
    if (index < 0 || index >= PeerTabModel::kTabCount)
        co_return;
    // The cached peers belong to the tab being left, so they are emptied before the switch.
    // Choosing the current tab again keeps them, yet still pulls tabs 3 and 4.
    if (index != _model->currentTab)
        _model->setCurrentTabCachedPeers({});
    _model->setCurrentTab(index);
    if (index == 3 || index == 4)
        co_await loadTab(index, false);
}

void PeerTabPage::showVisibilityMenu(QPoint globalPos)
{
    QPointer<PeerTabPage> self(this);
    showRightMenu([self]() -> QWidget * {
        auto *menu = new QFrame;
        menu->setObjectName(QStringLiteral("peerTabVisibilityMenu"));
        menu->setFrameShape(QFrame::StyledPanel);
        auto *col = new QVBoxLayout(menu);
        col->setContentsMargins(8, 8, 8, 8);
        // The page may be gone by the time the menu is built; an empty frame is returned then, as
        // the builder has to give a widget.
        if (!self)
            return menu;
        PeerTabModel *m = self->_model;
        for (int tab : m->tabOrder) {
            // Disabled tabs are left out, but hidden ones are listed, since this is where they can
            // be shown again. When the option is fixed the boxes still show the state but cannot
            // be changed.
            if (tab < 0 || tab >= PeerTabModel::kTabCount || !m->tabEnabled[size_t(tab)])
                continue;
            auto *box = new QCheckBox(PeerTabModel::tabTooltip(tab), menu);
            box->setObjectName(QStringLiteral("tabVisible%1").arg(tab));
            box->setChecked(m->isVisible[size_t(tab)]);
            box->setEnabled(!self->_peerTabVisibleFixed);
            QObject::connect(box, &QCheckBox::toggled, menu, [m, tab](bool on) { m->setTabVisible(tab, on); });
            col->addWidget(box);
        }
        return menu;
    }, globalPos, this);
}

void PeerTabPage::mousePressEvent(QMouseEvent *e)
{
    // An empty area (every tab hidden) brings the visibility menu back.
    if (e->button() == Qt::RightButton && _model->visibleEnabledOrderedIndexs().isEmpty())
        showVisibilityMenu(e->globalPosition().toPoint());
}

void PeerTabPage::onModelChanged()
{
    const QList<int> visible = _model->visibleEnabledOrderedIndexs();
    // Uses the same code as _viewTab: a tab number, -1 for no visible tab, -2 for a current tab
    // that is not visible. With tabs 0 and 3 visible, current tab 3 gives 3 and current tab 2
    // gives -2. Changes that leave this value alone, such as a new selection, keep the existing
    // view.
    const int want = visible.isEmpty() ? -1 : (visible.contains(_model->currentTab) ? _model->currentTab : -2);
    if (want != _viewTab)
        rebuildView();
    _switchBar->updateGeometry();
    _switchBar->update();
    updateHeader();
}

QWidget *PeerTabPage::buildView(int tab, QWidget *parent)
{
    PeerTabModel *m = _model;
    Q_UNUSED(m);
    FFI &g = gFFI();
    switch (tab) {
    case 0: {
        auto *v = new PeersView(&g.recentPeersModel, {}, PeerTabIndex::recent, parent);
        // The load is not awaited: the view is returned at once and the call goes on by itself,
        // with guardedCall() reporting a failure.
        guardedCall(QStringLiteral("main_load_recent_peers"), bind().mainLoadRecentPeers());
        return v;
    }
    case 1: {
        auto *v = new PeersView(&g.favoritePeersModel, {}, PeerTabIndex::fav, parent);
        guardedCall(QStringLiteral("main_load_fav_peers"), bind().mainLoadFavPeers());
        return v;
    }
    case 2: {
        auto *v = new PeersView(&g.lanPeersModel, {}, PeerTabIndex::lan, parent);
        [](QPointer<QWidget> v) -> QCoro::Task<void> {
            // Discovery starts only once the known peers have loaded without error and if the view
            // still exists, so leaving the tab early does not start it.
            if (co_await guardedCall(QStringLiteral("main_load_lan_peers"), bind().mainLoadLanPeers()) && v)
                co_await guardedCall(QStringLiteral("main_discover"), bind().mainDiscover());
        }(v);
        return v;
    }
    case 3: return new AddressBook(parent);
    case 4: return new MyGroup(parent);
    default: return new QWidget(parent);
    }
}

void PeerTabPage::rebuildView()
{
    if (_view) {
        // deleteLater() keeps the old view until control returns to the event loop, which matters
        // if the view itself caused this call. Hiding it now keeps it from sharing the area with
        // its successor until then.
        _view->hide();
        _view->deleteLater();
        _view = nullptr;
    }
    const QList<int> visible = _model->visibleEnabledOrderedIndexs();
    // The area stays empty here and _view stays null; a right click on the page then opens the
    // visibility menu.
    if (visible.isEmpty()) {
        _viewTab = -1;
        return;
    }
    int tab = _model->currentTab;
    if (!visible.contains(tab)) {
        qCDebug(lcPeerTabPage) << "should not happen! currentTab not in visibleIndexs";
        // Tab 0 only fills the gap until a visible tab is chosen. With tabs 1 and 3 visible and 2
        // current, _viewTab becomes -2 and the timer selects tab 1. The model's signal then makes
        // onModelChanged() compare 1 with -2 and rebuild.
        tab = 0;
        _viewTab = -2;
        QPointer<PeerTabPage> self(this);
        // Put off to the next event loop pass because this may be running inside the model's own
        // changed signal. The visible tabs are read again then, as they may have changed or run
        // out.
        QTimer::singleShot(0, this, [self] {
            if (self && !self->_model->visibleEnabledOrderedIndexs().isEmpty())
                self->_model->setCurrentTab(self->_model->visibleEnabledOrderedIndexs().first());
        });
    } else {
        // Set before buildView(), so a model change raised during the build finds the tab already
        // recorded and does not start a second one.
        _viewTab = tab;
    }
    // Made in its place: a finished view moved in takes the application's style sheet again.
    _view = buildView(tab, _viewBox->parentWidget());
    _viewBox->addWidget(_view);
    _view->show();
}

void PeerTabPage::updateHeader()
{
    const bool multi = _model->multiSelectionMode;
    // True on entering or leaving the mode and on any update while it lasts, so the count and
    // buttons follow the selection. In normal mode the stack is left alone.
    if (multi != _multi || multi) {
        _multi = multi;
        if (multi)
            rebuildSelectionBar();
        _headerStack->setCurrentWidget(multi ? _selectionBar : _header);
    }
    const int tab = _model->currentTab;
    ui::setShown(_abRefresh, tab == 3);
    ui::setShown(_groupRefresh, tab == 4);
    // Without cached peers in the current tab there is nothing to select, so the button is hidden.
    ui::setShown(_select, !_model->currentTabCachedPeers.empty());
    ui::setShown(_sortChooser, tab != 0);
    ui::setShown(_toggleTags, tab == 3);
}

// ---- the multi-selection bar ----

void PeerTabPage::rebuildSelectionBar()
{
    auto *lay = static_cast<QHBoxLayout *>(_selectionBar->layout());
    // takeAt() hands over the layout item but not its widget, so both need deleting; spacers have
    // no widget. The widget goes through deleteLater() because its own click may have led here, as
    // with Select All.
    while (auto *item = lay->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    lay->setContentsMargins(0, 0, 12, 0);
    lay->setSpacing(0);
    const int tab = _model->currentTab;
    const bool any = !_model->selectedPeers.empty();
    FFI &g = gFFI();
    const bool login = g.userModel.isLogin();
    QPointer<PeerTabPage> self(this);
    // This helper captures locals by reference and so may only be called within this function. The
    // taps live on in the buttons, which is why they capture the guarded page pointer by value.
    auto action = [&](const char *name, const QString &icon, const QColor &c, const char *tip, std::function<void()> tap, bool gap) {
        if (gap)
            lay->addSpacing(6);
        auto *a = new HoverAction(headerIcon(icon, c, 18), std::move(tap), tr_(tip), _selectionBar);
        a->setObjectName(QString::fromLatin1(name));
        lay->addWidget(a);
    };
    if (any) {
        // Group peers cannot be deleted from here; runDelete() likewise does nothing for tab 4.
        if (tab != 4)
            action("selectionDelete", QStringLiteral("delete"), QColor(0xFF, 0x52, 0x52), "Delete", [self] {
                if (self)
                    self->deleteSelection();
            }, false);
        if (tab == 0)
            action("selectionFav", QStringLiteral("star_outline"), titleColor(), "Add to Favorites", [self] {
                if (self)
                    self->addSelectionToFav();
            }, true);
        QStringList books = g.abModel.addressBooksCanWrite();
        // The open book is no target for its own peers. With "Work" and "Home" writable and "Work"
        // open, "Home" remains; if only "Work" is writable, the button is not shown.
        if (tab == 3)
            books.removeAll(g.abModel.currentName.value());
        if (login && !books.isEmpty())
            action("selectionAddToAb", QStringLiteral("address_book"), titleColor(), "Add to address book", [self] {
                if (self)
                    self->addSelectionToAb();
            }, true);
        if (login && tab == 3 && !g.abModel.currentAbTags().isEmpty())
            action("selectionTags", QStringLiteral("tag"), titleColor(), "Edit Tag", [self] {
                if (self)
                    self->editSelectionTags();
            }, true);
    }
    lay->addStretch(1);
    auto *count = new QLabel(QString::number(_model->selectedPeers.size()) + QLatin1Char(' ') + tr_("Selected"), _selectionBar);
    count->setObjectName(QStringLiteral("selectionCount"));
    lay->addWidget(count);
    // Offered while something is left to select: shown at 3 of 10 peers, gone at 10 of 10.
    if (_model->selectedPeers.size() < _model->currentTabCachedPeers.size())
        action("selectionSelectAll", QStringLiteral("select_all"), titleColor(), "Select All", [self] {
            if (self)
                self->_model->selectAll();
        }, true);
    action("selectionClose", QStringLiteral("close"), titleColor(), "Close", [self] {
        if (self)
            self->_model->setMultiSelectionMode(false);
    }, true);
}

namespace {
QStringList idsOf(const PeerList &l)
{
    QStringList out;
    for (const auto &p : l)
        if (p)
            out << p->id;
    return out;
}

QCoro::Task<void> runDelete(QPointer<PeerTabPage> page, int tab, PeerList selected)
{
    // Works on the tab and peers captured when the dialog was opened, so switching tabs meanwhile
    // does not redirect the deletion.
    bool ok = true;
    const QStringList ids = idsOf(selected);
    switch (tab) {
    case 0:
        // Peers are removed one by one up to the first failure: if the second of three fails, the
        // first is gone and the third is untouched. The list is reloaded either way to show what
        // really happened, and that reload does not affect ok.
        for (const QString &id : ids) {
            ok = co_await guardedCall(QStringLiteral("main_remove_peer"), bind().mainRemovePeer(id));
            if (!ok)
                break;
        }
        co_await guardedCall(QStringLiteral("main_load_recent_peers"), bind().mainLoadRecentPeers());
        break;
    case 1: {
        QStringList favs;
        try {
            favs = co_await bind().mainGetFav();
        } catch (const std::exception &e) {
            showFailure(QStringLiteral("main_get_fav"), e);
            ok = false;
        }
        // After a failed read the list is empty, and storing it would wipe all favourites; hence
        // the store runs only after a good read.
        if (ok) {
            for (const QString &id : ids)
                favs.removeAll(id);
            ok = co_await guardedCall(QStringLiteral("main_store_fav"), bind().mainStoreFav(favs));
        }
        co_await guardedCall(QStringLiteral("main_load_fav_peers"), bind().mainLoadFavPeers());
        break;
    }
    case 2:
        for (const QString &id : ids) {
            ok = co_await guardedCall(QStringLiteral("main_remove_discovered"), bind().mainRemoveDiscovered(id));
            if (!ok)
                break;
        }
        co_await guardedCall(QStringLiteral("main_load_lan_peers"), bind().mainLoadLanPeers());
        break;
    case 3: ok = co_await gFFI().abModel.deletePeers(ids); break;
    default: co_return;
    }
    // A failed flow keeps the selection, so the user can try again.
    if (!ok)
        co_return;
    // The calls awaited above may outlast the page, so it is checked again before use.
    if (page)
        page->model()->setMultiSelectionMode(false);
    if (tab != 3)
        showToast(translate(QStringLiteral("Successful")));
}

QCoro::Task<void> runFav(QPointer<PeerTabPage> page, PeerList selected)
{
    QStringList favs;
    try {
        favs = co_await bind().mainGetFav();
    } catch (const std::exception &e) {
        showFailure(QStringLiteral("main_get_fav"), e);
        co_return;
    }
    // The stored list is extended in place, keeping its order and skipping ids it already has:
    // favourites a, b with b, c selected become a, b, c. The early return above keeps a failed
    // read from overwriting the list.
    for (const QString &id : idsOf(selected))
        if (!favs.contains(id))
            favs << id;
    if (!co_await guardedCall(QStringLiteral("main_store_fav"), bind().mainStoreFav(favs)))
        co_return;
    if (page)
        page->model()->setMultiSelectionMode(false);
    showToast(translate(QStringLiteral("Successful")));
}

QCoro::Task<void> runTags(QPointer<PeerTabPage> page, QStringList ids, QStringList tags)
{
    // If the change is not accepted, the selection mode stays on and no success message appears.
    if (!co_await gFFI().abModel.changeTagForPeers(ids, tags))
        co_return;
    if (page)
        page->model()->setMultiSelectionMode(false);
    showToast(translate(QStringLiteral("Successful")));
}
} // namespace

QCoro::Task<void> PeerTabPage::deleteSelection()
{
    QPointer<PeerTabPage> self(this);
    const int tab = _model->currentTab;
    const PeerList selected = _model->selectedPeers;
    // This only opens the dialog; the deletion starts on confirmation, and its task is handed to
    // the dialog to await. The peers are copied into the lambda because the selection may change
    // while the dialog is open.
    peerDeleteConfirmDialog([self, tab, selected] { return runDelete(self, tab, selected); }, tr_("Delete"));
    co_return;
}

QCoro::Task<void> PeerTabPage::addSelectionToFav()
{
    // The list is passed by value and so kept in the coroutine's frame, whatever happens to the
    // selection during the calls.
    co_await runFav(QPointer<PeerTabPage>(this), _model->selectedPeers);
}

void PeerTabPage::addSelectionToAb()
{
    PeerList copies;
    for (const auto &p : _model->selectedPeers)
        if (p)
            copies.push_back(std::make_shared<Peer>(Peer::copy(*p)));
    peerAddPeersToAbDialog(copies);
    // Comes after the peers are copied, and does not wait for the dialog: the mode ends even if
    // the user then cancels.
    _model->setMultiSelectionMode(false);
}

void PeerTabPage::editSelectionTags()
{
    QPointer<PeerTabPage> self(this);
    const QStringList ids = idsOf(_model->selectedPeers);
    // The dialog opens with no tag chosen, as the selected peers may carry different ones. Only
    // ids are kept, so no peer object has to outlive the dialog.
    peerEditAbTagDialog({}, [self, ids](QStringList tags) { return runTags(self, ids, tags); });
}

} // namespace vm
