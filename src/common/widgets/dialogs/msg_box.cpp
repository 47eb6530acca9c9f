/*
 * Turns a typed message into a dialog: the type string decides the buttons, icon and colour, and
 * the text is translated, bounded in length and given clickable web links. msgBox dismisses what
 * is open, derives the traits, then hands a builder to a detached coroutine that shows the box; an
 * insecure connection takes a separate path where the user continues or disconnects. Closing the
 * connection, storing the insecure choice and opening links go through one shared set of
 * functions. Handlers share flags and guarded pointers, because a box can be answered by several
 * routes and can outlive its manager.
 */
#include "common/widgets/dialogs/msg_box.h"

#include "common/closing.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/ui_support.h"
#include "consts.h"
#include "models/native_model.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace vm {

Q_LOGGING_CATEGORY(lcMsgBox, "velmoran.msgbox")

MsgBoxEnv &msgBoxEnv()
{
    // Created on first use and returned by reference, so a function replaced in it takes effect
    // for boxes already open: the handlers look it up when they run.
    static MsgBoxEnv env{
        [] { closeConnection(); },
        [](QUuid sessionId, QString value) -> QCoro::Task<void> { co_await bind().sessionSetCommon(sessionId, value); },
        [](const QUrl &url) { QDesktopServices::openUrl(url); }};
    return env;
}

// ---- type rules ----

MsgBoxTraits msgBoxTraits(const QString &type, std::optional<bool> hasCancel)
{
    // The words combine: "custom-nocancel" gives OK but no Cancel and marks the box as custom. An
    // insecure connection returns early with the other traits at their defaults, since its box has
    // buttons of its own.
    MsgBoxTraits t;
    auto has = [&](const char *w) { return type.contains(QLatin1String(w)); };
    auto is = [&](const char *w) { return type == QLatin1String(w); };
    if (has("insecure-connection")) {
        t.insecureConnection = true;
        return t;
    }
    // "connecting" and "success" must be the whole type, while "nook" counts anywhere:
    // "wait-remote-accept-nook" has no OK but keeps Cancel.
    t.ok = !(is("connecting") || is("success") || has("nook"));
    // An explicit hasCancel overrides the type, in both directions.
    t.cancel = hasCancel.value_or(!(has("error") || has("nocancel") || is("restarting")));
    t.close = has("hasclose");
    t.custom = has("custom");
    return t;
}

QString msgboxIconName(const QString &type)
{
    auto has = [&](const char *w) { return type.contains(QLatin1String(w)); };
    auto is = [&](const char *w) { return type == QLatin1String(w); };
    // Later tests override earlier ones, so the order is the priority: a type with both "error"
    // and "info" ends with the info icon. When nothing matches, the name stays empty and the box
    // has no icon.
    QString icon;
    if (has("error") || is("re-input-password"))
        icon = QStringLiteral("cancel");
    if (is("wait-uac") || is("wait-remote-accept-nook"))
        icon = QStringLiteral("hourglass");
    else if (has("success"))
        icon = QStringLiteral("check_circle");
    if (is("on-uac") || is("on-foreground-elevated"))
        icon = QStringLiteral("admin_shield");
    if (has("info"))
        icon = QStringLiteral("info");
    return icon;
}

QColor _msgboxColor(const QString &type)
{
    // Here the first match returns, unlike the icon rules, so a type with both "success" and
    // "error" is green. Types without a match are blue.
    if (type == QLatin1String("input-password") || type == QLatin1String("custom-os-password"))
        return QColor(0xFFAD448E);
    if (type.contains(QLatin1String("success")))
        return QColor(0xFF32BEA6);
    if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password"))
        return QColor(0xFFE04F5F);
    return QColor(0xFF2C8CFF);
}

