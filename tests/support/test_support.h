// Helpers shared by the tests.
#pragma once

#include <QString>

namespace testsupport {
/// The folder of the built program, the stand-in core and its tools.
QString binDir();
/// The test's own temporary folder (made by the test runner), or a fresh one.
QString tempDir();
}
