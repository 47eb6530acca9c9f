/*
 * Lays out a dialog card and owns its keyboard handling. Each setter stores its part and calls
 * relayout, which rebuilds the rows from the stored pointers. Keys are first seen by an
 * application-wide event filter, which keeps Tab inside the card and clicks a focused button on
 * Enter once Tab was used; what the children leave unhandled reaches keyPressEvent and runs
 * onSubmit or onCancel. On show, a deferred step makes sure that something inside the card has the
 * focus, since without it these keys would go elsewhere.
 */
#include "common/widgets/dialogs/custom_alert_dialog.h"

#include "common/theme.h"
#include "common/widgets/views/ui_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace vm {

CustomAlertDialog::CustomAlertDialog(QWidget *parent) : QFrame(parent), _titlePadding(MyTheme::dialogTitlePadding())
{
    setObjectName(QStringLiteral("vmDialogCard"));
    // Styled by this property, not by the object name, which the dialogs set for their own use.
    setProperty("vmCard", QStringLiteral("dialog"));
    setAttribute(Qt::WA_StyledBackground);
    // Lets the card itself hold the focus when it has no text field to give it to.
    setFocusPolicy(Qt::StrongFocus);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    // Keeps the card from shrinking below what its rows need, also after a later relayout.
    _layout->setSizeConstraint(QLayout::SetMinimumSize);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(30); // elevation 15
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    setGraphicsEffect(shadow);
    // Key events go to the focused child, not to the card, so the filter sits on the application.
    // Qt removes it when the card is destroyed.
    qApp->installEventFilter(this);
}

void CustomAlertDialog::setTitle(QWidget *title, std::optional<QMargins> titlePadding)
{
    _title = title;
    // Leaving out the padding restores the theme's default, even after an earlier custom one.
    _titlePadding = titlePadding.value_or(MyTheme::dialogTitlePadding());
    relayout();
}

void CustomAlertDialog::setContent(QWidget *content, int maxContentWidth)
{
    _content = content;
    _maxContentWidth = maxContentWidth;
    relayout();
}

void CustomAlertDialog::setActions(const QList<QWidget *> &actions)
{
    _actions.clear();
    // Kept as QPointer, so a button destroyed elsewhere becomes null and relayout skips it.
    for (auto *a : actions)
        _actions.append(a);
    relayout();
}

void CustomAlertDialog::relayout()
{
    // Empties the layout but keeps the widgets: deleting a layout item does not delete the widget
    // it holds. Each row is a nested layout, so its inner items go first and then the row itself.
    while (auto *item = _layout->takeAt(0)) {
        if (auto *l = item->layout()) {
            while (auto *inner = l->takeAt(0))
                delete inner;
        }
        delete item;
    }
    auto wrap = [this](QWidget *w, QMargins m) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(m);
        row->addWidget(w);
        _layout->addLayout(row);
    };
    if (_title)
        wrap(_title, _titlePadding);
    const bool hasActions = !_actions.isEmpty();
    if (_content) {
        _content->setMaximumWidth(_maxContentWidth);
        wrap(_content, MyTheme::dialogContentPadding(hasActions));
    }
    if (hasActions) {
        auto *row = new QHBoxLayout;
        const QMargins a = MyTheme::dialogActionsPadding();
        row->setContentsMargins(a);
        row->setSpacing(0);
        // The leading stretch pushes the buttons to the end of the row.
        row->addStretch(1);
        for (auto &w : _actions) {
            if (!w)
                continue;
            row->addSpacing(MyTheme::dialogButtonPadding().left());
            row->addWidget(w);
        }
        _layout->addLayout(row);
    }
}

