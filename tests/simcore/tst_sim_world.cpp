// The simulated world behind the stand-in core, as window processes meet it: stores shared by
// every process and kept on disk, events one window causes in the others, the world file's
// facts, and files that are broken.
#include "support/test_support.h"
#include <memory>
#include <QElapsedTimer>
#include "core_client.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>

using simtest::json;
using simtest::Ports;

extern "C" {
// A function that takes a port returns nothing, and its reply is collected from Ports under that
// number; one returning WireSyncReturn hands its answer back from the call. C linkage carries no
// parameter types, so a signature that drifts from the library's is not caught by linking.
void wire_main_set_option(int64_t port, wire_uint_8_list *key, wire_uint_8_list *value);
WireSyncReturn wire_main_get_local_option(wire_uint_8_list *key);
void wire_main_set_local_option(int64_t port, wire_uint_8_list *key, wire_uint_8_list *value);
WireSyncReturn wire_get_local_fluxen_option(wire_uint_8_list *k);
void wire_set_local_fluxen_option(int64_t port, wire_uint_8_list *k, wire_uint_8_list *v);
WireSyncReturn wire_main_get_peer_option_sync(wire_uint_8_list *id, wire_uint_8_list *key);
void wire_main_set_peer_option(int64_t port, wire_uint_8_list *id, wire_uint_8_list *key, wire_uint_8_list *value);
WireSyncReturn wire_main_get_buildin_option(wire_uint_8_list *key);
WireSyncReturn wire_main_is_option_fixed(wire_uint_8_list *key);
void wire_main_change_theme(int64_t port, wire_uint_8_list *dark);
void wire_send_url_scheme(int64_t port, wire_uint_8_list *url);
void wire_main_verify2fa(int64_t port, wire_uint_8_list *code);
void wire_main_load_recent_peers(int64_t port);
void wire_main_get_software_update_url(int64_t port);
void wire_main_get_my_id(int64_t port);
WireSyncReturn wire_get_next_texture_key(void);
WireSyncReturn wire_main_get_common_sync(wire_uint_8_list *key);
WireSyncReturn wire_main_get_displays(void);
void wire_main_set_common(int64_t port, wire_uint_8_list *key, wire_uint_8_list *value);
WireSyncReturn wire_peer_get_sessions_count(wire_uint_8_list *id, int32_t connType);
WireSyncReturn wire_session_get_toggle_option_sync(wire_uint_8_list *sessionId, wire_uint_8_list *arg);
void wire_session_toggle_option(int64_t port, wire_uint_8_list *sessionId, wire_uint_8_list *value);
void wire_session_close(int64_t port, wire_uint_8_list *sessionId);
// The reply on the port only confirms the request. The outcome is polled by URL with
// wire_main_get_http_status. The body may be a null pointer, as for the "get" request below.
void wire_main_http_request(int64_t port, wire_uint_8_list *url, wire_uint_8_list *method, wire_uint_8_list *body,
                            wire_uint_8_list *header);
void wire_main_get_http_status(int64_t port, wire_uint_8_list *url);
}

