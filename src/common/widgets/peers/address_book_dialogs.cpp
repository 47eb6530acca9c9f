/*
 * Builds and shows the dialogs that change address-book data: tags, adding peers, deletion,
 * renaming, notes and shared passwords. A public function prepares the state and hands the dialog
 * manager a builder, which makes the frame, its content and one submit and one cancel handler used
 * by both buttons and frame. Apart from renaming, which calls back synchronously, submitting
 * starts a coroutine that awaits the work and then closes the dialog. Flags and choices live in
 * shared pointers held by handlers and coroutines, while widgets are reached through QPointer
 * because they may be gone when the work ends.
 */
#include "common/widgets/peers/address_book_dialogs.h"
#include "common/plain_text.h"

#include "common.h"
#include "common/theme.h"
#include "common/utils_text.h"
#include "common/widgets/peers/address_book_tag.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/dialog_parts.h"
#include "common/widgets/views/toast.h"
#include "common/widgets/views/ui_support.h"
#include "models/session/ffi.h"

#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

Q_LOGGING_CATEGORY(lcAbDialogs, "velmoran.abdialogs")

static void initAbDialogIcons() { Q_INIT_RESOURCE(ab_dialogs); }

namespace vm {

namespace {

// fromRgba reads the value as 0xAARRGGBB, so FF is full opacity, followed by red 00, green 71 and
// blue FF.
const QColor kBlue = QColor::fromRgba(0xFF0071FF);

QPointer<OverlayDialogManager> gdm() { return QPointer<OverlayDialogManager>(&globalDialogManager()); }

AbModel &abModel() { return gFFI().abModel; }

QIcon abIcon(const char *name, const QColor &color, int size = 20)
{
    // The icon resource has to be registered before the first icon is loaded from it. The static
    // initialiser does this on the first call alone, and the registering function sits outside the
    // namespace because Q_INIT_RESOURCE cannot be used inside one.
    static const bool once = [] {
        initAbDialogIcons();
        return true;
    }();
    (void)once;
    return ui::svgIcon(QString::fromLatin1(name), color, size);
}

QLabel *iconLabel(const char *name, const QColor &color)
{
    auto *l = new QLabel;
    l->setPixmap(abIcon(name, color).pixmap(20, 20));
    return l;
}

// Makes the body that the dialogs stack their parts in. The layout is a QVBoxLayout without
// margins, and colOf relies on that type.
QWidget *columnWidget()
{
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setAlignment(Qt::AlignTop);
    return w;
}

// The cast is unchecked, so pass only widgets made by columnWidget.
QVBoxLayout *colOf(QWidget *w) { return static_cast<QVBoxLayout *>(w->layout()); }

QPushButton *cancelButton(std::function<void()> onPressed, bool withIcon)
{
    DialogButtonOptions o;
    o.isOutline = true;
    if (withIcon)
        o.icon = ui::svgIcon(QStringLiteral("close"), MyTheme::current().buttonOutlineText, 16);
    auto *b = dialogButton(QStringLiteral("Cancel"), std::move(onPressed), o);
    b->setObjectName(QStringLiteral("cancelButton"));
    return b;
}

QPushButton *okButton(std::function<void()> onPressed, bool withIcon)
{
    DialogButtonOptions o;
    if (withIcon)
        o.icon = ui::svgIcon(QStringLiteral("check"), Qt::white, 16);
    auto *b = dialogButton(QStringLiteral("OK"), std::move(onPressed), o);
    b->setObjectName(QStringLiteral("okButton"));
    return b;
}

// Sets the focus 50 ms later, because the builders call this before they have returned the frame
// and the widget is not on screen yet. With the widget as the timer's context, the call is dropped
// if the widget is destroyed first.
void focusLater(QWidget *w)
{
    QPointer<QWidget> p(w);
    QTimer::singleShot(50, w, [p] {
        if (p)
            p->setFocus();
    });
}

} // namespace

// ---- tags ---------------------------------------------------------------------------------------

namespace {
// Held by a shared pointer, so the selection and the busy flag outlast the widgets if the dialog
// goes away during a submission.
struct TagDialogState {
    bool busy = false;
    QStringList offered;
    Rx<QStringList> selection;
};

// Parameters are taken by value so that the coroutine frame owns them across the await, even after
// the handler that started it is destroyed. A failure is only logged; the dialog closes with true
// either way.
QCoro::Task<void> submitTags(std::shared_ptr<TagDialogState> state, QPointer<QWidget> bar,
                             std::function<QCoro::Task<void>(QStringList)> onSubmit, OverlayDialogManager::Close<bool> close)
{
    // Set before the first suspension, so a second press of OK and further chip clicks are ignored
    // from here on. It is not reset, since the coroutine ends by closing the dialog.
    state->busy = true;
    if (bar)
        bar->show();
    if (onSubmit) {
        try {
            co_await onSubmit(state->selection.value());
        } catch (const std::exception &e) {
            qCWarning(lcAbDialogs).noquote() << "Changing the tags failed: " + failureText(e);
        }
    }
    close(true);
}
} // namespace

void editAbTagDialog(QStringList selectedTags, std::function<QCoro::Task<void>(QStringList)> onSubmit)
{
    auto state = std::make_shared<TagDialogState>();
    state->offered = abModel().currentAbTags();
    // A selected tag that the book no longer offers gets no chip but stays in the selection. With
    // a and b offered and a and x selected, clicking b submits a, x, b.
    state->selection.setValue(std::move(selectedTags));
    BoolDialogBuilder builder = [state, onSubmit](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("editAbTagDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Edit Tag"))));
        QWidget *content = columnWidget();
        auto *chips = new QWidget(content);
        chips->setObjectName(QStringLiteral("tagChips"));
        auto *wrap = new WrapLayout(chips);
        for (const QString &name : state->offered) {
            // The chip gets a plain pointer into the state; the click handler's captured shared
            // pointer keeps that state alive for as long as the handler exists.
            auto *chip = new AddressBookTag(
                name, &state->selection,
                [state, name] {
                    if (state->busy)
                        return;
                    // Toggles the tag through update, so the chips sharing the selection work on
                    // one list. removeAll also clears duplicates, and a tag switched on goes to
                    // the end, which makes the order that of the clicks.
                    state->selection.update([&](QStringList &l) {
                        if (l.contains(name))
                            l.removeAll(name);
                        else
                            l.append(name);
                    });
                },
                false, chips);
            wrap->addWidget(chip);
        }
        colOf(content)->addWidget(chips);
        auto *bar = busyBar(content);
        bar->setVisible(state->busy);
        colOf(content)->addWidget(bar);
        frame->setContent(content, 500);
        QPointer<QWidget> barP(bar);
        auto submit = [state, barP, onSubmit, close] {
            if (state->busy)
                return;
            // The returned task is dropped on purpose: a QCoro task starts at once and runs to its
            // end without an owner.
            submitTags(state, barP, onSubmit, close);
        };
        // Closing with nullopt keeps a cancel distinct from a true or false result. There is no
        // busy check, so cancelling is possible while a submission runs.
        auto cancel = [close] { close(std::nullopt); };
        frame->setActions({cancelButton(cancel, false), okButton(submit, false)});
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        return frame;
    };
    showDialogDetached(gdm(), builder);
}