void CustomAlertDialog::showEvent(QShowEvent *e)
{
    QFrame::showEvent(e);
    QPointer<CustomAlertDialog> self(this);
    // Waits for the next turn of the event loop, so focus taken by fields during the show is
    // already settled. With the card as context, the timer is dropped if the card dies first.
    QTimer::singleShot(0, this, [self] {
        // The window's own focus widget, not the application's: while the window is not active
        // yet the latter is none, and the card would take the focus from its own first field.
        if (!self || !self->window())
            return;
        QWidget *focused = self->window()->focusWidget();
        // isAncestorOf is false for null, so a window without a focus widget goes on to the search
        // below.
        if (self->isAncestorOf(focused))
            return;
        // A text field asks for the focus when shown: the dialog's first one has it, else the card.
        const auto edits = self->findChildren<QLineEdit *>();
        for (QLineEdit *e : edits)
            if (e->isVisibleTo(self) && e->isEnabled() && e->focusPolicy() != Qt::NoFocus) {
                e->setFocus(Qt::OtherFocusReason);
                return;
            }
        self->setFocus(Qt::OtherFocusReason);
    });
}

static bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

void CustomAlertDialog::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape) {
        // A held key acts once: its repeats are accepted but run nothing. Escape is swallowed even
        // without onCancel, while Enter without onSubmit goes on to the base class.
        if (onCancel && !e->isAutoRepeat())
            onCancel();
        e->accept();
        return;
    }
    // Enter from any field submits; a focused button took it already (see eventFilter).
    if (isEnter(e->key()) && onSubmit) {
        if (!e->isAutoRepeat())
            onSubmit();
        e->accept();
        return;
    }
    QFrame::keyPressEvent(e);
}

void CustomAlertDialog::keyReleaseEvent(QKeyEvent *e)
{
    // Swallows the release of the keys whose press was taken above, so a parent does not see half
    // a keystroke.
    if (e->key() == Qt::Key_Escape || (isEnter(e->key()) && onSubmit)) {
        e->accept();
        return;
    }
    QFrame::keyReleaseEvent(e);
}

bool CustomAlertDialog::focusNext(bool backwards)
{
    QList<QWidget *> chain;
    for (QWidget *w : findChildren<QWidget *>()) {
        if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            chain.append(w);
    }
    if (chain.isEmpty())
        return false;
    // Gives -1 when the focus is outside the chain; either direction then starts at the first
    // widget.
    const int cur = chain.indexOf(QApplication::focusWidget());
    // Adding the size keeps the remainder from going negative. With three widgets, back from 0
    // gives (0 - 1 + 3) % 3 = 2, and forward from 2 gives (2 + 1 + 3) % 3 = 0.
    int next = cur < 0 ? 0 : (cur + (backwards ? -1 : 1) + chain.size()) % chain.size();
    chain[next]->setFocus(Qt::TabFocusReason);
    return true;
}

bool CustomAlertDialog::eventFilter(QObject *o, QEvent *e)
{
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride)
        return QFrame::eventFilter(o, e);
    auto *w = qobject_cast<QWidget *>(o);
    // The filter sees the keys of the whole application; only the card and its descendants concern
    // it.
    if (!w || (w != this && !isAncestorOf(w)))
        return QFrame::eventFilter(o, e);
    auto *k = static_cast<QKeyEvent *>(e);
    if (e->type() == QEvent::ShortcutOverride) {
        // Enter and Escape belong to the dialog, never to a window shortcut behind it.
        if (k->key() == Qt::Key_Escape || isEnter(k->key()))
            e->accept();
        // Accepting makes Qt deliver the key as a normal key press; returning false still lets the
        // widget see this event.
        return false;
    }
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
        // Focus moves within the dialog only, and Enter then goes to the focused control.
        _tabUsed = true;
        // Shift+Tab may arrive as Backtab or as Tab with Shift. The key is consumed even if
        // nothing can take the focus, so it cannot leave the card.
        focusNext(k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier));
        return true;
    }
    // Before the first Tab this is skipped, so Enter can still reach keyPressEvent and submit.
    if (isEnter(k->key()) && _tabUsed) {
        if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            b->click();
            return true;
        }
    }
    return QFrame::eventFilter(o, e);
}

// Returns a widget without a parent, which the caller must place, for example with setTitle. The
// text is translated here, so pass the untranslated key.
QWidget *dialogTitle(const QString &text, QWidget *icon)
{
    auto *w = new QWidget;
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (icon) {
        row->addWidget(icon);
        row->addSpacing(10);
    }
    auto *label = new QLabel(ui::tr(text));
    label->setObjectName(QStringLiteral("vmDialogTitle"));
    row->addWidget(label);
    row->addStretch(1);
    return w;
}

} // namespace vm
