/*
 * Builds the box where a remote ID is typed and a connection started, with a popup of matching
 * peers under the field, and a status line fed by a one-second poll. Typed text goes from the
 * field to fieldController and, formatted, to idController, which onConnect() reads; rebuild()
 * carries text the other way, from idController into the field. Both controllers are put in the
 * registry so that code elsewhere can set the ID. The popup's rows mirror the proposals list by
 * index, so the two must be filled together. The status line redraws from three observable values,
 * one of them a stop flag that must be registered before the line is made.
 */
#include "desktop/pages/home/connection_page.h"
#include "common/widgets/views/ui_support.h"
#include "common/plain_text.h"

#include "common.h"
#include "common/closing.h"
#include "common/connect.h"
#include "common/theme.h"
#include "common/widgets/peers/peer_card.h"
#include "common/widgets/peers/peer_tab_page.h"
#include "consts.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "utils/event_loop.h"
#include "utils/service_registry.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QCursor>
#include <QEnterEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

Q_LOGGING_CATEGORY(lcConnectionPage, "velmoran.connectionpage")

namespace vm {

namespace {
// The maker's page for running one's own server.
const char kPricingUrl[] = "https://velmoran.example/pricing";

// A small "?" whose tip shows after 300 ms of hovering (sooner than the toolkit's own tooltips).
class HelpTip : public QLabel {
public:
    HelpTip(QString tip, QWidget *parent) : QLabel(QStringLiteral("?"), parent), _tip(std::move(tip))
    {
        _timer.setSingleShot(true);
        _timer.setInterval(300);
        // The tip goes through plainTextToolTip() since a tooltip would otherwise take text that
        // looks like markup as rich text.
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { QToolTip::showText(QCursor::pos(), plainTextToolTip(_tip), this); });
    }
    QString tip() const { return _tip; }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::ToolTip)
            return true; // shown by the timer instead
        return QLabel::event(e);
    }
    void enterEvent(QEnterEvent *e) override
    {
        QLabel::enterEvent(e);
        _timer.start();
    }
    void leaveEvent(QEvent *e) override
    {
        QLabel::leaveEvent(e);
        // Stopped before hiding: a pointer that leaves within the 300 ms would otherwise still
        // bring up the tip after it has gone.
        _timer.stop();
        QToolTip::hideText();
    }

private:
    QString _tip;
    QTimer _timer;
};

class Dot : public QWidget {
public:
    // The circle is drawn at x 14 and is 8 wide, so the width of 36 leaves 14 pixels free on
    // either side of it. Layouts can then use a spacing of 0. Setting color does not repaint by
    // itself; the caller follows it with update().
    explicit Dot(QWidget *parent) : QWidget(parent) { setFixedSize(8 + 28, 8); }
    QColor color;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(14, 0, 8, 8), 4, 4);
    }
};

QLabel *link(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::RichText);
    // The text is escaped because the label is rich text. The href only has to be there for
    // linkActivated to fire; what a click does is up to the slot each caller connects. The colour
    // is read once, when the label is made.
    l->setText(QStringLiteral("<a href=\"#\" style=\"text-decoration: underline; color: %1;\">%2</a>")
                   .arg(MyTheme::current().textColor.name(), text.toHtmlEscaped()));
    QFont f = l->font();
    f.setPixelSize(14);
    l->setFont(f);
    l->setCursor(Qt::PointingHandCursor);
    return l;
}
} // namespace

// ---- online status line ---------------------------------------------------------------------

SvcStatus OnlineStatusWidget::statusOf(int n)
{
    if (n == 0)
        return SvcStatus::connecting;
    if (n == 1)
        return SvcStatus::ready;
    return SvcStatus::notReady;
}

QColor OnlineStatusWidget::dotColorFor(bool stopped, SvcStatus s)
{
    // A stopped service wins over the last known status: stopped with ready gives the orange of
    // connecting, not the green. textKeyFor() tests in the same order, so that dot and text agree.
    if (stopped || s == SvcStatus::connecting)
        return QColor(0xFFF5853B);
    if (s == SvcStatus::ready)
        return QColor(0xFF32BEA6);
    return QColor(0xFFE04F5F);
}

