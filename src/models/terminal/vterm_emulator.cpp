#include "models/terminal/vterm_emulator.h"

#include <vterm.h>

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

namespace {

constexpr QRgb kPalette16[16] = {0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC,
                                 0xFF11A8CD, 0xFFE5E5E5, 0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543,
                                 0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};

// Colours 16 to 255: the usual 6 x 6 x 6 cube and the grey ramp from 8 in steps of 10
// (libvterm's own ramp starts at black).
QRgb indexedColor(int i)
{
    if (i < 16)
        return kPalette16[std::max(0, i)];
    if (i < 232) {
        static const int level[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
        const int n = i - 16;
        return qRgb(level[n / 36], level[(n / 6) % 6], level[n % 6]);
    }
    const int g = 8 + (std::min(i, 255) - 232) * 10;
    return qRgb(g, g, g);
}

VTermColor rgbColor(QRgb c)
{
    VTermColor v;
    vterm_color_rgb(&v, uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c)));
    return v;
}

int damageCb(VTermRect r, void *u)
{
    return static_cast<VTermEmulator *>(u)->cbDamage(r.start_row, r.end_row, r.start_col, r.end_col);
}
int moveRectCb(VTermRect dest, VTermRect, void *u)
{
    return static_cast<VTermEmulator *>(u)->cbDamage(dest.start_row, dest.end_row, dest.start_col, dest.end_col);
}
int moveCursorCb(VTermPos pos, VTermPos, int visible, void *u)
{
    return static_cast<VTermEmulator *>(u)->cbMoveCursor(pos.row, pos.col, visible);
}
int setTermPropCb(VTermProp prop, VTermValue *val, void *u)
{
    return static_cast<VTermEmulator *>(u)->cbSetTermProp(int(prop), val);
}
int bellCb(void *) { return 1; }
int resizeCb(int, int, void *) { return 1; }
int pushLineCb(int cols, const VTermScreenCell *cells, void *u)
{
    return static_cast<VTermEmulator *>(u)->cbPushLine(cols, cells);
}
int popLineCb(int cols, VTermScreenCell *cells, void *u)
{
    return static_cast<VTermEmulator *>(u)->cbPopLine(cols, cells);
}
void outputCb(const char *s, size_t len, void *u) { static_cast<VTermEmulator *>(u)->cbOutput(s, len); }

const VTermScreenCallbacks kScreenCallbacks = {damageCb, moveRectCb, moveCursorCb, setTermPropCb,
                                               bellCb,   resizeCb,   pushLineCb,   popLineCb};

// Window titles, icon names and clipboard requests (OSC 0, 1, 2, 52 and the rest) are swallowed
// here: nothing the peer prints may reach the clipboard, a file or come back as input. Colour
// queries alone are answered, from this palette.
// libvterm 0.1.4 reports a string split across writes with a length of -1: such reports are
// passed over (the guard hands strings over whole).
int oscFallback(const char *s, size_t len, void *u)
{
    return len > 4096 ? 1 : static_cast<VTermEmulator *>(u)->cbOsc(s, len);
}

/// A colour as terminals report it: rgb:RRRR/GGGG/BBBB, each channel in 16 bits.
QByteArray colourSpec(QRgb c)
{
    auto ch = [](int v) { return QByteArray::number(v * 0x101, 16).rightJustified(4, '0'); };
    return "rgb:" + ch(qRed(c)) + '/' + ch(qGreen(c)) + '/' + ch(qBlue(c));
}

