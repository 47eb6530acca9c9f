// The toolbar's docking geometry and stored texts: fractions read and written, edges parsed,
// the raw fraction chosen, placement, the drag's fraction with its limits, the nearest edge with
// its hysteresis, and the pin choice decoded from its stored text.
#include "desktop/widgets/toolbar/toolbar_docking.h"
#include "desktop/widgets/toolbar/toolbar_state.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace vm;

namespace {
// Gives a present text, so t("") stands for a stored but empty value, while none below stands for
// no stored value at all. Rows use both because the functions under test take an optional and must
// cope with each.
std::optional<QString> t(const char *s) { return QString::fromUtf8(s); }
// It has the exact type of the text columns. Qt Test checks the type of what is streamed into a
// row, so a bare std::nullopt could not be used in its place.
const std::optional<QString> none;
} // namespace

// Qt Test runs each test slot once per row of the slot named with _data after it, and QFETCH finds
// a value by the column's name and type, so a renamed or retyped column must be changed in both.
// The tables follow a stored text on its way to a position: text to number or edge, choice of the
// source text, limits, then size and offset. The class has no fields; only the last test depends
// on state kept between calls, the cache of docking options.
class TstToolbarDocking : public QObject {
    Q_OBJECT
private slots:
    void fractionTexts_data();
    void fractionTexts();
    void storedFractions_data();
    void storedFractions();
    void edges_data();
    void edges();
    void rawFraction_data();
    void rawFraction();
    void placement_data();
    void placement();
    void alignedDrag_data();
    void alignedDrag();
    void nearestEdge_data();
    void nearestEdge();
    void limits_data();
    void limits();
    void dockedFraction_data();
    void dockedFraction();
    void pinDecoding_data();
    void pinDecoding();
    void cacheKeepsOneEntryPerSession();
};

void TstToolbarDocking::fractionTexts_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("half") << 0.5 << "0.5";
    QTest::newRow("one keeps a digit after the point") << 1.0 << "1.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    QTest::newRow("quarter") << 0.25 << "0.25";
    // The double nearest to this sum is not the one nearest to 0.3, so the text needs all 17
    // digits. A shorter "0.3" would read back as a different value and break the round trip.
    QTest::newRow("shortest round trip") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("a third") << 1.0 / 3 << "0.3333333333333333";
    // arg() pads "1" with zeros to a width of 70, which gives 69 zeros and then the 1 after the
    // point. The value must come out in fixed notation, never as "1e-70".
    QTest::newRow("tiny: every digit") << 1e-70 << QString("0.%1").arg("1", 70, QLatin1Char('0'));
    QTest::newRow("large") << 1e20 << "100000000000000000000.0";
}

// Checks both directions for each row, so a change to the writer that the reader cannot follow
// fails here even if the new text looks reasonable.
void TstToolbarDocking::fractionTexts()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(fractionText(value), text);
    // It reads back to the same value.
    QCOMPARE(parseFraction(text), std::optional<double>(value));
}

void TstToolbarDocking::storedFractions_data()
{
    QTest::addColumn<std::optional<QString>>("text");
    QTest::addColumn<std::optional<double>>("value");
    QTest::newRow("plain") << t("0.25") << std::optional<double>(0.25);
    QTest::newRow("blanks around") << t(" 0.75 ") << std::optional<double>(0.75);
    QTest::newRow("exponent") << t("5e-1") << std::optional<double>(0.5);
    // The parser only decides whether the text is a finite number. Keeping it within the page is a
    // later step, which the dockedFraction rows cover.
    QTest::newRow("outside the page is still a number") << t("1.7") << std::optional<double>(1.7);
    QTest::newRow("absent") << none << std::optional<double>();
    QTest::newRow("empty") << t("") << std::optional<double>();
    QTest::newRow("words") << t("left") << std::optional<double>();
    // Not finite: unreadable, so the toolbar can never be placed off the page.
    QTest::newRow("infinity") << t("inf") << std::optional<double>();
    QTest::newRow("minus infinity") << t("-inf") << std::optional<double>();
    QTest::newRow("nan") << t("nan") << std::optional<double>();
    // The largest double is about 1.8e308, so this text has the form of a number but no finite
    // value. It has to read as absent, not as infinity.
    QTest::newRow("overflow") << t("1e400") << std::optional<double>();
    QTest::newRow("plus sign") << t("+0.5") << std::optional<double>(0.5);
    // What the program writes for the smallest fraction: 320-odd digits, read back exactly.
    const double tiny = std::numeric_limits<double>::denorm_min();
    // The text is made with fractionText instead of being written out, so this row also ties the
    // reader to the writer at the smallest positive double. A reader with a fixed length limit
    // would fail it.
    QTest::newRow("long fixed text of a tiny value") << std::optional<QString>(fractionText(tiny))
                                                     << std::optional<double>(tiny);
}

