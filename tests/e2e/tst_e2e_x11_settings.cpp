// The settings page of the real program on a private X display, used with the pointer and the
// keyboard as a person would: the theme and the language, the locked Security and Network tabs
// of an installed program opened with the settings PIN, permissions, the direct-access port,
// the proxy, the Display defaults with the custom quality slider, a failing printer install,
// a fixed key and a refused store; the choices are read again after a restart.
#include "support/e2e_support.h"
#include "support/widget_map.h"
#include "support/x11_driver.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
using testsupport::XWindow;

namespace {
const char *kWorld = "{ \"flags\": {\"is_installed\": true, \"is_support_printer_driver\": true}, \"unlock_pin\": \"2468\", \"public_server\": false, \"fixed\": [\"enable-audio\"], \"printer_install_error\": \"The driver could not be installed\", \"langs\": [[\"en\", \"English\"], [\"fr\", \"Francais\"]], \"translations\": {\"fr\": {\"Settings\": \"Parametres\", \"General\": \"General-fr\", \"Theme\": \"Theme-fr\", \"Permissions\": \"Autorisations\", \"Cancel\": \"Annuler\"}} }";
} // namespace

class TestE2eX11Settings : public QObject {
    Q_OBJECT

    testsupport::X11Display _x;
    std::unique_ptr<testsupport::ProgramRun> _run;
    testsupport::WidgetMap _map;
    XWindow _w = 0;

    testsupport::ProgramRun &prepare()
    {
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        const QString world = _run->dir.path() + QStringLiteral("/world.json");
        QFile f(world);
        f.open(QIODevice::WriteOnly);
        f.write(kWorld);
        f.close();
        _run->env.insert("VELMORAN_SIM_WORLD", world);
        _map.setBase(_run->dir.path() + QStringLiteral("/widgets"));
        _run->env.insert("VELMORAN_WIDGET_MAP", _map.base());
        _x.applyTo(*_run);
        return *_run;
    }

