// Draws the main window in the light and the dark theme and a connection window with five tabs,
// and saves each as a PNG into the folder given as the first argument.
#include "common/theme.h"
#include "desktop/pages/home/desktop_tab_page.h"
#include "desktop/widgets/tabs/tabbar_widget.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

using namespace vm;

// Runs the event loop for a while so that pending layout and paint events are handled before a
// picture is taken.
static void settle(int ms = 300)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The label has no parent, so whoever receives it must take it over.
static QWidget *samplePage(const QString &text)
{
    auto *w = new QLabel(text);
    w->setAlignment(Qt::AlignCenter);
    return w;
}

// grab() renders the widget itself and not the screen, so windows lying over it do not show.
static bool save(QWidget *w, const QString &path)
{
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
    return ok;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    // QPixmap::save does not create folders, so this has to come first.
    QDir().mkpath(out);
    bool ok = true;

    // Set before any page is built, so that the tabs show plain labels.
    DesktopTabPage::homePageBuilder = [] { return samplePage(QStringLiteral("Home page")); };
    DesktopTabPage::settingsPageBuilder = [](const QString &) { return samplePage(QStringLiteral("Settings page")); };
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        MyTheme::applyMode(mode);
        auto *win = new QWidget(nullptr, Qt::FramelessWindowHint);
        auto *lay = new QVBoxLayout(win);
        lay->setContentsMargins(0, 0, 0, 0);
        auto *page = new DesktopTabPage;
        lay->addWidget(page);
        win->resize(800, 500);
        win->show();
        settle();
        const QString name = mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark");
        // `&=` remembers a failure but lets the remaining pictures be taken.
        ok &= save(win, out + QStringLiteral("/main_window_%1.png").arg(name));
        DesktopTabPage::onAddSetting();
        settle();
        ok &= save(win, out + QStringLiteral("/main_window_%1_settings.png").arg(name));
        // onAddSetting is static and is not told which page to use; deleting the window leaves one
        // DesktopTabPage at a time.
        delete win;
    }

    // The loop ended in the dark theme, which would otherwise carry over.
    MyTheme::applyMode(ThemeMode::light);
    auto *win = new QWidget(nullptr, Qt::FramelessWindowHint);
    auto *lay = new QVBoxLayout(win);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *controller = new DesktopTabController(DesktopTabType::remoteScreen, win);
    DesktopTabOptions opts;
    opts.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
    opts.tail = AddButton();
    auto *frame = new DesktopTab(controller, opts);
    lay->addWidget(frame);
    const char *peers[] = {"123 456 789", "987 654 321", "office-pc", "555 000 111", "build-server"};
    for (const char *p : peers) {
        TabInfo t;
        t.key = QString::fromLatin1(p);
        t.label = t.key;
        t.closable = true;
        t.page = samplePage(QStringLiteral("Remote screen of ") + t.key);
        controller->add(t);
    }
    controller->jumpTo(2);
    win->resize(900, 500);
    win->show();
    settle();
    ok &= save(win, out + QStringLiteral("/connection_window_5_tabs.png"));
    // The same window again, to show how five tabs fit into 520 pixels instead of 900.
    win->resize(520, 400);
    settle();
    ok &= save(win, out + QStringLiteral("/connection_window_5_tabs_narrow.png"));
    delete win;
    // One failed picture is enough for exit code 1, so a calling script can notice.
    return ok ? 0 : 1;
}