// ---- adding peers -------------------------------------------------------------------------------

Json peerMapForAdding(const Peer &peer)
{
    // The copy meant for another book leaves out the password and the hash, so a peer's
    // credentials do not travel with it.
    Json map = peer.toJson();
    map.erase("password");
    map.erase("hash");
    return map;
}

namespace {
// Adds the peers to the named book and reports the outcome in a toast. An empty optional from the
// model means success; an exception is turned into error text, so both kinds of failure take the
// same path and return false.
QCoro::Task<bool> addPeersStep(std::vector<Peer> peers, QString name)
{
    Json maps = Json::array();
    for (const Peer &p : peers)
        maps.push_back(peerMapForAdding(p));
    std::optional<QString> error;
    try {
        error = co_await abModel().addPeersTo(maps, name);
    } catch (const std::exception &e) {
        error = failureText(e);
    }
    if (!error) {
        showToast(translate(QStringLiteral("Successful")));
        co_return true;
    }
    showErrorToast(*error);
    co_return false;
}

// The chosen field holds the book's own name, not the translated label shown in the combo box.
struct AddDialogState {
    bool busy = false;
    QString chosen;
};

// Unlike the other submissions, a failed one leaves the dialog open: the flag and the bar are
// reset so the user can try again or pick another book. The handler keeps its own copy of the
// peers, so moving this one does not empty the next attempt.
QCoro::Task<void> submitAdd(std::shared_ptr<AddDialogState> state, std::vector<Peer> peers, QPointer<QWidget> bar,
                            OverlayDialogManager::Close<bool> close)
{
    state->busy = true;
    if (bar)
        bar->show();
    const bool ok = co_await addPeersStep(std::move(peers), state->chosen);
    if (ok)
        close(true);
    state->busy = false;
    if (bar)
        bar->hide();
}
} // namespace

