// The display and keyboard menus of a real remote window on a private X display, used as a
// person would: "Scale custom" keeps the menu open and shows the slider, three quick moves store
// one percent, a listed resolution reaches the core for the current display; the monitor buttons
// inline in the bar and the collapsed handle's monitor switch change the display painted; a Mac OS peer
// with no stored keyboard type asks for it at the first picture, storing the choice at once.
#include "support/e2e_support.h"
#include "support/x11_driver.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <nlohmann/json.hpp>

#include <csignal>

using Json = nlohmann::ordered_json;
using testsupport::XWindow;

namespace {
const char *kPeer = "111222333";
}

class TestE2eX11DisplayMenu : public QObject {
    Q_OBJECT

    testsupport::X11Display _x;
    std::unique_ptr<testsupport::ProgramRun> _run;
    QByteArray _out;

    testsupport::ProgramRun &start(const Json &world = Json())
    {
        _out.clear();
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        if (!world.is_null()) {
            const QString path = _run->dir.path() + QStringLiteral("/world.json");
            QFile f(path);
            if (f.open(QIODevice::WriteOnly))
                f.write(QByteArray::fromStdString(world.dump()));
            f.close();
            _run->env.insert(QStringLiteral("VELMORAN_SIM_WORLD"), path);
        }
        _run->env.insert("QT_LOGGING_RULES",
                         "velmoran.toolbar.view.debug=true\nvelmoran.kb_layout.debug=true\nvelmoran.windowhost.debug=true");
        _run->env.insert("QT_MESSAGE_PATTERN", "[%{pid}] %{message}");
        _x.applyTo(*_run);
        QObject::connect(&_run->proc, &QProcess::readyRead, &_run->proc, [this] { _out += _run->proc.readAll(); });
        _run->proc.start(testsupport::programPath(), {});
        return *_run;
    }
    /// The last logged object after `tag` by `pid`.
    std::optional<Json> logged(qint64 pid, const QByteArray &tag)
    {
        std::optional<Json> last;
        const QByteArray head = QStringLiteral("[%1] ").arg(pid).toUtf8();
        for (const QByteArray &line : _out.split('\n')) {
            const int at = line.indexOf(tag);
            if (!line.startsWith(head) || at < 0)
                continue;
            const Json j = Json::parse(line.mid(at + tag.size() - 1).toStdString(), nullptr, false);
            if (j.is_object())
                last = j;
        }
        return last;
    }
    std::optional<QPoint> at(qint64 pid, const QByteArray &tag, const char *key)
    {
        auto j = logged(pid, tag);
        // The bar's placement holds its items under "items".
        if (j && j->contains("items"))
            j = (*j)["items"];
        if (!j || !j->contains(key))
            return std::nullopt;
        return QPoint((*j)[key][0].get<int>(), (*j)[key][1].get<int>());
    }
    qint64 connectPeer(testsupport::ProgramRun &r)
    {
        if (testsupport::launchAgain(r, {"--connect", kPeer}) != 0)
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
    /// The argument of the last "get_cached_session_data" that window process `pid` served.
    std::optional<Json> cachedDataAsked(qint64 pid)
    {
        std::optional<Json> last;
        const QByteArray head = QStringLiteral("[%1] ").arg(pid).toUtf8();
        const QByteArray tag = "method get_cached_session_data from window ";
        for (const QByteArray &line : _out.split('\n')) {
            const int at = line.indexOf(tag);
            const int argAt = line.indexOf(" argument ", at);
            if (!line.startsWith(head) || at < 0 || argAt < 0)
                continue;
            // The argument is a JSON text sent as a string.
            const Json outer = Json::parse(line.mid(argAt + 10).toStdString(), nullptr, false);
            const Json inner = outer.is_string() ? Json::parse(outer.get<std::string>(), nullptr, false) : outer;
            if (inner.is_object())
                last = inner;
        }
        return last;
    }
    /// Which display of the stand-in fills at least a quarter of the picture (the other one
    /// hardly shows); -1 when neither does.
    static int displayPainted(const QImage &shot)
    {
        const double share[2] = {testsupport::standInBackgroundShare(shot, 0), testsupport::standInBackgroundShare(shot, 1)};
        for (int d = 0; d < 2; ++d)
            if (share[d] >= 0.25 && share[1 - d] * 20 < share[d])
                return d;
        return -1;
    }
    void shot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("VELMORAN_SHOT_DIR");
        if (dir.isEmpty())
            return;
        QProcess::execute(QStringLiteral("import"), {"-display", _x.display(), "-window", "root", dir + "/" + name});
    }

private slots:
    void initTestCase()
    {
        VM_START_X11_CASE(_x);
    }
    void cleanup() { testsupport::finishX11Case(_x, _run); }
    void cleanupTestCase() { _x.stop(); }

