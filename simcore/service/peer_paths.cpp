/*
 * Turns a peer's path into a real path below the peer's root by splitting it into components and
 * checking each name before joining them. mapPeerPath works on the text alone; mapPeerPathChecked
 * calls it and then walks the result on disk. A refusal sets error and leaves real empty, so
 * callers must look at error and drives before they use real.
 */
#include "peer_paths.h"

#include <sys/stat.h>

namespace simcore {

namespace {
bool isSep(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives none.
std::vector<std::string> splitParts(const std::string &s, bool windows)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (isSep(c, windows)) {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}
} // namespace

bool peerNameValid(const std::string &name, bool windows)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        if (c == 0 || c == '/')
            return false;
        // A backslash is refused here but is an ordinary character in a name when windows is
        // false.
        if (windows && (c < 0x20 || std::string("<>:\"\\|?*").find(char(c)) != std::string::npos))
            return false;
    }
    return true;
}

std::string peerJoin(const std::string &parent, const std::string &name, bool windows)
{
    if (parent.empty())
        return name;
    const char sep = windows ? '\\' : '/';
    return isSep(parent.back(), windows) ? parent + name : parent + sep + name;
}

PeerPathResult mapPeerPath(const PeerFsRules &rules, const std::string &peerPath)
{
    PeerPathResult r;
    if (peerPath.find('\0') != std::string::npos) {
        r.error = "Invalid path";
        return r;
    }
    std::string rest = peerPath;
    if (rules.windows) {
        if (rest == "/" || rest == "\\") {
            r.drives = true;
            return r;
        }
        // A drive path: a letter, a colon, then the components.
        if (rest.size() < 2 || rest[1] != ':' || !((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
            r.error = "The system cannot find the path specified.";
            return r;
        }
        // Clearing bit 0x20 turns a lowercase letter into its capital (0x63 "c" to 0x43 "C"), so
        // "c:\x" and "C:\x" reach the same folder.
        r.components.push_back(std::string(1, char(rest[0] & ~0x20)));
        rest = rest.substr(2);
    } else if (rest.empty() || rest[0] != '/') {
        r.error = "No such file or directory";
        return r;
    }
    for (const std::string &p : splitParts(rest, rules.windows)) {
        if (!peerNameValid(p, rules.windows)) {
            r.error = "Invalid path";
            r.components.clear();
            return r;
        }
        r.components.push_back(p);
    }
    // With root "/r", the Windows path "c:\a\b" becomes "/r/C/a/b".
    r.real = rules.root;
    for (const std::string &c : r.components)
        r.real += "/" + c;
    return r;
}

PeerPathResult mapPeerPathChecked(const PeerFsRules &rules, const std::string &peerPath)
{
    PeerPathResult r = mapPeerPath(rules, peerPath);
    if (!r.error.empty() || r.drives)
        return r;
    // The walk starts below the root, so the root itself may be reached through a link. lstat
    // looks at the link and not at what it points to.
    std::string cur = rules.root;
    for (const std::string &c : r.components) {
        cur += "/" + c;
        struct stat st {};
        if (::lstat(cur.c_str(), &st) != 0)
            break; // the rest does not exist yet
        if (S_ISLNK(st.st_mode)) {
            r.error = "Too many levels of symbolic links";
            r.real.clear();
            return r;
        }
    }
    return r;
}

} // namespace simcore