QString OnlineStatusWidget::textKeyFor(bool stopped, SvcStatus s)
{
    if (stopped)
        return QStringLiteral("Service is not running");
    if (s == SvcStatus::connecting)
        return QStringLiteral("connecting_status");
    if (s == SvcStatus::notReady)
        return QStringLiteral("not_ready_status");
    // The results are translation keys, not finished text; rebuild() passes them through
    // translate().
    return QStringLiteral("Ready");
}

OnlineStatusWidget::OnlineStatusWidget(std::function<void()> onStatusChanged, QWidget *parent)
    : QWidget(parent), _onStatusChanged(std::move(onStatusChanged))
{
    setObjectName(QStringLiteral("OnlineStatusWidget"));
    // The flag is shared with whoever registered it under this tag. DesktopHomePage registers its
    // own before it builds either pane; a line made earlier would fall back to a private flag that
    // stays false and would not learn that the service stopped.
    stopService = Registry::tryFind<Rx<bool>>(QStringLiteral("stop-service"));
    if (!stopService)
        stopService = std::make_shared<Rx<bool>>(false);
    const bool incomingOnly = bind().isIncomingOnly();
    _dot = new Dot(this);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("statusText"));
    QFont f = _text->font();
    f.setPixelSize(14);
    _text->setFont(f);
    _startLink = link(translate(QStringLiteral("Start service")), this);
    _startLink->setObjectName(QStringLiteral("startServiceLink"));
    // Only the option is written here. The line changes once the home page's own poll reads the
    // option back and sets the shared flag, so the link can stay visible for a moment after the
    // click.
    connect(_startLink, &QLabel::linkActivated, this, [] { mainSetBoolOption(QStringLiteral("stop-service"), false); });
    _serverLink = link(translate(QStringLiteral("setup_server_tip")), this);
    _serverLink->setObjectName(QStringLiteral("setupServerLink"));
    connect(_serverLink, &QLabel::linkActivated, this, [] {
        const QUrl url(QString::fromLatin1(kPricingUrl));
        if (url.isValid())
            QDesktopServices::openUrl(url);
    });
    auto *comma = new QLabel(QStringLiteral(", "), this);
    comma->setFont(f);
    // The narrow layout puts the start link on a row of its own under the text. The comma and the
    // server link have no place in it, but they are still created, so the code below needs no null
    // checks.
    if (incomingOnly) {
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 8, 0);
        col->setSpacing(2);
        auto *row = new QWidget(this);
        row->setFixedWidth(150);
        auto *r = new QHBoxLayout(row);
        r->setContentsMargins(0, 0, 0, 0);
        r->setSpacing(0);
        r->addWidget(_dot);
        r->addWidget(_text, 1);
        col->addWidget(row);
        auto *linkRow = new QHBoxLayout;
        linkRow->setContentsMargins(22, 0, 0, 0);
        linkRow->addWidget(_startLink);
        linkRow->addStretch(1);
        col->addLayout(linkRow);
        comma->hide();
        _serverLink->hide();
        // hide() alone would not last: rebuild() shows the link again as soon as the service is
        // ready on the public server. This mark is what it checks first.
        _serverLink->setProperty("never", true);
    } else {
        setFixedHeight(42);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(_dot);
        row->addWidget(_text);
        // 14 before the start link, which is there only while the service is stopped.
        _startLink->setContentsMargins(14, 0, 0, 0);
        row->addWidget(_startLink);
        row->addWidget(comma);
        row->addWidget(_serverLink);
        row->addStretch(1);
        // Named in this branch only. rebuild() looks the comma up by this name, so the unnamed one
        // of the other layout is not found and stays hidden.
        comma->setObjectName(QStringLiteral("serverLinkComma"));
    }
    connect(stopService.get(), &RxBase::changed, this, [this] { rebuild(); });
    connect(&stateGlobal().svcStatus, &RxBase::changed, this, [this] { rebuild(); });
    connect(&usingPublicServer, &RxBase::changed, this, [this] { rebuild(); });
    // Fills the line before the first poll answers. It also calls onStatusChanged while the
    // constructor is still running, so a callback must not count on the finished widget; the home
    // page's callback puts its work off by 300 ms.
    rebuild();
    QPointer<OnlineStatusWidget> self(this);
    // The guard is captured instead of this, since a started poll can outlive the widget.
    _pollTimer = periodic_immediate(std::chrono::seconds(1), [self]() -> QCoro::Task<void> {
        if (self)
            co_await self->updateStatus();
    });
}

