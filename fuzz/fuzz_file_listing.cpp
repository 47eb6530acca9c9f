// Peer folder listings: the text of a "file_dir" answer parsed, formatted with either family's
// rules, sorted by every key, then each entry's name checked and joined as a send would do it.
// A name that the check accepts must land directly in the chosen folder; the empty-folder
// mapping must keep every accepted path below its target.
//
// Input: a flags byte (bit 0 Windows source rules, bit 1 Windows destination rules), then the
// listing text.
#include "models/files/file_model.h"

#include <cstdlib>

using namespace vm;

static int testOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool srcWin = data[0] & 1, dstWin = data[0] & 2;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    FileDirectory d;
    try {
        d = FileDirectory::parse(text);
    } catch (const std::exception &) {
        return 0;
    }
    d.format(srcWin, SortBy::name);
    for (SortBy s : {SortBy::type, SortBy::modified, SortBy::size})
        for (bool asc : {true, false})
            d.changeSortStyle(s, asc);
    const QString chosen = dstWin ? QStringLiteral("C:\\chosen") : QStringLiteral("/chosen");
    for (const Entry &e : d.entries) {
        (void)e.lastModified();
        if (!PathUtil::validName(e.name, dstWin))
            continue;
        const QString to = PathUtil::join(chosen, e.name, dstWin);
        if (PathUtil::dirname(to, dstWin) != chosen)
            std::abort(); // an accepted name left the chosen folder
        const auto other = PathUtil::getOtherSidePath(d.path, e.path, srcWin, chosen, dstWin);
        if (other && !PathUtil::relativeBelow(*other, chosen, dstWin))
            std::abort(); // a mapped empty folder left its target
    }
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
