/*
 * Builds the controls that the settings tabs are put together from, such as option check boxes,
 * radio rows, cards, buttons and the lock bar. In the clickable rows a click on the inner button
 * and one on the row around it both end in tap(), which decides whether anything happens. An
 * option check box writes its value in a coroutine, then reads the store again and shows what it
 * finds. Coroutines that use their widget after an await hold it in a QPointer, since a tab may be
 * torn down meanwhile.
 */
#include "desktop/pages/settings/desktop_setting_controls.h"

#include "common.h"
#include "common/theme.h"
#include "common/utils_text.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/pages/settings/setting_dialog_entries.h"
#include "models/native_model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcSettings, "velmoran.settings")

namespace vm {

namespace {
// A core error becomes "code: message"; other exceptions give their what() text.
QString errorText(const std::exception &e)
{
    if (auto *c = dynamic_cast<const CoreCallError *>(&e))
        return c->code + QStringLiteral(": ") + c->message;
    return QString::fromUtf8(e.what());
}

void greyLabel(QLabel *label, bool enabled)
{
    // No colour means nothing to override: the empty style sheet lets the label follow the theme
    // again.
    const auto c = disabledTextColor(enabled);
    label->setStyleSheet(c ? QStringLiteral("color: %1;").arg(ui::css(*c)) : QString());
}

QHBoxLayout *indentedRow(QWidget *row, int indent)
{
    auto *lay = new QHBoxLayout(row);
    lay->setContentsMargins(indent, 0, 0, 0);
    lay->setSpacing(0);
    return lay;
}
} // namespace

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(parent);
    // Set before the text, because a QLabel otherwise guesses the format and could render text
    // from outside as markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

// A failed read returns an empty string, which a caller cannot tell from an option stored as
// empty.
QString mainOptionSync(const QString &key)
{
    try {
        return bind().mainGetOptionSync(key);
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Failed to read option " + key + ": " + errorText(e);
        return {};
    }
}

// ---- _OptionCheckBox ----

_OptionCheckBox::_OptionCheckBox(const QString &label, const QString &key, OptionCheckBoxArgs args, QWidget *parent)
    : QWidget(parent), _key(key), _args(std::move(args))
{
    setObjectName(QStringLiteral("opt:") + key);
    try {
        _fixed = isOptionFixed(key);
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Failed to read whether " + key + " is fixed: " + errorText(e);
    }
    // A control with a fake value only displays that value, so it counts as disabled whatever
    // args.enabled says.
    bool enabled = _args.enabled && !_args.fakeValue.has_value();
    // _active governs clicks and focus, while enabled governs the label colour. The two differ for
    // a fixed key.
    _active = enabled && !_fixed;
    auto *lay = indentedRow(this, 10);
    _box = new QCheckBox(this);
    _box->setObjectName(QStringLiteral("box:") + key);
    _box->setFocusPolicy(_active ? Qt::StrongFocus : Qt::NoFocus);
    _label = plainLabel(ui::tr(label), this);
    _label->setWordWrap(true);
    _label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A fixed key keeps its label dark: only a disabled control is greyed.
    greyLabel(_label, enabled);
    lay->addWidget(_box);
    lay->addSpacing(5);
    lay->addWidget(_label, 1);
    if (!_args.tooltip.isEmpty())
        setToolTip(ui::tr(_args.tooltip));
    _box->setEnabled(_active);
    // The fake value is shown as given: the store is not read and reverse is not applied.
    if (_args.fakeValue)
        _box->setChecked(*_args.fakeValue);
    else
        show(read());
    // clicked is emitted for user clicks but not for setChecked(), so putting the box back does
    // not call this handler again. Example: the box is off, the click turns it on, the handler
    // turns it off, and tap() then asks for on.
    connect(_box, &QCheckBox::clicked, this, [this](bool checked) {
        // The box shows the store, not the click, until the store has answered.
        _box->setChecked(!checked);
        tap();
    });
}

// A custom getter takes precedence over the store; without one, isServer picks between the server
// and the local options. When reading throws, the result is what option2bool() makes of an empty
// text for this key.
bool _OptionCheckBox::read() const
{
    try {
        if (_args.optGetter)
            return _args.optGetter();
        return _args.isServer ? mainGetBoolOptionSync(_key) : mainGetLocalBoolOptionSync(_key);
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Failed to read option " + _key + ": " + errorText(e);
        return option2bool(_key, QString());
    }
}

// With reverse set, a stored true is drawn as an unchecked box; change() applies the same
// inversion before writing.
void _OptionCheckBox::show(bool stored) { _box->setChecked(_args.reverse ? !stored : stored); }

bool _OptionCheckBox::shownValue() const { return _box->isChecked(); }

void _OptionCheckBox::tap()
{
    // While a write is under way further taps are dropped, so two writes from one box cannot
    // overlap.
    if (!_active || _busy)
        return;
    change(!_box->isChecked());
}

void _OptionCheckBox::mouseReleaseEvent(QMouseEvent *e)
{
    // Qt sends the release to the widget that was pressed even if the pointer has moved away, so
    // the position check lets the user cancel by releasing outside the row.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        tap();
    QWidget::mouseReleaseEvent(e);
}

QCoro::Task<void> _OptionCheckBox::change(bool shown)
{
    // The widget may be deleted during the await. What the write needs is therefore copied into
    // locals first, and afterwards members are reached only through self.
    QPointer<_OptionCheckBox> self(this);
    const QString key = _key;
    // Turns the drawn state back into the stored one: with reverse set, checking the box writes
    // false.
    const bool value = _args.reverse ? !shown : shown;
    auto setter = _args.optSetter;
    const bool isServer = _args.isServer;
    _busy = true;
    bool ok = true;
    try {
        if (setter)
            co_await setter(key, value);
        else if (isServer)
            co_await mainSetBoolOption(key, value);
        else
            co_await mainSetLocalBoolOption(key, value);
    } catch (const std::exception &e) {
        ok = false;
        qCWarning(lcSettings).noquote() << "Failed to set option " + key + ": " + errorText(e);
    }
    // The write itself has been carried through; only the display and the update callback are
    // skipped.
    if (!self)
        co_return;
    self->_busy = false;
    // Also after a failure: the box shows what the store holds.
    const bool stored = self->read();
    self->show(stored);
    // update runs only after a successful write and receives the value read back, which may differ
    // from the one requested.
    if (ok && self->_args.update)
        self->_args.update(stored);
}

// ---- _Radio ----

_Radio::_Radio(const QString &value, const QString &groupValue, const QString &label,
               std::function<void(QString)> onChanged, QWidget *parent)
    : QWidget(parent), _value(value), _onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("radio:") + value);
    auto *lay = indentedRow(this, 10);
    _button = new QRadioButton(this);
    _button->setObjectName(QStringLiteral("radiobutton:") + value);
    // Without exclusivity each click toggles the button, even a selected one, and the click
    // handler relies on that to restore the state by flipping it once.
    _button->setAutoExclusive(false);
    _button->setChecked(value == groupValue);
    // A row without a callback is a disabled one: the button is switched off and the label greyed.
    _button->setEnabled(bool(_onChanged));
    _label = plainLabel(ui::tr(label), this);
    QFont f = _label->font();
    f.setPixelSize(15);
    _label->setFont(f);
    greyLabel(_label, bool(_onChanged));
    lay->addWidget(_button);
    lay->addSpacing(5);
    lay->addWidget(_label, 1);
    connect(_button, &QRadioButton::clicked, this, [this] {
        // The row does not select itself. It keeps the state given by groupValue at construction
        // and leaves it to the callback to act on the choice.
        _button->setChecked(!_button->isChecked());
        tap();
    });
}

