// The bridge against a fake core living in this process: executors, errors, encodings, streams,
// the global event registry and the connection stream's items.
#include "models/native_model.h"
#include "utils/wait_for.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace vm;

namespace fake {
// Set when the code under test registers its reply poster. Everything the fake core sends goes
// through this pointer, so registration must come before the first post.
VmPostMessageFn poster = nullptr;
int frees = 0;
VmMessage *nextSync = nullptr;       // what the next sync export returns
int64_t lastPort = 0;                // port of the last async/stream export call
std::vector<std::string> calls;      // exports called, in order
wire_uint_8_list *lastText = nullptr;
bool lastTextWasNull = false;
int32_t lastListCount = -1;
std::vector<void *> allocated;       // lists handed out, in order
std::vector<void *> freed;           // lists given back unused, in order
int failAllocation = 0;              // the n-th allocation (1-based) gives no list; 0: none
std::vector<void *> setOptionArgs;   // the lists main_set_option received, in wire order

// The characters are copied with strdup because release() gives them back with free(). `len`
// leaves out the closing zero.
VmMessage text(const char *s)
{
    VmMessage m{};
    m.kind = VM_TEXT;
    m.len = int64_t(std::strlen(s));
    m.value.as_text = strdup(s);
    return m;
}
VmMessage integer(int64_t v)
{
    VmMessage m{};
    m.kind = VM_INT64;
    m.value.as_int64 = v;
    return m;
}
VmMessage boolean(bool v)
{
    VmMessage m{};
    m.kind = VM_BOOL;
    m.value.as_bool = v;
    return m;
}
// Takes over the items: the structs are copied, but their text and list pointers are not
// duplicated. Releasing the list releases them, so an item must not be released on its own as
// well.
VmMessage list(std::vector<VmMessage> items)
{
    VmMessage m{};
    m.kind = VM_LIST;
    m.len = int64_t(items.size());
    // The extra element keeps the request above zero bytes, so an empty list has a real array too.
    m.value.as_list = static_cast<VmMessage *>(calloc(items.size() + 1, sizeof(VmMessage)));
    for (size_t i = 0; i < items.size(); ++i)
        m.value.as_list[i] = items[i];
    return m;
}
// Frees what a message points to, children before the array that holds them, but not the message
// struct itself. That suits messages on the stack; freeSync frees the struct of a heap one.
void release(VmMessage &m)
{
    if (m.kind == VM_TEXT)
        free(m.value.as_text);
    if (m.kind == VM_LIST) {
        for (int64_t i = 0; i < m.len; ++i)
            release(m.value.as_list[i]);
        free(m.value.as_list);
    }
}
// A synchronous answer is a two-item list of value and success flag. With the flag false, the
// value is the error text. The struct is on the heap because it is handed over and later comes
// back through freeSync.
VmMessage *syncResult(VmMessage value, bool ok)
{
    auto *r = static_cast<VmMessage *>(malloc(sizeof(VmMessage)));
    *r = list({value, boolean(ok)});
    return r;
}
// The message is released as soon as the poster returns, so the bridge must copy what it needs
// during the call. The poster's answer is not looked at here; tests that expect a refusal call
// `poster` themselves and release the message afterwards.
void post(int64_t port, VmMessage m)
{
    poster(port, &m);
    release(m);
}
void freeText(wire_uint_8_list *l)
{
    if (l) {
        free(l->ptr);
        free(l);
    }
}

extern "C" {
void reg(VmPostMessageFn p) { poster = p; }
// Every request is noted in `allocated`, a failing one as null, so the n-th request is always
// entry n-1. The spare byte keeps the allocation non-empty when n is 0.
wire_uint_8_list *newU8(int32_t n)
{
    // With failAllocation at 2, the first call sees 0 + 1 and makes its list; the second sees 1 +
    // 1 and returns null.
    if (failAllocation && int(allocated.size()) + 1 == failAllocation) {
        allocated.push_back(nullptr);
        return nullptr;
    }
    auto *l = static_cast<wire_uint_8_list *>(malloc(sizeof(wire_uint_8_list)));
    l->ptr = static_cast<uint8_t *>(malloc(size_t(n) + 1));
    l->len = n;
    allocated.push_back(l);
    return l;
}
void freeList(int32_t kind, void *list)
{
    // Noted before the list is freed. Tests compare these pointers as addresses and never read
    // through them.
    freed.push_back(list);
    if (kind == VM_LIST_U8)
        freeText(static_cast<wire_uint_8_list *>(list));
}
// The zeroed array starts with null entries, which the caller fills with the lists of the single
// texts.
wire_StringList *newStrings(int32_t n)
{
    auto *l = static_cast<wire_StringList *>(malloc(sizeof(wire_StringList)));
    l->ptr = static_cast<wire_uint_8_list **>(calloc(size_t(n) + 1, sizeof(void *)));
    l->len = n;
    return l;
}
wire_int_32_list *newI32(int32_t n)
{
    auto *l = static_cast<wire_int_32_list *>(malloc(sizeof(wire_int_32_list)));
    l->ptr = static_cast<int32_t *>(calloc(size_t(n) + 1, sizeof(int32_t)));
    l->len = n;
    return l;
}
void freeSync(WireSyncReturn r)
{
    // The count lets tests prove that each synchronous answer is given back exactly once.
    ++frees;
    release(*r);
    free(r);
}
WireSyncReturn getOptionSync(wire_uint_8_list *key)
{
    calls.push_back("main_get_option_sync");
    freeText(key);
    // Handing out the prepared answer also clears it, so one prepared answer serves one call.
    return std::exchange(nextSync, nullptr);
}
// Build facts: each answers what the fake core was "built" as at the moment of the call.
bool incomingOnly = false;
const char *appName = "Velmoran";
// A prepared `nextSync` goes first, once, which lets a test slip in a failure. After that the
// answer is made from `incomingOnly` as it stands at the moment of the call.
WireSyncReturn isIncomingOnly()
{
    calls.push_back("is_incoming_only");
    WireSyncReturn r = std::exchange(nextSync, nullptr);
    return r ? r : syncResult(boolean(incomingOnly), true);
}
WireSyncReturn appNameSync()
{
    calls.push_back("main_get_app_name_sync");
    WireSyncReturn r = std::exchange(nextSync, nullptr);
    return r ? r : syncResult(text(appName), true);
}
// An asynchronous export answers nothing by itself. It only notes the port, and the test posts the
// reply to it when it chooses.
void getOption(int64_t port, wire_uint_8_list *key)
{
    calls.push_back("main_get_option");
    lastPort = port;
    freeText(key);
}
void globalStream(int64_t port, wire_uint_8_list *app)
{
    calls.push_back("start_global_event_stream");
    lastPort = port;
    freeText(app);
}
void sessionStart(int64_t port, wire_uint_8_list *sid, wire_uint_8_list *id)
{
    calls.push_back("session_start");
    lastPort = port;
    freeText(sid);
    freeText(id);
}
void handleRelayId(int64_t port, wire_uint_8_list *id)
{
    lastPort = port;
    lastTextWasNull = id == nullptr;
    freeText(id);
}
// The key is freed here, but the value list stays allocated for the test to inspect, so the test
// has to free `lastText`. Both addresses are noted, key first, to check the argument order.
void setOption(int64_t port, wire_uint_8_list *key, wire_uint_8_list *value)
{
    lastPort = port;
    lastText = value; // kept to inspect its length
    setOptionArgs = {key, value};
    freeText(key);
}
void queryOnlines(int64_t port, wire_StringList *ids)
{
    lastPort = port;
    // The count is noted before anything is freed. Then the texts go first, the array that holds
    // them next, and the list struct last.
    lastListCount = ids->len;
    for (int i = 0; i < ids->len; ++i)
        freeText(ids->ptr[i]);
    free(ids->ptr);
    free(ids);
}
void pluginGetSession(int64_t) {}
WireSyncReturn getHttpStatus(wire_uint_8_list *url) // "text?" result: used for the null-argument check
{
    freeText(url);
    return std::exchange(nextSync, nullptr);
}
void sessionGetPrinter(int64_t port, wire_uint_8_list *sid, wire_uint_8_list *name)
{
    lastPort = port;
    lastTextWasNull = false;
    freeText(sid);
    freeText(name);
}
const uint8_t *getRgba(const char *, int32_t) { return nullptr; }
}

// Stands in for looking up a symbol in a loaded library. A name outside the table gives null,
// which is how the tests get an export that does not exist.
void *lookup(const char *name)
{
    static const std::map<std::string, void *> table = {
        {"velmoran_register_reply_poster", reinterpret_cast<void *>(&reg)},
        {"new_uint_8_list_0", reinterpret_cast<void *>(&newU8)},
        {"new_StringList_0", reinterpret_cast<void *>(&newStrings)},
        {"new_int_32_list_0", reinterpret_cast<void *>(&newI32)},
        {"free_WireSyncReturn", reinterpret_cast<void *>(&freeSync)},
        {"free_wire_list_0", reinterpret_cast<void *>(&freeList)},
        {"wire_main_get_option_sync", reinterpret_cast<void *>(&getOptionSync)},
        {"wire_main_get_option", reinterpret_cast<void *>(&getOption)},
        {"wire_is_incoming_only", reinterpret_cast<void *>(&isIncomingOnly)},
        {"wire_main_get_app_name_sync", reinterpret_cast<void *>(&appNameSync)},
        {"wire_start_global_event_stream", reinterpret_cast<void *>(&globalStream)},
        {"wire_session_start", reinterpret_cast<void *>(&sessionStart)},
        {"wire_main_set_option", reinterpret_cast<void *>(&setOption)},
        {"wire_query_onlines", reinterpret_cast<void *>(&queryOnlines)},
        {"session_get_rgba", reinterpret_cast<void *>(&getRgba)},
    };
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}
} // namespace fake

