/*
 * Connects a VTermEmulator to a Qt widget in both directions. Output reaches the view through
 * three emulator callbacks, which mark cells as damaged; a short timer gathers the damage into one
 * repaint, and paintEvent() reads the cells back from the emulator. Keys, committed text and mouse
 * actions go the other way, unless they scroll or select locally. Screen rows and absolute lines
 * are different things here: absolute lines count the scrollback first and then the live screen,
 * and firstVisibleLine() converts between them using _scrollOffset. The emulator has to outlive
 * the view, because the destructor still clears the callbacks on it.
 */
#include "desktop/widgets/terminal_view.h"

#include "models/terminal/vterm_emulator.h"

#include <vterm.h>

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QSaveFile>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vm {

namespace {

// Translates Qt's modifier flags into the emulator's bits; others, such as Meta, are dropped.
int modsOf(Qt::KeyboardModifiers m)
{
    int out = 0;
    if (m & Qt::ShiftModifier)
        out |= VTermEmulator::Shift;
    if (m & Qt::AltModifier)
        out |= VTermEmulator::Alt;
    if (m & Qt::ControlModifier)
        out |= VTermEmulator::Ctrl;
    return out;
}

// Gives the libvterm code for keys that are sent as keys and not as text, or -1, which sends
// keyPressEvent() on to its Ctrl and text branches.
int vtermKeyOf(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VTERM_KEY_TAB;
    case Qt::Key_Backspace: return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape: return VTERM_KEY_ESCAPE;
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
    }
    // Qt numbers the function keys consecutively, so F5 gives Key_F5 - Key_F1 + 1 = 5. Keys from
    // F13 up fall through to -1.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return VTERM_KEY_FUNCTION(qtKey - Qt::Key_F1 + 1);
    return -1;
}

// Joins the code points of one cell, a base character and any combining marks, up to the first
// zero. A blank cell gives an empty string, and a character outside the basic plane gives two
// UTF-16 units, which paintEvent() relies on when it checks the size.
QString cellText(const TermCell &c)
{
    QString s;
    for (char32_t ch : c.chars) {
        if (!ch)
            break;
        s += QString::fromUcs4(&ch, 1);
    }
    return s;
}

} // namespace

QStringList TerminalView::fontFamilies()
{
    return {QStringLiteral("monospace"),          QStringLiteral("Menlo"),
            QStringLiteral("Monaco"),             QStringLiteral("Consolas"),
            QStringLiteral("Liberation Mono"),    QStringLiteral("Courier New"),
            QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Sans Mono CJK TC"),
            QStringLiteral("Noto Sans Mono CJK KR"), QStringLiteral("Noto Sans Mono CJK JP"),
            QStringLiteral("Noto Sans Mono CJK HK"), QStringLiteral("Noto Color Emoji"),
            QStringLiteral("Noto Sans Symbols"),  QStringLiteral("monospace"),
            QStringLiteral("sans-serif")};
}

