#include "models/peers/account_reply.h"

#include "utils/json_parse.h"

#include <algorithm>
#include <stdexcept>

namespace vm {

Json parseAccountReply(const QString &body, std::string *error)
{
    return vmjson::parse<Json>(body.toStdString(), error);
}

Json parseAccountReplyOrThrow(const QString &body)
{
    std::string error;
    Json j = parseAccountReply(body, &error);
    if (j.is_discarded())
        throw std::runtime_error(boundedReplyText(QString::fromStdString(error)).toStdString());
    return j;
}

QString boundedReplyText(const QString &text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    qsizetype cut = max;
    // Never split a surrogate pair.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

QString boundedReplyValue(const Json &value, qsizetype max)
{
    if (value.is_string()) {
        const std::string &s = value.get_ref<const std::string &>();
        // Cut in bytes first: a text of hundreds of megabytes is not converted whole.
        const size_t take = std::min(s.size(), size_t(max) * 4);
        return boundedReplyText(QString::fromUtf8(s.data(), qsizetype(take)), max);
    }
    // A value read through the depth-limited reader is shallow enough to dump; its size is cut.
    const std::string d = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return boundedReplyText(QString::fromUtf8(d.data(), qsizetype(std::min(d.size(), size_t(max) * 4))), max);
}

bool morePagesFollow(int64_t page, size_t itemsOnPage, int64_t total)
{
    if (page >= kMaxAccountPages)
        return false;
    if (itemsOnPage < size_t(kAccountPageSize))
        return false;
    return page < total / kAccountPageSize + (total % kAccountPageSize != 0);
}

} // namespace vm