// Comparing the optionals checks presence and value together, and compares the numbers exactly.
// QCOMPARE on two plain doubles would allow a small relative difference.
void TstToolbarDocking::storedFractions()
{
    QFETCH(std::optional<QString>, text);
    QFETCH(std::optional<double>, value);
    QCOMPARE(parseFraction(text), value);
}

void TstToolbarDocking::edges_data()
{
    QTest::addColumn<std::optional<QString>>("text");
    QTest::addColumn<_ToolbarEdge>("edge");
    QTest::newRow("top") << t("top") << _ToolbarEdge::top;
    QTest::newRow("right") << t("right") << _ToolbarEdge::right;
    QTest::newRow("bottom") << t("bottom") << _ToolbarEdge::bottom;
    QTest::newRow("left") << t("left") << _ToolbarEdge::left;
    // From here on no text matches, and each row expects top as the fallback.
    QTest::newRow("empty") << t("") << _ToolbarEdge::top;
    QTest::newRow("absent") << none << _ToolbarEdge::top;
    QTest::newRow("case matters") << t("Left") << _ToolbarEdge::top;
    // The text names left on purpose: had it named top, the fallback and a real match would give
    // the same result and the row would prove nothing.
    QTest::newRow("enum text is not stored text") << t("_ToolbarEdge.left") << _ToolbarEdge::top;
}

// The round trip starts from the parsed edge and not from the row's text, so it also holds for the
// fallback rows, where the text itself is not a valid name.
void TstToolbarDocking::edges()
{
    QFETCH(std::optional<QString>, text);
    QFETCH(_ToolbarEdge, edge);
    QCOMPARE(_parseToolbarEdge(text), edge);
    // The stored name reads back to its edge.
    QCOMPARE(_parseToolbarEdge(toolbarEdgeName(edge)), edge);
    // An edge has two texts: the stored name, which parses, and this prefixed one, which does not.
    // Storing the prefixed one would bring the toolbar back at the top.
    QVERIFY(toolbarEdgeText(edge).startsWith("_ToolbarEdge."));
}

// The function only picks which text to use, so the result is compared as text and nothing is
// parsed yet. With a single edge only drag-x counts; with several edges frac comes first, and
// drag-x steps in for the top edge alone. An empty text counts like an absent one, and "0.5" is
// the last resort.
void TstToolbarDocking::rawFraction_data()
{
    QTest::addColumn<_ToolbarEdge>("edge");
    QTest::addColumn<std::optional<QString>>("dragX");
    QTest::addColumn<bool>("multiEdge");
    QTest::addColumn<std::optional<QString>>("frac");
    QTest::addColumn<QString>("raw");
    // A frac of "0.9" is present but must be ignored while only the top edge is in use.
    QTest::newRow("top only: drag-x") << _ToolbarEdge::top << t("0.25") << false << t("0.9") << "0.25";
    QTest::newRow("top only: none") << _ToolbarEdge::top << none << false << t("0.9") << "0.5";
    QTest::newRow("top only: empty drag-x") << _ToolbarEdge::top << t("") << false << none << "0.5";
    QTest::newRow("multi: frac first") << _ToolbarEdge::top << t("0.25") << true << t("0.9") << "0.9";
    // Here frac is present but empty. It must not be returned as it is, so the choice moves on to
    // drag-x.
    QTest::newRow("multi top: drag-x fallback") << _ToolbarEdge::top << t("0.25") << true << t("") << "0.25";
    // drag-x holds a value, yet it is not carried over to this edge, so the toolbar starts in the
    // middle.
    QTest::newRow("multi left: no fallback") << _ToolbarEdge::left << t("0.25") << true << none << "0.5";
    QTest::newRow("multi bottom: no fallback") << _ToolbarEdge::bottom << t("0.25") << true << none << "0.5";
}

