// The libFuzzer program of the batched targets: libFuzzer calls these two, and they run the
// target named by VELMORAN_FUZZ_TARGET (tools/fuzz.sh sets it). libFuzzer reads the command line
// itself, so the choice comes from the environment.
#include "support/fuzz_batch.h"

#include <cstdio>
#include <cstdlib>

namespace {
fuzzbatch::Target g_target;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    const char *name = std::getenv("VELMORAN_FUZZ_TARGET");
    g_target = fuzzbatch::find(name ? name : "");
    if (!g_target.one) {
        std::fprintf(stderr, "VELMORAN_FUZZ_TARGET names no target of this program (%s); targets:", name ? name : "unset");
        for (const auto &n : fuzzbatch::names())
            std::fprintf(stderr, " %s", n.c_str());
        std::fprintf(stderr, "\n");
        std::exit(2);
    }
    return g_target.init ? g_target.init(argc, argv) : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return g_target.one(data, size); }
