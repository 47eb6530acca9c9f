// The remote-ID proposals: peer lists and online answers as the core sends them (global event
// texts posted to the window's event stream, read by the peer stores and the proposals' own
// handler), then a typed text matched against the merged peers' ids and names, the online query
// of the proposals and their tiles painted.
//
// Input: pieces, each a selector byte and the bytes of one value.
#include "common/widgets/peers/autocomplete.h"
#include "desktop/pages/home/connection_page.h"
#include "models/session/ffi.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"
#include "support/global_post.h"

#include <QImage>
#include <QPainter>
#include <QSet>

#include <cstdlib>
#include <memory>

using namespace vm;

namespace {
// Kept for the whole run and never destroyed: it must not outlive the application object at exit.
AllPeersLoader *gLoader = nullptr;

void check(const AllPeersLoader &loader, const PeerList &proposals)
{
    QSet<QString> seen;
    for (const auto &p : loader.peers) {
        // One entry per id, never an empty one.
        if (!p || p->id.isEmpty() || seen.contains(p->id))
            std::abort();
        seen.insert(p->id);
    }
    const QStringList ids = autocompleteOnlineQueryIds(proposals);
    if (ids.size() > 20 || QSet<QString>(ids.begin(), ids.end()).size() != ids.size() || ids.contains(QString()))
        std::abort();
    // The last answer is already applied: applying it again changes nothing.
    if (updateAutocompletePeerOnlineStates(loader.peers, loader.onlineIds, loader.offlineIds)
        || updateAutocompletePeerOnlineStates(loader.lastQueryPeers, loader.onlineIds, loader.offlineIds))
        std::abort();
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    fuzzsupport::startOnRecordingCore("main");
    gLoader = new AllPeersLoader;
    gLoader->init([](const AllPeersLoader::ChangeStep &step) { step(); });
    gLoader->getAllPeers();
    fuzzsupport::settle();
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    AllPeersLoader &loader = *gLoader;
    fuzzsupport::Reader in(data, size);
    PeerList proposals;
    while (!in.atEnd()) {
        const uint8_t which = in.byte();
        const QByteArray bytes = in.piece(8192);
        switch (which % 3) {
        case 0: // a list or an online answer, as the core sends it
            fuzzsupport::postGlobalEvent(bytes);
            fuzzsupport::settle();
            break;
        case 1: { // a typed text
            const QString query = autocompleteQuery(QString::fromUtf8(bytes));
            proposals = matchProposals(loader.peers, query);
            loader.queryOnlines(proposals);
            break;
        }
        case 2: { // the first proposals painted
            QImage img(320, AutocompletePeerTile::RowHeight * 3, QImage::Format_ARGB32);
            QPainter painter(&img);
            for (size_t i = 0; i < proposals.size() && i < 3; ++i)
                AutocompletePeerTile::paintTile(painter, QRect(0, int(i) * AutocompletePeerTile::RowHeight, 320, AutocompletePeerTile::RowHeight),
                                                *proposals[i], &gFFI().abModel, i == 0);
            break;
        }
        }
        check(loader, proposals);
    }
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