bool _Radio::isSelected() const { return _button->isChecked(); }

// Tapping the row that is already selected calls the callback as well, so the receiver must cope
// with an unchanged value.
void _Radio::tap()
{
    if (_onChanged)
        _onChanged(_value);
}

void _Radio::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        tap();
    QWidget::mouseReleaseEvent(e);
}

// ---- cards and buttons ----

QWidget *_Card(const QString &title, const QList<QWidget *> &children, QWidget *parent)
{
    auto *outer = new QWidget(parent);
    // The name uses the untranslated title, so it stays the same in every language.
    outer->setObjectName(QStringLiteral("card:") + title);
    auto *ol = new QHBoxLayout(outer);
    ol->setContentsMargins(15, 15, 0, 0);
    auto *card = new QFrame(outer);
    card->setObjectName(QStringLiteral("vmSettingCard"));
    card->setMaximumWidth(540);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    const auto &th = MyTheme::current();
    card->setStyleSheet(QStringLiteral("QFrame#vmSettingCard { background: %1; border-radius: 12px; }")
                            .arg(ui::css(th.cardColor)));
    auto *cl = new QVBoxLayout(card);
    // The left margin is zero because the rows bring their own indents, such as 10 for check rows,
    // 15 for buttons and 48 for sub-rows.
    cl->setContentsMargins(0, 0, 15, 10);
    cl->setSpacing(4);
    // A card without a title (the port-forward rules) starts with its children.
    if (title.isEmpty()) {
        cl->setContentsMargins(0, 10, 15, 10);
    } else {
        auto *t = plainLabel(ui::tr(title), card);
        QFont f = t->font();
        f.setPixelSize(20);
        t->setFont(f);
        t->setContentsMargins(15, 10, 0, 10);
        cl->addWidget(t);
    }
    // Null entries are skipped, so a caller can pass a row that does not apply as nullptr. The
    // others are reparented to the card and deleted with it.
    for (QWidget *c : children)
        if (c)
            cl->addWidget(c);
    ol->addWidget(card, 1);
    ol->addStretch(0);
    return outer;
}

