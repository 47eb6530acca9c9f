// The display choosers of the toolbar and the privacy and virtual-display entries: the rule for
// switching displays in privacy mode, the entries by implementation list and permission, the
// virtual-display entries by driver and count, the display map's geometry, the cycle's labels,
// and on a real tab of the stand-in the switch buttons and the monitor submenu.
#include "desktop/pages/remote/remote_tab_page.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "desktop/widgets/toolbar/remote_toolbar.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"
#include "desktop/widgets/toolbar/toolbar_monitor_menu.h"
#include "desktop/widgets/toolbar/toolbar_privacy_menus.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "utils/multi_window_manager.h"
#include "utils/wait_for.h"
#include "support/test_support.h"
#include "support/window_host_fake.h"

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace vm;

namespace {
// Reads the log again from the start at each call and returns the entries for one function, oldest
// first. A log that cannot be opened gives an empty list, so a count taken before the first entry
// is simply 0.
QList<Json> calls(const QString &log, const std::string &fn)
{
    QList<Json> out;
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // Parsing is told not to throw. The empty piece after the last newline, or a line caught
        // half written, gives a discarded value that is not an object and is skipped; a repeated
        // read then finds the finished line.
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (j.is_object() && j.value("fn", "") == fn)
            out << j;
    }
    return out;
}

vm::Display disp(double x, double y, int w, int h, double scale = 1)
{
    vm::Display d;
    d.x = x;
    d.y = y;
    d.width = w;
    d.height = h;
    d.scale = scale;
    return d;
}

// Turns a menu row into one short text, so a whole menu can be compared as a list of strings and a
// failure shows which row differs. A widget of neither known kind reads as "---", which is how the
// tables write a divider.
QString rowText(QWidget *w)
{
    if (auto *r = qobject_cast<ToolbarMenuRow *>(w))
        return r->label() + (r->marked() ? "[x]" : "") + (r->isEntryEnabled() ? "" : "(off)");
    // A button in brackets is disabled: a count of 0 with the minus off gives "(-) 0 +", and a
    // count of 4 with the plus off gives "- 4 (+)".
    if (auto *c = qobject_cast<VirtualDisplayCountRow *>(w))
        return QStringLiteral("%1%2 %3 %4%5")
            .arg(c->minus()->isEnabled() ? "-" : "(-)", "", c->countLabel()->text(), "",
                 c->plus()->isEnabled() ? "+" : "(+)");
    return QStringLiteral("---");
}
} // namespace

// There are two kinds of test. The rule tests fill the bundle in _ffi by hand and call the menu
// functions directly. The others open a tab in the one shared window, press real buttons and look
// in the log for the calls that reached the session. Window, bundle, log and stored options are
// shared by all tests, so a test puts back what would disturb a later one, and calls are counted
// against a number taken just before the press.
class TstToolbarMonitorMenu : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // Lies inside the temporary folder, which is removed together with the test object.
    QString _log;
    // Handed to the window manager by address, so it is a member and lives through all the tests.
    testsupport::FakeWindowHost _host;
    ConnectionTabPage *_window = nullptr;
    FFI *_ffi = nullptr; // a bundle without a connection, for the entry rules

    // Gives null while no tab has this key, and also if the widget there is not a remote page.
    // open() relies on that while it waits.
    RemotePage *page(const QString &key) { return qobject_cast<RemotePage *>(_window->controller()->widget(key)); }
    // Opens a tab for the peer through the window manager and waits until its toolbar can be used.
    // Returns null after 15 seconds without one, so callers check the result before going on.
    RemoteToolbar *open(const QString &peer)
    {
        Json b = Json::object();
        b["id"] = peer.toStdString();
        // The arguments travel as a JSON string that holds the object's text, not as the object
        // itself, hence the dump inside another Json.
        vm::waitFor(VelmoranMultiWindowManager::instance().handleMethod(0, QStringLiteral("new_remote_desktop"), Json(b.dump())));
        RemotePage *p = nullptr;
        // The page is looked up again on every try, since it may not exist yet when the request
        // returns. The order of the conditions matters: each one guards the pointer used by the
        // next.
        if (!QTest::qWaitFor([&] { return (p = page(peer)) && p->toolbar() && p->toolbar()->shown() && p->toolbar()->isVisible(); }, 15000))
            return nullptr;
        return p->toolbar();
    }
    // The short wait lets the event loop run, so work that the closing puts off can happen before
    // the next test opens its tab.
    void closeTab(const QString &peer)
    {
        _window->controller()->closeBy(peer);
        QTest::qWait(50);
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void allowSwitchInPrivacy_data();
    void allowSwitchInPrivacy();
    void privacyEntries_data();
    void privacyEntries();
    void privacyDisplayCheck_data();
    void privacyDisplayCheck();
    void virtualDisplayEntries_data();
    void virtualDisplayEntries();
    void displayMap_data();
    void displayMap();
    void cycleLabels_data();
    void cycleLabels();
    void switchButtonsStepThroughDisplays();
    void monitorSubmenuChoosesDisplay();
    void inlineMonitorRow();
    void turnedAtSideEdges_data();
    void turnedAtSideEdges();
};

