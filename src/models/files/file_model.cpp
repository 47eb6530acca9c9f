/*
 * Turns the core's file events and listings into the state of the file manager: the two panes, the
 * job table and the overwrite questions. FileModel::handleEvent takes each event by name and hands
 * it on to the fetcher, the job controller or the question queue. Reads and deletions register a
 * waiter under a path or job id before they call the core, and a later event, an error or a
 * time-out ends that waiter. Transfers are grouped in batches so that one answer can serve all
 * questions of a batch. Code that resumes after a suspension checks a QPointer before it touches
 * its object again.
 */
#include "models/files/file_model.h"

#include "common.h"
#include "common/utils_text.h"
#include "common/ui_text.h"
#include "models/person_prompts.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "platform/local_paths.h"
#include "utils/fast_json.h"
#include "utils/json_parse.h"

#include <utility>

#include <QDateTime>
#include <QLoggingCategory>
#include <QSet>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

Q_LOGGING_CATEGORY(lcFileModel, "velmoran.file_model")

namespace vm {

namespace {


QString fileModelErrText(const std::exception &e) { return QString::fromUtf8(e.what()); }

QString dumpOf(const Json &j) { return QString::fromStdString(j.dump()); }

/// Outside JSON with a nesting limit, so a hostile listing cannot exhaust the stack. The limit is
/// checked on the text first: a parser callback would cost time quadratic in a listing's length.
Json parseLimited(const QString &text)
{
    return vmjson::parseOrThrow<Json>(text.toStdString());
}

// Presence is checked before the const lookup, because nlohmann's operator[] on a const object
// requires that the key exists. Unsigned values beyond the signed range are capped:
// 9223372036854775808 becomes 9223372036854775807. A float such as 1.0 is refused with the same
// kind of exception as a text.
int64_t jsonInt64(const Json &j, const char *key)
{
    if (!j.is_object() || !j.contains(key))
        throw std::invalid_argument(std::string("missing key ") + key);
    const Json &v = j[key];
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
    }
    if (!v.is_number_integer())
        throw std::invalid_argument(std::string("not an integer: ") + key);
    return v.get<int64_t>();
}

QString jsonString(const Json &j, const char *key)
{
    if (!j.is_object() || !j.contains(key) || !j[key].is_string())
        throw std::invalid_argument(std::string("not a text: ") + key);
    return QString::fromStdString(j[key].get<std::string>());
}

bool jsonBoolean(const Json &j, const char *key)
{
    if (!j.is_object() || !j.contains(key) || !j[key].is_boolean())
        throw std::invalid_argument(std::string("not a bool: ") + key);
    return j[key].get<bool>();
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give a
// negative number.
int clampInt(int64_t v) { return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())); }

// Gives no value for absent, empty or non-integer text: " 42 " reads as 42 and "3.5" as nothing.
// Numbers that fit 64 bits but not an int are clamped, while text beyond 64 bits fails the
// conversion and gives nothing.
std::optional<int> intText(const std::optional<QString> &t)
{
    if (!t)
        return std::nullopt;
    bool ok = false;
    const qlonglong v = t->trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return clampInt(v);
}

std::optional<int64_t> int64Text(const std::optional<QString> &t)
{
    if (!t)
        return std::nullopt;
    bool ok = false;
    const qlonglong v = t->trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return int64_t(v);
}

std::optional<double> doubleText(const std::optional<QString> &t)
{
    if (!t)
        return std::nullopt;
    bool ok = false;
    const double v = t->trimmed().toDouble(&ok);
    // Qt reads "inf" and "nan" as valid numbers, so they are dropped here; otherwise they would
    // reach the speeds shown in the job rows.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// A backslash separates only under Windows rules. On POSIX it is an ordinary character of a name,
// so each caller must pass the rules of the side the path came from.
bool isSep(QChar c, bool win) { return c == QLatin1Char('/') || (win && c == QLatin1Char('\\')); }

/// Length of the path's root: "/" (POSIX), "C:\", "C:", "\", "\\server\share\" (Windows).
int rootLength(const QString &p, bool win)
{
    if (p.isEmpty())
        return 0;
    if (!win)
        return p[0] == QLatin1Char('/') ? 1 : 0;
    if (p.size() >= 2 && isSep(p[0], true) && isSep(p[1], true)) {
        // UNC: \\server\share\ .
        int i = 2;
        // Worked example: in "\\srv\pub\x" the server ends at index 5 and the share at index 9, so
        // the root is the first 10 characters, "\\srv\pub\". A path that stops within the server
        // or the share is a root in its full length.
        while (i < p.size() && !isSep(p[i], true))
            ++i;
        if (i >= p.size())
            return p.size();
        ++i;
        while (i < p.size() && !isSep(p[i], true))
            ++i;
        return i < p.size() ? i + 1 : p.size();
    }
    // "C:\x" gives 3 and "C:x" gives 2. Without its separator the drive still counts as a root, so
    // isAbsolute is true for "C:x" as well.
    if (p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].isLetter())
        return p.size() >= 3 && isSep(p[2], true) ? 3 : 2;
    return isSep(p[0], true) ? 1 : 0;
}

QString sepOf(bool win) { return win ? QStringLiteral("\\") : QStringLiteral("/"); }

bool sameComponent(const QString &a, const QString &b, bool win)
{
    return win ? a.compare(b, Qt::CaseInsensitive) == 0 : a == b;
}

