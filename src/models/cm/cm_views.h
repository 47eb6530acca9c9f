// What the connection manager's models ask of the windows: the connection manager's window, the
// tabs of a window's tab strip and their pages, the floating chat window of a session and the chat
// input. Models see only this; the widget layer implements it once (installWidgetCmViews) and the
// program sets it at start-up, beside the person's prompts. Without one set there is no window:
// nothing shows and a model's tab strip stays empty (a model's own tests).
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class DesktopTabController;
class QWidget;

namespace vm {

class ChatModel;

/// A window's tab strip as a model reads and moves it (the widget layer's DesktopTabController).
class TabStrip {
public:
    virtual ~TabStrip() = default;
    virtual int length() const = 0;
    virtual int selected() const = 0;
    /// The key of tab `index`; none outside the strip.
    virtual QString keyAt(int index) const = 0;
    virtual int indexOfKey(const QString &key) const = 0;
    /// Selects tab `index` (and tells the strip's selection hook); false for a negative index.
    virtual bool jumpTo(int index) = 0;
    virtual void remove(int index) = 0;
    /// Removes every tab without running the strip's removal hook.
    virtual void clear() = 0;
    /// Adds a tab and selects it. Its page is made only for a key not in the strip yet, by
    /// `makePage` (an empty page without one); a key already there keeps its tab.
    virtual void add(const QString &key, const QString &label, std::function<QWidget *()> makePage) = 0;
};

/// A strip with no tabs that stays empty.
std::shared_ptr<TabStrip> emptyTabStrip();

class CmViews {
public:
    virtual ~CmViews() = default;

    // The connection manager's one window (shown only while there is something to show).
    virtual QCoro::Task<void> showWindow() = 0;
    virtual QCoro::Task<void> hideWindow() = 0;
    /// Restores, shows and focuses it.
    virtual void windowOnTop() = 0;
    /// Sizes it for the side page open or closed and shows it.
    virtual void showSized(bool sidePageOpen) = 0;
    virtual void minimizeWindow() = 0;
    virtual void closeWindow() = 0;

    // Tab strips.
    /// A fresh tab strip of the connection manager (the model's `tabController`), null without one.
    virtual std::shared_ptr<DesktopTabController> newCmTabController() = 0;
    /// The model's view of `controller` (an empty strip when null).
    virtual std::shared_ptr<TabStrip> tabStrip(std::shared_ptr<DesktopTabController> controller) = 0;
    /// The strip of this window's root page; null until the page registers one.
    virtual std::shared_ptr<TabStrip> windowTabStrip() = 0;

    // A chat model's floating chat window and its overlay.
    /// The overlay state that hosts the model's floating window (a BlockableOverlayState), owned by
    /// the model; null without one.
    virtual QObject *newChatOverlayState(ChatModel *model) = 0;
    virtual void setMiddleBlocked(QObject *overlayState, bool blocked) = 0;
    /// Calls `listener` whenever the overlay's middle layer is blocked or freed, while `context` lives.
    virtual QMetaObject::Connection watchMiddleBlocked(QObject *overlayState, const QObject *context,
                                                       std::function<void(bool blocked)> listener) = 0;
    /// Shows the model's floating chat window at `position` over its overlay and sets the model's
    /// `chatWindowEntry`; nothing without a host for it. The window goes with the model.
    virtual void showFloatingChat(ChatModel *model, QPointF position) = 0;
    /// Hides and discards the model's floating chat window and clears `chatWindowEntry`.
    virtual void closeFloatingChat(ChatModel *model) = 0;

    // The chat input a chat page registered with its model.
    virtual void focusInput(QObject *input) = 0;
    virtual bool inputHasFocus(QObject *input) = 0;
    /// Whether it is shown and can take the focus.
    virtual bool inputTakesFocus(QObject *input) = 0;
};

/// The views in use: the widget layer's once installed, else ones that show nothing.
CmViews &cmViews();
/// Sets the views (null: back to the silent ones); the caller keeps them alive.
void setCmViews(CmViews *views);

} // namespace vm
