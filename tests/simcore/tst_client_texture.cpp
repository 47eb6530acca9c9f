// Frames into a window's own pixel-buffer texture: the client library copies a waiting frame
// into the registered texture under its spin lock, releases the frame and sends the texture
// item in place of the frame-ready item; withdrawing the texture brings frame-ready items back.
#include "core_client.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <memory>
#include <vector>

extern "C" {
WireSyncReturn wire_session_register_pixelbuffer_texture(wire_uint_8_list *sessionId, uintptr_t display, uintptr_t ptr);
void wire_main_set_local_option(int64_t port, wire_uint_8_list *key, wire_uint_8_list *value);
WireSyncReturn wire_main_get_use_texture_render(void);
}

using simtest::json;
using simtest::Ports;

namespace {
// The simulated peer streams its own display 0; these tests use a display it does not have.
constexpr int display = 7;

struct Texture {
    explicit Texture(size_t capacity) : bytes(capacity, 0xEE)
    {
        t.capacity = capacity;
        t.data = bytes.data();
    }
    VmPixelbufferTexture t {};
    std::vector<uint8_t> bytes;
};
} // namespace

class TestClientTexture : public QObject {
    Q_OBJECT
    std::unique_ptr<simtest::Core> _core; // the library itself stays loaded
    int64_t _nextPort = 2000;

    // The next item of the port about `display`, skipping the peer's events and other displays.
    json nextItem(int64_t port)
    {
        for (;;) {
            const json m = Ports::instance().take(port);
            if (m.is_null())
                return m;
            if (m.size() == 2 && m[1].is_array() && m[1].size() >= 2 && m[1][0] != 0 && m[1][1] == display)
                return m;
        }
    }

    json makeFrame(const std::string &session, int w, int h)
    {
        json made;
        if (simtest::simctl({QStringLiteral("frame"), QString::fromStdString(session), QString::number(display),
                             QString::number(w), QString::number(h)}, &made) != 0)
            return nullptr;
        return made;
    }

    void registerTexture(const std::string &session, uintptr_t address)
    {
        const json r = _core->result(_core->SIMTEST_FN(wire_session_register_pixelbuffer_texture)(
            _core->uuid(session), display, address));
        QCOMPARE(QString::fromStdString(r.dump()), QStringLiteral("[null,true]"));
    }

    std::string startSession(const std::string &session, int64_t port)
    {
        _core->SIMTEST_FN(wire_session_start)(port, _core->uuid(session), _core->text("peer"));
        json st;
        for (int i = 0; i < 200; ++i) {
            if (simtest::serviceState(&st).empty() && st["streams"].dump().find(session) != std::string::npos)
                return {};
            QTest::qWait(20);
        }
        return "the session stream did not open";
    }

    // The settings box's "Use texture rendering", as it stores it.
    void chooseTextureRender(bool on)
    {
        const int64_t port = _nextPort++;
        _core->SIMTEST_FN(wire_main_set_local_option)(port, _core->text("use-texture-render"), _core->text(on ? "Y" : "N"));
        QVERIFY(!Ports::instance().take(port).is_null());
        JCOMPARE(_core->result(_core->SIMTEST_FN(wire_main_get_use_texture_render)()), json::array({on, true}));
    }

private slots:
    void initTestCase()
    {
        _core = std::make_unique<simtest::Core>();
        QVERIFY2(_core->loaded(), ::dlerror());
    }
    void init() { chooseTextureRender(true); }

