// The frame's straight copy into the window surface must give exactly what Qt's own opaque
// drawing of the picture gives, inside the same clip, and leave everything else alone; where it
// does not apply it must draw nothing and say so. The same for the blend of a premultiplied
// picture (a menu's shadow) over the surface, within a byte of Qt's own rounding.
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
QImage reference(QImage surface, const QImage &picture, QPoint at, QPoint shift, const QRegion &clip)
{
    QPainter p(&surface);
    p.translate(shift);
    if (!clip.isEmpty())
        p.setClipRegion(clip);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(at, picture);
    p.end();
    return surface;
}

} // namespace

class TstFrameBlit : public QObject {
    Q_OBJECT
private slots:
    void sameAsQt_data();
    void sameAsQt();
    void leftToQt_data();
    void leftToQt();
    void blendSameAsQt_data();
    void blendSameAsQt();
};

void TstFrameBlit::sameAsQt_data()
{
    QTest::addColumn<QSize>("surface");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QPoint>("shift");
    QTest::addColumn<QRegion>("clip");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("translucent");
    QTest::addColumn<int>("surfaceFormat");
    const int rgba = QImage::Format_RGBA8888, rgb32 = QImage::Format_RGB32,
              premultiplied = QImage::Format_ARGB32_Premultiplied;
    QTest::newRow("whole, inside") << QSize(64, 48) << QSize(40, 30) << QPoint(5, 7) << QPoint() << QRegion() << rgba << false << rgb32;
    // Widths that leave a tail after the wide steps.
    QTest::newRow("odd width") << QSize(50, 20) << QSize(37, 11) << QPoint(3, 2) << QPoint() << QRegion() << rgba << false << rgb32;
    QTest::newRow("one pixel") << QSize(8, 8) << QSize(1, 1) << QPoint(7, 7) << QPoint() << QRegion() << rgba << false << rgb32;
    // Hanging over every edge of the surface.
    QTest::newRow("over the edges") << QSize(40, 30) << QSize(60, 50) << QPoint(-9, -13) << QPoint() << QRegion()
                                    << rgba << false << rgb32;
    QTest::newRow("wholly outside") << QSize(40, 30) << QSize(10, 10) << QPoint(41, 5) << QPoint() << QRegion() << rgba << false << rgb32;
    // The widget's place in the window, and a clip of several pieces given before it.
    QTest::newRow("shifted and clipped") << QSize(80, 60) << QSize(50, 40) << QPoint(2, 1) << QPoint(11, 6)
                                         << (QRegion(0, 0, 20, 15) + QRegion(30, 20, 25, 30)) << rgba << false << rgb32;
    QTest::newRow("clip outside the picture") << QSize(40, 30) << QSize(10, 10) << QPoint() << QPoint()
                                              << QRegion(20, 20, 5, 5) << rgba << false << rgb32;
    // The X11 window surface.
    QTest::newRow("premultiplied surface, translucent pixels")
        << QSize(48, 20) << QSize(45, 17) << QPoint(1, 2) << QPoint(3, 0) << QRegion() << rgba << true << premultiplied;
    QTest::newRow("translucent pixels") << QSize(48, 20) << QSize(45, 17) << QPoint(1, 2) << QPoint() << QRegion()
                                        << rgba << true << rgb32;
}

void TstFrameBlit::sameAsQt()
{
    QFETCH(QSize, surface);
    QFETCH(QSize, picture);
    QFETCH(QPoint, at);
    QFETCH(QPoint, shift);
    QFETCH(QRegion, clip);
    QFETCH(int, format);
    QFETCH(int, surfaceFormat);
    QImage before = noise(surface.width(), surface.height(), QImage::Format_RGB32, 1);
    before = before.convertToFormat(QImage::Format(surfaceFormat));
    QImage pic = noise(picture.width(), picture.height(), QImage::Format(format), 2);
    // Mostly opaque, as frames are, with runs and single pixels of every other alpha.
    QFETCH(bool, translucent);
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x)
            if (!translucent || (x + y) % 5 != 0)
                pic.scanLine(y)[x * 4 + 3] = char(0xFF);
    const QImage want = reference(before, pic, at, shift, clip);

    // Painted alone, and painted while the whole picture is copied in the same pass (the copy
    // whole even where the clip or the surface cut the paint).
    for (const bool withCopy : {false, true}) {
        QImage got = before;
        QImage copy(pic.size(), pic.format());
        copy.fill(Qt::transparent);
        QPainter p(&got);
        p.translate(shift);
        if (!clip.isEmpty())
            p.setClipRegion(clip);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        QVERIFY(blitRgbaOpaque(p, pic, at, withCopy ? &copy : nullptr));
        p.end();
        QCOMPARE(got, want);
        if (withCopy)
            QCOMPARE(copy, pic);
    }
}

void TstFrameBlit::leftToQt_data()
{
    QTest::addColumn<QString>("why");
    QTest::newRow("scaled") << "scale";
    QTest::newRow("blended") << "blend";
    QTest::newRow("half opacity") << "opacity";
    QTest::newRow("half-pixel place") << "fraction";
    QTest::newRow("surface not premultiplied") << "argb";
    QTest::newRow("picture not rgba") << "format";
    QTest::newRow("picture rgbx") << "rgbx";
}

void TstFrameBlit::leftToQt()
{
    QFETCH(QString, why);
    QImage surface = noise(40, 30, why == "argb" ? QImage::Format_ARGB32 : QImage::Format_RGB32, 3);
    const QImage before = surface;
    const QImage pic = noise(10, 10,
                             why == "format" ? QImage::Format_RGB32
                             : why == "rgbx" ? QImage::Format_RGBX8888
                                             : QImage::Format_RGBA8888,
                             4);
    QPainter p(&surface);
    p.setCompositionMode(why == "blend" ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Source);
    if (why == "scale")
        p.scale(2, 2);
    if (why == "opacity")
        p.setOpacity(0.5);
    if (why == "fraction")
        p.translate(0.5, 0);
    QVERIFY(!blitRgbaOpaque(p, pic, QPoint(1, 1)));
    p.end();
    QCOMPARE(surface, before);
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