bool isNumber(std::string_view t, int from, int to)
{
    if (t.empty() || t.size() > 3 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int n = std::stoi(std::string(t));
    return n >= from && n <= to;
}

// libvterm 0.1.4 ignores faint (SGR 2) and the column mode (DECCOLM, CSI ? 3 h / l), and of a
// mode set or reset (CSI h, CSI l) it takes the first mode alone:
// - faint is kept as the first alternate font (SGR 11), which libvterm stores in every cell and
//   nothing here draws; normal intensity (22) ends it too, and a program's own alternate fonts
//   fall back to the primary one. The arguments go as separate sequences of at most five.
// - a column change clears the screen, homes the cursor and resets the margins, as a VT100
//   does (the grid keeps the view's width): what the other mode left must not stay.
void rewriteSequence(std::string &seq)
{
    if (seq.size() < 3 || seq[0] != '\x1b' || seq[1] != '[')
        return;
    const char final = seq.back();
    std::string_view params(seq.data() + 2, seq.size() - 3);
    if (!std::all_of(params.begin(), params.end(), [](char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':' || c == '?'; }))
        return;
    std::vector<std::string_view> tokens;
    const bool priv = !params.empty() && params.front() == '?';
    for (std::string_view rest = priv ? params.substr(1) : params;;) {
        const size_t semi = rest.find(';');
        tokens.push_back(rest.substr(0, semi));
        if (semi == std::string_view::npos)
            break;
        rest.remove_prefix(semi + 1);
    }
    if (final == 'h' || final == 'l') {
        const bool columns = priv && std::find(tokens.begin(), tokens.end(), "3") != tokens.end();
        // libvterm acts on the first mode of a set or reset only: each goes as its own.
        if (tokens.size() > 1) {
            std::string out;
            for (std::string_view t : tokens)
                out += std::string("\x1b[") + (priv ? "?" : "") + std::string(t) + final;
            seq = std::move(out);
        }
        if (columns)
            seq += "\x1b[r\x1b[2J\x1b[H";
        return;
    }
    if (priv)
        return;
    if (final != 'm' || params.find('?') != std::string_view::npos)
        return;
    std::vector<std::string> groups;
    bool changed = false;
    for (size_t i = 0; i < tokens.size();) {
        const std::string_view t = tokens[i];
        size_t take = 1;
        std::string group;
        if ((t == "38" || t == "48" || t == "58") && i + 1 < tokens.size())
            take = tokens[i + 1] == "5" ? 3 : tokens[i + 1] == "2" ? 5 : 1; // a colour's own arguments
        if (take == 1 && t == "2") {
            group = "11";
        } else if (take == 1 && t == "22") {
            group = "22;10";
        } else if (take == 1 && isNumber(t, 11, 19)) {
            group = "10";
        } else {
            take = std::min(take, tokens.size() - i);
            for (size_t k = 0; k < take; ++k)
                group += (k ? ";" : "") + std::string(tokens[i + k]);
            groups.push_back(std::move(group));
            i += take;
            continue;
        }
        changed = true;
        groups.push_back(std::move(group));
        i += take;
    }
    if (!changed)
        return;
    std::string out;
    for (const std::string &g : groups)
        out += "\x1b[" + g + 'm';
    seq = std::move(out);
}
const VTermParserCallbacks kFallbacks = {nullptr, nullptr, nullptr, nullptr, oscFallback, nullptr, nullptr};

} // namespace

