// The terminal emulator on libvterm: screen and alternate screen, a bounded scrollback, the
// selection, and the encoding of keys, pastes and mouse reports. Nothing here paints; the view
// reads cells and hears about damage.
#pragma once

#include "models/terminal/csi_argument_guard.h"
#include "models/terminal/terminal_emulator.h"

#include <QPoint>
#include <QRect>
#include <QRgb>

#include <deque>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace vm {

/// One cell as the view paints it: resolved colours, and whether they are the defaults.
struct TermCell {
    char32_t chars[6] = {};
    int width = 1; // 2: a wide character, whose right half is the next cell (width 0 there)
    bool bold = false, italic = false, underline = false, strike = false, reverse = false;
    bool dim = false; // faint: drawn between its colour and the background
    QRgb fg = 0, bg = 0;
    bool defaultFg = true, defaultBg = true;
};

class VTermEmulator : public TerminalEmulator, public TerminalController {
public:
    /// Lines kept above the screen.
    static constexpr int kScrollbackLines = 5000;
    /// The narrowest grid libvterm is given: a wide character needs two columns.
    static constexpr int kMinColumns = 2;

    VTermEmulator(int cols = 80, int rows = 24);
    ~VTermEmulator() override;
    VTermEmulator(const VTermEmulator &) = delete;
    VTermEmulator &operator=(const VTermEmulator &) = delete;

    // TerminalEmulator
    void write(const QString &text) override;
    int viewWidth() const override { return _cols; }
    int viewHeight() const override { return _rows; }
    void resize(int cols, int rows, int cellWidth, int cellHeight) override;
    void paste(const QString &text) override;
    /// Bytes as they came (the benchmark feeds raw chunks).
    void writeBytes(const char *data, size_t len);

    // TerminalController: positions are lines of the whole buffer (scrollback first).
    bool hasSelection() const override;
    QString selectedText() const override;
    void clearSelection() override;
    void setSelection(QPoint anchor, QPoint extent); // x: column, y: buffer line
    /// The selection as buffer positions, start before end; none when empty.
    bool selectionRange(QPoint &start, QPoint &end) const;

    // Keys and mouse, encoded by libvterm.
    enum Mod { NoMod = 0, Shift = 1, Alt = 2, Ctrl = 4 };
    void keyChar(char32_t c, int mods);
    /// A libvterm key code (VTermKey).
    void keyCode(int vtermKey, int mods);
    void mouseMove(int row, int col, int mods);
    void mouseButton(int button, bool pressed, int mods);

    // What the view reads.
    int scrollbackSize() const { return int(_scrollback.size()); }
    /// Cell at a buffer line (0 .. scrollbackSize()+rows-1) and column.
    TermCell cellAt(int line, int col) const;
    /// The text of a buffer line, trailing blanks removed.
    QString lineText(int line) const;
    QPoint cursor() const { return _cursor; } // screen row (y) and column (x)
    bool cursorVisible() const { return _cursorVisible; }
    bool altScreen() const { return _altScreen; }
    /// The program asked for mouse reports.
    bool mouseMode() const { return _mouseMode != 0; }
    QRgb paletteColor(int index) const;
    static QRgb defaultForeground() { return 0xFFCCCCCC; }
    static QRgb defaultBackground() { return 0xFF1E1E1E; }
    static QRgb cursorColour() { return 0xFFAEAFAD; }

    /// Plain text (ASCII, CR and LF) that scrolls the screen over many times is laid out here:
    /// its lines go straight into the scrollback and libvterm takes only the last screenful,
    /// since libvterm moves its whole screen for every line. Text with colours and other
    /// characters is written by libvterm on the bottom row, which goes into the scrollback at
    /// each line feed without the screen moving. Off: libvterm takes every line.
    bool jumpScroll = true;
    /// How many pieces of output went that way.
    int jumpScrolls() const { return _jumpScrolls; }

    /// Changed screen cells (rows and columns), merged until the view takes them.
    std::function<void(const QRect &cells)> onDamage;
    /// Lines went into the scrollback (count); the view keeps a scrolled-back view in place.
    std::function<void(int)> onScrollbackPushed;
    std::function<void()> onCursorMoved;

    // libvterm callbacks
    int cbDamage(int startRow, int endRow, int startCol, int endCol);
    int cbMoveCursor(int row, int col, int visible);
    int cbSetTermProp(int prop, const void *val);
    int cbPushLine(int cols, const void *cells);
    int cbPopLine(int cols, void *cells);
    void cbOutput(const char *s, size_t len);
    int cbOsc(const char *s, size_t len);

private:
    struct SbCell {
        char32_t ch = 0;
        uint8_t width = 1;
        uint8_t attrs = 0; // bold 1, italic 2, underline 4, strike 8, reverse 16, def fg 32, def bg 64, dim 128
        QRgb fg = 0, bg = 0;
    };
    TermCell fromVterm(const void *cell) const;
    void pushScrollback(std::vector<SbCell> line);
    bool jumpScrollPiece(const char *data, size_t len);
    bool jumpScrollAtBottom(const char *data, size_t len);
    bool jumpScrollStyled(const char *data, size_t len);
    void pushScreenRow(int row);
    int _jumpScrolls = 0;
    void noteSequence(const std::string &seq);
    void noteEscape(const std::string &esc);
    // What plain text depends on and libvterm does not tell: followed from the sequences that
    // set it. Anything unusual keeps every line going through libvterm.
    struct TextModes {
        char g[4] = {'B', 'B', 'B', 'B'}; // the character sets designated
        int gl = 0;                       // the one shifted in
        bool exotic = false;              // a single or locking shift beyond G1
        bool fullMargins = true, leftRightMode = false, insert = false, autowrap = true, newline = false;
        bool plain() const
        {
            return (gl == 0 || gl == 1) && g[gl] == 'B' && !exotic && fullMargins && !leftRightMode && !insert && autowrap &&
                   !newline;
        }
    } _modes;
    static SbCell toSb(const TermCell &c);
    static TermCell fromSb(const SbCell &c);

    CsiArgumentGuard _guard;
    VTerm *_vt = nullptr;
    VTermScreen *_screen = nullptr;
    VTermState *_state = nullptr;
    int _cols, _rows;
    std::deque<std::vector<SbCell>> _scrollback;
    QPoint clampedCursor(int row, int col) const;
    QPoint _cursor;
    bool _cursorVisible = true, _altScreen = false;
    int _mouseMode = 0;
    bool _hasSel = false;
    QPoint _selA, _selB;
};

} // namespace vm
