// The frame counter drawn into a picture by the stand-in and read back by the paint probes: the
// value survives the window's conversion to its painting format and padded rows, drawing touches
// nothing but the counter's blocks, and pictures that do not carry it read as none.
#include "../../simcore/common/frame_counter.h"
#include "models/session/image_model.h"

#include <QImage>
#include <QTest>

#include <vector>

namespace fc = simcore::framecounter;

namespace {
// An opaque picture with a colourful background (neither black nor white anywhere).
std::vector<uint8_t> background(int w, int h, size_t stride)
{
    std::vector<uint8_t> px(stride * size_t(h), 0x77);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = px.data() + size_t(y) * stride + size_t(x) * 4;
            p[0] = uint8_t(40 + x % 100), p[1] = uint8_t(60 + y % 90), p[2] = 130, p[3] = 255;
        }
    return px;
}
} // namespace

class TestFrameCounter : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<quint32>("counter");
        QTest::addColumn<int>("padding");   // bytes past each row's pixels
        QTest::addColumn<bool>("converted"); // read from the window's converted image
        for (quint32 c : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0xA5A55A5Au}) {
            const QByteArray hex = QByteArray::number(c, 16);
            QTest::newRow(("rgba " + hex).constData()) << c << 0 << false;
            QTest::newRow(("padded rows " + hex).constData()) << c << 12 << false;
            QTest::newRow(("converted " + hex).constData()) << c << 0 << true;
        }
    }
    void roundTrip()
    {
        QFETCH(quint32, counter);
        QFETCH(int, padding);
        QFETCH(bool, converted);
        const int w = fc::left + fc::span + 5, h = fc::top + fc::block + 3;
        const size_t stride = size_t(w) * 4 + size_t(padding);
        auto px = background(w, h, stride);
        fc::encode(px.data(), w, h, stride, counter);
        if (!converted) {
            QCOMPARE(fc::decode(px.data(), w, h, stride), std::optional<uint32_t>(counter));
            return;
        }
        QImage image;
        QVERIFY(vm::convertRgbaFrame(QByteArrayView(reinterpret_cast<const char *>(px.data()), qsizetype(px.size())), w, h,
                                     image));
        QCOMPARE(fc::decode(image.constBits(), image.width(), image.height(), size_t(image.bytesPerLine())),
                 std::optional<uint32_t>(counter));
    }

    void drawsOnlyItsBlocks()
    {
        const int w = fc::left + fc::span + 4, h = fc::top + fc::block + 4;
        const size_t stride = size_t(w) * 4;
        const auto before = background(w, h, stride);
        auto px = before;
        fc::encode(px.data(), w, h, stride, 0x12345678u);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inside = x >= fc::left && x < fc::left + fc::span && y >= fc::top && y < fc::top + fc::block;
                const size_t at = size_t(y) * stride + size_t(x) * 4;
                const bool same = std::equal(px.begin() + long(at), px.begin() + long(at) + 4, before.begin() + long(at));
                if (inside == same)
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) %3").arg(x).arg(y).arg(inside ? "kept" : "drawn over")));
            }
    }

    void noCounter_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("greyBlock"); // a block turned grey after drawing, or -1
        QTest::newRow("too narrow") << fc::left + fc::span - 1 << 100 << -1;
        QTest::newRow("too low") << 1000 << fc::top + fc::block - 1 << -1;
        QTest::newRow("first block grey") << 1000 << 100 << 0;
        QTest::newRow("last block grey") << 1000 << 100 << fc::bits - 1;
    }
    void noCounter()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, greyBlock);
        const size_t stride = size_t(width) * 4;
        const auto before = background(width, height, stride);
        auto px = before;
        // A picture without the counter reads as none.
        QCOMPARE(fc::decode(px.data(), width, height, stride), std::optional<uint32_t>());
        fc::encode(px.data(), width, height, stride, 0xFFFF0000u);
        if (greyBlock < 0) {
            QVERIFY2(px == before, "a picture too small for the counter was drawn on");
        } else {
            uint8_t *p = px.data() + size_t(fc::top + fc::block / 2) * stride +
                         size_t(fc::left + greyBlock * fc::block + fc::block / 2) * 4;
            p[0] = p[1] = p[2] = 0x80;
        }
        QCOMPARE(fc::decode(px.data(), width, height, stride), std::optional<uint32_t>());
    }
};

QTEST_GUILESS_MAIN(TestFrameCounter)
#include "tst_frame_counter.moc"
