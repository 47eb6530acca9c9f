/*
 * Turns versions, sizes, durations, names and connection states into the values and texts that the
 * interface shows. Most helpers are pure functions of their arguments. `versionCmp` and the
 * permission check need the bound core, while the connection text and the fingerprint toast get
 * their wording through `ui::tr`. The two colour helpers are deterministic, so the same text and
 * the same list of used colours give the same colour on each call.
 */
#include "common/utils_text.h"

#include "common.h"
#include "common/ui_text.h"
#include "models/native_model.h"
#include "models/person_prompts.h"

#include <QClipboard>
#include <QGuiApplication>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace vm {

const QStringList &supportedLocales()
{
    // Built once on first use; the returned reference stays valid until the program ends.
    static const QStringList locales = {
        "en-US", "zh-CN", "zh-TW", "zh-SG", "fr", "de", "it", "ja", "cs", "pl", "ko", "hu", "pt", "ru", "sk",
        "id",    "da",    "eo",    "tr",    "kz", "es", "nl", "nb", "et", "eu", "bg", "be", "vn", "uk", "fa",
        "ca",    "el",    "sv",    "sq",    "sr", "th", "sl", "ro", "lt", "lv", "ar", "he", "hr"};
    return locales;
}

long long versionCmp(const QString &a, const QString &b)
{
    auto &impl = vm::bind();
    const long long x = impl.versionToNumber(a), y = impl.versionToNumber(b);
    // Numbers far apart must not wrap around into the opposite sign.
    long long d = 0;
    if (__builtin_sub_overflow(x, y, &d))
        return x < y ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    return d;
}

QString readableFileSize(double size)
{
    constexpr double kb = 1024, mb = 1024 * 1024, gb = 1024 * 1024 * 1024;
    // Each limit belongs to the larger unit: 1023 gives "1023.00 B", 1024 gives "1.00 KB" and 1536
    // gives "1.50 KB". GB is the last step, so larger sizes just get a longer number.
    if (size < kb)
        return QString::number(size, 'f', 2) + QStringLiteral(" B");
    if (size < mb)
        return QString::number(size / kb, 'f', 2) + QStringLiteral(" KB");
    if (size < gb)
        return QString::number(size / mb, 'f', 2) + QStringLiteral(" MB");
    return QString::number(size / gb, 'f', 2) + QStringLiteral(" GB");
}

