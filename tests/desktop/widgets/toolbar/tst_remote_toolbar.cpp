// The toolbar over a real remote tab on the stand-in core: when it shows and what it holds, its
// automatic collapse on a manual clock, the docking sync and its guards, the pin's stored text,
// the control menu's gates, the Wayland keyboard consent, and the tab menu's toolbar entry.
#include "common/theme.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/overlay.h"
#include "common/widgets/toolbar/toolbar.h"
#include "desktop/pages/remote/remote_tab_page.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "desktop/widgets/remote/remote_image_view.h"
#include "desktop/widgets/toolbar/remote_toolbar.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"
#include "desktop/widgets/toolbar/toolbar_privacy_menus.h"
#include "desktop/widgets/toolbar/toolbar_small_menus.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/multi_window_manager.h"
#include "utils/wait_for.h"
#include "desktop/widgets/remote/picture_surface.h"
#include "app/paint_probe.h"
#include "support/dialog_probe.h"
#include "support/screen_shot.h"
#include "support/test_support.h"
#include "support/window_host_fake.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <memory>

using namespace vm;

namespace {
QList<Json> calls(const QString &log, const std::string &fn)
{
    QList<Json> out;
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (j.is_object() && j.value("fn", "") == fn)
            out << j;
    }
    return out;
}

/// The session option writes of one key, values in order.
QStringList peerOptionWrites(const QString &log, const std::string &name)
{
    QStringList out;
    for (const Json &j : calls(log, "session_peer_option"))
        if (j["args"].value("name", "") == name)
            out << QString::fromStdString(j["args"].value("value", ""));
    return out;
}

QStringList labels(const QList<TTextMenu> &menu)
{
    QStringList out;
    for (const auto &m : menu)
        out << (m.divider ? QStringLiteral("---") : m.child);
    return out;
}

/// What is wrong with where the toolbar sits, empty when nothing: it lies wholly on the page,
/// flush against its edge at fraction × (page extent − toolbar extent) along it, sized by all it
/// shows (its bar shown unless collapsed).
QString placementFault(RemoteToolbar *tb)
{
    const QSize area = tb->parentWidget()->size();
    const QRect g = tb->geometry();
    auto *bar = tb->findChild<QWidget *>(QStringLiteral("vmToolbarMenuBar"));
    const bool barShown = bar && bar->isVisible();
    const QString seen = QStringLiteral("rect (%1,%2 %3x%4) in %5x%6, bar %7, edge %8 fraction %9")
                             .arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()).arg(area.width()).arg(area.height())
                             .arg(barShown ? "shown" : "not shown").arg(toolbarEdgeName(tb->_dockEdge.value()))
                             .arg(tb->_dockFraction.value());
    if (!tb->isVisible())
        return "not shown: " + seen;
    if (barShown == tb->state().collapse.value())
        return "bar shown while collapsed, or hidden while expanded: " + seen;
    if (g.size() != tb->sizeHint())
        return QStringLiteral("sized %1x%2 for what it shows: ").arg(tb->sizeHint().width()).arg(tb->sizeHint().height()) + seen;
    if (!QRect(QPoint(0, 0), area).contains(g))
        return "off the page: " + seen;
    const double f = tb->_dockFraction.value();
    const double alongX = f * (area.width() - g.width()), alongY = f * (area.height() - g.height());
    QPointF want;
    switch (tb->_dockEdge.value()) {
    case _ToolbarEdge::top: want = {alongX, 0}; break;
    case _ToolbarEdge::right: want = {double(area.width() - g.width()), alongY}; break;
    case _ToolbarEdge::bottom: want = {alongX, double(area.height() - g.height())}; break;
    case _ToolbarEdge::left: want = {0, alongY}; break;
    }
    if (std::abs(g.x() - want.x()) > 1.01 || std::abs(g.y() - want.y()) > 1.01)
        return QStringLiteral("expected at (%1,%2): ").arg(want.x()).arg(want.y()) + seen;
    return {};
}

// `over` laid over `under`, worked out by hand.
QColor blend(QColor over, QColor under)
{
    const double a = over.alphaF();
    return QColor(qRound(over.red() * a + under.red() * (1 - a)), qRound(over.green() * a + under.green() * (1 - a)),
                  qRound(over.blue() * a + under.blue() * (1 - a)));
}

bool near(QColor a, QColor b, int by)
{
    return std::abs(a.red() - b.red()) <= by && std::abs(a.green() - b.green()) <= by &&
           std::abs(a.blue() - b.blue()) <= by;
}

QStringList menuTexts(QWidget *menu)
{
    QStringList out;
    for (auto *l : menu->findChildren<QLabel *>())
        out << l->text();
    return out;
}
} // namespace

class TstRemoteToolbar : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    QString _log;
    testsupport::FakeWindowHost _host;
    ConnectionTabPage *_window = nullptr;

    RemotePage *page(const QString &key) { return qobject_cast<RemotePage *>(_window->controller()->widget(key)); }
    /// A tab for `peer` whose toolbar is shown.
    RemoteToolbar *open(const QString &peer)
    {
        Json b = Json::object();
        b["id"] = peer.toStdString();
        vm::waitFor(VelmoranMultiWindowManager::instance().handleMethod(0, QStringLiteral("new_remote_desktop"), Json(b.dump())));
        RemotePage *p = nullptr;
        if (!QTest::qWaitFor([&] { return (p = page(peer)) && p->toolbar() && p->toolbar()->shown() && p->toolbar()->isVisible(); }, 15000))
            return nullptr;
        return p->toolbar();
    }
    void closeTab(const QString &peer)
    {
        _window->controller()->closeBy(peer);
        QTest::qWait(50);
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void shownWithItsItems();
    void autoCollapse_data();
    void autoCollapse();
    void collapseButtonFlipsTheToggle();
    void pinStoredEachTime();
    void syncAppliesStoredPosition();
    void syncAnswerAfterDragOrDisposeAppliesNothing();
    void dragCommitsAndStores();
    void placedAfterEachChange_data();
    void placedAfterEachChange();
    void narrowPageScrollsTheBar();
    void firstClickTellsTheFocusFirst();
    void coreDialogTakesTheKeyboard();
    void controlGates_data();
    void controlGates();
    void barItemGates_data();
    void barItemGates();
    void secondSessionHidesSwitchSides();
    void waylandConsent();
    void tabMenuHidesToolbar();
    void framesDoNotRepaintTheToolbar();
    void framesDoNotRepaintAnOpenMenu();
    void messageBoxDarkensTheToolbar();
    void seeThroughOverThePicture_data();
    void seeThroughOverThePicture();
    void submenuGoesWithItsTab();
    void textChatAndVoiceCall();
    void controlEntriesReachTheCore_data();
    void controlEntriesReachTheCore();
    void connectionEntryTellsAFailure();
    void tabCloseAsksForTheNote();
    void tabMenuRestartsTheDevice();
    void mobileActionsFollowTheBar();
};

void TstRemoteToolbar::initTestCase()
{
    QVERIFY(_dir.isValid());
    _log = _dir.path() + "/sim.log";
    qputenv("VELMORAN_SIM_LOG", _log.toLocal8Bit());
    // The simulated peer would take a voice call only after 10 minutes: the test has it accept
    // once it has seen the waiting state (a timed acceptance was overtaken under the sanitizers
    // on a loaded machine, at 3 s and at 8 s).
    QFile world(_dir.path() + "/world.json");
    QVERIFY(world.open(QIODevice::WriteOnly));
    // One peer's deployment audits its connections: closing its tab asks for a note.
    world.write(R"({"voice_call_accept_ms": 600000,
                    "peers": {"peerNote": {"audit_server": "http://127.0.0.1:9", "audit_guid": "guid-note"},
                              "peerMobile": {"platform": "Android", "version": "1.3.0"}}})");
    world.close();
    qputenv("VELMORAN_SIM_WORLD", world.fileName().toLocal8Bit());
    ToolbarDebouncer::useManualClock(true);
    vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
    _host.ownId = 3;
    VelmoranMultiWindowManager::instance().setHost(&_host);
    Json params = Json::object();
    params["windowId"] = 3;
    _window = new ConnectionTabPage(params);
    _window->resize(1200, 800);
    _window->show();
}

void TstRemoteToolbar::cleanupTestCase()
{
    delete _window;
    // The pages' sessions close, the window's close loop and the dialogs end, on later turns.
    QTRY_COMPARE_WITH_TIMEOUT(SessionPage::pendingDisposals(), 0, 10000);
    testsupport::letEndingsRun();
}

void TstRemoteToolbar::shownWithItsItems()
{
    RemoteToolbar *tb = open("peerItems");
    QVERIFY(tb);
    QCOMPARE(tb->_dockEdge.value(), _ToolbarEdge::top);
    QCOMPARE(tb->_dockFraction.value(), 0.5);
    // Top-centre of the page area.
    const QWidget *area = tb->parentWidget();
    QCOMPARE(tb->y(), 0);
    QVERIFY(std::abs(tb->x() + tb->width() / 2 - area->width() / 2) <= 1);
    QCOMPARE(tb->menuBarItems(),
             QStringList({"Pin Toolbar", "Select Monitor", "Control Actions", "Display Settings", "Keyboard Settings", "Chat",
                          "Start session recording", "Close"}));
    QCOMPARE(tb->handleItems(), QStringList({"grip", "Fullscreen", "Hide Toolbar"}));
    // The first sync in top-only mode stores the position as the peer's choice.
    QTRY_COMPARE(peerOptionWrites(_log, "remote-menubar-edge").value(0), QStringLiteral("top"));
    QTRY_COMPARE(peerOptionWrites(_log, "remote-menubar-frac").value(0), QStringLiteral("0.5"));
    // What it covers is left out of a frame's repaint.
    QVERIFY(!tb->coveredRegion().isEmpty());
    QVERIFY(page("peerItems")->imageView()->frameExclusion);
    QCOMPARE(page("peerItems")->imageView()->frameExclusion(), tb->coveredRegion());
    closeTab("peerItems");
}