// Brings "C:/" and "C:\" to one spelling, so that relativeBelow can compare roots like other
// components.
QString normalRoot(QString root, bool win)
{
    if (win)
        root.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return root;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Entry, FileDirectory

Entry Entry::fromJson(const Json &j)
{
    // Missing or wrongly typed keys throw, in the order read here; ListingReader::addEntry keeps
    // the same order and must change along with it. The entry's path is not part of the JSON and
    // is filled in later by FileDirectory::format.
    Entry e;
    e.entryType = clampInt(jsonInt64(j, "entry_type"));
    e.modifiedTime = jsonInt64(j, "modified_time");
    e.name = jsonString(j, "name");
    // A size below zero is no size at all.
    e.size = std::max<int64_t>(0, jsonInt64(j, "size"));
    return e;
}

// The stored time is in seconds and is multiplied to milliseconds. A time outside the range is
// shown as the nearest end of it, not refused.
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

// All or nothing: one bad entry throws and the whole listing is lost. This reader serves values
// that are already parsed, such as the elements of an empty-folders list, while whole listing
// texts go through ListingReader.
FileDirectory FileDirectory::fromJson(const Json &j)
{
    FileDirectory d;
    d.id = clampInt(jsonInt64(j, "id"));
    d.path = jsonString(j, "path");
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

    // Checks run in the order of fromJson: id, path, the list, then the first faulty entry. A
    // listing that lacks its path and also has a bad entry therefore reports the path. The entries
    // are moved out, so call this once, after the parse has ended.
    FileDirectory finish()
    {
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
        return scalar([v](Field &f) {
            f.setInteger(v > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(v));
        });
    }
    bool number_float(number_float_t, const string_t &) override { return scalar([](Field &f) { f.setOther(); }); }
    bool string(string_t &v) override
    {
        // The text is moved out of the parser's buffer to spare a copy for each name. If the place
        // is not a wanted field, the setter isn't run and the text stays where it was.
        return scalar([&v](Field &f) {
            f.kind = Field::text;
            f.str = std::move(v);
        });
    }
    bool binary(binary_t &) override { return scalar([](Field &f) { f.setOther(); }); }

    bool start_object(std::size_t) override
    {
        // Must run before _depth grows, since target() looks up the field by the depth of the
        // container that holds the new value. Afterwards an object given for "name" would be
        // missed, and an earlier text under a repeated key would wrongly stay.
        opening();
        ++_depth;
        if (_depth == 1)
            _topIsObject = true;
        else if (_depth == 3 && _inEntries)
            _entry = {}, _inEntry = true;
        return true;
    }
    bool end_object() override
    {
        // Only the end of the entry itself counts: an object nested in an entry closes at depth 4
        // or more. After the first fault the remaining entries are still walked through but no
        // longer built, as the listing is going to fail anyway.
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
        // Only a list directly under the top-level key "entries" is taken. A list of that name
        // inside an entry opens at a greater depth and is skipped.
        if (_depth == 2 && _key == "entries") {
            _inEntries = true;
            _entriesAreList = true;
        }
        return true;
    }
    bool end_array() override
    {
        // Lists nested within entries close at a greater depth, so they leave _inEntries set for
        // the entries that follow.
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
        throw std::invalid_argument(ex.what());
    }

private:
    struct EntryFields {
        Field type, modified, name, size;
    };

    // Tells an absent key from a value of the wrong kind, with the same two messages as jsonInt64.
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
        // A bare value in the list, such as the 5 in "entries": [5], is recorded as an entry
        // without its first required key, which is what fromJson says of it.
        if (_depth == 2 && _inEntries)
            entryNotAnObject();
        else if (Field *f = target())
            set(*f);
        return true;
    }
    /// An object or a list begins: where a field was expected it holds the wrong kind of value.
    void opening()
    {
        if (Field *f = target()) {
            f->kind = Field::notInteger;
            if (f == &_path || f == &_entry.name)
                f->kind = Field::notText;
        }
    }
    void entryNotAnObject()
    {
        // Keeps the first fault only, because fromJson would have stopped there.
        if (_entryError.empty())
            _entryError = "missing key entry_type";
    }
    // Runs inside the parser's callbacks, so a fault is caught and stored here rather than thrown
    // through the parser. From then on end_object adds no more entries.
    void addEntry()
    {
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

/// A listing's UTF-8 text read into entries: the quick reader first; where it gives up, nlohmann's
/// parser, whose errors are the ones reported.
FileDirectory parseListingUtf8(std::string_view utf8)
{
    {
        ListingReader quick;
        if (vmjson::fastSaxParse(utf8, quick))
            return quick.finish();
    }
    ListingReader reader;
    Json::sax_parse(utf8, &reader);
    return reader.finish();
}
} // namespace

FileDirectory FileDirectory::parse(const QString &text) { return parseListingUtf8(text.toStdString()); }

// Gives each entry its full path, which the job rows later use as their name. Without a sort order
// the entries stay in the order of the listing.
void FileDirectory::format(bool isWindows, std::optional<SortBy> sort, bool ascending)
{
    for (Entry &e : entries)
        e.path = PathUtil::join(path, e.name, isWindows);
    if (sort)
        changeSortStyle(*sort, ascending);
}

// Sorting works on indexes, which are turned into a new list at the end. By name, type or size,
// folders come before files and are themselves ordered by name; by modified time both are mixed.
// The sorts are stable, so equal keys keep their earlier order unless the groups are reversed
// below.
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
    // Entry types up to 3 are grouped as folders here, all higher ones as files.
    for (int i = 0; i < int(n); ++i)
        (entries[i].entryType <= 3 ? folders : files).push_back(i);
    auto byName = [&](int a, int b) { return lower[size_t(a)] < lower[size_t(b)]; };
    std::vector<int> order;
    order.reserve(size_t(n));
    if (sortBy == SortBy::modified) {
        order.resize(size_t(n));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            // For times, ascending means newest first: of 100 and 200, the entry with 200 leads.
            // The comparison itself is turned round instead of the result, so entries with equal
            // times keep their order in both directions.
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
                const qsizetype dot = l.lastIndexOf(QLatin1Char('.'));
                // The extension is what follows the last dot, in lower case: "a.tar.gz" sorts
                // under "gz" and ".profile" under "profile". A name without a dot sorts by the
                // whole name.
                ext[size_t(i)] = dot < 0 ? l : l.mid(dot + 1);
            }
            std::stable_sort(files.begin(), files.end(), [&](int a, int b) { return ext[size_t(a)] < ext[size_t(b)]; });
        } else {
            // Largest file first when ascending; the reversal below then gives smallest first.
            // That reversal also turns the folders round, to descending names.
            std::stable_sort(files.begin(), files.end(), [&](int a, int b) { return entries[a].size > entries[b].size; });
        }
        if (!ascending) {
            std::reverse(folders.begin(), folders.end());
            std::reverse(files.begin(), files.end());
        }
        order.insert(order.end(), folders.begin(), folders.end());
        order.insert(order.end(), files.begin(), files.end());
    }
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

// An absolute second part replaces the first one entirely, as with "/a" and "/b", which give "/b".
// Callers that must stay below a folder therefore have to check the second part first, as
// getOtherSidePath does with validName.
QString PathUtil::join(const QString &a, const QString &b, bool isWindows)
{
    if (b.isEmpty())
        return a;
    if (a.isEmpty() || isAbsolute(b, isWindows))
        return b;
    const QChar last = a.back();
    // "C:" joined with "x" stays drive-relative, as the Windows rules read it.
    if (isSep(last, isWindows) || (isWindows && rootLength(a, true) == a.size() && last == QLatin1Char(':')))
        return a + b;
    return a + sepOf(isWindows) + b;
}

// The root, if there is one, is the first element and keeps its separator; repeated and trailing
// separators yield no empty parts. Under Windows rules "C:\a\\b\" becomes "C:\", "a" and "b". An
// empty path gives an empty list.
QStringList PathUtil::split(const QString &path, bool isWindows)
{
    QStringList out;
    const int root = rootLength(path, isWindows);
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

// Trailing separators are cut first, then the last component, then the separators before it, and
// never anything of the root. "/a/b/" gives "/a", "a//b" gives "a", "/a" gives "/", and a bare
// name such as "a" gives ".".
QString PathUtil::dirname(const QString &path, bool isWindows)
{
    const int root = rootLength(path, isWindows);
    int end = path.size();
    while (end > root && isSep(path[end - 1], isWindows))
        --end;
    if (end <= root)
        return root > 0 ? path.left(root) : QStringLiteral(".");
    int i = end - 1;
    while (i >= root && !isSep(path[i], isWindows))
        --i;
    if (i < root)
        return root > 0 ? path.left(root) : QStringLiteral(".");
    while (i > root && isSep(path[i - 1], isWindows))
        --i;
    return i <= root ? path.left(root) : path.left(i);
}

// Judges a single component, not a path, by the rules of the system where it will be created. "."
// and ".." are refused because they would name an existing folder instead of a new entry.
bool PathUtil::validName(const QString &name, bool isWindows)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QChar(0) || c == QLatin1Char('/'))
            return false;
        if (isWindows && (c.unicode() < 0x20 || QStringLiteral("<>:\"\\|?*").contains(c)))
            return false;
    }
    return true;
}

// Compares component by component rather than as text, so "/home/user2" is not taken to be below
// "/home/user". For "/home/u/docs/a.txt" from "/home/u" the result is "docs/a.txt". Equal paths
// give an empty text, which differs from no value, the answer for a path outside.
std::optional<QString> PathUtil::relativeBelow(const QString &path, const QString &from, bool isWindows)
{
    QStringList p = split(path, isWindows), f = split(from, isWindows);
    // The paths are compared as text only, so ".." can't be resolved here; a path like "/a/../b"
    // would otherwise seem to lie below "/a".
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
    for (int i = 0; i < f.size(); ++i)
        if (!sameComponent(p[i], f[i], isWindows))
            return std::nullopt;
    return p.mid(f.size()).join(sepOf(isWindows));
}