QCoro::Task<void> addPeersToAbDialog(std::vector<Peer> peers)
{
    AbModel &model = abModel();
    // With a single, personal book there is nothing to choose, so the peers are added without a
    // dialog.
    if (model.addressBooks.value().size() == 1 && model.current()->isPersonal()) {
        co_await addPeersStep(std::move(peers), model.currentName.value());
        co_return;
    }
    QStringList offered = model.addressBooksCanWrite();
    // On the address-book tab the current book is no target for its own peers. With writable books
    // A and B and A current, only B is offered there, while other tabs offer both.
    if (gFFI().peerTabModel.currentTab == int(PeerTabIndex::ab))
        offered.removeAll(model.currentName.value());
    if (offered.isEmpty()) {
        qCDebug(lcAbDialogs) << "no address book to add peers to, should not happen";
        co_return;
    }
    auto state = std::make_shared<AddDialogState>();
    state->chosen = model.currentName.value();
    // The current book is preselected if it is offered, otherwise the first one. The list must not
    // be empty here, which the early return above ensures.
    if (!offered.contains(state->chosen))
        state->chosen = offered.first();
    BoolDialogBuilder builder = [state, offered, peers](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                        QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("addPeersToAbDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Add to address book")), iconLabel("ab_book", kBlue)));
        QWidget *content = columnWidget();
        auto *combo = new QComboBox(content);
        combo->setObjectName(QStringLiteral("bookChoice"));
        // The box is editable so that typing filters the list. This has to come before the
        // completer calls below, as a combo box that is not editable has no completer.
        combo->setEditable(true);
        // Without this, pressing Enter would add the typed text to the list as a new item.
        combo->setInsertPolicy(QComboBox::NoInsert);
        for (const QString &name : offered)
            combo->addItem(AbModel::translatedName(name), name);
        combo->setCurrentIndex(int(offered.indexOf(state->chosen)));
        combo->completer()->setCompletionMode(QCompleter::PopupCompletion);
        // Matches anywhere in the label and in any case, so typing "ea" finds "Team".
        combo->completer()->setFilterMode(Qt::MatchContains);
        combo->completer()->setCaseSensitivity(Qt::CaseInsensitive);
        // Connected only after the box is filled: the first item added to an empty combo box
        // becomes current, and that signal would overwrite the preselected book with the first
        // one. An index of -1 means no current item and leaves the choice alone.
        QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [state, combo](int i) {
            if (i >= 0)
                state->chosen = combo->itemData(i).toString();
        });
        colOf(content)->addWidget(combo);
        auto *bar = busyBar(content);
        bar->setVisible(state->busy);
        colOf(content)->addWidget(bar);
        frame->setContent(content, 500);
        QPointer<QWidget> barP(bar);
        QPointer<QComboBox> comboP(combo);
        auto submit = [state, peers, barP, comboP, close] {
            if (state->busy || !comboP)
                return;
            const QString typed = comboP->lineEdit()->text();
            // Typing alone does not change the current index, so the text may differ from the
            // chosen book. With "Team" chosen and "Tea" left in the field, the submission is
            // refused instead of going to "Team" unnoticed.
            if (typed != AbModel::translatedName(state->chosen)) {
                showErrorToast(translate(QStringLiteral("illegal address book name: ")) + typed);
                return;
            }
            submitAdd(state, peers, barP, close);
        };
        auto cancel = [close] { close(std::nullopt); };
        frame->setActions({cancelButton(cancel, true), okButton(submit, true)});
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        focusLater(combo);
        return frame;
    };
    // Awaited rather than detached, so the caller's task ends only once the dialog is done.
    co_await showDialogFor(gdm(), builder);
}

// ---- deletion -----------------------------------------------------------------------------------

