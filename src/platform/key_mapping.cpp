/*
 * Translates key codes and reads lock keys. Evdev codes and X keycodes both go through one lookup
 * table to a HID usage, while keysyms map straight to modifier keys. The lock state comes from a
 * private X connection opened on first use and shared by later calls; without X support or a
 * server it is reported as 0.
 */
#include "platform/key_mapping.h"

#include <QLoggingCategory>

#include <array>
#include <mutex>

#ifdef VELMORAN_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

Q_LOGGING_CATEGORY(lcKeys, "velmoran.keys")

namespace vm {

namespace {
// evdev code -> HID usage (keyboard page), as the kernel's HID driver maps them back.
constexpr std::pair<uint16_t, uint16_t> kEvdevToHid[] = {
    {1, 0x29},   {2, 0x1E},   {3, 0x1F},   {4, 0x20},   {5, 0x21},   {6, 0x22},   {7, 0x23},   {8, 0x24},
    {9, 0x25},   {10, 0x26},  {11, 0x27},  {12, 0x2D},  {13, 0x2E},  {14, 0x2A},  {15, 0x2B},  {16, 0x14},
    {17, 0x1A},  {18, 0x08},  {19, 0x15},  {20, 0x17},  {21, 0x1C},  {22, 0x18},  {23, 0x0C},  {24, 0x12},
    {25, 0x13},  {26, 0x2F},  {27, 0x30},  {28, 0x28},  {29, 0xE0},  {30, 0x04},  {31, 0x16},  {32, 0x07},
    {33, 0x09},  {34, 0x0A},  {35, 0x0B},  {36, 0x0D},  {37, 0x0E},  {38, 0x0F},  {39, 0x33},  {40, 0x34},
    {41, 0x35},  {42, 0xE1},  {43, 0x31},  {44, 0x1D},  {45, 0x1B},  {46, 0x06},  {47, 0x19},  {48, 0x05},
    {49, 0x11},  {50, 0x10},  {51, 0x36},  {52, 0x37},  {53, 0x38},  {54, 0xE5},  {55, 0x55},  {56, 0xE2},
    {57, 0x2C},  {58, 0x39},  {59, 0x3A},  {60, 0x3B},  {61, 0x3C},  {62, 0x3D},  {63, 0x3E},  {64, 0x3F},
    {65, 0x40},  {66, 0x41},  {67, 0x42},  {68, 0x43},  {69, 0x53},  {70, 0x47},  {71, 0x5F},  {72, 0x60},
    {73, 0x61},  {74, 0x56},  {75, 0x5C},  {76, 0x5D},  {77, 0x5E},  {78, 0x57},  {79, 0x59},  {80, 0x5A},
    {81, 0x5B},  {82, 0x62},  {83, 0x63},  {85, 0x94},  {86, 0x64},  {87, 0x44},  {88, 0x45},  {89, 0x87},
    {90, 0x92},  {91, 0x93},  {92, 0x8A},  {93, 0x88},  {94, 0x8B},  {95, 0x8C},  {96, 0x58},  {97, 0xE4},
    {98, 0x54},  {99, 0x46},  {100, 0xE6}, {102, 0x4A}, {103, 0x52}, {104, 0x4B}, {105, 0x50}, {106, 0x4F},
    {107, 0x4D}, {108, 0x51}, {109, 0x4E}, {110, 0x49}, {111, 0x4C}, {113, 0x7F}, {114, 0x81}, {115, 0x80},
    {116, 0x66}, {117, 0x67}, {119, 0x48}, {121, 0x85}, {122, 0x90}, {123, 0x91}, {124, 0x89}, {125, 0xE3},
    {126, 0xE7}, {127, 0x65}, {128, 0x78}, {129, 0x79}, {131, 0x7A}, {133, 0x7C}, {135, 0x7D}, {136, 0x7E},
    {137, 0x7B}, {138, 0x75}, {183, 0x68}, {184, 0x69}, {185, 0x6A}, {186, 0x6B}, {187, 0x6C}, {188, 0x6D},
    {189, 0x6E}, {190, 0x6F}, {191, 0x70}, {192, 0x71}, {193, 0x72}, {194, 0x73},
};

// Spreads the pair list into an array indexed by evdev code, built once on first use. Codes absent
// from the list, such as 84, stay 0, which callers read as "no usage". A code added to the list
// must stay below 256.
const std::array<uint16_t, 256> &evdevTable()
{
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t {};
        for (const auto &[e, h] : kEvdevToHid)
            t[e] = h;
        return t;
    }();
    return table;
}
} // namespace