// Carries a path below the source root over to the same place below the target root, changing
// separators on the way. With "/home/u" as source and "D:\in" as target, "/home/u/docs/a.txt"
// becomes "D:\in\docs\a.txt". No value means that the path lies outside the source root or holds a
// name the target can't have.
std::optional<QString> PathUtil::getOtherSidePath(const QString &sourceRoot, const QString &path, bool sourceIsWindows,
                                                  const QString &targetRoot, bool targetIsWindows)
{
    const auto rel = relativeBelow(path, sourceRoot, sourceIsWindows);
    if (!rel)
        return std::nullopt;
    QString out = targetRoot;
    for (const QString &c : split(*rel, sourceIsWindows)) {
        // Checked before the join, by the target's rules. A POSIX name may contain a backslash or
        // a colon, and a component like "C:" would otherwise count as absolute in join and replace
        // the whole target path.
        if (!validName(c, targetIsWindows))
            return std::nullopt;
        out = join(out, c, targetIsWindows);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// FileFetcher

namespace {
const QString kReadEnderName = QStringLiteral("velmoranReadEnder");

/// A child of a fetcher that fails, when the fetcher goes, the reads still waiting: their
/// time-outs go with the fetcher, and without this their awaiters would wait for ever.
class ReadEnder : public QObject {
public:
    // The class declares no Q_OBJECT, so registerTask looks it up by this object name and casts
    // the result. No other direct child of a fetcher may carry the same name.
    explicit ReadEnder(QObject *fetcher) : QObject(fetcher) { setObjectName(kReadEnderName); }
    // Children are deleted in QObject's destructor, when the fetcher's own task maps are already
    // gone. The ends therefore hold the completers themselves and touch nothing of the fetcher.
    // Taking the list out first leaves _ends empty while awaiters are being told.
    ~ReadEnder() override
    {
        const QString closed = QStringLiteral("Failed to read dir, the file pane is closed");
        for (auto &end : std::exchange(_ends, {}))
            end(closed);
    }
    template <class T>
    void add(Completer<T> c)
    {
        // Reads that have ended are dropped whenever a new one is added, so the list doesn't grow
        // with each folder that is opened.
        std::erase_if(_ends, [](const Pending &p) { return p.done(); });
        _ends.push_back({[c](const QString &why) mutable { c.fail(why); }, [c] { return c.isCompleted(); }});
    }

private:
    struct Pending {
        std::function<void(const QString &)> fail;
        std::function<bool()> done;
        void operator()(const QString &why) const { fail(why); }
    };
    std::vector<Pending> _ends;
};
} // namespace

FileFetcher::FileFetcher(std::function<QUuid()> getSessionID, QObject *parent)
    : QObject(parent), getSessionID(std::move(getSessionID))
{
    new ReadEnder(this);
}


// Makes the one waiter for a key and gives it its three possible ends: an event, the time-out or
// the end of the fetcher. It throws FileError if the key is already waiting. The timer keeps a
// reference to the map, so tasks must be a member of this fetcher; the timer's context object is
// the fetcher, so it can't fire after the map has gone.
template <class T, class K>
Completer<T> FileFetcher::registerTask(std::map<K, Completer<T>> &tasks, const K &key, const QString &busyText,
                                       const QString &timeoutText)
{
    if (tasks.count(key))
        throw FileError(busyText);
    Completer<T> c;
    tasks.emplace(key, c);
    if (auto *ender = findChild<QObject *>(kReadEnderName, Qt::FindDirectChildrenOnly))
        static_cast<ReadEnder *>(ender)->add(c);
    // The timer ends only its own read: a later read of the same key has its own completer.
    QTimer::singleShot(readTimeoutMs, this, [&tasks, key, c, timeoutText]() mutable {
        const auto it = tasks.find(key);
        if (it != tasks.end() && it->second.sameAs(c))
            tasks.erase(it);
        c.fail(timeoutText);
    });
    return c;
}

// A local read answers directly with its text. A remote read is registered first and then
// requested, because its answer comes separately as an event that completeWith matches by path.
// The path is the key as it is spelled, so an answer that spells it otherwise finds no waiter.
QCoro::Task<FileDirectory> FileFetcher::fetchDirectory(QString path, bool isLocal, bool showHidden)
{
    const QUuid sid = sessionId();
    if (isLocal) {
        const QString text = co_await bind().sessionReadLocalDirSync(sid, path, showHidden);
        co_return FileDirectory::parse(text);
    }
    std::optional<Completer<FileDirectory>> c;
    std::optional<QString> busy;
    try {
        c = registerTask(_readTasks, path, QStringLiteral("Failed to registerReadTask, already have same read job"),
                         QStringLiteral("Failed to read dir, timeout"));
    } catch (const FileError &e) {
        // With a read of this path already waiting, the request is still sent and only then does
        // this call fail. An error from the request itself goes before the busy one.
        busy = fileModelErrText(e);
    }
    QPointer<FileFetcher> self(this);
    try {
        co_await bind().sessionReadRemoteDir(sid, path, showHidden);
    } catch (...) {
        // The request failed, so no answer is due and the waiter is taken out, which lets the same
        // path be read again at once. The comparison with sameAs leaves alone a newer waiter that
        // may have taken the key during the suspension.
        if (self && c) {
            const auto it = _readTasks.find(path);
            if (it != _readTasks.end() && it->second.sameAs(*c))
                _readTasks.erase(it);
        }
        throw;
    }
    if (busy)
        throw FileError(*busy);
    co_return co_await c->future();
}

// Remote answers arrive through tryCompleteEmptyDirsTask, keyed by path. Unlike fetchDirectory, a
// second read of a waiting path fails here before anything is sent.
QCoro::Task<QList<FileDirectory>> FileFetcher::readEmptyDirs(QString path, bool isLocal, bool showHidden)
{
    const QUuid sid = sessionId();
    if (isLocal) {
        const QString text = co_await bind().sessionReadLocalEmptyDirsRecursiveSync(sid, path, showHidden);
        const Json arr = parseLimited(text);
        if (!arr.is_array())
            throw std::invalid_argument("empty folders: not a list");
        QList<FileDirectory> out;
        for (const Json &d : arr)
            out.append(FileDirectory::fromJson(d));
        co_return out;
    }
    auto c = registerTask(_emptyDirsTasks, path,
                          QStringLiteral("Failed to registerReadEmptyDirsTask, already have same read job"),
                          QStringLiteral("Failed to read empty dirs, timeout"));
    QPointer<FileFetcher> self(this);
    try {
        co_await bind().sessionReadRemoteEmptyDirsRecursiveSync(sid, path, showHidden);
    } catch (...) {
        if (self) {
            const auto it = _emptyDirsTasks.find(path);
            if (it != _emptyDirsTasks.end() && it->second.sameAs(c))
                _emptyDirsTasks.erase(it);
        }
        throw;
    }
    co_return co_await c.future();
}

// Local and remote trees both answer by event here, so there is no shortcut for local ones. The
// key is the job id, which must be at least 1: completeWith treats listings with a lower id as
// plain reads found by path.
QCoro::Task<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(int jobId, QString path, bool isLocal)
{
    const QUuid sid = sessionId();
    auto c = registerTask(_recursiveTasks, jobId,
                          QStringLiteral("Failed to registerRemoveTask, already have same ReadRecursive job"),
                          QStringLiteral("Failed to read dir, timeout"));
    QPointer<FileFetcher> self(this);
    try {
        co_await bind().sessionReadDirToRemoveRecursive(sid, jobId, path, !isLocal);
    } catch (...) {
        if (self) {
            const auto it = _recursiveTasks.find(jobId);
            if (it != _recursiveTasks.end() && it->second.sameAs(c))
                _recursiveTasks.erase(it);
        }
        throw;
    }
    co_return co_await c.future();
}

// Only the presence of isLocal is checked, not its value. Listings that can't be read are logged,
// and their waiter is left to its time-out.
void FileFetcher::tryCompleteTask(const std::optional<QString> &value, const std::optional<QString> &isLocal)
{
    if (!value || !isLocal)
        return;
    try {
        completeWith(FileDirectory::parse(*value));
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "tryCompleteJob err: " + fileModelErrText(e);
    }
}

// The listing's id decides which waiter it belongs to: below 1 the plain read of its path,
// otherwise the recursive read of that job. Listings that nobody waits for are dropped.
void FileFetcher::completeWith(FileDirectory fd)
{
    if (fd.id < 1) {
        if (fd.path.isEmpty())
            return;
        const auto it = _readTasks.find(fd.path);
        if (it == _readTasks.end())
            return;
        // The completer is copied out and the key freed before completing, since the erase ends
        // the iterator's life and the awaiter may ask for the same path again.
        auto c = it->second;
        _readTasks.erase(it);
        c.complete(std::move(fd));
    } else {
        const auto it = _recursiveTasks.find(fd.id);
        if (it == _recursiveTasks.end())
            return;
        auto c = it->second;
        _recursiveTasks.erase(it);
        c.complete(std::move(fd));
    }
}

// The whole list is built before the waiter is looked up. A malformed folder thus ends in the log
// with the waiter still registered, to be ended by its time-out.
void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<QString> &value, const std::optional<QString> &isLocal)
{
    if (!value || !isLocal)
        return;
    try {
        const Json j = parseLimited(*value);
        const QString path = jsonString(j, "path");
        if (!j.contains("empty_dirs") || !j["empty_dirs"].is_array())
            throw std::invalid_argument("not a list: empty_dirs");
        QList<FileDirectory> list;
        for (const Json &d : j["empty_dirs"])
            list.append(FileDirectory::fromJson(d));
        const auto it = _emptyDirsTasks.find(path);
        if (it == _emptyDirsTasks.end())
            return;
        auto c = it->second;
        _emptyDirsTasks.erase(it);
        c.complete(std::move(list));
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "tryCompleteJob err: " + fileModelErrText(e);
    }
}

// Lets a deletion that waits for its listing end at once with the core's error instead of after
// the time-out. Job errors that belong to no recursive read pass without effect.
void FileFetcher::tryCompleteRecursiveTaskWithError(int jobId, const QString &error)
{
    const auto it = _recursiveTasks.find(jobId);
    if (it == _recursiveTasks.end())
        return;
    auto c = it->second;
    _recursiveTasks.erase(it);
    c.fail(error);
}

// ---------------------------------------------------------------------------------------------
// Jobs

QString jobStateDisplay(JobState s)
{
    switch (s) {
    case JobState::none: return ui::tr(QStringLiteral("Waiting"));
    case JobState::inProgress: return ui::tr(QStringLiteral("Transfer file"));
    case JobState::done: return ui::tr(QStringLiteral("Finished"));
    case JobState::error: return ui::tr(QStringLiteral("Error"));
    case JobState::paused: return QString();
    }
    return {};
}

// A cancelled or skipped transfer is stored as done with the reason in err, so that pair is tested
// before the plain state text. A deleted file shows "Cancel" in any state. A row in the error
// state whose err is "cancel" shows only "Error".
QString JobProgress::display() const
{
    if (type == JobType::transfer && state == JobState::done) {
        if (err == QLatin1String("cancel"))
            return ui::tr(QStringLiteral("Cancel"));
        if (err == QLatin1String("skipped"))
            return ui::tr(QStringLiteral("Skipped"));
    }
    if (type == JobType::deleteFile && err == QLatin1String("cancel"))
        return ui::tr(QStringLiteral("Cancel"));
    // A failure says why, in the core's words (translated where they are a key).
    if (state == JobState::error && !err.isEmpty() && err != QLatin1String("cancel"))
        return jobStateDisplay(state) + QStringLiteral(": ") + ui::tr(err);
    return jobStateDisplay(state);
}

// Besides building the text this sets finishedSize to totalSize for a finished job, so fraction
// and percentText then read as complete.
QString JobProgress::getStatus()
{
    int64_t shown;
    if (state == JobState::done) {
        shown = numEntries;
        finishedSize = totalSize;
    } else {
        // fileNum counts from zero, so once progress was seen the file in work is fileNum + 1:
        // number 3 of 10 entries shows "4/10 files", and before any progress it shows "0/10
        // files". The sum is made in 64 bits, so the largest int can't overflow, and is capped at
        // numEntries.
        shown = std::min<int64_t>(numEntries, progressSeen ? int64_t(fileNum) + 1 : int64_t(fileNum));
    }
    const QString files = QString::number(shown) + QStringLiteral("/") + QString::number(numEntries) + QStringLiteral(" files");
    const QString total = totalSize >= 1 ? readableFileSize(double(totalSize)) : QString();
    const QString progress = finishedSize >= 1 && totalSize >= 1
        ? readableFileSize(double(finishedSize)) + QStringLiteral(" / ") + readableFileSize(double(totalSize))
        : QString();
    if (type == JobType::deleteFile)
        return display();
    if (type == JobType::deleteDir) {
        QString out;
        if (state == JobState::done || state == JobState::error)
            out = display();
        out += (out.isEmpty() ? QString() : QStringLiteral(" ")) + files;
        if (!total.isEmpty())
            out += QStringLiteral(", ") + total;
        return out;
    }
    // Empty parts are removed before joining, which is why unknown sizes and the empty text of a
    // paused job leave no stray commas. A running job shows finished and total size; in other
    // states only the total appears.
    QStringList parts;
    if (state != JobState::inProgress && state != JobState::none)
        parts << display();
    parts << files;
    if (state != JobState::inProgress)
        parts << total;
    if (state == JobState::inProgress)
        parts << progress;
    parts.removeAll(QString());
    return parts.join(QStringLiteral(", "));
}

// The first line is the count, then come the named links, then the rest as a number. Five links
// with a limit of 2 give "5 links left out:", two names and "and 3 more". A negative limit names
// all of them.
QStringList JobProgress::linksLeftOutLines(int most) const
{
    if (linksLeftOut.isEmpty())
        return {};
    const qsizetype named = most < 0 ? linksLeftOut.size() : std::min<qsizetype>(most, linksLeftOut.size());
    QStringList out;
    out.reserve(named + 2);
    out << QString::number(linksLeftOut.size()) +
            (linksLeftOut.size() == 1 ? QStringLiteral(" link left out:") : QStringLiteral(" links left out:"));
    for (qsizetype i = 0; i < named; ++i)
        out << linksLeftOut[i].first + QStringLiteral(" (") + ui::tr(linksLeftOut[i].second) + QStringLiteral(")");
    if (named < linksLeftOut.size())
        out << QStringLiteral("and ") + QString::number(linksLeftOut.size() - named) + QStringLiteral(" more");
    return out;
}

QString JobProgress::linksLeftOutText(int most) const
{
    QStringList lines = linksLeftOutLines(most);
    if (lines.isEmpty())
        return {};
    const QString head = lines.takeFirst();
    return head + QLatin1Char(' ') + lines.join(QStringLiteral(", "));
}

// Stays within 0 to 1 even if the finished size exceeds the announced total. An unknown total
// gives 0, not a division by zero.
double JobProgress::fraction() const
{
    if (totalSize < 1)
        return 0;
    return std::clamp(double(finishedSize) / double(totalSize), 0.0, 1.0);
}

QString JobProgress::percentText() const
{
    const double f = totalSize >= 1 ? double(finishedSize) / double(totalSize) : 0.0;
    return QString::number(std::isfinite(f) ? f * 100 : 0.0, 'f', 0) + QStringLiteral("%");
}

// Job ids come from the core. When it gives none or something that isn't a number, the failure is
// logged and a local counter supplies the id, so that a job can still be listed.
int JobID::next()
{
    try {
        const QString t = bind().mainGetCommonSync(QStringLiteral("transfer-job-id"));
        bool ok = false;
        const int v = t.trimmed().toInt(&ok);
        if (!ok)
            throw std::invalid_argument("not an integer: " + t.toStdString());
        return v;
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "Failed to get transfer job id: " + fileModelErrText(e);
        return ++_counter;
    }
}

struct JobResultListener::Waiter {
    Completer<Json> completer;
};

// One waiter per job id, with -1 standing for "no particular job"; a second start under the same
// key throws while the first is waiting. The timer compares the waiter itself, so it never removes
// a later one under the same key.
QCoro::Task<Json> JobResultListener::start(std::optional<int> jobId)
{
    // The waiter exists before this coroutine first suspends, so it is there before the call.
    const int key = jobId.value_or(-1);
    if (_waiters.count(key))
        throw FileError(QStringLiteral("Already start listen"));
    auto w = std::make_shared<Waiter>();
    _waiters[key] = w;
    QPointer<JobResultListener> self(this);
    QTimer::singleShot(timeoutMs, this, [this, key, w] {
        const auto it = _waiters.find(key);
        if (it != _waiters.end() && it->second == w)
            _waiters.erase(it);
        w->completer.fail(QStringLiteral("Time out"));
    });
    co_return co_await w->completer.future();
}

// The waiter of the result's own job goes first; without one, the waiter that named no job takes
// it. False means that nobody was waiting.
bool JobResultListener::complete(const Json &result)
{
    const auto id = intText(fileEventText(result, "id"));
    auto it = id ? _waiters.find(*id) : _waiters.end();
    if (it == _waiters.end())
        it = _waiters.find(-1);
    if (it == _waiters.end())
        return false;
    auto w = it->second;
    _waiters.erase(it);
    w->completer.complete(result);
    return true;
}

bool JobResultListener::waiting(int jobId) const { return _waiters.count(jobId) > 0; }

// The time of the last tip starts at construction, so jobError shows no one-way tip during the
// first three seconds either.
JobController::JobController(std::function<QUuid()> getSessionID, std::function<DialogHost *()> getDialogManager,
                             QObject *parent)
    : QObject(parent), lastOneWayTipTime(nowMs()), _getSessionID(std::move(getSessionID)),
      _getDialogManager(std::move(getDialogManager))
{
}

int JobController::getJob(int id) const
{
    const auto &t = jobTable.value();
    for (int i = 0; i < t.size(); ++i)
        if (t[i].id == id)
            return i;
    return -1;
}

// Builds the row without adding it to the table. Transfers start as in progress, whereas deletions
// are added as waiting.
JobProgress JobController::newTransferRow(const Entry &entry, bool isRemoteToLocal)
{
    JobProgress j;
    j.type = JobType::transfer;
    j.id = JobID::next();
    j.jobName = entry.path;
    j.totalSize = entry.size;
    j.state = JobState::inProgress;
    j.isRemoteToLocal = isRemoteToLocal;
    return j;
}

int JobController::addTransferJob(const Entry &entry, bool isRemoteToLocal)
{
    const JobProgress j = newTransferRow(entry, isRemoteToLocal);
    jobTable.update([&](QList<JobProgress> &t) { t.append(j); });
    return j.id;
}

int JobController::addDeleteFileJob(const Entry &entry, bool isRemote)
{
    JobProgress j;
    j.type = JobType::deleteFile;
    j.id = JobID::next();
    j.jobName = entry.path;
    j.totalSize = entry.size;
    j.state = JobState::none;
    // For deletions this flag only says on which side the files lie: true for the remote one.
    j.isRemoteToLocal = isRemote;
    jobTable.update([&](QList<JobProgress> &t) { t.append(j); });
    return j.id;
}

int JobController::addDeleteDirJob(const Entry &entry, bool isRemote, int fileCount)
{
    JobProgress j;
    j.type = JobType::deleteDir;
    j.id = JobID::next();
    j.jobName = entry.path;
    j.totalSize = entry.size;
    j.numEntries = fileCount;
    j.state = JobState::none;
    j.isRemoteToLocal = isRemote;
    jobTable.update([&](QList<JobProgress> &t) { t.append(j); });
    return j.id;
}

// The job leaves its conflict batch before the call to the core suspends, so the batch counts are
// right even if that call fails.
QCoro::Task<void> JobController::cancelJob(int id)
{
    unregisterTransferConflictJob(id);
    co_await bind().sessionCancelJob(sessionId(), id);
}

void JobController::resumeJob(int id)
{
    const int i = getJob(id);
    if (i < 0) {
        qCDebug(lcFileModel).noquote() << "jobId " + QString::number(id) + " is not exists";
        return;
    }
    (void)bind().sessionResumeJob(sessionId(), id, jobTable.value()[i].isRemoteToLocal);
    jobTable.update([&](QList<JobProgress> &t) { t[i].state = JobState::inProgress; });
}

// Stores "cancel" as the reason whatever the new state is; without a given state the row ends as
// an error. Either ending also takes the job out of its conflict batch.
void JobController::updateJobStatus(int id, std::optional<int> fileNum, std::optional<JobState> state)
{
    const int i = getJob(id);
    if (i < 0)
        return;
    jobTable.update([&](QList<JobProgress> &t) {
        t[i].progressSeen = true;
        if (fileNum)
            t[i].fileNum = *fileNum;
        t[i].err = QStringLiteral("cancel");
        t[i].state = state.value_or(JobState::error);
    });
    leaveBatchIfEnded(i);
}

void JobController::removeRow(int index)
{
    if (index < 0 || index >= jobTable.value().size())
        return;
    jobTable.update([&](QList<JobProgress> &t) { t.removeAt(index); });
}

void JobController::leaveBatchIfEnded(int index)
{
    if (index < 0 || index >= jobTable.value().size())
        return;
    const JobProgress &j = jobTable.value()[index];
    if (j.state == JobState::done || j.state == JobState::error)
        unregisterTransferConflictJob(j.id);
}

// All four fields are needed and may be texts or plain numbers. If one is missing or unreadable
// the row is left untouched, rather than half updated.
void JobController::tryUpdateJobProgress(const Json &evt)
{
    const auto id = intText(fileEventText(evt, "id"));
    const auto fileNum = intText(fileEventText(evt, "file_num"));
    const auto speed = doubleText(fileEventText(evt, "speed"));
    const auto finished = int64Text(fileEventText(evt, "finished_size"));
    if (!id || !fileNum || !speed || !finished) {
        qCDebug(lcFileModel).noquote() << "Failed to tryUpdateJobProgress, evt: " + dumpOf(evt);
        return;
    }
    const int i = getJob(*id);
    if (i < 0)
        return;
    jobTable.update([&](QList<JobProgress> &t) {
        t[i].fileNum = *fileNum;
        t[i].finishedSize = std::max<int64_t>(0, *finished);
        t[i].speed = *speed;
        t[i].progressSeen = true;
    });
}

namespace {
// The links a transfer left out ("links_left_out": a JSON text of [{"name", "reason"}]). A field
// this front end does not get from every core: when absent or malformed the row stays as it is,
// and an element without both texts is passed over.
std::optional<QList<QPair<QString, QString>>> linksLeftOutOf(const Json &evt)
{
    if (!evt.is_object() || !evt.contains("links_left_out"))
        return std::nullopt;
    try {
        const auto text = fileEventText(evt, "links_left_out");
        if (!text)
            return std::nullopt;
        const Json list = parseLimited(*text);
        if (!list.is_array())
            throw std::invalid_argument("not a list");
        // One line of the card each: a control character (a newline in a name) is shown as such.
        auto oneLine = [](QString t) {
            for (QChar &c : t)
                if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
                    c.category() == QChar::Separator_Paragraph)
                    c = QChar::ReplacementCharacter;
            return t;
        };
        QList<QPair<QString, QString>> out;
        constexpr qsizetype kMost = 1000;
        for (const Json &e : list) {
            if (out.size() >= kMost)
                break;
            if (!e.is_object() || !e.contains("name") || !e["name"].is_string() || !e.contains("reason") ||
                !e["reason"].is_string())
                continue;
            const QString name = oneLine(QString::fromStdString(e["name"].get<std::string>()));
            if (!name.isEmpty())
                out.append({name, oneLine(QString::fromStdString(e["reason"].get<std::string>()))});
        }
        return out;
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "Ignore links_left_out: " + fileModelErrText(e);
        return std::nullopt;
    }
}
} // namespace

