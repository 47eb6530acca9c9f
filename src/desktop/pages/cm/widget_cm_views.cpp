/*
 * Carries out the connection manager models' view requests with real widgets. Window requests go
 * to the functions and hooks of the application's window code, tab requests go through a TabStrip
 * adapter around a DesktopTabController, and chat requests create or remove a window over the
 * overlay's host widget. That chat window is recorded in the ChatModel itself, which is how
 * showing and closing find each other. A single static instance is handed to the models while the
 * library loads or at start-up.
 */
#include "desktop/pages/cm/widget_cm_views.h"

#include "app/cm_window.h"
#include "common/widgets/chat/chat_page.h"
#include "common/widgets/views/overlay.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "models/cm/chat_model.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace vm {

namespace {

// The model's view of one DesktopTabController.
class ControllerStrip : public TabStrip {
public:
    // Shares ownership, so the controller lives at least as long as the strip. The pointer must
    // not be null, as the methods use it unchecked; both factories below test it first.
    explicit ControllerStrip(std::shared_ptr<DesktopTabController> c) : _c(std::move(c)) {}
    int length() const override { return _c->length(); }
    int selected() const override { return _c->state().selected; }
    QString keyAt(int index) const override
    {
        // With three tabs the indices 0 to 2 give a key, while -1 or 3 gives a null string.
        return index >= 0 && index < _c->length() ? _c->state().tabs[index].key : QString();
    }
    int indexOfKey(const QString &key) const override { return _c->indexOfKey(key); }
    bool jumpTo(int index) override { return _c->jumpTo(index); }
    void remove(int index) override { _c->remove(index); }
    void clear() override
    {
        // The listener is taken out while the tabs are cleared and put back afterwards, so it does
        // not hear of these removals. The server page's listener, for one, closes the window when
        // no tab is left.
        auto onRemoved = std::exchange(_c->onRemoved, nullptr);
        _c->clear();
        _c->onRemoved = std::move(onRemoved);
    }
    void add(const QString &key, const QString &label, std::function<QWidget *()> makePage) override
    {
        TabInfo t;
        t.key = key;
        t.label = label;
        t.closable = false;
        // The page is built only for a new key. Adding a key that is already there would otherwise
        // create a widget with no tab to hold it.
        if (_c->indexOfKey(t.key) < 0)
            t.page = makePage ? makePage() : new QWidget;
        _c->add(std::move(t));
    }

private:
    std::shared_ptr<DesktopTabController> _c;
};

// Gives null for a null pointer as well as for an object of another class, so callers need one
// test only.
BlockableOverlayState *blockable(QObject *overlayState) { return qobject_cast<BlockableOverlayState *>(overlayState); }

} // namespace

QCoro::Task<void> WidgetCmViews::showWindow() { return showCmWindow(); }
QCoro::Task<void> WidgetCmViews::hideWindow() { return hideCmWindow(); }
void WidgetCmViews::windowOnTop() { cmWindowOnTop(); }
void WidgetCmViews::showSized(bool sidePageOpen) { cmShowSized(sidePageOpen ? kCmOpenSize : kCmClosedSize); }

void WidgetCmViews::minimizeWindow()
{
    // The window operations are optional hooks; when one is not set, the request does nothing.
    if (cmWindowOps().minimize)
        cmWindowOps().minimize();
}

void WidgetCmViews::closeWindow()
{
    if (cmWindowOps().close)
        cmWindowOps().close();
}

std::shared_ptr<DesktopTabController> WidgetCmViews::newCmTabController()
{
    return std::make_shared<DesktopTabController>(DesktopTabType::cm);
}

std::shared_ptr<TabStrip> WidgetCmViews::tabStrip(std::shared_ptr<DesktopTabController> controller)
{
    // A missing controller becomes an empty strip, so callers can use the result without a test.
    if (!controller)
        return emptyTabStrip();
    return std::make_shared<ControllerStrip>(std::move(controller));
}

std::shared_ptr<TabStrip> WidgetCmViews::windowTabStrip()
{
    // Unlike tabStrip(), this returns null when no controller is registered, and callers have to
    // check.
    auto c = DesktopTabController::windowController();
    return c ? std::make_shared<ControllerStrip>(std::move(c)) : nullptr;
}

QObject *WidgetCmViews::newChatOverlayState(ChatModel *model) { return new BlockableOverlayState(model); }

