/*
 * Builds the process's top-level window: a vertical layout with the role's content and, where
 * needed, a home-made title bar above it. Both constructors run init, place the content, then
 * settle the title bar; that order matters, since init makes the layout and placing the content
 * finds out whether it draws its own frame. From then on the window host calls the window's
 * listener methods, and changes of the tab bar's state come back to updateTitleBar. Closing hides
 * a connection or main window and reports it to window 0 instead of destroying anything.
 */
#include "desktop/widgets/tabs/tabbar_widget.h"
#include "app/shell_window.h"

#include "common/window_position.h"
#include "consts.h"
#include "models/state_model.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcShellWindow, "velmoran.window")

namespace vm {

namespace {
// Not an owner: init points it at the newest window, and the destructor clears it only if it still
// points there.
ShellWindow *gCurrent = nullptr;
}

WindowOptions getHiddenTitleBarWindowOptions(bool isMainWindow, std::optional<QSize> size, bool center, bool alwaysOnTop)
{
    WindowOptions o;
    o.size = size;
    o.center = center;
    o.alwaysOnTop = alwaysOnTop;
    // In compatible UI mode this is false: the system's frame stays, and updateTitleBar then never
    // makes a bar.
    o.hiddenTitleBar = !kUseCompatibleUiMode();
    return o;
}

ShellWindow::ShellWindow(const QString &title, QWidget *content, const WindowOptions &options) : _content(content)
{
    init(title, options);
    if (content)
        placeContent(content);
    updateTitleBar(false);
}

ShellWindow::ShellWindow(const QString &title, const std::function<QWidget *(QWidget *parent)> &makeContent,
                         const WindowOptions &options)
{
    init(title, options);
    // Runs after init, so the content is built inside a window that already has its flags, layout
    // and size. An empty function leaves the window without content.
    _content = makeContent ? makeContent(this) : nullptr;
    if (_content)
        placeContent(_content);
    updateTitleBar(false);
}

void ShellWindow::init(const QString &title, const WindowOptions &options)
{
    gCurrent = this;
    setObjectName(QStringLiteral("ShellWindow"));
    Qt::WindowFlags flags = Qt::Window;
    if (options.hiddenTitleBar)
        flags |= Qt::FramelessWindowHint;
    if (options.alwaysOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    setWindowTitle(title);
    _titleBarWanted = options.hiddenTitleBar;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    resize(options.size.value_or(QSize(1280, 720)));

    auto &host = WindowHost::instance();
    host.setOwnWindow(this);
    host.addListener(this);
    // Full screen drops the maximised state: leaving it brings back what the window was.
    stateGlobal().windowFullscreenSetter = [this](int, bool on) {
        if (on) {
            // Recorded only on the way in: a repeated "on" while already full screen would read
            // the dropped state and forget that the window was maximised.
            if (!isFullScreen())
                _maximizedBeforeFullScreen = isMaximized();
            showFullScreen();
        } else if (_maximizedBeforeFullScreen) {
            showMaximized();
        } else {
            showNormal();
        }
    };
    // Connected only for later changes; the constructors pass false, so a tab bar hidden at start
    // does not suppress the first showing.
    QObject::connect(&stateGlobal().showTabBar, &RxBase::changed, this, [this] { updateTitleBar(true); });
}

void ShellWindow::updateTitleBar(bool followTabBar)
{
    // The tab frames of the main and connection windows draw their own: then ours is never made.
    const bool shown = !_contentHasFrame && _titleBarWanted && (!followTabBar || stateGlobal().showTabBar.value());
    if (!shown) {
        if (_titleBar)
            _titleBar->setVisible(false);
        return;
    }
    // Built once and then only shown or hidden. The label starts from windowTitle(), so a title
    // set before the bar existed is not lost.
    if (!_titleBar) {
        _titleBar = new QWidget(this);
        _titleBar->setObjectName(QStringLiteral("titleBar"));
        auto *bar = new QHBoxLayout(_titleBar);
        bar->setContentsMargins(8, 0, 0, 0);
        _titleLabel = new QLabel(windowTitle(), _titleBar);
        bar->addWidget(_titleLabel, 1);
        auto addButton = [&](const QString &name, const QString &text, auto fn) {
            auto *b = new QToolButton(_titleBar);
            b->setObjectName(name);
            b->setText(text);
            b->setAutoRaise(true);
            QObject::connect(b, &QToolButton::clicked, this, fn);
            bar->addWidget(b);
        };
        addButton(QStringLiteral("minimize"), QStringLiteral("\u2013"), [this] { showMinimized(); });
        addButton(QStringLiteral("maximize"), QStringLiteral("\u25a1"), [this] { isMaximized() ? showNormal() : showMaximized(); });
        addButton(QStringLiteral("close"), QStringLiteral("\u2715"), [this] { close(); });
        _titleBar->setFixedHeight(int(stateGlobal().tabBarHeight()));
        // Index 0 puts the bar above the content, which is already in the layout. The cast relies
        // on init having installed a QVBoxLayout.
        static_cast<QBoxLayout *>(layout())->insertWidget(0, _titleBar);
    }
    _titleBar->setVisible(true);
}

// Must run before updateTitleBar, which reads _contentHasFrame. The search covers all descendants,
// so a DesktopTab deep inside the content counts too.
void ShellWindow::placeContent(QWidget *content)
{
    // A tab window frame draws the title bar and window buttons itself.
    _contentHasFrame = qobject_cast<DesktopTab *>(content) || content->findChild<DesktopTab *>();
    if (content->parentWidget() != this)
        content->setParent(this);
    layout()->addWidget(content);
    // The title bar has a fixed height, so the stretch gives the content all the rest.
    static_cast<QBoxLayout *>(layout())->setStretchFactor(content, 1);
}

ShellWindow::~ShellWindow()
{
    // Undoes init's addListener, so the host keeps no pointer to a destroyed window.
    WindowHost::instance().removeListener(this);
    if (gCurrent == this)
        gCurrent = nullptr;
}

ShellWindow *ShellWindow::current() { return gCurrent; }

void ShellWindow::setTitle(const QString &title)
{
    setWindowTitle(title);
    if (_titleLabel)
        _titleLabel->setText(title);
}

// Closing only hides a window; the main window learns of it and ends the program when none is
// left.
void ShellWindow::onWindowClose()
{
    auto &host = WindowHost::instance();
    // Both are set only for a window opened beside the main one; it hides at once and sends its
    // own id to window 0.
    if (currentWindowType && currentWindowId) {
        const int id = *currentWindowId;
        hide();
        // The id is a parameter, not a capture: the coroutine's frame copies parameters, while
        // captures would die with the temporary lambda at the first suspension.
        [](int id) -> QCoro::Task<void> {
            try {
                Json arg = Json::object();
                arg["id"] = id;
                co_await WindowHost::instance().invokeMethod(0, QStringLiteral("hide"), arg);
            } catch (const std::exception &e) {
                qCWarning(lcShellWindow).noquote() << "Failed to tell the main window: " + QString::fromUtf8(e.what());
            }
        }(id);
        return;
    }
    [](ShellWindow *self) -> QCoro::Task<void> {
        if (currentDesktopType == DesktopType::main) {
            // The position is saved while the window is still shown; hiding and the report with id
            // 0 wait for it.
            co_await saveWindowPosition(WindowType::Main, std::nullopt, true);
            self->hide();
            Json arg = Json::object();
            arg["id"] = 0;
            co_await WindowHost::instance().invokeMethod(0, QStringLiteral("hide"), arg);
        } else {
            QCoreApplication::quit();
        }
    }(this);
    (void)host;
}

void ShellWindow::onWindowFocus() { stateGlobal().isFocused.setValue(true); }
void ShellWindow::onWindowBlur() { stateGlobal().isFocused.setValue(false); }

void ShellWindow::mousePressEvent(QMouseEvent *e)
{
    // The offset runs from the frame's corner to the pointer. With the frame at (400, 300) and a
    // press at (500, 310) it is (100, 10); moving the pointer to (520, 330) then puts the frame at
    // (420, 320).
    if (_titleBar && _titleBar->isVisible() && e->position().y() < _titleBar->height())
        _dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(e);
}

void ShellWindow::mouseMoveEvent(QMouseEvent *e)
{
    if ((e->buttons() & Qt::LeftButton) && !_dragOffset.isNull())
        move(e->globalPosition().toPoint() - _dragOffset);
    QWidget::mouseMoveEvent(e);
}

void ShellWindow::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::WindowStateChange) {
        stateGlobal().isMinimized = isMinimized();
        // While minimised, the shared maximised state keeps its last value.
        if (!isMinimized())
            stateGlobal().setMaximized(isMaximized());
    }
    QWidget::changeEvent(e);
}

void setResizable(bool on)
{
    ShellWindow *w = ShellWindow::current();
    if (!w)
        return;
    if (on) {
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        // A fixed size sets minimum and maximum to the current size, so the other branch has to
        // lift both limits again.
        w->setFixedSize(w->size());
    }
}

} // namespace vm
