// The settings page and its controls against the stand-in core: which tabs a build shows, the
// page's registrations and jumps, the option check box's rules, the drop-down, the countdown,
// the General tab's rows and the printer choices' repair.
#include "common.h"
#include "app/app.h"
#include "common/theme.h"
#include "consts.h"
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/pages/settings/desktop_setting_page.h"
#include "desktop/pages/settings/desktop_setting_tabs.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/settings/printer_model.h"
#include "support/dialog_probe.h"
#include "support/screen_colours.h"
#include "support/test_support.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QVBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>

using namespace vm;

namespace {
QString worldPath() { return testsupport::tempDir() + QStringLiteral("/settings-world.json"); }
QString logPath() { return testsupport::tempDir() + QStringLiteral("/settings-calls.jsonl"); }

/// Runs the stand-in's control tool; its output.
QString simctl(const QStringList &args)
{
    // Blocks until the tool ends, for ten seconds at most, so a reload or an armed failure is
    // asked for before the caller's next step. What comes back is standard output alone, without
    // surrounding white space.
    QProcess p;
    p.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Replaces the whole world, not just the parts named in json: a key left out of the new text is
// gone. That is why the callers repeat the "fixed" list each time. QVERIFY in a helper returns
// from the helper only, so a failed open marks the case failed but the case itself runs on.
void writeWorld(const QByteArray &json)
{
    QFile f(worldPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
    // Closing flushes QFile's buffer; a reload asked for before that could read an empty or
    // cut-off file.
    f.close();
    simctl({QStringLiteral("reload")});
}

// mainOption reads at once, while the two setters start an asynchronous store and wait for its
// answer. A read or a new control straight after a setter therefore meets the new value.
QString mainOption(const QString &key) { return bind().mainGetOptionSync(key); }
void setMain(const QString &key, const QString &value) { vm::waitFor(bind().mainSetOption(key, value)); }
void setLocal(const QString &key, const QString &value) { vm::waitFor(bind().mainSetLocalOption(key, value)); }

using testsupport::groundOf;

template <class W>
W *findNamed(QWidget *root, const QString &name)
{
    return root->findChild<W *>(name);
}
} // namespace

// The cases share one process and one core: stored options, the registry, the theme and the world
// file outlive a case. A case that changes them has to put them back, or a later one starts from
// the wrong state.
class TestSettingsPage : public QObject {
    Q_OBJECT

private slots:
    // The world file and both environment variables are set before init starts the core, so that
    // it finds them from its first call on.
    void initTestCase()
    {
        QFile f(worldPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Two option keys are declared fixed here. The "fixed" row of checkBox needs
        // "enable-fixed", so each later world has to keep this list.
        f.write("{\"fixed\": [\"fixed-key-test\", \"enable-fixed\"]}");
        f.close();
        qputenv("VELMORAN_SIM_WORLD", worldPath().toLocal8Bit());
        qputenv("VELMORAN_SIM_LOG", logPath().toLocal8Bit());
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        // Registered once for the whole run; no case takes it out again.
        Registry::put<FFI>(std::make_shared<FFI>());
    }
    // Runs before every case and every data row. tabKeysFromCore depends on it: it writes its
    // world first and asks for tabKeys() afterwards, and keys held over from an earlier case would
    // hide the new options.
    void init() { vm::testing::resetSettingsTabKeys(); }
    // A pointer that entered a page's blocked area starts a check whose pause ends on a turn
    // after the page goes: the last case's page must get that turn before the program ends.
    void cleanupTestCase() { testsupport::letEndingsRun(); }

    // The expected lists are ordered, since a tab's position is also its page index in the
    // controller. Flags go back to their defaults before a new combination, so a row tests only
    // what it sets.
    void tabKeys_data()
    {
        QTest::addColumn<SettingsTabFlags>("flags");
        QTest::addColumn<QStringList>("keys");
        const QStringList all{"general", "safety", "network", "display", "account", "printer", "about"};
        QTest::newRow("plain") << SettingsTabFlags{} << all;
        SettingsTabFlags f;
        f.outgoingOnly = true;
        QTest::newRow("outgoing only") << f << QStringList{"general", "network", "display", "account", "printer", "about"};
        f = {};
        f.incomingOnly = true;
        // The plugin feature is on here to show that it does not bring its tab along: the expected
        // list lacks both "display" and "plugin", although the same flag alone adds "plugin" in a
        // later row.
        f.pluginFeature = true;
        QTest::newRow("incoming only") << f << QStringList{"general", "safety", "network", "account", "printer", "about"};
        f = {};
        // Disabling the settings takes away "safety" and "network" only; the other tabs stay.
        f.disableSettings = true;
        QTest::newRow("settings disabled") << f << QStringList{"general", "display", "account", "printer", "about"};
        f = {};
        f.pluginFeature = true;
        QTest::newRow("plugins") << f << QStringList{"general", "safety", "network", "display", "plugin", "account", "printer", "about"};
        f = {};
        f.disableAccount = true;
        QTest::newRow("no account") << f << QStringList{"general", "safety", "network", "display", "printer", "about"};
        f = {};
        // The hide options are texts, not booleans. This row and the two after it pin the
        // comparison down to the exact text "Y", so a compare that ignores case or takes any
        // non-empty text would fail on "y" or "Yes".
        f.hideSecurity = f.hideNetwork = f.hidePrinter = QStringLiteral("Y");
        QTest::newRow("hidden by Y") << f << QStringList{"general", "display", "account", "about"};
        f = {};
        f.hideSecurity = f.hideNetwork = f.hidePrinter = QStringLiteral("y");
        QTest::newRow("lower-case y hides nothing") << f << all;
        f.hideSecurity = f.hideNetwork = f.hidePrinter = QStringLiteral("Yes");
        QTest::newRow("Yes hides nothing") << f << all;
    }
    void tabKeys()
    {
        QFETCH(SettingsTabFlags, flags);
        QFETCH(QStringList, keys);
        QStringList got;
        // computeTabKeys gets everything it needs from the flags, so the rows need no world of
        // their own. Comparing names instead of enum values makes a failure readable.
        for (auto k : DesktopSettingPage::computeTabKeys(flags))
            got << settingsTabKeyName(k);
        QCOMPARE(got, keys);
    }

    // The built-in options come from the core: only exactly "Y" hides.
    void tabKeysFromCore()
    {
        // The two options differ in case only: "y" must leave the printer tab in place and "Y"
        // must remove the network tab. It is the same rule as in the tabKeys rows, but read
        // through the core this time.
        writeWorld("{\"fixed\": [\"fixed-key-test\", \"enable-fixed\"], \"options\": {\"buildin\": {\"hide-remote-printer-settings\": \"y\", \"hide-network-settings\": \"Y\"}}}");
        const auto &keys = DesktopSettingPage::tabKeys();
        QVERIFY(keys.contains(SettingsTabKey::printer));
        QVERIFY(!keys.contains(SettingsTabKey::network));
        // Without this the network tab would stay hidden for the cases that follow, and some of
        // them open it or count positions.
        writeWorld("{\"fixed\": [\"fixed-key-test\", \"enable-fixed\"]}");
    }

    void pageRegistrationsAndJumps()
    {
        {
            DesktopSettingPage page(SettingsTabKey::plugin); // not shown: opens at General
            QCOMPARE(page.selectedTab->value(), SettingsTabKey::general);
            // These compare pointers: the registry must hold the page's own controller and
            // selection, not copies, or a jump made through the registry would not move this page.
            QCOMPARE(Registry::tryFind<SettingPageController>(QStringLiteral("settingPageController")), page.controller);
            QCOMPARE(Registry::tryFind<Rx<SettingsTabKey>>(QStringLiteral("settingPageTabKey")), page.selectedTab);
            // The link is tested both ways. Moving the controller to index 2 must update the
            // selection, and tapping an entry must update the selection and move the controller.
            page.controller->jumpToPage(2);
            QCOMPARE(page.selectedTab->value(), DesktopSettingPage::tabKeys()[2]);
            page.onTapEntry(SettingsTabKey::about);
            QCOMPARE(page.selectedTab->value(), SettingsTabKey::about);
            // About comes last in the key list, so its page index is the list's size less one.
            QCOMPARE(page.controller->page(), int(DesktopSettingPage::tabKeys().size()) - 1);
            QVERIFY(page.tabPage(SettingsTabKey::about));
            // A tab that is not in the key list has no page, and asking for it gives null.
            QVERIFY(!page.tabPage(SettingsTabKey::plugin));
        }
        // The inner scope has destroyed the page by now, and its destruction must take both
        // registrations out.
        QVERIFY(!Registry::tryFind<SettingPageController>(QStringLiteral("settingPageController")));
        QVERIFY(!Registry::tryFind<Rx<SettingsTabKey>>(QStringLiteral("settingPageTabKey")));
        // A second page registers afresh.
        DesktopSettingPage again(SettingsTabKey::about);
        QCOMPARE(Registry::tryFind<SettingPageController>(QStringLiteral("settingPageController")), again.controller);
        QCOMPARE(again.selectedTab->value(), SettingsTabKey::about);
    }

    // With the settings tab open at General, switch2page selects Security, highlights it and
    // moves the pages; with none open it opens the tab there.
    void switch2page()
    {
        // A controller of the case's own is registered as the main window's, so the static
        // switch2page has somewhere to open the tab without a real window.
        auto c = std::make_shared<DesktopTabController>(DesktopTabType::main);
        DesktopTabController::registerWindowController(c);
        // No tab is open yet, so this call has to create the "Settings" tab, which lands at index
        // 0, and select Security in it.
        DesktopSettingPage::switch2page(SettingsTabKey::safety);
        QCOMPARE(c->indexOfKey(QStringLiteral("Settings")), 0);
        auto *page = qobject_cast<DesktopSettingPage *>(c->state().tabs[0].page.data());
        QVERIFY(page);
        QCOMPARE(page->selectedTab->value(), SettingsTabKey::safety);
        // Moves away from Security first, so that the next switch starts from a known entry. The
        // tab count of 1 after it shows that the open page was used again and no second one was
        // added.
        page->onTapEntry(SettingsTabKey::general);
        DesktopSettingPage::switch2page(SettingsTabKey::about);
        QCOMPARE(c->state().tabs.size(), 1);
        QCOMPARE(page->selectedTab->value(), SettingsTabKey::about);
        QCOMPARE(page->controller->page(), int(DesktopSettingPage::tabKeys().indexOf(SettingsTabKey::about)));
        // The page is still alive after clear() and the case frees it, which also ends the page's
        // own registrations. The controller leaves the registry last, so that no later case finds
        // it.
        c->clear();
        delete page;
        Registry::remove<DesktopTabController>();
    }

    // An empty store means the key's default: on for the "enable-" keys here, off for "allow-". A
    // tap back to the default stores empty text, and a tap away from it stores "N" or "Y". With
    // reverse the box shows the opposite of the stored sense, so the same empty "enable-" key
    // shows off.
    void checkBox_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<int>("fake"); // -1 none
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("afterTap"); // stored text after a tap
        QTest::addColumn<bool>("greyed");
        QTest::newRow("enable unset") << "enable-clipboard" << "" << false << -1 << true << true << "N" << false;
        QTest::newRow("enable N") << "enable-clipboard" << "N" << false << -1 << false << true << "" << false;
        QTest::newRow("allow unset") << "allow-auto-disconnect" << "" << false << -1 << false << true << "Y" << false;
        QTest::newRow("reverse unset") << "enable-lan-discovery" << "" << true << -1 << false << true << "N" << false;
        QTest::newRow("reverse N") << "enable-lan-discovery" << "N" << true << -1 << true << true << "" << false;
        // A fake value decides what is shown, whatever is stored, and makes the box inactive with
        // a greyed label. Both rows pick the fake value opposite to the key's default, so showing
        // the real one would fail.
        QTest::newRow("fake on over off") << "allow-auto-disconnect" << "" << false << 1 << true << false << "" << true;
        QTest::newRow("fake off over on") << "enable-audio" << "" << false << 0 << false << false << "" << true;
        // A fixed key keeps its world value, shows it with a dark label and ignores taps.
        QTest::newRow("fixed") << "enable-fixed" << "" << false << -1 << true << false << "" << false;
    }
    void checkBox()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(bool, reverse);
        QFETCH(int, fake);
        QFETCH(bool, shown);
        QFETCH(bool, active);
        QFETCH(QString, afterTap);
        QFETCH(bool, greyed);
        // Stored before the box is built, because the shown value is checked right after
        // construction.
        setMain(key, stored);
        OptionCheckBoxArgs a;
        a.reverse = reverse;
        if (fake >= 0)
            a.fakeValue = fake == 1;
        // An optional tells "never called" from "called with false"; a plain bool could not show
        // that an inactive box keeps quiet.
        std::optional<bool> updated;
        a.update = [&](bool v) { updated = v; };
        _OptionCheckBox box(QStringLiteral("label"), key, a);
        QCOMPARE(box.shownValue(), shown);
        QCOMPARE(box.isActive(), active);
        QCOMPARE(box.label()->styleSheet().contains("color"), greyed);
        box.tap();
        if (active) {
            // The store runs asynchronously, and update is the sign that it is over. Take "reverse
            // unset": empty reads as on, so the box shows off; the tap stores "N", the box shows
            // on, and update receives false, which is the old shown value.
            QTRY_VERIFY(updated.has_value());
            QCOMPARE(mainOption(key), afterTap);
            QCOMPARE(box.shownValue(), !shown);
            // update gets the stored sense, not the shown one.
            QCOMPARE(*updated, reverse ? shown : !shown);
        } else {
            // An ignored tap gives no signal to wait for, so a fixed pause leaves time for a wrong
            // store to turn up. afterTap plays no part in these rows.
            QTest::qWait(100);
            QVERIFY(!updated);
            QCOMPARE(box.shownValue(), shown);
            QCOMPARE(mainOption(key), fake >= 0 ? stored : QString());
        }
        // Several rows use the same key, and the next one must not start from this row's text.
        setMain(key, QString());
    }

    // A setter that refuses (stores nothing) or fails leaves the box showing what is stored.
    void checkBoxRefusingSetter_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("refuses") << false;
        QTest::newRow("throws") << true;
    }
    void checkBoxRefusingSetter()
    {
        QFETCH(bool, throws);
        setLocal(QStringLiteral("allow-refusal-test"), QString());
        OptionCheckBoxArgs a;
        // The key was cleared among the local options, so the box is told not to use the main
        // ones.
        a.isServer = false;
        bool called = false;
        // Takes the place of the box's own store. It writes nothing in either row, so the option
        // stays empty and the box must stay off. The flags are captured by reference and outlive
        // the box's use of them.
        a.optSetter = [&](QString, bool) -> QCoro::Task<void> {
            called = true;
            // Thrown inside the coroutine, the error travels in the task and comes out where the
            // task is awaited, not in the call that starts it.
            if (throws)
                throw CoreCallError(QStringLiteral("TEST"), QStringLiteral("refused"));
            co_return;
        };
        _OptionCheckBox box(QStringLiteral("label"), QStringLiteral("allow-refusal-test"), a);
        QVERIFY(!box.shownValue());
        box.tap();
        // Shows first that the tap reached the setter; otherwise a box that ignores taps would
        // pass as well. The short pause after it lets the box deal with the outcome.
        QTRY_VERIFY(called);
        QTest::qWait(50);
        QVERIFY(!box.shownValue());
    }

