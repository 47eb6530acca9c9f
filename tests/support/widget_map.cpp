/*
 * Looks up widgets in the JSON list that a window process leaves in a file, waits for them and
 * clicks them. The lookups go through all(), which opens and parses the file anew on each call, so
 * nothing is cached and two calls in a row can see different maps. The waits repeat a lookup, or a
 * stat of the file, under X11Display::waitFor. click() uses only the entry it is given, so one
 * found before a layout change still points at the old spot.
 */
#include "support/widget_map.h"

#include <QDebug>
#include <QFile>

#include <sys/stat.h>

namespace testsupport {

QList<WidgetInfo> WidgetMap::all(qint64 pid) const
{
    QList<WidgetInfo> out;
    QFile f(_base + QLatin1Char('-') + QString::number(pid));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // Parsing with exceptions off turns malformed text into a discarded value, which is no array,
    // so it ends as an empty list like a missing file.
    const WidgetInfo j = WidgetInfo::parse(f.readAll().toStdString(), nullptr, false);
    if (j.is_array())
        for (const WidgetInfo &w : j)
            if (w.is_object())
                out << w;
    return out;
}

QList<WidgetInfo> WidgetMap::findAll(qint64 pid, const QString &name, bool byText, const QRect &within) const
{
    QList<WidgetInfo> out;
    const std::string want = name.toStdString();
    for (const WidgetInfo &w : all(pid)) {
        // An entry without the key counts as holding an empty string.
        if ((byText ? w.value("text", "") : w.value("name", "")) != want)
            continue;
        // The whole rectangle has to lie inside: a widget that sticks out by one pixel is left
        // out.
        if (!within.isNull() && !within.contains(rect(w)))
            continue;
        out << w;
    }
    return out;
}

WidgetInfo WidgetMap::find(qint64 pid, const QString &name, bool byText, const QRect &within) const
{
    const QList<WidgetInfo> found = findAll(pid, name, byText, within);
    return found.isEmpty() ? WidgetInfo() : found.first();
}

WidgetInfo WidgetMap::waitFind(qint64 pid, const QString &name, bool byText, const QRect &within, int timeoutMs) const
{
    WidgetInfo found;
    X11Display::waitFor([&] { return !(found = find(pid, name, byText, within)).is_null(); }, timeoutMs);
    return found;
}

bool WidgetMap::waitFresh(qint64 pid, int timeoutMs) const
{
    // Each map is written whole and put in place by a rename: a new file (inode) is a new map.
    const QByteArray path = (_base + QLatin1Char('-') + QString::number(pid)).toLocal8Bit();
    const auto inode = [&path] {
        struct stat st {};
        return ::stat(path.constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    // With inode 10 at the start, seeing 11 and then 12 ends the wait. A moment without a file (0)
    // neither counts nor replaces `last`, and two renames between two looks count once, which only
    // lengthens the wait.
    ino_t last = inode();
    int seen = 0;
    const bool fresh = X11Display::waitFor(
        [&] {
            const ino_t now = inode();
            if (now != 0 && now != last) {
                last = now;
                ++seen;
            }
            return seen >= 2;
        },
        timeoutMs);
    if (!fresh)
        qWarning().noquote() << "the widget map of" << pid << "was written" << seen << "times in" << timeoutMs << "ms";
    return fresh;
}

WidgetInfo WidgetMap::waitFocus(qint64 pid, const QString &name, int timeoutMs) const
{
    WidgetInfo found;
    const bool focused = X11Display::waitFor(
        [&] {
            found = find(pid, name);
            return !found.is_null() && found.value("focus", false);
        },
        timeoutMs);
    if (focused)
        return found;
    QStringList holders;
    for (const WidgetInfo &w : all(pid))
        if (w.value("focus", false))
            holders << QString::fromStdString(w.value("name", std::string()));
    qWarning().noquote() << name << (found.is_null() ? "never showed;" : "showed without the focus;")
                         << "the focus was with:" << (holders.isEmpty() ? QStringLiteral("nothing (window not active)") : holders.join(QStringLiteral(", ")));
    return WidgetInfo();
}

QRect WidgetMap::rect(const WidgetInfo &w)
{
    if (!w.is_object())
        return QRect();
    return QRect(w.value("x", 0), w.value("y", 0), w.value("w", 0), w.value("h", 0));
}

XWindow WidgetMap::window(const WidgetInfo &w)
{
    // An id that is absent or not an unsigned number becomes 0, which click() takes as no window.
    return w.is_object() && w.contains("window") && w["window"].is_number_unsigned() ? w["window"].get<XWindow>() : 0;
}

bool WidgetMap::click(const X11Display &x, const WidgetInfo &w, QPoint at, int button)
{
    const XWindow win = window(w);
    if (!win)
        return false;
    const QRect r = rect(w);
    // Only x decides: a negative one means the centre. For a 30x10 widget at (10,20), `at` (5,3)
    // clicks (15,23) and the default clicks (24,24).
    const QPoint p = at.x() < 0 ? r.center() : r.topLeft() + at;
    return x.click(win, p, button);
}

} // namespace testsupport
