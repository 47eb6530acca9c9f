/*
 * Shows one conversation as a list of chat bubbles with an input row below it. The list model
 * mirrors the chat model's current conversation: changes there reach rebuild(), which syncs the
 * rows and scrolls when their number changes. The delegate measures and paints each row and caches
 * its size, which relies on rows being added only at the end or the model being reset. Input text
 * is kept equal to the chat model's text controller in both directions. In the desktopCM type, the
 * input row is hidden once the client has disconnected.
 */
#include "common/widgets/chat/chat_page.h"
#include "models/native_model.h"

#include "common/theme.h"
#include "common/widgets/views/ui_support.h"
#include "models/cm/chat_model.h"
#include "models/session/ffi.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace vm {

namespace {
constexpr QRgb kOwnBubble = 0xFF0071FF;
constexpr QRgb kOtherBubble = 0xFF607D8B; // blue-grey
constexpr int kPad = 8, kGap = 6, kDayHeight = 24, kTimeSize = 8;

// Own messages go at the end of the row in the accent blue, the others at its start.
class BubbleDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QFont timeFont(const QFont &base)
    {
        QFont f = base;
        f.setPixelSize(kTimeSize);
        return f;
    }
    // Text may take 70% of the row less the padding on both sides: a 400 pixel row gives 280 - 16
    // = 264. The floor of 40 keeps very narrow rows from getting a tiny or negative wrap width.
    static int maxTextWidth(const QStyleOptionViewItem &o) { return std::max(40, int(o.rect.width() * 0.7) - 2 * kPad); }

