// A connection's state in the real program on a private X display, with the stand-in core: the
// audit query at the loopback server, the reconnects after the peer went offline, the peer's
// moving cursor drawn in its own shape and set as the local pointer, an incoming print job
// answered with Enter, and a tab moved to a window of its own keeping the cursor and the
// permissions it had.
#include "support/account_server.h"
#include "support/e2e_support.h"
#include "support/x11_driver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineF>
#include <QProcess>
#include <QTest>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
using testsupport::XWindow;

namespace {
const char *kPeer = "111222333";
const char *kOther = "444555666";

std::string sessionOf(const testsupport::ProgramRun &r, const char *peer, qint64 pid = 0)
{
    for (const Json &j : testsupport::callsOf(r, "session_start", pid))
        if (j["args"].value("id", "") == peer)
            return j["args"].value("sessionId", "");
    return {};
}

// A dialog's tinted mask over the stand-in's picture (light or dark theme).
bool masked(const QImage &shot)
{
    return testsupport::standInBackgroundShare(shot, 0, 1 - 31 / 255.0) >= 0.25 ||
           testsupport::standInBackgroundShare(shot, 0, 1 - 115 / 255.0) >= 0.25;
}
bool plain(const QImage &shot) { return testsupport::standInBackgroundShare(shot, 0) >= 0.25; }

// Where the pixels of one colour are in a picture: how many and their centre.
struct Blob {
    int count = 0;
    QPointF centre;
    QRect bounds;
};
Blob blobOf(const QImage &shot, QRgb colour, int tolerance = 12)
{
    Blob b;
    if (shot.isNull())
        return b;
    const QImage img = shot.convertToFormat(QImage::Format_RGB32);
    double sx = 0, sy = 0;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (std::abs(qRed(row[x]) - qRed(colour)) <= tolerance && std::abs(qGreen(row[x]) - qGreen(colour)) <= tolerance &&
                std::abs(qBlue(row[x]) - qBlue(colour)) <= tolerance) {
                ++b.count;
                sx += x;
                sy += y;
                b.bounds |= QRect(x, y, 1, 1);
            }
    }
    if (b.count)
        b.centre = QPointF(sx / b.count, sy / b.count);
    return b;
}
} // namespace

class TestE2eX11SessionState : public QObject {
    Q_OBJECT

    testsupport::X11Display _x;
    std::unique_ptr<testsupport::ProgramRun> _run;
    QByteArray _out;
    QString _world;

