// Simulated file transfer (files.cpp): the peer's real folder trees, this machine's files, jobs.
#pragma once

#include "core_service.h"

#include <string>

namespace simcore {
struct Sim;
void registerFileHandlers(CoreService &svc, Sim &sim);
// Every transfer job this service knows, with its bytes so far.
json fileJobsState();
// A transfer's thread is still running (it was told to stop at quit but has not yet).
bool fileJobsRunning();
} // namespace simcore