QWidget *msgboxIcon(const QString &type, QWidget *parent)
{
    const QString name = msgboxIconName(type);
    // A null result is normal, so the caller has to test it before adding it to a layout.
    if (name.isEmpty())
        return nullptr;
    auto *l = new QLabel(parent);
    l->setObjectName(QStringLiteral("msgboxIcon"));
    l->setProperty("iconName", name);
    // The parent's pixel ratio keeps the icon sharp on scaled screens; without a parent it is
    // drawn at 1.0.
    l->setPixmap(utilIcon(name, _msgboxColor(type), 50, parent ? parent->devicePixelRatioF() : 1.0));
    l->setFixedSize(50, 50);
    return l;
}

// ---- content ----

QString translateText(const QString &text, const std::function<QString(const QString &)> &trIn)
{
    // An empty function falls back to the application's own translation.
    const auto tr = trIn ? trIn : [](const QString &s) { return ui::tr(s); };
    static const QString sep = QStringLiteral(": ");
    // Splits a failure into its parts: "Failed to connect: timed out" becomes two pieces, looked
    // up separately and joined again with the same separator. The position test requires a
    // separator after the first word.
    if (text.startsWith(QLatin1String("Failed")) && text.indexOf(sep) > 0) {
        QStringList pieces = text.split(sep);
        for (auto &p : pieces)
            p = tr(p);
        return pieces.join(sep);
    }
    const QStringList words = text.split(QLatin1Char(' '));
    // A leading tip key is looked up apart from what follows: in "still_click_uac_tip more text"
    // the key has 19 characters, so the rest starts at index 20 and is translated as one piece.
    if (words.size() >= 2 && words[0].endsWith(QLatin1String("_tip")))
        return tr(words[0]) + QLatin1Char(' ') + tr(text.mid(words[0].size() + 1));
    return tr(text);
}

std::optional<QUrl> safeWebUrl(const QString &link)
{
    // Strict mode rejects a malformed address instead of repairing it. Requiring a host also turns
    // down forms such as a local file path, before the scheme is checked.
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

std::optional<QUrl> dialogLinkTarget(const QString &match)
{
    // The link pattern runs up to the next blank and so takes in the punctuation that ends a
    // sentence. A match ending in "page?!" loses both marks here; those inside the address stay.
    static const QRegularExpression trailing(QStringLiteral("[.,;!?]+$"));
    QString address = match;
    address.remove(trailing);
    return safeWebUrl(address);
}

namespace {
// How much of a dialog text is laid out.
constexpr int kDialogContentShownChars = 4000;
} // namespace

QWidget *createDialogContent(const QString &fullText, QWidget *parent)
{
    static const QRegularExpression pattern(QStringLiteral("(https?://[^\\s]+)"));
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("dialogContent"));
    // A text from outside can be of any length; laying out a megabyte freezes the window. What
    // is shown is bounded, and the whole text stays one action away.
    QString text = fullText;
    if (fullText.size() > kDialogContentShownChars) {
        // Exactly 4000 characters are shown whole; 4001 are cut to 4000 plus an ellipsis.
        text = fullText.left(kDialogContentShownChars) + QChar(0x2026);
        label->setProperty("fullText", fullText);
        // This policy replaces the label's usual menu with its own actions, which is how the copy
        // entry becomes reachable.
        label->setContextMenuPolicy(Qt::ActionsContextMenu);
        auto *copy = new QAction(ui::tr(QStringLiteral("Copy")), label);
        copy->setObjectName(QStringLiteral("copyFullText"));
        QObject::connect(copy, &QAction::triggered, label, [fullText] { QGuiApplication::clipboard()->setText(fullText); });
        label->addAction(copy);
        label->setToolTip(ui::tr(QStringLiteral("Copy")));
    }
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(15);
    label->setFont(f);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QStringList links;
    QString html;
    // Marks the end of the last link handled. The loop alternates between the plain stretch from
    // here to the next match and the link itself.
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // Escaped piece by piece, so markup in the message shows as text while the anchor tags
        // added here keep working.
        html += text.mid(last, m.capturedStart() - last).toHtmlEscaped();
        // The href is only an index: the address itself never becomes markup.
        html += QStringLiteral("<a href=\"%1\" style=\"color:#2196F3; text-decoration:underline;\">%2</a>")
                    .arg(links.size())
                    .arg(m.captured(1).toHtmlEscaped());
        // Appended after its size was written as the href, so the first link has index 0 and the
        // number matches its place in the list.
        links << m.captured(1);
        last = m.capturedEnd();
    }
    // Without links the label stays in plain text mode, where neither escaping nor changed line
    // breaks are needed.
    if (links.isEmpty()) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        return label;
    }
    html += text.mid(last).toHtmlEscaped();
    // Rich text treats a newline as a blank. The replacement comes after escaping, which would
    // otherwise turn the break tags into visible text.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    // Text selection by itself does not make links clickable, so the flag is added to the
    // selection flags set earlier.
    label->setTextInteractionFlags(label->textInteractionFlags() | Qt::LinksAccessibleByMouse);
    // With this off, Qt emits linkActivated instead of trying to open the href, which is merely a
    // number.
    label->setOpenExternalLinks(false);
    label->setProperty("links", links);
    QObject::connect(label, &QLabel::linkActivated, label, [links](const QString &href) {
        bool ok = false;
        const int i = href.toInt(&ok);
        // Anything that is not a number within the list is ignored.
        if (!ok || i < 0 || i >= links.size())
            return;
        // The address is trimmed of end punctuation and checked at the click; one that is refused
        // does nothing.
        if (auto url = dialogLinkTarget(links[i]))
            msgBoxEnv().openUrl(*url);
    });
    return label;
}

