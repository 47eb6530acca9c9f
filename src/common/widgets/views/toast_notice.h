// The connection's notices: one toast at a time over the window, shown for the sender's
// duration, red for errors, closed by a click; or, without a text, a busy indicator.
#pragma once

#include <QString>
#include <QWidget>

namespace vm {

/// Shows `text` (callers translate) for `durationMs`; replaces the notice shown before.
void showNoticeToast(const QString &text, int durationMs, bool isError);
/// Shows the busy indicator for `durationMs`; replaces the notice shown before.
void showNoticeLoading(int durationMs);
/// The notice shown now, or null (tests read it).
QWidget *currentNotice();

} // namespace vm
