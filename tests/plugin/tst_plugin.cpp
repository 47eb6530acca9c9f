// Plugins on the stand-in core: the plugin list and its install messages, the message boxes a
// plugin asks for, the described controls and their registries, the message a control sends
// (read back from the stand-in's call log), the views' kinds, the Plugin tab's cards and the
// native home-page entries.
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/theme.h"
#include "desktop/pages/home/desktop_home_page.h"
#include "desktop/pages/settings/desktop_setting_page.h"
#include "desktop/pages/settings/desktop_setting_plugin.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "plugin/event.h"
#include "plugin/manager.h"
#include "plugin/model.h"
#include "plugin/ui_manager.h"
#include "plugin/widgets/desc_ui.h"
#include "support/dialog_probe.h"
#include "support/test_support.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace vm;

namespace {
// Holds both the call log and the world file for the whole run. No test empties the call log, so
// most tests compare against a count taken beforehand or look at the last call instead of
// expecting a fixed total.
QTemporaryDir g_dir;
QString logPath() { return g_dir.filePath(QStringLiteral("calls.jsonl")); }
QString worldPath() { return g_dir.filePath(QStringLiteral("world.json")); }

// Messages caught by recordLog. init clears the list before each test row, and several tests clear
// it again after their setup, so that the expected counts cover just the step being tested.
QStringList g_logs;
// The handler that was installed before recordLog. Messages are passed on to it so that they still
// appear in the normal test output.
QtMessageHandler g_previous = nullptr;
void recordLog(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    // The category may be null, so it is checked before use. Messages of other categories, such as
    // Qt's own warnings, are left out and cannot upset the log counts.
    if (ctx.category && QByteArray(ctx.category).startsWith("velmoran."))
        g_logs << msg;
    if (g_previous)
        g_previous(type, ctx, msg);
}
// Matches keep their order of arrival, so comparing the result with a QStringList checks the
// number, the wording and the order of the messages at once.
QStringList logsStartingWith(const QString &prefix)
{
    QStringList out;
    for (const QString &l : g_logs)
        if (l.startsWith(prefix))
            out << l;
    return out;
}

void settle()
{
    // Several rounds are run because handling one event can post another, for example a rebuild
    // that then schedules deletions.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        // processEvents does not by itself carry out deleteLater calls made at this loop level.
        // Sending the DeferredDelete events explicitly makes those objects go before the test
        // looks again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The logged calls of fn; a sync call first, so every earlier call has reached the log.
QList<Json> calls(const char *fn)
{
    bind().mainGetLocalOption(QStringLiteral("barrier"));
    return testsupport::callsTo(logPath(), fn);
}

// Replaces the world file and has the core read it again. A failed QVERIFY in here returns from
// this helper alone: the test is marked as failed, but the caller carries on with its next
// statement.
void writeWorld(const QByteArray &json)
{
    QFile f(worldPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
    // Closing flushes the buffered bytes. Without it, the reload on the next line could read an
    // empty or partial file.
    f.close();
    testsupport::simctl({QStringLiteral("reload")});
}

// Builds one well-formed element of the plugin list. An empty installed text means that the plugin
// is not installed; the data rows damage single fields of this element to get their bad inputs.
Json entry(const char *id, const char *installed, const char *version = "1.0")
{
    return Json {{"source", {{"name", "sim"}, {"url", "https://plugins.example"}, {"description", ""}}},
                 {"meta", {{"id", id}, {"name", std::string("Plugin ") + id}, {"version", version}, {"description", "d"},
                           {"author", "a"}, {"publish_info", {{"last_released", "x"}, {"published", "y"}}}}},
                 {"installed_version", installed}};
}

// The list travels as JSON text inside the event, not as a nested array, hence the dump. The call
// is direct, so the manager's new list can be checked as soon as this returns.
void sendList(const Json &list) { PluginManager::instance().handleEvent(Json {{"plugin_list", list.dump()}}); }

// The ids in the manager's own order, so a comparison also checks the sorting of installed plugins
// before the others.
QStringList listedIds()
{
    QStringList out;
    for (const auto &p : PluginManager::instance().plugins())
        out << p->meta.id;
    return out;
}

// Gives one "key=label" text for each control, in the model's order. A null model gives an empty
// list, and a control whose key and label are both empty shows up as a bare "=".
QStringList keysOf(const PluginModelPtr &m)
{
    QStringList out;
    if (m)
        for (const UiType &u : m->uiList())
            out << u.key + QLatin1Char('=') + u.label;
    return out;
}

// The ui field must be text. An array is dumped to text here, while a JSON string is passed
// through untouched, which lets a test send broken descriptions such as "[{".
Json reload(const char *id, const char *location, const Json &ui)
{
    return Json {{"name", "plugin_reload"}, {"id", id}, {"location", location}, {"ui", ui.is_string() ? ui : Json(ui.dump())}};
}

// The two control kinds that a description can bring: "t" names the kind and "c" carries its
// fields. Optional fields such as the tooltip and the icon are left out.
Json button(const char *key, const char *text) { return Json {{"t", "Button"}, {"c", {{"key", key}, {"text", text}}}}; }
Json checkbox(const char *key, const char *text) { return Json {{"t", "Checkbox"}, {"c", {{"key", key}, {"text", text}}}}; }

// The world: "screen" installed at an older version and enabled, with a check box and a button
// on its card and in the toolbar; "notes" not installed; "quiet" installed and disabled.
const char *const kWorld = R"({
  "flags": {"plugin_feature_is_enabled": true},
  "plugins": [
    {"source": {"name": "sim"}, "meta": {"id": "notes", "name": "Notes", "version": "2.0", "author": "Bo",
      "description": "Keeps notes"}, "installed_version": "", "install_steps": ["Downloading 50%"]},
    {"source": {"name": "sim"}, "meta": {"id": "screen", "name": "Écran", "version": "1.1", "author": "Ann",
      "description": "Privacy <b>screen</b>"}, "installed_version": "1.0", "enabled": true,
     "ui": {"host|main|settings|plugin": [{"t": "Checkbox", "c": {"key": "dim", "text": "Dim the screen"}},
                                          {"t": "Button", "c": {"key": "about", "text": "About it"}}],
            "client|remote|toolbar|display": [{"t": "Checkbox", "c": {"key": "blank", "text": "Blank"}}]},
     "boxes": {"about": {"type": "info", "title": "About Écran", "text": "<b>plain</b>", "link": ""}}},
    {"source": {"name": "sim"}, "meta": {"id": "quiet", "name": "Quiet", "version": "1.0", "author": "Cy"},
     "installed_version": "1.0", "enabled": false}
  ]
})";
} // namespace

// QtTest runs the private slots in the order they are declared, with init and cleanup around each
// data row. The FFI bundle, the plugin manager and the registries live for the whole process, so
// init has to bring them back to an empty state.
class TstPlugin : public QObject {
    Q_OBJECT
    QWidget *host = nullptr;

private slots:
    void initTestCase()
    {
        // Without a usable temporary directory, neither the log nor the world file can exist, and
        // a failure here makes QtTest skip the remaining tests.
        QVERIFY(g_dir.isValid());
        g_previous = qInstallMessageHandler(recordLog);
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        // The file is written by hand because writeWorld also sends a reload through simctl, and
        // platformFFI().init has not run yet. Both environment variables and the file are in place
        // before that call.
        QFile f(worldPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kWorld);
        f.close();
        qputenv("VELMORAN_SIM_WORLD", worldPath().toUtf8());
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        // Registered once for the whole run. The checkbox test finds this same bundle again
        // through the registry and feeds it an event.
        Registry::put<FFI>(std::make_shared<FFI>());
        // The main window's global bundle takes the events no handler takes.
        FFI *g = Registry::find<FFI>().get();
        g->ffiModel.updateEventListener(g->sessionId, QString());
        g->eventHandler = g->ffiModel.startEventListener(g->sessionId, QString());
        // The overlay on which message boxes are shown. It has no parent, so cleanupTestCase
        // deletes it, and it is visible because the dialog test looks for boxes that are visible
        // on it.
        host = new QWidget;
        host->resize(1000, 760);
        host->show();
        setGlobalOverlay(host);
    }
    void init()
    {
        // Clearing the log first is enough, as the empty list sent at the end writes no decode
        // message (see the "empty array" row).
        g_logs.clear();
        testing::resetPluginRegistries();
        testing::resetPluginUiEntries();
        // The manager is a singleton, so the plugins of the previous row would otherwise still be
        // listed.
        sendList(Json::array());
    }
    void cleanup()
    {
        // Boxes are dismissed before the event loop is turned, so that their closing and deletion
        // finish here and do not run into the next test.
        globalDialogManager().dismissAll();
        settle();
    }
    void cleanupTestCase()
    {
        // The overlay is unset before the widget is deleted, so the global pointer is not left
        // aimed at a destroyed host.
        setGlobalOverlay(nullptr);
        delete host;
        // Boxes still shown on the overlay end with it, on later turns.
        testsupport::letEndingsRun();
    }