// The order counts here: the log's path is in the environment before the platform layer starts,
// and the host is set before the window is built.
void TstToolbarMonitorMenu::initTestCase()
{
    QVERIFY(_dir.isValid());
    _log = _dir.path() + "/sim.log";
    qputenv("VELMORAN_SIM_LOG", _log.toLocal8Bit());
    ToolbarDebouncer::useManualClock(true);
    vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
    // The same id is given to the window below, so a request handled for this host and the window
    // the tests look into belong together.
    _host.ownId = 3;
    VelmoranMultiWindowManager::instance().setHost(&_host);
    Json params = Json::object();
    params["windowId"] = 3;
    _window = new ConnectionTabPage(params);
    _window->resize(1200, 800);
    // A widget counts as visible only when its window is shown too, so without this open() would
    // wait for the toolbar until it timed out.
    _window->show();
    _ffi = new FFI;
    _ffi->id = QStringLiteral("rulesPeer");
    // The rule tests use what PrivacyModeState::find and CurrentDisplayState::find return for this
    // id without checking it, so the states have to exist before the first of them runs.
    initSharedStates(_ffi->id);
}

// The window goes first, because deleting it is what starts the endings waited for below. Leaving
// at once would end the program while sessions are still closing.
void TstToolbarMonitorMenu::cleanupTestCase()
{
    delete _window;
    delete _ffi;
    // The pages' sessions close, the window's close loop and the dialogs end, on later turns.
    QTRY_COMPARE_WITH_TIMEOUT(SessionPage::pendingDisposals(), 0, 10000);
    testsupport::letEndingsRun();
}

// On Windows both conditions must hold: version 1.4.8 or later, and one of the two implementations
// named in the allowed rows. Mac OS is allowed whatever the other two say, and Linux is refused
// however high the version.
void TstToolbarMonitorMenu::allowSwitchInPrivacy_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("impl");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("Windows 1.4.7 mag") << "Windows" << "1.4.7" << "privacy_mode_impl_mag" << false;
    QTest::newRow("Windows 1.4.8 mag") << "Windows" << "1.4.8" << "privacy_mode_impl_mag" << true;
    // Versions have to be compared number by number. Compared as text, "1.4.10" would sort before
    // "1.4.8" and be refused.
    QTest::newRow("Windows 1.4.10 exclude") << "Windows" << "1.4.10" << "privacy_mode_impl_exclude_from_capture" << true;
    // The version is high enough here, so the refusal can only come from the implementation.
    QTest::newRow("Windows 1.4.8 other impl") << "Windows" << "1.4.8" << "privacy_mode_impl_virtual_display" << false;
    QTest::newRow("Mac OS any") << "Mac OS" << "1.0.0" << "whatever" << true;
    QTest::newRow("Linux never") << "Linux" << "9.9.9" << "privacy_mode_impl_mag" << false;
}

// Works on a peer of its own, so the shared bundle stays as it is.
void TstToolbarMonitorMenu::allowSwitchInPrivacy()
{
    QFETCH(QString, platform);
    QFETCH(QString, version);
    QFETCH(QString, impl);
    QFETCH(bool, allowed);
    PeerInfo pi;
    pi.platform = platform;
    pi.version = version;
    QCOMPARE(allowDisplaySwitchInPrivacyMode(pi, impl), allowed);
}