VTermEmulator::VTermEmulator(int cols, int rows) : _cols(std::max(kMinColumns, cols)), _rows(std::max(1, rows))
{
    _vt = vterm_new(_rows, _cols);
    _guard.setRepeatLimit(_cols);
    _guard.rewrite = [this](std::string &seq) {
        noteSequence(seq);
        rewriteSequence(seq);
    };
    _guard.onEscape = [this](const std::string &esc) { noteEscape(esc); };
    vterm_set_utf8(_vt, 1);
    _screen = vterm_obtain_screen(_vt);
    _state = vterm_obtain_state(_vt);
    vterm_output_set_callback(_vt, outputCb, this);
    vterm_screen_set_callbacks(_screen, &kScreenCallbacks, this);
    vterm_screen_set_unrecognised_fallbacks(_screen, &kFallbacks, this);
    vterm_screen_enable_altscreen(_screen, 1);
    vterm_screen_set_damage_merge(_screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(_screen, 1);
    const VTermColor fg = rgbColor(defaultForeground()), bg = rgbColor(defaultBackground());
    vterm_state_set_default_colors(_state, &fg, &bg);
    for (int i = 0; i < 16; ++i) {
        const VTermColor c = rgbColor(kPalette16[i]);
        vterm_state_set_palette_color(_state, i, &c);
    }
    // libvterm 0.1.4 loops for ever on a repeat request (ESC [ n b) that comes before any
    // character was printed, and the peer's output decides that: a blank printed and taken back
    // gives it a character to repeat (and nothing shows).
    vterm_input_write(_vt, " \r", 2);
    vterm_screen_flush_damage(_screen);
}

VTermEmulator::~VTermEmulator() { vterm_free(_vt); }

void VTermEmulator::write(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    writeBytes(utf8.constData(), size_t(utf8.size()));
}

void VTermEmulator::writeBytes(const char *data, size_t len)
{
    // libvterm decodes a run of text on its stack, four bytes for each input byte: a run of a
    // few megabytes in one write overflows it. It parses a stream, so pieces split anywhere
    // (inside a character or a sequence) read as the whole.
    constexpr size_t kPiece = 64 * 1024;
    for (size_t at = 0; at < len; at += kPiece) {
        const char *piece = data + at;
        const size_t n = std::min(kPiece, len - at);
        // The last shift of the piece decides the character set of the text after it.
        const void *so = memrchr(piece, 0x0E, n), *si = memrchr(piece, 0x0F, n);
        if (so || si)
            _modes.gl = so > si ? 1 : 0;
        if (_guard.passesUnchanged(piece, n)) {
            if (!jumpScrollPiece(piece, n))
                vterm_input_write(_vt, piece, n);
        } else {
            const std::string safe = _guard.filter(piece, n);
            if (!jumpScrollStyled(safe.data(), safe.size()))
                for (size_t s = 0; s < safe.size(); s += kPiece)
                    vterm_input_write(_vt, safe.data() + s, std::min(kPiece, safe.size() - s));
        }
    }
    vterm_screen_flush_damage(_screen);
}

void VTermEmulator::resize(int cols, int rows, int cellWidth, int cellHeight)
{
    if (cols < 1 || rows < 1) {
        // An impossible grid is told to the model (which logs it) but never given to libvterm.
        if (onResize)
            onResize(cols, rows, cellWidth, cellHeight);
        return;
    }
    // libvterm writes past its line when a wide character comes on a one-column screen.
    cols = std::max(kMinColumns, cols);
    const bool changed = cols != _cols || rows != _rows;
    if (changed) {
        _cols = cols;
        _rows = rows;
        vterm_set_size(_vt, rows, cols);
        _guard.setRepeatLimit(cols);
        vterm_screen_flush_damage(_screen);
        // A shrink that moves lines into the scrollback can report the cursor above the screen
        // on the way; where it ends is the state's own position.
        VTermPos pos {};
        vterm_state_get_cursorpos(vterm_obtain_state(_vt), &pos);
        if (pos.row < 0 || pos.row >= rows || pos.col < 0 || pos.col >= cols) {
            // libvterm keeps that position too, and what it erases or writes there next lies
            // outside its lines: it is put back on the screen (CAN first ends a string it may
            // hold open, as the position's ESC would).
            const std::string back = "\x18\x1b[" + std::to_string(std::clamp(pos.row, 0, rows - 1) + 1) + ';' +
                                     std::to_string(std::clamp(pos.col, 0, cols - 1) + 1) + 'H';
            vterm_input_write(_vt, back.data(), back.size());
            vterm_screen_flush_damage(_screen);
            _guard.stringEnded();
            vterm_state_get_cursorpos(vterm_obtain_state(_vt), &pos);
        }
        _cursor = clampedCursor(pos.row, pos.col);
        if (onDamage)
            onDamage(QRect(0, 0, _cols, _rows));
    }
    if (onResize)
        onResize(cols, rows, cellWidth, cellHeight);
}

void VTermEmulator::paste(const QString &text)
{
    // The paste markers themselves never pass: inside a bracketed paste, an end marker would end
    // it early and run the rest as typed commands.
    QString clean = text;
    clean.remove(QStringLiteral("\x1b[200~"));
    clean.remove(QStringLiteral("\x1b[201~"));
    clean.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    clean.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    vterm_keyboard_start_paste(_vt);
    if (onOutput && !clean.isEmpty())
        onOutput(clean);
    vterm_keyboard_end_paste(_vt);
}

void VTermEmulator::keyChar(char32_t c, int mods)
{
    vterm_keyboard_unichar(_vt, uint32_t(c), VTermModifier(mods));
}

void VTermEmulator::keyCode(int key, int mods) { vterm_keyboard_key(_vt, VTermKey(key), VTermModifier(mods)); }

void VTermEmulator::mouseMove(int row, int col, int mods) { vterm_mouse_move(_vt, row, col, VTermModifier(mods)); }

void VTermEmulator::mouseButton(int button, bool pressed, int mods)
{
    vterm_mouse_button(_vt, button, pressed, VTermModifier(mods));
}

void VTermEmulator::cbOutput(const char *s, size_t len)
{
    if (onOutput)
        onOutput(QString::fromUtf8(s, qsizetype(len)));
}

int VTermEmulator::cbOsc(const char *s, size_t len)
{
    // Colour queries: 10 the foreground, 11 the background, 12 the cursor (one "?" each, a
    // second one asks for the next of them), 4 a palette entry ("4;index;?" pairs). The answer
    // goes back to the program as a terminal's would; setting colours is not taken.
    const QList<QByteArray> parts = QByteArray(s, qsizetype(len)).split(';');
    bool ok = false;
    const int code = parts.value(0).toInt(&ok);
    if (!ok)
        return 1;
    QByteArray reply;
    int answers = 0;
    auto answer = [&](const QByteArray &body) {
        if (++answers <= 256)
            reply += "\x1b]" + body + "\x1b\\";
    };
    if (code == 4) {
        for (qsizetype i = 1; i + 1 < parts.size(); i += 2) {
            const int index = parts[i].toInt(&ok);
            if (ok && index >= 0 && index <= 255 && parts[i + 1] == "?")
                answer("4;" + QByteArray::number(index) + ';' + colourSpec(paletteColor(index)));
        }
    } else if (code >= 10 && code <= 12) {
        for (qsizetype i = 1; i < parts.size() && code + i - 1 <= 12; ++i) {
            const int which = code + int(i) - 1;
            if (parts[i] != "?")
                continue;
            const QRgb c = which == 10 ? defaultForeground() : which == 11 ? defaultBackground() : cursorColour();
            answer(QByteArray::number(which) + ';' + colourSpec(c));
        }
    }
    if (!reply.isEmpty())
        cbOutput(reply.constData(), size_t(reply.size()));
    return 1;
}

int VTermEmulator::cbDamage(int startRow, int endRow, int startCol, int endCol)
{
    if (onDamage)
        onDamage(QRect(startCol, startRow, endCol - startCol, endRow - startRow));
    return 1;
}

QPoint VTermEmulator::clampedCursor(int row, int col) const
{
    // One past the last column is the pending wrap after a full line.
    return QPoint(std::clamp(col, 0, std::max(0, _cols)), std::clamp(row, 0, std::max(0, _rows - 1)));
}

int VTermEmulator::cbMoveCursor(int row, int col, int visible)
{
    _cursor = clampedCursor(row, col);
    _cursorVisible = visible != 0;
    if (onCursorMoved)
        onCursorMoved();
    return 1;
}

int VTermEmulator::cbSetTermProp(int prop, const void *v)
{
    const auto *val = static_cast<const VTermValue *>(v);
    switch (VTermProp(prop)) {
    case VTERM_PROP_CURSORVISIBLE:
        _cursorVisible = val->boolean;
        if (onCursorMoved)
            onCursorMoved();
        break;
    case VTERM_PROP_ALTSCREEN:
        _altScreen = val->boolean;
        if (onDamage)
            onDamage(QRect(0, 0, _cols, _rows));
        break;
    case VTERM_PROP_MOUSE:
        _mouseMode = val->number;
        break;
    default: // titles and icon names are not shown or reported
        break;
    }
    return 1;
}

TermCell VTermEmulator::fromVterm(const void *p) const
{
    const auto *c = static_cast<const VTermScreenCell *>(p);
    TermCell t;
    if (c->chars[0] == uint32_t(-1)) {
        t.width = 0; // the right half of a wide character
    } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c->chars[i]; ++i)
            t.chars[i] = c->chars[i];
        t.width = c->width;
    }
    t.bold = c->attrs.bold;
    t.italic = c->attrs.italic;
    t.underline = c->attrs.underline != 0;
    t.strike = c->attrs.strike;
    t.reverse = c->attrs.reverse;
    t.dim = c->attrs.font == 1; // faint, as the guard keeps it
    VTermColor fg = c->fg, bg = c->bg;
    t.defaultFg = VTERM_COLOR_IS_DEFAULT_FG(&fg);
    t.defaultBg = VTERM_COLOR_IS_DEFAULT_BG(&bg);
    auto resolve = [this](VTermColor c, bool bright) {
        if (VTERM_COLOR_IS_INDEXED(&c))
            return indexedColor(bright && c.indexed.idx < 8 ? c.indexed.idx + 8 : c.indexed.idx);
        vterm_screen_convert_color_to_rgb(_screen, &c);
        return qRgb(c.rgb.red, c.rgb.green, c.rgb.blue);
    };
    // Bold text in one of the eight standard colours takes its bright twin, as terminals draw it.
    t.fg = t.defaultFg ? defaultForeground() : resolve(fg, t.bold);
    t.bg = t.defaultBg ? defaultBackground() : resolve(bg, false);
    return t;
}