void TstRemoteToolbar::autoCollapse_data()
{
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<int>("leaveAfterMs"); // -1: stays
    QTest::addColumn<bool>("draggingAt5s");
    QTest::addColumn<bool>("collapsed");
    QTest::newRow("stays 5 s: collapses") << false << -1 << false << true;
    QTest::newRow("pinned never collapses") << true << -1 << false << false;
    QTest::newRow("leaves before 5 s") << false << 3000 << false << false;
    QTest::newRow("dragging at 5 s") << false << -1 << true << false;
}

void TstRemoteToolbar::autoCollapse()
{
    QFETCH(bool, pinned);
    QFETCH(int, leaveAfterMs);
    QFETCH(bool, draggingAt5s);
    QFETCH(bool, collapsed);
    RemoteToolbar *tb = open("peerCollapse");
    QVERIFY(tb);
    ToolbarState &st = tb->state();
    st.pin.setValue(pinned);
    const int togglesBefore = calls(_log, "session_toggle_option").size();
    tb->onEnterOrLeaveImage(true);
    if (leaveAfterMs >= 0) {
        tb->debouncer()->advance(leaveAfterMs);
        tb->onEnterOrLeaveImage(false);
        tb->debouncer()->advance(5000 - leaveAfterMs);
    } else {
        if (draggingAt5s) {
            tb->gripPressed(QPointF(tb->x() + 10, 10));
            tb->dragStart();
        }
        tb->debouncer()->advance(5000);
    }
    QCOMPARE(st.collapse.value(), collapsed);
    if (draggingAt5s)
        tb->_commitPreview();
    // The automatic collapse changes only what is shown, never the stored toggle.
    QCOMPARE(calls(_log, "session_toggle_option").size(), togglesBefore);
    if (collapsed)
        QCOMPARE(tb->menuBarItems(), QStringList());
    st.pin.setValue(false);
    closeTab("peerCollapse");
}

void TstRemoteToolbar::collapseButtonFlipsTheToggle()
{
    RemoteToolbar *tb = open("peerButton");
    QVERIFY(tb);
    // After an automatic collapse the button expands and flips the stored toggle.
    tb->onEnterOrLeaveImage(true);
    tb->debouncer()->advance(5000);
    QVERIFY(tb->state().collapse.value());
    QCOMPARE(tb->handleItems().last(), QStringLiteral("Show Toolbar"));
    QTest::mouseClick(tb->handleButton("Show Toolbar"), Qt::LeftButton);
    QVERIFY(!tb->state().collapse.value());
    QTRY_VERIFY(!calls(_log, "session_toggle_option").isEmpty());
    QCOMPARE(calls(_log, "session_toggle_option").last()["args"].value("value", ""), std::string("collapse_toolbar"));
    // A pinned toolbar still collapses by the button.
    tb->state().pin.setValue(true);
    QTest::mouseClick(tb->handleButton("Hide Toolbar"), Qt::LeftButton);
    QVERIFY(tb->state().collapse.value());
    tb->state().pin.setValue(false);
    closeTab("peerButton");
}

void TstRemoteToolbar::pinStoredEachTime()
{
    RemoteToolbar *tb = open("peerPin");
    QVERIFY(tb);
    const int before = calls(_log, "set_local_fluxen_option").size();
    QVERIFY(!tb->state().pin.value());
    tb->menuBarButton("Pin Toolbar")->press();
    QTRY_VERIFY(tb->menuBarButton("Unpin Toolbar"));
    tb->menuBarButton("Unpin Toolbar")->press();
    QTRY_COMPARE(calls(_log, "set_local_fluxen_option").size(), before + 2);
    const Json last = calls(_log, "set_local_fluxen_option").last()["args"];
    QCOMPARE(last.value("k", ""), std::string("remoteMenubarState"));
    QCOMPARE(last.value("v", ""), std::string(R"({"pin":false})"));
    // A new state reads it back.
    ToolbarState fresh;
    QCOMPARE(fresh.pin.value(), false);
    closeTab("peerPin");
}

void TstRemoteToolbar::syncAppliesStoredPosition()
{
    // Stored for the peer before its next connection, limits 0.2..0.8 clamp it.
    RemoteToolbar *tb = open("peerStored");
    QVERIFY(tb);
    const QUuid sid = page("peerStored")->sessionId();
    vm::waitFor(bind().sessionPeerOption(sid, QStringLiteral("remote-menubar-drag-x"), QStringLiteral("0.9")));
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("remote-menubar-drag-left"), QStringLiteral("0.2")));
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("remote-menubar-drag-right"), QStringLiteral("0.8")));
    closeTab("peerStored");
    tb = open("peerStored");
    QVERIFY(tb);
    QTRY_COMPARE(tb->_dockFraction.value(), 0.8);
    QTRY_COMPARE(peerOptionWrites(_log, "remote-menubar-frac").last(), QStringLiteral("0.8"));
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("remote-menubar-drag-left"), QStringLiteral("0.0")));
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("remote-menubar-drag-right"), QStringLiteral("1.0")));
    closeTab("peerStored");
}

void TstRemoteToolbar::syncAnswerAfterDragOrDisposeAppliesNothing()
{
    RemoteToolbar *tb = open("peerGuard");
    QVERIFY(tb);
    const QUuid sid = page("peerGuard")->sessionId();
    vm::waitFor(bind().sessionPeerOption(sid, QStringLiteral("remote-menubar-drag-x"), QStringLiteral("0.3")));
    QTest::qWait(50);
    const double before = tb->_dockFraction.value();
    QCOMPARE(before, 0.5);

    // A drag starts while the sync waits for the core: its answer is dropped, the sync deferred.
    auto sync = tb->_syncDockingOptions(true);
    tb->gripPressed(QPointF(tb->x() + 10, 10));
    tb->dragStart();
    vm::waitFor(std::move(sync));
    QCOMPARE(tb->_dockFraction.value(), before);
    QVERIFY(tb->_pendingDockingSync);
    // The drop wins: released where it started, that position is stored and kept.
    tb->_commitPreview();
    QTRY_VERIFY(!tb->_pendingDockingSync);
    QCOMPARE(tb->_dockFraction.value(), before);
    QCOMPARE(peerOptionWrites(_log, "remote-menubar-drag-x").last(), QStringLiteral("0.5"));

    // A newer sync makes an older one drop its answer.
    vm::waitFor(bind().sessionPeerOption(sid, QStringLiteral("remote-menubar-drag-x"), QStringLiteral("0.3")));
    auto older = tb->_syncDockingOptions(true);
    ++tb->_dockingSyncGeneration;
    vm::waitFor(std::move(older));
    QCOMPARE(tb->_dockFraction.value(), before);

    // Disposed while waiting: nothing is applied or written.
    const int writes = calls(_log, "session_peer_option").size();
    auto late = tb->_syncDockingOptions(true);
    delete tb;
    vm::waitFor(std::move(late));
    QTest::qWait(200);
    QCOMPARE(calls(_log, "session_peer_option").size(), writes);
    closeTab("peerGuard");
}

void TstRemoteToolbar::dragCommitsAndStores()
{
    RemoteToolbar *tb = open("peerDrag");
    QVERIFY(tb);
    QTRY_VERIFY_WITH_TIMEOUT(tb->_toolbarSize.value().has_value(), 10000);
    const QSizeF screen = tb->parentWidget()->size();
    const QPointF grip = tb->grip()->mapTo(tb->parentWidget(), QPoint(10, 10));
    tb->gripPressed(grip);
    tb->dragStart();
    QVERIFY(tb->previewWidget()->isVisible());
    // Top-only: it moves along the top, wherever the pointer goes.
    const double dx = -200;
    tb->dragMoved(grip + QPointF(dx, 300));
    QCOMPARE(tb->_previewEdge.value(), std::optional<_ToolbarEdge>(_ToolbarEdge::top));
    const double free = screen.width() - tb->_toolbarSize.value()->width();
    const double expected = 0.5 + dx / free;
    QVERIFY(std::abs(*tb->_previewFraction.value() - expected) < 1e-9);
    tb->_commitPreview();
    QVERIFY(!tb->previewWidget()->isVisible());
    QCOMPARE(tb->_dockFraction.value(), *std::optional<double>(expected));
    QTRY_COMPARE(peerOptionWrites(_log, "remote-menubar-drag-x").last(), fractionText(expected));
    QCOMPARE(peerOptionWrites(_log, "remote-menubar-frac").last(), fractionText(expected));
    QCOMPARE(peerOptionWrites(_log, "remote-menubar-edge").last(), QStringLiteral("top"));
    // Released without moving: the committed position is written again.
    const int n = peerOptionWrites(_log, "remote-menubar-frac").size();
    tb->gripPressed(grip);
    tb->dragStart();
    tb->_commitPreview();
    QTRY_COMPARE(peerOptionWrites(_log, "remote-menubar-frac").size(), n + 1);
    QCOMPARE(peerOptionWrites(_log, "remote-menubar-frac").last(), fractionText(expected));
    closeTab("peerDrag");
}