    // Sizes are kept per row: a new message must not make every earlier bubble measure its
    // text again (rows only ever come at the end; a reset or a new width starts afresh).
    void forget() { _sizes.clear(); }
    QSize sizeHint(const QStyleOptionViewItem &o, const QModelIndex &index) const override
    {
        // Wrapping depends on the width, so a resize makes every kept height stale.
        if (o.rect.width() != _width) {
            _sizes.clear();
            _width = o.rect.width();
        }
        // Rows may be asked for out of order; the gaps that resize() leaves hold invalid sizes and
        // are measured when their turn comes.
        if (index.row() < _sizes.size() && _sizes[index.row()].isValid())
            return _sizes[index.row()];
        const QSize s = measure(o, index);
        if (index.row() >= _sizes.size())
            _sizes.resize(index.row() + 1);
        _sizes[index.row()] = s;
        return s;
    }
    QSize measure(const QStyleOptionViewItem &o, const QModelIndex &index) const
    {
        const QString text = index.data(Qt::DisplayRole).toString();
        const QFontMetrics fm(o.font);
        // The huge height leaves the width as the only limit on wrapping. The width and flags must
        // match those in paint(), or the text would not fit the row reserved for it.
        const QRect r = fm.boundingRect(QRect(0, 0, maxTextWidth(o), 100000), Qt::TextWrapAnywhere | Qt::TextWordWrap, text);
        // With text 18 and time 10 pixels high this gives 18 + 10 + 16 + 6 = 50, or 74 when a date
        // line stands above. A row's date line depends only on the row before it, so appending
        // messages leaves kept sizes valid.
        const int h = r.height() + QFontMetrics(timeFont(o.font)).height() + 2 * kPad + kGap
                      + (index.data(ChatMessagesModel::NewDayRole).toBool() ? kDayHeight : 0);
        return {o.rect.width(), h};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &o, const QModelIndex &index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QRect area = o.rect;
        if (index.data(ChatMessagesModel::NewDayRole).toBool()) {
            const QDateTime t = index.data(ChatMessagesModel::TimeRole).toDateTime();
            p->setPen(MyTheme::current().hintColor);
            p->drawText(QRect(area.left(), area.top(), area.width(), kDayHeight), Qt::AlignCenter,
                        QLocale().toString(t.date(), QLocale::ShortFormat));
            // The bubble is laid out in what remains below the date line.
            area.setTop(area.top() + kDayHeight);
        }
        const bool own = index.data(ChatMessagesModel::OwnRole).toBool();
        const QString text = index.data(Qt::DisplayRole).toString();
        const QString time = chatTimeText(index.data(ChatMessagesModel::TimeRole).toDateTime());
        const QFontMetrics fm(o.font);
        const QFont tf = timeFont(o.font);
        const QFontMetrics tfm(tf);
        const int flags = Qt::TextWrapAnywhere | Qt::TextWordWrap;
        const QRect tr = fm.boundingRect(QRect(0, 0, maxTextWidth(o), 100000), flags, text);
        // The wider of text and time decides, so a one-letter message still has room for its time.
        const int w = std::max(tr.width(), tfm.horizontalAdvance(time)) + 2 * kPad;
        const int h = tr.height() + tfm.height() + 2 * kPad;
        const int x = own ? area.right() - 8 - w : area.left() + 8;
        // Half of kGap goes above the bubble and the other half remains below it, since measure()
        // reserved the whole gap.
        const QRectF bubble(x, area.top() + kGap / 2, w, h);
        // Corner radii: own 8, 2, 8, 8 (top-left first); others 2, 8, 8, 8.
        const double tl = own ? 8 : 2, trr = own ? 2 : 8, br = 8, bl = 8;
        QPainterPath path;
        // The outline runs clockwise from the top left; each curve uses the square corner as its
        // control point, so a smaller radius gives a sharper corner.
        path.moveTo(bubble.left() + tl, bubble.top());
        path.lineTo(bubble.right() - trr, bubble.top());
        path.quadTo(bubble.right(), bubble.top(), bubble.right(), bubble.top() + trr);
        path.lineTo(bubble.right(), bubble.bottom() - br);
        path.quadTo(bubble.right(), bubble.bottom(), bubble.right() - br, bubble.bottom());
        path.lineTo(bubble.left() + bl, bubble.bottom());
        path.quadTo(bubble.left(), bubble.bottom(), bubble.left(), bubble.bottom() - bl);
        path.lineTo(bubble.left(), bubble.top() + tl);
        path.quadTo(bubble.left(), bubble.top(), bubble.left() + tl, bubble.top());
        p->fillPath(path, QColor::fromRgba(own ? kOwnBubble : kOtherBubble));
        p->setPen(Qt::white);
        const Qt::Alignment align = own ? Qt::AlignRight : Qt::AlignLeft;
        const QRect textRect(int(bubble.left()) + kPad, int(bubble.top()) + kPad, w - 2 * kPad, tr.height());
        p->drawText(textRect, flags | align, text);
        p->setFont(tf);
        // QRect::bottom() is the last row inside the rectangle, so adding 1 starts the time
        // directly under the text.
        p->drawText(QRect(textRect.left(), textRect.bottom() + 1, textRect.width(), tfm.height()), align, time);
        p->restore();
    }

private:
    // Mutable because sizeHint() is const yet fills the cache; the width of -1 makes the first
    // call start afresh.
    mutable QVector<QSize> _sizes;
    mutable int _width = -1;
};
} // namespace

// The hour is not padded but the minute is, so five past nine gives "9:05".
QString chatTimeText(const QDateTime &t)
{
    return QString::number(t.time().hour()) + QLatin1Char(':') + QStringLiteral("%1").arg(t.time().minute(), 2, 10, QLatin1Char('0'));
}

ChatMessagesModel::ChatMessagesModel(ChatModel *chat, QObject *parent) : QAbstractListModel(parent), _chat(chat) {}

// Returns the count last announced to the view, not the live list's size, because Qt requires row
// changes to happen between the begin and end calls in sync().
int ChatMessagesModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : _rows; }