VTermEmulator::SbCell VTermEmulator::toSb(const TermCell &c)
{
    SbCell s;
    s.ch = c.chars[0];
    s.width = uint8_t(c.width);
    s.attrs = uint8_t((c.bold ? 1 : 0) | (c.italic ? 2 : 0) | (c.underline ? 4 : 0) | (c.strike ? 8 : 0) |
                      (c.reverse ? 16 : 0) | (c.defaultFg ? 32 : 0) | (c.defaultBg ? 64 : 0) | (c.dim ? 128 : 0));
    s.fg = c.fg;
    s.bg = c.bg;
    return s;
}

TermCell VTermEmulator::fromSb(const SbCell &s)
{
    TermCell t;
    t.chars[0] = s.ch;
    t.width = s.width;
    t.bold = s.attrs & 1;
    t.italic = s.attrs & 2;
    t.underline = s.attrs & 4;
    t.strike = s.attrs & 8;
    t.reverse = s.attrs & 16;
    t.defaultFg = s.attrs & 32;
    t.defaultBg = s.attrs & 64;
    t.dim = s.attrs & 128;
    t.fg = s.fg;
    t.bg = s.bg;
    return t;
}

int VTermEmulator::cbPushLine(int cols, const void *p)
{
    const auto *cells = static_cast<const VTermScreenCell *>(p);
    // Trailing blank cells of the default background are not kept.
    int used = cols;
    while (used > 0 && cells[used - 1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cells[used - 1].bg))
        --used;
    std::vector<SbCell> line;
    line.reserve(size_t(used));
    for (int i = 0; i < used; ++i)
        line.push_back(toSb(fromVterm(&cells[i])));
    pushScrollback(std::move(line));
    return 1;
}

