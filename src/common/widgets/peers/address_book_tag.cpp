/*
 * Paints and handles the clickable tag chips, lays them out in wrapping rows, and runs the menu
 * and the add dialog through which the current book's tags change. A chip keeps no selection of
 * its own: it reads the shared observable list while painting and repaints when that list changes,
 * and a tap just calls back to the owner. Renaming and adding check the names with the small rule
 * functions before they call the window's address-book model. Colours come from the same model at
 * each paint.
 */
#include "common/widgets/peers/address_book_tag.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/peers/peer_dialog_entries.h"
#include "common/widgets/peers/tag_color_picker.h"
#include "common/widgets/views/toast.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/session/ffi.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

Q_LOGGING_CATEGORY(lcAbTag, "velmoran.abtag")

namespace vm {

namespace {
// The untranslated text is the identity that names are compared with; the translation serves for
// display and for refusing the word as a new tag.
const QString kUntagged = QStringLiteral("Untagged");
QFont chipFont()
{
    // Measuring, eliding and painting share this font. With differing fonts a label could be cut
    // although the chip was sized for it.
    QFont f;
    f.setPixelSize(13);
    return f;
}
} // namespace

// `tags` may be null or die before the chip, which then counts as unselected; `onTap` may be
// empty.
AddressBookTag::AddressBookTag(QString name, Rx<QStringList> *tags, std::function<void()> onTap, bool showActionMenu, QWidget *parent)
    : QWidget(parent), _name(std::move(name)), _tags(tags), _onTap(std::move(onTap)), _showActionMenu(showActionMenu)
{
    setObjectName(QStringLiteral("abTag:") + _name);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (_tags)
        connect(_tags, &RxBase::changed, this, qOverload<>(&QWidget::update));
    _longPress.setSingleShot(true);
    _longPress.setInterval(500);
    // Setting the flag after 500 ms of holding keeps the release that follows from counting as a
    // tap as well.
    connect(&_longPress, &QTimer::timeout, this, [this] {
        _longPressed = true;
        if (openMenu)
            openMenu(_name, _position);
    });
    // The timer and the release handler look at `openMenu` when they fire, so an owner can replace
    // this default after construction.
    openMenu = [this](const QString &n, QPoint pos) { showAbTagMenu(this, n, pos); };
}

bool AddressBookTag::selected() const
{
    return _tags && static_cast<Rx<QStringList> *>(_tags.data())->value().contains(_name);
}

QString AddressBookTag::label() const { return _name == kUntagged ? translate(kUntagged) : _name; }

QSize AddressBookTag::sizeHint() const
{
    const QFontMetrics fm(chipFont());
    // Example for a text 50.2 wide, rounded to 51: 4 margin + 6 padding + 12 for dot and gap + 51
    // + 6 + 4 = 83. labelRect() takes the same parts off again and is left with exactly 51, so the
    // two must change together. Beyond the cap of 400 the label is elided.
    const int dot = _name == kUntagged ? 0 : 8 + 4;
    // The text's width rounded up: a rounded-down width cuts the last letter off.
    const int text = int(std::ceil(QFontMetricsF(chipFont()).horizontalAdvance(label())));
    const int w = std::min(4 + 6 + dot + text + 6 + 4, 400);
    return {w, 4 + 2 + fm.height() + 2 + 4};
}

void AddressBookTag::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool sel = selected();
    const QColor color = gFFI().abModel.getCurrentAbTagColor(_name);
    const QRect box = rect().adjusted(4, 4, -4, -4);
    p.setPen(Qt::NoPen);
    // Unselected, the dot carries the tag's colour; selected, the box does, and the dot turns
    // white because it would vanish in its own colour.
    p.setBrush(sel ? color : MyTheme::current().cardColor);
    p.drawRoundedRect(QRectF(box), 4, 4);
    if (_name != kUntagged) {
        p.setBrush(sel ? QColor(Qt::white) : color);
        p.drawEllipse(QRectF(box.left() + 6, box.center().y() - 3.5, 8, 8));
    }
    p.setFont(chipFont());
    p.setPen(sel ? QColor(Qt::white) : MyTheme::current().textColor);
    p.drawText(labelRect(), Qt::AlignLeft | Qt::AlignVCenter, shownLabel());
}

