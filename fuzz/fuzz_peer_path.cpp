// The stand-in's mapping of a peer path to a real path: whatever the front end names, the real
// path stays below the peer's root (checked without touching the file system).
//
// Input: a flags byte (bit 0 Windows rules), then the peer path.
#include "../simcore/service/peer_paths.cpp" // the service's own code; this target links no service

#include <cstdlib>
#include <string>

static int testOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    simcore::PeerFsRules rules {"/peer-root", (data[0] & 1) != 0};
    const std::string path(reinterpret_cast<const char *>(data + 1), size - 1);
    const simcore::PeerPathResult r = simcore::mapPeerPath(rules, path);
    if (!r.error.empty() || r.drives)
        return 0;
    if (r.real.compare(0, rules.root.size(), rules.root) != 0)
        std::abort();
    for (const std::string &c : r.components)
        if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos || c.find('\0') != std::string::npos)
            std::abort(); // a component that could climb out of the root
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
