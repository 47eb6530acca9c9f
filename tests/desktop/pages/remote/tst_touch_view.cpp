// Touch and pen gestures on a real remote page over the stand-in core: Qt touch events (through
// the window system, as a touch screen delivers them) and tablet events on the view, and
// exactly the mouse and pointer messages the core receives for them.
#include "desktop/pages/remote/remote_page.h"
#include "desktop/pages/remote/remote_tab_page.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "desktop/widgets/remote/remote_image_view.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/multi_window_manager.h"
#include "utils/wait_for.h"
#include "support/test_support.h"
#include "support/window_host_fake.h"

#include <QFile>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTemporaryDir>
#include <QtTest>

using namespace vm;

namespace {

/// Counts the mouse events Qt makes for a widget.
struct MouseSpy : QObject {
    int presses = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease
            || e->type() == QEvent::MouseButtonDblClick)
            ++presses;
        return false;
    }
};

QString compact(const QString &json)
{
    const Json j = Json::parse(json.toStdString(), nullptr, false);
    return j.is_discarded() ? json : QString::fromStdString(j.dump());
}

} // namespace

class TstTouchView : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    QString _log;
    testsupport::FakeWindowHost _host;
    SessionTabWindow *_window = nullptr;
    RemotePage *_page = nullptr;
    QPointingDevice *_touch = nullptr;
    qsizetype _seen = 0;

    /// The session's mouse and pointer messages the stand-in received since the last call, as
    /// "mouse <json>" and "pointer <json>".
    QStringList received()
    {
        QFile f(_log);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const std::string sid = _page->sessionId().toString(QUuid::WithoutBraces).toStdString();
        QStringList all;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const Json j = Json::parse(line.toStdString(), nullptr, false);
            if (!j.is_object() || !j["args"].is_object() || j["args"].value("sessionId", std::string()) != sid)
                continue;
            const std::string fn = j.value("fn", std::string());
            const QString msg = compact(QString::fromStdString(j["args"].value("msg", std::string())));
            if (fn == "session_send_mouse")
                all << "mouse " + msg;
            else if (fn == "session_send_pointer")
                all << "pointer " + msg;
        }
        const QStringList fresh = all.mid(_seen);
        _seen = all.size();
        return fresh;
    }
    /// Everything the gesture sent once its timers ran out.
    QStringList settle()
    {
        QTest::qWait(1200);
        // A call answered by the stand-in is in its log.
        bind().mainGetLocalOption(QStringLiteral("barrier"));
        return received();
    }
    RemoteImageView *view() const { return _page->imageView(); }
    QPoint inImage(double fx, double fy) const
    {
        const QRectF r = view()->imageRect();
        return QPointF(r.left() + fx * r.width(), r.top() + fy * r.height()).toPoint();
    }
    /// The remote point the image shows at a view point (the display is 1920 x 1080).
    QString moveTo(QPoint p) const
    {
        const QRectF r = view()->imageRect();
        const int x = int((p.x() - r.left()) / r.width() * 1920), y = int((p.y() - r.top()) / r.height() * 1080);
        return QStringLiteral("mouse {\"x\":\"%1\",\"y\":\"%2\"}").arg(x).arg(y);
    }
    static bool nearMove(const QString &got, const QString &want)
    {
        // The image's own rounding may put the point one remote pixel off.
        const Json g = Json::parse(got.mid(6).toStdString(), nullptr, false), w = Json::parse(want.mid(6).toStdString(), nullptr, false);
        if (!g.is_object() || !w.is_object() || g.size() != 2 || !g.contains("x") || !g.contains("y"))
            return false;
        auto n = [](const Json &j, const char *k) { return QString::fromStdString(j[k].get<std::string>()).toInt(); };
        return std::abs(n(g, "x") - n(w, "x")) <= 1 && std::abs(n(g, "y") - n(w, "y")) <= 1;
    }