void TstToolbarDocking::rawFraction()
{
    QFETCH(_ToolbarEdge, edge);
    QFETCH(std::optional<QString>, dragX);
    QFETCH(bool, multiEdge);
    QFETCH(std::optional<QString>, frac);
    QFETCH(QString, raw);
    QCOMPARE(_toolbarRawFraction(edge, dragX, multiEdge, frac), raw);
}

// The size is laid with its long side along the edge. The offset along the edge is the free length
// times the fraction, and the alignment on the same axis is 2 * fraction - 1, which runs from -1
// to 1. The other axis is fixed by the edge.
void TstToolbarDocking::placement_data()
{
    QTest::addColumn<_ToolbarEdge>("edge");
    QTest::addColumn<std::optional<double>>("w");
    QTest::addColumn<std::optional<double>>("h");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<QPointF>("alignment");
    // Stands for a toolbar that has not been measured, for which 360 by 40 is used. The free
    // length at the top is then 1000 - 360 = 640, and half of it gives the offset 320.
    const std::optional<double> no;
    // Screen 1000 × 600.
    QTest::newRow("top default size, centred") << _ToolbarEdge::top << no << no << 0.5 << QSizeF(360, 40)
                                              << QPointF(320, 0) << QPointF(0, -1);
    QTest::newRow("top measured, left end") << _ToolbarEdge::top << std::optional<double>(300) << std::optional<double>(60)
                                           << 0.0 << QSizeF(300, 60) << QPointF(0, 0) << QPointF(-1, -1);
    // The measured 300 by 60 becomes 60 by 300. It touches the right side at 1000 - 60 = 940, and
    // the fraction 1 puts it at the end of the free height, 600 - 300 = 300.
    QTest::newRow("right turns the size") << _ToolbarEdge::right << std::optional<double>(300) << std::optional<double>(60)
                                          << 1.0 << QSizeF(60, 300) << QPointF(940, 300) << QPointF(1, 1);
    // The measured size is upright here and has to be turned to lie flat, so the turn depends on
    // the edge and on the size, not on the edge alone. The offset is (1000 - 300) * 0.25 = 175
    // across and 600 - 60 = 540 down; the alignment is 2 * 0.25 - 1 = -0.5.
    QTest::newRow("bottom a quarter") << _ToolbarEdge::bottom << std::optional<double>(60) << std::optional<double>(300)
                                      << 0.25 << QSizeF(300, 60) << QPointF(175, 540) << QPointF(-0.5, 1);
    QTest::newRow("left default size") << _ToolbarEdge::left << no << no << 0.5 << QSizeF(40, 360) << QPointF(0, 120)
                                       << QPointF(-1, 0);
}

void TstToolbarDocking::placement()
{
    QFETCH(_ToolbarEdge, edge);
    QFETCH(std::optional<double>, w);
    QFETCH(std::optional<double>, h);
    QFETCH(double, fraction);
    QFETCH(QSizeF, size);
    QFETCH(QPointF, offset);
    QFETCH(QPointF, alignment);
    const QSizeF screen(1000, 600);
    // w and h are filled or left out together in every row. Only w is tested before both are read,
    // so a new row must not give w without h.
    const std::optional<QSizeF> measured = w ? std::optional<QSizeF>(QSizeF(*w, *h)) : std::nullopt;
    // The computed size, not the expected one, goes into the offset below, so the steps are
    // checked as a chain.
    const QSizeF s = _toolbarSizeForEdge(edge, measured);
    QCOMPARE(s, size);
    QCOMPARE(_toolbarOffsetForEdge(edge, screen, s, fraction), offset);
    QCOMPARE(_alignmentForEdge(edge, fraction), alignment);
    // Placing by the alignment lands on the same corner as the offset.
    QCOMPARE(placeByAlignment(_alignmentForEdge(edge, fraction), screen, s), offset);
}

