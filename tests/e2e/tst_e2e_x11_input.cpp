// Controlling a remote screen on a private X display, as a person would with mouse and
// keyboard: the stand-in's call log holds exactly the input calls each gesture must make, its
// simulated peer ends every sequence with nothing held, and its picture shows the peer's pointer
// under the clicked point.
#include "support/e2e_support.h"
#include "support/x11_driver.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
using testsupport::XWindow;

namespace {

const char *const kPeer = "111222333";

// One line per input call of process `pid` after the first `from` log entries.
QStringList inputCalls(const testsupport::ProgramRun &r, qint64 pid, int from)
{
    QStringList out;
    const auto log = testsupport::readCallLog(r.log);
    for (int i = from; i < log.size(); ++i) {
        const Json &j = log[i];
        if (j.value("pid", 0LL) != pid)
            continue;
        const std::string fn = j.value("fn", "");
        const Json &a = j.contains("args") ? j["args"] : Json::object();
        if (fn == "session_send_mouse" || fn == "session_send_pointer")
            out << QString::fromStdString(a.value("msg", ""));
        else if (fn == "session_handle_fluxen_key_event")
            out << QStringLiteral("key(\"%1\", %2, %3, %4)")
                       .arg(QString::fromStdString(a.value("character", "")))
                       .arg(a.value("usbHid", -1))
                       .arg(a.value("lockModes", -1))
                       .arg(a.value("downOrUp", false) ? "true" : "false");
        else if (fn == "session_input_key")
            out << QStringLiteral("input_key(%1)").arg(QString::fromStdString(a.value("name", "")));
        else if (fn == "session_enter_or_leave")
            out << QStringLiteral("enter_or_leave(%1)").arg(a.value("enter", false) ? "true" : "false");
        else if (fn == "set_cur_session_id")
            out << QStringLiteral("set_cur_session_id");
    }
    return out;
}

QString move(int x, int y, const QString &buttons = {}, const QString &mods = {})
{
    return QStringLiteral("{\"buttons\":\"%1\",\"type\":\"\",\"x\":\"%2\",\"y\":\"%3\"%4}").arg(buttons).arg(x).arg(y).arg(mods);
}
QString button(const char *type, const char *name)
{
    return QStringLiteral("{\"buttons\":\"%1\",\"type\":\"%2\",\"x\":\"0\",\"y\":\"0\"}").arg(name, type);
}
QString key(const char *ch, int usage, int locks, bool down)
{
    return QStringLiteral("key(\"%1\", %2, %3, %4)").arg(ch).arg(usage).arg(locks).arg(down ? "true" : "false");
}

} // namespace

class TestE2eX11Input : public QObject {
    Q_OBJECT

    testsupport::X11Display _x;
    std::unique_ptr<testsupport::ProgramRun> _run;
    qint64 _child = 0;
    XWindow _w = 0;
    int _mark = 0;