TerminalView::TerminalView(VTermEmulator *emulator, QWidget *parent) : QWidget(parent), _guard(this), _emu(emulator)
{
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setCursor(Qt::IBeamCursor);
    setMouseTracking(true);
    // Qt takes the first installed name of the list as the font and only then the generic
    // "monospace": on a machine with none of the named text fonts the emoji font would come
    // first and draw the digits. The generic name is therefore resolved to the system's family.
    QStringList families = fontFamilies();
    QFont generic(QStringLiteral("monospace"));
    generic.setStyleHint(QFont::Monospace);
    const QString resolved = QFontInfo(generic).family();
    if (!resolved.isEmpty())
        std::replace(families.begin(), families.end(), QStringLiteral("monospace"), resolved);
    _font.setFamilies(families);
    _font.setStyleHint(QFont::Monospace);
    _font.setFixedPitch(true);
    _font.setPixelSize(kFontPixelSize);
    _bold = _font;
    _bold.setBold(true);
    _italic = _font;
    _italic.setItalic(true);
    _boldItalic = _bold;
    _boldItalic.setItalic(true);
    const QFontMetricsF fm(_font);
    // The grid is fractional in width and whole in height. The lower bounds of 1 keep the
    // divisions in relayout() and cellAtPixel() from dividing by zero when a font reports no
    // metrics.
    _cellW = std::max(1.0, fm.horizontalAdvance(QLatin1Char('W')));
    // 13 * 1.2 = 15.6, rounded up to 16 pixels a row.
    _cellH = std::max(1, int(std::ceil(kFontPixelSize * kLineHeight)));
    // Centres the font's own height in the row. With a height of 15 and an ascent of 12, the
    // baseline lies at (16 - 15) / 2 + 12 = 12.5, rounded to 13 pixels below the top of the row.
    _ascent = int(std::round((_cellH - fm.height()) / 2 + fm.ascent()));
    _frame.setSingleShot(true);
    // About one frame at 60 Hz: damage that arrives within this time is painted together.
    _frame.setInterval(16);
    connect(&_frame, &QTimer::timeout, this, &TerminalView::flushDamage);
    QPointer<TerminalView> self(this);
    _emu->onDamage = [self](const QRect &cells) {
        if (self)
            self->damageCells(cells);
    };
    _emu->onCursorMoved = [self] {
        if (self) {
            // The old block goes as the new one comes.
            const QPoint c = self->_emu->cursor();
            // Three cells are repainted around each position, so a glyph that reaches into a
            // neighbouring cell, or a block two columns wide, leaves no remains.
            self->damageCells(QRect(self->_lastCursor.x() - 1, self->_lastCursor.y(), 3, 1));
            self->damageCells(QRect(c.x() - 1, c.y(), 3, 1));
            self->_lastCursor = c;
        }
    };
    _emu->onScrollbackPushed = [self](int added) {
        // A view scrolled back stays on the same lines while output goes on.
        if (self && self->_scrollOffset > 0) {
            // The offset counts back from the live screen, so it has to grow with the scrollback.
            // With 100 lines and an offset of 10 the top line is 90; after 3 more lines, 103 - 13
            // is 90 again. The cap keeps the top line from going below 0.
            self->_scrollOffset = std::min(self->_scrollOffset + added, self->_emu->scrollbackSize());
            self->damageCells(QRect(0, 0, self->_emu->viewWidth(), self->_emu->viewHeight()));
        }
    };
}

TerminalView::~TerminalView()
{
    // The callbacks live in the emulator, not in the view, so they are taken back here.
    _emu->onDamage = nullptr;
    _emu->onCursorMoved = nullptr;
    _emu->onScrollbackPushed = nullptr;
}

void TerminalView::setPadding(const QMarginsF &padding)
{
    if (padding == _padding)
        return;
    _padding = padding;
    relayout();
    update();
}

void TerminalView::setProbe(const QString &dir, const QString &name)
{
    _probeDir = dir;
    _probeName = name;
}

// The one way in for scrolling by key, wheel or drag. Callers may pass a value out of range, such
// as the offset minus a page, and it is held between 0, the live screen, and the full scrollback.
// The repaint is requested at once, without the frame timer, since every row changes.
void TerminalView::setScrollOffset(int lines)
{
    lines = std::clamp(lines, 0, _emu->scrollbackSize());
    if (lines == _scrollOffset)
        return;
    _scrollOffset = lines;
    update();
}

// The absolute line shown in screen row 0: with 200 lines of scrollback, an offset of 0 gives 200,
// the first live line, and an offset of 200 gives 0, the oldest.
int TerminalView::firstVisibleLine() const { return _emu->scrollbackSize() - _scrollOffset; }

void TerminalView::resizeEvent(QResizeEvent *) { relayout(); }

// Fits whole cells into the area inside the padding and passes the new size to the emulator. With
// 810 pixels, 10 of padding and cells 8 wide, that is 100 columns; a remainder smaller than a cell
// stays empty. Needed after a change of size or padding.
void TerminalView::relayout()
{
    const double w = width() - _padding.left() - _padding.right();
    const double h = height() - _padding.top() - _padding.bottom();
    const int cols = int(std::floor(w / _cellW));
    const int rows = int(std::floor(h / _cellH));
    _emu->resize(cols, rows, int(std::round(_cellW)), _cellH);
}

