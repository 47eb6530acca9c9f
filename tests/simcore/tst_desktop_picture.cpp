// The stand-in's streamed frames redraw only what moved in a buffer that still holds an earlier
// frame: each must be exactly the picture drawn whole, whatever the buffer held before.
#include "../../simcore/service/desktop_picture.cpp"

#include <QTest>

#include <cstring>

using namespace simcore;

namespace {

using Pointer = std::optional<std::pair<int, int>>;

struct Step {
    uint64_t frame;
    int display;
    Pointer pointer;
    bool held;
};

std::vector<uint8_t> whole(int w, int h, const Step &s)
{
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 0);
    drawDesktop(px.data(), w, h, s.frame, s.display);
    if (s.pointer)
        drawPointer(px.data(), w, h, s.pointer->first, s.pointer->second, s.held);
    return px;
}

} // namespace

class TstDesktopPicture : public QObject {
    Q_OBJECT
private slots:
    void sameAsWhole_data();
    void sameAsWhole();
};

void TstDesktopPicture::sameAsWhole_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::newRow("square moves, no pointer") << 640 << 360 << std::vector<Step> {{1, 0, {}, false}, {2, 0, {}, false}, {3, 0, {}, false}};
    // The square turns back at the right edge.
    QTest::newRow("square at the turn") << 200 << 120 << std::vector<Step> {{20, 0, {}, false}, {21, 0, {}, false}, {22, 0, {}, false}, {23, 0, {}, false}};
    QTest::newRow("pointer comes, moves, is pressed, goes")
        << 640 << 360
        << std::vector<Step> {{1, 0, {}, false}, {2, 0, Pointer({100, 50}), false}, {3, 0, Pointer({110, 58}), true},
                              {4, 0, Pointer({110, 58}), false}, {5, 0, {}, false}};
    // Over the counter, over the square, half off every edge, far away.
    QTest::newRow("pointer over what changes and off the edges")
        << 640 << 360
        << std::vector<Step> {{1, 0, Pointer({12, 12}), false}, {2, 0, Pointer({20, 180}), true},
                              {3, 0, Pointer({-5, -5}), false}, {4, 0, Pointer({645, 365}), false},
                              {5, 0, Pointer({-2000000000, 2000000000}), false}, {6, 0, Pointer({300, 300}), false}};
    // The buffer held another display's picture, or frames jump (a reconnect).
    QTest::newRow("another display, then a jump") << 320 << 200 << std::vector<Step> {{1, 0, {}, false}, {2, 1, {}, false}, {900, 1, Pointer({5, 5}), false}};
    QTest::newRow("counter past 32 bits") << 640 << 40 << std::vector<Step> {{0xFFFFFFFFull, 0, {}, false}, {0x100000000ull, 0, {}, false}};
    QTest::newRow("too small for the counter") << 30 << 20 << std::vector<Step> {{1, 0, Pointer({3, 3}), false}, {2, 0, {}, false}};
}

void TstDesktopPicture::sameAsWhole()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(std::vector<Step>, steps);
    std::vector<uint8_t> buffer(size_t(w) * size_t(h) * 4, 0x5A);
    std::vector<int> drawn;
    for (const Step &s : steps) {
        drawStreamFrame(buffer.data(), w, h, s.frame, s.display, s.pointer, s.held, drawn);
        const std::vector<uint8_t> want = whole(w, h, s);
        QVERIFY2(buffer == want, qPrintable(QStringLiteral("frame %1").arg(s.frame)));
    }
    // Another size in the same buffer's words starts over.
    std::vector<uint8_t> other(size_t(w / 2) * size_t(h / 2) * 4, 0x11);
    drawStreamFrame(other.data(), w / 2, h / 2, 7, 0, {}, false, drawn);
    QVERIFY(other == whole(w / 2, h / 2, {7, 0, {}, false}));
}

QTEST_GUILESS_MAIN(TstDesktopPicture)
#include "tst_desktop_picture.moc"