OnlineStatusWidget::~OnlineStatusWidget() = default;

QCoro::Task<void> OnlineStatusWidget::updateStatus()
{
    QPointer<OnlineStatusWidget> self(this);
    try {
        const QString text = co_await bind().mainGetConnectStatus();
        const Json j = Json::parse(text.toStdString());
        // A reply without a whole-number status leaves the last state as it is. Text that is not
        // JSON at all throws in parse() and ends in the log line below; the next tick tries again.
        if (!j.is_object() || !j.contains("status_num") || !j["status_num"].is_number_integer())
            co_return;
        // Up to here only shared state is used, so no check of the widget is needed after the
        // first wait. usingPublicServer is a member, hence the check that follows the second one.
        stateGlobal().svcStatus.setValue(statusOf(int(j["status_num"].get<int64_t>())));
        const bool pub = co_await bind().mainIsUsingPublicServer();
        if (!self)
            co_return;
        usingPublicServer.setValue(pub);
        if (j.contains("video_conn_count") && j["video_conn_count"].is_number_integer())
            stateGlobal().videoConnCount.setValue(int(j["video_conn_count"].get<int64_t>()));
    } catch (const std::exception &e) {
        qCDebug(lcConnectionPage).noquote() << "Failed to read the connect status: " + QString::fromUtf8(e.what());
    }
}

void OnlineStatusWidget::rebuild()
{
    const bool stopped = stopService->value();
    const SvcStatus s = stateGlobal().svcStatus.value();
    _dotColor = dotColorFor(stopped, s);
    static_cast<Dot *>(_dot)->color = _dotColor;
    _dot->update();
    // Runs at every rebuild, even if nothing visible changed, and before the new text is set. A
    // callback that measures the line has to wait, or it sees the old content.
    if (_onStatusChanged)
        _onStatusChanged();
    // The link needs a running, ready service on the public server. With status_num 1 and no stop
    // the line reads Ready, then the comma and the link; with status_num 2 both are hidden and the
    // dot is red.
    const bool server = !_serverLink->property("never").toBool() && !stopped && s == SvcStatus::ready
                        && usingPublicServer.value();
    ui::batchShown(this, [&] {
        _text->setText(translate(textKeyFor(stopped, s)));
        ui::setShown(_startLink, stopped);
        ui::setShown(_serverLink, server);
        if (auto *comma = findChild<QLabel *>(QStringLiteral("serverLinkComma")))
            ui::setShown(comma, server);
    });
}

QString OnlineStatusWidget::statusText() const { return _text->text(); }
QColor OnlineStatusWidget::dotColor() const { return _dotColor; }
// isHidden() tells whether the link itself was hidden, so the answer is right even while the
// window is not on the screen; isVisible() would be false then.
bool OnlineStatusWidget::startLinkShown() const { return !_startLink->isHidden(); }
bool OnlineStatusWidget::serverLinkShown() const { return !_serverLink->isHidden(); }

// ---- proposals ------------------------------------------------------------------------------