    // The program with a Windows peer whose one display is smaller than the window, shown in its
    // original size; `source` is the machine's input source.
    void open(const char *source)
    {
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        const QString world = _run->dir.path() + QStringLiteral("/world.json");
        Json w;
        w["input_source"] = source;
        w["peers"][kPeer] = {{"platform", "Windows"},
                             {"view_style", "original"},
                             {"displays", Json::array({{{"x", 0}, {"y", 0}, {"width", 640}, {"height", 400}}})}};
        QFile f(world);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(w.dump()));
        f.close();
        _run->env.insert("VELMORAN_SIM_WORLD", world);
        _x.applyTo(*_run);
        _run->proc.start(testsupport::programPath(), {"--connect", kPeer});
        QVERIFY(testsupport::X11Display::waitFor(
            [&] {
                const auto kids = testsupport::windowChildrenOf(_run->proc.processId());
                _child = kids.isEmpty() ? 0 : kids.first();
                return _child != 0;
            },
            30000));
        _w = _x.waitWindowOf(_child);
        QVERIFY2(_w, "the connection window did not show");
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return testsupport::callsOf(*_run, "session_next_rgba", _child).size() >= 5; }, 30000));
        // Out of the window first, so every sequence starts from a pointer that is not over it.
        parkPointer();
        settle();
    }

    void parkPointer()
    {
        const QRect g = _x.geometry(_w);
        _x.xdotool({"mousemove", QString::number(g.right() + 40), QString::number(g.bottom() + 40)});
    }

    // Waits until no input call has come for a while, then starts a new sequence.
    void settle()
    {
        int last = -1;
        for (int i = 0; i < 60; ++i) {
            QTest::qWait(150);
            const int n = int(testsupport::readCallLog(_run->log).size());
            if (n == last)
                break;
            last = n;
        }
        _mark = int(testsupport::readCallLog(_run->log).size());
    }
    QStringList sequence()
    {
        struct Print {
            QStringList *c;
            ~Print() { qInfo().noquote() << "sequence:" << c->join(QStringLiteral(" | ")); }
        };
        int last = -1;
        QStringList calls;
        Print print {&calls};
        for (int i = 0; i < 40; ++i) {
            QTest::qWait(200);
            calls = inputCalls(*_run, _child, _mark);
            if (calls.size() == last)
                break;
            last = int(calls.size());
        }
        _mark = int(testsupport::readCallLog(_run->log).size());
        return calls;
    }
    // Waits until the input calls since the sequence began satisfy `pred`; false, printing them,
    // when they do not within the bound.
    bool untilCall(const std::function<bool(const QStringList &)> &pred)
    {
        QStringList calls;
        if (testsupport::X11Display::waitFor([&] { return pred(calls = inputCalls(*_run, _child, _mark)); }, 30000))
            return true;
        qWarning().noquote() << "input calls so far:" << calls.join(QStringLiteral(" | "));
        return false;
    }
    void xdo(const QStringList &args) { QVERIFY2(_x.xdotool(args).has_value(), qPrintable(args.join(' '))); }

    // What the simulated peer holds: no buttons and no keys after a finished sequence.
    Json peerInput()
    {
        QString out;
        testsupport::simctl(*_run, {"state"}, &out);
        const Json st = Json::parse(out.toStdString(), nullptr, false);
        if (!st.is_object() || !st.contains("sessions"))
            return Json();
        for (const auto &[id, s] : st["sessions"].items())
            if (s.value("peer", "") == kPeer)
                return s["input"];
        return Json();
    }
    void verifyNothingHeld()
    {
        const Json in = peerInput();
        QVERIFY2(in.is_object(), "the stand-in shows no input state for the session");
        QVERIFY2(in["buttons"].empty() && in["keys"].empty() && in["namedKeys"].empty(), in.dump().c_str());
    }

    // Gives the X focus to the root window: this program's windows lose it.
    void focusAway()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _x.display());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xwininfo"), {"-root"});
        QVERIFY(p.waitForFinished(10000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const auto m = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-fA-F]+)")).match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        bool ok = false;
        const qulonglong root = m.captured(1).toULongLong(&ok, 16);
        QVERIFY(ok);
        xdo({"windowfocus", QString::number(root)});
    }

