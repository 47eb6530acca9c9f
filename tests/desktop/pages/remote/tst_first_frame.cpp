// A remote page on the stand-in core when new peer information makes it wait for a first frame
// again: what the page keeps and drops at that frame (the dialogs, the blocked overlay shortly
// after a privacy-mode toggle, the peer's moved-last pointer), and a display the core gives no
// size, whose frozen picture the page explains on the screen.
#include "common.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/views/overlay.h"
#include "desktop/pages/remote/remote_page.h"
#include "desktop/widgets/toolbar/toolbar_privacy_menus.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "models/session/ffi.h"
#include "support/test_support.h"
#include "utils/wait_for.h"

#include <QDateTime>
#include <QLabel>
#include <QProcess>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace vm;
using Json = nlohmann::ordered_json;

namespace {
QString logPath() { return testsupport::tempDir() + QStringLiteral("/first-frame-sim.log"); }

int simctl(const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"), args);
    p.waitForFinished(10000);
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitCode();
}

// An event of the page's session, as the core sends it; whether a window took it.
bool sessionEvent(const FFI &ffi, const Json &event)
{
    QByteArray out;
    return simctl({"session-event", ffi.sessionId.toString(QUuid::WithoutBraces), QString::fromStdString(event.dump())},
                  &out) == 0
        && out.contains("\"reached\":1");
}

// The peer stops sending pictures; true once no frame of the session is still out with the page.
bool holdFramesUntilNoneIsOut(const FFI &ffi)
{
    return QTest::qWaitFor([&] {
        QByteArray out;
        return simctl({"hold-frames", ffi.sessionId.toString(QUuid::WithoutBraces), "on"}, &out) == 0
            && out.contains("\"outstanding\":0");
    }, 20000);
}

Json displayJson(int x, int w, int h)
{
    return {{"x", x}, {"y", 0}, {"width", w}, {"height", h}, {"cursor_embedded", 0}, {"original_width", w},
            {"original_height", h}};
}

// The peer information a core sends again for the stand-in's default peer (its two displays).
Json peerInfo()
{
    Json ev;
    ev["name"] = "peer_info";
    ev["version"] = "1.3.0";
    ev["username"] = "user";
    ev["hostname"] = "sim-host";
    ev["platform"] = "Windows";
    ev["sas_enabled"] = "true";
    ev["displays"] = Json::array({displayJson(0, 1920, 1080), displayJson(1920, 1280, 720)}).dump();
    ev["current_display"] = "0";
    ev["features"] = Json({{"privacy_mode", true}}).dump();
    ev["resolutions"] = Json({{"resolutions", Json::array({{{"width", 1920}, {"height", 1080}}})}}).dump();
    ev["platform_additions"] = Json({{"is_installed", true}}).dump();
    return ev;
}

Json switchDisplay(int w, int h)
{
    Json ev = displayJson(0, w, h);
    ev["name"] = "switch_display";
    ev["display"] = 0;
    return ev;
}

int visibleDialogs(QWidget *page)
{
    QCoreApplication::processEvents();
    int n = 0;
    for (auto *d : page->findChildren<CustomAlertDialog *>())
        n += d->isVisible();
    return n;
}

std::unique_ptr<RemotePage> openPage(const QString &peer)
{
    SessionPageArgs args;
    args.id = peer;
    args.tabKey = peer;
    auto page = std::make_unique<RemotePage>(args);
    page->resize(900, 600);
    page->show();
    return page;
}

// Shown, with its first frame and no dialog left.
bool showing(RemotePage &page)
{
    FFI &ffi = page.ffi();
    return QTest::qWaitFor([&] { return ffi.imageModel.image.has_value() && !ffi.ffiModel.waitForFirstImage; }, 20000)
        && QTest::qWaitFor([&] { return visibleDialogs(&page) == 0; }, 10000);
}
} // namespace