void TstRemoteToolbar::placedAfterEachChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("expanded from collapsed") << "expand";
    QTest::newRow("pinned") << "pin";
    QTest::newRow("full screen and back") << "fullscreen";
    QTest::newRow("dropped on the right edge") << "right";
    QTest::newRow("dropped on the bottom edge") << "bottom";
    QTest::newRow("dropped on the left edge") << "left";
}

// After each change of what the toolbar holds or where it docks, it sits where its edge and
// fraction put it, at the size of what it now shows.
void TstRemoteToolbar::placedAfterEachChange()
{
    QFETCH(QString, change);
    const bool drop = change == "right" || change == "bottom" || change == "left";
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-multi-edge-toolbar-dock"), drop ? "Y" : "N"));
    const QString peer = "peerPlace" + change;
    RemoteToolbar *tb = open(peer);
    QVERIFY(tb);
    QTRY_VERIFY2(placementFault(tb).isEmpty(), qPrintable(placementFault(tb)));
    QWidget *area = tb->parentWidget();
    if (change == "expand") {
        QTest::mouseClick(tb->handleButton("Hide Toolbar"), Qt::LeftButton);
        QTRY_VERIFY2(placementFault(tb).isEmpty(), qPrintable(placementFault(tb)));
        QTest::mouseClick(tb->handleButton("Show Toolbar"), Qt::LeftButton);
    } else if (change == "pin") {
        tb->menuBarButton("Pin Toolbar")->press();
        QTRY_VERIFY(tb->menuBarButton("Unpin Toolbar"));
    } else if (change == "fullscreen") {
        QTest::mouseClick(tb->handleButton("Fullscreen"), Qt::LeftButton);
        QTRY_VERIFY(tb->handleButton("Exit Fullscreen"));
        QTRY_VERIFY2(placementFault(tb).isEmpty(), qPrintable(placementFault(tb)));
        QTest::mouseClick(tb->handleButton("Exit Fullscreen"), Qt::LeftButton);
        QTRY_VERIFY(tb->handleButton("Fullscreen"));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(tb->_toolbarSize.value().has_value(), 10000);
        const QPointF grip = tb->grip()->mapTo(area, QPoint(10, 10));
        const QPointF target = change == "right"    ? QPointF(area->width() - 5, area->height() * 0.4)
                               : change == "bottom" ? QPointF(area->width() * 0.3, area->height() - 5)
                                                    : QPointF(5, area->height() * 0.6);
        tb->gripPressed(grip);
        tb->dragStart();
        for (int step = 1; step <= 10; ++step)
            tb->dragMoved(grip + (target - grip) * step / 10.0);
        tb->_commitPreview();
        QCOMPARE(toolbarEdgeName(tb->_dockEdge.value()), change);
    }
    QTRY_VERIFY2(placementFault(tb).isEmpty(), qPrintable(placementFault(tb)));
    if (change == "pin")
        tb->menuBarButton("Unpin Toolbar")->press();
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-multi-edge-toolbar-dock"), "N"));
    closeTab(peer);
}

// On a page narrower than the bar, the bar stays on the page and scrolls: its first and last
// items (Pin, Close) can both be brought into view with the wheel.
void TstRemoteToolbar::narrowPageScrollsTheBar()
{
    RemoteToolbar *tb = open("peerNarrow");
    QVERIFY(tb);
    const QSize before = _window->size();
    _window->resize(320, before.height());
    QWidget *area = tb->parentWidget();
    QTRY_VERIFY2(area->width() <= 340, qPrintable(QString::number(area->width())));
    QTRY_VERIFY2(placementFault(tb).isEmpty(), qPrintable(placementFault(tb)));
    ToolbarBarScroller *scroller = tb->barScroller();
    QVERIFY(scroller);
    QVERIFY(!scroller->fits());
    // Whole on the page and in the strip's view.
    auto inView = [&](const char *tip) {
        QWidget *b = tb->menuBarButton(tip);
        if (!b)
            return false;
        const QRect inArea(b->mapTo(area, QPoint(0, 0)), b->size());
        const QRect view(scroller->viewport()->mapTo(area, QPoint(0, 0)), scroller->viewport()->size());
        return QRect(QPoint(0, 0), area->size()).contains(inArea) && view.contains(inArea);
    };
    auto wheel = [&](int dy) {
        QWheelEvent e(QPointF(10, 10), scroller->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(scroller->viewport(), &e);
    };
    QVERIFY(inView("Pin Toolbar"));
    QVERIFY(!inView("Close"));
    for (int i = 0; i < 40 && !inView("Close"); ++i)
        wheel(-120);
    QVERIFY(inView("Close"));
    QVERIFY(!inView("Pin Toolbar"));
    for (int i = 0; i < 40 && !inView("Pin Toolbar"); ++i)
        wheel(120);
    QVERIFY(inView("Pin Toolbar"));
    _window->resize(before);
    QTRY_VERIFY(scroller->fits());
    QTRY_VERIFY2(placementFault(tb).isEmpty(), qPrintable(placementFault(tb)));
    closeTab("peerNarrow");
}

// The first click into a window that is not active: the core hears that the view has the focus
// before it gets the click.
void TstRemoteToolbar::firstClickTellsTheFocusFirst()
{
    const QString peer = QStringLiteral("peerFocusClick");
    RemoteToolbar *tb = open(peer);
    QVERIFY(tb);
    RemotePage *p = page(peer);
    QWidget *view = p->imageView();
    const std::string sid = p->ffi().sessionId.toString(QUuid::WithoutBraces).toStdString();
    // Another window has the focus.
    QWidget other;
    other.resize(200, 100);
    other.show();
    QApplication::setActiveWindow(&other);
    QTRY_VERIFY(other.isActiveWindow());
    view->clearFocus();
    QTRY_VERIFY(!_window->isActiveWindow());
    QFile f(_log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const qint64 from = f.size();
    f.close();
    QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
    // In the order they reached the core, from the click on.
    auto order = [&] {
        QStringList out;
        QFile log(_log);
        if (!log.open(QIODevice::ReadOnly))
            return out;
        log.seek(from);
        for (const QByteArray &line : log.readAll().split('\n')) {
            const Json j = Json::parse(line.toStdString(), nullptr, false);
            if (!j.is_object() || !j["args"].is_object() || j["args"].value("sessionId", "") != sid)
                continue;
            const std::string fn = j.value("fn", "");
            if (fn == "session_enter_or_leave")
                out << QStringLiteral("enter %1").arg(j["args"].value("enter", false) ? "true" : "false");
            else if (fn == "session_send_mouse") {
                const Json m = Json::parse(j["args"].value("msg", std::string()), nullptr, false);
                if (m.is_object() && m.value("type", "") == "down")
                    out << QStringLiteral("down");
            }
        }
        return out;
    };
    QTRY_VERIFY2(order().contains("down"), qPrintable(order().join(", ")));
    const QStringList seen = order();
    QVERIFY2(seen.indexOf("enter true") >= 0 && seen.indexOf("enter true") < seen.indexOf("down"), qPrintable(seen.join(", ")));
    other.hide();
    QApplication::setActiveWindow(_window);
    closeTab(peer);
}

// A dialog the core opens over the view ("on-uac") takes the keyboard from the view: Enter, typed
// where the focus is, runs its default action.
void TstRemoteToolbar::coreDialogTakesTheKeyboard()
{
    const QString peer = QStringLiteral("peerUacFocus");
    RemoteToolbar *tb = open(peer);
    QVERIFY(tb);
    RemotePage *p = page(peer);
    FFI &ffi = p->ffi();
    _window->activateWindow();
    QApplication::setActiveWindow(_window);
    QTest::mouseClick(p->imageView(), Qt::LeftButton, {}, p->imageView()->rect().center());
    QTRY_VERIFY(p->imageView()->hasFocus());
    QProcess ctl;
    const Json e = {{"name", "msgbox"}, {"type", "on-uac"}, {"title", "Elevation"}, {"text", "uac_tip"},
                    {"link", ""}, {"hasRetry", ""}};
    ctl.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"),
              {"session-event", ffi.sessionId.toString(QUuid::WithoutBraces), QString::fromStdString(e.dump())});
    QVERIFY(ctl.waitForFinished(10000));
    QWidget *host = _window->window();
    QWidget *notice = nullptr;
    QTRY_VERIFY((notice = testsupport::shownNamed(host, QStringLiteral("onBlockDialog"))));
    QTRY_VERIFY2(QApplication::focusWidget() && (QApplication::focusWidget() == notice || notice->isAncestorOf(QApplication::focusWidget())),
                 qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : QString("none")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(testsupport::shownNamed(host, QStringLiteral("requestElevationDialog")));
    ffi.dialogManager()->dismissAll();
    closeTab(peer);
}

void TstRemoteToolbar::controlGates_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("sas");
    QTest::addColumn<bool>("viewOnly");
    QTest::addColumn<bool>("keyboard");
    QTest::addColumn<bool>("camera");
    QTest::addColumn<QStringList>("entries");
    const QStringList connections {"Transfer file", "View camera", "Terminal (beta)", "TCP tunneling", "Note", "---"};
    QTest::newRow("windows, everything")
        << "Windows" << "1.3.0" << true << false << true << false
        << (QStringList {"OS Password", "Send clipboard keystrokes"} + connections +
            QStringList {"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Block user input",
                         "Switch Sides", "Refresh", "Take screenshot"});
    QTest::newRow("windows without secure attention: no Ctrl + Alt + Del")
        << "Windows" << "1.3.0" << false << false << true << false
        << (QStringList {"OS Password", "Send clipboard keystrokes"} + connections +
            QStringList {"Restart remote device", "Insert Lock", "Block user input", "Switch Sides", "Refresh",
                         "Take screenshot"});
    QTest::newRow("view-only: no keys sent")
        << "Linux" << "1.3.0" << false << true << true << false
        << (QStringList {"OS Password", "Send clipboard keystrokes"} + connections +
            QStringList {"Restart remote device", "Switch Sides", "Refresh", "Take screenshot"});
    QTest::newRow("linux always has Ctrl + Alt + Del")
        << "Linux" << "1.3.0" << false << false << true << false
        << (QStringList {"OS Password", "Send clipboard keystrokes"} + connections +
            QStringList {"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Switch Sides", "Refresh",
                         "Take screenshot"});
    QTest::newRow("no keyboard permission")
        << "Windows" << "1.3.0" << true << false << false << false
        << (connections + QStringList {"Restart remote device", "Refresh", "Take screenshot"});
    QTest::newRow("old peer: no Switch Sides; no version: no Refresh")
        << "Mac OS" << "" << false << false << true << false
        << (QStringList {"OS Password", "Send clipboard keystrokes"} + connections +
            QStringList {"Restart remote device", "Insert Lock", "Take screenshot"});
    QTest::newRow("version below 1.2.0")
        << "Windows" << "1.1.9" << false << false << true << false
        << (QStringList {"OS Password", "Send clipboard keystrokes"} + connections +
            QStringList {"Restart remote device", "Insert Lock", "Block user input", "Refresh", "Take screenshot"});
    QTest::newRow("android") << "Android" << "1.3.0" << false << false << true << false
                             << (QStringList {"OS Password"} + connections + QStringList {"Insert Lock", "Refresh", "Take screenshot"});
    QTest::newRow("camera: at most Refresh and Take screenshot")
        << "Windows" << "1.3.0" << true << false << true << true << QStringList {"Refresh", "Take screenshot"};
}

void TstRemoteToolbar::controlGates()
{
    QFETCH(QString, platform);
    QFETCH(QString, version);
    QFETCH(bool, sas);
    QFETCH(bool, viewOnly);
    QFETCH(bool, keyboard);
    QFETCH(bool, camera);
    QFETCH(QStringList, entries);
    RemoteToolbar *tb = open("peerGates");
    QVERIFY(tb);
    FFI &ffi = page("peerGates")->ffi();
    auto &pi = ffi.ffiModel.pi;
    pi.platform = platform;
    pi.version = version;
    pi.sasEnabled = sas;
    ffi.ffiModel.viewOnly = viewOnly;
    (*ffi.ffiModel.permissions)[QStringLiteral("keyboard")] = keyboard;
    const ConnType kind = ffi.connType;
    if (camera)
        ffi.connType = ConnType::viewCamera;
    QCOMPARE(labels(toolbarControls(nullptr, "peerGates", &ffi)), entries);
    ffi.connType = kind;
    closeTab("peerGates");
}

// The small items of the bar by peer, tab kind, permission and session state.
void TstRemoteToolbar::barItemGates_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<int>("displays");
    QTest::addColumn<bool>("camera");
    QTest::addColumn<bool>("recordingAllowed");
    QTest::addColumn<bool>("recording");
    QTest::addColumn<int>("call");
    QTest::addColumn<QStringList>("items");
    const int none = int(VoiceCallStatus::notStarted), waiting = int(VoiceCallStatus::waitingForResponse),
              connected = int(VoiceCallStatus::connected);
    QTest::newRow("two displays") << "Windows" << 2 << false << true << false << none
                                  << QStringList {"Pin Toolbar", "Select Monitor", "Control Actions", "Display Settings",
                                                  "Keyboard Settings", "Chat", "Start session recording", "Close"};
    QTest::newRow("one display: no monitor menu")
        << "Windows" << 1 << false << true << false << none
        << QStringList {"Pin Toolbar", "Control Actions", "Display Settings", "Keyboard Settings", "Chat",
                        "Start session recording", "Close"};
    QTest::newRow("android: mobile actions")
        << "Android" << 1 << false << true << false << none
        << QStringList {"Pin Toolbar", "Mobile Actions", "Control Actions", "Display Settings", "Keyboard Settings",
                        "Chat", "Start session recording", "Close"};
    QTest::newRow("camera: no keyboard menu")
        << "Windows" << 1 << true << true << false << none
        << QStringList {"Pin Toolbar", "Control Actions", "Display Settings", "Chat", "Start session recording", "Close"};
    QTest::newRow("recording denied: no record button")
        << "Windows" << 1 << false << false << false << none
        << QStringList {"Pin Toolbar", "Control Actions", "Display Settings", "Keyboard Settings", "Chat", "Close"};
    QTest::newRow("denied while recording: it can still be stopped")
        << "Windows" << 1 << false << false << true << none
        << QStringList {"Pin Toolbar", "Control Actions", "Display Settings", "Keyboard Settings", "Chat",
                        "Stop session recording", "Close"};
    QTest::newRow("call waiting") << "Windows" << 1 << false << true << false << waiting
                                  << QStringList {"Pin Toolbar", "Control Actions", "Display Settings", "Keyboard Settings",
                                                  "Chat", "Waiting", "Start session recording", "Close"};
    QTest::newRow("call connected") << "Windows" << 1 << false << true << false << connected
                                    << QStringList {"Pin Toolbar", "Control Actions", "Display Settings",
                                                    "Keyboard Settings", "Chat", "Voice call", "Start session recording",
                                                    "Close"};
}

