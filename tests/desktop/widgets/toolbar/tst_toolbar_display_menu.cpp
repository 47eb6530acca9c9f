// The display and keyboard menus: the custom-scale slider's mapping, snap and debounce on a
// manual clock, the resolution choices, the window fit's arithmetic, the codec gate, the display
// switches by view-only, version and platform; and on real tabs of the stand-in the "Scale
// custom" flow, a resolution change, the keyboard menu per peer and the keyboard type chooser
// (also when the core answers the peer's options slowly).
#include "desktop/pages/remote/remote_tab_page.h"
#include "desktop/widgets/toolbar/kb_layout_type_chooser.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "desktop/widgets/toolbar/remote_toolbar.h"
#include "desktop/widgets/toolbar/toolbar_display_menu.h"
#include "desktop/widgets/toolbar/toolbar_keyboard_menu.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"
#include "desktop/widgets/toolbar/toolbar_privacy_menus.h"
#include "desktop/widgets/toolbar/toolbar_scale_controls.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "models/state_model.h"
#include "utils/multi_window_manager.h"
#include "utils/wait_for.h"
#include "support/dialog_probe.h"
#include "support/test_support.h"
#include "support/window_host_fake.h"

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace vm;

namespace {
// Reads the whole log again on each call, so a polling check sees lines added since the last turn.
// A log that can't be opened gives an empty list, which counts as no call. A line that isn't a
// JSON object, such as the empty one after the last newline, is passed over: parsing is told not
// to throw.
QList<Json> calls(const QString &log, const std::string &fn)
{
    QList<Json> out;
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (j.is_object() && j.value("fn", "") == fn)
            out << j;
    }
    return out;
}

// Writes each row as its trimmed label plus its state, so one list comparison checks order, mark
// and enabling together: a marked row reads "Map mode[x]", a disabled one "View Mode(off)". A null
// route gives an empty list, so a menu that did not open shows up as a failed comparison and not
// as a crash.
QStringList rowsOf(PopupMenuRoute *route)
{
    QStringList out;
    if (!route)
        return out;
    for (auto *r : route->menu()->findChildren<ToolbarMenuRow *>())
        out << r->label().trimmed() + (r->marked() ? "[x]" : "") + (r->isEntryEnabled() ? "" : "(off)");
    return out;
}

// Matches the trimmed label exactly and returns the first hit. The result is null for a null route
// or an unknown label, so callers check it before activating the row.
ToolbarMenuRow *rowNamed(PopupMenuRoute *route, const QString &label)
{
    if (!route)
        return nullptr;
    for (auto *r : route->menu()->findChildren<ToolbarMenuRow *>())
        if (r->label().trimmed() == label)
            return r;
    return nullptr;
}

// The original size defaults to -1 x -1, which gives no entry for going back to it. The rows about
// a virtual display pass 0 x 0 instead, the same original width a plugged-in display reports in
// virtualDisplaysPlugIn.
vm::Display disp(int w, int h, int ow = -1, int oh = -1, double scale = 1)
{
    vm::Display d;
    d.width = w;
    d.height = h;
    d.originalWidth = ow;
    d.originalHeight = oh;
    d.scale = scale;
    return d;
}
} // namespace

// The tests share one window, one log and one core. Qt Test runs the slots in the order declared
// here, and the log only grows, so most tests count calls from a number taken beforehand. A few
// compare with an absolute 1 and so depend on no earlier test having made that call. Each test on
// a tab opens it with open() and ends with closeTab().
class TstToolbarDisplayMenu : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // Path of the file in which the core records its calls, one JSON object per line with "fn" and
    // "args"; calls() reads it.
    QString _log;
    testsupport::FakeWindowHost _host;
    ConnectionTabPage *_window = nullptr;
    FFI *_ffi = nullptr;

    // Null when no tab has this key yet or its widget is no RemotePage; open() polls it for that
    // reason.
    RemotePage *page(const QString &key) { return qobject_cast<RemotePage *>(_window->controller()->widget(key)); }
    RemoteToolbar *open(const QString &peer)
    {
        // The request travels as a JSON string that holds the dumped object, not as the object
        // itself.
        Json b = Json::object();
        b["id"] = peer.toStdString();
        vm::waitFor(VelmoranMultiWindowManager::instance().handleMethod(0, QStringLiteral("new_remote_desktop"), Json(b.dump())));
        RemotePage *p = nullptr;
        // The page is looked up anew on every turn because the tab may appear only after the
        // request has returned. The toolbar must be both marked as shown and really visible, as
        // pressing its buttons needs it on screen. After 15 seconds the result is null, which
        // callers turn into a failure.
        if (!QTest::qWaitFor([&] { return (p = page(peer)) && p->toolbar() && p->toolbar()->shown() && p->toolbar()->isVisible(); }, 15000))
            return nullptr;
        return p->toolbar();
    }
    void closeTab(const QString &peer)
    {
        // The short wait runs the event loop so that the closing gets under way. The page itself
        // may live on a little longer, which is why the keyboard type tests wait for old choosers
        // to go and cleanupTestCase waits for pending disposals.
        _window->controller()->closeBy(peer);
        QTest::qWait(50);
    }
    /// Opens a submenu of the bar and waits until its sections are read.
    PopupMenuRoute *openMenu(RemoteToolbar *tb, const QString &tooltip)
    {
        // Null covers both an unknown tooltip and a menu that does not open within 5 seconds.
        auto *b = qobject_cast<_IconSubmenuButton *>(tb->menuBarButton(tooltip));
        if (!b)
            return nullptr;
        // Pressing only starts the opening; the route exists some turns later, so it is polled and
        // not read right after the press.
        b->press();
        if (!QTest::qWaitFor([&] { return b->openMenu() != nullptr; }, 5000))
            return nullptr;
        return b->openMenu();
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sliderMapping_data();
    void sliderMapping();
    void customScaleDebounce_data();
    void customScaleDebounce();
    void resolutionMenu_data();
    void resolutionMenu();
    void resolutionChoice_data();
    void resolutionChoice();
    void windowInfo_data();
    void windowInfo();
    void adjustWindow_data();
    void adjustWindow();
    void codecGate_data();
    void codecGate();
    void codecMenuFromTheCore();
    void displaySwitches_data();
    void displaySwitches();
    void scaleCustomKeepsTheMenuOpen();
    void resolutionChangeReachesThePeer();
    void keyboardMenu_data();
    void keyboardMenu();
    void keyboardTypeChooserAtFirstFrame();
    void keyboardTypeChooserOutlastsASlowCore();
    void virtualDisplaysPlugIn();
    void everyMenuRowWhole_data();
    void everyMenuRowWhole();
};