    // The core's store failing: the box shows what is stored.
    void checkBoxFailedStore()
    {
        setMain(QStringLiteral("enable-camera"), QString());
        _OptionCheckBox box(QStringLiteral("label"), QStringLiteral("enable-camera"));
        QVERIFY(box.shownValue());
        // Armed only now, because the setMain above goes through the same call and has to succeed.
        // The box is known to show on before the tap, so showing on afterwards means it went back
        // to what is stored.
        simctl({QStringLiteral("fail"), QStringLiteral("main_set_option"), QStringLiteral("TEST"), QStringLiteral("refused")});
        box.tap();
        QTest::qWait(300);
        QVERIFY(box.shownValue());
        QCOMPARE(mainOption(QStringLiteral("enable-camera")), QString());
    }

    void comboBox()
    {
        QStringList got;
        // The current key "zzz" is not among the keys, so the first label, "A", is shown and
        // nothing is reported. choose() takes a label, while the callback gets the key of the same
        // position: "C" gives "c".
        ComboBox c({"a", "b", "c"}, {"A", "B", "C"}, "zzz", [&](QString k) { got << k; });
        QCOMPARE(c.shownValue(), QString("A"));
        // Choosing what is already shown is no change and must not call back, even though the key
        // given was "zzz" and not "a".
        c.choose("A");
        QVERIFY(got.isEmpty());
        c.choose("C");
        QCOMPARE(got, QStringList{"c"});
        QCOMPARE(c.shownValue(), QString("C"));
        // The last argument switches the control off: choosing another label must not call back,
        // so the list still holds only the earlier "c".
        ComboBox off({"a", "b"}, {"A", "B"}, "b", [&](QString k) { got << k; }, false);
        off.choose("A");
        QCOMPARE(got, QStringList{"c"});
    }

