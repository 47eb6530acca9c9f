// Kept apart from test_support.cpp, which the benchmarks also build without QtTest.
#include "support/test_support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>

namespace testsupport {
void letEndingsRun()
{
    // A few turns: an ending may itself go on a turn later (a queued resume, a zero timer).
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(5);
    }
}
} // namespace testsupport
