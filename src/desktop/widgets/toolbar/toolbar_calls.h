// What the toolbar's files share to talk to the core: a translation that never fails, a
// session's id, a switch read at once, closing the menu a row sits in, and a call started
// without waiting for it. One copy for all of them: the files are compiled in batches, where
// file-local copies of the same names would clash.
#pragma once

#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

class QLoggingCategory;
class QWidget;

namespace vm {

class FFI;

namespace toolbar {

/// The text translated; the text itself where the core cannot translate it.
QString ttr(const QString &text);
/// The id the core knows the connection's session by; a null id before it has one.
QUuid sid(FFI *ffi);
/// A session switch as the core stores it, read at once; off where the core cannot tell.
bool toggleSync(FFI *ffi, const QString &name);
/// Closes the popup menu the widget sits in, if any.
void closeMenuOf(QWidget *w);
/// An error's text, for a log line.
QString errorText(const std::exception &e);
/// Starts a core call and drops its outcome: a failure is logged as "<what>: <error>" under the
/// category and at the level given; `then` runs once the call is over, failed or not. The
/// category must live as long as the program (a Q_LOGGING_CATEGORY does).
void fire(const QLoggingCategory &category, QtMsgType level, QCoro::Task<void> task, QString what,
          std::function<void()> then = {});

} // namespace toolbar

} // namespace vm
