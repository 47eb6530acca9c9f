// Plugins in the real program on a private X display, used with the pointer as a person would:
// the Plugin tab lists installed plugins first, "Install" shows the stand-in's progress messages
// and moves the card only when the plugin reports "finished", a plugin's check box asks the
// plugin and ticks only on its answer (and shows the stored value after a restart), a plugin's
// button shows the box it answers,
// "Disable" takes the plugin's options away, and a native entry shows on the home page after
// the page is built again; tapping it leaves the program running.
#include "support/e2e_support.h"
#include "support/widget_map.h"
#include "support/x11_driver.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
using testsupport::XWindow;

namespace {
const char *kWorld = R"({
  "flags": {"plugin_feature_is_enabled": true},
  "langs": [["en", "English"], ["fr", "Francais"]],
  "plugins": [
    {"source": {"name": "sim"}, "meta": {"id": "notes", "name": "Notes", "version": "2.0", "author": "Bo",
      "description": "Keeps notes"}, "installed_version": "",
     "install_steps": ["Downloading 10%", "Downloading 30%", "Downloading 50%", "Downloading 70%", "Downloading 90%",
                       "Verifying", "Installing", "Installing 50%", "Installing 90%", "Finishing"], "install_step_ms": 1000},
    {"source": {"name": "sim"}, "meta": {"id": "screen", "name": "Écran", "version": "1.1", "author": "Ann",
      "description": "Privacy screen"}, "installed_version": "1.0", "enabled": true, "answer_delay_ms": 5000,
     "ui": {"host|main|settings|plugin": [{"t": "Checkbox", "c": {"key": "dim", "text": "Dim the screen"}},
                                          {"t": "Button", "c": {"key": "about", "text": "About it"}}]},
     "boxes": {"about": {"type": "info", "title": "About the screen", "text": "Dims <b>everything</b>", "link": ""}}},
    {"source": {"name": "sim"}, "meta": {"id": "quiet", "name": "Quiet", "version": "1.0", "author": "Cy"},
     "installed_version": "1.0", "enabled": false}
  ]
})";
} // namespace

class TestE2eX11Plugin : public QObject {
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

