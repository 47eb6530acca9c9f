// Small helpers of the shared widgets: texts translated again, icons, colours; the texts and
// build flags themselves are ui_text.h's. They work before the core is loaded (unit tests,
// screenshots).
#pragma once

#include "common/ui_text.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QMargins>
#include <QPixmap>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace vm::ui {

/// After a language change: every text the program translated under `root` (labels, buttons,
/// placeholders, titles, tool tips, actions) is translated again from its source.
void retranslate(QWidget *root);

/// The system's double-click time in milliseconds.
int doubleClickTime();

/// One of the application's own SVG icons (":/icons/<name>.svg"), drawn in `color`.
QPixmap svgPixmap(const QString &name, const QColor &color, int size, qreal dpr = 1.0);
QIcon svgIcon(const QString &name, const QColor &color, int size);

/// A colour as a style-sheet value (rgba(...)), so that alpha survives.
QString css(const QColor &c);

/// setVisible(on), called only when it changes something: a child not hidden is shown with its
/// parent already, and setVisible(true) on it before its window is shown lays its subtree out
/// at once, at a size it never has (the window's show lays it out again).
void setShown(QWidget *w, bool on);

/// Runs changes that show or hide children inside container, with the window laid out once
/// after them: in a shown window each child shown lays the whole window out at once, and
/// again for the next one. Laid out before this returns, as each show did.
void batchShown(QWidget *container, const std::function<void()> &changes);

/// A word-wrapped label that keeps the heights it gave for the last widths asked: a layout asks
/// the same widths many times over (its minimum heights uncached), and each answer lays the
/// whole text out again. Forgotten when anything the height depends on changes.
class WrapLabel : public QLabel {
public:
    using QLabel::QLabel;
    int heightForWidth(int w) const override;

protected:
    void changeEvent(QEvent *e) override;

private:
    struct Key {
        QString text;
        QFont font;
        QMargins contents;
        int margin = 0, indent = 0, frame = 0;
        Qt::Alignment alignment;
        Qt::TextFormat format = Qt::AutoText;
        Qt::TextInteractionFlags interaction;
        bool wrap = false;
        bool operator==(const Key &) const = default;
    };
    Key key() const;
    mutable Key _key;
    mutable std::array<std::pair<int, int>, 6> _heights {}; // width, height; width -1 = none
    mutable size_t _next = 0;
    mutable bool _valid = false;
};

} // namespace vm::ui
