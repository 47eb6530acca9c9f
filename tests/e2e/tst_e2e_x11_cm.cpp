// The connection manager on a private X display, as the controlled machine's user meets it:
// clients arrive through the stand-in's control tool, the window shows them top-right, and the
// user answers, switches a permission, chats and disconnects with the pointer and keyboard.
// Every answer is checked in the stand-in's call log and client list.
#include "support/e2e_support.h"
#include "support/widget_map.h"
#include "support/x11_driver.h"

#include <QFile>
#include <QTest>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
using testsupport::XWindow;

namespace {

// QProcess::waitForFinished answers false for a process that has already ended: a window that
// closes quickly is ended too.
bool ended(QProcess &p, int ms)
{
    return p.state() == QProcess::NotRunning || p.waitForFinished(ms);
}
constexpr int kScreenWidth = 1920;
// Where the controls of a card sit, from the panel's left edge (the panel is the window's
// right-most 300 pixels).
const QPoint kAccept(79, 458);
const QPoint kCancelBesideAccept(225, 458);
const QPoint kDisconnect(150, 462);
const QPoint kKeyboardTile(48, 210);
const QPoint kFirstTab(56, 14);
const QPoint kChatInput(200, 462); // in the side page, from the window's left edge
} // namespace

class TestE2eX11Cm : public QObject {
    Q_OBJECT

    testsupport::X11Display _x;
    std::unique_ptr<testsupport::ProgramRun> _run;

    testsupport::ProgramRun &prepare(const QByteArray &world = {})
    {
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        if (!world.isEmpty()) {
            const QString path = _run->dir.path() + QStringLiteral("/world.json");
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(world);
            f.close();
            _run->env.insert(QStringLiteral("VELMORAN_SIM_WORLD"), path);
        }
        _run->env.insert(QStringLiteral("VELMORAN_WIDGET_MAP"), _run->dir.path() + QStringLiteral("/widgets"));
        _x.applyTo(*_run);
        return *_run;
    }
    void writeWorld(const QByteArray &world)
    {
        QFile f(_run->dir.path() + QStringLiteral("/world.json"));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(world);
        f.close();
    }
    // The shown named widgets of the window process, as its widget map lists them.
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
    Json waitFind(const QString &name, bool byText = false, int timeoutMs = 15000) const
    {
        Json found;
        testsupport::X11Display::waitFor([&] { return !(found = find(name, byText)).is_null(); }, timeoutMs);
        return found;
    }
    // Waits for a map the window wrote after this call.
    std::function<void()> nextMap() const
    {
        return [this] { testsupport::WidgetMap(_run->dir.path() + QStringLiteral("/widgets")).waitFresh(_run->proc.processId()); };
    }
    // Clicks the centre of a shown named control (or a spot given as fractions of its size).
    bool clickNamed(const QString &name, QPointF at = {0.5, 0.5})
    {
        // A button just shown can still move while its card is laid out.
        const Json w = testsupport::whenStill([&] { return find(name); }, waitFind(name), nextMap());
        if (w.is_null())
            return false;
        qDebug().noquote() << "clicking" << name << QString::fromStdString(w.dump());
        const QPoint p(w["x"].get<int>() + int(w["w"].get<int>() * at.x()), w["y"].get<int>() + int(w["h"].get<int>() * at.y()));
        return _x.click(XWindow(w["window"].get<qulonglong>()), p);
    }
    // An accepted client's window minimises itself after 3 s unless the pointer is over it: the
    // pointer moves over the window until the card shows, then presses on the card's header
    // (which does nothing), as a person looking at it would.
    void holdOpen(XWindow w)
    {
        for (int i = 0; i < 100 && find("cmButton_Disconnect").is_null(); ++i) {
            _x.hover(w, QPoint(150, i % 2 ? 60 : 250));
            QTest::qWait(100);
        }
        _x.click(w, QPoint(200, 60));
    }
    bool gone(const QString &name, int timeoutMs = 10000) const
    {
        return testsupport::X11Display::waitFor([&] { return find(name).is_null(); }, timeoutMs);
    }
    QString ctl(const QStringList &args)
    {
        QString out;
        const int rc = testsupport::simctl(*_run, args, &out);
        if (rc != 0)
            qWarning() << "simctl" << args << "failed:" << rc << out;
        return out.trimmed();
    }
    Json clientList()
    {
        const Json j = Json::parse(ctl({"client", "list"}).toStdString(), nullptr, false);
        return j.is_array() ? j : Json::array();
    }
    bool called(const char *fn, const Json &args)
    {
        return testsupport::waitForCall(*_run, [&](const Json &c) { return c.value("fn", "") == fn && c["args"] == args; }, 15000);
    }
    QPoint panel(XWindow w, QPoint at) { return QPoint(_x.geometry(w).width() - 300 + at.x(), at.y()); }
    // Starts the window; once it follows the core's clients (its first count check is in the
    // log) `arrive` brings clients in, and the window they show is awaited. Without a client
    // the window shows for a moment at most, which a busy machine can miss.
    XWindow startWith(testsupport::ProgramRun &r, const std::function<void()> &arrive)
    {
        r.proc.start(testsupport::programPath(), {"--cm"});
        const qint64 pid = r.proc.processId();
        if (!testsupport::waitForCall(r, [pid](const Json &c) {
                return c.value("fn", "") == "cm_check_clients_length" && c.value("pid", qint64(0)) == pid;
            }))
            return 0;
        arrive();
        return _x.waitWindowOf(pid);
    }

private slots:
    void initTestCase()
    {
        VM_START_X11_CASE(_x);
    }
    void cleanup() { testsupport::finishX11Case(_x, _run); }
    void cleanupTestCase() { _x.stop(); }