namespace {
// The flag stays set after the first submission, so the action runs at most once per dialog. An
// exception is logged and the dialog closes just the same.
QCoro::Task<void> submitDelete(std::shared_ptr<bool> running, std::function<QCoro::Task<void>()> onSubmit,
                               OverlayDialogManager::Close<bool> close)
{
    *running = true;
    if (onSubmit) {
        try {
            co_await onSubmit();
        } catch (const std::exception &e) {
            qCWarning(lcAbDialogs).noquote() << "Deleting failed: " + failureText(e);
        }
    }
    close(true);
}

/// A title line whose text is cut with an ellipsis to the room it gets.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QString text) : _full(std::move(text))
    {
        setObjectName(QStringLiteral("titleText"));
        setMinimumWidth(40);
        // Ignoring the hint horizontally lets the layout shrink the label below its text width, so
        // a long title is cut instead of widening the dialog.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(plainTextToolTip(_full));
        QLabel::setText(_full);
    }
    QString fullText() const { return _full; }

protected:
    // Always cuts from the full text, not from what is on display, so widening the label brings
    // hidden characters back.
    void resizeEvent(QResizeEvent *e) override
    {
        QLabel::resizeEvent(e);
        QLabel::setText(fontMetrics().elidedText(_full, Qt::ElideRight, width()));
    }
    // Measures the full text, since a hint taken from the already cut text would shrink along with
    // it. A title 300 pixels wide asks for 302, one of 600 is capped at 440.
    QSize sizeHint() const override { return QSize(std::min(fontMetrics().horizontalAdvance(_full) + 2, 440), QLabel::sizeHint().height()); }

private:
    QString _full;
};
} // namespace

void deleteConfirmDialog(std::function<QCoro::Task<void>()> onSubmit, QString title)
{
    auto running = std::make_shared<bool>(false);
    BoolDialogBuilder builder = [running, onSubmit, title](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                           QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("deleteConfirmDialog"));
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        // Falls back to plain red when the theme has no valid error colour.
        h->addWidget(iconLabel("ab_delete", MyTheme::current().errorColor.isValid() ? MyTheme::current().errorColor : QColor(Qt::red)));
        auto *text = new ElidedLabel(title);
        QFont f = text->font();
        f.setPixelSize(MyTheme::current().titleLargeSize);
        text->setFont(f);
        h->addWidget(text, 1);
        frame->setTitle(row);
        auto submit = [running, onSubmit, close] {
            if (*running)
                return;
            submitDelete(running, onSubmit, close);
        };
        auto cancel = [close] { close(std::nullopt); };
        frame->setActions({cancelButton(cancel, true), okButton(submit, true)});
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        return frame;
    };
    showDialogDetached(gdm(), builder);
}

// ---- rename -------------------------------------------------------------------------------------

void renameDialog(QString oldName, std::function<void(QString)> onSubmit, RenameDialogOptions options)
{
    BoolDialogBuilder builder = [oldName, onSubmit, options](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                             QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("renameDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Rename")), iconLabel("ab_edit", kBlue)));
        DialogTextFieldOptions o;
        o.title = translate(QStringLiteral("Name"));
        auto *field = new DialogTextField(o);
        field->setObjectName(QStringLiteral("nameField"));
        field->edit()->setText(oldName);
        frame->setContent(field, 500);
        focusLater(field->edit());
        QPointer<DialogTextField> fieldP(field);
        auto submit = [fieldP, onSubmit, options, close] {
            if (!fieldP)
                return;
            const QString raw = fieldP->text();
            // The validator sees the text exactly as typed, while the callback gets it trimmed:
            // for " lab " the validator is given the spaces and onSubmit receives "lab". An error
            // is shown at the field and keeps the dialog open.
            if (options.validator) {
                if (const std::optional<QString> error = options.validator(raw)) {
                    fieldP->setErrorText(*error);
                    return;
                }
            }
            // Removes the message left by an earlier rejected attempt.
            fieldP->setErrorText(std::nullopt);
            if (onSubmit)
                onSubmit(raw.trimmed());
            close(true);
        };
        auto cancel = [options, close] {
            // The caller's cancel hook runs before the dialog is closed.
            if (options.onCancel)
                options.onCancel();
            close(std::nullopt);
        };
        frame->setActions({cancelButton(cancel, true), okButton(submit, true)});
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        return frame;
    };
    showDialogDetached(gdm(), builder);
}

// ---- note ---------------------------------------------------------------------------------------

