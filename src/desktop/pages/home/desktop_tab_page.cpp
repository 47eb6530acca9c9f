/*
 * Assembles the main window's tabbed content: a shared tab controller is made and registered, a
 * frame is built over it, and the Home page is added inside that frame. The settings button and
 * other callers open Settings through a static function that finds the controller in the registry,
 * so registration has to come first. In incoming-only mode, selecting a tab also switches the
 * window between a fixed and a freely resizable size. Thin strips laid over the top edge start
 * system resizes.
 */
#include "desktop/pages/home/desktop_tab_page.h"

#include "app/first_frame_probe.h"

#include "common/theme.h"
#include "common/widgets/views/ui_support.h"
#include "models/peers/peer_shared_state.h"
#include "desktop/pages/home/desktop_home_page.h"
#include "desktop/pages/settings/desktop_setting_page.h"
#include "platform/stack_trace.h"

#include <QLoggingCategory>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>

Q_LOGGING_CATEGORY(lcTabPage, "velmoran.desktoptabpage")

namespace vm {

namespace {
constexpr QSize kIncomingOnlySettingsSize(768, 600);
// The size the home page last fitted the window to (280 × 300 plus 11 × 38 before it has).
QSize incomingOnlyHomeSize() { return getIncomingOnlyHomeSize(); }

// Going back to resizable must lift the limits before the resize: setFixedSize sets both minimum
// and maximum, so a window pinned at 280 wide would otherwise refuse to grow to 768.
void setResizable(QWidget *w, bool on, QSize size)
{
    if (on) {
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        w->resize(size);
    } else {
        w->setFixedSize(size);
    }
}

/// A transparent strip that resizes the window from its edge (top-left, top, top-right only).
class ResizeEdge : public QWidget {
public:
    ResizeEdge(QWidget *parent, Qt::Edges edges, Qt::CursorShape cursor) : QWidget(parent), _edges(edges)
    {
        setCursor(cursor);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        // windowHandle() is null until the top-level widget has a native window, hence the check
        // before the resize is handed to the system.
        if (e->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemResize(_edges);
    }

private:
    Qt::Edges _edges;
};

// Keeps the three strips in place by watching the page's events. It is a child of the page, as the
// strips are, so all of them go when the page does.
class ResizeArea : public QObject {
public:
    explicit ResizeArea(QWidget *page) : QObject(page), _page(page)
    {
        _top = new ResizeEdge(page, Qt::TopEdge, Qt::SizeVerCursor);
        _tl = new ResizeEdge(page, Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor);
        _tr = new ResizeEdge(page, Qt::TopEdge | Qt::RightEdge, Qt::SizeBDiagCursor);
        page->installEventFilter(this);
    }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == _page && (e->type() == QEvent::Resize || e->type() == QEvent::WindowStateChange ||
                           e->type() == QEvent::Show || e->type() == QEvent::LayoutRequest))
            place();
        // The event is only observed; returning true would keep the page from handling its own
        // resize and layout.
        return false;
    }
    void place()
    {
        // 5 pixels, none while maximised or full screen.
        QWidget *w = _page->window();
        const int edge = (w->isMaximized() || w->isFullScreen()) ? 0 : 5;
        const int W = _page->width();
        _tl->setGeometry(0, 0, edge, edge);
        // At 800 wide with edge 5, the corners sit at x = 0 and x = 795 and this strip covers the
        // 790 between them. The max keeps the width from going negative on a page narrower than
        // 10.
        _top->setGeometry(edge, 0, std::max(0, W - 2 * edge), edge);
        _tr->setGeometry(W - edge, 0, edge, edge);
        for (auto *x : {_tl, _top, _tr}) {
            x->setVisible(edge > 0);
            x->raise();
        }
    }

private:
    QWidget *_page;
    ResizeEdge *_top, *_tl, *_tr;
};

TabInfo homeTab(QWidget *pageArea)
{
    TabInfo t;
    // The incoming-only selection handler compares against this exact key, so the two must change
    // together.
    t.key = QStringLiteral("Home");
    t.label = QStringLiteral("Home");
    const auto &th = MyTheme::tabbar();
    t.selectedIcon = ui::svgIcon(QStringLiteral("home"), th.selectedTabIconColor, 18);
    t.unselectedIcon = ui::svgIcon(QStringLiteral("home_outlined"), th.unSelectedTabIconColor, 18);
    t.closable = false;
    startupMark("home page");
    // A builder, when set, replaces the real page and is not given the page area as parent.
    t.page = DesktopTabPage::homePageBuilder ? DesktopTabPage::homePageBuilder() : new DesktopHomePage(pageArea);
    startupMark("home page built");
    t.page->setObjectName(QStringLiteral("Home"));
    return t;
}
} // namespace

