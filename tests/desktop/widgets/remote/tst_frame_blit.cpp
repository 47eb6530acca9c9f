// The byte-order turn a frame takes into the picture's surface must give exactly what Qt's own
// opaque drawing of the picture gives, and touch nothing beside the pixels it was given. The
// blend of a premultiplied picture (a menu's shadow) over the surface must stay within a byte of
// Qt's own rounding, inside the same clip.
#include "desktop/widgets/remote/frame_blit.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

#include <cstdlib>

using namespace vm;

namespace {

QImage noise(int w, int h, QImage::Format format, quint32 seed)
{
    QImage img(w, h, format);
    QRandomGenerator gen(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < img.bytesPerLine(); ++x)
            img.scanLine(y)[x] = uchar(gen.bounded(256));
    return img;
}

// Qt's own opaque drawing of the same picture.
QImage reference(QImage surface, const QImage &picture, QPoint at)
{
    QPainter p(&surface);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(at, picture);
    p.end();
    return surface;
}

} // namespace

class TstFrameBlit : public QObject {
    Q_OBJECT
private slots:
    void turnSameAsQt_data();
    void turnSameAsQt();
    void blendSameAsQt_data();
    void blendSameAsQt();
};

void TstFrameBlit::turnSameAsQt_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("left");
    QTest::addColumn<bool>("translucent");
    QTest::addColumn<int>("surfaceFormat");
    const int rgb32 = QImage::Format_RGB32, premultiplied = QImage::Format_ARGB32_Premultiplied;
    // Rows long enough for the wide steps, with the destination starting at every alignment
    // the wide steps must first reach, and tails after them.
    QTest::newRow("wide, aligned start") << 64 << 0 << false << rgb32;
    QTest::newRow("wide, start one pixel in") << 64 << 1 << false << rgb32;
    QTest::newRow("wide, start seven pixels in") << 61 << 7 << false << rgb32;
    QTest::newRow("odd width") << 37 << 3 << false << rgb32;
    QTest::newRow("shorter than one step") << 5 << 2 << false << rgb32;
    QTest::newRow("one pixel") << 1 << 7 << false << rgb32;
    // Pixels that are not opaque go premultiplied; an RGB32 surface keeps its alpha at 0xFF.
    QTest::newRow("translucent pixels") << 45 << 1 << true << rgb32;
    // The X11 window surface.
    QTest::newRow("premultiplied surface") << 45 << 3 << false << premultiplied;
    QTest::newRow("premultiplied surface, translucent pixels") << 45 << 3 << true << premultiplied;
}

void TstFrameBlit::turnSameAsQt()
{
    QFETCH(int, width);
    QFETCH(int, left);
    QFETCH(bool, translucent);
    QFETCH(int, surfaceFormat);
    const QImage before =
        noise(width + 16, 12, QImage::Format_RGB32, 1).convertToFormat(QImage::Format(surfaceFormat));
    QImage pic = noise(width, 9, QImage::Format_RGBA8888, 2);
    // Mostly opaque, as frames are, with runs and single pixels of every other alpha.
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x)
            if (!translucent || (x + y) % 5 != 0)
                pic.scanLine(y)[x * 4 + 3] = char(0xFF);
    const QPoint at(left, 2);
    const QImage want = reference(before, pic, at);

    QImage got = before;
    const bool opaqueSurface = got.format() == QImage::Format_RGB32;
    for (int y = 0; y < pic.height(); ++y)
        swizzleRgbaToXrgb(pic.constScanLine(y), got.scanLine(y + at.y()) + qsizetype(at.x()) * 4,
                          std::size_t(pic.width()), opaqueSurface);
    QCOMPARE(got, want);
}

void TstFrameBlit::blendSameAsQt_data()
{
    QTest::addColumn<QRegion>("region");
    QTest::addColumn<QPoint>("shift");
    QTest::addColumn<QRegion>("clip");
    QTest::addColumn<int>("surfaceFormat");
    const int rgb32 = QImage::Format_RGB32, premultiplied = QImage::Format_ARGB32_Premultiplied;
    QTest::newRow("whole picture") << QRegion(0, 0, 40, 30) << QPoint() << QRegion() << rgb32;
    // A band around a menu: four pieces, the inside left alone.
    QTest::newRow("band") << (QRegion(0, 0, 40, 30) - QRegion(6, 6, 28, 18)) << QPoint(5, 3) << QRegion() << rgb32;
    QTest::newRow("band, clipped") << (QRegion(0, 0, 40, 30) - QRegion(6, 6, 28, 18)) << QPoint(5, 3)
                                   << QRegion(0, 0, 25, 40) << rgb32;
    QTest::newRow("over the surface's edge") << QRegion(0, 0, 40, 30) << QPoint(45, 30) << QRegion() << rgb32;
    QTest::newRow("premultiplied surface") << QRegion(0, 0, 40, 30) << QPoint(2, 2) << QRegion() << premultiplied;
}

void TstFrameBlit::blendSameAsQt()
{
    QFETCH(QRegion, region);
    QFETCH(QPoint, shift);
    QFETCH(QRegion, clip);
    QFETCH(int, surfaceFormat);
    const QImage before = noise(64, 48, QImage::Format_RGB32, 5).convertToFormat(QImage::Format(surfaceFormat));
    // Every alpha, premultiplied as a painted shadow is; fully clear and fully opaque runs too.
    QImage pic(40, 30, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator gen(6);
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x) {
            const int a = x < 4 ? 0 : x > 35 ? 255 : int(gen.bounded(256));
            pic.setPixel(x, y, qPremultiply(qRgba(int(gen.bounded(256)), int(gen.bounded(256)), int(gen.bounded(256)), a)));
        }
    QImage want = before;
    {
        QPainter p(&want);
        p.translate(shift);
        if (!clip.isEmpty())
            p.setClipRegion(clip);
        for (const QRect &r : region)
            p.drawImage(r.topLeft(), pic, r);
    }
    QImage got = before;
    {
        QPainter p(&got);
        p.translate(shift);
        if (!clip.isEmpty())
            p.setClipRegion(clip);
        QVERIFY(blendPremultipliedOver(p, pic, QPoint(0, 0), region));
    }
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const QRgb g = got.pixel(x, y), w = want.pixel(x, y);
            for (const int shiftBits : {0, 8, 16, 24})
                if (std::abs(int((g >> shiftBits) & 0xFF) - int((w >> shiftBits) & 0xFF)) > 1)
                    QFAIL(qPrintable(QStringLiteral("at %1,%2: %3, Qt %4").arg(x).arg(y).arg(g, 8, 16).arg(w, 8, 16)));
        }
}

QTEST_MAIN(TstFrameBlit)
#include "tst_frame_blit.moc"