// The implementation list decides the form of the menu. Without the key, or with a single pair,
// there is one general entry; two pairs give one entry each under their own labels; an empty list
// or something that is no list gives none. Permission and view-only then remove or disable
// entries.
void TstToolbarMonitorMenu::privacyEntries_data()
{
    QTest::addColumn<QString>("impls"); // JSON, or "absent"
    QTest::addColumn<int>("permission"); // -1 absent, 0 denied, 1 granted
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("viewOnly");
    QTest::addColumn<QStringList>("entries"); // label, [x] checked, (off) disabled
    const QString two = R"([["privacy_mode_impl_mag","Screen off"],["privacy_mode_impl_virtual_display","Virtual"]])";
    // A permission that is absent counts as granted: the entry is there and enabled.
    QTest::newRow("absent, off") << "absent" << -1 << "" << false << QStringList {"Privacy mode"};
    QTest::newRow("absent, on") << "absent" << 1 << "privacy_mode_impl_mag" << false << QStringList {"Privacy mode[x]"};
    QTest::newRow("empty list") << "[]" << 1 << "" << false << QStringList {};
    // The pair's own label "Screen off" is not shown, as there is nothing to choose between.
    QTest::newRow("one pair") << R"([["privacy_mode_impl_mag","Screen off"]])" << 1 << "" << false
                              << QStringList {"Privacy mode"};
    QTest::newRow("two pairs") << two << 1 << "privacy_mode_impl_virtual_display" << false
                               << QStringList {"Screen off", "Virtual[x]"};
    QTest::newRow("denied, off: nothing") << two << 0 << "" << false << QStringList {};
    // Even without permission the active mode keeps an enabled entry, so that the user can still
    // turn it off. The inactive one disappears.
    QTest::newRow("denied, on: only the active one, enabled")
        << two << 0 << "privacy_mode_impl_mag" << false << QStringList {"Screen off[x]"};
    QTest::newRow("view-only: disabled") << two << 1 << "" << true << QStringList {"Screen off(off)", "Virtual(off)"};
    QTest::newRow("view-only single: disabled") << "absent" << 1 << "" << true << QStringList {"Privacy mode(off)"};
    QTest::newRow("not a list") << R"({"a":1})" << 1 << "" << false << QStringList {};
}

void TstToolbarMonitorMenu::privacyEntries()
{
    QFETCH(QString, impls);
    QFETCH(int, permission);
    QFETCH(QString, state);
    QFETCH(bool, viewOnly);
    QFETCH(QStringList, entries);
    auto &fm = _ffi->ffiModel;
    // Replaced as a whole, so that in the "absent" rows no list from the row before is left.
    fm.pi.platformAdditions = Json::object();
    if (impls != "absent")
        fm.pi.platformAdditions["supported_privacy_mode_impl"] = Json::parse(impls.toStdString());
    // Absent and denied are different cases, so the map is emptied first and the key written only
    // when the row has a value for it.
    fm.permissions->clear();
    if (permission >= 0)
        (*fm.permissions)[QStringLiteral("privacy_mode")] = permission == 1;
    fm.viewOnly = viewOnly;
    QStringList got;
    // An entry has no flag for being disabled; a missing onChanged handler means it cannot be
    // used, and that is what "(off)" records.
    for (const TToggleMenu &m : toolbarPrivacyMode(state, _ffi))
        got << m.child + (m.value ? "[x]" : "") + (m.onChanged ? "" : "(off)");
    QCOMPARE(got, entries);
    // The bundle is shared, and view-only would disable entries in later tests.
    fm.viewOnly = false;
}

// Turning the mode off passes in any case. Turning it on while another display than the first is
// shown passes only if the peer allows switching displays in privacy mode, by the same rule as in
// allowSwitchInPrivacy.
void TstToolbarMonitorMenu::privacyDisplayCheck_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("currentDisplay");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("passes");
    QTest::newRow("turning off always") << "Linux" << "1.4.0" << 1 << false << true;
    QTest::newRow("second display, no switching") << "Linux" << "1.4.0" << 1 << true << false;
    // The test always asks for privacy_mode_impl_mag, which together with 1.4.8 fulfils the
    // Windows rule. The row above differs in platform and version and is refused.
    QTest::newRow("second display, Windows 1.4.8") << "Windows" << "1.4.8" << 1 << true << true;
    QTest::newRow("first display, not multi-UI") << "Linux" << "1.4.0" << 0 << true << true;
}

