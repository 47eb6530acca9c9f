// Relative mouse mode in a real remote window on a private X display, as a person uses it: the
// keyboard menu's switch, the pointer held inside the picture (xdotool cannot move it out), the
// orange hint in the tab bar, Ctrl+Alt giving the pointer back, the core's own exit event, and
// closing the tab.
#include "support/e2e_support.h"
#include "support/x11_driver.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>

using Json = nlohmann::ordered_json;
using testsupport::XWindow;

namespace {
const char *kPeer = "111222333";
const char *kMarker = R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})";
const char *kOff = R"({"relative_mouse_mode":"0"})";

// The mode's end: {"relative_mouse_mode":"0"}, then the modifier keys held at that moment (Ctrl
// while Ctrl+Alt is pressed), as every mouse message has them.
bool isOff(const QString &msg)
{
    const Json j = Json::parse(msg.toStdString(), nullptr, false);
    if (!j.is_object() || j.empty() || j.begin().key() != "relative_mouse_mode" || j.begin().value() != "0")
        return false;
    for (const auto &[k, v] : j.items())
        if (k != "relative_mouse_mode" && !((k == "ctrl" || k == "alt" || k == "shift" || k == "command") && v == "true"))
            return false;
    return true;
}
int offCount(const QStringList &c)
{
    return int(std::count_if(c.begin(), c.end(), isOff));
}

// Orange pixels of the hint (its text and border) in a strip of the picture.
int orangePixels(const QImage &img, int fromY, int toY)
{
    int n = 0;
    for (int y = std::max(0, fromY); y < std::min(img.height(), toY); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 90 && c.green() < 170 && c.blue() < 60)
                ++n;
        }
    return n;
}
} // namespace

class TestE2eX11RelativeMouse : public QObject {
    Q_OBJECT

    testsupport::X11Display _x;
    std::unique_ptr<testsupport::ProgramRun> _run;
    QByteArray _out;
    qint64 _child = 0;
    XWindow _w = 0;
    std::string _session;
    int _mark = 0;

    // What the connection window's process asked the core since the mark: mouse messages as
    // their text, the pointer calls and key calls by name with their arguments.
    QStringList calls(bool advance = false)
    {
        QStringList out;
        const auto log = testsupport::readCallLog(_run->log);
        for (int i = _mark; i < log.size(); ++i) {
            const Json &j = log[i];
            if (j.value("pid", 0LL) != _child)
                continue;
            const std::string fn = j.value("fn", "");
            const Json &a = j.contains("args") ? j["args"] : Json::object();
            if (fn == "session_send_mouse")
                out << QString::fromStdString(a.value("msg", ""));
            else if (fn == "main_clip_cursor")
                out << QStringLiteral("clip %1 %2 %3 %4 %5")
                           .arg(a.value("left", -1))
                           .arg(a.value("top", -1))
                           .arg(a.value("right", -1))
                           .arg(a.value("bottom", -1))
                           .arg(a.value("enable", false) ? "true" : "false");
            else if (fn == "main_set_cursor_position")
                out << QStringLiteral("warp %1 %2").arg(a.value("x", -1)).arg(a.value("y", -1));
            else if (fn == "session_input_key")
                out << QStringLiteral("input_key %1 %2")
                           .arg(QString::fromStdString(a.value("name", "")))
                           .arg(a.value("down", false) ? "down" : "up");
            else if (fn == "session_handle_fluxen_key_event")
                out << QStringLiteral("key %1 %2").arg(a.value("usbHid", -1)).arg(a.value("downOrUp", false) ? "down" : "up");
            else if (fn == "session_close")
                out << QStringLiteral("close");
        }
        if (advance)
            _mark = int(log.size());
        return out;
    }
    bool waitCalls(const std::function<bool(const QStringList &)> &pred, int ms = 20000)
    {
        return testsupport::X11Display::waitFor([&] { return pred(calls()); }, ms);
    }
    void markNow() { _mark = int(testsupport::readCallLog(_run->log).size()); }

