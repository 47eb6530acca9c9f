// The file list of a pane: the row model over the listing, the row painter and the list view
// with its selection rules, double click, context menu and type-ahead.
#include "desktop/pages/files/file_manager_page.h"

#include "common.h"
#include "common/theme.h"
#include "common/utils_text.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/session/ffi.h"

#include <QApplication>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>

// Shows one directory of a file pane as a filtered list and turns mouse actions into selecting,
// opening and renaming. The model keeps no entries of its own: it maps each row to an index in the
// controller's listing and builds that map again when the directory or the filter changes. The
// delegate and the view both reach an entry through the model's row lookup. Selection lives in the
// controller's selected items instead of Qt's selection model, so a click changes that list and
// its change signal repaints the rows.
Q_LOGGING_CATEGORY(lcFileList, "velmoran.file_manager.list")

namespace vm {

namespace {
const QColor kSelected = QColor::fromRgba(0xFF2C8CFF);
const QColor kListGrey = QColor::fromRgba(0xFF949494);

const QPixmap &cachedIcon(const QString &name, const QColor &color)
{
    // The key joins the name with the colour including its alpha, so a theme change adds new
    // pixmaps beside the old ones. The result refers into the hash, where a later insertion may
    // move it: draw with it before asking for another icon.
    static QHash<QString, QPixmap> cache;
    const QString key = name + color.name(QColor::HexArgb);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, ui::svgPixmap(name, color, 16, qApp ? qApp->devicePixelRatio() : 1.0));
    return *it;
}

const QPixmap &driveIcon()
{
    // Made on the first call, because a pixmap needs the running application. A picture that is
    // not square leaves part of the 16 by 16 area uncovered, hence the transparent fill first.
    static const QPixmap pm = [] {
        QImage img = iconHardDrive().scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPixmap out(16, 16);
        out.fill(Qt::transparent);
        QPainter p(&out);
        p.setOpacity(0.7);
        p.drawImage(0, 0, img);
        return out;
    }();
    return pm;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Column widths and texts

void FileColumnWidths::handleProportions(double w)
{
    // The first width seen sets the columns: at 1000 each gets 115 and the minimum is a third of
    // that, about 38.3. The comparison below then finds equal widths and returns.
    if (!lastWindowWidth) {
        lastWindowWidth = w;
        name = modified = size = w * 0.115;
        minWidth = w * 0.115 / 3;
    }
    if (w == *lastWindowWidth || *lastWindowWidth == 0)
        return;
    // Scaling by the ratio keeps what the user dragged. From 1000 to 1500 the ratio is 1.5, so a
    // column of 115 becomes 172.5 and the minimum grows alongside.
    const double r = w / *lastWindowWidth;
    lastWindowWidth = w;
    minWidth *= r;
    name *= r;
    modified *= r;
    size *= r;
}

void FileColumnWidths::onDrag(double &left, double &right, double dx) const
{
    // A step that would bring either column to the minimum is refused whole, so the sum of the two
    // stays the same. With a minimum of 38 and both columns at 115, a dx of -80 would leave 35 on
    // the left and nothing moves.
    if (left + dx <= minWidth || right - dx <= minWidth)
        return;
    left += dx;
    right -= dx;
    left = std::max(left, minWidth);
    right = std::max(right, minWidth);
}

QString fileModifiedText(const Entry &e)
{
    // A lone space counts as empty for the tool tip, which trims its text before showing it.
    if (e.isDrive())
        return QStringLiteral(" ");
    return e.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("   ");
}

QString fileSizeText(const Entry &e) { return e.isFile() ? readableFileSize(double(e.size)) : QString(); }

// Escaping comes before the line breaks are put in; the other way round the inserted breaks would
// be escaped too and appear as text.
QString plainToolTip(const QString &text)
{
    // A tool tip that looks like markup would be read as markup: escape it and say so.
    return QStringLiteral("<qt>") + text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
        QStringLiteral("</qt>");
}

// ---------------------------------------------------------------------------------------------
// FileListModel

FileListModel::FileListModel(FileController *controller, QObject *parent) : QAbstractListModel(parent), _controller(controller)
{
    _controller->directory.onChanged(this, [this](const FileDirectory &) { rebuildRows(); });
    _controller->selectedItems().items.onChanged(this, [this](const QList<Entry> &) { selectionChanged(); });
    // Takes in what the controller holds already. Rows come first, since the selection update
    // announces a change over the rows that exist.
    rebuildRows();
    selectionChanged();
}

int FileListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

// Only the name is offered by role; the delegate takes the whole entry from entryAt and paints
// from that.
QVariant FileListModel::data(const QModelIndex &index, int role) const
{
    const Entry *e = entryAt(index.row());
    if (!e)
        return {};
    if (role == Qt::DisplayRole)
        return e->name;
    return {};
}

// The pointer leads into the controller's live listing and lasts only until that changes, so
// callers that go on to change something copy the entry first. The second range check covers a
// listing that has become shorter before the rows were rebuilt.
const Entry *FileListModel::entryAt(int row) const
{
    if (row < 0 || row >= _rows.size())
        return nullptr;
    const auto &entries = _controller->directory.value().entries;
    const int i = _rows[row];
    return i >= 0 && i < entries.size() ? &entries[i] : nullptr;
}

int FileListModel::rowOf(const Entry &e) const
{
    // Searches the shown rows one by one and gives -1 for an entry the filter hides. It relies on
    // the rows matching the present listing.
    const auto &entries = _controller->directory.value().entries;
    for (int r = 0; r < _rows.size(); ++r)
        if (entries[_rows[r]] == e)
            return r;
    return -1;
}

void FileListModel::setFilter(const QString &text)
{
    if (text == _filter)
        return;
    _filter = text;
    rebuildRows();
}

void FileListModel::rebuildRows()
{
    // The reset tells the view to drop every index it holds, as row numbers take a new meaning
    // here. With the names a, b and Doc and the filter Doc, the rows become just the index 2.
    beginResetModel();
    const auto &entries = _controller->directory.value().entries;
    _rows.clear();
    _rows.reserve(entries.size());
    // The filter keeps the letter case: "Doc" shows "MyDocs" and not "mydocs".
    for (int i = 0; i < int(entries.size()); ++i)
        if (_filter.isEmpty() || entries[i].name.contains(_filter, Qt::CaseSensitive))
            _rows.push_back(i);
    endResetModel();
}

void FileListModel::selectionChanged()
{
    _selectedPaths.clear();
    for (const Entry &e : _controller->selectedItems().items.value())
        _selectedPaths.insert(e.path);
    // All rows are announced, since the old and new selections are not compared. An empty list has
    // no first or last index to name, hence the check.
    if (!_rows.isEmpty())
        emit dataChanged(index(0), index(int(_rows.size()) - 1), {Qt::BackgroundRole});
}

// ---------------------------------------------------------------------------------------------
// FileRowDelegate

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The height must stay this constant, because jumpTo works out scroll offsets from it.
    return QSize(option.rect.width(), FileListView::rowExtent);
}

int FileRowDelegate::cellAt(int x) const
{
    // These edges must match the columns drawn in paint, including the gap of 2. With name and
    // modified both 115 wide, x 100 is the name, 200 the modified time (below 232) and 240 the
    // size.
    if (x < _widths->name)
        return 0;
    if (x < _widths->name + 2 + _widths->modified)
        return 1;
    return 2;
}

void FileRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Entry *e = _model->entryAt(index.row());
    if (!e)
        return;
    const ThemeData &th = MyTheme::current();
    const bool selected = _model->isSelected(*e);
    const bool menuRow = _model->contextMenuPath && *_model->contextMenuPath == e->path;
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset puts the one-pixel border on pixel centres, which keeps it sharp under
    // antialiasing.
    const QRectF r = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 3, 3);
    p->fillPath(shape, selected ? kSelected : th.cardColor);
    if (menuRow) {
        p->setPen(QPen(kSelected, 1));
        p->drawPath(shape);
    }
    const QColor nameColor = selected ? QColor(Qt::white) : th.textColor;
    QColor other = selected ? QColor(Qt::white) : kListGrey;
    if (selected)
        other.setAlphaF(0.7);
    const int x0 = option.rect.left(), y0 = option.rect.top(), h = option.rect.height();
    const int nameW = int(_widths->name), modW = int(_widths->modified);
    // Name: icon, then the name with no-break spaces, cut at the end.
    const QPixmap &icon = e->isDrive() ? driveIcon()
        : e->isDirectory() ? cachedIcon(QStringLiteral("ft_folder"), th.tabbar.selectedTextColor)
                           : cachedIcon(QStringLiteral("ft_file"), th.tabbar.selectedTextColor);
    p->drawPixmap(x0 + 4, y0 + (h - 16) / 2, icon);
    QFont f = option.font;
    p->setFont(f);
    p->setPen(nameColor);
    // The text starts after a margin of 4, the icon's 16 and a gap of 6, and ends 2 before the
    // column does: a name column of 115 gives text from 26 to 113. A very narrow column gets width
    // 0, not a negative one.
    const QRect nameRect(x0 + 26, y0, std::max(0, nameW - 28), h);
    p->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(f).elidedText(nonBreaking(e->name), Qt::ElideRight, nameRect.width()));
    // Modified, 12 pixels.
    QFont small = f;
    small.setPixelSize(12);
    p->setFont(small);
    p->setPen(other);
    const QRect modRect(x0 + nameW + 2, y0, std::max(0, modW), h);
    p->drawText(modRect, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(small).elidedText(fileModifiedText(*e), Qt::ElideRight, modRect.width()));
    // Size, 10 pixels, the remaining width.
    QFont tiny = f;
    tiny.setPixelSize(10);
    p->setFont(tiny);
    const QRect sizeRect(x0 + nameW + 2 + modW + 2, y0, std::max(0, option.rect.right() - (x0 + nameW + modW + 4)), h);
    p->drawText(sizeRect, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(tiny).elidedText(fileSizeText(*e), Qt::ElideRight, sizeRect.width()));
    p->restore();
}

