// Helpers shared by the tests.
#pragma once

#include <QString>

namespace testsupport {
/// The folder of the built program, the stand-in core and its tools.
QString binDir();
/// The test's own temporary folder (made by the test runner), or a fresh one.
QString tempDir();
/// Lets the work that objects end when they go (dialogs dismissed, loops and reads ended on the
/// next turn) run to its end: for a test that destroys its windows just before the program
/// ends, where no later turn of the event loop would come.
void letEndingsRun();
}