    void radioWithoutAction()
    {
        // The value equals the group's current value, so the button is selected; having no action
        // disables it and colours its label.
        _Radio r("x", "x", "Label", {});
        QVERIFY(r.isSelected());
        QVERIFY(!r.button()->isEnabled());
        QVERIFY(r.label()->styleSheet().contains("color"));
        r.tap(); // nothing to call
    }

    // Pressed with 5: presses are ignored for six ticks, the label runs "5 s" … "0 s".
    void countDown()
    {
        int pressed = 0;
        // tick() is called by hand, so the case takes no real time. The press runs the action at
        // once and shows "5 s"; the six ticks then give "4 s", "3 s", "2 s", "1 s", "0 s" and
        // "Test".
        _CountDownButton b("Test", 5, [&] { ++pressed; });
        QCOMPARE(b.text(), QString("Test"));
        b.press();
        QCOMPARE(pressed, 1);
        QStringList labels{b.text()};
        for (int i = 0; i < 6; ++i) {
            // Pressed before each tick, so the last try falls on "0 s": the button still counts
            // there and must ignore it. Only after the sixth tick does a press call the action
            // again.
            b.press();
            b.tick();
            labels << b.text();
        }
        QCOMPARE(pressed, 1);
        QCOMPARE(labels, (QStringList{"5 s", "4 s", "3 s", "2 s", "1 s", "0 s", "Test"}));
        QVERIFY(!b.counting());
        b.press();
        QCOMPARE(pressed, 2);
    }

