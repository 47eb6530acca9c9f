// The look shared by the connection manager's parts: its colours, its tinted icons, plain-text
// labels and the gated card button every control of a card is made of.
#pragma once

#include "desktop/pages/cm/server_page.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>

#include <functional>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcServerPage)

namespace vm::cm {

inline constexpr QRgb kAccent = 0xFF0071FF;
inline constexpr QRgb kGreen = 0xFF388E3C;
inline constexpr QRgb kRed = 0xFFE53935;
inline constexpr QRgb kLightRed = 0xFFEF5350;
inline constexpr QRgb kPurple = 0xFF8E24AA;
inline constexpr QRgb kGrey = 0xFF949494;
inline constexpr QRgb kOff = 0xFF616161;

/// The window's SVG asset `name`, tinted.
QPixmap cmPixmap(const QString &name, const QColor &color, int size);
/// A label that never reads its text as markup: texts of the client (its name, ID, target, chat,
/// paths) reach it.
QLabel *plainLabel(const QString &text, QWidget *parent);
/// A label that shows its whole text: its font is scaled down until the text fits its width
/// (to a quarter of its size at the least). With `wrapWords` it breaks between words and scales only
/// when a single word is wider than the label.
class FitLabel : public QLabel {
public:
    explicit FitLabel(QWidget *parent, bool wrapWords = false);
    /// The font at full size (the label's own until this is called).
    void setBaseFont(const QFont &font);
    void setText(const QString &text)
    {
        QLabel::setText(text);
        fit();
    }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void fit();
    std::optional<QFont> _base;
    bool _wrapWords;
    bool _fitting = false;
};
ServerModel &server();
/// A control inside a margin of 4.
QWidget *wrapMargin(QWidget *w);

// A card control: never takes focus; every activation (mouse, keys, accessibility) arrives as
// `clicked` and goes through the click gate.
class GatedButton : public QPushButton {
public:
    GatedButton(int connId, std::function<void()> action, QWidget *parent) : QPushButton(parent), _connId(connId), _action(std::move(action))
    {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        connect(this, &QPushButton::clicked, this, [this] {
            if (_action)
                checkClickTime(_connId, _action);
        });
        connect(this, &QPushButton::pressed, this, [this] {
            if (onTapDown) {
                const QPoint at = QCursor::pos();
                auto down = onTapDown;
                checkClickTime(_connId, [down, at] { down(at); });
            }
        });
    }
    std::function<void(QPoint)> onTapDown;

private:
    int _connId;
    std::function<void()> _action;
};

} // namespace vm::cm