class TstFirstFrame : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("VELMORAN_SIM_LOG", logPath().toLocal8Bit());
        vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
    }
    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(SessionPage::pendingDisposals(), 0, 10000);
        testsupport::letEndingsRun();
    }

    // Privacy mode toggled, then the peer's new information and its "wait-uac" box: the next
    // frame takes every dialog of the tab away either way, and the page's blocked overlay stays
    // only when the toggle was at most 3 s before (the peer answers a toggle that way).
    void privacyToggleAndTheNextFrame_data()
    {
        QTest::addColumn<int>("toggledMsBefore");
        QTest::addColumn<bool>("overlayStaysBlocked");
        QTest::newRow("toggled 0.2 s before") << 200 << true;
        QTest::newRow("toggled 4 s before") << 4000 << false;
    }
    void privacyToggleAndTheNextFrame()
    {
        QFETCH(int, toggledMsBefore);
        QFETCH(bool, overlayStaysBlocked);
        auto page = openPage(QStringLiteral("privacy-peer"));
        FFI &ffi = page->ffi();
        QVERIFY(showing(*page));
        int firstFrames = 0;
        ffi.imageModel.callbacksOnFirstImage.push_back([&](const QString &) { ++firstFrames; });

        page->dialogOverlayState()->setMiddleBlocked(true);
        QWidget *blockLayer = page->findChild<QWidget *>(QStringLiteral("middleBlockLayer"));
        QVERIFY(blockLayer);
        QTRY_VERIFY(blockLayer->isVisible());

        // The peer's answer to the toggle comes before its next frame: the peer sends no picture
        // meanwhile, and every frame already on its way has been shown and handed back, so the
        // frame after is the first after the new peer information.
        QVERIFY(holdFramesUntilNoneIsOut(ffi));
        QVERIFY(sessionEvent(ffi, peerInfo()));
        QVERIFY(sessionEvent(ffi, {{"name", "msgbox"}, {"type", "wait-uac"}, {"title", ""}, {"text", ""}, {"link", ""}}));
        QTRY_COMPARE_WITH_TIMEOUT(visibleDialogs(page.get()), 1, 10000);
        QCOMPARE(firstFrames, 0);
        togglePrivacyModeTime() = QDateTime::currentDateTimeUtc().addMSecs(-toggledMsBefore);
        QCOMPARE(simctl({"hold-frames", ffi.sessionId.toString(QUuid::WithoutBraces), "off"}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(firstFrames, 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!ffi.ffiModel.waitForFirstImage, 10000);
        QCOMPARE(visibleDialogs(page.get()), 0);
        QCOMPARE(page->dialogOverlayState()->middleBlocked(), overlayStaysBlocked);
        QCOMPARE(blockLayer->isVisible(), overlayStaysBlocked);
        togglePrivacyModeTime() = QDateTime::currentDateTimeUtc().addSecs(-3600);
    }

    // A peer that withholds the keyboard and moved its pointer last (local moves then leave its
    // pointer shown): the next first frame shows the local one again.
    void firstFrameTakesThePointerBack()
    {
        const QString peer = QStringLiteral("pointer-peer");
        auto page = openPage(peer);
        FFI &ffi = page->ffi();
        QVERIFY(showing(*page));
        QVERIFY(sessionEvent(ffi, {{"name", "permission"}, {"keyboard", "false"}}));
        QTRY_VERIFY_WITH_TIMEOUT(!ffi.ffiModel.keyboard(), 10000);
        auto moved = RemoteCursorMovedState::find(peer);
        QVERIFY(moved);
        moved->setValue(true);

        int firstFrames = 0;
        ffi.imageModel.callbacksOnFirstImage.push_back([&](const QString &) { ++firstFrames; });
        QVERIFY(sessionEvent(ffi, peerInfo()));
        QTRY_COMPARE_WITH_TIMEOUT(firstFrames, 1, 20000);
        QVERIFY(!moved->value());
    }

    // The core says the display is 0 x 0 while its frames keep coming: the picture stays the
    // last good one and a line on the page says why, until a frame fits again.
    void sizelessDisplayIsToldOnThePage()
    {
        auto page = openPage(QStringLiteral("sizeless-peer"));
        FFI &ffi = page->ffi();
        QVERIFY(showing(*page));
        auto *note = page->findChild<QLabel *>(QStringLiteral("frozenPictureNote"));
        QVERIFY(note);
        QVERIFY(!note->isVisible());

        QVERIFY(sessionEvent(ffi, switchDisplay(0, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(note->isVisible(), 20000);
        QCOMPARE(note->text(), translate(QStringLiteral("The remote display reports no size, so the picture is not updated.")));
        QVERIFY(!note->text().isEmpty());
        // On the page, inside it, one readable line or more: light text on a dark box.
        const QRect at(note->mapTo(page.get(), QPoint(0, 0)), note->size());
        QVERIFY2(page->rect().contains(at), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())));
        QVERIFY(at.height() >= note->fontMetrics().height());
        const QImage shot = page->grab(at).toImage();
        int light = 0, dark = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const int v = qGray(shot.pixel(x, y));
                light += v > 200;
                dark += v < 60;
            }
        QVERIFY2(light > 30 && dark > shot.width() * shot.height() / 2, qPrintable(QStringLiteral("%1 light, %2 dark").arg(light).arg(dark)));

        QVERIFY(sessionEvent(ffi, switchDisplay(1920, 1080)));
        QTRY_VERIFY_WITH_TIMEOUT(!note->isVisible(), 20000);
    }
};

QTEST_MAIN(TstFirstFrame)
#include "tst_first_frame.moc"