    // A language store the core refuses does not look done: the drop-down shows the stored
    // language again.
    void refusedLanguageStoreShowsTheStoredOne()
    {
        // Stored while stores still work, because the failure armed below hits this same call.
        setLocal(QStringLiteral("lang"), QStringLiteral("fr"));
        _General g;
        g.rebuild();
        ComboBox *combo = nullptr;
        // The tab fills in its controls on later turns, so the drop-down is waited for.
        QTRY_VERIFY((combo = g.findChild<ComboBox *>(QStringLiteral("languageCombo"))));
        QCOMPARE(combo->shownValue(), QString::fromUtf8("Français"));
        simctl({"fail", "main_set_local_option", "TEST", "refused"});
        combo->choose(QStringLiteral("Deutsch"));
        // Looked up by name on each try and not through combo, which would dangle if the tab built
        // its drop-down again. While there is none the text is empty, and the check goes on
        // trying.
        QTRY_COMPARE(g.findChild<ComboBox *>(QStringLiteral("languageCombo")) ? g.findChild<ComboBox *>(QStringLiteral("languageCombo"))->shownValue() : QString(),
                     QString::fromUtf8("Français"));
        QCOMPARE(bind().mainGetLocalOption(QStringLiteral("lang")), QString("fr"));
        setLocal(QStringLiteral("lang"), QString());

    }