    void customScaleAndResolution()
    {
        auto &r = start();
        QVERIFY(_x.waitWindowOf(r.proc.processId()));
        QCOMPARE(testsupport::simctl(r, {"set", "fluxen", "remoteMenubarState", R"({"pin":true})"}), 0);
        const qint64 child = connectPeer(r);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        const QByteArray bar = "[toolbar] {";
        QVERIFY(testsupport::X11Display::waitFor([&] { return at(child, bar, "Display Settings").has_value(); }));
        QTest::qWait(500);
        const QByteArray menu = "[toolbar menu] Display Settings {";
        QVERIFY(_x.click(w, *at(child, bar, "Display Settings")));
        QVERIFY(testsupport::X11Display::waitFor([&] { return at(child, menu, "Scale custom").has_value(); }));
        QVERIFY(_x.click(w, *at(child, menu, "Scale custom")));
        auto styleWrites = [&] {
            QStringList out;
            for (const Json &j : testsupport::callsOf(r, "session_set_view_style", child))
                out << QString::fromStdString(j["args"].value("value", ""));
            return out;
        };
        QVERIFY(testsupport::X11Display::waitFor([&] { return styleWrites() == QStringList {"custom"}; }));
        // The menu stays open with the slider under the view styles.
        const QByteArray sliderTag = "[custom scale] {";
        QVERIFY(testsupport::X11Display::waitFor([&] { return logged(child, sliderTag).has_value(); }));
        const Json s = (*logged(child, sliderTag))["slider"];
        const int x = s[0].get<int>(), y = s[1].get<int>() + s[3].get<int>() / 2, width = s[2].get<int>();
        shot(QStringLiteral("display-menu-custom-scale.png"));
        // Three clicks on the groove in one go, well within the 300 ms a change waits: sent while
        // the window is stopped, so that it takes all three at once when it goes on (a running
        // window on a busy machine may be handed them further apart than that).
        QStringList clicks;
        for (double f : {0.55, 0.65, 0.75})
            clicks << "mousemove" << "--window" << QString::number(w) << QString::number(x + int(width * f))
                   << QString::number(y) << "click" << "1";
        QCOMPARE(::kill(pid_t(child), SIGSTOP), 0);
        const bool sent = _x.xdotool(clicks).has_value();
        QCOMPARE(::kill(pid_t(child), SIGCONT), 0);
        QVERIFY(sent);
        auto percentWrites = [&] {
            int n = 0;
            for (const Json &j : testsupport::callsOf(r, "session_set_fluxen_option", child))
                if (j["args"].value("k", "") == "custom_scale_percent")
                    ++n;
            return n;
        };
        QVERIFY(testsupport::X11Display::waitFor([&] { return percentWrites() >= 1; }, 5000));
        QTest::qWait(800);
        QCOMPARE(percentWrites(), 1);
        QCOMPARE(styleWrites(), QStringList {"custom"});
        shot(QStringLiteral("display-menu-custom-scale-applied.png"));

        // A listed resolution for the current display, from the menu still open (rebuilt with
        // the slider, so its entries moved down).
        QVERIFY(_x.click(w, *at(child, menu, "Resolution")));
        const QByteArray nested = "[toolbar menu] Resolution {";
        QVERIFY(testsupport::X11Display::waitFor([&] { return at(child, nested, "1280x720").has_value(); }));
        QVERIFY(_x.click(w, *at(child, nested, "1280x720")));
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return !testsupport::callsOf(r, "session_change_resolution", child).isEmpty(); }));
        const Json args = testsupport::callsOf(r, "session_change_resolution", child).last()["args"];
        QCOMPARE(args.value("display", -1), 0);
        QCOMPARE(args.value("width", 0), 1280);
        QCOMPARE(args.value("height", 0), 720);
    }

    // The local screens are the core's display list, read as it sends it: with two local
    // displays in the world the display menu offers both for the session, with one it does not,
    // and the list is never refused.
    void localDisplaysOfTheCore_data()
    {
        QTest::addColumn<int>("displays");
        QTest::newRow("one local display") << 1;
        QTest::newRow("two local displays") << 2;
    }
    void localDisplaysOfTheCore()
    {
        QFETCH(int, displays);
        Json world;
        world["displays"] = Json::array();
        for (int i = 0; i < displays; ++i)
            world["displays"].push_back({{"x", 1920 * i}, {"y", 0}, {"width", 1920}, {"height", 1080},
                                         {"name", "Display " + std::to_string(i + 1)}, {"online", true}, {"scale", 1.0}});
        auto &r = start(world);
        QVERIFY(_x.waitWindowOf(r.proc.processId()));
        QCOMPARE(testsupport::simctl(r, {"set", "fluxen", "remoteMenubarState", R"({"pin":true})"}), 0);
        const qint64 child = connectPeer(r);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        const QByteArray bar = "[toolbar] {";
        QVERIFY(testsupport::X11Display::waitFor([&] { return at(child, bar, "Display Settings").has_value(); }));
        const QByteArray menu = "[toolbar menu] Display Settings {";
        // The bar may still be sliding in under the first click: clicked again (at its place
        // then) while the menu has not opened.
        bool opened = false;
        for (int i = 0; i < 3 && !opened; ++i) {
            QVERIFY(_x.click(w, *at(child, bar, "Display Settings")));
            opened = testsupport::X11Display::waitFor([&] { return at(child, menu, "Scale custom").has_value(); }, 5000);
        }
        QVERIFY2(opened, "the display menu did not open");
        const char *useAll = "Use all my displays for the remote session";
        if (displays > 1)
            QVERIFY2(testsupport::X11Display::waitFor([&] { return at(child, menu, useAll).has_value(); }, 10000),
                     "two local displays, and the menu does not offer both");
        else
            QVERIFY(!at(child, menu, useAll).has_value());
        QVERIFY2(!_out.contains("Failed to parse displays"), _out.mid(_out.indexOf("Failed to parse displays"), 200).constData());
    }

    // "All monitors" with "Use texture rendering" on: each display's texture is painted in its
    // own part of the view and keeps moving there; where the second display now lies, nothing
    // of the single display shown before stays painted.
    void allMonitorsThroughTextures()
    {
        auto &r = start();
        QVERIFY(_x.waitWindowOf(r.proc.processId()));
        QCOMPARE(testsupport::simctl(r, {"set", "local", "use-texture-render", "Y"}), 0);
        QCOMPARE(testsupport::simctl(r, {"set", "fluxen", "remoteMenubarState", R"({"pin":true})"}), 0);
        const qint64 child = connectPeer(r);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        if (_x.grab(w).isNull())
            QSKIP("ImageMagick's import is missing: pictures cannot be compared");
        QVERIFY2(testsupport::waitForCall(r,
                                          [&](const Json &j) {
                                              return j.value("fn", "") == "session_register_pixelbuffer_texture" &&
                                                     j.value("pid", 0LL) == child && j["args"].value("ptr", uint64_t(0)) != 0;
                                          }),
                 "the window registered no texture");
        QVERIFY(testsupport::X11Display::waitFor([&] { return displayPainted(_x.grab(w)) == 0; }, 15000));
        const QByteArray bar = "[toolbar] {";
        QVERIFY(testsupport::X11Display::waitFor([&] { return at(child, bar, "Select Monitor").has_value(); }));
        const QByteArray buttons = "[monitor buttons] {";
        // The bar may still be sliding in under the first click: clicked again while no menu opened.
        bool opened = false;
        for (int i = 0; i < 3 && !opened; ++i) {
            QVERIFY(_x.click(w, *at(child, bar, "Select Monitor")));
            opened = testsupport::X11Display::waitFor([&] { return at(child, buttons, "-1").has_value(); }, 5000);
        }
        QVERIFY2(opened, "the monitor menu did not open");
        QVERIFY(_x.click(w, *at(child, buttons, "-1")));
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return !testsupport::callsOf(r, "session_switch_display", child).isEmpty(); }));
        // Both textures, side by side (1920 and 1280 wide): display 1 on the left, 2 on the right.
        QVERIFY2(testsupport::X11Display::waitFor(
                     [&] {
                         int n = 0;
                         for (const Json &j : testsupport::callsOf(r, "session_register_pixelbuffer_texture", child))
                             n += j["args"].value("ptr", uint64_t(0)) != 0 && j["args"].value("display", -1) == 1;
                         return n > 0;
                     }),
                 "no texture registered for the second display");
        const auto parts = [&] {
            const QImage shot = _x.grab(w);
            const QImage pic = shot.copy(0, 120, shot.width(), std::max(0, shot.height() - 120));
            return std::pair {pic.copy(0, 0, pic.width() / 2, pic.height()),
                              pic.copy(pic.width() * 13 / 20, 0, pic.width() - pic.width() * 13 / 20, pic.height())};
        };
        std::pair<QImage, QImage> first;
        QVERIFY2(testsupport::X11Display::waitFor(
                     [&] {
                         first = parts();
                         return testsupport::standInBackgroundShare(first.first, 0) >= 0.1 &&
                                testsupport::standInBackgroundShare(first.second, 1) >= 0.1 &&
                                testsupport::standInBackgroundShare(first.second, 0) < 0.01;
                     },
                     15000),
                 qPrintable(QStringLiteral("left: %1 of display 1, right: %2 of display 2 and %3 of display 1")
                                .arg(testsupport::standInBackgroundShare(first.first, 0))
                                .arg(testsupport::standInBackgroundShare(first.second, 1))
                                .arg(testsupport::standInBackgroundShare(first.second, 0))));
        shot(QStringLiteral("all-monitors-textures.png"));
        // Each part moves on by itself as its texture is written.
        bool leftMoved = false, rightMoved = false;
        QVERIFY2(testsupport::X11Display::waitFor(
                     [&] {
                         const auto later = parts();
                         leftMoved |= later.first.size() == first.first.size() && later.first != first.first;
                         rightMoved |= later.second.size() == first.second.size() && later.second != first.second;
                         return leftMoved && rightMoved;
                     },
                     20000),
                 qPrintable(QStringLiteral("left moved: %1, right moved: %2").arg(leftMoved).arg(rightMoved)));
    }

    // On a two-display peer with "Show displays as individual windows" ticked, choosing display 2
    // opens a second window process for it: the new session attaches to the connection and shows
    // [1] after asking the first window for the session's state; each window paints its own
    // display, and the first keeps its session when the second one closes.
    void displayInAWindowOfItsOwn()
    {
        auto &r = start();
        QVERIFY(_x.waitWindowOf(r.proc.processId()));
        QCOMPARE(testsupport::simctl(r, {"set", "fluxen", "remoteMenubarState", R"({"pin":true})"}), 0);
        const qint64 child = connectPeer(r);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        const QByteArray bar = "[toolbar] {";
        QVERIFY(testsupport::X11Display::waitFor([&] { return at(child, bar, "Select Monitor").has_value(); }));
        QTest::qWait(500);
        QVERIFY(_x.click(w, *at(child, bar, "Select Monitor")));
        const QByteArray menu = "[toolbar menu] Select Monitor {";
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return at(child, menu, "Show displays as individual windows").has_value(); }));
        QVERIFY(_x.click(w, *at(child, menu, "Show displays as individual windows")));
        QVERIFY(testsupport::X11Display::waitFor([&] {
            for (const Json &j : testsupport::callsOf(r, "session_set_displays_as_individual_windows", child))
                if (j["args"].value("value", "") == "Y")
                    return true;
            return false;
        }));
        QTest::qWait(300);
        QVERIFY(_x.click(w, *at(child, bar, "Select Monitor")));
        const QByteArray buttons = "[monitor buttons] {";
        QVERIFY(testsupport::X11Display::waitFor([&] { return at(child, buttons, "1").has_value(); }));
        const int switchesBefore = int(testsupport::callsOf(r, "session_switch_display", child).size());
        QVERIFY(_x.click(w, *at(child, buttons, "1")));
        QList<qint64> kids;
        QVERIFY2(testsupport::X11Display::waitFor(
                     [&] {
                         kids = testsupport::windowChildrenOf(r.proc.processId());
                         return kids.size() >= 2;
                     },
                     30000),
                 "no second window started");
        const qint64 second = kids.last() == child ? kids.first() : kids.last();
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return !testsupport::callsOf(r, "session_start_with_displays", second).isEmpty(); }, 30000));
        QVERIFY(!testsupport::callsOf(r, "session_add_existed_sync", second).isEmpty());
        const Json shown = testsupport::callsOf(r, "session_start_with_displays", second).last()["args"]["displays"];
        QCOMPARE(QString::fromStdString(shown.dump()), QStringLiteral("[1]"));
        // Its window argument asks for display 2 alone.
        const QStringList argv = testsupport::commandLineOf(second);
        QCOMPARE(argv.value(1), QStringLiteral("multi_window"));
        const Json winArg = Json::parse(argv.value(3).toStdString(), nullptr, false);
        QVERIFY2(winArg.is_object(), qPrintable(argv.value(3)));
        QCOMPARE(winArg.value("display", -1), 1);
        QCOMPARE(QString::fromStdString(winArg.value("displays", Json()).dump()), QStringLiteral("[1]"));
        // The attach comes before the start, and the new window asks the first one for the
        // session's state without closing its tab.
        const auto secondCalls = [&] {
            QStringList fns;
            for (const Json &j : testsupport::readCallLog(r.log))
                if (j.value("pid", 0LL) == second)
                    fns << QString::fromStdString(j.value("fn", ""));
            return fns;
        }();
        QVERIFY(secondCalls.indexOf("session_add_existed_sync") >= 0);
        QVERIFY(secondCalls.indexOf("session_add_existed_sync") < secondCalls.indexOf("session_start_with_displays"));
        std::optional<Json> asked;
        QVERIFY2(testsupport::X11Display::waitFor([&] { return (asked = cachedDataAsked(child)).has_value(); }),
                 "the first window was not asked for the cached session data");
        QCOMPARE(asked->value("id", ""), std::string(kPeer));
        QVERIFY2(asked->contains("close") && (*asked)["close"].is_boolean() && !(*asked)["close"].get<bool>(),
                 asked->dump().c_str());

        const XWindow w2 = _x.waitWindowOf(second);
        QVERIFY2(w2, "the second window did not show");
        // No window manager places them: the second one is moved aside for the picture.
        _x.xdotool({"windowmove", QString::number(w2), "700", "420"});
        QTest::qWait(1500);
        shot(QStringLiteral("two-windows-of-one-peer.png"));
        QCOMPARE(int(testsupport::callsOf(r, "session_switch_display", child).size()), switchesBefore);
        // Each window paints its own display: the stand-in's background carries the display in
        // its blue channel.
        QVERIFY2(testsupport::X11Display::waitFor([&] { return displayPainted(_x.grab(w2)) == 1; }, 10000),
                 "the second window does not paint display 2");
        QVERIFY2(displayPainted(_x.grab(w)) == 0, "the first window lost its picture of display 1");

        // Closing the second window ends its own session only: the first goes on streaming.
        const std::string firstSession = [&] {
            std::string s;
            for (const Json &j : testsupport::callsOf(r, "session_start", child))
                s = j["args"].value("sessionId", "");
            return s;
        }();
        QVERIFY(!firstSession.empty());
        const std::string secondSession =
            testsupport::callsOf(r, "session_add_existed_sync", second).last()["args"].value("sessionId", "");
        QVERIFY(!secondSession.empty() && secondSession != firstSession);
        // Back inside the screen, so that its close button can be reached.
        _x.xdotool({"windowmove", "--sync", QString::number(w2), "40", "300"});
        QTest::qWait(300);
        QVERIFY(_x.click(w2, testsupport::windowCloseButton(_x.geometry(w2))));
        // Hidden for reuse, its own session closed.
        QVERIFY2(testsupport::X11Display::waitFor([&] { return !_x.isViewable(w2); }, 20000), "the second window did not close");
        QVERIFY2(testsupport::waitForCall(r,
                                          [&](const Json &j) {
                                              return j.value("fn", "") == "session_close" &&
                                                     j["args"].value("sessionId", "") == secondSession;
                                          }),
                 "the second window's session was not closed");
        const int framesThen = int(testsupport::callsOf(r, "session_next_rgba", child).size());
        QVERIFY2(testsupport::X11Display::waitFor(
                     [&] { return int(testsupport::callsOf(r, "session_next_rgba", child).size()) >= framesThen + 10; }, 10000),
                 "the first window stopped receiving frames");
        for (const Json &j : testsupport::callsOf(r, "session_close"))
            QVERIFY2(j["args"].value("sessionId", "") != firstSession, "the first session was closed");
        QVERIFY(_x.isViewable(w));
        QCOMPARE(displayPainted(_x.grab(w)), 0);
    }

    // With "show_monitors_toolbar" the monitor buttons sit in the bar itself: pressing the second
    // one switches the session to display 2, and the window then paints display 2.
    void inlineMonitorRow()
    {
        auto &r = start();
        QVERIFY(_x.waitWindowOf(r.proc.processId()));
        QCOMPARE(testsupport::simctl(r, {"set", "fluxen", "remoteMenubarState", R"({"pin":true})"}), 0);
        QCOMPARE(testsupport::simctl(r, {"set", "user-default", "show_monitors_toolbar", "Y"}), 0);
        const qint64 child = connectPeer(r);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        const QByteArray bar = "[toolbar] {";
        QVERIFY2(testsupport::X11Display::waitFor([&] { return at(child, bar, "2").has_value(); }),
                 "no inline monitor buttons in the bar");
        QVERIFY2(!at(child, bar, "Select Monitor").has_value(), "the monitor submenu is there as well");
        QVERIFY(testsupport::X11Display::waitFor([&] { return displayPainted(_x.grab(w)) == 0; }, 10000));
        QTest::qWait(500);
        QVERIFY(_x.click(w, *at(child, bar, "2")));
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return !testsupport::callsOf(r, "session_switch_display", child).isEmpty(); }));
        QCOMPARE(QString::fromStdString(
                     testsupport::callsOf(r, "session_switch_display", child).last()["args"]["value"].dump()),
                 QStringLiteral("[1]"));
        QVERIFY2(testsupport::X11Display::waitFor([&] { return displayPainted(_x.grab(w)) == 1; }, 10000),
                 "the window does not paint display 2 after the switch");
        shot(QStringLiteral("inline-monitor-row.png"));
        // The current display's button only re-asks for the same display; the first goes back.
        QVERIFY(testsupport::X11Display::waitFor([&] { return at(child, bar, "1").has_value(); }));
        QTest::qWait(300);
        QVERIFY(_x.click(w, *at(child, bar, "1")));
        QVERIFY(testsupport::X11Display::waitFor([&] {
            const auto c = testsupport::callsOf(r, "session_switch_display", child);
            return c.size() >= 2 && c.last()["args"]["value"].dump() == "[0]";
        }));
        QVERIFY(testsupport::X11Display::waitFor([&] { return displayPainted(_x.grab(w)) == 0; }, 10000));
    }

    // Collapsed, the handle holds the monitor switch when both of its options are on: each press
    // steps to the next display and the window paints it.
    void minimisedMonitorSwitch()
    {
        auto &r = start();
        QVERIFY(_x.waitWindowOf(r.proc.processId()));
        QCOMPARE(testsupport::simctl(r, {"set", "local", "allow-monitor-switch-main-toolbar", "Y"}), 0);
        QCOMPARE(testsupport::simctl(r, {"set", "local", "allow-monitor-switch-min-toolbar", "Y"}), 0);
        QCOMPARE(testsupport::simctl(r, {"set", "peer", QString(kPeer) + "/collapse_toolbar", "Y"}), 0);
        const qint64 child = connectPeer(r);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        const QByteArray bar = "[toolbar] {";
        const char *key = "Switch display (handle)";
        QVERIFY2(testsupport::X11Display::waitFor([&] {
                     const auto j = logged(child, bar);
                     return j && j->value("collapsed", false) && at(child, bar, key).has_value();
                 }),
                 "no monitor switch in the collapsed toolbar's handle");
        QVERIFY(testsupport::X11Display::waitFor([&] { return displayPainted(_x.grab(w)) == 0; }, 10000));
        QTest::qWait(500);
        QVERIFY(_x.click(w, *at(child, bar, key)));
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return !testsupport::callsOf(r, "session_switch_display", child).isEmpty(); }));
        QCOMPARE(QString::fromStdString(
                     testsupport::callsOf(r, "session_switch_display", child).last()["args"]["value"].dump()),
                 QStringLiteral("[1]"));
        QVERIFY2(testsupport::X11Display::waitFor([&] { return displayPainted(_x.grab(w)) == 1; }, 10000),
                 "the window does not paint display 2 after the switch");
        shot(QStringLiteral("minimised-monitor-switch.png"));
        // Still collapsed; the next press wraps round to the first display.
        QVERIFY(logged(child, bar)->value("collapsed", false));
        QTest::qWait(300);
        QVERIFY(_x.click(w, *at(child, bar, key)));
        QVERIFY(testsupport::X11Display::waitFor([&] {
            const auto c = testsupport::callsOf(r, "session_switch_display", child);
            return c.size() >= 2 && c.last()["args"]["value"].dump() == "[0]";
        }));
        QVERIFY(testsupport::X11Display::waitFor([&] { return displayPainted(_x.grab(w)) == 0; }, 10000));
    }

    void macPeerAsksForTheKeyboardType()
    {
        Json world;
        world["peers"][kPeer] = {{"platform", "Mac OS"}, {"version", "1.3.0"}};
        auto &r = start(world);
        QVERIFY(_x.waitWindowOf(r.proc.processId()));
        const qint64 child = connectPeer(r);
        QVERIFY(child);
        const XWindow w = _x.waitWindowOf(child);
        QVERIFY(w);
        const QByteArray tag = "[kb layout chooser] {";
        QVERIFY2(testsupport::X11Display::waitFor([&] { return at(child, tag, "Not ISO").has_value(); }, 30000),
                 "no keyboard type chooser at the first picture");
        QVERIFY(_x.click(w, *at(child, tag, "Not ISO")));
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return !testsupport::callsOf(r, "set_local_kb_layout_type", child).isEmpty(); }));
        QCOMPARE(testsupport::callsOf(r, "set_local_kb_layout_type", child).last()["args"].value("kbLayoutType", ""),
                 std::string("Not ISO"));
        shot(QStringLiteral("kb-layout-chooser.png"));
    }
};

QTEST_MAIN(TestE2eX11DisplayMenu)
#include "tst_e2e_x11_display_menu.moc"
