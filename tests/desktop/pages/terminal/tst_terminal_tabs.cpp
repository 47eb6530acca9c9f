// The terminal window's tabs on the stand-in core: kept terminals reopened in order, skipping
// what is shown and what is no number, and the next new tab numbered after them; a tab whose
// connection ended releases only its own connection, so a newer tab's shell lives on.
#include "desktop/pages/terminal/terminal_connection_manager.h"
#include "desktop/pages/terminal/terminal_page.h"
#include "desktop/pages/terminal/terminal_tab_page.h"
#include "common/theme.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "desktop/widgets/terminal_view.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/terminal/terminal_model.h"
#include "models/terminal/vterm_emulator.h"
#include "utils/wait_for.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace vm;

namespace {
QTemporaryDir g_dir;
QString at(const QString &rel) { return g_dir.filePath(rel); }

QList<Json> calls(const QString &fn, const QString &sessionId = {})
{
    QList<Json> out;
    QFile log(at(QStringLiteral("calls.jsonl")));
    if (!log.open(QIODevice::ReadOnly))
        return out;
    int n = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        Json j = Json::parse(line.toStdString(), nullptr, false);
        ++n;
        if (j.is_object())
            j["line"] = n; // the order of the calls
        if (!j.is_object() || j.value("fn", std::string()) != fn.toStdString())
            continue;
        if (!sessionId.isEmpty() && j["args"].value("sessionId", std::string()) != sessionId.toStdString())
            continue;
        out << j;
    }
    return out;
}

QString screenText(TerminalModel &m)
{
    QString s;
    auto *v = m.vterm();
    for (int i = 0; i < v->scrollbackSize() + v->viewHeight(); ++i)
        s += v->lineText(i) + QLatin1Char('\n');
    return s;
}

void type(TerminalModel &m, const QString &text)
{
    for (QChar c : text)
        m.vterm()->keyChar(char32_t(c.unicode()), 0);
}

QStringList keys(const TerminalTabPage &tabs)
{
    QStringList out;
    for (const auto &t : tabs.controller()->state().tabs)
        out << t.key;
    return out;
}
} // namespace

class TstTerminalTabs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void restoreOrder_data();
    void restoreOrder();
    void endedConnectionReleasesOnlyItsOwn();
    void keysFollowTheSwitch_data();
    void keysFollowTheSwitch();
    void tabMenuLeavesTheKeyboard();
    void tabMenuIsOpaque();
    void closeAsksForTheNote_data();
    void closeAsksForTheNote();
};

void TstTerminalTabs::initTestCase()
{
    QVERIFY(g_dir.isValid());
    qputenv("VELMORAN_SIM_LOG", at(QStringLiteral("calls.jsonl")).toUtf8());
    QFile world(at(QStringLiteral("world.json")));
    QVERIFY(world.open(QIODevice::WriteOnly));
    const Json w = {{"terminal", {{"command", {"/bin/sh"}}, {"env", {{"PS1", "$ "}}}}},
                    {"peers", {{"n-peer", {{"audit_server", "http://127.0.0.1:9"}, {"audit_guid", "guid-term"}}}}}};
    world.write(QByteArray::fromStdString(w.dump()));
    world.close();
    qputenv("VELMORAN_SIM_WORLD", world.fileName().toUtf8());
    vm::waitFor(platformFFI().init(QStringLiteral("terminal")));
}

void TstTerminalTabs::restoreOrder_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<int>("next");
    QTest::newRow("unordered, one shown, one not a number")
        << R"({"peer_id":"r-peer","persistent_sessions":[3,1,"x",2]})"
        << QStringList {"r-peer_1", "r-peer_2", "r-peer_3"} << 4;
    QTest::newRow("a gap keeps its number")
        << R"({"peer_id":"r-peer","persistent_sessions":[5]})" << QStringList {"r-peer_1", "r-peer_5"} << 6;
    QTest::newRow("no peer id: the selected tab's peer")
        << R"({"persistent_sessions":[2]})" << QStringList {"r-peer_1", "r-peer_2"} << 3;
    QTest::newRow("a peer without a tab gets none")
        << R"({"peer_id":"other","persistent_sessions":[2]})" << QStringList {"r-peer_1"} << 2;
    QTest::newRow("not JSON") << R"({"peer_id":)" << QStringList {"r-peer_1"} << 2;
}

