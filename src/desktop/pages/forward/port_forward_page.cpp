/*
 * Builds and drives the content of one port-forward tab on a connection of its own, as either a
 * table of rules or a single RDP button. Rules move in a circle: a button handler asks the core
 * for a change, refreshTunnelConfig reads the peer record back, parsePortForwards turns it into a
 * list, and setForwards redraws the rows if the list differs. So _forwards mirrors the record and
 * is not edited by the add and remove handlers. Those handlers are coroutines that may outlive the
 * page, so they hold a QPointer and test it after waiting. Colours are baked into style strings,
 * which applyTheme writes anew when the theme changes.
 */
#include "desktop/pages/forward/port_forward_page.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "models/session/ffi.h"
#include "utils/service_registry.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcPortForward, "velmoran.portforward")

namespace vm {

namespace {
QString translated(const QString &text)
{
    // A failed lookup falls back to the key itself, so a label still gets readable text and no
    // exception leaves a constructor or a catch block.
    try {
        return translate(text);
    } catch (const std::exception &) {
        return text;
    }
}
// The constructor registers the connection under this key and the destructor looks it up again, so
// both must build it here.
QString tagOf(const QString &id) { return QStringLiteral("pf_") + id; }
// Header, input and rule rows are separate layouts. Their columns line up only because each cell
// takes its fixed width from these constants.
constexpr int kColLocal = 120, kColGap = 30, kColHost = 200, kColRemote = 120, kColAction = 90;
// The columns add up to 120 + 30 + 200 + 120 + 90 = 560, and with 60 to spare the card may grow to
// 620.
constexpr int kCardWidth = kColLocal + kColGap + kColHost + kColRemote + kColAction + 60;

QWidget *cell(QWidget *w, int width)
{
    w->setFixedWidth(width);
    return w;
}
QLabel *text(const QString &s, bool header = false)
{
    auto *l = new QLabel(s);
    // Rule texts are shown as they are, never as markup.
    l->setTextFormat(Qt::PlainText);
    if (header) {
        // Column titles as the settings cards show their secondary texts: grey, a little bolder.
        QFont f = l->font();
        f.setWeight(QFont::DemiBold);
        l->setFont(f);
        // applyTheme finds the column titles by this property and gives them their colour; other
        // labels are left alone.
        l->setProperty("vmColumnTitle", true);
    }
    return l;
}
/// An input as the settings pages draw theirs, at the page's row height.
void styleField(QLineEdit *e)
{
    // The colours are copied into the string at this moment, so the field must be styled again
    // after a theme change.
    const auto &th = MyTheme::current();
    e->setMinimumHeight(30);
    e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 2px 6px; }"
                                    "QLineEdit:focus { border: 1px solid %4; }")
                         .arg(ui::css(th.scaffoldBackground), ui::css(th.textColor), ui::css(th.buttonOutlineBorder),
                              ui::css(th.accent)));
}
QString errorRed() { return QStringLiteral("#FF5252"); }
QString accentButton()
{
    const QColor a = MyTheme::current().accent;
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; padding: 4px 15px; }"
                          "QPushButton:hover { background: %2; }")
        .arg(ui::css(a), ui::css(a.lighter(115)));
}
QLabel *arrow()
{
    auto *l = text(QStringLiteral("→"));
    l->setAlignment(Qt::AlignCenter);
    return l;
}
} // namespace

bool isValidPortText(const QString &t)
{
    // One alternative for each length, with the five-digit range split up: 65535 passes through
    // the last one, 65536 matches none. A lone 0 passes, but 080 does not, because longer numbers
    // must start with 1 to 9.
    static const QRegularExpression re(QStringLiteral(
        "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])$"));
    return re.match(t).hasMatch();
}