void TstToolbarMonitorMenu::privacyDisplayCheck()
{
    QFETCH(QString, platform);
    QFETCH(QString, version);
    QFETCH(int, currentDisplay);
    QFETCH(bool, on);
    QFETCH(bool, passes);
    // A reference, so that the values land in the bundle the function reads. A copy would leave
    // the check looking at the old peer.
    auto &pi = _ffi->ffiModel.pi;
    pi.platform = platform;
    pi.version = version;
    pi.currentDisplay = currentDisplay;
    QCOMPARE(privacyModeDisplayCheck(_ffi, QStringLiteral("privacy_mode_impl_mag"), on), passes);
    pi.currentDisplay = 0;
}

// One driver reports a list of plugged display numbers and gets four entries that can be ticked;
// the other reports a count and gets one row with minus and plus. Both end with a divider and
// "Plug out all". A peer that is not an installed Windows one, or a driver that is not known, gets
// no rows at all.
void TstToolbarMonitorMenu::virtualDisplayEntries_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("additions");
    QTest::addColumn<QString>("privacy");
    QTest::addColumn<QStringList>("rows");
    // The list holds display numbers counted from 1, not positions: [2] ticks "Virtual display 2".
    QTest::newRow("velmoran, 2 plugged")
        << "Windows" << R"({"is_installed":true,"idd_impl":"velmoran_idd","velmoran_virtual_displays":[2]})" << ""
        << QStringList {"Virtual display 1", "Virtual display 2[x]", "Virtual display 3", "Virtual display 4", "---",
                        "Plug out all"};
    // Privacy mode disables the entries but leaves the tick, so the menu still shows what is
    // plugged in.
    QTest::newRow("velmoran in privacy mode")
        << "Windows" << R"({"is_installed":true,"idd_impl":"velmoran_idd","velmoran_virtual_displays":[1]})"
        << "privacy_mode_impl_mag"
        << QStringList {"Virtual display 1[x](off)", "Virtual display 2(off)", "Virtual display 3(off)",
                        "Virtual display 4(off)", "---", "Plug out all(off)"};
    // The count is missing from the additions and reads as 0. With nothing plugged in, both the
    // minus and "Plug out all" are disabled.
    QTest::newRow("tessaline 0") << "Windows" << R"({"is_installed":true,"idd_impl":"tessaline_idd"})" << ""
                                 << QStringList {"(-) 0 +", "---", "Plug out all(off)"};
    QTest::newRow("tessaline 2") << "Windows"
                                 << R"({"is_installed":true,"idd_impl":"tessaline_idd","tessaline_virtual_displays":2})"
                                 << "" << QStringList {"- 2 +", "---", "Plug out all"};
    // Four is the upper limit, so only the plus is disabled.
    QTest::newRow("tessaline 4") << "Windows"
                                 << R"({"is_installed":true,"idd_impl":"tessaline_idd","tessaline_virtual_displays":4})"
                                 << "" << QStringList {"- 4 (+)", "---", "Plug out all"};
    QTest::newRow("not installed") << "Windows" << R"({"is_installed":false,"idd_impl":"velmoran_idd"})" << ""
                                   << QStringList {};
    QTest::newRow("other platform") << "Linux" << R"({"idd_impl":"velmoran_idd"})" << "" << QStringList {};
    QTest::newRow("unknown driver") << "Windows" << R"({"is_installed":true,"idd_impl":"x"})" << "" << QStringList {};
}

void TstToolbarMonitorMenu::virtualDisplayEntries()
{
    QFETCH(QString, platform);
    QFETCH(QString, additions);
    QFETCH(QString, privacy);
    QFETCH(QStringList, rows);
    _ffi->ffiModel.pi.platform = platform;
    _ffi->ffiModel.pi.platformAdditions = Json::parse(additions.toStdString());
    // The privacy state is kept per peer id outside the bundle, so it is set through the shared
    // state and not passed in.
    PrivacyModeState::find(_ffi->id)->setValue(privacy);
    QStringList got;
    // The function hands the row widgets over to the caller. Each is read and then deleted here,
    // as no menu takes them.
    for (QWidget *w : getVirtualDisplayMenuChildren(_ffi, _ffi->id)) {
        got << rowText(w);
        delete w;
    }
    // Reset before the comparison, because a failing QCOMPARE returns at once and would leave the
    // peer in privacy mode for the next row.
    PrivacyModeState::find(_ffi->id)->setValue(QString());
    QCOMPARE(got, rows);
}