// ---------------------------------------------------------------------------------------------
// FileListView

FileListView::FileListView(FileManagerView *pane, FileListModel *model, QWidget *parent)
    : QListView(parent), _pane(pane), _model(model)
{
    setObjectName(QStringLiteral("vmFileList"));
    setModel(model);
    // The delegate holds a pointer to the pane's own widths, so a dragged column edge shows at the
    // next repaint without being passed on.
    setItemDelegate(new FileRowDelegate(&pane->widths, model, this));
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    // Keys go to the pane's key listener around the list.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

void FileListView::clickRow(int row, Qt::KeyboardModifiers mods)
{
    const Entry *ep = _model->entryAt(row);
    if (!ep)
        return;
    // A copy, because opening a directory can replace the listing the pointer leads into.
    const Entry e = *ep;
    FileController *c = _pane->controller();
    SelectedItems &sel = c->selectedItems();
    const qint64 now = _pane->now();
    // The previous time is read before it is overwritten. A double click needs the same entry
    // twice within the interval: with 400 ms, clicks at 1000 and 1300 qualify. It is tested before
    // the modifiers and so wins over Ctrl and Shift.
    const qint64 previous = _pane->lastClickTime;
    _pane->lastClickTime = now;
    bool isDouble = false;
    if (_pane->lastClickEntry && *_pane->lastClickEntry == e) {
        isDouble = now - previous < ui::doubleClickTime();
    } else {
        _pane->lastClickEntry = e;
    }
    if (isDouble) {
        // A file's path goes the same way as a folder's.
        c->openDirectory(e.path);
        // The first click of the pair had already changed the selection, which is emptied here.
        sel.clear();
        return;
    }
    if (mods & Qt::ControlModifier) {
        if (sel.contains(e))
            sel.remove(e);
        else
            sel.add(e);
    } else if (mods & Qt::ShiftModifier) {
        // The range spans every selected row shown and this one; it never shrinks.
        int lo = row, hi = row;
        // With rows 3 and 5 selected, Shift on row 9 gives 3 to 9, and Shift on row 4 afterwards
        // gives 3 to 9 again. Selected entries the filter hides have no row and do not stretch the
        // range.
        for (const Entry &s : sel.items.value()) {
            const int r = _model->rowOf(s);
            if (r < 0)
                continue;
            lo = std::min(lo, r);
            hi = std::max(hi, r);
        }
        QList<Entry> range;
        for (int r = lo; r <= hi; ++r)
            if (const Entry *x = _model->entryAt(r); x && !x->isDrive())
                range << *x;
        sel.selectAll(range);
    } else {
        sel.clear();
        sel.add(e);
    }
}

void FileListView::jumpTo(int i)
{
    const auto &entries = _pane->controller()->directory.value().entries;
    if (i < 0 || i >= entries.size())
        return;
    SelectedItems &sel = _pane->controller()->selectedItems();
    // The match becomes the sole selected entry, which is also how searchNext knows where to go
    // on.
    sel.clear();
    // Rows have one extent, so the offset of any row is known without laying it out.
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(std::clamp(i * rowExtent, bar->minimum(), bar->maximum()));
    const Entry e = entries[i];
    sel.add(e);
    qCDebug(lcFileList).noquote() << "focused on " + e.name;
}

void FileListView::searchFor(const QString &s)
{
    qCDebug(lcFileList).noquote() << "searching for " + s;
    // Cleared before looking, so a text without a match leaves nothing selected. Names are lowered
    // but s is not: the caller must pass it in lower case.
    _pane->controller()->selectedItems().clear();
    const auto &entries = _pane->controller()->directory.value().entries;
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].name.toLower().startsWith(s)) {
            jumpTo(i);
            return;
        }
}