    // A theme store the core refuses does not look done, in the main window (the only one that
    // stores): clicked on its circle or its label, Light leaves the window dark and Dark chosen,
    // and a toast says it failed.
    void refusedThemeStoreKeepsTheStoredOne_data()
    {
        QTest::addColumn<bool>("onCircle");
        QTest::newRow("circle") << true;
        QTest::newRow("label") << false;
    }
    void refusedThemeStoreKeepsTheStoredOne()
    {
        QFETCH(bool, onCircle);
        // The role, the overlay and the theme are global to the process. The guard below puts them
        // back even when a failed check leaves the case early.
        const auto role = currentDesktopType;
        currentDesktopType = DesktopType::main;
        setLocal(QStringLiteral("theme"), QStringLiteral("dark"));
        MyTheme::applyMode(MyTheme::currentThemeMode());
        const auto restore = qScopeGuard([role] {
            currentDesktopType = role;
            setGlobalOverlay(nullptr);
            setLocal(QStringLiteral("theme"), QString());
            MyTheme::applyMode(ThemeMode::light);
        });
        QWidget window;
        window.resize(700, 700);
        auto *lay = new QVBoxLayout(&window);
        // Adding it to the layout makes it the window's child, so the window frees it.
        auto *g = new _General;
        lay->addWidget(g);
        g->rebuild();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        setGlobalOverlay(&window);
        // Finds the button afresh on every call, since a pointer kept from before the click might
        // belong to a row that has since been replaced.
        const auto radio = [g](const char *value) { return g->findChild<_Radio *>(QStringLiteral("radio:") + QLatin1String(value)); };
        QTRY_VERIFY(radio("light") && radio("dark"));
        QVERIFY(radio("dark")->isSelected());
        // The background is read from a picture of the window, so the case sees what is painted
        // and not just the stored mode. A lightness under 80 of 255 proves the start is dark;
        // otherwise comparing with the later picture would mean little.
        const QColor darkGround = groundOf(window.grab().toImage());
        QVERIFY2(darkGround.lightness() < 80, qPrintable(darkGround.name()));
        // Counted after the set-up, whose own theme changes may be in the log already.
        const int themeCalls = testsupport::callsTo(logPath(), "main_change_theme").size();

        simctl({"fail", "main_set_local_option", "TEST", "refused"});
        _Radio *light = radio("light");
        if (onCircle)
            QTest::mouseClick(light->button(), Qt::LeftButton);
        else
            QTest::mouseClick(light->label(), Qt::LeftButton);
        // The toast shows that the refused store has been dealt with, so the checks after it look
        // at the outcome and not at a moment before it.
        QTRY_VERIFY(testsupport::toastTexts(&window).contains(QStringLiteral("Failed to change the theme")));
        QCOMPARE(bind().mainGetLocalOption(QStringLiteral("theme")), QString("dark"));
        QTRY_VERIFY(radio("dark") && radio("dark")->isSelected());
        QVERIFY(!radio("light")->isSelected());
        QVERIFY(MyTheme::isDark());
        const QColor after = groundOf(window.grab().toImage());
        QVERIFY2(after == darkGround, qPrintable(after.name() + QStringLiteral(" after, ") + darkGround.name() + QStringLiteral(" before")));
        // The core must not be told of a theme that was not stored.
        QCOMPARE(testsupport::callsTo(logPath(), "main_change_theme").size(), themeCalls);
    }