void WidgetCmViews::setMiddleBlocked(QObject *overlayState, bool blocked)
{
    if (auto *state = blockable(overlayState))
        state->setMiddleBlocked(blocked);
}

QMetaObject::Connection WidgetCmViews::watchMiddleBlocked(QObject *overlayState, const QObject *context,
                                                          std::function<void(bool blocked)> listener)
{
    auto *state = blockable(overlayState);
    // The default connection is invalid and tests false, which tells the caller that nothing is
    // being watched.
    if (!state)
        return {};
    return state->addMiddleBlockedListener(context, [listener = std::move(listener)](const bool &blocked) {
        listener(blocked);
    });
}

// Needs a host widget, found through the overlay state's key. Without one it returns before the
// chat page is created, so no page is left without an owner.
void WidgetCmViews::showFloatingChat(ChatModel *model, QPointF position)
{
    BlockableOverlayState *state = blockable(model->overlayState());
    QWidget *host = state ? state->key().state() : nullptr;
    if (!host)
        return;
    ChatWindowHooks hooks;
    // A registered builder takes precedence over the standard chat page.
    hooks.chatPage = ChatModel::floatingPageBuilder ? ChatModel::floatingPageBuilder(model) : new ChatPage(model);
    hooks.focused = &model->chatWindowFocused;
    QPointer<ChatModel> self(model);
    hooks.hideChatWindow = [self] {
        if (self)
            self->hideChatWindowOverlay();
    };
    hooks.onMoved = [self](QPointF p) {
        if (self)
            self->setChatWindowPosition(p);
    };
    auto *w = new DraggableChatWindow(host, position, hooks);
    // A press anywhere in it gives it the user's attention again.
    struct PressWatch : QObject {
        QPointer<ChatModel> model;
        bool eventFilter(QObject *, QEvent *e) override
        {
            // Acts only on the step from unfocused to focused, so repeated presses do not set the
            // flags again. Returning false afterwards lets the press reach the widget it was meant
            // for.
            if (e->type() == QEvent::MouseButtonPress && model && !model->chatWindowFocused.value()) {
                model->chatWindowFocused.setValue(true);
                if (auto *state = blockable(model->overlayState()))
                    state->setMiddleBlocked(true);
            }
            return false;
        }
    };
    auto *watch = new PressWatch;
    watch->setParent(w);
    watch->model = model;
    w->installEventFilter(watch);
    // A press is delivered to the child under the pointer, so a filter on the window alone would
    // miss it. Only children that exist now are found, which is why the page goes in before this
    // loop.
    for (QWidget *child : w->findChildren<QWidget *>())
        child->installEventFilter(watch);
    // The window goes with its model.
    QObject::connect(model, &QObject::destroyed, w, &QObject::deleteLater);
    w->show();
    w->raise();
    model->chatWindowEntry = w;
}

void WidgetCmViews::closeFloatingChat(ChatModel *model)
{
    // The entry is cleared before the widget is dismissed, so a second call finds null and
    // returns. Hiding takes effect at once, while the deletion waits for the event loop.
    QWidget *w = model->chatWindowEntry;
    model->chatWindowEntry = nullptr;
    if (!w)
        return;
    w->hide();
    w->deleteLater();
}

void WidgetCmViews::focusInput(QObject *input)
{
    if (auto *w = qobject_cast<QWidget *>(input))
        w->setFocus();
}

bool WidgetCmViews::inputHasFocus(QObject *input)
{
    auto *w = qobject_cast<QWidget *>(input);
    return w && w->hasFocus();
}

// Tells whether the input could be given the focus, not whether it has it: a hidden widget or one
// with the NoFocus policy does not qualify.
bool WidgetCmViews::inputTakesFocus(QObject *input)
{
    auto *w = qobject_cast<QWidget *>(input);
    return w && w->isVisible() && w->focusPolicy() != Qt::NoFocus;
}

void installWidgetCmViews()
{
    // The static object lasts until the program ends, so the pointer given to the models stays
    // valid, and repeated calls install the same object.
    static WidgetCmViews views;
    setCmViews(&views);
}

namespace {
// Whatever loads the front end as a library (the tests, the benchmarks) has the widget views
// from the start; the program that carries it inside sets them in its start-up.
[[maybe_unused]] const bool g_installed = (installWidgetCmViews(), true);
} // namespace

} // namespace vm