void VTermEmulator::pushScrollback(std::vector<SbCell> line)
{
    _scrollback.push_back(std::move(line));
    bool dropped = false;
    if (int(_scrollback.size()) > kScrollbackLines) {
        _scrollback.pop_front();
        dropped = true;
    }
    if (_hasSel && dropped) {
        // Buffer lines moved up by one under the selection.
        _selA.ry() -= 1;
        _selB.ry() -= 1;
        if (_selA.y() < 0 || _selB.y() < 0)
            _hasSel = false;
    }
    if (onScrollbackPushed)
        onScrollbackPushed(dropped ? 0 : 1);
}

void VTermEmulator::noteSequence(const std::string &seq)
{
    if (seq.size() < 3 || seq[1] != '[')
        return;
    const char final = seq.back();
    std::string_view params(seq.data() + 2, seq.size() - 3);
    const bool priv = !params.empty() && params.front() == '?';
    if (!params.empty() && (params.front() == '<' || params.front() == '=' || params.front() == '>'))
        return;
    if (priv)
        params.remove_prefix(1);
    std::vector<std::string_view> tokens;
    for (std::string_view rest = params;;) {
        const size_t semi = rest.find(';');
        tokens.push_back(rest.substr(0, semi));
        if (semi == std::string_view::npos)
            break;
        rest.remove_prefix(semi + 1);
    }
    if (final == 'r' && !priv) {
        // Only the plain reset is known to give the whole screen back.
        auto top = [](std::string_view t) { return t.empty() || t == "0" || t == "1"; };
        auto bottom = [](std::string_view t) { return t.empty() || t == "0"; };
        _modes.fullMargins = tokens.size() <= 2 && top(tokens[0]) && (tokens.size() < 2 || bottom(tokens[1]));
    } else if (final == 'h' || final == 'l') {
        const bool on = final == 'h';
        for (std::string_view t : tokens) {
            if (priv && t == "69")
                _modes.leftRightMode = on;
            else if (priv && t == "7")
                _modes.autowrap = on;
            else if (priv && t == "3")
                _modes.fullMargins = true; // a column change resets them (see rewriteSequence)
            else if (!priv && t == "4")
                _modes.insert = on;
            else if (!priv && t == "20")
                _modes.newline = on;
        }
    }
}

void VTermEmulator::noteEscape(const std::string &esc)
{
    // Where `c` stands in `set`, or -1; a NUL is in no set (strchr would find the terminator).
    const auto at = [](const char *set, char c) -> int {
        const char *p = c ? std::strchr(set, c) : nullptr;
        return p ? int(p - set) : -1;
    };
    if (esc.size() < 2)
        return;
    const int g94 = at("()*+", esc[1]);
    if (esc.size() == 2 && esc[1] == 'c') {
        _modes = TextModes {}; // a full reset
    } else if (esc.size() == 3 && g94 >= 0) {
        _modes.g[g94] = esc[2];
    } else if (const int g96 = at("-./", esc[1]); esc.size() == 3 && g96 >= 0) {
        _modes.g[1 + g96] = '?'; // a 96-character set
    } else if (esc.size() == 2 && at("noNO", esc[1]) >= 0) {
        _modes.exotic = true;
    } else if (esc.size() > 2 && g94 >= 0) {
        // Other designations (with more intermediates): the set is unknown.
        _modes.g[g94] = '?';
    }
}

bool VTermEmulator::jumpScrollPiece(const char *data, size_t len)
{
    if (!jumpScroll || _altScreen || !_modes.plain())
        return false;
    size_t feeds = 0;
    for (size_t i = 0; i < len; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b == '\n')
            ++feeds;
        else if ((b < 0x20 && b != '\r') || b > 0x7E)
            return false;
    }
    // Worth it only when the screen scrolls over a few times.
    if (feeds < size_t(_rows) * 3 + 2)
        return false;
    VTermPos pos {};
    vterm_state_get_cursorpos(_state, &pos);
    if (pos.row >= _rows - 1)
        return jumpScrollAtBottom(data, len);
    // Above the bottom row: libvterm takes the text until the cursor reaches it.
    size_t at = 0;
    for (int down = 0; down < _rows - pos.row && at < len; ++at)
        down += data[at] == '\n';
    vterm_input_write(_vt, data, at);
    if (at < len && !jumpScrollAtBottom(data + at, len - at))
        vterm_input_write(_vt, data + at, len - at);
    return true;
}

