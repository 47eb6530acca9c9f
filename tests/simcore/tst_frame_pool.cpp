// Reused frame buffers. The store itself (compiled in here: it is plain C++): a released buffer
// is handed out again only after its frame was released, a new size, a display no longer shown
// or a dropped session frees the pool, and every removed object is named once to the window.
// Then a simulated peer's stream through the client library: the same few objects carry every
// frame with fresh contents, the window keeps its mappings of them, and nothing stays behind in
// shared memory or mapped in the window once the session is closed.
#include "core_client.h"

#include "../../simcore/service/frames.cpp"
#include "../../simcore/common/frame_counter.h"

#include <memory>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <set>
#include <unistd.h>

using simcore::FrameStore;
using simtest::json;
using simtest::Ports;

extern "C" {
void wire_session_close(int64_t port, wire_uint_8_list *sessionId);
void wire_session_reconnect(int64_t port, wire_uint_8_list *sessionId, bool forceRelay);
}

namespace {

bool exists(const std::string &shm) { return QFile::exists(QStringLiteral("/dev/shm") + QString::fromStdString(shm)); }

std::string prefixOf(long long pid) { return "velmoran-sim-" + std::to_string(::getuid()) + "-" + std::to_string(pid) + "-"; }

// The objects of the process `pid` in /dev/shm.
std::set<std::string> shmObjects(long long pid)
{
    std::set<std::string> out;
    const QString prefix = QString::fromStdString(prefixOf(pid));
    for (const QString &n : QDir(QStringLiteral("/dev/shm")).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::System))
        out.insert("/" + n.toStdString());
    return out;
}

// The objects of the process `pid` mapped into this process.
std::set<std::string> mappedObjects(long long pid)
{
    std::set<std::string> out;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return out;
    const std::string text = maps.readAll().toStdString();
    const std::string needle = "/dev/shm/" + prefixOf(pid);
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        const size_t start = pos + 8, end = text.find_first_of(" \n", start);
        out.insert(text.substr(start, end - start));
    }
    return out;
}

void noFill(uint8_t *, int, int, uint64_t) {}

constexpr int kWidth = 640, kHeight = 48; // the counter fits
const std::string kSession = "5a5a5a5a-0000-4000-8000-000000000001";

} // namespace

