// The top-level window of every role: frameless with our own title bar (the system's in
// compatible UI mode), holding the role's root view.
#pragma once

#include <functional>

#include "platform/window_host.h"

#include <QWidget>

class QLabel;

namespace vm {

/// How a window is first shown.
struct WindowOptions {
    std::optional<QSize> size;
    bool center = false;
    bool alwaysOnTop = false;
    bool backgroundTransparent = true;
    bool skipTaskbar = false;
    bool hiddenTitleBar = true;
};

WindowOptions getHiddenTitleBarWindowOptions(bool isMainWindow = false, std::optional<QSize> size = std::nullopt,
                                             bool center = false, bool alwaysOnTop = false);

class ShellWindow : public QWidget, public WindowListener {
    Q_OBJECT
public:
    ShellWindow(const QString &title, QWidget *content, const WindowOptions &options);
    /// The content made by `makeContent` with this window as its parent: built in place, its
    /// widgets take the window's style once instead of again when moved into it.
    ShellWindow(const QString &title, const std::function<QWidget *(QWidget *parent)> &makeContent,
                const WindowOptions &options);
    ~ShellWindow() override;
    QWidget *content() const { return _content; }
    void setTitle(const QString &title);
    /// The process's window (null before it exists).
    static ShellWindow *current();

    void onWindowClose() override;
    void onWindowFocus() override;
    void onWindowBlur() override;

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void init(const QString &title, const WindowOptions &options);
    void placeContent(QWidget *content);
    /// Shows our title bar exactly when the content draws none (and, once the tab bar's state
    /// changes, when it is to be shown), making it at its first showing.
    void updateTitleBar(bool followTabBar);
    QWidget *_content = nullptr;
    QLabel *_titleLabel = nullptr;
    QWidget *_titleBar = nullptr;
    bool _contentHasFrame = false;
    /// Our title bar in place of the system's (not in compatible UI mode).
    bool _titleBarWanted = true;
    bool _maximizedBeforeFullScreen = false;
    QPoint _dragOffset;
};

/// Makes the process's own window resizable or not.
void setResizable(bool on);

} // namespace vm
