// Pictures of a remote window over the stand-in's picture, as the screen shows them: the page with
// its toolbar, the open "Display Settings" menu, a message box and the quality monitor. Run by
// `tools/screenshots.sh remote`, which gives each theme a stand-in world of its own (the peer's
// display size, the stored theme, the toolbar pinned) and an X server larger than the window.
//
// The program runs as the real one does: its main window opens the connection, and the connection
// window (this program again, started the way the main window starts every window) takes the
// pictures of itself from the X server's root window with `import`, then ends.
#include "app/app.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/overlay.h"
#include "desktop/pages/remote/remote_page.h"
#include "desktop/widgets/remote/picture_surface.h"
#include "desktop/widgets/remote/remote_image_view.h"
#include "desktop/widgets/toolbar/remote_toolbar.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"
#include "models/native_model.h"
#include "models/session/ffi.h"
#include "platform/window_host.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

using namespace vm;

namespace {

const char *const kPeer = "123456789";

// Runs the event loop until `done` holds or `ms` went by; says whether it held.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Lets the window paint what it was just asked to show: the screen shows it once the event
// loop has run a few turns (a picture is a few frames of the stand-in).
void settle() { waitUntil([] { return false; }, 700); }

[[noreturn]] void fail(const char *why)
{
    std::fprintf(stderr, "velmoran_remote_screenshots: %s\n", why);
    std::fflush(stderr);
    std::_Exit(1);
}

void shot(const QString &state)
{
    const QString out = qEnvironmentVariable("VELMORAN_SHOTS_OUT", QStringLiteral("."));
    const QString theme = qEnvironmentVariable("VELMORAN_SHOTS_THEME", QStringLiteral("light"));
    QDir().mkpath(out);
    const QString png = out + QStringLiteral("/remote_%1_%2.png").arg(state, theme);
    const int rc = QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), png});
    std::printf("%s %s\n", rc == 0 ? "saved" : "FAILED", qPrintable(png));
    std::fflush(stdout);
}

RemotePage *shownPage()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        for (auto *p : top->findChildren<RemotePage *>())
            if (p->isVisible())
                return p;
    return nullptr;
}

// Inside the connection window.
void visitWindow()
{
    QTimer::singleShot(0, qApp, [] {
        RemotePage *page = nullptr;
        if (!waitUntil([&] { return (page = shownPage()) != nullptr; }, 60000))
            fail("no remote page shown");
        QWidget *top = page->window();
        top->setWindowOpacity(1.0);
        // No window manager: the window lies where it is put, whole on the screen.
        top->move(0, 0);
        top->resize(qEnvironmentVariableIntValue("VELMORAN_SHOTS_W"), qEnvironmentVariableIntValue("VELMORAN_SHOTS_H"));
        if (!waitUntil([&] {
                RemoteToolbar *tb = page->toolbar();
                PictureSurface *s = page->imageView()->pictureSurface();
                return tb && tb->shown() && tb->isVisible() && s && s->holdsPicture();
            }, 60000))
            fail("no picture with its toolbar");
        settle();
        shot(QStringLiteral("toolbar"));

        auto *opener = qobject_cast<_IconSubmenuButton *>(page->toolbar()->menuBarButton(QStringLiteral("Display Settings")));
        if (!opener)
            fail("no Display Settings button");
        opener->press();
        if (!waitUntil([&] { return opener->openMenu() && opener->openMenu()->menu()->isVisible(); }, 15000))
            fail("the Display Settings menu did not open");
        settle();
        shot(QStringLiteral("display-menu"));
        opener->openMenu()->pop();
        waitUntil([&] { return !opener->openMenu(); }, 5000);

        msgBox(page->ffi().sessionId, QStringLiteral("info"), QStringLiteral("Remote desktop"),
               QStringLiteral("The remote side has restarted its display."), QString(), page->ffi().dialogManager());
        if (!waitUntil([&] {
                auto *l = top->findChild<QLabel *>(QStringLiteral("dialogContent"));
                return l && l->isVisible();
            }, 15000))
            fail("the message box did not show");
        settle();
        shot(QStringLiteral("msgbox"));
        page->ffi().dialogManager()->dismissAll();

        // As the Display Settings menu's entry turns it on.
        const QUuid sid = page->ffi().sessionId;
        [](QUuid sid, QPointer<RemotePage> page) -> QCoro::Task<void> {
            co_await bind().sessionToggleOption(sid, QStringLiteral("show-quality-monitor"));
            if (page)
                co_await page->ffi().qualityMonitorModel.checkShowQualityMonitor(sid);
        }(sid, page);
        if (!waitUntil([&] {
                auto *m = top->findChild<QualityMonitor *>();
                auto *fps = m ? m->findChild<QLabel *>(QStringLiteral("qualityValue1")) : nullptr;
                return m && m->isVisible() && fps && fps->text() != QLatin1String("-");
            }, 15000))
            fail("the quality monitor did not show its figures");
        settle();
        shot(QStringLiteral("quality-monitor"));
        std::fflush(stdout);
        std::_Exit(0);
    });
}

// In the main window that opened the connection: it ends once the connection window has gone.
void watchMain()
{
    QTimer::singleShot(0, qApp, [] {
        auto *timer = new QTimer(qApp);
        auto seen = std::make_shared<bool>(false);
        QObject::connect(timer, &QTimer::timeout, qApp, [seen] {
            const bool any = !WindowHost::instance().getAllSubWindowIds().isEmpty();
            *seen = *seen || any;
            if (*seen && !any)
                std::_Exit(0);
        });
        timer->start(100);
        QTimer::singleShot(180000, qApp, [] { fail("no connection window came and went within 3 minutes"); });
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "multi_window") == 0) {
        qAddPreRoutine(visitWindow);
        return vm::appMain(argc, argv);
    }
    QByteArray flag = "--connect", peer = kPeer;
    char *args[] = {argv[0], flag.data(), peer.data(), nullptr};
    qAddPreRoutine(watchMain);
    return vm::appMain(3, args);
}