    std::optional<QPoint> logged(const QByteArray &tag, const char *key)
    {
        std::optional<QPoint> found;
        const QByteArray head = QStringLiteral("[%1] ").arg(_child).toUtf8();
        for (const QByteArray &line : _out.split('\n')) {
            const int at = line.indexOf(tag);
            if (!line.startsWith(head) || at < 0)
                continue;
            Json j = Json::parse(line.mid(at + tag.size() - 1).toStdString(), nullptr, false);
            if (j.is_object() && j.contains("items"))
                j = j["items"];
            if (j.is_object() && j.contains(key))
                found = QPoint(j[key][0].get<int>(), j[key][1].get<int>());
        }
        return found;
    }
    // The keyboard menu's "Relative mouse mode" switch, clicked as a person would.
    bool flipSwitch()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto item = logged("[toolbar] {", "Keyboard Settings");
            if (!item || !_x.click(_w, *item))
                return false;
            if (testsupport::X11Display::waitFor(
                    [&] { return logged("[toolbar menu] Keyboard Settings {", "Relative mouse mode").has_value(); }, 5000)) {
                QTest::qWait(200);
                return _x.click(_w, *logged("[toolbar menu] Keyboard Settings {", "Relative mouse mode"));
            }
        }
        return false;
    }
    std::optional<QPoint> pointer()
    {
        const auto out = _x.xdotool({"getmouselocation"});
        const auto m = QRegularExpression(QStringLiteral("x:(-?\\d+) y:(-?\\d+)")).match(out.value_or(QString()));
        if (!m.hasMatch())
            return std::nullopt;
        return QPoint(m.captured(1).toInt(), m.captured(2).toInt());
    }
    /// The window's picture, kept under `name` in $VELMORAN_SCREENSHOT_DIR when both are given.
    QImage screen(const QString &name = {})
    {
        QImage img = _x.grab(_w);
        const QString dir = qEnvironmentVariable("VELMORAN_SCREENSHOT_DIR");
        if (!dir.isEmpty() && !name.isEmpty() && !img.isNull())
            img.save(dir + "/" + name + ".png");
        return img;
    }

