/*
 * Answers questions about a peer from the values stored in its `PeerInfo`, without changing them.
 * Flags, names and counts are read out of the loosely typed `platformAdditions`, and a missing or
 * wrongly typed entry gives false, zero or an empty list. Display lookups index `displays`, by
 * default with `currentDisplay`, and return copies; they differ in what an index outside the list
 * gives.
 */
#include "models/session/peer_info.h"
#include "utils/json_parse.h"

#include <algorithm>
#include <cmath>

namespace vm {

namespace {
// The type is checked before `get`, which throws on a mismatch; the string "true" or the number 1
// therefore counts as false.
bool additionFlag(const Json &m, const char *key)
{
    const auto it = m.find(key);
    return it != m.end() && it->is_boolean() && it->get<bool>();
}
} // namespace

// An original size of 1280 x 720 at scale 1.5 matches a current size of 1920 x 1080. The default
// original size of -1 matches no positive size.
bool Display::isOriginalResolution() const
{
    const double s = scale > 1 ? scale : 1;
    return width == int(std::lround(originalWidth * s)) && height == int(std::lround(originalHeight * s));
}

bool PeerInfo::isWayland() const { return additionFlag(platformAdditions, "is_wayland"); }
bool PeerInfo::isHeadless() const { return additionFlag(platformAdditions, "headless"); }
// Only a Windows peer has to report the flag; a peer on another platform counts as installed.
bool PeerInfo::isInstalled() const
{
    return platform != QLatin1String("Windows") || additionFlag(platformAdditions, "is_installed");
}
bool PeerInfo::isTessalineIdd() const
{
    const auto it = platformAdditions.find("idd_impl");
    return it != platformAdditions.end() && it->is_string() && it->get<std::string>() == "tessaline_idd";
}
bool PeerInfo::isVelmoranIdd() const
{
    const auto it = platformAdditions.find("idd_impl");
    return it != platformAdditions.end() && it->is_string() && it->get<std::string>() == "velmoran_idd";
}
int PeerInfo::tessalineVirtualDisplayCount() const
{
    const auto it = platformAdditions.find("tessaline_virtual_displays");
    return it != platformAdditions.end() ? vmjson::toInt32(*it).value_or(0) : 0;
}
// Entries that do not convert to an int are skipped, so the result can be shorter than the
// reported array.
std::vector<int> PeerInfo::VelmoranVirtualDisplays() const
{
    std::vector<int> out;
    const auto it = platformAdditions.find("velmoran_virtual_displays");
    if (it != platformAdditions.end() && it->is_array())
        for (const auto &v : *it)
            if (const auto d = vmjson::toInt32(v))
                out.push_back(*d);
    return out;
}
bool PeerInfo::cursorEmbedded() const
{
    const auto d = tryGetDisplay();
    return d && d->cursorEmbedded;
}
// Any index outside the list, -1 for all displays included, falls back to the first display, so
// `cursorEmbedded` then speaks for that one.
std::optional<Display> PeerInfo::tryGetDisplay() const
{
    if (displays.empty())
        return std::nullopt;
    if (currentDisplay < 0 || size_t(currentDisplay) >= displays.size())
        return displays.front();
    return displays[size_t(currentDisplay)];
}
// With two displays, -1 gives both, 1 gives the second and 2 gives none; unlike `tryGetDisplay`
// there is no fallback.
std::vector<Display> PeerInfo::getCurDisplays() const
{
    if (currentDisplay == -1)
        return displays;
    if (currentDisplay >= 0 && size_t(currentDisplay) < displays.size())
        return {displays[size_t(currentDisplay)]};
    return {};
}
std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const
{
    const int d = display.value_or(currentDisplay);
    if (displays.empty() || d < 0 || size_t(d) >= displays.size())
        return std::nullopt;
    return displays[size_t(d)];
}
std::optional<QRectF> PeerInfo::getDisplayRect(int display) const
{
    const auto d = tryGetDisplayIfNotAllDisplay(display);
    if (!d)
        return std::nullopt;
    return QRectF(d->x, d->y, d->width, d->height);
}
double PeerInfo::scaleOfDisplay(int display) const
{
    if (display < 0 || size_t(display) >= displays.size())
        return 1;
    const double s = displays[size_t(display)].scale;
    return s > 1 ? s : 1;
}

// Only sizes are scaled, not positions: 1920 x 1080 at x 0 beside 3840 x 2160 at x 1920 with scale
// 2 gives 3840 x 1080 scaled, 5760 x 2160 unscaled.
std::optional<QRectF> displaysRectOf(const std::vector<Display> &displays, bool scaled)
{
    if (displays.empty())
        return std::nullopt;
    double l = 0, t = 0, r = 0, b = 0;
    bool first = true;
    for (const auto &d : displays) {
        double w = d.width, h = d.height;
        if (scaled) {
            const double s = std::max(1.0, d.scale);
            w = std::floor(w / s);
            h = std::floor(h / s);
        }
        // The first display seeds the edges; starting from zero would pull the point (0, 0) into a
        // layout that lies elsewhere.
        if (first) {
            l = d.x, t = d.y, r = d.x + w, b = d.y + h;
            first = false;
        } else {
            l = std::min(l, d.x), t = std::min(t, d.y), r = std::max(r, d.x + w), b = std::max(b, d.y + h);
        }
    }
    return QRectF(QPointF(l, t), QPointF(r, b));
}

} // namespace vm