// The displays are shrunk by one common factor so that the tallest extent takes 0.75 of a height
// of 32, with a margin of 4 around them. For 1080 that is 24, and 24 + 2 * 4 gives back 32.
void TstToolbarMonitorMenu::displayMap_data()
{
    QTest::addColumn<QList<vm::Display>>("displays");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<QList<QRectF>>("boxes");
    QTest::addColumn<QSizeF>("size");
    // 1920 + 1280 wide, 1080 high: scale 32/1080*0.75, margin 4.
    const double s = 32.0 / 1080 * 0.75;
    // The factor is about 0.0222. The first box is about 42.67 wide, so the second starts at about
    // 46.67, and the whole is 3200 * s + 8, about 79.11 wide. The lower display is 16 high and
    // keeps its place at the top.
    QTest::newRow("two side by side")
        << QList<vm::Display> {disp(0, 0, 1920, 1080), disp(1920, 0, 1280, 720)} << true
        << QList<QRectF> {QRectF(4, 4, 1920 * s, 1080 * s), QRectF(1920 * s + 4, 4, 1280 * s, 720 * s)}
        << QSizeF(3200 * s + 8, 32);
    // A display at scale 2 counts at half its size.
    const double s2 = 32.0 / 1080 * 0.75;
    // 3840 by 2160 at scale 2 counts as 1920 by 1080, so the box is the same as for the first
    // display above.
    QTest::newRow("scaled display") << QList<vm::Display> {disp(0, 0, 3840, 2160, 2)} << true
                                    << QList<QRectF> {QRectF(4, 4, 1920 * s2, 1080 * s2)} << QSizeF(1920 * s2 + 8, 32);
    // The factor divides by the total height, so without any height there is no geometry to give.
    QTest::newRow("zero height: nothing") << QList<vm::Display> {disp(0, 0, 1920, 0)} << false << QList<QRectF> {}
                                          << QSizeF();
    QTest::newRow("no displays") << QList<vm::Display> {} << false << QList<QRectF> {} << QSizeF();
}

void TstToolbarMonitorMenu::displayMap()
{
    QFETCH(QList<vm::Display>, displays);
    QFETCH(bool, drawn);
    QFETCH(QList<QRectF>, boxes);
    QFETCH(QSizeF, size);
    const auto g = displayMapGeometry(std::vector<vm::Display>(displays.begin(), displays.end()));
    QCOMPARE(bool(g), drawn);
    // No geometry is a valid result, already checked above, and there is nothing further to
    // compare.
    if (!g)
        return;
    // The number of boxes is compared first, so the loop below cannot read past the end of the
    // shorter list.
    QCOMPARE(g->boxes.size(), boxes.size());
    for (int i = 0; i < boxes.size(); ++i) {
        // The expected numbers are built up in a different order than the function may use, so a
        // tiny rounding difference is allowed. On failure the message gives the index of the box.
        QVERIFY2(std::abs(g->boxes[i].left() - boxes[i].left()) < 1e-9, qPrintable(QString::number(i)));
        QVERIFY(std::abs(g->boxes[i].top() - boxes[i].top()) < 1e-9);
        QVERIFY(std::abs(g->boxes[i].width() - boxes[i].width()) < 1e-9);
        QVERIFY(std::abs(g->boxes[i].height() - boxes[i].height()) < 1e-9);
    }
    QVERIFY(std::abs(g->size.width() - size.width()) < 1e-9);
    QVERIFY(std::abs(g->size.height() - size.height()) < 1e-9);
}

// The current display is counted from 0 and shown from 1, so 1 of 3 displays reads "2" and
// "(2/3)". An index outside the list, whether -1 for all displays or one that has gone, shows as
// "*".
void TstToolbarMonitorMenu::cycleLabels_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("first of two") << 2 << 0 << "1" << "Switch display (1/2)";
    QTest::newRow("second of three") << 3 << 1 << "2" << "Switch display (2/3)";
    QTest::newRow("all displays") << 2 << -1 << "*" << "Switch display (*/2)";
    QTest::newRow("gone display") << 2 << 5 << "*" << "Switch display (*/2)";
}

void TstToolbarMonitorMenu::cycleLabels()
{
    QFETCH(int, count);
    QFETCH(int, current);
    QFETCH(QString, label);
    QFETCH(QString, tooltip);
    std::vector<vm::Display> ds;
    // The displays stand side by side, each 100 wide. Only their number matters to the labels.
    for (int i = 0; i < count; ++i)
        ds.push_back(disp(i * 100, 0, 100, 100));
    _ffi->ffiModel.pi.setDisplays(ds);
    // The cycle gets the number of displays from the peer and the current one from the shared
    // state, so both are set before it is built.
    CurrentDisplayState::find(_ffi->id)->setValue(current);
    _MonitorCycle c(_ffi->id, _ffi);
    QCOMPARE(c.label(), label);
    QCOMPARE(c.tooltip(), tooltip);
    CurrentDisplayState::find(_ffi->id)->setValue(0);
}

