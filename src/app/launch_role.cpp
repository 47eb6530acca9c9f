/*
 * Picks the process's role from its arguments, decodes the JSON argument of a window process, and
 * overwrites passwords in argv. Decoding reports bad input through `problem` instead of throwing,
 * and still returns a map carrying the window ID. The original arguments are copied before they
 * are blanked, so keptArgument can still supply them afterwards.
 */
#include "app/launch_role.h"
#include "common/peer_id_check.h"
#include "utils/json_parse.h"

#include <QLoggingCategory>

#include <cstdlib>
#include <cstring>
#include <strings.h>

Q_DECLARE_LOGGING_CATEGORY(lcApp)

namespace vm {

LaunchRole chooseLaunchRole(const QStringList &args)
{
    LaunchRole r;
    // This role and --cm count only as the first argument, while --install counts anywhere: `--cm
    // --install` is the connection manager.
    if (!args.isEmpty() && args.first() == QLatin1String("multi_window")) {
        r.kind = LaunchRole::Kind::multiWindow;
        bool ok = false;
        const int id = args.value(1).toInt(&ok);
        // A missing, non-numeric or non-positive ID leaves windowId at its default; value()
        // returns an empty string past the end of the list.
        if (ok && id > 0)
            r.windowId = id;
        r.windowArgument = args.value(2);
        return r;
    }
    if (!args.isEmpty() && args.first() == QLatin1String("--cm")) {
        r.kind = LaunchRole::Kind::connectionManager;
        return r;
    }
    if (args.contains(QStringLiteral("--install")))
        r.kind = LaunchRole::Kind::install;
    return r;
}

WindowArgument decodeWindowArgument(const QString &text, int windowId)
{
    WindowArgument out;
    if (text.isEmpty()) {
        out.problem = QStringLiteral("the window argument is empty");
    } else if (text.size() > kMaxLinkLength) {
        out.problem = QStringLiteral("the window argument is longer than %1 characters").arg(kMaxLinkLength);
    } else {
        // Only text within the length limit reaches the parser. Valid JSON of another kind, such
        // as [1], is a problem too and leaves the map as it was.
        try {
            Json parsed = vmjson::parseOrThrow<Json>(text.toStdString());
            if (parsed.is_object())
                out.map = std::move(parsed);
            else
                out.problem = QStringLiteral("the window argument is not a JSON object");
        } catch (const std::exception &e) {
            out.problem = QStringLiteral("the window argument is not JSON: ") + QString::fromUtf8(e.what());
        }
    }
    if (!out.problem.isEmpty())
        qCWarning(lcApp).noquote() << "multi_window: " + out.problem;
    // Only a whole number is a type: "1", 1.5 or a value that wraps to one through 32 bits is not.
    const auto type = out.map.contains("type") && out.map["type"].is_number_integer()
                          ? vmjson::toIntIn(out.map["type"], 0, 5, false)
                          : std::nullopt;
    if (type)
        out.type = int(*type);
    // Set after parsing, so the caller's ID replaces a "windowId" found in the text.
    out.map["windowId"] = windowId;
    out.windowType = out.type >= 0 && out.type <= 5 ? WindowType(out.type) : WindowType::Unknown;
    // Type 0 passes the range check above but is refused here. Each check runs only while
    // `problem` is empty, so the first problem found is the one reported.
    if (out.problem.isEmpty() && out.type < 1) {
        out.problem = !out.map.contains("type") ? QStringLiteral("the window argument has no \"type\"")
                                                : QStringLiteral("the window type ") + QString::fromStdString(out.map["type"].dump())
                                                      + QStringLiteral(" is not a number from 1 to 5");
    }
    if (out.problem.isEmpty()) {
        // The conditional yields a temporary whose life the reference extends; a missing ID
        // becomes null and fails the string test.
        const Json &id = out.map.contains("id") ? out.map["id"] : Json();
        if (!id.is_string())
            out.problem = QStringLiteral("the window argument has no peer ID");
        else if (const auto why = peerIdProblem(QString::fromStdString(id.get<std::string>())))
            out.problem = *why;
    }
    return out;
}

// Overwrites the values in place, because process listings read this same memory: `--password abc`
// becomes `--password ***`. Lengths and terminators stay as they were, and empty values are not
// counted in the result.
int blankSecretArguments(int argc, char **argv)
{
    int blanked = 0;
    auto blank = [&blanked](char *from, char *to) {
        if (from == to)
            return;
        std::memset(from, '*', size_t(to - from));
        ++blanked;
    };
    for (int i = 1; i < argc && argv[i]; ++i) {
        char *a = argv[i];
        if (std::strcmp(a, "--password") == 0 && i + 1 < argc && argv[i + 1]) {
            // Steps onto the value, so that it is not itself examined as an option or a link.
            ++i;
            blank(argv[i], argv[i] + std::strlen(argv[i]));
            continue;
        }
        if (!std::strstr(a, "://"))
            continue;
        // Each "password=" parameter of the link's query, whatever the letter case of its name.
        char *query = std::strchr(a, '?');
        for (char *p = query; p && *p;) {
            ++p; // past '?' or '&'
            char *end = p + std::strcspn(p, "&#");
            static constexpr char kName[] = "password=";
            if (size_t(end - p) >= sizeof(kName) - 1 && strncasecmp(p, kName, sizeof(kName) - 1) == 0)
                blank(p + sizeof(kName) - 1, end);
            p = *end == '&' ? end : nullptr;
        }
    }
    return blanked;
}

namespace {
// Plain C storage: the load-time hook runs before any C++ initialiser of this program.
char **g_kept = nullptr;
int g_keptCount = 0;
} // namespace

void keepAndBlankSecretArguments(int argc, char **argv)
{
    // Only the first successful copy is kept: a second call would see the stars, not the
    // originals. If the allocation fails, the arguments are still blanked.
    if (!g_kept && argc > 0 && argv) {
        if (auto **kept = static_cast<char **>(std::calloc(size_t(argc), sizeof(char *)))) {
            for (int i = 0; i < argc; ++i)
                kept[i] = argv[i] ? ::strdup(argv[i]) : nullptr;
            g_kept = kept;
            g_keptCount = argc;
        }
    }
    blankSecretArguments(argc, argv);
}

// Null for an index out of range, or when nothing was kept. The copies are not freed here, so a
// returned pointer stays valid.
const char *keptArgument(int i) { return g_kept && i >= 0 && i < g_keptCount ? g_kept[i] : nullptr; }

} // namespace vm
