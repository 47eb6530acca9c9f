// The home page on a real X display, used as a person uses it: type an ID into the connect
// box, open the more menu with the mouse and choose "Terminal (beta)" with the keyboard; a
// terminal window for that peer opens (its own process, starting the core as a terminal).
#include "support/e2e_support.h"
#include "support/x11_driver.h"

#include <QtTest>

using testsupport::XWindow;
using Json = nlohmann::ordered_json;

class TstE2eX11Home : public QObject {
    Q_OBJECT
    testsupport::X11Display _x;
    std::unique_ptr<testsupport::ProgramRun> _run;

private slots:
    void initTestCase()
    {
        QString why;
        bool failed = false;
        if (!testsupport::startX11Case(_x, &why, &failed)) {
            if (failed)
                QFAIL(qPrintable(why));
            QSKIP(qPrintable(why));
        }
    }
    void cleanup() { testsupport::finishX11Case(_x, _run); }
    void cleanupTestCase() { _x.stop(); }

    void moreMenuOpensATerminal()
    {
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        _x.applyTo(*_run);
        _run->proc.start(testsupport::programPath(), QStringList());
        const XWindow w = _x.waitWindowOf(_run->proc.processId());
        QVERIFY2(w, "the main window did not show");
        QTRY_COMPARE_WITH_TIMEOUT(_x.geometry(w).size(), QSize(1280, 720), 10000);
        // Under the title bar: the 200-wide left pane, then the connect box with its field and,
        // under the field's right end, Connect and the more button.
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return !testsupport::callsOf(*_run, "main_get_last_remote_id").isEmpty(); }, 20000));
        QTest::qWait(500);
        QVERIFY(_x.click(w, QPoint(403, 118)));
        QTest::qWait(300);
        QVERIFY(_x.xdotool({"type", "--delay", "30", "555 666 777"}));
        QTest::qWait(300);
        QVERIFY(_x.key(w, "Escape")); // the proposals popup, if any
        QVERIFY(_x.click(w, QPoint(549, 160)));
        QTest::qWait(700);
        QVERIFY(_x.xdotool({"key", "--delay", "80", "Down", "Down", "Down", "Return"}));
        // The terminal window: a process of its own that starts the core as a terminal for the peer.
        const bool opened = testsupport::waitForCall(
            *_run,
            [](const Json &j) {
                return j.value("app", "").rfind("terminal", 0) == 0 && j.value("fn", "") == "session_add_sync"
                       && j["args"].value("id", "") == "555666777" && j["args"].value("isTerminal", false);
            },
            30000);
        if (!opened)
            _x.saveScreen(QStringLiteral("home-more-menu"));
        QVERIFY2(opened, "no terminal session for the typed ID");
        for (const auto &j : testsupport::readCallLog(_run->log))
            if (j.value("fn", "") == "session_add_sync" && j["args"].value("id", "") == "555666777")
                QVERIFY2(j.value("app", "").rfind("terminal", 0) == 0, "another kind of window opened");
    }
};

QTEST_MAIN(TstE2eX11Home)
#include "tst_e2e_x11_home.moc"