// Takes cells of the live screen, columns and rows from 0, and adds their pixels to _pending.
void TerminalView::damageCells(const QRect &cells)
{
    if (_scrollOffset > 0) {
        _pending += rect(); // a scrolled-back view shows other lines: repaint it whole
    } else {
        const QRectF px(_padding.left() + cells.x() * _cellW, _padding.top() + cells.y() * _cellH,
                        cells.width() * _cellW, cells.height() * _cellH);
        // Cell edges can fall between pixels, so the rectangle is rounded outwards and widened by
        // a pixel on both sides for glyphs that overhang.
        _pending += px.toAlignedRect().adjusted(-1, 0, 1, 0);
    }
    // A running timer is not restarted; otherwise steady output would keep putting the repaint
    // off.
    if (!_frame.isActive())
        _frame.start();
}

void TerminalView::flushDamage()
{
    if (_pending.isEmpty())
        return;
    update(_pending);
    _pending = QRegion();
}

// Paints in layers: the translucent background, then for each row the cell backgrounds and text,
// then the selection, and last the cursor. Selection and cursor use a translucent colour and lie
// over the text, so the characters remain readable beneath them.
void TerminalView::paintEvent(QPaintEvent *e)
{
    ++_paints;
    QPainter p(this);
    const QRect clip = e->rect();
    QColor defBg(VTermEmulator::defaultBackground());
    defBg.setAlphaF(kBackgroundOpacity);
    // Over the page's own background, which Qt repaints beneath this widget first.
    p.fillRect(clip, defBg);

    const int rows = _emu->viewHeight(), cols = _emu->viewWidth();
    const int firstRow = std::max(0, int(std::floor((clip.top() - _padding.top()) / _cellH)));
    const int lastRow = std::min(rows - 1, int(std::floor((clip.bottom() - _padding.top()) / _cellH)));
    // One column more on either side than the clip covers: a wide character that starts just left
    // of the clip still has its right half inside it.
    const int firstCol = std::max(0, int(std::floor((clip.left() - _padding.left()) / _cellW)) - 1);
    const int lastCol = std::min(cols - 1, int(std::floor((clip.right() - _padding.left()) / _cellW)) + 1);
    const int top = firstVisibleLine();
    QPoint selS, selE;
    // selS and selE are in absolute lines, like `line` below, so a selection stays on its text
    // while the view scrolls.
    const bool sel = _emu->selectionRange(selS, selE);
    auto selected = [&](int line, int col) {
        if (!sel)
            return false;
        const QPoint pnt(col, line);
        auto before = [](QPoint a, QPoint b) { return a.y() < b.y() || (a.y() == b.y() && a.x() < b.x()); };
        return !before(pnt, selS) && before(pnt, selE);
    };

    for (int row = firstRow; row <= lastRow; ++row) {
        const int line = top + row;
        const double y = _padding.top() + row * _cellH;
        // Text runs of one style, drawn together; wide and non-ASCII characters alone, so that
        // fallback fonts of other widths stay on the grid.
        QString run;
        int runCol = 0;
        QColor runFg;
        const QFont *runFont = nullptr;
        bool runUnder = false, runStrike = false;
        // Draws the collected run, if there is one, and empties it. It has to be called before any
        // of the run's style variables change, since they apply to the whole run.
        auto flush = [&] {
            if (run.isEmpty())
                return;
            QFont f = *runFont;
            f.setUnderline(runUnder);
            f.setStrikeOut(runStrike);
            p.setFont(f);
            p.setPen(runFg);
            p.drawText(QPointF(_padding.left() + runCol * _cellW, y + _ascent), run);
            run.clear();
        };
        for (int col = firstCol; col <= lastCol; ++col) {
            const TermCell c = _emu->cellAt(line, col);
            // A cell of width 0 has nothing of its own to draw; the wide character before it
            // covers its column.
            if (c.width == 0)
                continue;
            QRgb fg = c.defaultFg ? VTermEmulator::defaultForeground() : c.fg;
            QRgb bg = c.bg;
            bool defaultBg = c.defaultBg;
            if (c.reverse) {
                std::swap(fg, bg);
                // After the swap the background is a real colour and must be filled, even where
                // the cell had the default one.
                defaultBg = false;
                if (c.defaultFg)
                    bg = VTermEmulator::defaultForeground();
                // c.bg is not used for a default background, so the text takes the default
                // background colour by name.
                if (c.defaultBg)
                    fg = VTermEmulator::defaultBackground();
            }
            if (c.dim) {
                // Faint text: halfway to the background it stands on.
                const QRgb under = defaultBg ? VTermEmulator::defaultBackground() : bg;
                fg = qRgb((qRed(fg) + qRed(under)) / 2, (qGreen(fg) + qGreen(under)) / 2, (qBlue(fg) + qBlue(under)) / 2);
            }
            const double x = _padding.left() + col * _cellW;
            const double w = _cellW * std::max(1, c.width);
            // Default backgrounds are left to the translucent fill made at the start, so the page
            // still shows through them.
            if (!defaultBg)
                p.fillRect(QRectF(x, y, w, _cellH), QColor(bg));
            const QString text = cellText(c);
            const QFont *font = c.bold ? (c.italic ? &_boldItalic : &_bold) : (c.italic ? &_italic : &_font);
            // The size is in UTF-16 units, so combining sequences and surrogate pairs count as
            // alone too, as does anything above '~'.
            const bool alone = c.width > 1 || text.size() != 1 || text.at(0).unicode() > 0x7E;
            // A blank ends the run, so "ab cd" is drawn as two runs, and the second starts exactly
            // at its own column.
            if (text.isEmpty() || text == QLatin1String(" ")) {
                if (c.underline || c.strike) {
                    // Underlined blanks still show their line.
                    flush();
                    run = QStringLiteral(" ");
                    runCol = col;
                    runFg = QColor(fg);
                    runFont = font;
                    runUnder = c.underline;
                    runStrike = c.strike;
                    flush();
                } else {
                    flush();
                }
                continue;
            }
            // A cell joins the run only if the style matches and it follows directly: a run of
            // "abc" from column 5 accepts column 8 next. Since a run holds one unit per cell, its
            // size is also its width in columns.
            if (alone || run.isEmpty() || runFont != font || runFg != QColor(fg) || runUnder != c.underline ||
                runStrike != c.strike || runCol + run.size() != col) {
                flush();
                runCol = col;
                runFg = QColor(fg);
                runFont = font;
                runUnder = c.underline;
                runStrike = c.strike;
            }
            run += text;
            if (alone)
                flush();
        }
        flush();
        if (sel)
            for (int col = firstCol; col <= lastCol; ++col)
                if (selected(line, col))
                    p.fillRect(QRectF(_padding.left() + col * _cellW, y, _cellW, _cellH), cursorColor());
    }
    // The block cursor, on the live screen only.
    const QPoint cur = _emu->cursor();
    if (_emu->cursorVisible() && _scrollOffset == 0 && cur.y() >= firstRow && cur.y() <= lastRow) {
        const TermCell c = _emu->cellAt(top + cur.y(), cur.x());
        p.fillRect(QRectF(_padding.left() + cur.x() * _cellW, _padding.top() + cur.y() * _cellH,
                          _cellW * std::max(1, c.width), _cellH),
                   cursorColor());
    }
    // Painting ends here; the probe is written from the event loop, not inside the paint event.
    // _probeQueued lets several paints before that share one write.
    p.end();
    if (!_probeDir.isEmpty() && !_probeQueued) {
        _probeQueued = true;
        QTimer::singleShot(0, this, [this] {
            _probeQueued = false;
            writeProbe();
        });
    }
}