void TstRemoteToolbar::barItemGates()
{
    QFETCH(QString, platform);
    QFETCH(int, displays);
    QFETCH(bool, camera);
    QFETCH(bool, recordingAllowed);
    QFETCH(bool, recording);
    QFETCH(int, call);
    QFETCH(QStringList, items);
    RemoteToolbar *tb = open("peerBarItems");
    QVERIFY(tb);
    FFI &ffi = page("peerBarItems")->ffi();
    auto &pi = ffi.ffiModel.pi;
    const PeerInfo keptPi = pi;
    const ConnType kind = ffi.connType;
    std::vector<vm::Display> ds;
    for (int i = 0; i < displays; ++i) {
        vm::Display d;
        d.x = 1920 * i;
        d.width = 1920;
        d.height = 1080;
        ds.push_back(d);
    }
    pi.platform = platform;
    pi.setDisplays(ds);
    if (camera)
        ffi.connType = ConnType::viewCamera;
    (*ffi.ffiModel.permissions)[QStringLiteral("recording")] = recordingAllowed;
    ffi.recordingModel.recording = recording;
    ffi.chatModel.voiceCallStatus.setValue(VoiceCallStatus(call));
    QWidget holder;
    QStringList got;
    for (QWidget *w : buildToolbarItems(&holder, "peerBarItems", &ffi, &tb->state(), _ToolbarEdge::top)) {
        w->setParent(&holder);
        auto *b = qobject_cast<_IconMenuButton *>(w);
        got << (b ? b->args().tooltip : w->objectName());
    }
    QCOMPARE(got, items);
    ffi.chatModel.voiceCallStatus.setValue(VoiceCallStatus::notStarted);
    ffi.recordingModel.recording = false;
    (*ffi.ffiModel.permissions)[QStringLiteral("recording")] = true;
    ffi.connType = kind;
    pi = keptPi;
    closeTab("peerBarItems");
}

void TstRemoteToolbar::secondSessionHidesSwitchSides()
{
    RemoteToolbar *tb = open("peerTwice");
    QVERIFY(tb);
    FFI &ffi = page("peerTwice")->ffi();
    QVERIFY(labels(toolbarControls(nullptr, "peerTwice", &ffi)).contains("Switch Sides"));
    // A second session with the same peer and kind (a display opened in a window of its own).
    const QUuid other = QUuid::createUuid();
    bind().sessionAddExistedSync(QStringLiteral("peerTwice"), other, {0}, false);
    QTRY_VERIFY(!labels(toolbarControls(nullptr, "peerTwice", &ffi)).contains("Switch Sides"));
    vm::waitFor(bind().sessionClose(other));
    closeTab("peerTwice");
}