// Prepares everything the tests share. The order matters: the log path and the world file must be
// in the environment before the core is initialised, and the window host must be set before the
// window is built and asked for tabs.
void TstToolbarDisplayMenu::initTestCase()
{
    QVERIFY(_dir.isValid());
    _log = _dir.path() + "/sim.log";
    qputenv("VELMORAN_SIM_LOG", _log.toLocal8Bit());
    Json w = Json::object();
    // The value is a string that contains JSON, a list of pairs, and not a JSON array. The
    // keyboard menu rows expect both sources in this order.
    w["input_sources"] = R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])";
    w["input_source"] = "Input source 1";
    // Each peer named here differs from the default in only the listed fields. Peers the tests
    // open without an entry, such as "peerRes" or "peerKb", run on the defaults, among them two
    // displays and all three keyboard modes.
    w["peers"]["peerCodec"] = Json {{"codecs", Json {{"vp8", true}, {"av1", false}, {"h264", true}, {"h265", false}}}};
    w["peers"]["peerVp9"] = Json {{"codecs", Json {{"vp8", false}, {"av1", false}, {"h264", false}, {"h265", false}}}};
    // Four Mac OS peers of the same make-up let each test open a tab under an id no earlier test
    // has used.
    w["peers"]["peerMac"] = Json {{"platform", "Mac OS"}, {"version", "1.3.0"}};
    w["peers"]["peerMac2"] = Json {{"platform", "Mac OS"}, {"version", "1.3.0"}};
    w["peers"]["peerMac3"] = Json {{"platform", "Mac OS"}, {"version", "1.3.0"}};
    w["peers"]["peerMacSlow"] = Json {{"platform", "Mac OS"}, {"version", "1.3.0"}};
    w["peers"]["peerWay"] = Json {{"platform", "Linux"}, {"platform_additions", Json {{"is_wayland", true}}}};
    w["peers"]["peerOld"] = Json {{"version", "1.1.0"}};
    w["peers"]["peerLT"] = Json {{"keyboard_modes", Json::array({"legacy", "translate"})}};
    w["peers"]["peerT"] = Json {{"keyboard_modes", Json::array({"translate"})}};
    w["peers"]["peerTess"] = Json {{"platform_additions", Json {{"idd_impl", "tessaline_idd"}}}};
    w["peers"]["peerVelIdd"] = Json {{"platform_additions", Json {{"idd_impl", "velmoran_idd"}}}};
    w["peers"]["peerOneDisplay"] = Json {{"displays", Json::array({Json {{"x", 0}, {"y", 0}, {"width", 3840}, {"height", 2160}}})}};
    QFile world(_dir.path() + "/world.json");
    QVERIFY(world.open(QIODevice::WriteOnly));
    world.write(QByteArray::fromStdString(w.dump()));
    // Closing writes out the buffered content, so the file is complete before the core is pointed
    // to it.
    world.close();
    qputenv("VELMORAN_SIM_WORLD", world.fileName().toUtf8());
    // From here on a debouncer moves only when a test calls advance(). Without this the 199 and 1
    // ms steps of customScaleDebounce would depend on the speed of the machine.
    ToolbarDebouncer::useManualClock(true);
    vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
    // The host's own id and the window's "windowId" are the same number, 3.
    _host.ownId = 3;
    VelmoranMultiWindowManager::instance().setHost(&_host);
    Json params = Json::object();
    params["windowId"] = 3;
    _window = new ConnectionTabPage(params);
    _window->resize(1200, 800);
    _window->show();
    // A session object without a tab, used by displaySwitches, which sets the peer's fields by
    // hand. Its shared states are created under its id, the one toolbarDisplayToggle is given.
    _ffi = new FFI;
    _ffi->id = QStringLiteral("rulesPeer");
    initSharedStates(_ffi->id);
}

void TstToolbarDisplayMenu::cleanupTestCase()
{
    // The window goes first: deleting it starts the end of the sessions that the wait below looks
    // for.
    delete _window;
    delete _ffi;
    // The pages' sessions close, and the window's close loop ends, on later turns.
    QTRY_COMPARE_WITH_TIMEOUT(SessionPage::pendingDisposals(), 0, 10000);
    testsupport::letEndingsRun();
}

// The scale is two straight pieces that meet at a third: 0 to 1/3 covers 5 to 100 %, 1/3 to 1
// covers 100 to 1000 %. The rows take both ends, the joint, both sides of the snap and values
// outside the slider.
void TstToolbarDisplayMenu::sliderMapping_data()
{
    QTest::addColumn<double>("pos");
    QTest::addColumn<int>("percent");
    QTest::newRow("start") << 0.0 << 5;
    QTest::newRow("a third") << 1.0 / 3 << 100;
    QTest::newRow("end") << 1.0 << 1000;
    // Unsnapped this would be 5 + 0.99 * 95 = 99.05, so 99. It lies 0.0033 from the joint, close
    // enough to be pulled to exactly 100.
    QTest::newRow("0.33 snaps to 100") << 0.33 << 100;
    // At 0.0067 from the joint the snap no longer acts: 100 + 0.0067 * 1350 = 109.
    QTest::newRow("0.34 is not snapped") << 0.34 << 109;
    // Positions outside 0 to 1 end at the nearest limit and are not extrapolated along the line.
    QTest::newRow("below 0") << -0.5 << 5;
    QTest::newRow("above 1") << 1.5 << 1000;
}

void TstToolbarDisplayMenu::sliderMapping()
{
    QFETCH(double, pos);
    QFETCH(int, percent);
    QCOMPARE(_mapPosToPercent(_snapNormalizedPos(pos)), percent);
    // And back: the percent's own position maps to it again.
    QCOMPARE(_mapPosToPercent(_mapPercentToPos(percent)), percent);
    // One value from each piece: 50 % gives 45 / 95 of the first third, and 550 % is half of the
    // upper range, so 1/3 + 1/3. The round trip above would miss an error that both directions
    // share.
    QVERIFY(std::abs(_mapPercentToPos(50) - 0.15789473684) < 1e-9);
    QVERIFY(std::abs(_mapPercentToPos(550) - 2.0 / 3) < 1e-12);
}

// "applied" is both the list of percents that must be stored and, by its length, the number of
// times the applied signal must come.
void TstToolbarDisplayMenu::customScaleDebounce_data()
{
    QTest::addColumn<QString>("stored"); // "" none
    QTest::addColumn<QList<double>>("moves");
    QTest::addColumn<QStringList>("applied");
    // The expected text is computed with the mapping itself: 0.7 gives 100 + 0.3667 * 1350 = 595.
    QTest::newRow("three moves 100 ms apart: only the last") << "" << QList<double> {0.5, 0.6, 0.7}
                                                             << QStringList {QString::number(_mapPosToPercent(0.7))};
    // Choosing exactly 100 % while another percent is stored is applied.
    QTest::newRow("100 while 250 is stored") << "250" << QList<double> {1.0 / 3} << QStringList {"100"};
    // Back at the stored percent: the debouncer last heard another one, so it is written again.
    QTest::newRow("back to the stored percent") << "" << QList<double> {0.5, 1.0 / 3} << QStringList {"100"};
}