std::optional<QList<_PortForward>> parsePortForwards(const QString &record)
{
    // With exceptions switched off, bad JSON comes back as a discarded value, which the next check
    // turns into "none".
    const Json j = Json::parse(record.toStdString(), nullptr, false);
    // The order matters: j is const, and indexing a const object by a key it lacks is undefined,
    // so contains() has to come first.
    if (j.is_discarded() || !j.is_object() || !j.contains("port_forwards") || !j["port_forwards"].is_array())
        return std::nullopt;
    QList<_PortForward> out;
    for (const auto &m : j["port_forwards"]) {
        // One bad entry rejects the whole record instead of giving a partial list. An entry such
        // as [8080, "localhost", 80] passes; elements after the third are ignored.
        if (!m.is_array() || m.size() < 3 || !m[0].is_number_integer() || !m[1].is_string() || !m[2].is_number_integer())
            return std::nullopt;
        out.append({int(m[0].get<int64_t>()), QString::fromStdString(m[1].get<std::string>()), int(m[2].get<int64_t>())});
    }
    return out;
}

PortForwardPage::PortForwardPage(PortForwardPageArgs args, QWidget *parent) : QWidget(parent), _args(std::move(args))
{
    // The style rule in applyTheme selects the page by this name.
    setObjectName(QStringLiteral("PortForwardPage"));
    // 1. The page's own connection.
    _ffi = std::make_shared<FFI>();
    StartOptions o;
    o.forceRelay = _args.forceRelay.value_or(false);
    o.isSharedPassword = _args.isSharedPassword.value_or(false);
    o.password = _args.password.value_or(QString());
    o.connToken = _args.connToken;
    o.isPortForward = true;
    o.isRdp = _args.isRDP;
    _ffi->start(_args.id, o);
    Registry::put<FFI>(_ffi, tagOf(_args.id));
    qCInfo(lcPortForward).noquote() << "Port forward page init success with id " + _args.id;
    QPointer<PortForwardPage> self(this);
    // A zero timer fires once control is back in the event loop, so the callback does not run
    // while the page is still being constructed. The page or its controller may be gone by then,
    // and the callback may be unset, hence the three checks.
    QTimer::singleShot(0, this, [self] {
        if (self && self->_args.tabController && self->_args.tabController->onSelected)
            self->_args.tabController->onSelected(self->_args.id);
    });

    // 3. The rules are read once before anything is shown, then after each change. The page
    // looks as the settings pages do: their background, the banner and the rules on cards.
    setAutoFillBackground(true);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 15, 15);
    lay->setSpacing(0);
    _banner = buildPrompt();
    lay->addWidget(_banner);
    // buildTunnel also fills the input, error and row pointers. In the RDP variant they stay null,
    // which is why rebuildRows and showAddError test them.
    QWidget *card = _Card(QString(), {_args.isRDP ? buildRdp() : buildTunnel()});
    card->setObjectName(QStringLiteral("rulesCard"));
    // The rules take the page's height; the card's own width limit is the settings pages'.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    if (auto *frame = card->findChild<QFrame *>(QStringLiteral("vmSettingCard")))
        frame->setMaximumWidth(kCardWidth);
    lay->addWidget(card, 1);
    // This has to follow the building of the card, because it finds the widgets to paint by
    // searching the page's children.
    applyTheme();
    // The window settles its theme after its pages are made, and may change it later.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this](bool) { applyTheme(); });
    // The task starts at once and has no waiting point inside, so the rules are already in
    // _forwards when the next statement looks at them.
    if (!_args.isRDP)
        refreshTunnelConfig();
    // setForwards returns early when an empty list meets an empty list, so a peer without rules
    // gets its banner hidden here.
    _banner->setVisible(_args.isRDP || !_forwards.isEmpty());
}

PortForwardPage::~PortForwardPage()
{
    // 7. The connection closes in the core; its dialogs go with it.
    auto ffi = _ffi;
    ffi->dialogManager()->dismissAll();
    // The connection is passed as a parameter, not captured: parameters are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement. The copy keeps the connection alive until close() is done, after the page has
    // gone. Nobody awaits the task, so it has to deal with its own errors.
    [](std::shared_ptr<FFI> f) -> QCoro::Task<void> {
        try {
            co_await f->close();
        } catch (const std::exception &e) {
            qCWarning(lcPortForward).noquote() << "Failed to close port forward: " + QString::fromUtf8(e.what());
        }
    }(ffi);
    // Another page may have registered its own connection under the same tag meanwhile; that entry
    // must stay.
    if (Registry::tryFind<FFI>(tagOf(_args.id)) == ffi)
        Registry::remove<FFI>(tagOf(_args.id));
}