QString formatDurationToTime(std::chrono::milliseconds d)
{
    // A negative duration keeps its sign in front instead of on every field.
    const bool negative = d.count() < 0;
    // The fraction of a second is cut off, not rounded: 1999 ms gives 00:00:01. With 90061000 ms
    // the total is 90061 s, which splits into 25 hours, 1 minute and 1 second: 25:01:01.
    const long long total = std::llabs(d.count()) / 1000;
    const long long hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
    // Two is the minimum width: 7 becomes "07", while 100 hours stay "100".
    auto two = [](long long v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return (negative ? QStringLiteral("-") : QString()) + two(hours) + ':' + two(minutes) + ':' + two(seconds);
}

QColor str2color(const QString &text, int alpha)
{
    // Unsigned, so a long text wraps modulo 2^32 instead of overflowing. For "ab" the hash is 97 *
    // 31 + 98 = 3105 = 0x000C21, giving red 0x00, green 0x0C and blue 0x21.
    uint32_t h = 0;
    for (QChar c : text)
        h = h * 31 + c.unicode();
    // The hash's own top byte is masked away to make room for `alpha`, of which the low eight bits
    // count.
    const uint32_t argb = (h & 0xFF7FFFu) | (uint32_t(alpha & 0xFF) << 24);
    return QColor::fromRgba(argb);
}

QColor str2color2(const QString &text, const QList<QRgb> &existing)
{
    struct Named {
        const char *name;
        QRgb value;
    };
    static constexpr std::array<Named, 12> table = {{{"red", 0xFFF44336},
                                                     {"green", 0xFF4CAF50},
                                                     {"blue", 0xFF2196F3},
                                                     {"orange", 0xFFFF9800},
                                                     {"purple", 0xFF9C27B0},
                                                     {"grey", 0xFF9E9E9E},
                                                     {"cyan", 0xFF00BCD4},
                                                     {"lime", 0xFFCDDC39},
                                                     {"teal", 0xFF009688},
                                                     {"pink", 0xFFF48FB1},
                                                     {"indigo", 0xFF3F51B5},
                                                     {"brown", 0xFF795548}}};
    // A text that is itself a colour name gets that colour in any letter case, even when
    // `existing` already holds it.
    const QString lower = text.toLower();
    for (const auto &n : table)
        if (lower == QLatin1String(n.name))
            return QColor::fromRgba(n.value);
    // Yellow is kept out of the table, so the sum and the search for a free colour below cannot
    // pick it.
    if (lower == QLatin1String("yellow"))
        return QColor::fromRgba(0xFFFFEB3B);
    // The sum ignores the order of the characters but not their case. For "ab" it is 97 + 98 =
    // 195, and 195 % 12 = 3 picks orange.
    uint64_t sum = 0;
    for (QChar c : text)
        sum += c.unicode();
    const QRgb candidate = table[sum % table.size()].value;
    if (!existing.contains(candidate))
        return QColor::fromRgba(candidate);
    // The preferred colour is taken, so the first free one in table order is used. With all twelve
    // taken, the preferred colour is returned again. The comparison covers the alpha byte too, so
    // a translucent variant in `existing` does not block an entry.
    for (const auto &n : table)
        if (!existing.contains(n.value))
            return QColor::fromRgba(n.value);
    return QColor::fromRgba(candidate);
}

QString toCapitalized(const QString &text)
{
    if (text.isEmpty())
        return text;
    // The rest keeps its case: "gitHub" becomes "GitHub".
    return text.left(1).toUpper() + text.mid(1);
}

QString nonBreaking(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char(' '), QChar(0x00A0));
    return out;
}

bool isPointInRect(const QPointF &p, const QRectF &r)
{
    return r.left() <= p.x() && p.x() <= r.right() && r.top() <= p.y() && p.y() <= r.bottom();
}

bool matchPeer(const QString &searchText, const PeerSearchFields &peer, PeerTabIndex tab)
{
    if (searchText.isEmpty())
        return true;
    // The fields are lower-cased and the search text is not, so the caller has to pass it in lower
    // case; "Ab" would match no field.
    if (peer.id.toLower().contains(searchText) || peer.hostname.toLower().contains(searchText) ||
        peer.username.toLower().contains(searchText) || peer.alias.toLower().contains(searchText))
        return true;
    if (tab == PeerTabIndex::ab || tab == PeerTabIndex::group)
        return peer.note.toLower().contains(searchText);
    return false;
}

QString getConnectionText(bool secure, bool direct, const QString &streamType)
{
    QString text;
    if (secure && direct)
        text = ui::tr(QStringLiteral("Direct and encrypted connection"));
    else if (secure)
        text = ui::tr(QStringLiteral("Relayed and encrypted connection"));
    else if (direct)
        text = ui::tr(QStringLiteral("Direct and unencrypted connection"));
    else
        text = ui::tr(QStringLiteral("Relayed and unencrypted connection"));
    if (!streamType.isEmpty()) {
        const QString shown = streamType == QLatin1String("Relay") ? QStringLiteral("TCP") : streamType;
        text += QStringLiteral(" (") + shown + QLatin1Char(')');
    }
    return text;
}

void onCopyFingerprint(const QString &fingerprint)
{
    if (fingerprint.isEmpty()) {
        promptToast(ui::tr(QStringLiteral("no fingerprints")));
        return;
    }
    // `clipboard()` may give null, hence the test.
    if (auto *cb = QGuiApplication::clipboard())
        cb->setText(fingerprint);
    promptToast(fingerprint + QLatin1Char('\n') + ui::tr(QStringLiteral("Copied")));
}

QCoro::Task<bool> callMainCheckSuperUserPermission()
{
    const bool ok = co_await vm::bind().mainCheckSuperUserPermission();
    co_return ok;
}

} // namespace vm
