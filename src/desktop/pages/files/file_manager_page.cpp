// The page of one file-transfer tab (its connection, its overlay, drops onto the peer's pane)
// and its job list.
#include "desktop/pages/files/file_manager_page.h"

#include "common.h"
#include "common/closing.h"
#include "common/theme.h"
#include "common/utils_text.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/ui_support.h"
#include "models/session/ffi.h"
#include "platform/wakelock.h"
#include "utils/service_registry.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

// Runs one file-transfer tab over a connection of its own, with the local pane, the peer's pane
// and the job list side by side. The constructor starts the connection before it builds the panes,
// which work on controllers inside that connection. Each change of the job table leads the list to
// recompute its row places and then build or refresh the cards in view. Local files dropped onto
// the peer's pane are turned into entries and sent by the local controller. On destruction a
// coroutine keeps the connection alive until the file model and then the connection have closed.
Q_LOGGING_CATEGORY(lcFileManager, "velmoran.file_manager")

static void initFileIcons()
{
    // The macro declares a global function and therefore has to be used outside any namespace. The
    // static makes later pages skip the call.
    static const bool done = [] {
        Q_INIT_RESOURCE(files);
        return true;
    }();
    (void)done;
}

namespace vm {

namespace {
const QColor kAccent = QColor::fromRgba(0xFF0071FF);
QString ftr(const QString &t) { return ui::tr(t); }
// The constructor registers the connection under this tag and the destructor looks it up again, so
// both must build it here.
QString tagOf(const QString &id) { return QStringLiteral("ft_") + id; }

/// One line that cuts the beginning of a long text, so that the end of a path stays visible.
// A label of lines, each cut at its end with an ellipsis: what it shows is its text().
class ElidedEndLabel : public QLabel {
public:
    explicit ElidedEndLabel(QWidget *parent = nullptr) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        // The width hint is ignored, so a long line cannot widen the card, and setting the text
        // during a resize does not ask for another width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // The full text is kept apart from the label's own, which holds only the cut version; without
    // it a widened label could not get its lost endings back.
    void setFullText(const QString &t)
    {
        if (t == _full)
            return;
        _full = t;
        elide();
    }
    QString fullText() const { return _full; }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QLabel::resizeEvent(e);
        elide();
    }

private:
    void elide()
    {
        // Each line is measured by itself, so a long one loses its end without affecting its
        // neighbours.
        QStringList lines = _full.split(QLatin1Char('\n'));
        for (QString &l : lines)
            l = fontMetrics().elidedText(l, Qt::ElideRight, std::max(0, contentsRect().width()));
        setText(lines.join(QLatin1Char('\n')));
    }
    QString _full;
};

// Paints its text itself and cuts it to the width at that moment, so a resize needs no extra
// handling. The tool tip carries the whole text.
class ElidedStartLabel : public QWidget {
public:
    explicit ElidedStartLabel(QWidget *parent = nullptr) : QWidget(parent)
    {
        setMinimumWidth(10);
        setFixedHeight(fontMetrics().height() + 2);
    }
    void setText(const QString &t)
    {
        if (t == _text)
            return;
        _text = t;
        setToolTip(plainToolTip(t));
        update();
    }
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(MyTheme::current().textColor);
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(_text, Qt::ElideLeft, width()));
    }

private:
    QString _text;
};

/// The progress of a running transfer: the share filled in the accent colour, its percentage centred.
class JobBar : public QWidget {
public:
    explicit JobBar(QWidget *parent = nullptr) : QWidget(parent) { setFixedHeight(30); }
    void set(double fraction, const QString &text)
    {
        // Kept between 0 and 1 so that the fill stays within the bar: a bar 200 wide at 0.25 fills
        // 50, and a fraction of 1.2 fills just the 200.
        _fraction = std::clamp(fraction, 0.0, 1.0);
        _text = text;
        update();
    }
    double fraction() const { return _fraction; }
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), MyTheme::current().hoverColor);
        p.fillRect(QRectF(0, 0, width() * _fraction, height()), kAccent);
        p.setPen(MyTheme::current().textColor);
        p.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    double _fraction = 0;
    QString _text;
};

