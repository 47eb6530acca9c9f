// Where the in-session toolbar docks: the edge, the fraction along it, their stored texts, the
// per-session cache of the last applied choice, and the geometry of placing and dragging it.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <utility>

namespace vm {

enum class _ToolbarEdge { top, right, bottom, left };

/// "top", "right", "bottom" or "left".
QString toolbarEdgeName(_ToolbarEdge e);
/// "_ToolbarEdge." and the member name.
QString toolbarEdgeText(_ToolbarEdge e);
/// Any text but "right", "bottom" or "left" (also none) reads as top.
_ToolbarEdge _parseToolbarEdge(const std::optional<QString> &text);
inline bool isHorizontalEdge(_ToolbarEdge e) { return e == _ToolbarEdge::top || e == _ToolbarEdge::bottom; }

/// The shortest decimal text that reads back to the same value, with a digit after the point
/// ("0.5", "1.0", "0.25").
QString fractionText(double v);
/// A lenient number parse of a stored text; none when it is unreadable or not finite (so a
/// stored "inf" or "nan" can never place the toolbar off the page).
std::optional<double> parseFraction(const std::optional<QString> &text);

struct _ToolbarDockingOptions {
    _ToolbarEdge edge = _ToolbarEdge::top;
    double fraction = 0.5;
    bool multiEdge = false;
};

/// The map's key for a session: its identifier's text.
QString _toolbarDockingCacheKey(const QString &sessionText);
void _cacheToolbarDockingOptions(const QString &sessionText, const _ToolbarDockingOptions &o);
std::optional<_ToolbarDockingOptions> _cachedToolbarDockingOptions(const QString &sessionText);

// The pure geometry of docking.
std::pair<double, double> _fractionBoundsForEdge(_ToolbarEdge edge, double left, double right);
QString _toolbarRawFraction(_ToolbarEdge edge, const std::optional<QString> &dragX, bool multiEdge,
                            const std::optional<QString> &frac);
/// (-1..1, -1..1): where the toolbar sits in the page area.
QPointF _alignmentForEdge(_ToolbarEdge edge, double fraction);
/// The size turned to suit the edge (absent: 360 × 40 along the edge).
QSizeF _toolbarSizeForEdge(_ToolbarEdge edge, const std::optional<QSizeF> &size);
QPointF _toolbarOffsetForEdge(_ToolbarEdge edge, QSizeF screen, QSizeF size, double fraction);
double _fractionForAlignedDrag(double pointer, double grab, double lower, double extent, double upper,
                               double toolbarExtent);
/// The nearest edge to the pointer; the current preview edge has 50 units of advantage.
_ToolbarEdge _nearestToolbarEdge(QPointF pointer, QSizeF screen, bool multiEdge, _ToolbarEdge committed,
                                 std::optional<_ToolbarEdge> preview);
/// The top-left corner inside `screen` of a child of `size` placed at an alignment.
QPointF placeByAlignment(QPointF alignment, QSizeF screen, QSizeF size);

/// Limits read from the stored texts: unreadable ones give 0 and 1, readable ones are kept
/// within 0..1 (a limit past the page's ends would let the toolbar leave it); a pair with left
/// not below right is unusable and also gives 0 and 1.
std::pair<double, double> dragLimits(const std::optional<QString> &left, const std::optional<QString> &right);

/// The fraction the docking sync applies from what it read: the raw fraction text for the edge
/// (unreadable: 0.5) clamped to the edge's bounds from the stored limits. Always within 0..1.
double _dockedFraction(_ToolbarEdge edge, const std::optional<QString> &dragX, bool multiEdge,
                       const std::optional<QString> &frac, const std::optional<QString> &left,
                       const std::optional<QString> &right);

} // namespace vm