// Drives the controls without a menu, on the manual clock. It checks that a burst of moves leads
// to one write, that the write comes exactly at the delay and not 1 ms before, and that the view
// style then reads as custom.
void TstToolbarDisplayMenu::customScaleDebounce()
{
    QFETCH(QString, stored);
    QFETCH(QList<double>, moves);
    QFETCH(QStringList, applied);
    // Every data row gets a tab and peer of its own, named after its tag, so a percent stored by
    // one row is not found by the next. The first 30 characters are enough to tell the rows apart.
    const QString peer = QStringLiteral("peerScale%1").arg(QTest::currentDataTag()).remove(' ').left(30);
    RemoteToolbar *tb = open(peer);
    QVERIFY(tb);
    FFI &ffi = page(peer)->ffi();
    if (!stored.isEmpty())
        vm::waitFor(bind().sessionSetFluxenOption(ffi.sessionId, QStringLiteral("custom_scale_percent"), stored));
    // Counted after the preset above was written, so only writes caused by the moves are seen as
    // new.
    const int before = calls(_log, "session_set_fluxen_option").size();
    CustomScaleControls c(&ffi);
    // The stored percent is read once, and only then may the slider move: a value read after
    // the moves would undo them (the default 100 alone does not tell that the read is done).
    QSignalSpy loaded(&c, &CustomScaleControls::redraw);
    QSignalSpy appliedSpy(&c, &CustomScaleControls::applied);
    c.start();
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1, 15000);
    QCOMPARE(c.scaleValue(), stored.isEmpty() ? 100 : stored.toInt());
    // Each move restarts the delay. With three moves at 0, 100 and 200 ms the clock stands at 300
    // after the loop, yet the last move is only 100 ms old.
    for (double p : moves) {
        c.onSliderChanged(p);
        c.debouncer()->advance(100);
    }
    // 100 + 199 = 299 ms since the last move, one short of the delay of 300.
    c.debouncer()->advance(199);
    // Short of the delay nothing is applied: the debouncer still holds it and no call went out.
    QCOMPARE(c.debouncer()->pending(), !applied.isEmpty());
    QCOMPARE(appliedSpy.count(), 0);
    QCOMPARE(calls(_log, "session_set_fluxen_option").size(), before);
    // The 300th millisecond: the debouncer lets go at once, while the write and the signal follow
    // on later turns and are therefore waited for.
    c.debouncer()->advance(1);
    QCOMPARE(c.debouncer()->pending(), false);
    QTRY_COMPARE_WITH_TIMEOUT(appliedSpy.count(), applied.size(), 15000);
    // Collects the percents written since the start of the moves by skipping the first "before"
    // entries of the log, so the values and their order are checked, not just their number.
    const auto storedSince = [&] {
        QStringList got;
        const auto all = calls(_log, "session_set_fluxen_option");
        for (int i = before; i < all.size(); ++i)
            got << QString::fromStdString(all[i]["args"].value("v", ""));
        return got;
    };
    QTRY_COMPARE_WITH_TIMEOUT(storedSince(), applied, 15000);
    if (!applied.isEmpty())
        QTRY_COMPARE(vm::waitFor(bind().sessionGetViewStyle(ffi.sessionId)).value_or(QString()), QStringLiteral("custom"));
    closeTab(peer);
}

// Each row is one reason for the menu to hide or to offer an entry. The letters in "entries"
// follow the order in which resolutionMenu() builds them, so "od" is the original entry with a
// divider.
void TstToolbarDisplayMenu::resolutionMenu_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<QList<vm::Display>>("displays");
    QTest::addColumn<QList<QSize>>("listed");
    QTest::addColumn<QSize>("local"); // invalid: none
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("entries"); // o fit, f fit-local, c custom, d divider
    QTest::addColumn<QString>("group");
    const QList<QSize> two {{1920, 1080}, {1280, 720}};
    // With -1 no single display is chosen, so there is nothing whose resolution could be changed.
    QTest::newRow("all displays") << -1 << QList<vm::Display> {disp(1920, 1080)} << two << QSize() << false << "" << "";
    // The only listed size is the one in use, so the menu would offer no choice and is hidden.
    QTest::newRow("one listed") << 0 << QList<vm::Display> {disp(1920, 1080)} << QList<QSize> {{1920, 1080}} << QSize()
                                << false << "" << "";
    // An original size of 0 x 0 marks the virtual display. It gets the custom entry, and so the
    // menu is shown although the peer listed no size at all.
    QTest::newRow("virtual with an empty list")
        << 0 << QList<vm::Display> {disp(1920, 1080, 0, 0)} << QList<QSize> {} << QSize() << true << "cd" << "1920x1080";
    // The marked size is the streamed one divided by the scale: 3840 / 2 by 2160 / 2. That equals
    // the original size, so no original entry is offered.
    QTest::newRow("scale 2 at 3840x2160 marks 1920x1080")
        << 0 << QList<vm::Display> {disp(3840, 2160, 1920, 1080, 2)} << QList<QSize> {{3840, 2160}, {1920, 1080}}
        << QSize() << true << "" << "1920x1080";
    QTest::newRow("original not listed: only the divider")
        << 0 << QList<vm::Display> {disp(1280, 720, 2560, 1440)} << two << QSize() << true << "d" << "1280x720";
    // The peer can go back to 1920x1080 because that size is in its list; the row above has an
    // original size of 2560x1440 that is not.
    QTest::newRow("original listed") << 0 << QList<vm::Display> {disp(1280, 720, 1920, 1080)} << two << QSize() << true
                                     << "od" << "1280x720";
    // The local size differs from the one in use and is listed, so fitting to it is offered. The
    // original size is left at -1 and adds nothing.
    QTest::newRow("fit local") << 0 << QList<vm::Display> {disp(1920, 1080)} << two << QSize(1280, 720) << true << "fd"
                               << "1920x1080";
    // Fitting would change nothing here, so neither the entry nor its divider appears.
    QTest::newRow("already at the local size") << 0 << QList<vm::Display> {disp(1920, 1080)} << two << QSize(1920, 1080)
                                               << true << "" << "1920x1080";
}

// Builds the inputs by hand, with no session behind them, and compares the resulting model with
// the row.
void TstToolbarDisplayMenu::resolutionMenu()
{
    QFETCH(int, current);
    QFETCH(QList<vm::Display>, displays);
    QFETCH(QList<QSize>, listed);
    QFETCH(QSize, local);
    QFETCH(bool, shown);
    QFETCH(QString, entries);
    QFETCH(QString, group);
    ResolutionInputs in;
    // The display is filled in only for a real index; for -1 it stays unset, as indexing the list
    // would run out of range.
    in.currentDisplay = current;
    if (current >= 0)
        in.display = displays[current];
    for (const QSize &s : listed)
        in.resolutions.push_back(Resolution {s.width(), s.height()});
    in.rect = displaysRectOf(std::vector<vm::Display>(displays.begin(), displays.end()), false);
    // The scale is held at 1 or more, and is 1 when no display is chosen, so the division at the
    // end can neither enlarge the size nor divide by zero.
    in.scaleOfDisplay = current >= 0 ? std::max(1.0, displays[current].scale) : 1;
    if (local.isValid())
        in.local = Resolution {local.width(), local.height()};
    const ResolutionMenuModel m = resolutionMenuModel(in);
    QCOMPARE(m.shown, shown);
    if (!shown)
        return;
    // The flags are gathered in one fixed order, so a single comparison catches a missing entry as
    // well as an extra one.
    QString got;
    if (m.originalEntry)
        got += 'o';
    if (m.fitEntry)
        got += 'f';
    if (m.customEntry)
        got += 'c';
    if (m.divider)
        got += 'd';
    QCOMPARE(got, entries);
    QCOMPARE(m.groupValue, group);
    // Choosing the marked entry asks for the size already in use.
    const auto r = resolutionOfChoice(group, {}, {});
    QVERIFY(r);
    // For the scaled row this is 3840 / 2 by 2160 / 2, so "1920x1080" must parse to exactly 1920
    // by 1080.
    QCOMPARE(QSize(r->width, r->height), QSize(int(in.rect->width() / in.scaleOfDisplay), int(in.rect->height() / in.scaleOfDisplay)));
}