// The callback is connected only when the button is enabled, so calling setEnabled(true) on the
// button later would not bring it to life. The caller gets a row without a parent and must place
// it in a layout.
QWidget *_Button(const QString &label, std::function<void()> onPressed, ButtonArgs args)
{
    auto *row = new QWidget;
    auto *lay = indentedRow(row, 15);
    auto *b = new QPushButton(ui::tr(label), row);
    b->setObjectName(QStringLiteral("button:") + label);
    b->setStyleSheet(args.styleSheet.isEmpty() ? QStringLiteral("QPushButton { padding: 4px 15px; }") : args.styleSheet);
    b->setEnabled(args.enabled);
    if (!args.tip.isEmpty())
        b->setToolTip(ui::tr(args.tip));
    if (args.enabled && onPressed)
        QObject::connect(b, &QPushButton::clicked, b, [onPressed] { onPressed(); });
    lay->addWidget(b);
    lay->addStretch(1);
    return row;
}

// enabled only colours the label; the control has to be disabled by the caller. The control
// becomes a child of the returned row.
QWidget *_SubLabeledWidget(const QString &label, QWidget *control, bool enabled)
{
    auto *row = new QWidget;
    auto *lay = indentedRow(row, 48);
    auto *l = plainLabel(ui::tr(label) + QStringLiteral(": "), row);
    greyLabel(l, enabled);
    lay->addWidget(l);
    lay->addSpacing(10);
    lay->addWidget(control);
    lay->addStretch(1);
    return row;
}

QWidget *_SubButton(const QString &label, std::function<void()> onPressed, bool enabled)
{
    auto *row = new QWidget;
    // The deeper indent of 48, against 15 in _Button, sets the button under the option it belongs
    // to.
    auto *lay = indentedRow(row, 48);
    auto *b = new QPushButton(ui::tr(label), row);
    b->setObjectName(QStringLiteral("button:") + label);
    b->setEnabled(enabled);
    if (enabled && onPressed)
        QObject::connect(b, &QPushButton::clicked, b, [onPressed] { onPressed(); });
    lay->addWidget(b);
    lay->addStretch(1);
    return row;
}

