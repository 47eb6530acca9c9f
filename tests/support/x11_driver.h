// For the end-to-end tests that drive the program's real windows: a private Xvfb display per test
// program (so tests run in parallel never share one) and xdotool around it, as a person would use
// the windows: find them, read their titles and frames, move them, click and type.
#pragma once
#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace testsupport {

struct ProgramRun;

/// An X window id as xdotool prints it.
using XWindow = qulonglong;

class X11Display {
public:
    X11Display();
    ~X11Display();
    X11Display(const X11Display &) = delete;
    X11Display &operator=(const X11Display &) = delete;

    /// Whether the tools are installed; `why` names the missing one.
    static bool toolsAvailable(QString *why = nullptr);
    /// Starts a server on a display it picks itself; false with `why` when it cannot.
    bool start(QString *why = nullptr);
    void stop();
    bool isRunning() const;
    /// ":N", empty before start().
    QString display() const { return _display; }
    /// Puts the run on this display (DISPLAY, QT_QPA_PLATFORM=xcb) and hands the process the
    /// environment.
    void applyTo(ProgramRun &run) const;

    /// Runs xdotool with `args`; its standard output, or nothing when it failed.
    std::optional<QString> xdotool(const QStringList &args, int timeoutMs = 10000) const;

    /// The visible windows of process `pid` (none when there is none now).
    QList<XWindow> visibleWindowsOf(qint64 pid) const;
    /// Waits until process `pid` shows a window; 0 when none came within `timeoutMs`.
    XWindow waitWindowOf(qint64 pid, int timeoutMs = 30000) const;
    /// The visible windows whose title matches the regular expression `pattern`.
    QList<XWindow> visibleWindowsNamed(const QString &pattern) const;

    QString windowName(XWindow w) const;
    /// The window's frame on the screen; null when it cannot be read.
    QRect geometry(XWindow w) const;
    bool move(XWindow w, QPoint topLeft) const;
    /// Clicks `button` (1 left, 3 right) at `at`, relative to the window's top-left corner.
    bool click(XWindow w, QPoint at, int button = 1) const;
    /// Moves the pointer onto the window without clicking (hover).
    bool hover(XWindow w, QPoint at) const;
    /// Key names as xdotool takes them ("ctrl+w", "Return").
    bool key(XWindow w, const QString &keys) const;
    /// Whether the window exists and is mapped (shown).
    bool isViewable(XWindow w) const;
    bool exists(XWindow w) const;
    /// The window's picture; null when it cannot be taken (ImageMagick missing).
    QImage grab(XWindow w) const;

    /// The whole screen into $VELMORAN_SCREENSHOT_DIR/<name>.png when that is set (for a failure).
    void saveScreen(const QString &name) const;

    /// Waits for `pred` with a time-out, turning the event loop meanwhile.
    static bool waitFor(const std::function<bool()> &pred, int timeoutMs = 20000);

private:
    std::unique_ptr<QProcess> _server;
    QString _display;
};

/// The program and its stand-in's control tool in the build's bin folder.
QString programPath();
QString simctlPath();
/// Runs the stand-in's control tool in the run's environment; its exit code (-1 when it hung).
int simctl(const ProgramRun &run, const QStringList &args, QString *output = nullptr);
/// A second launch of the program with the run's folders; its exit code (-1 when it hung).
int launchAgain(const ProgramRun &run, const QStringList &args);
/// Ends the run's program, its window processes and its stand-in service.
void endRun(ProgramRun &run);
/// Waits until a call of the stand-in's log satisfies `pred`.
bool waitForCall(const ProgramRun &run, const std::function<bool(const nlohmann::ordered_json &)> &pred,
                 int timeoutMs = 30000);
/// The log's calls named `fn`, optionally only those of process `pid`.
QList<nlohmann::ordered_json> callsOf(const ProgramRun &run, const char *fn, qint64 pid = 0);

/// Process ids of the live (not zombie) children of `pid`.
QList<qint64> childrenOf(qint64 pid);
/// The connection-window processes among them (started with "multi_window"), oldest first.
QList<qint64> windowChildrenOf(qint64 pid);
/// A process's argument vector; empty when it is gone.
QStringList commandLineOf(qint64 pid);
/// Gone, or a zombie nobody has reaped yet.
bool processGone(qint64 pid);

/// A test program's start: false with the reason to skip (program or tools missing) or to fail
/// (`*failed` set: the display did not start).
bool startX11Case(X11Display &x, QString *why, bool *failed);
/// `startX11Case` in a test program's initTestCase: fails or skips it with the reason.
#define VM_START_X11_CASE(x)                                                                         \
    do {                                                                                             \
        QString vmWhy_;                                                                              \
        bool vmFailed_ = false;                                                                      \
        if (!testsupport::startX11Case((x), &vmWhy_, &vmFailed_)) {                                 \
            if (vmFailed_)                                                                           \
                QFAIL(qPrintable(vmWhy_));                                                           \
            QSKIP(qPrintable(vmWhy_));                                                               \
        }                                                                                            \
    } while (false)
/// A widget-map entry once it holds still: `find` is asked again, each time after `nextMap` has
/// waited for a map the program wrote after the last answer, until two answers agree (a widget
/// just shown can still move while its page is laid out), at most 40 times. A busy machine writes
/// the map less often, and two reads of one old map would agree however the page still moved.
/// An entry that goes away meanwhile (its page rebuilt, say after a theme switch) is waited for
/// again; null only when it was not there to begin with or is still gone at the end.
template <typename Find>
auto whenStill(Find find, decltype(find()) found, const std::function<void()> &nextMap)
{
    if (found.is_null())
        return found;
    for (int i = 0; i < 40; ++i) {
        nextMap();
        auto again = find();
        if (!again.is_null() && again == found)
            break;
        found = std::move(again);
    }
    return found;
}
/// After each case: on failure the program's output and a screenshot, then the run is ended.
void finishX11Case(X11Display &x, std::unique_ptr<ProgramRun> &run);
/// The share (0..1) of a window picture showing the stand-in's desktop background of `display`
/// (blue 120 + 40 x display, red 20..80 across and green 40..120 down), darkened by `shade`
/// (1: as sent; below 1 under a dialog's tinted mask).
double standInBackgroundShare(const QImage &shot, int display, double shade = 1.0);
/// A window's own close button, the last of the buttons at the right end of its title bar.
inline QPoint windowCloseButton(const QRect &frame) { return QPoint(frame.width() - 14, 14); }

} // namespace testsupport
