// Shared by the dialog tests: finding a shown dialog and its parts, reading the stand-in's call
// log for one function, and driving the stand-in through its control tool.
#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <nlohmann/json.hpp>

namespace testsupport {

/// The visible widget named `name` under `host`, or null.
QWidget *shownNamed(QWidget *host, const QString &name);
template <class T>
T *shownChild(QWidget *host, const QString &name)
{
    for (T *w : host->findChildren<T *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}
/// Texts of the visible toasts under `host`, oldest first.
QStringList toastTexts(QWidget *host);
/// Texts of the visible labels under `w`.
QStringList labelTexts(QWidget *w);

/// The arguments of every logged call of `fn`, oldest first.
QList<nlohmann::ordered_json> callsTo(const QString &logPath, const char *fn);
/// The names of the logged calls, oldest first.
QStringList callNames(const QString &logPath);

/// Runs velmoran-simctl with these arguments; its standard output (trimmed), or a null text
/// when it failed. "reload" also forgets the build facts this process kept of the core.
QString simctl(const QStringList &args);

/// With VELMORAN_SCREENSHOT_DIR set, saves <dir>/<name>.png: the whole screen (import -window
/// root) when the test runs on a display, else a picture of `w`. Nothing otherwise.
void screenshot(QWidget *w, const QString &name);

} // namespace testsupport
