// The terminal view painting the libvterm screen: the sixteen standard colours exact in pixels,
// a wide character at the last column, many chunks of output painted once, the grid following
// the widget's size, and title or clipboard escapes doing nothing.
#include "desktop/widgets/terminal_view.h"
#include "models/terminal/vterm_emulator.h"

#include <QtTest>

#include <random>

using namespace vm;

class TstTerminalView : public QObject {
    Q_OBJECT
private slots:
    void sixteenColoursExact();
    void wideCharacterAtLastColumn();
    void wideCharacterOnOneColumn();
    void resizeKeepsLibvtermOnItsLines();
    void controlsSentAsCharactersAreLeftOut_data();
    void controlsSentAsCharactersAreLeftOut();
    void manyChunksOnePaint();
    void gridFollowsSize();
    void escapesReportNothing();
    void excessArgumentsAreDropped_data();
    void excessArgumentsAreDropped();
    void repeatBeforeAnyCharacterReturns();
    void repeatRequestsWriteTheCharacter_data();
    void repeatRequestsWriteTheCharacter();
    void glyphsOfTheTextFont_data();
    void glyphsOfTheTextFont();
    void boldBrightensFaintDims_data();
    void boldBrightensFaintDims();
    void colourQueriesAnswered_data();
    void colourQueriesAnswered();
    void columnChangeClearsTheScreen_data();
    void columnChangeClearsTheScreen();
    void jumpScrollKeepsEveryLine_data();
    void jumpScrollKeepsEveryLine();
};

