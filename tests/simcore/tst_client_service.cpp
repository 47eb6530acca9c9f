// The stand-in core as a window process sees it: calls through the client library, answers from
// the shared service, events and frames pushed from outside with velmoran-simctl.
#include "support/test_support.h"
#include "core_client.h"

#include <memory>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QFile>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <cstdio>
#include <dirent.h>

using simtest::json;
using simtest::Ports;

namespace {
// Written in lowercase with dashes because the log test compares it as text with the id the log
// prints; uuid() drops the dashes and packs the 32 hex digits into 16 bytes.
const std::string sessionA = "12345678-9abc-def0-1234-56789abcdef0";

// Gives the last line of the log that is not empty, or an empty array when the file cannot be
// opened or holds no line. The file is opened and read afresh on each call, so a QTRY_VERIFY
// around it sees lines as they are added.
QByteArray lastLogLine(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A log ending in a newline splits into a last, empty piece: "a\nb\n" gives "a", "b" and "".
    // The walk from the back steps over it and returns "b".
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->isEmpty())
            return *it;
    return {};
}

// The log's keyed digest of a secret, from the user's key file.
std::string keyedDigest(const char *text)
{
    // The key is looked up under XDG_CONFIG_HOME at the moment of the call, so a logging call must
    // have run first. If the file is not there, the text returned equals no digest and the
    // comparison fails with a readable reason.
    QFile key(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/velmoran-sim/log.key"));
    if (!key.open(QIODevice::ReadOnly))
        return "no key";
    // The file's bytes are the key as they stand, without trimming. The result is the prefix
    // followed by 64 lowercase hex digits.
    return "hmac-sha256:"
           + QMessageAuthenticationCode::hash(QByteArray(text), key.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
}

// The log's keyed digest of a secret, as the control tool reports it.
std::string digestOf(const char *text)
{
    // Asks the tool in a process of its own, so its answer is worked out apart from keyedDigest().
    // A timeout or a non-zero exit gives a text that no digest can equal.
    QProcess p;
    p.start((testsupport::binDir() + QStringLiteral("/velmoran-simctl")), {QStringLiteral("digest"), QString::fromUtf8(text)});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return "digest failed";
    // The output's line end must go, since the result is compared as a whole with keyedDigest().
    return p.readAllStandardOutput().trimmed().toStdString();
}
// A folder's listing as a core writes it: the entries in the order the folder gives them, each
// lstat'ed, dumped by nlohmann (the serializer the stand-in's own output must equal).
std::string listingAsDumped(const std::string &real, const std::string &shownPath)
{
    // An ordered array keeps readdir's order. Sorting here would break the comparison, which is
    // made on the dumped text.
    json entries = json::array();
    DIR *d = ::opendir(real.c_str());
    if (!d)
        return "no folder";
    while (dirent *de = ::readdir(d)) {
        const std::string n = de->d_name;
        // Names starting with a dot are left out, in line with the false that the listing tests
        // pass for showHidden and includeHidden.
        if (n == "." || n == ".." || n[0] == '.')
            continue;
        // lstat does not follow links, so a symbolic link is described by its own size and time,
        // and is not taken for the folder it may point to.
        struct stat st {};
        if (::lstat((real + "/" + n).c_str(), &st) != 0)
            continue;
        // Two types are told apart here: 0 for a folder and 4 for anything else, links included.
        const int type = S_ISDIR(st.st_mode) ? 0 : 4;
        json e = json::object();
        // json is ordered_json here, so keys are dumped in the order they are assigned. Moving one
        // of these four lines changes the text and fails the listing tests.
        e["entry_type"] = type;
        e["modified_time"] = int64_t(st.st_mtime);
        e["name"] = n;
        // A folder is listed with size 0, not with the size lstat gives for it. A file made with
        // "some bytes" is listed with 10.
        e["size"] = type == 0 ? int64_t(0) : int64_t(st.st_size);
        entries.push_back(e);
    }
    ::closedir(d);
    json l = json::object();
    l["id"] = 0;
    l["path"] = shownPath;
    l["entries"] = entries;
    // A name that is not UTF-8 is written with replacement characters, as a core's lossy
    // conversion of a file name does.
    return l.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Creates the file or empties an existing one, then writes the bytes. The folder must exist
// already; a failed open goes unreported.
void touch(const QString &path, const QByteArray &bytes = {})
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}
} // namespace

// Qt Test runs the slots in the order they are declared, and they share one client library, one
// log and one service. Some slots keep ports in static variables so that their data rows reuse a
// stream opened by the first row. The slot that stops the service has to stay last.
class TestClientService : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    QString _log;
    std::unique_ptr<simtest::Core> _core; // the library itself stays loaded
    // Each call takes a fresh port, because Ports keeps its queues for the life of the process: on
    // a reused port, a late or unread reply would be taken for the answer to a later call.
    int64_t _nextPort = 1000;

private slots:
    // Runs once, before the other slots. The environment variables and the files they point to
    // must be complete before the library is used, so the Core is made last.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _log = _dir.filePath(QStringLiteral("calls.jsonl"));
        // Read by the client for its hello, so set before the first call.
        qputenv("VELMORAN_SIM_LOG", _log.toUtf8());
        // A peer whose files are a folder here, for the listings below; read at the service's start.
        QDir().mkpath(_dir.filePath(QStringLiteral("peer/home/u/odd/sub")));
        // The name that is not UTF-8 gets a folder of its own, so the "odd" listing can be
        // compared without replacement characters.
        QDir().mkpath(_dir.filePath(QStringLiteral("peer/home/u/bad")));
        // These names cover quotes, backslashes, control characters, DEL, characters of two to
        // four bytes, and a name that looks like JSON itself. A serializer that escapes too little
        // or too much gives a different text for at least one of them.
        for (const char *n : {"q\"uote", "back\\slash", "tab\there", "new\nline", "ctl\x01\x1f", "del\x7f",
                              "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", "plain.txt", "{\"n\":[1]}"})
            touch(_dir.filePath(QStringLiteral("peer/home/u/odd/")) + QString::fromUtf8(n), "some bytes");
        {
            // A name that is not UTF-8 (made with the plain system call: QString cannot hold it).
            const std::string bad = _dir.filePath(QStringLiteral("peer/home/u/bad/")).toStdString() + "x\xff";
            FILE *f = std::fopen(bad.c_str(), "w");
            QVERIFY(f);
            std::fclose(f);
            touch(_dir.filePath(QStringLiteral("peer/home/u/bad/fine.txt")), "fine");
        }
        // Describes one peer, "lister", whose root folder is the "peer" folder made above; its
        // /home/u/odd is therefore peer/home/u/odd on disk.
        QFile world(_dir.filePath(QStringLiteral("world.json")));
        QVERIFY(world.open(QIODevice::WriteOnly));
        world.write(QByteArray::fromStdString(
            json({{"peers", {{"lister", {{"platform", "Linux"}, {"version", "1.4.0"}, {"username", "u"},
                                         {"files_root", _dir.filePath(QStringLiteral("peer")).toStdString()}}}}}}).dump()));
        // Closing flushes the buffered text, so that a service reading the file by its path finds
        // it whole.
        world.close();
        qputenv("VELMORAN_SIM_WORLD", world.fileName().toUtf8());
        // Loads the library and registers Ports::post as the receiver of replies. Without that
        // registration no asynchronous answer would reach a queue.
        _core = std::make_unique<simtest::Core>();
        QVERIFY2(_core->loaded(), ::dlerror());
    }

    // The row names give the reply types. A synchronous result is a pair of value and success
    // flag, so a default number reads [0,true] and a function without a value reads [null,true].
    void syncDefaults_data()
    {
        QTest::addColumn<QString>("fn");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bool") << "cm_can_elevate" << R"([false,true])";
        QTest::newRow("i32") << "get_double_click_time" << R"([0,true])";
        QTest::newRow("text") << "get_local_kb_layout_type" << R"(["",true])";
        // main_max_encrypt_len answers the world's limit: a function without one stands for the type.
        QTest::newRow("usize") << "peer_get_sessions_count" << R"([0,true])";
        QTest::newRow("void") << "main_init_input_source" << R"([null,true])";
    }
    void syncDefaults()
    {
        QFETCH(QString, fn);
        QFETCH(QString, expected);
        if (fn == QLatin1String("peer_get_sessions_count")) {
            // It takes a peer id and a kind: called without them it would read garbage.
            auto counted = _core->fn<WireSyncReturn (*)(wire_uint_8_list *, int32_t)>("wire_peer_get_sessions_count");
            // dlsym gives null for a name the library does not export. Checking first turns a
            // missing export into a failed test instead of a crash.
            QVERIFY(counted);
            QCOMPARE(QString::fromStdString(_core->result(counted(_core->text("nobody"), 0)).dump()), expected);
            return;
        }
        // The cast tells the compiler that the function takes no arguments, and nothing checks
        // that it is true. A new row may name only a function without parameters; others need a
        // branch like the one above.
        auto call = _core->fn<WireSyncReturn (*)()>(("wire_" + fn.toStdString()).c_str());
        QVERIFY(call);
        QCOMPARE(QString::fromStdString(_core->result(call()).dump()), expected);
    }

    // Without translations the text comes back as given, so labels never go blank.
    void translateAnswersTheTextItself_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("word") << "Zephyr of no table";
        // The literal is split after \x9f because a hex escape takes in all hex digits that
        // follow: an "e" directly behind it would become part of the number.
        QTest::newRow("non-ASCII") << QString::fromUtf8("Gr\xc3\xb6\xc3\x9f" "e \xe2\x80\x94 {0}");
        QTest::newRow("empty") << "";
    }
    void translateAnswersTheTextItself()
    {
        QFETCH(QString, name);
        auto call = _core->fn<WireSyncReturn (*)(wire_uint_8_list *, wire_uint_8_list *)>("wire_translate");
        QVERIFY(call);
        const json got = _core->result(call(_core->text(name.toStdString()), _core->text("de")));
        JCOMPARE(got, json::array({name.toStdString(), true}));
    }

    // An asynchronous reply starts with a status, where 0 means success, followed by the value:
    // [0,false] is a successful call that answered false.
    void asyncDefaults_data()
    {
        QTest::addColumn<QString>("fn");
        QTest::addColumn<QString>("expected");
        // f64 must arrive as a double: the front end's decoder rejects an integer there.
        QTest::newRow("f64") << "cm_get_click_time" << R"([0,0.0])";
        QTest::newRow("text list") << "main_get_fav" << R"([0,[]])";
        QTest::newRow("bool") << "is_preset_password" << R"([0,false])";
        QTest::newRow("void") << "cm_init" << R"([0,null])";
    }
    void asyncDefaults()
    {
        QFETCH(QString, fn);
        QFETCH(QString, expected);
        // These functions take the reply port as their sole argument. As with the synchronous
        // rows, the cast is unchecked, so a row must not name a function with further parameters.
        auto call = _core->fn<void (*)(int64_t)>(("wire_" + fn.toStdString()).c_str());
        QVERIFY(call);
        const int64_t port = _nextPort++;
        call(port);
        // take() blocks for up to ten seconds and then gives null, which dumps as "null" and so
        // fails the comparison instead of hanging the test.
        const json reply = Ports::instance().take(port);
        QCOMPARE(QString::fromStdString(reply.dump()), expected);
        if (fn == "cm_get_click_time")
            QVERIFY(reply[1].is_number_float());
    }

    void logLineOfEachCall()
    {
        // The window's app type is the one it subscribed global events with.
        _core->SIMTEST_FN(wire_start_global_event_stream)(_nextPort++, _core->text("main"));
        // Argument kinds in wire order: uuid as text, bools, a secret, an absent secret.
        const json r = _core->result(_core->SIMTEST_FN(wire_session_add_sync)(
            _core->uuid(sessionA), _core->text("peer 1"), false, true, false, false, false, _core->text(""), true,
            _core->text("pässword"), false, nullptr));
        // The log is read right after this synchronous call, without waiting. The asynchronous
        // call further down may return before its line is written, so that one is polled for.
        JCOMPARE(r[1], true);
        // With exceptions switched off, a malformed line gives a discarded value. The next check
        // then fails and prints the line, where a throw would hide it.
        json line = json::parse(lastLogLine(_log).toStdString(), nullptr, false);
        QVERIFY2(line.is_object(), lastLogLine(_log).constData());
        // "t": milliseconds since the service started, a whole number.
        QVERIFY(line.contains("t") && line["t"].is_number_integer() && line["t"].get<int64_t>() >= 0);
        // The time differs from run to run. With it removed, the rest of the line can be compared
        // exactly.
        line.erase("t");
        // Key order counts here, since both sides are dumped from ordered objects: the arguments
        // must be logged in the order of the call's parameters, and "fn", "args", "app" and "pid"
        // in this order.
        const json want = {{"fn", "session_add_sync"},
                           {"args",
                            {{"sessionId", sessionA}, {"id", "peer 1"}, {"isFileTransfer", false},
                             {"isViewCamera", true}, {"isPortForward", false}, {"isRdp", false},
                             {"isTerminal", false}, {"switchUuid", ""}, {"forceRelay", true},
                             {"password", keyedDigest("pässword")}, {"isSharedPassword", false},
                             {"connToken", nullptr}}},
                           {"app", "main"},
                           {"pid", int64_t(QCoreApplication::applicationPid())}};
        QCOMPARE(QString::fromStdString(line.dump()), QString::fromStdString(want.dump()));
        // The whole log is searched, not just the last line, so a password leaked by an additional
        // line would be found too.
        QFile raw(_log);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(!raw.readAll().contains("pässword"));
        // Keyed: not the plain digest a dictionary of passwords would find.
        const std::string plain = QCryptographicHash::hash("pässword", QCryptographicHash::Sha256).toHex().toStdString();
        QVERIFY(keyedDigest("pässword").find(plain) == std::string::npos);
        // The tool and this test must come to the same digest from the same key file; that
        // agreement lets a script look up a known secret in the log.
        QCOMPARE(digestOf("plain-ascii"), keyedDigest("plain-ascii"));
        struct stat key {};
        const QByteArray keyPath = qgetenv("XDG_CONFIG_HOME") + "/velmoran-sim/log.key";
        QCOMPARE(::stat(keyPath.constData(), &key), 0);
        // The key file, and below it the log, must be readable and writable by the owner alone.
        // The mask drops the file type bits that st_mode also carries.
        QCOMPARE(key.st_mode & 0777, mode_t(0600));
        struct stat st {};
        QCOMPARE(::stat(_log.toLocal8Bit().constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        // Bytes travel as Base64, lists as arrays; the caller's app type rides along.
        _core->SIMTEST_FN(wire_session_switch_display)(_nextPort++, true, _core->uuid(sessionA), _core->ints({3, -1}));
        QTRY_VERIFY(lastLogLine(_log).contains("session_switch_display"));
        const json sw = json::parse(lastLogLine(_log).toStdString());
        QCOMPARE(QString::fromStdString(sw["args"].dump()),
                 QString::fromStdString(json({{"isDesktop", true}, {"sessionId", sessionA}, {"value", {3, -1}}}).dump()));
    }

    // Secrets inside arguments that are not secret as a whole never reach the log in the clear;
    // what is not secret stays readable.
    void innerSecretsAreHidden_data()
    {
        // "kept" is a piece of the arguments that must still be readable in the log line, so that
        // hiding the complete arguments would not pass.
        QTest::addColumn<QString>("fn");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("kept");
        QTest::newRow("os password") << "session_input_os_password" << QStringList{"s3cr3t"} << "";
        QTest::newRow("os-password option") << "session_peer_option" << QStringList{"os-password", "s3cr3t"}
                                            << "os-password";
        // The counterpart to the row above: the same function with an option that is not secret,
        // whose value "Y" has to stay visible.
        QTest::newRow("other option") << "session_peer_option" << QStringList{"view-only", "Y"} << "view-only";
        QTest::newRow("access token") << "main_set_local_option" << QStringList{"access_token", "s3cr3t"}
                                      << "access_token";
        // The secret stands once at the top level and once inside "tfa", so looking only at the
        // outer keys would leave one copy in the log. The user name beside them must stay.
        QTest::newRow("json body") << "main_http_request"
                                   << QStringList{"https://x/api/login", "POST",
                                                  R"({"username":"ann","password":"s3cr3t","tfa":{"code":"s3cr3t"}})",
                                                  "{}"}
                                   << "ann";
        // Here the body is an array, so the search for secret keys has to go through its elements
        // as well.
        QTest::newRow("json body hash") << "main_http_request"
                                        << QStringList{"https://x/api", "POST",
                                                       R"([{"id":"1","hash":"s3cr3t","access_token":"s3cr3t"}])", "{}"}
                                        << "id";
        // This body is not JSON but key=value pairs, which need their own handling: "user=ann"
        // stays while the values of "secret" and "code" go.
        QTest::newRow("form body") << "main_http_request"
                                   << QStringList{"https://x/api", "POST", "user=ann&secret=s3cr3t&code=s3cr3t", "{}"}
                                   << "user=ann";
    }
    void innerSecretsAreHidden()
    {
        QFETCH(QString, fn);
        QFETCH(QStringList, args);
        QFETCH(QString, kept);
        const int64_t port = _nextPort++;
        const std::string name = "wire_" + fn.toStdString();
        // Counts newlines, so a line still being written is not counted until it is finished. A
        // log that cannot be opened counts as 0.
        auto lines = [this] {
            QFile f(_log);
            return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
        };
        // Must be taken before the call. Taken afterwards, the count could already include the new
        // line and the wait below would run out.
        const auto before = lines();
        auto t = [this](const QString &v) { return _core->text(v.toStdString()); };
        // Each branch casts to the exact parameter list of its function, because a call through a
        // wrong one is undefined. The first two take a session id after the port, the others do
        // not.
        if (fn == "session_input_os_password")
            _core->fn<void (*)(int64_t, wire_uint_8_list *, wire_uint_8_list *)>(name.c_str())(port, _core->uuid(sessionA), t(args[0]));
        else if (fn == "session_peer_option")
            _core->fn<void (*)(int64_t, wire_uint_8_list *, wire_uint_8_list *, wire_uint_8_list *)>(name.c_str())(
                port, _core->uuid(sessionA), t(args[0]), t(args[1]));
        else if (fn == "main_set_local_option")
            _core->fn<void (*)(int64_t, wire_uint_8_list *, wire_uint_8_list *)>(name.c_str())(port, t(args[0]), t(args[1]));
        else
            _core->fn<void (*)(int64_t, wire_uint_8_list *, wire_uint_8_list *, wire_uint_8_list *, wire_uint_8_list *)>(
                name.c_str())(port, t(args[0]), t(args[1]), t(args[2]), t(args[3]));
        QTRY_VERIFY(lines() > before);
        const QByteArray line = lastLogLine(_log);
        // Makes sure the line under test belongs to this call; otherwise an unrelated last line
        // without the secret would pass the next check.
        QVERIFY2(line.contains(fn.toUtf8()), line.constData());
        // For rows whose arguments hold the secret, the line must not contain it. The second half
        // makes the check hold for the row without a secret, which is tested for its visible "Y"
        // instead.
        QVERIFY2(!line.contains("s3cr3t") || !args.join(' ').contains("s3cr3t"), line.constData());
        if (!args.join(' ').contains("s3cr3t"))
            QVERIFY2(line.contains("\"Y\""), line.constData());
        QVERIFY2(line.contains(kept.toUtf8()), line.constData());
    }

    void globalEventsByAppType_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("toMain");
        QTest::addColumn<bool>("toRemote1");
        QTest::addColumn<bool>("toRemote2");
        QTest::newRow("exact main") << "main" << true << false << false;
        QTest::newRow("exact remote window") << "remote,1" << false << true << false;
        // A target without a number matches on the part before the comma: "remote" reaches
        // "remote,1" and "remote,2" but not "main".
        QTest::newRow("every remote window") << "remote" << false << true << true;
        QTest::newRow("all") << "*" << true << true << true;
        QTest::newRow("nobody") << "cm" << false << false << false;
    }
    void globalEventsByAppType()
    {
        QFETCH(QString, target);
        QFETCH(bool, toMain);
        QFETCH(bool, toRemote1);
        QFETCH(bool, toRemote2);
        // Static, so the three streams are opened by the first row and reused by the others. Zero
        // can mean "not opened yet" because _nextPort starts at 1000.
        static int64_t ports[3] = {0, 0, 0};
        if (!ports[0]) {
            const char *apps[3] = {"main", "remote,1", "remote,2"};
            for (int i = 0; i < 3; ++i) {
                ports[i] = _nextPort++;
                _core->SIMTEST_FN(wire_start_global_event_stream)(ports[i], _core->text(apps[i]));
            }
            // The calls are in once the service's state lists the streams.
            json st;
            QTRY_VERIFY(simtest::serviceState(&st).empty() && st["streams"].dump().find("remote,2") != std::string::npos);
        }
        const std::string event = json({{"name", "theme"}, {"target", target.toStdString()}}).dump();
        QCOMPARE(simtest::simctl({QStringLiteral("event"), target, QString::fromStdString(event)}), 0);
        // A marker to all, so that "not delivered" is known without waiting on a clock.
        const std::string marker = R"({"name":"marker"})";
        QCOMPARE(simtest::simctl({QStringLiteral("event"), QStringLiteral("*"), QString::fromStdString(marker)}), 0);
        const bool want[3] = {toMain, toRemote1, toRemote2};
        // With target "remote", the port of "main" holds just the marker, while the other two hold
        // the event and then the marker. Taking the marker from each port also leaves the queues
        // empty for the next row.
        for (int i = 0; i < 3; ++i) {
            json first = Ports::instance().take(ports[i]);
            if (want[i]) {
                QCOMPARE(QString::fromStdString(first.dump()), QString::fromStdString(json::array({0, event}).dump()));
                first = Ports::instance().take(ports[i]);
            }
            QCOMPARE(QString::fromStdString(first.dump()), QString::fromStdString(json::array({0, marker}).dump()));
        }
    }

    void failInjection_data()
    {
        QTest::addColumn<bool>("sync");
        QTest::newRow("sync") << true;
        QTest::newRow("async") << false;
    }
    void failInjection()
    {
        QFETCH(bool, sync);
        const QString fn = sync ? QStringLiteral("main_get_option_sync") : QStringLiteral("main_get_option");
        // The tool takes the function's name without the "wire_" prefix of the export, then the
        // error code and the message.
        QCOMPARE(simtest::simctl({QStringLiteral("fail"), fn, QStringLiteral("E_TEST"), QStringLiteral("no such key")}), 0);
        // The two kinds of call report the failure differently: the synchronous one gives
        // [message, false] without the code, the asynchronous one [1, code, message, null]. The
        // second round expects an empty option value with success.
        for (int round = 0; round < 2; ++round) {
            json got;
            if (sync) {
                got = _core->result(_core->SIMTEST_FN(wire_main_get_option_sync)(_core->text("k")));
            } else {
                const int64_t port = _nextPort++;
                _core->SIMTEST_FN(wire_main_get_option)(port, _core->text("k"));
                got = Ports::instance().take(port);
            }
            // Only the next call fails; the one after answers normally.
            const json want = round == 0 ? (sync ? json::array({"no such key", false}) : json::array({1, "E_TEST", "no such key", nullptr}))
                                         : (sync ? json::array({"", true}) : json::array({0, ""}));
            QCOMPARE(QString::fromStdString(got.dump()), QString::fromStdString(want.dump()));
        }
        // An unknown function name is refused with exit code 2, so a misspelt name in a test shows
        // up at once instead of setting a failure that no call would meet.
        QCOMPARE(simtest::simctl({QStringLiteral("fail"), QStringLiteral("no_such_function"), QStringLiteral("E"), QStringLiteral("m")}), 2);
    }

    // A folder's listing, answered to a local read and sent as a peer's event, is the text the
    // JSON dump writes for it, whatever its names hold; a name that is not UTF-8 is listed with
    // replacement characters beside the folder's other files. Texts pushed into a session's
    // stream arrive whole.
    void listingsAsTheDumpWritesThem_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("remote");
        QTest::newRow("odd names, local read") << "odd" << false;
        QTest::newRow("odd names, peer event") << "odd" << true;
        QTest::newRow("not UTF-8, local read") << "bad" << false;
        QTest::newRow("not UTF-8, peer event") << "bad" << true;
    }
    void listingsAsTheDumpWritesThem()
    {
        QFETCH(QString, folder);
        QFETCH(bool, remote);
        const std::string session = "a0a1a2a3-b0b1-c0c1-d0d1-e0e1e2e3e4e5";
        static int64_t eventPort = 0;
        // Adds and starts the session for the first row only; later rows listen on the same port.
        // The wait for the stream comes before any listing is requested, since a remote listing
        // arrives as an event on it.
        if (!eventPort) {
            eventPort = _nextPort++;
            (void)_core->result(_core->SIMTEST_FN(wire_session_add_sync)(_core->uuid(session), _core->text("lister"), true,
                                                                           false, false, false, false, _core->text(""),
                                                                           false, _core->text(""), false, nullptr));
            _core->SIMTEST_FN(wire_session_start)(eventPort, _core->uuid(session), _core->text("lister"));
            json st;
            QTRY_VERIFY(simtest::serviceState(&st).empty() && st["streams"].dump().find(session) != std::string::npos);
        }
        // The same folder under two names: "real" is its path on this machine, "shown" the path
        // inside the peer. A local read reports the first, the peer's event the second.
        const std::string real = _dir.filePath(QStringLiteral("peer/home/u/") + folder).toStdString();
        const std::string shown = "/home/u/" + folder.toStdString();
        const int64_t port = _nextPort++;
        if (!remote) {
            // Despite "sync" in its name, this call answers through the port, as [0, listing
            // text].
            _core->SIMTEST_FN(wire_session_read_local_dir_sync)(port, _core->uuid(session), _core->text(real), false);
            const json got = Ports::instance().take(port);
            // The shape is checked before anything is indexed. The message is dumped with
            // replacement because a strict dump throws on text that is not UTF-8.
            QVERIFY2(got.is_array() && got.size() == 2 && got[1].is_string(), got.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
            QCOMPARE(got[0].get<int>(), 0);
            // These facts are checked on their own because the comparison below would also pass if
            // both sides dropped the same file. The byte 0xFF must arrive as EF BF BD, the UTF-8
            // form of the replacement character.
            if (folder == QLatin1String("bad")) {
                const json l = json::parse(got[1].get<std::string>());
                QCOMPARE(l["entries"].size(), size_t(2));
                QVERIFY(l.dump().find("\"name\":\"x\xEF\xBF\xBD\"") != std::string::npos);
                QVERIFY(l.dump().find("\"name\":\"fine.txt\"") != std::string::npos);
            }
            QCOMPARE(QString::fromStdString(got[1].get<std::string>()), QString::fromStdString(listingAsDumped(real, real)));
            return;
        }
        // Nothing is read from this call's own port; the listing is looked for on the session's
        // event port.
        _core->SIMTEST_FN(wire_session_read_remote_dir)(port, _core->uuid(session), _core->text(shown), false);
        // The listing is a string inside the event, not a nested object, so its quotes are escaped
        // a second time. "is_local" is likewise the text "false", not a boolean.
        const std::string want = json({{"name", "file_dir"}, {"value", listingAsDumped(real, shown)}, {"is_local", "false"}}).dump();
        // take() limits just the wait for one message. A stream that keeps delivering other events
        // would keep the loop going, so the total time is limited as well.
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            const json m = Ports::instance().take(eventPort);
            QVERIFY2(!m.is_null() && waited.elapsed() < 10000, "the listing never came");
            // A stream item reaches its port as [0, [0, event text]].
            const std::string got = m.size() == 2 && m[1].is_array() && m[1].size() == 2 && m[1][1].is_string()
                ? m[1][1].get<std::string>() : std::string();
            if (got.find("\"file_dir\"") != std::string::npos) {
                QCOMPARE(QString::fromStdString(got), QString::fromStdString(want));
                break;
            }
        }
    }

    void sessionEventTextsArriveWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("{\"name\":\"x\"}");
        QTest::newRow("escapes") << QString::fromUtf8("{\"name\":\"q\\\"b\\\\s\\n\\u0001\",\"raw\":\"\x7f\"}");
        QTest::newRow("non-ASCII") << QString::fromUtf8("{\"name\":\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"}");
        // Builds 5000 entries with escaped quotes, a little over 100,000 characters. The text is
        // handed to the tool as a single argument, and Linux commonly limits one to 128 KiB, so
        // there is not much room to make it longer.
        QString big = QStringLiteral("{\"name\":\"file_dir\",\"value\":\"");
        for (int i = 0; i < 5000; ++i)
            big += QStringLiteral("{\\\"name\\\":\\\"f%1\\\"},").arg(i);
        big += QStringLiteral("\"}");
        QTest::newRow("long, quotes throughout") << big;
    }
    void sessionEventTextsArriveWhole()
    {
        QFETCH(QString, text);
        const std::string session = "b0b1b2b3-c0c1-d0d1-e0e1-f0f1f2f3f4f5";
        static int64_t port = 0;
        if (!port) {
            port = _nextPort++;
            _core->SIMTEST_FN(wire_session_start)(port, _core->uuid(session), _core->text("peer"));
            json st;
            QTRY_VERIFY(simtest::serviceState(&st).empty() && st["streams"].dump().find(session) != std::string::npos);
        }
        // The exit code shows that the tool accepted the text; whether it arrived unchanged is
        // decided by the loop below.
        QCOMPARE(simtest::simctl({QStringLiteral("session-event"), QString::fromStdString(session), text}), 0);
        const std::string want = text.toStdString();
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            const json m = Ports::instance().take(port);
            QVERIFY2(waited.elapsed() < 10000, "the text never came whole");
            // Other events of the peer may come first; a garbled text never matches.
            QVERIFY2(!m.is_null(), "the text never came whole");
            if (m.size() == 2 && m[1].is_array() && m[1].size() == 2 && m[1][1] == want)
                break;
        }
    }

    void frameThroughSharedMemory()
    {
        // The simulated peer of a started session streams its own displays (0 and up); the
        // frames made here go to a display it does not have.
        const std::string session = "0f0e0d0c-0b0a-0908-0706-050403020100";
        const int display = 7;
        const int64_t port = _nextPort++;
        _core->SIMTEST_FN(wire_session_start)(port, _core->uuid(session), _core->text("peer"));
        json st;
        QTRY_VERIFY(simtest::serviceState(&st).empty() && st["streams"].dump().find(session) != std::string::npos);
        // The peer's own first frame waits unconsumed from here on, which fixes the count.
        auto nextFrameItem = [&](int d) {
            // Passes over other items on the port until it finds [0,[1,d]], the notice of a frame
            // for display d. It gives null once ten seconds go by without a message.
            for (;;) {
                const json m = Ports::instance().take(port);
                if (m.is_null() || (m.size() == 2 && m[1].is_array() && m[1].size() == 2 && m[1][0] == 1 && m[1][1] == d))
                    return m;
            }
        };
        QVERIFY(!nextFrameItem(0).is_null());
        QVERIFY(simtest::serviceState(&st).empty());
        // The baseline includes the peer's waiting frame, so the check at the end compares with
        // this number rather than with zero.
        const json queuedBefore = st["framesQueued"];

        auto size = [&] {
            return _core->result(_core->SIMTEST_FN(wire_session_get_rgba_size)(_core->uuid(session), display))[0];
        };
        // Unlike the wire calls, this one takes the session id as a C string in its dashed form,
        // and returns a plain pointer that is null while no frame is waiting.
        auto rgba = [&] { return _core->SIMTEST_FN(session_get_rgba)(session.c_str(), display); };
        JCOMPARE(size(), 0);
        QVERIFY(!rgba());

        // A width above 255 makes the red value wrap, so the pixel at x = 256 holds 0 again. One
        // frame is 300 * 2 * 4 = 2400 bytes.
        const int w = 300, h = 2;
        json made[2];
        // Both frames are pushed before either is read, so the loop below also checks that they
        // queue up and come out in the order they were made.
        for (auto &m : made)
            QCOMPARE(simtest::simctl({QStringLiteral("frame"), QString::fromStdString(session), QString::number(display),
                                      QString::number(w), QString::number(h)}, &m), 0);
        for (const auto &m : made) {
            QCOMPARE(QString::fromStdString(nextFrameItem(display).dump()), QStringLiteral("[0,[1,7]]"));
            JCOMPARE(size(), w * h * 4);
            const uint8_t *p = rgba();
            QVERIFY(p);
            QCOMPARE(rgba(), p); // the same frame is not mapped twice
            // What the service wrote: R = x, G = y, B = its sequence number, A = 255.
            const uint8_t seq = uint8_t(m["seq"].get<int>());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Rows follow each other without padding, four bytes to a pixel: x = 5, y = 1
                    // lies at (300 + 5) * 4 = 1220.
                    const uint8_t *px = p + (size_t(y) * w + x) * 4;
                    if (px[0] != uint8_t(x) || px[1] != uint8_t(y) || px[2] != seq || px[3] != 255)
                        QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
                }
            // Releases the current frame and moves on to the next, so p must not be read after
            // this. Without this call the second pass would see the first frame again.
            JCOMPARE(_core->result(_core->SIMTEST_FN(wire_session_next_rgba)(_core->uuid(session), display))[1], true);
        }
        JCOMPARE(size(), 0);
        QVERIFY(!rgba());
        QVERIFY(simtest::serviceState(&st).empty());
        // Both frames were taken off the queue, so the count is back at the baseline with the
        // peer's own frame still waiting.
        JCOMPARE(st["framesQueued"], queuedBefore);
        // Released frames leave nothing behind in shared memory.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/dev/shm") + QString::fromStdString(made[0]["shm"].get<std::string>())));
    }

    // Last: stops the service under an open stream.
    void serviceLossFailsOpenCallsThenReconnects()
    {
        const int64_t port = _nextPort++;
        _core->SIMTEST_FN(wire_start_global_event_stream)(port, _core->text("cm"));
        json st;
        // The search includes the quotes, so that "cm" is found as a complete value and not as
        // part of a longer word.
        QTRY_VERIFY(simtest::serviceState(&st).empty() && st["streams"].dump().find("\"cm\"") != std::string::npos);
        // Kept to prove at the end that a different process answers; a successful call alone would
        // not show that the old one had gone.
        const json oldPid = st["pid"];
        QCOMPARE(simtest::simctl({QStringLiteral("stop")}), 0);
        const json down = Ports::instance().take(port);
        // Losing the service reaches an open stream in the same four-part form as a failed
        // asynchronous call: 1, the code, the message and one more item.
        QCOMPARE(down.size(), size_t(4));
        JCOMPARE(down[0], 1);
        JCOMPARE(down[1], "SIMCORE_DOWN");
        // The next call brings a service back.
        QCOMPARE(QString::fromStdString(_core->result(_core->SIMTEST_FN(wire_cm_can_elevate)()).dump()),
                 QStringLiteral("[false,true]"));
        QVERIFY(simtest::serviceState(&st).empty());
        QVERIFY(st["pid"] != oldPid);
    }
};

// Runs the tests with a QCoreApplication and no window system, so no display is needed. The
// include after it brings in the code moc generates for a Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestClientService)
#include "tst_client_service.moc"
