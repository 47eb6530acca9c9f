// One remote session through the stand-in core: the peer reports itself, frames of its first
// display arrive, are decoded at the display's size and keep changing; the canvas follows the
// view style; closing withdraws and frees the display's texture.
#include "common/connect.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "desktop/widgets/tabs/tabbar_widget.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/wait_for.h"
#include "support/dialog_probe.h"

#include <QLabel>
#include <QtTest>

using namespace vm;

class TstSessionE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { vm::waitFor(platformFFI().init(QStringLiteral("remote,1"))); }
    void opensSessionAndDecodesFrames();
    void tabLabelTakesPeerNames();
    void texturesOfARestartedServiceTakeNewKeys();
};

namespace {
bool tabShows(QWidget *frame, const QString &text)
{
    for (QLabel *l : frame->findChildren<QLabel *>())
        if (l->text() == text)
            return true;
    return false;
}
} // namespace

// A connection tab shows the peer's ID until the peer has reported its host name, then
// "id@host"; an alias replaces the ID.
void TstSessionE2e::tabLabelTakesPeerNames()
{
    const QString peer = QStringLiteral("label-peer");
    DesktopTabController controller(DesktopTabType::remoteScreen);
    DesktopTab frame(&controller);
    TabInfo t;
    t.key = peer;
    t.label = peer;
    t.page = new QWidget;
    controller.add(t);
    frame.resize(800, 400);
    QVERIFY(tabShows(&frame, peer));

    FFI ffi;
    ffi.start(peer);
    QTRY_VERIFY_WITH_TIMEOUT(ffi.ffiModel.pi.isSet, 20000);
    QTRY_VERIFY(tabShows(&frame, peer + QStringLiteral("@sim-host")));

    vm::waitFor(bind().mainSetPeerOption(peer, QStringLiteral("alias"), QStringLiteral("Office")));
    emit PeerLabelNotifier::instance().changed(peer);
    QVERIFY(tabShows(&frame, QStringLiteral("Office@sim-host")));
    vm::waitFor(ffi.close());
}

void TstSessionE2e::opensSessionAndDecodesFrames()
{
    FFI ffi;
    int changes = 0;
    QImage first;
    connect(&ffi.imageModel, &ImageModel::changed, this, [&] {
        if (!ffi.imageModel.image)
            return;
        if (first.isNull())
            first = ffi.imageModel.image->copy();
        ++changes;
    });
    ffi.start(QStringLiteral("sim-peer"));
    QCOMPARE(ffi.id, QStringLiteral("sim-peer"));
    QTRY_VERIFY_WITH_TIMEOUT(changes >= 3, 20000);
    QCOMPARE(ffi.ffiModel.pi.platform, QStringLiteral("Windows"));
    QCOMPARE(ffi.ffiModel.pi.displays.size(), size_t(2));
    QCOMPARE(ffi.imageModel.image->size(), QSize(1920, 1080));
    QVERIFY(*ffi.imageModel.image != first); // the picture moves
    QCOMPARE(ffi.ffiModel.secure, std::optional<bool>(true));
    QVERIFY(!ffi.ffiModel.waitForFirstImage);

    // "adaptive" in a 1080 × 720 view: 1920 × 1080 fits at 0.5625, centred vertically.
    QCOMPARE(ffi.canvasModel.viewStyle.style, QStringLiteral("adaptive"));
    QCOMPARE(ffi.canvasModel.scale, 0.5625);
    QCOMPARE(ffi.canvasModel.x, 0.0);
    QCOMPARE(ffi.canvasModel.y, (720 - 1080 * 0.5625) / 2);
    vm::waitFor(bind().sessionSetViewStyle(ffi.sessionId, QStringLiteral("original")));
    ffi.canvasModel.currentDevicePixelRatio = [] { return 1.5; };
    vm::waitFor(ffi.canvasModel.updateViewStyle(false));
    QCOMPARE(ffi.canvasModel.scale, 1 / 1.5);
    QCOMPARE(ffi.canvasModel.x, (1080 - 1920 / 1.5) / 2);
    QVERIFY(ffi.canvasModel.imageExceedsView);

    // Display 0's pixel-buffer texture exists; the page's end withdraws and frees it.
    QVERIFY(ffi.textureModel.pixelbufferTextures.count(0));
    const auto texture = ffi.textureModel.pixelbufferTextures[0];
    QVERIFY(texture->key != -1);
    QVERIFY(PixelbufferTextureFacility::instance().texture(texture->key));
    const int64_t key = texture->key;
    TextureModel::detachWaitMs = 1;
    vm::waitFor(ffi.textureModel.onRemotePageDispose(true));
    QVERIFY(!PixelbufferTextureFacility::instance().texture(key));
    QCOMPARE(texture->key, int64_t(-1));

    vm::waitFor(ffi.close());
    QVERIFY(ffi.id.isEmpty());
    QVERIFY(!ffi.imageModel.image);
}

// The service stops while a page still holds its display's texture, and comes back for the next
// connection numbering its texture keys from the start: the new page's texture is made and
// registered all the same, and the old one is left alone until its page goes.
void TstSessionE2e::texturesOfARestartedServiceTakeNewKeys()
{
    auto &facility = PixelbufferTextureFacility::instance();
    // Both pages start on a fresh service: each is handed the same first key.
    QVERIFY(!testsupport::simctl({QStringLiteral("stop")}).isNull());
    auto first = std::make_unique<FFI>();
    first->start(QStringLiteral("sim-peer"));
    QTRY_VERIFY_WITH_TIMEOUT(first->ffiModel.pi.isSet, 20000);
    QVERIFY(first->textureModel.pixelbufferTextures.count(0));
    const auto old = first->textureModel.pixelbufferTextures[0];
    QVERIFY(old->key != -1);
    VmPixelbufferTexture *oldTexture = facility.texture(old->key);
    QVERIFY(oldTexture);

    QVERIFY(!testsupport::simctl({QStringLiteral("stop")}).isNull());
    FFI second;
    second.start(QStringLiteral("sim-peer"));
    QTRY_VERIFY_WITH_TIMEOUT(second.ffiModel.pi.isSet, 20000);
    QVERIFY(second.textureModel.pixelbufferTextures.count(0));
    const auto now = second.textureModel.pixelbufferTextures[0];
    QVERIFY2(now->key != -1 && now->textureId.value_or(-1) >= 0, "the new page got no texture");
    QVERIFY(now->key != old->key);
    QCOMPARE(second.textureModel.controls[0].textureId->value(), *now->textureId);
    QVERIFY(facility.texture(now->key) != oldTexture);
    QCOMPARE(facility.texture(old->key), oldTexture);

    TextureModel::detachWaitMs = 1;
    vm::waitFor(second.textureModel.onRemotePageDispose(true));
    vm::waitFor(second.close());
    QVERIFY(!facility.texture(now->key));
    QCOMPARE(facility.texture(old->key), oldTexture);
    first.reset();
}

QTEST_MAIN(TstSessionE2e)
#include "tst_session_e2e.moc"
