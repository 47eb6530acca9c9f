/*
 * Grades a password as it is typed and paints the grade on three bars with a label. Each change of
 * the observed string runs _update(), which turns the zxcvbn entropy into a score from 0 to 1 and
 * picks colours and text from it. The widget keeps no grade of its own: label() and barColors()
 * read back what is on screen.
 */
#include "common/widgets/dialogs/password_strength.h"

#include "common.h"
#include "utils/observable.h"

#include <QHBoxLayout>
#include <QLabel>

#include <zxcvbn.h>

namespace vm {

namespace {
// Entropy at which a password counts as fully strong; 0.33 and 0.67 of it mark the grades.
constexpr double kStrongBits = 60.0;

const QColor kGrey(Qt::lightGray);
const QColor kYellow(Qt::yellow);
const QColor kBlue(Qt::blue);
const QColor kGreen(Qt::green);
} // namespace

double estimatePasswordStrength(const QString &password)
{
    if (password.isEmpty())
        return 0.0;
    // zxcvbn takes a null-terminated byte string, so utf8 must stay alive through the call. The
    // result is in bits: 30 bits give 30 / 60 = 0.5, and anything from 60 bits up is held at 1.
    const QByteArray utf8 = password.toUtf8();
    const double bits = ZxcvbnMatch(utf8.constData(), nullptr, nullptr);
    return qBound(0.0, bits / kStrongBits, 1.0);
}

PasswordStrengthIndicator::PasswordStrengthIndicator(Rx<QString> &password, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 3; ++i) {
        auto *bar = new QWidget(this);
        bar->setFixedHeight(8);
        bar->setAutoFillBackground(true);
        bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->addWidget(bar, 1);
        _bars << bar;
    }
    _label = new QLabel(this);
    layout->addWidget(_label);
    password.onChanged(this, [this](const QString &p) { _update(p); });
    // Paints the state for the value already held, before any change arrives.
    _update(password.value());
}

void PasswordStrengthIndicator::_update(const QString &password)
{
    // Three grey bars and an empty label are the state for an empty password, which gets no grade.
    QList<QColor> colors{kGrey, kGrey, kGrey};
    QString label;
    if (!password.isEmpty()) {
        const double s = estimatePasswordStrength(password);
        if (s < 0.33) {
            colors = {kYellow, kGrey, kGrey};
            label = translate(QStringLiteral("Weak"));
        } else if (s < 0.67) {
            colors = {kBlue, kBlue, kGrey};
            label = translate(QStringLiteral("Medium"));
        } else {
            colors = {kGreen, kGreen, kGreen};
            label = translate(QStringLiteral("Strong"));
        }
    }
    for (int i = 0; i < 3; ++i) {
        QPalette pal = _bars[i]->palette();
        pal.setColor(QPalette::Window, colors[i]);
        _bars[i]->setPalette(pal);
    }
    _label->setText(label);
    _label->setContentsMargins(password.isEmpty() ? 0 : 8, 0, 0, 0);
}

QString PasswordStrengthIndicator::label() const { return _label->text(); }

QList<QColor> PasswordStrengthIndicator::barColors() const
{
    QList<QColor> out;
    for (auto *b : _bars)
        out << b->palette().color(QPalette::Window);
    return out;
}

} // namespace vm
