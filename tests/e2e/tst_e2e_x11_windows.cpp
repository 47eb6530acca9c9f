// The main window on a private X display, used as a person would: its title, moving it, closing
// it with its own close button (which ends the program after saving where it was), and where it
// opens next time, including from a stored place that no screen shows any more.
#include "support/e2e_support.h"
#include "support/x11_driver.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
using testsupport::XWindow;

class TestE2eX11Windows : public QObject {
    Q_OBJECT

    testsupport::X11Display _x;
    std::unique_ptr<testsupport::ProgramRun> _run;

    testsupport::ProgramRun &prepare()
    {
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        _run->env.insert("QT_LOGGING_RULES", "velmoran.closing.debug=true;velmoran.windowposition.debug=true");
        _x.applyTo(*_run);
        return *_run;
    }
    static QString storeFile(const testsupport::ProgramRun &r)
    {
        return r.dir.path() + QStringLiteral("/config/velmoran-sim/fluxen.json");
    }
    static Json storedFrame(const testsupport::ProgramRun &r)
    {
        QFile f(storeFile(r));
        if (!f.open(QIODevice::ReadOnly))
            return Json::object();
        const Json store = Json::parse(f.readAll().toStdString(), nullptr, false);
        if (!store.is_object() || !store.contains("wm_Main") || !store["wm_Main"].is_string())
            return Json::object();
        const Json frame = Json::parse(store["wm_Main"].get<std::string>(), nullptr, false);
        return frame.is_object() ? frame : Json::object();
    }

private slots:
    void initTestCase()
    {
        VM_START_X11_CASE(_x);
    }
    void cleanup() { testsupport::finishX11Case(_x, _run); }
    void cleanupTestCase() { _x.stop(); }

    // A core that cannot start (its service binary fails at once) gets a box saying why; closing
    // it ends the program with a failure instead of a window that waits for ever.
    void coreThatCannotStartIsShown()
    {
        auto &r = prepare();
        r.env.insert(QStringLiteral("VELMORAN_SIMCORE_BIN"), QStringLiteral("/bin/false"));
        r.proc.setProcessEnvironment(r.env);
        r.proc.start(testsupport::programPath(), QStringList());
        const XWindow box = _x.waitWindowOf(r.proc.processId(), 90000);
        QVERIFY2(box, "no box came");
        QCOMPARE(_x.windowName(box), QStringLiteral("Velmoran"));
        QVERIFY(_x.key(box, QStringLiteral("Return")));
        QVERIFY2(r.proc.waitForFinished(30000), "the program did not end");
        QCOMPARE(r.proc.exitCode(), 1);
        QVERIFY(QString::fromLocal8Bit(r.proc.readAll()).contains(QStringLiteral("velmoran: initialize failed: ")));
    }

    // Moved, closed with its button, started again: the window opens where it was left.
    void movedMainWindowReopensThere()
    {
        auto &r = prepare();
        r.proc.start(testsupport::programPath(), QStringList());
        XWindow w = _x.waitWindowOf(r.proc.processId());
        QVERIFY2(w, "the main window did not show");
        QCOMPARE(_x.windowName(w), QStringLiteral("Velmoran"));
        // Without a stored place it opens centred on the screen.
        QTRY_COMPARE_WITH_TIMEOUT(_x.geometry(w), QRect(320, 240, 1280, 720), 10000);

        QVERIFY(_x.move(w, QPoint(123, 145)));
        QTRY_COMPARE_WITH_TIMEOUT(_x.geometry(w).topLeft(), QPoint(123, 145), 10000);
        // Closed at once, while the move's own delayed save is still pending: the close saves it.
        QVERIFY(_x.click(w, testsupport::windowCloseButton(_x.geometry(w))));
        // The last window closed: the program saves and ends.
        QVERIFY2(r.proc.waitForFinished(30000), "the program did not end");
        QCOMPARE(r.proc.exitStatus(), QProcess::NormalExit);
        const Json saved = storedFrame(r);
        QVERIFY2(!saved.empty(), "no stored frame");
        QCOMPARE(saved.value("offsetWidth", -1.0), 123.0);
        QCOMPARE(saved.value("offsetHeight", -1.0), 145.0);

        r.proc.start(testsupport::programPath(), QStringList());
        w = _x.waitWindowOf(r.proc.processId());
        QVERIFY2(w, "the main window did not show again");
        QTRY_COMPARE_WITH_TIMEOUT(_x.geometry(w), QRect(123, 145, 1280, 720), 10000);
    }