private slots:
    void initTestCase()
    {
        VM_START_X11_CASE(_x);
    }
    void cleanup() { testsupport::finishX11Case(_x, _run); }
    void cleanupTestCase() { _x.stop(); }

    void switchHoldExitAndClose()
    {
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        const QString world = _run->dir.path() + QStringLiteral("/world.json");
        Json w;
        w["input_source"] = "Input source 2";
        w["peers"][kPeer] = {{"platform", "Windows"}, {"version", "1.4.5"}};
        QFile f(world);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(w.dump()));
        f.close();
        _run->env.insert("VELMORAN_SIM_WORLD", world);
        _run->env.insert("QT_LOGGING_RULES", "velmoran.toolbar.view.debug=true");
        _run->env.insert("QT_MESSAGE_PATTERN", "[%{pid}] %{message}");
        _x.applyTo(*_run);
        QObject::connect(&_run->proc, &QProcess::readyRead, &_run->proc, [this] { _out += _run->proc.readAll(); });
        _run->proc.start(testsupport::programPath(), {});
        QVERIFY2(_x.waitWindowOf(_run->proc.processId()), "the main window did not show");
        // The toolbar pinned, so that it stays open; connections in windows of their own.
        QCOMPARE(testsupport::simctl(*_run, {"set", "fluxen", "remoteMenubarState", R"({"pin":true})"}), 0);
        QCOMPARE(testsupport::simctl(*_run, {"set", "local", "enable-open-new-connections-in-tabs", "N"}), 0);
        QCOMPARE(testsupport::launchAgain(*_run, {"--connect", kPeer}), 0);
        QVERIFY(testsupport::X11Display::waitFor([&] {
            const auto kids = testsupport::windowChildrenOf(_run->proc.processId());
            _child = kids.isEmpty() ? 0 : kids.first();
            return _child != 0;
        }));
        _w = _x.waitWindowOf(_child);
        QVERIFY2(_w, "the connection window did not show");
        QVERIFY(testsupport::X11Display::waitFor([&] {
            for (const Json &j : testsupport::callsOf(*_run, "session_start", _child))
                _session = j["args"].value("sessionId", "");
            return !_session.empty() && testsupport::callsOf(*_run, "session_next_rgba", _child).size() >= 5;
        }));
        QVERIFY(testsupport::X11Display::waitFor([&] { return logged("[toolbar] {", "Keyboard Settings").has_value(); }));
        const QRect frame = _x.geometry(_w);
        QVERIFY(!frame.isNull());
        QImage before = screen();
        QVERIFY(!before.isNull());
        QCOMPARE(orangePixels(before, 0, 28), 0);

        // A click into the picture first, so that the keys go to it.
        QVERIFY(_x.click(_w, QPoint(frame.width() / 2, frame.height() / 2 + 40)));
        QTest::qWait(300);
        // The switch: the marker goes out at once.
        markNow();
        QVERIFY(flipSwitch());
        QVERIFY2(waitCalls([](const QStringList &c) { return c.contains(kMarker); }), qPrintable(calls().join('\n')));

        // The first move over the picture holds the pointer: the picture's rectangle on the screen,
        // the pointer to its centre.
        QVERIFY(_x.xdotool({"mousemove", QString::number(frame.center().x()), QString::number(frame.center().y() + 40)}));
        QVERIFY2(waitCalls([](const QStringList &c) { return !c.filter(QRegularExpression("^warp ")).isEmpty(); }),
                 qPrintable(calls().join('\n')));
        const QString clip = calls().filter(QRegularExpression("^clip .* true$")).value(0);
        const auto cm = QRegularExpression(QStringLiteral("^clip (-?\\d+) (-?\\d+) (-?\\d+) (-?\\d+) true$")).match(clip);
        QVERIFY2(cm.hasMatch(), qPrintable(calls().join('\n')));
        const QRect held(QPoint(cm.captured(1).toInt(), cm.captured(2).toInt()),
                         QPoint(cm.captured(3).toInt() - 1, cm.captured(4).toInt() - 1));
        // Inside the window's client area, below its tab bar, most of it.
        QVERIFY2(frame.contains(held) && held.top() >= frame.top() + 28 && held.width() > frame.width() / 2,
                 qPrintable(QStringLiteral("%1 in %2").arg(clip).arg(QString::number(frame.x()) + "," + QString::number(frame.y()))));
        const QString warp = calls().filter(QRegularExpression("^warp ")).value(0);
        QCOMPARE(warp, QStringLiteral("warp %1 %2").arg((cm.captured(1).toInt() + cm.captured(3).toInt()) / 2)
                           .arg((cm.captured(2).toInt() + cm.captured(4).toInt()) / 2));

        // Nothing takes the pointer out of it.
        QVERIFY(_x.xdotool({"mousemove", "0", "0"}));
        QTest::qWait(200);
        const auto at = pointer();
        QVERIFY(at);
        QVERIFY2(held.contains(*at), qPrintable(QStringLiteral("pointer at %1,%2").arg(at->x()).arg(at->y())));
        // From the switch on the peer gets steps only: the grab's own leave and the warps send
        // no place.
        {
            const QStringList sent = calls();
            for (qsizetype i = sent.indexOf(kMarker) + 1; i < sent.size(); ++i) {
                const Json j = Json::parse(sent[i].toStdString(), nullptr, false);
                QVERIFY2(!(j.is_object() && j.value("type", std::string("?")).empty() && j.contains("x")),
                         qPrintable(QStringLiteral("an absolute move in relative mode: ") + sent[i]));
            }
        }

        // The tab bar shows the hint while the mode is on.
        QVERIFY(testsupport::X11Display::waitFor([&] { return orangePixels(screen("relative_mouse_hint"), 0, 28) > 20; }, 5000));

        // Ctrl+Alt gives the pointer back; the Alt press is not sent.
        markNow();
        QVERIFY(_x.key(_w, "ctrl+alt"));
        QVERIFY2(waitCalls([](const QStringList &c) { return offCount(c) == 1 && c.contains("clip 0 0 0 0 false"); }),
                 qPrintable(calls().join('\n')));
        QTest::qWait(300);
        const QStringList exitCalls = calls(true);
        QVERIFY2(exitCalls.filter(QRegularExpression("^key 226 down|^input_key Alt")).isEmpty(), qPrintable(exitCalls.join('\n')));
        QVERIFY(testsupport::X11Display::waitFor([&] { return orangePixels(screen(), 0, 28) == 0; }, 5000));

        // On again; the core's exit event lets every modifier go, then the mode ends.
        QVERIFY(flipSwitch());
        QVERIFY(waitCalls([](const QStringList &c) { return c.contains(kMarker); }));
        QVERIFY(_x.xdotool({"mousemove", QString::number(frame.center().x() + 20), QString::number(frame.center().y() + 40)}));
        QVERIFY(waitCalls([](const QStringList &c) { return !c.filter(QRegularExpression("^clip .* true$")).isEmpty(); }));
        markNow();
        QCOMPARE(testsupport::simctl(*_run, {"session-event", QString::fromStdString(_session),
                                             R"({"name":"exit_relative_mouse_mode"})"}),
                 0);
        QVERIFY2(waitCalls([](const QStringList &c) { return c.contains("clip 0 0 0 0 false"); }), qPrintable(calls().join('\n')));
        QTest::qWait(300);
        const QStringList released = calls(true);
        const QStringList eight {"input_key Control_L up", "input_key Control_R up", "input_key Alt_L up", "input_key Alt_R up",
                                 "input_key Shift_L up", "input_key Shift_R up", "input_key Meta_L up", "input_key Meta_R up"};
        QCOMPARE(released.filter(QRegularExpression("^input_key ")), eight);
        const int lastKey = int(released.lastIndexOf(eight.last()));
        const auto off = std::find_if(released.begin(), released.end(), isOff);
        QVERIFY2(off != released.end() && off - released.begin() > lastKey && released.indexOf("clip 0 0 0 0 false") > lastKey,
                 qPrintable(released.join('\n')));

        // Closing the window's tab: the mode's end once, before the session is closed.
        QVERIFY(_x.click(_w, testsupport::windowCloseButton(frame)));
        QVERIFY(waitCalls([](const QStringList &c) { return c.contains("close"); }));
        const QStringList closing = calls();
        QCOMPARE(closing.filter(QRegularExpression("relative_mouse_mode|^close$")), (QStringList {kOff, "close"}));
    }
};

QTEST_MAIN(TestE2eX11RelativeMouse)
#include "tst_e2e_x11_relative_mouse.moc"
