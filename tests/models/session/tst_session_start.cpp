// The bundle's three ways to start, through the stand-in core (whose call log shows what the
// bundle asked of it) and a fake window host: a new session, a tab moved from another window,
// a display opened in its own window; and the order of a moved tab's texture withdrawal.
#include "support/test_support.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "models/state_model.h"
#include "models/session/texture_model.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"
#include "support/window_host_fake.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace vm;

namespace {
QTemporaryDir g_dir;

QString logPath() { return g_dir.filePath(QStringLiteral("calls.jsonl")); }

// The core calls made for one session, in order: (name, arguments).
std::vector<std::pair<std::string, Json>> callsOf(const QUuid &sid)
{
    std::vector<std::pair<std::string, Json>> out;
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const std::string id = sid.toString(QUuid::WithoutBraces).toStdString();
    for (const QByteArray &line : f.readAll().split('\n')) {
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (j.is_object() && j.contains("args") && j["args"].value("sessionId", std::string()) == id)
            out.emplace_back(j.value("fn", std::string()), j["args"]);
    }
    return out;
}

QStringList namesOf(const QUuid &sid)
{
    QStringList names;
    for (const auto &[fn, args] : callsOf(sid))
        names << QString::fromStdString(fn);
    return names;
}

Json lastCall(const QUuid &sid, const char *fn)
{
    Json found;
    for (const auto &[name, args] : callsOf(sid))
        if (name == fn)
            found = args;
    return found;
}

void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}
} // namespace

class TstSessionStart : public QObject {
    Q_OBJECT
    testsupport::FakeWindowHost _host;

private slots:
    void initTestCase()
    {
        QVERIFY(g_dir.isValid());
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8()); // read by the core at its first call
        // A peer with fewer keyboard modes, for the keyboard-mode check.
        QFile world(g_dir.filePath(QStringLiteral("world.json")));
        QVERIFY(world.open(QIODevice::WriteOnly));
        world.write("{\"peers\": {\"peer-kb\": {\"keyboard_modes\": [\"translate\", \"legacy\"]},"
                    " \"peer-two\": {\"displays\": [{\"width\": 1920, \"height\": 1080},"
                    " {\"x\": 1920, \"width\": 5120, \"height\": 2880}]}}}");
        world.close();
        qputenv("VELMORAN_SIM_WORLD", world.fileName().toUtf8());
        vm::waitFor(platformFFI().init(QStringLiteral("remote,1")));
        _host.methodReply = [](int, const QString &method, const Json &) -> Json {
            if (method != QLatin1String("get_cached_session_data"))
                return nullptr;
            // The old window's answer, as its model writes it.
            CachedPeerData data;
            (*data.permissions)[QStringLiteral("keyboard")] = false;
            (*data.permissions)[QStringLiteral("clipboard")] = true;
            return Json(data.toString().toStdString());
        };
    }

    void newSession();
    void movedTabAsksItsOldWindow_data();
    void movedTabAsksItsOldWindow();
    void displayWindowWithoutDisplaysStops();
    void keyboardModeKeptOnlyWhenSupported();
    void movedTabWithdrawsTexturesBeforeFreeing();
    void texturesFollowTheDisplayShown();
    void bundleGoneFreesItsTextures();
    void failedStartLeavesNothingOpen_data();
    void failedStartLeavesNothingOpen();
};

void TstSessionStart::newSession()
{
    FFI ffi;
    ffi.windowHost = &_host;
    ffi.start(QStringLiteral("peer-new"));
    QTRY_VERIFY(ffi.ffiModel.pi.displays.size() == 2); // the peer reported itself
    const QStringList names = namesOf(ffi.sessionId);
    QCOMPARE(names.value(0), QStringLiteral("session_add_sync"));
    QVERIFY(names.contains(QStringLiteral("session_start")));
    QVERIFY(!names.contains(QStringLiteral("session_add_existed_sync")));
    QVERIFY(names.indexOf(QStringLiteral("session_register_pixelbuffer_texture")) < names.indexOf(QStringLiteral("session_start")));
    QCOMPARE(QString::fromStdString(lastCall(ffi.sessionId, "session_add_sync")["id"].get<std::string>()), QStringLiteral("peer-new"));
    const Json reg = lastCall(ffi.sessionId, "session_register_pixelbuffer_texture");
    QCOMPARE(reg["display"].get<int>(), 0);
    QVERIFY(reg["ptr"].get<uint64_t>() != 0);
    QVERIFY(_host.methods(QStringLiteral("get_cached_session_data")).isEmpty());
    // No keyboard mode yet: the peer's first supported one is stored.
    QTRY_VERIFY(!lastCall(ffi.sessionId, "session_set_keyboard_mode").is_null());
    QCOMPARE(QString::fromStdString(lastCall(ffi.sessionId, "session_set_keyboard_mode")["value"].get<std::string>()),
             QStringLiteral("map"));
    vm::waitFor(ffi.close());
}