int proposalsPopupHeight(int n)
{
    int h;
    switch (n) {
    case 1: h = 52; break;
    case 3: h = 146; break;
    case 4: h = 193; break;
    default: h = n * 50; break;
    }
    // Two proposals give 100 and none gives 0. Five would give 250 and are cut to 200, with the
    // rest reached by scrolling.
    return std::clamp(h, 0, 200);
}

QString autocompleteQuery(const QString &text)
{
    QString compact = text;
    compact.remove(u' ');
    bool ok = false;
    // The number itself is thrown away; only whether the text parses matters. "12 34" becomes
    // "1234", while "pc 12" fails and keeps its space, so names with spaces can still match.
    // Digits too many for 64 bits fail as well and stay as typed.
    compact.toLongLong(&ok);
    return (ok ? compact : text).toLower();
}

PeerList matchProposals(const PeerList &peers, const QString &query)
{
    // Only the peer's side is lowered here, so the query must come in lower case, as
    // autocompleteQuery() returns it. An empty query matches every peer. The order of peers is
    // kept.
    PeerList out;
    for (const auto &p : peers)
        if (p->id.toLower().contains(query) || p->username.toLower().contains(query) || p->hostname.toLower().contains(query)
            || p->alias.toLower().contains(query))
            out.push_back(p);
    return out;
}

// ---- connect box ----------------------------------------------------------------------------

