// A listing and its entries (Entry, FileDirectory, DirectoryOptions) and the paths of either side (PathUtil).
#include "models/files/file_model.h"

#include "models/files/file_json.h"
#include "utils/fast_json.h"

#include <QSet>

#include <algorithm>
#include <numeric>

namespace vm {

using namespace file_json;

namespace {

bool isSep(QChar c, bool win) { return c == QLatin1Char('/') || (win && c == QLatin1Char('\\')); }

/// Length of the path's root: "/" (POSIX), "C:\", "C:", "\", "\\server\share\" (Windows).
int rootLength(const QString &p, bool win)
{
    // A POSIX root is at most one character: a backslash is an ordinary character of a name there,
    // so "\a" has no root.
    if (p.isEmpty())
        return 0;
    if (!win)
        return p[0] == QLatin1Char('/') ? 1 : 0;
    // Two leading separators are tested before the single one at the end, or a share would get a
    // root of length 1. Server and share both belong to the root: in "\\srv\pub\a" the scans stop
    // at index 5 and then at 9, and 10 is returned. A path that ends within the server or the
    // share is all root.
    if (p.size() >= 2 && isSep(p[0], true) && isSep(p[1], true)) {
        // UNC: \\server\share\ .
        int i = 2;
        while (i < p.size() && !isSep(p[i], true))
            ++i;
        if (i >= p.size())
            return p.size();
        ++i;
        while (i < p.size() && !isSep(p[i], true))
            ++i;
        return i < p.size() ? i + 1 : p.size();
    }
    // "C:\a" gives 3 and "C:a" gives 2, so the drive-relative form has a root as well and counts
    // as absolute.
    if (p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].isLetter())
        return p.size() >= 3 && isSep(p[2], true) ? 3 : 2;
    return isSep(p[0], true) ? 1 : 0;
}

QString sepOf(bool win) { return win ? QStringLiteral("\\") : QStringLiteral("/"); }

bool sameComponent(const QString &a, const QString &b, bool win)
{
    return win ? a.compare(b, Qt::CaseInsensitive) == 0 : a == b;
}

QString normalRoot(QString root, bool win)
{
    // "C:/" and "C:\" must compare equal in `relativeBelow`. Other components need no such step,
    // since `split` has already cut them at both separators.
    if (win)
        root.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return root;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Entry, FileDirectory

Entry Entry::fromJson(const Json &j)
{
    Entry e;
    e.entryType = clampInt(jsonInt64(j, "entry_type"));
    e.modifiedTime = jsonInt64(j, "modified_time");
    e.name = jsonString(j, "name");
    // A size below zero is no size at all.
    e.size = std::max<int64_t>(0, jsonInt64(j, "size"));
    return e;
}

QDateTime Entry::lastModified() const
{
    // Kept within the years 0..9999 so that the milliseconds cannot overflow.
    constexpr int64_t lo = -62167219200LL, hi = 253402300799LL;
    return QDateTime::fromMSecsSinceEpoch(std::clamp(modifiedTime, lo, hi) * 1000, Qt::LocalTime);
}

QString sortByText(SortBy s)
{
    switch (s) {
    case SortBy::name: return QStringLiteral("Name");
    case SortBy::type: return QStringLiteral("Type");
    case SortBy::modified: return QStringLiteral("Modified");
    case SortBy::size: return QStringLiteral("Size");
    }
    return {};
}

FileDirectory FileDirectory::fromJson(const Json &j)
{
    FileDirectory d;
    d.id = clampInt(jsonInt64(j, "id"));
    d.path = jsonString(j, "path");
    // A missing key and a value of the wrong kind give the same error. An entry that
    // `Entry::fromJson` refuses ends the whole listing, because its exception passes through the
    // loop below.
    if (!j.contains("entries") || !j["entries"].is_array())
        throw std::invalid_argument("not a list: entries");
    const Json &list = j["entries"];
    d.entries.reserve(qsizetype(list.size()));
    for (const Json &e : list)
        d.entries.append(Entry::fromJson(e));
    return d;
}

namespace {
// A listing read straight from its text into entries, without building the JSON value first: a
// folder of 100,000 files is about 8 MB of text, and the value tree and its freeing took most of
// the time of a read. The rules are those of `fromJson` on the parsed value: the same required
// keys and types checked in the same order, the last of repeated keys counting, other keys and
// anything nested in them skipped. The parser keeps its nesting on a heap stack, so deep nesting
// costs no recursion here.
class ListingReader : public nlohmann::json_sax<Json> {
public:
    // What a key last held, as `jsonInt64` and `jsonString` judge it.
    struct Field {
        enum Kind { absent, integer, tooBig, notInteger, text, notText } kind = absent;
        int64_t number = 0;
        std::string str;
        void setInteger(int64_t v) { kind = integer, number = v; }
        void setOther() { kind = notInteger; }
    };

    FileDirectory finish()
    {
        // The checks wait for the end of the text because keys may come in any order: with a
        // broken entry ahead of a missing id, the error must still name id, as in
        // `FileDirectory::fromJson`. The entries are moved out, so a second call would give an
        // empty list.
        FileDirectory d;
        if (!_topIsObject)
            throw std::invalid_argument("missing key id");
        d.id = clampInt(integerOf(_id, "id"));
        d.path = textOf(_path, "path");
        if (!_entriesAreList)
            throw std::invalid_argument("not a list: entries");
        if (!_entryError.empty())
            throw std::invalid_argument(_entryError);
        d.entries = std::move(_entries);
        return d;
    }

    bool null() override { return scalar([](Field &f) { f.setOther(); }); }
    bool boolean(bool) override { return scalar([](Field &f) { f.setOther(); }); }
    bool number_integer(number_integer_t v) override { return scalar([v](Field &f) { f.setInteger(v); }); }
    bool number_unsigned(number_unsigned_t v) override
    {
        // A value above the int64 range is capped, so 18446744073709551615 becomes
        // 9223372036854775807 instead of wrapping to -1.
        return scalar([v](Field &f) {
            f.setInteger(v > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(v));
        });
    }
    bool number_float(number_float_t, const string_t &) override { return scalar([](Field &f) { f.setOther(); }); }
    bool string(string_t &v) override
    {
        return scalar([&v](Field &f) {
            f.kind = Field::text;
            f.str = std::move(v);
        });
    }
    bool binary(binary_t &) override { return scalar([](Field &f) { f.setOther(); }); }

    bool start_object(std::size_t) override
    {
        // `target` judges by the depth at which the value stands, so this must run before the
        // depth is raised.
        opening();
        ++_depth;
        // Depth counts the open objects and lists: 1 is the listing and, while "entries" is open,
        // 2 is that list and 3 one entry. Emptying `_entry` sets its fields to absent, so a key
        // missing here is not filled from the entry before.
        if (_depth == 1)
            _topIsObject = true;
        else if (_depth == 3 && _inEntries)
            _entry = {}, _inEntry = true;
        return true;
    }
    bool end_object() override
    {
        // Tested before the depth goes down, so 3 is the entry itself; an object nested in it
        // closes at 4 or more. After a first error later entries are dropped, since `fromJson`
        // would have stopped there.
        if (_depth == 3 && _inEntry) {
            _inEntry = false;
            if (_entryError.empty())
                addEntry();
        }
        --_depth;
        return true;
    }
    bool start_array(std::size_t) override
    {
        opening();
        if (_depth == 2 && _inEntries)
            entryNotAnObject(); // a list where an entry should be
        ++_depth;
        // The depth is already raised, so 2 means a list that is the direct value of a top-level
        // key. A list named "entries" inside an entry opens at 4 and fails this test.
        if (_depth == 2 && _key == "entries") {
            _inEntries = true;
            _entriesAreList = true;
        }
        return true;
    }
    bool end_array() override
    {
        if (_depth == 2)
            _inEntries = false;
        --_depth;
        return true;
    }
    bool key(string_t &k) override
    {
        if (_depth == 1) {
            _key = std::move(k);
            if (_key == "entries") {
                // A repeated "entries" replaces what the earlier one held.
                _entriesAreList = false;
                _entries.clear();
                _entryError.clear();
            }
        } else if (_depth == 3 && _inEntry) {
            _entryKey = std::move(k);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &ex) override
    {
        // Throwing ends the parse at once, and the other handlers return true, so the result of
        // `sax_parse` needs no check.
        throw std::invalid_argument(ex.what());
    }

private:
    struct EntryFields {
        Field type, modified, name, size;
    };

    static int64_t integerOf(const Field &f, const char *key)
    {
        if (f.kind == Field::absent)
            throw std::invalid_argument(std::string("missing key ") + key);
        if (f.kind != Field::integer)
            throw std::invalid_argument(std::string("not an integer: ") + key);
        return f.number;
    }
    static QString textOf(const Field &f, const char *key)
    {
        if (f.kind != Field::text)
            throw std::invalid_argument(std::string("not a text: ") + key);
        return QString::fromStdString(f.str);
    }

    /// The field a value at this place fills, if any.
    Field *target()
    {
        // At depth 1 the value belongs to the listing, at 3 to an entry; a null result means the
        // value is skipped. A "size" within an object nested in an entry stands deeper and changes
        // nothing.
        if (_depth == 1) {
            if (_key == "id")
                return &_id;
            if (_key == "path")
                return &_path;
            return nullptr;
        }
        if (_depth == 3 && _inEntry) {
            if (_entryKey == "entry_type")
                return &_entry.type;
            if (_entryKey == "modified_time")
                return &_entry.modified;
            if (_entryKey == "name")
                return &_entry.name;
            if (_entryKey == "size")
                return &_entry.size;
        }
        return nullptr;
    }
    template <class F>
    bool scalar(F &&set)
    {
        if (_depth == 2 && _inEntries)
            entryNotAnObject();
        else if (Field *f = target())
            set(*f);
        return true;
    }
    /// An object or a list begins: where a field was expected it holds the wrong kind of value.
    void opening()
    {
        // The mark is set at the opening because what follows stands one level deeper and reaches
        // no field. Without it, a list given for a repeated "name" would leave the earlier text in
        // force.
        if (Field *f = target()) {
            f->kind = Field::notInteger;
            if (f == &_path || f == &_entry.name)
                f->kind = Field::notText;
        }
    }
    void entryNotAnObject()
    {
        // The first error is kept. Its text names entry_type because that is the key
        // `Entry::fromJson` asks for first.
        if (_entryError.empty())
            _entryError = "missing key entry_type";
    }
    void addEntry()
    {
        // The fields are read in the order of `Entry::fromJson`, so of two broken ones the same is
        // reported. The error is stored, not passed on, because `finish` must check id and path
        // before it.
        try {
            Entry e;
            e.entryType = clampInt(integerOf(_entry.type, "entry_type"));
            e.modifiedTime = integerOf(_entry.modified, "modified_time");
            e.name = textOf(_entry.name, "name");
            e.size = std::max<int64_t>(0, integerOf(_entry.size, "size"));
            _entries.append(std::move(e));
        } catch (const std::invalid_argument &err) {
            _entryError = err.what();
        }
    }

    int _depth = 0;
    bool _topIsObject = false, _inEntries = false, _inEntry = false, _entriesAreList = false;
    std::string _key, _entryKey, _entryError;
    Field _id, _path;
    EntryFields _entry;
    QList<Entry> _entries;
};

} // namespace

// A listing's UTF-8 text read into entries: the quick reader first; where it gives up, nlohmann's
// parser, whose errors are the ones reported.
FileDirectory file_json::parseListingUtf8(std::string_view utf8)
{
    {
        // A reader that gave up may be half filled, so the second parse starts with a new one.
        // Errors thrown by `quick.finish()` go to the caller without a second parse.
        ListingReader quick;
        if (vmjson::fastSaxParse(utf8, quick))
            return quick.finish();
    }
    ListingReader reader;
    Json::sax_parse(utf8, &reader);
    return reader.finish();
}

FileDirectory FileDirectory::parse(const QString &text) { return parseListingUtf8(text.toStdString()); }

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort, bool ascending)
{
    for (Entry &e : entries)
        e.path = PathUtil::join(path, e.name, isWindows);
    if (sort)
        changeSortStyle(*sort, ascending);
}

void FileDirectory::changeSortStyle(SortBy sortBy, bool ascending)
{
    // Keys are computed once per entry, not once per comparison.
    const qsizetype n = entries.size();
    std::vector<QString> lower(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        lower[size_t(i)] = entries[i].name.toLower();
    std::vector<int> folders, files;
    folders.reserve(size_t(n));
    files.reserve(size_t(n));
    for (int i = 0; i < int(n); ++i)
        (entries[i].entryType <= 3 ? folders : files).push_back(i);
    auto byName = [&](int a, int b) { return lower[size_t(a)] < lower[size_t(b)]; };
    std::vector<int> order;
    order.reserve(size_t(n));
    if (sortBy == SortBy::modified) {
        order.resize(size_t(n));
        std::iota(order.begin(), order.end(), 0);
        // Folders and files are mixed here. With `ascending` the newest comes first: times 10, 30,
        // 20 give 30, 20, 10. Turning the comparison round, not the result, keeps entries of equal
        // time in their former order both ways.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return ascending ? entries[a].modifiedTime > entries[b].modifiedTime
                             : entries[a].modifiedTime < entries[b].modifiedTime;
        });
    } else {
        std::stable_sort(folders.begin(), folders.end(), byName);
        if (sortBy == SortBy::name) {
            std::stable_sort(files.begin(), files.end(), byName);
        } else if (sortBy == SortBy::type) {
            std::vector<QString> ext(static_cast<size_t>(n));
            for (int i : files) {
                const QString &l = lower[size_t(i)];
                // "notes.tar.gz" sorts under "gz", and "makefile", having no dot, under its whole
                // name.
                const qsizetype dot = l.lastIndexOf(QLatin1Char('.'));
                ext[size_t(i)] = dot < 0 ? l : l.mid(dot + 1);
            }
            std::stable_sort(files.begin(), files.end(), [&](int a, int b) { return ext[size_t(a)] < ext[size_t(b)]; });
        } else {
            // Size starts with the largest when `ascending` is set, while the folders stay in name
            // order.
            std::stable_sort(files.begin(), files.end(), [&](int a, int b) { return entries[a].size > entries[b].size; });
        }
        // The groups are reversed separately so that folders stay ahead of files. Entries with
        // equal keys change places too: two files of 5 bytes, a then b, come out b then a.
        if (!ascending) {
            std::reverse(folders.begin(), folders.end());
            std::reverse(files.begin(), files.end());
        }
        order.insert(order.end(), folders.begin(), folders.end());
        order.insert(order.end(), files.begin(), files.end());
    }
    // `order` holds each index once, so no entry is moved from twice. The comparisons above read
    // `entries` by the old indices, so the sorting must be finished by now.
    QList<Entry> sorted;
    sorted.reserve(n);
    for (int i : order)
        sorted.append(std::move(entries[i]));
    entries = std::move(sorted);
}

void FileDirectory::clear()
{
    entries.clear();
    id = 0;
    path.clear();
}

void DirectoryOptions::clear()
{
    home.clear();
    showHidden = false;
    isWindows = false;
}

// ---------------------------------------------------------------------------------------------
// PathUtil

bool PathUtil::isAbsolute(const QString &path, bool isWindows) { return rootLength(path, isWindows) > 0; }

QString PathUtil::join(const QString &a, const QString &b, bool isWindows)
{
    if (b.isEmpty())
        return a;
    // A second part with a root replaces the first: on Windows "D:\a" joined with "\x" gives "\x".
    if (a.isEmpty() || isAbsolute(b, isWindows))
        return b;
    const QChar last = a.back();
    // "C:" joined with "x" stays drive-relative, as the Windows rules read it.
    if (isSep(last, isWindows) || (isWindows && rootLength(a, true) == a.size() && last == QLatin1Char(':')))
        return a + b;
    return a + sepOf(isWindows) + b;
}

QStringList PathUtil::split(const QString &path, bool isWindows)
{
    QStringList out;
    const int root = rootLength(path, isWindows);
    // The root stays whole, with its separator, as the first part: "C:\a\\b\" gives "C:\", "a" and
    // "b". Repeated and closing separators add no empty parts.
    if (root > 0)
        out << path.left(root);
    QString part;
    for (int i = root; i < path.size(); ++i) {
        if (isSep(path[i], isWindows)) {
            if (!part.isEmpty())
                out << part;
            part.clear();
        } else {
            part += path[i];
        }
    }
    if (!part.isEmpty())
        out << part;
    return out;
}

QString PathUtil::dirname(const QString &path, bool isWindows)
{
    const int root = rootLength(path, isWindows);
    int end = path.size();
    // Closing separators are no component: "/a/b//" is cut to "/a/b" and gives "/a". The bound
    // `root` keeps "/" from being cut to nothing.
    while (end > root && isSep(path[end - 1], isWindows))
        --end;
    if (end <= root)
        return root > 0 ? path.left(root) : QStringLiteral(".");
    int i = end - 1;
    while (i >= root && !isSep(path[i], isWindows))
        --i;
    if (i < root)
        return root > 0 ? path.left(root) : QStringLiteral(".");
    // With "a//b" the index goes from 2 back to 1, so the result is "a" and not "a/".
    while (i > root && isSep(path[i - 1], isWindows))
        --i;
    return i <= root ? path.left(root) : path.left(i);
}

bool PathUtil::validName(const QString &name, bool isWindows)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QChar(0) || c == QLatin1Char('/'))
            return false;
        // Refusing ":" keeps "C:" from passing as a name, which `getOtherSidePath` relies on. On
        // POSIX a name such as "a:b" passes.
        if (isWindows && (c.unicode() < 0x20 || QStringLiteral("<>:\"\\|?*").contains(c)))
            return false;
    }
    return true;
}