// Picks one of two ways to unlock: a stored PIN that is not disabled goes to the PIN dialog
// together with the callback, and in the other cases the core is asked for administrator rights. A
// PIN that cannot be read counts as no PIN.
QCoro::Task<void> runUnlockFlow(std::function<void()> unlock)
{
    QString pin;
    try {
        pin = bind().mainGetUnlockPin();
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Failed to read the unlock PIN state: " + errorText(e);
    }
    // If the query throws, this stays false and a stored PIN is still asked for.
    bool pinDisabled = false;
    try {
        pinDisabled = isUnlockPinDisabled();
    } catch (const std::exception &) {
    }
    if (!pin.isEmpty() && !pinDisabled) {
        settingdialogs::checkUnlockPinDialog(pin, unlock);
        co_return;
    }
    // A check that throws leaves this false, so the settings stay locked.
    bool granted = false;
    try {
        granted = co_await callMainCheckSuperUserPermission();
    } catch (const std::exception &e) {
        qCWarning(lcSettings).noquote() << "Failed to check the administrator rights: " + errorText(e);
    }
    if (granted && unlock)
        unlock();
}

QWidget *_lock(bool locked, const QString &label, std::function<void()> unlock)
{
    // Nothing is built when unlocked, so callers must expect nullptr; _Card skips such a child.
    if (!locked)
        return nullptr;
    auto *outer = new QWidget;
    outer->setObjectName(QStringLiteral("lockBar"));
    auto *ol = new QHBoxLayout(outer);
    ol->setContentsMargins(15, 10, 0, 0);
    auto *card = new QFrame(outer);
    card->setObjectName(QStringLiteral("vmSettingCard"));
    card->setMaximumWidth(540);
    card->setStyleSheet(QStringLiteral("QFrame#vmSettingCard { background: %1; border-radius: 12px; }")
                            .arg(ui::css(MyTheme::current().cardColor)));
    auto *cl = new QVBoxLayout(card);
    cl->setContentsMargins(0, 0, 0, 0);
    auto *b = new QPushButton(card);
    b->setObjectName(QStringLiteral("unlockButton"));
    b->setMinimumHeight(25);
    auto *bl = new QHBoxLayout(b);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->addStretch(1);
    auto *icon = new QLabel(b);
    icon->setPixmap(utilIcon(QStringLiteral("admin_shield"), MyTheme::current().textColor, 20, b->devicePixelRatioF()));
    bl->addWidget(icon);
    auto *text = plainLabel(ui::tr(label), b);
    bl->addWidget(text);
    bl->addStretch(1);
    // The button has no text of its own, only labels laid out inside it, so assistive tools need
    // the name set here.
    b->setAccessibleName(ui::tr(label));
    // runUnlockFlow takes the callback by value, so its coroutine keeps a copy even if unlocking
    // deletes this button.
    QObject::connect(b, &QPushButton::clicked, b, [unlock] { runUnlockFlow(unlock); });
    cl->addWidget(b);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ol->addWidget(card, 1);
    ol->addStretch(0);
    return outer;
}

// ---- ComboBox ----

ComboBox::ComboBox(QStringList keys, QStringList values, const QString &initialKey, std::function<void(QString)> onChanged,
                   bool enabled, QWidget *parent)
    : QWidget(parent), _keys(std::move(keys)), _values(std::move(values)), _onChanged(std::move(onChanged)), _enabled(enabled)
{
    setObjectName(QStringLiteral("ComboBox"));
    // An unknown key gives -1, which becomes 0, so the first entry is shown. With keys "a" and
    // "b", an initial "c" shows the value of "a".
    const int i = std::max<qsizetype>(0, _keys.indexOf(initialKey));
    _shown = i < _values.size() ? _values[i] : QString();
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 5);
    _combo = new QComboBox(this);
    _combo->setFixedHeight(42);
    _combo->addItems(_values);
    // With no entry to show, the index is -1 and _shown stays empty.
    _combo->setCurrentIndex(i < _values.size() ? int(i) : -1);
    _combo->setEnabled(enabled);
    const QColor border = !enabled ? QColor::fromRgba(0xFFCCCCCC)
                                   : (MyTheme::isDark() ? QColor::fromRgba(0xFFE5E5E5) : QColor::fromRgba(0xFFBBBBBB));
    QFont f = _combo->font();
    f.setPixelSize(15);
    _combo->setFont(f);
    _combo->setStyleSheet(QStringLiteral("QComboBox { border: 1px solid %1; border-radius: 8px; padding-left: 15px; }")
                              .arg(ui::css(border)));
    lay->addWidget(_combo, 1);
    // activated fires for choices made by the user and not for setCurrentIndex(), so selecting an
    // entry from code does not come back through here.
    connect(_combo, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < _values.size())
            choose(_values[index]);
    });
}