QVariant ChatMessagesModel::data(const QModelIndex &index, int role) const
{
    if (!_chat || !index.isValid())
        return {};
    const MessageBody *b = _chat->body(_chat->currentKey);
    // The live list can be shorter than the announced rows until the next sync().
    if (!b || index.row() >= b->chatMessages.size())
        return {};
    const int n = int(b->chatMessages.size());
    // Messages are stored newest first but shown oldest first: with three messages, row 0 reads
    // index 2 and row 2 reads index 0.
    const ChatMessage &m = b->chatMessages[n - 1 - index.row()];
    switch (role) {
    case Qt::DisplayRole: return m.text;
    case TimeRole: return m.createdAt;
    case OwnRole: return m.author.id == _chat->localUser.id;
    case NewDayRole:
        // Index n - row is the message shown just above. Row 0 has none and gets a date line
        // without looking, which also keeps the index in range.
        return index.row() == 0 || b->chatMessages[n - index.row()].createdAt.date() != m.createdAt.date();
    default: return {};
    }
}

void ChatMessagesModel::sync()
{
    const MessageBody *b = _chat ? _chat->body(_chat->currentKey) : nullptr;
    const int rows = b ? int(b->chatMessages.size()) : 0;
    const QString peer = _chat ? _chat->currentKey.peerId : QString();
    const bool out = _chat && _chat->currentKey.isOut();
    // Exactly one more message in the same conversation is announced as an insertion at the end,
    // which spares the view a full reset and keeps the measured sizes. Going from 5 to 6 rows
    // inserts row 5; going from 5 to 7, or changing the peer or direction, resets.
    if (peer == _peerId && out == _isOut && rows == _rows + 1) {
        beginInsertRows({}, _rows, _rows);
        _rows = rows;
        endInsertRows();
        return;
    }
    if (peer == _peerId && out == _isOut && rows == _rows)
        return;
    beginResetModel();
    _peerId = peer;
    _isOut = out;
    _rows = rows;
    endResetModel();
}