// Reads the rules from the stored peer record and hands them to setForwards. If reading or parsing
// fails, the rules on screen stay as they were.
QCoro::Task<void> PortForwardPage::refreshTunnelConfig()
{
    if (_args.isRDP)
        co_return;
    QString record;
    try {
        record = bind().mainGetPeerSync(_args.id);
    } catch (const std::exception &e) {
        qCWarning(lcPortForward).noquote() << "Failed to read port forwards: " + QString::fromUtf8(e.what());
        co_return;
    }
    if (auto list = parsePortForwards(record))
        setForwards(std::move(*list));
    co_return;
}

void PortForwardPage::applyTheme()
{
    const auto &th = MyTheme::current();
    QPalette pal = palette();
    // Child widgets inherit the palette, so texts without a style of their own follow the theme
    // through it.
    pal.setColor(QPalette::Window, th.scaffoldBackground);
    pal.setColor(QPalette::WindowText, th.textColor);
    setPalette(pal);
    // The window's frame paints its own background under the page: the page paints its own.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#PortForwardPage { background: %1; }").arg(ui::css(th.scaffoldBackground)));
    if (auto *frame = findChild<QFrame *>(QStringLiteral("vmSettingCard")))
        frame->setStyleSheet(QStringLiteral("QFrame#vmSettingCard { background: %1; border-radius: 12px; }").arg(ui::css(th.cardColor)));
    for (QLineEdit *e : findChildren<QLineEdit *>())
        styleField(e);
    for (QLabel *l : findChildren<QLabel *>())
        if (l->property("vmColumnTitle").toBool()) {
            // Quieter than the rules' texts, still readable on the card (3:1 at least).
            const QColor t = th.textColor, b = th.cardColor;
            // Each channel is 70% text and 30% card. Black text (0) on a white card (1) gives 0.7
            // * 0 + 0.3 * 1 = 0.3, a dark grey.
            const QColor c = QColor::fromRgbF(0.7 * t.redF() + 0.3 * b.redF(), 0.7 * t.greenF() + 0.3 * b.greenF(),
                                              0.7 * t.blueF() + 0.3 * b.blueF());
            l->setStyleSheet(QStringLiteral("color: %1;").arg(ui::css(c)));
        }
    // A page has just one of these two buttons, depending on its variant, so one of the lookups
    // gives null.
    for (const char *name : {"addRule", "newRdp"})
        if (auto *b = findChild<QPushButton *>(QLatin1String(name)))
            b->setStyleSheet(accentButton());
    // Rule rows take their colours and icon when they are built, so they are made again instead of
    // restyled.
    rebuildRows();
}

void PortForwardPage::setForwards(QList<_PortForward> list)
{
    // The comparison covers all fields and the order of the rules. An unchanged list keeps its row
    // widgets.
    if (list == _forwards)
        return;
    _forwards = std::move(list);
    rebuildRows();
    // Adding the first rule brings the banner up, and removing the last one takes it away.
    if (_banner)
        _banner->setVisible(_args.isRDP || !_forwards.isEmpty());
}

QLineEdit *PortForwardPage::buildTunnelInputCell(const QString &hint, bool portFilter)
{
    auto *e = new QLineEdit;
    e->setPlaceholderText(hint);
    styleField(e);
    // A new edit takes back the word on a failed Add.
    connect(e, &QLineEdit::textEdited, this, [this] { showAddError(QString()); });
    if (portFilter) {
        // A fix-up, not a validator: a validator would refuse the key, this empties the field.
        connect(e, &QLineEdit::textEdited, e, [e](const QString &t) {
            // This runs on each edit, so typing 6 after 6553 makes 65536 and empties the field.
            // clear() does not emit textEdited, so the handler does not call itself.
            if (!t.isEmpty() && !isValidPortText(t))
                e->clear();
        });
    }
    return e;
}