QString ComboBox::shownValue() const { return _shown; }

void ComboBox::choose(const QString &value)
{
    // Choosing the value already shown is not a change, so the callback is not run for it.
    if (!_enabled || value.isEmpty() || value == _shown)
        return;
    // The lookup goes by displayed text, so if two entries had the same text, the key of the first
    // would be reported.
    const qsizetype i = _values.indexOf(value);
    if (i < 0)
        return;
    // Updated before the callback runs, so a callback that reads shownValue() sees the new choice.
    _shown = value;
    _combo->setCurrentIndex(int(i));
    // keys and values are parallel lists; value() yields an empty string instead of failing if
    // keys is the shorter one.
    if (_onChanged)
        _onChanged(_keys.value(i));
}

// ---- WaylandCard ----

WaylandCard::WaylandCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WaylandCard"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void WaylandCard::rebuild()
{
    // Makes older loads out of date: a load that began under generation 5 finds 6 when it resumes
    // and stops, so two quick rebuilds cannot add two cards.
    ++_generation;
    if (_content) {
        _content->hide();
        _content->deleteLater();
        _content = nullptr;
    }
    load();
}

QCoro::Task<void> WaylandCard::load()
{
    QPointer<WaylandCard> self(this);
    const int gen = _generation;
    QString token;
    try {
        token = co_await bind().mainHandleWaylandScreencastRestoreToken(QStringLiteral("get"));
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Failed to read the Wayland screen selection: " + errorText(e);
        co_return;
    }
    // An empty token means there is no saved selection to clear, so the widget stays without a
    // card.
    if (!self || gen != self->_generation || token.isEmpty())
        co_return;
    QColor err = MyTheme::current().errorColor;
    err.setAlphaF(0.75);
    ButtonArgs args;
    args.tip = QStringLiteral("clear_Wayland_screen_selection_tip");
    args.styleSheet = QStringLiteral("QPushButton { padding: 4px 15px; background: %1; }").arg(ui::css(err));
    self->_content = _Card(QStringLiteral("Wayland"),
                           {_Button(QStringLiteral("Clear Wayland screen selection"), [self] {
                                if (self)
                                    self->clear();
                            }, args)},
                           self);
    self->layout()->addWidget(self->_content);
}

// Only puts the question on screen and then ends; the clearing happens later, in the handler of
// the OK button.
QCoro::Task<void> WaylandCard::clear()
{
    QPointer<WaylandCard> self(this);
    auto &dm = globalDialogManager();
    auto *content = plainLabel(ui::tr(QStringLiteral("confirm_clear_Wayland_screen_selection_tip")));
    content->setWordWrap(true);
    auto result = std::make_shared<bool>(false);
    // The dialog can stay open for any length of time, so the handlers check that the manager
    // still exists.
    QPointer<OverlayDialogManager> mgr(&dm);
    auto *ok = new QPushButton(ui::tr(QStringLiteral("OK")));
    auto *cancel = new QPushButton(ui::tr(QStringLiteral("Cancel")));
    QObject::connect(cancel, &QPushButton::clicked, cancel, [mgr] {
        if (mgr)
            mgr->dismissAll();
    });
    QObject::connect(ok, &QPushButton::clicked, ok, [self, mgr]() {
        // Both pointers are parameters so that they live in the coroutine frame. Closing the
        // dialog can destroy the button and its handler while this is still running.
        [](QPointer<WaylandCard> self, QPointer<OverlayDialogManager> mgr) -> QCoro::Task<void> {
            QString error;
            try {
                // For "clear" the reply is an error text, and an empty one means success.
                error = co_await bind().mainHandleWaylandScreencastRestoreToken(QStringLiteral("clear"));
            } catch (const std::exception &e) {
                error = errorText(e);
            }
            // The question is closed before an error box opens, because dismissAll() afterwards
            // would close that box too.
            if (mgr)
                mgr->dismissAll();
            if (!error.isEmpty()) {
                msgBox(QUuid(), QStringLiteral("custom-nocancel"), QStringLiteral("Error"), error, QString(), mgr.data());
                co_return;
            }
            // Reads the token again, so the card disappears once the selection is gone.
            if (self)
                self->rebuild();
        }(self, mgr);
    });
    msgBoxCommon(&dm, QStringLiteral("Confirmation"), content, {ok, cancel});
    co_return;
}