    testsupport::ProgramRun &start(const Json &world)
    {
        _out.clear();
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        _world = _run->dir.path() + QStringLiteral("/world.json");
        writeWorld(world);
        _run->env.insert(QStringLiteral("VELMORAN_SIM_WORLD"), _world);
        _run->env.insert("QT_LOGGING_RULES",
                         "velmoran.toolbar.view.debug=true\nvelmoran.cursor.info=true\nvelmoran.ffi_model.msgbox.debug=true");
        _run->env.insert("QT_MESSAGE_PATTERN", "[%{pid}] %{message}");
        _x.applyTo(*_run);
        QObject::connect(&_run->proc, &QProcess::readyRead, &_run->proc, [this] { _out += _run->proc.readAll(); });
        _run->proc.start(testsupport::programPath(), {});
        return *_run;
    }
    void writeWorld(const Json &world)
    {
        QFile f(_world);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray::fromStdString(world.dump()));
    }
    /// Whether process `pid` printed a line holding `text`.
    bool said(qint64 pid, const QByteArray &text)
    {
        const QByteArray head = QStringLiteral("[%1] ").arg(pid).toUtf8();
        for (const QByteArray &line : _out.split('\n'))
            if (line.startsWith(head) && line.contains(text))
                return true;
        return false;
    }
    /// The items of the last toolbar placement process `pid` logged.
    QStringList toolbarItems(qint64 pid)
    {
        QStringList items;
        const QByteArray head = QStringLiteral("[%1] ").arg(pid).toUtf8();
        for (const QByteArray &line : _out.split('\n')) {
            const int at = line.indexOf("[toolbar] {");
            if (!line.startsWith(head) || at < 0)
                continue;
            const Json j = Json::parse(line.mid(at + 10).toStdString(), nullptr, false);
            if (!j.is_object() || !j.contains("items") || !j["items"].is_object())
                continue;
            items.clear();
            for (auto it = j["items"].begin(); it != j["items"].end(); ++it)
                items << QString::fromStdString(it.key());
        }
        return items;
    }
    /// The entries of the last menu `menu` of the toolbar that process `pid` logged.
    QStringList menuRows(qint64 pid, const QString &menu)
    {
        QStringList rows;
        const QByteArray head = QStringLiteral("[%1] ").arg(pid).toUtf8();
        const QByteArray tag = ("[toolbar menu] " + menu + " {").toUtf8();
        for (const QByteArray &line : _out.split('\n')) {
            const int at = line.indexOf(tag);
            if (!line.startsWith(head) || at < 0)
                continue;
            const Json j = Json::parse(line.mid(at + tag.size() - 1).toStdString(), nullptr, false);
            if (!j.is_object())
                continue;
            rows.clear();
            for (auto it = j.begin(); it != j.end(); ++it)
                rows << QString::fromStdString(it.key()).trimmed();
        }
        return rows;
    }
    /// Where the toolbar item `tooltip` of process `pid` is, in its window.
    std::optional<QPoint> toolbarItemAt(qint64 pid, const QString &tooltip)
    {
        std::optional<QPoint> at;
        const QByteArray head = QStringLiteral("[%1] ").arg(pid).toUtf8();
        for (const QByteArray &line : _out.split('\n')) {
            const int i = line.indexOf("[toolbar] {");
            if (!line.startsWith(head) || i < 0)
                continue;
            const Json j = Json::parse(line.mid(i + 10).toStdString(), nullptr, false);
            if (j.is_object() && j.contains("items") && j["items"].contains(tooltip.toStdString())) {
                const Json &c = j["items"][tooltip.toStdString()];
                at = QPoint(c[0].get<int>(), c[1].get<int>());
            }
        }
        return at;
    }
    /// What window `w` of process `pid` offers: its toolbar's items, and the entries of the
    /// control and display menus, each opened with a click as a person would.
    QStringList offered(XWindow w, qint64 pid)
    {
        QStringList all = toolbarItems(pid);
        for (const QString &menu : {QStringLiteral("Control Actions"), QStringLiteral("Display Settings")}) {
            for (int attempt = 0; attempt < 3 && menuRows(pid, menu).isEmpty(); ++attempt) {
                const auto at = toolbarItemAt(pid, menu);
                if (!at || !_x.click(w, *at))
                    break;
                testsupport::X11Display::waitFor([&] { return !menuRows(pid, menu).isEmpty(); }, 5000);
            }
            all += menuRows(pid, menu);
            _x.key(w, QStringLiteral("Escape"));
            QTest::qWait(300);
        }
        return all;
    }
    /// The main window up, then a connection to `peer` in a window of its own.
    qint64 connect(testsupport::ProgramRun &r, const char *peer = kPeer)
    {
        if (!_x.waitWindowOf(r.proc.processId()))
            return 0;
        if (testsupport::launchAgain(r, {"--connect", peer}) != 0)
            return 0;
        QList<qint64> kids;
        testsupport::X11Display::waitFor(
            [&] {
                kids = testsupport::windowChildrenOf(r.proc.processId());
                return !kids.isEmpty();
            },
            30000);
        return kids.isEmpty() ? 0 : kids.last();
    }
    /// The pointer somewhere no window of ours is (the screen's bottom-right corner).
    void pointerAway() { _x.xdotool({"mousemove", "1595", "995"}); }
    void shot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("VELMORAN_SHOT_DIR");
        if (!dir.isEmpty())
            QProcess::execute(QStringLiteral("import"), {"-display", _x.display(), "-window", "root", dir + "/" + name});
    }