    // ---- the plugin list ----

    void pluginList_data()
    {
        // The rows separate two outcomes. An element whose meta or source is missing or null is
        // skipped and decoding goes on. A field of the wrong type, or a missing required field,
        // stops decoding: the elements read so far stay, the later ones are dropped and one
        // message is logged.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("logLines");
        auto list = [](std::initializer_list<Json> items) { return QString::fromStdString(Json(items).dump()); };
        // B and D are installed and move to the front. Within each group the sent order stays, so
        // A, B, C, D becomes B, D, A, C.
        QTest::newRow("installed first, stable") << list({entry("A", ""), entry("B", "1.0"), entry("C", ""), entry("D", "1.0")})
                                                 << QStringList {"B", "D", "A", "C"} << 0;
        Json noInstalled = entry("B", "");
        noInstalled.erase("installed_version");
        // A was read before the fault and is kept. C is well formed but comes after the element
        // that stopped decoding, so it is missing from the result.
        QTest::newRow("2nd without installed_version stops") << list({entry("A", ""), noInstalled, entry("C", "")})
                                                              << QStringList {"A"} << 1;
        Json noMeta = entry("B", "");
        noMeta.erase("meta");
        // Compare the row above: here C is still listed and nothing is logged, because an absent
        // meta passes over just that one element.
        QTest::newRow("2nd without meta is skipped") << list({entry("A", ""), noMeta, entry("C", "")})
                                                     << QStringList {"A", "C"} << 0;
        Json noSource = entry("B", "");
        noSource.erase("source");
        QTest::newRow("without source is skipped") << list({entry("A", ""), noSource}) << QStringList {"A"} << 0;
        Json nullMeta = entry("B", "");
        nullMeta["meta"] = nullptr;
        QTest::newRow("null meta is skipped") << list({nullMeta, entry("C", "")}) << QStringList {"C"} << 0;
        Json numericId = entry("B", "");
        numericId["meta"]["id"] = 7;
        QTest::newRow("numeric id stops") << list({entry("A", "1"), numericId, entry("C", "1")}) << QStringList {"A"} << 1;
        Json nullDesc = entry("B", "");
        nullDesc["meta"]["description"] = nullptr;
        // Null counts as absent for an optional text, while a number in the same field, two rows
        // down the list, stops the decoding.
        QTest::newRow("null optional text") << list({nullDesc}) << QStringList {"B"} << 0;
        Json numericDesc = entry("B", "");
        numericDesc["meta"]["description"] = 3;
        QTest::newRow("numeric optional text stops") << list({entry("A", ""), numericDesc}) << QStringList {"A"} << 1;
        Json sourceText = entry("B", "");
        sourceText["source"] = "x";
        QTest::newRow("source not an object stops") << list({sourceText, entry("C", "")}) << QStringList {} << 1;
        Json noSourceName = entry("B", "");
        noSourceName["source"].erase("name");
        QTest::newRow("source without name stops") << list({noSourceName}) << QStringList {} << 1;
        Json anyPublish = entry("B", "");
        anyPublish["meta"]["publish_info"] = Json::array({1, 2});
        // An array where an object is usual is accepted, so the type of publish_info does not
        // decide whether a plugin is listed.
        QTest::newRow("any publish_info") << list({anyPublish}) << QStringList {"B"} << 0;
        // Built as text in order to put a bare number between two good elements. The two-argument
        // arg fills both markers in one pass, so nothing in the first inserted text can be
        // mistaken for the second marker.
        QTest::newRow("element not an object stops") << QStringLiteral("[%1, 5, %2]").arg(QString::fromStdString(entry("A", "").dump()),
                                                                                            QString::fromStdString(entry("C", "").dump()))
                                                     << QStringList {"A"} << 1;
        QTest::newRow("empty array") << "[]" << QStringList {} << 0;
        QTest::newRow("not JSON") << "[{" << QStringList {} << 1;
        QTest::newRow("an object, not a list") << "{}" << QStringList {} << 1;
    }
    void pluginList()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, ids);
        QFETCH(int, logLines);
        // An older list is put in first. The rows that expect no ids at all then prove that a list
        // that cannot be decoded replaces the old one with an empty list and does not leave "old"
        // standing.
        sendList(Json::array({entry("old", "1.0")}));
        g_logs.clear();
        QSignalSpy notified(&PluginManager::instance(), &PluginManager::changed);
        PluginManager::instance().handleEvent(Json {{"plugin_list", list.toStdString()}});
        QCOMPARE(listedIds(), ids);
        // Listeners are told exactly once, also when decoding stopped halfway or produced nothing.
        QCOMPARE(notified.count(), 1);
        // The message must end with the received list text unchanged, so that a bad list can be
        // read back from the log. Indexing the first line is possible because the size was
        // compared just before.
        const QStringList lines = logsStartingWith(QStringLiteral("Failed to decode "));
        QCOMPARE(lines.size(), logLines);
        if (logLines)
            QVERIFY2(lines[0].endsWith(QStringLiteral(",  plugin list '") + list + QStringLiteral("'")), qPrintable(lines[0]));
    }

    void installMessages_data()
    {
        // For an install, "finished" or an empty message completes it and the listed version
        // becomes the installed one. Other text is progress: the plugin notifies, but its version
        // stays. For an uninstall, only the empty message clears the version.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QString>("installedAfter"); // of plugin "A"
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<int>("pluginNotified");
        // Before each row: [A (listed 1.2, not installed), B (installed 1.0)].
        QTest::newRow("install finished") << "plugin_install" << "A" << "finished" << "1.2" << QStringList {"B", "A"} << 1;
        QTest::newRow("install empty") << "plugin_install" << "A" << "" << "1.2" << QStringList {"B", "A"} << 1;
        QTest::newRow("install progress") << "plugin_install" << "A" << "Downloading 50%" << "" << QStringList {"B", "A"} << 1;
        // No listed plugin has this id, so neither spy fires, yet the message is still logged.
        QTest::newRow("install unknown id") << "plugin_install" << "Z" << "finished" << "" << QStringList {"B", "A"} << 0;
        // "finished" does not complete an uninstall: B still notifies, but keeps its installed
        // version 1.0.
        QTest::newRow("uninstall finished stays") << "plugin_uninstall" << "B" << "finished" << "" << QStringList {"B", "A"} << 1;
        // Both not installed now: the list keeps its order.
        QTest::newRow("uninstall empty") << "plugin_uninstall" << "B" << "" << "" << QStringList {"B", "A"} << 1;
    }
    void installMessages()
    {
        QFETCH(QString, kind);
        QFETCH(QString, id);
        QFETCH(QString, msg);
        QFETCH(QString, installedAfter);
        QFETCH(QStringList, order);
        QFETCH(int, pluginNotified);
        // Sent as A, B, but B is installed and so sorts first. The expected order is B, A in each
        // row: after the install both are installed, and after the uninstall neither is, so the
        // stable sort has nothing to move.
        sendList(Json::array({entry("A", "", "1.2"), entry("B", "1.0")}));
        g_logs.clear();
        // The plugin handles are held for the rest of the test, so the spies below watch the very
        // objects that the manager updates.
        auto a = PluginManager::instance().getPlugin(QStringLiteral("A"));
        auto b = PluginManager::instance().getPlugin(QStringLiteral("B"));
        QSignalSpy aSpy(a.get(), &PluginInfo::changed), bSpy(b.get(), &PluginInfo::changed);
        PluginManager::instance().handleEvent(Json {{kind.toStdString(), msg.toStdString()}, {"id", id.toStdString()}});
        QCOMPARE(a->installedVersion, installedAfter);
        QCOMPARE(listedIds(), order);
        // The two counts are added up, as one message concerns one plugin. 1 means that the
        // addressed plugin notified once and the other stayed silent; 0 belongs to the unknown id.
        QCOMPARE(aSpy.count() + bSpy.count(), pluginNotified);
        const QString word = kind == QLatin1String("plugin_install") ? QStringLiteral("install") : QStringLiteral("uninstall");
        // This line is written before the id matters, so it is expected in the unknown-id row too.
        // With an empty message it ends in "msg " with its trailing blank.
        QCOMPARE(logsStartingWith(QStringLiteral("Plugin '")),
                 QStringList {QStringLiteral("Plugin '%1' %2 msg %3").arg(id, word, msg)});
        if (kind == QLatin1String("plugin_uninstall") && msg == QLatin1String("finished"))
            QCOMPARE(b->installedVersion, QStringLiteral("1.0"));
    }

    void managerEvents_data()
    {
        // Three outcomes are told apart: an event with nothing usable in it is logged, a value of
        // the wrong type throws PluginTypeError, and a good event does neither.
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<bool>("logged");
        QTest::newRow("install without id") << R"({"plugin_install":"finished"})" << false << true;
        QTest::newRow("nothing known") << R"({"other":"x"})" << false << true;
        // A null plugin_list counts as absent. The event is then handled as an install message,
        // and the listed plugin A is not wiped out.
        QTest::newRow("null list, then install with id") << R"({"plugin_list":null,"plugin_install":"finished","id":"A"})" << false << false;
        QTest::newRow("numeric list") << R"({"plugin_list":5})" << true << false;
        QTest::newRow("numeric id") << R"({"plugin_install":"finished","id":5})" << true << false;
        QTest::newRow("numeric message") << R"({"plugin_uninstall":1,"id":"A"})" << true << false;
    }
    void managerEvents()
    {
        QFETCH(QString, event);
        QFETCH(bool, throws);
        QFETCH(bool, logged);
        sendList(Json::array({entry("A", "", "1.2")}));
        g_logs.clear();
        const Json evt = Json::parse(event.toStdString());
        bool threw = false;
        try {
            PluginManager::instance().handleEvent(evt);
        } catch (const PluginTypeError &) {
            threw = true;
        }
        QCOMPARE(threw, throws);
        // The list must survive in each row, including those that throw, so a faulty event does
        // not leave the manager without its plugins.
        QCOMPARE(listedIds(), QStringList {"A"});
        // The logged line is compared with the row's text character for character. The rows that
        // expect a log are therefore written as compact JSON, without blanks.
        QCOMPARE(logsStartingWith(QStringLiteral("Failed to handle manager event: ")),
                 logged ? QStringList {QStringLiteral("Failed to handle manager event: ") + event} : QStringList {});
    }

    void needUpdate_data()
    {
        // An update is due when a version is installed and its text is not the listed one. "1.0"
        // against "1.0.0" counts as due, so missing version parts are not treated as zeros.
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<bool>("needUpdate");
        QTest::newRow("not installed") << "" << "1.1" << false;
        QTest::newRow("older") << "1.0" << "1.1" << true;
        QTest::newRow("same") << "1.1" << "1.1" << false;
        QTest::newRow("1.0 against 1.0.0") << "1.0" << "1.0.0" << true;
    }
    void needUpdate()
    {
        QFETCH(QString, installed);
        QFETCH(QString, listed);
        QFETCH(bool, needUpdate);
        // Built directly, without the manager, with an empty source. The listed version is the
        // third field of Meta.
        PluginInfo p({}, Meta {"x", "X", listed, "", ""}, installed);
        QCOMPARE(p.needUpdate(), needUpdate);
    }

    // ---- message boxes ----

    void pluginEventContent_data()
    {
        // Bad content and a bad box are reported differently. Content that is missing, not text,
        // not JSON or not an object is logged and dropped; content that decodes to a MsgBox
        // without a proper "c" object throws instead.
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("box"); // the object handed on, "" for none
        QTest::addColumn<bool>("logged");
        QTest::addColumn<bool>("throws");
        // moc reads no escaped quotes in raw strings: the events are built here.
        const auto content = [](const Json &c) { return QString::fromStdString(Json {{"content", c.dump()}}.dump()); };
        const Json box = {{"type", "info"}, {"title", "T"}, {"text", "X"}, {"link", "L"}};
        // What is handed on is the inner "c" object alone, without the "t" wrapper around it.
        QTest::newRow("message box") << content(Json {{"t", "MsgBox"}, {"c", box}}) << QString::fromStdString(box.dump()) << false << false;
        QTest::newRow("other t") << content(Json {{"t", "Other"}, {"c", Json::object()}}) << "" << false << false;
        QTest::newRow("not JSON") << QString::fromStdString(Json {{"content", "{nope"}}.dump()) << "" << true << false;
        QTest::newRow("an array") << content(Json::array({1})) << "" << true << false;
        // The text "null" decodes without error and simply means that there is nothing to do, so
        // it is neither logged nor thrown.
        QTest::newRow("JSON null") << content(Json()) << "" << false << false;
        QTest::newRow("no content") << R"({"name":"plugin_event"})" << "" << true << false;
        QTest::newRow("content a number") << R"({"content":5})" << "" << true << false;
        QTest::newRow("box without c") << content(Json {{"t", "MsgBox"}}) << "" << false << true;
        QTest::newRow("box c a text") << content(Json {{"t", "MsgBox"}, {"c", "x"}}) << "" << false << true;
    }
    void pluginEventContent()
    {
        QFETCH(QString, event);
        QFETCH(QString, box);
        QFETCH(bool, logged);
        QFETCH(bool, throws);
        QStringList got;
        bool threw = false;
        try {
            // The callback takes the place of the dialog, so the test sees exactly which object
            // would be shown and how often it was handed on.
            handlePluginEvent(Json::parse(event.toStdString()), [&](const Json &c) { got << QString::fromStdString(c.dump()); });
        } catch (const PluginTypeError &) {
            threw = true;
        }
        QCOMPARE(threw, throws);
        QCOMPARE(got, box.isEmpty() ? QStringList {} : QStringList {box});
        QCOMPARE(logsStartingWith(QStringLiteral("Json decode plugin event content failed: ")).size(), logged ? 1 : 0);
    }

    // A button on the settings card asks the stand-in's plugin, whose answer reaches the main
    // window's global bundle and shows its box, texts as plain text.
    void buttonShowsThePluginsBox()
    {
        handleReloading(reload("screen", "host|main|settings|plugin",
                               Json::array({checkbox("dim", "Dim the screen"), button("about", "About it")})));
        // The empty second argument is the peer and the null third one is the session bundle: a
        // settings card belongs to no session. The final false selects card controls in place of
        // menu entries.
        PluginItem item(QStringLiteral("screen"), QString(), nullptr, kLocationSettings, getPluginModel(QStringLiteral("screen")), false);
        auto *b = item.findChild<QPushButton *>(QStringLiteral("pluginControl:about"));
        QVERIFY(b);
        QCOMPARE(b->text(), QStringLiteral("About it"));
        // The click sends a message to the core. Its answer comes back through the event loop,
        // which is why the dialog is waited for below and not looked up at once.
        b->click();
        CustomAlertDialog *d = nullptr;
        // The search runs on the overlay and skips hidden boxes, since a box that is closing can
        // still be a child for a few turns.
        QTRY_VERIFY((d = [&]() -> CustomAlertDialog * {
            for (auto *x : host->findChildren<CustomAlertDialog *>())
                if (x->isVisible())
                    return x;
            return nullptr;
        }()) != nullptr);
        const QStringList texts = testsupport::labelTexts(d);
        // The tags must be visible as written. If the plugin's text were drawn as rich text, a
        // plugin could format the dialog or put links into it.
        QVERIFY2(texts.contains(QStringLiteral("<b>plain</b>")), qPrintable(texts.join('|')));
        auto *content = d->findChild<QLabel *>(QStringLiteral("dialogContent"));
        QVERIFY(content);
        QCOMPARE(content->textFormat(), Qt::PlainText);
        const QList<Json> sent = calls("plugin_event");
        // A fixed total works here because no earlier test sends a plugin message. A new test that
        // does so and runs before this one would break the count.
        QCOMPARE(sent.size(), 1);
        // The log stores the message bytes as base64. The name in them is empty because init sent
        // an empty plugin list, so "screen" is not listed; the value is empty because a button has
        // no state.
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(sent[0]["event"].get<std::string>()));
        QCOMPARE(bytes, QByteArray(R"({"id":"screen","name":"","location":"host|main|settings|plugin","key":"about","value":"","action":""})"));
    }

    // ---- descriptions ----

    void descriptions_data()
    {
        // A second description is merged into the first by key. A known key is replaced where it
        // stands, a new key goes to the end, and controls that the second one does not mention
        // stay. One wrong field rejects the whole second description.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QStringList>("controls");
        // Expected to be 0 in each row: the plugin already has its model at this location after
        // the first description, so merging changes the plugin's model and not the location.
        QTest::addColumn<int>("locationNotified"); // by the second description
        QTest::addColumn<int>("pluginNotified");   // by the second description
        const auto d = [](std::initializer_list<Json> items) { return QString::fromStdString(Json(items).dump()); };
        // b keeps its second place although it turns from a check box into a button labelled B2; c
        // is appended after it, and the plugin notifies once for both changes.
        QTest::newRow("[a, b] then [b', c]") << d({button("a", "A"), checkbox("b", "B")}) << d({button("b", "B2"), button("c", "C")})
                                             << QStringList {"a=A", "b=B2", "c=C"} << 0 << 1;
        // The order of the second description does not matter for known keys: a stays first with
        // its new label, and c goes last even though it was sent first.
        QTest::newRow("new key first, then a known one") << d({button("a", "A"), button("b", "B")}) << d({button("c", "C"), button("a", "A2")})
                                                         << QStringList {"a=A2", "b=B", "c=C"} << 0 << 1;
        // An unknown "t" and a missing "t" are both passed over without rejecting the description.
        // The empty second description changes nothing and so notifies nobody.
        QTest::newRow("unknown kinds skipped") << d({button("a", "A"), Json {{"t", "Slider"}, {"c", {{"key", "s"}}}}, Json {{"c", {{"key", "n"}}}}})
                                               << d({}) << QStringList {"a=A"} << 0 << 0;
        // The button b is valid on its own, but it must not appear. The description is taken as a
        // whole or not at all, so no half-applied set of controls is left.
        QTest::newRow("numeric tooltip rejects the whole description")
            << d({button("a", "A")}) << d({button("b", "B"), Json {{"t", "Button"}, {"c", {{"key", "c"}, {"tooltip", 5}}}}})
            << QStringList {"a=A"} << 0 << 0;
        QTest::newRow("numeric icon on a button") << d({button("a", "A")}) << d({Json {{"t", "Button"}, {"c", {{"key", "b"}, {"icon", 1}}}}})
                                                  << QStringList {"a=A"} << 0 << 0;
        // Null is read as an empty text, so this control gets the empty key and the empty label,
        // shown as "=".
        QTest::newRow("null optional keys") << d({button("a", "A")}) << d({Json {{"t", "Checkbox"}, {"c", {{"key", nullptr}, {"text", nullptr}}}}})
                                            << QStringList {"a=A", "="} << 0 << 1;
        QTest::newRow("missing c rejects") << d({button("a", "A")}) << d({Json {{"t", "Checkbox"}}}) << QStringList {"a=A"} << 0 << 0;
        QTest::newRow("element not an object") << d({button("a", "A")}) << QStringLiteral("[1]") << QStringList {"a=A"} << 0 << 0;
        QTest::newRow("not JSON") << d({button("a", "A")}) << QStringLiteral("[{") << QStringList {"a=A"} << 0 << 0;
    }
    void descriptions()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QStringList, controls);
        QFETCH(int, locationNotified);
        QFETCH(int, pluginNotified);
        // Counts new locations. The first description creates one, so the count below is 1.
        QSignalSpy registry(&PluginRegistryNotifier::instance(), &PluginRegistryNotifier::locationChanged);
        // The row's text is wrapped as a JSON string so that reload passes it on as it is, also
        // when it is not valid JSON.
        handleReloading(reload("p", "host|main|settings|plugin", Json(first.toStdString())));
        LocationModelPtr loc = locationModel(kLocationSettings);
        QVERIFY(loc);
        PluginModelPtr model = getPluginModel(QStringLiteral("p"));
        QVERIFY(model);
        QCOMPARE(registry.count(), 1);
        // These spies are attached after the first description, so their counts belong to the
        // second one alone.
        QSignalSpy locSpy(loc.get(), &LocationModel::changed), modelSpy(model.get(), &PluginModel::changed);
        g_logs.clear();
        handleReloading(reload("p", "host|main|settings|plugin", Json(second.toStdString())));
        QCOMPARE(keysOf(getPluginModel(QStringLiteral("p"))), controls);
        QCOMPARE(locSpy.count(), locationNotified);
        QCOMPARE(modelSpy.count(), pluginNotified);
        // Worked out from the row and not given as a column: the second description was rejected
        // if it was not empty and yet "a" is still the sole control. Rows in which the controls
        // grew, and the empty "[]", expect no log line.
        const bool rejected = controls.size() == 1 && second != QLatin1String("[]") && !second.contains(QLatin1String("Slider"));
        QCOMPARE(logsStartingWith(QStringLiteral("Failed handleReloading, json decode of ui, ")).size(), rejected ? 1 : 0);
    }

    void reloadsIgnored_data()
    {
        // Missing or null fields make the event be dropped without a word, while a field of the
        // wrong type is dropped with a log line.
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("logged");
        const std::string ui = Json::array({button("a", "A")}).dump();
        const auto ev = [](const Json &j) { return QString::fromStdString(j.dump()); };
        QTest::newRow("no location") << ev({{"id", "p"}, {"ui", ui}}) << false;
        QTest::newRow("null id") << ev({{"id", nullptr}, {"location", "x"}, {"ui", ui}}) << false;
        QTest::newRow("numeric location") << ev({{"id", "p"}, {"location", 3}, {"ui", ui}}) << true;
        QTest::newRow("ui not a text") << ev({{"id", "p"}, {"location", "x"}, {"ui", Json::array()}}) << true;
        // The text decodes well, but nothing in it can be drawn. No location model is made for it,
        // so no view is set up for an empty plugin.
        QTest::newRow("no usable control") << ev({{"id", "p"}, {"location", "x"}, {"ui", R"([{"t":"Slider"}])"}}) << false;
    }
    void reloadsIgnored()
    {
        QFETCH(QString, event);
        QFETCH(bool, logged);
        handleReloading(Json::parse(event.toStdString()));
        QVERIFY(!locationModel(QStringLiteral("x")));
        // A numeric location must not be turned into the text "3" and then used as a key.
        QVERIFY(!locationModel(QStringLiteral("3")));
        QCOMPARE(logsStartingWith(QStringLiteral("Failed handleReloading")).size(), logged ? 1 : 0);
    }

    // clearPlugin empties every location at once and notifies each; the view still holding the
    // removed model keeps it.
    void clearPluginEverywhere()
    {
        handleReloading(reload("p", "host|main|settings|plugin", Json::array({button("a", "A")})));
        handleReloading(reload("p", "client|remote|toolbar|display", Json::array({button("a", "A")})));
        // A second plugin at a location that p does not use. It must survive the clearing,
        // although its location is notified along with the others.
        handleReloading(reload("q", "elsewhere", Json::array({button("z", "Z")})));
        auto item = std::make_unique<PluginItem>(QStringLiteral("p"), QString(), nullptr, kLocationSettings,
                                                 getPluginModel(QStringLiteral("p")), false);
        // A QSignalSpy can be neither copied nor moved, so the vector holds pointers to them.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const char *l : {"host|main|settings|plugin", "client|remote|toolbar|display", "elsewhere"})
            spies.emplace_back(std::make_unique<QSignalSpy>(locationModel(QString::fromLatin1(l)).get(), &LocationModel::changed));
        clearPlugin(QStringLiteral("p"));
        for (auto &s : spies)
            QCOMPARE(s->count(), 1);
        QVERIFY(!getPluginModel(QStringLiteral("p")));
        // The location object itself stays after the clearing; it has just lost its plugin.
        QVERIFY(getLocationModel()->isEmpty());
        QVERIFY(locationModel(QStringLiteral("elsewhere"))->plugin(QStringLiteral("q")));
        // The item shares ownership of the model it was built with, so its controls remain valid
        // after the registry has let the model go.
        QVERIFY(!item->isEmpty());
        // Work that the notifications queued runs while the item still exists, and the item is
        // destroyed after that.
        settle();
        item.reset();
        // A later description brings the controls back.
        handleReloading(reload("p", "host|main|settings|plugin", Json::array({button("a", "A")})));
        QCOMPARE(keysOf(getPluginModel(QStringLiteral("p"))), QStringList {"a=A"});
    }

    void options_data()
    {
        // An option value is stored under location, plugin, peer and key together. It is accepted
        // only where a model for that combination already exists, which happens when a control is
        // first drawn.
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("drawnFirst");
        QTest::addColumn<QString>("value"); // of the model "loc|p||k" afterwards; "<none>"
        QTest::addColumn<bool>("throws");
        QTest::newRow("sets a drawn box") << R"({"location":"loc","id":"p","key":"k","value":"1"})" << true << "1" << false;
        // A null peer gives the same key as a missing one, so the shared option is set.
        QTest::newRow("null peer is empty") << R"({"location":"loc","id":"p","peer":null,"key":"k","value":"0"})" << true << "0" << false;
        // The value is meant for peer "9", whose model was never asked for. The shared model with
        // the empty peer must not pick it up.
        QTest::newRow("another peer") << R"({"location":"loc","id":"p","peer":"9","key":"k","value":"1"})" << true << "<none>" << false;
        // The lookup after the event creates the model anew. It comes without a value, which shows
        // that the event left nothing behind.
        QTest::newRow("never drawn: dropped") << R"({"location":"loc","id":"p","key":"k","value":"1"})" << false << "<none>" << false;
        QTest::newRow("numeric value") << R"({"location":"loc","id":"p","key":"k","value":1})" << true << "<none>" << true;
        QTest::newRow("no key") << R"({"location":"loc","id":"p","value":"1"})" << true << "<none>" << true;
    }
    void options()
    {
        QFETCH(QString, event);
        QFETCH(bool, drawnFirst);
        QFETCH(QString, value);
        QFETCH(bool, throws);
        OptionModelPtr m;
        // Asking for the model is what drawing a control does, and it creates the entry that the
        // event can then reach.
        if (drawnFirst)
            m = getOptionModel(QStringLiteral("loc"), QStringLiteral("p"), QString(), QStringLiteral("k"));
        bool threw = false;
        try {
            handleOption(Json::parse(event.toStdString()));
        } catch (const PluginTypeError &) {
            threw = true;
        }
        QCOMPARE(threw, throws);
        m = getOptionModel(QStringLiteral("loc"), QStringLiteral("p"), QString(), QStringLiteral("k"));
        QCOMPARE(m->value().value_or(QStringLiteral("<none>")), value);
        QCOMPARE(OptionModel::key(QStringLiteral("loc"), QStringLiteral("p"), QString(), QStringLiteral("k")),
                 QStringLiteral("loc|p||k"));
    }

    void messageBytes_data()
    {
        // The message is compared byte for byte: the six fields, their order and the absence of
        // blanks are all part of what the plugin receives. The name is looked up in the plugin
        // list by id, and is empty for a plugin that is not listed.
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("state"); // -1 none, 0 off, 1 on
        QTest::addColumn<QByteArray>("bytes");
        // The escape \xC3\x89 is the letter É in UTF-8. The literal is split before "cran" because
        // c is a hex digit and would otherwise be read as part of the escape.
        QTest::newRow("on, non-ASCII name as UTF-8") << "screen" << 1
            << QByteArray("{\"id\":\"screen\",\"name\":\"\xC3\x89" "cran\",\"location\":\"L\",\"key\":\"cl\xC3\xA9\",\"value\":\"1\",\"action\":\"\"}");
        QTest::newRow("off") << "screen" << 0
            << QByteArray("{\"id\":\"screen\",\"name\":\"\xC3\x89" "cran\",\"location\":\"L\",\"key\":\"cl\xC3\xA9\",\"value\":\"0\",\"action\":\"\"}");
        QTest::newRow("button, unlisted plugin") << "gone" << -1
            << QByteArray("{\"id\":\"gone\",\"name\":\"\",\"location\":\"L\",\"key\":\"cl\xC3\xA9\",\"value\":\"\",\"action\":\"\"}");
    }
    void messageBytes()
    {
        QFETCH(QString, id);
        QFETCH(int, state);
        QFETCH(QByteArray, bytes);
        Json e = entry("screen", "1.1");
        e["meta"]["name"] = "Écran";
        sendList(Json::array({e}));
        // Turns the column into the optional state: -1 gives no value as for a button, 0 gives
        // false and 1 gives true.
        const std::optional<bool> v = state < 0 ? std::nullopt : std::optional<bool>(state == 1);
        QCOMPARE(makeEventBytes(id, QStringLiteral("L"), QStringLiteral("clé"), v), bytes);
    }

    // The settings card's check box: nothing while no value is known; a tap sends the opposite
    // of what it shows and the box follows only the plugin's answer (through the dispatcher).
    void checkboxFollowsThePlugin()
    {
        writeWorld(kWorld);
        sendList(Json::array()); // the name comes from the core's list below
        vm::waitFor(bind().pluginListReload());
        // The reloaded list arrives as an event. Waiting for it matters because the message
        // checked further down carries the plugin's name, Écran, from that list.
        QTRY_VERIFY(PluginManager::instance().getPlugin(QStringLiteral("screen")));
        handleReloading(reload("screen", "host|main|settings|plugin", Json::array({checkbox("dim", "Dim the screen")})));
        PluginItem item(QStringLiteral("screen"), QString(), nullptr, kLocationSettings, getPluginModel(QStringLiteral("screen")), false);
        auto *row = item.findChild<PluginCheckboxRow *>();
        QVERIFY(row);
        QVERIFY(!row->shown()); // the stand-in holds no value yet
        // No box exists at all while the value is unknown, so the user is not shown a state that
        // the plugin never reported.
        QVERIFY(!row->box());
        // The plugin reports "1": ticked.
        Registry::find<FFI>()->handleEventToUI(EventToUI::event(QString::fromStdString(
            Json {{"name", "plugin_option"}, {"location", "host|main|settings|plugin"}, {"id", "screen"}, {"key", "dim"}, {"value", "1"}}.dump())));
        QTRY_COMPARE(row->shown(), std::optional<bool>(true));
        QVERIFY(row->box()->isChecked());
        // Earlier tests have already put plugin messages into the log, so the count before the
        // click is the base for the comparison.
        const int before = calls("plugin_event").size();
        // A click on the box itself: it must not tick itself off.
        QTest::mouseClick(row, Qt::LeftButton, {}, row->box()->geometry().center() + row->box()->parentWidget()->pos());
        // Checked right after the click, before the answer can be handled: the tick is still the
        // plugin's last word.
        QVERIFY(row->box()->isChecked());
        const QList<Json> sent = calls("plugin_event");
        QCOMPARE(sent.size(), before + 1);
        QCOMPARE(sent.last()["id"], Json("screen"));
        QCOMPARE(sent.last()["peer"], Json(""));
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(sent.last()["event"].get<std::string>()));
        // The box showed "1", so the message asks for "0".
        QCOMPARE(bytes, QByteArray("{\"id\":\"screen\",\"name\":\"\xC3\x89" "cran\",\"location\":\"host|main|settings|plugin\","
                                   "\"key\":\"dim\",\"value\":\"0\",\"action\":\"\"}"));
        // The stand-in's plugin stores "0" and answers: the box follows.
        QTRY_COMPARE(row->shown(), std::optional<bool>(false));
        // For a control without a peer, the core keeps the value under "shared"; for a session it
        // uses the peer's id in the same place.
        QCOMPARE(testsupport::simctl({"get", "plugins", "screen/shared/dim"}), QStringLiteral("0"));
    }

    void kindsByMenuFlag_data()
    {
        // A menu entry needs the session bundle to be drawn. With the menu flag set but no bundle,
        // each of the three controls becomes an empty placeholder.
        QTest::addColumn<bool>("menu");
        QTest::addColumn<bool>("bundle");
        QTest::addColumn<QStringList>("drawn");
        QTest::newRow("card") << false << false << QStringList {"button", "checkbox", "nothing"};
        QTest::newRow("menu with bundle") << true << true << QStringList {"menu", "menu-check", "nothing"};
        QTest::newRow("menu without bundle") << true << false << QStringList {"nothing", "nothing", "nothing"};
    }
    void kindsByMenuFlag()
    {
        QFETCH(bool, menu);
        QFETCH(bool, bundle);
        QFETCH(QStringList, drawn);
        handleReloading(reload("p", "loc", Json::array({button("b", "B"), checkbox("c", "C")})));
        auto model = locationModel(QStringLiteral("loc"))->plugin(QStringLiteral("p"));
        // A third kind, as nothing reads it from a description.
        std::vector<UiType> extra {UiType {UiType::Kind::other, QStringLiteral("o"), QStringLiteral("O")}};
        // Added straight to the model, because a description with an unknown kind is skipped and
        // could not bring it in.
        model->add(extra);
        updateOption(QStringLiteral("loc"), QStringLiteral("p"), QString(), QStringLiteral("c"), QStringLiteral("1"));
        // A check box without a known value draws nothing, so the value is set before the item is
        // built.
        getOptionModel(QStringLiteral("loc"), QStringLiteral("p"), QString(), QStringLiteral("c"))->setValue(QStringLiteral("1"));
        // Declared before the item and therefore destroyed after it, as the item is given a
        // pointer to it.
        FFI ffi;
        PluginItem item(QStringLiteral("p"), QString(), bundle ? &ffi : nullptr, QStringLiteral("loc"), model, menu);
        QStringList got;
        // Direct children stand for the controls, one each and in the model's order. The widget
        // types are tried from the specific to the general, and the last two tests look inside a
        // wrapper widget around a menu row or a button.
        for (QWidget *w : item.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (w->objectName() == QLatin1String("pluginNothing"))
                got << QStringLiteral("nothing");
            else if (qobject_cast<PluginCheckboxRow *>(w))
                got << QStringLiteral("checkbox");
            else if (auto *r = qobject_cast<ToolbarMenuRow *>(w))
                got << (r->kind() == ToolbarMenuRow::Kind::check ? QStringLiteral("menu-check") : QStringLiteral("menu"));
            else if (w->findChild<ToolbarMenuRow *>())
                got << QStringLiteral("menu-check");
            else if (w->findChild<QPushButton *>())
                got << QStringLiteral("button");
        }
        QCOMPARE(got, drawn);
    }

    // The display menu's entry: a placeholder before any description; later builds show the
    // controls, and a check entry sends for the session's peer and follows the option.
    void toolbarLocationItem()
    {
        // No session is started here. The bundle just needs the peer's id for the entry to use.
        FFI ffi;
        ffi.id = QStringLiteral("peer-7");
        // With no description known yet, the result is a plain widget and not a LocationItem. The
        // caller owns it and deletes it.
        QWidget *before = LocationItem::createLocationItem(ffi.id, &ffi);
        QVERIFY(!qobject_cast<LocationItem *>(before));
        delete before;
        handleReloading(reload("screen", "client|remote|toolbar|display", Json::array({checkbox("blank", "Blank")})));
        std::unique_ptr<QWidget> w(LocationItem::createLocationItem(ffi.id, &ffi));
        auto *li = qobject_cast<LocationItem *>(w.get());
        QVERIFY(li);
        QCOMPARE(li->items().size(), 1);
        // No value stored for that peer: nothing drawn.
        QVERIFY(!w->findChild<ToolbarMenuRow *>());
        // The entry was built above, so the option model for peer-7 already exists. Sent any
        // earlier, this value would have been dropped.
        handleOption(Json {{"location", "client|remote|toolbar|display"}, {"id", "screen"}, {"peer", "peer-7"}, {"key", "blank"}, {"value", "1"}});
        ToolbarMenuRow *row = nullptr;
        QTRY_VERIFY((row = w->findChild<ToolbarMenuRow *>()) != nullptr);
        QVERIFY(row->marked());
        const int before2 = calls("plugin_event").size();
        // The row is ticked, so activating it asks for "0", and the message must name peer-7 and
        // not the shared option.
        row->activate();
        const QList<Json> sent = calls("plugin_event");
        QCOMPARE(sent.size(), before2 + 1);
        QCOMPARE(sent.last()["peer"], Json("peer-7"));
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(sent.last()["event"].get<std::string>()));
        QVERIFY2(bytes.contains("\"location\":\"client|remote|toolbar|display\",\"key\":\"blank\",\"value\":\"0\""), bytes.constData());
    }

    // A session's check entry: the stand-in's plugin answers to that peer's session, whose
    // dispatcher sets the option and the entry follows.
    void peerAnswerReachesItsSession()
    {
        writeWorld(kWorld);
        testsupport::simctl({"set", "plugins", "screen/enabled", "Y"});
        // A value of "0" for this peer makes the entry appear, and unticked. With no stored value
        // there would be no row to press.
        testsupport::simctl({"set", "plugins", "screen/peer-9/blank", "0"});
        FFI ffi;
        ffi.start(QStringLiteral("peer-9"));
        // Displays in the peer info show that the session is up and its events are being
        // delivered.
        QTRY_VERIFY(!ffi.ffiModel.pi.displays.empty());
        handleReloading(reload("screen", "client|remote|toolbar|display", Json::array({checkbox("blank", "Blank")})));
        std::unique_ptr<QWidget> w(LocationItem::createLocationItem(ffi.id, &ffi));
        ToolbarMenuRow *row = nullptr;
        QTRY_VERIFY((row = w->findChild<ToolbarMenuRow *>()) != nullptr);
        QVERIFY(!row->marked());
        row->activate();
        // The row is looked up again on each try, since the entry may be rebuilt when its option
        // changes and the old pointer would then be dead.
        QTRY_VERIFY((row = w->findChild<ToolbarMenuRow *>()) != nullptr && row->marked());
        QCOMPARE(testsupport::simctl({"get", "plugins", "screen/peer-9/blank"}), QStringLiteral("1"));
        // The window's own global stream got nothing for it: the shared option is untouched.
        QVERIFY(!getOptionModel(kLocationToolbarDisplay, QStringLiteral("screen"), QString(), QStringLiteral("blank"))->value());
    }

    // ---- the Plugin tab ----

    void cardStates_data()
    {
        // Update appears where the installed and listed versions differ (1.0 against 1.1 for
        // "screen"), Enable and Disable follow the current state, and the options section belongs
        // to an installed and enabled plugin.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("options");
        QTest::newRow("not installed") << "notes" << QStringList {"Install"} << false;
        QTest::newRow("installed, enabled, update due") << "screen" << QStringList {"Update", "Uninstall", "Disable"} << true;
        QTest::newRow("installed, disabled") << "quiet" << QStringList {"Uninstall", "Enable"} << false;
    }
    void cardStates()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, buttons);
        QFETCH(bool, options);
        writeWorld(kWorld);
        // The tab asks the core for the plugin list by itself, so the test just waits until the
        // three cards are there.
        _Plugin tab;
        tab.resize(900, 700);
        tab.show();
        QTRY_COMPARE(tab.cards().size(), 3);
        QStringList order;
        for (auto *c : tab.cards())
            order << c->plugin()->meta.id;
        // The world lists notes first, but it is not installed and so moves behind the two
        // installed plugins.
        QCOMPARE(order, QStringList({"screen", "quiet", "notes"}));
        DesktopSettingsCard *card = nullptr;
        for (auto *c : tab.cards())
            if (c->plugin()->meta.id == id)
                card = c;
        QVERIFY(card);
        QCOMPARE(card->buttonKeys(), buttons);
        QCOMPARE(card->optionsExpander() != nullptr, options);
        auto *desc = card->findChild<QLabel *>(QStringLiteral("pluginDescription"));
        // The world's description of "screen" contains tags, which must be shown as written and
        // not interpreted.
        QCOMPARE(desc->textFormat(), Qt::PlainText);
        // The card keeps its width although the tab is 900 wide.
        QCOMPARE(card->findChild<QWidget *>(QStringLiteral("vmPluginCard"))->width(), 540);
        if (options) {
            // No description yet: an empty, collapsed section.
            QVERIFY(!card->optionsExpander()->isChecked());
            QVERIFY(!card->findChild<PluginItem *>());
        }
    }

    void installWaitsForFinished()
    {
        writeWorld(kWorld);
        _Plugin tab;
        tab.show();
        QTRY_COMPARE(tab.cards().size(), 3);
        auto notes = PluginManager::instance().getPlugin(QStringLiteral("notes"));
        // Two notifications are expected in all: one for "Downloading 50%" and one for "finished".
        QSignalSpy changes(notes.get(), &PluginInfo::changed);
        // notes is the one plugin not installed, so its card is the last.
        tab.cards().last()->press(QStringLiteral("Install"));
        // The progress message arrives first and changes nothing.
        QTRY_VERIFY_WITH_TIMEOUT(changes.count() >= 1, 5000);
        // Fetched again after the notification, as the tab may have rebuilt its cards. Install is
        // still offered because progress alone does not count as installed.
        DesktopSettingsCard *card = tab.cards().last();
        QCOMPARE(card->plugin()->meta.id, QStringLiteral("notes"));
        QCOMPARE(card->buttonKeys(), QStringList {"Install"});
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, 5000);
        // The version comes from the list entry; the "finished" message carries none.
        QCOMPARE(notes->installedVersion, QStringLiteral("2.0"));
        QStringList order;
        for (auto *c : tab.cards())
            order << c->plugin()->meta.id;
        // The order does not change: all three plugins are installed now, and the stable sort
        // leaves notes last.
        QCOMPARE(order, QStringList({"screen", "quiet", "notes"}));
        // A fresh install is not enabled yet, and no update is due because both versions are 2.0.
        QCOMPARE(tab.cards().last()->buttonKeys(), QStringList({"Uninstall", "Enable"}));
        QCOMPARE(calls("plugin_install").last(), Json({{"id", "notes"}, {"b", true}}));
        QCOMPARE(logsStartingWith(QStringLiteral("Plugin 'notes' install msg ")),
                 QStringList({"Plugin 'notes' install msg Downloading 50%", "Plugin 'notes' install msg finished"}));
        // Uninstall by the state at the press.
        tab.cards().last()->press(QStringLiteral("Uninstall"));
        QTRY_COMPARE(tab.cards().last()->buttonKeys(), QStringList {"Install"});
        // Installing and uninstalling use the same call; its flag "b" is true for the first and
        // false for the second.
        QCOMPARE(calls("plugin_install").last(), Json({{"id", "notes"}, {"b", false}}));
    }

    // While the core installs, the card shows how far it is: the core's message with a bar
    // (filled as far as the message says), and Install cannot be pressed twice. A finished
    // install takes the progress away; a failed one leaves its message in red and Install free.
    void installShowsItsProgress_data()
    {
        QTest::addColumn<QString>("error");
        QTest::newRow("finished") << QString();
        QTest::newRow("failed") << QStringLiteral("Failed to download the plugin: connection reset");
    }
    void installShowsItsProgress()
    {
        QFETCH(QString, error);
        Json world = Json::parse(kWorld);
        // A reference into the world, so the edits below land in the JSON that is dumped. Index 0
        // is "notes" in kWorld.
        Json &notes = world["plugins"][0];
        notes["install_steps"] = Json::array({"Downloading 40%"});
        // Stretches the step to a second and a half, long enough for the test to look at the bar
        // in between.
        notes["install_step_ms"] = 1500;
        if (!error.isEmpty())
            notes["install_error"] = error.toStdString();
        writeWorld(QByteArray::fromStdString(world.dump()));
        _Plugin tab;
        tab.resize(900, 700);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QTRY_COMPARE(tab.cards().size(), 3);
        // Looks the card up on each use, because the cards may be rebuilt or reordered while the
        // install runs.
        auto card = [&tab]() -> DesktopSettingsCard * {
            for (auto *c : tab.cards())
                if (c->plugin()->meta.id == QLatin1String("notes"))
                    return c;
            return nullptr;
        };
        // Finds a widget of this name on the notes card that is really on show. A hidden one
        // counts as absent, which is what the checks below mean by "gone".
        auto shown = [&](const char *name) -> QWidget * {
            DesktopSettingsCard *c = card();
            if (!c)
                return nullptr;
            for (auto *w : c->findChildren<QWidget *>(QString::fromLatin1(name)))
                if (w->isVisible())
                    return w;
            return nullptr;
        };
        // The cast of a null pointer gives null again, so this can be called while there is no
        // such button.
        auto installButton = [&]() { return qobject_cast<QPushButton *>(shown("pluginButton:notes:Install")); };
        QVERIFY(installButton() && installButton()->isEnabled());
        QVERIFY(!shown("pluginInstallProgress:notes"));
        QTest::mouseClick(installButton(), Qt::LeftButton);
        // At once: the install is under way, before the core said anything.
        QTRY_VERIFY(shown("pluginInstallBar"));
        // The button stays in place but is disabled, which keeps a second click from starting
        // another install.
        QVERIFY(installButton() && !installButton()->isEnabled());
        // The core's progress, in its words, with the bar at 40 of 100 on the screen.
        QTRY_VERIFY_WITH_TIMEOUT(shown("pluginInstallMessage")
                                     && static_cast<QLabel *>(shown("pluginInstallMessage"))->text() == QLatin1String("Downloading 40%"),
                                 5000);
        auto *bar = static_cast<QProgressBar *>(shown("pluginInstallBar"));
        QVERIFY(bar);
        // The number is taken from the core's text "Downloading 40%".
        QCOMPARE(bar->value(), 40);
        QVERIFY(!installButton()->isEnabled());
        {
            // Samples the drawn bar at half its height. At 40 of 100, the point at 20% of the
            // width lies in the filled part and the one at 80% in the empty part, so their colours
            // must differ.
            const QImage img = bar->grab().toImage();
            const QColor start = img.pixelColor(int(img.width() * 0.2), img.height() / 2);
            const QColor rest = img.pixelColor(int(img.width() * 0.8), img.height() / 2);
            QVERIFY2(start != rest, qPrintable(start.name() + QStringLiteral(" ") + rest.name()));
        }
        if (error.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(shown("pluginButton:notes:Uninstall"), 8000);
            QVERIFY(!shown("pluginInstallProgress:notes"));
            QVERIFY(!shown("pluginInstallBar"));
            // Puts the core's record back to not installed, so later tests find notes as the world
            // describes it.
            testsupport::simctl({"set", "plugins", "notes/installed_version", ""});
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(shown("pluginInstallMessage")
                                         && static_cast<QLabel *>(shown("pluginInstallMessage"))->text() == error,
                                     8000);
            QVERIFY(!shown("pluginInstallBar"));
            // After a failure the button must work again, as the second try further down needs it.
            QVERIFY(installButton() && installButton()->isEnabled());
            // The message is drawn in the theme's error colour.
            auto *msg = static_cast<QLabel *>(shown("pluginInstallMessage"));
            const QImage img = msg->grab().toImage();
            const QColor want = MyTheme::current().errorColor;
            int red = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    // Counts pixels whose red, green and blue each differ by less than 40 from the
                    // theme's colour. The margin is for smoothed letter edges, which are mixed
                    // with the background.
                    red += qAbs(c.red() - want.red()) < 40 && qAbs(c.green() - want.green()) < 40 && qAbs(c.blue() - want.blue()) < 40;
                }
            QVERIFY2(red > 10, qPrintable(QString::number(red)));
            // A second try clears the message and runs again.
            QTest::mouseClick(installButton(), Qt::LeftButton);
            QTRY_VERIFY(shown("pluginInstallBar"));
            QTRY_VERIFY_WITH_TIMEOUT(!shown("pluginInstallBar"), 8000);
            // The manager lives on after this test, so the progress of the failed install is
            // dropped here and does not show on the cards of later tests.
            PluginManager::instance().clearInstallProgress(QStringLiteral("notes"));
        }
    }

    void disableClearsOptions()
    {
        writeWorld(kWorld);
        testsupport::simctl({"set", "plugins", "screen/enabled", "Y"});
        // Asks the core to describe the controls of its enabled plugins. The answer comes as
        // events, so the model is waited for.
        vm::waitFor(bind().pluginSyncUi(QStringLiteral("main")));
        QTRY_VERIFY(getPluginModel(QStringLiteral("screen")));
        _Plugin tab;
        tab.show();
        QTRY_COMPARE(tab.cards().size(), 3);
        settle();
        // The first card is "screen", as installed plugins come first and it stands before "quiet"
        // in the world.
        DesktopSettingsCard *card = tab.cards().first();
        QVERIFY(card->optionsExpander());
        QVERIFY(card->findChild<PluginItem *>());
        QVERIFY(card->optionsExpander()->isVisible());
        card->optionsExpander()->click();
        QVERIFY(card->optionsExpander()->isChecked());
        QVERIFY(card->optionsExpander()->parentWidget()->findChild<QWidget *>(QStringLiteral("pluginOptionsBody"))->isVisible());
        card->press(QStringLiteral("Disable"));
        // A few turns of the event loop must be enough: the options go away when Disable is
        // pressed, and the check does not wait for an answer from the core.
        settle();
        QVERIFY(!getPluginModel(QStringLiteral("screen")));
        QVERIFY(!card->optionsExpander());
        // Update stays on offer for a disabled plugin, as 1.0 is still installed and 1.1 is
        // listed.
        QCOMPARE(card->buttonKeys(), QStringList({"Update", "Uninstall", "Enable"}));
        QCOMPARE(calls("plugin_enable").last(), Json({{"id", "screen"}, {"v", false}}));
        // Enabling brings the plugin's controls back (the stand-in describes them again).
        card->press(QStringLiteral("Enable"));
        QTRY_VERIFY(card->findChild<PluginItem *>());
        QCOMPARE(card->buttonKeys(), QStringList({"Update", "Uninstall", "Disable"}));
    }

    void emptyTab()
    {
        writeWorld(R"({"flags": {"plugin_feature_is_enabled": true}, "plugins": []})");
        // The manager starts with one plugin, so reaching zero cards proves that the core's empty
        // list replaced it.
        sendList(Json::array({entry("A", "")}));
        _Plugin tab;
        tab.show();
        QTRY_COMPARE(tab.cards().size(), 0);
        QCOMPARE(calls("plugin_list_reload").isEmpty(), false);
    }

    // ---- native entries ----

    void nativeUi_data()
    {
        // "taken" is the handler's return value: false tells the caller that the event was not
        // meant for it. A known action with a missing or wrongly typed field throws instead, and
        // registers no entry.
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("entry") << R"({"name":"native_ui","action":"register_ui_entry","title":"Tools","on_tap_cb":1})" << true << false << QStringList {"Tools"};
        QTest::newRow("no title") << R"({"name":"native_ui","action":"register_ui_entry","on_tap_cb":1,"user_data":null})" << true << false << QStringList {""};
        // The largest unsigned 64-bit number and a negative user_data are both accepted, since any
        // integer may stand for an address. A fraction or a text is refused in the rows below.
        QTest::newRow("large address") << R"({"name":"native_ui","action":"register_ui_entry","title":"T","on_tap_cb":18446744073709551615,"user_data":-1})" << true << false << QStringList {"T"};
        QTest::newRow("no on_tap_cb") << R"({"name":"native_ui","action":"register_ui_entry","title":"T"})" << false << true << QStringList {};
        QTest::newRow("text on_tap_cb") << R"({"name":"native_ui","action":"register_ui_entry","title":"T","on_tap_cb":"1"})" << false << true << QStringList {};
        QTest::newRow("float on_tap_cb") << R"({"name":"native_ui","action":"register_ui_entry","title":"T","on_tap_cb":1.5})" << false << true << QStringList {};
        QTest::newRow("text user_data") << R"({"name":"native_ui","action":"register_ui_entry","title":"T","on_tap_cb":1,"user_data":"x"})" << false << true << QStringList {};
        QTest::newRow("numeric title") << R"({"name":"native_ui","action":"register_ui_entry","title":3,"on_tap_cb":1})" << false << true << QStringList {};
        // The action is taken but belongs to no home-page entry, so the titles stay empty.
        QTest::newRow("select peers") << R"({"name":"native_ui","action":"select_peers","cb":5})" << true << false << QStringList {};
        QTest::newRow("select peers without cb") << R"({"name":"native_ui","action":"select_peers"})" << false << true << QStringList {};
        QTest::newRow("other action") << R"({"name":"native_ui","action":"open"})" << false << false << QStringList {};
        QTest::newRow("other name") << R"({"name":"x","action":"register_ui_entry","on_tap_cb":1})" << false << false << QStringList {};
    }
    void nativeUi()
    {
        QFETCH(QString, event);
        QFETCH(bool, taken);
        QFETCH(bool, throws);
        QFETCH(QStringList, titles);
        // The result stays false when onEvent throws, which is why the throwing rows list "taken"
        // as false.
        bool got = false, threw = false;
        try {
            got = NativeUiHandler::instance().onEvent(Json::parse(event.toStdString()));
        } catch (const PluginTypeError &) {
            threw = true;
        }
        QCOMPARE(got, taken);
        QCOMPARE(threw, throws);
        QStringList have;
        for (const auto &[t, e] : PluginUiManager::instance().entries())
            have << t;
        QCOMPARE(have, titles);
        // With no entries there is no column at all, so the home page gets no empty strip. The
        // caller owns the widget.
        std::unique_ptr<QWidget> col(pluginEntryColumn());
        QCOMPARE(col != nullptr, !titles.isEmpty());
    }

    void entriesReplacedInPlace()
    {
        // The title is the key. The third registration replaces the first A in its old place,
        // leaving two entries in the order A, B.
        for (const char *t : {"A", "B", "A"})
            NativeUiHandler::instance().onEvent(Json {{"name", "native_ui"}, {"action", "register_ui_entry"}, {"title", t}, {"on_tap_cb", 1}});
        std::unique_ptr<QWidget> col(pluginEntryColumn());
        QVERIFY(col);
        QStringList shown;
        for (QWidget *w : col->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            shown << w->objectName();
            QCOMPARE(w->height() == 25 || w->minimumHeight() == 25, true);
        }
        QCOMPARE(shown, QStringList({"pluginEntry:A", "pluginEntry:B"}));
        // A tap calls nothing.
        col->resize(200, 50);
        col->show();
        // The registered callback address is 1. Calling it would crash the test, so getting past
        // this click is the check.
        QTest::mouseClick(col->findChild<QWidget *>(QStringLiteral("pluginEntry:A")), Qt::LeftButton);
    }

    /// Pictures of the Plugin tab and the home page's entry, light and dark, when
    /// VELMORAN_SCREENSHOT_DIR is set.
    void screenshots();
};

