// One pane of the file manager (title, navigation and toolbar rows, the list header) and its
// location bar (breadcrumb and drive menu, path field, filter field).
#include "desktop/pages/files/file_manager_page.h"

#include "common.h"
#include "common/theme.h"
#include "common/utils_text.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/session/ffi.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSvgRenderer>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QTransform>
#include <QVBoxLayout>
#include <QWheelEvent>

// Builds one pane and keeps it in step with its FileController. Button, header and crumb presses
// do not redraw anything directly for the most part: they change the controller or the pane's own
// locationStatus and searchText, and listeners registered in the FileManagerView constructor then
// refresh the buttons, the header, the list filter or the location bar. FileLocationBar holds no
// mode of its own beyond the last one shown; it reads and writes the pane's. The builders must run
// before the update methods, which use the widgets they create. Callbacks and coroutines that may
// outlive a widget hold it through a QPointer.
Q_LOGGING_CATEGORY(lcFilePane, "velmoran.file_manager.pane")

namespace vm {

namespace {
const QColor kAccent = QColor::fromRgba(0xFF0071FF);

QString ftr(const QString &t) { return ui::tr(t); }

// Lets one arrow drawing serve several buttons: Send uses it as drawn, Back and Receive with 2
// quarter turns, Parent directory with 3. Turns are clockwise, so 3 gives 270 degrees, and
// multiples of 4 return the pixmap untouched, without a needless smoothing pass.
QPixmap turned(const QPixmap &pm, int quarterTurns)
{
    if (quarterTurns % 4 == 0)
        return pm;
    return pm.transformed(QTransform().rotate(90.0 * quarterTurns), Qt::SmoothTransformation);
}

// The label has a fixed size whatever the pixmap's, so rows of icons line up. It has no parent
// yet; the layout or button it is added to must take it.
QLabel *iconLabel(const QPixmap &pm, int size = 18)
{
    auto *l = new QLabel;
    l->setPixmap(pm);
    l->setFixedSize(size, size);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QColor iconColor() { return MyTheme::current().textColor; }

/// An icon button of a pane's rows.
MenuButton *toolButton(const QString &icon, int quarterTurns, const QString &tooltip, std::function<void()> onPressed,
                       const char *name, std::optional<QColor> color = std::nullopt)
{
    // The 18 pixel icon and the margin of 5 on both sides make 5 + 18 + 5 = 28, the fixed size set
    // below. Change one and the others have to follow, and so does the search slot, which is also
    // 28 wide. Without a colour argument the theme's text colour is used at the time of the call.
    const QPixmap pm = turned(ui::svgPixmap(icon, color.value_or(iconColor()), 18), quarterTurns);
    auto *b = new MenuButton(iconLabel(pm), std::move(onPressed), Qt::transparent, MyTheme::current().hoverColor,
                             tooltip, QMargins(5, 5, 5, 5));
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(28, 28);
    return b;
}

/// The key listener around the list: typing goes to the pane under the mouse.
class FileListKeys : public ListSearchActionListener {
public:
    using ListSearchActionListener::ListSearchActionListener;

protected:
    void enterEvent(QEnterEvent *e) override
    {
        // Taking the focus on hover can also take it away from a path field being edited, and the
        // location bar's event filter then puts that bar back to breadcrumbs.
        ListSearchActionListener::enterEvent(e);
        setFocus(Qt::MouseFocusReason);
    }
    void showEvent(QShowEvent *e) override
    {
        // The focus is taken on first show only when no other control holds it.
        QWidget *f = QApplication::focusWidget();
        // Only a focus holder in this same window counts. In that case the call goes to QWidget
        // directly, stepping over the listener's own showEvent, so that a field the user is typing
        // in is not interrupted when the list appears.
        if (f && f != this && f->window() == window()) {
            QWidget::showEvent(e);
            return;
        }
        ListSearchActionListener::showEvent(e);
    }
};

/// A clickable header cell: its label and, on the sort column, the arrow.
class HeaderCell : public QWidget {
public:
    // The callback may be empty; the release handler tests for it. The label and the arrow are
    // plain fields, so whoever changes them must call update() afterwards, as updateHeader does.
    HeaderCell(std::function<void()> onClick) : _onClick(std::move(onClick)) { setCursor(Qt::PointingHandCursor); }
    QString label;
    // Three states: no value means the list is not sorted by this column, true draws the up arrow
    // for ascending order and false the down arrow.
    std::optional<bool> arrowUp;

protected:
    // A click counts on release and only if the pointer is still over the cell, so a press can be
    // called off by dragging away before letting go.
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onClick)
            _onClick();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The arrow's room is taken from the text before eliding, so the two never overlap. In a
        // cell 100 wide with an arrow, the text gets 100 - 4 - 18 = 78 pixels, from x = 4 to 82,
        // and the 16 pixel arrow starts at 100 - 17 = 83, leaving one pixel at the right edge.
        const int arrowW = arrowUp ? 18 : 0;
        p.setPen(MyTheme::current().textColor);
        const QRect r = rect().adjusted(4, 0, -arrowW, 0);
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(label, Qt::ElideRight, r.width()));
        if (arrowUp) {
            const QPixmap pm = ui::svgPixmap(*arrowUp ? QStringLiteral("ft_arrow_up") : QStringLiteral("ft_arrow_down"),
                                             MyTheme::current().textColor, 16, devicePixelRatioF());
            p.drawPixmap(width() - 17, (height() - 16) / 2, pm);
        }
    }

private:
    std::function<void()> _onClick;
};

// Changes only the look of the divider; dragging stays with the base class. The line is one pixel
// wide and stops 2 pixels short of the top and bottom, so in the 25 pixel header it is 21 high.
class DividerLine : public DraggableDivider {
public:
    using DraggableDivider::DraggableDivider;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(width() / 2, 2, 1, height() - 4), QColor::fromRgba(0xC8B1AFAF));
    }
};