private slots:
    void initTestCase()
    {
        _log = _dir.path() + "/sim.log";
        qputenv("VELMORAN_SIM_LOG", _log.toLocal8Bit());
        vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
        _host.ownId = 3;
        VelmoranMultiWindowManager::instance().setHost(&_host);
        Json params = Json::object();
        params["windowId"] = 3;
        params["id"] = "touchpeer";
        _window = new ConnectionTabPage(params);
        // Taller than the picture: black above and below it.
        _window->resize(1000, 900);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        _page = qobject_cast<RemotePage *>(_window->controller()->widget("touchpeer"));
        QVERIFY(_page);
        QTRY_VERIFY_WITH_TIMEOUT(_page->ffi().imageModel.image.has_value(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!view()->imageRect().isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(_page->ffi().ffiModel.pi.isSet, 10000);
        QVERIFY(view()->imageRect().top() > 20);
        _touch = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
        settle();
    }
    void cleanupTestCase()
    {
        delete _window;
        delete _touch; // the test's own device: nobody else frees it
        VelmoranMultiWindowManager::instance().setHost(nullptr);
        // The page's session closes on later turns.
        QTRY_COMPARE_WITH_TIMEOUT(SessionPage::pendingDisposals(), 0, 10000);
        testsupport::letEndingsRun();
    }

    // A finger tap clicks at the tap once the double-tap window is over; Qt makes no mouse
    // events of it, and nothing else is sent.
    void fingerTap()
    {
        MouseSpy spy;
        view()->installEventFilter(&spy);
        const QPoint p = inImage(0.25, 0.5);
        QTest::touchEvent(view(), _touch).press(0, p, view());
        QTest::qWait(30);
        QTest::touchEvent(view(), _touch).release(0, p, view());
        QTest::qWait(150);
        QCOMPARE(received(), QStringList());
        const QStringList got = settle();
        QCOMPARE(got.size(), 3);
        QVERIFY2(nearMove(got[0], moveTo(p)), qPrintable(got[0] + " / " + moveTo(p)));
        QCOMPARE(got.mid(1), (QStringList {R"(mouse {"type":"down","buttons":"left"})",
                                           R"(mouse {"type":"up","buttons":"left"})"}));
        QCOMPARE(spy.presses, 0);
    }

    void tapOutsideTheImage()
    {
        const QPoint p(view()->width() / 2, int(view()->imageRect().top() / 2));
        QTest::touchEvent(view(), _touch).press(0, p, view());
        QTest::qWait(30);
        QTest::touchEvent(view(), _touch).release(0, p, view());
        QCOMPARE(settle(), QStringList());
    }

    // On a Windows peer a long press right-clicks where it was pressed; the release lets the
    // left button go.
    void longPress()
    {
        const QPoint p = inImage(0.5, 0.25);
        QTest::touchEvent(view(), _touch).press(0, p, view());
        QTest::qWait(700);
        QTest::touchEvent(view(), _touch).release(0, p, view());
        const QStringList got = settle();
        QCOMPARE(got.size(), 4);
        QVERIFY2(nearMove(got[0], moveTo(p)), qPrintable(got.join('|')));
        QCOMPARE(got.mid(1), (QStringList {R"(mouse {"type":"down","buttons":"right"})",
                                           R"(mouse {"type":"up","buttons":"right"})",
                                           R"(mouse {"type":"up","buttons":"left"})"}));
    }

    // Two fingers tapped together right-click where the remote cursor is: no move.
    void twoFingerTap()
    {
        const QPoint a = inImage(0.4, 0.5), b = inImage(0.6, 0.5);
        QTest::touchEvent(view(), _touch).press(0, a, view()).press(1, b, view());
        QTest::qWait(40);
        QTest::touchEvent(view(), _touch).release(0, a, view()).release(1, b, view());
        QCOMPARE(settle(), (QStringList {R"(mouse {"type":"down","buttons":"right"})",
                                         R"(mouse {"type":"up","buttons":"right"})"}));
    }

    // A pen tap is a finger tap; Qt's tablet events reach the view through its window.
    void penTap()
    {
        QPointingDevice pen(QStringLiteral("test pen"), 4242, QInputDevice::DeviceType::Stylus,
                            QPointingDevice::PointerType::Pen,
                            QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 2);
        const QPoint p = inImage(0.75, 0.5);
        const QPointF global = view()->mapToGlobal(QPointF(p)), inWindow = view()->mapTo(_window, p);
        auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held) {
            QTabletEvent e(type, &pen, inWindow, global, held ? 0.5 : 0, 0, 0, 0, 0, 0, Qt::NoModifier, button, held);
            QCoreApplication::sendEvent(_window->windowHandle(), &e);
            QVERIFY(e.isAccepted());
        };
        send(QEvent::TabletMove, Qt::NoButton, Qt::NoButton); // hovering: nothing
        send(QEvent::TabletPress, Qt::LeftButton, Qt::LeftButton);
        QTest::qWait(30);
        send(QEvent::TabletRelease, Qt::LeftButton, Qt::NoButton);
        const QStringList got = settle();
        QCOMPARE(got.size(), 3);
        QVERIFY2(nearMove(got[0], moveTo(p)), qPrintable(got.join('|')));
        QCOMPARE(got.mid(1), (QStringList {R"(mouse {"type":"down","buttons":"left"})",
                                           R"(mouse {"type":"up","buttons":"left"})"}));
    }

    // A pinch from 1.0 to 1.05 sends a scale step of 50; its end sends 0 and lets the left
    // button go.
    void pinch()
    {
        const int y = inImage(0, 0.5).y();
        const QPoint a(100, y), b(900, y); // a spread of 400
        QTest::touchEvent(view(), _touch).press(0, a, view()).press(1, b, view());
        QTest::touchEvent(view(), _touch).move(0, a - QPoint(20, 0), view()).stationary(1);
        QTest::touchEvent(view(), _touch).stationary(0).move(1, b + QPoint(20, 0), view());
        QTest::touchEvent(view(), _touch).release(0, a - QPoint(20, 0), view()).release(1, b + QPoint(20, 0), view());
        QCOMPARE(settle(), (QStringList {R"(pointer {"k":"touch","v":{"t":"scale","v":50}})",
                                         R"(pointer {"k":"touch","v":{"t":"scale","v":0}})",
                                         R"(mouse {"type":"up","buttons":"left"})"}));
    }

    // Three fingers 12 pixels down scroll the peer by one step.
    void threeFingerScroll()
    {
        QList<QPoint> at {inImage(0.3, 0.3), inImage(0.5, 0.3), inImage(0.7, 0.3)};
        auto seq = [&] { return QTest::touchEvent(view(), _touch); };
        seq().press(0, at[0], view()).press(1, at[1], view()).press(2, at[2], view());
        for (QPoint &p : at)
            p += QPoint(0, 40);
        seq().move(0, at[0], view()).move(1, at[1], view()).move(2, at[2], view()); // the drag starts
        QTest::qWait(50);
        bind().mainGetLocalOption(QStringLiteral("barrier"));
        received();
        for (QPoint &p : at)
            p += QPoint(0, 12);
        seq().move(0, at[0], view()).move(1, at[1], view()).move(2, at[2], view());
        QTest::qWait(50);
        bind().mainGetLocalOption(QStringLiteral("barrier"));
        QCOMPARE(received(), QStringList {R"(mouse {"id":"touchpeer","type":"wheel","y":"1"})"});
        seq().release(0, at[0], view()).release(1, at[1], view()).release(2, at[2], view());
        settle();
    }

    // A view-only session without the own cursor shown: no gesture sends anything.
    void viewOnlySendsNothing()
    {
        auto &fm = _page->ffi().ffiModel;
        const bool was = fm.viewOnly, cursor = fm.showMyCursor;
        fm.viewOnly = true;
        fm.showMyCursor = false;
        const QPoint p = inImage(0.25, 0.5);
        QTest::touchEvent(view(), _touch).press(0, p, view());
        QTest::qWait(30);
        QTest::touchEvent(view(), _touch).release(0, p, view());
        const int y = inImage(0, 0.5).y();
        QTest::touchEvent(view(), _touch).press(0, {100, y}, view()).press(1, {900, y}, view());
        QTest::touchEvent(view(), _touch).move(0, {60, y}, view()).stationary(1);
        QTest::touchEvent(view(), _touch).release(0, {60, y}, view()).release(1, {900, y}, view());
        const QStringList got = settle();
        fm.viewOnly = was;
        fm.showMyCursor = cursor;
        QCOMPARE(got, QStringList());
    }
};

QTEST_MAIN(TstTouchView)
#include "tst_touch_view.moc"
