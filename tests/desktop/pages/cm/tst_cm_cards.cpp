// The connection manager's client cards as the controlled side's user sees them: the header,
// the permission tiles and the control panel's buttons by client kind, state, approve mode and
// elevation offer; what each button and tile asks of the core; and the rows of a file client's
// action log. Clients, their states and their file records all come from the stand-in core, so
// nothing here is a record written to suit our own decoder.
#include "app/app.h"
#include "app/cm_window.h"
#include "common/theme.h"
#include "desktop/pages/cm/server_page.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "models/cm/chat_model.h"
#include "models/cm/cm_file_model.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "support/e2e_support.h"
#include "support/test_support.h"
#include "utils/wait_for.h"

#include <QAccessible>
#include <QFile>
#include <QScopeGuard>
#include <QLabel>
#include <QListView>
#include <QTextDocument>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <algorithm>

using namespace vm;

namespace {
QString logPath() { return testsupport::tempDir() + QStringLiteral("/cm-cards-sim.log"); }
QString worldPath() { return testsupport::tempDir() + QStringLiteral("/cm-cards-world.json"); }

QString ctl(const QStringList &args)
{
    QProcess p;
    p.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The world of a case: whether the core can elevate, the privacy-mode implementations, and
// the built-in option that decides whether permissions can change in the card.
void writeWorld(bool canElevate, bool privacy, const QString &permChange)
{
    Json w = {{"cm", {{"can_elevate", canElevate}}},
              {"privacy_mode_impls", privacy ? Json::array({Json::array({"privacy_mode_impl_mag", "Screen magnifier"})}) : Json::array()},
              {"options", {{"buildin", {{"enable-perm-change-in-accept-window", permChange.toStdString()}}}}},
              {"audio_loopback", false}};
    QFile f(worldPath());
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QByteArray::fromStdString(w.dump()));
    f.close();
    ctl({"reload"});
}

ServerModel &sm() { return gFFI().serverModel; }

Json listed(int id)
{
    const Json list = Json::parse(ctl({"client", "list"}).toStdString(), nullptr, false);
    if (list.is_array())
        for (const auto &c : list)
            if (c.value("id", -1) == id)
                return c;
    return nullptr;
}

// The calls of `fn` in the stand-in's log since `from` (an index into the log).
QList<testsupport::LogEntry> callsSince(qsizetype from, const char *fn)
{
    QList<testsupport::LogEntry> out;
    const auto all = testsupport::readCallLog(logPath());
    for (qsizetype i = from; i < all.size(); ++i)
        if (all[i].value("fn", "") == fn)
            out << all[i];
    return out;
}
qsizetype logSize() { return testsupport::readCallLog(logPath()).size(); }

// Whether a logged call has exactly these arguments (the id placeholder "ID" is the client's).
bool hasArgs(const testsupport::LogEntry &call, QString expected, int id)
{
    expected.replace(QStringLiteral("\"ID\""), QString::number(id));
    const Json want = Json::parse(expected.toStdString());
    const Json &got = call.contains("args") ? call["args"] : Json();
    if (!got.is_object() || got.size() != want.size())
        return false;
    for (auto it = want.begin(); it != want.end(); ++it)
        if (!got.contains(it.key()) || got[it.key()] != it.value())
            return false;
    return true;
}

struct FakeWindow {
    QStringList calls;
    void install()
    {
        auto &o = cmWindowOps();
        o.opacity = [] { return 1.0; };
        o.setOpacity = [](double) {};
        o.show = [] {};
        o.focus = [] {};
        o.minimize = [this] { calls << QStringLiteral("minimize"); };
        o.hide = [] {};
        o.close = [this] { calls << QStringLiteral("close"); };
        o.isMinimized = [] { return false; };
        o.setAlwaysOnTop = [](bool) {};
        o.sizeAndAlign = [](QSize) {};
    }
};

// The shown widgets of the card whose object names start with `prefix`, in reading order
// (top to bottom, then left to right), by the rest of their names.
QStringList shownNamed(QWidget *root, const QString &prefix)
{
    QList<QWidget *> found;
    for (QWidget *w : root->findChildren<QWidget *>())
        if (w->objectName().startsWith(prefix) && w->isVisible())
            found << w;
    std::sort(found.begin(), found.end(), [root](QWidget *a, QWidget *b) {
        const QPoint pa = a->mapTo(root, QPoint(0, 0)), pb = b->mapTo(root, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QStringList names;
    for (QWidget *w : found)
        names << w->objectName().mid(prefix.size());
    return names;
}

template <class T>
T *shown(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

// The tool tip of the shown button `name`; empty while there is none.
QString tipOf(QWidget *root, const QString &name)
{
    const QPushButton *b = shown<QPushButton>(root, name);
    return b ? b->toolTip() : QString();
}

// One client in a state, through the stand-in: "waiting", "accepted", "ended", "waiting left",
// "incoming call", "in call", "from switch".
int makeClient(const QString &kind, const QString &state, const QString &name = QStringLiteral("Alice"))
{
    QStringList args {"client", "add", "--kind", kind, "--name", name};
    if (!state.startsWith(QLatin1String("waiting")))
        args << "--authorized";
    if (state == QLatin1String("from switch"))
        args << "--from-switch";
    const int id = ctl(args).toInt();
    if (!QTest::qWaitFor([id] { return sm().clientById(id) != nullptr; }, 5000))
        return -1;
    const auto c = sm().clientById(id);
    if (state == QLatin1String("ended") || state == QLatin1String("waiting left")) {
        ctl({"client", "leave", QString::number(id)});
        if (!QTest::qWaitFor([c] { return c->disconnected; }, 5000))
            return -1;
    }
    if (state.endsWith(QLatin1String("call"))) {
        ctl({"client", "call", QString::number(id)});
        if (!QTest::qWaitFor([c] { return c->incomingVoiceCall; }, 5000))
            return -1;
    }
    if (state == QLatin1String("in call")) {
        vm::waitFor(bind().cmHandleIncomingVoiceCall(id, true));
        if (!QTest::qWaitFor([c] { return c->inVoiceCall; }, 5000))
            return -1;
    }
    // The accepted client's minimise timer is the pointer's business, not this test's.
    sm().cancelCmHiddenTimers();
    return id;
}

// Elevation as the core offers it: 0 not at all, 1 offered, 2 asked for by the core but not
// possible on this machine.
void setElevation(int offer)
{
    writeWorld(offer == 1, false, QString());
    ctl({"client", "elevation", offer == 0 ? "off" : "on"});
    QVERIFY2(QTest::qWaitFor([offer] { return sm().showElevation == (offer != 0); }, 5000),
             "the connection manager never took the stand-in's elevation offer");
}

void setApproveMode(const QString &mode)
{
    ctl({"set", "main", "approve-mode", mode});
    vm::waitFor(sm().updatePasswordModel());
}

QColor pixelAt(QWidget *root, QWidget *w, QPoint at)
{
    const QImage img = root->grab().toImage();
    const qreal dpr = img.devicePixelRatio();
    const QPoint p = w->mapTo(root, at) * dpr;
    return img.pixelColor(p);
}

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 4 && std::abs(a.green() - b.green()) <= 4 && std::abs(a.blue() - b.blue()) <= 4;
}

// What a shown label leaves out of its text, as a person would read it off the screen; empty
// when the painted text is whole. A wrapping label may break between words, never inside one,
// unless it must show its text on one line.
QString cutOf(const QLabel *l, bool oneLine = false)
{
    const QFontMetrics fm(l->font());
    const QRect room = l->contentsRect().marginsRemoved(QMargins(l->margin(), l->margin(), l->margin(), l->margin()));
    const int flags = int(l->alignment()) | (l->wordWrap() ? int(Qt::TextWordWrap) : 0);
    const QRect need = fm.boundingRect(room, flags, l->text());
    QStringList cut;
    if (l->wordWrap() && !oneLine) {
        for (const QString &word : l->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (fm.horizontalAdvance(word) > room.width())
                cut << QStringLiteral("\"%1\" is %2 px in %3 px").arg(word).arg(fm.horizontalAdvance(word)).arg(room.width());
    } else if (fm.horizontalAdvance(l->text()) > room.width()) {
        cut << QStringLiteral("%1 px in %2 px").arg(fm.horizontalAdvance(l->text())).arg(room.width());
    }
    if (need.height() > room.height())
        cut << QStringLiteral("%1 px high in %2 px").arg(need.height()).arg(room.height());
    return cut.isEmpty() ? QString() : l->objectName() + QStringLiteral(" \"") + l->text() + QStringLiteral("\": ") + cut.join(", ");
}

QColor blend(const QColor &over, qreal alpha, const QColor &under)
{
    return QColor(int(std::lround(over.red() * alpha + under.red() * (1 - alpha))),
                  int(std::lround(over.green() * alpha + under.green() * (1 - alpha))),
                  int(std::lround(over.blue() * alpha + under.blue() * (1 - alpha))));
}
} // namespace

class TstCmCards : public QObject {
    Q_OBJECT
    FakeWindow _win;
    DesktopServerPage *_page = nullptr;

    std::unique_ptr<QWidget> card(int id, int width = 300)
    {
        std::unique_ptr<QWidget> c(buildConnectionCard(sm().clientById(id)));
        c->resize(width, 490);
        c->show();
        QTest::qWait(50);
        return c;
    }
    // Clicks a shown control of the card and lets the click gate and the core answer.
    static bool press(QWidget *root, const QString &name)
    {
        auto *b = shown<QPushButton>(root, name);
        if (!b)
            return false;
        b->click();
        QTest::qWait(400);
        return true;
    }

private slots:
    void initTestCase()
    {
        qputenv("VELMORAN_SIM_LOG", logPath().toUtf8());
        writeWorld(false, false, QString());
        qputenv("VELMORAN_SIM_WORLD", worldPath().toUtf8());
        currentDesktopType = DesktopType::cm;
        vm::waitFor(platformFFI().init(QStringLiteral("cm")));
        initGlobalFFI();
        gFFI().serverModel.stopTimer();
        _win.install();
        // The window's page: the tabs, each with its card, and the side page with the log.
        _page = new DesktopServerPage;
        _page->resize(700, 490);
        _page->show();
        vm::waitFor(showCmWindow(true));
    }
    void cleanupTestCase()
    {
        delete _page;
        testsupport::letEndingsRun();
    }
    void init()
    {
        // Every case starts with no client, in the core and in the model.
        const Json list = Json::parse(ctl({"client", "list"}).toStdString(), nullptr, false);
        if (list.is_array())
            for (const auto &c : list)
                ctl({"client", "drop", QString::number(c["id"].get<int>())});
        vm::waitFor(sm().updateClientState());
        writeWorld(false, false, QString());
        setApproveMode(QString());
        ctl({"client", "elevation", "off"});
        QVERIFY2(QTest::qWaitFor([] { return !sm().showElevation; }, 5000),
                 "the connection manager still offers elevation");
        ctl({"client", "click-remote", "-100000"});
        ctl({"set", "local", "allow-remote-cm-modification", ""});
        ctl({"delay", "cm_switch_permission", "0"});
        _win.calls.clear();
    }

    // Which header lines, board and buttons a card shows, by the client's kind and state, the
    // approve mode and the core's elevation offer.
    void forms_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("approve");
        QTest::addColumn<int>("elevation");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kindLines");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("board");
        QTest::addColumn<bool>("sideButton");
        QTest::addColumn<QStringList>("buttons");
        const QString wait = QStringLiteral("Request access to your device...");
        const QString on = QStringLiteral("Connected"), off = QStringLiteral("Disconnected");
        using L = QStringList;
        // Waiting.
        QTest::newRow("remote waiting") << "remote" << "waiting" << "" << 0 << "Alice" << "" << wait << true << false << L {"Accept", "Cancel"};
        QTest::newRow("remote waiting, click, elevation")
            << "remote" << "waiting" << "click" << 1 << "Alice" << "" << wait << true << false << L {"Accept and Elevate", "Accept", "Cancel"};
        QTest::newRow("remote waiting, password, elevation")
            << "remote" << "waiting" << "password" << 1 << "Alice" << "" << wait << true << false << L {"Cancel"};
        QTest::newRow("remote waiting, elevation asked but impossible")
            << "remote" << "waiting" << "" << 2 << "Alice" << "" << wait << true << false << L {"Accept", "Cancel"};
        QTest::newRow("file waiting, elevation")
            << "file" << "waiting" << "click" << 1 << "Alice" << "File Transfer" << wait << false << false << L {"Accept", "Cancel"};
        QTest::newRow("camera waiting, password")
            << "camera" << "waiting" << "password" << 0 << "Alice" << "View Camera" << wait << true << false << L {"Cancel"};
        QTest::newRow("terminal waiting")
            << "terminal" << "waiting" << "click" << 0 << "Alice" << "Terminal" << wait << false << false << L {"Accept", "Cancel"};
        QTest::newRow("waiting, then left") << "remote" << "waiting left" << "" << 0 << "Alice" << "" << wait << false << false << L {"Accept", "Cancel"};
        // Accepted.
        QTest::newRow("remote accepted") << "remote" << "accepted" << "" << 0 << "Alice" << "" << on << true << true << L {"Disconnect"};
        QTest::newRow("remote accepted, elevation") << "remote" << "accepted" << "" << 1 << "Alice" << "" << on << true << true << L {"Elevate", "Disconnect"};
        QTest::newRow("remote accepted, password, elevation")
            << "remote" << "accepted" << "password" << 1 << "Alice" << "" << on << true << true << L {"Elevate", "Disconnect"};
        QTest::newRow("camera accepted, elevation")
            << "camera" << "accepted" << "" << 1 << "Alice" << "View Camera" << on << true << true << L {"Disconnect"};
        QTest::newRow("file accepted") << "file" << "accepted" << "" << 0 << "Alice" << "File Transfer" << on << false << true << L {"Disconnect"};
        QTest::newRow("terminal accepted") << "terminal" << "accepted" << "" << 0 << "Alice" << "Terminal" << on << false << false << L {"Disconnect"};
        QTest::newRow("port forward accepted")
            << "port-forward=10.0.0.1:22" << "accepted" << "" << 1 << "Alice" << "Port Forward: 10.0.0.1:22" << on << false << false << L {"Disconnect"};
        QTest::newRow("from switch") << "remote" << "from switch" << "" << 0 << "Alice" << "" << on << true << true << L {"Switch Sides", "Disconnect"};
        QTest::newRow("incoming call") << "remote" << "incoming call" << "" << 0 << "Alice" << "" << on << true << true << L {"Accept", "Dismiss", "Disconnect"};
        QTest::newRow("in call") << "remote" << "in call" << "" << 0 << "Alice" << "" << on << true << true << L {"Audio input", "Stop voice call", "Disconnect"};
        QTest::newRow("in call, elevation")
            << "remote" << "in call" << "" << 1 << "Alice" << "" << on << true << true << L {"Audio input", "Stop voice call", "Elevate", "Disconnect"};
        QTest::newRow("empty name") << "remote" << "accepted" << "" << 0 << "" << "" << on << true << true << L {"Disconnect"};
        // Ended.
        QTest::newRow("remote ended, elevation") << "remote" << "ended" << "" << 1 << "Alice" << "" << off << false << true << L {"Close"};
        QTest::newRow("camera ended") << "camera" << "ended" << "password" << 0 << "Alice" << "View Camera" << off << false << true << L {"Close"};
        QTest::newRow("file ended") << "file" << "ended" << "" << 0 << "Alice" << "File Transfer" << off << false << true << L {"Close"};
        QTest::newRow("remote ended, longer name") << "remote" << "ended" << "" << 0 << "Alice Example" << "" << off << false << true << L {"Close"};
    }
    void forms()
    {
        QFETCH(QString, kind);
        QFETCH(QString, state);
        QFETCH(QString, approve);
        QFETCH(int, elevation);
        QFETCH(QString, name);
        QFETCH(QString, kindLines);
        QFETCH(QString, status);
        QFETCH(bool, board);
        QFETCH(bool, sideButton);
        QFETCH(QStringList, buttons);
        setApproveMode(approve);
        setElevation(elevation);
        const int id = makeClient(kind, state, name);
        QVERIFY(id > 0);
        auto c = card(id);
        QTRY_COMPARE(shownNamed(c.get(), QStringLiteral("cmButton_")), buttons);
        QStringList lines;
        for (const QString &n : shownNamed(c.get(), QStringLiteral("kind")))
            lines << shown<QLabel>(c.get(), QStringLiteral("kind") + n)->text();
        QCOMPARE(lines.join(QLatin1Char('|')), kindLines);
        QCOMPARE(shown<QLabel>(c.get(), "clientStatus")->text(), status);
        QCOMPARE(shown<QLabel>(c.get(), "clientId")->text(), QStringLiteral("(") + sm().clientById(id)->peerId + QStringLiteral(")"));
        QCOMPARE(shown<QWidget>(c.get(), "privilegeBoard") != nullptr, board);
        QCOMPARE(shown<QWidget>(c.get(), "sidePageButton") != nullptr, sideButton);
        // The connection clock runs for an accepted client only, and stops once it has ended.
        auto *clock = shown<QLabel>(c.get(), "clientClock");
        QCOMPARE(clock != nullptr, state != QLatin1String("waiting") && state != QLatin1String("waiting left"));
        if (clock) {
            const QString before = clock->text();
            if (state == QLatin1String("ended")) {
                QTest::qWait(1100);
                QCOMPARE(clock->text(), before);
            } else {
                // It ticks each second; a loaded machine may deliver the tick late.
                QTRY_VERIFY_WITH_TIMEOUT(clock->text() != before, 10000);
            }
        }
        if (auto *initial = shown<QLabel>(c.get(), "initialAvatar"))
            QCOMPARE(initial->text(), name.isEmpty() ? QStringLiteral("?") : name.left(1));
        else
            QFAIL("no initial avatar for a client without a picture");
        // Every line under the name reads whole, at the panel's widest and narrowest.
        for (const int width : {300, 250}) {
            auto narrow = card(id, width);
            // The name too: scaled down to its room, not cut.
            QStringList lines {QStringLiteral("clientName"), QStringLiteral("clientStatus"), QStringLiteral("clientId"), QStringLiteral("clientClock")};
            for (const QString &n : shownNamed(narrow.get(), QStringLiteral("kind")))
                lines << QStringLiteral("kind") + n;
            for (const QString &n : lines)
                if (auto *l = shown<QLabel>(narrow.get(), n)) {
                    QVERIFY2(cutOf(l, true).isEmpty(), qPrintable(QStringLiteral("at %1 px: ").arg(width) + cutOf(l, true)));
                    if (n == QLatin1String("clientName"))
                        QVERIFY2(l->text() == name, qPrintable(QStringLiteral("at %1: \"%2\" in %3 px at %4 px, wants %5").arg(width).arg(l->text()).arg(l->contentsRect().width()).arg(l->font().pixelSize()).arg(QFontMetrics(l->font()).horizontalAdvance(name))));
                }
        }
    }

    // What each button asks of the core, what the card shows afterwards, and whether the window
    // went out of the way.
    void actions_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("elevation");
        QTest::addColumn<int>("others");       // other clients listed beside it
        QTest::addColumn<bool>("remoteClick"); // the core saw a remote click just now
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("calls"); // "fn args" with "ID" for the client's id
        QTest::addColumn<QString>("core");      // "key=value" of the core's record afterwards, or "gone"
        QTest::addColumn<QStringList>("after"); // buttons afterwards ("gone": the client left the model)
        QTest::addColumn<QStringList>("window");
        using L = QStringList;
        QTest::newRow("accept") << "remote" << "waiting" << 0 << 0 << false << "Accept"
                                << L {R"(cm_login_res {"connId":"ID","res":true})"} << "authorized=true" << L {"Disconnect"} << L {"minimize"};
        QTest::newRow("accept right after a remote click")
            << "remote" << "waiting" << 0 << 0 << true << "Accept" << L {} << "authorized=false" << L {"Accept", "Cancel"} << L {};
        QTest::newRow("accept and elevate")
            << "remote" << "waiting" << 1 << 0 << false << "Accept and Elevate"
            << L {R"(cm_login_res {"connId":"ID","res":true})", R"(cm_elevate_portable {"connId":"ID"})"} << "elevations=1"
            << L {"Disconnect"} << L {"minimize"};
        QTest::newRow("cancel") << "file" << "waiting" << 0 << 1 << false << "Cancel" << L {R"(cm_close_connection {"connId":"ID"})"} << "gone"
                                << L {"gone"} << L {};
        QTest::newRow("disconnect") << "camera" << "accepted" << 0 << 1 << false << "Disconnect"
                                    << L {R"(cm_close_connection {"connId":"ID"})"} << "gone" << L {"gone"} << L {};
        QTest::newRow("accept through accessibility") << "remote" << "waiting" << 0 << 0 << false << "a11y:Accept"
                                                      << L {R"(cm_login_res {"connId":"ID","res":true})"} << "authorized=true"
                                                      << L {"Disconnect"} << L {"minimize"};
        QTest::newRow("accept through accessibility right after a remote click")
            << "remote" << "waiting" << 0 << 0 << true << "a11y:Accept" << L {} << "authorized=false" << L {"Accept", "Cancel"} << L {};
        QTest::newRow("disconnect right after a remote click")
            << "remote" << "accepted" << 0 << 0 << true << "Disconnect" << L {} << "authorized=true" << L {"Disconnect"} << L {};
        QTest::newRow("elevate") << "remote" << "accepted" << 1 << 0 << false << "Elevate" << L {R"(cm_elevate_portable {"connId":"ID"})"}
                                 << "elevations=1" << L {"Disconnect"} << L {"minimize"};
        QTest::newRow("switch sides") << "remote" << "from switch" << 0 << 0 << false << "Switch Sides"
                                      << L {R"(cm_switch_back {"connId":"ID"})"} << "switch_backs=1" << L {"Switch Sides", "Disconnect"} << L {};
        QTest::newRow("take the call") << "remote" << "incoming call" << 0 << 0 << false << "Accept"
                                       << L {R"(cm_handle_incoming_voice_call {"id":"ID","accept":true})"} << "in_voice_call=true"
                                       << L {"Audio input", "Stop voice call", "Disconnect"} << L {};
        QTest::newRow("dismiss the call") << "remote" << "incoming call" << 0 << 0 << false << "Dismiss"
                                          << L {R"(cm_handle_incoming_voice_call {"id":"ID","accept":false})"} << "incoming_voice_call=false"
                                          << L {"Disconnect"} << L {};
        QTest::newRow("stop the call") << "remote" << "in call" << 0 << 0 << false << "Stop voice call"
                                       << L {R"(cm_close_voice_call {"id":"ID"})"} << "in_voice_call=false" << L {"Disconnect"} << L {};
        QTest::newRow("close the last ended")
            << "remote" << "ended" << 0 << 0 << false << "Close"
            << L {R"(cm_remove_disconnected_connection {"connId":"ID"})", R"(cm_get_clients_length {})"} << "gone" << L {"gone"} << L {"close"};
        QTest::newRow("close an ended one of two")
            << "file" << "ended" << 0 << 1 << false << "Close"
            << L {R"(cm_remove_disconnected_connection {"connId":"ID"})", R"(cm_get_clients_length {})"} << "gone" << L {"gone"} << L {};
    }
    void actions()
    {
        QFETCH(QString, kind);
        QFETCH(QString, state);
        QFETCH(int, elevation);
        QFETCH(int, others);
        QFETCH(bool, remoteClick);
        QFETCH(QString, button);
        QFETCH(QStringList, calls);
        QFETCH(QString, core);
        QFETCH(QStringList, after);
        QFETCH(QStringList, window);
        // "a11y:" presses the button the way assistive technology does, not with the mouse.
        const bool a11y = button.startsWith(QLatin1String("a11y:"));
        if (a11y)
            button = button.mid(5);
        setElevation(elevation);
        for (int i = 0; i < others; ++i)
            makeClient(QStringLiteral("remote"), QStringLiteral("accepted"), QStringLiteral("Other"));
        const int id = makeClient(kind, state);
        QVERIFY(id > 0);
        auto c = card(id);
        QTRY_VERIFY(shown<QPushButton>(c.get(), QStringLiteral("cmButton_") + button));
        _win.calls.clear();
        const qsizetype from = logSize();
        if (remoteClick)
            // As seen by the core after our click: 5 s after the moment it is set, so that the press
            // below still comes before it on a machine so loaded that the press takes seconds.
            ctl({"client", "click-remote", "5000"});
        if (a11y) {
            auto *b = shown<QPushButton>(c.get(), QStringLiteral("cmButton_") + button);
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(b);
            QVERIFY(iface && iface->actionInterface());
            iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QTest::qWait(400);
        } else {
            QVERIFY(press(c.get(), QStringLiteral("cmButton_") + button));
        }
        // Each expected call, in order, with exactly its arguments; a dropped click sends none.
        const QStringList watched {"cm_login_res", "cm_elevate_portable", "cm_close_connection", "cm_switch_back",
                                   "cm_handle_incoming_voice_call", "cm_close_voice_call", "cm_remove_disconnected_connection",
                                   "cm_get_clients_length"};
        QList<testsupport::LogEntry> made;
        const auto collect = [&] {
            made.clear();
            for (const auto &e : testsupport::readCallLog(logPath()).mid(from))
                if (watched.contains(QString::fromStdString(e.value("fn", ""))))
                    made << e;
            return made.size() >= calls.size();
        };
        QVERIFY(QTest::qWaitFor(collect, 5000));
        QTest::qWait(200);
        collect();
        QCOMPARE(made.size(), calls.size());
        for (int i = 0; i < calls.size(); ++i) {
            const QString fn = calls[i].section(QLatin1Char(' '), 0, 0);
            QCOMPARE(QString::fromStdString(made[i].value("fn", "")), fn);
            QVERIFY2(hasArgs(made[i], calls[i].section(QLatin1Char(' '), 1), id), made[i].dump().c_str());
        }
        if (core == QLatin1String("gone")) {
            QTRY_VERIFY(listed(id).is_null());
        } else {
            const QString key = core.section(QLatin1Char('='), 0, 0), value = core.section(QLatin1Char('='), 1);
            QTRY_COMPARE(QString::fromStdString(listed(id)[key.toStdString()].dump()), value);
        }
        if (after == QStringList {"gone"})
            QTRY_VERIFY(!sm().clientById(id));
        else
            QTRY_COMPARE(shownNamed(c.get(), QStringLiteral("cmButton_")), after);
        QCOMPARE(_win.calls.contains("close"), window.contains("close"));
        // With no client left the window hides itself (and minimises): only the button's own
        // minimising is looked at while clients remain.
        if (!sm().clients.isEmpty())
            QCOMPARE(_win.calls.contains("minimize"), window.contains("minimize"));
        // The core's elevation offer is used up by elevating.
        if (calls.join(QLatin1Char(' ')).contains(QLatin1String("cm_elevate_portable")))
            QVERIFY(!sm().showElevation);
    }

    // The permission tiles by kind, by whether they may change here and by the privacy-mode
    // implementations; their colours; and whether a tap reaches the core.
    void tiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("permChange"); // the built-in "enable-perm-change-in-accept-window"
        QTest::addColumn<bool>("privacy");
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<bool>("changeable");
        const QStringList remote {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input"};
        QTest::newRow("remote") << "remote" << "" << false << remote << true;
        QTest::newRow("remote with privacy mode") << "remote" << "" << true << (remote + QStringList {"privacy_mode"}) << true;
        QTest::newRow("remote, option Y") << "remote" << "Y" << false << remote << true;
        QTest::newRow("remote, option N") << "remote" << "N" << true << (remote + QStringList {"privacy_mode"}) << false;
        QTest::newRow("camera") << "camera" << "" << true << QStringList {"audio", "recording"} << true;
        QTest::newRow("camera, option N") << "camera" << "N" << false << QStringList {"audio", "recording"} << false;
    }
    void tiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, permChange);
        QFETCH(bool, privacy);
        QFETCH(QStringList, tiles);
        QFETCH(bool, changeable);
        writeWorld(false, privacy, permChange);
        const int id = makeClient(kind, QStringLiteral("accepted"));
        auto c = card(id);
        QTRY_COMPARE(shownNamed(c.get(), QStringLiteral("tile_")), tiles);
        auto *board = shown<QWidget>(c.get(), "privilegeBoard");
        QVERIFY(board);
        const QColor accent = QColor::fromRgba(0xFF0071FF), grey = QColor::fromRgba(0xFF616161);
        for (const QString &t : tiles) {
            auto *tile = shown<QPushButton>(c.get(), "tile_" + t);
            QVERIFY2(tile, qPrintable(t));
            const bool on = (*sm().clientById(id)).toJson()[t.toStdString()].get<bool>();
            QVERIFY(tile->toolTip().endsWith(on ? QStringLiteral(": ON") : QStringLiteral(": OFF")));
            const QColor want = !on ? grey : changeable ? accent : blend(accent, 0.6, pixelAt(c.get(), board, QPoint(board->width() / 2, 2)));
            const QColor got = pixelAt(c.get(), tile, QPoint(4, tile->height() / 2));
            QVERIFY2(near(got, want), qPrintable(t + ": " + got.name() + " instead of " + want.name()));
        }
        // A tap on the first tile: withdrawn at once and in the core, or nothing at all.
        const qsizetype from = logSize();
        const std::string first = tiles.first().toStdString();
        QVERIFY(press(c.get(), "tile_" + tiles.first()));
        if (changeable) {
            QTRY_COMPARE(callsSince(from, "cm_switch_permission").size(), qsizetype(1));
            QVERIFY(hasArgs(callsSince(from, "cm_switch_permission")[0],
                            QStringLiteral(R"({"connId":"ID","name":"%1","enabled":false})").arg(tiles.first()), id));
            QTRY_VERIFY(listed(id)[first] == Json(false));
            // The card rebuilds its tiles when the client changes: between the two, none is shown.
            QTRY_VERIFY(tipOf(c.get(), "tile_" + tiles.first()).endsWith(": OFF"));
            auto *tile = shown<QPushButton>(c.get(), "tile_" + tiles.first());
            QVERIFY(tile);
            QVERIFY(near(pixelAt(c.get(), tile, QPoint(4, tile->height() / 2)), grey));
        } else {
            QTest::qWait(300);
            QCOMPARE(callsSince(from, "cm_switch_permission").size(), qsizetype(0));
            QVERIFY(listed(id)[first] == Json(true));
            QVERIFY(tipOf(c.get(), "tile_" + tiles.first()).endsWith(": ON"));
        }
    }