QWidget *msgboxContent(const QString &type, const QString &title, const QString &text, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("msgboxContent"));
    auto *outer = new QVBoxLayout(box);
    outer->setContentsMargins(0, 0, 0, 12);
    auto *row = new QHBoxLayout();
    row->setSpacing(0);
    outer->addLayout(row);
    if (QWidget *icon = msgboxIcon(type, box)) {
        row->addWidget(icon, 0, Qt::AlignTop);
        // The 50-pixel icon and this gap make up the 66 taken off the text width below, leaving
        // 434 of 500. Change them together.
        row->addSpacing(16);
    }
    auto *col = new QVBoxLayout();
    col->setSpacing(0);
    // Word-wrapped labels would otherwise shrink the box to a narrow column: let the text take
    // its natural width, up to what the 500-wide content leaves beside the icon.
    const int textRoom = 500 - (msgboxIconName(type).isEmpty() ? 0 : 66);
    auto *titleLabel = new QLabel(ui::tr(title), box);
    titleLabel->setObjectName(QStringLiteral("msgboxTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titleLabel->setWordWrap(true);
    QFont f = titleLabel->font();
    f.setPixelSize(21);
    titleLabel->setFont(f);
    // A title 120 pixels wide gets a minimum of 122, the 2 being slack against wrapping at the
    // edge; one 600 wide beside an icon is held to 434 and wraps.
    titleLabel->setMinimumWidth(std::min(textRoom, QFontMetrics(f).horizontalAdvance(titleLabel->text()) + 2));
    col->addWidget(titleLabel);
    col->addSpacing(10);
    QWidget *body = createDialogContent(translateText(text), box);
    // Measures the widest line rather than the whole text, which would count the lines as if they
    // stood side by side. Lines are translated first, since the translation is what takes up room.
    int natural = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        natural = std::max(natural, QFontMetrics(body->font()).horizontalAdvance(translateText(line)));
    body->setMinimumWidth(std::min(textRoom, natural + 2));
    col->addWidget(body);
    row->addLayout(col, 1);
    return box;
}

// ---- count-down button ----

CountDownButton::CountDownButton(const QString &text, std::function<void()> onPressed, int submitTimeout,
                                 bool autoPress, QWidget *parent)
    : QWidget(parent), _text(text), _remaining(std::max(0, submitTimeout)), _autoPress(autoPress)
{
    setObjectName(QStringLiteral("countDownButton"));
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    DialogButtonOptions opts;
    opts.isOutline = true;
    // dialogButton connects this small forwarder once, and it looks up _onPressed at the click.
    // That is why setOnPressed can swap the handler without touching the connection.
    _button = dialogButton(text, [this] {
        // A copy runs: the callback may replace itself (or delete this button) while it runs.
        if (auto cb = _onPressed)
            cb();
    }, opts, this);
    lay->addWidget(_button);
    // The forwarder is non-empty and left the button enabled; this call corrects that when the
    // real handler is empty.
    setOnPressed(std::move(onPressed));
    updateLabel();
    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, &CountDownButton::tick);
    _timer.start();
}

