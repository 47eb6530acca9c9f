// Three bars and a label that grade a password as it is typed.
#pragma once

#include <QString>
#include <QColor>
#include <QList>
#include <QWidget>

class QLabel;

namespace vm {

template <class T>
class Rx;

/// The estimate in [0, 1] of the password's strength (zxcvbn entropy, scaled).
double estimatePasswordStrength(const QString &password);

class PasswordStrengthIndicator : public QWidget {
    Q_OBJECT
public:
    /// Follows `password`, which must outlive the indicator.
    explicit PasswordStrengthIndicator(Rx<QString> &password, QWidget *parent = nullptr);

    /// The label shown now (translated "Weak", "Medium", "Strong", or empty).
    QString label() const;
    /// The bar colours shown now, left to right.
    QList<QColor> barColors() const;

private:
    void _update(const QString &password);
    QList<QWidget *> _bars;
    QLabel *_label = nullptr;
};

} // namespace vm