void TstRemoteToolbar::waylandConsent()
{
    RemoteToolbar *tb = open("peerWayland");
    QVERIFY(tb);
    FFI &ffi = page("peerWayland")->ffi();
    ffi.ffiModel.pi.platform = QStringLiteral("Linux");
    ffi.ffiModel.pi.platformAdditions["is_wayland"] = true;
    const QString sessionText = ffi.sessionId.toString(QUuid::WithoutBraces);
    QApplication::clipboard()->setText(QStringLiteral("typed text"));
    QVERIFY(!labels(toolbarControls(nullptr, "peerWayland", &ffi)).contains("Forget the remembered Wayland keyboard choice"));

    // The first send asks; OK pressed twice quickly sends once.
    const int before = calls(_log, "session_input_string").size();
    auto first = sendClipboardWithConsent("peerWayland", &ffi);
    QWidget *dialog = nullptr;
    QTRY_VERIFY((dialog = _window->window()->findChild<QWidget *>("vmWaylandKeyboardDialog")));
    auto okOf = [&]() -> QPushButton * {
        QWidget *d = _window->window()->findChild<QWidget *>("vmWaylandKeyboardDialog");
        for (auto *b : d ? d->findChildren<QPushButton *>() : QList<QPushButton *>())
            if (b->text() == QLatin1String("OK"))
                return b;
        return nullptr;
    };
    QPointer<QPushButton> ok = okOf();
    QVERIFY(ok);
    ok->click();
    // The second press reaches the button's handler even if the busy dialog disabled it.
    if (!ok)
        ok = okOf();
    QVERIFY(ok);
    emit ok->clicked(false);
    vm::waitFor(std::move(first));
    QTRY_COMPARE(calls(_log, "session_input_string").size(), before + 1);
    QTest::qWait(100);
    QCOMPARE(calls(_log, "session_input_string").size(), before + 1);
    QVERIFY(isWaylandKeyboardPromptSuppressedForConnection(sessionText));
    // Nothing was remembered for the peer.
    QVERIFY(calls(_log, "main_set_peer_option").isEmpty());

    // The next send in the session goes straight through.
    vm::waitFor(sendClipboardWithConsent("peerWayland", &ffi));
    QTRY_COMPARE(calls(_log, "session_input_string").size(), before + 2);
    QVERIFY(!_window->window()->findChild<QWidget *>("vmWaylandKeyboardDialog"));

    // The reset entry is offered now; it stores the option off and the dialog asks again.
    QVERIFY(labels(toolbarControls(nullptr, "peerWayland", &ffi)).contains("Forget the remembered Wayland keyboard choice"));
    vm::waitFor(resetWaylandKeyboardChoice("peerWayland", sessionText));
    QCOMPARE(calls(_log, "main_set_peer_option").last()["args"].value("value", "x"), std::string(""));
    QVERIFY(shouldShowWaylandKeyboardPrompt(false, sessionText, true));
    auto again = sendClipboardWithConsent("peerWayland", &ffi);
    QTRY_VERIFY((dialog = _window->window()->findChild<QWidget *>("vmWaylandKeyboardDialog")));
    // Cancel sends nothing.
    for (auto *b : dialog->findChildren<QPushButton *>())
        if (b->text() == QLatin1String("Cancel"))
            b->click();
    vm::waitFor(std::move(again));
    QTest::qWait(100);
    QCOMPARE(calls(_log, "session_input_string").size(), before + 2);

    // Closing the session's page clears its suppression.
    setWaylandKeyboardPromptSuppressedForConnection(sessionText);
    closeTab("peerWayland");
    QTRY_VERIFY(!isWaylandKeyboardPromptSuppressedForConnection(sessionText));
}

