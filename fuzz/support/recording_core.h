// A core living in the fuzz target's process: every export of the call table exists, records
// its call, frees its argument lists and answers with a plain success, so the front end's real
// code runs past its core calls without a stand-in service. Streams keep their ports, and the
// target posts core messages to them through the front end's own reply poster.
#pragma once

#include "velmoran_core_abi.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fuzzcore {

/// The symbol lookup to give the platform object or the bridge.
void *lookup(const char *name);

/// Names of the exports called since the last clear.
std::vector<std::string> &calls();
/// The last port a stream export was given, or 0.
int64_t streamPort(const std::string &wireName);
/// Posts a message object to a port through the poster the front end registered.
bool post(int64_t port, const VmMessage &message);

namespace detail {
void record(const char *name, int64_t port);
void freeList(wire_uint_8_list *l);
void freeList(wire_StringList *l);
void freeList(wire_int_32_list *l);
WireSyncReturn syncResult(const char *resultWord);
void replyDefault(int64_t port, const char *resultWord);
void openStream(const char *name, int64_t port);
const std::map<std::string, void *> &exportTable();
} // namespace detail

} // namespace fuzzcore
