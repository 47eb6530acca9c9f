// What the account server answers and what the core keeps for the account: a reply body read as
// an object, a list or the outcome of a change, the records inside them (sign-in reply, user,
// device, device group, address-book peer), the legacy whole book and the address-book cache
// record. Each goes through the program's own reader.
#include "common/vuqs/vuqs.h"
#include "models/peers/ab_model.h"
#include "models/peers/group_model.h"
#include "models/peers/user_model.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"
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
    switch (kind % 5) {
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
    }
    fuzzsupport::settle();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
