// The terminal's widget: paints the libvterm screen (and the scrollback when scrolled back) cell
// by cell, repainting only damaged cells at most once a frame; turns keys, input-method text,
// the wheel and the mouse into the emulator's input; selects by dragging.
#pragma once

#include <QFont>
#include <QMarginsF>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace vm {

class VTermEmulator;

class TerminalView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kBackgroundOpacity = 0.7;
    static constexpr int kFontPixelSize = 13;
    static constexpr double kLineHeight = 1.2;
    static QColor cursorColor() { return QColor(0xAE, 0xAF, 0xAD, 0xAA); }
    /// "monospace" and its fallbacks, in order.
    static QStringList fontFamilies();

    explicit TerminalView(VTermEmulator *emulator, QWidget *parent = nullptr);
    ~TerminalView() override;

    void setPadding(const QMarginsF &padding);
    QMarginsF padding() const { return _padding; }
    double cellWidth() const { return _cellW; }
    int cellHeight() const { return _cellH; }
    /// Lines scrolled back from the live screen.
    int scrollOffset() const { return _scrollOffset; }
    void setScrollOffset(int lines);
    int paintCount() const { return _paints; }

    /// The right button: the page copies or pastes.
    std::function<void()> onSecondaryTap;
    /// Where the visible text goes after each paint (VELMORAN_TERMINAL_PROBE), with this name.
    void setProbe(const QString &dir, const QString &name);
    /// The visible lines and the cursor, as the probe writes them.
    QString visibleText() const;

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent *e) override;

private:
    void relayout();
    void damageCells(const QRect &cells);
    void flushDamage();
    QPoint cellAtPixel(QPointF pos) const; // x: column, y: screen row (may be outside)
    int firstVisibleLine() const;
    void writeProbe();

    QPointer<QObject> _guard;
    VTermEmulator *_emu;
    QFont _font, _bold, _italic, _boldItalic;
    double _cellW = 8;
    int _cellH = 16;
    int _ascent = 12;
    QMarginsF _padding {5, 2, 5, 2};
    int _scrollOffset = 0;
    QRegion _pending;
    QTimer _frame;
    int _paints = 0;
    bool _selecting = false;
    QPoint _selAnchor;
    int _mouseButtons = 0;
    QString _probeDir, _probeName;
    bool _probeQueued = false;
};

} // namespace vm
