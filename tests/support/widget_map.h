// For the end-to-end tests that click the real windows' controls by name: with
// VELMORAN_WIDGET_MAP=<base> each window process writes its shown named widgets (and labels with a
// text) to "<base>-<pid>" a few times a second, each with its rectangle inside its own top-level
// window and that window's X id (see app/widget_map_probe.h). This reads that file.
#pragma once

#include "support/x11_driver.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <nlohmann/json.hpp>

namespace testsupport {

using WidgetInfo = nlohmann::ordered_json;

class WidgetMap {
public:
    explicit WidgetMap(QString base = {}) : _base(std::move(base)) {}
    void setBase(const QString &base) { _base = base; }
    QString base() const { return _base; }

    /// Every widget process `pid` wrote last; empty when it wrote none yet.
    QList<WidgetInfo> all(qint64 pid) const;
    /// The widgets named `name` (by text when `byText`), only those lying inside `within` (in
    /// their window) when that is not null.
    QList<WidgetInfo> findAll(qint64 pid, const QString &name, bool byText = false, const QRect &within = {}) const;
    /// The first of them; null when there is none.
    WidgetInfo find(qint64 pid, const QString &name, bool byText = false, const QRect &within = {}) const;
    /// Waits for one; null when none came within `timeoutMs`.
    WidgetInfo waitFind(qint64 pid, const QString &name, bool byText = false, const QRect &within = {},
                        int timeoutMs = 15000) const;

    /// Waits until process `pid` has written its map twice more: what it lists then was read
    /// off the windows after this call began (the first new one may have been read before).
    /// False, saying what it saw, when that took longer than `timeoutMs`.
    bool waitFresh(qint64 pid, int timeoutMs = 30000) const;
    /// Waits for the widget named `name` to hold the keyboard focus of its active window (the
    /// state in which typed keys reach it); null, saying what held it, when none did in time.
    WidgetInfo waitFocus(qint64 pid, const QString &name, int timeoutMs = 30000) const;

    static QRect rect(const WidgetInfo &w);
    static QPoint centre(const WidgetInfo &w) { return rect(w).center(); }
    /// The X window the widget lies in (its top-level: the main window or a popup).
    static XWindow window(const WidgetInfo &w);
    /// Clicks `button` on the widget, at `at` inside it (its centre when `at` is negative).
    static bool click(const X11Display &x, const WidgetInfo &w, QPoint at = {-1, -1}, int button = 1);

private:
    QString _base;
};

} // namespace testsupport