// Text and arrow are child labels instead of the button's own text and icon, so that the arrow can
// stand after "Send" but before "Receive". The object names matter: updateButtons finds the arrow
// by its name and styles the button by its own.
QPushButton *makeSendButton(bool isLocal)
{
    auto *b = new QPushButton;
    b->setObjectName(QStringLiteral("vmSendButton"));
    b->setCursor(Qt::PointingHandCursor);
    auto *lay = new QHBoxLayout(b);
    lay->setContentsMargins(10, 0, 10, 0);
    lay->setSpacing(6);
    auto *text = new QLabel(ftr(isLocal ? QStringLiteral("Send") : QStringLiteral("Receive")));
    text->setObjectName(QStringLiteral("vmSendText"));
    auto *arrow = new QLabel;
    arrow->setObjectName(QStringLiteral("vmSendArrow"));
    arrow->setFixedSize(16, 16);
    // Mouse events pass through both labels to the button, so a press on the word or the arrow
    // acts as a press on the button.
    for (QWidget *w : {static_cast<QWidget *>(text), static_cast<QWidget *>(arrow)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (isLocal) {
        lay->addWidget(text);
        lay->addWidget(arrow);
    } else {
        lay->addWidget(arrow);
        lay->addWidget(text);
    }
    b->setMinimumHeight(30);
    // A QPushButton works out its size from its own text, which is empty here, so the minimum must
    // be set by hand. The 48 covers margins of 20, spacing of 6 and the arrow's 16, which is 42,
    // with 6 to spare; a text 40 wide gives a button at least 88 wide.
    b->setMinimumWidth(text->sizeHint().width() + 48);
    return b;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// FileManagerView

FileManagerView::FileManagerView(FileController *controller, FFI *ffi, QWidget *parent)
    : QWidget(parent), _controller(controller), _ffi(ffi)
{
    setObjectName(controller->isLocal ? QStringLiteral("vmLocalPane") : QStringLiteral("vmRemotePane"));
    // The clock is a member that can be called, and it must be set before the next statement uses
    // it. With a double click interval of 400 ms, for example, lastClickTime starts 1400 ms in the
    // past, well outside the interval.
    now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // The first click can never complete a double click.
    lastClickTime = now() - ui::doubleClickTime() - 1000;
    // Must exist before the list view below, which is built on it, and before the searchText
    // listener, which sends it the filter.
    _model = new FileListModel(controller, this);

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(4, 4, 4, 4);
    col->setSpacing(4);
    col->addWidget(buildTitle());
    col->addWidget(buildNavigation());
    col->addWidget(buildToolbar());

    auto *listBox = new QWidget;
    auto *lv = new QVBoxLayout(listBox);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(0);
    lv->addWidget(buildHeader());
    _list = new FileListView(this, _model, listBox);
    lv->addWidget(_list, 1);
    QPointer<FileManagerView> self(this);
    // Wraps the whole list box, header included. The key listener works on the pane's
    // listSearchBuffer and hands over the text through two callbacks, one to go on to the next
    // match and one to start a search.
    auto *keys = new FileListKeys(
        &listSearchBuffer, listBox,
        [self](QString s) {
            if (self)
                self->_list->searchNext(s);
        },
        [self](QString s) {
            if (self)
                self->_list->searchFor(s);
        });
    keys->setObjectName(QStringLiteral("vmFileListKeys"));
    _keyboard = keys;
    col->addWidget(keys, 1);

    searchText.onChanged(this, [self](const QString &t) {
        if (self)
            self->_model->setFilter(t);
    });
    controller->selectedItems().items.onChanged(this, [self](const QList<Entry> &) {
        if (self)
            self->updateButtons();
    });
    // A new folder gives new crumbs, and the deepest one matters most, so the row is scrolled to
    // its end once it has been rebuilt.
    controller->directory.onChanged(this, [self](const FileDirectory &) {
        if (!self)
            return;
        self->_location->rebuild();
        self->_location->breadCrumbScrollToEnd();
    });
    controller->sortBy.onChanged(this, [self](const SortBy &) {
        if (self)
            self->updateHeader();
    });
    // The single place where a mode change takes effect. Code that wants another mode only assigns
    // locationStatus; the bar's page and the button beside it follow from here and cannot
    // disagree.
    locationStatus.onChanged(this, [self](const LocationStatus &) {
        if (!self)
            return;
        self->_location->rebuild();
        self->updateSearchButton();
    });
    // Listeners report later changes, so the starting state is applied by hand. These calls need
    // the widgets made by the builders above: _delete and _send, the header cells and the search
    // slot's layout.
    updateButtons();
    updateHeader();
    updateSearchButton();
    // Not awaited: the pane is usable at once, and the platform logo replaces the placeholder when
    // the answer arrives.
    loadPlatform();
}

FileManagerView::~FileManagerView() = default;

FFI *FileManagerView::ffi() const { return _ffi.data(); }

QWidget *FileManagerView::buildTitle()
{
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    _badge = new QWidget;
    _badge->setObjectName(QStringLiteral("vmPlatformBadge"));
    _badge->setFixedSize(50, 50);
    _badge->setStyleSheet(QStringLiteral("#vmPlatformBadge { background: %1; border-radius: 8px; }").arg(ui::css(kAccent)));
    // Margins of 6 inside the 50 pixel badge leave 50 - 12 = 38, the size at which loadPlatform
    // draws the logo.
    auto *bl = new QVBoxLayout(_badge);
    bl->setContentsMargins(6, 6, 6, 6);
    auto *spinner = new QLabel(QStringLiteral("…"));
    spinner->setObjectName(QStringLiteral("vmPlatformSpinner"));
    spinner->setAlignment(Qt::AlignCenter);
    spinner->setStyleSheet(QStringLiteral("color: white;"));
    bl->addWidget(spinner);
    h->addWidget(_badge);
    auto *title = new QLabel(ftr(isLocal() ? QStringLiteral("Local Computer") : QStringLiteral("Remote Computer")));
    title->setObjectName(QStringLiteral("vmPaneTitle"));
    QFont f = title->font();
    f.setPixelSize(18);
    title->setFont(f);
    h->addWidget(title);
    h->addStretch(1);
    return row;
}

// Asks the session for this side's platform and swaps the placeholder for its logo. Without an
// FFI, on an exception or on an empty answer the placeholder stays. After the await the pane may
// have been destroyed, so no member may be touched before self has been checked.
QCoro::Task<void> FileManagerView::loadPlatform()
{
    QPointer<FileManagerView> self(this);
    if (!_ffi)
        co_return;
    QString platform;
    try {
        platform = co_await bind().sessionGetPlatform(_ffi->sessionId, !isLocal());
    } catch (const std::exception &e) {
        qCDebug(lcFilePane).noquote() << "Failed to get the platform: " + QString::fromUtf8(e.what());
        co_return;
    }
    // An empty answer keeps the spinner.
    if (!self || platform.isEmpty())
        co_return;
    auto *lay = self->_badge->layout();
    // Empties the badge completely, deleting both the widget and its layout item, since takeAt
    // hands over the item but leaves the widget as a child of the badge.
    while (auto *item = lay->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The logo is drawn in white: on the accent-coloured badge a logo in its own colours (the
    // blue one of Windows) would not be seen.
    ensureUtilResources();
    auto *img = new QLabel;
    const qreal dpr = devicePixelRatioF();
    // The pixmap is made in device pixels and then told its ratio, so the painter below can work
    // in logical units. At a ratio of 2 it holds 76 by 76 pixels, while the drawing still uses a
    // 38 by 38 rectangle.
    QPixmap logo(QSize(38, 38) * dpr);
    logo.fill(Qt::transparent);
    logo.setDevicePixelRatio(dpr);
    {
        // The inner block ends the painter before the pixmap is handed to the label; a pixmap
        // should not be copied while it is being painted on.
        QSvgRenderer svg(QStringLiteral(":/") + platformImagePath(platform));
        svg.setAspectRatioMode(Qt::KeepAspectRatio);
        QPainter p(&logo);
        svg.render(&p, QRectF(0, 0, 38, 38));
        // SourceIn keeps the transparency of what is already drawn and replaces its colour, so the
        // white fill covers only the shape of the logo and not the whole square.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(0, 0, 38, 38), Qt::white);
    }
    img->setPixmap(logo);
    img->setFixedSize(38, 38);
    img->setObjectName(QStringLiteral("vmPlatformImage"));
    img->setProperty("platform", platform);
    lay->addWidget(img);
}

// Back and Parent directory clear the selection before they move, because its entries belong to
// the folder being left. Refresh stays in the same folder and leaves the selection alone.
QWidget *FileManagerView::buildNavigation()
{
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    QPointer<FileManagerView> self(this);
    h->addWidget(toolButton(QStringLiteral("ft_arrow"), 2, ftr(QStringLiteral("Back")), [self] {
        if (!self)
            return;
        self->_controller->selectedItems().clear();
        self->_controller->goBack();
    }, "vmBack"));
    h->addWidget(toolButton(QStringLiteral("ft_arrow"), 3, ftr(QStringLiteral("Parent directory")), [self] {
        if (!self)
            return;
        self->_controller->selectedItems().clear();
        self->_controller->goToParentDirectory();
    }, "vmParent"));
    // The bar reads the pane's controller and locationStatus in its own constructor, so both must
    // be ready by now. The controller is set in the initialiser list.
    _location = new FileLocationBar(this);
    h->addWidget(_location, 1);
    _searchSlot = new QWidget;
    // The slot keeps its size while its button is exchanged, so the location bar does not change
    // width from one mode to the next.
    _searchSlot->setFixedSize(28, 28);
    _searchSlotLayout = new QHBoxLayout(_searchSlot);
    _searchSlotLayout->setContentsMargins(0, 0, 0, 0);
    h->addWidget(_searchSlot);
    h->addWidget(toolButton(QStringLiteral("ft_refresh"), 0, ftr(QStringLiteral("Refresh File")), [self] {
        if (self)
            self->_controller->refresh();
    }, "vmRefresh"));
    return row;
}

// Replaces the button in the slot with the one for the current mode: open the filter, a disabled
// cross while a path is being edited, or clear the filter. A new mode needs a case here, since the
// button is added to the layout after the switch whatever happened in it.
void FileManagerView::updateSearchButton()
{
    while (auto *item = _searchSlotLayout->takeAt(0)) {
        // The change of mode can come from a press on this very button, whose callback is then
        // still running. Deleting it later lets that callback finish first.
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    QPointer<FileManagerView> self(this);
    QWidget *b = nullptr;
    switch (locationStatus.value()) {
    case LocationStatus::bread:
        b = toolButton(QStringLiteral("ft_search"), 0, ftr(QStringLiteral("Search")), [self] {
            if (!self)
                return;
            self->locationStatus = LocationStatus::fileSearchBar;
            // The focus is set from the event loop, after the mode change has brought the field's
            // page to the front; a widget on a hidden page cannot take the focus properly.
            QTimer::singleShot(0, self, [self] {
                if (self && self->_location->field())
                    self->_location->field()->setFocus(Qt::OtherFocusReason);
            });
        }, "vmSearch");
        break;
    case LocationStatus::pathLocation:
        b = toolButton(QStringLiteral("ft_close"), 0, QString(), {}, "vmSearchInactive",
                       MyTheme::current().hintColor);
        b->setEnabled(false);
        break;
    case LocationStatus::fileSearchBar:
        b = toolButton(QStringLiteral("ft_close"), 0, ftr(QStringLiteral("Clear")), [self] {
            if (!self)
                return;
            // Emptying searchText resets the model's filter through its listener. The mode comes
            // last, so that the breadcrumbs return when the filter is already gone.
            self->_controller->selectedItems().clear();
            self->searchText = QString();
            self->locationStatus = LocationStatus::bread;
        }, "vmSearchClear");
        break;
    }
    _searchSlotLayout->addWidget(b);
}

QWidget *FileManagerView::buildToolbar()
{
    _toolbar = new QWidget;
    _toolbar->setObjectName(QStringLiteral("vmToolbar"));
    auto *h = new QHBoxLayout(_toolbar);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    QPointer<FileManagerView> self(this);
    // The buttons are collected first, so that both panes can place the same group on opposite
    // sides of the Send button.
    QList<QWidget *> group;
    group << toolButton(QStringLiteral("ft_home"), 0, ftr(QStringLiteral("Home")), [self] {
        if (self)
            self->_controller->goToHomeDirectory();
    }, "vmHome");
    group << toolButton(QStringLiteral("ft_folder_new"), 0, ftr(QStringLiteral("Create Folder")), [self] {
        if (self)
            self->showCreateFolderDialog();
    }, "vmCreateFolder");
    _delete = toolButton(QStringLiteral("ft_trash"), 0, ftr(QStringLiteral("Delete")), [self] {
        if (self)
            self->pressDelete();
    }, "vmDelete");
    group << _delete;
    MenuButton *more = nullptr;
    more = toolButton(QStringLiteral("ft_dots"), 0, ftr(QStringLiteral("More")), [self] {
        if (self)
            self->showMoreMenu(QCursor::pos());
    }, "vmMore");
    group << more;
    auto *send = makeSendButton(isLocal());
    connect(send, &QPushButton::clicked, this, [self] {
        if (self)
            self->pressSend();
    });
    _send = send;
    // Each pane's Send or Receive faces the other pane.
    if (isLocal()) {
        for (QWidget *w : group)
            h->addWidget(w);
        h->addStretch(1);
        h->addWidget(_send);
    } else {
        h->addWidget(_send);
        h->addStretch(1);
        for (QWidget *w : group)
            h->addWidget(w);
    }
    return _toolbar;
}

// Follows two different facts about the selection: whether there is anything in it, and whether it
// is valid for an action. Delete needs the second, while the look and the enabled state of Send
// depend on the first. With drives selected, Send is therefore enabled and coloured but pressSend
// returns at once.
void FileManagerView::updateButtons()
{
    SelectedItems &sel = _controller->selectedItems();
    const bool valid = sel.valid();
    const bool any = !sel.items.value().isEmpty();
    _delete->setEnabled(valid);
    auto *b = static_cast<QPushButton *>(_send);
    // A selection of drives only looks active but does not react.
    b->setProperty("reacts", valid);
    // The idle background is the same blue with alpha 0xAA, which is 170 of 255 or about two
    // thirds, so it looks paler on the pane behind it. The arrow is drawn again below because its
    // colour is baked into the pixmap and a style sheet cannot change it.
    const QColor bg = any ? kAccent : QColor::fromRgba(0xAA0071FF);
    const QColor fg = any ? QColor(Qt::white) : (MyTheme::isDark() ? QColor::fromRgba(0xFF949494) : QColor::fromRgba(0xFFEFEFF2));
    b->setStyleSheet(QStringLiteral("QPushButton#vmSendButton { background: %1; border: none; border-radius: 6px; }"
                                    "QLabel { color: %2; }")
                         .arg(ui::css(bg), ui::css(fg)));
    if (auto *arrow = b->findChild<QLabel *>(QStringLiteral("vmSendArrow")))
        arrow->setPixmap(turned(ui::svgPixmap(QStringLiteral("ft_arrow"), fg, 16), isLocal() ? 0 : 2));
    b->setProperty("active", any);
    // With nothing chosen it can do nothing, and says so (drives chosen look active).
    b->setEnabled(any);
}

// The entries are copied before the selection is cleared, and the selection's own isLocal gives
// the direction of the transfer. The validity test is repeated here because the button can be
// pressed with an invalid selection.
void FileManagerView::pressSend()
{
    SelectedItems &sel = _controller->selectedItems();
    if (!sel.valid())
        return;
    const QList<Entry> items = sel.items.value();
    _controller->sendFiles(items, sel.isLocal, _controller->getOtherSideDirectoryData());
    sel.clear();
}

QCoro::Task<void> FileManagerView::pressDelete()
{
    SelectedItems &sel = _controller->selectedItems();
    if (!sel.valid())
        co_return;
    QPointer<FileManagerView> self(this);
    // Copied before waiting, because the selection can change while the removal is under way. The
    // sel reference must not be used after the await either, as the pane and its controller may be
    // gone; the code goes through self again.
    const QList<Entry> items = sel.items.value();
    const bool fromLocal = sel.isLocal;
    co_await _controller->removeAction(items, fromLocal);
    if (self)
        self->_controller->selectedItems().clear();
}

// The point is in screen coordinates. It is mapped into the window and used as a rectangle of no
// size, so the menu is placed at the pointer and kept relative to the window.
void FileManagerView::showMoreMenu(QPoint at)
{
    QPointer<FileManagerView> self(this);
    // The switch gets its own shared copy of the current setting as a starting value. The real
    // option changes only through toggleShowHidden.
    auto hidden = std::make_shared<MenuReactiveBool>(_controller->options.value().showHidden);
    QList<MenuEntry> entries;
    entries << MenuEntrySwitchSync::create(
        ftr(QStringLiteral("Show Hidden Files")),
        [self](bool) -> QCoro::Task<void> {
            if (self)
                co_await self->_controller->toggleShowHidden();
        },
        hidden, true);
    // Returns a function that makes the label, not the label itself, because the text style is
    // known only when the menu builds the entry. The text is captured by value since it must last
    // until then.
    auto text = [](const QString &t) {
        return [t](const MenuTextStyle &st) -> QWidget * {
            auto *l = new QLabel(t);
            l->setStyleSheet(st.css());
            return l;
        };
    };
    entries << std::make_shared<MenuEntryButton>(text(ftr(QStringLiteral("Select All"))), [self] {
        // The entries are read when the item is pressed and not when the menu opens, so a folder
        // that was reloaded in between is selected as it is now.
        if (self)
            self->_controller->selectedItems().selectAll(self->_controller->directory.value().entries);
    }, std::nullopt, true);
    entries << std::make_shared<MenuEntryButton>(text(ftr(QStringLiteral("Unselect All"))), [self] {
        if (self)
            self->_controller->selectedItems().clear();
    }, std::nullopt, true);
    MenuConfig conf;
    conf.height = 20;
    conf.dividerHeight = 3;
    QWidget *win = window();
    const QPoint local = win->mapFromGlobal(at);
    showMenu(this, buildMenuEntries(entries, conf), RelativeRect::fromRect(QRectF(local, QSizeF(0, 0)), win->size()), 8);
}

void FileManagerView::showCreateFolderDialog()
{
    if (!_ffi)
        return;
    OverlayDialogManager *dm = _ffi->dialogManager();
    QPointer<FileManagerView> self(this);
    // Runs when the dialog manager builds the dialog, perhaps after this method has returned, so
    // it captures only the guarded pane and takes everything else from its arguments.
    OverlayDialogManager::Builder<bool> builder = [self](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                          QWidget *) -> QWidget * {
        auto *dlg = new CustomAlertDialog;
        auto *icon = new QLabel;
        icon->setPixmap(ui::svgPixmap(QStringLiteral("ft_folder_new"), kAccent, 24));
        dlg->setTitle(dialogTitle(ftr(QStringLiteral("Create Folder")), icon));
        auto *body = new QWidget;
        auto *col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(ftr(QStringLiteral("Please enter the folder name")));
        col->addWidget(label);
        auto *field = new QLineEdit;
        field->setObjectName(QStringLiteral("vmFolderNameField"));
        col->addWidget(field);
        auto *error = new QLabel;
        error->setObjectName(QStringLiteral("vmFolderNameError"));
        error->setTextFormat(Qt::PlainText);
        error->setStyleSheet(QStringLiteral("color: #FF5252;"));
        error->hide();
        col->addWidget(error);
        // textEdited reports typing by the user, so an error message disappears with the first
        // correction.
        QObject::connect(field, &QLineEdit::textEdited, error, [error] {
            error->clear();
            error->hide();
        });
        dlg->setContent(body, 500);
        // Shared by the Ok button and the dialog's onSubmit. An empty name is ignored and leaves
        // the dialog open, an invalid one shows the error and also leaves it open, and only a
        // valid one starts the creation in the folder shown at that moment and closes with true.
        // Cancelling closes with no value.
        auto submit = [self, close, field, error] {
            const QString name = field->text();
            if (name.isEmpty() || !self)
                return;
            // The rules for names and the separator depend on the system whose files this pane
            // shows, which need not be the one the program runs on.
            const bool win = self->_controller->options.value().isWindows;
            if (PathUtil::validName(name, win)) {
                self->_controller->createDir(PathUtil::join(self->_controller->directory.value().path, name, win));
                close(true);
                return;
            }
            error->setText(ftr(QStringLiteral("Invalid folder name")));
            error->show();
        };
        auto cancel = [close] { close(std::nullopt); };
        DialogButtonOptions outline;
        outline.isOutline = true;
        outline.icon = ui::svgIcon(QStringLiteral("close"), kAccent, 16);
        DialogButtonOptions ok;
        ok.icon = ui::svgIcon(QStringLiteral("check"), Qt::white, 16);
        auto *cancelButton = dialogButton(QStringLiteral("Cancel"), cancel, outline);
        cancelButton->setObjectName(QStringLiteral("vmDialogCancel"));
        auto *okButton = dialogButton(QStringLiteral("Ok"), submit, ok);
        okButton->setObjectName(QStringLiteral("vmDialogOk"));
        dlg->setActions({cancelButton, okButton});
        dlg->onSubmit = submit;
        dlg->onCancel = cancel;
        // Waits until the builder has returned and the dialog can be put on screen. The field is
        // also the timer's context, so nothing runs if it is deleted first.
        QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
        return dlg;
    };
    // The coroutine takes what it needs as parameters and captures nothing. Parameters are copied
    // into the coroutine's frame, whereas captures live in the lambda object, a temporary that is
    // destroyed at the end of this statement while the dialog is still open.
    [](OverlayDialogManager *dm, OverlayDialogManager::Builder<bool> b) -> QCoro::Task<void> {
        try {
            co_await dm->show<bool>(b);
        } catch (const std::exception &e) {
            qCDebug(lcFilePane).noquote() << "create folder dialog: " + QString::fromUtf8(e.what());
        }
    }(dm, builder);
}

QWidget *FileManagerView::buildHeader()
{
    _header = new QWidget;
    _header->setObjectName(QStringLiteral("vmListHeader"));
    _header->setFixedHeight(25);
    auto *h = new QHBoxLayout(_header);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    QPointer<FileManagerView> self(this);
    // The order of the columns. updateHeader has the same array and its labels in the same order,
    // and both index _headerCells with it, so a change must be made in both places.
    const SortBy keys[3] = {SortBy::name, SortBy::modified, SortBy::size};
    for (int i = 0; i < 3; ++i) {
        const SortBy key = keys[i];
        auto *cell = new HeaderCell([self, key] {
            if (self)
                self->headerClicked(key);
        });
        cell->setObjectName(QStringLiteral("vmHeader") + sortByText(key));
        _headerCells[i] = cell;
        // Only the size column stretches and takes what the other two leave. Name and modified get
        // fixed widths from updateHeader.
        h->addWidget(cell, i == 2 ? 1 : 0);
        if (i < 2) {
            auto *div = new DividerLine([self, i](double dx) {
                if (!self)
                    return;
                // Divider 0 lies between name and modified, divider 1 between modified and size,
                // and each drag passes on the widths of its two neighbours. The list is repainted
                // too, so that its columns follow the header.
                FileColumnWidths &w = self->widths;
                if (i == 0)
                    w.onDrag(w.name, w.modified, dx);
                else
                    w.onDrag(w.modified, w.size, dx);
                self->updateHeader();
                self->_list->viewport()->update();
            });
            div->setObjectName(QStringLiteral("vmDivider%1").arg(i));
            div->setFixedWidth(2);
            div->setCursor(Qt::SizeHorCursor);
            h->addWidget(div);
        }
    }
    return _header;
}

// Brings labels, sort arrow and column widths up to date in one go. The cells are stored as plain
// widgets, because HeaderCell is known only in this source file; the cast relies on buildHeader
// putting nothing else there.
void FileManagerView::updateHeader()
{
    const QString labels[3] = {ftr(QStringLiteral("Name")), ftr(QStringLiteral("Modified")), ftr(QStringLiteral("Size"))};
    const SortBy keys[3] = {SortBy::name, SortBy::modified, SortBy::size};
    for (int i = 0; i < 3; ++i) {
        auto *cell = static_cast<HeaderCell *>(_headerCells[i]);
        cell->label = labels[i];
        if (_controller->sortBy.value() == keys[i])
            cell->arrowUp = _controller->sortAscending;
        else
            cell->arrowUp.reset();
        cell->update();
    }
    // Widths are fractional and cut to whole pixels, with zero as the floor: 120.9 becomes 120 and
    // -3.5 becomes 0.
    _headerCells[0]->setFixedWidth(std::max(0, int(widths.name)));
    _headerCells[1]->setFixedWidth(std::max(0, int(widths.modified)));
}

// A second click on the sorted column turns the order round; another column always starts
// ascending. Sorted by name ascending, a click on Name gives descending, and a click on Size after
// that gives size ascending. The header is updated here as well because reversing the order leaves
// the sortBy value itself unchanged.
void FileManagerView::headerClicked(SortBy key)
{
    const bool ascending = _controller->sortBy.value() == key ? !_controller->sortAscending : true;
    _controller->changeSortStyle(key, ascending);
    updateHeader();
}

// Takes the width of the whole window, not of this pane, and lets the column widths adjust to it.
// Called on each resize and on show, when the pane may have come into a window of another width.
void FileManagerView::applyWindowWidth(int w)
{
    widths.handleProportions(double(w));
    updateHeader();
    if (_list)
        _list->viewport()->update();
}

void FileManagerView::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    applyWindowWidth(window()->width());
}

void FileManagerView::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    applyWindowWidth(window()->width());
}

// ---------------------------------------------------------------------------------------------
// FileLocationBar

namespace {
/// The horizontally scrolling row of crumbs; the wheel moves it sideways.
class CrumbScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    // Turns the vertical wheel into sideways movement, half the angle in pixels: a usual notch of
    // 120 moves the row by 60. The scroll bar limits the value to its range, and accepting the
    // event stops it from reaching the widgets behind.
    void wheelEvent(QWheelEvent *e) override
    {
        QScrollBar *bar = horizontalScrollBar();
        bar->setValue(bar->value() + e->angleDelta().y() / 2);
        e->accept();
    }
};

class CrumbButton : public QPushButton {
public:
    using QPushButton::QPushButton;
};
} // namespace

// Returns pairs of the text to show and the path to open. Paths are built up step by step, so with
// the parts A, B and C the third crumb shows C and opens A, B and C joined. On Windows "/" stands
// for the list of drives and becomes the single crumb "This PC". A path with no parts gives an
// empty list.
QList<std::pair<QString, QString>> FileLocationBar::crumbsOf(const QString &path, bool isWindows)
{
    QList<std::pair<QString, QString>> out;
    if (isWindows && path == QLatin1String("/")) {
        out.append({ftr(QStringLiteral("This PC")), QStringLiteral("/")});
        return out;
    }
    QString acc;
    for (const QString &c : PathUtil::split(path, isWindows)) {
        acc = PathUtil::join(acc, c, isWindows);
        out.append({c, acc});
    }
    return out;
}

FileLocationBar::FileLocationBar(FileManagerView *pane, QWidget *parent) : QWidget(parent), _pane(pane)
{
    setObjectName(QStringLiteral("vmLocationBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#vmLocationBar { background: %1; border-radius: 8px; }").arg(ui::css(MyTheme::current().cardColor)));
    setFixedHeight(30);
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(4, 0, 4, 0);
    _breadPage = new QWidget;
    auto *bh = new QHBoxLayout(_breadPage);
    bh->setContentsMargins(0, 0, 0, 0);
    bh->setSpacing(0);
    _crumbScroll = new CrumbScroll;
    _crumbScroll->setObjectName(QStringLiteral("vmCrumbScroll"));
    _crumbScroll->setFrameShape(QFrame::NoFrame);
    _crumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _crumbScroll->setWidgetResizable(false);
    _crumbScroll->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _crumbScroll->setStyleSheet(QStringLiteral("background: transparent;"));
    _crumbRow = new QWidget;
    _crumbRow->setObjectName(QStringLiteral("vmCrumbRow"));
    _crumbLayout = new QHBoxLayout(_crumbRow);
    _crumbLayout->setContentsMargins(0, 0, 0, 0);
    _crumbLayout->setSpacing(4);
    // The row is as wide as its crumbs; the scroll area moves it.
    _crumbLayout->setSizeConstraint(QLayout::SetFixedSize);
    _crumbScroll->setWidget(_crumbRow);
    // Clicks beside the crumbs land on the viewport and would otherwise not reach the bar; the
    // filter forwards them.
    _crumbScroll->viewport()->installEventFilter(this);
    bh->addWidget(_crumbScroll, 1);
    QPointer<FileLocationBar> self(this);
    _driveButton = toolButton(QStringLiteral("ft_chevron_down"), 0, QString(), [self] {
        if (self)
            self->openDriveMenu();
    }, "vmDriveButton");
    _driveButton->setFixedSize(27, 27);
    bh->addWidget(_driveButton);
    _stack->addWidget(_breadPage);

    _fieldPage = new QWidget;
    auto *fh = new QHBoxLayout(_fieldPage);
    fh->setContentsMargins(0, 0, 0, 0);
    fh->setSpacing(6);
    _fieldIcon = new QLabel;
    _fieldIcon->setFixedSize(18, 18);
    fh->addWidget(_fieldIcon);
    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("vmLocationField"));
    _field->setFrame(false);
    _field->setStyleSheet(QStringLiteral("background: transparent;"));
    _field->installEventFilter(this);
    fh->addWidget(_field, 1);
    _stack->addWidget(_fieldPage);

    // Only typing in filter mode feeds searchText; in path mode the text has no effect until
    // Return is pressed. The selection is dropped first, so that an entry chosen under the
    // previous filter does not stay selected out of sight.
    connect(_field, &QLineEdit::textEdited, this, [self](const QString &t) {
        if (!self || self->_pane->locationStatus.value() != LocationStatus::fileSearchBar)
            return;
        self->_pane->controller()->selectedItems().clear();
        self->_pane->searchText = t;
    });
    connect(_field, &QLineEdit::returnPressed, this, [self] {
        if (!self)
            return;
        [](QPointer<FileLocationBar> bar, QString text) -> QCoro::Task<void> {
            // The text is a parameter, so later typing does not affect the request. Once the
            // folder has opened, the field is set to the controller's own form of the path, which
            // is needed because rebuild leaves a focused path field alone. After the wait both the
            // bar and the mode are checked again.
            const bool ok = co_await bar->_pane->controller()->openDirectory(text);
            if (ok && bar && bar->_pane->locationStatus.value() == LocationStatus::pathLocation)
                bar->_field->setText(bar->_pane->controller()->directory.value().path);
        }(self, self->_field->text());
    });
    rebuild();
}

// Shows the page for the current mode and fills it. It runs on a change of mode and on a change of
// folder, and _shownStatus tells the two apart.
void FileLocationBar::rebuild()
{
    const LocationStatus st = _pane->locationStatus.value();
    const bool entered = st != _shownStatus;
    _shownStatus = st;
    if (st == LocationStatus::bread) {
        _stack->setCurrentWidget(_breadPage);
        buildBread();
        return;
    }
    _stack->setCurrentWidget(_fieldPage);
    const bool path = st == LocationStatus::pathLocation;
    _fieldIcon->setPixmap(ui::svgPixmap(path ? QStringLiteral("ft_folder") : QStringLiteral("ft_search"), iconColor(), 18));
    // The path field keeps what the user types while it has the focus; entering the mode it
    // shows the folder, whatever the field held in another mode (the field can keep the focus
    // while hidden).
    if (entered || !(path && _field->hasFocus()))
        _field->setText(path ? _pane->controller()->directory.value().path : _pane->searchText.value());
    _field->end(false);
}

// Makes all crumbs anew for the controller's current folder. With no crumbs to show, the drive
// button is hidden as well.
QWidget *FileLocationBar::buildBread()
{
    while (auto *item = _crumbLayout->takeAt(0)) {
        if (item->widget()) {
            // deleteLater removes the old crumbs only when control returns to the event loop, so
            // they are hidden now to keep them from being seen among the new ones. They cannot be
            // deleted at once, since the click that opened the folder may have come from one of
            // them.
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    FileController *c = _pane->controller();
    const bool win = c->options.value().isWindows;
    const auto crumbs = crumbsOf(c->directory.value().path, win);
    _driveButton->setVisible(!crumbs.isEmpty());
    QPointer<FileLocationBar> self(this);
    for (int i = 0; i < crumbs.size(); ++i) {
        if (i > 0) {
            QWidget *sep = iconLabel(ui::svgPixmap(QStringLiteral("ft_chevron"), iconColor(), 14), 14);
            _crumbLayout->addWidget(sep);
            // A layout ignores hidden widgets, and a new child of a visible parent starts hidden.
            // Separators and crumbs are shown here so that adjustSize below counts them.
            sep->show();
        }
        auto *b = new CrumbButton;
        b->setObjectName(QStringLiteral("vmCrumb"));
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; background: transparent; }"));
        const QString target = crumbs[i].second;
        if (win && c->directory.value().path == QLatin1String("/")) {
            b->setIcon(QIcon(ui::svgPixmap(QStringLiteral("ft_computer"), MyTheme::current().textColor, 20)));
            b->setText(QStringLiteral(" ") + crumbs[i].first);
        } else {
            b->setText(crumbs[i].first);
        }
        b->setProperty("opens", target);
        connect(b, &QPushButton::clicked, this, [self, target] {
            if (self)
                self->_pane->controller()->openDirectory(target);
        });
        _crumbLayout->addWidget(b);
        b->show();
    }
    _crumbRow->adjustSize();
    return _crumbRow;
}

// Waits 200 ms so that the new crumbs are laid out and the scroll bar's maximum is right, then
// glides there in another 200 ms. In that time the mode may have changed or the pane been hidden,
// hence the tests. If all crumbs fit, the maximum is 0 and nothing moves.
void FileLocationBar::breadCrumbScrollToEnd()
{
    QPointer<FileLocationBar> self(this);
    QTimer::singleShot(200, this, [self] {
        if (!self || !self->isVisible() || self->_stack->currentWidget() != self->_breadPage)
            return;
        QScrollBar *bar = self->_crumbScroll->horizontalScrollBar();
        auto *anim = new QPropertyAnimation(bar, "value", bar);
        anim->setDuration(200);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        anim->setStartValue(bar->value());
        anim->setEndValue(bar->maximum());
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// From breadcrumbs a click goes to the path field; from either field mode it goes back to
// breadcrumbs. The position of the event is not used, which is why eventFilter can pass on an
// event in the viewport's coordinates.
void FileLocationBar::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // A tap that no inner control took switches the mode.
    const LocationStatus st = _pane->locationStatus.value();
    _pane->locationStatus = st == LocationStatus::bread ? LocationStatus::pathLocation : LocationStatus::bread;
    QPointer<FileLocationBar> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->_pane->locationStatus.value() == LocationStatus::pathLocation)
            self->_field->setFocus(Qt::OtherFocusReason);
    });
}

bool FileLocationBar::eventFilter(QObject *o, QEvent *e)
{
    if (o == _crumbScroll->viewport() && e->type() == QEvent::MouseButtonRelease) {
        // The empty part of the breadcrumb is the box's own.
        mouseReleaseEvent(static_cast<QMouseEvent *>(e));
        return true;
    }
    if (o == _field && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
        qCDebug(lcFilePane) << "focus changed on local";
        if (e->type() == QEvent::FocusOut && _pane->locationStatus.value() != LocationStatus::fileSearchBar) {
            QPointer<FileLocationBar> self(this);
            // The check waits until the focus has settled: if it has come back to the field by
            // then, the mode stays. Filter mode is left out, so a filter survives a click into the
            // list, while an abandoned path edit returns to breadcrumbs.
            QTimer::singleShot(0, this, [self] {
                if (self && !self->_field->hasFocus() && self->_pane->locationStatus.value() != LocationStatus::fileSearchBar)
                    self->_pane->locationStatus = LocationStatus::bread;
            });
        }
    }
    return QWidget::eventFilter(o, e);
}

// Opens a menu under the breadcrumbs with the root and, on Windows, the drives. The bar is passed
// as a parameter, so the coroutine's frame owns the guarded pointer while the drives are fetched.
void FileLocationBar::openDriveMenu()
{
    [](QPointer<FileLocationBar> self) -> QCoro::Task<void> {
        if (!self)
            co_return;
        FileController *c = self->_pane->controller();
        const bool win = c->options.value().isWindows;
        const bool isLocal = c->isLocal;
        auto label = [](const QString &text, const QPixmap &icon) {
            return [text, icon](const MenuTextStyle &st) -> QWidget * {
                auto *w = new QWidget;
                auto *h = new QHBoxLayout(w);
                h->setContentsMargins(0, 0, 0, 0);
                h->setSpacing(10);
                if (!icon.isNull())
                    h->addWidget(iconLabel(icon, 18));
                auto *l = new QLabel(text);
                l->setTextFormat(Qt::PlainText);
                l->setStyleSheet(st.css());
                h->addWidget(l);
                h->addStretch(1);
                return w;
            };
        };
        auto open = [self](QString path) {
            return [self, path] {
                if (self)
                    self->_pane->controller()->openDirectory(path);
            };
        };
        QColor faded = MyTheme::current().textColor;
        faded.setAlphaF(0.7);
        QList<MenuEntry> entries;
        entries << std::make_shared<MenuEntryButton>(
            win ? label(ftr(QStringLiteral("This PC")), ui::svgPixmap(QStringLiteral("ft_computer"), faded, 18))
                : label(QStringLiteral("/"), QPixmap()),
            open(QStringLiteral("/")), std::nullopt, true);
        entries << std::make_shared<MenuEntryDivider>();
        if (win) {
            FFI *ffi = self->_pane->ffi();
            // Stays empty unless a remote fetch shows the waiting message, and an empty tag below
            // means there is nothing to dismiss. Local drives are listed without a message.
            QString tag;
            if (!isLocal && ffi)
                tag = ffi->dialogManager()->showLoading(ftr(QStringLiteral("Waiting")));
            QPointer<FFI> guard(ffi);
            try {
                const FileDirectory drives = co_await c->fileFetcher->fetchDirectory(QStringLiteral("/"), isLocal,
                                                                                     c->options.value().showHidden);
                if (!self)
                    co_return;
                const QPixmap hd = QPixmap::fromImage(iconHardDrive().scaled(18, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                // The separator is added to make a full root path: a drive named C: opens C:\. If
                // the fetch fails, the error is logged and the menu still opens with the root
                // entry alone.
                for (const Entry &d : drives.entries)
                    entries << std::make_shared<MenuEntryButton>(label(d.name, hd), open(d.name + QStringLiteral("\\")),
                                                                 std::nullopt, true);
                entries << std::make_shared<MenuEntryDivider>();
            } catch (const std::exception &e) {
                qCDebug(lcFilePane).noquote() << "buildBread fetchDirectory err=" + QString::fromUtf8(e.what());
            }
            if (guard && !tag.isEmpty())
                guard->dialogManager()->dismissByTag(tag);
            if (!self)
                co_return;
        }
        MenuConfig conf;
        conf.height = 20;
        conf.dividerHeight = 3;
        conf.minWidth = self->_crumbScroll->width();
        QWidget *winw = self->window();
        // The anchor is a strip of no height one pixel below the breadcrumb page, as wide as that
        // page and in window coordinates, so the menu drops down from the bar.
        const QPoint tl = self->_breadPage->mapTo(winw, QPoint(0, self->_breadPage->height() + 1));
        const QRectF anchor(tl, QSizeF(self->_breadPage->width(), 0));
        showMenu(self, buildMenuEntries(entries, conf), RelativeRect::fromRect(anchor, winw->size()), 4);
    }(this);
}

} // namespace vm