ConnectionPage::ConnectionPage(QWidget *parent)
    : QWidget(parent), idController(std::make_shared<IDTextEditingController>()),
      fieldController(std::make_shared<TextEditingController>())
{
    setObjectName(QStringLiteral("ConnectionPage"));
    const ThemeData &t = MyTheme::current();
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto *boxArea = new QWidget(this);
    auto *boxRow = new QHBoxLayout(boxArea);
    boxRow->setContentsMargins(22, 22, 22, 22);
    auto *box = new QFrame(boxArea);
    box->setObjectName(QStringLiteral("connectBox"));
    box->setFixedWidth(360);
    box->setStyleSheet(QStringLiteral("#connectBox { background: %1; border-radius: 13px; }").arg(t.cardColor.name()));
    QObject::connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, box, [box] { // a live theme switch
        box->setStyleSheet(QStringLiteral("#connectBox { background: %1; border-radius: 13px; }").arg(MyTheme::current().cardColor.name()));
    });
    boxRow->addWidget(box);
    boxRow->addStretch(1);
    auto *boxCol = new QVBoxLayout(box);
    boxCol->setContentsMargins(20, 16, 20, 16);
    boxCol->setSpacing(10);

    // Title: one line, shrinking rather than wrapping, with the help tip.
    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(translate(QStringLiteral("Control Remote Desktop")), box);
    title->setObjectName(QStringLiteral("connectTitle"));
    auto *help = new HelpTip(translate(QStringLiteral("id_input_tip")), box);
    help->setObjectName(QStringLiteral("idInputTip"));
    // The hint grey is too light for a mark that must be seen on the light card: a darker grey there.
    help->setStyleSheet(QStringLiteral("color: %1;").arg(t.isDark ? t.hintColor.name() : QStringLiteral("#707070")));
    // A long translation is drawn smaller, down to 12, so that it stays on one line beside the tip.
    QFont tf = title->font();
    int titleSize = std::max(12, t.titleLargeSize);
    tf.setPixelSize(titleSize);
    // What is left of the box's 360 after its two side margins of 20, the tip, the gap before it
    // and 8 to spare. A tip 10 wide with a gap of 6 leaves 296 for the title.
    const int room = 360 - 40 - help->sizeHint().width() - titleRow->spacing() - 8;
    while (titleSize > 12 && QFontMetrics(tf).horizontalAdvance(title->text()) > room)
        tf.setPixelSize(--titleSize);
    title->setFont(tf);
    titleRow->addWidget(title);
    titleRow->addWidget(help);
    titleRow->addStretch(1);
    boxCol->addLayout(titleRow);

    _field = new QLineEdit(box);
    _field->setObjectName(QStringLiteral("remoteIdField"));
    QFont ff = _field->font(); // the theme's font
    ff.setPixelSize(22);
    _field->setFont(ff);
    _field->setPlaceholderText(translate(QStringLiteral("Enter Remote ID")));
    _field->setAttribute(Qt::WA_InputMethodEnabled, false);
    IDTextInputFormatter::attach(_field);
    // Arrow keys, Escape and focus changes of the field are handled in eventFilter().
    _field->installEventFilter(this);
    boxCol->addWidget(_field);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _connectButton = new QPushButton(translate(QStringLiteral("Connect")), box);
    _connectButton->setObjectName(QStringLiteral("connectButton"));
    _connectButton->setDefault(true);
    buttons->addWidget(_connectButton);
    _moreButton = new QToolButton(box);
    _moreButton->setObjectName(QStringLiteral("moreButton"));
    _moreButton->setText(QStringLiteral("▾"));
    _moreButton->setFixedSize(28, 28);
    buttons->addWidget(_moreButton);
    boxCol->addLayout(buttons);
    col->addWidget(boxArea);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("homeDivider")); // drawn by the theme's style sheet
    col->addWidget(divider);
    col->addWidget(new PeerTabPage(this), 1);
    // An outgoing-only build gets no status line, so this page starts no status poll there either.
    if (!bind().isOutgoingOnly()) {
        auto *thin = new QFrame(this);
        thin->setFrameShape(QFrame::HLine);
        thin->setObjectName(QStringLiteral("homeDivider"));
        col->addWidget(thin);
        col->addWidget(new OnlineStatusWidget({}, this));
    }

    QObject::connect(_field, &QLineEdit::textEdited, this, [this](const QString &) {
        // textEdited reports typing and not setText(); the flag also drops an edit reported while
        // rebuild() is writing the field.
        if (_syncing)
            return;
        fieldController->setText(_field->text());
        // This fires the changed handler set up below. It leaves the field alone while the field
        // has the focus, so the formatted ID does not replace the text under the user's caret.
        idController->setText(formatID(_field->text()));
        updateProposals();
    });
    QObject::connect(_field, &QLineEdit::returnPressed, this, [this] {
        if (_popup)
            _popup->hide();
        onConnect();
    });
    QObject::connect(_connectButton, &QPushButton::clicked, this, [this] { onConnect(); });
    QObject::connect(_moreButton, &QToolButton::clicked, this, [this] {
        openMoreMenu(_moreButton->mapToGlobal(QPoint(0, _moreButton->height())));
    });
    QObject::connect(&menuOpen, &RxBase::changed, this,
                     [this] { _moreButton->setText(menuOpen.value() ? QStringLiteral("▴") : QStringLiteral("▾")); });

    // Start.
    allPeersLoader.init([this](const AllPeersLoader::ChangeStep &step) {
        // Run first, so that the lines after it work with the loader as the step leaves it.
        step();
        rebuild();
        // New peers or online states: the proposals for the same text again.
        if (fieldFocused.value() && !_field->text().isEmpty())
            updateProposals(true);
    });
    Registry::put<IDTextEditingController>(idController);
    Registry::put<TextEditingController>(fieldController);
    QPointer<ConnectionPage> self(this);
    // Waits for the next turn of the event loop, so that an ID set right after construction wins
    // and the stored one is not asked for.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->idController->text().isEmpty())
            return;
        // The guard is a parameter and not a capture on purpose: the lambda object is gone at the
        // end of this statement, while parameters live in the coroutine's own frame across the
        // wait.
        [](QPointer<ConnectionPage> self) -> QCoro::Task<void> {
            try {
                const QString last = co_await bind().mainGetLastRemoteId();
                if (self && last != trimID(self->idController->text())) {
                    self->idController->setText(formatID(last));
                    self->rebuild();
                }
            } catch (const std::exception &e) {
                qCDebug(lcConnectionPage).noquote() << "Failed to read the last remote ID: " + QString::fromUtf8(e.what());
            }
        }(self);
    });
    // The shared connect writes the ID of a connection started elsewhere into the controllers.
    QObject::connect(idController.get(), &TextEditingController::changed, this, [this] {
        if (!_field->hasFocus())
            rebuild();
    });
    rebuild();
}

