/*
 * Wraps the toolbar's calls into the core so that a failure becomes a fallback value or a log
 * line. The synchronous wrappers catch std::exception and return a default; fire() awaits its task
 * inside a detached coroutine that does the logging.
 */
#include "desktop/widgets/toolbar/toolbar_calls.h"

#include "common.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "models/native_model.h"
#include "models/session/ffi.h"

#include <QLoggingCategory>

namespace vm::toolbar {

QString ttr(const QString &text)
{
    try {
        return translate(text);
    } catch (const std::exception &) {
        return text;
    }
}

// Dereferences ffi, so it must not be null.
QUuid sid(FFI *ffi) { return ffi->sessionId.value_or(QUuid()); }

bool toggleSync(FFI *ffi, const QString &name)
{
    try {
        return bind().sessionGetToggleOptionSync(sid(ffi), name);
    } catch (const std::exception &) {
        return false;
    }
}

void closeMenuOf(QWidget *w)
{
    if (auto *route = PopupMenuRoute::of(w))
        route->pop();
}

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

void fire(const QLoggingCategory &category, QtMsgType level, QCoro::Task<void> task, QString what,
          std::function<void()> then)
{
    // The category by pointer: the call outlives this frame, the category lives as long as the program.
    [](const QLoggingCategory *cat, QtMsgType lvl, QCoro::Task<void> t, QString w,
       std::function<void()> after) -> QCoro::Task<void> {
        // The lambda captures nothing and takes its data as parameters: those are copied into the
        // coroutine frame, while the closure itself is gone once fire() returns.
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            const QString line = w + ": " + errorText(e);
            switch (lvl) {
            case QtDebugMsg:
                qCDebug(*cat).noquote() << line;
                break;
            case QtInfoMsg:
                qCInfo(*cat).noquote() << line;
                break;
            case QtWarningMsg:
                qCWarning(*cat).noquote() << line;
                break;
            // A fatal level is logged as critical, because a fatal message in Qt ends the program.
            case QtCriticalMsg:
            case QtFatalMsg:
                qCCritical(*cat).noquote() << line;
                break;
            }
        }
        // Placed after the try block so that it runs on failure too.
        if (after)
            after();
    }(&category, level, std::move(task), std::move(what), std::move(then));
}

} // namespace vm::toolbar
