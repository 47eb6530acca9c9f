/*
 * Turns stored texts into a toolbar position, and a pointer position back into an edge and a
 * fraction along it. Stored texts come in through _dockedFraction, which picks the raw fraction,
 * parses it and clamps it to the limits. The result becomes a place either directly as an offset
 * or through an alignment and placeByAlignment, and both routes give the same point. The
 * per-session cache is the only state kept between calls; the other functions depend on their
 * arguments alone.
 */
#include "desktop/widgets/toolbar/toolbar_docking.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace vm {

QString toolbarEdgeName(_ToolbarEdge e)
{
    switch (e) {
    case _ToolbarEdge::right:
        return QStringLiteral("right");
    case _ToolbarEdge::bottom:
        return QStringLiteral("bottom");
    case _ToolbarEdge::left:
        return QStringLiteral("left");
    case _ToolbarEdge::top:
        break;
    }
    return QStringLiteral("top");
}

// The prefixed form does not read back: _parseToolbarEdge compares whole texts, so
// "_ToolbarEdge.left" would come out as top.
QString toolbarEdgeText(_ToolbarEdge e) { return QStringLiteral("_ToolbarEdge.") + toolbarEdgeName(e); }

_ToolbarEdge _parseToolbarEdge(const std::optional<QString> &text)
{
    if (!text)
        return _ToolbarEdge::top;
    if (*text == QLatin1String("right"))
        return _ToolbarEdge::right;
    if (*text == QLatin1String("bottom"))
        return _ToolbarEdge::bottom;
    if (*text == QLatin1String("left"))
        return _ToolbarEdge::left;
    return _ToolbarEdge::top;
}

QString fractionText(double v)
{
    // to_chars would write "inf" or "nan" here, which parseFraction refuses, so the middle is
    // written instead.
    if (!std::isfinite(v))
        return QStringLiteral("0.5");
    // Room for the longest fixed-point text of a double (a tiny value has 320-odd digits).
    std::array<char, 512> buf {};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    if (r.ec != std::errc())
        return QStringLiteral("0.5");
    QString s = QString::fromLatin1(buf.data(), int(r.ptr - buf.data()));
    // The shortest fixed form of a whole number has no point: 1 is written as "1" and becomes
    // "1.0".
    if (!s.contains(QLatin1Char('.')))
        s += QStringLiteral(".0");
    return s;
}