ChatPage::ChatPage(ChatModel *chatModel, std::optional<ChatPageType> type, QWidget *parent)
    : QWidget(parent), _chat(chatModel), _type(type)
{
    // Falls back to the global chat model. If that cannot be had, the page is still built, but
    // with no messages and no connections.
    if (!_chat) {
        try {
            _chat = &gFFI().chatModel;
        } catch (...) {
        }
    }
    setObjectName(QStringLiteral("chatPage"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(4, 4, 4, 4);
    _model = new ChatMessagesModel(_chat, this);
    _view = new QListView(this);
    _view->setObjectName(QStringLiteral("chatMessages"));
    _view->setModel(_model);
    auto *delegate = new BubbleDelegate(_view);
    _view->setItemDelegate(delegate);
    // After a reset the same row numbers can belong to other messages, so their kept heights no
    // longer apply.
    connect(_model, &QAbstractItemModel::modelReset, _view, [delegate] { delegate->forget(); });
    _view->setSelectionMode(QAbstractItemView::NoSelection);
    _view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setResizeMode(QListView::Adjust);
    // Long conversations are laid out a batch at a time, so a new message never holds the window.
    _view->setLayoutMode(QListView::Batched);
    _view->setBatchSize(500);
    _view->setWordWrap(true);
    _view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_view, &QListView::customContextMenuRequested, this, [this](QPoint at) {
        const QModelIndex i = _view->indexAt(at);
        if (!i.isValid())
            return;
        QMenu menu(this);
        // The text is copied before the menu opens, as exec() runs an event loop in which the rows
        // may change.
        menu.addAction(ui::tr(QStringLiteral("Copy")), [text = i.data().toString()] { QApplication::clipboard()->setText(text); });
        menu.exec(_view->viewport()->mapToGlobal(at));
    });
    col->addWidget(_view, 1);

    _inputRow = new QWidget(this);
    auto *row = new QHBoxLayout(_inputRow);
    row->setContentsMargins(0, 0, 0, 0);
    _input = new QPlainTextEdit(_inputRow);
    _input->setObjectName(QStringLiteral("chatInput"));
    _input->setPlaceholderText(ui::tr(QStringLiteral("Write a message")));
    _input->setFixedHeight(40);
    _input->setLayoutDirection(Qt::LeftToRight);
    const auto inputStyle = [input = _input] {
        input->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 10px; background: %2; color: %3; font-size: 14px; }")
                                 .arg(MyTheme::current().color.border.name(), MyTheme::current().scaffoldBackground.name(),
                                      MyTheme::current().titleLargeColor.name()));
    };
    inputStyle();
    // A theme chosen while the page is open (here or in another window) restyles the field.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, _input, inputStyle);
    _input->installEventFilter(this);
    row->addWidget(_input, 1);
    _send = new QToolButton(_inputRow);
    _send->setObjectName(QStringLiteral("chatSend"));
    // Clicking the button leaves the focus in the input, so typing can go on after sending.
    _send->setFocusPolicy(Qt::NoFocus);
    _send->setText(QStringLiteral("\u27a4"));
    _send->setStyleSheet(QStringLiteral("QToolButton { color: #0071FF; border: none; font-size: 18px; }"));
    row->addWidget(_send);
    col->addWidget(_inputRow);

    if (_chat) {
        _chat->attachInput(_input);
        // Restores text already held by the controller; done before connecting, so it is not
        // echoed back.
        _input->setPlainText(_chat->textController.text());
        connect(&_chat->textController, &TextEditingController::changed, this, [this] {
            if (_syncingText || !_chat)
                return;
            // The flag breaks the loop between the two handlers: typing updates the controller,
            // whose change signal then returns at once instead of writing to the field again.
            _syncingText = true;
            // setPlainText() resets the cursor and the undo history, so it is skipped when the
            // text is already equal.
            if (_input->toPlainText() != _chat->textController.text())
                _input->setPlainText(_chat->textController.text());
            _syncingText = false;
            _send->setVisible(!_chat->textController.text().isEmpty());
        });
        connect(_input, &QPlainTextEdit::textChanged, this, [this] {
            if (_syncingText || !_chat)
                return;
            _syncingText = true;
            _chat->textController.setText(_input->toPlainText());
            _syncingText = false;
            _send->setVisible(!_input->toPlainText().isEmpty());
        });
        connect(_send, &QToolButton::clicked, this, [this] {
            if (!_chat)
                return;
            // The text is cleared only when send() accepts the message, so a refused one stays for
            // another try. Clearing the controller also empties the field and hides the button
            // through the handler above.
            if (_chat->send(ChatMessage {_chat->textController.text(), _chat->localUser, QDateTime::currentDateTime()}))
                _chat->textController.setText(QString());
        });
        connect(_chat, &ChatModel::changed, this, &ChatPage::rebuild);
        // A disconnect is a change in the server model, not in the chat model, so this type must
        // listen to both.
        if (_type == ChatPageType::desktopCM) {
            try {
                connect(&gFFI().serverModel, &ServerModel::changed, this, &ChatPage::rebuild);
            } catch (...) {
            }
        }
    }
    // The handlers only run on later changes, so the button's first state is set here.
    _send->setVisible(!_input->toPlainText().isEmpty());
    rebuild();
}

void ChatPage::rebuild()
{
    bool readOnly = false;
    if (_chat && _type == ChatPageType::desktopCM) {
        try {
            // An unknown client, or a failure to reach the server model, leaves the page writable.
            if (auto c = gFFI().serverModel.clientById(_chat->currentKey.connId))
                readOnly = c->disconnected;
        } catch (...) {
        }
    }
    _readOnly = readOnly;
    _inputRow->setVisible(!readOnly);
    // The count is compared around sync() so that updates which add or remove no rows do not
    // scroll a reader away from older messages.
    const int before = _model->rowCount();
    _model->sync();
    if (_model->rowCount() != before)
        _view->scrollToBottom();
}

bool ChatPage::eventFilter(QObject *watched, QEvent *event)
{
    // The chat model sees each key press first; when it returns true the key is consumed and the
    // editor never receives it.
    if (watched == _input && event->type() == QEvent::KeyPress && _chat)
        return _chat->handleInputKey(static_cast<QKeyEvent *>(event));
    return QWidget::eventFilter(watched, event);
}

} // namespace vm