// The fraction is (pointer - grab) / (extent - toolbar), held between lower and upper. grab is how
// far into the toolbar it was taken hold of, so the subtraction gives the toolbar's own start. The
// fraction column may hold the value before clamping.
void TstToolbarDocking::alignedDrag_data()
{
    QTest::addColumn<double>("pointer");
    QTest::addColumn<double>("grab");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<double>("extent");
    QTest::addColumn<double>("toolbar");
    QTest::addColumn<double>("fraction");
    // The toolbar starts at 500 - 180 = 320, and it can move over 1000 - 360 = 640, which gives
    // 0.5.
    QTest::newRow("middle") << 500.0 << 180.0 << 0.0 << 1.0 << 1000.0 << 360.0 << 320.0 / 640;
    QTest::newRow("far left clamps to the lower limit") << 10.0 << 180.0 << 0.0 << 1.0 << 1000.0 << 360.0 << 0.0;
    QTest::newRow("far right clamps to the upper limit") << 990.0 << 0.0 << 0.0 << 1.0 << 1000.0 << 360.0 << 1.0;
    // 576 / 640 = 0.9 lies above the upper limit 0.8. The next row is its mirror: 32 / 640 = 0.05
    // lies below 0.2.
    QTest::newRow("limits 0.2..0.8 clamp 0.9") << 576.0 + 0.0 << 0.0 << 0.2 << 0.8 << 1000.0 << 360.0 << 0.8;
    QTest::newRow("limits 0.2..0.8 clamp 0.05") << 32.0 << 0.0 << 0.2 << 0.8 << 1000.0 << 360.0 << 0.2;
    // The free length is 300 - 360 = -60, so dividing by it would turn the direction of the drag
    // around. The middle is used instead, whatever the pointer does.
    QTest::newRow("wider than the page: 0.5") << 300.0 << 100.0 << 0.0 << 1.0 << 300.0 << 360.0 << 0.5;
    // The limits still apply to the fixed middle: 0.5 is below 0.6, so 0.6 comes out.
    QTest::newRow("wider than the page: 0.5 clamped") << 300.0 << 100.0 << 0.6 << 0.9 << 300.0 << 360.0 << 0.6;
    // The free length is exactly 0 here, the case where the formula would divide by zero.
    QTest::newRow("exactly as wide: 0.5") << 10.0 << 0.0 << 0.0 << 1.0 << 360.0 << 360.0 << 0.5;
    // 280 / 240 is about 1.17, more than the limit 1. The test clamps the expected value, so 1 is
    // what must come out.
    QTest::newRow("side edge 0..1") << 300.0 << 20.0 << 0.0 << 1.0 << 600.0 << 360.0 << 280.0 / 240;
}

void TstToolbarDocking::alignedDrag()
{
    QFETCH(double, pointer);
    QFETCH(double, grab);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(double, extent);
    QFETCH(double, toolbar);
    QFETCH(double, fraction);
    // The page's extent stands between the two limits in the call, unlike in the table. All six
    // arguments are doubles, so the compiler would not notice a swap.
    const double got = _fractionForAlignedDrag(pointer, grab, lower, extent, upper, toolbar);
    QCOMPARE(got, std::clamp(fraction, lower, upper));
}

// The distances are y for top, 1000 - x for right, 600 - y for bottom and x for left. The smallest
// wins, after 50 is taken off the previewed edge so that a small movement of the pointer does not
// make the preview jump. On equal distances the edge that comes first in the order top, right,
// bottom, left is kept.
void TstToolbarDocking::nearestEdge_data()
{
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<bool>("multi");
    QTest::addColumn<int>("preview"); // -1: none
    QTest::addColumn<_ToolbarEdge>("edge");
    // Screen 1000 × 600; committed edge top.
    QTest::newRow("top only stays on the committed edge") << QPointF(990, 300) << false << 0 << _ToolbarEdge::top;
    QTest::newRow("nearest right") << QPointF(990, 300) << true << -1 << _ToolbarEdge::right;
    QTest::newRow("nearest bottom") << QPointF(500, 590) << true << -1 << _ToolbarEdge::bottom;
    QTest::newRow("nearest left") << QPointF(5, 300) << true << -1 << _ToolbarEdge::left;
    // Top 100 away, right 60 away: with top previewed, top counts 50 and wins.
    QTest::newRow("hysteresis keeps the preview") << QPointF(940, 100) << true << 0 << _ToolbarEdge::top;
    // Right more than 50 nearer than top: it wins even against the previewed top.
    QTest::newRow("more than 50 nearer wins") << QPointF(960, 100) << true << 0 << _ToolbarEdge::right;
    // Right is 1000 - 950 = 50 away, and top is 100 - 50 = 50 after its bonus, so this is a tie
    // and not a win for right.
    QTest::newRow("exactly 50 nearer: the earlier edge") << QPointF(950, 100) << true << 0 << _ToolbarEdge::top;
    QTest::newRow("tie without preview: top before right") << QPointF(900, 100) << true << -1 << _ToolbarEdge::top;
    // Right is 100 - 50 = 50 after its bonus and top is 80. Without the preview top would win, so
    // the row shows that the bonus is not tied to the first edge.
    QTest::newRow("preview right is kept") << QPointF(900, 80) << true << 1 << _ToolbarEdge::right;
}