void FileListView::searchNext(const QString &s)
{
    qCDebug(lcFileList).noquote() << "searching next for " + s;
    const auto &entries = _pane->controller()->directory.value().entries;
    SelectedItems &sel = _pane->controller()->selectedItems();
    int start = 0;
    if (!sel.items.value().isEmpty()) {
        // The search goes on after the first selected entry. With a1, a2 and b listed and a1
        // selected, "a" finds a2, and the next call wraps round to a1. A selected entry missing
        // from the listing ends the search with the selection untouched.
        const int first = int(entries.indexOf(sel.items.value().first()));
        if (first < 0)
            return;
        start = first + 1;
    }
    for (int i = start; i < entries.size(); ++i)
        if (entries[i].name.toLower().startsWith(s)) {
            jumpTo(i);
            return;
        }
    qCDebug(lcFileList).noquote() << "restart search from head";
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].name.toLower().startsWith(s)) {
            jumpTo(i);
            return;
        }
    sel.clear();
}

void FileListView::mousePressEvent(QMouseEvent *e)
{
    const QModelIndex idx = indexAt(e->position().toPoint());
    // Remembered for the release, which acts only on the row that was pressed. The base class is
    // not called, so Qt's own press handling stays out.
    _pressedRow = idx.isValid() ? idx.row() : -1;
    if (e->button() == Qt::RightButton)
        _secondaryDownAt = e->globalPosition().toPoint();
    e->accept();
}