namespace {
QImage grab(TerminalView &v)
{
    QImage img(v.size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    v.render(&img);
    return img;
}
/// The height in pixels of the ink in one cell of the first row (the foreground colour on the
/// background): how tall the character's glyph came out.
int inkHeight(const QImage &img, const TerminalView &v, int col)
{
    const int x0 = int(v.padding().left() + col * v.cellWidth()), x1 = int(x0 + v.cellWidth());
    const int y0 = int(v.padding().top()), y1 = y0 + v.cellHeight();
    int top = -1, bottom = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (qGray(img.pixel(x, y)) > 140) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
    return top < 0 ? 0 : bottom - top + 1;
}
/// The strongest red of the ink in the first `cols` cells of a screen row.
int inkRed(const QImage &img, const TerminalView &v, int row, int cols)
{
    const int x0 = int(v.padding().left()), x1 = int(x0 + cols * v.cellWidth());
    const int y0 = int(v.padding().top() + row * v.cellHeight()), y1 = y0 + v.cellHeight();
    int red = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            red = std::max(red, qRed(img.pixel(x, y)));
    return red;
}
} // namespace

void TstTerminalView::sixteenColoursExact()
{
    VTermEmulator emu;
    TerminalView view(&emu);
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QRgb expected[16] = {0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC,
                               0xFF11A8CD, 0xFFE5E5E5, 0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543,
                               0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};
    QString out;
    for (int i = 0; i < 16; ++i)
        out += (i < 8 ? QStringLiteral("\x1b[4%1m  ").arg(i) : QStringLiteral("\x1b[10%1m  ").arg(i - 8));
    emu.write(out + QStringLiteral("\x1b[0m"));
    emu.write(QStringLiteral("\x1b[?25l")); // no cursor over the cells
    const QImage img = grab(view);
    const QMarginsF pad = view.padding();
    for (int i = 0; i < 16; ++i) {
        const int x = int(pad.left() + (i * 2 + 1) * view.cellWidth());
        const int y = int(pad.top() + view.cellHeight() / 2);
        QCOMPARE(QColor(img.pixel(x, y)).name(), QColor(expected[i]).name());
    }
    // The 256-colour cube and grey ramp.
    QCOMPARE(emu.paletteColor(196), qRgb(0xFF, 0, 0));
    QCOMPARE(emu.paletteColor(232), qRgb(8, 8, 8));
}

void TstTerminalView::wideCharacterAtLastColumn()
{
    VTermEmulator emu(10, 3);
    emu.write(QStringLiteral("123456789漢"));
    // No room in the last column: the wide character starts the next line over two cells.
    QCOMPARE(emu.lineText(0), QStringLiteral("123456789"));
    QCOMPARE(emu.lineText(1), QStringLiteral("漢"));
    QCOMPARE(emu.cellAt(1, 0).width, 2);
    TerminalView view(&emu);
    view.resize(200, 80);
    const QImage img = grab(view); // paints without reading past the row
    QVERIFY(!img.isNull());
}

// libvterm writes past its line when a wide character comes on a one-column screen (a crash on
// the peer's output after the window was made that narrow): the grid keeps two columns.
void TstTerminalView::wideCharacterOnOneColumn()
{
    VTermEmulator made(1, 3);
    made.write(QStringLiteral("漢"));
    QCOMPARE(made.viewWidth(), 2);
    QCOMPARE(made.lineText(0), QStringLiteral("漢"));

    VTermEmulator narrowed(10, 3);
    QList<int> told;
    narrowed.onResize = [&told](int cols, int, int, int) { told << cols; };
    narrowed.resize(1, 3, 8, 16);
    QCOMPARE(narrowed.viewWidth(), 2);
    QCOMPARE(told, QList<int> {2}); // the peer is told the grid that is used
    narrowed.write(QStringLiteral("ab漢漢cd"));
    QCOMPARE(narrowed.lineText(narrowed.scrollbackSize() + 2), QStringLiteral("cd")); // below the two
    QCOMPARE(narrowed.cellAt(narrowed.scrollbackSize() + 1, 0).width, 2);
    QVERIFY(narrowed.cursor().x() <= narrowed.viewWidth());
}

// Two ways a resize left libvterm pointing outside its lines (crashes on the peer's next output
// or on the resize itself): its cursor above the screen after a shrink moved lines into the
// scrollback, and a kept line with a wide character across the new last column brought back.
void TstTerminalView::resizeKeepsLibvtermOnItsLines()
{
    VTermEmulator shrunk(80, 24);
    shrunk.write(QStringLiteral("\x1b[71HJ\x1b[H"));
    shrunk.resize(39, 12, 8, 16);
    QVERIFY(shrunk.cursor().y() >= 0 && shrunk.cursor().y() < 12);
    shrunk.write(QStringLiteral("\x1b[Jok"));
    QCOMPARE(shrunk.lineText(shrunk.scrollbackSize() + shrunk.cursor().y()).trimmed(), QStringLiteral("ok"));

    VTermEmulator regrown(39, 12);
    regrown.write(QString(13, QLatin1Char('x')) + QStringLiteral("漢") + QString(14, QLatin1Char('\n')));
    QVERIFY(regrown.scrollbackSize() > 0);
    regrown.resize(14, 19, 8, 16); // the line comes back 14 columns wide
    QCOMPARE(regrown.lineText(regrown.scrollbackSize() + 0).left(13), QString(13, QLatin1Char('x')));
}

// libvterm takes a C1 control sent as UTF-8 for a character of width -1; in insert mode that
// moved memory backwards (a crash on one line of the peer's output).
void TstTerminalView::controlsSentAsCharactersAreLeftOut_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("line");
    QTest::newRow("in insert mode") << QStringList {QStringLiteral("\x1b[4h") + QChar(0x9C) + "a"} << "a";
    QTest::newRow("first and last") << QStringList {QString(QChar(0x80)) + "b" + QChar(0x9F)} << "b";
    QTest::newRow("beside them kept") << QStringList {QString(QChar(0x7E)) + QChar(0xA0) + QChar(0xE9)}
                                      << QString(QChar(0x7E)) + QChar(0xA0) + QChar(0xE9);
}

void TstTerminalView::controlsSentAsCharactersAreLeftOut()
{
    QFETCH(QStringList, chunks);
    QFETCH(QString, line);
    VTermEmulator emu(80, 5);
    for (const QString &c : chunks)
        emu.write(c);
    QCOMPARE(emu.lineText(emu.scrollbackSize()), line);
}

void TstTerminalView::manyChunksOnePaint()
{
    VTermEmulator emu;
    TerminalView view(&emu);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(50);
    const int before = view.paintCount();
    for (int i = 0; i < 1000; ++i)
        emu.write(QStringLiteral("chunk %1\r\n").arg(i));
    QTRY_VERIFY(view.paintCount() > before);
    QTest::qWait(100);
    QCOMPARE(view.paintCount() - before, 1);
    QVERIFY(view.visibleText().contains(QStringLiteral("chunk 999")));
    QCOMPARE(emu.scrollbackSize() + emu.viewHeight() >= 1000, true);
}