// Runs a task to completion on the event loop and gives its error text, or "" on success.
template <class T>
static QString errorOf(QCoro::Task<T> task, QString *code = nullptr)
{
    try {
        if constexpr (std::is_void_v<T>)
            vm::waitFor(std::move(task));
        else
            (void)vm::waitFor(std::move(task));
    } catch (const CoreCallError &e) {
        // Only a CoreCallError carries a code; after any other exception `*code` still holds what
        // the caller put there.
        if (code)
            *code = e.code;
        return e.message;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

class TestBridge : public QObject {
    Q_OBJECT

    std::unique_ptr<VelmoranPlatform> platform;
    // Built from `*platform`, so it is declared after it and thus destroyed before it, the same
    // order that cleanup() uses.
    std::unique_ptr<VelmoranImpl> impl;

private slots:
    // Runs before every test function and every data row. The fake's records are globals shared by
    // all tests, so counts such as `frees == 1` hold only because they are reset here.
    void init()
    {
        fake::frees = 0;
        fake::calls.clear();
        fake::allocated.clear();
        fake::freed.clear();
        fake::failAllocation = 0;
        fake::setOptionArgs.clear();
        platform = std::make_unique<VelmoranPlatform>(&fake::lookup);
        // Hands the fake core the function that fake::post calls; a reply posted before this would
        // have nowhere to go.
        platform->wire().registerReplyPoster(&ReplyPorts::post);
        impl = std::make_unique<VelmoranImpl>(*platform);
    }
    void cleanup()
    {
        impl.reset();
        platform.reset();
    }

    void secondPlatformIsRefused()
    {
        // The platform made in init() is still alive, so a second one must be refused with a
        // logic_error.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, (void)VelmoranPlatform(&fake::lookup));
    }

    void syncResults_data()
    {
        QTest::addColumn<int>("shape"); // 0 ok text, 1 flag false, 2 wrong type, 3 flag not bool
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("success") << 0 << "" << "";
        QTest::newRow("flag false") << 1 << "EXECUTE_SYNC" << "no such key";
        QTest::newRow("wrong type") << 2 << "EXECUTE_SYNC_ABORT" << "type 'int' is not a subtype of type 'String'";
        QTest::newRow("flag not a bool") << 3 << "EXECUTE_SYNC_ABORT" << "type 'int' is not a subtype of type 'bool'";
    }
    void syncResults()
    {
        QFETCH(int, shape);
        QFETCH(QString, code);
        QFETCH(QString, message);
        switch (shape) {
        case 0: fake::nextSync = fake::syncResult(fake::text("value"), true); break;
        case 1: fake::nextSync = fake::syncResult(fake::text("no such key"), false); break;
        case 2: fake::nextSync = fake::syncResult(fake::integer(5), true); break;
        case 3: {
            // Built by hand because syncResult() always puts a bool in the flag's place, and this
            // row needs a number there.
            auto *r = static_cast<VmMessage *>(malloc(sizeof(VmMessage)));
            *r = fake::list({fake::text("v"), fake::integer(1)});
            fake::nextSync = r;
            break;
        }
        }
        try {
            QString v = impl->mainGetOptionSync(QStringLiteral("k"));
            // Reached only when the call did not throw, so a row that expects an error fails here.
            // In the other direction, an unexpected throw is compared with the success row's empty
            // code below.
            QVERIFY(code.isEmpty());
            QCOMPARE(v, QStringLiteral("value"));
        } catch (const CoreCallError &e) {
            QCOMPARE(e.code, code);
            QCOMPARE(e.message, message);
        }
        QCOMPARE(fake::frees, 1); // released exactly once, whatever happened
    }

    // What the core was built as is asked once the core has taken its configuration, and kept
    // until forgotten; a failed answer is not kept. Before that each read reaches the core.
    void buildFactsAreKeptOnceTurnedOn_data()
    {
        QTest::addColumn<QString>("fn");
        QTest::newRow("incoming-only") << "is_incoming_only";
        QTest::newRow("app name") << "main_get_app_name_sync";
    }
    void buildFactsAreKeptOnceTurnedOn()
    {
        QFETCH(QString, fn);
        const bool flag = fn == QLatin1String("is_incoming_only");
        // Changes both facts of the fake core together, so one test body serves the flag and the
        // name.
        auto build = [](bool first) {
            fake::incomingOnly = first;
            fake::appName = first ? "Velmoran" : "Custom";
        };
        auto read = [&]() -> QString {
            return flag ? (impl->isIncomingOnly() ? QStringLiteral("true") : QStringLiteral("false"))
                        : impl->mainGetAppNameSync();
        };
        const QString firstAnswer = flag ? "true" : "Velmoran", secondAnswer = flag ? "false" : "Custom";
        // Counts how often this export was really called, which tells a kept answer from a fresh
        // one even when the values agree.
        auto asked = [&] { return int(std::count(fake::calls.begin(), fake::calls.end(), fn.toStdString())); };
        // The facts are globals, and a failed check returns early; the guard puts them back on
        // every way out.
        auto restore = qScopeGuard([] {
            fake::incomingOnly = false;
            fake::appName = "Velmoran";
        });

        build(true);
        QCOMPARE(read(), firstAnswer);
        build(false);
        QCOMPARE(read(), secondAnswer); // not kept yet: a custom client's configuration may change it
        QCOMPARE(asked(), 2);

        platform->keepBuildFacts();
        // Keeping is on now, but the next answer is a failure. The read after it must reach the
        // core again instead of repeating the error.
        fake::nextSync = fake::syncResult(fake::text("the core is busy"), false);
        QVERIFY_THROWS_EXCEPTION(CoreCallError, read());
        build(true);
        QCOMPARE(read(), firstAnswer);
        build(false);
        QCOMPARE(read(), firstAnswer);
        QCOMPARE(read(), firstAnswer);
        // Two calls before keeping, one that failed and one whose answer was kept; the two reads
        // after that add none, although the core would now answer differently.
        QCOMPARE(asked(), 4);

        platform->forgetBuildFacts();
        QCOMPARE(read(), secondAnswer);
        QCOMPARE(read(), secondAnswer);
        // Forgetting drops the kept answer but leaves keeping on: the first read asks the core,
        // which makes five calls, and the second is served from what was kept.
        QCOMPARE(asked(), 5);
    }

    void missingExportFailsAndIsRetried()
    {
        // main_get_local_option is not in the fake core.
        for (int i = 0; i < 2; ++i) {
            // The second round must fail just like the first: a failed lookup may not leave a
            // half-resolved function behind.
            try {
                impl->mainGetLocalOption(QStringLiteral("k"));
                QFAIL("expected a failure");
            } catch (const CoreCallError &e) {
                QCOMPARE(e.code, QStringLiteral("EXECUTE_SYNC_ABORT"));
                QVERIFY(e.message.contains(QStringLiteral("wire_main_get_local_option")));
            }
        }
        QCOMPARE(fake::frees, 0); // nothing to release
        QString code;
        // The argument is evaluated outside errorOf's try block, so a throw from the call itself
        // would escape. The failure therefore has to travel inside the returned task.
        const QString msg = errorOf(impl->mainGetOptions(), &code); // an async export missing
        QVERIFY2(msg.contains(QStringLiteral("wire_main_get_options")), qPrintable(msg));
    }

    void asyncReachesCoreAtCallTime()
    {
        auto task = impl->mainGetOption(QStringLiteral("k"));
        QCOMPARE(fake::calls, std::vector<std::string>{"main_get_option"}); // before any await
        // A leading 0 marks a success reply, followed by the value. It is posted before anyone
        // runs the event loop, so an early reply must not be lost.
        fake::post(fake::lastPort, fake::list({fake::integer(0), fake::text("v")}));
        QCOMPARE(vm::waitFor(std::move(task)), QStringLiteral("v"));
    }

    void asyncReplies_data()
    {
        // The shape equals the reply's leading tag in rows 1, 2 and 7. Shape 3 is a success reply,
        // tag 0, whose value has the wrong type.
        QTest::addColumn<int>("shape");
        QTest::addColumn<QString>("expected");
        QTest::newRow("core error") << 1 << "bad key";
        QTest::newRow("end marker") << 2 << "end of stream";
        QTest::newRow("unknown tag") << 7 << "Unsupported message, action=7 raw=[7]";
        QTest::newRow("wrong value type") << 3 << "type 'bool' is not a subtype of type 'String'";
    }
    void asyncReplies()
    {
        QFETCH(int, shape);
        QFETCH(QString, expected);
        auto task = impl->mainGetOption(QStringLiteral("k"));
        const int64_t port = fake::lastPort;
        switch (shape) {
        case 1:
            // The error reply carries its code ahead of its message. errorOf returns the message
            // and hands the code back separately, so a swap of the two would show.
            fake::post(port, fake::list({fake::integer(1), fake::text("E_KEY"), fake::text("bad key"), fake::integer(3)}));
            break;
        // Tag 2 ends a stream in good order, but a call that waits for one answer has to treat it
        // as a failure.
        case 2: fake::post(port, fake::list({fake::integer(2)})); break;
        case 7: fake::post(port, fake::list({fake::integer(7)})); break;
        case 3: fake::post(port, fake::list({fake::integer(0), fake::boolean(true)})); break;
        }
        QString code;
        QCOMPARE(errorOf(std::move(task), &code), expected);
        if (shape == 1)
            QCOMPARE(code, QStringLiteral("E_KEY"));
    }

    // A window slower than the core: the core thread posting to a stream the window has not
    // emptied is held back (so the core stops reading its source) instead of the queue growing
    // without bound; once the window takes its messages, everything arrives, in order.
    void slowWindowHoldsTheCoreBack()
    {
        auto stream = impl->startGlobalEventStream(QStringLiteral("main"));
        const int64_t port = fake::lastPort;
        QStringList items;
        stream.listen([&](QString t) { items << t; });
        std::atomic<int> posted {0};
        std::thread core([&] {
            for (int i = 0; i < 100; ++i) {
                fake::post(port, fake::list({fake::integer(0), fake::text(std::to_string(i).c_str())}));
                // Counted only after post() returns, so a post that is being held back is not
                // included.
                ++posted;
            }
        });
        // A failed check must not leave the thread running on this function's variables: the
        // stream's end lets it through, and it is joined on every way out.
        auto joined = qScopeGuard([&] {
            // Cancelling has to come before joining: the other way round, this thread would wait
            // for one that is itself waiting for room.
            stream.cancel();
            core.join();
        });
        // The window is busy (its loop does not turn): the core gets a few dozen messages out,
        // then waits for room. A loaded machine may start the thread late, so wait for it first.
        const auto started = std::chrono::steady_clock::now();
        while (posted.load() < 16 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Gives the thread time to run as far as it can. Without the pause, a queue with no bound
        // could be caught at a low count by chance and pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int whileBusy = posted.load();
        // A core that was not held back would have reached 100 by now. The range leaves the exact
        // capacity of the queue open and only asks that it lies well below that.
        QVERIFY2(whileBusy >= 16 && whileBusy <= 40, qPrintable(QString::number(whileBusy)));
        // Turning the loop here delivers the queued items, which makes room and lets the waiting
        // thread go on to the end.
        QTRY_COMPARE(items.size(), 100);
        // The thread is joined by hand next, and a std::thread must not be joined twice, so the
        // guard is called off first.
        joined.dismiss();
        core.join();
        for (int i = 0; i < 100; ++i)
            QCOMPARE(items[i], QString::number(i));
        stream.cancel();
    }

    void repliesFromCoreThreadsKeepTheirOrder()
    {
        std::vector<QCoro::Task<QString>> tasks;
        std::vector<int64_t> ports;
        for (int i = 0; i < 50; ++i) {
            tasks.push_back(impl->mainGetOption(QString::number(i)));
            // Read straight after the call, since the next call overwrites `lastPort`.
            ports.push_back(fake::lastPort);
        }
        std::vector<QString> seen;
        std::thread core([&] {
            for (int i = 0; i < 50; ++i)
                fake::post(ports[size_t(i)], fake::list({fake::integer(0), fake::text(std::to_string(i).c_str())}));
        });
        // All 50 replies are posted before the loop turns, so each task must find its own reply by
        // port and not by the moment of arrival.
        core.join();
        for (int i = 0; i < 50; ++i)
            QCOMPARE(vm::waitFor(std::move(tasks[size_t(i)])), QString::number(i));
        // A port takes one message: a second reply to it is refused.
        VmMessage m = fake::list({fake::integer(0), fake::text("late")});
        // A refused message stays with the sender, which is why the test releases it itself.
        QVERIFY(!fake::poster(ports[0], &m));
        fake::release(m);
    }

    void argumentEncodings()
    {
        (void)impl->mainSetOption(QStringLiteral("k"), QString());
        QVERIFY(fake::lastText);
        QCOMPARE(fake::lastText->len, 0); // the empty text is a list of length 0, not null
        fake::freeText(fake::lastText);
        fake::lastText = nullptr;
        (void)impl->queryOnlines({});
        QCOMPARE(fake::lastListCount, 0);
        // An absent text is a null pointer, which keeps it apart from the empty text checked
        // above, a real list of length 0.
        QVERIFY(platform->api2wire_opt_String(std::nullopt) == nullptr);
        auto *u = platform->api2wire_Uuid(QUuid(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}")));
        QCOMPARE(u->len, 16);
        // The 16 bytes follow the order of the written form, from 00 at the front to ff at the
        // end, whatever the machine's byte order.
        QCOMPARE(u->ptr[0], uint8_t(0x00));
        QCOMPARE(u->ptr[15], uint8_t(0xff));
        fake::freeText(u);
        auto *s = platform->api2wire_String(QStringLiteral("é"));
        QCOMPARE(s->len, 2); // UTF-8 bytes, no terminating zero counted
        fake::freeText(s);
    }

    // Lists are made in wire order; when one cannot be made, those made before it go back to the
    // core and the call is not made.
    void argumentsInWireOrderAndGivenBackOnFailure_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::newRow("all made") << 0;
        QTest::newRow("second fails") << 2;
        QTest::newRow("first fails") << 1;
    }
    void argumentsInWireOrderAndGivenBackOnFailure()
    {
        QFETCH(int, failAt);
        // The fake counts allocations from the start of the row because init() cleared them. In
        // this call the first list is the key and the second is the value.
        fake::failAllocation = failAt;
        fake::lastPort = 0;
        auto task = impl->mainSetOption(QStringLiteral("key"), QStringLiteral("value"));
        if (failAt == 0) {
            // Reaches the core at once; its reply is not needed here.
            QCOMPARE(fake::allocated.size(), size_t(2));
            QCOMPARE(fake::setOptionArgs, fake::allocated); // key first, as the wire has it
            QVERIFY(fake::freed.empty());
            // The fake's setOption frees the key but keeps the value, so the value is given back
            // here.
            fake::freeText(fake::lastText);
            fake::lastText = nullptr;
            return;
        }
        const QString error = errorOf(std::move(task));
        QVERIFY2(error.contains("gave no list"), qPrintable(error));
        // Still empty, which shows that the export was never called with an incomplete set of
        // arguments.
        QVERIFY(fake::setOptionArgs.empty());
        // With failAt 2, `allocated` holds the key's list and a null, and the range keeps just the
        // key. With failAt 1 the range is empty and nothing may have been given back.
        std::vector<void *> madeBefore(fake::allocated.begin(), fake::allocated.begin() + (failAt - 1));
        QCOMPARE(fake::freed, madeBefore);
    }

    void streams()
    {
        auto s1 = impl->startGlobalEventStream(QStringLiteral("main"));
        const int64_t p1 = fake::lastPort;
        auto s2 = impl->startGlobalEventStream(QStringLiteral("main"));
        const int64_t p2 = fake::lastPort;
        // The suffix counts the streams of this export from 0, even after an earlier test has
        // opened some, so the numbering starts anew with the bridge that init() makes.
        QVERIFY(s1.debugName().endsWith(QStringLiteral("start_global_event_stream_0")));
        QVERIFY(s2.debugName().endsWith(QStringLiteral("start_global_event_stream_1")));

        QStringList items;
        bool done = false;
        // The second handler, left out here, takes errors and the third reports the end; a stream
        // that ends in good order must call the third.
        s1.listen([&](QString t) { items << t; }, {}, [&] { done = true; });
        fake::post(p1, fake::list({fake::integer(0), fake::text("a")}));
        fake::post(p1, fake::list({fake::integer(0), fake::text("b")}));
        QTRY_COMPARE(items, (QStringList{"a", "b"}));
        // Tag 2 is the end marker. It closes the stream from the core's side, with no cancel()
        // from the listener.
        fake::post(p1, fake::list({fake::integer(2)}));
        QTRY_VERIFY(done);
        QVERIFY(s1.isClosed());

        // End as the first message: no item at all.
        bool done2 = false;
        QStringList items2;
        s2.listen([&](QString t) { items2 << t; }, {}, [&] { done2 = true; });
        fake::post(p2, fake::list({fake::integer(2)}));
        QTRY_VERIFY(done2);
        QVERIFY(items2.isEmpty());

        // After cancel, the core's messages are not delivered.
        auto s3 = impl->startGlobalEventStream(QStringLiteral("main"));
        const int64_t p3 = fake::lastPort;
        int got = 0;
        s3.listen([&](QString) { ++got; });
        s3.cancel();
        VmMessage m = fake::list({fake::integer(0), fake::text("x")});
        // The port is gone once the stream is cancelled, so the poster answers false and the
        // message remains the sender's to release.
        QVERIFY(!fake::poster(p3, &m));
        fake::release(m);
        // Lets the loop turn for a moment, so that an item delivered by mistake would be counted
        // before the check.
        QTest::qWait(20);
        QCOMPARE(got, 0);
    }

    void cancelledStreamHandsBackQueuedItems()
    {
        // Items the core posted are handed over: each reaches the listener or, once the stream is
        // cancelled, the drop handler, exactly once; what the core could not post stays its own.
        const QUuid sid = QUuid::createUuid();
        auto early = impl->sessionStart(sid, QStringLiteral("1"));
        const int64_t pe = fake::lastPort;
        std::vector<EventToUI> dropped;
        early.onDropped([&](EventToUI e) { dropped.push_back(e); });
        // The outer 0 is the stream's tag for an item. The inner list is the event itself, here
        // tag 1 with field 3, which decodes to rgba(3).
        fake::post(pe, fake::list({fake::integer(0), fake::list({fake::integer(1), fake::integer(3)})}));
        QCoreApplication::processEvents(); // delivered while nobody listens: kept for a listener
        early.cancel();
        // Compared without turning the loop first: an item the stream already holds reaches the
        // drop handler during cancel() itself.
        QCOMPARE(dropped, std::vector<EventToUI>{EventToUI::rgba(3)});

        // Both streams' drop handlers write to the same vector, so the first stream's item has to
        // be cleared away.
        dropped.clear();
        auto s = impl->sessionStart(sid, QStringLiteral("1"));
        const int64_t p = fake::lastPort;
        std::vector<EventToUI> heard;
        s.onDropped([&](EventToUI e) { dropped.push_back(e); });
        s.listen([&](EventToUI e) { heard.push_back(e); });
        fake::post(p, fake::list({fake::integer(0), fake::list({fake::integer(1), fake::integer(0)})}));
        // Waits until the listener has this item, so that it counts as delivered before the cancel
        // and must not turn up in `dropped` as well.
        QTRY_COMPARE(heard.size(), size_t(1));
        std::thread core([&] {
            fake::post(p, fake::list({fake::integer(0), fake::list({fake::integer(1), fake::integer(1)})}));
            fake::post(p, fake::list({fake::integer(0), fake::list({fake::integer(2), fake::integer(1),
                                                                    fake::boolean(false)})}));
        });
        // Joining blocks without turning the loop, so both items are certainly posted but not yet
        // delivered when the stream is cancelled.
        core.join();
        s.cancel(); // both still queued to this window's loop
        VmMessage late = fake::list({fake::integer(0), fake::list({fake::integer(1), fake::integer(2)})});
        // Posted after the cancel and refused, so it must not reach the drop handler: the sender
        // still owns it and releases it here.
        QVERIFY(!fake::poster(p, &late));
        fake::release(late);
        QTRY_COMPARE(dropped.size(), size_t(2));
        // Further turns of the loop would bring out an item handed back twice, or the refused one,
        // before the exact comparison.
        QTest::qWait(20);
        QCOMPARE(dropped, (std::vector<EventToUI>{EventToUI::rgba(1), EventToUI::texture(1, false)}));
        QCOMPARE(heard, std::vector<EventToUI>{EventToUI::rgba(0)});
    }

    void streamErrorEndsIt()
    {
        auto s = impl->startGlobalEventStream(QStringLiteral("main"));
        const int64_t p = fake::lastPort;
        QString error;
        s.listen([](QString) {}, [&](const std::exception &e) { error = QString::fromUtf8(e.what()); });
        // No reply has tag 9. For a single call this error comes out of the task; for a stream it
        // goes to the error handler, and the stream closes without cancel().
        fake::post(p, fake::list({fake::integer(9)}));
        QTRY_VERIFY(!error.isEmpty());
        QVERIFY(error.startsWith(QStringLiteral("Unsupported message, action=9")));
        QVERIFY(s.isClosed());
    }

    void eventToUi_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("text"); // decoded text form, or the error
        // The event's field is JSON text inside a JSON string, hence the double escaping. It is
        // kept as text and not parsed at this stage.
        QTest::newRow("event") << "[0,\"{\\\"name\\\":\\\"x\\\"}\"]" << "EventToUI.event(field0: {\"name\":\"x\"})";
        QTest::newRow("rgba") << "[1,2]" << "EventToUI.rgba(field0: 2)";
        QTest::newRow("texture") << "[2,1,true]" << "EventToUI.texture(field0: 1, field1: true)";
        QTest::newRow("unknown tag") << "[3,1]" << "unreachable";
        // A texture event needs the elements 0, 1 and 2. This list ends at 1, and the error names
        // the index that is missing.
        QTest::newRow("missing field") << "[2,1]" << "RangeError (index): Invalid value: 2";
    }
    void eventToUi()
    {
        QFETCH(QString, wire);
        QFETCH(QString, text);
        try {
            // One column serves both outcomes. If a row that expects an error decodes after all,
            // its text form differs from the error text and the comparison fails.
            QCOMPARE(_wire2api_event_to_ui(Json::parse(wire.toStdString())).toString(), text);
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), text);
        }
        QVERIFY(EventToUI::rgba(1) == EventToUI::rgba(1));
        QVERIFY(!(EventToUI::rgba(1) == EventToUI::texture(1, false)));
        // Values that compare equal must hash equally, or lookups in a hash container would miss
        // them.
        QCOMPARE(qHash(EventToUI::texture(1, true)), qHash(EventToUI::texture(1, true)));
    }

    void messageDepthIsBounded()
    {
        // A hostile, deeply nested reply is refused instead of exhausting the stack.
        std::vector<VmMessage> nodes(200);
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].kind = VM_LIST;
            // Each node is a list whose single child is the next node, and the last is an empty
            // list: a chain 200 deep. The vector is sized beforehand, so the pointers between its
            // nodes stay valid.
            nodes[i].len = i + 1 < nodes.size() ? 1 : 0;
            nodes[i].value.as_list = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
        QVERIFY_THROWS_EXCEPTION(BridgeTypeError, messageToJson(&nodes[0]));
    }
};

