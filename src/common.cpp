/*
 * Translates shown texts, converts boolean options to and from their stored strings, and supplies
 * values that depend on the build. The boolean getters and setters for main, local and peer
 * options share option2bool and bool2option, so the key's prefix decides how a value is read and
 * written. The custom-client flag is fetched once and then steers the default strings, which in
 * turn feed bool2option. translate also remembers where its results came from, which
 * translationSourceOf looks up.
 */
#include "common.h"
#include "common/plain_text.h"

#include <QTextDocument>

#include "models/native_model.h"

#include <QHash>

#include <functional>

namespace {
std::optional<bool> g_customClient;
QString g_appName;

// Keys of this family are off until "Y" is stored; other keys are on until "N" is stored.
bool isAllowFamily(const QString &key)
{
    return key.startsWith(QLatin1String("allow-")) || key == QLatin1String("stop-service") ||
           key == QLatin1String("direct-server") || key == QLatin1String("force-always-relay");
}
} // namespace

namespace {
// Each shown translation and the text it came from, so that a language change can translate
// what is on screen again (bounded by the program's own set of texts).
QHash<QString, QString> &translationSources()
{
    static QHash<QString, QString> sources;
    return sources;
}
std::function<QString(const QString &)> g_translateOverride;
} // namespace

QString translate(const QString &text)
{
    static const QString sep = QStringLiteral(": ");
    // "Failed to connect: Timeout" is translated as "Failed to connect" and "Timeout" and joined
    // again. The recursion ends because no piece still contains the separator. Only the pieces are
    // recorded as sources, not the joined text.
    if (text.startsWith(QLatin1String("Failed to")) && text.contains(sep)) {
        QStringList pieces = text.split(sep);
        for (auto &p : pieces)
            p = translate(p);
        return pieces.join(sep);
    }
    const QString out = g_translateOverride ? g_translateOverride(text)
                                            : vm::platformFFI().translate(text, vm::localeName());
    // If two texts share a translation, the later one replaces the earlier as its source. At 20000
    // entries recording stops, but translating goes on.
    if (!out.isEmpty() && translationSources().size() < 20000)
        translationSources().insert(out, text);
    return out;
}

QString plainTextToolTip(const QString &text)
{
    // A text that would not be read as markup is shown as it is already.
    if (text.isEmpty() || !Qt::mightBeRichText(text))
        return text;
    // Escaping makes tags appear literally, and pre-wrap keeps the line breaks and runs of spaces
    // that HTML would collapse.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

std::optional<QString> translationSourceOf(const QString &shown)
{
    const auto it = translationSources().constFind(shown);
    if (it == translationSources().cend())
        return std::nullopt;
    return *it;
}

namespace vm::testing {
void setTranslateOverride(std::function<QString(const QString &)> tr) { g_translateOverride = std::move(tr); }
bool hasTranslateOverride() { return bool(g_translateOverride); }
} // namespace vm::testing

// An unset (empty) value therefore means on for "enable-" keys and off for "allow-" keys.
bool option2bool(const QString &key, const QString &value)
{
    if (key.startsWith(QLatin1String("enable-")))
        return value != QLatin1String("N");
    if (isAllowFamily(key))
        return value == QLatin1String("Y");
    return value != QLatin1String("N");
}

// Writes what option2bool reads back as the same state. Outside a custom client, the state that is
// the key's default is stored as an empty string: on for most "enable-" keys, off for the allow
// family. The two punch keys are excepted and store an explicit "Y".
QString bool2option(const QString &key, bool on)
{
    if (key.startsWith(QLatin1String("enable-")) && key != QLatin1String("enable-udp-punch") &&
        key != QLatin1String("enable-ipv6-punch"))
        return on ? defaultOptionYes() : QStringLiteral("N");
    if (isAllowFamily(key))
        return on ? QStringLiteral("Y") : defaultOptionNo();
    return on ? QStringLiteral("Y") : QStringLiteral("N");
}

QCoro::Task<bool> mainGetBoolOption(QString key)
{
    const QString v = co_await vm::bind().mainGetOption(key);
    co_return option2bool(key, v);
}

bool mainGetBoolOptionSync(const QString &key) { return option2bool(key, vm::bind().mainGetOptionSync(key)); }

QCoro::Task<void> mainSetBoolOption(QString key, bool on)
{
    co_await vm::bind().mainSetOption(key, bool2option(key, on));
}

bool mainGetLocalBoolOptionSync(const QString &key)
{
    return option2bool(key, vm::bind().mainGetLocalOption(key));
}

QCoro::Task<void> mainSetLocalBoolOption(QString key, bool on)
{
    co_await vm::bind().mainSetLocalOption(key, bool2option(key, on));
}

bool mainGetPeerBoolOptionSync(const QString &peerId, const QString &key)
{
    return option2bool(key, vm::bind().mainGetPeerOptionSync(peerId, key));
}

bool isOptionFixed(const QString &key) { return vm::bind().mainIsOptionFixed(key); }

bool isCustomClient()
{
    // The test override writes to this same variable, so setting it to nullopt makes the next call
    // ask the core again.
    if (!g_customClient)
        g_customClient = vm::bind().isCustomClient();
    return *g_customClient;
}

QString defaultOptionYes() { return isCustomClient() ? QStringLiteral("Y") : QString(); }
QString defaultOptionNo() { return isCustomClient() ? QStringLiteral("N") : QString(); }
QString defaultOptionLang() { return isCustomClient() ? QStringLiteral("default") : QString(); }
QString defaultOptionTheme() { return isCustomClient() ? QStringLiteral("system") : QString(); }
QString defaultOptionWhitelist() { return isCustomClient() ? QStringLiteral(",") : QString(); }
QString defaultOptionApproveMode() { return isCustomClient() ? QStringLiteral("password-click") : QString(); }
QString defaultOptionAccessMode() { return isCustomClient() ? QStringLiteral("custom") : QString(); }

static bool buildinIsY(const char *key)
{
    return vm::bind().mainGetBuildinOption(QString::fromLatin1(key)) == QLatin1String("Y");
}
bool isChangeIdDisabled() { return buildinIsY("disable-change-id"); }
bool isChangePermanentPasswordDisabled() { return buildinIsY("disable-change-permanent-password"); }
bool isUnlockPinDisabled() { return buildinIsY("disable-unlock-pin"); }

bool whitelistNotEmpty()
{
    const QString v = vm::bind().mainGetOptionSync(QStringLiteral("whitelist"));
    // A lone comma is the custom client's default for this option and holds no entry, so it counts
    // as empty.
    return !v.isEmpty() && v != QLatin1String(",");
}

QString appName()
{
    // Emptiness marks the name as not yet fetched, so an empty answer from the core is asked for
    // again next time.
    if (g_appName.isEmpty())
        g_appName = vm::bind().mainGetAppNameSync();
    return g_appName;
}

namespace vm::testing {
void resetBuildCaches()
{
    g_customClient.reset();
    g_appName.clear();
}
void setCustomClientOverride(std::optional<bool> v) { g_customClient = v; }
} // namespace vm::testing