void TstTerminalView::gridFollowsSize()
{
    VTermEmulator emu;
    QList<QList<int>> sizes;
    emu.onResize = [&](int c, int r, int w, int h) { sizes.append({c, r, w, h}); };
    TerminalView view(&emu);
    view.resize(int(5 + 5 + 100 * view.cellWidth()) + 1, 2 + 2 + 30 * view.cellHeight());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!sizes.isEmpty());
    QCOMPARE(sizes.last()[0], 100);
    QCOMPARE(sizes.last()[1], 30);
    QCOMPARE(emu.viewWidth(), 100);
    QCOMPARE(emu.viewHeight(), 30);
}

void TstTerminalView::escapesReportNothing()
{
    VTermEmulator emu;
    QStringList out;
    emu.onOutput = [&](const QString &s) { out << s; };
    // Title set and report, clipboard write and read, icon name.
    emu.write(QStringLiteral("\x1b]2;evil\x07\x1b[21t\x1b]52;c;ZXZpbA==\x07\x1b]52;c;?\x07\x1b]1;x\x07"));
    QCOMPARE(out, QStringList());
}

// libvterm corrupts its memory on a sequence with more than 16 arguments; the peer's output
// decides what arrives, so those never reach it, and what 16 arguments say still holds.
void TstTerminalView::excessArgumentsAreDropped_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("underline");
    const QString zeros15 = QStringLiteral("0;").repeated(15);
    QTest::newRow("sixteen act") << QStringList {"\x1b[" + zeros15 + "1mX"} << "X" << true << false;
    QTest::newRow("seventeenth dropped") << QStringList {"\x1b[" + zeros15 + "1;4mX"} << "X" << true << false;
    QTest::newRow("many empty") << QStringList {"\x1b[" + QStringLiteral(";").repeated(200) + "4mX"} << "X" << false << false;
    QTest::newRow("colons") << QStringList {"\x1b[" + QStringLiteral("0:").repeated(20) + "4mX"} << "X" << false << false;
    QTest::newRow("private leader") << QStringList {"\x1b[?" + QStringLiteral(";").repeated(20) + "1049lX"} << "X" << false << false;
    QTest::newRow("split across writes")
        << QStringList {"\x1b[0;0;0;0;0;0;0;0", ";0;0;0;0;0;0;0;1;4;4", ";4mX"} << "X" << true << false;
    QTest::newRow("control inside") << QStringList {"\x1b[" + zeros15.left(16) + "\x7f\x07" + zeros15.mid(16) + "1;4mX"} << "X" << true
                                    << false;
    // The escape still waits for its byte across controls and bytes it passes over.
    QTest::newRow("controls between escape and bracket")
        << QStringList {"\x1b" + QString(QChar(0)) + "\x08[" + zeros15 + "1;4mX"} << "X" << true << false;
    QTest::newRow("high byte between escape and bracket")
        << QStringList {"\x1b" + QString(QChar(0xFF)) + "\x08[" + zeros15 + "1;4mX"} << "X" << true << false;
    QTest::newRow("intermediate between escape and bracket")
        << QStringList {"\x1b$" + QString(QChar(0xFF)) + "\x08[" + zeros15 + "1;4mX"} << "X" << true << false;
    QTest::newRow("after an escape inside a string")
        << QStringList {"\x1b]0;\x1b[" + QStringLiteral("1;").repeated(20) + "mX"} << "X" << true << false;
    QTest::newRow("text keeps its separators") << QStringList {"\x1b[4m" + QStringLiteral(";").repeated(20)}
                                               << QStringLiteral(";").repeated(20) << false << true;
}

void TstTerminalView::excessArgumentsAreDropped()
{
    QFETCH(QStringList, chunks);
    QFETCH(QString, line);
    QFETCH(bool, bold);
    QFETCH(bool, underline);
    VTermEmulator emu;
    for (const QString &c : chunks)
        emu.write(c);
    QCOMPARE(emu.lineText(0), line);
    QCOMPARE(emu.cellAt(0, 0).bold, bold);
    QCOMPARE(emu.cellAt(0, 0).underline, underline);
}

