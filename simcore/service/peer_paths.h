// Where a simulated peer's paths live on this machine: every peer path maps to a real path
// below the peer's root folder, never outside it and never through a symbolic link.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace simcore {

struct PeerFsRules {
    std::string root;   // real folder holding the peer's tree (no trailing slash)
    bool windows = false;
};

struct PeerPathResult {
    bool drives = false;          // the Windows drive list ("/")
    std::string real;             // the real path (empty for the drive list)
    std::vector<std::string> components; // below the root, as mapped (drive letter first on Windows)
    std::string error;            // why the path was refused (empty when mapped)
};

// Maps a peer path (as the front end names it) below the root. Refuses relative paths, "." and
// ".." components, NUL and, on Windows, anything that is no drive path. Checks no file system.
PeerPathResult mapPeerPath(const PeerFsRules &rules, const std::string &peerPath);

// The same, also refusing a path any of whose existing components (below the root) is a
// symbolic link. Checks the file system with lstat.
PeerPathResult mapPeerPathChecked(const PeerFsRules &rules, const std::string &peerPath);

// A single name as the peer's rules accept it (no separator, not "." or "..", no NUL; on
// Windows none of <>:"/\|?* and no control character).
bool peerNameValid(const std::string &name, bool windows);

// The peer path of a child: parent joined with name by the peer's separator.
std::string peerJoin(const std::string &parent, const std::string &name, bool windows);

} // namespace simcore