// Follows the scroll offset for the text, while the cursor line gives row and then column on the
// live screen, counted from 0.
QString TerminalView::visibleText() const
{
    QString out;
    const int top = firstVisibleLine();
    for (int row = 0; row < _emu->viewHeight(); ++row)
        out += _emu->lineText(top + row) + QLatin1Char('\n');
    const QPoint c = _emu->cursor();
    out += QStringLiteral("cursor: %1,%2\n").arg(c.y()).arg(c.x());
    return out;
}

void TerminalView::writeProbe()
{
    QDir().mkpath(_probeDir);
    // QSaveFile writes to a temporary file and renames it on commit, so a reader finds the old
    // text or the new, not half of one.
    QSaveFile f(_probeDir + QLatin1Char('/') + _probeName + QStringLiteral(".txt"));
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(visibleText().toUtf8());
    f.commit();
}

bool TerminalView::focusNextPrevChild(bool) { return false; } // Tab belongs to the shell

// QWidget::event() would treat Tab and Backtab as focus navigation, so both are handed to
// keyPressEvent() before it sees them.
bool TerminalView::event(QEvent *e)
{
    if (e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QWidget::event(e);
}

// Tries four cases in order: local page scrolling, keys with a libvterm code, Ctrl combinations,
// and plain text. The order matters, since Enter or Backspace also carry text and have to be
// caught as keys first.
void TerminalView::keyPressEvent(QKeyEvent *e)
{
    const int mods = modsOf(e->modifiers());
    // Shift with the page keys scrolls the local scrollback, as terminals do.
    if ((e->modifiers() & Qt::ShiftModifier) && !_emu->altScreen() &&
        (e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown)) {
        // A page is one row less than the view, so with 24 rows it moves 23 and one line stays in
        // sight for orientation.
        const int page = std::max(1, _emu->viewHeight() - 1);
        setScrollOffset(_scrollOffset + (e->key() == Qt::Key_PageUp ? page : -page));
        e->accept();
        return;
    }
    const int key = vtermKeyOf(e->key());
    bool sent = false;
    if (key >= 0) {
        // Backtab arrives as Shift+Tab already.
        _emu->keyCode(key, mods);
        sent = true;
    } else if ((e->modifiers() & Qt::ControlModifier) && e->key() >= 0x20 && e->key() < 0x7F) {
        // Ctrl+letter: libvterm makes the control character from the plain key.
        char32_t c = char32_t(e->key());
        if (c >= 'A' && c <= 'Z')
            c = c - 'A' + 'a';
        // Qt reports letters as capitals, so Ctrl+C arrives as 'C' and goes out as 'c' with Ctrl.
        // Shift is removed, which makes Ctrl+Shift+C send the same.
        _emu->keyChar(c, mods & ~VTermEmulator::Shift);
        sent = true;
    } else if (!e->text().isEmpty()) {
        const QList<uint> ucs = e->text().toUcs4();
        for (uint u : ucs) {
            if (u < 0x20 || u == 0x7F)
                continue;
            // Shift and Ctrl have already shaped the text, so of the modifiers Alt alone is passed
            // on. Control characters in the text are skipped above.
            _emu->keyChar(char32_t(u), mods & ~(VTermEmulator::Shift | VTermEmulator::Ctrl));
            sent = true;
        }
    }
    if (sent) {
        // Input returns the view to the live screen, where its effect appears. An event that sent
        // nothing, such as Shift alone, leaves the scroll position as it is and goes on to the
        // parent.
        setScrollOffset(0);
        e->accept();
    } else {
        e->ignore();
    }
}

// Sends text once the input method commits it; the text still being composed is not drawn or sent.
void TerminalView::inputMethodEvent(QInputMethodEvent *e)
{
    const QString text = e->commitString();
    if (!text.isEmpty()) {
        for (uint u : text.toUcs4())
            _emu->keyChar(char32_t(u), 0);
        setScrollOffset(0);
    }
    e->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Tells the input method where the cursor is, so its candidate window can open beside it.
    if (query == Qt::ImCursorRectangle) {
        const QPoint c = _emu->cursor();
        return QRectF(_padding.left() + c.x() * _cellW, _padding.top() + c.y() * _cellH, _cellW, _cellH).toRect();
    }
    if (query == Qt::ImEnabled)
        return true;
    return QWidget::inputMethodQuery(query);
}

QPoint TerminalView::cellAtPixel(QPointF pos) const
{
    // Rounds down and not towards zero: 3 pixels left of the grid is column -1, not 0. Callers
    // clamp as they need, and dragging uses the values outside the grid to scroll.
    return QPoint(int(std::floor((pos.x() - _padding.left()) / _cellW)),
                  int(std::floor((pos.y() - _padding.top()) / _cellH)));
}

void TerminalView::mousePressEvent(QMouseEvent *e)
{
    setFocus(Qt::MouseFocusReason);
    if (e->button() == Qt::RightButton) {
        if (onSecondaryTap)
            onSecondaryTap();
        e->accept();
        return;
    }
    const QPoint cell = cellAtPixel(e->position());
    // While a program has asked for the mouse, presses go to it; holding Shift keeps them for
    // local selection.
    if (_emu->mouseMode() && !(e->modifiers() & Qt::ShiftModifier)) {
        const int button = e->button() == Qt::LeftButton ? 1 : e->button() == Qt::MiddleButton ? 2 : 0;
        if (button) {
            // The button call carries no position, so the pointer has to be moved to the cell
            // first.
            _emu->mouseMove(std::clamp(cell.y(), 0, _emu->viewHeight() - 1), std::clamp(cell.x(), 0, _emu->viewWidth() - 1),
                            modsOf(e->modifiers()));
            _emu->mouseButton(button, true, modsOf(e->modifiers()));
            // One bit for each button reported as down, left as 2 and middle as 4, so that the
            // release can be matched to it.
            _mouseButtons |= 1 << button;
        }
        e->accept();
        return;
    }
    if (e->button() == Qt::LeftButton) {
        _selecting = true;
        // The column may equal the view's width, since the end of a selection is excluded and must
        // be able to pass the last cell. The row is stored as an absolute line, so the anchor
        // keeps its place when the drag scrolls.
        _selAnchor = QPoint(std::clamp(cell.x(), 0, _emu->viewWidth()), firstVisibleLine() + cell.y());
        _emu->clearSelection();
    }
    e->accept();
}

void TerminalView::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint cell = cellAtPixel(e->position());
    if (_mouseButtons) {
        _emu->mouseMove(std::clamp(cell.y(), 0, _emu->viewHeight() - 1), std::clamp(cell.x(), 0, _emu->viewWidth() - 1),
                        modsOf(e->modifiers()));
        return;
    }
    if (!_selecting)
        return;
    // Dragging above the top or below the bottom scrolls on through the scrollback.
    if (cell.y() < 0)
        setScrollOffset(_scrollOffset + 1);
    else if (cell.y() >= _emu->viewHeight())
        setScrollOffset(_scrollOffset - 1);
    const int row = std::clamp(cell.y(), 0, _emu->viewHeight() - 1);
    const QPoint extent(std::clamp(cell.x(), 0, _emu->viewWidth()), firstVisibleLine() + row);
    // The extent is worked out after the scrolling above, so it names the line now at the edge.
    // Each move event outside the view scrolls by one line.
    _emu->setSelection(_selAnchor, extent);
}