// libvterm never returned from a repeat request that came before any character (a hang of the
// whole window on one line of the peer's output).
void TstTerminalView::repeatBeforeAnyCharacterReturns()
{
    VTermEmulator emu;
    emu.write(QStringLiteral("\x1b[10;b\rX"));
    QCOMPARE(emu.lineText(0).trimmed(), QStringLiteral("X"));
}

// libvterm writes past the line when it repeats a wide character that reaches the last column,
// so repeat requests never reach it: the character is written out that many times (a row's
// worth at most), after whatever sequences came between.
void TstTerminalView::repeatRequestsWriteTheCharacter_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("lines");
    const QString x77 = QString(77, QLatin1Char('x'));
    QTest::newRow("narrow") << QStringList {"ab\x1b[3b"} << QStringList {"abbbb"};
    QTest::newRow("no count is one") << QStringList {"a\x1b[b"} << QStringList {"aa"};
    QTest::newRow("zero is one") << QStringList {"a\x1b[0b"} << QStringList {"aa"};
    QTest::newRow("wide at the last column") << QStringList {x77 + "漢\x1b[1b"} << QStringList {x77 + "漢", "漢"};
    QTest::newRow("split across writes") << QStringList {"漢\x1b[", "2", "b"} << QStringList {"漢漢漢"};
    QTest::newRow("a row at most") << QStringList {"a\x1b[99999999b"} << QStringList {QString(80, 'a'), "a"};
    QTest::newRow("after a private sequence") << QStringList {"a\x1b[?25l\x1b[2b"} << QStringList {"aaa"};
    QTest::newRow("after an escape") << QStringList {"a\x1b" "7\x1b[2b"} << QStringList {"aaa"};
    QTest::newRow("after a sequence it ends") << QStringList {"a\x1b[1" + QStringLiteral(";").repeated(10) + "\x1b[30b"}
                                               << QStringList {QString(31, 'a')};
    QTest::newRow("after a string it ends") << QStringList {"a\x1b]0;title\x1b[2bX"} << QStringList {"aaaX"};
    QTest::newRow("after a title") << QStringList {"a\x1b]0;title\x07\x1b[2b"} << QStringList {"aaa"};
    QTest::newRow("controls inside still act") << QStringList {"ab\x1b[2\rb"} << QStringList {"bb"};
}

void TstTerminalView::repeatRequestsWriteTheCharacter()
{
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, lines);
    VTermEmulator emu(80, 5);
    for (const QString &c : chunks)
        emu.write(c);
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(emu.lineText(emu.scrollbackSize() + i), lines[i]);
}

void TstTerminalView::glyphsOfTheTextFont_data()
{
    QTest::addColumn<QString>("text");
    // Emoji fonts hold glyphs for the digits, "#" and "*" (keycap bases): the list of fallback
    // families must not let such a font draw them.
    QTest::newRow("digits") << QStringLiteral("0123456789");
    QTest::newRow("keycap signs") << QStringLiteral("#*");
    QTest::newRow("letters") << QStringLiteral("HWbdk");
}

void TstTerminalView::glyphsOfTheTextFont()
{
    QFETCH(QString, text);
    VTermEmulator emu(40, 3);
    TerminalView view(&emu);
    view.resize(int(10 + 40 * view.cellWidth()) + 1, 4 + 3 * view.cellHeight());
    emu.write(QStringLiteral("\x1b[?25l\x1b[97mH") + text);
    const QImage img = grab(view);
    const int capital = inkHeight(img, view, 0);
    QVERIFY(capital >= view.cellHeight() / 2);
    for (int i = 0; i < text.size(); ++i) {
        const int h = inkHeight(img, view, i + 1);
        QVERIFY2(h >= capital * 2 / 3 || (text.at(i) == u'*' && h >= capital / 3),
                 qPrintable(QStringLiteral("%1: %2 px of ink, H has %3").arg(text.at(i)).arg(h).arg(capital)));
    }
}