// The two text fields count only when the value is "custom"; otherwise the value itself must be
// two numbers joined by "x". An invalid size in the last column means that the choice yields no
// resolution.
void TstToolbarDisplayMenu::resolutionChoice_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("w");
    QTest::addColumn<QString>("h");
    QTest::addColumn<QSize>("size"); // invalid: nothing sent
    QTest::newRow("listed") << "1280x720" << "" << "" << QSize(1280, 720);
    QTest::newRow("custom") << "custom" << "1600" << "900" << QSize(1600, 900);
    QTest::newRow("custom width 0") << "custom" << "0" << "900" << QSize();
    // Four zeros are still zero: the check has to be on the number, not on the text being "0".
    QTest::newRow("custom height 0000") << "custom" << "1600" << "0000" << QSize();
    QTest::newRow("custom empty") << "custom" << "" << "900" << QSize();
    // Exactly two parts are accepted, so this is turned down as a whole instead of being read as 1
    // by 2.
    QTest::newRow("three parts") << "1x2x3" << "" << "" << QSize();
    QTest::newRow("not a number") << "12ax720" << "" << "" << QSize();
}

void TstToolbarDisplayMenu::resolutionChoice()
{
    QFETCH(QString, value);
    QFETCH(QString, w);
    QFETCH(QString, h);
    QFETCH(QSize, size);
    const auto r = resolutionOfChoice(value, w, h);
    // A default QSize is -1 x -1 and so not valid, which lets the same column say whether a result
    // is expected and which one.
    QCOMPARE(bool(r), size.isValid());
    if (r)
        QCOMPARE(QSize(r->width, r->height), size);
}

// The description of the screen is taken whole or not at all: one missing frame, one number given
// as text or a scale of 0 gives no result, and no default is put in its place.
void TstToolbarDisplayMenu::windowInfo_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("screen");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("not JSON") << "{frame" << false;
    QTest::newRow("a list") << "[1,2]" << false;
    QTest::newRow("missing visible frame") << R"({"frame":{"l":0,"t":0,"r":10,"b":10},"scaleFactor":1})" << false;
    QTest::newRow("text numbers") << R"({"frame":{"l":"0","t":0,"r":10,"b":10},"visibleFrame":{"l":0,"t":0,"r":10,"b":10},"scaleFactor":1})"
                                  << false;
    QTest::newRow("zero scale") << R"({"frame":{"l":0,"t":0,"r":10,"b":10},"visibleFrame":{"l":0,"t":0,"r":10,"b":10},"scaleFactor":0})"
                                << false;
    // The visible frame is 40 lower than the full one, so a mix-up of the two would be noticed by
    // the test.
    QTest::newRow("good") << R"({"frame":{"l":0,"t":0,"r":1920,"b":1080},"visibleFrame":{"l":0,"t":0,"r":1920,"b":1040},"scaleFactor":1.5})"
                          << true;
}

void TstToolbarDisplayMenu::windowInfo()
{
    QFETCH(QString, text);
    QFETCH(bool, screen);
    const auto s = parseWindowInfo(text);
    QCOMPARE(bool(s), screen);
    if (s) {
        // Fixed numbers suffice, since "good" is the only row that gets this far.
        QCOMPARE(s->visibleFrame, QRectF(0, 0, 1920, 1040));
        QCOMPARE(s->scaleFactor, 1.5);
    }
}

// The first three rows look only at whether the display fits, the others also at the new window
// frame. A fit has to be strictly smaller than the screen in both directions, since an equal width
// is already refused.
void TstToolbarDisplayMenu::adjustWindow_data()
{
    QTest::addColumn<QSizeF>("required");
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QRectF>("window");
    QTest::addColumn<QRectF>("expected");
    // Visible frame 1920 x 1040, full frame 1920 x 1080.
    QTest::newRow("equal width: no entry") << QSizeF(1920, 500) << false << false << QRectF() << QRectF();
    QTest::newRow("equal height in full screen: no entry") << QSizeF(500, 1080) << true << false << QRectF() << QRectF();
    // 1060 is more than the visible 1040 but less than the full 1080, so it fits only because full
    // screen is measured against the full frame.
    QTest::newRow("full screen bounds") << QSizeF(500, 1060) << true << true << QRectF() << QRectF();
    // The new size is 800 + 4 by 600 + 4. The centre stays where it was: 400 + (1004 - 804) / 2 =
    // 500 and 200 + (704 - 604) / 2 = 250.
    QTest::newRow("centred") << QSizeF(800, 600) << false << true << QRectF(400, 200, 1004, 704)
                             << QRectF(500, 250, 804, 604);
    // Keeping the centre would give 1300, 650 and a right edge at 2104. The frame is moved back to
    // end at the visible edges: 1920 - 804 = 1116 and 1040 - 604 = 436.
    QTest::newRow("beyond the bottom right: moved up and left")
        << QSizeF(800, 600) << false << true << QRectF(1500, 800, 404, 304) << QRectF(1116, 436, 804, 604);
    // The window is larger than the screen, so not every edge can be kept inside. The right and
    // bottom ones are: 1920 - 2404 = -484 and 1040 - 1204 = -164, which leaves the top left corner
    // outside. The frame is computed even though the fit says no.
    QTest::newRow("oversize: right and bottom edges win")
        << QSizeF(2400, 1200) << false << false << QRectF(0, 0, 1004, 704) << QRectF(-484, -164, 2404, 1204);
}

void TstToolbarDisplayMenu::adjustWindow()
{
    QFETCH(QSizeF, required);
    QFETCH(bool, fullscreen);
    QFETCH(bool, fits);
    QFETCH(QRectF, window);
    QFETCH(QRectF, expected);
    const AdjustorScreen s {QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040), 1};
    QCOMPARE(windowFitsScreen(s, fullscreen, required.width(), required.height()), fits);
    // Rows without a window frame have nothing more to compare once the fit is checked.
    if (window.isNull())
        return;
    // The display at scale 1 with no edges: the frame is the display plus the window's extra 4.
    const QSizeF view(window.width() - 4, window.height() - 4);
    const QRectF got = adjustedWindowFrame(window, view, 1, required.width(), required.height(), 1, 0, 0, 0, 0,
                                           s.visibleFrame);
    QCOMPARE(got, expected);
}

// "read" tells an unreadable answer from one that was read and has no codec on. The row with only
// vp9 is of the second kind: a result exists, with all four flags false.
void TstToolbarDisplayMenu::codecGate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("on");
    QTest::newRow("all four") << R"({"vp8":true,"av1":true,"h264":true,"h265":true})" << true << "vp8 av1 h264 h265";
    QTest::newRow("missing keys are false") << R"({"h264":true})" << true << "h264";
    QTest::newRow("only vp9") << R"({"vp8":false,"av1":false,"h264":false,"h265":false})" << true << "";
    QTest::newRow("not an object") << "[true]" << false << "";
    // One value of the wrong type rejects the whole answer, while a key that is missing just
    // counts as false.
    QTest::newRow("not a boolean") << R"({"vp8":"yes"})" << false << "";
    QTest::newRow("empty") << "" << false << "";
}

