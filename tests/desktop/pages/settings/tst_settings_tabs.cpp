// The Security, Network and Display tabs, the server configuration routine and the quality and
// trackpad controls, against the stand-in core of a portable (not installed) program.
#include "common.h"
#include "common/widgets/dialogs/server_settings.h"
#include "common/widgets/views/setting_widgets.h"
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/pages/settings/desktop_setting_page.h"
#include "desktop/pages/settings/desktop_setting_tabs.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "support/test_support.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

using namespace vm;

namespace {
// Exercises the settings tabs and their controls against a simulated core, checking both what the
// widgets show and what a later read of the option returns. A JSON world file in the test temp
// directory describes that core: initTestCase writes it and starts the bridge on it, and later
// tests swap it through writeWorld or arm failures through simctl. Tabs are filled by rebuild(),
// after which a test finds controls by object name and acts on them as a person would. Stores
// finish later than the click that starts them, so such results are polled with the QTRY macros.
// Options outlive the test that set them, so tests put them back to "" and restore the base world.
QString worldPath() { return testsupport::tempDir() + QStringLiteral("/tabs-world.json"); }

// Blocks until the helper program ends, for at most ten seconds, so a command such as "fail" or
// "reload" has run before the next line of the test. The helper inherits this process's
// environment, VELMORAN_SIM_WORLD included.
QString simctl(const QStringList &args)
{
    QProcess p;
    p.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The starting world: not installed, so a new _Safety tab is unlocked. Tests that switch worlds
// write this one back at their end, because the tests after them count on it.
const char *kBaseWorld = "{\"flags\": {\"is_installed\": false}, \"fixed\": [\"fixed-key-test\"]}";

// Swaps the world while the core is running. Widgets that already exist need a rebuild()
// afterwards to show the new state.
void writeWorld(const QByteArray &json)
{
    QFile f(worldPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
    // Closing flushes the buffered bytes to disk. It has to come before the reload, or the core
    // could read an empty or cut file.
    f.close();
    simctl({QStringLiteral("reload")});
}

QString mainOption(const QString &key) { return bind().mainGetOptionSync(key); }
// User defaults are read and written by their own pair of calls, separate from the main options
// above; the Display tests use these, the Security and Network tests the main ones.
QString userDefault(const QString &key) { return bind().mainGetUserDefaultOption(key); }
// Waits for the store to finish, so a tab built on the next line already reads the new value.
void setMain(const QString &key, const QString &value) { vm::waitFor(bind().mainSetOption(key, value)); }
void setDefault(const QString &key, const QString &value) { vm::waitFor(bind().mainSetUserDefaultOption(key, value)); }

// The permission boxes that must exist in every access mode, each under the object name "opt:"
// plus its key. "enable-privacy-mode" is left out because its row depends on the core, and
// accessModeBoxes checks it apart.
QStringList permissionKeys()
{
    return {"enable-keyboard", "enable-remote-printer", "enable-clipboard", "enable-file-transfer", "enable-audio",
            "enable-camera", "enable-terminal", "enable-tunnel", "enable-remote-restart", "enable-record-session",
            "enable-block-input", "allow-remote-config-modification"};
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// rows for the slot of the same name, which then runs once per row.
class TestSettingsTabs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Written by hand and not with writeWorld, which also sends a reload, and at this point
        // the bridge has not been started.
        QFile f(worldPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kBaseWorld);
        f.close();
        // The path must be in the environment before init() below.
        qputenv("VELMORAN_SIM_WORLD", worldPath().toLocal8Bit());
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        Registry::put<FFI>(std::make_shared<FFI>());
        // Later tests run the event loop while they wait; a stopped timer cannot fire in the
        // middle of them.
        gFFI().serverModel.stopTimer();
    }

    // "access-mode" decides what every permission box shows and whether it can change.
    void accessModeBoxes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("shown"); // 1 on, 0 off, -1 the stored values
        QTest::addColumn<QString>("comboShows");
        QTest::newRow("full") << "full" << 1 << "Full Access";
        QTest::newRow("view") << "view" << 0 << "Screen Share";
        QTest::newRow("empty") << "" << -1 << "Custom";
        // An unknown mode is treated like an empty one: "Custom" is shown and the boxes stay
        // editable.
        QTest::newRow("other text") << "bogus" << -1 << "Custom";
    }
    void accessModeBoxes()
    {
        QFETCH(QString, mode);
        QFETCH(int, shown);
        QFETCH(QString, comboShows);
        setMain("access-mode", mode);
        // An explicit "N" makes the rows tell apart mode and stored value: under "full" the
        // clipboard box must show on in spite of it, while under "" it must follow the store.
        setMain("enable-clipboard", "N");
        _Safety tab;
        QVERIFY(!tab.locked);
        tab.rebuild();
        auto *combo = tab.findChild<ComboBox *>("accessModeCombo");
        QVERIFY(combo);
        QCOMPARE(combo->shownValue(), comboShows);
        for (const QString &key : permissionKeys()) {
            auto *box = tab.findChild<_OptionCheckBox *>("opt:" + key);
            QVERIFY2(box, qPrintable(key));
            // A fixed mode overrules the stored options and freezes the boxes. With -1 each box
            // must agree with option2bool on its own stored text and must accept clicks.
            if (shown >= 0) {
                QCOMPARE(box->shownValue(), shown == 1);
                QVERIFY(!box->isActive());
            } else {
                QCOMPARE(box->shownValue(), option2bool(key, mainOption(key)));
                QVERIFY(box->isActive());
            }
        }
        // No privacy-mode implementation ("[]"): no privacy row.
        QVERIFY(!tab.findChild<_OptionCheckBox *>("opt:enable-privacy-mode"));
        // Both options go back to unset, since the store is shared with the next row and the later
        // tests.
        setMain("enable-clipboard", "");
        setMain("access-mode", "");
    }

    // Choosing an entry stores its key and the boxes follow at once.
    void accessModeChoose()
    {
        setMain("access-mode", "");
        _Safety tab;
        tab.rebuild();
        tab.findChild<ComboBox *>("accessModeCombo")->choose("Screen Share");
        QTRY_COMPARE(mainOption("access-mode"), QString("view"));
        // The box is looked up again on each poll, because a rebuild after the store may have
        // replaced the earlier one.
        QTRY_VERIFY(!tab.findChild<_OptionCheckBox *>("opt:enable-keyboard")->isActive());
        // A failed store: the drop-down shows what is stored.
        simctl({"fail", "main_set_option", "TEST", "refused"});
        // The refusal armed just above hits this store, so "view" from the first choice has to
        // survive.
        tab.findChild<ComboBox *>("accessModeCombo")->choose("Full Access");
        // Gives the refused store time to come back. Without the pause the check could pass on a
        // text read before the drop-down had reacted at all.
        QTest::qWait(300);
        QTRY_COMPARE(tab.findChild<ComboBox *>("accessModeCombo")->shownValue(), QString("Screen Share"));
        QCOMPARE(mainOption("access-mode"), QString("view"));
        setMain("access-mode", "");
    }

    // The filter keeps the whole text or drops the whole text. "21a" gives "" and not "21", and "
    // 80" is not trimmed. "0" alone passes, but "08" is dropped for its leading zero although its
    // value is in range.
    void portFilter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("leading zero") << "08" << "";
        QTest::newRow("above range") << "65536" << "";
        QTest::newRow("zero") << "0" << "0";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("top") << "65535" << "65535";
        QTest::newRow("port") << "21119" << "21119";
        QTest::newRow("letter") << "21a" << "";
        QTest::newRow("sign") << "-1" << "";
        QTest::newRow("blank") << " 80" << "";
    }
    void portFilter()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(vm::portFilter(typed), kept);
    }

    // The port row: shown while direct access is on, Apply only after an edit, an unapplied
    // edit lost when the tab rebuilds.
    void portRowApply()
    {
        // The block destroys the first tab before the option changes, so the second half starts
        // from a fresh tab and no earlier field can be found by mistake.
        setMain("direct-server", "");
        {
            _Safety tab;
            tab.rebuild();
            QVERIFY(!tab.findChild<QLineEdit *>("field:direct-access-port"));
        }
        setMain("direct-server", "Y");
        _Safety tab;
        tab.rebuild();
        auto *field = tab.findChild<QLineEdit *>("field:direct-access-port");
        auto *apply = tab.findChild<QPushButton *>("apply:direct-access-port");
        QVERIFY(field && apply);
        // With no port stored the field is empty and the default port shows as a hint.
        QCOMPARE(field->placeholderText(), QString("21118"));
        QVERIFY(!apply->isEnabled());
        field->setFocus();
        QTest::keyClicks(field, "21119");
        QVERIFY(apply->isEnabled());
        apply->click();
        // Apply goes off at the click itself, while the store arrives later and is therefore
        // polled on the next line.
        QVERIFY(!apply->isEnabled());
        QTRY_COMPARE(mainOption("direct-access-port"), QString("21119"));
        // Out of range: the text stays, a word under the field refuses it, Apply stores nothing
        // (the field is not emptied into the grey hint, and "" never goes over the good port).
        QTest::keyClicks(field, "9");
        // The 9 is added to the applied text, so 21119 becomes 211199, which is above 65535.
        QCOMPARE(field->text(), QString("211199"));
        auto *error = tab.findChild<QLabel *>("error:direct-access-port");
        QVERIFY(error);
        QVERIFY(!error->isHidden()); // the tab itself is not on a screen here
        QVERIFY(!error->text().isEmpty());
        QVERIFY(!apply->isEnabled());
        // Clicking a disabled button does nothing, so Return is tried as well: it is a second way
        // to submit and must refuse the text too.
        apply->click();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(mainOption("direct-access-port"), QString("21119"));
        // Back in range: the word goes and Apply may store it.
        QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(error->isHidden());
        // The text equals the stored port again, yet Apply is on: an edit to a valid text enables
        // it, not a difference from the store.
        QVERIFY(apply->isEnabled());
        // Emptied by the person: that is a choice Apply stores.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(field->text(), QString());
        QVERIFY(error->isHidden());
        QVERIFY(apply->isEnabled());
        QTest::keyClicks(field, "7");
        // The rebuild replaces the row, so the typed 7 is gone and the old field pointer must not
        // be used again. The new field is filled from the store, which still holds 21119 because
        // the emptied text was not applied.
        tab.rebuild();
        field = tab.findChild<QLineEdit *>("field:direct-access-port");
        QCOMPARE(field->text(), QString("21119"));
        setMain("direct-server", "");
        setMain("direct-access-port", "");
    }

    // A portable program: no RDP row, no "only the connection window" row, no PIN row.
    void portableRows()
    {
        _Safety tab;
        tab.rebuild();
        QVERIFY(!tab.findChild<QWidget *>("row:Enable RDP session sharing"));
        QVERIFY(!tab.findChild<QWidget *>("opt:allow-only-conn-window-open"));
        QVERIFY(!tab.findChild<QWidget *>("row:Unlock with PIN"));
        // A lone separator holds no address, so the whitelist counts as unused: box off and no
        // warning.
        setMain("whitelist", ",");
        tab.rebuild();
        auto *wl = tab.findChild<_CheckRow *>("row:Use IP Whitelisting");
        QVERIFY(wl && !wl->isChecked());
        // The tab is not on screen, so isVisible() would be false in either case. isVisibleTo asks
        // whether the label would appear once its row is shown.
        QVERIFY(!tab.findChild<QLabel *>("whitelistWarning")->isVisibleTo(wl));
        setMain("whitelist", "");
    }

    // An installed program starts locked: inert cards and the lock bar; the RDP row toggles
    // the core's sharing once unlocked.
    void installedLocked()
    {
        // "is_installed" makes the tab start locked, and "super_user" goes with an unlock that
        // succeeds in this test.
        writeWorld("{\"flags\": {\"is_installed\": true}, \"super_user\": true}");
        _Safety tab;
        // The lock is already set after construction, before the first rebuild().
        QVERIFY(tab.locked);
        tab.rebuild();
        QVERIFY(tab.findChild<QPushButton *>("unlockButton"));
        QVERIFY(!tab.findChild<_OptionCheckBox *>("opt:enable-keyboard")->isActive());
        tab.findChild<QPushButton *>("unlockButton")->click();
        QTRY_VERIFY(!tab.locked);
        // Unlocking builds the cards again at some later moment. The lookup is tested for null
        // first because a poll may land before the new box exists.
        QTRY_VERIFY(tab.findChild<_OptionCheckBox *>("opt:enable-keyboard") &&
                    tab.findChild<_OptionCheckBox *>("opt:enable-keyboard")->isActive());
        auto *rdp = tab.findChild<_CheckRow *>("row:Enable RDP session sharing");
        QVERIFY(rdp && !rdp->isChecked());
        rdp->tap();
        QTRY_VERIFY(bind().mainIsShareRdp());
        // Without this, tabs in the later tests would start locked.
        writeWorld(kBaseWorld);
    }

    // setServerConfig: normalising, checks, and the sign-out at the old account server only
    // for a changed address while signed in.
    void serverConfigSignOut_data()
    {
        QTest::addColumn<QString>("oldApi");
        QTest::addColumn<QString>("newApi");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("signedOut");
        QTest::newRow("changed, signed in") << "http://127.0.0.1:9" << "http://127.0.0.1:10" << "alice" << true;
        // The trailing slash is removed before the comparison, so ":9/" equals the stored ":9" and
        // the user stays signed in.
        QTest::newRow("unchanged, signed in") << "http://127.0.0.1:9" << "http://127.0.0.1:9/" << "alice" << false;
        QTest::newRow("changed, signed out") << "http://127.0.0.1:9" << "http://127.0.0.1:10" << "" << false;
        // With no earlier account server there is nowhere to sign out, so the user name is kept.
        QTest::newRow("no old address") << "" << "http://127.0.0.1:10" << "alice" << false;
    }
    void serverConfigSignOut()
    {
        QFETCH(QString, oldApi);
        QFETCH(QString, newApi);
        QFETCH(QString, user);
        QFETCH(bool, signedOut);
        setMain("api-server", oldApi);
        // Setting the name directly stands for being signed in; an empty name means signed out.
        gFFI().userModel.userName.setValue(user);
        // The arguments are ID server, relay, account server and key. Blanks at the ends and one
        // trailing slash are dropped, so " id.example:21116/" is stored as "id.example:21116".
        ServerConfig c(" id.example:21116/", "relay.example/", newApi, " k ");
        // Empty controllers and errors are accepted: the routine also works without a dialog to
        // report to.
        QVERIFY(vm::waitFor(setServerConfig({}, {}, c)));
        QCOMPARE(mainOption("relay-server"), QString("relay.example"));
        QCOMPARE(mainOption("custom-rendezvous-server"), QString("id.example:21116"));
        QCOMPARE(mainOption("key"), QString("k"));
        if (signedOut)
            QTRY_COMPARE(gFFI().userModel.userName.value(), QString());
        else {
            // The pause leaves time for an unwanted sign-out to happen. An immediate check would
            // pass even if one were on its way.
            QTest::qWait(200);
            QCOMPARE(gFFI().userModel.userName.value(), user);
        }
        // serverConfigRefused expects these options to be empty, so the addresses must not stay
        // behind.
        for (const char *k : {"custom-rendezvous-server", "relay-server", "api-server", "key"})
            setMain(k, "");
        gFFI().userModel.userName.setValue(QString());
    }

    void serverConfigRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("api");
        // The index of the error slot that must be filled, in the order of the ServerConfig
        // arguments: 0 for the ID server, 2 for the account server.
        QTest::addColumn<int>("errField");
        QTest::newRow("bad port") << "host:70000" << "" << 0;
        QTest::newRow("api without scheme") << "" << "api.example:21114" << 2;
    }
    void serverConfigRefused()
    {
        QFETCH(QString, id);
        QFETCH(QString, api);
        QFETCH(int, errField);
        ServerErrors errs = makeServerErrors();
        ServerConfig c(id, "", api, "");
        // A failed check returns false, fills the matching slot and stores nothing; the two reads
        // below confirm that the store stayed empty.
        QVERIFY(!vm::waitFor(setServerConfig({}, errs, c)));
        QVERIFY(!errs[errField]->value().isEmpty());
        QCOMPARE(mainOption("custom-rendezvous-server"), QString());
        QCOMPARE(mainOption("api-server"), QString());
        // Two trailing slashes lose one; the fields show the normalised texts before the check.
        QLineEdit f0, f1, f2, f3;
        // Holds the addresses of the four local fields, in the same order as the config. The call
        // is waited for, so the fields outlive its use of them.
        ServerControllers ctl{&f0, &f1, &f2, &f3};
        ServerConfig slashes("a.example//", "", " https://api.example/ ", "");
        // The result is ignored on purpose, as this part is about the field texts: "a.example//"
        // becomes "a.example/", and the account address loses its blanks and its single slash.
        vm::waitFor(setServerConfig(ctl, errs, slashes));
        QCOMPARE(f0.text(), QString("a.example/"));
        QCOMPARE(f2.text(), QString("https://api.example"));
        // A failed store is a failure, not a success.
        simctl({"fail", "main_set_option", "TEST", "refused"});
        // This address passes the checks, so the false result comes from the refused store.
        ServerConfig ok("host.example", "", "", "");
        QVERIFY(!vm::waitFor(setServerConfig({}, errs, ok)));
    }

    void proxyAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tested");
        QTest::newRow("scheme") << "socks5://h:1080" << "h:1080";
        QTest::newRow("bare scheme") << "socks5://" << "";
        QTest::newRow("no scheme") << "h:1080" << "h:1080";
        QTest::newRow("two schemes") << "http://a://b" << "a";
    }
    void proxyAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, tested);
        QCOMPARE(proxyTestAddress(text), tested);
    }

    void networkHidden()
    {
        // All three sections are hidden together, and with nothing left to hold the card itself is
        // gone.
        writeWorld("{\"flags\": {\"is_installed\": false}, \"options\": {\"buildin\": {\"hide-server-settings\": \"Y\", "
                   "\"hide-proxy-settings\": \"Y\", \"hide-websocket-settings\": \"Y\"}}}");
        _Network n;
        n.rebuild();
        QVERIFY(!n.findChild<QWidget *>("card:Network"));
        writeWorld("{\"flags\": {\"is_installed\": false}, \"public_server\": false}");
        // The same tab object is used again: rebuild() reads the new world and the card returns.
        n.rebuild();
        QVERIFY(n.findChild<QWidget *>("card:Network"));
        QCheckBox *udp = nullptr;
        // The assignment sits inside the polled condition, so udp points at the switch found by
        // the last poll.
        QTRY_VERIFY((udp = n.findChild<QCheckBox *>("switch:disable-udp")));
        QVERIFY(!udp->isChecked());
        udp->click();
        QTRY_COMPARE(mainOption("disable-udp"), QString("Y"));
        // Looked up afresh because the tab may be built again after the store, which would leave
        // udp dangling.
        QTRY_VERIFY(n.findChild<QCheckBox *>("switch:disable-udp") && n.findChild<QCheckBox *>("switch:disable-udp")->isChecked());
        setMain("disable-udp", "");
        writeWorld(kBaseWorld);
    }

    // The text that switching a box off stores. File copy uses "N" in both cases, while view_only
    // stores "" normally and "N" when custom is set.
    void displayOffValue_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QString>("off");
        QTest::newRow("file copy") << "enable-file-copy-paste" << false << "N";
        QTest::newRow("file copy, custom") << "enable-file-copy-paste" << true << "N";
        QTest::newRow("view only") << "view_only" << false << "";
        QTest::newRow("view only, custom") << "view_only" << true << "N";
        QTest::newRow("i444") << "i444" << false << "";
    }
    void displayOffValue()
    {
        QFETCH(QString, key);
        QFETCH(bool, custom);
        QFETCH(QString, off);
        QCOMPARE(_Display::offValue(key, custom), off);
    }

    // There is one decimal even for whole numbers, and 2000 is not written with an exponent.
    // displayStores relies on this form when it expects "55.0" in the store.
    void displayFormats_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 55.0 << "55.0";
        QTest::newRow("fraction") << 55.5 << "55.5";
        QTest::newRow("top") << 2000.0 << "2000.0";
    }
    void displayFormats()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(doubleText(value), text);
    }

    // A codec is listed if its value is the JSON boolean true, so 1 does not count. Text that is
    // broken or not an object gives an empty list, not an error. The lists are compared in order,
    // h264 first.
    void hwCodecs_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("codecs");
        QTest::newRow("h264 only") << "{\"h264\": true}" << QStringList{"h264"};
        QTest::newRow("both") << "{\"h264\": true, \"h265\": true}" << QStringList{"h264", "h265"};
        QTest::newRow("not an object") << "[true]" << QStringList{};
        QTest::newRow("not a bool") << "{\"h264\": true, \"h265\": 1}" << QStringList{"h264"};
        QTest::newRow("broken") << "{" << QStringList{};
    }
    void hwCodecs()
    {
        QFETCH(QString, json);
        QFETCH(QStringList, codecs);
        QCOMPARE(_Display::hwCodecs(json), codecs);
    }

    // Each key of the table stores what its kind says; the other defaults store "Y" and "".
    void displayStores()
    {
        // Clears the style so that "adaptive" starts unselected and the tap is a real change.
        setDefault("view_style", "");
        _Display d;
        d.rebuild();
        QVERIFY(!d.findChild<_Radio *>("radio:adaptive")->isSelected());
        d.findChild<_Radio *>("radio:adaptive")->tap();
        QTRY_COMPARE(userDefault("view_style"), QString("adaptive"));
        QTRY_VERIFY(d.findChild<_Radio *>("radio:adaptive") && d.findChild<_Radio *>("radio:adaptive")->isSelected());
        // A failed store shows what is stored.
        simctl({"fail", "main_set_user_default_option", "TEST", "refused"});
        d.findChild<_Radio *>("radio:original")->tap();
        // Lets the refused store return first; until then the check below could be looking at the
        // radio as it was before the tap had any effect.
        QTest::qWait(300);
        QTRY_VERIFY(d.findChild<_Radio *>("radio:adaptive") && d.findChild<_Radio *>("radio:adaptive")->isSelected());
        QCOMPARE(userDefault("view_style"), QString("adaptive"));

        // Custom quality: the slider's value reaches the store once, a second after the last move.
        setDefault("image_quality", "custom");
        d.rebuild();
        auto *q = d.findChild<CustomImageQualityWidget *>();
        QVERIFY(q);
        // With no custom values stored, the control starts from 50 for quality and 30 for frames,
        // and "More" stays off because 50 is within the normal range.
        QCOMPARE(q->qualityValue.value(), 50.0);
        QCOMPARE(q->fpsValue.value(), 30.0);
        QVERIFY(!q->moreQuality.value());
        q->moveQuality(60);
        // The second move replaces the first one while it is still waiting, so 55 is the value
        // that gets stored.
        q->moveQuality(55);
        QVERIFY(q->qualityDebouncer->pending());
        // Runs the waiting action now, which spares the test the real delay.
        q->qualityDebouncer->flush();
        QTRY_COMPARE(userDefault("custom_image_quality"), QString("55.0"));

        auto *row = d.findChild<QWidget *>("default:enable-file-copy-paste");
        QVERIFY(row);
        static_cast<QWidget *>(row)->metaObject();
        setDefault("view_only", "Y");
        d.rebuild();
        auto *viewOnly = d.findChild<QWidget *>("default:view_only");
        // A click in the middle of the row toggles it. The row was on, so it stores the off value
        // of view_only, which is "" as in displayOffValue.
        QTest::mouseClick(viewOnly, Qt::LeftButton, {}, QPoint(viewOnly->width() / 2, viewOnly->height() / 2));
        QTRY_COMPARE(userDefault("view_only"), QString());
        setDefault("image_quality", "");
        setDefault("view_style", "");
    }

    // The quality control on a fake clock: More off at 1500 hands on 100; at 80 nothing more.
    void qualityMore()
    {
        QList<double> stored;
        {
            // A start above 100 is valid here because the last argument allows "More", and it
            // switches "More" on by itself.
            CustomImageQualityWidget w(1500, 30, [&](double v) { stored << v; }, {}, false, true);
            QVERIFY(w.moreQuality.value());
            // The slider counts positions, not quality: it holds 1500 while its maximum is 199.
            QCOMPARE(w.qualitySlider()->maximum(), 199);
            w.setMore(false);
            // Turning "More" off narrows the range, so 1500 is cut to 100, and that change is
            // queued for the store like a move of the slider.
            QCOMPARE(w.qualityValue.value(), 100.0);
            QVERIFY(w.qualityDebouncer->pending());
            w.qualityDebouncer->flush();
            QCOMPARE(stored, QList<double>{100});
        }
        stored.clear();
        CustomImageQualityWidget w(80, 30, [&](double v) { stored << v; }, {}, false, true);
        QVERIFY(!w.moreQuality.value());
        w.setMore(true);
        w.setMore(false);
        // 80 fits both ranges, so switching "More" on and off leaves the value alone and queues
        // nothing.
        QVERIFY(!w.qualityDebouncer->pending());
        QCOMPARE(stored, QList<double>{});
        // Without "More" a start above 100 is out of range.
        CustomImageQualityWidget plain(150, 0, [&](double v) { stored << v; }, {}, true, false);
        // The value is replaced, not cut: 150 becomes the default 50 and not 100. The frame rate
        // of 0 is out of range too and becomes 30.
        QCOMPARE(plain.qualityValue.value(), 50.0);
        QCOMPARE(plain.fpsValue.value(), 30.0);
    }

    // A pending value still reaches its action after the control is gone.
    void debouncerOutlivesControl()
    {
        QList<double> got;
        auto *w = new CustomImageQualityWidget(50, 30, [&](double v) { got << v; }, {}, false, false);
        // A weak pointer watches the debouncer without keeping it alive, so the check after the
        // delete shows that something other than the control holds it.
        std::weak_ptr<Debouncer> d = w->qualityDebouncer;
        w->moveQuality(70);
        delete w;
        QVERIFY(!d.expired());
        // No flush here: the real delay has to run out, and the limit of 3000 ms leaves room for
        // it. The list is captured by reference, so the test must still be running when the action
        // fires.
        QTRY_COMPARE_WITH_TIMEOUT(got, QList<double>{70}, 3000);
    }

    // The edge band's slider keeps the focus from one arrow step to the next (each step is
    // stored, the tab is not built again), and a click on its groove moves it by a page of 10.
    void edgeBandSlider()
    {
        setDefault("scroll_style", "scrolledge");
        setDefault("edge-scroll-edge-thickness", "100");
        _Display d;
        d.rebuild();
        d.resize(700, 900);
        // Keyboard focus needs a window that is shown and active, so this tab is put on screen,
        // unlike the other tabs tested here.
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.activateWindow();
        QSlider *s = nullptr;
        QTRY_VERIFY((s = d.findChild<QSlider *>("vmEdgeThicknessControl")) != nullptr);
        s->setFocus();
        QTRY_VERIFY(s->hasFocus());
        // Taken after the tab has settled; an equal count later proves that no step caused a
        // rebuild.
        const int builds = d.buildCount();
        // Each key press adds one, so 100 becomes 103.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(s, Qt::Key_Right);
        QTRY_COMPARE(userDefault("edge-scroll-edge-thickness"), QString("103"));
        // Comparing the pointers proves that this is the same slider and not a new one with the
        // same value.
        QCOMPARE(d.findChild<QSlider *>("vmEdgeThicknessControl"), s);
        QVERIFY(s->hasFocus());
        QCOMPARE(d.buildCount(), builds);
        QCOMPARE(s->pageStep(), 10);
        // One page is added to 103, giving 113. The slider changes at once, while the store
        // follows later.
        s->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(s->value(), 113);
        QTRY_COMPARE(userDefault("edge-scroll-edge-thickness"), QString("113"));
        // A press on the groove right of the thumb, as a person clicks it: a page, not a pixel.
        QStyleOptionSlider opt;
        opt.initFrom(s);
        opt.orientation = s->orientation();
        opt.minimum = s->minimum();
        opt.maximum = s->maximum();
        opt.sliderPosition = s->sliderPosition();
        opt.sliderValue = s->value();
        opt.upsideDown = s->invertedAppearance();
        const QRect thumb = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
        // Aims 30 pixels right of the thumb but stays 3 pixels inside the slider. With a width of
        // 200 and a thumb ending at 190 the point is 197, not 220.
        const QPoint groove(std::min(s->width() - 3, thumb.right() + 30), s->height() / 2);
        QVERIFY2(groove.x() > thumb.right(), "no groove right of the thumb");
        QTest::mouseClick(s, Qt::LeftButton, {}, groove);
        // One page from 113 is 123; a slider that jumped to the click would land on a value set by
        // the mouse position.
        QTRY_COMPARE(s->value(), 123);
        QTRY_COMPARE(userDefault("edge-scroll-edge-thickness"), QString("123"));
        QCOMPARE(d.findChild<QSlider *>("vmEdgeThicknessControl"), s);
        QVERIFY(s->hasFocus());
        setDefault("scroll_style", "");
        setDefault("edge-scroll-edge-thickness", "");
    }

    void trackpad()
    {
        // The widget writes its value into this shared holder, which lets the test read the result
        // without waiting for the action.
        auto holder = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{250});
        QList<int> got;
        TrackpadSpeedWidget t(holder, [&](int v) { got << v; });
        QCOMPARE(t.field()->text(), QString("250"));
        // "1000" is shown whole: the field holds it with its margins, the theme's padding of 8
        // a side and its frame.
        const QMargins m = t.field()->textMargins();
        QVERIFY2(t.field()->width() >= QFontMetrics(t.field()->font()).horizontalAdvance("1000") + m.left() + m.right() + 2 * 8 + 2,
                 qPrintable(QString::number(t.field()->width())));
        t.field()->setText("5000");
        t.submit();
        // 5000 is cut to the top of the range, and the holder, the field and the slider must all
        // agree on 1000.
        QCOMPARE(holder->value, 1000);
        QCOMPARE(t.field()->text(), QString("1000"));
        QCOMPARE(t.slider()->value(), 1000);
        // A text that is not a number leaves the last good value in place.
        t.field()->setText("abc");
        t.submit();
        QCOMPARE(holder->value, 1000);
        t.debouncerSpeed->flush();
        // Two submits lead to a single call, because the action is debounced and the second one
        // brought no new value.
        QCOMPARE(got, QList<int>{1000});
        // Without an action the holder still follows.
        TrackpadSpeedWidget quiet(holder, {});
        // 5 is below the range and is raised to 10. This control shares the holder with the first
        // one, so the holder drops from 1000 to 10.
        quiet.updateValue(5);
        QCOMPARE(holder->value, 10);
    }
};

// Creates the application object that widgets need and runs the slots. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSettingsTabs)
#include "tst_settings_tabs.moc"