// Bold text in a standard colour is drawn in its bright twin and faint text dimmed towards the
// background; faint lasts until normal intensity or a reset, whatever the chunks' borders.
void TstTerminalView::boldBrightensFaintDims_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<int>("than"); // 1 brighter than plain red, 0 the same, -1 darker
    QTest::newRow("bold") << QStringList {"\x1b[1;31m"} << 1;
    QTest::newRow("bold after the colour") << QStringList {"\x1b[31m\x1b[1m"} << 1;
    QTest::newRow("faint") << QStringList {"\x1b[2;31m"} << -1;
    QTest::newRow("faint split across writes") << QStringList {"\x1b[", "2", ";31m"} << -1;
    QTest::newRow("faint among sixteen arguments") << QStringList {"\x1b[" + QStringLiteral("0;").repeated(14) + "2;31m"} << -1;
    QTest::newRow("faint ended by normal intensity") << QStringList {"\x1b[2;31m\x1b[22m"} << 0;
    QTest::newRow("faint ended by a reset") << QStringList {"\x1b[2m\x1b[0;31m"} << 0;
    QTest::newRow("a true colour's 2 is no faint") << QStringList {"\x1b[38;2;205;49;49m"} << 0;
    QTest::newRow("a 256 colour's 2 is no faint") << QStringList {"\x1b[38;5;2m\x1b[31m"} << 0;
    QTest::newRow("an alternate font is the text font") << QStringList {"\x1b[31;11m"} << 0;
}

void TstTerminalView::boldBrightensFaintDims()
{
    QFETCH(QStringList, chunks);
    QFETCH(int, than);
    VTermEmulator emu(20, 3);
    TerminalView view(&emu);
    view.resize(int(10 + 20 * view.cellWidth()) + 1, 4 + 3 * view.cellHeight());
    emu.write(QStringLiteral("\x1b[?25l"));
    for (const QString &c : chunks)
        emu.write(c);
    emu.write(QStringLiteral("MMMM\x1b[0m\r\n\x1b[31mMMMM\x1b[0m"));
    const QImage img = grab(view);
    const int shown = inkRed(img, view, 0, 4), plain = inkRed(img, view, 1, 4);
    QVERIFY2(plain > 150, qPrintable(QString::number(plain))); // the red of the glyphs came out
    const QString got = QStringLiteral("red %1 beside plain %2").arg(shown).arg(plain);
    if (than > 0)
        QVERIFY2(shown >= plain + 20, qPrintable(got));
    else if (than < 0)
        QVERIFY2(shown <= plain - 40, qPrintable(got));
    else
        QVERIFY2(std::abs(shown - plain) <= 4, qPrintable(got));
}

// Programs ask for the colours (vim for the background, to pick its scheme): the answer is the
// palette the view paints with, in the form terminals answer, ended by ST.
void TstTerminalView::colourQueriesAnswered_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("answer");
    QTest::newRow("background, ended by ST") << "\x1b]11;?\x1b\\" << "\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\";
    QTest::newRow("foreground, ended by BEL") << "\x1b]10;?\x07" << "\x1b]10;rgb:cccc/cccc/cccc\x1b\\";
    QTest::newRow("cursor") << "\x1b]12;?\x07" << "\x1b]12;rgb:aeae/afaf/adad\x1b\\";
    QTest::newRow("foreground and the next") << "\x1b]10;?;?\x07"
                                             << "\x1b]10;rgb:cccc/cccc/cccc\x1b\\\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\";
    QTest::newRow("two palette entries") << "\x1b]4;1;?;232;?\x07"
                                         << "\x1b]4;1;rgb:cdcd/3131/3131\x1b\\\x1b]4;232;rgb:0808/0808/0808\x1b\\";
    QTest::newRow("split across writes") << "\x1b]1|1;?\x1b|\\" << "\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\";
    QTest::newRow("split before BEL") << "\x1b]11;|?\x07" << "\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\";
    QTest::newRow("cut short by another sequence") << "\x1b]11;?\x1b[mX" << "";
    QTest::newRow("no such entry") << "\x1b]4;256;?\x07" << "";
    QTest::newRow("setting is not asking") << "\x1b]11;rgb:ffff/ffff/ffff\x07\x1b]4;1;#ffffff\x07" << "";
    QTest::newRow("not a number") << "\x1b]1x;?\x07" << "";
}

void TstTerminalView::colourQueriesAnswered()
{
    QFETCH(QString, query);
    QFETCH(QString, answer);
    VTermEmulator emu;
    QString out;
    emu.onOutput = [&](const QString &s) { out += s; };
    for (const QString &part : query.split(QLatin1Char('|')))
        emu.write(part);
    QCOMPARE(out, answer);
    // Setting a colour changed nothing of the palette.
    QCOMPARE(emu.cellAt(0, 0).bg, VTermEmulator::defaultBackground());
}