void TstSessionStart::movedTabAsksItsOldWindow_data()
{
    QTest::addColumn<bool>("ownDisplay"); // a display window rather than a whole moved tab
    QTest::newRow("moved tab") << false;
    QTest::newRow("display window") << true;
}

void TstSessionStart::movedTabAsksItsOldWindow()
{
    QFETCH(bool, ownDisplay);
    // The old window's session of the same peer, which a display window joins.
    FFI old;
    old.start(QStringLiteral("peer-moved"));
    QTRY_VERIFY(!old.ffiModel.pi.displays.empty());
    // The old window answers with its own record.
    old.ffiModel.setPermissions({{QStringLiteral("keyboard"), false}, {QStringLiteral("clipboard"), true}});
    const auto reply = _host.methodReply;
    _host.methodReply = [&old](int, const QString &method, const Json &) -> Json {
        if (method != QLatin1String("get_cached_session_data"))
            return nullptr;
        return Json(old.ffiModel.cachedPeerData.toString().toStdString());
    };

    // The new window's per-peer keyboard value (true until a permission says otherwise).
    auto keyboardShared = KeyboardEnabledState::init(QStringLiteral("peer-moved"));
    keyboardShared->setValue(true);
    FFI ffi;
    ffi.windowHost = &_host;
    _host.calls.clear();
    StartOptions o;
    o.tabWindowId = 5;
    if (ownDisplay) {
        o.display = 1;
        o.displays = QList<int32_t> {1};
    }
    ffi.start(QStringLiteral("peer-moved"), o);
    QTRY_VERIFY(!_host.methods(QStringLiteral("get_cached_session_data")).isEmpty());
    settle();
    const auto asked = _host.methods(QStringLiteral("get_cached_session_data"));
    QCOMPARE(asked.size(), 1); // once per start, not per stream item
    QCOMPARE(asked[0].windowId, 5);
    const Json arg = Json::parse(asked[0].argument.get<std::string>());
    QCOMPARE(QString::fromStdString(arg["id"].get<std::string>()), QStringLiteral("peer-moved"));
    QCOMPARE(arg["close"].get<bool>(), !ownDisplay); // a display window leaves the old tab open
    QTRY_VERIFY(ffi.ffiModel.permissions->count(QStringLiteral("keyboard")));
    QCOMPARE(ffi.ffiModel.permissions->at(QStringLiteral("keyboard")), false);
    QCOMPARE(keyboardShared->value(), false); // the view shows the forbidden pointer

    const QStringList names = namesOf(ffi.sessionId);
    QVERIFY(!names.contains(QStringLiteral("session_add_sync")));
    if (ownDisplay) {
        QCOMPARE(names.value(0), QStringLiteral("session_add_existed_sync"));
        const Json existed = lastCall(ffi.sessionId, "session_add_existed_sync");
        QCOMPARE(QString::fromStdString(existed["id"].get<std::string>()), QStringLiteral("peer-moved"));
        QCOMPARE(QString::fromStdString(existed["displays"].dump()), QStringLiteral("[1]"));
        QVERIFY(names.contains(QStringLiteral("session_start_with_displays")));
        QCOMPARE(QString::fromStdString(lastCall(ffi.sessionId, "session_start_with_displays")["displays"].dump()), QStringLiteral("[1]"));
        QCOMPARE(ffi.ffiModel.pi.currentDisplay, 1);
        QCOMPARE(lastCall(ffi.sessionId, "session_register_pixelbuffer_texture")["display"].get<int>(), 1);
    } else {
        QVERIFY(!names.contains(QStringLiteral("session_add_existed_sync")));
        QVERIFY(names.contains(QStringLiteral("session_start")));
    }
    vm::waitFor(ffi.close(false));
    vm::waitFor(old.close());
    _host.methodReply = reply;
}