void TstRemoteToolbar::tabMenuHidesToolbar()
{
    RemoteToolbar *tb = open("peerHide");
    QVERIFY(tb);
    std::unique_ptr<QWidget> menu(_window->_tabMenuBuilder("peerHide"));
    QCOMPARE(menuTexts(menu.get()).value(0), QStringLiteral("Hide Toolbar"));
    auto *first = menu->findChildren<PopupMenuItem *>().value(0);
    QVERIFY(first);
    QTest::mouseClick(first, Qt::LeftButton);
    QTRY_VERIFY(!tb->shown());
    QVERIFY(!tb->isVisible());
    QTRY_VERIFY(!calls(_log, "session_toggle_option").isEmpty());
    QCOMPARE(calls(_log, "session_toggle_option").last()["args"].value("value", ""), std::string("hide-toolbar"));
    menu.reset(_window->_tabMenuBuilder("peerHide"));
    QCOMPARE(menuTexts(menu.get()).value(0), QStringLiteral("Show Toolbar"));
    // The next connection starts hidden.
    closeTab("peerHide");
    Json b = Json::object();
    b["id"] = "peerHide";
    vm::waitFor(VelmoranMultiWindowManager::instance().handleMethod(0, QStringLiteral("new_remote_desktop"), Json(b.dump())));
    QTRY_VERIFY_WITH_TIMEOUT(page("peerHide") && page("peerHide")->toolbarState()->initialized.value(), 15000);
    QVERIFY(page("peerHide")->toolbarState()->hide.value());
    QVERIFY(!page("peerHide")->toolbar()->shown());
    // Shown again from the tab menu.
    menu.reset(_window->_tabMenuBuilder("peerHide"));
    QTest::mouseClick(menu->findChildren<PopupMenuItem *>().value(0), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(page("peerHide")->toolbar()->shown(), 10000);
    closeTab("peerHide");
}

namespace {
template <class T>
T *buttonWithTip(QWidget *root, const QString &tip)
{
    for (auto *b : root->findChildren<T *>())
        if (b->toolTip() == tip && b->isVisible())
            return b;
    return nullptr;
}
/// Opens the toolbar's submenu button and clicks its row labelled `label`.
bool clickMenuRow(_IconSubmenuButton *button, const QString &label)
{
    if (!button)
        return false;
    button->open();
    PopupMenuRoute *route = nullptr;
    if (!QTest::qWaitFor([&] { return (route = button->openMenu()) != nullptr; }, 5000))
        return false;
    for (auto *row : route->findChildren<ToolbarMenuRow *>())
        if (row->accessibleName() == label) {
            QTest::mouseClick(row, Qt::LeftButton);
            return true;
        }
    return false;
}
} // namespace

// "Text chat" makes the peer's outgoing conversation current and toggles the floating chat
// window; "Voice call" asks the core, and the toolbar follows the chat model's call state from
// the core's events: waiting (red button, which ends the request), connected (the call's menu,
// whose "End call" closes it).
void TstRemoteToolbar::textChatAndVoiceCall()
{
    RemoteToolbar *tb = open("peerChat");
    QVERIFY(tb);
    FFI &ffi = page("peerChat")->ffi();
    QVERIFY(!ffi.chatModel.chatWindowEntry);
    QVERIFY(clickMenuRow(buttonWithTip<_IconSubmenuButton>(tb, "Chat"), "Text chat"));
    QCOMPARE(ffi.chatModel.currentKey.peerId, QStringLiteral("peerChat"));
    QCOMPARE(ffi.chatModel.currentKey.connId, ChatModel::clientModeID);
    QTRY_VERIFY(ffi.chatModel.chatWindowEntry);
    QVERIFY(ffi.chatModel.chatWindowEntry->isVisible());
    QVERIFY(clickMenuRow(buttonWithTip<_IconSubmenuButton>(tb, "Chat"), "Text chat"));
    QTRY_VERIFY(!ffi.chatModel.chatWindowEntry);

    const QString sid = ffi.sessionId.toString(QUuid::WithoutBraces);
    const int requests = calls(_log, "session_request_voice_call").size();
    QVERIFY(clickMenuRow(buttonWithTip<_IconSubmenuButton>(tb, "Chat"), "Voice call"));
    QTRY_COMPARE(calls(_log, "session_request_voice_call").size(), requests + 1);
    QTRY_COMPARE(ffi.chatModel.voiceCallStatus.value(), VoiceCallStatus::waitingForResponse);
    auto tips = [tb] {
        QStringList out;
        for (auto *b : tb->findChildren<_IconMenuButton *>())
            out << b->toolTip() + (b->isVisible() ? "" : "(hidden)");
        return out.join(',');
    };
    QTRY_VERIFY2(buttonWithTip<_IconMenuButton>(tb, "Waiting"), qPrintable(tips()));
    // The peer accepts (the core's event, as the stand-in sends it): the waiting button gives
    // way to the call's menu.
    QVERIFY(!testsupport::simctl({"session-event", sid, R"({"name":"on_voice_call_started"})"}).isNull());
    QTRY_VERIFY2_WITH_TIMEOUT(buttonWithTip<_IconSubmenuButton>(tb, "Voice call"),
                              qPrintable(QString::number(int(ffi.chatModel.voiceCallStatus.value())) + tips()), 30000);
    QCOMPARE(ffi.chatModel.voiceCallStatus.value(), VoiceCallStatus::connected);
    QVERIFY(!buttonWithTip<_IconMenuButton>(tb, "Waiting"));
    // The bar grew by the call's button and is still centred.
    QTRY_VERIFY2(placementFault(tb).isEmpty(), qPrintable(placementFault(tb)));
    const int closes = calls(_log, "session_close_voice_call").size();
    auto *call = buttonWithTip<_IconSubmenuButton>(tb, "Voice call");
    call->open();
    // The menu reads the inputs first, then shows them above "End call".
    QTRY_VERIFY(call->openMenu());
    ToolbarMenuRow *end = nullptr;
    QTRY_VERIFY([&] {
        for (auto *row : call->openMenu()->findChildren<ToolbarMenuRow *>())
            if (row->accessibleName() == QLatin1String("End call"))
                end = row;
        return end != nullptr;
    }());
    QTest::mouseClick(end, Qt::LeftButton);
    QTRY_COMPARE(calls(_log, "session_close_voice_call").size(), closes + 1);
    QCOMPARE(QString::fromStdString(calls(_log, "session_close_voice_call").last()["args"].value("sessionId", "")), sid);
    QTRY_COMPARE(ffi.chatModel.voiceCallStatus.value(), VoiceCallStatus::notStarted);
    QTRY_VERIFY(!buttonWithTip<_IconSubmenuButton>(tb, "Voice call"));
    closeTab("peerChat");
}

// A tab closed by its button while the note is due asks first: Esc keeps the tab and its
// session, OK (with nothing written) lets it close.
void TstRemoteToolbar::tabCloseAsksForTheNote()
{
    const QString peer = QStringLiteral("peerNote");
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
    RemoteToolbar *tb = open(peer);
    QVERIFY(tb);
    const std::string sid = page(peer)->ffi().sessionId.toString(QUuid::WithoutBraces).toStdString();
    auto closes = [&] {
        int n = 0;
        for (const Json &j : calls(_log, "session_close"))
            n += j["args"].value("sessionId", "") == sid;
        return n;
    };
    auto pressClose = [&] {
        for (const TabInfo &t : _window->controller()->state().tabs)
            if (t.key == peer && t.onTabCloseButton)
                t.onTabCloseButton();
    };
    auto shownDialog = [&]() -> QWidget * {
        for (auto *w : _window->window()->findChildren<QWidget *>(QStringLiteral("connEndAuditDialog")))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    pressClose();
    QWidget *d = nullptr;
    QTRY_VERIFY((d = shownDialog()));
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_VERIFY(!shownDialog());
    QTest::qWait(300);
    QVERIFY(page(peer));
    QCOMPARE(closes(), 0);
    pressClose();
    QTRY_VERIFY((d = shownDialog()));
    d->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QTRY_VERIFY(!page(peer));
    QTRY_COMPARE(closes(), 1);
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
}

// The tab menu's "Restart remote device", confirmed, restarts the peer.
void TstRemoteToolbar::tabMenuRestartsTheDevice()
{
    const QString peer = QStringLiteral("peerRestart");
    RemoteToolbar *tb = open(peer);
    QVERIFY(tb);
    const std::string sid = page(peer)->ffi().sessionId.toString(QUuid::WithoutBraces).toStdString();
    auto restarts = [&] {
        int n = 0;
        for (const Json &j : calls(_log, "session_restart_remote_device"))
            n += j["args"].value("sessionId", "") == sid;
        return n;
    };
    std::unique_ptr<QWidget> menu(_window->_tabMenuBuilder(peer));
    PopupMenuItem *restart = nullptr;
    for (auto *item : menu->findChildren<PopupMenuItem *>())
        for (auto *l : item->findChildren<QLabel *>())
            if (l->text() == QLatin1String("Restart remote device"))
                restart = item;
    QVERIFY(restart);
    QTest::mouseClick(restart, Qt::LeftButton);
    QWidget *d = nullptr;
    QTRY_VERIFY((d = [&]() -> QWidget * {
        for (auto *w : _window->window()->findChildren<QWidget *>(QStringLiteral("restartDialog")))
            if (w->isVisible())
                return w;
        return nullptr;
    }()));
    QCOMPARE(restarts(), 0);
    d->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QTRY_COMPARE(restarts(), 1);
    closeTab(peer);
}

// A connection started from the menu ("Transfer file") that the core refuses says so in a red
// toast with the peer and the reason, instead of doing nothing.
void TstRemoteToolbar::connectionEntryTellsAFailure()
{
    const QString peer = QStringLiteral("peerConnectFails");
    RemoteToolbar *tb = open(peer);
    QVERIFY(tb);
    FFI &ffi = page(peer)->ffi();
    QProcess ctl;
    ctl.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"), {"fail", "main_handle_relay_id", "TEST", "refused here"});
    QVERIFY(ctl.waitForFinished(10000));
    QCOMPARE(ctl.exitCode(), 0);
    bool found = false;
    for (const TTextMenu &m : toolbarControls(nullptr, peer, &ffi))
        if (m.child == QLatin1String("Transfer file") && m.onPressed) {
            m.onPressed();
            found = true;
        }
    QVERIFY(found);
    QLabel *told = nullptr;
    QTRY_VERIFY((told = [&]() -> QLabel * {
        for (QWidget *top : QApplication::topLevelWidgets())
            for (auto *t : top->findChildren<QLabel *>(QStringLiteral("vmToast")))
                if (t->isVisible() && t->text().startsWith(QStringLiteral("Failed to connect to ") + peer))
                    return t;
        return nullptr;
    }()));
    QVERIFY2(told->text().contains(QLatin1String("refused here")), qPrintable(told->text()));
    closeTab(peer);
}

// Each "Control Actions" entry opens its dialog, and the dialog's answer reaches the core.
void TstRemoteToolbar::controlEntriesReachTheCore_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("answer"); // "ok": click OK; "enter": Return; "password": type one, Return
    QTest::addColumn<QStringList>("calls"); // the core calls of the session, in order
    QTest::addColumn<bool>("editIcon");     // through the entry's trailing edit icon, not the entry
    QTest::newRow("restart") << "Restart remote device" << "restartDialog" << "ok" << QStringList {"session_restart_remote_device"} << false;
    QTest::newRow("switch sides") << "Switch Sides" << "switchSidesDialog" << "ok" << QStringList {"session_switch_sides"} << false;
    // The first try fails: the dialog stays and its OK sends again.
    QTest::newRow("switch sides after a failure") << "Switch Sides" << "switchSidesDialog" << "fail, then ok"
                                                  << QStringList {"session_switch_sides", "session_switch_sides"} << false;
    QTest::newRow("request elevation") << "Request Elevation" << "requestElevationDialog" << "enter"
                                       << QStringList {"session_elevate_direct"} << false;
    QTest::newRow("OS password") << "OS Password" << "osPasswordDialog" << "password"
                                 << QStringList {"session_peer_option:os-password", "session_peer_option:auto-login",
                                                 "session_input_os_password"}
                                 << false;
    // The edit icon passes no password: the dialog reads the stored one and types nothing.
    QTest::newRow("OS password edit icon") << "OS Password" << "osPasswordDialog" << "password"
                                           << QStringList {"session_peer_option:os-password", "session_peer_option:auto-login"}
                                           << true;
    QTest::newRow("note") << "Note" << "auditDialog" << "note" << QStringList {"session_send_note"} << false;
}

void TstRemoteToolbar::controlEntriesReachTheCore()
{
    QFETCH(QString, entry);
    QFETCH(QString, dialog);
    QFETCH(QString, answer);
    QFETCH(QStringList, calls);
    QFETCH(bool, editIcon);
    const QString peer = QStringLiteral("peerEntries");
    RemoteToolbar *tb = open(peer);
    QVERIFY(tb);
    FFI &ffi = page(peer)->ffi();
    FFI *fp = &ffi;
    const std::string sid = ffi.sessionId.toString(QUuid::WithoutBraces).toStdString();
    auto sessionCalls = [&] {
        QStringList out;
        QFile f(_log);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const Json j = Json::parse(line.toStdString(), nullptr, false);
            if (!j.is_object() || !j["args"].is_object() || j["args"].value("sessionId", "") != sid)
                continue;
            QString fn = QString::fromStdString(j.value("fn", ""));
            if (fn == QLatin1String("session_peer_option"))
                fn += QLatin1Char(':') + QString::fromStdString(j["args"].value("name", ""));
            if (calls.contains(fn))
                out << fn;
        }
        return out;
    };
    const auto probes = toolbarControlProbes();
    toolbarControlProbes().canElevate = [](FFI *) { return true; };
    toolbarControlProbes().elevationRunning = [](FFI *) { return false; };
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok")));
    const int before = sessionCalls().size();
    bool found = false;
    std::unique_ptr<QWidget> icon;
    for (const TTextMenu &m : toolbarControls(nullptr, peer, &ffi))
        if (m.child == entry && m.onPressed) {
            if (editIcon) {
                QVERIFY(m.trailingIcon);
                icon.reset(m.trailingIcon());
                icon->show();
                QVERIFY(QTest::qWaitForWindowExposed(icon.get()));
                QTest::mouseClick(icon.get(), Qt::LeftButton, {}, icon->rect().center());
            } else {
                m.onPressed();
            }
            found = true;
        }
    QVERIFY2(found, qPrintable(entry));
    QWidget *d = nullptr;
    QTRY_VERIFY((d = [&]() -> QWidget * {
        for (auto *w : _window->window()->findChildren<QWidget *>(dialog))
            if (w->isVisible())
                return w;
        return nullptr;
    }()));
    if (answer == QLatin1String("ok")) {
        d->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    } else if (answer == QLatin1String("fail, then ok")) {
        QProcess ctl;
        ctl.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"),
                  {"fail", "session_switch_sides", "TEST", "refused"});
        QVERIFY(ctl.waitForFinished(10000));
        QCOMPARE(ctl.exitCode(), 0);
        d->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(sessionCalls().size() - before, 1, 5000);
        // The failure is shown, and the dialog waits for another try.
        QTRY_VERIFY([] {
            for (QWidget *top : QApplication::topLevelWidgets())
                for (auto *t : top->findChildren<QLabel *>(QStringLiteral("vmToast")))
                    if (t->isVisible() && t->text() == QLatin1String("Failed"))
                        return true;
            return false;
        }());
        QVERIFY(d->isVisible());
        d->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    } else if (answer == QLatin1String("password")) {
        auto *edit = d->findChild<QLineEdit *>();
        QVERIFY(edit);
        edit->setText(QStringLiteral("pw-1"));
        QTest::keyClick(edit, Qt::Key_Return);
    } else if (answer == QLatin1String("note")) {
        auto *note = d->findChild<QPlainTextEdit *>();
        QVERIFY(note);
        note->setPlainText(QStringLiteral("checked"));
        d->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    } else {
        QTest::keyClick(d, Qt::Key_Return);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sessionCalls().size() - before >= calls.size(), 5000);
    QTest::qWait(200);
    QCOMPARE(sessionCalls().mid(before), calls);
    toolbarControlProbes() = probes;
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("access_token"), QString()));
    // A restart may have replaced the tab's bundle meanwhile.
    if (page(peer) && &page(peer)->ffi() == fp)
        fp->dialogManager()->dismissAll();
    closeTab(peer);
}