namespace {
// The Base32 form goes into the world file, while twoFactorCode computes codes from the raw bytes,
// so the two must be changed together.
const char *worldSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"; // "12345678901234567890"

// An independent TOTP (RFC 6238, SHA-1, 6 digits) over the raw key; checked against the RFC's
// own vector below before it judges the service.
std::string totp(const QByteArray &key, qint64 unixTime)
{
    // The moving factor is the count of whole 30-second steps: time 59 gives step 1. It is hashed
    // as eight bytes, highest first, so step 1 becomes seven zero bytes and then a 1.
    const quint64 step = quint64(unixTime / 30);
    QByteArray msg(8, '\0');
    for (int i = 0; i < 8; ++i)
        msg[7 - i] = char(step >> (8 * i));
    const QByteArray mac = QMessageAuthenticationCode::hash(msg, key, QCryptographicHash::Sha1);
    // The low four bits of the last SHA-1 byte choose where the code is cut out. The offset is 0
    // to 15, so o + 3 is at most 18 and stays inside the 20-byte result.
    const int o = mac[19] & 0xf;
    // The top bit is cleared to keep the number positive as a signed value. The uchar casts stop a
    // byte above 0x7f from being sign-extended into the higher bytes.
    const quint32 bin = (quint32(uchar(mac[o]) & 0x7f) << 24) | (quint32(uchar(mac[o + 1])) << 16)
                        | (quint32(uchar(mac[o + 2])) << 8) | quint32(uchar(mac[o + 3]));
    // Leading zeros belong to the code: a remainder of 1234 must come out as "001234".
    return QStringLiteral("%1").arg(bin % 1000000, 6, 10, QLatin1Char('0')).toStdString();
}

QString storeDir() { return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/velmoran-sim"); }

// A second window process: sets a main option, then prints what it reads of another.
int childMain()
{
    simtest::Core core;
    if (!core.loaded())
        return 3;
    // Replies are collected inside this process, so a fixed number cannot clash with the ports the
    // parent uses.
    const int64_t port = 7;
    core.SIMTEST_FN(wire_main_set_option)(port, core.text("child-key"), core.text(qgetenv("SIM_CHILD_VALUE").toStdString()));
    // Waiting for the reply makes sure the option was handled before this process exits and the
    // parent reads it. Exit code 4 tells a missing reply from a library that did not load, which
    // is 3.
    if (Ports::instance().take(port).is_null())
        return 4;
    const json r = core.result(core.SIMTEST_FN(wire_main_get_option_sync)(core.text("parent-key")));
    // The parent compares the whole of standard output, so nothing else may be printed here.
    std::printf("%s\n", r[0].get<std::string>().c_str());
    return 0;
}

// serviceState returns an empty text on success and a problem otherwise. Failure becomes 0, which
// callers must rule out before they use the number as a process id.
int64_t servicePid()
{
    json st;
    return simtest::serviceState(&st).empty() ? st["pid"].get<int64_t>() : 0;
}
} // namespace

// Runs window-side calls of the core library against one live service and checks the replies, the
// events on the streams and the files left on disk. The cases share that service, its stores and
// the world file, and Qt Test runs them in the order they are declared. Some lean on earlier ones:
// the control tool case expects the "fr" that malformedStoreIsLeftAlone set, and worldReload
// replaces the world the others read. A new case belongs before worldReload if it needs the
// original world, and before optionsSurviveKill in any event.
class TestSimWorld : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // Kept so that worldReload can rewrite the same file the service was pointed at.
    QString _worldPath;
    std::unique_ptr<simtest::Core> _core; // the library itself stays loaded
    // Each async call takes a fresh number, so a late reply or a leftover event cannot be mistaken
    // for the answer to a later call.
    int64_t _nextPort = 100;