QWidget *PortForwardPage::buildTunnel()
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto *header = new QWidget;
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(15, 4, 4, 4);
    h->addWidget(cell(text(translated(QStringLiteral("Local Port")), true), kColLocal));
    // An empty cell as wide as the arrow below keeps the later titles over their columns.
    h->addWidget(cell(new QWidget, kColGap));
    h->addWidget(cell(text(translated(QStringLiteral("Remote Host")), true), kColHost));
    h->addWidget(cell(text(translated(QStringLiteral("Remote Port")), true), kColRemote));
    h->addWidget(cell(text(translated(QStringLiteral("Action")), true), kColAction));
    h->addStretch();
    v->addWidget(header);
    v->addWidget(buildTunnelAddRow());
    // Why the last Add did not go through, under the fields as the settings pages say it.
    _addError = new QLabel;
    _addError->setObjectName(QStringLiteral("addError"));
    _addError->setTextFormat(Qt::PlainText);
    _addError->setWordWrap(true);
    _addError->setContentsMargins(15, 0, 4, 4);
    _addError->setStyleSheet(QStringLiteral("color: %1;").arg(errorRed()));
    _addError->hide();
    v->addWidget(_addError);
    auto *scroll = new QScrollArea;
    // The rules lie on the card itself: nothing of the list's own is painted under them.
    scroll->setObjectName(QStringLiteral("rulesScroll"));
    // The child selector reaches the scroll area's viewport, which would otherwise paint its own
    // background between the card and the rows.
    scroll->setStyleSheet(QStringLiteral("#rulesScroll, #rulesScroll > QWidget, #rulesHost { background: transparent; }"));
    // The host widget follows the viewport's size, so the stretch in its layout has room to push
    // the rows to the top.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _rowsHost = new QWidget;
    _rowsHost->setObjectName(QStringLiteral("rulesHost"));
    _rows = new QVBoxLayout(_rowsHost);
    _rows->setContentsMargins(8, 0, 0, 0);
    _rows->setSpacing(2);
    // The stretch must remain the last item: rebuildRows counts on exactly one item that is not a
    // rule.
    _rows->addStretch();
    scroll->setWidget(_rowsHost);
    v->addWidget(scroll, 1);
    return w;
}

QWidget *PortForwardPage::buildTunnelAddRow()
{
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(15, 4, 4, 4);
    _localPort = buildTunnelInputCell(QString(), true);
    _localPort->setObjectName(QStringLiteral("localPort"));
    // The hint shows the value addRule puts in when the field is left empty; change the two
    // together.
    _remoteHost = buildTunnelInputCell(QStringLiteral("localhost"), false);
    _remoteHost->setObjectName(QStringLiteral("remoteHost"));
    _remotePort = buildTunnelInputCell(QString(), true);
    _remotePort->setObjectName(QStringLiteral("remotePort"));
    h->addWidget(cell(_localPort, kColLocal));
    h->addWidget(cell(arrow(), kColGap));
    h->addWidget(cell(_remoteHost, kColHost));
    h->addWidget(cell(_remotePort, kColRemote));
    auto *add = new QPushButton(translated(QStringLiteral("Add")));
    add->setObjectName(QStringLiteral("addRule"));
    add->setMinimumHeight(30);
    QPointer<PortForwardPage> self(this);
    // The returned task is dropped and the coroutine runs on by itself, so addRule catches the
    // errors of the core call.
    connect(add, &QPushButton::clicked, this, [self] {
        if (self)
            self->addRule();
    });
    h->addWidget(cell(add, kColAction));
    h->addStretch();
    return row;
}

