/*
 * Lists up to 48 stack frames through glibc's backtrace; without glibc or symbols the result is
 * empty.
 */
#include "platform/stack_trace.h"

#include <QStringList>

#if defined(__GLIBC__)
#include <execinfo.h>
#include <cstdlib>
#endif

QString currentStackTrace()
{
#if defined(__GLIBC__)
    void *frames[48];
    const int n = backtrace(frames, 48);
    char **symbols = backtrace_symbols(frames, n);
    if (!symbols)
        return {};
    QStringList lines;
    // Frame 0 is this function itself, so frame 1 is printed as #0.
    for (int i = 1; i < n; ++i)
        lines << QStringLiteral("#%1 %2").arg(i - 1).arg(QString::fromLocal8Bit(symbols[i]));
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
#else
    return {};
#endif
}