void TstToolbarDisplayMenu::codecGate()
{
    QFETCH(QString, text);
    QFETCH(bool, read);
    QFETCH(QString, on);
    const auto c = parseAlternativeCodecs(text);
    QCOMPARE(bool(c), read);
    if (!c)
        return;
    QStringList got;
    // The names are collected in this fixed order, whatever the order of the keys in the text.
    for (auto [n, v] : {std::pair {"vp8", c->vp8}, {"av1", c->av1}, {"h264", c->h264}, {"h265", c->h265}})
        if (v)
            got << n;
    QCOMPARE(got.join(' '), on);
}

// Checks the codec list against what the peer in the world file can do, then the order in which a
// choice is stored and applied, and last that a peer with none of the four codecs gets an empty
// list.
void TstToolbarDisplayMenu::codecMenuFromTheCore()
{
    RemoteToolbar *tb = open("peerCodec");
    QVERIFY(tb);
    FFI &ffi = page("peerCodec")->ffi();
    // Stores "auto" explicitly, so that the marked entry does not hang on a default.
    vm::waitFor(bind().sessionPeerOption(ffi.sessionId, QStringLiteral("codec-preference"), QStringLiteral("auto")));
    // The format in use is set by hand because the label of the automatic entry shows it in
    // brackets.
    ffi.qualityMonitorModel.data.codecFormat = QStringLiteral("VP9");
    QStringList labels;
    for (const TRadioMenu &m : vm::waitFor(toolbarCodec(&ffi)))
        labels << m.child + (m.value == m.groupValue ? "[x]" : "");
    // av1 and h265 are off for this peer and so missing here, while VP9 is listed although the
    // world file does not name it.
    QCOMPARE(labels, QStringList({"Auto (VP9)[x]", "VP8", "VP9", "H264"}));
    // A choice is stored with the peer before the core applies it.
    const auto list = vm::waitFor(toolbarCodec(&ffi));
    // Index 2 is VP9 in the list just checked. The callback is called directly, without a menu.
    list[2].onChanged(list[2].value);
    QTRY_COMPARE(calls(_log, "session_change_prefer_codec").size(), 1);
    // Read as soon as the core's call is seen in the log: the option must already hold "vp9" by
    // then, or the core would have applied the codec before it was stored.
    QCOMPARE(vm::waitFor(bind().sessionGetOption(ffi.sessionId, QStringLiteral("codec-preference"))).value_or(QString()),
             QStringLiteral("vp9"));
    closeTab("peerCodec");
    RemoteToolbar *tb2 = open("peerVp9");
    QVERIFY(tb2);
    QVERIFY(vm::waitFor(toolbarCodec(&page("peerVp9")->ffi())).isEmpty());
    closeTab("peerVp9");
}

// An entry with "(off)" has no callback, so it is shown but can't be changed; "[x]" is one that is
// on. The lists are compared in order and in full.
void TstToolbarDisplayMenu::displaySwitches_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("viewOnly");
    QTest::addColumn<QStringList>("entries");
    // View-only leaves the monitor and the sound usable and disables the rest. The clipboard entry
    // also shows as ticked, though nothing set it.
    QTest::newRow("view-only") << "Windows" << "1.3.0" << true
                               << QStringList {"Show quality monitor", "Mute", "Enable file copy and paste(off)",
                                               "Disable clipboard[x](off)", "Lock after session end(off)"};
    QTest::newRow("1.2.3 Windows: file copy without asking") << "Windows" << "1.2.3" << false
                                                             << QStringList {"Show quality monitor", "Mute",
                                                                             "Enable file copy and paste", "Disable clipboard",
                                                                             "Lock after session end"};
    QTest::newRow("1.2.3 Linux: no file copy") << "Linux" << "1.2.3" << false
                                               << QStringList {"Show quality monitor", "Mute", "Disable clipboard",
                                                               "Lock after session end"};
    QTest::newRow("Android: no lock") << "Android" << "1.3.0" << false
                                      << QStringList {"Show quality monitor", "Mute", "Enable file copy and paste",
                                                      "Disable clipboard"};
}

// Sets every field the entries depend on for each row, since all rows share the one session object
// and would otherwise inherit values from the row before.
void TstToolbarDisplayMenu::displaySwitches()
{
    QFETCH(QString, platform);
    QFETCH(QString, version);
    QFETCH(bool, viewOnly);
    QFETCH(QStringList, entries);
    auto &fm = _ffi->ffiModel;
    fm.pi.platform = platform;
    fm.pi.version = version;
    fm.pi.isSupportMultiUiSession = false;
    fm.pi.platformAdditions = Json {{"has_file_clipboard", true}};
    fm.viewOnly = viewOnly;
    // An empty permission map gives every row the same start.
    fm.permissions->clear();
    QStringList got;
    for (const TToggleMenu &m : vm::waitFor(toolbarDisplayToggle(_ffi->id, _ffi)))
        got << m.child + (m.value ? "[x]" : "") + (m.onChanged ? "" : "(off)");
    // Put back before the comparison, because a failing QCOMPARE leaves the function and would
    // hand a view-only session on.
    fm.viewOnly = false;
    QCOMPARE(got, entries);
}

// Goes through the menu as a person would: choose the custom scale, find the slider in the menu
// that is still open, move it, and check that only the percent is written from then on.
void TstToolbarDisplayMenu::scaleCustomKeepsTheMenuOpen()
{
    RemoteToolbar *tb = open("peerCustom");
    QVERIFY(tb);
    PopupMenuRoute *menu = openMenu(tb, QStringLiteral("Display Settings"));
    QVERIFY(menu);
    // Taken after the menu has opened, so that only writes made by the choice itself are counted.
    const int styleWrites = calls(_log, "session_set_view_style").size();
    ToolbarMenuRow *custom = rowNamed(menu, QStringLiteral("Scale custom"));
    QVERIFY(custom);
    QVERIFY(!custom->marked());
    custom->activate();
    QTRY_COMPARE(calls(_log, "session_set_view_style").size(), styleWrites + 1);
    QCOMPARE(calls(_log, "session_set_view_style").last()["args"]["value"], Json("custom"));
    // The menu stays open and is rebuilt with the custom-scale controls.
    auto *button = qobject_cast<_IconSubmenuButton *>(tb->menuBarButton(QStringLiteral("Display Settings")));
    QVERIFY(button->openMenu());
    _CustomScaleMenuControls *controls = nullptr;
    QTRY_VERIFY((controls = button->openMenu()->menu()->findChild<_CustomScaleMenuControls *>()));
    QTRY_VERIFY(rowNamed(button->openMenu(), QStringLiteral("Scale custom"))->marked());
    QCOMPARE(controls->slider()->accessibleName(), QStringLiteral("Custom scale slider"));
    // Three quick moves: one stored percent, and the view style is not written again.
    const int percentWrites = calls(_log, "session_set_fluxen_option").size();
    // The moves are 50 ms apart, well inside the delay of 300 ms, so each replaces the one before
    // and only 600 is left to be stored.
    for (int v : {400, 500, 600}) {
        controls->slider()->setValue(v);
        controls->controls()->debouncer()->advance(50);
    }
    controls->controls()->debouncer()->advance(300);
    QTRY_COMPARE(calls(_log, "session_set_fluxen_option").size(), percentWrites + 1);
    // The slider counts in 995 steps, one for each percent between 5 and 1000. Step 600 is
    // position 0.603, which maps to 464 %.
    QCOMPARE(calls(_log, "session_set_fluxen_option").last()["args"]["v"],
             Json(QString::number(_mapPosToPercent(600 / 995.0)).toStdString()));
    // A write that must not happen can't be waited for, so it is given some real time to turn up
    // before the count is checked.
    QTest::qWait(100);
    QCOMPARE(calls(_log, "session_set_view_style").size(), styleWrites + 1);
    button->openMenu()->pop();
    closeTab("peerCustom");
}