bool VTermEmulator::jumpScrollAtBottom(const char *data, size_t len)
{
    VTermPos pos {};
    vterm_state_get_cursorpos(_state, &pos);
    if (pos.row != _rows - 1 || pos.col < 0 || pos.col >= _cols)
        return false;
    // The bottom row as it is: narrow characters only, and no wrap pending at its end.
    std::vector<TermCell> row(static_cast<size_t>(_cols));
    for (int col = 0; col < _cols; ++col) {
        VTermScreenCell c;
        if (!vterm_screen_get_cell(_screen, VTermPos {pos.row, col}, &c) || c.width != 1 || c.chars[0] == uint32_t(-1))
            return false;
        row[size_t(col)] = fromVterm(&c);
    }
    if (pos.col == _cols - 1 && row[size_t(_cols - 1)].chars[0])
        return false;

    // A cell of the pen: what the text is written with, and what a line scrolled in is erased to.
    VTermScreenCell penCell {};
    VTermValue v;
    auto attr = [&](VTermAttr a) {
        vterm_state_get_penattr(_state, a, &v);
        return v;
    };
    penCell.width = 1;
    penCell.attrs.bold = attr(VTERM_ATTR_BOLD).boolean;
    penCell.attrs.underline = unsigned(attr(VTERM_ATTR_UNDERLINE).number);
    penCell.attrs.italic = attr(VTERM_ATTR_ITALIC).boolean;
    penCell.attrs.blink = attr(VTERM_ATTR_BLINK).boolean;
    penCell.attrs.reverse = attr(VTERM_ATTR_REVERSE).boolean;
    penCell.attrs.strike = attr(VTERM_ATTR_STRIKE).boolean;
    penCell.attrs.font = unsigned(attr(VTERM_ATTR_FONT).number);
    penCell.fg = attr(VTERM_ATTR_FOREGROUND).color;
    penCell.bg = attr(VTERM_ATTR_BACKGROUND).color;
    const TermCell blank = fromVterm(&penCell);
    penCell.chars[0] = 'x';
    TermCell glyph = fromVterm(&penCell);
    const bool blankKept = !blank.defaultBg; // trailing blanks of another background stay in a line

    // The text laid out as libvterm would: every line feed (and wrap) at the bottom row scrolls.
    struct Scroll {
        size_t at;
        int col;
        bool pending;
    };
    std::vector<std::vector<SbCell>> lines;
    std::vector<Scroll> scrolls;
    int col = pos.col, used = _cols;
    bool pending = false; // the last column was written: the next character wraps
    auto scroll = [&](size_t at, int nextCol, bool pendingAfter) {
        const int limit = blankKept ? _cols : used;
        int keep = limit;
        while (keep > 0 && !row[size_t(keep - 1)].chars[0] && row[size_t(keep - 1)].defaultBg)
            --keep;
        std::vector<SbCell> line;
        line.reserve(size_t(keep));
        for (int i = 0; i < keep; ++i)
            line.push_back(toSb(row[size_t(i)]));
        lines.push_back(std::move(line));
        std::fill(row.begin(), row.begin() + used, blank);
        used = 0;
        scrolls.push_back({at, nextCol, pendingAfter});
    };
    for (size_t i = 0; i < len; ++i) {
        const char b = data[i];
        if (b == '\r') {
            col = 0;
            pending = false;
        } else if (b == '\n') {
            scroll(i + 1, col, pending); // a wrap pending stays pending, as in libvterm
        } else {
            if (pending) {
                scroll(i, 0, false);
                col = 0;
                pending = false;
            }
            glyph.chars[0] = char32_t(b);
            row[size_t(col)] = glyph;
            used = std::max(used, col + 1);
            if (col == _cols - 1)
                pending = true;
            else
                ++col;
        }
    }
    const size_t total = lines.size();
    if (total < size_t(_rows) + 1)
        return false;
    // libvterm takes the text from the start of the last screenful, on a bottom row erased as a
    // scrolled-in one is; its rows above go into the scrollback through libvterm itself, and
    // the lines laid out here follow them.
    const Scroll from = scrolls[total - size_t(_rows)];
    if (from.pending)
        return false; // libvterm cannot be put on a wrap pending without writing

    std::string lead = "\r\x1b[2K";
    if (from.col > 0)
        lead += "\x1b[" + std::to_string(from.col + 1) + 'G';
    vterm_input_write(_vt, lead.data(), lead.size());
    vterm_input_write(_vt, data + from.at, len - from.at);
    for (size_t i = 0; i + size_t(_rows) <= total; ++i)
        pushScrollback(std::move(lines[i]));
    ++_jumpScrolls;
    return true;
}

void VTermEmulator::pushScreenRow(int row)
{
    // The cells libvterm itself hands over when the row scrolls off.
    std::vector<VTermScreenCell> cells(static_cast<size_t>(_cols));
    for (int col = 0; col < _cols; ++col)
        vterm_screen_get_cell(_screen, VTermPos {row, col}, &cells[size_t(col)]);
    cbPushLine(_cols, cells.data());
}

