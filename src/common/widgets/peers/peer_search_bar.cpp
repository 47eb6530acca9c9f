/*
 * Offers the search text of the peer views as a small button that opens into a field. The text
 * lives in the shared peerSearchText(), and the field mirrors it both ways: typing writes it, and
 * a change made elsewhere is copied back into the field. Button and box sit in one layout, and
 * setExpanded() shows one and hides the other without touching the text. An event filter on the
 * field handles the hint and the selection when the focus changes.
 */
#include "common/widgets/peers/peer_search_bar.h"
#include "common/widgets/peers/hover_action.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/peers/address_book.h"
#include "common/widgets/peers/my_group.h"
#include "common/widgets/peers/peer_card_menus.h"
#include "common/widgets/peers/peer_dialog_entries.h"
#include "common/widgets/views/toast.h"
#include "common/widgets/peers/peer_tab_texts.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/session/ffi.h"
#include "models/peers/group_model.h"
#include "models/native_model.h"
#include "models/peers/peer_tab_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace vm {

namespace {
using peertab::tr_; // one definition for the peer views (several are compiled as one)
} // namespace


// ---- search field ----

PeerSearchBar::PeerSearchBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("peerSearchBar"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    const QColor hint = MyTheme::current().hintColor;
    _collapsed = new HoverAction(headerIcon(QStringLiteral("search"), hint, 18), [this] { setExpanded(true); }, tr_("Search"), this);
    _collapsed->setObjectName(QStringLiteral("peerSearchButton"));
    l->addWidget(_collapsed);
    l->addSpacing(2);
    _box = new QFrame(this);
    _box->setObjectName(QStringLiteral("peerSearchBox"));
    _box->setFixedWidth(140);
    _box->setStyleSheet(QStringLiteral("#peerSearchBox { background: %1; border-radius: 6px; }").arg(MyTheme::current().cardColor.name()));
    auto *bl = new QHBoxLayout(_box);
    bl->setContentsMargins(4, 0, 2, 0);
    bl->setSpacing(4);
    bl->addWidget(headerIcon(QStringLiteral("search"), hint, 16, _box));
    _field = new QLineEdit(_box);
    _field->setObjectName(QStringLiteral("peerSearchField"));
    _field->setFrame(false);
    _field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; font-size: 14px; padding: 6px 0; border: none; }"));
    _field->setPlaceholderText(tr_("Search ID"));
    // Set before textChanged is connected, so taking over an existing search text does not write
    // it back.
    _field->setText(peerSearchText().value());
    bl->addWidget(_field, 1);
    connect(_field, &QLineEdit::textChanged, this, [](const QString &t) { peerSearchText().setValue(t); });
    // The comparison ends the echo: typing "ab" sets the shared text, whose signal finds the field
    // already at "ab". Without it, setText() would run while the user types and move the cursor to
    // the end.
    connect(&peerSearchText(), &RxBase::changed, _field, [this] {
        if (_field->text() != peerSearchText().value())
            _field->setText(peerSearchText().value());
    });
    auto *close = new HoverAction(headerIcon(QStringLiteral("close"), hint, 14), [this] {
        // clear() emits nothing when the field is already empty, so the shared text is also reset
        // directly.
        _field->clear();
        peerSearchText().setValue(QString());
        setExpanded(false);
    }, tr_("Close"), _box, nullptr, {}, QMargins(2, 2, 2, 2));
    close->setObjectName(QStringLiteral("peerSearchClose"));
    bl->addWidget(close);
    l->addWidget(_box);
    _field->installEventFilter(this);
    setExpanded(false);
}

bool PeerSearchBar::eventFilter(QObject *o, QEvent *e)
{
    if (o == _field && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
        // The hint shows only while the field does not have the focus; each change of focus
        // selects the whole text (after the field's own handling, which moves the cursor).
        _field->setPlaceholderText(e->type() == QEvent::FocusIn ? QString() : tr_("Search ID"));
        QTimer::singleShot(0, _field, [f = _field] { f->selectAll(); });
    }
    // The event is passed on, not consumed, so the field still does its own focus handling.
    return QWidget::eventFilter(o, e);
}

void PeerSearchBar::setExpanded(bool on)
{
    _expanded = on;
    _collapsed->setVisible(!on);
    _box->setVisible(on);
    if (on)
        QTimer::singleShot(0, _field, [f = _field] {
            // Runs on the next pass of the event loop, when the click that opened the field is
            // done. With the old text selected, the first key typed replaces it.
            f->setFocus(Qt::OtherFocusReason);
            f->selectAll();
        });
}

} // namespace vm