// Follows one change of resolution all the way: from the nested menu to the core's arguments, back
// as the display's new size, and into the mark of the menu opened next.
void TstToolbarDisplayMenu::resolutionChangeReachesThePeer()
{
    RemoteToolbar *tb = open("peerRes");
    QVERIFY(tb);
    FFI &ffi = page("peerRes")->ffi();
    PopupMenuRoute *menu = openMenu(tb, QStringLiteral("Display Settings"));
    QVERIFY(menu);
    ToolbarMenuRow *res = rowNamed(menu, QStringLiteral("Resolution"));
    QVERIFY(res);
    res->activate();
    PopupMenuRoute *nested = openNestedMenu(res);
    QVERIFY(nested);
    QCOMPARE(rowsOf(nested), QStringList({"1920x1080[x]", "1280x720"}));
    rowNamed(nested, QStringLiteral("1280x720"))->activate();
    // Compares with an absolute 1: no other test may send a change of resolution before this one.
    QTRY_COMPARE(calls(_log, "session_change_resolution").size(), 1);
    const Json args = calls(_log, "session_change_resolution").last()["args"];
    QCOMPARE(args["display"], Json(0));
    QCOMPARE(args["width"], Json(1280));
    QCOMPARE(args["height"], Json(720));
    // The peer streams the display at its new size and keeps the original one.
    QTRY_COMPARE(ffi.ffiModel.pi.displays[0].width, 1280);
    QCOMPARE(ffi.ffiModel.pi.displays[0].originalWidth, 1920);
    // The marked entry is the size in use now; choosing it sends nothing.
    menu = openMenu(tb, QStringLiteral("Display Settings"));
    QVERIFY(menu);
    res = rowNamed(menu, QStringLiteral("Resolution"));
    res->activate();
    nested = openNestedMenu(res);
    // Only the last two rows are compared. The size now differs from the original 1920x1080, which
    // adds an entry for going back above the listed sizes.
    QTRY_COMPARE(rowsOf(nested).mid(rowsOf(nested).size() - 2), QStringList({"1920x1080", "1280x720[x]"}));
    rowNamed(nested, QStringLiteral("1280x720"))->activate();
    QTest::qWait(100);
    QCOMPARE(calls(_log, "session_change_resolution").size(), 1);
    closeTab("peerRes");
}

// Each row is a peer and a local input source with the complete list of rows, in order. What
// varies is the modes the peer supports, its platform and its version; the rows from "Reverse
// mouse wheel" down are the same for all.
void TstToolbarDisplayMenu::keyboardMenu_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("Windows peer")
        << "peerKb" << "Input source 1"
        << QStringList {"Legacy mode", "Map mode[x]", "Translate mode beta", "Input source 1[x]", "Input source 2",
                        "View Mode", "Show my cursor", "Reverse mouse wheel", "Swap left and right mouse buttons", "Trackpad speed"};
    // The same kind of peer as above, yet only one mode is left: with this source the menu offers
    // the preferred mode alone.
    QTest::newRow("input source 2 prefers map") << "peerKb2" << "Input source 2"
                                                << QStringList {"Map mode[x]", "Input source 1", "Input source 2[x]",
                                                                "View Mode", "Show my cursor", "Reverse mouse wheel",
                                                                "Swap left and right mouse buttons", "Trackpad speed"};
    // The peer supports legacy and translate. Without map the choice falls on legacy, and
    // translate is not offered beside it.
    QTest::newRow("input source 2 without map: legacy")
        << "peerLT" << "Input source 2"
        << QStringList {"Legacy mode[x]", "Input source 1", "Input source 2[x]", "View Mode", "Show my cursor",
                        "Reverse mouse wheel", "Swap left and right mouse buttons", "Trackpad speed"};
    // Neither map nor legacy: no mode is preferred, the supported one is offered.
    QTest::newRow("input source 2 with translate only")
        << "peerT" << "Input source 2"
        << QStringList {"Translate mode beta", "Input source 1", "Input source 2[x]", "View Mode", "Show my cursor",
                        "Reverse mouse wheel", "Swap left and right mouse buttons", "Trackpad speed"};
    QTest::newRow("Wayland: map only") << "peerWay" << "Input source 1"
                                       << QStringList {"Map mode[x]", "Input source 1[x]", "Input source 2", "View Mode",
                                                       "Show my cursor", "Reverse mouse wheel", "Swap left and right mouse buttons",
                                                       "Trackpad speed"};
    // A Mac OS peer adds two rows to the default list: the keyboard type after the modes and the
    // key swap after the cursor entry.
    QTest::newRow("Mac OS: keyboard type and swap key")
        << "peerMac" << "Input source 1"
        << QStringList {"Legacy mode", "Map mode[x]", "Translate mode beta", "Local keyboard type:", "Input source 1[x]",
                        "Input source 2", "View Mode", "Show my cursor", "Swap control-command key",
                        "Reverse mouse wheel", "Swap left and right mouse buttons", "Trackpad speed"};
    QTest::newRow("before 1.2.0: view mode disabled")
        << "peerOld" << "Input source 1"
        << QStringList {"Legacy mode", "Map mode[x]", "Translate mode beta", "Input source 1[x]", "Input source 2",
                        "View Mode(off)", "Show my cursor", "Reverse mouse wheel", "Swap left and right mouse buttons",
                        "Trackpad speed"};
}

void TstToolbarDisplayMenu::keyboardMenu()
{
    QFETCH(QString, peer);
    QFETCH(QString, source);
    QFETCH(QStringList, rows);
    RemoteToolbar *tb = open(peer);
    QVERIFY(tb);
    // The order is needed: the core gets the source first, then the global state is asked for it.
    // The other way round, the menu could still show the source of the previous row.
    vm::waitFor(bind().mainSetInputSource(page(peer)->ffi().sessionId, source));
    stateGlobal().getInputSource(true);
    // The Mac OS chooser may be up; it is not what this looks at.
    page(peer)->ffi().dialogManager()->dismissAll();
    PopupMenuRoute *menu = openMenu(tb, QStringLiteral("Keyboard Settings"));
    QVERIFY(menu);
    // The keyboard type's row also carries text after its colon. It is cut off there, so the
    // comparison does not depend on which type is stored.
    QStringList got = rowsOf(menu);
    for (QString &r : got)
        if (r.startsWith(QLatin1String("Local keyboard type:")))
            r = QStringLiteral("Local keyboard type:");
    // A failed comparison of lists names just the first difference, so the whole list is printed
    // as well.
    if (got != rows)
        qWarning().noquote() << got.join(" | ");
    QCOMPARE(got, rows);
    menu->pop();
    closeTab(peer);
}