void TstTerminalTabs::restoreOrder()
{
    QFETCH(QString, argument);
    QFETCH(QStringList, tabs);
    QFETCH(int, next);
    TerminalConnectionManager::reset();
    {
        TerminalTabPage page(Json {{"id", "r-peer"}, {"windowId", 1}});
        page.restoreInterval = std::chrono::milliseconds(0);
        page.resize(800, 500);
        page.show();
        vm::waitFor(page._restoreSessions(argument));
        QCOMPARE(keys(page), tabs);
        QCOMPARE(page.nextTerminalId(), next);
        // Every restored tab of the peer shares the first tab's connection.
        QCOMPARE(TerminalConnectionManager::getTerminalCount(QStringLiteral("r-peer")), tabs.size());
        page._addNewTerminal(QStringLiteral("r-peer"));
        QCOMPARE(keys(page).last(), QStringLiteral("r-peer_") + QString::number(next));
        vm::waitFor(page._closeAllTabs());
    }
    QTRY_COMPARE(TerminalConnectionManager::getTerminalCount(QStringLiteral("r-peer")), 0);
}

void TstTerminalTabs::endedConnectionReleasesOnlyItsOwn()
{
    TerminalConnectionManager::reset();
    TerminalTabPage page(Json {{"id", "h-peer"}, {"windowId", 1}});
    page.resize(800, 500);
    page.show();
    auto *a = qobject_cast<TerminalPage *>(page.controller()->widget(QStringLiteral("h-peer_1")));
    QVERIFY(a);
    QTRY_VERIFY_WITH_TIMEOUT(a->terminalModel().isOpen, 10000);
    FFI *first = &a->ffi();
    // Tab A's connection ends the way the core ends it.
    EventToUI end;
    end.kind = EventToUI::Kind::event;
    end.text = QStringLiteral("close");
    first->handleEventToUI(end);
    QVERIFY(!TerminalConnectionManager::hasConnection(QStringLiteral("h-peer")));
    // Tab B makes a connection of its own.
    page._addNewTerminal(QStringLiteral("h-peer"));
    auto *b = qobject_cast<TerminalPage *>(page.controller()->widget(QStringLiteral("h-peer_2")));
    QVERIFY(b);
    FFI *second = &b->ffi();
    QVERIFY(second != first);
    const QString sid = second->sessionId.toString(QUuid::WithoutBraces);
    QTRY_VERIFY_WITH_TIMEOUT(b->terminalModel().isOpen, 10000);
    // A goes: its release must not close B's connection.
    page.controller()->closeBy(QStringLiteral("h-peer_1"));
    QTRY_COMPARE(keys(page), QStringList {"h-peer_2"});
    QTRY_VERIFY(!qobject_cast<TerminalPage *>(page.controller()->widget(QStringLiteral("h-peer_1"))));
    QTest::qWait(300);
    QVERIFY(!second->closed);
    QVERIFY(calls(QStringLiteral("session_close"), sid).isEmpty());
    QCOMPARE(TerminalConnectionManager::getTerminalCount(QStringLiteral("h-peer")), 1);
    type(b->terminalModel(), QStringLiteral("echo alive=$((6*7))\r"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(b->terminalModel()).contains(QStringLiteral("alive=42")), 10000);
    vm::waitFor(page._closeAllTabs());
    QTRY_VERIFY_WITH_TIMEOUT(!calls(QStringLiteral("session_close"), sid).isEmpty(), 10000);
}

// Keys typed at once after a switch by the keyboard, through the window as the system delivers
// them, reach the shell of the tab switched to, not the one left.
void TstTerminalTabs::keysFollowTheSwitch_data()
{
    QTest::addColumn<int>("from"); // tab index shown first
    QTest::addColumn<int>("earlier"); // a switch key pressed just before, with the same modifiers (0: none)
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("to");
    QTest::newRow("Ctrl+2") << 0 << 0 << int(Qt::Key_2) << int(Qt::ControlModifier) << 1;
    QTest::newRow("Ctrl+1") << 1 << 0 << int(Qt::Key_1) << int(Qt::ControlModifier) << 0;
    QTest::newRow("Alt+Right") << 0 << 0 << int(Qt::Key_Right) << int(Qt::AltModifier) << 1;
    QTest::newRow("Alt+Left") << 1 << 0 << int(Qt::Key_Left) << int(Qt::AltModifier) << 0;
    // Two switches 50 ms apart: the keys follow the last one.
    QTest::newRow("Ctrl+1, soon Ctrl+2") << 1 << int(Qt::Key_1) << int(Qt::Key_2) << int(Qt::ControlModifier) << 1;
    QTest::newRow("Alt+Right, soon Alt+Left") << 0 << int(Qt::Key_Right) << int(Qt::Key_Left) << int(Qt::AltModifier) << 0;
}

void TstTerminalTabs::keysFollowTheSwitch()
{
    QFETCH(int, from);
    QFETCH(int, earlier);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, to);
    TerminalConnectionManager::reset();
    TerminalTabPage page(Json {{"id", "k-peer"}, {"windowId", 1}});
    page.resize(800, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    page._addNewTerminal(QStringLiteral("k-peer"));
    // Held weakly: a tab closed under the test (its shell ended) fails it instead of crashing it.
    QList<QPointer<TerminalPage>> tabs;
    for (const char *k : {"k-peer_1", "k-peer_2"}) {
        tabs << qobject_cast<TerminalPage *>(page.controller()->widget(QString::fromLatin1(k)));
        QVERIFY(tabs.last());
        QTRY_VERIFY_WITH_TIMEOUT(tabs.last() && tabs.last()->terminalModel().isOpen && tabs.last()->canTakeFocus(), 30000);
    }
    // Which tab's view holds the keyboard, for a failure.
    const auto focusSeen = [&] {
        QString out = QStringLiteral("focus with: ");
        QWidget *f = QApplication::focusWidget();
        out += f ? QString::fromLatin1(f->metaObject()->className()) : QStringLiteral("nothing");
        for (int i = 0; i < tabs.size(); ++i)
            out += QStringLiteral("; tab %1 %2").arg(i).arg(tabs[i] && tabs[i]->view()->hasFocus() ? "has it" : "has not");
        return out;
    };
    page.controller()->jumpTo(from);
    QTRY_VERIFY2_WITH_TIMEOUT(tabs[from] && tabs[from]->view()->hasFocus(), qPrintable(focusSeen()), 30000);
    QWindow *w = page.windowHandle();
    if (earlier) {
        QTest::keyClick(w, Qt::Key(earlier), Qt::KeyboardModifiers(modifiers));
        QTest::qWait(50);
    }
    QTest::keyClick(w, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The switch hands the keyboard to the new tab's view (after its page is shown); a person
    // types once it shows, at a person's pace (the earlier switches' late page jumps come
    // meanwhile), and every key reaches that tab.
    QTRY_VERIFY2_WITH_TIMEOUT(tabs[to] && tabs[to]->view()->hasFocus(), qPrintable(focusSeen()), 30000);
    for (QChar c : QStringLiteral("echo at=$((40+2))")) {
        QTest::keyClick(w, c.toLatin1());
        QTest::qWait(15);
    }
    QVERIFY(tabs[from] && tabs[to]);
    QTest::keyClick(w, Qt::Key_Return);
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(tabs[to]->terminalModel()).contains(QStringLiteral("at=42")),
                              qPrintable(QStringLiteral("to:\n") + screenText(tabs[to]->terminalModel()).trimmed() +
                                         QStringLiteral("\nother:\n") + screenText(tabs[1 - to]->terminalModel()).trimmed()),
                              30000);
    QVERIFY(!screenText(tabs[1 - to]->terminalModel()).contains(QStringLiteral("echo")));
    vm::waitFor(page._closeAllTabs());
}

// The tab's right-click menu, closed by Escape, leaves the keyboard with the shell: the Escape
// does not reach it and the next keys do.
void TstTerminalTabs::tabMenuLeavesTheKeyboard()
{
    TerminalConnectionManager::reset();
    TerminalTabPage page(Json {{"id", "m-peer"}, {"windowId", 1}});
    page.resize(800, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    auto *t = qobject_cast<TerminalPage *>(page.controller()->widget(QStringLiteral("m-peer_1")));
    QVERIFY(t);
    QTRY_VERIFY_WITH_TIMEOUT(t->terminalModel().isOpen && t->canTakeFocus(), 10000);
    QTRY_VERIFY(t->view()->hasFocus());
    QWidget *tab = nullptr;
    for (auto *l : page.findChildren<QLabel *>())
        if (l->text() == QLatin1String("m-peer #1") && l->isVisible())
            tab = l;
    QVERIFY(tab);
    const QString sid = t->ffi().sessionId.toString(QUuid::WithoutBraces);
    const int inputs = calls(QStringLiteral("session_send_terminal_input"), sid).size();
    QTest::mouseClick(tab, Qt::RightButton);
    QPointer<QWidget> menu;
    QTRY_VERIFY((menu = page.findChild<QWidget *>(QStringLiteral("vmPopupMenuRoute"))) && menu->isVisible());
    QWindow *w = page.windowHandle();
    QTest::keyClick(w, Qt::Key_Escape);
    QTRY_VERIFY(!menu || !menu->isVisible());
    QCOMPARE(calls(QStringLiteral("session_send_terminal_input"), sid).size(), inputs);
    for (QChar c : QStringLiteral("echo m=$((40+2))"))
        QTest::keyClick(w, c.toLatin1());
    QTest::keyClick(w, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screenText(t->terminalModel()).contains(QStringLiteral("m=42")), 10000);
    vm::waitFor(page._closeAllTabs());
}

// The tab's menu ("New tab", "Keep terminal sessions on disconnect") shows on its own background
// in the program's theme: none of the shell's screen under it shows through.
void TstTerminalTabs::tabMenuIsOpaque()
{
    MyTheme::applyMode(ThemeMode::dark);
    auto unstyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    TerminalConnectionManager::reset();
    TerminalTabPage page(Json {{"id", "o-peer"}, {"windowId", 1}});
    page.resize(800, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *t = qobject_cast<TerminalPage *>(page.controller()->widget(QStringLiteral("o-peer_1")));
    QVERIFY(t);
    QTRY_VERIFY_WITH_TIMEOUT(t->terminalModel().isOpen && t->canTakeFocus(), 10000);
    // A screen of bright cells under where the menu opens.
    t->terminalModel()._writeToTerminal(QStringLiteral("\x1b[?25l\x1b[H\x1b[45m\x1b[2J"));
    const QColor magenta(0xBC, 0x3F, 0xBC);
    QTRY_VERIFY(page.grab().toImage().pixelColor(t->view()->mapTo(&page, QPoint(200, 200))) == magenta);
    QWidget *tab = nullptr;
    for (auto *l : page.findChildren<QLabel *>())
        if (l->text() == QLatin1String("o-peer #1") && l->isVisible())
            tab = l;
    QVERIFY(tab);
    QTest::mouseClick(tab, Qt::RightButton);
    QPointer<QWidget> route;
    QTRY_VERIFY((route = page.findChild<QWidget *>(QStringLiteral("vmPopupMenuRoute"))) && route->isVisible());
    QCheckBox *keep = nullptr;
    QTRY_VERIFY((keep = page.findChild<QCheckBox *>(QStringLiteral("keepTerminalSessions"))) && keep->isVisible());
    QWidget *menu = keep->parentWidget();
    while (menu && !qobject_cast<PopupMenu *>(menu))
        menu = menu->parentWidget();
    QVERIFY(menu);
    const QImage shot = page.grab().toImage();
    const QRect r(menu->mapTo(&page, QPoint(0, 0)), menu->size());
    QVERIFY2(r.width() > 100 && r.height() > 40, qPrintable(QStringLiteral("%1x%2").arg(r.width()).arg(r.height())));
    // Samples clear of the texts and the rounded corners: along the top and the bottom edge.
    int see = 0, total = 0;
    for (int y : {r.top() + 3, r.top() + 5, r.bottom() - 5, r.bottom() - 3})
        for (int x = r.left() + 8; x < r.right() - 8; x += 3) {
            ++total;
            if (shot.pixelColor(x, y) == magenta)
                ++see;
        }
    QVERIFY2(total > 0 && see == 0, qPrintable(QStringLiteral("%1 of %2 samples show the screen under the menu").arg(see).arg(total)));
    const QColor bg = shot.pixelColor(r.left() + r.width() / 2, r.top() + 4);
    QVERIFY2(bg == MyTheme::current().popupBackground, qPrintable(bg.name()));
    QCOMPARE(bg.alpha(), 255);
    removeAllAttachedPopups();
    vm::waitFor(page._closeAllTabs());
}

namespace {
QCoro::Task<void> windowClose(TerminalTabPage *tabs, std::shared_ptr<std::optional<bool>> out)
{
    *out = co_await tabs->handleWindowCloseButton();
}
} // namespace

// Closing the only terminal tab, by its button or the window's, asks for the note where the
// deployment audits the connection: Esc keeps the tab and its shell, OK closes the terminal and
// then the connection.
void TstTerminalTabs::closeAsksForTheNote_data()
{
    QTest::addColumn<bool>("windowButton");
    QTest::newRow("tab button") << false;
    QTest::newRow("window button") << true;
}

void TstTerminalTabs::closeAsksForTheNote()
{
    QFETCH(bool, windowButton);
    TerminalConnectionManager::reset();
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
    TerminalTabPage page(Json {{"id", "n-peer"}, {"windowId", 1}});
    page.resize(800, 500);
    page.show();
    auto *t = qobject_cast<TerminalPage *>(page.controller()->widget(QStringLiteral("n-peer_1")));
    QVERIFY(t);
    QTRY_VERIFY_WITH_TIMEOUT(t->terminalModel().isOpen, 10000);
    const QString sid = t->ffi().sessionId.toString(QUuid::WithoutBraces);
    auto shownDialog = [&]() -> QWidget * {
        for (auto *w : page.findChildren<QWidget *>(QStringLiteral("connEndAuditDialog")))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    auto result = std::make_shared<std::optional<bool>>();
    auto pressClose = [&] {
        result->reset();
        if (windowButton)
            windowClose(&page, result);
        else
            page.controller()->state().tabs.first().onTabCloseButton();
    };
    pressClose();
    QWidget *d = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((d = shownDialog()), 5000);
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_VERIFY(!shownDialog());
    if (windowButton)
        QTRY_COMPARE(*result, std::optional<bool>(false));
    QTest::qWait(300);
    QCOMPARE(keys(page), QStringList {"n-peer_1"});
    QVERIFY(calls(QStringLiteral("session_close_terminal"), sid).isEmpty());
    type(t->terminalModel(), QStringLiteral("echo kept=$((6*7))\r"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(t->terminalModel()).contains(QStringLiteral("kept=42")), 10000);
    pressClose();
    QTRY_VERIFY((d = shownDialog()));
    d->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(page.controller()->length() == 0, 10000);
    if (windowButton)
        QTRY_COMPARE(*result, std::optional<bool>(true));
    QTRY_VERIFY_WITH_TIMEOUT(!calls(QStringLiteral("session_close"), sid).isEmpty(), 10000);
    QVERIFY(!calls(QStringLiteral("session_close_terminal"), sid).isEmpty());
    QVERIFY(calls(QStringLiteral("session_close_terminal"), sid).first()["line"] < calls(QStringLiteral("session_close"), sid).first()["line"]);
    vm::waitFor(bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
}

QTEST_MAIN(TstTerminalTabs)
#include "tst_terminal_tabs.moc"