    // Each switch passes the theme on to the core once, with the main window's listener of
    // desktop flips in place, as the running program has it; a desktop flip while following
    // the system is passed on once too.
    void oneThemeCallPerSwitch_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("desktopDark");
        QTest::addColumn<QString>("choice"); // empty: the desktop flips instead
        QTest::addColumn<QString>("sent");
        QTest::newRow("follow system (light) to dark") << "" << false << "dark" << "dark";
        QTest::newRow("follow system (dark) to light") << "" << true << "light" << "light";
        QTest::newRow("light to dark") << "light" << false << "dark" << "dark";
        QTest::newRow("dark to light") << "dark" << false << "light" << "light";
        QTest::newRow("dark to follow system (light)") << "dark" << false << "system" << "system";
        QTest::newRow("light to follow system (dark)") << "light" << true << "system" << "system";
        QTest::newRow("desktop flips to dark, following it") << "" << false << "" << "dark";
        QTest::newRow("desktop flips to light, following it") << "" << true << "" << "light";
    }
    void oneThemeCallPerSwitch()
    {
        QFETCH(QString, stored);
        QFETCH(bool, desktopDark);
        QFETCH(QString, choice);
        QFETCH(QString, sent);
        const auto role = currentDesktopType;
        currentDesktopType = DesktopType::main;
        // Fixes what the desktop reports, so that following the system gives the same result on
        // every machine. It comes before applyMode, which may need it to settle the starting
        // theme.
        vm::testing::setPlatformDarkOverride(desktopDark);
        setLocal(QStringLiteral("theme"), stored);
        MyTheme::applyMode(MyTheme::getThemeModePreference());
        const auto restore = qScopeGuard([role] {
            currentDesktopType = role;
            vm::testing::setPlatformDarkOverride(std::nullopt);
            setLocal(QStringLiteral("theme"), QString());
            MyTheme::applyMode(ThemeMode::light);
        });
        QObject window;
        followDesktopThemeFlips(&window);
        // The baseline is taken after the starting theme is applied and the listener is in place,
        // so only the switch itself is counted.
        const int before = testsupport::callsTo(logPath(), "main_change_theme").size();
        // A flip ends at the opposite of the starting desktop, "dark" is always dark, and "system"
        // takes the desktop's own state. For "light to follow system (dark)" the choice is
        // "system" and desktopDark is true, so dark is wanted.
        const bool wantDark = choice.isEmpty() ? !desktopDark : choice == QLatin1String("dark") || (choice == QLatin1String("system") && desktopDark);
        if (choice.isEmpty()) {
            vm::testing::setPlatformDarkOverride(!desktopDark);
            MyTheme::applyMode(ThemeMode::system);
        } else {
            vm::waitFor(MyTheme::changeDarkMode(MyTheme::themeModeFromString(choice)));
        }
        QCOMPARE(MyTheme::isDark(), wantDark);
        QTRY_VERIFY(testsupport::callsTo(logPath(), "main_change_theme").size() > before);
        // A second call would follow the first at once: a store, then any other call, first.
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("settings-probe"), QStringLiteral("1")));
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("settings-probe"), QString()));
        // Drops the calls from before the switch. The exact count is checked first, so first()
        // below has an entry to read.
        const auto calls = testsupport::callsTo(logPath(), "main_change_theme").mid(before);
        QStringList got;
        for (const auto &c : calls)
            got << QString::fromStdString(c.dump());
        QVERIFY2(calls.size() == 1, qPrintable(got.join(QStringLiteral(" | "))));
        // Searched for with its quotes, so the word must be a whole text value in the call and not
        // part of a longer one.
        QVERIFY2(got.first().contains(QLatin1Char('"') + sent + QLatin1Char('"')), qPrintable(got.first()));
    }

    // A stored language the core does not list shows "Default"; choosing one stores it.
    void generalLanguage()
    {
        setLocal(QStringLiteral("lang"), QStringLiteral("xx"));
        _General g;
        g.rebuild();
        ComboBox *combo = nullptr;
        QTRY_VERIFY((combo = g.findChild<ComboBox *>(QStringLiteral("languageCombo"))));
        QCOMPARE(combo->shownValue(), QString("Default"));
        QCOMPARE(combo->combo()->count(), 4);
        combo->choose(QString::fromUtf8("Français"));
        QTRY_COMPARE(bind().mainGetLocalOption(QStringLiteral("lang")), QString("fr"));
        setLocal(QStringLiteral("lang"), QString());
    }

    // Turning the main-toolbar monitor switch off also turns the minimised one off and hides it.
    void generalMonitorSwitchPair()
    {
        // Both are stored as on, because the minimised switch has a row only while the main one is
        // on, and the case needs to see that row go.
        setLocal(QStringLiteral("allow-monitor-switch-main-toolbar"), QStringLiteral("Y"));
        setLocal(QStringLiteral("allow-monitor-switch-min-toolbar"), QStringLiteral("Y"));
        _General g;
        g.rebuild();
        QVERIFY(g.minToolbarRow());
        auto *main = g.findChild<_OptionCheckBox *>(QStringLiteral("opt:allow-monitor-switch-main-toolbar"));
        QVERIFY(main && main->shownValue());
        main->tap();
        // The row goes only after the store has finished, so it is waited for; the reads below
        // then find both options back at empty, which means off.
        QTRY_VERIFY(!g.minToolbarRow());
        QCOMPARE(bind().mainGetLocalOption(QStringLiteral("allow-monitor-switch-min-toolbar")), QString());
        QCOMPARE(bind().mainGetLocalOption(QStringLiteral("allow-monitor-switch-main-toolbar")), QString());
    }

    // Stored empty: "keep-awake-during-outgoing-sessions" on, "allow-auto-update" off;
    // "use-texture-render" writes Y and N.
    void generalOtherRows()
    {
        // Nothing is stored first: the case relies on both options being empty. The two boxes then
        // show opposite defaults, although neither key starts with "enable-".
        _General g;
        g.rebuild();
        auto *awake = g.findChild<_OptionCheckBox *>(QStringLiteral("opt:keep-awake-during-outgoing-sessions"));
        auto *update = g.findChild<_OptionCheckBox *>(QStringLiteral("opt:allow-auto-update"));
        QVERIFY(awake && update);
        QVERIFY(awake->shownValue());
        QVERIFY(!update->shownValue());
        auto *tex = g.findChild<_OptionCheckBox *>(QStringLiteral("opt:use-texture-render"));
        QVERIFY(tex);
        // The starting value is read and not assumed, so the tap is checked in whichever direction
        // it goes. This option stores a letter both ways and never goes back to empty.
        const bool was = tex->shownValue();
        tex->tap();
        QTRY_COMPARE(bind().mainGetLocalOption(QStringLiteral("use-texture-render")), was ? QString("N") : QString("Y"));
        QTRY_COMPARE(tex->shownValue(), !was);
    }

    // A repair happens only when the action is "selected" and the stored name is not listed. It
    // then clears the action and takes the first printer, or an empty name when there is none.
    void printerRepair_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("printers");
        QTest::addColumn<QString>("wantAction");
        QTest::addColumn<QString>("wantName");
        QTest::addColumn<QStringList>("writes");
        QTest::newRow("selected, printer gone") << "selected" << "Old" << QStringList{"P1", "P2"} << "" << "P1"
                                                << QStringList{"printer-incomming-job-action=", "printer-selected-name=P1"};
        QTest::newRow("selected, no printers") << "selected" << "Old" << QStringList{} << "" << ""
                                               << QStringList{"printer-incomming-job-action=", "printer-selected-name="};
        QTest::newRow("selected, printer there") << "selected" << "P2" << QStringList{"P1", "P2"} << "selected" << "P2"
                                                 << QStringList{};
        // The missing printer does not matter to this action, so the old name stays and nothing is
        // written.
        QTest::newRow("dismiss, printer gone") << "dismiss" << "Old" << QStringList{"P1"} << "dismiss" << "Old" << QStringList{};
        // An unknown action is read as empty, but the stored text is left alone: the result
        // changes and the list of writes stays empty.
        QTest::newRow("unknown action") << "print" << "" << QStringList{"P1"} << "" << "" << QStringList{};
    }
    void printerRepair()
    {
        QFETCH(QString, action);
        QFETCH(QString, name);
        QFETCH(QStringList, printers);
        QFETCH(QString, wantAction);
        QFETCH(QString, wantName);
        QFETCH(QStringList, writes);
        QStringList got;
        // The writer is passed in, so the case needs no core. It records the writes in order, and
        // the action must come before the name.
        const auto o = PrinterOptions::repair(action, name, printers, [&](QString k, QString v) { got << k + "=" + v; });
        QCOMPARE(o.action, wantAction);
        QCOMPARE(o.printerName, wantName);
        QCOMPARE(got, writes);
    }

    // Our own printer is never offered, and a failed install shows the core's text in red.
    void printerTab()
    {
        // The printer list is a JSON text inside a JSON string, hence the double escaping. The
        // install error carries markup on purpose, for the check on the tip's format below.
        writeWorld("{\"fixed\": [\"fixed-key-test\", \"enable-fixed\"], \"flags\": {\"is_installed\": true, \"is_support_printer_driver\": true}, \"printers\": \"[\\\"Velmoran Printer\\\", \\\"Office\\\"]\", \"printer_install_error\": \"Driver <b>missing</b>\"}");
        _Printer p;
        p.rebuild();
        auto *combo = p.findChild<ComboBox *>(QStringLiteral("printerCombo"));
        QVERIFY(combo);
        // Two printers are listed and one of them is our own, which leaves "Office" alone.
        QCOMPARE(combo->combo()->count(), 1);
        QCOMPARE(combo->combo()->itemText(0), QString("Office"));
        auto *tip = p.findChild<QLabel *>(QStringLiteral("printerTip"));
        QVERIFY(tip);
        auto *install = p.findChild<QPushButton *>(QStringLiteral("button:Install {Velmoran} Printer"));
        QVERIFY(install);
        install->click();
        QTRY_COMPARE(tip->text(), QString("Driver <b>missing</b>"));
        // As plain text the tags show as they were sent; read as rich text they would vanish into
        // formatting.
        QCOMPARE(tip->textFormat(), Qt::PlainText);
        QVERIFY(tip->styleSheet().contains("red"));
        writeWorld("{\"fixed\": [\"fixed-key-test\", \"enable-fixed\"]}");
    }

    // One click on "use the selected printer" holds: with no listed printer stored yet the first
    // listed one is taken, the radio stays on and the drop-down opens for a choice.
    void choosingTheSelectedPrinterHoldsAtOnce_data()
    {
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("wantName");
        QTest::newRow("none stored") << "" << "Office";
        QTest::newRow("a printer that is gone") << "Basement" << "Office";
        QTest::newRow("a listed printer") << "Lab" << "Lab";
    }
    void choosingTheSelectedPrinterHoldsAtOnce()
    {
        QFETCH(QString, storedName);
        QFETCH(QString, wantName);
        writeWorld("{\"fixed\": [\"fixed-key-test\", \"enable-fixed\"], \"printers\": \"[\\\"Velmoran Printer\\\", \\\"Office\\\", \\\"Lab\\\"]\"}");
        // An empty action makes the other radio the selected one, so the click below has something
        // to change.
        setLocal(QStringLiteral("printer-incomming-job-action"), QString());
        setLocal(QStringLiteral("printer-selected-name"), storedName);
        _Printer p;
        p.resize(700, 600);
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        auto radio = [&p](const char *value) { return p.findChild<_Radio *>(QStringLiteral("radio:") + QLatin1String(value)); };
        QTRY_VERIFY(radio("selected") && radio("selected")->isVisible());
        QVERIFY(!radio("selected")->isSelected());
        QVERIFY(radio("")->isSelected());
        // A QPointer turns null when its object is destroyed, which tells the case that the old
        // row is gone. A plain pointer would dangle.
        QPointer<_Radio> before = radio("selected");
        QTest::mouseClick(before->label(), Qt::LeftButton);
        // The tab is built again (the old radio goes) and shows the choice taken.
        QTRY_VERIFY(!before);
        QTRY_VERIFY(radio("selected") && radio("selected")->isVisible());
        QTRY_VERIFY(radio("selected")->isSelected());
        QVERIFY(!radio("")->isSelected());
        auto *combo = p.findChild<ComboBox *>(QStringLiteral("printerCombo"));
        QVERIFY(combo);
        QVERIFY(combo->combo()->isEnabled());
        // "Basement" is not on offer, so "Office", the first listed printer, replaces it. "Lab" is
        // listed and stays, though it is not the first.
        QCOMPARE(combo->combo()->currentText(), wantName);
        QCOMPARE(bind().mainGetLocalOption(QStringLiteral("printer-incomming-job-action")), QStringLiteral("selected"));
        QCOMPARE(bind().mainGetLocalOption(QStringLiteral("printer-selected-name")), wantName);
        setLocal(QStringLiteral("printer-incomming-job-action"), QString());
        setLocal(QStringLiteral("printer-selected-name"), QString());
        writeWorld("{\"fixed\": [\"fixed-key-test\", \"enable-fixed\"]}");
    }

    // Pictures of every tab in both themes, for a person to look at (only when asked for).
    // The keyboard alone gets about: Tab reaches every entry of the side list, Enter on one
    // opens its tab, and further Tabs reach the Network tab's tiles (Enter on one opens it).
    void tabReachesSideListAndNetworkTiles()
    {
        writeWorld("{\"fixed\": [\"fixed-key-test\", \"enable-fixed\"], \"super_user\": true}");
        // A guard, because the many checks below can leave the case early and the changed world
        // would then reach later cases.
        const auto restore = qScopeGuard([] { writeWorld("{\"fixed\": [\"fixed-key-test\", \"enable-fixed\"]}"); });
        DesktopSettingPage page(SettingsTabKey::general);
        page.resize(1000, 760);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        setGlobalOverlay(&page);
        // Tab moves the focus only within an active window, so the case waits for one before it
        // sends any key.
        page.activateWindow();
        QTRY_VERIFY(QApplication::focusWindow() != nullptr);
        // The names the focus visits in `steps` Tabs from where it is.
        const auto visit = [&](int steps) {
            // Sends each Tab to the widget that has the focus, or to the page when none has it,
            // and notes where the focus lands. A widget without a name adds an empty text.
            QStringList seen;
            for (int i = 0; i < steps; ++i) {
                QWidget *at = QApplication::focusWidget() ? QApplication::focusWidget() : &page;
                QTest::keyClick(at, Qt::Key_Tab);
                if (QWidget *f = QApplication::focusWidget())
                    seen << f->objectName();
            }
            return seen;
        };
        // Sixty is a ceiling that must exceed the number of stops in the Tab order, not an
        // expected count. A page with more stops needs a higher one.
        QStringList seen = visit(60);
        QStringList entries;
        for (SettingsTabKey key : DesktopSettingPage::tabKeys())
            entries << QStringLiteral("settingsEntry:") + settingsTabKeyName(key);
        for (const QString &e : entries)
            QVERIFY2(seen.contains(e), qPrintable(e + QStringLiteral(" not reached; the focus went: ") + seen.join(QLatin1Char(' '))));
        auto *network = page.findChild<QWidget *>(QStringLiteral("settingsEntry:network"));
        QVERIFY(network);
        // The walk above has already shown that Tab gets here, so the focus is now set directly to
        // test the Return key.
        network->setFocus(Qt::TabFocusReason);
        QTest::keyClick(network, Qt::Key_Return);
        QTRY_COMPARE(page.selectedTab->value(), SettingsTabKey::network);
        QTRY_VERIFY(page.findChild<QWidget *>(QStringLiteral("tile:Socks5/Http(s) Proxy")) != nullptr);
        // An installed program opens the tab locked: the lock bar's button, reached the same
        // way, unlocks it from the keyboard.
        QTRY_VERIFY([&] {
            for (auto *b : page.findChildren<QPushButton *>(QStringLiteral("unlockButton")))
                if (b->isVisible())
                    return true;
            return page.findChildren<QPushButton *>(QStringLiteral("unlockButton")).isEmpty();
        }());
        // The bar is not there for every build or world. If a button is visible, it must be
        // reachable with Tab before it is used; otherwise this loop does nothing.
        for (auto *b : page.findChildren<QPushButton *>(QStringLiteral("unlockButton")))
            if (b->isVisible()) {
                QVERIFY(visit(60).contains(QStringLiteral("unlockButton")));
                b->setFocus(Qt::TabFocusReason);
                // A push button reacts to Space by itself, while Return works only for default
                // buttons.
                QTest::keyClick(b, Qt::Key_Space);
                break;
            }
        // The tiles can take the focus only once the tab is unlocked. The second walk has to wait
        // for that, or it would pass them by.
        QTRY_VERIFY([&] {
            auto *t = page.findChild<QWidget *>(QStringLiteral("tile:ID/Relay Server"));
            return t && t->focusPolicy() == Qt::StrongFocus;
        }());
        seen = visit(60);
        for (const char *tile : {"tile:ID/Relay Server", "tile:Socks5/Http(s) Proxy"})
            QVERIFY2(seen.contains(QLatin1String(tile)), qPrintable(QLatin1String(tile) + QStringLiteral(" not reached; the focus went: ") + seen.join(QLatin1Char(' '))));
        // Enter on the proxy tile opens its dialog.
        auto *proxy = page.findChild<QWidget *>(QStringLiteral("tile:Socks5/Http(s) Proxy"));
        proxy->setFocus(Qt::TabFocusReason);
        QTest::keyClick(proxy, Qt::Key_Return);
        // Searched for across the whole application, so it does not matter which widget the dialog
        // belongs to.
        QTRY_VERIFY([] {
            for (QWidget *w : QApplication::allWidgets())
                if (w->isVisible() && w->objectName() == QLatin1String("proxyDialog"))
                    return true;
            return false;
        }());
        // The dialog goes first, while the page it is shown over still exists and is still the
        // overlay.
        globalDialogManager().dismissAll();
        setGlobalOverlay(nullptr);
    }

    // Every pair of theme and tab gets a page of its own, so no picture depends on the tab seen
    // before. The pause leaves time for content that arrives on later turns.
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("VELMORAN_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("VELMORAN_SCREENSHOT_DIR is not set");
        QDir().mkpath(dir);
        for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            MyTheme::applyMode(mode);
            for (SettingsTabKey key : DesktopSettingPage::tabKeys()) {
                DesktopSettingPage page(key);
                page.resize(1000, 760);
                page.show();
                QTest::qWait(400);
                page.grab().save(dir + QStringLiteral("/settings-%1-%2.png").arg(settingsTabKeyName(key), MyTheme::themeModeName(mode)));
            }
        }
        // Later use of the process starts from the light theme again.
        MyTheme::applyMode(ThemeMode::light);
    }
};

// Makes the application object that widgets need and runs the slots. The moc file has to be
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