QRect AddressBookTag::labelRect() const
{
    const QRect box = rect().adjusted(4, 4, -4, -4);
    const int x = box.left() + 6 + (_name == kUntagged ? 0 : 12);
    // The box's far edge is left + width (QRect::right() is one short of it).
    return QRect(x, box.top(), std::max(0, box.left() + box.width() - 6 - x), box.height());
}

QString AddressBookTag::shownLabel() const
{
    return QFontMetrics(chipFont()).elidedText(label(), Qt::ElideRight, labelRect().width());
}

void AddressBookTag::mousePressEvent(QMouseEvent *e)
{
    const bool menu = _showActionMenu && _name != kUntagged;
    // Stored at the press because the long-press timer has no event to take a position from.
    if (menu && (e->button() == Qt::LeftButton || e->button() == Qt::RightButton))
        _position = e->globalPosition().toPoint();
    _longPressed = false;
    if (menu && e->button() == Qt::LeftButton)
        _longPress.start();
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent *e)
{
    _longPress.stop();
    // A release outside the chip cancels the click, and one that ends a long press is swallowed.
    if (!rect().contains(e->position().toPoint()) || _longPressed)
        return;
    if (e->button() == Qt::LeftButton) {
        if (_onTap)
            _onTap();
    } else if (e->button() == Qt::RightButton && _showActionMenu && _name != kUntagged && openMenu) {
        openMenu(_name, _position);
    }
}

// ---- wrapping layout ----