void TstSessionStart::displayWindowWithoutDisplaysStops()
{
    FFI ffi;
    ffi.windowHost = &_host;
    StartOptions o;
    o.tabWindowId = 5;
    o.display = 1; // but no display list
    QTest::ignoreMessage(QtWarningMsg, "Unreachable, failed to add existed session to peer-x, the displays is null while display is 1");
    ffi.start(QStringLiteral("peer-x"), o);
    settle();
    QVERIFY(namesOf(ffi.sessionId).isEmpty()); // nothing reached the core
}

void TstSessionStart::keyboardModeKeptOnlyWhenSupported()
{
    FFI ffi;
    ffi.start(QStringLiteral("peer-kb"));
    const auto sets = [&] {
        int n = 0;
        for (const auto &[fn, args] : callsOf(ffi.sessionId))
            n += fn == "session_set_keyboard_mode";
        return n;
    };
    const auto mode = [&] { return vm::waitFor(bind().sessionGetKeyboardMode(ffi.sessionId)).value_or(QString()); };
    // "map" is not among this peer's modes: the first one it has.
    QTRY_COMPARE(mode(), QStringLiteral("translate"));
    const int before = sets();
    vm::waitFor(bind().sessionSetKeyboardMode(ffi.sessionId, QStringLiteral("legacy")));
    vm::waitFor(ffi.ffiModel.checkDesktopKeyboardMode());
    QCOMPARE(mode(), QStringLiteral("legacy")); // supported: kept
    QCOMPARE(sets(), before + 1);                // only the test's own set
    vm::waitFor(bind().sessionSetKeyboardMode(ffi.sessionId, QStringLiteral("map")));
    vm::waitFor(ffi.ffiModel.checkDesktopKeyboardMode());
    QTRY_COMPARE(mode(), QStringLiteral("translate"));
    // While this side forwards the keys itself ("Input source 2") "translate" does not apply:
    // the first of "map" and "legacy" that the peer has replaces even a supported mode.
    const QString source = stateGlobal().getInputSource(true);
    vm::waitFor(stateGlobal().setInputSource(ffi.sessionId, QStringLiteral("Input source 2")));
    vm::waitFor(ffi.ffiModel.checkDesktopKeyboardMode());
    QCOMPARE(mode(), QStringLiteral("legacy"));
    vm::waitFor(stateGlobal().setInputSource(ffi.sessionId, source.isEmpty() ? QStringLiteral("Input source 1") : source));
    vm::waitFor(ffi.close());
}

void TstSessionStart::movedTabWithdrawsTexturesBeforeFreeing()
{
    FFI ffi;
    ffi.windowHost = &_host;
    StartOptions o;
    o.tabWindowId = 6;
    ffi.start(QStringLiteral("peer-tex"), o);
    QVERIFY(ffi.textureModel.pixelbufferTextures.count(0));
    const int64_t key = ffi.textureModel.pixelbufferTextures[0]->key;
    auto &facility = PixelbufferTextureFacility::instance();
    QVERIFY(facility.texture(key));
    // The page of a moved tab ends without closing the session: the core is told first (address
    // 0) and the memory stays while the core may still be writing into it.
    auto done = ffi.textureModel.onRemotePageDispose(false);
    const Json withdrawn = lastCall(ffi.sessionId, "session_register_pixelbuffer_texture");
    QCOMPARE(withdrawn["ptr"].get<uint64_t>(), uint64_t(0));
    QCOMPARE(withdrawn["display"].get<int>(), 0);
    QVERIFY(facility.texture(key));
    vm::waitFor(std::move(done));
    QVERIFY(!facility.texture(key));
    QVERIFY(!namesOf(ffi.sessionId).contains(QStringLiteral("session_close")));
    vm::waitFor(ffi.close(false));
}