MenuButton *cardButton(const QString &icon, const QString &tooltip, std::function<void()> onPressed, const char *name)
{
    auto *l = new QLabel;
    l->setPixmap(ui::svgPixmap(icon, Qt::white, 16));
    l->setFixedSize(16, 16);
    auto *b = new MenuButton(l, std::move(onPressed), kAccent, QColor::fromRgba(0xAA0071FF), tooltip, QMargins(4, 4, 4, 4));
    // The name is how updateCard finds the Resume button again among the card's children.
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(26, 26);
    return b;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// JobListPanel

JobListPanel::JobListPanel(FFI *ffi, QWidget *parent) : QWidget(parent), _ffi(ffi)
{
    setObjectName(QStringLiteral("vmJobList"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    // This widget and the scroll area share the layout, and rebuild shows exactly one of them,
    // depending on whether the table is empty.
    _empty = new QWidget;
    _empty->setObjectName(QStringLiteral("vmJobListEmpty"));
    _empty->setAttribute(Qt::WA_StyledBackground, true);
    _empty->setStyleSheet(QStringLiteral("#vmJobListEmpty { background: %1; border-radius: 8px; }").arg(ui::css(MyTheme::current().cardColor)));
    auto *ev = new QVBoxLayout(_empty);
    ev->addStretch(1);
    auto *pic = new QLabel;
    pic->setPixmap(ui::svgPixmap(QStringLiteral("ft_transfer"), MyTheme::tabbar().selectedTextColor, 40));
    pic->setAlignment(Qt::AlignCenter);
    ev->addWidget(pic);
    auto *text = new QLabel(ftr(QStringLiteral("No transfers in progress")));
    text->setObjectName(QStringLiteral("vmNoTransfers"));
    text->setAlignment(Qt::AlignCenter);
    QFont f = text->font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    text->setFont(f);
    ev->addWidget(text);
    ev->addStretch(1);
    lay->addWidget(_empty);
    _scroll = new QScrollArea;
    _scroll->setFrameShape(QFrame::NoFrame);
    // The card area follows the viewport's width, while the minimum height set in rebuild gives
    // the scroll bar its range.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The cards are placed by hand at their rows' places; the list is as high as all rows.
    _cards = new QWidget;
    _cards->setObjectName(QStringLiteral("vmJobCards"));
    _cards->installEventFilter(this);
    _scroll->setWidget(_cards);
    _scroll->viewport()->installEventFilter(this);
    lay->addWidget(_scroll);
    // Scrolling moves no row, so the hidden cards need no new places.
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutCards(false); });
    // Must come before the first rebuild, which adds up row places from these heights.
    measure();
    // Without a connection the panel has nothing to listen to and stays on its empty notice.
    if (ffi) {
        QPointer<JobListPanel> self(this);
        ffi->fileModel.jobController.jobTable.onChanged(this, [self](const QList<JobProgress> &) {
            if (self)
                self->rebuild();
        });
    }
    rebuild();
}

int JobListPanel::cardCount() const { return int(_ids.size()); }

QWidget *JobListPanel::card(int index) { return cardAt(index, true); }

bool JobListPanel::eventFilter(QObject *o, QEvent *e)
{
    // Put off until the event loop is reached again, so that the cards are placed after the resize
    // has finished. The rows count as moved because the cards' width may have changed. The event
    // itself goes on as usual.
    if ((o == _cards || o == _scroll->viewport()) && e->type() == QEvent::Resize)
        QTimer::singleShot(0, this, [this] { layoutCards(true); });
    return QWidget::eventFilter(o, e);
}

void JobListPanel::measure()
{
    // A card's height with and without the bar, taken from a card built once.
    JobProgress sample;
    sample.type = JobType::transfer;
    sample.state = JobState::done;
    sample.jobName = QStringLiteral("x");
    // The sample is never shown or given a parent. Its hint is taken first as a finished job, with
    // the bar hidden, and then as a running one. The state is part of the key in updateCard, so
    // the second update is not skipped.
    QWidget *c = buildCard(sample);
    updateCard(c, sample);
    _plainHeight = c->sizeHint().height();
    sample.state = JobState::inProgress;
    updateCard(c, sample);
    _barExtra = std::max(0, c->sizeHint().height() - _plainHeight);
    // The note's lines: its font's line spacing each, below the status by the column's spacing.
    const QLabel *note = c->findChild<QLabel *>(QStringLiteral("vmJobNote"));
    _noteLine = note->fontMetrics().lineSpacing();
    // The 2 is the spacing of the text column in buildCard; changing one means changing the other.
    _noteExtra = 2 + 2 * note->margin();
    delete c;
}

void JobListPanel::rebuild()
{
    // One side of the choice is a temporary, so the whole yields a list of its own whose life the
    // reference extends. The table therefore stays the same to the end of this method.
    const QList<JobProgress> &table = _ffi ? _ffi->fileModel.jobController.jobTable.value() : QList<JobProgress>();
    _empty->setVisible(table.isEmpty());
    _scroll->setVisible(!table.isEmpty());
    // Progress reports usually leave the ids and their order alone; then the index and the cards
    // are kept and only the places are worked out again.
    bool same = table.size() == _ids.size();
    for (qsizetype i = 0; same && i < table.size(); ++i)
        same = table[i].id == std::as_const(_ids)[i];
    if (!same) {
        _ids.clear();
        _ids.reserve(table.size());
        _indexOf.clear();
        _indexOf.reserve(table.size());
        for (const JobProgress &j : table) {
            _indexOf.insert(j.id, int(_ids.size()));
            _ids << j.id;
        }
        // The cards of rows that went; one whose button is being pressed goes after the event.
        const QSet<int> kept(_ids.begin(), _ids.end());
        for (auto it = _cardById.begin(); it != _cardById.end();) {
            if (kept.contains(it->first)) {
                ++it;
                continue;
            }
            // Hidden at once but deleted later: a press on a card's Delete button removes the row
            // and can lead here while that button is still handling its click.
            it->second->hide();
            it->second->deleteLater();
            it = _cardById.erase(it);
        }
    }
    // Each row's place: a running transfer's card is higher by its bar, one that left links out
    // by their line.
    bool moved = !same || _top.size() != size_t(table.size()) + 1;
    // There is one place more than there are rows, the last being the end of the list, so each
    // row's height is a difference of neighbours. If a plain card were 50, the bar 32 and the
    // spacing 4, a running row followed by a finished one would give 0, 86 and 140.
    _top.resize(size_t(table.size()) + 1);
    int y = 0;
    for (qsizetype i = 0; i < table.size(); ++i) {
        moved = moved || _top[size_t(i)] != y;
        _top[size_t(i)] = y;
        const bool bar = table[i].type == JobType::transfer && table[i].state == JobState::inProgress;
        y += _plainHeight + (bar ? _barExtra : 0) + noteHeight(table[i]) + kSpacing;
    }
    moved = moved || _top[size_t(table.size())] != y;
    _top[size_t(table.size())] = y;
    // The cards are not in a layout, so the scroll area learns the height of the list only from
    // this.
    _cards->setMinimumHeight(y);
    layoutCards(moved);
}

int JobListPanel::noteHeight(const JobProgress &j) const
{
    // One line for the heading and one for each link, up to kNoteLinks + 1. Were kNoteLinks 3,
    // four links and ten links would both take 5 lines. The text set in updateCard has to keep to
    // the same count, or it would not fit the card.
    const qsizetype lines = j.linksLeftOut.isEmpty() ? 0 : 1 + std::min<qsizetype>(j.linksLeftOut.size(), kNoteLinks + 1);
    return lines == 0 ? 0 : _noteExtra + int(lines) * _noteLine;
}

void JobListPanel::placeCard(QWidget *c, int index)
{
    // The spacing belongs to the row's place but not to the card: places 0 and 86 with a spacing
    // of 4 give a card 82 high.
    const int h = _top[index + 1] - _top[index] - kSpacing;
    const QRect r(0, _top[index], _cards->width(), h);
    if (c->geometry() != r)
        c->setGeometry(r);
}

QWidget *JobListPanel::cardAt(int index, bool build)
{
    // Both lengths are checked because the table can change before rebuild has brought the ids
    // into line with it.
    if (!_ffi || index < 0 || index >= _ids.size() || index >= _ffi->fileModel.jobController.jobTable.value().size())
        return nullptr;
    const int id = std::as_const(_ids)[index];
    QWidget *c = nullptr;
    if (const auto it = _cardById.find(id); it != _cardById.end()) {
        c = it->second;
    } else {
        if (!build)
            return nullptr;
        c = buildCard(_ffi->fileModel.jobController.jobTable.value()[index]);
        // Taking a parent leaves the card hidden; it is placed and filled in below before it is
        // shown.
        c->setParent(_cards);
        _cardById[id] = c;
    }
    placeCard(c, index);
    updateCard(c, _ffi->fileModel.jobController.jobTable.value()[index]);
    c->show();
    return c;
}

void JobListPanel::layoutCards(bool moved)
{
    // A scroll or a delayed resize can arrive when there are no rows or no places for them yet.
    if (!_ffi || _ids.isEmpty() || _top.size() != size_t(_ids.size()) + 1)
        return;
    // The first row in view is the last one whose place is not below the scroll position. With
    // places 0, 86 and 140 and a position of 90, the search over 0 and 86 ends past both, and one
    // step back gives row 1.
    const int from = _scroll->verticalScrollBar()->value();
    const int to = from + std::max(_scroll->viewport()->height(), 1);
    // The rows that meet the view, found by their places.
    const int first = int(std::upper_bound(_top.begin(), _top.end() - 1, from) - _top.begin()) - 1;
    // A row joins as long as its top lies above the view's lower edge, so one that is cut off at
    // the bottom is included.
    int last = first;
    while (last + 1 < _ids.size() && _top[last + 1] < to)
        ++last;
    QSet<int> shown;
    for (int i = std::max(0, first); i <= last; ++i) {
        cardAt(i, true);
        shown.insert(std::as_const(_ids)[i]);
    }
    // Cards out of view are hidden and kept (brought up to date when they come into view);
    // past a few screens' worth the far ones go.
    const int keep = std::max(64, 4 * int(shown.size()));
    // Ten cards in view allow 64 to be kept, twenty allow 80.
    if (int(_cardById.size()) <= keep) {
        for (const auto &[id, c] : _cardById) {
            if (shown.contains(id))
                continue;
            if (moved)
                if (const int i = _indexOf.value(id, -1); i >= 0)
                    placeCard(c, i);
            // Asks for the card's own hidden flag. A visibility test would also be false whenever
            // the panel itself is not showing, and the card would then reappear along with it.
            if (!c->isHidden())
                c->hide();
        }
        return;
    }
    // Beyond the limit every card out of view goes, not just the surplus. cardAt builds one again
    // when its row is next needed.
    for (auto it = _cardById.begin(); it != _cardById.end();) {
        if (shown.contains(it->first)) {
            ++it;
            continue;
        }
        it->second->hide();
        it->second->deleteLater();
        it = _cardById.erase(it);
    }
}

// Sets up what stays the same for a job: its direction, its id and the child widgets. Everything
// that changes is left to updateCard, which finds the children by object name.
QWidget *JobListPanel::buildCard(const JobProgress &j)
{
    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("vmJobCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#vmJobCard { background: %1; border-radius: 8px; }").arg(ui::css(MyTheme::current().cardColor)));
    auto *h = new QHBoxLayout(card);
    h->setContentsMargins(8, 6, 8, 6);
    h->setSpacing(8);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("vmJobIcon"));
    // Every job that is not a transfer gets the delete icon, whichever direction it has.
    const bool isDelete = j.type != JobType::transfer;
    QPixmap pm = ui::svgPixmap(isDelete ? QStringLiteral("ft_delete_outline") : QStringLiteral("ft_chevron"),
                               MyTheme::tabbar().selectedTextColor, 18);
    // The local pane is on the left: a download's arrow points left.
    if (!isDelete && j.isRemoteToLocal)
        pm = pm.transformed(QTransform().rotate(180), Qt::SmoothTransformation);
    icon->setPixmap(pm);
    icon->setProperty("direction", isDelete ? QStringLiteral("delete") : j.isRemoteToLocal ? QStringLiteral("left") : QStringLiteral("right"));
    icon->setFixedSize(18, 18);
    h->addWidget(icon);
    auto *texts = new QWidget;
    auto *v = new QVBoxLayout(texts);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto *name = new ElidedStartLabel;
    name->setObjectName(QStringLiteral("vmJobName"));
    v->addWidget(name);
    auto *status = new QLabel;
    status->setObjectName(QStringLiteral("vmJobStatus"));
    status->setTextFormat(Qt::PlainText);
    // A long reason is cut at the card's edge, not widening the list; the tooltip has it whole.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont sf = status->font();
    sf.setPixelSize(12);
    status->setFont(sf);
    status->setStyleSheet(QStringLiteral("color: #949494;"));
    v->addWidget(status);
    // The links the core left out of a sent folder, with their reasons: a line of its own.
    auto *note = new ElidedEndLabel;
    note->setObjectName(QStringLiteral("vmJobNote"));
    note->setFont(sf);
    note->setStyleSheet(QStringLiteral("color: #949494;"));
    note->setVisible(false);
    v->addWidget(note);
    auto *bar = new JobBar;
    bar->setObjectName(QStringLiteral("vmJobBar"));
    v->addWidget(bar);
    h->addWidget(texts, 1);
    QPointer<JobListPanel> self(this);
    // The buttons remember the id and not the row, since rows shift when earlier jobs are removed.
    const int id = j.id;
    auto *resume = cardButton(QStringLiteral("ft_refresh"), ftr(QStringLiteral("Resume")), [self, id] {
        if (self && self->_ffi)
            self->_ffi->fileModel.jobController.resumeJob(id);
    }, "vmJobResume");
    h->addWidget(resume, 0, Qt::AlignVCenter);
    auto *del = cardButton(QStringLiteral("ft_close"), ftr(QStringLiteral("Delete")), [self, id] {
        if (!self || !self->_ffi)
            return;
        JobController &jc = self->_ffi->fileModel.jobController;
        // The row is looked up at the moment of the click; a negative result means it has gone
        // already, and the cancel is still sent.
        const int at = jc.getJob(id);
        if (at >= 0)
            jc.removeRow(at);
        // A coroutine without captures: its arguments are copied into its frame, whereas captures
        // would vanish with the lambda at the end of this statement. Nothing awaits it, so it
        // catches failures itself.
        [](QPointer<FFI> ffi, int id) -> QCoro::Task<void> {
            try {
                if (ffi)
                    co_await ffi->fileModel.jobController.cancelJob(id);
            } catch (const std::exception &e) {
                qCDebug(lcFileManager).noquote() << "Failed to cancel job " + QString::number(id) + ": " + QString::fromUtf8(e.what());
            }
        }(self->_ffi, id);
    }, "vmJobDelete");
    h->addWidget(del, 0, Qt::AlignVCenter);
    return card;
}