// ---- _CheckRow ----

_CheckRow::_CheckRow(const QString &label, bool checked, bool drawnEnabled, bool tapActive, std::function<void()> onTap,
                     QWidget *parent)
    : QWidget(parent), _tapActive(tapActive), _onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("row:") + label);
    auto *lay = indentedRow(this, 10);
    _box = new QCheckBox(this);
    _box->setChecked(checked);
    // The box follows drawnEnabled and the label follows tapActive, so a row can look enabled at
    // the box and still ignore taps.
    _box->setEnabled(drawnEnabled);
    _label = plainLabel(ui::tr(label), this);
    _label->setWordWrap(true);
    greyLabel(_label, tapActive);
    lay->addWidget(_box);
    lay->addSpacing(5);
    lay->addWidget(_label, 1);
    connect(_box, &QCheckBox::clicked, this, [this](bool c) {
        // Undoes the toggle of the click; the mark changes only through setChecked(), normally as
        // a result of what _onTap does.
        _box->setChecked(!c);
        tap();
    });
}

void _CheckRow::setChecked(bool on) { _box->setChecked(on); }
bool _CheckRow::isChecked() const { return _box->isChecked(); }

void _CheckRow::setLead(QWidget *w)
{
    // The layout holds the box, the spacing and the label at 0, 1 and 2, so the widget lands just
    // before the label. The cast relies on the constructor having installed a QHBoxLayout.
    static_cast<QHBoxLayout *>(layout())->insertWidget(2, w);
}

void _CheckRow::tap()
{
    if (_tapActive && _onTap)
        _onTap();
}

void _CheckRow::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        tap();
    QWidget::mouseReleaseEvent(e);
}

// Returns the text unchanged if it is a whole number from 0 to 65535 without leading zeros, and an
// empty string otherwise. "0" and "65535" pass, while "65536", "080" and "" give an empty string.
QString portFilter(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])$"));
    return re.match(text).hasMatch() ? text : QString();
}

// ---- _CountDownButton ----

_CountDownButton::_CountDownButton(const QString &text, int second, std::function<void()> onPressed, QWidget *parent)
    : QPushButton(parent), _text(text), _second(second), _onPressed(std::move(onPressed)), _countdownSeconds(second)
{
    setObjectName(QStringLiteral("countdown:") + text);
    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, &_CountDownButton::tick);
    connect(this, &QPushButton::clicked, this, &_CountDownButton::press);
    updateLabel();
}

void _CountDownButton::press()
{
    // The button stays enabled during the countdown, so this check is what ignores further
    // presses.
    if (_counting)
        return;
    // Runs before the countdown starts and must not delete the button, since its members are used
    // right after.
    if (_onPressed)
        _onPressed();
    _counting = true;
    _countdownSeconds = _second;
    _timer.start();
    updateLabel();
}

// With a start of 3 the label reads "3 s" on the press, then 2, 1 and 0 on the next three ticks,
// and the fourth tick restores the text. The button is therefore held for one second longer than
// the start value.
void _CountDownButton::tick()
{
    if (_countdownSeconds > 0) {
        --_countdownSeconds;
    } else {
        _counting = false;
        _timer.stop();
    }
    updateLabel();
}

void _CountDownButton::updateLabel()
{
    // The text is translated at each update, not once at construction.
    setText(_counting ? QString::number(_countdownSeconds) + QStringLiteral(" s") : ui::tr(_text));
}

} // namespace vm