void TstToolbarDocking::nearestEdge()
{
    QFETCH(QPointF, pointer);
    QFETCH(bool, multi);
    QFETCH(int, preview);
    QFETCH(_ToolbarEdge, edge);
    // The table keeps the preview as an int because -1 has to mean none. The others are cast
    // straight to the enum, so the rows rely on 0 being top and 1 being right.
    const std::optional<_ToolbarEdge> p = preview < 0 ? std::nullopt : std::optional<_ToolbarEdge>(_ToolbarEdge(preview));
    QCOMPARE(_nearestToolbarEdge(pointer, QSizeF(1000, 600), multi, _ToolbarEdge::top, p), edge);
}

// Each limit is read, replaced by its end of the page if unreadable, and kept within 0..1. If the
// lower one is then not below the upper one, the pair is dropped and the whole range 0..1 applies.
void TstToolbarDocking::limits_data()
{
    QTest::addColumn<std::optional<QString>>("left");
    QTest::addColumn<std::optional<QString>>("right");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::newRow("stored") << t("0.2") << t("0.8") << 0.2 << 0.8;
    QTest::newRow("unreadable") << t("x") << t("") << 0.0 << 1.0;
    QTest::newRow("absent") << none << none << 0.0 << 1.0;
    QTest::newRow("inverted pair limits nothing") << t("0.8") << t("0.2") << 0.0 << 1.0;
    QTest::newRow("not finite") << t("-inf") << t("inf") << 0.0 << 1.0;
    QTest::newRow("past the page's ends") << t("-0.5") << t("1.5") << 0.0 << 1.0;
    QTest::newRow("equal pair limits nothing") << t("0.5") << t("0.5") << 0.0 << 1.0;
    // 1.2 and 3 both become 1. Used as they are, they would pin the toolbar to the right end, so
    // the order has to be checked after the values are brought onto the page.
    QTest::newRow("both past the right end: equal once kept on the page") << t("1.2") << t("3") << 0.0 << 1.0;
}

void TstToolbarDocking::limits()
{
    QFETCH(std::optional<QString>, left);
    QFETCH(std::optional<QString>, right);
    QFETCH(double, lower);
    QFETCH(double, upper);
    // The pair goes on into the edge checks below, so those also run with the pairs that fell back
    // to 0 and 1.
    const auto [l, r] = dragLimits(left, right);
    QCOMPARE(l, lower);
    QCOMPARE(r, upper);
    // The side edges always use 0 and 1.
    QCOMPARE(_fractionBoundsForEdge(_ToolbarEdge::left, l, r), std::make_pair(0.0, 1.0));
    QCOMPARE(_fractionBoundsForEdge(_ToolbarEdge::right, l, r), std::make_pair(0.0, 1.0));
    QCOMPARE(_fractionBoundsForEdge(_ToolbarEdge::bottom, l, r), std::make_pair(l, r));
}

// What the docking sync applies from the texts it read: it never places the toolbar off the page.
void TstToolbarDocking::dockedFraction_data()
{
    QTest::addColumn<_ToolbarEdge>("edge");
    QTest::addColumn<bool>("multiEdge");
    QTest::addColumn<std::optional<QString>>("dragX");
    QTest::addColumn<std::optional<QString>>("frac");
    QTest::addColumn<std::optional<QString>>("left");
    QTest::addColumn<std::optional<QString>>("right");
    QTest::addColumn<double>("fraction");
    QTest::newRow("top from drag-x") << _ToolbarEdge::top << false << t("0.25") << none << none << none << 0.25;
    QTest::newRow("limits 0.2/0.8 clamp 0.9") << _ToolbarEdge::top << false << t("0.9") << none << t("0.2") << t("0.8")
                                              << 0.8;
    // The limits are readable and would cut 0.9 to 0.8, but they apply to the horizontal edges
    // only.
    QTest::newRow("side edge ignores the limits") << _ToolbarEdge::left << true << none << t("0.9") << t("0.2")
                                                  << t("0.8") << 0.9;
    // The limits are first brought onto the page, -3..5 becoming 0..1, and only then is 7 clamped
    // to them. Clamping to the stored limits would give 5, far outside the page.
    QTest::newRow("stored 7 with limits -3..5 stays on the page")
        << _ToolbarEdge::top << true << none << t("7") << t("-3") << t("5") << 1.0;
    QTest::newRow("stored -2 with limit -3 stays on the page")
        << _ToolbarEdge::bottom << true << none << t("-2") << t("-3") << none << 0.0;
    // "abc" is chosen as the raw text because it is not empty, and fails only when parsed. The
    // middle therefore has to be the fallback after parsing too, not just when no text is stored.
    QTest::newRow("unreadable: the middle") << _ToolbarEdge::top << false << t("abc") << none << none << none << 0.5;
    QTest::newRow("not finite: the middle") << _ToolbarEdge::right << true << none << t("nan") << none << none << 0.5;
}