void JobListPanel::updateCard(QWidget *card, JobProgress j)
{
    if (!card)
        return;
    // What the card shows follows from these fields alone: the texts (whose words are looked up
    // in the core) are made again only when one of them changed.
    const QVariant last = card->property("vmShown");
    // A field newly shown on the card must be added here, or a change in it alone would leave the
    // card as it was. The links left out count by their number only.
    const QString key = QString::number(int(j.type)) + QLatin1Char('|') + QString::number(int(j.state)) + QLatin1Char('|') +
        QString::number(j.fileNum) + QLatin1Char('|') + QString::number(j.numEntries) + QLatin1Char('|') +
        QString::number(j.finishedSize) + QLatin1Char('|') + QString::number(j.totalSize) + QLatin1Char('|') +
        QString::number(int(j.progressSeen)) + QLatin1Char('|') + j.err + QLatin1Char('|') + j.jobName + QLatin1Char('|') +
        QString::number(j.linksLeftOut.size());
    if (last.isValid() && last.toString() == key)
        return;
    card->setProperty("vmShown", key);
    const QString status = j.getStatus();
    const bool running = j.type == JobType::transfer && j.state == JobState::inProgress;
    // These label and bar classes have no meta-object of their own, so the search goes by base
    // class and object name. The names must stay unique within a card for the casts to hold.
    card->findChild<ElidedStartLabel *>(QStringLiteral("vmJobName"))->setText(j.jobName);
    auto *st = card->findChild<QLabel *>(QStringLiteral("vmJobStatus"));
    st->setText(status);
    // The tooltip names every link left out (up to a screenful) when the line is cut.
    const QString tip = j.linksLeftOut.isEmpty() ? status : status + QLatin1Char('\n') + j.linksLeftOutText(20);
    st->setToolTip(plainToolTip(tip));
    auto *note = static_cast<ElidedEndLabel *>(card->findChild<QLabel *>(QStringLiteral("vmJobNote")));
    // Up to kNoteLinks + 1 links are asked for without a limit, more than that with kNoteLinks, in
    // step with the lines noteHeight reserves.
    note->setFullText(j.linksLeftOutLines(j.linksLeftOut.size() > kNoteLinks + 1 ? kNoteLinks : -1).join(QLatin1Char('\n')));
    note->setToolTip(j.linksLeftOut.isEmpty() ? QString() : plainToolTip(tip));
    note->setVisible(!j.linksLeftOut.isEmpty());
    auto *bar = card->findChild<JobBar *>(QStringLiteral("vmJobBar"));
    bar->setVisible(running);
    // A hidden bar keeps its old values; they are replaced before it is of use again, as a running
    // job sets them on each refresh.
    if (running)
        bar->set(j.fraction(), j.percentText());
    card->findChild<QWidget *>(QStringLiteral("vmJobResume"))->setVisible(j.state == JobState::paused);
}