namespace {
/// A note input of one to three lines that takes at most kAbPeerNoteMaxLength characters, typed
/// or pasted, with a counter under it.
class AbNoteField : public QWidget {
public:
    explicit AbNoteField(const QString &text)
    {
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        auto *title = new QLabel(translate(QStringLiteral("Note")), this);
        col->addWidget(title);
        _edit = new QPlainTextEdit(this);
        _edit->setObjectName(QStringLiteral("noteText"));
        _edit->setTabChangesFocus(true);
        // A longer note kept by the book is shown whole (never cut on the way through); it only
        // cannot grow.
        _edit->setPlainText(text);
        // Must be set before the first onChanged call, which derives its limit from it; otherwise
        // a longer stored note would be cut to the maximum at once.
        _lastLength = int(text.size());
        col->addWidget(_edit);
        _counter = new QLabel(this);
        _counter->setObjectName(QStringLiteral("noteCounter"));
        _counter->setAlignment(Qt::AlignRight);
        col->addWidget(_counter);
        QObject::connect(_edit, &QPlainTextEdit::textChanged, this, [this] { onChanged(); });
        onChanged();
    }
    QPlainTextEdit *edit() const { return _edit; }
    QString text() const { return _edit->toPlainText(); }

private:
    void onChanged()
    {
        const QString t = _edit->toPlainText();
        // The limit is the larger of the maximum and the previous length. If the maximum were 100
        // and the stored note 120 long, an extra character is cut back to 120; after deleting down
        // to 110, the limit is 110, and it never falls below 100.
        const int limit = std::max<int>(kAbPeerNoteMaxLength, _lastLength);
        if (t.size() > limit) {
            // Keep what fits; the cursor stays where the cut text ends.
            QTextCursor c = _edit->textCursor();
            // Capped because a position past the end of the shortened text would be invalid.
            const int pos = std::min<int>(c.position(), limit);
            // Replacing the text would emit textChanged and enter this method again.
            const QSignalBlocker block(_edit);
            _edit->setPlainText(t.left(limit));
            // The cursor is fetched anew because setPlainText resets it.
            c = _edit->textCursor();
            c.setPosition(pos);
            _edit->setTextCursor(c);
        }
        _lastLength = int(_edit->toPlainText().size());
        const int n = int(_edit->toPlainText().size());
        // A stored note over the maximum shows as such, for example 120/100.
        _counter->setText(QStringLiteral("%1/%2").arg(n).arg(kAbPeerNoteMaxLength));
        const QFontMetrics fm(_edit->font());
        // The document layout of a QPlainTextEdit gives its height in lines, not pixels, so the
        // value can be clamped to one to three lines directly.
        const int lines = std::clamp(int(_edit->document()->size().height()), 1, 3);
        // Adds the document margin and the frame at top and bottom. Two lines of 16 pixels with a
        // margin of 4 and a frame of 1 give 32 + 8 + 2 = 42.
        _edit->setFixedHeight(lines * fm.lineSpacing() + 2 * int(_edit->document()->documentMargin()) + 2 * _edit->frameWidth());
    }
    QPlainTextEdit *_edit;
    QLabel *_counter;
    int _lastLength = 0;
};

// A failed change is logged and the dialog closes as after a success, so the flag needs no reset.
QCoro::Task<void> submitNote(std::shared_ptr<bool> busy, QString id, QString note, QPointer<QWidget> bar,
                             OverlayDialogManager::Close<bool> close)
{
    *busy = true;
    if (bar)
        bar->show();
    try {
        co_await abModel().changeNote(id, note);
    } catch (const std::exception &e) {
        qCWarning(lcAbDialogs).noquote() << "Changing the note failed: " + failureText(e);
    }
    close(true);
}
} // namespace

void editAbPeerNoteDialog(QString id)
{
    auto busy = std::make_shared<bool>(false);
    // Read once before the builder runs, so a change to the book while the dialog is open does not
    // replace what the user is typing.
    const QString initial = abModel().getPeerNote(id);
    BoolDialogBuilder builder = [busy, id, initial](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("editAbPeerNoteDialog"));
        frame->setTitle(dialogTitle(translate(QStringLiteral("Edit note"))));
        QWidget *content = columnWidget();
        auto *field = new AbNoteField(initial);
        field->setParent(content);
        colOf(content)->addWidget(field);
        auto *bar = busyBar(content);
        bar->setVisible(*busy);
        colOf(content)->addWidget(bar);
        frame->setContent(content, 500);
        focusLater(field->edit());
        QPointer<QWidget> barP(bar);
        QPointer<AbNoteField> fieldP(field);
        auto submit = [busy, id, barP, fieldP, close] {
            if (*busy || !fieldP)
                return;
            submitNote(busy, id, fieldP->text(), barP, close);
        };
        auto cancel = [close] { close(std::nullopt); };
        frame->setActions({cancelButton(cancel, false), okButton(submit, false)});
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        return frame;
    };
    showDialogDetached(gdm(), builder);
}

