#pragma once
#include <QString>

/// The current call stack as text, for failure logs.
QString currentStackTrace();