DesktopTabPage::DesktopTabPage(QWidget *parent) : QWidget(parent)
{
    _controller = std::make_shared<DesktopTabController>(DesktopTabType::main);
    // A failed init is logged and the window is still built.
    try {
        RemoteCountState::init();
    } catch (const std::exception &e) {
        qCWarning(lcTabPage).noquote() << QString::fromUtf8(e.what());
    }
    DesktopTabController::registerWindowController(_controller);

    DesktopTabOptions opts;
    opts.showTitle = true;
    _settings = new ActionIcon(QStringLiteral("Settings"), QStringLiteral("settings"), [] { onAddSetting(); }, false, 12,
                               27, this);
    _settings->setObjectName(QStringLiteral("vmSettingsButton"));
    if (ui::isIncomingOnly() || ui::isDisableSettings())
        _settings->hide();
    opts.tail = _settings;
    _frame = new DesktopTab(_controller.get(), opts, {}, this);
    setAutoFillBackground(true);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(_frame);
    // The frame first, so that the home page is built in its place in the page stack: moved
    // there afterwards, each of its widgets would take the application's style sheet again.
    _controller->add(homeTab(_frame->pageArea()));
    if (ui::isIncomingOnly()) {
        // The handler is held by a shared controller that can outlive this page, so it checks a
        // guarded pointer. It is set after Home was added, so that first add does not run it.
        QPointer<DesktopTabPage> self(this);
        _controller->onSelected = [self](const QString &key) {
            if (!self)
                return;
            QWidget *w = self->window();
            if (key == QLatin1String("Home"))
                setResizable(w, false, incomingOnlyHomeSize());
            else
                setResizable(w, true, kIncomingOnlySettingsSize);
        };
    }

    // The system frame is not used here (no compatible mode on this platform): our own edge resizes.
    new ResizeArea(this);
}

DesktopTabPage::~DesktopTabPage()
{
    // Removes the registration only while it is still this page's own; a controller registered
    // later by another page stays.
    if (DesktopTabController::windowController() == _controller)
        Registry::remove<DesktopTabController>();
}

void DesktopTabPage::onAddSetting(const QString &initialPage)
{
    try {
        auto c = DesktopTabController::windowController();
        // Thrown to the catch below, so without a registered controller the call ends with just a
        // debug log line.
        if (!c)
            throw RegistryNotFound("DesktopTabController is not registered");
        TabInfo t;
        t.key = QStringLiteral("Settings");
        t.label = QStringLiteral("Settings");
        const auto &th = MyTheme::tabbar();
        t.selectedIcon = ui::svgIcon(QStringLiteral("build"), th.selectedTabIconColor, 18);
        t.unselectedIcon = ui::svgIcon(QStringLiteral("build_outlined"), th.unSelectedTabIconColor, 18);
        t.closable = true;
        // A page is built only if no Settings tab exists; with one open, initialPage has no
        // effect. Without a builder, a name that matches no settings tab falls back to general.
        if (c->indexOfKey(t.key) < 0) {
            t.page = settingsPageBuilder ? settingsPageBuilder(initialPage) : new DesktopSettingPage(settingsTabKeyFromName(initialPage).value_or(SettingsTabKey::general));
            t.page->setObjectName(QStringLiteral("Settings"));
        }
        c->add(std::move(t));
    } catch (const std::exception &e) {
        qCDebug(lcTabPage).noquote() << QString::fromUtf8(e.what());
    }
}

} // namespace vm