// A column change (vttest's 132-column screens) clears the screen, homes the cursor and resets
// the scrolling margins: nothing of the screen before is left on the next.
void TstTerminalView::columnChangeClearsTheScreen_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("to 132 columns") << "\x1b[?3h";
    QTest::newRow("back to 80") << "\x1b[?3l";
    QTest::newRow("among other modes") << "\x1b[?7;3;25h";
}

void TstTerminalView::columnChangeClearsTheScreen()
{
    QFETCH(QString, change);
    VTermEmulator emu(40, 6);
    TerminalView view(&emu);
    view.resize(int(10 + 40 * view.cellWidth()) + 1, 4 + 6 * view.cellHeight());
    emu.write(QStringLiteral("\x1b[?25lone\r\ntwo\r\n\x1b[2;4r\x1b[5;10Hstale"));
    emu.write(change);
    QCOMPARE(emu.cursor(), QPoint(0, 0));
    for (int i = 1; i <= 8; ++i)
        emu.write(QStringLiteral("\r\nline %1").arg(i));
    // The margins are gone: the whole screen scrolled, the first rows too.
    const QStringList rows = view.visibleText().split(QLatin1Char('\n'));
    QCOMPARE(rows.mid(0, 6), (QStringList {"line 3", "line 4", "line 5", "line 6", "line 7", "line 8"}));
    QVERIFY(!view.visibleText().contains(QStringLiteral("stale")));
    // Other modes of the same sequence still act.
    QCOMPARE(emu.cursorVisible(), change.contains(QLatin1String("25h")));
}

