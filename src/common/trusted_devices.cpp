/*
 * Turns the core's JSON text of trusted devices into a list with the newest first, and works out
 * how many days a device has left. get() awaits the text and passes it to parseList, which reads
 * the elements through fromJson. fromJson throws on a member of the wrong type; parseList catches
 * this, logs it and reports it through its complete flag.
 */
#include "common/trusted_devices.h"

#include "models/native_model.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include "utils/json_parse.h"

namespace vm {

Q_LOGGING_CATEGORY(lcTrusted, "velmoran.trusted_devices")

namespace {
QString text(const vm::Json &obj, const char *name)
{
    const auto &v = obj.at(name);
    if (!v.is_string())
        throw vm::BridgeTypeError(std::string("trusted device member \"") + name + "\" is not a text");
    return QString::fromStdString(v.get<std::string>());
}
} // namespace

TrustedDevice TrustedDevice::fromJson(const vm::Json &json)
{
    if (!json.is_object())
        throw vm::BridgeTypeError("trusted device is not an object");
    TrustedDevice d;
    const auto &hwid = json.at("hwid");
    if (!hwid.is_array())
        throw vm::BridgeTypeError("trusted device member \"hwid\" is not a list");
    for (const auto &b : hwid) {
        // The range is tested before the narrowing to char: 255 becomes the byte 0xFF, while 256
        // is refused instead of wrapping to 0.
        if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255)
            throw vm::BridgeTypeError("trusted device member \"hwid\" holds a value that is not a byte");
        d.hwid.append(char(b.get<int>()));
    }
    const auto &time = json.at("time");
    if (!time.is_number_integer())
        throw vm::BridgeTypeError("trusted device member \"time\" is not an integer");
    d.time = time.get<int64_t>();
    d.id = text(json, "id");
    d.name = text(json, "name");
    d.platform = text(json, "platform");
    return d;
}

QList<TrustedDevice> TrustedDevice::parseList(const QString &text) { return parseList(text, nullptr); }

// Elements read before a failing one stay in the result, so complete can be false with a list that
// is not empty. An empty text counts as complete.
QList<TrustedDevice> TrustedDevice::parseList(const QString &text, bool *complete)
{
    QList<TrustedDevice> out;
    if (complete)
        *complete = true;
    if (!text.isEmpty()) {
        try {
            const vm::Json list = vmjson::parseOrThrow<vm::Json>(text.toStdString());
            if (list.is_array())
                for (const auto &item : list)
                    out.append(fromJson(item));
            else if (complete)
                *complete = false;
        } catch (const std::exception &e) {
            qCWarning(lcTrusted).noquote() << "failed to read trusted devices:" << e.what();
            if (complete)
                *complete = false;
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const TrustedDevice &a, const TrustedDevice &b) { return a.time > b.time; });
    return out;
}

QCoro::Task<QList<TrustedDevice>> TrustedDevice::get()
{
    const QString text = co_await vm::bind().mainGetTrustedDevices();
    co_return parseList(text);
}

QString TrustedDevice::daysRemaining() const { return daysRemaining(QDateTime::currentMSecsSinceEpoch()); }

QString TrustedDevice::daysRemaining(qint64 nowMs) const
{
    // 7,776,000,000 ms are 90 days of 86,400,000 ms. With 36 hours left the quotient is 1.5 and
    // the text "2"; with 11 hours it is about 0.46, so "0" shows before the time is over.
    const qint64 remaining = time + 7'776'000'000LL - nowMs;
    if (remaining < 0)
        return QStringLiteral("0");
    return QString::number(std::llround(double(remaining) / 86'400'000.0));
}

} // namespace vm