ConnectionPage::~ConnectionPage()
{
    // The callback given to init() uses this page, so the loader is cleared before anything else
    // goes.
    allPeersLoader.clear();
    // Another page may have registered its controllers since. Removing without this comparison
    // would take away the newer page's entry.
    if (Registry::tryFind<IDTextEditingController>() == idController)
        Registry::remove<IDTextEditingController>();
    if (Registry::tryFind<TextEditingController>() == fieldController)
        Registry::remove<TextEditingController>();
    if (_watchedWindow)
        _watchedWindow->removeEventFilter(this);
}

QStringList ConnectionPage::moreMenuEntries()
{
    // The position in this list is the index runMoreMenuEntry() takes: 0 file transfer, 1 camera,
    // 2 terminal. A new or moved entry needs the same change there, where an unknown index does
    // nothing.
    return {translate(QStringLiteral("Transfer file")), translate(QStringLiteral("View camera")),
            translate(QStringLiteral("Terminal")) + QStringLiteral(" (beta)")};
}

void ConnectionPage::runMoreMenuEntry(int index)
{
    if (index == 0)
        onConnect(ConnectPageFlags{.isFileTransfer = true});
    else if (index == 1)
        onConnect(ConnectPageFlags{.isViewCamera = true});
    else if (index == 2)
        onConnect(ConnectPageFlags{.isTerminal = true});
}

void ConnectionPage::openMoreMenu(QPoint at)
{
    menuOpen.setValue(true);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("connectMoreMenu"));
    const QStringList entries = moreMenuEntries();
    for (int i = 0; i < entries.size(); ++i)
        menu.addAction(entries[i], this, [this, i] { runMoreMenuEntry(i); });
    // Returns only when the menu has closed, so menuOpen is true for as long as the menu is up and
    // the button shows its upward arrow for that time.
    menu.exec(at);
    menuOpen.setValue(false);
}

void ConnectionPage::onConnect(ConnectPageFlags flags)
{
    ConnectOptions o;
    o.isFileTransfer = flags.isFileTransfer;
    o.isViewCamera = flags.isViewCamera;
    o.isTerminal = flags.isTerminal;
    // The ID comes from idController, not from the field, so entry points that set only the
    // controller connect to the right peer. An empty ID is not filtered here but passed on.
    connectOrTell(this, trimID(idController->text()), o);
}

void ConnectionPage::rebuild()
{
    updateTextAndPreserveSelection(*fieldController, idController->text());
    // Equal text is not written again, since setText() would move the caret and drop the selection
    // and undo history.
    if (_field->text() != fieldController->text()) {
        _syncing = true;
        // Only the fact of a selection survives, not its range: if part of the old text was
        // selected, all of the new text is selected afterwards.
        const bool selected = _field->hasSelectedText();
        _field->setText(fieldController->text());
        if (selected)
            _field->selectAll();
        _syncing = false;
    }
}

void ConnectionPage::onFocusChanged(bool focused)
{
    fieldFocused.setValue(focused);
    // The hint shows only while the field does not have the focus.
    _field->setPlaceholderText(focused ? QString() : translate(QStringLiteral("Enter Remote ID")));
    if (focused) {
        // Peers are asked for when the field is first focused. The two flags keep a later focus
        // from starting a second load while one is running or done.
        if (!allPeersLoader.isPeersLoaded && !allPeersLoader.isPeersLoading)
            allPeersLoader.getAllPeers();
        // Left to the next turn because the event filter runs before the field handles the focus,
        // and a mouse press that gave the focus would then place the caret and undo the selection.
        QTimer::singleShot(0, _field, [f = QPointer<QLineEdit>(_field)] {
            if (f)
                f->selectAll();
        });
    }
}