std::optional<double> parseFraction(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString t = text->trimmed();
    // Exact for every text fractionText writes, however long (the toolkit's own conversion
    // misreads long fixed-point texts of tiny values); the lenient parse takes the rest.
    const QByteArray latin = t.toLatin1();
    double v = 0;
    const auto r = std::from_chars(latin.constData(), latin.constData() + latin.size(), v);
    if (r.ec != std::errc() || r.ptr != latin.constData() + latin.size()) {
        bool ok = false;
        v = t.toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    // from_chars reads "inf" and "nan" without an error, so they have to be caught after the
    // parse.
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

namespace {
QHash<QString, _ToolbarDockingOptions> &dockingCache()
{
    // Lives for the whole run of the window instance; entries are never removed.
    static QHash<QString, _ToolbarDockingOptions> map;
    return map;
}
} // namespace

QString _toolbarDockingCacheKey(const QString &sessionText) { return sessionText; }

void _cacheToolbarDockingOptions(const QString &sessionText, const _ToolbarDockingOptions &o)
{
    dockingCache()[_toolbarDockingCacheKey(sessionText)] = o;
}

// Hands out a copy, so a later insertion that moves the map's entries cannot affect the caller.
std::optional<_ToolbarDockingOptions> _cachedToolbarDockingOptions(const QString &sessionText)
{
    const auto &m = dockingCache();
    const auto it = m.constFind(_toolbarDockingCacheKey(sessionText));
    if (it == m.constEnd())
        return std::nullopt;
    return *it;
}

// The stored limits apply to the top and bottom edges; along right and left the full length is
// open.
std::pair<double, double> _fractionBoundsForEdge(_ToolbarEdge edge, double left, double right)
{
    if (isHorizontalEdge(edge))
        return {left, right};
    return {0.0, 1.0};
}

// Chooses by presence, not by readability: with multiEdge a frac of "abc" is returned even when
// dragX holds a good number, and _dockedFraction then falls back to 0.5. dragX stands in for a
// missing frac at the top edge only.
QString _toolbarRawFraction(_ToolbarEdge edge, const std::optional<QString> &dragX, bool multiEdge,
                            const std::optional<QString> &frac)
{
    const auto nonEmpty = [](const std::optional<QString> &t) { return t && !t->isEmpty(); };
    if (multiEdge) {
        if (nonEmpty(frac))
            return *frac;
        if (edge == _ToolbarEdge::top && nonEmpty(dragX))
            return *dragX;
        return QStringLiteral("0.5");
    }
    return nonEmpty(dragX) ? *dragX : QStringLiteral("0.5");
}

// Maps 0..1 along the edge to -1..1, with the other axis fixed at the edge. Fraction 0.25 at the
// bottom gives (-0.5, 1); placeByAlignment turns -0.5 back into a quarter of the free width.
QPointF _alignmentForEdge(_ToolbarEdge edge, double fraction)
{
    const double t = 2 * fraction - 1;
    switch (edge) {
    case _ToolbarEdge::right:
        return {1, t};
    case _ToolbarEdge::bottom:
        return {t, 1};
    case _ToolbarEdge::left:
        return {-1, t};
    case _ToolbarEdge::top:
        break;
    }
    return {t, -1};
}

QSizeF _toolbarSizeForEdge(_ToolbarEdge edge, const std::optional<QSizeF> &size)
{
    const bool horizontal = isHorizontalEdge(edge);
    const QSizeF s = size ? *size : (horizontal ? QSizeF(360, 40) : QSizeF(40, 360));
    const double longer = std::max(s.width(), s.height()), shorter = std::min(s.width(), s.height());
    return horizontal ? QSizeF(longer, shorter) : QSizeF(shorter, longer);
}

// The fraction scales the free space, not the screen: on a 1000 wide screen a 360 wide toolbar at
// 0.25 starts at 640 * 0.25 = 160.
QPointF _toolbarOffsetForEdge(_ToolbarEdge edge, QSizeF screen, QSizeF size, double fraction)
{
    const double dw = screen.width() - size.width(), dh = screen.height() - size.height();
    switch (edge) {
    case _ToolbarEdge::right:
        return {dw, dh * fraction};
    case _ToolbarEdge::bottom:
        return {dw * fraction, dh};
    case _ToolbarEdge::left:
        return {0, dh * fraction};
    case _ToolbarEdge::top:
        break;
    }
    return {dw * fraction, 0};
}

// The inverse of _toolbarOffsetForEdge along one axis. With pointer 260, grab 100, extent 1000 and
// toolbar 360 it gives 160 / 640 = 0.25. A toolbar that fills or exceeds the extent has no room to
// move, so 0.5 is used and then clamped like any other value.
double _fractionForAlignedDrag(double pointer, double grab, double lower, double extent, double upper,
                               double toolbarExtent)
{
    const double free = extent - toolbarExtent;
    const double raw = free > 0 ? (pointer - grab) / free : 0.5;
    // Clamped by hand: bounds read from the stores need not be ordered.
    if (raw < lower)
        return lower;
    if (raw > upper)
        return upper;
    return raw;
}

_ToolbarEdge _nearestToolbarEdge(QPointF pointer, QSizeF screen, bool multiEdge, _ToolbarEdge committed,
                                 std::optional<_ToolbarEdge> preview)
{
    if (!multiEdge)
        return committed;
    const std::array<_ToolbarEdge, 4> order {_ToolbarEdge::top, _ToolbarEdge::right, _ToolbarEdge::bottom,
                                             _ToolbarEdge::left};
    const std::array<double, 4> raw {pointer.y(), screen.width() - pointer.x(), screen.height() - pointer.y(),
                                     pointer.x()};
    _ToolbarEdge best = order[0];
    double bestDistance = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        // The bonus keeps the preview from flickering between edges near a corner: 100 from the
        // top and 130 from the left with left as preview compares 100 with 80, so left stays. On a
        // tie the earlier edge in the order wins.
        const double d = raw[i] - (preview == order[i] ? 50 : 0);
        if (i == 0 || d < bestDistance) {
            best = order[i];
            bestDistance = d;
        }
    }
    return best;
}

QPointF placeByAlignment(QPointF a, QSizeF screen, QSizeF size)
{
    return {(screen.width() - size.width()) * (a.x() + 1) / 2, (screen.height() - size.height()) * (a.y() + 1) / 2};
}

std::pair<double, double> dragLimits(const std::optional<QString> &left, const std::optional<QString> &right)
{
    const double l = std::clamp(parseFraction(left).value_or(0.0), 0.0, 1.0);
    const double r = std::clamp(parseFraction(right).value_or(1.0), 0.0, 1.0);
    // Compared after clamping, so "1.2" and "1.5" both become 1 and count as an empty range.
    if (l >= r)
        return {0.0, 1.0};
    return {l, r};
}

double _dockedFraction(_ToolbarEdge edge, const std::optional<QString> &dragX, bool multiEdge,
                       const std::optional<QString> &frac, const std::optional<QString> &left,
                       const std::optional<QString> &right)
{
    const QString raw = _toolbarRawFraction(edge, dragX, multiEdge, frac);
    const auto [l, r] = dragLimits(left, right);
    const auto [lower, upper] = _fractionBoundsForEdge(edge, l, r);
    // std::clamp needs ordered bounds; dragLimits guarantees them.
    return std::clamp(parseFraction(raw).value_or(0.5), lower, upper);
}

} // namespace vm
