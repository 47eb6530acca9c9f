/*
 * Keeps a map from name to target that Registration objects fill; it is built on first use, so
 * static registrations in other files may run in any order before find and names.
 */
#include "support/fuzz_batch.h"

#include <map>

namespace {
std::map<std::string, fuzzbatch::Target> &targets()
{
    static std::map<std::string, fuzzbatch::Target> all;
    return all;
}
} // namespace

fuzzbatch::Registration::Registration(const char *name, Init init, One one)
{
    targets().emplace(name, Target{init, one});
}

fuzzbatch::Target fuzzbatch::find(const std::string &name)
{
    const auto it = targets().find(name);
    return it == targets().end() ? Target{} : it->second;
}

std::vector<std::string> fuzzbatch::names()
{
    std::vector<std::string> out;
    for (const auto &t : targets())
        out.push_back(t.first);
    return out;
}