QListWidget *ConnectionPage::popup()
{
    // Made at its first use: nothing of it is on the screen before a first keystroke, and the
    // window's start-up would pay for an item view (and its style) nobody sees.
    if (_popup)
        return _popup;
    _popup = new QListWidget(this);
    _popup->setObjectName(QStringLiteral("idProposals"));
    // A window of this type floats over the page without being activated and, with no focus
    // policy, leaves the keyboard to the field, so typing goes on while the list is open.
    _popup->setWindowFlags(Qt::ToolTip);
    _popup->setFocusPolicy(Qt::NoFocus);
    _popup->setItemDelegate(new AutocompletePeerTile(_popup));
    _popup->setMouseTracking(true);
    _popup->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _popup->setContentsMargins(0, 5, 0, 0);
    _popup->hide();
    // The loading ring turns while the popup shows it: its delegate paints by the clock, so the
    // row is repainted as long as the placeholder is there.
    auto *spin = new QTimer(_popup);
    spin->setObjectName(QStringLiteral("proposalSpin"));
    spin->setInterval(40);
    QObject::connect(spin, &QTimer::timeout, _popup, [popup = _popup, spin] {
        // The placeholder is a single row without peer data, as updateProposals() leaves it while
        // peers are loading. Once real rows replace it or the popup hides, the timer stops itself,
        // and updateProposals() starts it again when needed.
        const bool placeholder = popup->count() == 1 && !popup->item(0)->data(AutocompletePeerTile::PeerRole).isValid();
        if (!popup->isVisible() || !placeholder) {
            spin->stop();
            return;
        }
        popup->viewport()->update();
    });
    QObject::connect(_popup, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const int row = _popup->row(item);
        // Rows and proposals run in parallel, so the row number is the index; the bounds check
        // covers a row that no longer has its peer.
        if (row < 0 || size_t(row) >= proposals.size())
            return;
        idController->setText(formatID(proposals[size_t(row)]->id));
        _popup->hide();
        // The focus goes before rebuild(). The field normally still has it when idController is
        // set above, and then the changed handler does nothing, so the explicit call is what puts
        // the chosen ID into the field.
        _field->clearFocus();
        rebuild();
    });
    return _popup;
}

void ConnectionPage::updateProposals(bool keepHighlight)
{
    const QString text = _field->text();
    if (text.isEmpty()) {
        proposals.clear();
        if (_popup)
            _popup->hide();
        return;
    }
    // Peers that are already there count as loaded even before the loader's flag is set, so
    // matches can show early.
    const bool loaded = !allPeersLoader.peers.empty() || allPeersLoader.isPeersLoaded;
    if (loaded) {
        proposals = matchProposals(allPeersLoader.peers, autocompleteQuery(text));
        allPeersLoader.queryOnlines(proposals);
    } else {
        // One blank peer stands for the loading row, which gives the popup the height of a single
        // proposal, 52.
        proposals = {std::make_shared<Peer>()};
    }
    // A new text highlights the first proposal; a rebuild for the same text keeps the highlight.
    popup();
    // Read before clear(), which resets the current row. The highlight is kept by row number, not
    // by peer, so it can land on another peer if the order changed.
    const int highlighted = keepHighlight ? _popup->currentRow() : 0;
    _popup->clear();
    for (const auto &p : proposals) {
        auto *item = new QListWidgetItem(_popup);
        if (loaded) {
            item->setText(formatID(p->id));
            item->setData(AutocompletePeerTile::PeerRole, QVariant::fromValue(p));
        }
    }
    // If the list shrank below the old row, say row 4 of now 3, nothing is highlighted.
    if (loaded && highlighted >= 0 && highlighted < _popup->count())
        _popup->setCurrentRow(highlighted);
    if (proposals.empty()) {
        _popup->hide();
        return;
    }
    // Sized and moved before it is shown, so it does not appear at its former place first.
    placePopup();
    _popup->show();
    if (!loaded)
        if (auto *spin = _popup->findChild<QTimer *>(QStringLiteral("proposalSpin")))
            spin->start();
}