namespace {
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The paints of every widget of the application, from before a widget exists: its first paint
// is seen however late (or early) it comes.
class AllPaints : public QObject {
public:
    QHash<const QObject *, int> paints;
    AllPaints() { qApp->installEventFilter(this); }
    ~AllPaints() override { qApp->removeEventFilter(this); }
    int of(const QList<QWidget *> &ws) const
    {
        int n = 0;
        for (const QWidget *w : ws)
            n += paints.value(w);
        return n;
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints[o];
        return false;
    }
};

// Frames written into the picture's surface and flushed, as the window reports each.
int g_surfaceFrames = 0;
void countSurfaceFrame() { ++g_surfaceFrames; }
struct SurfaceFrames {
    SurfaceFrames()
    {
        g_surfaceFrames = 0;
        setRemoteFramePaintedHook(&countSurfaceFrame);
    }
    ~SurfaceFrames() { setRemoteFramePaintedHook(nullptr); }
    int count() const { return g_surfaceFrames; }
};
} // namespace

void TstRemoteToolbar::framesDoNotRepaintTheToolbar()
{
    RemoteToolbar *tb = open("peerPaint");
    QVERIFY(tb);
    tb->state().pin.setValue(true);
    QWidget *bar = tb->findChild<QWidget *>("vmToolbarMenuBar");
    QWidget *handle = tb->findChild<QWidget *>("vmToolbarHandle");
    QVERIFY(bar && handle);
    QTest::qWait(300);
    PaintCounter barPaints, handlePaints, imagePaints;
    bar->installEventFilter(&barPaints);
    handle->installEventFilter(&handlePaints);
    page("peerPaint")->imageView()->installEventFilter(&imagePaints);
    SurfaceFrames shown;
    int frames = 0;
    QObject counting; // the count ends with this function, also when a check fails
    connect(&page("peerPaint")->ffi().imageModel, &ImageModel::changed, &counting, [&frames] { ++frames; });
    QTRY_VERIFY_WITH_TIMEOUT(frames >= 20 && shown.count() >= 10, 15000);
    QCOMPARE(barPaints.paints, 0);
    QCOMPARE(handlePaints.paints, 0);
    // The frames go into the picture's own surface: the view around it is not painted for them
    // (a stray repaint of the window, as a closing tab before leaves, may still reach it once).
    QVERIFY2(imagePaints.paints <= 1, qPrintable(QStringLiteral("%1 paints in %2 frames").arg(imagePaints.paints).arg(frames)));
    tb->state().pin.setValue(false);
    closeTab("peerPaint");
}

// An open toolbar submenu over the picture is a window of its own above the picture's surface:
// neither the menu nor its entries nor what lies under it are repainted by a frame. On the screen
// the menu shows its background inside and the picture at its rounded corners; closed, it leaves
// no trace (the picture shows where it was, as before it opened, with no frame repainting it).
void TstRemoteToolbar::framesDoNotRepaintAnOpenMenu()
{
    RemoteToolbar *tb = open("peerMenuPaint");
    QVERIFY(tb);
    tb->state().pin.setValue(true);
    auto *opener = qobject_cast<_IconSubmenuButton *>(tb->menuBarButton("Display Settings"));
    QVERIFY(opener);
    AllPaints opening;
    opener->press();
    QTRY_VERIFY(opener->openMenu() && opener->openMenu()->menu()->isVisible());
    PopupMenu *menu = opener->openMenu()->menu();
    QWidget *under = opener->openMenu()->findChild<QWidget *>(QStringLiteral("vmToolbarMenuShadow"));
    QVERIFY(under);
    // Opening settles over a few passes (the menu painted, then placed, then the window's own
    // layout), each later on a loaded machine: the count starts once the menu and its shadow
    // have painted and then held still over three frames shown.
    {
        SurfaceFrames settling;
        int menuSeen = -1, underSeen = -1, stillSince = 0;
        const auto still = [&] {
            QList<QWidget *> ws = menu->findChildren<QWidget *>();
            ws << menu;
            const int m = opening.of(ws), u = opening.of({under});
            if (m != menuSeen || u != underSeen || opening.of({menu}) == 0 || u == 0) {
                menuSeen = m;
                underSeen = u;
                stillSince = settling.count();
            }
            return settling.count() - stillSince >= 3;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(still(), qPrintable(QStringLiteral("the menu painted %1 times, its shadow %2, in %3 frames")
                                                          .arg(menuSeen).arg(underSeen).arg(settling.count())),
                                  30000);
    }
    RemoteImageView *view = page("peerMenuPaint")->imageView();
    // The menu lies over the picture, below the toolbar.
    const QRect menuInView(view->mapFrom(view->window(), menu->mapTo(view->window(), QPoint(0, 0))), menu->size());
    QVERIFY(view->rect().contains(menuInView));
    const QRegion left = view->frameExclusion();
    QVERIFY(left.contains(menuInView.center()));
    // (Its top corners may lie over the toolbar's handle, which frames leave out anyway.)
    QVERIFY(left.contains(menuInView.bottomLeft() + QPoint(_ToolbarTheme::menuBorderRadius, -1)));
    QVERIFY(!left.contains(menuInView.bottomLeft()));
    QVERIFY(!left.contains(menuInView.bottomRight()));
    PaintCounter menuPaints, imagePaints, underPaints;
    // The menu and its entries.
    QList<QWidget *> rows = menu->findChildren<QWidget *>();
    QVERIFY(!rows.isEmpty());
    rows << menu;
    for (QWidget *w : rows)
        w->installEventFilter(&menuPaints);
    under->installEventFilter(&underPaints);
    view->installEventFilter(&imagePaints);
    SurfaceFrames shown;
    int frames = 0;
    QObject counting; // the count ends with this function, also when a check fails
    connect(&page("peerMenuPaint")->ffi().imageModel, &ImageModel::changed, &counting, [&frames] { ++frames; });
    QTRY_VERIFY_WITH_TIMEOUT(frames >= 20 && shown.count() >= 10, 15000);
    QCOMPARE(menuPaints.paints, 0);
    QCOMPARE(underPaints.paints, 0);
    // (A stray repaint of the window, as a closing tab before leaves, may still reach it once.)
    QVERIFY2(imagePaints.paints <= 1, qPrintable(QStringLiteral("%1 paints in %2 frames").arg(imagePaints.paints).arg(frames)));
    const QPoint origin = menu->mapTo(view->window(), QPoint(0, 0));
    const QColor bg = MyTheme::current().popupBackground;
    {
        // On the screen: the menu's background inside, and at its bottom corners (outside the
        // rounding) not the menu's background but what lies under it.
        const QImage shot = testsupport::shownOnScreen(view);
        const QColor inside = shot.pixelColor(origin + QPoint(menu->width() / 2, menu->height() - 3));
        QCOMPARE(inside.rgb(), bg.rgb());
        for (const QPoint corner : {QPoint(0, menu->height() - 1), QPoint(menu->width() - 1, menu->height() - 1)}) {
            const QColor c = shot.pixelColor(origin + corner);
            QVERIFY2(c.rgb() != bg.rgb(), qPrintable(c.name()));
        }
    }
    // Closed: where it was, the screen shows the picture's surface as it holds it (the frames
    // stopped first, so that the two grabs show the same picture).
    // (Where it lay is taken first: the menu is gone once it closed.)
    const QRect box(view->mapFrom(view->window(), origin), menu->size());
    opener->openMenu()->pop();
    QTRY_VERIFY(!opener->openMenu());
    PictureSurface *surface = view->pictureSurface();
    QVERIFY(surface && surface->holdsPicture());
    const QPoint at = box.center();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage held = surface->heldPicture();
            const QColor want = held.pixelColor(at - view->findChild<QWidget *>("vmPictureBox")->pos() +
                                                surface->pictureOffset());
            return testsupport::shownAt(view, at).rgb() == want.rgb() && want.rgb() != bg.rgb();
        }(),
        5000);
    tb->state().pin.setValue(false);
    closeTab("peerMenuPaint");
}