void TerminalView::mouseReleaseEvent(QMouseEvent *e)
{
    // Looks at the recorded buttons and not at mouseMode(): a program that got the press also gets
    // the release, even if it has turned mouse reporting off in between.
    if (_mouseButtons) {
        const int button = e->button() == Qt::LeftButton ? 1 : e->button() == Qt::MiddleButton ? 2 : 0;
        if (button && (_mouseButtons & (1 << button))) {
            _emu->mouseButton(button, false, modsOf(e->modifiers()));
            _mouseButtons &= ~(1 << button);
        }
        return;
    }
    _selecting = false;
}

void TerminalView::wheelEvent(QWheelEvent *e)
{
    // Qt gives 120 for one notch of an ordinary wheel. The division drops the remainder, so 240 is
    // two steps and 60 is none.
    const int steps = e->angleDelta().y() / 120;
    if (steps == 0) {
        e->accept();
        return;
    }
    // Checked before the alternate screen, since a full-screen program may also have asked for the
    // mouse and then expects wheel events, not arrows.
    if (_emu->mouseMode()) {
        const QPoint cell = cellAtPixel(e->position());
        _emu->mouseMove(std::clamp(cell.y(), 0, _emu->viewHeight() - 1), std::clamp(cell.x(), 0, _emu->viewWidth() - 1), 0);
        for (int i = 0; i < std::abs(steps); ++i) {
            // Terminals report the wheel as buttons 4, up, and 5, down, with a press and a release
            // for each step.
            _emu->mouseButton(steps > 0 ? 4 : 5, true, 0);
            _emu->mouseButton(steps > 0 ? 4 : 5, false, 0);
        }
    } else if (_emu->altScreen()) {
        // Programs on the alternate screen have no scrollback: they get arrow keys.
        for (int i = 0; i < std::abs(steps) * 3; ++i)
            _emu->keyCode(steps > 0 ? VTERM_KEY_UP : VTERM_KEY_DOWN, 0);
    } else {
        // Three lines a notch, the same amount as the arrow keys above; a positive step goes back
        // into the scrollback.
        setScrollOffset(_scrollOffset + steps * 3);
    }
    e->accept();
}

} // namespace vm