// Goes from the bar's own button to the logged session call and back to the rebuilt bar, and then
// checks the second switch on the collapsed handle.
void TstToolbarMonitorMenu::switchButtonsStepThroughDisplays()
{
    // Set before the tab is opened, so the bar has the switch from the start.
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-monitor-switch-main-toolbar"), QStringLiteral("Y")));
    RemoteToolbar *tb = open("peerCycle");
    QVERIFY(tb);
    // The stand-in's peer has two displays: the bar's switch and the monitor submenu are there.
    QVERIFY(tb->menuBarItems().contains(QStringLiteral("Select Monitor")));
    auto *sw = tb->findChild<MonitorSwitchButton *>(QStringLiteral("vmMainMonitorSwitch"));
    QVERIFY(sw);
    QCOMPARE(sw->label(), QStringLiteral("1"));
    // The log is common to all tests, so only the growth from here on says anything about this
    // press.
    const int before = calls(_log, "session_switch_display").size();
    sw->press();
    // The call reaches the log some time after the press, so the count is polled instead of being
    // read once.
    QTRY_COMPARE(calls(_log, "session_switch_display").size(), before + 1);
    // The value is a list of display indexes counted from 0: the button that showed "1" asks for
    // display 1, the second one.
    QCOMPARE(calls(_log, "session_switch_display").last()["args"]["value"], Json::array({1}));
    // The bar is rebuilt with the new current display; the next press wraps to the first.
    QTRY_COMPARE(tb->findChild<MonitorSwitchButton *>(QStringLiteral("vmMainMonitorSwitch"))->label(), QStringLiteral("2"));
    // The button is looked up again because the old pointer may belong to a button that the
    // rebuild has removed.
    tb->findChild<MonitorSwitchButton *>(QStringLiteral("vmMainMonitorSwitch"))->press();
    QTRY_COMPARE(calls(_log, "session_switch_display").size(), before + 2);
    QCOMPARE(calls(_log, "session_switch_display").last()["args"]["value"], Json::array({0}));
    // Collapsed, the handle's switch needs the second option as well.
    QVERIFY(!tb->findChild<MonitorSwitchButton *>(QStringLiteral("vmMinimizedMonitorSwitch")));
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-monitor-switch-min-toolbar"), QStringLiteral("Y")));
    tb->state().collapse.setValue(true);
    QTRY_VERIFY(tb->findChild<MonitorSwitchButton *>(QStringLiteral("vmMinimizedMonitorSwitch")));
    // The bar is opened out again and both options are emptied, so that later tests start from the
    // usual toolbar.
    tb->state().collapse.setValue(false);
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-monitor-switch-main-toolbar"), QString()));
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-monitor-switch-min-toolbar"), QString()));
    closeTab("peerCycle");
}

// Covers two presses in the submenu: one on the display already shown, which must send nothing,
// and one on the other display, which must send one call.
void TstToolbarMonitorMenu::monitorSubmenuChoosesDisplay()
{
    RemoteToolbar *tb = open("peerMonitors");
    QVERIFY(tb);
    auto *opener = qobject_cast<_IconSubmenuButton *>(tb->menuBarButton(QStringLiteral("Select Monitor")));
    QVERIFY(opener);
    opener->press();
    // The menu appears on a later turn of the event loop, so its contents may be read only after
    // this wait.
    QTRY_VERIFY(opener->openMenu());
    QList<MonitorButton *> buttons = opener->openMenu()->menu()->findChildren<MonitorButton *>();
    // The buttons are listed by display index, with -1 for all displays. Their order matters
    // below, where buttons are picked by position.
    QStringList displays;
    for (auto *b : buttons)
        displays << QString::number(b->display());
    // The stand-in's default peer supports multi-UI sessions: the all-displays button comes last.
    QCOMPARE(displays, QStringList({"0", "1", "-1"}));
    QCOMPARE(buttons[1]->toolTip(), QStringLiteral("Monitor #2"));
    // Pressing the current display does nothing but close the menu.
    const int before = calls(_log, "session_switch_display").size();
    buttons[0]->press();
    QTRY_VERIFY(!opener->openMenu());
    // A call that must not happen cannot be waited for, so the test gives a wrong one 100 ms to
    // show up in the log before it compares.
    QTest::qWait(100);
    QCOMPARE(calls(_log, "session_switch_display").size(), before);
    // The opener is fetched from the bar again rather than kept, since the bar can be rebuilt
    // while the test runs.
    opener = qobject_cast<_IconSubmenuButton *>(tb->menuBarButton(QStringLiteral("Select Monitor")));
    opener->press();
    QTRY_VERIFY(opener->openMenu());
    opener->openMenu()->menu()->findChildren<MonitorButton *>()[1]->press();
    QTRY_COMPARE(calls(_log, "session_switch_display").size(), before + 1);
    QCOMPARE(calls(_log, "session_switch_display").last()["args"]["value"], Json::array({1}));
    closeTab("peerMonitors");
}