    void framesGoIntoTheTexture_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("capacityRows"); // the texture's room, in rows of the frame
        QTest::addColumn<int>("rowsWritten");
        QTest::newRow("room to spare") << 300 << 3 << 5 << 3;
        QTest::newRow("exact room") << 64 << 4 << 4 << 4;
        QTest::newRow("too small: whole rows that fit") << 100 << 6 << 2 << 2;
    }
    void framesGoIntoTheTexture()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, capacityRows);
        QFETCH(int, rowsWritten);
        static int n = 0;
        char sid[37];
        std::snprintf(sid, sizeof sid, "a0000000-0000-0000-0000-%012d", ++n);
        const std::string session = sid;
        const int64_t port = _nextPort++;
        QCOMPARE(QString::fromStdString(startSession(session, port)), QString());

        const size_t stride = size_t(width) * 4;
        Texture tex(stride * size_t(capacityRows) + 4); // an odd tail no row fits into
        registerTexture(session, reinterpret_cast<uintptr_t>(&tex.t));

        for (uint64_t round = 1; round <= 2; ++round) {
            const json made = makeFrame(session, width, height);
            QVERIFY(made.is_object());
            JCOMPARE(nextItem(port), json::array({0, json::array({2, display, false})}));
            QCOMPARE(tex.t.seq, round);
            QCOMPARE(tex.t.lock, 0);
            QCOMPARE(tex.t.width, width);
            QCOMPARE(tex.t.height, rowsWritten);
            QCOMPARE(tex.t.len, uint64_t(stride * size_t(rowsWritten)));
            // The test picture: R = x, G = y, B = the frame's sequence number, A = 255.
            const uint8_t seq = uint8_t(made["seq"].get<int>());
            for (int y = 0; y < rowsWritten; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t *px = tex.bytes.data() + size_t(y) * stride + size_t(x) * 4;
                    if (px[0] != uint8_t(x) || px[1] != uint8_t(y) || px[2] != seq || px[3] != 255)
                        QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
                }
            for (size_t i = stride * size_t(rowsWritten); i < tex.bytes.size(); ++i)
                if (tex.bytes[i] != 0xEE)
                    QFAIL("written beyond the rows that fit");
            // Consumed: the service no longer holds it, and nothing waits in the frame buffer.
            QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/dev/shm") + QString::fromStdString(made["shm"].get<std::string>())));
            QVERIFY(!_core->SIMTEST_FN(session_get_rgba)(session.c_str(), display));
        }

        // Withdrawn: frames wait in the frame buffer again and the texture stays as it was.
        registerTexture(session, 0);
        const uint64_t seqBefore = tex.t.seq;
        QVERIFY(makeFrame(session, width, height).is_object());
        JCOMPARE(nextItem(port), json::array({0, json::array({1, display})}));
        QVERIFY(_core->SIMTEST_FN(session_get_rgba)(session.c_str(), display));
        JCOMPARE(_core->result(_core->SIMTEST_FN(wire_session_next_rgba)(_core->uuid(session), display))[1], true);
        QCOMPARE(tex.t.seq, seqBefore);
    }

    // Without texture rendering chosen (and one display shown) a registered texture is left
    // alone: the view paints decoded frames then.
    void textureRenderNotChosen()
    {
        chooseTextureRender(false);
        const std::string session = "c0000000-0000-0000-0000-000000000001";
        const int64_t port = _nextPort++;
        QCOMPARE(QString::fromStdString(startSession(session, port)), QString());
        Texture tex(4096);
        registerTexture(session, reinterpret_cast<uintptr_t>(&tex.t));
        QVERIFY(makeFrame(session, 8, 8).is_object());
        JCOMPARE(nextItem(port), json::array({0, json::array({1, display})}));
        QCOMPARE(tex.t.seq, uint64_t(0));
        QVERIFY(_core->SIMTEST_FN(session_get_rgba)(session.c_str(), display));
        JCOMPARE(_core->result(_core->SIMTEST_FN(wire_session_next_rgba)(_core->uuid(session), display))[1], true);
        registerTexture(session, 0);
    }

    // A texture of another session takes nothing of this one.
    void otherSessionsKeepTheFrameBuffer()
    {
        const std::string session = "b0000000-0000-0000-0000-000000000001";
        const std::string other = "b0000000-0000-0000-0000-000000000002";
        const int64_t port = _nextPort++;
        QCOMPARE(QString::fromStdString(startSession(session, port)), QString());
        Texture tex(4096);
        registerTexture(other, reinterpret_cast<uintptr_t>(&tex.t));
        QVERIFY(makeFrame(session, 8, 8).is_object());
        JCOMPARE(nextItem(port), json::array({0, json::array({1, display})}));
        QCOMPARE(tex.t.seq, uint64_t(0));
        JCOMPARE(_core->result(_core->SIMTEST_FN(wire_session_next_rgba)(_core->uuid(session), display))[1], true);
        registerTexture(other, 0);
    }
};

QTEST_GUILESS_MAIN(TestClientTexture)
#include "tst_client_texture.moc"