// Must run before the slow-core test: it expects no stored type at its start and exactly one call
// that stores one, and the other test stores types too.
void TstToolbarDisplayMenu::keyboardTypeChooserAtFirstFrame()
{
    // Windows controlling a Mac OS peer with no stored type: the chooser comes with the picture.
    // A chooser of an earlier Mac OS tab goes with its page, a turn or more after the tab closed:
    // the one looked at here must be this tab's.
    QTRY_VERIFY_WITH_TIMEOUT(!_window->findChild<KBLayoutTypeChooser *>(), 10000);
    QVERIFY(open("peerMac2"));
    // A guarded pointer, because the chooser belongs to the page and may be deleted while the test
    // waits; it then reads as null instead of dangling.
    QPointer<KBLayoutTypeChooser> chooser;
    QTRY_VERIFY((chooser = _window->findChild<KBLayoutTypeChooser *>()));
    chooser->radio(QStringLiteral("Not ISO"))->click();
    QTRY_COMPARE(calls(_log, "set_local_kb_layout_type").size(), 1);
    QCOMPARE(calls(_log, "set_local_kb_layout_type").last()["args"]["kbLayoutType"], Json("Not ISO"));
    // Read back from the core right away, which shows that the type is stored by the click and
    // does not wait for the dialog to close.
    QCOMPARE(bind().getLocalKbLayoutType(), QStringLiteral("Not ISO"));
    // Stored at once; the dialog stays open with the choice marked until Close.
    QTRY_VERIFY(chooser && chooser->radio(QStringLiteral("Not ISO"))->isChecked());
    QVERIFY(!chooser->radio(QStringLiteral("ISO"))->isChecked());
    QVERIFY(_window->findChild<KBLayoutTypeChooser *>());
    page("peerMac2")->ffi().dialogManager()->dismissAll();
    closeTab("peerMac2");
    // A stored type asks nothing the next time.
    QVERIFY(open("peerMac3"));
    // Half a second of frames in which a chooser could still come up. The type is not stored per
    // peer, so a Mac OS peer never seen before asks nothing either.
    QTest::qWait(500);
    QVERIFY(!_window->findChild<KBLayoutTypeChooser *>());
    closeTab("peerMac3");
}

void TstToolbarDisplayMenu::keyboardTypeChooserOutlastsASlowCore()
{
    // A loaded machine's core answers the peer's touch-mode option late: frames come while the
    // peer's information is still being handled, and the first of them brings the chooser. The
    // end of that handling must not make a later frame another first picture, which would take
    // the tab's dialogs away, the chooser the person is answering among them.
    QTRY_VERIFY_WITH_TIMEOUT(!_window->findChild<KBLayoutTypeChooser *>(), 10000);
    vm::waitFor(bind().setLocalKbLayoutType(QString())); // no type stored yet: the chooser is asked
    // Each read of a session option now takes 3 seconds, which leaves room for the first frame
    // before the peer's information is handled.
    QVERIFY(!testsupport::simctl({"delay", "session_get_option", "3000"}).isNull());
    // A failing check leaves the function early; without the guard every later test would run with
    // the slow core.
    auto undelay = qScopeGuard([] { testsupport::simctl({"delay", "session_get_option", "0"}); });
    const QString peer = QStringLiteral("peerMacSlow");
    // The information's handling reads the view-only toggle as soon as the answer is in.
    const auto viewOnlyReads = [&] {
        int n = 0;
        for (const Json &c : calls(_log, "session_get_toggle_option_sync"))
            if (c["args"].value("arg", "") == "view-only")
                ++n;
        return n;
    };
    const int readsBefore = viewOnlyReads();
    // The tab is asked for directly and not through open(), which would return only once the
    // toolbar is up, and that is after the slow reads this test wants to look into.
    Json b = Json::object();
    b["id"] = peer.toStdString();
    vm::waitFor(VelmoranMultiWindowManager::instance().handleMethod(0, QStringLiteral("new_remote_desktop"), Json(b.dump())));
    QPointer<KBLayoutTypeChooser> chooser;
    QTRY_VERIFY_WITH_TIMEOUT((chooser = _window->findChild<KBLayoutTypeChooser *>()), 15000);
    // Guards the test's own premise: if the answer came before the chooser, the rest would pass
    // without having tried anything.
    QVERIFY2(viewOnlyReads() == readsBefore, "the chooser came only after the touch-mode answer: nothing to look at");
    RemotePage *p = page(peer);
    QVERIFY(p);
    chooser->radio(QStringLiteral("Not ISO"))->click();
    // The handling goes on only now, with the chooser already up and answered.
    QTRY_COMPARE_WITH_TIMEOUT(viewOnlyReads(), readsBefore + 1, 15000);
    testsupport::simctl({"delay", "session_get_option", "0"}); // the rest need not wait
    // Frames after the handling's end: any of them would have been the second first picture.
    QSignalSpy frames(&p->ffi().imageModel, &ImageModel::changed);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 5, 15000);
    QVERIFY2(chooser, "the chooser went with a later frame");
    QVERIFY(chooser->isVisible());
    // Being visible is not enough, as a widget can be visible outside the window; its rectangle is
    // mapped into the window and must overlap it.
    QVERIFY(QRect(chooser->mapTo(_window, QPoint(0, 0)), chooser->size()).intersects(_window->rect()));
    QVERIFY(chooser->radio(QStringLiteral("Not ISO"))->isChecked());
    // A second chooser would mean that the question had been asked again on top of the first.
    QCOMPARE(_window->findChildren<KBLayoutTypeChooser *>().size(), 1);
    // The picture is there, and the bar comes over it (once its own slow option reads are in).
    QTRY_VERIFY_WITH_TIMEOUT(p->toolbar() && p->toolbar()->shown() && p->toolbar()->isVisible(), 15000);
    QVERIFY(chooser && chooser->isVisible());
    p->ffi().dialogManager()->dismissAll();
    closeTab(peer);
}