void ConnectionPage::placePopup()
{
    const int height = proposalsPopupHeight(int(proposals.size()));
    // The field fills the box's inner width, 360 less two margins of 20, which is 320; the list is
    // then 319 wide. A narrower field narrows the list with it.
    _popup->setFixedSize(std::min(319, _field->width()), height);
    // The popup is a window of its own, so it needs screen coordinates. It does not follow the
    // field by itself; each update places it anew.
    _popup->move(_field->mapToGlobal(QPoint(0, _field->height())));
}

void ConnectionPage::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The main window's events are followed from the page's first showing, whether or not the
    // field was ever used.
    if (!_watchedWindow && window() != this) {
        // A page without a parent is its own window and is not watched. The filter is installed
        // once, however often the page is shown, and the destructor removes it.
        _watchedWindow = window();
        _watchedWindow->installEventFilter(this);
    }
}

bool ConnectionPage::eventFilter(QObject *o, QEvent *e)
{
    if (o == _field) {
        if (e->type() == QEvent::KeyPress && _popup && _popup->isVisible() && _popup->count() > 0) {
            // Up and down move the highlight round the proposals; Escape closes them. Enter
            // still connects to the typed text.
            const int key = static_cast<QKeyEvent *>(e)->key();
            const int n = _popup->count();
            if (key == Qt::Key_Down || key == Qt::Key_Up) {
                const int cur = _popup->currentRow();
                // Wraps at both ends. With three rows, Down from row 2 goes to 0 and Up from row 0
                // to 2; with no highlight (-1) Down gives 0 and Up gives 2.
                const int next = key == Qt::Key_Down ? (cur + 1) % n : (cur <= 0 ? n - 1 : cur - 1);
                _popup->setCurrentRow(next);
                _popup->scrollToItem(_popup->item(next));
                // Returning true keeps the key from the field, which would otherwise move its
                // caret.
                return true;
            }
            if (key == Qt::Key_Escape) {
                _popup->hide();
                return true;
            }
        }
        if (e->type() == QEvent::FocusIn) {
            onFocusChanged(true);
        } else if (e->type() == QEvent::FocusOut) {
            onFocusChanged(false);
            if (_popup)
                QTimer::singleShot(150, _popup, [p = QPointer<QListWidget>(_popup)] {
                    if (p)
                        p->hide();
                });
        }
    } else if (o == _watchedWindow) {
        if (e->type() == QEvent::Close) {
            // The filter sees the close before the window handles it, and the event is passed on
            // below, so the window still decides what happens to it.
            bind().mainOnMainWindowClose();
        } else if (e->type() == QEvent::WindowStateChange) {
            auto *w = static_cast<QWidget *>(o);
            const auto *ev = static_cast<QWindowStateChangeEvent *>(e);
            // Old and new state are compared so that only entering or leaving full screen counts.
            // Leaving it sets the edge to 5, or to 0 if the window comes back maximized; other
            // state changes leave the edge alone.
            if ((w->windowState() & Qt::WindowFullScreen) && !(ev->oldState() & Qt::WindowFullScreen)) {
                stateGlobal().resizeEdgeSize.setValue(0);
            } else if (!(w->windowState() & Qt::WindowFullScreen) && (ev->oldState() & Qt::WindowFullScreen)) {
                stateGlobal().resizeEdgeSize.setValue(w->isMaximized() ? 0 : 5);
            }
            if (w->isMinimized()) {
                windowMinimized = true;
            } else if (ev->oldState() & Qt::WindowMinimized) {
                // Reloads only when the flag shows that this filter saw the window being
                // minimized, and clears it so that one restore causes one reload.
                if (windowMinimized)
                    reloadCurrentWindow();
                windowMinimized = false;
            }
        }
    }
    return QWidget::eventFilter(o, e);
}

} // namespace vm