// The registry of global event handlers, as the platform services object keeps it.
class TestGlobalEvents : public QObject {
    Q_OBJECT
    PlatformFFI &ffi = platformFFI();
    // The log that the recorder handlers write to; its order shows which handlers ran and whether
    // they overlapped.
    QStringList seen;

    // Makes a handler that logs `tag:start`, waits if asked, then throws or logs `tag:end`. A
    // missing end therefore shows a failure, and another tag between the two shows overlap.
    EventHandler recorder(QString tag, bool fail = false, int waitMs = 0)
    {
        // The captures live in the function object, not in the coroutine's frame, so whoever calls
        // a handler must keep it alive until its task has finished.
        return [this, tag, fail, waitMs](const Json &) -> QCoro::Task<void> {
            seen << tag + QStringLiteral(":start");
            if (waitMs) {
                QTimer t;
                t.start(waitMs);
                co_await t;
            }
            if (fail)
                throw std::runtime_error("handler failed");
            seen << tag + QStringLiteral(":end");
        };
    }

private slots:
    // Only the log and the fallback are reset. Registered handlers stay from one test to the next,
    // which is why the tests use separate event names, e1 to e4.
    void init()
    {
        seen.clear();
        ffi.setEventCallback(recorder(QStringLiteral("fallback")));
    }