bool VTermEmulator::jumpScrollStyled(const char *data, size_t len)
{
    if (!jumpScroll || _altScreen || !_modes.plain())
        return false;
    // In pieces, for libvterm's stack (see writeBytes).
    auto feed = [this](const char *d, size_t n) {
        for (size_t s = 0; s < n; s += 64 * 1024)
            vterm_input_write(_vt, d + s, std::min(size_t(64 * 1024), n - s));
    };
    // Text, CR, LF and colour changes (ESC [ ... m) only: nothing that moves the cursor but
    // the text itself.
    size_t feeds = 0;
    for (size_t i = 0; i < len; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b == '\n') {
            ++feeds;
        } else if (b == 0x1B) {
            if (i + 1 >= len || data[i + 1] != '[')
                return false;
            size_t j = i + 2;
            while (j < len && ((data[j] >= '0' && data[j] <= '9') || data[j] == ';' || data[j] == ':'))
                ++j;
            if (j >= len || data[j] != 'm')
                return false;
            i = j;
        } else if ((b < 0x20 && b != '\r') || b == 0x7F || (b == 0xC2 && i + 1 < len && (static_cast<unsigned char>(data[i + 1]) & 0xE0) == 0x80)) {
            return false; // other controls, C1 ones included
        }
    }
    if (feeds < 4)
        return false;
    // libvterm takes the text until the cursor reaches the bottom row.
    VTermPos pos {};
    vterm_state_get_cursorpos(_state, &pos);
    size_t at = 0;
    if (pos.row < _rows - 1) {
        for (int down = 0; down < _rows - pos.row && at < len; ++at)
            down += data[at] == '\n';
        feed(data, at);
        vterm_state_get_cursorpos(_state, &pos);
    }
    const char *rest = data + at;
    const size_t restLen = len - at;
    size_t restFeeds = 0;
    // No line may reach the last column (counting every character from U+0800 on as wide;
    // below it none is): a wrap at the bottom would move the screen after all.
    bool fits = pos.row == _rows - 1 && pos.col >= 0 && pos.col < _cols - 1;
    for (size_t i = 0, col = size_t(std::max(0, pos.col)); i < restLen && fits; ++i) {
        const auto b = static_cast<unsigned char>(rest[i]);
        if (b == '\n') {
            ++restFeeds;
        } else if (b == '\r') {
            col = 0;
        } else if (b == 0x1B) {
            while (i < restLen && rest[i] != 'm')
                ++i;
        } else if (b < 0x80 || b >= 0xC0) {
            col += b < 0xE0 ? 1 : 2;
            fits = col < size_t(_cols);
        }
    }
    if (!fits || restFeeds < 3) {
        feed(rest, restLen);
        return true;
    }
    if (restFeeds < size_t(_rows)) {
        // Fewer lines than the screen holds: the first line is ended on the bottom row, the
        // screen moves once by as many lines as come (erased with the pen, as by the first
        // line feed), and the others are written from the first row that came in, each row
        // erased with the pen as its line feed reaches it.
        const size_t first = size_t(static_cast<const char *>(std::memchr(rest, '\n', restLen)) - rest);
        feed(rest, first);
        VTermPos now {};
        vterm_state_get_cursorpos(_state, &now);
        const int k = int(restFeeds);
        std::string tail = "\x1b[" + std::to_string(k) + "S\x1b[" + std::to_string(_rows - k + 1) + ';' +
                           std::to_string(now.col + 1) + 'H';
        tail.reserve(tail.size() + restLen - first + size_t(k) * 4);
        for (size_t i = first + 1; i < restLen; ++i) {
            tail += rest[i];
            if (rest[i] == '\n')
                tail += "\x1b[2K";
        }
        feed(tail.data(), tail.size());
        ++_jumpScrolls;
        return true;
    }
    // The rows above the bottom go first, as the first line feeds would scroll them off; then
    // each line written on the bottom row goes when its line feed comes, and the row is erased
    // with the pen as a line scrolled in is. The last screenful is laid out from the top row,
    // each row erased as the line feed reaches it.
    for (int row = 0; row < _rows - 1; ++row)
        pushScreenRow(row);
    const size_t inPlace = restFeeds - size_t(_rows - 1);
    size_t from = 0, done = 0;
    for (size_t i = 0; i < restLen && done < inPlace; ++i) {
        if (rest[i] != '\n')
            continue;
        feed(rest + from, i - from);
        pushScreenRow(_rows - 1);
        from = i + 1;
        if (++done < inPlace) {
            vterm_input_write(_vt, "\x1b[2K", 4);
        } else {
            VTermPos now {};
            vterm_state_get_cursorpos(_state, &now);
            const std::string top = "\x1b[1;" + std::to_string(now.col + 1) + "H\x1b[2K";
            vterm_input_write(_vt, top.data(), top.size());
        }
    }
    std::string tail;
    tail.reserve(restLen - from + size_t(_rows) * 4);
    for (size_t i = from; i < restLen; ++i) {
        tail += rest[i];
        if (rest[i] == '\n')
            tail += "\x1b[2K";
    }
    feed(tail.data(), tail.size());
    ++_jumpScrolls;
    return true;
}

