// What the peer tabs read back from the core's option store and the peer lists: a stored card
// layout ("peer-card-ui-type"), a stored sort key ("peer-sorting") and a search text against
// peers whose names come from the peers, and the card texts and tag dots of a peer record.
//
// Input: pieces, each a selector byte and the bytes of one value.
#include "common/widgets/peers/peer_card.h"
#include "common/widgets/peers/peer_tab_page.h"
#include "common/widgets/peers/peers_view.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"
#include "utils/json_parse.h"

#include <QImage>
#include <QPainter>

#include <cstdlib>

using namespace vm;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    // The tags tooltip is translated through the core.
    fuzzsupport::startOnRecordingCore("main");
    return 0;
}

namespace {
PeerList fixedPeers()
{
    PeerList out;
    const char *names[][4] = {{"123456789", "Desk", "office-pc", "ann"}, {"987654321", "", "Host", "Bob"},
                              {"555", "zeta", "", ""}, {"\xF0\x9F\x98\x80", "\xEF\xBC\x81", "x", "y"}};
    for (auto &n : names) {
        auto p = std::make_shared<Peer>();
        p->id = QString::fromUtf8(n[0]);
        p->alias = QString::fromUtf8(n[1]);
        p->hostname = QString::fromUtf8(n[2]);
        p->username = QString::fromUtf8(n[3]);
        p->online = out.size() % 2 == 0;
        out.push_back(p);
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const PeerList base = fixedPeers();
    fuzzsupport::Reader in(data, size);
    while (!in.atEnd()) {
        const uint8_t which = in.byte();
        const QString text = QString::fromUtf8(in.piece(4096));
        switch (which % 3) {
        case 0: {
            // A layout is taken only from a whole number.
            const auto t = peerUiTypeFromOption(text);
            bool ok = false;
            text.toLongLong(&ok);
            if (t.has_value() != ok)
                std::abort();
            break;
        }
        case 1: {
            const QString key = QString::fromUtf8(in.piece(256));
            PeerList peers = base;
            auto extra = std::make_shared<Peer>();
            extra->id = text;
            extra->alias = key;
            peers.push_back(extra);
            bool unknown = false;
            const PeerList out = matchPeers(preparePeers(peers), {}, text, key, which & 0x80, PeerTabIndex(which % 5), &unknown);
            if (out.size() > peers.size() || unknown == peerSortTypes().contains(key))
                std::abort();
            const QString s = text.trimmed().toLower();
            if (s.isEmpty() && out.size() != peers.size())
                std::abort();
            break;
        }
        case 2: {
            const Json j = vmjson::parse<Json>(text.toStdString());
            if (!j.is_object())
                break;
            Peer p;
            try {
                p = Peer::fromJson(j);
            } catch (const std::exception &) {
                break;
            }
            (void)peerNameLine(p);
            (void)peerUserLine(p, which & 0x40);
            (void)peerTagsTooltip(p);
            const QStringList tags = peerTagNames(p);
            QList<QColor> colors;
            for (const QString &t : tags.mid(0, 25))
                colors << str2color(t);
            QImage img(64, 16, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter painter(&img);
            TagPainter(colors, 3).paint(painter, QPointF(60, 2));
            break;
        }
        }
    }
    return 0;
}