class TestFramePool : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    std::unique_ptr<simtest::Core> _core; // the library itself stays loaded
    int64_t _nextPort = 3000;
    const std::string s = "s";

    std::string pooled(FrameStore &store, int64_t display, int w = 8, int h = 8)
    {
        const auto f = store.produce(s, display, w, h, &noFill, FrameStore::Buffer::Pooled);
        return f ? f->shm : std::string();
    }

    long long servicePid()
    {
        json st;
        return simtest::serviceState(&st).empty() ? st["pid"].get<long long>() : -1;
    }

    // The next frame item of display 0, or null.
    json nextFrameItem(int64_t port)
    {
        for (;;) {
            const json m = Ports::instance().take(port);
            if (m.is_null() || (m.size() == 2 && m[1].is_array() && m[1].size() == 2 && m[1][0] == 1 && m[1][1] == 0))
                return m;
        }
    }

    // Takes one frame of display 0 as a window does: maps it, reads its counter, releases it.
    // No counter when the frame went before it was read (a reconnect). `seen` gathers the
    // service's objects in shared memory while the frame is out.
    std::optional<uint32_t> takeFrame(int64_t port, long long pid, std::set<std::string> *seen = nullptr)
    {
        if (nextFrameItem(port).is_null()) {
            qWarning("no frame came");
            return std::nullopt;
        }
        const uint8_t *p = _core->SIMTEST_FN(session_get_rgba)(kSession.c_str(), 0);
        std::optional<uint32_t> counter;
        if (p)
            counter = simcore::framecounter::decode(p, kWidth, kHeight, size_t(kWidth) * 4);
        if (seen)
            seen->merge(shmObjects(pid));
        _core->result(_core->SIMTEST_FN(wire_session_next_rgba)(_core->uuid(kSession), 0));
        return counter;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        const json world = {{"peers", {{"pool-peer", {{"displays", {{{"width", kWidth}, {"height", kHeight}}}}}}}}};
        const QString path = _dir.filePath(QStringLiteral("world.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(world.dump()));
        f.close();
        // The service started by the first call takes these from its environment.
        qputenv("VELMORAN_SIM_WORLD", path.toLocal8Bit());
        qputenv("VELMORAN_SIM_FPS", "120");
        _core = std::make_unique<simtest::Core>();
        QVERIFY2(_core->loaded(), ::dlerror());
    }

    void releasedBufferIsReused()
    {
        std::set<std::string> names;
        {
            FrameStore store;
            for (int i = 0; i < 4; ++i) {
                names.insert(pooled(store, 0));
                QVERIFY(store.release(s, 0).empty()); // nothing went
            }
            QCOMPARE(names.size(), size_t(1));
            QVERIFY(exists(*names.begin()));
            QCOMPARE(store.pooled(), size_t(1));
        }
        QVERIFY(!exists(*names.begin())); // the store's end removes its pool
    }

    // A buffer whose frame is out is never drawn into again; the pool keeps no more than its size.
    void framesOutGetBuffersOfTheirOwn()
    {
        FrameStore store;
        std::vector<std::string> out;
        for (size_t i = 0; i <= FrameStore::poolSize; ++i)
            out.push_back(pooled(store, 0));
        QCOMPARE(std::set<std::string>(out.begin(), out.end()).size(), out.size());
        std::vector<std::string> gone;
        for (size_t i = 0; i < out.size(); ++i)
            for (const auto &n : store.release(s, 0))
                gone.push_back(n);
        QCOMPARE(store.pooled(), FrameStore::poolSize);
        QCOMPARE(gone, std::vector<std::string>({out.back()}));
        QVERIFY(!exists(out.back()));
        // Two frames out at once again: both kept buffers, none new.
        const std::set<std::string> again {pooled(store, 0), pooled(store, 0)};
        QCOMPARE(again, std::set<std::string>(out.begin(), out.end() - 1));
    }

    // What frees a pool, with a frame out or not; the removed names come with the next release
    // of that display, once each.
    void poolFreed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("frameOut");
        QTest::addColumn<int>("pooledAfter"); // buffers kept by both displays in the end
        for (bool out : {false, true}) {
            const char *state = out ? "frame out" : "frame released";
            QTest::addRow("new size, %s", state) << "new size" << out << 2;
            QTest::addRow("display not shown, %s", state) << "display not shown" << out << 1;
            QTest::addRow("reconnect, %s", state) << "reconnect" << out << 1;
        }
    }
    void poolFreed()
    {
        QFETCH(QString, how);
        QFETCH(bool, frameOut);
        QFETCH(int, pooledAfter);
        FrameStore store;
        const std::string old = pooled(store, 0);
        pooled(store, 1); // another display, with a pool of its own
        QVERIFY(store.release(s, 1).empty());
        if (!frameOut)
            QVERIFY(store.release(s, 0).empty());
        std::string fresh;
        if (how == QLatin1String("new size")) {
            fresh = pooled(store, 0, 16, 8);
        } else if (how == QLatin1String("display not shown")) {
            store.dropDisplay(s, 0);
        } else {
            store.dropSession(s, false);
            fresh = pooled(store, 0);
        }
        QVERIFY(fresh != old);
        // A frame still out stays readable until it is released, unless its session was dropped.
        QCOMPARE(exists(old), frameOut && how != QLatin1String("reconnect"));
        QCOMPARE(store.release(s, 0), std::vector<std::string>({old}));
        QVERIFY(!exists(old));
        QVERIFY(store.release(s, 0).empty());
        QCOMPARE(store.pooled(), size_t(pooledAfter));
    }

    // Frames made one by one (the test hook) keep their own object, removed on release.
    void ownBufferGoesOnRelease()
    {
        FrameStore store;
        const std::string keep = pooled(store, 0);
        QVERIFY(store.release(s, 0).empty());
        const auto f = store.produce(s, 0, 8, 8, &noFill);
        QVERIFY(f && f->shm != keep);
        QCOMPARE(store.release(s, 0), std::vector<std::string>({f->shm}));
        QVERIFY(!exists(f->shm));
        store.dropSession(s);
        QVERIFY(!exists(keep));
        QVERIFY(store.release(s, 0).empty()); // an ended session leaves nothing to report
    }

    void streamReusesItsBuffers()
    {
        const int64_t port = _nextPort++;
        _core->SIMTEST_FN(wire_session_start)(port, _core->uuid(kSession), _core->text("pool-peer"));
        const long long pid = servicePid();
        QVERIFY(pid > 0);

        std::set<std::string> objects;
        std::optional<uint32_t> last;
        for (int i = 0; i < 12; ++i) {
            const auto counter = takeFrame(port, pid, &objects);
            QVERIFY(counter);
            // Every frame's own picture, though drawn into a reused buffer.
            if (last)
                QCOMPARE(*counter, *last + 1);
            last = counter;
            // Released, the buffer stays mapped for the next frames drawn into it.
            const auto mapped = mappedObjects(pid);
            QVERIFY(!mapped.empty() && mapped.size() <= FrameStore::poolSize);
        }
        QVERIFY2(objects.size() <= FrameStore::poolSize, "a steady stream made new objects");

        // A reconnect drops the buffers; the window unmaps them once told, with the next frames.
        _core->SIMTEST_FN(wire_session_reconnect)(_nextPort++, _core->uuid(kSession), false);
        int read = 0;
        while (read < 2) {
            const auto counter = takeFrame(port, pid);
            if (counter) {
                QVERIFY(*counter > *last);
                last = counter;
                ++read;
            }
        }
        for (const auto &n : mappedObjects(pid))
            QVERIFY2(!objects.count(n), "a removed object stays mapped");
        QVERIFY(!mappedObjects(pid).empty());

        const int64_t closePort = _nextPort++;
        _core->SIMTEST_FN(wire_session_close)(closePort, _core->uuid(kSession));
        QVERIFY(!Ports::instance().take(closePort).is_null());
        QTRY_VERIFY(shmObjects(pid).empty());
        QVERIFY(mappedObjects(pid).empty());
    }
};

QTEST_GUILESS_MAIN(TestFramePool)
#include "tst_frame_pool.moc"