// Records a finished job and says whether the panes should be read again. A deleted folder reports
// each file, so it asks for a reload only at its last one; other jobs ask at once, and so does a
// job without a row. The event is taken by value because a coroutine may outlive its caller's
// object.
QCoro::Task<bool> JobController::jobDone(Json evt)
{
    // Only the deletion waiting for this job takes its result.
    jobResultListener.complete(evt);
    const int id = intText(fileEventText(evt, "id")).value_or(-1);
    const int i = getJob(id);
    if (i < 0) {
        unregisterTransferConflictJob(id);
        co_return true;
    }
    JobProgress j = jobTable.value()[i];
    j.progressSeen = true;
    switch (j.type) {
    case JobType::deleteFile:
        j.state = JobState::done;
        break;
    case JobType::deleteDir:
        if (const auto f = intText(fileEventText(evt, "file_num"))) {
            // Results can arrive out of order. A lower file number than the one already recorded
            // must not turn the count back, so the row stays as it is.
            if (*f < j.fileNum)
                co_return true; // stale
            j.fileNum = *f;
            // File numbers start at zero: with 10 entries, number 9 is the last and ends the job.
            // The comparison is in 64 bits, as in getStatus.
            if (int64_t(*f) >= int64_t(j.numEntries) - 1)
                j.state = JobState::done;
        }
        break;
    case JobType::transfer:
        j.fileNum = intText(fileEventText(evt, "file_num")).value_or(j.fileNum);
        j.speed = doubleText(fileEventText(evt, "speed")).value_or(j.speed);
        j.state = JobState::done;
        if (auto links = linksLeftOutOf(evt))
            j.linksLeftOut = std::move(*links);
        break;
    }
    jobTable.update([&](QList<JobProgress> &t) { t[i] = j; });
    leaveBatchIfEnded(i);
    co_return j.type == JobType::deleteDir ? j.state == JobState::done : true;
}