void CountDownButton::setOnPressed(std::function<void()> onPressed)
{
    // Assigning destroys the previous handler and what it captured, so a handler that calls this
    // on its own button must not use its captures afterwards, unless a copy is what runs.
    _onPressed = std::move(onPressed);
    _button->setEnabled(bool(_onPressed));
}

void CountDownButton::updateLabel()
{
    // The count follows the translated label, as in "OK (5s)".
    _button->setText(ui::tr(_text) + QStringLiteral(" (") + QString::number(_remaining) + QStringLiteral("s)"));
}

void CountDownButton::tick()
{
    // Starting at 3, three ticks bring the label to 0 and the fourth presses, so the press comes
    // about four seconds after the start. A timeout of 0, or a negative one raised to 0, presses
    // after one second.
    if (_remaining > 0) {
        --_remaining;
        updateLabel();
        return;
    }
    // Stopped before the callback, which may delete this object. Without auto-press the count just
    // ends at "(0s)" and the button can still be clicked.
    _timer.stop();
    if (_autoPress && !_pressedByCount && _onPressed) {
        // Set before the call, so that a tick arriving while the callback runs cannot press again.
        _pressedByCount = true;
        auto cb = _onPressed; // the callback may delete this button
        cb();
    }
}

void CountDownButton::hideEvent(QHideEvent *e)
{
    // A box that is gone never presses itself later; a minimised window keeps counting.
    if (!e->spontaneous())
        _timer.stop();
}

// ---- the boxes ----

namespace {

// Built from everything that tells one box from another, so the same message for the same session
// gives the same tag.
QString msgBoxTag(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                  const QString &link)
{
    return QStringList{sessionId.toString(QUuid::WithoutBraces), type, title, text, link}.join(QLatin1Char('-'));
}

using Builder = OverlayDialogManager::Builder<bool>;

// Parameters are taken by value because callers do not wait: the coroutine keeps its own copies
// after they have returned. For the same reason a failure is logged here, as nobody is left to
// receive it.
QCoro::Task<void> showBox(QPointer<OverlayDialogManager> dm, Builder builder, QString tag)
{
    if (!dm)
        co_return;
    DialogShowOptions opts;
    opts.tag = tag;
    try {
        co_await dm->show<bool>(std::move(builder), opts);
    } catch (const std::exception &e) {
        qCWarning(lcMsgBox).noquote() << e.what();
    }
}

QCoro::Task<void> disconnectInsecure(QPointer<OverlayDialogManager> dm, QUuid sessionId)
{
    try {
        // Awaited, so the refusal is handed over before the connection it belongs to is closed.
        co_await msgBoxEnv().setContinueInsecure(sessionId, QStringLiteral("N"));
    } catch (const std::exception &e) {
        // The user asked to leave: the connection still ends.
        qCWarning(lcMsgBox).noquote() << "session_set_common failed:" << e.what();
    }
    // Tested after the wait, during which the manager may have been destroyed. The connection is
    // closed either way.
    if (dm)
        dm->dismissAll();
    msgBoxEnv().closeConnection();
}

void insecureBox(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                 const QString &link, OverlayDialogManager *dialogManager)
{
    QPointer<OverlayDialogManager> dm(dialogManager);
    // The handler is copied into the button and both frame callbacks; a shared flag lets the
    // copies see that one has already run.
    auto disconnect = std::make_shared<bool>(false);
    auto onDisconnect = [dm, sessionId, disconnect] {
        if (*disconnect)
            return;
        *disconnect = true;
        disconnectInsecure(dm, sessionId);
    };
    auto onContinue = [dm, sessionId] {
        // The id is passed as an argument, which the coroutine copies, because a capture would be
        // gone after its first suspension. The box closes without waiting for the call to finish.
        [](QUuid id) -> QCoro::Task<void> {
            try {
                co_await msgBoxEnv().setContinueInsecure(id, QStringLiteral("Y"));
            } catch (const std::exception &e) {
                qCWarning(lcMsgBox).noquote() << "session_set_common failed:" << e.what();
            }
        }(sessionId);
        if (dm)
            dm->dismissAll();
    };
    Builder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool>, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setContent(msgboxContent(type, title, text, frame), 500);
        DialogButtonOptions outline;
        outline.isOutline = true;
        auto *cont = dialogButton(QStringLiteral("Continue"), onContinue, outline, frame);
        cont->setObjectName(QStringLiteral("msgBoxContinue"));
        auto *disc = dialogButton(QStringLiteral("Disconnect"), onDisconnect, {}, frame);
        disc->setObjectName(QStringLiteral("msgBoxDisconnect"));
        frame->setActions({cont, disc});
        // Submitting and cancelling the frame both disconnect, so staying on an insecure
        // connection takes a press on Continue itself.
        frame->onSubmit = onDisconnect;
        frame->onCancel = onDisconnect;
        return frame;
    };
    showBox(dm, builder, msgBoxTag(sessionId, type, title, text, link));
}

} // namespace