// ---------------------------------------------------------------------------------------------
// FileManagerPage

FileManagerPage::FileManagerPage(FileManagerPageArgs args, QWidget *parent) : QWidget(parent), _args(std::move(args))
{
    // Has to precede the panes and the job list, whose icons are loaded while they are built.
    initFileIcons();
    setObjectName(QStringLiteral("FileManagerPage"));
    // A key for each page, so that one page closing releases its own wake lock and not that of
    // another.
    _wakelockKey = QUuid::createUuid().toString();
    // 2. The page's own connection, started as a file transfer.
    _ffi = std::make_shared<FFI>();
    StartOptions o;
    o.password = _args.password.value_or(QString());
    o.isSharedPassword = _args.isSharedPassword.value_or(false);
    o.forceRelay = _args.forceRelay.value_or(false);
    o.connToken = _args.connToken;
    o.isFileTransfer = true;
    _ffi->start(_args.id, o);
    QPointer<FileManagerPage> self(this);
    // 3. After the first frame: the waiting dialog, which the peer's information dismisses.
    QTimer::singleShot(0, this, [self] {
        // A peer that has already reported itself has nothing left to wait for; one that
        // reports itself later takes the dialog away then.
        if (!self || !self->_ffi || self->_ffi->ffiModel.pi.isSet)
            return;
        const QString tag =
            self->_ffi->dialogManager()->showLoading(ftr(QStringLiteral("Connecting...")), [] { closeConnection(); });
        // The slot has to cut its own connection, whose handle exists only once connect has
        // returned. The shared holder lets it read the handle afterwards.
        auto conn = std::make_shared<QMetaObject::Connection>();
        *conn = connect(&self->_ffi->ffiModel, &FfiModel::changed, self, [self, tag, conn] {
            if (!self || !self->_ffi->ffiModel.pi.isSet)
                return;
            self->_ffi->dialogManager()->dismissByTag(tag);
            QObject::disconnect(*conn);
        });
    });
    // 4.-7.
    Registry::put<FFI>(_ffi, tagOf(_args.id));
    // Held until the destructor's coroutine has closed the connection.
    WakelockManager::enable(_wakelockKey);
    qCDebug(lcFileManager).noquote() << "File manager page init success with id " + _args.id;
    _ffi->dialogManager()->setOverlayState(OverlayKeyState(this));
    // 8. Then the window's title through the selection callback.
    QTimer::singleShot(0, this, [self] {
        if (self && self->_args.tabController && self->_args.tabController->onSelected)
            self->_args.tabController->onSelected(self->_args.id);
    });
    // 9. A resumed application redraws the job list.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState s) {
        if (self && s == Qt::ApplicationActive && self->_ffi)
            self->_ffi->fileModel.jobController.jobTable.refresh();
    });

    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, MyTheme::current().scaffoldBackground);
    setPalette(pal);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The panes and the list get plain pointers into the connection, which the page keeps alive
    // through its shared pointer.
    _local = new FileManagerView(&_ffi->fileModel.localController, _ffi.get());
    _remote = new FileManagerView(&_ffi->fileModel.remoteController, _ffi.get());
    _jobs = new JobListPanel(_ffi.get());
    // Both panes take drops and report them here; dropPaths then ignores those onto the local one.
    for (QWidget *pane : {static_cast<QWidget *>(_local), static_cast<QWidget *>(_remote)}) {
        pane->setAcceptDrops(true);
        pane->installEventFilter(this);
    }
    // The stretches share the width as 3 to 3 to 2: a page 800 wide gives about 300, 300 and 200,
    // unless a minimum size stands in the way.
    row->addWidget(_local, 3);
    row->addWidget(_remote, 3);
    row->addWidget(_jobs, 2);
}

