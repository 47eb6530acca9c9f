/*
 * Shows a help card with a QR code and two clickable texts that all lead to the same support chat
 * link, and provides a button that ends the application. _whatsAppUrl puts the current id into a
 * ready-made message; rebuild stores that link, then draws the code and wires both click targets
 * from it. The whole content is thrown away and made again when the server id or the theme
 * changes, so nothing in it is updated in place.
 */
#include "desktop/widgets/quorin_support_card.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/views/qr_code.h"
#include "models/session/ffi.h"
#include "utils/service_registry.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdlib>

namespace vm {

QString supportChatPrefix() { return QStringLiteral("https://wa.me/") + QString::fromLatin1(kSupportNumberDigits); }

QString _whatsAppUrl(const QString &idText)
{
    // An id without a digit, such as "..." or empty text, is sent as "-"; "123 456 789" becomes
    // "123456789".
    bool hasDigit = false;
    for (QChar c : idText)
        hasDigit = hasDigit || c.isDigit();
    QString id = idText;
    id.remove(QLatin1Char(' '));
    const QString message = QStringLiteral("Olá, preciso de suporte. Meu ID é %1.").arg(hasDigit ? id : QStringLiteral("-"));
    // The message holds spaces, commas and an accent, so it must be encoded: "Olá" becomes
    // "Ol%C3%A1". The result is pure ASCII, which makes fromLatin1 lossless.
    return supportChatPrefix() + QStringLiteral("?text=") + QString::fromLatin1(QUrl::toPercentEncoding(message));
}

// Held in a variable that the click handlers read at click time, so a replacement also takes
// effect on cards already built.
std::function<void(const QString &)> _openWhatsApp = [](const QString &link) { QDesktopServices::openUrl(QUrl(link)); };

namespace {
class Clickable : public QWidget {
public:
    Clickable(std::function<void()> onClick, QWidget *parent) : QWidget(parent), _onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Releasing the button outside the widget cancels the click.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onClick)
            _onClick();
    }

private:
    std::function<void()> _onClick;
};

QLabel *text(const QString &t, double size, bool semibold, double alpha, QWidget *parent)
{
    auto *l = new QLabel(t, parent);
    QFont f = l->font();
    f.setPointSizeF(size);
    if (semibold)
        f.setWeight(QFont::DemiBold);
    l->setFont(f);
    // The card lives in a pane of 280: a text longer than its column wraps rather than being cut.
    l->setWordWrap(true);
    // The colour is fixed when the label is made, which is why a theme change needs a rebuild.
    QColor c = MyTheme::current().isDark ? QColor(Qt::white) : QColor(Qt::black);
    c.setAlphaF(alpha);
    l->setStyleSheet(QStringLiteral("color: rgba(%1,%2,%3,%4);").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF()));
    return l;
}

QString currentId()
{
    // Without a registered FFI the id is empty, and the link then carries "-".
    auto global = Registry::tryFind<FFI>();
    return global ? global->serverModel._serverId.text() : QString();
}
} // namespace

QuorinSupportCard::QuorinSupportCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("quorinSupportCard"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 8, 11, 4);
    // Must follow the creation of the layout, which rebuild fetches through layout() and fills.
    rebuild();
    if (auto global = Registry::tryFind<FFI>())
        connect(&global->serverModel._serverId, &TextEditingController::changed, this, [this] { rebuild(); });
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] { rebuild(); });
}

QImage QuorinSupportCard::qrImage() const { return qrCodeImage(_link.toUtf8(), 3, 0); }

void QuorinSupportCard::changeEvent(QEvent *e)
{
    QWidget::changeEvent(e);
}

void QuorinSupportCard::rebuild()
{
    auto *outer = static_cast<QVBoxLayout *>(layout());
    while (QLayoutItem *item = outer->takeAt(0)) {
        // Taking an item hands over the item but does not delete its widget, so each is deleted
        // separately. deleteLater keeps the old widgets alive until control is back in the event
        // loop, in case one of them is still handling an event.
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    _link = _whatsAppUrl(currentId());
    auto *body = new QWidget(this);
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(text(QStringLiteral("Precisa de ajuda?"), 14, false, 0.5, body));
    auto *row = new QHBoxLayout;
    _qr = new QLabel(body);
    _qr->setObjectName(QStringLiteral("supportQr"));
    // In the dark theme the code sits on white with a margin, so a camera still finds its edge.
    const bool dark = MyTheme::current().isDark;
    _qr->setPixmap(QPixmap::fromImage(qrCodeImage(_link.toUtf8(), 3, dark ? 6 : 0)));
    row->addWidget(_qr, 0, Qt::AlignTop);
    auto *side = new QVBoxLayout;
    side->addWidget(text(QStringLiteral("Fale direto com o suporte"), 12, true, 1.0, body));
    // A local copy for the click handlers, so they do not refer back to the card.
    const QString link = _link;
    auto *numberRow = new Clickable([link] { _openWhatsApp(link); }, body);
    numberRow->setObjectName(QStringLiteral("supportNumber"));
    auto *nr = new QHBoxLayout(numberRow);
    nr->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(numberRow);
    QPixmap pm(14, 14);
    // A new QPixmap starts with undefined content, which would show around the icon.
    pm.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the label.
        QPainter p(&pm);
        QSvgRenderer(QStringLiteral(":/home/assets/whatsapp.svg")).render(&p);
    }
    icon->setPixmap(pm);
    nr->addWidget(icon);
    auto *number = text(QString::fromLatin1(kSupportNumberDisplay), 12, true, 1.0, numberRow);
    number->setObjectName(QStringLiteral("supportNumberText"));
    number->setWordWrap(false); // a number is read whole
    nr->addWidget(number, 1);
    side->addWidget(text(QStringLiteral("Aponte o celular"), 10.5, false, 0.7, body));
    auto *orRow = new QHBoxLayout;
    orRow->addWidget(text(QStringLiteral("ou "), 10.5, false, 0.7, body));
    auto *here = new Clickable([link] { _openWhatsApp(link); }, body);
    here->setObjectName(QStringLiteral("supportClickHere"));
    auto *hl = new QHBoxLayout(here);
    hl->setContentsMargins(0, 0, 0, 0);
    auto *hereText = new QLabel(QStringLiteral("clique aqui"), here);
    QFont f = hereText->font();
    f.setPointSizeF(10.5);
    f.setUnderline(true);
    hereText->setFont(f);
    hereText->setStyleSheet(QStringLiteral("color: #0071FF;"));
    hl->addWidget(hereText);
    orRow->addWidget(here);
    orRow->addStretch(1);
    side->addLayout(orRow);
    side->addStretch(1);
    row->addLayout(side, 1);
    col->addLayout(row);
    // Under the code, across the card's whole width: beside it the column is too narrow for it.
    col->addWidget(numberRow);
    outer->addWidget(body);
}

std::function<void()> QuorinQuitButton::quit = [] {
    // The window's close handling runs first and its result is ignored. _Exit then ends the
    // process at once, without static destructors or atexit handlers. With no active window only
    // the exit remains.
    if (QWidget *w = QApplication::activeWindow())
        w->close();
    std::_Exit(0);
};

QuorinQuitButton::QuorinQuitButton(QWidget *parent) : QPushButton(translate(QStringLiteral("Quit")), parent)
{
    setObjectName(QStringLiteral("quorinQuitButton"));
    setMinimumHeight(30);
    setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #0071FF; border-radius: 4px; padding: 0 12px; }"));
    // Goes through the static member at click time, so a replaced quit is used by existing buttons
    // too.
    connect(this, &QPushButton::clicked, this, [] { quit(); });
}

} // namespace vm