    Json widgets(qint64 pid = 0) const
    {
        QFile f(_run->dir.path() + QStringLiteral("/widgets-") + QString::number(pid ? pid : _run->proc.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return Json::array();
        const Json j = Json::parse(f.readAll().toStdString(), nullptr, false);
        return j.is_array() ? j : Json::array();
    }
    /// A field of a widget's record, or `fallback` where the record is not there (the widget is
    /// not shown now, say while a page is rebuilt) or the field is not of that type.
    template <class T> static T field(const Json &w, const char *key, T fallback)
    {
        if (!w.is_object())
            return fallback;
        const auto it = w.find(key);
        if (it == w.end())
            return fallback;
        try {
            return it->get<T>();
        } catch (const Json::exception &) {
            return fallback;
        }
    }
    static std::string field(const Json &w, const char *key, const char *fallback)
    {
        return field<std::string>(w, key, std::string(fallback));
    }
    /// The shown widget of that name (or, with `byText`, the label with that text), or null.
    Json find(const QString &name, bool byText = false, qint64 pid = 0) const
    {
        for (const Json &w : widgets(pid))
            if (field(w, byText ? "text" : "name", "") == name.toStdString())
                return w;
        return nullptr;
    }
    Json waitFind(const QString &name, bool byText = false) const
    {
        Json found;
        testsupport::X11Display::waitFor([&] { return !(found = find(name, byText)).is_null(); }, 30000);
        return found;
    }
    /// Waits for a map the program wrote after this call.
    std::function<void()> nextMap() const
    {
        return [this] { _map.waitFresh(_run->proc.processId()); };
    }
    /// Scrolls the settings page until the widget is inside the window, then clicks its centre
    /// once it holds still (a page just shown, scrolled or translated is still being laid out).
    bool clickNamed(const QString &name, QPoint offset = {-1, -1})
    {
        Json w = testsupport::whenStill([&] { return find(name); }, waitFind(name), nextMap());
        for (int i = 0; i < 30 && !w.is_null() && w["y"].get<int>() + w["h"].get<int>() > 700; ++i) {
            _x.hover(_w, QPoint(1000, 400)); // beside the cards: a drop-down under the pointer would take the wheel
            _x.xdotool({"click", "5"});
            _map.waitFresh(_run->proc.processId());
            w = testsupport::whenStill([&] { return find(name); }, find(name), nextMap());
        }
        if (w.is_null())
            return false;
        qDebug().noquote() << "clicking" << name << QString::fromStdString(w.dump());
        const QPoint at = offset.x() >= 0 ? QPoint(w["x"].get<int>() + offset.x(), w["y"].get<int>() + offset.y())
                                          : QPoint(w["x"].get<int>() + w["w"].get<int>() / 2, w["y"].get<int>() + w["h"].get<int>() / 2);
        return _x.click(_w, at);
    }
    void type(const QString &text) { _x.xdotool({"type", "--delay", "30", text}); }
    /// Puts the X keyboard focus on the main window (no window manager does it here).
    void focusWindow() { _x.xdotool({"windowfocus", "--sync", QString::number(_w)}); }
    /// Clicks a text field and types into it once it holds the keyboard.
    bool typeInto(const QString &name, const QString &text)
    {
        focusWindow();
        if (!clickNamed(name) || _map.waitFocus(_run->proc.processId(), name).is_null())
            return false;
        type(text);
        return true;
    }
    /// Opens the drop-down with a click, closes it with Escape and moves two entries down with
    /// the keyboard, each key once the drop-down is in the state it is meant for.
    bool chooseByKeyboard(const QString &name)
    {
        const qint64 pid = _run->proc.processId();
        focusWindow();
        Json combo;
        // A page rebuilt just after the click (the theme switch before this builds the tab anew)
        // drops the popup the click opened: a person clicks again, and so does this.
        bool opened = false;
        for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
            if (!clickNamed(name))
                return false;
            opened = testsupport::X11Display::waitFor([&] { return field(combo = find(name), "open", false); }, 8000);
        }
        if (!opened) {
            qWarning().noquote() << name << "did not open:" << QString::fromStdString(combo.dump());
            return false;
        }
        _x.key(_w, "Escape");
        if (!testsupport::X11Display::waitFor([&] { return !field(combo = find(name), "open", true); }, 30000)
            || _map.waitFocus(pid, name).is_null()) {
            qWarning().noquote() << name << "did not close with the keyboard on it:" << QString::fromStdString(combo.dump());
            return false;
        }
        _x.key(_w, "Down");
        _x.key(_w, "Down");
        return true;
    }
    /// Whether the store `fn` was asked to keep `key` (by the calls logged so far).
    bool storeAsked(const char *fn, const char *key) const
    {
        for (const Json &c : testsupport::callsOf(*_run, fn))
            if (c["args"].value("key", "") == key)
                return true;
        return false;
    }
    QString get(const QString &store, const QString &key)
    {
        QString out;
        testsupport::simctl(*_run, {"get", store, key}, &out);
        return out.trimmed().remove('"');
    }
    bool waitCall(const char *fn, const std::function<bool(const Json &args)> &pred)
    {
        return testsupport::waitForCall(*_run, [&](const Json &c) {
            return c.value("fn", "") == fn && c.contains("args") && pred(c["args"]);
        }, 30000);
    }
    static bool arg(const Json &a, const char *k, const char *v) { return a.contains(k) && a[k] == v; }

    void start()
    {
        auto &r = _run ? *_run : prepare();
        r.proc.start(testsupport::programPath(), QStringList());
        _w = _x.waitWindowOf(r.proc.processId());
        QVERIFY2(_w, "the main window did not show");
        QVERIFY(clickNamed("vmSettingsButton"));
        QVERIFY(!waitFind("settingsTab:general").is_null());
    }

private slots:
    void initTestCase()
    {
        VM_START_X11_CASE(_x);
    }
    void cleanup() { testsupport::finishX11Case(_x, _run); }
    void cleanupTestCase() { _x.stop(); }

    void everyTabAsAPerson()
    {
        prepare();
        start();

        // Theme: "Dark" stores "dark", tells the core, and survives a restart.
        QVERIFY(clickNamed("radio:dark"));
        QVERIFY(waitCall("main_change_theme", [](const Json &a) { return arg(a, "dark", "dark"); }));
        QTRY_COMPARE_WITH_TIMEOUT(get("local", "theme"), QString("dark"), 10000);

        // Language: the drop-down by keyboard; the window's texts change.
        QVERIFY(chooseByKeyboard("languageCombo"));
        QTRY_COMPARE_WITH_TIMEOUT(get("local", "lang"), QString("fr"), 30000);
        QVERIFY(waitCall("main_change_language", [](const Json &a) { return arg(a, "lang", "fr"); }));
        QTRY_VERIFY_WITH_TIMEOUT(field(find("settingsTitle"), "text", "") == "Parametres", 30000);

        // Security is locked: a wrong PIN is refused, the right one opens it.
        QVERIFY(clickNamed("settingsEntry:safety"));
        QVERIFY(clickNamed("unlockButton"));
        QVERIFY(!waitFind("checkPinDialog").is_null());
        QVERIFY(typeInto("pin", "1111"));
        _x.key(_w, "Return");
        QVERIFY(!waitFind("Wrong PIN", true).is_null());
        _x.key(_w, "ctrl+a");
        type("2468");
        _x.key(_w, "Return");
        QTRY_VERIFY_WITH_TIMEOUT(find("unlockButton").is_null(), 30000);
        QVERIFY(clickNamed("box:enable-clipboard"));
        QTRY_COMPARE_WITH_TIMEOUT(get("main", "enable-clipboard"), QString("N"), 30000);
        // A fixed key stays as it is: by the time the next box's store is asked, none was asked
        // for it.
        QVERIFY(clickNamed("box:enable-audio"));
        // A refused store: the box shows what is stored.
        testsupport::simctl(*_run, {"fail", "main_set_option", "TEST", "refused"});
        QVERIFY(clickNamed("box:enable-camera"));
        QVERIFY(waitCall("main_set_option", [](const Json &a) { return arg(a, "key", "enable-camera"); }));
        QVERIFY(!storeAsked("main_set_option", "enable-audio"));
        QCOMPARE(get("main", "enable-audio"), QString());
        QVERIFY(_map.waitFresh(_run->proc.processId()));
        QTRY_COMPARE_WITH_TIMEOUT(field(find("box:enable-camera"), "checked", false), true, 30000);
        QCOMPARE(get("main", "enable-camera"), QString());

        // Direct IP access and its port, applied.
        QVERIFY(clickNamed("box:direct-server"));
        QTRY_COMPARE_WITH_TIMEOUT(get("main", "direct-server"), QString("Y"), 30000);
        QVERIFY(typeInto("field:direct-access-port", "21119"));
        QVERIFY(clickNamed("apply:direct-access-port"));
        QVERIFY(waitCall("main_set_option", [](const Json &a) {
            return arg(a, "key", "direct-access-port") && arg(a, "value", "21119");
        }));
        QTRY_COMPARE_WITH_TIMEOUT(get("main", "direct-access-port"), QString("21119"), 30000);
        // A port out of range is refused under the field; Apply stores nothing over the good one.
        QVERIFY(clickNamed("field:direct-access-port"));
        _x.key(_w, "ctrl+a");
        type("70000");
        QVERIFY(!waitFind("Enter a whole number from 0 to 65535", true).is_null());
        QCOMPARE(field(find("field:direct-access-port"), "text", std::string()), std::string("70000"));
        QVERIFY(clickNamed("apply:direct-access-port"));
        QTest::qWait(800); // time for a wrong store to reach the core
        QCOMPARE(get("main", "direct-access-port"), QString("21119"));
        for (const auto &c : testsupport::callsOf(*_run, "main_set_option"))
            QVERIFY2(!(arg(c.value("args", Json::object()), "key", "direct-access-port") && arg(c.value("args", Json::object()), "value", "")), "an empty port was stored");

        // Network: unlocked with the PIN too; a proxy without an address is refused, one with
        // a scheme is tested as host and port and stored whole.
        QVERIFY(clickNamed("settingsEntry:network"));
        QVERIFY(clickNamed("unlockButton"));
        QVERIFY(typeInto("pin", "2468"));
        _x.key(_w, "Return");
        QTRY_VERIFY_WITH_TIMEOUT(find("unlockButton").is_null(), 30000);
        QVERIFY(clickNamed("tile:Socks5/Http(s) Proxy"));
        QVERIFY(!waitFind("proxyDialog").is_null());
        QVERIFY(typeInto("proxyField", "socks5://"));
        _x.key(_w, "Return");
        QVERIFY(waitCall("main_test_if_valid_server", [](const Json &a) { return arg(a, "server", ""); }));
        // The refusal is in: the dialog is still up in a map read after it.
        QVERIFY(_map.waitFresh(_run->proc.processId()));
        QVERIFY(!find("proxyDialog").is_null());
        focusWindow();
        QVERIFY(clickNamed("proxyField"));
        QVERIFY(!_map.waitFocus(_run->proc.processId(), "proxyField").is_null());
        _x.key(_w, "ctrl+a");
        type("socks5://h:1080");
        _x.key(_w, "Return");
        QVERIFY(waitCall("main_test_if_valid_server", [](const Json &a) {
            return arg(a, "server", "h:1080") && a.contains("testWithProxy") && a["testWithProxy"] == false;
        }));
        QVERIFY(waitCall("main_set_socks", [](const Json &a) { return arg(a, "proxy", "socks5://h:1080"); }));
        QTRY_VERIFY_WITH_TIMEOUT(find("proxyDialog").is_null(), 30000);

        // Display: "Scale adaptive"; the custom quality dragged stores once, a second later.
        QVERIFY(clickNamed("settingsEntry:display"));
        QVERIFY(clickNamed("radio:adaptive"));
        QTRY_COMPARE_WITH_TIMEOUT(get("user-default", "view_style"), QString("adaptive"), 30000);
        QVERIFY(clickNamed("radio:custom"));
        QTRY_COMPARE_WITH_TIMEOUT(get("user-default", "image_quality"), QString("custom"), 30000);
        Json slider = testsupport::whenStill([&] { return find("qualitySlider"); }, waitFind("qualitySlider"), nextMap());
        QVERIFY(!slider.is_null());
        const int sy = slider["y"].get<int>() + slider["h"].get<int>() / 2;
        const int sx = slider["x"].get<int>();
        const int handle = sx + int(slider["w"].get<int>() * (50.0 - 10) / 90);
        _x.hover(_w, QPoint(handle, sy));
        // One drag by one xdotool, its steps 60 ms apart: started one by one, each step's tool
        // could start over a second after the last on a busy machine, and a pause that long
        // rightly stores the value held meanwhile.
        QStringList drag {"mousedown", "1"};
        for (int dx = 10; dx <= 120; dx += 10)
            drag << "mousemove" << "--window" << QString::number(_w) << QString::number(handle + dx) << QString::number(sy)
                 << "sleep" << "0.06";
        drag << "mouseup" << "1";
        QVERIFY(_x.xdotool(drag, 30000));
        QVERIFY(waitCall("main_set_user_default_option", [](const Json &a) { return arg(a, "key", "custom_image_quality"); }));
        QTest::qWait(1500);
        int stores = 0;
        for (const Json &c : testsupport::callsOf(*_run, "main_set_user_default_option"))
            stores += c["args"].value("key", "") == "custom_image_quality";
        QCOMPARE(stores, 1);
        QVERIFY(get("user-default", "custom_image_quality").endsWith(".0"));

        // Printer: a failed install shows the core's message.
        QVERIFY(clickNamed("settingsEntry:printer"));
        QVERIFY(clickNamed("button:Install {Velmoran} Printer"));
        QTRY_VERIFY_WITH_TIMEOUT(field(find("printerTip"), "text", "") == "The driver could not be installed", 30000);

        // After a restart every choice is still there.
        _run->proc.terminate();
        QVERIFY(_run->proc.waitForFinished(60000));
        testsupport::simctl(*_run, {"stop"});
        start();
        QCOMPARE(get("local", "theme"), QString("dark"));
        QCOMPARE(get("local", "lang"), QString("fr"));
        QCOMPARE(get("main", "enable-clipboard"), QString("N"));
        QCOMPARE(get("main", "direct-access-port"), QString("21119"));
        QCOMPARE(get("user-default", "view_style"), QString("adaptive"));
        QTRY_VERIFY_WITH_TIMEOUT(field(find("settingsTitle"), "text", "") == "Parametres", 30000);
        QCOMPARE(field(waitFind("radiobutton:dark"), "checked", false), true);
    }
    // Theme and language reach the run's other windows: an open connection window turns dark
    // and the connection manager's card is read in the new language.
    void otherWindowsFollow()
    {
        auto &r = prepare();
        start();
        QCOMPARE(testsupport::launchAgain(r, {"--connect", "500600700"}), 0);
        QList<qint64> kids;
        QVERIFY2(testsupport::X11Display::waitFor([&] { return !(kids = testsupport::windowChildrenOf(r.proc.processId())).isEmpty(); }, 30000),
                 "no connection window started");
        const XWindow remote = _x.waitWindowOf(kids.first());
        QVERIFY2(remote, "the connection window did not show");
        QProcess cm;
        cm.setProcessEnvironment(r.env);
        cm.start(testsupport::programPath(), {"--cm"});
        QVERIFY(cm.waitForStarted());
        const auto stopCm = qScopeGuard([&cm] {
            cm.terminate();
            if (!cm.waitForFinished(10000))
                cm.kill();
        });
        // A waiting client keeps the connection manager shown.
        testsupport::simctl(r, {"client", "add", "--name", "Ann"});
        QVERIFY2(testsupport::X11Display::waitFor([&] { return !find("Permissions", true, cm.processId()).is_null(); }, 20000),
                 "the connection manager shows no card");
        const XWindow cmw = _x.waitWindowOf(cm.processId());
        QVERIFY(cmw);
        const auto raise = [&](XWindow w) {
            _x.xdotool({"windowraise", QString::number(w)});
            QTest::qWait(300);
        };

        // The tab strip of the connection window (raised to be seen; no window manager here),
        // light before and dark after.
        const auto stripLightness = [&] {
            raise(remote);
            const QImage img = _x.grab(remote);
            raise(_w);
            if (img.isNull())
                return -1;
            qint64 sum = 0;
            int n = 0;
            for (int x = 40; x < img.width() - 200; x += 7) {
                sum += qGray(img.pixel(x, 4));
                ++n;
            }
            return n ? int(sum / n) : -1;
        };
        // The connection manager's permission board, light before and dark after.
        const auto boardLightness = [&] {
            const Json b = find("privilegeBoard", false, cm.processId());
            const QImage img = b.is_null() ? QImage() : _x.grab(cmw);
            if (img.isNull())
                return -1;
            return qGray(img.pixel(b["x"].get<int>() + b["w"].get<int>() / 2, b["y"].get<int>() + 2));
        };
        QVERIFY2(boardLightness() > 150, qPrintable(QString::number(boardLightness())));
        const int before = stripLightness();
        QVERIFY2(before > 150, qPrintable(QString::number(before)));
        QVERIFY(clickNamed("radio:dark"));
        QVERIFY(waitCall("main_change_theme", [](const Json &a) { return arg(a, "dark", "dark"); }));
        QVERIFY2(testsupport::X11Display::waitFor([&] { return stripLightness() < 100; }, 10000),
                 qPrintable(QStringLiteral("the connection window stayed light: ") + QString::number(stripLightness())));
        QVERIFY2(testsupport::X11Display::waitFor([&] { return boardLightness() >= 0 && boardLightness() < 100; }, 10000),
                 qPrintable(QStringLiteral("the connection manager stayed light: ") + QString::number(boardLightness())));
        raise(remote);
        _x.saveScreen(QStringLiteral("settings-other-windows-dark"));
        raise(_w);

        QVERIFY(chooseByKeyboard("languageCombo"));
        QTRY_COMPARE_WITH_TIMEOUT(get("local", "lang"), QString("fr"), 30000);
        QVERIFY2(testsupport::X11Display::waitFor([&] { return !find("Autorisations", true, cm.processId()).is_null(); }, 10000),
                 "the connection manager kept its texts");
        QVERIFY(find("Permissions", true, cm.processId()).is_null());
        QCOMPARE(QString::fromStdString(field(find("cmButton_Cancel", false, cm.processId()), "text", "")), QStringLiteral("Annuler"));
    }
};

QTEST_MAIN(TestE2eX11Settings)
#include "tst_e2e_x11_settings.moc"
