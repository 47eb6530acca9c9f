// The program of a batch of tests (tools/test_batch.py): runs the test named by its first
// argument with the arguments after it, as that test's own program would.
#include "support/test_batch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {
std::map<std::string, testbatch::Entry> &entries()
{
    static std::map<std::string, testbatch::Entry> all;
    return all;
}
// A test that starts its own program again (a child role, a window of its own) starts it with
// arguments of its own: the child finds its test here, set by the first start.
constexpr const char *kChosen = "VELMORAN_TEST_PROGRAM";
} // namespace

testbatch::Registration::Registration(const char *name, Entry entry)
{
    entries().emplace(name, entry);
}

int main(int argc, char **argv)
{
    const auto &all = entries();
    if (argc > 1 && all.count(argv[1])) {
        const auto entry = all.at(argv[1]);
        setenv(kChosen, argv[1], 1);
        // The test sees its own arguments only, as under its own program.
        for (int i = 1; i < argc; ++i)
            argv[i] = argv[i + 1];
        return entry(argc - 1, argv);
    }
    if (const char *chosen = std::getenv(kChosen); chosen && all.count(chosen))
        return all.at(chosen)(argc, argv);
    std::fprintf(stderr, "usage: %s TEST [test arguments]\ntests:", argv[0]);
    for (const auto &e : all)
        std::fprintf(stderr, " %s", e.first.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}