void TstToolbarMonitorMenu::inlineMonitorRow()
{
    // "show_monitors_toolbar": the buttons sit in the bar itself, without tooltips, and no submenu.
    vm::waitFor(bind().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QStringLiteral("Y")));
    // The option is already set at this point, so the bar is built with the inline row in place of
    // the submenu.
    RemoteToolbar *tb = open("peerInline");
    QVERIFY(tb);
    QVERIFY(!tb->menuBarItems().contains(QStringLiteral("Select Monitor")));
    QWidget *row = tb->findChild<QWidget *>(QStringLiteral("vmMonitorRowInline"));
    QVERIFY(row);
    QStringList got;
    // A button with a tooltip would get "(tip)" added and fail the comparison, so one list checks
    // both the order and the missing tooltips.
    for (auto *b : row->findChildren<MonitorButton *>())
        got << QString::number(b->display()) + (b->toolTip().isEmpty() ? "" : "(tip)");
    QCOMPARE(got, QStringList({"0", "1", "-1"}));
    const int before = calls(_log, "session_switch_display").size();
    row->findChildren<MonitorButton *>()[1]->press();
    QTRY_COMPARE(calls(_log, "session_switch_display").size(), before + 1);
    QCOMPARE(calls(_log, "session_switch_display").last()["args"]["value"], Json::array({1}));
    // Emptied again, or the tabs of later tests would have the inline row as well.
    vm::waitFor(bind().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QString()));
    closeTab("peerInline");
}



// At the side edges both forms of the monitor menu are turned: a quarter clockwise at the left
// (the row then runs top to bottom), three quarters at the right (bottom to top); the buttons'
// painting is turned with their size.
void TstToolbarMonitorMenu::turnedAtSideEdges_data()
{
    // The edge is kept as an int and cast back in the test, so the column needs no metatype of its
    // own.
    QTest::addColumn<int>("edge");
    QTest::addColumn<bool>("inlineForm");
    QTest::addColumn<int>("turns");
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("inline at the top") << int(_ToolbarEdge::top) << true << 0 << QList<int> {0, 1, -1};
    QTest::newRow("inline at the bottom") << int(_ToolbarEdge::bottom) << true << 0 << QList<int> {0, 1, -1};
    QTest::newRow("inline at the left: top to bottom") << int(_ToolbarEdge::left) << true << 1 << QList<int> {0, 1, -1};
    // The order is read from top to bottom on the screen. A row that runs upwards therefore starts
    // with the last button, -1, and ends with 0.
    QTest::newRow("inline at the right: bottom to top") << int(_ToolbarEdge::right) << true << 3 << QList<int> {-1, 1, 0};
    // The submenu form is a single button, so there is no order to check and the list stays empty.
    QTest::newRow("submenu at the top") << int(_ToolbarEdge::top) << false << 0 << QList<int> {};
    QTest::newRow("submenu at the left") << int(_ToolbarEdge::left) << false << 1 << QList<int> {};
    QTest::newRow("submenu at the right") << int(_ToolbarEdge::right) << false << 3 << QList<int> {};
}