void TstPlugin::screenshots()
{
    const QString dir = qEnvironmentVariable("VELMORAN_SCREENSHOT_DIR");
    if (dir.isEmpty())
        QSKIP("VELMORAN_SCREENSHOT_DIR is not set");
    QDir().mkpath(dir);
    writeWorld(kWorld);
    // The plugin is enabled and its option is "1", so the opened section in the picture shows a
    // ticked box.
    testsupport::simctl({"set", "plugins", "screen/enabled", "Y"});
    testsupport::simctl({"set", "plugins", "screen/shared/dim", "1"});
    vm::waitFor(bind().pluginSyncUi(QStringLiteral("main")));
    QTRY_VERIFY(getPluginModel(QStringLiteral("screen")));
    NativeUiHandler::instance().onEvent(Json {{"name", "native_ui"}, {"action", "register_ui_entry"}, {"title", "Remote tools"}, {"on_tap_cb", 1}});
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        // The mode is applied before the pages are built, so their widgets are created with the
        // right colours.
        MyTheme::applyMode(mode);
        DesktopSettingPage page(SettingsTabKey::plugin);
        page.resize(1000, 760);
        page.show();
        auto *tab = qobject_cast<_Plugin *>(page.tabPage(SettingsTabKey::plugin));
        QVERIFY(tab);
        QTRY_COMPARE(tab->cards().size(), 3);
        settle();
        // Opens the options of "screen", the first card. The expander exists because this plugin
        // is enabled.
        tab->cards().first()->optionsExpander()->click();
        // Gives the opened section time to be laid out and painted before the picture is taken.
        QTest::qWait(400);
        page.grab().save(dir + QStringLiteral("/plugin-tab-%1.png").arg(MyTheme::themeModeName(mode)));
        DesktopHomePage home;
        home.resize(1000, 600);
        home.show();
        QTest::qWait(400);
        home.grab().save(dir + QStringLiteral("/plugin-home-%1.png").arg(MyTheme::themeModeName(mode)));
    }
    // The theme is global, so the light mode is set again after the dark pass.
    MyTheme::applyMode(ThemeMode::light);
}

// Supplies main with an application object and runs the test class. The moc file is included after
// it because a class with Q_OBJECT that is declared in a source file needs its generated code in
// the same unit.
QTEST_MAIN(TstPlugin)
#include "tst_plugin.moc"
