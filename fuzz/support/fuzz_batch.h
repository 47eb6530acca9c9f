#pragma once
// Several fuzz targets compiled as one replay program (tools/test_batch.py): each target's two
// entry points are renamed after it and registered under its name; the program replays the
// inputs of the target named by its first argument (replay_main.cpp).
#include <cstddef>
#include <cstdint>

namespace fuzzbatch {
using Init = int (*)(int *argc, char ***argv);
using One = int (*)(const uint8_t *data, size_t size);
struct Registration {
    Registration(const char *name, Init init, One one);
};
} // namespace fuzzbatch
