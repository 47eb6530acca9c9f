// Stored texts the in-session toolbar reads back: the local "remoteMenubarState" (the pin), and
// the peer's docking keys with the local drag limits as the docking sync gets them (edge,
// drag-x, frac, left and right limits, each possibly absent). Checks beyond "no crash": a pin
// that does not decode says why; the docked fraction is finite and within 0..1, its text reads
// back to the same value, and the toolbar placed with it lies inside the page; a stored fraction
// that reads as a number is written back as a text that reads as the same number.
//
// Input: a mode byte, then for the pin the text; for docking a flags byte (bit 0: multi-edge
// docking, bits 1..5: which of the five texts are absent), then five length-prefixed pieces; for
// a fraction the text.
#include "desktop/widgets/toolbar/toolbar_docking.h"
#include "desktop/widgets/toolbar/toolbar_state.h"
#include "support/fuzz_app.h"

#include <cmath>
#include <cstdlib>

using namespace vm;

namespace {
std::optional<QString> text(fuzzsupport::Reader &in, bool absent)
{
    const QString t = QString::fromUtf8(in.piece(256));
    if (absent)
        return std::nullopt;
    return t;
}

void pin(const QByteArray &bytes)
{
    QString error;
    const auto p = decodeToolbarPin(QString::fromUtf8(bytes), &error);
    if (!p && error.isEmpty())
        std::abort();
}

void docking(fuzzsupport::Reader &in)
{
    const uint8_t flags = in.byte();
    const bool multiEdge = flags & 1;
    const auto edgeText = text(in, flags & 2);
    const auto dragX = text(in, flags & 4);
    const auto frac = text(in, flags & 8);
    const auto left = text(in, flags & 16);
    const auto right = text(in, flags & 32);
    // Without multi-edge docking the sync always docks at the top.
    const _ToolbarEdge edge = multiEdge ? _parseToolbarEdge(edgeText) : _ToolbarEdge::top;
    if (_parseToolbarEdge(toolbarEdgeName(edge)) != edge)
        std::abort();
    const double f = _dockedFraction(edge, dragX, multiEdge, frac, left, right);
    if (!std::isfinite(f) || f < 0 || f > 1)
        std::abort();
    if (parseFraction(fractionText(f)) != f)
        std::abort();
    // A toolbar that fits the page is placed inside it.
    const QSizeF page(1280, 720);
    const QSizeF size = _toolbarSizeForEdge(edge, std::nullopt);
    const QPointF at = placeByAlignment(_alignmentForEdge(edge, f), page, size);
    if (!(at.x() >= -1e-9 && at.y() >= -1e-9 && at.x() + size.width() <= page.width() + 1e-9 &&
          at.y() + size.height() <= page.height() + 1e-9))
        std::abort();
    const auto [l, r] = dragLimits(left, right);
    if (!(0 <= l && l <= r && r <= 1))
        std::abort();
}

void fraction(const QByteArray &bytes)
{
    const auto v = parseFraction(QString::fromUtf8(bytes));
    if (v && parseFraction(fractionText(*v)) != v)
        std::abort();
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, false);
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    switch (in.byte() % 3) {
    case 0:
        pin(in.rest());
        break;
    case 1:
        docking(in);
        break;
    default:
        fraction(in.rest());
        break;
    }
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