// Builds the monitor menu straight from the bundle for one edge, without a tab, and checks three
// things: the order of the buttons, their turned size, and that the painting was turned along with
// it.
void TstToolbarMonitorMenu::turnedAtSideEdges()
{
    QFETCH(int, edge);
    QFETCH(bool, inlineForm);
    QFETCH(int, turns);
    QFETCH(QList<int>, order);
    vm::waitFor(bind().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"),
                                                inlineForm ? QStringLiteral("Y") : QString()));
    auto &pi = _ffi->ffiModel.pi;
    pi.setDisplays({disp(0, 0, 1920, 1080), disp(1920, 0, 1920, 1080)});
    // This adds the all-displays button, so the row has three buttons and a reversed order can be
    // told from the normal one.
    pi.isSupportMultiUiSession = true;
    CurrentDisplayState::find(_ffi->id)->setValue(0);
    // Built without a parent, so the pointer here has to delete it.
    std::unique_ptr<QWidget> w(buildMonitorMenu(_ffi->id, _ffi, _ToolbarEdge(edge)));
    // The option has done its work once the menu is built. It is emptied before the first check,
    // so a failure further down cannot leave it set.
    vm::waitFor(bind().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QString()));
    QVERIFY(w);
    // The widget is never shown, so its layout has to be run by hand. Otherwise the buttons would
    // have no real positions and the sorting below would mean nothing.
    w->adjustSize();
    if (w->layout())
        w->layout()->activate();
    QList<_IconMenuButton *> buttons;
    if (inlineForm) {
        for (auto *b : w->findChildren<MonitorButton *>())
            buttons << b;
        // Along the row as it stands.
        const bool side = turns % 2;
        // An odd number of quarter turns means the row runs vertically, so the buttons are sorted
        // by y; otherwise by x. Sorting by position is what makes the test see the order on the
        // screen and not the order of creation.
        std::sort(buttons.begin(), buttons.end(), [side](QWidget *a, QWidget *b) {
            return side ? a->y() < b->y() : a->x() < b->x();
        });
        QList<int> got;
        for (auto *b : buttons)
            got << static_cast<MonitorButton *>(b)->display();
        QCOMPARE(got, order);
    } else {
        // In this form the built widget is itself the button, not a container around it.
        auto *b = qobject_cast<_IconSubmenuButton *>(w.get());
        QVERIFY(b);
        buttons << b;
    }
    for (_IconMenuButton *b : buttons) {
        QCOMPARE(b->quarterTurns(), turns);
        // With the defaults this is 32 + 2 * 2 = 36 wide and 32 + 2 * 6 = 44 high. After one or
        // three quarter turns the button must measure 44 by 36.
        const QSize upright(int(b->args().width.value_or(32) + 2 * b->args().hMargin.value_or(2)),
                            int(32 + 2 * b->args().vMargin.value_or(6)));
        QCOMPARE(b->size(), turns % 2 ? upright.transposed() : upright);
    }
    // The painting is turned with the size: what is drawn keeps the margins of the turned
    // button (the upright button's vertical margins become horizontal ones).
    for (_IconMenuButton *b : buttons) {
        // Renders the button into an image without a window. The corner pixel is taken as the
        // background, which works because the margins leave the corner empty.
        const QImage shot = b->grab().toImage();
        const QRgb background = shot.pixel(0, 0);
        // Grows into the smallest rectangle that holds every pixel differing from the background.
        QRect drawn;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != background)
                    drawn |= QRect(x, y, 1, 1);
        // Without any drawn pixel the limits below would say nothing about the painting, so an
        // empty picture counts as a failure.
        QVERIFY(!drawn.isEmpty());
        const int v = int(b->args().vMargin.value_or(6));
        // One pixel of slack is allowed on each side. With a margin of 6 and a width of 44,
        // drawing may cover x 5 to 38, where exact margins would give 6 to 37. Painting left
        // upright in a turned button would spill into these margins.
        if (turns % 2)
            QVERIFY2(drawn.left() >= v - 1 && drawn.right() <= shot.width() - v, qPrintable(QStringLiteral("drawn at x %1..%2 of %3")
                         .arg(drawn.left()).arg(drawn.right()).arg(shot.width())));
        else
            QVERIFY2(drawn.top() >= v - 1 && drawn.bottom() <= shot.height() - v, qPrintable(QStringLiteral("drawn at y %1..%2 of %3")
                         .arg(drawn.top()).arg(drawn.bottom()).arg(shot.height())));
    }
}

// Widgets need a full application object, so this test uses the main with a window system, unlike
// one that checks plain functions only.
QTEST_MAIN(TstToolbarMonitorMenu)
#include "tst_toolbar_monitor_menu.moc"
