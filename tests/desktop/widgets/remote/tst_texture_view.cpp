// Pictures drawn through display textures: the core writes frame after frame into a texture
// whose id stays the same, and each write shows on the screen (the flushed pixels compared, not a
// fresh rendering); the log says the first texture frame of a display and then counts.
#include "desktop/widgets/remote/remote_image_view.h"
#include "models/session/ffi.h"
#include "support/picture_fixture.h"
#include "support/screen_shot.h"

#include <QScreen>
#include <QWindow>
#include <QtTest>

#include <cstring>

using namespace vm;

namespace {

// A texture as a core fills it: under the spin flag, the frame's bytes, shape and length, the
// sequence counted up; then the texture item of the session stream.
void coreWrites(FFI &ffi, VmPixelbufferTexture *t, int w, int h, QColor c)
{
    while (__atomic_exchange_n(&t->lock, 1, __ATOMIC_ACQUIRE))
        ;
    for (int i = 0; i < w * h; ++i) {
        const uint8_t px[4] = {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), 255};
        std::memcpy(t->data + size_t(i) * 4, px, 4);
    }
    t->width = w;
    t->height = h;
    t->len = uint64_t(w) * uint64_t(h) * 4;
    ++t->seq;
    __atomic_store_n(&t->lock, 0, __ATOMIC_RELEASE);
    ffi.handleEventToUI(EventToUI::texture(0, false));
}

// What the screen shows at a point of the view (the texture's own surface, as flushed).
QColor onScreen(QWidget &view, QPoint at) { return testsupport::shownAt(&view, at); }

int g_textureLines = 0;
QtMessageHandler g_previous = nullptr;
void countTextureLines(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (msg.startsWith(QLatin1String("EventToUI_Texture")))
        ++g_textureLines;
    if (g_previous)
        g_previous(type, ctx, msg);
}

} // namespace

class TstTextureView : public QObject {
    Q_OBJECT
private slots:
    void eachTextureWriteShowsOnTheWindow();
};

void TstTextureView::eachTextureWriteShowsOnTheWindow()
{
    FFI ffi;
    std::vector<vm::Display> ds {vm::Display {0, 0, 40, 30}};
    auto &pi = ffi.ffiModel.pi;
    pi.setDisplays(ds);
    pi.currentDisplay = 0;
    pi.isSet = true;
    ffi.ffiModel.rect = QRectF(0, 0, 40, 30);
    testsupport::setCanvas(ffi, QSizeF(100, 60), 1, 10, 5, QStringLiteral("original"));
    ffi.imageModel.useTextureRender = true;

    // The display's texture as the model makes it, registered under a key of its own.
    auto &facility = PixelbufferTextureFacility::instance();
    auto texture = std::make_shared<TextureModel::PixelbufferTexture>();
    texture->key = facility.keyForCoreKey(7);
    texture->sessionId = ffi.sessionId;
    const int64_t id = facility.create(texture->key, 40, 30);
    QVERIFY(id >= 0);
    texture->textureId = id;
    ffi.textureModel.pixelbufferTextures[0] = texture;
    ffi.textureModel.setRgbaTextureId(0, id);
    VmPixelbufferTexture *t = facility.texture(texture->key);

    QWidget window;
    window.resize(100, 60);
    auto *view = new RemoteImageView(&ffi, ImageViewKind {}, {}, &window);
    view->setGeometry(0, 0, 100, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    g_textureLines = 0;
    g_previous = qInstallMessageHandler(countTextureLines);
    const QPoint inside(10 + 20, 5 + 15);
    const QColor colours[] = {QColor(220, 20, 20), QColor(20, 20, 220), QColor(20, 200, 20)};
    for (int round = 0; round < 30; ++round) {
        const QColor want = colours[round % 3];
        coreWrites(ffi, t, 40, 30, want);
        // The texture's id never changed; the window shows the new frame all the same.
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(*view, inside), want, 5000);
    }
    // Outside the texture the view stays black.
    QCOMPARE(onScreen(*view, QPoint(3, 3)), QColor(Qt::black));
    qInstallMessageHandler(g_previous);
    // Thirty frames in well under the log's interval: the first is told, the rest counted.
    QCOMPARE(g_textureLines, 1);

    ffi.textureModel.pixelbufferTextures.clear();
    QVERIFY(facility.close(texture->key));
}

QTEST_MAIN(TstTextureView)
#include "tst_texture_view.moc"
