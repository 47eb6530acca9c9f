#pragma once
// Several fuzz targets compiled as one program (tools/test_batch.py): each target's two entry
// points are renamed after it and registered under its name. The replay program takes the name
// as its first argument (replay_main.cpp); the libFuzzer program from VELMORAN_FUZZ_TARGET
// (fuzz_dispatch.cpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzbatch {
using Init = int (*)(int *argc, char ***argv);
using One = int (*)(const uint8_t *data, size_t size);
struct Target {
    Init init = nullptr; // none when the target needs no set-up
    One one = nullptr;
};
struct Registration {
    Registration(const char *name, Init init, One one);
};
/// The target of that name, or one with no entry.
Target find(const std::string &name);
std::vector<std::string> names();
} // namespace fuzzbatch