FileManagerPage::~FileManagerPage()
{
    // Copies, because the coroutine below can go on after the page and its members are gone.
    auto ffi = _ffi;
    const QString id = _args.id;
    const QString key = _wakelockKey;
    // A question still open goes with the page: it answers Skip, it is not asked again.
    ffi->fileModel.closing = true;
    ffi->dialogManager()->dismissAll();
    // The overlay state refers to this page and must be replaced before the page is destroyed.
    ffi->dialogManager()->setOverlayState(OverlayKeyState());
    [](std::shared_ptr<FFI> f, QString id, QString key) -> QCoro::Task<void> {
        // Each closing step has its own try, so a failure in the file model does not keep the
        // connection from being closed.
        try {
            co_await f->fileModel.close();
        } catch (const std::exception &e) {
            qCDebug(lcFileManager).noquote() << "Failed to close the file model: " + QString::fromUtf8(e.what());
        }
        try {
            co_await f->close();
        } catch (const std::exception &e) {
            qCDebug(lcFileManager).noquote() << "Failed to close the connection: " + QString::fromUtf8(e.what());
        }
        // Dialogs may have been opened while the closing was awaited, so they are dismissed a
        // second time.
        f->dialogManager()->dismissAll();
        WakelockManager::disable(key);
        // A new page for the same id may have registered its connection under this tag in the
        // meantime. The entry is removed only if it is still this one.
        if (Registry::tryFind<FFI>(tagOf(id)) == f)
            Registry::remove<FFI>(tagOf(id));
    }(ffi, id, key);
}