void TstToolbarDocking::dockedFraction()
{
    QFETCH(_ToolbarEdge, edge);
    QFETCH(bool, multiEdge);
    QFETCH(std::optional<QString>, dragX);
    QFETCH(std::optional<QString>, frac);
    QFETCH(std::optional<QString>, left);
    QFETCH(std::optional<QString>, right);
    QFETCH(double, fraction);
    QCOMPARE(_dockedFraction(edge, dragX, multiEdge, frac, left, right), fraction);
}

// There are three outcomes: true, false, and no value for a text that cannot be used. An object
// without the pin is a valid choice of false, while a pin of the wrong type is an error and is not
// converted.
void TstToolbarDocking::pinDecoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<bool>>("pin");
    QTest::newRow("pinned") << R"({"pin":true})" << std::optional<bool>(true);
    QTest::newRow("unpinned") << R"({"pin":false})" << std::optional<bool>(false);
    QTest::newRow("missing pin is false") << R"({"other":1})" << std::optional<bool>(false);
    QTest::newRow("not JSON") << "{pin:" << std::optional<bool>();
    QTest::newRow("not an object") << "[true]" << std::optional<bool>();
    QTest::newRow("pin not a boolean") << R"({"pin":"true"})" << std::optional<bool>();
    QTest::newRow("pin a number") << R"({"pin":1})" << std::optional<bool>();
    // The brackets are never closed, so the text is no JSON at all. The decoder has to report that
    // as an ordinary error, however deep the nesting goes.
    QTest::newRow("deeply nested") << QString(200, '[') << std::optional<bool>();
}

void TstToolbarDocking::pinDecoding()
{
    QFETCH(QString, text);
    QFETCH(std::optional<bool>, pin);
    // Made anew for each row, so a message from an earlier row cannot make the check below pass.
    QString error;
    QCOMPARE(decodeToolbarPin(text, &error), pin);
    // The message and the value exclude each other: a caller may test either one to learn whether
    // decoding worked.
    QCOMPARE(error.isEmpty(), pin.has_value());
}

// A second write for a session replaces the whole entry, and a write for another session leaves it
// alone. The cache is not held by this class, so the first check needs "s1" not to have been used
// earlier in the run.
void TstToolbarDocking::cacheKeepsOneEntryPerSession()
{
    QVERIFY(!_cachedToolbarDockingOptions("s1"));
    _cacheToolbarDockingOptions("s1", {_ToolbarEdge::left, 0.3, true});
    // All three fields differ from the first write, so a partly updated entry would show up in the
    // comparisons below.
    _cacheToolbarDockingOptions("s1", {_ToolbarEdge::top, 0.7, false});
    _cacheToolbarDockingOptions("s2", {_ToolbarEdge::bottom, 0.1, true});
    const auto a = _cachedToolbarDockingOptions("s1");
    // Stops the test here if the entry is missing, before its fields are read through the
    // optional.
    QVERIFY(a);
    QCOMPARE(a->edge, _ToolbarEdge::top);
    QCOMPARE(a->fraction, 0.7);
    QCOMPARE(a->multiEdge, false);
    QCOMPARE(_cachedToolbarDockingOptions("s2")->edge, _ToolbarEdge::bottom);
}

// Runs with a core application and no window system, so tests added here cannot create widgets.
QTEST_GUILESS_MAIN(TstToolbarDocking)
#include "tst_toolbar_docking.moc"
