// What the account server answers and what the core keeps for the account: a reply body read as
// an object, a list or the outcome of a change, the records inside them (sign-in reply, user,
// device, device group, address-book peer), the legacy whole book and the address-book cache
// record, the core's reply record of a request, and the error a sign-in reply carries. Each goes
// through the program's own reader; a text taken from a reply for a person stays bounded.
#include "common/vuqs/vuqs.h"
#include "models/peers/ab_model.h"
#include "models/peers/ab_pages.h"
#include "models/peers/account_reply.h"
#include "models/peers/group_model.h"
#include "models/peers/user_model.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"
#include "utils/http_service.h"
#include "utils/json_parse.h"

#include <cstdlib>

using namespace vm;

namespace {
AbModel *gModel = nullptr;
std::shared_ptr<LegacyAb> gLegacy;

template <class F>
void guarded(F &&f)
{
    try {
        f();
    } catch (const std::exception &) {
        // refused: the readers raise on a value of the wrong kind
    }
}

void records(const Json &j)
{
    guarded([&] { (void)LoginResponse::fromJson(j); });
    guarded([&] {
        const UserPayload u = UserPayload::fromJson(j);
        // What is stored reads back as the same record.
        if (UserPayload::fromJson(u.toJson()).toJson() != u.toJson())
            std::abort();
    });
    guarded([&] { (void)PeerPayload::fromJson(j).toPeer(); });
    guarded([&] { (void)DeviceGroupPayload::fromJson(j); });
    guarded([&] {
        const Peer p = Peer::fromJson(j);
        if (Peer::fromJson(p.toJson()).toJson() != p.toJson())
            std::abort();
    });
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, false);
    fuzzsupport::startOnRecordingCore("main");
    gModel = new AbModel();
    gLegacy = std::make_shared<LegacyAb>(gModel);
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    const uint8_t kind = in.byte();
    const int status = (kind & 0x80) ? 200 : 400 + int(in.byte());
    const QByteArray bytes = in.rest();
    const QString body = QString::fromUtf8(bytes);
    switch (kind % 8) {
    case 0: { // a reply object and the items of its "data"
        guarded([&] {
            const Json j = jsonDecodeRespMap(body, status);
            records(j);
            if (const auto d = j.find("data"); d != j.end() && d->is_array())
                for (const auto &item : *d)
                    records(item);
        });
        break;
    }
    case 1: // a reply list (tags)
        guarded([&] {
            const Json list = jsonDecodeRespList(body, status);
            for (const auto &item : list)
                records(item);
        });
        break;
    case 2: // the outcome of a change
        (void)jsonDecodeActionResp(status, body);
        break;
    case 3: // the legacy whole book, as its "data" text
        guarded([&] {
            const Json record = vmjson::parseOrThrow(bytes.toStdString());
            if (!record.is_null())
                gLegacy->_deserialize(record);
            (void)gLegacy->_serialize();
        });
        break;
    case 4: // the address-book cache record
        guarded([&] {
            const Json record = vmjson::parseOrThrow(bytes.toStdString());
            if (record.is_object())
                gModel->_deserializeCache(record);
            (void)gModel->_serializeCache();
        });
        break;
    case 5: // a sign-in or current-user reply and the error it names
        guarded([&] {
            const Json j = parseAccountReplyOrThrow(body);
            if (j.is_object())
                if (const auto it = j.find("error"); it != j.end())
                    if (boundedReplyValue(*it).size() > kMaxReplyTextChars + 1)
                        std::abort();
            records(j);
        });
        break;
    case 6: // the core's record of a finished request
        guarded([&] { (void)HttpService::_parseHttpResponse(body); });
        break;
    case 7: { // a page of an address book: the pull never goes on past a short page or the limit
        AbPeerPages pages;
        guarded([&] {
            const int64_t page = 1 + int64_t(status % 7) * 200;
            const bool more = pages.add(body, 200, page);
            if (more && (pages.peers.size() < size_t(kAccountPageSize) || page >= kMaxAccountPages))
                std::abort();
        });
        break;
    }
    }
    fuzzsupport::settle();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
