// The thin client inside each window process: it encodes a call's arguments and forwards the
// call to the one stand-in core service, then turns the service's answers into message objects.
#pragma once

#include "velmoran_core_abi.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace simcore {

// The arguments of one call in wire order. Every list handed in belongs to the core from the
// call on, so each adder frees the list it was given.
class Args {
public:
    void text(const char *name, wire_uint_8_list *v, bool secret = false);
    void optText(const char *name, wire_uint_8_list *v, bool secret = false);
    void textList(const char *name, wire_StringList *v, bool secret = false);
    void bytes(const char *name, wire_uint_8_list *v, bool secret = false);
    void uuid(const char *name, wire_uint_8_list *v, bool secret = false);
    void i32List(const char *name, wire_int_32_list *v, bool secret = false);
    void boolean(const char *name, bool v, bool secret = false);
    void i32(const char *name, int32_t v, bool secret = false);
    void u32(const char *name, uint32_t v, bool secret = false);
    void u64(const char *name, uint64_t v, bool secret = false);
    void usize(const char *name, uintptr_t v, bool secret = false);

    const nlohmann::ordered_json &values() const { return _values; }
    const std::vector<std::string> &secrets() const { return _secrets; }

private:
    void put(const char *name, nlohmann::ordered_json v, bool secret);

    nlohmann::ordered_json _values = nlohmann::ordered_json::object();
    std::vector<std::string> _secrets;
};

WireSyncReturn callSync(const char *fn, Args &&args);
void callAsync(const char *fn, int64_t port, Args &&args);
void callStream(const char *fn, int64_t port, Args &&args);

} // namespace simcore