private slots:
    void initTestCase()
    {
        VM_START_X11_CASE(_x);
    }
    void cleanup() { testsupport::finishX11Case(_x, _run); }
    void cleanupTestCase() { _x.stop(); }

    void mouseAndKeysReachThePeer()
    {
        open("Input source 2");
        const QRect g = _x.geometry(_w);
        const QPoint at(g.width() / 2, g.height() / 2);

        // Hover: one move with no buttons.
        _x.hover(_w, at);
        QStringList calls = sequence();
        QCOMPARE(calls.size(), 1);
        const Json first = Json::parse(calls.value(0).toStdString(), nullptr, false);
        QVERIFY2(first.is_object(), qPrintable(calls.value(0)));
        const int rx = std::stoi(first.value("x", "-1")), ry = std::stoi(first.value("y", "-1"));
        QCOMPARE(calls.value(0), move(rx, ry));
        QVERIFY(rx >= 0 && rx <= 640 && ry >= 0 && ry <= 400);

        // Click: the view takes the focus, the peer learns the press point, then the press. No
        // window manager runs here: the window is activated as one would on the click.
        xdo({"windowfocus", "--sync", QString::number(_w)});
        xdo({"click", "1"});
        QCOMPARE(sequence(), QStringList({"set_cur_session_id", move(rx, ry), button("down", "left"), button("up", "left")}));
        xdo({"click", "1"});
        QCOMPARE(sequence(), QStringList({button("down", "left"), button("up", "left")}));

        // The peer draws its pointer under the clicked point.
        const QImage shot = _x.grab(_w);
        if (!shot.isNull()) {
            shot.save(qEnvironmentVariable("VELMORAN_SCREENSHOT_DIR", QStringLiteral("/tmp")) + "/input_marker.png");
            int magenta = 0;
            for (int y = at.y() - 12; y <= at.y() + 12; ++y)
                for (int x = at.x() - 12; x <= at.x() + 12; ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    magenta += c.red() > 200 && c.blue() > 200 && c.green() < 60;
                }
            QVERIFY2(magenta > 20, "no pointer marker under the clicked point");
        }
        verifyNothingHeld();

        // Two buttons held at once, released in the order pressed.
        xdo({"mousedown", "1"});
        xdo({"mousedown", "3"});
        xdo({"mouseup", "1"});
        xdo({"mouseup", "3"});
        QCOMPARE(sequence(), QStringList({button("down", "left"), button("down", "right"), button("up", "left"),
                                          button("up", "right")}));
        verifyNothingHeld();
        for (auto [b, name] : {std::pair {"2", "wheel"}, {"8", "back"}, {"9", "forward"}}) {
            xdo({"click", b});
            QCOMPARE(sequence(), QStringList({button("down", name), button("up", name)}));
        }
        xdo({"click", "--repeat", "2", "--delay", "80", "1"});
        QCOMPARE(sequence(), QStringList({button("down", "left"), button("up", "left"), button("down", "left"),
                                          button("up", "left")}));
        verifyNothingHeld();

        // The wheel toward the user, and sideways.
        xdo({"click", "5"});
        QCOMPARE(sequence(), QStringList({"{\"type\": \"wheel\", \"x\": \"0\", \"y\": \"-1\"}"}));
        xdo({"click", "7"});
        QCOMPARE(sequence(), QStringList({"{\"type\": \"wheel\", \"x\": \"-1\", \"y\": \"0\"}"}));

        // Keys: the character, the HID usage, the lock keys, down or up.
        xdo({"keydown", "shift"});
        xdo({"key", "a"});
        xdo({"keyup", "shift"});
        QCOMPARE(sequence(), QStringList({key("", 225, 0, true), key("A", 4, 0, true), key("", 4, 0, false),
                                          key("", 225, 0, false)}));
        xdo({"keydown", "shift"});
        xdo({"mousemove_relative", "3", "0"});
        xdo({"keyup", "shift"});
        calls = sequence();
        QVERIFY2(calls.size() >= 3, qPrintable(calls.join('\n')));
        QCOMPARE(calls.value(1), move(rx + 3, ry, {}, ",\"shift\":\"true\""));
        verifyNothingHeld();
        xdo({"key", "Caps_Lock", "Num_Lock"});
        sequence();
        xdo({"key", "b"});
        QCOMPARE(sequence(), QStringList({key("B", 5, 6, true), key("", 5, 6, false)})); // Caps Lock is on
        xdo({"key", "Caps_Lock", "Num_Lock"});
        sequence();
        xdo({"key", "super"});
        QCOMPARE(sequence(), QStringList());
        xdo({"key", "Tab"});
        QCOMPARE(sequence(), QStringList({key("", 43, 0, true), key("", 43, 0, false)}));
        xdo({"key", "c"});
        QCOMPARE(sequence(), QStringList({key("c", 6, 0, true), key("", 6, 0, false)})); // the focus stayed
        verifyNothingHeld();

        // Control held while the window loses the focus: released on the peer.
        xdo({"keydown", "ctrl"});
        QCOMPARE(sequence(), QStringList({key("", 224, 0, true)}));
        focusAway();
        QCOMPARE(sequence(), QStringList({key("", 224, 0, false)}));
        xdo({"keyup", "ctrl"});
        verifyNothingHeld();
    }

    void otherInputSourceLeavesKeysToTheCore()
    {
        open("Input source 1");
        const QRect g = _x.geometry(_w);
        _x.hover(_w, QPoint(g.width() / 2, g.height() / 2));
        // The sequence ends with the state each step leaves: the hover's move has reached the
        // core (a busy machine can pass a sequence's quiet spell before it), then the click's
        // release.
        QVERIFY2(untilCall([](const QStringList &c) { return !c.isEmpty(); }), "the hover reached nobody");
        sequence();
        xdo({"windowfocus", "--sync", QString::number(_w)});
        xdo({"click", "1"});
        QVERIFY(untilCall([](const QStringList &c) { return c.contains(button("up", "left")); }));
        QStringList calls = sequence();
        qInfo().noquote() << calls.join(QLatin1Char('\n'));
        QVERIFY2(calls.size() >= 2, qPrintable(calls.join('\n')));
        QCOMPARE(calls.value(0), QString("enter_or_leave(true)"));
        QCOMPARE(calls.value(1), QString("set_cur_session_id"));
        xdo({"key", "a"});
        QCOMPARE(sequence(), QStringList());
        focusAway();
        QCOMPARE(sequence(), QStringList({"enter_or_leave(false)"}));
        verifyNothingHeld();
    }

    // What a person types reaches the peer once in either input source: in the default one the
    // core hears the display's keyboard itself while the view has the focus (the front end
    // sends nothing), in the other the front end sends each key. Typed without the focus, a key
    // reaches nobody.
    void typingReachesThePeer_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("default source: the core listens") << "Input source 1";
        QTest::newRow("second source: the front end sends") << "Input source 2";
    }
    void typingReachesThePeer()
    {
        QFETCH(QString, source);
        open(source.toUtf8().constData());
        const QRect g = _x.geometry(_w);
        _x.hover(_w, QPoint(g.width() / 2, g.height() / 2));
        xdo({"windowfocus", "--sync", QString::number(_w)});
        xdo({"click", "1"});
        sequence();
        const auto typed = [&] {
            const Json in = peerInput();
            return in.is_object() ? QString::fromStdString(in.value("typed", std::string("?"))) : QString("?");
        };
        QCOMPARE(typed(), QString());
        xdo({"key", "a", "b", "shift+c", "4"});
        QVERIFY2(testsupport::X11Display::waitFor([&] { return typed() == "abC4"; }, 15000), qPrintable(typed()));
        verifyNothingHeld();
        // Held down, the key is held on the peer until it comes up.
        xdo({"keydown", "x"});
        QVERIFY2(testsupport::X11Display::waitFor([&] { return peerInput()["keys"] == Json::array({27}); }, 15000),
                 peerInput().dump().c_str());
        xdo({"keyup", "x"});
        QVERIFY2(testsupport::X11Display::waitFor([&] { return peerInput()["keys"].empty(); }, 15000),
                 peerInput().dump().c_str());

        // Away from the window the key goes nowhere; back in it, typing goes on.
        focusAway();
        sequence();
        xdo({"key", "d"});
        xdo({"windowfocus", "--sync", QString::number(_w)});
        xdo({"click", "1"});
        sequence();
        xdo({"key", "e"});
        QVERIFY2(testsupport::X11Display::waitFor([&] { return typed().endsWith('e'); }, 15000), qPrintable(typed()));
        QCOMPARE(typed(), QString("abC4xe"));
        verifyNothingHeld();
        // Each key went one way only.
        const bool frontEndSent = !testsupport::callsOf(*_run, "session_handle_fluxen_key_event", _child).isEmpty();
        QCOMPARE(frontEndSent, source == "Input source 2");
    }
};

QTEST_MAIN(TestE2eX11Input)
#include "tst_e2e_x11_input.moc"