// ---- shared password ----------------------------------------------------------------------------

namespace {
// Sets the password for one peer, or removes it when the password is empty. The success toast
// appears only if the model returns true; after a false result or an exception the dialog still
// closes, with false as its result.
QCoro::Task<void> changeSharedPasswordStep(std::shared_ptr<bool> busy, QString abName, QString id, QString password,
                                           QPointer<QWidget> bar, OverlayDialogManager::Close<bool> close)
{
    *busy = true;
    if (bar)
        bar->show();
    bool ok = false;
    try {
        ok = co_await abModel().changeSharedPassword(abName, id, password);
    } catch (const std::exception &e) {
        qCWarning(lcAbDialogs).noquote() << "Changing the shared password failed: " + failureText(e);
    }
    *busy = false;
    if (bar)
        bar->hide();
    if (ok)
        showToast(translate(QStringLiteral("Successful")));
    close(ok);
}
} // namespace

void setSharedAbPasswordDialog(QString abName, Peer peer)
{
    auto busy = std::make_shared<bool>(false);
    // Only the presence of a password is needed, for the title and the Remove button. The builder
    // does not use the peer itself, so its capture does not keep the old password.
    const bool hasPassword = !peer.password.isEmpty();
    const QString id = peer.id;
    const bool personal = abModel().current()->isPersonal();
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("setSharedAbPasswordDialog"));
        frame->setTitle(dialogTitle(translate(hasPassword ? QStringLiteral("Change Password") : QStringLiteral("Set shared password")),
                                    iconLabel("ab_key", kBlue)));
        QWidget *content = columnWidget();
        auto *pw = new PasswordWidget(true);
        pw->setParent(content);
        pw->setObjectName(QStringLiteral("sharedPassword"));
        colOf(content)->addWidget(pw);
        // The warning about sharing is left out when the current book is personal.
        if (!personal) {
            auto *line = new QWidget(content);
            line->setObjectName(QStringLiteral("shareWarning"));
            auto *h = new QHBoxLayout(line);
            h->setContentsMargins(0, 4, 0, 0);
            h->addWidget(iconLabel("ab_info", QColor::fromRgb(0xFFB300)));
            auto *tip = new QLabel(translate(QStringLiteral("share_warning_tip")), line);
            tip->setWordWrap(true);
            tip->setTextFormat(Qt::PlainText);
            QFont f = tip->font();
            f.setPixelSize(MyTheme::current().bodySmallSize);
            tip->setFont(f);
            h->addWidget(tip, 1);
            colOf(content)->addWidget(line);
        }
        auto *bar = busyBar(content);
        bar->setVisible(*busy);
        colOf(content)->addWidget(bar);
        frame->setContent(content, 500);
        QPointer<QWidget> barP(bar);
        QPointer<PasswordWidget> pwP(pw);
        // Shared by OK and Remove, so one busy check covers both.
        auto change = [=](const QString &password) {
            if (*busy)
                return;
            changeSharedPasswordStep(busy, abName, id, password, barP, close);
        };
        auto submit = [=] {
            // An empty field does nothing even if the frame triggers the submission, so a password
            // cannot be removed by accident here; that takes the Remove button, which passes an
            // empty string.
            if (pwP && !pwP->text().isEmpty())
                change(pwP->text());
        };
        auto cancel = [close] { close(std::nullopt); };
        QList<QWidget *> actions{cancelButton(cancel, true)};
        if (hasPassword) {
            DialogButtonOptions o;
            o.icon = abIcon("ab_delete", Qt::white, 16);
            o.buttonStyle = QStringLiteral("background: #E53935;");
            auto *remove = dialogButton(QStringLiteral("Remove"), [change] { change(QString()); }, o);
            remove->setObjectName(QStringLiteral("removeButton"));
            actions << remove;
        }
        auto *ok = okButton(submit, true);
        // Disabled until something is typed; the handler below switches it with each change of the
        // text.
        ok->setEnabled(false);
        QPointer<QPushButton> okP(ok);
        QObject::connect(pw->edit(), &QLineEdit::textChanged, ok, [okP](const QString &t) {
            if (okP)
                okP->setEnabled(!t.isEmpty());
        });
        actions << ok;
        frame->setActions(actions);
        frame->onSubmit = submit;
        frame->onCancel = cancel;
        return frame;
    };
    showDialogDetached(gdm(), builder);
}

} // namespace vm
