// Every core function, called once through its generated method against the stand-in core: the
// stand-in's call log must show the wire name and the arguments in wire order, fixed ones included.
#include "support/test_support.h"
#include "velmoran_impl.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <dlfcn.h>

using namespace vm;

namespace {
// Runs a table of calls through VelmoranImpl into a dynamically loaded library, then judges them
// by the JSON-lines log rather than by return values. initTestCase sets the log path, loads the
// library and builds the platform and impl. The next slot invokes each case and waits for the log
// to fill, and fixedArgumentsAreSent rereads that same log without making calls of its own. Qt
// Test runs slots in declaration order, so the order here matters.
struct CallCase {
    const char *wire;
    const char *kind;
    std::vector<const char *> argNames;
    std::function<void(VelmoranImpl &)> invoke;
};

const std::vector<CallCase> &cases()
{
    static const std::vector<CallCase> all = {
#include "core_call_cases.inc"
    };
    return all;
}
} // namespace

class TestCallSurface : public QObject {
    Q_OBJECT
    QString logPath;
    void *handle = nullptr;
    std::unique_ptr<VelmoranPlatform> platform;
    std::unique_ptr<VelmoranImpl> impl;

    // Rereads the whole file each time, so it can be polled while calls are still being logged. An
    // unopened file gives an empty map. Parsing without exceptions turns a half-written line into
    // a discarded value, which is_object() rejects until a later poll.
    std::map<std::string, Json> loggedCalls()
    {
        std::map<std::string, Json> out;
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            Json j = Json::parse(line.toStdString(), nullptr, false);
            if (j.is_object() && j.contains("fn") && j["fn"].is_string())
                out.emplace(j["fn"].get<std::string>(), j); // first call of each name
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        logPath = testsupport::tempDir() + QStringLiteral("/calls.jsonl");
        // Set before dlopen so the path is already in the environment when the library's load-time
        // code runs.
        qputenv("VELMORAN_SIM_LOG", logPath.toUtf8());
        handle = dlopen(QFile::encodeName(testsupport::binDir() + QStringLiteral("/libvelmoran.so")).constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(handle, dlerror());
        platform = std::make_unique<VelmoranPlatform>([this](const char *n) { return dlsym(handle, n); });
        platform->wire().registerReplyPoster(&ReplyPorts::post);
        impl = std::make_unique<VelmoranImpl>(*platform);
    }

    void everyFunctionReachesTheCoreInWireOrder()
    {
        QCOMPARE(int(cases().size()), VelmoranImpl::functionCount);
        for (const auto &c : cases())
            c.invoke(*impl);
        std::map<std::string, Json> logged;
        // The map holds distinct names, so repeated calls to one function do not bring the count
        // closer to the target.
        QTRY_VERIFY_WITH_TIMEOUT((logged = loggedCalls()).size() >= cases().size(), 20000);
        for (const auto &c : cases()) {
            auto it = logged.find(c.wire);
            QVERIFY2(it != logged.end(), c.wire);
            // On this non-const value a missing "args" becomes null, which the is_object() check
            // then reports under the wire name.
            const Json &args = it->second["args"];
            QVERIFY2(args.is_object(), c.wire);
            std::vector<std::string> names;
            for (auto a = args.begin(); a != args.end(); ++a)
                names.push_back(a.key());
            std::vector<std::string> expected(c.argNames.begin(), c.argNames.end());
            // Vector equality is order-sensitive: a, b against b, a fails, as does an extra or
            // missing name.
            QVERIFY2(names == expected, c.wire);
        }
    }

    void fixedArgumentsAreSent()
    {
        const auto logged = loggedCalls();
        QVERIFY(logged.at("main_get_env")["args"]["key"] == Json("DISABLE_VELMORAN_RESTORE_WINDOW_POSITION"));
        QVERIFY(logged.at("session_send_files")["args"]["fileNum"] == Json(0));
        QVERIFY(logged.at("main_test_wallpaper")["args"]["second"] == Json(5));
        QVERIFY(logged.at("session_switch_display")["args"]["isDesktop"] == Json(true));
        QVERIFY(logged.at("main_init")["args"]["customClientConfig"] == Json(""));
        // Secrets are logged only as digests.
        const Json pw = logged.at("session_add_sync")["args"]["password"];
        QVERIFY(pw.is_string() && pw.get<std::string>().rfind("hmac-sha256:", 0) == 0);
    }

    void cleanupTestCase()
    {
        // impl was built from a reference to *platform, so it goes first.
        impl.reset();
        platform.reset();
    }
};

QTEST_GUILESS_MAIN(TestCallSurface)
#include "tst_call_surface.moc"