// Plain text that scrolls the screen over many times is laid out by the emulator itself, not
// line by line by libvterm: the scrollback, the screen and the cursor come out cell for cell as
// libvterm makes them, whatever came before (pens, modes, margins, character sets, a busy
// bottom row) and however the text is cut into writes.
void TstTerminalView::jumpScrollKeepsEveryLine_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("seed"); // > 0: the text is cut into writes of random sizes (> 1000: small ones)
    QTest::addColumn<bool>("quick"); // laid out by the emulator, not line by line
    auto times = [](const QByteArray &b, int n) { return b.repeated(n); };
    QTest::newRow("yes") << "" << times("y\r\n", 3000) << 0 << true;
    QTest::newRow("more than the scrollback holds") << "" << times("line\r\n", 7000) << 0 << true;
    QTest::newRow("lines of the width") << "" << times(QByteArray(80, 'w') + "\r\n", 300) << 0 << true;
    QTest::newRow("lines that wrap") << "" << times(QByteArray(130, 'l') + "\r\n", 300) << 0 << true;
    QTest::newRow("full line then CR") << "" << times(QByteArray(80, 'f') + "\rX\r\n", 300) << 0 << true;
    QTest::newRow("full line then LF") << "" << times(QByteArray(80, 'g') + "\nY\r\n", 300) << 0 << false;
    QTest::newRow("bare line feeds") << "" << times("ab\n", 400) << 0 << true;
    QTest::newRow("overwriting after CR") << "" << times("abcdef\rXY\r\n", 400) << 0 << true;
    QTest::newRow("empty lines") << "" << times("\r\n", 400) << 0 << true;
    QTest::newRow("a coloured pen") << "\x1b[44;1;31m" << times("pen\r\n", 400) << 0 << true;
    QTest::newRow("faint underlined") << "\x1b[2;4m" << times("dim\r\n", 400) << 0 << true;
    QTest::newRow("true colour background") << "\x1b[48;2;1;2;3m" << times("bg\r\n", 400) << 0 << true;
    QTest::newRow("cursor high on the screen") << "one\r\ntwo\x1b[5;10H" << times("up\r\n", 400) << 0 << true;
    QTest::newRow("a busy bottom row") << "\x1b[24;1H\x1b[7mprompt$ \x1b[0m" << times("busy\r\n", 400) << 0 << true;
    QTest::newRow("a wide character on the bottom row") << "\x1b[24;1H漢字" << times("wide\r\n", 400) << 0 << false;
    QTest::newRow("a pending wrap") << "\x1b[24;1H" + QString(80, 'p') << times("wrap\r\n", 400) << 0 << false;
    QTest::newRow("margins") << "\x1b[3;10r\x1b[10;1H" << times("margin\r\n", 400) << 0 << false;
    QTest::newRow("margins reset") << "\x1b[3;10r\x1b[r" << times("reset\r\n", 400) << 0 << true;
    QTest::newRow("insert mode") << "\x1b[24;1Hxyz\x1b[4h\x1b[24;1H" << times("ins\r\n", 400) << 0 << false;
    QTest::newRow("no autowrap") << "\x1b[?7l" << times(QByteArray(100, 'n') + "\r\n", 300) << 0 << false;
    QTest::newRow("line drawing set") << "\x1b(0" << times("lqqk\r\n", 400) << 0 << false;
    QTest::newRow("line drawing shifted in") << "\x1b)0\x0e" << times("lqqk\r\n", 400) << 0 << false;
    QTest::newRow("shifted back out") << "\x1b)0\x0e\x0f" << times("ascii\r\n", 400) << 0 << true;
    QTest::newRow("alternate screen") << "\x1b[?1049h" << times("alt\r\n", 400) << 0 << false;
    QTest::newRow("newline mode") << "\x1b[20h" << times("nl\n", 400) << 0 << false;
    QTest::newRow("scrolled back") << "" << times("back\r\n", 400) << 0 << true; // the view is scrolled back first
    // Text with colours and characters outside ASCII: written on the bottom row by libvterm
    // and taken from there at each line feed (lines that could reach the last column go line by
    // line).
    QTest::newRow("colours and accents") << "" << times("\x1b[1;31m\xc3\xa9t\xc3\xa9\x1b[0m na\xc3\xafve \x1b[38;5;200mx\x1b[0m\r\n", 400) << 0 << true;
    QTest::newRow("wide characters") << "" << times("\xe6\xbc\xa2\xe5\xad\x97 \x1b[7mrev\x1b[27m \xf0\x9f\x99\x82\r\n", 400) << 0 << true;
    QTest::newRow("faint, bold and italic") << "" << times("\x1b[2mdim\x1b[22m \x1b[1;3mbold\x1b[0m \x1b[9mx\x1b[29m\r\n", 400) << 0 << true;
    QTest::newRow("a background pen over the line feeds") << "" << times("\x1b[44mblue\r\n", 400) << 0 << true;
    QTest::newRow("a pen changed at the line's end") << "" << times("a\x1b[41m\r\n\x1b[42mb\x1b[0m\r\n", 300) << 0 << true;
    QTest::newRow("styled, cursor high on the screen") << "one\r\ntwo\x1b[5;10H" << times("\x1b[33m\xc3\xbc\x1b[0m\r\n", 400) << 0 << true;
    QTest::newRow("styled, a busy bottom row") << "\x1b[24;1H\x1b[7mprompt$ \x1b[0m" << times("\x1b[35mbusy\x1b[0m\r\n", 400) << 0 << true;
    QTest::newRow("long styled lines") << "" << times("\x1b[32m" + QByteArray(78, 'l') + "\r\n", 300) << 0 << true;
    QTest::newRow("accented lines all but the width") << "" << times("\x1b[32m" + QByteArray("\xc3\xa9").repeated(79) + "\r\n", 300) << 0 << true;
    QTest::newRow("accented lines of the width") << "" << times("\x1b[32m" + QByteArray("\xc3\xa9").repeated(80) + "\r\n", 300) << 0 << false;
    QTest::newRow("wide lines of the width") << "" << times("\x1b[32m" + QByteArray("\xe6\xbc\xa2").repeated(40) + "\r\n", 300) << 0 << false;
    QTest::newRow("styled lines of the width") << "" << times("\x1b[32m" + QByteArray(80, 'l') + "\r\n", 300) << 0 << false;
    QTest::newRow("styled bare line feeds") << "" << times("\x1b[33mab\n", 400) << 0 << false;
    QTest::newRow("styled, a cursor move among them") << "" << times("\x1b[36mx\r\n", 200) + "\x1b[3;3H" + times("\x1b[36my\r\n", 200) << 0 << false;
    QTest::newRow("styled, scrolled back") << "" << times("\x1b[31mback\x1b[0m\r\n", 400) << 0 << true;
    for (int seed = 1; seed <= 8; ++seed) {
        std::mt19937 rnd(static_cast<uint32_t>(seed + 100));
        const char *pieces[] = {"\x1b[31m", "\x1b[1;44m", "\x1b[0m", "\x1b[38;5;123m", "\x1b[48;2;9;8;7m", "\x1b[2m", "\x1b[22m",
                                "\xc3\xa9", "\xe6\xbc\xa2", "\xf0\x9f\x99\x82", "e\xcc\x81", "word", " ", "\x1b[m"};
        QByteArray text;
        while (text.size() < 40000) {
            const int n = int(rnd() % 14);
            for (int i = 0; i < n; ++i)
                text += pieces[rnd() % std::size(pieces)];
            text += rnd() % 8 ? "\r\n" : "\r";
        }
        QTest::addRow("random styled %d", seed) << "" << text << seed << true;
        // In writes of a few lines each, as a pty hands them over.
        QTest::addRow("random styled %d in small writes", seed) << "" << text << seed + 1000 << true;
    }
    for (int seed = 1; seed <= 12; ++seed) {
        std::mt19937 rnd(static_cast<uint32_t>(seed));
        QByteArray text;
        while (text.size() < 40000) {
            const int n = int(rnd() % 170);
            for (int i = 0; i < n; ++i)
                text += char(0x20 + rnd() % 95);
            const int end = int(rnd() % 10);
            text += end < 6 ? "\r\n" : end < 8 ? "\n" : end < 9 ? "\r" : "";
        }
        QTest::addRow("random %d", seed) << (seed % 3 ? "" : "\x1b[32;45m") << text << seed << true;
    }
}