bool FileManagerPage::eventFilter(QObject *o, QEvent *e)
{
    const bool remote = o == _remote;
    if (o == _local || o == _remote) {
        if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
            // Enter and move events both derive from the drop event, so one cast serves. Both must
            // be accepted for the drop to be delivered.
            auto *de = static_cast<QDropEvent *>(e);
            if (de->mimeData() && de->mimeData()->hasUrls()) {
                de->acceptProposedAction();
                return true;
            }
        } else if (e->type() == QEvent::Drop) {
            auto *de = static_cast<QDropEvent *>(e);
            QStringList paths;
            // Links that are not local files are passed over. If none remains, the empty list
            // makes dropPaths return at once.
            if (de->mimeData())
                for (const QUrl &u : de->mimeData()->urls())
                    if (u.isLocalFile())
                        paths << u.toLocalFile();
            de->acceptProposedAction();
            dropPaths(paths, remote);
            return true;
        }
    }
    return QWidget::eventFilter(o, e);
}

void FileManagerPage::dropPaths(const QStringList &paths, bool ontoRemote)
{
    if (!ontoRemote || paths.isEmpty())
        return;
    FileModel &fm = _ffi->fileModel;
    QList<Entry> items;
    for (const QString &path : paths) {
        // Files and folders get the same entry type; being a folder decides only the size, which
        // is then 0. A path that ends in a slash has no file name, so the whole path serves as its
        // name.
        const QFileInfo info(path);
        Entry e;
        e.entryType = 4;
        e.modifiedTime = 0;
        e.path = path;
        // The local base name: a backslash is part of a name here, not a separator.
        e.name = info.fileName().isEmpty() ? path : info.fileName();
        if (info.isDir()) {
            e.size = 0;
        } else if (info.exists()) {
            e.size = info.size();
        } else {
            // One path that does not exist gives up the whole drop, including the files gathered
            // before it. Nothing has been sent at this point.
            qCWarning(lcFileManager).noquote() << "Cannot retrieve length of file " + path;
            return;
        }
        items << e;
    }
    SelectedItems sel(true);
    for (const Entry &e : items)
        sel.add(e);
    // The local controller sends, as the files lie on this machine, and the peer pane's directory
    // data goes along as the destination.
    fm.localController.sendFiles(sel.items.value(), true, fm.remoteController.directoryData());
}

} // namespace vm