uint32_t hidUsageFromEvdev(uint32_t evdev)
{
    if (evdev >= 256)
        return 0;
    const uint16_t h = evdevTable()[evdev];
    // The upper 16 bits carry the keyboard page, 7, and the lower ones the usage: evdev 30 gives
    // 0x04 and so 0x70004. An unmapped code returns plain 0, not a bare page number.
    return h ? (0x70000u | h) : 0;
}

// X keycodes are evdev codes plus 8, so keycode 38 becomes 30. Values below 8 are refused first
// because the unsigned subtraction would wrap.
uint32_t hidUsageFromXKeycode(uint32_t keycode) { return keycode < 8 ? 0 : hidUsageFromEvdev(keycode - 8); }

// The keysyms are written as numbers because the X11 headers are included only in builds with X11,
// while this function exists in every build.
LogicalKey logicalKeyFromKeysym(uint32_t keysym)
{
    switch (keysym) {
    case 0xffe1: return LogicalKey::shiftLeft;    // Shift_L
    case 0xffe2: return LogicalKey::shiftRight;   // Shift_R
    case 0xffe3: return LogicalKey::controlLeft;  // Control_L
    case 0xffe4: return LogicalKey::controlRight; // Control_R
    case 0xffe7: return LogicalKey::metaLeft;     // Meta_L
    case 0xffe8: return LogicalKey::metaRight;    // Meta_R
    case 0xffe9: return LogicalKey::altLeft;      // Alt_L
    case 0xffea: return LogicalKey::altRight;     // Alt_R
    case 0xfe03: return LogicalKey::altRight;     // ISO_Level3_Shift (AltGr)
    // Both Super keys share one logical key, so the side is lost here, unlike for the other
    // modifiers.
    case 0xffeb:                                  // Super_L
    case 0xffec: return LogicalKey::superKey;     // Super_R
    default: return LogicalKey::other;
    }
}

#ifdef VELMORAN_HAVE_X11
namespace {
struct XkbConnection {
    Display *dpy = nullptr;
    unsigned numLockMask = 0;
    Atom scrollLock = 0;
};

XkbConnection *connection()
{
    // The open is tried once per process, even if it fails: a server that appears later is not
    // noticed, and the message is logged a single time.
    static std::once_flag once;
    static XkbConnection c;
    std::call_once(once, [] {
        int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
        c.dpy = XkbOpenDisplay(nullptr, nullptr, nullptr, &major, &minor, &reason);
        if (!c.dpy) {
            qCInfo(lcKeys) << "No X server to read the keyboard's lock keys from: lock modes are 0";
            return;
        }
        // Num Lock has no fixed modifier bit, so its mask is asked from the server's keyboard map.
        // It is read once, and 0 means no modifier carries the key.
        c.numLockMask = XkbKeysymToModifiers(c.dpy, XK_Num_Lock);
        c.scrollLock = XInternAtom(c.dpy, "Scroll Lock", False);
    });
    return c.dpy ? &c : nullptr;
}
} // namespace

int platformLockModes()
{
    XkbConnection *c = connection();
    if (!c)
        return 0;
    XkbStateRec st {};
    if (XkbGetState(c->dpy, XkbUseCoreKbd, &st) != Success)
        return 0;
    int modes = 0;
    // locked_mods holds the modifiers that are latched on until pressed again, so merely holding a
    // key down does not count as a lock.
    if (st.locked_mods & LockMask)
        modes |= capsLock;
    // A zero mask could never match, so Num Lock then reads as off.
    if (c->numLockMask && (st.locked_mods & c->numLockMask))
        modes |= numLock;
    Bool on = False;
    int index = 0;
    // Scroll Lock is read from its named keyboard indicator instead of a modifier. The call
    // succeeds when the indicator exists, even if it is unlit, so the on flag must be tested too.
    if (c->scrollLock && XkbGetNamedIndicator(c->dpy, c->scrollLock, &index, &on, nullptr, nullptr) && on)
        modes |= scrollLock;
    return modes;
}
#else
int platformLockModes()
{
    // Callers may ask repeatedly, so the notice is logged only the first time.
    static std::once_flag once;
    std::call_once(once, [] { qCInfo(lcKeys) << "No X server to read the keyboard's lock keys from: lock modes are 0"; });
    return 0;
}
#endif

} // namespace vm