QWidget *PortForwardPage::buildTunnelDataRow(const _PortForward &pf, int index)
{
    auto *row = new QWidget;
    // The name carries the local port so that the style rule below reaches this row alone and not
    // its children.
    row->setObjectName(QStringLiteral("rule_%1").arg(pf.localPort));
    row->setAttribute(Qt::WA_StyledBackground, true);
    // Alternate rows shaded, rounded as the cards are.
    row->setStyleSheet(QStringLiteral("#rule_%1 { background: %2; border-radius: 6px; }")
                           .arg(pf.localPort)
                           .arg(ui::css(index % 2 ? MyTheme::current().hoverColor : MyTheme::current().scaffoldBackground)));
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(7, 4, 4, 4);
    h->addWidget(cell(text(QString::number(pf.localPort)), kColLocal));
    h->addWidget(cell(arrow(), kColGap));
    h->addWidget(cell(text(pf.remoteHost), kColHost));
    h->addWidget(cell(text(QString::number(pf.remotePort)), kColRemote));
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("removeRule"));
    close->setIcon(ui::svgIcon(QStringLiteral("close"), MyTheme::current().hintColor, 16));
    close->setAutoRaise(true);
    QPointer<PortForwardPage> self(this);
    // The port is copied because pf refers to an element of _forwards, which may have been
    // replaced by the time of the click.
    const int port = pf.localPort;
    connect(close, &QToolButton::clicked, this, [self, port] {
        if (self)
            self->removeRule(port);
    });
    h->addWidget(cell(close, kColAction));
    h->addStretch();
    return row;
}

// Throws away the rule rows and builds them again from _forwards, in list order.
void PortForwardPage::rebuildRows()
{
    if (!_rows)
        return;
    // Stops at one item, the stretch. Taking from the front never touches it while rows remain.
    while (_rows->count() > 1) {
        QLayoutItem *it = _rows->takeAt(0);
        // Deletion is deferred because a rebuild can follow from a click on this row's own button,
        // which may still be handling its signal. Deleting the layout item below does not delete
        // the widget.
        if (it->widget())
            it->widget()->deleteLater();
        delete it;
    }
    // Inserting at the rule's index keeps the stretch behind the rows.
    for (int i = 0; i < _forwards.size(); ++i)
        _rows->insertWidget(i, buildTunnelDataRow(_forwards[i], i));
}

// Shows a fixed target with one button in place of editable rules. It sets none of the member
// pointers that buildTunnel does, and its header has no action column because the button sits
// under the local port.
QWidget *PortForwardPage::buildRdp()
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    auto *header = new QWidget;
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(15, 4, 4, 4);
    h->addWidget(cell(text(translated(QStringLiteral("Local Port")), true), kColLocal));
    h->addWidget(cell(new QWidget, kColGap));
    h->addWidget(cell(text(translated(QStringLiteral("Remote Host")), true), kColHost));
    h->addWidget(cell(text(translated(QStringLiteral("Remote Port")), true), kColRemote));
    h->addStretch();
    v->addWidget(header);
    auto *row = new QWidget;
    auto *r = new QHBoxLayout(row);
    r->setContentsMargins(15, 4, 4, 4);
    auto *button = new QPushButton(translated(QStringLiteral("New RDP")));
    button->setObjectName(QStringLiteral("newRdp"));
    button->setMinimumHeight(30);
    QPointer<PortForwardPage> self(this);
    connect(button, &QPushButton::clicked, this, [self] {
        if (self)
            self->newRdp();
    });
    r->addWidget(cell(button, kColLocal));
    r->addWidget(cell(arrow(), kColGap));
    r->addWidget(cell(text(QStringLiteral("localhost")), kColHost));
    r->addWidget(cell(text(QStringLiteral("RDP")), kColRemote));
    r->addStretch();
    v->addWidget(row);
    v->addStretch();
    return w;
}

QWidget *PortForwardPage::buildPrompt()
{
    // A green card in the cards' place: indented as they are, rounded as they are.
    auto *outer = new QWidget;
    auto *ol = new QHBoxLayout(outer);
    ol->setContentsMargins(15, 15, 0, 0);
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("listeningBanner"));
    bar->setMaximumWidth(kCardWidth);
    // These colours do not depend on the theme, so applyTheme has nothing to renew here.
    bar->setStyleSheet(QStringLiteral("#listeningBanner { background: #2E8B57; border-radius: 12px; } #listeningBanner QLabel { color: white; }"));
    ol->addWidget(bar, 1);
    ol->addStretch(0);
    auto *v = new QVBoxLayout(bar);
    v->setContentsMargins(15, 8, 15, 8);
    v->addWidget(text(translated(QStringLiteral("Listening ..."))));
    auto *tip = text(translated(QStringLiteral("not_close_tcp_tip")));
    QFont f = tip->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    tip->setFont(f);
    tip->setWordWrap(true);
    v->addWidget(tip);
    // The outer widget is returned, not the green bar, so hiding the banner also frees its
    // margins.
    outer->setObjectName(QStringLiteral("listeningPrompt"));
    return outer;
}

