#include "support/widget_map.h"

#include <QFile>

namespace testsupport {

QList<WidgetInfo> WidgetMap::all(qint64 pid) const
{
    QList<WidgetInfo> out;
    QFile f(_base + QLatin1Char('-') + QString::number(pid));
    if (!f.open(QIODevice::ReadOnly))
        return out;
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
        if ((byText ? w.value("text", "") : w.value("name", "")) != want)
            continue;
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

QRect WidgetMap::rect(const WidgetInfo &w)
{
    if (!w.is_object())
        return QRect();
    return QRect(w.value("x", 0), w.value("y", 0), w.value("w", 0), w.value("h", 0));
}

XWindow WidgetMap::window(const WidgetInfo &w)
{
    return w.is_object() && w.contains("window") && w["window"].is_number_unsigned() ? w["window"].get<XWindow>() : 0;
}

bool WidgetMap::click(const X11Display &x, const WidgetInfo &w, QPoint at, int button)
{
    const XWindow win = window(w);
    if (!win)
        return false;
    const QRect r = rect(w);
    const QPoint p = at.x() < 0 ? r.center() : r.topLeft() + at;
    return x.click(win, p, button);
}

} // namespace testsupport