void msgBox(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
            const QString &link, OverlayDialogManager *dialogManager, MsgBoxOptions options)
{
    if (!dialogManager)
        return;
    // Comes before the type is examined, so the insecure box too replaces what is open.
    dialogManager->dismissAll();
    const MsgBoxTraits traits = msgBoxTraits(type, options.hasCancel);
    if (traits.insecureConnection) {
        insecureBox(sessionId, type, title, text, link, dialogManager);
        return;
    }
    QPointer<OverlayDialogManager> dm(dialogManager);
    // One box submits at most once, whether by OK, Enter or the count-down.
    auto submitted = std::make_shared<bool>(false);
    // Dismisses first and calls onSubmit afterwards, so a dialog opened by onSubmit is not swept
    // away with this one.
    auto submit = [dm, submitted, onSubmit = options.onSubmit, custom = traits.custom] {
        if (*submitted)
            return;
        *submitted = true;
        if (dm)
            dm->dismissAll();
        // A given onSubmit replaces the default of closing the connection. Without one, custom
        // boxes and port-forward windows are merely dismissed.
        if (onSubmit)
            onSubmit();
        else if (!custom && currentDesktopType != DesktopType::portForward)
            msgBoxEnv().closeConnection();
    };
    auto cancel = [dm] {
        if (dm)
            dm->dismissAll();
    };
    // The title is compared untranslated. Reconnect needs that title, a function and a timeout; if
    // one is missing, the button is left out.
    const bool withReconnect =
        options.reconnect && title == QLatin1String("Connection Error") && options.reconnectTimeout.has_value();

    Builder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool>, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setContent(msgboxContent(type, title, text, frame), 500);
        // Buttons are prepended, so they end up in reverse order of creation: with all present,
        // JumpLink, Reconnect, Close, Cancel, OK.
        QList<QWidget *> buttons;
        if (traits.ok) {
            QWidget *ok;
            // Tests whether a timeout was given, not its value: 0 still makes a count-down button.
            if (options.submitTimeout) {
                ok = new CountDownButton(QStringLiteral("OK"), submit, *options.submitTimeout, true, frame);
            } else {
                ok = dialogButton(QStringLiteral("OK"), submit, {}, frame);
            }
            ok->setObjectName(QStringLiteral("msgBoxOk"));
            buttons.prepend(ok);
            // Set together with the OK button, so a box without OK gets no submit handler here.
            frame->onSubmit = submit;
        }
        if (traits.cancel) {
            DialogButtonOptions outline;
            outline.isOutline = true;
            auto *b = dialogButton(QStringLiteral("Cancel"), cancel, outline, frame);
            b->setObjectName(QStringLiteral("msgBoxCancel"));
            buttons.prepend(b);
            frame->onCancel = cancel;
        }
        if (traits.close) {
            // Close shares the handler of Cancel: it dismisses the box and leaves the connection
            // alone.
            auto *b = dialogButton(QStringLiteral("Close"), cancel, {}, frame);
            b->setObjectName(QStringLiteral("msgBoxClose"));
            buttons.prepend(b);
        }
        if (withReconnect) {
            // Made without a handler, since that handler needs a pointer to the finished button;
            // it is disabled until setOnPressed below. With auto-press off, reaching zero does not
            // reconnect.
            auto *b = new CountDownButton(QStringLiteral("Reconnect"), {}, *options.reconnectTimeout, false, frame);
            b->setObjectName(QStringLiteral("msgBoxReconnect"));
            QPointer<CountDownButton> guard(b);
            b->setOnPressed([guard, dm, sessionId, reconnect = options.reconnect] {
                // Clearing the button's callback destroys this handler: what it needs is copied first.
                const ReconnectFn run = reconnect;
                const QPointer<OverlayDialogManager> manager = dm;
                const QUuid id = sessionId;
                // Pressed once: disabled for good.
                if (guard)
                    guard->setOnPressed({});
                // Uses the local copies, as the captures may have been destroyed by the line
                // before. The manager is passed as null if it no longer exists.
                run(manager.data(), id, false);
            });
            buttons.prepend(b);
        }
        if (!link.isEmpty()) {
            // The button appears for a non-empty link, but a press opens it just when it passes
            // the web address check and begins with "http" as given.
            auto *b = dialogButton(QStringLiteral("JumpLink"), [link] {
                if (auto url = safeWebUrl(link); url && link.startsWith(QLatin1String("http")))
                    msgBoxEnv().openUrl(*url);
            }, {}, frame);
            b->setObjectName(QStringLiteral("msgBoxJumpLink"));
            buttons.prepend(b);
        }
        frame->setActions(buttons);
        return frame;
    };
    showBox(dm, builder, msgBoxTag(sessionId, type, title, text, link));
}