QCoro::Task<void> PortForwardPage::addRule()
{
    bool okLocal = false, okRemote = false;
    // An empty field fails the conversion, and the click then does nothing. The range from 0 to
    // 65535 is kept by the filter on the input while the user types.
    const int local = _localPort->text().toInt(&okLocal, 10);
    const int remote = _remotePort->text().toInt(&okRemote, 10);
    if (!okLocal || !okRemote)
        co_return;
    // An empty host means localhost, a host of blanks alone stops the add, and otherwise outer
    // blanks are cut: " db " becomes "db".
    QString host = _remoteHost->text();
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    else if (host.trimmed().isEmpty())
        co_return;
    else
        host = host.trimmed();
    QPointer<PortForwardPage> self(this);
    // Clears the message of an earlier attempt, so that what shows afterwards belongs to this one.
    showAddError(QString());
    try {
        co_await bind().sessionAddPortForward(_ffi->sessionId, local, host, remote);
    } catch (const std::exception &e) {
        // The inputs keep their text; the word under them says why the rule was not added.
        const auto *core = dynamic_cast<const CoreCallError *>(&e);
        // The core's own message is preferred when it has one; other exceptions, or an empty
        // message, fall back to what().
        const QString why = core && !core->message.isEmpty() ? core->message : QString::fromUtf8(e.what());
        qCWarning(lcPortForward).noquote() << "Failed to add port forward: " + why;
        if (self)
            self->showAddError(translated(QStringLiteral("Failed to add the rule")) + QStringLiteral(": ") + translated(why));
        co_return;
    }
    // The page may have been closed during the wait, and the lines below use its members.
    if (!self)
        co_return;
    _localPort->clear();
    _remoteHost->clear();
    _remotePort->clear();
    // The new rule is not appended by hand: the record is read again, so the table shows what was
    // stored.
    co_await refreshTunnelConfig();
}

// An empty text hides the label, so it takes no space under the fields; the edit handlers use this
// to clear it.
void PortForwardPage::showAddError(const QString &text)
{
    if (!_addError)
        return;
    _addError->setText(text);
    _addError->setVisible(!text.isEmpty());
}

// A rule is identified by its local port alone. Failures appear in the same label as those of
// addRule.
QCoro::Task<void> PortForwardPage::removeRule(int localPort)
{
    QPointer<PortForwardPage> self(this);
    try {
        co_await bind().sessionRemovePortForward(_ffi->sessionId, localPort);
    } catch (const std::exception &e) {
        const auto *core = dynamic_cast<const CoreCallError *>(&e);
        const QString why = core && !core->message.isEmpty() ? core->message : QString::fromUtf8(e.what());
        qCWarning(lcPortForward).noquote() << "Failed to remove port forward: " + why;
        if (self)
            self->showAddError(translated(QStringLiteral("Failed to remove the rule")) + QStringLiteral(": ") + translated(why));
        co_return;
    }
    // The reread record makes the row disappear; after a failure the row stays.
    if (self)
        co_await refreshTunnelConfig();
}

// Nothing of the page is used after the wait, so no QPointer is needed. A failure goes to the log
// and is not shown on the page.
QCoro::Task<void> PortForwardPage::newRdp()
{
    try {
        co_await bind().sessionNewRdp(_ffi->sessionId);
    } catch (const std::exception &e) {
        qCWarning(lcPortForward).noquote() << "Failed to start RDP: " + QString::fromUtf8(e.what());
    }
}

} // namespace vm