void TstTerminalView::jumpScrollKeepsEveryLine()
{
    QFETCH(QString, before);
    QFETCH(QByteArray, text);
    QFETCH(int, seed);
    QFETCH(bool, quick);
    VTermEmulator fast(80, 24), lineByLine(80, 24);
    lineByLine.jumpScroll = false;
    TerminalView view(&fast);
    view.resize(int(10 + 80 * view.cellWidth()) + 1, 4 + 24 * view.cellHeight());
    for (VTermEmulator *e : {&fast, &lineByLine}) {
        e->resize(80, 24, 8, 16);
        e->write(QStringLiteral("history\r\n").repeated(30) + before);
    }
    const bool back = QByteArray(QTest::currentDataTag()).endsWith("scrolled back");
    if (back)
        view.setScrollOffset(10);
    std::mt19937 rnd(static_cast<uint32_t>(seed));
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype n = seed ? qsizetype(1 + rnd() % (seed > 1000 ? 600 : 20000)) : text.size();
        fast.writeBytes(text.constData() + at, size_t(std::min(n, text.size() - at)));
        lineByLine.writeBytes(text.constData() + at, size_t(std::min(n, text.size() - at)));
        at += n;
    }
    QCOMPARE(fast.jumpScrolls() > 0, quick);
    QCOMPARE(lineByLine.jumpScrolls(), 0);
    QCOMPARE(fast.scrollbackSize(), lineByLine.scrollbackSize());
    QCOMPARE(fast.cursor(), lineByLine.cursor());
    for (int line = 0; line < fast.scrollbackSize() + 24; ++line) {
        for (int col = 0; col < 80; ++col) {
            const TermCell a = fast.cellAt(line, col), b = lineByLine.cellAt(line, col);
            const bool same = std::equal(std::begin(a.chars), std::end(a.chars), std::begin(b.chars)) && a.width == b.width &&
                              a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.strike == b.strike &&
                              a.reverse == b.reverse && a.dim == b.dim && a.fg == b.fg && a.bg == b.bg &&
                              a.defaultFg == b.defaultFg && a.defaultBg == b.defaultBg;
            if (!same)
                QFAIL(qPrintable(QStringLiteral("line %1 of %2, column %3: \"%4\" beside \"%5\"")
                                     .arg(line)
                                     .arg(fast.scrollbackSize())
                                     .arg(col)
                                     .arg(fast.lineText(line), lineByLine.lineText(line))));
        }
    }
    if (back)
        QCOMPARE(view.scrollOffset(), std::min(10 + int(text.count('\n')), fast.scrollbackSize()));
}

QTEST_MAIN(TstTerminalView)
#include "tst_terminal_view.moc"