// Covers the two kinds of virtual display the world file sets up: one where the menu only counts
// them, one where each has a number and its own row. The rows are used without a menu and have to
// be deleted here.
void TstToolbarDisplayMenu::virtualDisplaysPlugIn()
{
    // By count: plus adds a display after the two physical ones, "Plug out all" removes it.
    QVERIFY(open("peerTess"));
    FFI &ffi = page("peerTess")->ffi();
    QCOMPARE(int(ffi.ffiModel.pi.displays.size()), 2);
    auto rows = getVirtualDisplayMenuChildren(&ffi, QStringLiteral("peerTess"));
    // value(0) gives null for an empty list, which ends in the check below and not in an access
    // out of range.
    auto *counter = qobject_cast<VirtualDisplayCountRow *>(rows.value(0));
    QVERIFY(counter);
    // With no virtual display there is none to take away, so the count can't go below zero.
    QVERIFY(!counter->minus()->isEnabled());
    counter->plus()->click();
    QTRY_COMPARE(int(ffi.ffiModel.pi.displays.size()), 3);
    QCOMPARE(ffi.ffiModel.pi.tessalineVirtualDisplayCount(), 1);
    // An original width of 0 is what makes the new display a virtual one for the resolution menu.
    QCOMPARE(ffi.ffiModel.pi.displays[2].originalWidth, 0);
    // The rows are thrown away and made again, as the count to look at is that of a menu opened
    // after the change.
    qDeleteAll(rows);
    rows = getVirtualDisplayMenuChildren(&ffi, QStringLiteral("peerTess"));
    QCOMPARE(qobject_cast<VirtualDisplayCountRow *>(rows.value(0))->countLabel()->text(), QStringLiteral("1"));
    // The last row is the one that removes them all.
    qobject_cast<ToolbarMenuRow *>(rows.last())->activate();
    QTRY_COMPARE(int(ffi.ffiModel.pi.displays.size()), 2);
    QCOMPARE(ffi.ffiModel.pi.tessalineVirtualDisplayCount(), 0);
    qDeleteAll(rows);
    closeTab("peerTess");
    // Numbered: display 3 plugged in, then out.
    QVERIFY(open("peerVelIdd"));
    FFI &v = page("peerVelIdd")->ffi();
    rows = getVirtualDisplayMenuChildren(&v, QStringLiteral("peerVelIdd"));
    // The index starts at 0 and the displays' numbers at 1, so index 2 plugs in number 3. The list
    // checked below holds that number, not a count.
    qobject_cast<ToolbarMenuRow *>(rows.value(2))->activate(); // "Virtual display 3"
    QTRY_COMPARE(int(v.ffiModel.pi.displays.size()), 3);
    QCOMPARE(v.ffiModel.pi.VelmoranVirtualDisplays(), std::vector<int>({3}));
    qDeleteAll(rows);
    rows = getVirtualDisplayMenuChildren(&v, QStringLiteral("peerVelIdd"));
    QVERIFY(qobject_cast<ToolbarMenuRow *>(rows.value(2))->marked());
    // The same row works as a switch: marked, it takes the display out again.
    qobject_cast<ToolbarMenuRow *>(rows.value(2))->activate();
    QTRY_COMPARE(int(v.ffiModel.pi.displays.size()), 2);
    qDeleteAll(rows);
    closeTab("peerVelIdd");
}

// The widths depend on which rows a menu has, so the display menu is measured for four kinds of
// peer and the other menus once each.
void TstToolbarDisplayMenu::everyMenuRowWhole_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("menu");
    QTest::newRow("display settings") << "peerWide1" << "Display Settings";
    QTest::newRow("display settings, numbered virtual displays") << "peerVelIdd" << "Display Settings";
    QTest::newRow("display settings, counted virtual displays") << "peerTess" << "Display Settings";
    // One display: no row of the second display's, a toggle's label is the widest.
    QTest::newRow("display settings, one display") << "peerOneDisplay" << "Display Settings";
    QTest::newRow("control actions") << "peerWide2" << "Control Actions";
    QTest::newRow("keyboard settings") << "peerWide3" << "Keyboard Settings";
    QTest::newRow("chat") << "peerWide4" << "Chat";
}

// A menu is as wide as its widest row: no row of a toolbar menu or of a submenu opened from it
// shows its text cut (a fixed-size empty item once held the whole menu at ~60 px).
void TstToolbarDisplayMenu::everyMenuRowWhole()
{
    QFETCH(QString, peer);
    QFETCH(QString, menu);
    RemoteToolbar *tb = open(peer);
    QVERIFY(tb);
    PopupMenuRoute *route = openMenu(tb, menu);
    QVERIFY(route);
    // The rows may come a little after the route. Without this wait an empty menu would pass, as
    // it has no row that could be cut.
    QTRY_VERIFY(!route->menu()->findChildren<ToolbarMenuRow *>().isEmpty());
    // One turn of the event loop, so that pending layout work is done before the widths are read.
    QTest::qWait(0);
    // Lists what is cut in all menus visible now, so it also serves once a submenu is open beside
    // its parent. A row counts as cut when it is narrower than its size hint or shows a text other
    // than its label; the list names both widths for the failure message.
    auto cut = [&] {
        QStringList out;
        for (auto *r : _window->findChildren<PopupMenuRoute *>()) {
            if (!r->isVisible())
                continue;
            for (auto *row : r->menu()->findChildren<ToolbarMenuRow *>())
                if (row->isVisible() && (row->width() < static_cast<QWidget *>(row)->sizeHint().width() || row->shownText() != row->label()))
                    out << QStringLiteral("%1 shown as \"%2\" (%3, wants %4)")
                               .arg(row->label(), row->shownText())
                               .arg(row->width())
                               .arg(static_cast<QWidget *>(row)->sizeHint().width());
            // Plain labels are measured by their text. Those that wrap are left out, since a text
            // longer than the line is normal there, and so are empty ones.
            for (auto *l : r->menu()->findChildren<QLabel *>())
                if (l->isVisible() && !l->wordWrap() && !l->text().isEmpty() &&
                    l->fontMetrics().horizontalAdvance(l->text()) > l->contentsRect().width())
                    out << QStringLiteral("label %1 (%2 px)").arg(l->text()).arg(l->contentsRect().width());
        }
        return out;
    };
    QVERIFY2(cut().isEmpty(), qPrintable(cut().join(", ")));
    // A floor of its own for the width: size hints that are all too small would pass the check
    // above.
    if (menu == "Display Settings")
        QVERIFY2(route->menu()->width() >= 120, qPrintable(QString::number(route->menu()->width())));
    // The submenus opened from it, each in turn.
    QStringList submenus;
    // A row that opens a submenu is known by the arrow character in its first label. The names are
    // kept and not the pointers, so that each row can be looked up again after other submenus have
    // opened.
    for (auto *row : route->menu()->findChildren<ToolbarMenuRow *>())
        if (row->isVisible() && row->findChild<QLabel *>() && row->findChild<QLabel *>()->text() == QStringLiteral("\u203A"))
            submenus << row->label();
    for (const QString &name : submenus) {
        ToolbarMenuRow *row = nullptr;
        for (auto *r : route->menu()->findChildren<ToolbarMenuRow *>())
            if (r->label() == name)
                row = r;
        QVERIFY(row);
        // A submenu is a further route in the window, so a growing number tells that it has
        // opened. The count is taken anew for each, since the earlier ones may still be open.
        const int before = _window->findChildren<PopupMenuRoute *>().size();
        row->activate();
        QTRY_VERIFY(_window->findChildren<PopupMenuRoute *>().size() > before);
        QTest::qWait(0);
        QVERIFY2(cut().isEmpty(), qPrintable(name + ": " + cut().join(", ")));
    }
    // All menus are closed before the tab they belong to goes.
    for (auto *r : _window->findChildren<PopupMenuRoute *>())
        r->pop();
    closeTab(peer);
}

// Supplies main() with an application object and runs initTestCase, the tests and cleanupTestCase.
// The include after it is needed because the class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_MAIN(TstToolbarDisplayMenu)
#include "tst_toolbar_display_menu.moc"