    Json widgets() const
    {
        QFile f(_run->dir.path() + QStringLiteral("/widgets-") + QString::number(_run->proc.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return Json::array();
        const Json j = Json::parse(f.readAll().toStdString(), nullptr, false);
        return j.is_array() ? j : Json::array();
    }
    Json find(const QString &name, bool byText = false) const
    {
        for (const Json &w : widgets())
            if ((byText ? w.value("text", "") : w.value("name", "")) == name.toStdString())
                return w;
        return nullptr;
    }
    Json waitFind(const QString &name, bool byText = false, int ms = 30000) const
    {
        Json found;
        testsupport::X11Display::waitFor([&] { return !(found = find(name, byText)).is_null(); }, ms);
        return found;
    }
    /// Whether the shown box of that name is ticked (false while it is not shown).
    bool checked(const QString &name) const
    {
        const Json w = find(name);
        return w.is_object() && w.value("checked", false);
    }
    /// The top of the shown widget of that name, -1 when it does not show.
    int topOf(const QString &name) const
    {
        const Json w = waitFind(name);
        return w.is_object() && w.contains("y") ? w["y"].get<int>() : -1;
    }
    /// Waits for a map the program wrote after this call.
    std::function<void()> nextMap() const
    {
        return [this] { _map.waitFresh(_run->proc.processId()); };
    }
    bool clickNamed(const QString &name)
    {
        // The page is still laid out when a card first shows.
        const Json w = testsupport::whenStill([&] { return find(name); }, waitFind(name), nextMap());
        if (w.is_null())
            return false;
        qDebug().noquote() << "clicking" << name << QString::fromStdString(w.dump());
        return _x.click(_w, QPoint(w["x"].get<int>() + w["w"].get<int>() / 2, w["y"].get<int>() + w["h"].get<int>() / 2));
    }
    /// Opens a card's options until `box` shows: on a loaded machine the page can still move
    /// (cards arriving) after it held still, and the click then misses the expander.
    bool openOptions(const QString &expander, const QString &box)
    {
        for (int i = 0; i < 3; ++i) {
            if (!clickNamed(expander))
                return false;
            if (!waitFind(box, false, 10000).is_null())
                return true;
        }
        return false;
    }
    QString get(const QString &store, const QString &key)
    {
        QString out;
        testsupport::simctl(*_run, {"get", store, key}, &out);
        return out.trimmed().remove('"');
    }
    bool waitCall(const char *fn, const std::function<bool(const Json &args)> &pred, int ms = 30000)
    {
        return testsupport::waitForCall(*_run, [&](const Json &c) {
            return c.value("fn", "") == fn && c.contains("args") && pred(c["args"]);
        }, ms);
    }
    static QByteArray eventBytes(const Json &args)
    {
        return QByteArray::fromBase64(QByteArray::fromStdString(args.value("event", std::string())));
    }

    void start()
    {
        auto &r = _run ? *_run : prepare();
        r.proc.start(testsupport::programPath(), QStringList());
        _w = _x.waitWindowOf(r.proc.processId());
        QVERIFY2(_w, "the main window did not show");
        QVERIFY(clickNamed("vmSettingsButton"));
        QVERIFY(!waitFind("settingsTab:general").is_null());
        QVERIFY(clickNamed("settingsEntry:plugin"));
        QVERIFY(!waitFind("pluginCard:notes").is_null());
    }

private slots:
    void initTestCase()
    {
        VM_START_X11_CASE(_x);
    }
    void cleanup() { testsupport::finishX11Case(_x, _run); }
    void cleanupTestCase() { _x.stop(); }

    void pluginsAsAPerson()
    {
        prepare();
        // The plugin holds "0" for its check box before the program starts (the stand-in's store).
        const QString store = _run->env.value("XDG_CONFIG_HOME") + QStringLiteral("/velmoran-sim");
        QDir().mkpath(store);
        QFile pf(store + QStringLiteral("/plugins.json"));
        QVERIFY(pf.open(QIODevice::WriteOnly));
        pf.write(R"({"screen/shared/dim": "0"})");
        pf.close();
        start();

        // Installed plugins first, each group in the core's order.
        const int screenY = topOf("pluginCard:screen");
        const int quietY = topOf("pluginCard:quiet");
        const int notesY = topOf("pluginCard:notes");
        QVERIFY2(screenY >= 0 && screenY < quietY && quietY < notesY, qPrintable(QStringLiteral("%1 %2 %3").arg(screenY).arg(quietY).arg(notesY)));
        QVERIFY(!find("pluginButton:screen:Update").is_null());

        // While the plugin reports progress (ten steps of a second) the card says how far it is,
        // in the core's words with a bar, and Install cannot be pressed again; then the card moves.
        QVERIFY(clickNamed("pluginButton:notes:Install"));
        QVERIFY2(waitCall("plugin_install", [](const Json &a) { return a.value("id", "") == "notes" && a.value("b", false); }),
                 qPrintable(QStringLiteral("no install asked; the button is now ")
                            + QString::fromStdString(find("pluginButton:notes:Install").dump())));
        QVERIFY(_map.waitFresh(_run->proc.processId()));
        QVERIFY(!find("pluginButton:notes:Install").is_null());
        QVERIFY(find("pluginButton:notes:Uninstall").is_null());
        QVERIFY2(!waitFind("Downloading 30%", true, 20000).is_null(), "the install's progress is not shown");
        QVERIFY(!find("pluginInstallBar").is_null());
        QCOMPARE(find("pluginButton:notes:Install").value("enabled", true), false);
        QVERIFY(!waitFind("pluginButton:notes:Uninstall", false, 60000).is_null());
        QCOMPARE(get("plugins", "notes/installed_version"), QString("2.0"));

        // The check box under "Options": a click asks the plugin and the box waits for its answer.
        QVERIFY(openOptions("pluginOptionsExpander:screen", "pluginCheckboxBox:dim"));
        QVERIFY(!checked("pluginCheckboxBox:dim"));
        QVERIFY(clickNamed("pluginCheckboxBox:dim"));
        QVERIFY(waitCall("plugin_event", [](const Json &a) { return a.value("id", "") == "screen"; }));
        Json sent;
        for (const Json &c : testsupport::callsOf(*_run, "plugin_event"))
            sent = c["args"];
        QCOMPARE(sent.value("peer", "?"), std::string(""));
        QCOMPARE(eventBytes(sent), QByteArray("{\"id\":\"screen\",\"name\":\"\xC3\x89" "cran\",\"location\":\"host|main|settings|plugin\","
                                              "\"key\":\"dim\",\"value\":\"1\",\"action\":\"\"}"));
        // The plugin answers five seconds later: in a map read after the click the box waits.
        QVERIFY(_map.waitFresh(_run->proc.processId()));
        QVERIFY(!checked("pluginCheckboxBox:dim"));
        QTRY_VERIFY_WITH_TIMEOUT(checked("pluginCheckboxBox:dim"), 30000);
        QCOMPARE(get("plugins", "screen/shared/dim"), QString("1"));

        // The plugin's button: its box, texts as they are.
        QVERIFY(clickNamed("pluginControl:about"));
        QVERIFY(!waitFind("Dims <b>everything</b>", true).is_null());
        _x.key(_w, "Escape");
        QTRY_VERIFY_WITH_TIMEOUT(find("Dims <b>everything</b>", true).is_null(), 30000);

        // After a restart the box shows what the plugin stored.
        _run->proc.terminate();
        QVERIFY(_run->proc.waitForFinished(60000));
        testsupport::simctl(*_run, {"stop"});
        start();
        QVERIFY(openOptions("pluginOptionsExpander:screen", "pluginCheckboxBox:dim"));
        QTRY_VERIFY_WITH_TIMEOUT(checked("pluginCheckboxBox:dim"), 30000);
        QVERIFY(!find("pluginButton:notes:Uninstall").is_null());
        // All three installed now: the core's order.
        QVERIFY(topOf("pluginCard:notes") >= 0 && topOf("pluginCard:notes") < topOf("pluginCard:screen"));

        // "Disable": the options go at once and the core hears of it.
        QVERIFY(clickNamed("pluginButton:screen:Disable"));
        QVERIFY(waitCall("plugin_enable", [](const Json &a) { return a == Json({{"id", "screen"}, {"v", false}}); }));
        QVERIFY(!waitFind("pluginButton:screen:Enable").is_null());
        QVERIFY(find("pluginOptionsExpander:screen").is_null());
        QCOMPARE(get("plugins", "screen/enabled"), QString("N"));

        // A native entry: registered now, shown once the home page is built again (stopping
        // the service rebuilds it); a tap calls nothing and the program goes on.
        QString out;
        testsupport::simctl(*_run, {"event", "main", R"({"name":"native_ui","action":"register_ui_entry","title":"Remote tools","on_tap_cb":1})"}, &out);
        QVERIFY2(out.contains("1"), qPrintable(out));
        const Json home = waitFind(QStringLiteral("Home"), true); // the tab's label
        QVERIFY(!home.is_null());
        _x.click(_w, QPoint(home["x"].get<int>() + home["w"].get<int>() / 2, home["y"].get<int>() + home["h"].get<int>() / 2));
        QTest::qWait(1500);
        QVERIFY(find("pluginEntry:Remote tools").is_null()); // not before a rebuild
        QVERIFY(clickNamed("vmSettingsButton"));
        QVERIFY(clickNamed("settingsEntry:general"));
        QVERIFY(clickNamed("button:Stop"));
        QTRY_COMPARE_WITH_TIMEOUT(get("main", "stop-service"), QString("Y"), 30000);
        _x.click(_w, QPoint(home["x"].get<int>() + home["w"].get<int>() / 2, home["y"].get<int>() + home["h"].get<int>() / 2));
        QVERIFY(!waitFind("pluginEntry:Remote tools").is_null());
        QVERIFY(clickNamed("pluginEntry:Remote tools"));
        QTest::qWait(800);
        QCOMPARE(_run->proc.state(), QProcess::Running);
        if (qEnvironmentVariableIsSet("VELMORAN_SCREENSHOT_DIR"))
            _x.saveScreen(QStringLiteral("plugin-home-entry"));
    }
};

QTEST_MAIN(TestE2eX11Plugin)
#include "tst_e2e_x11_plugin.moc"
