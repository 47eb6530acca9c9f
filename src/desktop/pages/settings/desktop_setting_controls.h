// The kit every settings tab is built from: option check boxes bound to a store, radio rows,
// cards, buttons, the indented rows, the unlock bar of locked tabs, the drop-down, the Wayland
// card and the countdown button. Each control shows what the store holds, and a key that the
// deployment fixes leaves its control inert.
#pragma once

#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;

Q_DECLARE_LOGGING_CATEGORY(lcSettings)

namespace vm {

/// The named arguments of `_OptionCheckBox`.
struct OptionCheckBoxArgs {
    bool enabled = true;
    std::optional<bool> fakeValue;
    bool isServer = true;
    std::function<bool()> optGetter;
    std::function<QCoro::Task<void>(QString key, bool value)> optSetter;
    bool reverse = false;
    std::function<void(bool)> update;
    QString tooltip; // translation key, shown on hover
};

/// A check box row bound to one boolean option: after every change it reads the store again and
/// shows what is there, so a refused or failed write leaves the box as it was.
class _OptionCheckBox : public QWidget {
    Q_OBJECT
public:
    _OptionCheckBox(const QString &label, const QString &key, OptionCheckBoxArgs args = {}, QWidget *parent = nullptr);
    bool shownValue() const;
    bool isActive() const { return _active; }
    bool isFixed() const { return _fixed; }
    QCheckBox *box() const { return _box; }
    QLabel *label() const { return _label; }
    /// A tap on the row or the box: toggles when active.
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    bool read() const;
    void show(bool stored);
    QCoro::Task<void> change(bool shown);

    QString _key;
    OptionCheckBoxArgs _args;
    bool _fixed = false;
    bool _active = true;
    bool _busy = false;
    QCheckBox *_box;
    QLabel *_label;
};

/// A radio row; without an action it is disabled and its label greyed.
class _Radio : public QWidget {
    Q_OBJECT
public:
    _Radio(const QString &value, const QString &groupValue, const QString &label,
           std::function<void(QString)> onChanged, QWidget *parent = nullptr);
    bool isSelected() const;
    QRadioButton *button() const { return _button; }
    QLabel *label() const { return _label; }
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QString _value;
    std::function<void(QString)> _onChanged;
    QRadioButton *_button;
    QLabel *_label;
};

/// A card at most 540 wide with its translated title (20) above the children.
QWidget *_Card(const QString &title, const QList<QWidget *> &children, QWidget *parent = nullptr);

struct ButtonArgs {
    QString tip;
    bool enabled = true;
    QString styleSheet;
};
/// A raised button, left-aligned and indented 15.
QWidget *_Button(const QString &label, std::function<void()> onPressed, ButtonArgs args = {});
/// The label (": ", greyed when disabled), a gap of 10 and the control, indented 48.
QWidget *_SubLabeledWidget(const QString &label, QWidget *control, bool enabled);
/// A raised button indented 48.
QWidget *_SubButton(const QString &label, std::function<void()> onPressed, bool enabled);
/// The unlock bar of a locked tab; nothing (null) when not locked.
QWidget *_lock(bool locked, const QString &label, std::function<void()> unlock);
/// The unlock flow: the settings PIN dialog when a PIN is set and PIN unlock is allowed, else
/// the administrator check.
QCoro::Task<void> runUnlockFlow(std::function<void()> unlock);

/// A drop-down that chooses a key by its shown name.
class ComboBox : public QWidget {
    Q_OBJECT
public:
    ComboBox(QStringList keys, QStringList values, const QString &initialKey, std::function<void(QString)> onChanged,
             bool enabled = true, QWidget *parent = nullptr);
    QString shownValue() const;
    QComboBox *combo() const { return _combo; }
    /// Chooses the entry of name `value` as a user would.
    void choose(const QString &value);

private:
    QStringList _keys, _values;
    std::function<void(QString)> _onChanged;
    QString _shown;
    QComboBox *_combo;
    bool _enabled;
};

/// The card that clears the screen selection the core keeps for Wayland screen sharing; nothing
/// while there is none.
class WaylandCard : public QWidget {
    Q_OBJECT
public:
    explicit WaylandCard(QWidget *parent = nullptr);
    void rebuild();

private:
    QCoro::Task<void> load();
    QCoro::Task<void> clear();
    QWidget *_content = nullptr;
    int _generation = 0;
};

/// A button that, once pressed, counts down `second` seconds ("5 s" … "0 s") before it takes
/// presses again.
class _CountDownButton : public QPushButton {
    Q_OBJECT
public:
    _CountDownButton(const QString &text, int second, std::function<void()> onPressed, QWidget *parent = nullptr);
    bool counting() const { return _counting; }
    int countdownSeconds() const { return _countdownSeconds; }
    /// One tick of the countdown (the timer calls it every second).
    void tick();
    void press();

private:
    void updateLabel();
    QString _text;
    int _second;
    std::function<void()> _onPressed;
    bool _counting = false;
    int _countdownSeconds;
    QTimer _timer;
};

/// A check box row whose value is not an option (2FA, RDP sharing, whitelist, PIN): it shows
/// `checked`, and a tap on the row or the box runs `onTap` while `tapActive`, whatever it shows.
class _CheckRow : public QWidget {
    Q_OBJECT
public:
    _CheckRow(const QString &label, bool checked, bool drawnEnabled, bool tapActive, std::function<void()> onTap,
              QWidget *parent = nullptr);
    QCheckBox *box() const { return _box; }
    QLabel *label() const { return _label; }
    void setChecked(bool on);
    bool isChecked() const;
    void tap();
    /// A widget placed between the box and the label (the whitelist's warning icon).
    void setLead(QWidget *w);

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QCheckBox *_box;
    QLabel *_label;
    bool _tapActive;
    std::function<void()> _onTap;
};

/// The edit filter of the port and minutes fields: a number 0..65535 without leading zeros
/// stays, anything else becomes the empty text.
QString portFilter(const QString &text);

/// Text shown as it is: no markup, links or pictures from a core or account text.
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);

/// A key's value through the stores' error handling: a failed read is logged and gives "".
QString mainOptionSync(const QString &key);

} // namespace vm