std::optional<QString> PathUtil::relativeBelow(const QString &path, const QString &from, bool isWindows)
{
    QStringList p = split(path, isWindows), f = split(from, isWindows);
    // Paths are matched as text, so ".." cannot be resolved: "/a/../b" would seem to lie below
    // "/a".
    if (p.contains(QStringLiteral("..")) || f.contains(QStringLiteral("..")))
        return std::nullopt;
    p.removeAll(QStringLiteral("."));
    f.removeAll(QStringLiteral("."));
    if (!p.isEmpty() && rootLength(p[0], isWindows) > 0)
        p[0] = normalRoot(p[0], isWindows);
    if (!f.isEmpty() && rootLength(f[0], isWindows) > 0)
        f[0] = normalRoot(f[0], isWindows);
    if (p.size() < f.size())
        return std::nullopt;
    // Whole components are compared, so "/data2" is not below "/data". On Windows "C:/A/b" lies
    // below "c:\a" and gives "b". Equal paths give an empty text, which differs from nullopt.
    for (int i = 0; i < f.size(); ++i)
        if (!sameComponent(p[i], f[i], isWindows))
            return std::nullopt;
    return p.mid(f.size()).join(sepOf(isWindows));
}

std::optional<QString> PathUtil::getOtherSidePath(const QString &sourceRoot, const QString &path, bool sourceIsWindows,
                                                  const QString &targetRoot, bool targetIsWindows)
{
    const auto rel = relativeBelow(path, sourceRoot, sourceIsWindows);
    if (!rel)
        return std::nullopt;
    QString out = targetRoot;
    for (const QString &c : split(*rel, sourceIsWindows)) {
        // The check must come before `join`, which would discard `out` for a component with a
        // root. A POSIX name "a:b" cannot exist on Windows and ends the mapping. With source root
        // "/home/u" and target root "D:\t", "/home/u/x/y" becomes "D:\t\x\y".
        if (!validName(c, targetIsWindows))
            return std::nullopt;
        out = join(out, c, targetIsWindows);
    }
    return out;
}

} // namespace vm