    // A stored frame that no screen shows (well enough) is corrected when the window opens.
    void storedFrameCorrected_data()
    {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QRect>("shown");
        const QRect centred(320, 240, 1280, 720);
        QTest::newRow("far left") << QRect(-5000, 100, 1280, 720) << centred;
        QTest::newRow("below the screen") << QRect(100, 5000, 1280, 720) << centred;
        // The screen is 1920 wide: 5 pixels of the window are too few to keep it there, 15 are enough.
        QTest::newRow("5 px showing") << QRect(1915, 100, 1280, 720) << centred;
        QTest::newRow("15 px showing") << QRect(1905, 100, 1280, 720) << QRect(1905, 100, 1280, 720);
        QTest::newRow("sizes out of range") << QRect(10, 20, 7000, 0) << QRect(10, 20, 1280, 720);
    }
    void storedFrameCorrected()
    {
        QFETCH(QRect, stored);
        QFETCH(QRect, shown);
        auto &r = prepare();
        Json frame = Json::object();
        frame["width"] = double(stored.width());
        frame["height"] = double(stored.height());
        frame["offsetWidth"] = double(stored.x());
        frame["offsetHeight"] = double(stored.y());
        frame["isMaximized"] = false;
        frame["isFullscreen"] = false;
        Json store = Json::object();
        store["wm_Main"] = frame.dump();
        QVERIFY(QDir(r.dir.path()).mkpath(QStringLiteral("config/velmoran-sim")));
        QFile f(storeFile(r));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(store.dump(1)));
        f.close();

        r.proc.start(testsupport::programPath(), QStringList());
        const XWindow w = _x.waitWindowOf(r.proc.processId());
        QVERIFY2(w, "the main window did not show");
        QTRY_COMPARE_WITH_TIMEOUT(_x.geometry(w), shown, 10000);
    }

    // The main window takes the stored theme: its page is dark or light as stored.
    void mainWindowTakesStoredTheme_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << "dark" << true;
        QTest::newRow("light") << "light" << false;
    }
    void mainWindowTakesStoredTheme()
    {
        QFETCH(QString, theme);
        QFETCH(bool, dark);
        auto &r = prepare();
        QVERIFY(QDir(r.dir.path()).mkpath(QStringLiteral("config/velmoran-sim")));
        QFile f(r.dir.path() + QStringLiteral("/config/velmoran-sim/local.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(Json::object({{"theme", theme.toStdString()}}).dump()));
        f.close();

        r.proc.start(testsupport::programPath(), QStringList());
        const XWindow w = _x.waitWindowOf(r.proc.processId());
        QVERIFY2(w, "the main window did not show");
        // Most of the window is its background: the median lightness of a grid of samples.
        double median = -1;
        QImage shot;
        testsupport::X11Display::waitFor(
            [&] {
                shot = _x.grab(w);
                if (shot.isNull() || shot.width() < 200 || shot.height() < 200)
                    return shot.isNull();
                std::vector<int> light;
                for (int y = 40; y < shot.height() - 20; y += 30)
                    for (int x = 20; x < shot.width() - 20; x += 30)
                        light.push_back(shot.pixelColor(x, y).lightness());
                std::nth_element(light.begin(), light.begin() + light.size() / 2, light.end());
                median = light[light.size() / 2];
                return dark ? median < 90 : median > 170;
            },
            15000);
        if (shot.isNull())
            QSKIP("ImageMagick's import is missing: the picture is not checked");
        const QString shots = qEnvironmentVariable("VELMORAN_SCREENSHOT_DIR");
        if (!shots.isEmpty())
            shot.save(shots + "/main_" + theme + ".png");
        QVERIFY2(dark ? median < 90 : median > 170, qPrintable(QStringLiteral("median lightness %1").arg(median)));
    }
};

QTEST_MAIN(TestE2eX11Windows)
#include "tst_e2e_x11_windows.moc"
