/*
 * Supplies the window calls that models make through `cmViews()`: the installed views if
 * `setCmViews` was given some, otherwise a silent set whose calls finish at once and return empty
 * values. Models therefore run the same paths with or without windows. `ServerModel` takes its tab
 * strip in its constructor, so the views have to be set before that model is made.
 */
#include "models/cm/cm_views.h"

namespace vm {

namespace {

// A strip with no tabs that stays empty: nothing adds pages without a window.
class EmptyTabStrip : public TabStrip {
public:
    int length() const override { return 0; }
    int selected() const override { return 0; }
    QString keyAt(int) const override { return {}; }
    int indexOfKey(const QString &) const override { return -1; }
    // Keeps the interface's rule that only a negative index fails, although no tab can be selected
    // here.
    bool jumpTo(int index) override { return index >= 0; }
    void remove(int) override {}
    void clear() override {}
    // `makePage` is dropped without being run, so no widget is created.
    void add(const QString &, const QString &, std::function<QWidget *()>) override {}
};

// No window: nothing shows, no input takes the focus.
class SilentCmViews : public CmViews {
public:
    QCoro::Task<void> showWindow() override { co_return; }
    QCoro::Task<void> hideWindow() override { co_return; }
    void windowOnTop() override {}
    void showSized(bool) override {}
    void minimizeWindow() override {}
    void closeWindow() override {}
    std::shared_ptr<DesktopTabController> newCmTabController() override { return nullptr; }
    std::shared_ptr<TabStrip> tabStrip(std::shared_ptr<DesktopTabController>) override
    {
        return emptyTabStrip();
    }
    std::shared_ptr<TabStrip> windowTabStrip() override { return nullptr; }
    QObject *newChatOverlayState(ChatModel *) override { return nullptr; }
    void setMiddleBlocked(QObject *, bool) override {}
    QMetaObject::Connection watchMiddleBlocked(QObject *, const QObject *, std::function<void(bool)>) override
    {
        return {};
    }
    void showFloatingChat(ChatModel *, QPointF) override {}
    void closeFloatingChat(ChatModel *) override {}
    void focusInput(QObject *) override {}
    bool inputHasFocus(QObject *) override { return false; }
    bool inputTakesFocus(QObject *) override { return false; }
};

// Not owned: whoever set it must outlive its use or set null first.
CmViews *g_views = nullptr;

} // namespace

std::shared_ptr<TabStrip> emptyTabStrip() { return std::make_shared<EmptyTabStrip>(); }

CmViews &cmViews()
{
    // Built on the first call, so models can ask for views before any are installed.
    static SilentCmViews silent;
    return g_views ? *g_views : silent;
}
void setCmViews(CmViews *views) { g_views = views; }

} // namespace vm