    // Alice is accepted, loses her keyboard right, chats and is disconnected; the waiting Bob
    // is left alone until he is cancelled, and the window ends with him.
    void acceptSwitchChatDisconnect()
    {
        auto &r = prepare();
        XWindow w = startWith(r, [&] { QCOMPARE(ctl({"client", "add", "--name", "Alice"}), QStringLiteral("1")); });
        QVERIFY2(w, "the connection manager did not show");
        QTRY_COMPARE_WITH_TIMEOUT(_x.geometry(w), QRect(kScreenWidth - 300, 0, 300, 490), 10000);
        QCOMPARE(ctl({"client", "add", "--name", "Bob"}), QStringLiteral("2"));
        // Bob's tab came last and is selected; Alice's is the first.
        QVERIFY2(!waitFind("connectionCard_2").is_null() && gone("connectionCard_1"), "Bob's card is not the one shown");
        QVERIFY(_x.click(w, kFirstTab));
        QVERIFY2(!waitFind("connectionCard_1").is_null() && gone("connectionCard_2"), "Alice's tab did not open");
        QVERIFY(!testsupport::whenStill([&] { return find("cmButton_Accept"); }, waitFind("cmButton_Accept"), nextMap()).is_null());
        QVERIFY(_x.click(w, panel(w, kAccept)));
        QVERIFY2(called("cm_login_res", Json {{"connId", 1}, {"res", true}}), "no acceptance");
        Json list = clientList();
        QCOMPARE(list.size(), size_t(2));
        QVERIFY(list[0]["authorized"] == Json(true));
        QVERIFY(list[1]["authorized"] == Json(false));
        QVERIFY(list[1]["chats"] == Json(0));

        // Accepting minimised the window; Alice's message brings it back with the chat open.
        ctl({"client", "chat", "1", "hello"});
        QTRY_VERIFY_WITH_TIMEOUT(_x.isViewable(w), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(_x.geometry(w), QRect(kScreenWidth - 700, 0, 700, 490), 10000);

        QVERIFY(_x.click(w, panel(w, kKeyboardTile)));
        QVERIFY2(called("cm_switch_permission", Json {{"connId", 1}, {"name", "keyboard"}, {"enabled", false}}),
                 "no permission switch");
        QTRY_VERIFY_WITH_TIMEOUT(clientList()[0]["keyboard"] == Json(false), 5000);

        QVERIFY(_x.click(w, kChatInput));
        QVERIFY(_x.key(w, "h"));
        QVERIFY(_x.key(w, "i"));
        QVERIFY(_x.key(w, "Return"));
        const QString digest = ctl({"digest", "hi"});
        QVERIFY(!digest.isEmpty());
        QVERIFY2(called("cm_send_chat", Json {{"connId", 1}, {"msg", digest.toStdString()}}), "no chat sent");
        QTRY_VERIFY_WITH_TIMEOUT(clientList()[0]["chats"] == Json(1), 5000);

        QVERIFY(_x.click(w, panel(w, kDisconnect)));
        QVERIFY2(called("cm_close_connection", Json {{"connId", 1}}), "no disconnect");
        QTRY_COMPARE_WITH_TIMEOUT(clientList().size(), size_t(1), 5000);
        // Alice's tab goes; Bob's card, waiting, is shown.
        QVERIFY2(gone("connectionCard_1") && !waitFind("connectionCard_2").is_null(), "Bob's card did not come back");
        QVERIFY(!testsupport::whenStill([&] { return find("cmButton_Accept"); }, waitFind("cmButton_Accept"), nextMap()).is_null());
        // Bob waits; cancelling him removes the last tab, which ends the window.
        QVERIFY(_x.click(w, panel(w, kCancelBesideAccept)));
        QVERIFY2(called("cm_close_connection", Json {{"connId", 2}}), "no cancel");
        QVERIFY2(ended(r.proc, 10000), "the window did not end with its last client");
    }

    // Hidden by the core's setting: never shown, yet it follows the clients; a client the core
    // forgets without a word is found by the count check, and the window ends on its own.
    void hiddenFollowsAndEnds()
    {
        auto &r = prepare(R"({"cm": {"hide_cm": "true"}})");
        r.env.insert("QT_LOGGING_RULES", "velmoran.servermodel.warning=true");
        r.proc.setProcessEnvironment(r.env);
        r.proc.start(testsupport::programPath(), {"--cm"});
        QVERIFY(testsupport::waitForCall(r, [](const Json &c) { return c.value("fn", "") == "cm_check_clients_length"; }));
        QCOMPARE(ctl({"client", "add", "--name", "Carol", "--authorized"}), QStringLiteral("1"));
        QVERIFY(testsupport::waitForCall(r, [](const Json &c) {
            return c.value("fn", "") == "cm_check_clients_length" && c["args"]["length"] == 1;
        }));
        // A later check with the client there: the first one's answer (which would show a
        // window that is not hidden) has been taken.
        QVERIFY(testsupport::X11Display::waitFor([&] {
            int withCarol = 0;
            for (const Json &c : testsupport::callsOf(r, "cm_check_clients_length"))
                withCarol += c["args"]["length"] == 1;
            return withCarol >= 2;
        }, 15000));
        QVERIFY2(_x.visibleWindowsOf(r.proc.processId()).isEmpty(), "the hidden connection manager showed");
        const auto emptyChecks = [&r] {
            int n = 0;
            for (const Json &c : testsupport::callsOf(r, "cm_check_clients_length"))
                n += c["args"]["length"] == 0;
            return n;
        };
        const int emptyBefore = emptyChecks();
        ctl({"client", "drop", "1"});
        // The window ends after its twelfth check that finds no client (half a second apart on a
        // quiet machine): the checks are waited for, not a time, since a loaded machine spaces them.
        const bool checked = testsupport::X11Display::waitFor(
            [&] { return emptyChecks() - emptyBefore >= 13 || r.proc.state() == QProcess::NotRunning; }, 120000);
        QVERIFY2(checked, qPrintable(QStringLiteral("%1 checks without clients").arg(emptyChecks() - emptyBefore)));
        QVERIFY2(ended(r.proc, 30000), "the window did not end without clients");
        QVERIFY2(r.proc.readAll().contains("clients not match!"), "the mismatch was not noticed");
    }

    // Closing with two clients (the confirmation turned off) disconnects both before ending.
    void closingDisconnectsEveryone()
    {
        auto &r = prepare();
        XWindow w = startWith(r, [&] {
            ctl({"set", "local", "enable-confirm-closing-tabs", "N"});
            ctl({"client", "add", "--name", "Dan"});
            ctl({"client", "add", "--name", "Eve"});
        });
        QVERIFY(w);
        QTRY_COMPARE_WITH_TIMEOUT(_x.geometry(w).width(), 300, 10000);
        // The window holds still (its frame read twice alike, its card laid out) before the click.
        QVERIFY(!testsupport::whenStill([&] { return find("cmButton_Accept"); }, waitFind("cmButton_Accept"), nextMap()).is_null());
        QVERIFY(testsupport::X11Display::waitFor([&] {
            const QRect a = _x.geometry(w);
            QTest::qWait(100);
            return a == _x.geometry(w);
        }, 5000));
        QVERIFY(_x.click(w, testsupport::windowCloseButton(_x.geometry(w))));
        QVERIFY2(ended(r.proc, 10000), "the window did not close");
        QVERIFY(!testsupport::callsOf(r, "cm_close_connection").isEmpty());
        QCOMPARE(testsupport::callsOf(r, "cm_close_connection").size(), qsizetype(2));
        QCOMPARE(clientList().size(), size_t(0));
    }
    // The elevation offer: "Accept and Elevate" for a waiting client, used up by elevating;
    // offered again by the core, "Elevate" for an accepted one.
    void elevationButtons()
    {
        auto &r = prepare(R"({"cm": {"can_elevate": true}})");
        const XWindow w = startWith(r, [&] { QCOMPARE(ctl({"client", "add", "--name", "Ann"}), QStringLiteral("1")); });
        QVERIFY(w);
        QVERIFY(!waitFind("cmButton_Accept").is_null());
        QVERIFY(find("cmButton_Accept and Elevate").is_null());
        ctl({"client", "elevation", "on"});
        QVERIFY(clickNamed("cmButton_Accept and Elevate"));
        QVERIFY2(called("cm_login_res", Json {{"connId", 1}, {"res", true}}), "no acceptance");
        QVERIFY2(called("cm_elevate_portable", Json {{"connId", 1}}), "no elevation");
        QTRY_VERIFY_WITH_TIMEOUT(clientList()[0]["elevations"] == Json(1), 5000);
        // The offer is used up: an accepted newcomer is offered nothing until the core asks again.
        QCOMPARE(ctl({"client", "add", "--name", "Ben", "--authorized"}), QStringLiteral("2"));
        QTRY_VERIFY_WITH_TIMEOUT(_x.isViewable(w), 10000);
        holdOpen(w);
        QVERIFY(!waitFind("cmButton_Disconnect").is_null());
        // What the window shows after Ben's card was made, read again.
        QVERIFY(testsupport::WidgetMap(_run->dir.path() + QStringLiteral("/widgets")).waitFresh(r.proc.processId()));
        QVERIFY(find("cmButton_Elevate").is_null());
        ctl({"client", "elevation", "on"});
        QVERIFY(clickNamed("cmButton_Elevate"));
        QVERIFY2(called("cm_elevate_portable", Json {{"connId", 2}}), "no elevation of the accepted client");
        QTRY_VERIFY_WITH_TIMEOUT(clientList()[1]["elevations"] == Json(1), 5000);
        QVERIFY(gone("cmButton_Elevate"));
    }

    // An ended client's "Close" removes it in the core; it was the last, so the window ends.
    void endedClientCloses()
    {
        auto &r = prepare();
        const XWindow w = startWith(r, [&] { QCOMPARE(ctl({"client", "add", "--name", "Dan", "--authorized"}), QStringLiteral("1")); });
        QVERIFY(w);
        holdOpen(w);
        QVERIFY(!waitFind("cmButton_Disconnect").is_null());
        ctl({"client", "leave", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(find("clientStatus").value("text", "") == "Disconnected", 10000);
        QVERIFY(find("privilegeBoard").is_null());
        QVERIFY(clickNamed("cmButton_Close"));
        QVERIFY2(called("cm_remove_disconnected_connection", Json {{"connId", 1}}), "no removal");
        QVERIFY2(called("cm_get_clients_length", Json::object()), "the count was not asked");
        QVERIFY2(ended(r.proc, 10000), "the window did not end with its last client");
        QCOMPARE(clientList().size(), size_t(0));
    }

    // A voice call: dismissed, then taken; the input device is chosen from the menu (with no
    // device at all, the tip says so); then the call is stopped.
    void voiceCallButtons()
    {
        auto &r = prepare(R"({"audio_inputs": [], "audio_loopback": false})");
        const XWindow w = startWith(r, [&] { QCOMPARE(ctl({"client", "add", "--name", "Eve", "--authorized"}), QStringLiteral("1")); });
        QVERIFY(w);
        holdOpen(w);
        QVERIFY(!waitFind("cmButton_Disconnect").is_null());
        ctl({"client", "call", "1"});
        QVERIFY(clickNamed("cmButton_Dismiss"));
        QVERIFY2(called("cm_handle_incoming_voice_call", Json {{"id", 1}, {"accept", false}}), "no dismissal");
        QVERIFY(gone("cmButton_Dismiss"));
        QVERIFY(clientList()[0]["in_voice_call"] == Json(false));
        QVERIFY(clientList()[0]["incoming_voice_call"] == Json(false));

        ctl({"client", "call", "1"});
        QVERIFY(clickNamed("cmButton_Accept"));
        QVERIFY2(called("cm_handle_incoming_voice_call", Json {{"id", 1}, {"accept", true}}), "the call was not taken");
        QTRY_VERIFY_WITH_TIMEOUT(clientList()[0]["in_voice_call"] == Json(true), 5000);
        QVERIFY(!waitFind("cmButton_Stop voice call").is_null());

        // No input device: the tip, no menu.
        QVERIFY(clickNamed("cmButton_Audio input"));
        QVERIFY2(!waitFind("No audio input device found.", true).is_null(), "no tip without an input device");
        QVERIFY(find("audioInputMenu").is_null());
        QVERIFY(clickNamed("msgBoxOk"));
        QVERIFY(gone("msgBoxOk"));

        // Two devices: the menu lists them; the second chosen is the call's input.
        writeWorld(R"({"audio_inputs": ["Mic A", "Mic B"], "audio_loopback": false})");
        ctl({"reload"});
        QVERIFY(clickNamed("cmButton_Audio input"));
        QVERIFY2(!waitFind("audioInputMenu").is_null(), "no device menu");
        QVERIFY(clickNamed("audioInputMenu", QPointF(0.5, 0.75)));
        QVERIFY2(called("set_voice_call_input_device", Json {{"isCm", true}, {"device", "Mic B"}}), "no device chosen");
        QVERIFY(gone("audioInputMenu"));

        QVERIFY(clickNamed("cmButton_Stop voice call"));
        QVERIFY2(called("cm_close_voice_call", Json {{"id", 1}}), "the call was not stopped");
        QTRY_VERIFY_WITH_TIMEOUT(clientList()[0]["in_voice_call"] == Json(false), 5000);
        QVERIFY(gone("cmButton_Stop voice call"));
        QVERIFY(!find("cmButton_Disconnect").is_null());
    }
};

QTEST_MAIN(TestE2eX11Cm)
#include "tst_e2e_x11_cm.moc"