int VTermEmulator::cbPopLine(int cols, void *p)
{
    if (_scrollback.empty())
        return 0;
    auto *cells = static_cast<VTermScreenCell *>(p);
    const std::vector<SbCell> line = std::move(_scrollback.back());
    _scrollback.pop_back();
    for (int i = 0; i < cols; ++i) {
        VTermScreenCell &c = cells[i];
        c = VTermScreenCell {};
        if (size_t(i) < line.size()) {
            const SbCell &s = line[size_t(i)];
            c.chars[0] = s.width == 0 ? uint32_t(-1) : s.ch;
            c.width = char(s.width == 0 ? 1 : s.width);
            c.attrs.bold = s.attrs & 1;
            c.attrs.italic = (s.attrs & 2) ? 1 : 0;
            c.attrs.underline = (s.attrs & 4) ? 1 : 0;
            c.attrs.strike = (s.attrs & 8) ? 1 : 0;
            c.attrs.reverse = (s.attrs & 16) ? 1 : 0;
            c.attrs.font = (s.attrs & 128) ? 1 : 0;
            c.fg = rgbColor(s.fg);
            c.bg = rgbColor(s.bg);
            if (s.attrs & 32)
                c.fg.type |= VTERM_COLOR_DEFAULT_FG;
            if (s.attrs & 64)
                c.bg.type |= VTERM_COLOR_DEFAULT_BG;
        }
        // A line kept from a wider screen may have a wide character across the new last column
        // (or the right half of one at its start): libvterm would reach past the line for it.
        const bool cut = (i == cols - 1 && c.width == 2) || (i == 0 && c.chars[0] == uint32_t(-1));
        if (size_t(i) >= line.size() || cut) {
            c = VTermScreenCell {};
            c.width = 1;
            c.fg = rgbColor(defaultForeground());
            c.fg.type |= VTERM_COLOR_DEFAULT_FG;
            c.bg = rgbColor(defaultBackground());
            c.bg.type |= VTERM_COLOR_DEFAULT_BG;
        }
    }
    return 1;
}

TermCell VTermEmulator::cellAt(int line, int col) const
{
    const int sb = scrollbackSize();
    if (line < sb) {
        if (line < 0)
            return {};
        const auto &l = _scrollback[size_t(line)];
        if (col < 0 || size_t(col) >= l.size()) {
            TermCell t;
            t.fg = defaultForeground();
            t.bg = defaultBackground();
            return t;
        }
        return fromSb(l[size_t(col)]);
    }
    VTermScreenCell c;
    VTermPos pos {line - sb, col};
    if (!vterm_screen_get_cell(_screen, pos, &c)) {
        TermCell t;
        t.fg = defaultForeground();
        t.bg = defaultBackground();
        return t;
    }
    return fromVterm(&c);
}

QString VTermEmulator::lineText(int line) const
{
    QString out;
    for (int col = 0; col < _cols; ++col) {
        const TermCell c = cellAt(line, col);
        if (c.width == 0)
            continue; // the right half of a wide character
        if (!c.chars[0]) {
            out += QLatin1Char(' ');
            continue;
        }
        for (char32_t ch : c.chars) {
            if (!ch)
                break;
            out += QString::fromUcs4(&ch, 1);
        }
    }
    while (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out;
}

QRgb VTermEmulator::paletteColor(int index) const { return indexedColor(std::clamp(index, 0, 255)); }

bool VTermEmulator::selectionRange(QPoint &start, QPoint &end) const
{
    if (!_hasSel || _selA == _selB)
        return false;
    const bool aFirst = _selA.y() < _selB.y() || (_selA.y() == _selB.y() && _selA.x() < _selB.x());
    start = aFirst ? _selA : _selB;
    end = aFirst ? _selB : _selA;
    return true;
}

bool VTermEmulator::hasSelection() const
{
    QPoint s, e;
    return selectionRange(s, e);
}

QString VTermEmulator::selectedText() const
{
    QPoint s, e;
    if (!selectionRange(s, e))
        return {};
    QStringList lines;
    for (int y = s.y(); y <= e.y(); ++y) {
        const QString full = lineText(y);
        const int from = y == s.y() ? s.x() : 0;
        const int to = y == e.y() ? e.x() : int(full.size()); // end column is exclusive
        QString part;
        // Columns map to characters except after wide ones; walk cells for exactness.
        int col = 0;
        for (int c = 0; c < _cols && col < to; ++c) {
            const TermCell cell = cellAt(y, c);
            if (cell.width == 0) {
                ++col;
                continue;
            }
            if (col >= from) {
                if (!cell.chars[0])
                    part += QLatin1Char(' ');
                for (char32_t ch : cell.chars) {
                    if (!ch)
                        break;
                    part += QString::fromUcs4(&ch, 1);
                }
            }
            ++col;
        }
        while (part.endsWith(QLatin1Char(' ')))
            part.chop(1);
        lines << part;
    }
    return lines.join(QLatin1Char('\n'));
}

void VTermEmulator::clearSelection()
{
    _hasSel = false;
    if (onDamage)
        onDamage(QRect(0, 0, _cols, _rows));
}

void VTermEmulator::setSelection(QPoint anchor, QPoint extent)
{
    _hasSel = true;
    _selA = anchor;
    _selB = extent;
    if (onDamage)
        onDamage(QRect(0, 0, _cols, _rows));
}

} // namespace vm