void JobController::jobError(const Json &evt)
{
    try {
        const auto id = intText(fileEventText(evt, "id"));
        if (!id) {
            qCDebug(lcFileModel).noquote() << "Ignore job error with invalid id: " + dumpOf(evt);
            return;
        }
        QString err;
        if (evt.contains("err")) {
            if (!evt["err"].is_string())
                throw std::invalid_argument("not a text: err");
            err = QString::fromStdString(evt["err"].get<std::string>());
        }
        const int i = getJob(*id);
        if (i < 0) {
            unregisterTransferConflictJob(*id);
            // An action without a row (a rename) may be waiting for its result.
            if (jobResultListener.waiting(*id))
                jobResultListener.complete(evt);
        } else {
            JobProgress j = jobTable.value()[i];
            // cancelTransferConflictBatch marks rows as done with "cancel" before it tells the
            // core. An error that follows from the cancelling must not turn such a row into a
            // failure.
            if (j.state == JobState::done && j.err == QLatin1String("cancel"))
                return;
            j.state = JobState::error;
            j.err = err;
            j.progressSeen = true;
            switch (j.type) {
            case JobType::transfer:
                j.fileNum = intText(fileEventText(evt, "file_num")).value_or(j.fileNum);
                if (auto links = linksLeftOutOf(evt))
                    j.linksLeftOut = std::move(*links);
                // A skipped file arrives as an error but counts as finished, with its full size,
                // so that the row's progress is complete. The reason stays in err, from which
                // display takes its "Skipped".
                if (err == QLatin1String("skipped")) {
                    j.state = JobState::done;
                    j.finishedSize = j.totalSize;
                }
                break;
            case JobType::deleteDir:
                jobResultListener.complete(evt);
                j.fileNum = intText(fileEventText(evt, "file_num")).value_or(j.fileNum);
                break;
            case JobType::deleteFile:
                jobResultListener.complete(evt);
                break;
            }
            jobTable.update([&](QList<JobProgress> &t) { t[i] = j; });
            leaveBatchIfEnded(i);
        }
        // Many jobs can fail with this same reason in a row, so the message is shown at most once
        // in three seconds. The time is set only when there is a dialog host; without one the next
        // error may still show it.
        if (err == QLatin1String("one-way-file-transfer-tip") && nowMs() - lastOneWayTipTime > 3000) {
            if (DialogHost *dm = _getDialogManager ? _getDialogManager() : nullptr) {
                lastOneWayTipTime = nowMs();
                personPrompts().msgBox(sessionId(), QStringLiteral("custom-nocancel"), QStringLiteral("Error"),
                                       QStringLiteral("one-way-file-transfer-tip"), QString(), dm, {});
            }
        }
        qCDebug(lcFileModel).noquote() << "jobError " + dumpOf(evt);
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "jobError: " + fileModelErrText(e);
    }
}