// A message box's darkening lies over the whole page, the toolbar (a window of its own above the
// picture) too, as the screen shows it; gone with the box.
void TstRemoteToolbar::messageBoxDarkensTheToolbar()
{
    RemoteToolbar *tb = open("peerShade");
    QVERIFY(tb);
    tb->state().pin.setValue(true);
    RemotePage *p = page("peerShade");
    RemoteImageView *view = p->imageView();
    QTRY_VERIFY(view->pictureSurface() && view->pictureSurface()->holdsPicture());
    // Points inside the toolbar's outline, in the view.
    QList<QPoint> points;
    const QRegion shape = tb->mask().isEmpty() ? QRegion(tb->rect()) : tb->mask();
    for (const QRect &r : shape)
        if (r.width() > 6 && r.height() > 6)
            points << view->mapFrom(view->window(), tb->mapTo(view->window(), r.center()));
    QVERIFY(!points.isEmpty());
    QTest::qWait(300); // a settled toolbar: no hover, no tool tip
    QList<QColor> before;
    const QImage first = testsupport::shownOnScreen(view);
    for (const QPoint &pt : points)
        before << first.pixelColor(view->mapTo(view->window(), pt));
    msgBox(p->ffi().sessionId, QStringLiteral("info"), QStringLiteral("Remote desktop"), QStringLiteral("Restarted."),
           QString(), p->ffi().dialogManager());
    QTRY_VERIFY(view->window()->findChild<QLabel *>(QStringLiteral("dialogContent")));
    const QColor shade(0, 0, 0, MyTheme::isDark() ? 115 : 31);
    const auto darkened = [&](QString &why) {
        const QImage shot = testsupport::shownOnScreen(view);
        for (int i = 0; i < points.size(); ++i) {
            const QColor got = shot.pixelColor(view->mapTo(view->window(), points[i]));
            if (!near(got, blend(shade, before[i]), 3)) {
                why = QStringLiteral("at (%1,%2): %3, before %4").arg(points[i].x()).arg(points[i].y()).arg(got.name(), before[i].name());
                return false;
            }
        }
        return true;
    };
    QString why;
    QTRY_VERIFY2(darkened(why), qPrintable(why));
    p->ffi().dialogManager()->dismissAll();
    QTRY_VERIFY2(testsupport::shownAt(view, points[0]).rgb() == before[0].rgb(),
                 qPrintable(testsupport::shownAt(view, points[0]).name() + " after, " + before[0].name() + " before"));
    tb->state().pin.setValue(false);
    closeTab("peerShade");
}

void TstRemoteToolbar::seeThroughOverThePicture_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("the quality monitor's panel") << "monitor";
    QTest::newRow("where a dragged toolbar lands") << "preview";
    QTest::newRow("an open menu's shadow") << "shadow";
}

// What lies over the picture see-through shows on the screen over it as before it had a surface
// of its own: the picture through it (not a black box, not hidden under the picture), and the
// picture alone once it goes.
void TstRemoteToolbar::seeThroughOverThePicture()
{
    QFETCH(QString, what);
    struct Restore {
        QWidget *w;
        ~Restore() { w->resize(1200, 800); }
    } restore {_window};
    RemoteToolbar *tb = open("peerSee");
    QVERIFY(tb);
    tb->state().pin.setValue(true);
    RemotePage *p = page("peerSee");
    RemoteImageView *view = p->imageView();
    PictureSurface *surface = view->pictureSurface();
    QTRY_VERIFY(surface && surface->holdsPicture());
    QTest::qWait(300);
    std::function<QPoint()> at; // in the view, where it is now
    std::function<bool(QColor shown, QColor picture)> looksRight;
    std::function<void()> takeAway;
    _IconSubmenuButton *opener = nullptr;
    if (what == QLatin1String("monitor")) {
        auto *monitor = p->findChild<QualityMonitor *>();
        QVERIFY(monitor);
        // Shown as the session's toggle shows it, through the page's model: the peer's quality
        // reports keep coming, and each one sets the monitor to what the model says.
        QualityMonitorModel *model = &p->ffi().qualityMonitorModel;
        model->show = true;
        model->data.fps = QStringLiteral("30");
        emit model->changed();
        QTRY_VERIFY(monitor->isVisible());
        // Inside its margin, where no text lies.
        at = [=] { return view->mapFrom(monitor->parentWidget(), monitor->pos() + QPoint(3, monitor->height() / 2)); };
        looksRight = [](QColor shown, QColor picture) { return near(shown, blend(QColor(33, 33, 33, 150), picture), 4); };
        takeAway = [model] {
            model->show = false;
            emit model->changed();
        };
    } else if (what == QLatin1String("preview")) {
        // A window wider than the picture: it reaches the top edge, where the toolbar lands.
        _window->resize(1200, 600);
        QTRY_VERIFY(view->findChild<QWidget *>("vmPictureBox")->geometry().top() == 0);
        QTRY_VERIFY_WITH_TIMEOUT(tb->_toolbarSize.value().has_value(), 10000);
        const QPointF grip = tb->grip()->mapTo(tb->parentWidget(), QPoint(10, 10));
        tb->gripPressed(grip);
        tb->dragStart();
        tb->dragMoved(grip + QPointF(-300, 300));
        QWidget *preview = tb->previewWidget();
        QTRY_VERIFY(preview->isVisible());
        const QPoint there = view->mapFrom(preview->parentWidget(), preview->pos() + QPoint(6, preview->height() / 2));
        at = [=] { return there; };
        QColor fill = MyTheme::current().primary;
        fill.setAlphaF(0.10);
        looksRight = [fill](QColor shown, QColor picture) { return near(shown, blend(fill, picture), 4); };
        // Dragged back: it leaves that place for where the toolbar is.
        takeAway = [tb, grip] { tb->dragMoved(grip); };
    } else {
        opener = qobject_cast<_IconSubmenuButton *>(tb->menuBarButton("Display Settings"));
        QVERIFY(opener);
        opener->press();
        QTRY_VERIFY(opener->openMenu() && opener->openMenu()->menu()->isVisible());
        QWidget *menu = opener->openMenu()->menu();
        // Just under the menu's bottom edge, in the middle: its shadow darkens the picture there.
        // (Read each time: the menu may still grow as its rows come.)
        at = [=] { return view->mapFrom(view->window(), menu->mapTo(view->window(), QPoint(menu->width() / 2, menu->height() + 1))); };
        looksRight = [](QColor shown, QColor picture) {
            return shown.red() < picture.red() - 3 && shown.green() < picture.green() - 3 && shown.blue() < picture.blue() - 3;
        };
        takeAway = [opener] { opener->openMenu()->pop(); };
    }
    QWidget *box = view->findChild<QWidget *>("vmPictureBox");
    QVERIFY2(box && box->geometry().contains(at()), qPrintable(QStringLiteral("(%1,%2) off the picture").arg(at().x()).arg(at().y())));
    const auto pictureAt = [&] {
        return surface->heldPicture().pixelColor((at() - box->pos() + surface->pictureOffset()) * surface->devicePixelRatio());
    };
    QString seen;
    const auto check = [&](bool over) {
        const QColor shown = testsupport::shownAt(view, at()), picture = pictureAt();
        seen = QStringLiteral("%1 shown over %2").arg(shown.name(), picture.name());
        return over ? looksRight(shown, picture) : shown.rgb() == picture.rgb();
    };
    // (Under the sanitizers on a loaded machine the window may take seconds to paint anew.)
    QTRY_VERIFY2_WITH_TIMEOUT(check(true), qPrintable(seen), 30000);
    // That place, once what lay there has gone.
    const QPoint last = at();
    at = [last] { return last; };
    takeAway();
    QTRY_VERIFY2_WITH_TIMEOUT(check(false), qPrintable(seen), 30000);
    if (what == QLatin1String("preview"))
        tb->_commitPreview();
    tb->state().pin.setValue(false);
    closeTab("peerSee");
}

// A toolbar submenu open when its tab is put away (another tab selected) closes with it: left
// open it would float over the other tab's picture and catch its keys (Escape, the arrows).
void TstRemoteToolbar::submenuGoesWithItsTab()
{
    RemoteToolbar *tb = open("peerSubA");
    QVERIFY(tb);
    tb->state().pin.setValue(true);
    auto *opener = qobject_cast<_IconSubmenuButton *>(tb->menuBarButton("Display Settings"));
    QVERIFY(opener);
    opener->press();
    QTRY_VERIFY(opener->openMenu() && opener->openMenu()->menu()->isVisible());
    QPointer<PopupMenuRoute> route = opener->openMenu();
    // A second connection's tab comes and is selected: the first page is put away.
    QVERIFY(open("peerSubB"));
    QTRY_VERIFY(!page("peerSubA")->isVisible());
    QTRY_VERIFY(!route);
    QVERIFY(!opener->openMenu());
    for (auto *r : _window->findChildren<PopupMenuRoute *>())
        QVERIFY2(!r->isVisible(), "a menu route stayed open over the other tab");
    closeTab("peerSubB");
    tb->state().pin.setValue(false);
    closeTab("peerSubA");
}

// The mobile actions button is blue while the tab's mobile-actions bar is shown, whoever changes
// that: the button itself or the bar being hidden or shown again.
void TstRemoteToolbar::mobileActionsFollowTheBar()
{
    RemoteToolbar *tb = open("peerMobile");
    QVERIFY(tb);
    OverlayDialogManager *dm = page("peerMobile")->ffi().dialogManager();
    dm->setMobileActionsOverlayVisible(true);
    QTRY_VERIFY(tb->menuBarButton("Mobile Actions"));
    QTRY_COMPARE(tb->menuBarButton("Mobile Actions")->args().color, _ToolbarTheme::blueColor());
    tb->menuBarButton("Mobile Actions")->press();
    QVERIFY(!dm->mobileActionsOverlayVisible());
    QCOMPARE(bind().getLocalFluxenOption("showMobileActions"), QStringLiteral("N"));
    QTRY_COMPARE(tb->menuBarButton("Mobile Actions")->args().color, _ToolbarTheme::inactiveColor());
    // Shown again from elsewhere (the bar's own state), not through the button.
    dm->setMobileActionsOverlayVisible(true);
    QTRY_COMPARE(tb->menuBarButton("Mobile Actions")->args().color, _ToolbarTheme::blueColor());
    closeTab("peerMobile");
}

QTEST_MAIN(TstRemoteToolbar)
#include "tst_remote_toolbar.moc"