private slots:
    void initTestCase()
    {
        VM_START_X11_CASE(_x);
    }
    void cleanup() { testsupport::finishX11Case(_x, _run); }
    void cleanupTestCase() { _x.stop(); }

    // With notes allowed, the window asks the audit server for the connection's GUID: the peer
    // and the connection id arrive encoded, the bearer rides along, the GUID goes to the core.
    void auditGuidAtTheServer()
    {
        testsupport::AccountServer server;
        QVERIFY(server.start());
        const QString path = QStringLiteral("/api/audit/conn/active");
        server.script(path, 200, QStringLiteral("\"\""));
        server.script(path, 200, QStringLiteral("\"guid-e2e\""));
        Json world;
        world["audit_server"] = server.base().toStdString();
        world["peers"][kPeer] = {{"conn_session_id", "s&1 #2=3"}};
        auto &r = start(world);
        QVERIFY(_x.waitWindowOf(r.proc.processId()));
        QCOMPARE(testsupport::simctl(r, {"set", "local", "access_token", "tok-audit"}), 0);
        QCOMPARE(testsupport::simctl(r, {"set", "local", "allow-ask-for-note", "Y"}), 0);
        const qint64 child = connect(r);
        QVERIFY(child);
        std::string session;
        QVERIFY(testsupport::X11Display::waitFor([&] { return !(session = sessionOf(r, kPeer, child)).empty(); }));
        QVERIFY2(testsupport::waitForCall(r,
                                          [&](const Json &j) {
                                              return j.value("fn", "") == "session_set_audit_guid" && j.value("pid", 0LL) == child &&
                                                     j["args"].value("sessionId", "") == session &&
                                                     j["args"].value("guid", "") == "guid-e2e";
                                          }),
                 "the GUID did not reach the core");
        const Json seen = server.requests();
        QCOMPARE(int(seen.size()), 2);
        for (const Json &req : seen) {
            QCOMPARE(QString::fromStdString(req["path"].get<std::string>()), path);
            const QUrlQuery q(QString::fromStdString(req["query"].get<std::string>()));
            QCOMPARE(q.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded), QString(kPeer));
            QCOMPARE(q.queryItemValue(QStringLiteral("session_id"), QUrl::FullyDecoded), QStringLiteral("s&1 #2=3"));
            QCOMPARE(q.queryItemValue(QStringLiteral("conn_type")), QStringLiteral("0"));
            bool bearer = false;
            for (const auto &h : req["headers"])
                bearer |= h[0] == "Authorization" &&
                          h[1] == ("Bearer " + testsupport::AccountServer::digest(QStringLiteral("tok-audit")).toStdString());
            QVERIFY(bearer);
        }
    }

    // The peer goes offline under a live connection: the window reconnects after 1 s, then 2 s,
    // then 4 s. It says each wait as it starts it; by the stand-in's clock each gap between two
    // tries is at least its wait.
    void offlineReconnects()
    {
        auto &r = start(Json::object());
        const qint64 child = connect(r);
        QVERIFY(child);
        QVERIFY(testsupport::X11Display::waitFor([&] { return testsupport::callsOf(r, "session_next_rgba", child).size() >= 5; }, 30000));
        Json offline;
        offline["peers"][kPeer] = {{"offline", true}};
        writeWorld(offline);
        QCOMPARE(testsupport::simctl(r, {"reload"}), 0);
        QElapsedTimer since;
        since.start();
        auto reconnects = [&] { return testsupport::callsOf(r, "session_reconnect", child); };
        QVERIFY2(testsupport::X11Display::waitFor([&] { return !reconnects().isEmpty(); }, 10000), "no reconnect");
        const qint64 first = since.elapsed();
        QVERIFY2(first >= 900, qPrintable(QString::number(first)));
        QVERIFY2(testsupport::X11Display::waitFor([&] { return reconnects().size() >= 3; }, 20000),
                 qPrintable(QString::number(reconnects().size())));
        const auto calls = reconnects();
        // Each try meets the offline peer again (the stand-in answers after 200 ms) and waits
        // twice as long as the one before. A loaded machine delivers the answer and the timer
        // late, by seconds under the sanitizers: the waits are read from what the window says,
        // and the gaps bound from below only.
        const auto waits = [&] {
            QList<int> out;
            const QByteArray head = QStringLiteral("[%1] ").arg(child).toUtf8();
            for (const QByteArray &line : _out.split('\n'))
                if (const int at = line.indexOf("reconnecting in "); line.startsWith(head) && at >= 0)
                    out << line.mid(at + 16).split(' ').value(0).toInt();
            return out;
        };
        QVERIFY(testsupport::X11Display::waitFor([&] { return waits().size() >= 3; }, 10000));
        QCOMPARE(waits().mid(0, 3), QList<int>({1, 2, 4}));
        const int64_t gap1 = calls[1].value("t", int64_t(0)) - calls[0].value("t", int64_t(0));
        const int64_t gap2 = calls[2].value("t", int64_t(0)) - calls[1].value("t", int64_t(0));
        QVERIFY2(gap1 >= 2000, qPrintable(QString::number(gap1)));
        QVERIFY2(gap2 >= 4000, qPrintable(QString::number(gap2)));
    }

    // With "Show remote cursor" on by default, the peer's cursor, a green triangle moving on a
    // circle, is drawn over the picture in its shape.
    void peerCursorMovesInItsShape()
    {
        Json world;
        world["peers"][kPeer] = {{"cursor", {{"id", "7"}, {"width", 24}, {"height", 24}, {"color", {40, 200, 40}}, {"moves", true}}}};
        auto &r = start(world);
        // "Show remote cursor" on for new connections.
        QVERIFY(_x.waitWindowOf(r.proc.processId()));
        QCOMPARE(testsupport::simctl(r, {"set", "user-default", "show_remote_cursor", "Y"}), 0);
        const qint64 child = connect(r);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        pointerAway();
        QVERIFY(testsupport::X11Display::waitFor([&] { return plain(_x.grab(w)); }, 30000));
        const QRgb green = qRgb(40, 200, 40);
        Blob a;
        QVERIFY2(testsupport::X11Display::waitFor([&] { return (a = blobOf(_x.grab(w), green)).count >= 40; }, 10000),
                 "the peer's cursor is not drawn");
        shot(QStringLiteral("peer-cursor-a.png"));
        Blob b;
        QVERIFY2(testsupport::X11Display::waitFor(
                     [&] {
                         b = blobOf(_x.grab(w), green);
                         return b.count >= 40 && QLineF(a.centre, b.centre).length() > 10;
                     },
                     10000),
                 "the peer's cursor does not move");
        shot(QStringLiteral("peer-cursor-b.png"));
        // Drawn in its shape: a right triangle with a dark edge fills about half of its square
        // bounds (a filled square, a ring or a dot would not), at most the 24 x 24 picture.
        const double fill = double(b.count) / (double(b.bounds.width()) * b.bounds.height());
        QVERIFY2(std::abs(b.bounds.width() - b.bounds.height()) <= 3 && b.bounds.width() <= 26 && fill > 0.3 && fill < 0.7,
                 qPrintable(QStringLiteral("%1 px in %2 x %3").arg(b.count).arg(b.bounds.width()).arg(b.bounds.height())));
    }

    // The peer's user moves its cursor: the view draws it and hides the local pointer. Once they
    // have stopped for a second, the local pointer moved over the picture is shown again, in the
    // peer's shape, and the view stops drawing the peer's copy.
    void localPointerTakesOverFromThePeer()
    {
        Json world;
        world["peers"][kPeer] = {{"cursor", {{"id", "7"}, {"width", 24}, {"height", 24}, {"color", {40, 200, 40}}}}};
        auto &r = start(world);
        QVERIFY(_x.waitWindowOf(r.proc.processId()));
        QCOMPARE(testsupport::simctl(r, {"set", "user-default", "show_remote_cursor", "Y"}), 0);
        const qint64 child = connect(r);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        pointerAway();
        QVERIFY(testsupport::X11Display::waitFor([&] { return plain(_x.grab(w)); }, 30000));
        std::string session;
        QVERIFY(testsupport::X11Display::waitFor([&] { return !(session = sessionOf(r, kPeer, child)).empty(); }));
        const QRgb green = qRgb(40, 200, 40);
        // Past the connection's first two seconds, when the peer's moves count as its user's.
        QTest::qWait(2500);
        for (int i = 0; i < 6; ++i) {
            const Json move = {{"name", "cursor_position"}, {"x", std::to_string(700 + 40 * i)}, {"y", std::to_string(400 + 10 * i)}};
            QCOMPARE(testsupport::simctl(r, {"session-event", QString::fromStdString(session), QString::fromStdString(move.dump())}), 0);
            QTest::qWait(100);
        }
        QVERIFY2(testsupport::X11Display::waitFor([&] { return blobOf(_x.grab(w), green).count >= 40; }, 10000),
                 "the peer's cursor is not drawn after it moved");
        QVERIFY(!said(child, "Register custom cursor with key 111222333_7_"));
        QTest::qWait(1300);
        const QRect g = _x.geometry(w);
        QVERIFY(_x.hover(w, QPoint(g.width() / 2, g.height() / 2)));
        QTest::qWait(100);
        QVERIFY(_x.hover(w, QPoint(g.width() / 2 + 40, g.height() / 2 + 30)));
        QVERIFY2(testsupport::X11Display::waitFor([&] { return said(child, "Register custom cursor with key 111222333_7_"); }),
                 "the local pointer did not take the peer's shape");
        QVERIFY2(testsupport::X11Display::waitFor([&] { return blobOf(_x.grab(w), green).count < 10; }, 10000),
                 "the peer's copy of the cursor is still drawn under the local pointer");
    }

    // An incoming print job asks what to do; Enter takes the default (no printer chosen). The
    // job is sent once the picture shows: the first picture dismisses every dialog of the tab,
    // and a busy machine can take longer than any fixed delay to show it.
    void printJobAnsweredWithEnter()
    {
        auto &r = start(Json::object());
        const qint64 child = connect(r);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        std::string session;
        QVERIFY(testsupport::X11Display::waitFor([&] { return !(session = sessionOf(r, kPeer, child)).empty(); }));
        QVERIFY2(testsupport::X11Display::waitFor([&] { return plain(_x.grab(w)); }, 30000), "no picture");
        const Json job = {{"name", "printer_request"}, {"id", 42}, {"path", "/tmp/velmoran-e2e-job.pdf"}};
        QCOMPARE(testsupport::simctl(r, {"session-event", QString::fromStdString(session), QString::fromStdString(job.dump())}), 0);
        QVERIFY2(testsupport::X11Display::waitFor([&] { return masked(_x.grab(w)); }, 30000), "no print job dialog");
        QTest::qWait(300);
        QVERIFY(testsupport::callsOf(r, "session_printer_response", child).isEmpty());
        QVERIFY(_x.key(w, "Return"));
        QVERIFY2(testsupport::waitForCall(r, [&](const Json &j) { return j.value("fn", "") == "session_printer_response"; }),
                 "Enter did not answer the print job");
        const auto answers = testsupport::callsOf(r, "session_printer_response", child);
        QCOMPARE(int(answers.size()), 1);
        const Json &a = answers[0]["args"];
        QCOMPARE(a.value("sessionId", ""), session);
        QCOMPARE(a.value("id", -1), 42);
        QCOMPARE(a.value("path", ""), std::string("/tmp/velmoran-e2e-job.pdf"));
        QCOMPARE(a.value("printerName", "?"), std::string(""));
        QVERIFY(testsupport::X11Display::waitFor([&] { return plain(_x.grab(w)); }, 10000));
    }

    // A tab moved to a window of its own: the stand-in does not tell the new window the peer's
    // cursor or permissions again, so what it shows comes from the first window's cached state:
    // the pointer over the picture (the peer's cursor, or the forbidden one without input
    // rights), and the toolbar and menu entries each permission allows.
    void movedTabKeepsCursorAndPermissions_data()
    {
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<QByteArray>("pointer"); // the start of the pointer's registration key
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        const QStringList inputEntries = {"Keyboard Settings", "Insert Lock", "Block user input", "Disable clipboard"};
        QTest::newRow("recording withdrawn")
            << R"({"recording":false})" << QByteArray("111222333_9_")
            << (inputEntries + QStringList {"Restart remote device", "Mute", "Take screenshot", "Show quality monitor"})
            << QStringList {"Start session recording"};
        QTest::newRow("input, audio, clipboard and restart withdrawn")
            << R"({"keyboard":false,"audio":false,"clipboard":false,"restart":false,"block_input":false})" << QByteArray("_-2_")
            << QStringList {"Start session recording", "Take screenshot", "Show quality monitor"}
            << (inputEntries + QStringList {"Restart remote device", "Mute"});
    }
    void movedTabKeepsCursorAndPermissions()
    {
        QFETCH(QString, permissions);
        QFETCH(QByteArray, pointer);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        Json world;
        world["peers"][kPeer] = {{"cursor", {{"id", "9"}, {"width", 24}, {"height", 24}, {"color", {40, 200, 40}}}},
                                 {"permissions", Json::parse(permissions.toStdString())}};
        auto &r = start(world);
        QVERIFY(_x.waitWindowOf(r.proc.processId()));
        QCOMPARE(testsupport::simctl(r, {"set", "fluxen", "remoteMenubarState", R"({"pin":true})"}), 0);
        const qint64 child = connect(r);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        QVERIFY(testsupport::X11Display::waitFor([&] { return testsupport::callsOf(r, "session_next_rgba", child).size() >= 5; }, 30000));
        QVERIFY(testsupport::X11Display::waitFor([&] { return toolbarItems(child).contains("Display Settings"); }));
        const QByteArray registered = "Register custom cursor with key " + pointer;
        auto check = [&](XWindow win, qint64 pid, const char *where) {
            // The pointer over the picture.
            const QRect g = _x.geometry(win);
            QVERIFY(_x.hover(win, QPoint(g.width() / 2, g.height() / 2)));
            QVERIFY2(testsupport::X11Display::waitFor([&] { return said(pid, registered); }),
                     qPrintable(QStringLiteral("%1: the pointer over the picture is not %2").arg(where, QString::fromLatin1(pointer))));
            // The entries a person finds.
            const QStringList seen = offered(win, pid);
            for (const QString &e : shown)
                QVERIFY2(seen.contains(e), qPrintable(QStringLiteral("%1: no \"%2\" in %3").arg(where, e, seen.join(','))));
            for (const QString &e : hidden)
                QVERIFY2(!seen.contains(e), qPrintable(QStringLiteral("%1: \"%2\" offered").arg(where, e)));
        };
        check(w, child, "first window");
        if (QTest::currentTestFailed())
            return;
        pointerAway();
        QCOMPARE(testsupport::simctl(r, {"set", "local", "enable-open-new-connections-in-tabs", "Y"}), 0);
        QCOMPARE(testsupport::launchAgain(r, {"--connect", kOther}), 0);
        QVERIFY(testsupport::X11Display::waitFor([&] { return !sessionOf(r, kOther, child).empty(); }, 30000));
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return testsupport::callsOf(r, "session_next_rgba", child).size() >= 15; }, 30000));
        const std::string moved = sessionOf(r, kPeer, child);
        QVERIFY(!moved.empty());

        // The first tab's menu, its second entry: "Move tab to new window".
        const QPoint label(100, 14);
        qint64 second = 0;
        for (int attempt = 0; attempt < 3 && !second; ++attempt) {
            QVERIFY(_x.click(w, label, 3));
            QTest::qWait(300);
            QVERIFY(_x.click(w, label + QPoint(40, 23)));
            testsupport::X11Display::waitFor(
                [&] {
                    const QList<qint64> kids = testsupport::windowChildrenOf(r.proc.processId());
                    second = kids.size() > 1 ? kids.last() : 0;
                    return second != 0;
                },
                10000);
        }
        QVERIFY2(second, "no window started for the moved tab");
        const XWindow w2 = _x.waitWindowOf(second);
        QVERIFY(w2);
        QVERIFY(testsupport::X11Display::waitFor([&] { return testsupport::callsOf(r, "session_next_rgba", second).size() >= 5; }, 30000));
        QVERIFY(testsupport::X11Display::waitFor([&] { return toolbarItems(second).contains("Display Settings"); }));
        check(w2, second, "moved tab");
    }
};

QTEST_MAIN(TestE2eX11SessionState)
#include "tst_e2e_x11_session_state.moc"