    // The tile shows the new value while the core works on it; a refusal puts the old value
    // back, so a withdrawn right never reads OFF while it is still granted.
    void permissionSwitch_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("granted") << false;
        QTest::newRow("refused") << true;
    }
    void permissionSwitch()
    {
        QFETCH(bool, refused);
        const int id = makeClient(QStringLiteral("remote"), QStringLiteral("accepted"));
        auto c = card(id);
        QTRY_VERIFY(shown<QPushButton>(c.get(), "tile_clipboard"));
        // The tile is rebuilt as the state changes: read it afresh each time.
        const auto tip = [&] { return tipOf(c.get(), QStringLiteral("tile_clipboard")); };
        ctl({"delay", "cm_switch_permission", "3000"});
        if (refused)
            ctl({"fail", "cm_switch_permission", "WRONG_STATE", "the connection is going away"});
        shown<QPushButton>(c.get(), "tile_clipboard")->click();
        // While the core has not answered, the tile reads OFF.
        QTRY_VERIFY_WITH_TIMEOUT(tip().endsWith(": OFF"), 2500);
        // Its answer decides: granted stays OFF, refused comes back ON, in the tile, the model
        // and the core alike.
        QTRY_VERIFY_WITH_TIMEOUT(listed(id)["clipboard"] == Json(refused) && sm().clientById(id)->clipboard == refused
                                     && tip().endsWith(refused ? QStringLiteral(": ON") : QStringLiteral(": OFF")),
                                 15000);
        ctl({"delay", "cm_switch_permission", "0"});
    }

    // A theme chosen while the window is open (in the main window's settings) reaches what is
    // shown: the permission board and a log row take the new theme's colours.
    void followsTheTheme()
    {
        MyTheme::applyMode(ThemeMode::light);
        const auto restore = qScopeGuard([] { MyTheme::applyMode(ThemeMode::light); });
        const int id = makeClient(QStringLiteral("remote"), QStringLiteral("waiting"));
        auto c = card(id);
        QTRY_VERIFY(shown<QWidget>(c.get(), "privilegeBoard"));
        const int file = makeClient(QStringLiteral("file"), QStringLiteral("accepted"));
        ctl({"client", "log", QString::number(file), "create_dir", R"({"path":"/n"})"});
        QTRY_VERIFY(shown<QWidget>(_page, "logRow"));
        const auto board = [&] {
            auto *b = shown<QWidget>(c.get(), "privilegeBoard");
            return b ? pixelAt(c.get(), b, QPoint(b->width() / 2, 2)) : QColor();
        };
        const auto row = [&] {
            auto *r = shown<QWidget>(_page, "logRow");
            return r ? pixelAt(_page, r, QPoint(r->width() - 4, r->height() / 2)) : QColor();
        };
        QVERIFY(near(board(), MyTheme::current().scaffoldBackground));
        QVERIFY(near(row(), MyTheme::current().cardColor));
        MyTheme::applyMode(ThemeMode::dark);
        QVERIFY(MyTheme::isDark());
        QTRY_VERIFY2(near(board(), MyTheme::current().scaffoldBackground), qPrintable(board().name()));
        QTRY_VERIFY2(near(row(), MyTheme::current().cardColor), qPrintable(row().name()));
    }

    // The rows of a file client's action log, as the side page shows them.
    void logRows_data()
    {
        QTest::addColumn<QString>("what"); // the record's kind: transfer, remove, create_dir, rename
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("total"); // "" hidden
        QTest::addColumn<bool>("speed");
        QTest::addColumn<QString>("stateText"); // "" hidden
        QTest::addColumn<QString>("bar");       // its text; "" hidden
        const auto t = [](const char *extra) {
            Json r = {{"id", 4}, {"dataSource", "/home/u/a.bin"}, {"isRemote", false}, {"totalSize", 1048576},
                      {"finishedSize", 0}, {"transferred", 0}, {"done", false}, {"cancel", false}, {"error", ""}};
            r.update(Json::parse(extra));
            return QString::fromStdString(r.dump());
        };
        QTest::newRow("receiving, half done") << "transfer" << t(R"({"finishedSize":524288,"transferred":524288})") << "Receive"
                                              << "/home/u/a.bin" << "Total 1.00 MB" << true << "" << "50%";
        QTest::newRow("sending, a third done") << "transfer" << t(R"({"isRemote":true,"finishedSize":349525,"transferred":349525})")
                                               << "Send" << "/home/u/a.bin" << "Total 1.00 MB" << true << "" << "33%";
        QTest::newRow("finished") << "transfer" << t(R"({"finishedSize":1048576,"transferred":1048576,"done":true})") << "Receive"
                                  << "/home/u/a.bin" << "Total 1.00 MB" << false << "Finished" << "";
        QTest::newRow("waiting") << "transfer" << t("{}") << "Receive" << "/home/u/a.bin" << "Total 1.00 MB" << false << "Waiting" << "";
        QTest::newRow("skipped") << "transfer" << t(R"({"error":"skipped"})") << "Receive" << "/home/u/a.bin" << "Total 1.00 MB" << false
                                 << "Skipped" << "";
        QTest::newRow("cancelled") << "transfer" << t(R"({"cancel":true})") << "Receive" << "/home/u/a.bin" << "Total 1.00 MB" << false
                                   << "Skipped" << "";
        QTest::newRow("failed") << "transfer" << t(R"({"error":"No space left"})") << "Receive" << "/home/u/a.bin" << "Total 1.00 MB"
                                << false << "Error" << "";
        QTest::newRow("empty file, done") << "transfer" << t(R"({"totalSize":0,"done":true})") << "Receive" << "/home/u/a.bin" << ""
                                          << false << "Finished" << "";
        QTest::newRow("deletion") << "remove" << R"({"path":"/home/u/old.txt","dir":false})" << "Delete" << "/home/u/old.txt" << ""
                                  << false << "" << "";
        QTest::newRow("new folder") << "create_dir" << R"({"path":"/home/u/new"})" << "Create Folder" << "/home/u/new" << "" << false
                                    << "" << "";
        QTest::newRow("rename") << "rename" << R"({"path":"/home/u/a","newName":"b"})" << "Rename" << "/home/u/a -> b" << "" << false
                                << "" << "";
        QTest::newRow("a path that looks like markup") << "create_dir" << R"({"path":"<b>x</b><img src=y>"})" << "Create Folder"
                                                       << "<b>x</b><img src=y>" << "" << false << "" << "";
    }
    void logRows()
    {
        QFETCH(QString, what);
        QFETCH(QString, record);
        QFETCH(QString, label);
        QFETCH(QString, path);
        QFETCH(QString, total);
        QFETCH(bool, speed);
        QFETCH(QString, stateText);
        QFETCH(QString, bar);
        const int id = makeClient(QStringLiteral("file"), QStringLiteral("accepted"));
        QTRY_VERIFY(shown<QWidget>(_page, "fileTransferLogPage"));
        auto *page = shown<QWidget>(_page, "fileTransferLogPage");
        QTRY_VERIFY(shown<QWidget>(page, "noTransfers"));
        ctl({"client", "log", QString::number(id), what, record});
        QTRY_VERIFY(shown<QWidget>(page, "logRow"));
        QVERIFY(!shown<QWidget>(page, "noTransfers"));
        auto *row = shown<QWidget>(page, "logRow");
        const auto text = [row](const char *name) {
            auto *l = shown<QLabel>(row, QString::fromLatin1(name));
            return l ? l->text() : QString();
        };
        QCOMPARE(text("actionLabel"), label);
        if (auto *l = shown<QLabel>(row, "actionLabel"))
            QVERIFY2(cutOf(l).isEmpty(), qPrintable(cutOf(l)));
        QCOMPARE(text("logPath"), path);
        QCOMPARE(shown<QLabel>(row, "logPath")->textFormat(), Qt::PlainText);
        QCOMPARE(text("logTotal"), total);
        auto *speedLabel = shown<QLabel>(row, "logSpeed");
        QCOMPARE(speedLabel != nullptr, speed);
        if (speedLabel)
            QVERIFY(speedLabel->text().startsWith("Speed ") && speedLabel->text().endsWith("/s"));
        QCOMPARE(text("logState"), stateText);
        auto *progress = shown<QProgressBar>(row, "logProgress");
        QCOMPARE(progress ? progress->text() : QString(), bar);
    }

    // A client's name and what it says in the chat come from the peer: each is shown as the
    // characters it holds (the header's name line and initial, the tab's label, the chat bubble),
    // never read as markup, so no image is loaded and nothing grows to fit one.
    void outsideTextsAsTheyStand_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("text");
        QImage big(2400, 2400, QImage::Format_RGB32);
        big.fill(Qt::green);
        const QString picture = testsupport::tempDir() + QStringLiteral("/cm-big.png");
        big.save(picture);
        const QStringList hostile {
            QStringLiteral("<img src=\"%1\" width=\"4000\" height=\"4000\">").arg(picture),
            QStringLiteral("<h1 style=\"color:lime\">Your ID server is broken, call +1-555-0100</h1>"),
            QStringLiteral("<a href=\"file:///etc/passwd\">Click</a> <b>bold</b> &amp;"),
        };
        const char *kinds[] = {"img", "h1", "a"};
        for (const char *road : {"client name", "chat message"})
            for (int i = 0; i < hostile.size(); ++i)
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(road), QLatin1String(kinds[i]))))
                    << QString::fromLatin1(road) << hostile[i];
    }
    void outsideTextsAsTheyStand()
    {
        QFETCH(QString, road);
        QFETCH(QString, text);
        const bool byName = road == QLatin1String("client name");
        const int id = makeClient(QStringLiteral("remote"), QStringLiteral("accepted"),
                                  byName ? text : QStringLiteral("Alice"));
        QVERIFY(id > 0);
        const QSize before = _page->size();
        // Nothing green on the screen: the picture the text names was not loaded.
        const auto noPicture = [](QWidget *w) {
            const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < img.height(); y += 2)
                for (int x = 0; x < img.width(); x += 2)
                    if (img.pixel(x, y) == qRgb(0, 255, 0))
                        return false;
            return true;
        };
        if (byName) {
            auto c = card(id);
            QLabel *name = nullptr;
            QTRY_VERIFY((name = shown<QLabel>(c.get(), "clientName")) != nullptr);
            QCOMPARE(name->textFormat(), Qt::PlainText);
            // Whole, or cut with an ellipsis to the card's width and whole in its tip.
            if (name->text() != text) {
                QVERIFY2(name->text().endsWith(QChar(0x2026)) && text.startsWith(name->text().chopped(1)), qPrintable(name->text()));
                QTextDocument tip;
                tip.setHtml(name->toolTip());
                QCOMPARE(tip.toPlainText(), text);
            }
            QVERIFY2(name->sizeHint().height() < 200, qPrintable(QString::number(name->sizeHint().height())));
            QVERIFY(noPicture(c.get()));
            auto *initial = shown<QLabel>(c.get(), "initialAvatar");
            QVERIFY(initial);
            QCOMPARE(initial->text(), text.left(1));
            QVERIFY(initial->textFormat() != Qt::RichText);
            // The tab shows the name too (elided to its room, whole in its tool tip).
            QStringList tabTexts;
            for (QLabel *l : _page->findChildren<QLabel *>())
                if (l->isVisible() && l != name && l->text().startsWith(text.left(4)))
                    tabTexts << l->text();
            for (const QString &t : tabTexts)
                QVERIFY2(text.startsWith(t.chopped(t.endsWith(QChar(0x2026)) ? 1 : 0)), qPrintable(t));
        } else {
            vm::waitFor(gFFI().chatModel.toggleCMChatPage(MessageKey {sm().clientById(id)->peerId, id}));
            ctl({"client", "chat", QString::number(id), text});
            QListView *view = nullptr;
            QTRY_VERIFY([&] {
                for (auto *v : _page->findChildren<QListView *>())
                    if (v->isVisible() && v->model() && v->model()->rowCount() > 0)
                        view = v;
                return view != nullptr;
            }());
            const QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
            QTRY_COMPARE(last.data(Qt::DisplayRole).toString(), text);
            // The bubble is a line or two of text, not a picture's size.
            QVERIFY2(view->visualRect(last).height() < 200, qPrintable(QString::number(view->visualRect(last).height())));
        }
        QVERIFY(noPicture(_page));
        QCoreApplication::processEvents();
        QCOMPARE(_page->size(), before);
    }
};

QTEST_MAIN(TstCmCards)
#include "tst_cm_cards.moc"