    void registrationRules()
    {
        QTest::ignoreMessage(QtInfoMsg, "registerEventHandler e1 h");
        QVERIFY(ffi.registerEventHandler(QStringLiteral("e1"), QStringLiteral("h"), recorder(QStringLiteral("first"))));
        // Qt Test fails the test if an announced message does not come, so this also requires the
        // refused registration to be logged.
        QTest::ignoreMessage(QtInfoMsg, "registerEventHandler e1 h");
        QVERIFY(!ffi.registerEventHandler(QStringLiteral("e1"), QStringLiteral("h"), recorder(QStringLiteral("second"))));
        // The last argument allows replacing. Without it, a handler under an event and key already
        // in use is refused and the first one stays.
        QVERIFY(ffi.registerEventHandler(QStringLiteral("e1"), QStringLiteral("h"), recorder(QStringLiteral("third")), true));
        vm::waitFor(ffi.handleGlobalEventText(QStringLiteral("{\"name\":\"e1\"}")));
        QCOMPARE(seen, (QStringList{"third:start", "third:end"}));
    }

    void handlersRunInOrderOneAfterAnother()
    {
        // The first handler pauses for 30 ms and the second not at all. Started side by side,
        // `b:start` would land between `a:start` and `a:end`.
        ffi.registerEventHandler(QStringLiteral("e2"), QStringLiteral("a"), recorder(QStringLiteral("a"), false, 30));
        ffi.registerEventHandler(QStringLiteral("e2"), QStringLiteral("b"), recorder(QStringLiteral("b")));
        vm::waitFor(ffi.handleGlobalEventText(QStringLiteral("{\"name\":\"e2\"}")));
        QCOMPARE(seen, (QStringList{"a:start", "a:end", "b:start", "b:end"}));
    }

