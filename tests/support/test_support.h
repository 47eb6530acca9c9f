// Helpers shared by the tests.
#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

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

// What QCOMPARE prints of two JSON values that differ (their text; nothing is printed without
// it). QtTest finds these by the values' namespace. They also spare each file that compares JSON
// the compile of QtTest's own fallback, which looks for a debug stream operator of the value:
// the JSON type converts to nearly any type, so that search tried every operator Qt has (about
// 3 s of a file's compile).
namespace nlohmann {
char *toString(const ordered_json &value);
char *toString(const json &value);
}