void FileListView::mouseDoubleClickEvent(QMouseEvent *e)
{
    // The second press of a quick pair; whether it is a double click is the list's own test.
    mousePressEvent(e);
}

void FileListView::mouseMoveEvent(QMouseEvent *e) { e->accept(); }

void FileListView::mouseReleaseEvent(QMouseEvent *e)
{
    const QModelIndex idx = indexAt(e->position().toPoint());
    const int row = idx.isValid() ? idx.row() : -1;
    // The test for a negative row is needed by itself: a press and a release both on empty space
    // would otherwise count as equal.
    if (row < 0 || row != _pressedRow) {
        e->accept();
        return;
    }
    if (e->button() == Qt::LeftButton)
        clickRow(row, QApplication::keyboardModifiers() | e->modifiers());
    else if (e->button() == Qt::RightButton)
        openContextMenu(row);
    e->accept();
}

void FileListView::openContextMenu(int row)
{
    const Entry *ep = _model->entryAt(row);
    if (!ep)
        return;
    // Copied because the menu's action runs later, when the listing may have changed.
    const Entry e = *ep;
    FFI *ffi = _pane->ffi();
    // Renaming needs a peer of 1.3.0 or newer, on both panes.
    bool canRename = false;
    if (!e.isDrive() && ffi) {
        try {
            // A version that cannot be compared throws and leaves renaming off. As Rename is the
            // one item, there is then no menu.
            canRename = versionCmp(ffi->ffiModel.pi.version, QStringLiteral("1.3.0")) >= 0;
        } catch (const std::exception &ex) {
            qCDebug(lcFileList).noquote() << "version compare: " + QString::fromUtf8(ex.what());
        }
    }
    if (!canRename)
        return;
    QPointer<FileManagerView> pane(_pane);
    FileController *c = _pane->controller();
    const bool isLocal = _pane->isLocal();
    auto *label = new QLabel(ui::tr(QStringLiteral("Rename")));
    label->setObjectName(QStringLiteral("vmRenameItem"));
    auto *item = new PopupMenuItem(label, [pane, c, e, isLocal] {
        if (pane)
            c->renameAction(e, isLocal);
    }, 20);
    // Set before the menu opens, so that paint draws the border round the row it belongs to.
    _model->contextMenuPath = e.path;
    viewport()->update();
    QWidget *win = window();
    const QPoint at = win->mapFromGlobal(_secondaryDownAt);
    PopupMenuRoute *route = showMenu(this, {item}, RelativeRect::fromRect(QRectF(at, QSizeF(0, 0)), win->size()));
    QPointer<FileListView> self(this);
    // Connected to both the closing and the destruction of the menu, so that the border goes
    // either way. It may run twice; the second run finds the path empty already.
    auto reset = [self] {
        if (!self)
            return;
        self->_model->contextMenuPath.reset();
        self->viewport()->update();
    };
    if (!route) {
        reset();
        return;
    }
    connect(route, &PopupMenuRoute::popped, this, reset);
    connect(route, &QObject::destroyed, this, reset);
}

bool FileListView::viewportEvent(QEvent *e)
{
    if (e->type() == QEvent::ToolTip) {
        auto *he = static_cast<QHelpEvent *>(e);
        const QModelIndex idx = indexAt(he->pos());
        const Entry *entry = _model->entryAt(idx.isValid() ? idx.row() : -1);
        if (!entry) {
            QToolTip::hideText();
            return true;
        }
        auto *d = static_cast<FileRowDelegate *>(itemDelegate());
        const int cell = d->cellAt(he->pos().x());
        // The uncut text, unlike the painted cell. A drive's date and a folder's size come out
        // blank and hide the tip.
        const QString text = cell == 0 ? entry->name : cell == 1 ? fileModifiedText(*entry) : fileSizeText(*entry);
        // Peer names are plain text, never markup.
        if (text.trimmed().isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(he->globalPos(), plainToolTip(text), viewport());
        return true;
    }
    return QListView::viewportEvent(e);
}

} // namespace vm