WrapLayout::~WrapLayout()
{
    // takeAt(0) answers null once the list is empty, which ends the loop. The layout owns its
    // items, not the widgets inside them.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

QSize WrapLayout::minimumSize() const
{
    // The largest single item rather than the sum of a row, so the parent may shrink until each
    // row holds one item.
    QSize s;
    for (QLayoutItem *item : _items)
        s = s.expandedTo(item->minimumSize());
    return s;
}

int WrapLayout::doLayout(const QRect &r, bool testOnly) const
{
    int x = r.x(), y = r.y(), lineHeight = 0;
    for (QLayoutItem *item : _items) {
        const QSize hint = item->sizeHint();
        // QRect::right() is x + width - 1, hence the + 1: in a width of 100, items of 60 and 40
        // share a row, 60 and 41 do not. The lineHeight test keeps an item wider than the whole
        // row from leaving an empty row above itself.
        if (x + hint.width() > r.right() + 1 && lineHeight > 0) {
            x = r.x();
            y += lineHeight;
            lineHeight = 0;
        }
        if (!testOnly)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width();
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - r.y();
}

// ---- rules ----

std::optional<QString> validateTagRename(const QString &text, const QString &oldName, const QStringList &bookTags)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return translate(QStringLiteral("Can not be empty"));
    // Tested before the duplicates, since the old name is itself among the book's tags and would
    // be refused.
    if (t == oldName)
        return std::nullopt;
    if (bookTags.contains(t))
        return translate(QStringLiteral("Already exists"));
    return std::nullopt;
}

QStringList splitTagNames(const QString &text)
{
    static const QRegularExpression sep(QStringLiteral("[\\s,;\\n]+"));
    // "a, b;;c" gives a, b and c; separators alone give an empty list. Duplicates are kept.
    return text.trimmed().split(sep, Qt::SkipEmptyParts);
}

std::optional<QString> forbiddenTagName(const QStringList &names)
{
    for (const QString &n : {kUntagged, translate(kUntagged)})
        if (names.contains(n))
            return n;
    return std::nullopt;
}

// ---- the tag menu ----

namespace {
QCoro::Task<void> changeTagColor(QString name)
{
    const QColor start = gFFI().abModel.getCurrentAbTagColor(name);
    // The coroutine is suspended while the picker is open, so `name` is taken by value. An invalid
    // colour changes nothing. QRgb is unsigned: opaque red, 0xFFFF0000, goes to the model as
    // 4294901760 and not as a negative number.
    const QColor picked = co_await pickTagColor(start);
    // Compared as ARGB values: the picker answers RGB, the book's colour may be in another model.
    if (picked.isValid() && picked.rgba() != start.rgba())
        gFFI().abModel.setTagColor(name, int64_t(picked.rgba()));
}
} // namespace

void showAbTagMenu(QWidget *context, const QString &name, QPoint globalPos)
{
    if (!context)
        return;
    auto text = [](const char *key) {
        // Keeps the bare pointer until the entry is built, so `key` must be a string literal or
        // live as long.
        return [key](const MenuTextStyle &s) -> QWidget * {
            auto *l = new QLabel(translate(QString::fromLatin1(key)));
            l->setObjectName(QStringLiteral("menuEntry:") + QString::fromLatin1(key));
            l->setStyleSheet(s.css());
            return l;
        };
    };
    const QMargins padding(12, 0, 3, 0);
    QList<MenuEntry> entries;
    entries << std::make_shared<MenuEntryButton>(text("Rename"), [name] {
        // Read when the entry is chosen, then held as a snapshot that the validator uses while the
        // dialog is open.
        const QStringList tags = gFFI().abModel.currentAbTags();
        peerRenameDialog(name, [name](QString newName) {
            if (newName != name)
                gFFI().abModel.renameTag(name, newName);
        }, [name, tags](const QString &t) { return validateTagRename(t, name, tags); });
    }, padding, true);
    entries << std::make_shared<MenuEntryButton>(text("Change Color"), [name] { changeTagColor(name); }, padding, true);
    entries << std::make_shared<MenuEntryButton>(text("Delete"), [name] { gFFI().abModel.deleteTag(name); }, padding, true);
    QWidget *win = context->window();
    MenuConfig conf;
    showMenu(win, buildMenuEntries(entries, conf), RelativeRect::fromRect(QRectF(win->mapFromGlobal(globalPos), QSizeF(0, 0)), win->size()), 8);
}

// ---- the add-tag dialog ----

void abAddTagDialog()
{
    OverlayDialogManager::Builder<bool> b = [](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) {
        auto *dlg = new CustomAlertDialog;
        dlg->setTitle(new QLabel(translate(QStringLiteral("Add Tag"))));
        auto *body = new QWidget;
        auto *col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        auto *tip = new QLabel(translate(QStringLiteral("whitelist_sep")));
        tip->setWordWrap(true);
        col->addWidget(tip);
        col->addSpacing(8);
        auto *field = new QPlainTextEdit;
        field->setObjectName(QStringLiteral("addTagField"));
        field->setMinimumHeight(60);
        col->addWidget(field);
        col->addSpacing(4);
        auto *bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setFixedHeight(3);
        bar->setTextVisible(false);
        bar->hide();
        col->addWidget(bar);
        dlg->setContent(body, 500);
        // Shared by the OK button and the dialog's own submit. An empty text closes the dialog
        // like a success, without touching the model.
        auto ok = [field, bar, close] {
            bar->show();
            const QString text = field->toPlainText().trimmed();
            if (text.isEmpty()) {
                close(true);
                return;
            }
            const QStringList names = splitTagNames(text);
            // One forbidden name refuses the whole list; the dialog stays open with its text, so
            // the bar has to be hidden again.
            if (const auto bad = forbiddenTagName(names)) {
                showToast(QStringLiteral("Tag name cannot be \"%1\"").arg(*bad), QPointF(0, 0.8), true);
                bar->hide();
                return;
            }
            gFFI().abModel.addTags(names);
            close(true);
        };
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
        // Deferred to the event loop because the dialog is not on screen while its builder runs.
        // With the field as context, the call is dropped if the field dies first.
        QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
        return static_cast<QWidget *>(dlg);
    };
    // The builder is passed as a parameter because parameters are copied into the coroutine's
    // frame, while captures would die with this temporary lambda at the end of the statement.
    [](OverlayDialogManager::Builder<bool> b) -> QCoro::Task<void> {
        try {
            co_await globalDialogManager().show<bool>(b);
        } catch (const std::exception &e) {
            qCDebug(lcAbTag).noquote() << "add tag dialog:" << e.what();
        }
    }(b);
}

} // namespace vm