// Restores an unfinished transfer. With "auto_start" true and an integer id, the job keeps its id,
// gets no new row and is resumed. Otherwise it takes a new id and a paused row, and waits for the
// user. A text "true" for "auto_start" doesn't count as true.
QCoro::Task<void> JobController::loadLastJob(Json evt)
{
    qCDebug(lcFileModel).noquote() << "load last job: " + dumpOf(evt);
    try {
        const auto text = fileEventText(evt, "value");
        if (!text)
            throw std::invalid_argument("no value");
        const Json v = parseLimited(*text);
        const QString remote = jsonString(v, "remote");
        const QString to = jsonString(v, "to");
        const bool showHidden = jsonBoolean(v, "show_hidden");
        const int fileNum = clampInt(jsonInt64(v, "file_num"));
        const bool isRemote = jsonBoolean(v, "is_remote");
        const bool autoStart = v.contains("auto_start") && v["auto_start"] == true;
        const bool hasId = v.contains("id") && v["id"].is_number_integer();
        const bool startAgain = autoStart && hasId;
        const int id = startAgain ? clampInt(v["id"].get<int64_t>()) : JobID::next();
        if (!startAgain) {
            JobProgress j;
            j.type = JobType::transfer;
            j.jobName = isRemote ? remote : to;
            j.id = id;
            j.isRemoteToLocal = isRemote;
            j.fileNum = fileNum;
            j.state = JobState::paused;
            jobTable.update([&](QList<JobProgress> &t) { t.append(j); });
        }
        // Registered before the job is given to the core, so that an overwrite question for it
        // finds a batch. The session id is read before the first suspension, and nothing after
        // that touches this object.
        registerTransferConflictBatch({id});
        const QUuid sid = sessionId();
        // The stored pair is named for a download. For an upload the two paths change places, so
        // the source always comes first, and the row's name is that same source.
        co_await bind().sessionAddJob(sid, id, isRemote ? remote : to, isRemote ? to : remote, fileNum, showHidden, isRemote);
        if (startAgain)
            co_await bind().sessionResumeJob(sid, id, isRemote);
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "load last job: " + fileModelErrText(e);
    }
}

void JobController::updateFolderFiles(const Json &evt)
{
    try {
        const auto text = fileEventText(evt, "info");
        if (!text)
            throw std::invalid_argument("no info");
        const Json info = parseLimited(*text);
        qCDebug(lcFileModel).noquote() << "update folder files: " + dumpOf(info);
        const int id = clampInt(jsonInt64(info, "id"));
        const int numEntries = clampInt(jsonInt64(info, "num_entries"));
        if (!info.contains("total_size") || !info["total_size"].is_number())
            throw std::invalid_argument("not a number: total_size");
        const double total = info["total_size"].get<double>();
        // Not a number, negative or beyond what 64 bits hold: no size rather than an overflow.
        const int64_t bytes = !std::isfinite(total) || total < 0 ? 0
            : total >= 9.2e18 ? std::numeric_limits<int64_t>::max() : int64_t(total);
        const int i = getJob(id);
        if (i < 0)
            return;
        jobTable.update([&](QList<JobProgress> &t) {
            t[i].numEntries = std::max(0, numEntries);
            t[i].totalSize = bytes;
        });
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "update folder files: " + fileModelErrText(e);
    }
}

void JobController::registerTransferConflictBatch(const QList<int> &ids)
{
    if (ids.isEmpty())
        return;
    const int batch = openTransferConflictBatch();
    addToTransferConflictBatch(batch, ids);
    closeTransferConflictBatch(batch);
}

// An open batch may run empty without losing its remembered answer. With many small files the
// first job can end before the second is added, and the user would otherwise be asked again. Every
// opened batch must be closed, or that answer is never dropped by the ending of its jobs.
int JobController::openTransferConflictBatch()
{
    const int batch = _nextBatchId++;
    _openBatches.insert(batch);
    return batch;
}

// Keeps _jobsInBatch equal to the number of jobs that _batchOfJob assigns to each batch, with no
// zero counts left behind. A job belongs to one batch at a time: moving it from 1 to 2 lowers the
// count of 1 and raises that of 2. Adding it twice to the same batch changes nothing.
void JobController::addToTransferConflictBatch(int batch, const QList<int> &ids)
{
    for (int id : ids) {
        const auto [it, added] = _batchOfJob.try_emplace(id, batch);
        if (!added) {
            if (it->second == batch)
                continue;
            if (--_jobsInBatch[it->second] <= 0)
                _jobsInBatch.erase(it->second);
            it->second = batch;
        }
        ++_jobsInBatch[batch];
    }
}

void JobController::closeTransferConflictBatch(int batch)
{
    _openBatches.erase(batch);
    _cancelledOpenBatches.erase(batch);
    // If all jobs ended while the batch was open, no later job end will clear the remembered
    // answer, so closing does it.
    if (!_jobsInBatch.count(batch) && _rememberedBatchId == batch) {
        _rememberedBatchId.reset();
        _rememberedOverrideConfirm.reset();
    }
}