    // Takes the value out of the result and drops the rest. A failed call puts its error text in
    // the same place, so a lost service shows up as an unexpected value and not as an exception.
    json sync(WireSyncReturn r) { return _core->result(r)[0]; }
    // Waits for the reply of an async call made on port.
    json answer(int64_t port) { return Ports::instance().take(port); }
    std::string mainOption(const std::string &k) { return sync(_core->SIMTEST_FN(wire_main_get_option_sync)(_core->text(k))); }
    // Waits for the reply so that a read after it sees the new value. A failing QVERIFY returns
    // from this helper only: the case is marked failed, but its remaining lines still run.
    void setMain(const std::string &k, const std::string &v)
    {
        const int64_t p = _nextPort++;
        _core->SIMTEST_FN(wire_main_set_option)(p, _core->text(k), _core->text(v));
        QVERIFY(!answer(p).is_null());
    }
    // Opens an event stream for an app type and returns the port its events arrive on. That port
    // carries events and not a confirmation, so the service's state is polled until it lists the
    // stream; an event sent earlier could miss it.
    int64_t subscribe(const char *app)
    {
        const int64_t p = _nextPort++;
        _core->SIMTEST_FN(wire_start_global_event_stream)(p, _core->text(app));
        json st;
        // The closing quote is part of the pattern, so "main" does not match a longer key that
        // merely begins with it.
        const std::string want = std::string("\"key\":\"") + app + "\"";
        // QTRY_VERIFY leaves with a bare return, which does not compile in a function returning a
        // value; the lambda gives it a void function to leave. After a timeout the port is still
        // returned, with the case already marked failed.
        [&] { QTRY_VERIFY(simtest::serviceState(&st).empty() && st["streams"].dump().find(want) != std::string::npos); }();
        return p;
    }
    // Everything a stream got up to a marker sent to all streams after it.
    std::vector<json> eventsUntilMarker(int64_t port)
    {
        // The marker makes "nothing arrived" testable without waiting out a timeout: whatever was
        // sent to the stream earlier is queued ahead of it. It goes to all streams, so a port that
        // is not being read here collects one too.
        const std::string marker = R"({"name":"marker"})";
        simtest::simctl({QStringLiteral("event"), QStringLiteral("*"), QString::fromStdString(marker)});
        std::vector<json> got;
        for (;;) {
            const json m = Ports::instance().take(port);
            // The event text is the second element of the message. It is compared as text, so the
            // marker has to come back exactly as it was sent.
            if (m.is_null() || m[1] == marker)
                return got;
            got.push_back(json::parse(m[1].get<std::string>()));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // A malformed store, there before the service starts: it must survive untouched.
        QDir().mkpath(storeDir());
        QFile bad(storeDir() + QStringLiteral("/local.json"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // malformedStoreIsLeftAlone compares the file with these exact bytes, so both places must
        // change together.
        bad.write("{\"lang\": \"de\", broken");
        bad.close();

        // In this JSON library a braced list becomes an object when all its elements are pairs
        // that start with a text, and an array otherwise. That is why "fixed" is a list of one
        // key, and why the peer and the displays sit in one more pair of braces. The text among
        // the displays is there on purpose: localDisplaysAsTheFrontEndReadsThem expects it to be
        // skipped.
        const json world = {
            {"id", "987654321"},
            {"flags", {{"is_custom_client", true}}},
            {"options", {{"main", {{"verification-method", "use-both-passwords"}, {"api-server", "https://api.example.invalid"}}},
                         {"buildin", {{"hide-help-cards", "Y"}}}}},
            {"fixed", {"api-server"}},
            {"peers", {{"recent", {{{"id", "111"}, {"info", {{"hostname", "box"}}}}}}}},
            {"update_url", "https://example.invalid/releases/tag/9.9"},
            // Two local displays, one sized as the front end names it, one by the longer names.
            {"displays", {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"name", "Left"}},
                          {{"x", 1920}, {"y", -200}, {"w", 1280}, {"h", 1024}, {"name", "Right"}},
                          "not a display"}},
            {"totp_secret", worldSecret}};
        const QString path = _worldPath = _dir.filePath(QStringLiteral("world.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(world.dump()));
        // Closing writes out the buffered text; the service would otherwise find an empty or
        // partial file when it starts.
        f.close();
        // The service is started by the first call and takes the world from its environment.
        qputenv("VELMORAN_SIM_WORLD", path.toLocal8Bit());
        _core = std::make_unique<simtest::Core>();
        QVERIFY2(_core->loaded(), ::dlerror());
    }

    void storesReadBackAndUnsetIsEmpty_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "Mic 1";
        QTest::newRow("unicode") << "Mikrofon ä 話";
        QTest::newRow("json text") << R"({"a":[1,2]})";
        // 200000 bytes do not fit a 16-bit length, so this row also covers messages longer than
        // 65535 bytes.
        QTest::newRow("very long") << QString(200000, QLatin1Char('x'));
    }
    void storesReadBackAndUnsetIsEmpty()
    {
        QFETCH(QString, value);
        const std::string v = value.toStdString();
        // The port counter makes the key new for each row: "never-set-100" in the first, and
        // "never-set-103" in the second, since a row uses up three ports.
        QCOMPARE(mainOption("never-set-" + std::to_string(_nextPort)), std::string());
        setMain("audio-input", v);
        QCOMPARE(mainOption("audio-input"), v);

        int64_t p = _nextPort++;
        _core->SIMTEST_FN(wire_set_local_fluxen_option)(p, _core->text("peer-tab-order"), _core->text(v));
        QVERIFY(!answer(p).is_null());
        QCOMPARE(sync(_core->SIMTEST_FN(wire_get_local_fluxen_option)(_core->text("peer-tab-order"))).get<std::string>(), v);

        p = _nextPort++;
        _core->SIMTEST_FN(wire_main_set_peer_option)(p, _core->text("111"), _core->text("alias"), _core->text(v));
        QVERIFY(!answer(p).is_null());
        QCOMPARE(sync(_core->SIMTEST_FN(wire_main_get_peer_option_sync)(_core->text("111"), _core->text("alias"))).get<std::string>(), v);
        // The alias was set for peer 111 only. Peer 222 still reads as empty, so options are kept
        // apart by id.
        JCOMPARE(sync(_core->SIMTEST_FN(wire_main_get_peer_option_sync)(_core->text("222"), _core->text("alias"))), "");
    }

    // The world's value shows only while nothing is stored for the key. Setting an empty text
    // takes the stored value away again, so the next read falls back to the world file and does
    // not return "".
    void emptyTextRestoresTheWorldDefault()
    {
        QCOMPARE(mainOption("verification-method"), std::string("use-both-passwords"));
        setMain("verification-method", "use-permanent-password");
        QCOMPARE(mainOption("verification-method"), std::string("use-permanent-password"));
        setMain("verification-method", "");
        QCOMPARE(mainOption("verification-method"), std::string("use-both-passwords"));
    }

    void worldFileFacts()
    {
        JCOMPARE(sync(_core->SIMTEST_FN(wire_main_get_buildin_option)(_core->text("hide-help-cards"))), "Y");
        // A built-in option the world does not name reads as empty text, not as null or an error.
        JCOMPARE(sync(_core->SIMTEST_FN(wire_main_get_buildin_option)(_core->text("hide-stop-service"))), "");
        JCOMPARE(sync(_core->SIMTEST_FN(wire_main_is_option_fixed)(_core->text("api-server"))), true);
        JCOMPARE(sync(_core->SIMTEST_FN(wire_main_is_option_fixed)(_core->text("key"))), false);
        // A fixed key keeps the deployment's value.
        setMain("api-server", "https://elsewhere.invalid");
        // The set call above was answered like any other; only reading the value back shows that
        // it had no effect.
        QCOMPARE(mainOption("api-server"), std::string("https://api.example.invalid"));
        const int64_t p = _nextPort++;
        _core->SIMTEST_FN(wire_main_get_my_id)(p);
        // An async reply is a list: a status, 0 for success, and then the value.
        JCOMPARE(answer(p), json::array({0, "987654321"}));
    }

    void valueCrossesProcesses()
    {
        // Set before the child starts, because the child reads it once and exits.
        setMain("parent-key", "from parent");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SIMCORE_TEST_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("SIM_CHILD_VALUE"), QStringLiteral("from child"));
        child.setProcessEnvironment(env);
        // The child is this same executable. The variable set above sends main() into childMain,
        // and the inherited environment leads it to the same service.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("from parent"));
        // The child has already ended, so the value can only come from what the service kept.
        QCOMPARE(mainOption("child-key"), std::string("from child"));
    }

    // The local display list as the front end decodes it: "x", "y", "w" and "h" of each.
    void localDisplaysAsTheFrontEndReadsThem()
    {
        // The call returns the list as JSON text inside its JSON answer, so it has to be parsed a
        // second time.
        const json list = json::parse(sync(_core->SIMTEST_FN(wire_main_get_displays)()).get<std::string>());
        // The first display was given with "width" and "height" and must still come out as "w" and
        // "h". The negative "y" is kept, as for a display that sits higher than its neighbour.
        JCOMPARE(list, json::parse(R"([{"x":0,"y":0,"w":1920,"h":1080,"name":"Left"},)"
                                   R"({"x":1920,"y":-200,"w":1280,"h":1024,"name":"Right"}])"));
    }

    void storeFilesArePrivate()
    {
        struct stat st {};
        // main.json exists by now because earlier cases have set main options; run alone, this
        // case has no such guarantee.
        QCOMPARE(::stat((storeDir() + QStringLiteral("/main.json")).toLocal8Bit().constData(), &st), 0);
        // The mask drops the file type bits that st_mode also carries and leaves the permissions:
        // read and write for the owner, nothing for others.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        // Nothing half-written is left beside it.
        QCOMPARE(QDir(storeDir()).entryList({QStringLiteral("*.tmp*")}, QDir::Files), QStringList());
    }

    void malformedStoreIsLeftAlone()
    {
        // The broken file does contain "lang": "de", yet the answer is empty: a file that does not
        // parse is refused as a whole, not read up to the fault.
        JCOMPARE(sync(_core->SIMTEST_FN(wire_main_get_local_option)(_core->text("lang"))), "");
        const int64_t p = _nextPort++;
        // The value stays in the service's memory, and controlToolReadsAndWritesStores later
        // expects to find "fr" there.
        _core->SIMTEST_FN(wire_main_set_local_option)(p, _core->text("lang"), _core->text("fr"));
        QVERIFY(!answer(p).is_null());
        // Usable for this run, but the broken file is not overwritten.
        JCOMPARE(sync(_core->SIMTEST_FN(wire_main_get_local_option)(_core->text("lang"))), "fr");
        QFile bad(storeDir() + QStringLiteral("/local.json"));
        QVERIFY(bad.open(QIODevice::ReadOnly));
        QCOMPARE(bad.readAll(), QByteArray("{\"lang\": \"de\", broken"));
    }

    void themeReachesOtherWindowsNotTheSender()
    {
        const int64_t remote = subscribe("remote,1");
        // Subscribing last makes "main" this process's app type: the sender.
        const int64_t main = subscribe("main");
        const int64_t p = _nextPort++;
        _core->SIMTEST_FN(wire_main_change_theme)(p, _core->text("dark"));
        QVERIFY(!answer(p).is_null());
        const auto toRemote = eventsUntilMarker(remote);
        QCOMPARE(toRemote.size(), size_t(1));
        JCOMPARE(toRemote[0], json({{"name", "theme"}, {"dark", "dark"}}));
        // The marker sent while reading the remote stream is already queued here, behind anything
        // the theme change might have sent, so reading stops at that one.
        QCOMPARE(eventsUntilMarker(main).size(), size_t(0));
    }

    void answersComeAsEventsToTheAsker()
    {
        const int64_t main = subscribe("main");
        int64_t p = _nextPort++;
        _core->SIMTEST_FN(wire_main_load_recent_peers)(p);
        QVERIFY(!answer(p).is_null());
        p = _nextPort++;
        _core->SIMTEST_FN(wire_main_get_software_update_url)(p);
        QVERIFY(!answer(p).is_null());
        // Each call was answered before the next was made, so the events are expected in the order
        // of the calls.
        const auto got = eventsUntilMarker(main);
        QCOMPARE(got.size(), size_t(2));
        JCOMPARE(got[0]["name"], "load_recent_peers");
        // The peer list is JSON text inside the event, which was itself parsed from text, hence
        // the second parse.
        const json peers = json::parse(got[0]["peers"].get<std::string>());
        JCOMPARE(peers[0]["id"], "111");
        JCOMPARE(got[1], json({{"name", "check_software_update_finish"}, {"url", "https://example.invalid/releases/tag/9.9"}}));
    }

    void linkFromConnectionManagerReachesMain()
    {
        const int64_t main = subscribe("main");
        // Subscribed last, so the link below is sent as "cm". The sender must not get its own
        // event back.
        const int64_t cm = subscribe("cm");
        const int64_t p = _nextPort++;
        _core->SIMTEST_FN(wire_send_url_scheme)(p, _core->text("velmoran://connect/123"));
        QVERIFY(!answer(p).is_null());
        const auto got = eventsUntilMarker(main);
        QCOMPARE(got.size(), size_t(1));
        JCOMPARE(got[0], json({{"name", "on_url_scheme_received"}, {"url", "velmoran://connect/123"}}));
        QCOMPARE(eventsUntilMarker(cm).size(), size_t(0));
    }

    void countersAndSessions()
    {
        const json k1 = sync(_core->SIMTEST_FN(wire_get_next_texture_key)());
        const json k2 = sync(_core->SIMTEST_FN(wire_get_next_texture_key)());
        // Texture keys only have to grow, while job ids, which arrive as text, must go up by
        // exactly one.
        QVERIFY(k2.get<int64_t>() > k1.get<int64_t>());
        const std::string j1 = sync(_core->SIMTEST_FN(wire_main_get_common_sync)(_core->text("transfer-job-id")));
        const std::string j2 = sync(_core->SIMTEST_FN(wire_main_get_common_sync)(_core->text("transfer-job-id")));
        QCOMPARE(std::stoll(j2), std::stoll(j1) + 1);

        const std::string s1 = "11111111-2222-3333-4444-555555555555", s2 = "11111111-2222-3333-4444-666666666666";
        // The file transfer flag decides which type the session counts under: s1 becomes type 0
        // and s2 type 1, both for the same peer. The result is not looked at here, as the counts
        // below would show a failed add.
        auto add = [&](const std::string &sid, bool fileTransfer) {
            _core->result(_core->SIMTEST_FN(wire_session_add_sync)(_core->uuid(sid), _core->text("peer-x"), fileTransfer, false,
                                                                   false, false, false, _core->text(""), false, _core->text(""),
                                                                   false, nullptr));
        };
        auto count = [&](int type) { return sync(_core->SIMTEST_FN(wire_peer_get_sessions_count)(_core->text("peer-x"), type)); };
        add(s1, false);
        add(s2, true);
        JCOMPARE(count(0), 1);
        JCOMPARE(count(1), 1);
        const int64_t p = _nextPort++;
        _core->SIMTEST_FN(wire_session_close)(p, _core->uuid(s1));
        QVERIFY(!answer(p).is_null());
        // Closing s1 lowers the count of its own type only; the file transfer to the same peer
        // stays counted.
        JCOMPARE(count(0), 0);
        JCOMPARE(count(1), 1);
    }

    // A connection's toggles start from what the peer's last connection left, else from the
    // user's default for new connections; every flip is kept with the peer.
    void togglesKeptWithThePeer()
    {
        // The default is stored under a name with underscores, while the toggle is asked for with
        // hyphens. The first check on session a expects the two to meet.
        QCOMPARE(simtest::simctl({QStringLiteral("set"), QStringLiteral("user-default"), QStringLiteral("show_remote_cursor"),
                                  QStringLiteral("Y")}),
                 0);
        int n = 0;
        auto open = [&](const char *peer) {
            // The counter supplies the last digit of the id. Eleven zeros and one digit make a
            // full last group, so this works for ten sessions at most; a two-digit number would no
            // longer give a valid UUID.
            const std::string sid = "22222222-3333-4444-5555-00000000000" + std::to_string(n++);
            _core->result(_core->SIMTEST_FN(wire_session_add_sync)(_core->uuid(sid), _core->text(peer), false, false, false, false,
                                                                   false, _core->text(""), false, _core->text(""), false, nullptr));
            // The port given here is the session's event stream, so there is no reply to wait for.
            // The service's state is polled until it lists the session id.
            _core->SIMTEST_FN(wire_session_start)(_nextPort++, _core->uuid(sid), _core->text(peer));
            json st;
            [&] { QTRY_VERIFY(simtest::serviceState(&st).empty() && st["streams"].dump().find(sid) != std::string::npos); }();
            return sid;
        };
        auto on = [&](const std::string &sid, const char *toggle) {
            return sync(_core->SIMTEST_FN(wire_session_get_toggle_option_sync)(_core->uuid(sid), _core->text(toggle))).get<bool>();
        };
        auto flip = [&](const std::string &sid, const char *toggle) {
            const int64_t p = _nextPort++;
            _core->SIMTEST_FN(wire_session_toggle_option)(p, _core->uuid(sid), _core->text(toggle));
            QVERIFY(!answer(p).is_null());
        };
        // Waiting for the reply matters here: the same peer is opened again right after, and must
        // find what this session left.
        auto close = [&](const std::string &sid) {
            const int64_t p = _nextPort++;
            _core->SIMTEST_FN(wire_session_close)(p, _core->uuid(sid));
            QVERIFY(!answer(p).is_null());
        };
        const std::string a = open("peer-t");
        QVERIFY(on(a, "show-remote-cursor")); // the user's default
        QVERIFY(!on(a, "disable-audio"));     // no default: off
        // Both toggles are moved away from their starting values, cursor to off and audio to
        // disabled, so session b can tell kept values from defaults.
        flip(a, "show-remote-cursor");
        flip(a, "disable-audio");
        QVERIFY(!on(a, "show-remote-cursor"));
        close(a);
        // The same peer again: what the last connection left, over the user's default.
        const std::string b = open("peer-t");
        QVERIFY(!on(b, "show-remote-cursor"));
        QVERIFY(on(b, "disable-audio"));
        // Another peer: the defaults.
        const std::string c = open("peer-u");
        QVERIFY(on(c, "show-remote-cursor"));
        QVERIFY(!on(c, "disable-audio"));
        flip(b, "show-remote-cursor");
        close(b);
        close(c);
        const std::string d = open("peer-t");
        QVERIFY(on(d, "show-remote-cursor")); // flipped back on, kept as on
        QVERIFY(on(d, "disable-audio"));
        close(d);
    }

    void downloadProgressAndCancel()
    {
        const int64_t main = subscribe("main");
        const int64_t p = _nextPort++;
        // The reply only confirms the request. The id needed to follow or cancel the download
        // comes in an event. Names under .invalid never resolve, so the progress seen below cannot
        // come from a real transfer.
        _core->SIMTEST_FN(wire_main_set_common)(p, _core->text("download-new-version"), _core->text("https://example.invalid/x.deb"));
        QVERIFY(!answer(p).is_null());
        const auto got = eventsUntilMarker(main);
        QCOMPARE(got.size(), size_t(1));
        JCOMPARE(got[0]["name"], "download-new-version");
        const std::string id = got[0]["id"];
        auto data = [&] { return sync(_core->SIMTEST_FN(wire_main_get_common_sync)(_core->text("download-data-" + id))).get<std::string>(); };
        // The missing field counts as 0, so polling goes on until the download has visibly moved.
        QTRY_VERIFY_WITH_TIMEOUT(json::parse(data()).value("downloaded_size", 0) > 0, 10000);
        const json d = json::parse(data());
        QVERIFY(d["total_size"].is_number_integer());
        QVERIFY(d["error"].is_null());
        const int64_t c = _nextPort++;
        _core->SIMTEST_FN(wire_main_set_common)(c, _core->text("cancel-downloader"), _core->text(id));
        QVERIFY(!answer(c).is_null());
        // Once cancelled, the id is unknown, and the same query returns a plain error text instead
        // of JSON, which is why it is compared without parsing.
        QCOMPARE(data(), std::string("error:Downloader not found"));
    }

    void twoFactorCode()
    {
        const QByteArray key = "12345678901234567890";
        QCOMPARE(totp(key, 59), std::string("287082")); // RFC 6238's vector, last six digits
        // Read once, so that the old code and the current one are computed from the same moment.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        auto verify = [&](const std::string &code) {
            const int64_t p = _nextPort++;
            _core->SIMTEST_FN(wire_main_verify2fa)(p, _core->text(code));
            return answer(p);
        };
        // 300 seconds back is ten whole steps, an outdated code and not one from a neighbouring
        // step. The refused codes come first because the accepted one completes the setup.
        JCOMPARE(verify(totp(key, now - 300)), json::array({0, false}));
        JCOMPARE(verify("12345"), json::array({0, false}));
        JCOMPARE(verify(""), json::array({0, false}));
        JCOMPARE(verify(totp(key, now)), json::array({0, true}));
        // Set up now; the stored form is not the secret.
        QFile f(storeDir() + QStringLiteral("/main.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().contains(worldSecret));
    }

    void controlToolReadsAndWritesStores()
    {
        // The tool is run directly because its standard output is checked as well. One QProcess
        // serves all the runs, so each must have finished before the next start.
        QProcess p;
        const QString tool = (testsupport::binDir() + QStringLiteral("/velmoran-simctl"));
        p.start(tool, {QStringLiteral("set"), QStringLiteral("user-default"), QStringLiteral("view_style"), QStringLiteral("adaptive")});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        JCOMPARE(sync(_core->SIMTEST_FN(wire_main_get_local_option)(_core->text("lang"))), "fr"); // unrelated store untouched
        p.start(tool, {QStringLiteral("get"), QStringLiteral("user-default"), QStringLiteral("view_style")});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.readAllStandardOutput(), QByteArray("adaptive\n"));
        // In the peer store the tool's key is the peer id and the option name joined by a slash;
        // the library takes the two separately.
        p.start(tool, {QStringLiteral("set"), QStringLiteral("peer"), QStringLiteral("333/alias"), QStringLiteral("Carol")});
        QVERIFY(p.waitForFinished(20000));
        JCOMPARE(sync(_core->SIMTEST_FN(wire_main_get_peer_option_sync)(_core->text("333"), _core->text("alias"))), "Carol");
        // Hashed secrets are not for reading.
        p.start(tool, {QStringLiteral("get"), QStringLiteral("secrets"), QStringLiteral("permanent-password")});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 2);
    }