    void fallbackRules_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no name") << "{\"x\":1}" << QStringList{"fallback:start", "fallback:end"};
        QTest::newRow("unknown name") << "{\"name\":\"nobody\"}" << QStringList{"fallback:start", "fallback:end"};
        // The handler starts and throws, and the fallback stays silent: a name that has a handler
        // counts as dealt with even when that handler fails.
        QTest::newRow("failing handler is not passed on") << "{\"name\":\"e3\"}" << QStringList{"bad:start"};
        QTest::newRow("list is dropped") << "[1,2]" << QStringList{};
        QTest::newRow("not json") << "{oops" << QStringList{};
    }
    void fallbackRules()
    {
        QFETCH(QString, event);
        QFETCH(QStringList, expected);
        // Replacing is allowed because this body runs once per row, and from the second row on the
        // handler is already registered.
        ffi.registerEventHandler(QStringLiteral("e3"), QStringLiteral("bad"), recorder(QStringLiteral("bad"), true), true);
        // A failing handler logs its own error text and a dropped event logs a decoding error. The
        // two fallback rows announce no warning.
        if (!expected.isEmpty() && expected.first() == QLatin1String("bad:start"))
            QTest::ignoreMessage(QtWarningMsg, "json decode fail(): handler failed");
        else if (expected.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^json decode fail\\(\\): ")));
        vm::waitFor(ffi.handleGlobalEventText(event));
        QCOMPARE(seen, expected);
    }

    void unregisteredNameGoesToFallback()
    {
        ffi.registerEventHandler(QStringLiteral("e4"), QStringLiteral("only"), recorder(QStringLiteral("only")));
        QTest::ignoreMessage(QtInfoMsg, "unregisterEventHandler e4 only");
        // With its only handler gone, e4 must count as an unknown name again, not as a known one
        // with nothing to run.
        ffi.unregisterEventHandler(QStringLiteral("e4"), QStringLiteral("only"));
        vm::waitFor(ffi.handleGlobalEventText(QStringLiteral("{\"name\":\"e4\"}")));
        QCOMPARE(seen, (QStringList{"fallback:start", "fallback:end"}));
    }

    void fallbackDiesWithItsOwner()
    {
        auto *owner = new QObject;
        // The second argument ties the callback to an object's life; the fallback set in init()
        // has no such owner.
        ffi.setEventCallback(recorder(QStringLiteral("owned")), owner);
        QVERIFY(ffi.hasEventCallback());
        delete owner;
        QVERIFY(!ffi.hasEventCallback());
        // With no handler and no fallback left, the event must pass without an error. The next
        // init() sets a fallback again.
        vm::waitFor(ffi.handleGlobalEventText(QStringLiteral("{\"name\":\"nobody\"}")));
        QVERIFY(seen.isEmpty());
    }

    void invokeMethodIsNeverSynchronous()
    {
        auto task = ffi.invokeMethod(QStringLiteral("anything"));
        // The result is already known to be false, but it may only arrive on a later turn, so
        // callers cannot come to rely on an immediate answer.
        QVERIFY(!task.isReady());
        QCOMPARE(vm::waitFor(std::move(task)), false);
        QCOMPARE(vm::waitFor(RdPlatformChannel::instance().bumpMouse(1, 2)), false);
    }
};

// Written out because QTEST_MAIN runs a single test class and there are two here. The results are
// combined with |=, so a failure in either gives a non-zero exit code. The blocks destroy the
// first test object before the second is made, and the application object outlives both, as the
// event loop needs it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rc = 0;
    {
        TestBridge t;
        rc |= QTest::qExec(&t, argc, argv);
    }
    {
        TestGlobalEvents t;
        rc |= QTest::qExec(&t, argc, argv);
    }
    return rc;
}

#include "tst_bridge.moc"