// Safe to call for a job that is in no batch, which changes nothing. In a closed batch with jobs 7
// and 8, the end of 7 lowers the count to 1; the end of 8 removes the batch together with the
// answer remembered for it.
void JobController::unregisterTransferConflictJob(int id)
{
    const auto it = _batchOfJob.find(id);
    if (it == _batchOfJob.end())
        return;
    const int batch = it->second;
    _batchOfJob.erase(it);
    const bool emptied = --_jobsInBatch[batch] <= 0;
    if (emptied)
        _jobsInBatch.erase(batch);
    if (emptied && !_openBatches.count(batch) && _rememberedBatchId == batch) {
        _rememberedBatchId.reset();
        _rememberedOverrideConfirm.reset();
    }
}

std::optional<int> JobController::transferConflictBatchId(int id) const
{
    const auto it = _batchOfJob.find(id);
    return it == _batchOfJob.end() ? std::nullopt : std::optional<int>(it->second);
}

// An answer without a value means "skip them all", not "no answer". Only one batch is remembered
// at a time, and a job without a batch clears the memory.
void JobController::rememberTransferConflictBatch(int id, std::optional<bool> overrideConfirm)
{
    _rememberedBatchId = transferConflictBatchId(id);
    _rememberedOverrideConfirm = overrideConfirm;
}

// No value has two meanings here, nothing remembered or skip all. Callers tell them apart by
// comparing rememberedBatchId first, as onPreConsume does.
std::optional<bool> JobController::transferConflictRememberOverrideConfirm(std::optional<int> batchId) const
{
    if (batchId && batchId == _rememberedBatchId)
        return _rememberedOverrideConfirm;
    return std::nullopt;
}