void TstSessionStart::texturesFollowTheDisplayShown()
{
    FFI ffi;
    ffi.start(QStringLiteral("peer-two"));
    QTRY_COMPARE(ffi.ffiModel.pi.displays.size(), size_t(2));
    auto &facility = PixelbufferTextureFacility::instance();
    const auto room = [&](int d) -> uint64_t {
        const auto it = ffi.textureModel.pixelbufferTextures.find(d);
        if (it == ffi.textureModel.pixelbufferTextures.end() || it->second->key == -1)
            return 0;
        const auto *t = facility.texture(it->second->key);
        return t ? t->capacity : 0;
    };
    // All displays shown: each gets a texture with room for its own size, above 4K too.
    ffi.ffiModel.pi.currentDisplay = -1;
    ffi.textureModel.updateCurrentDisplay(-1);
    QVERIFY(room(0) >= uint64_t(1920) * 1080 * 4);
    QVERIFY(room(1) >= uint64_t(5120) * 2880 * 4);
    // Back to one display: the other's texture goes.
    ffi.ffiModel.pi.currentDisplay = 1;
    ffi.textureModel.updateCurrentDisplay(1);
    QVERIFY(!ffi.textureModel.pixelbufferTextures.count(0));
    QVERIFY(room(1) >= uint64_t(5120) * 2880 * 4);
    vm::waitFor(ffi.close());
}

void TstSessionStart::bundleGoneFreesItsTextures()
{
    // A bundle closed and freed with no page disposal (its page never came, or went first):
    // its textures are withdrawn from the core and freed with it, not kept for the process's life.
    auto &facility = PixelbufferTextureFacility::instance();
    QUuid sid;
    int64_t key = -1;
    {
        FFI ffi;
        sid = ffi.sessionId;
        ffi.start(QStringLiteral("peer-gone"));
        QVERIFY(ffi.textureModel.pixelbufferTextures.count(0));
        key = ffi.textureModel.pixelbufferTextures[0]->key;
        QVERIFY(facility.texture(key));
        vm::waitFor(ffi.close());
    }
    QVERIFY(!facility.texture(key));
    const Json withdrawn = lastCall(sid, "session_register_pixelbuffer_texture");
    QCOMPARE(withdrawn["ptr"].get<uint64_t>(), uint64_t(0));
}

void TstSessionStart::failedStartLeavesNothingOpen_data()
{
    QTest::addColumn<QString>("failing");
    QTest::newRow("texture key") << "get_next_texture_key";
    QTest::newRow("texture render choice") << "main_get_use_texture_render";
}

void TstSessionStart::failedStartLeavesNothingOpen()
{
    QFETCH(QString, failing);
    QProcess ctl;
    ctl.start(testsupport::binDir() + "/velmoran-simctl", {"fail", failing, "BOOM", "refused"});
    QVERIFY(ctl.waitForFinished(10000));
    QCOMPARE(ctl.exitCode(), 0);
    auto ffi = std::make_shared<FFI>();
    Registry::put<FFI>(ffi, QStringLiteral("peer-fail"));
    QVERIFY_THROWS_EXCEPTION(std::exception, ffi->start(QStringLiteral("peer-fail")));
    QVERIFY(!Registry::tryFind<FFI>(QStringLiteral("peer-fail")));
    // Textures registered before the failure are withdrawn and freed.
    QTRY_VERIFY(std::all_of(ffi->textureModel.pixelbufferTextures.begin(), ffi->textureModel.pixelbufferTextures.end(),
                            [](const auto &t) { return t.second->key == -1; }));
    // What was added in the core is closed again: the service holds no session of it.
    QTRY_VERIFY(namesOf(ffi->sessionId).contains(QStringLiteral("session_close")));
    const auto heldByService = [&] {
        QProcess state;
        state.start(testsupport::binDir() + "/velmoran-simctl", {"state"});
        state.waitForFinished(10000);
        return state.readAllStandardOutput().contains(ffi->sessionId.toString(QUuid::WithoutBraces).toUtf8());
    };
    QTRY_VERIFY(!heldByService());
}

QTEST_MAIN(TstSessionStart)
#include "tst_session_start.moc"