    void worldReload()
    {
        auto myId = [&] {
            const int64_t p = _nextPort++;
            _core->SIMTEST_FN(wire_main_get_my_id)(p);
            return answer(p)[1];
        };
        // The file is closed when the lambda returns, so the text is on disk before the reload is
        // asked for.
        auto write = [&](const QByteArray &text) {
            QFile f(_worldPath);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        };
        write(R"({"id": "555000111"})");
        QCOMPARE(simtest::simctl({QStringLiteral("reload")}), 0);
        JCOMPARE(myId(), "555000111");
        // A broken file changes nothing and is left as it is.
        write(R"({"id": )");
        // The tool reports the unreadable world with exit code 1, and the id from the last good
        // file stays in force.
        QCOMPARE(simtest::simctl({QStringLiteral("reload")}), 1);
        JCOMPARE(myId(), "555000111");
        QFile f(_worldPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray(R"({"id": )"));
    }

    void httpThroughTheCore()
    {
        // A one-shot server: the request it saw, then a fixed answer.
        QTcpServer server;
        // No port is named, so the system picks a free one, and the URL is built from it
        // afterwards.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QByteArray seen;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *s = server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s, &seen] {
                seen += s->readAll();
                // The request can arrive in several pieces. Nothing is answered until the header
                // has ended and the body "ping" is there, so the checks on seen get the whole
                // request.
                if (!seen.contains("\r\n\r\n") || !seen.endsWith("ping"))
                    return;
                s->write("HTTP/1.1 201 Created\r\nX-Answer: yes\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
                s->disconnectFromHost();
            });
        });
        const std::string url = "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/api/x";
        // The second element of the reply is a single space while the request runs, a JSON text
        // once it is done, and null when it failed or was already read.
        auto status = [&] {
            const int64_t p = _nextPort++;
            _core->SIMTEST_FN(wire_main_get_http_status)(p, _core->text(url));
            return answer(p)[1];
        };
        const int64_t p = _nextPort++;
        _core->SIMTEST_FN(wire_main_http_request)(p, _core->text(url), _core->text("post"), _core->text("ping"),
                                                  _core->text(R"({"Content-Type":"application/json"})"));
        QVERIFY(!answer(p).is_null());
        // Each outcome is handed out once, to the caller that asked.
        QElapsedTimer waited;
        waited.start();
        json st = status();
        // The server lives in this thread, so it can accept and answer only while events are
        // processed. qWait does that; a plain sleep would leave the request pending until the time
        // ran out.
        while (st == " " && waited.elapsed() < 10000) {
            QTest::qWait(20);
            st = status();
        }
        const json done = json::parse(st.get<std::string>());
        // The read above used up the outcome, so asking again gives null. The result therefore has
        // to be kept in st.
        QVERIFY(status().is_null());
        JCOMPARE(done["status_code"], 201);
        // The server sent "X-Answer"; header names reach the caller in lower case.
        JCOMPARE(done["headers"]["x-answer"], "yes");
        JCOMPARE(done["body"], "hello");
        QVERIFY(seen.startsWith("POST /api/x "));
        QVERIFY(seen.contains("application/json"));

        // Nothing listens there: the request fails, and the status is absent.
        server.close();
        const int64_t q = _nextPort++;
        _core->SIMTEST_FN(wire_main_http_request)(q, _core->text(url), _core->text("get"), nullptr, _core->text("{}"));
        QVERIFY(!answer(q).is_null());
        QTRY_VERIFY_WITH_TIMEOUT(status().is_null(), 10000); // null when failed, and null once read
    }

    // Last: kills the service.
    void optionsSurviveKill()
    {
        // Returns only after the service has replied, so the option was accepted before the kill.
        setMain("survivor", "still here");
        const int64_t pid = servicePid();
        // kill() with 0 would signal this test's whole process group, so a missing service must
        // stop the case here.
        QVERIFY(pid > 0);
        // SIGKILL cannot be caught, so the service has no chance to save on the way out. The
        // option survives only if it was already on disk.
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        // The next call brings up a fresh service, which reads the stores back.
        QTRY_VERIFY_WITH_TIMEOUT(mainOption("survivor") == "still here", 20000);
        QVERIFY(servicePid() != pid);
    }
};

int main(int argc, char **argv)
{
    // Decided before anything else: without it the child would run the whole suite and start
    // children of its own.
    if (qEnvironmentVariableIsSet("SIMCORE_TEST_CHILD"))
        return childMain();
    QCoreApplication app(argc, argv);
    TestSimWorld t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_sim_world.moc"