void msgBoxCommon(OverlayDialogManager *dialogManager, const QString &title, QWidget *content,
                  const QList<QWidget *> &buttons)
{
    if (!dialogManager)
        return;
    // The builder may run after the caller's widgets have been destroyed. Guarded pointers turn
    // null in that case, so missing content or buttons are skipped.
    QPointer<QWidget> contentGuard(content);
    QList<QPointer<QWidget>> buttonGuards;
    for (auto *b : buttons)
        buttonGuards << b;
    Builder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        auto *t = new QLabel(ui::tr(title), frame);
        QFont f = t->font();
        f.setPixelSize(21);
        t->setFont(f);
        frame->setTitle(t);
        if (contentGuard)
            frame->setContent(contentGuard, 500);
        QList<QWidget *> actions;
        for (const auto &b : buttonGuards)
            if (b)
                actions << b.data();
        frame->setActions(actions);
        // Cancelling ends the dialog without a result. Other outcomes are up to the handlers of
        // the buttons passed in.
        frame->onCancel = [close] { close(std::nullopt); };
        return frame;
    };
    QPointer<OverlayDialogManager> dm(dialogManager);
    // Shown detached and without a tag. As in showBox, the coroutine owns its arguments and logs a
    // failure itself.
    [](QPointer<OverlayDialogManager> dm, Builder builder) -> QCoro::Task<void> {
        try {
            if (dm)
                co_await dm->show<bool>(std::move(builder));
        } catch (const std::exception &e) {
            qCWarning(lcMsgBox).noquote() << e.what();
        }
    }(dm, builder);
}

} // namespace vm