// Cancels every job of the batch to which this one belongs, or this one alone if it has none. An
// open batch is also noted as cancelled until it is closed, since more jobs may still be on their
// way into it.
QCoro::Task<void> JobController::cancelTransferConflictBatch(int id)
{
    QList<int> ids;
    if (const auto batch = transferConflictBatchId(id)) {
        for (const auto &[job, b] : _batchOfJob)
            if (b == *batch)
                ids << job;
        if (_openBatches.count(*batch))
            _cancelledOpenBatches.insert(*batch);
    } else {
        ids << id;
    }
    // A loop of its own, because unregistering erases from the map that the loop above walks
    // through.
    for (int j : ids)
        unregisterTransferConflictJob(j);
    const QSet<int> cancelled(ids.begin(), ids.end());
    // The rows change before the first call suspends, so an error that arrives meanwhile finds
    // them done and cancelled. Rows already finished keep their result.
    jobTable.update([&](QList<JobProgress> &t) {
        for (auto &row : t)
            if (cancelled.contains(row.id) && row.state != JobState::done) {
                row.state = JobState::done;
                row.err = QStringLiteral("cancel");
                row.progressSeen = true;
            }
    });
    QPointer<JobController> self(this);
    for (int j : ids) {
        if (!self)
            co_return;
        // A failure to cancel one job is logged, and the others are still cancelled.
        try {
            co_await bind().sessionCancelJob(sessionId(), j);
        } catch (const std::exception &e) {
            qCDebug(lcFileModel).noquote() << "Failed to cancel transfer job " + QString::number(j) +
                                                  " in conflict batch: " + fileModelErrText(e);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// SelectedItems

void SelectedItems::add(const Entry &e)
{
    // Drives can't be selected one by one, and an entry is never held twice. Returning early also
    // avoids an update of the list that would change nothing.
    if (e.isDrive() || contains(e))
        return;
    items.update([&](QList<Entry> &l) { l.append(e); });
}

void SelectedItems::remove(const Entry &e)
{
    if (!contains(e))
        return;
    items.update([&](QList<Entry> &l) { l.removeAll(e); });
}

void SelectedItems::clear()
{
    if (items.value().isEmpty())
        return;
    items.update([](QList<Entry> &l) { l.clear(); });
}

// Replaces the selection as it stands and doesn't filter out drives, unlike add. That is why valid
// asks for at least one entry that isn't a drive.
void SelectedItems::selectAll(const QList<Entry> &entries)
{
    items.update([&](QList<Entry> &l) { l = entries; });
}

bool SelectedItems::valid() const
{
    const auto &l = items.value();
    return std::any_of(l.begin(), l.end(), [](const Entry &e) { return !e.isDrive(); });
}

// ---------------------------------------------------------------------------------------------
// FileDialogEventLoop and the event

std::optional<_FileDialogEvent::Callback> _FileDialogEvent::findCallback(const FileDialogType &type)
{
    if (type != FileDialogType::overwrite)
        return std::nullopt;
    // The answer and the skip flag are read from the event when the callback runs, so what
    // onPreConsume put there counts. The callback holds a plain pointer to the event, which must
    // live until the callback has finished.
    return Callback([this](Json data) -> QCoro::Task<void> {
        if (FileModel *m = fileModel.data())
            co_await m->overrideFileConfirm(std::move(data), overrideConfirm, skip);
    });
}

// Decides, before a question is served, whether an earlier answer covers it. Within one batch the
// loop's answer carries on; a question of another batch starts afresh and is asked. The answer
// remembered by the job controller goes before the loop's own, so a batch is recognised again
// after questions of others came between.
QCoro::Task<void> FileDialogEventLoop::onPreConsume(std::shared_ptr<Event> event)
{
    auto *e = dynamic_cast<_FileDialogEvent *>(event.get());
    if (!e)
        co_return;
    FileModel *model = e->fileModel.data();
    const auto id = intText(fileEventText(e->data, "id"));
    const std::optional<int> batch = model && id ? model->jobController.transferConflictBatchId(*id) : std::nullopt;
    const bool remembered = model && batch && batch == model->jobController.rememberedBatchId();
    if (batch == currentBatchId || remembered) {
        currentBatchId = batch;
    } else {
        currentBatchId = batch;
        overrideConfirm.reset();
        skip = false;
    }
    if (remembered) {
        overrideConfirm = model->jobController.transferConflictRememberOverrideConfirm(batch);
        // A remembered batch without an answer stands for "skip all", as
        // rememberTransferConflictBatch stores it.
        skip = !overrideConfirm.has_value();
    }
    e->overrideConfirm = overrideConfirm;
    e->skip = skip;
    auto opt = [](const auto &o) { return o ? QString::number(int(*o)) : QStringLiteral("null"); };
    qCDebug(lcFileModel).noquote() << "FileDialogEventLoop: consuming<jobId: " + fileEventText(e->data, "id").value_or(QString()) +
                                          " batchId: " + opt(batch) + " overrideConfirm: " +
                                          (overrideConfirm ? (*overrideConfirm ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null")) +
                                          ", skip: " + (skip ? QStringLiteral("true") : QStringLiteral("false")) + ">";
}

// Only the loop's own copy is forgotten once the queue is empty. The job controller keeps the
// answer of a batch for later questions while that batch lives.
QCoro::Task<void> FileDialogEventLoop::onEventsClear()
{
    currentBatchId.reset();
    overrideConfirm.reset();
    skip = false;
    co_return;
}

// ---------------------------------------------------------------------------------------------
// FileModel

std::optional<QString> fileEventText(const Json &evt, const char *key)
{
    if (!evt.is_object() || !evt.contains(key))
        return std::nullopt;
    const Json &v = evt[key];
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_number() || v.is_boolean())
        return QString::fromStdString(v.dump());
    return std::nullopt;
}

// The two controllers refer to each other through functions that are evaluated when called.
// Neither may call its function during construction, as the other pane may not exist yet. Once the
// connection is gone, getSessionID throws FileError and getDialogManager gives null.
FileModel::FileModel(FFI *bundle)
    : QObject(nullptr), parent(bundle),
      getSessionID([this]() -> QUuid {
          if (!parent)
              throw FileError(QStringLiteral("the connection is gone"));
          return QUuid(parent->sessionId);
      }),
      getDialogManager([this]() -> DialogHost * { return parent ? parent->dialogHost() : nullptr; }),
      fileFetcher(getSessionID), jobController(getSessionID, getDialogManager),
      localController(true, &fileFetcher, [this] { return remoteController.directoryData(); }, getSessionID,
                      &jobController, bundle),
      remoteController(false, &fileFetcher, [this] { return localController.directoryData(); }, getSessionID,
                       &jobController, bundle)
{
}

FileModel::~FileModel() = default;

QCoro::Task<void> FileModel::onReady()
{
    co_await evtLoop.onReady();
    QPointer<FileModel> self(this);
    co_await localController.onReady();
    // The model may have been destroyed or closed while the local pane got ready, and then the
    // remote pane isn't started.
    if (!self || closing)
        co_return;
    co_await remoteController.onReady();
}

QCoro::Task<void> FileModel::close()
{
    co_await evtLoop.close();
    closing = true;
    if (parent)
        parent->dialogHost()->dismissAll();
    QPointer<FileModel> self(this);
    co_await localController.close();
    if (!self)
        co_return;
    co_await remoteController.close();
}

// One pass runs at a time; calls during it only leave a mark and return at once. If three jobs end
// together, the first starts a pass and the other two lead to a single further one. The marks are
// dynamic properties of the model, so they are shared by all calls.
QCoro::Task<void> FileModel::refreshAll()
{
    // Jobs that end while the panes reload are followed by one more reload, not one each: ten
    // thousand small files would otherwise read both folders ten thousand times.
    static const char *const kRefreshing = "vmRefreshing", *const kRefreshAgain = "vmRefreshAgain";
    if (property(kRefreshing).toBool()) {
        setProperty(kRefreshAgain, true);
        co_return;
    }
    QPointer<FileModel> self(this);
    setProperty(kRefreshing, true);
    do {
        // Cleared before the panes are read, not after. A job that ends in the middle of a read
        // sets it again and so gets a pass that began after its end.
        setProperty(kRefreshAgain, false);
        try {
            co_await localController.refresh();
            if (self)
                co_await remoteController.refresh();
        } catch (...) {
            // If the mark stayed set after a failure, every later call would take a pass to be
            // running and return without reading.
            if (self)
                setProperty(kRefreshing, false);
            throw;
        }
        // Jobs ending one after another: the panes follow once a second, not back to back (a
        // reload of two large folders costs the window more than the jobs themselves).
        if (self && property(kRefreshAgain).toBool())
            co_await QCoro::sleepFor(std::chrono::milliseconds(1000));
    } while (self && property(kRefreshAgain).toBool());
    if (self)
        setProperty(kRefreshing, false);
}

// A remote listing serves twice: it may set the pane's folder and home, and it may end a waiting
// read. The pane comes first, because completeWith then takes the listing over by move. A
// malformed listing is only logged, and its waiter runs into the time-out.
void FileModel::receiveFileDir(const Json &evt)
{
    const auto isLocal = fileEventText(evt, "is_local");
    // A large listing is parsed once for both steps, straight from the event's own text.
    const Json *raw = evt.is_object() && evt.contains("value") ? &evt["value"] : nullptr;
    const bool value = raw && (raw->is_string() || raw->is_number() || raw->is_boolean());
    std::optional<FileDirectory> listing;
    QString error;
    if (value) {
        try {
            listing = raw->is_string() ? parseListingUtf8(raw->get_ref<const std::string &>())
                                       : FileDirectory::parse(*fileEventText(evt, "value"));
        } catch (const std::exception &e) {
            error = fileModelErrText(e);
        }
    }
    if (isLocal == QStringLiteral("false")) {
        if (listing)
            remoteController.initDirAndHome(*listing);
        else
            qCDebug(lcFileModel).noquote() << "initDirAndHome err=" + (value ? error : QStringLiteral("no value"));
    }
    if (!value || !isLocal)
        return;
    if (!listing) {
        qCDebug(lcFileModel).noquote() << "tryCompleteJob err: " + error;
        return;
    }
    fileFetcher.completeWith(std::move(*listing));
}

void FileModel::receiveEmptyDirs(const Json &evt)
{
    fileFetcher.tryCompleteEmptyDirsTask(fileEventText(evt, "value"), fileEventText(evt, "is_local"));
}

// A recursive read that waits under this job id is failed first, then the row is marked. Both
// steps are needed, since a deletion can fail before or after its listing has arrived.
void FileModel::handleJobError(const Json &evt)
{
    if (const auto id = intText(fileEventText(evt, "id")))
        fileFetcher.tryCompleteRecursiveTaskWithError(*id, fileEventText(evt, "err").value_or(QStringLiteral("Unknown error")));
    jobController.jobError(evt);
}

// Questions are queued so that they are served one after another. Those for jobs that have ended
// or were cancelled are dropped here, and overrideFileConfirm checks again because time passes in
// the queue.
void FileModel::postOverrideFileConfirm(const Json &evt)
{
    const auto id = intText(fileEventText(evt, "id"));
    if (id && jobController.hasTransferConflictJob(*id)) {
        evtLoop.pushEvent(std::make_shared<_FileDialogEvent>(this, FileDialogType::overwrite, evt));
        return;
    }
    qCDebug(lcFileModel).noquote() << "Ignore stale override confirm event: " + dumpOf(evt);
}

// The answer has three values: true overwrites, no value skips the file, and false cancels the
// whole batch. The dialog opens only if no earlier answer and no skip flag came with the event.
QCoro::Task<void> FileModel::overrideFileConfirm(Json evt, std::optional<bool> overrideConfirm, bool skip)
{
    // A failure here must not stop the queue: later questions are still served.
    try {
        const auto id = intText(fileEventText(evt, "id"));
        if (!id || !jobController.hasTransferConflictJob(*id)) {
            qCDebug(lcFileModel).noquote() << "Ignore override confirm for inactive job: " + dumpOf(evt);
            co_return;
        }
        QPointer<FileModel> self(this);
        std::optional<bool> answer = overrideConfirm;
        if (!answer && !skip) {
            answer = co_await showFileConfirmDialog(ui::tr(QStringLiteral("Overwrite")),
                                                    fileEventText(evt, "read_path").value_or(QString()),
                                                    fileEventText(evt, "is_identical") == QStringLiteral("true"));
            if (!self)
                co_return;
        }
        // The job may have ended or been cancelled while the dialog was open, so an answer for it
        // would come too late.
        if (!jobController.hasTransferConflictJob(*id)) {
            qCDebug(lcFileModel).noquote() << "Ignore override confirm result for inactive job: " + dumpOf(evt);
            co_return;
        }
        if (answer == false) {
            co_await jobController.cancelTransferConflictBatch(*id);
            co_return;
        }
        const bool needOverride = answer == true;
        const bool remember = applyToAllConflicts;
        // Cancelling has returned above, so a remembered answer is either "overwrite" or "skip".
        // It is kept both for the batch and in the queue's own state, which the next question of
        // this batch uses.
        if (remember) {
            jobController.rememberTransferConflictBatch(*id, answer);
            evtLoop.skip = !needOverride;
        }
        const auto fileNum = intText(fileEventText(evt, "file_num"));
        if (!fileNum) {
            qCDebug(lcFileModel).noquote() << "Ignore override confirm without a file number: " + dumpOf(evt);
            co_return;
        }
        if (remember)
            evtLoop.overrideConfirm = answer;
        co_await bind().sessionSetConfirmOverrideFile(sessionId(), *id, *fileNum, needOverride, remember,
                                                      fileEventText(evt, "is_upload") == QStringLiteral("true"));
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "overrideFileConfirm: " + fileModelErrText(e);
    }
}

// The entry point for the core's file events; names not listed here are ignored. The arguments are
// taken by value, because the coroutine still needs them after it suspends.
QCoro::Task<void> FileModel::handleEvent(QString name, Json evt)
{
    if (name == QLatin1String("file_dir")) {
        receiveFileDir(evt);
    } else if (name == QLatin1String("empty_dirs")) {
        receiveEmptyDirs(evt);
    } else if (name == QLatin1String("job_progress")) {
        jobController.tryUpdateJobProgress(evt);
    } else if (name == QLatin1String("job_done")) {
        QPointer<FileModel> self(this);
        const bool reload = co_await jobController.jobDone(evt);
        // Not awaited: the event is dealt with at once while the panes reload on their own, and
        // refreshAll merges the calls of jobs that end close together.
        if (reload && self)
            refreshAll();
    } else if (name == QLatin1String("job_error")) {
        handleJobError(evt);
    } else if (name == QLatin1String("override_file_confirm")) {
        postOverrideFileConfirm(evt);
    } else if (name == QLatin1String("load_last_job")) {
        co_await jobController.loadLastJob(evt);
    } else if (name == QLatin1String("update_folder_files")) {
        jobController.updateFolderFiles(evt);
    }
}

} // namespace vm
