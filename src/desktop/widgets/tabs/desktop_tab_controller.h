// The tab model of a window: its tabs, which one is selected, and the requests that keep the tab
// strip and the page area in step with the selection.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

enum class DesktopTabType { main, cm, remoteScreen, fileTransfer, viewCamera, portForward, terminal, install };

/// One tab; fixed once added.
struct TabInfo {
    QString key;
    QString label;
    /// The tab shows an icon only when both icons are given.
    std::optional<QIcon> selectedIcon;
    std::optional<QIcon> unselectedIcon;
    bool closable = false;
    /// Runs instead of the default removal when the user closes the tab.
    std::function<void()> onTabCloseButton;
    /// Runs after the tab was selected by a click on it.
    std::function<void()> onTap;
    /// The page shown while the tab is selected. The controller owns it from `add` on.
    QPointer<QWidget> page;
};

/// A page that shows one display of a connection; remote-desktop and camera-view pages implement it
/// so that `jumpToByKeyAndDisplay` can find them.
class TabDisplayPage {
public:
    virtual ~TabDisplayPage() = default;
    virtual bool isCameraPage() const = 0;
    /// The current display of the connection's peer, none while it is unknown.
    virtual std::optional<int> currentDisplay() const = 0;
};

struct DesktopTabState {
    QList<TabInfo> tabs;
    int selected = 0;
    /// The strip's item count, kept equal to the number of tabs.
    int scrollItemCount = 0;
};

class DesktopTabController : public QObject {
    Q_OBJECT
public:
    explicit DesktopTabController(DesktopTabType tabType, QObject *parent = nullptr);
    ~DesktopTabController() override;

    const DesktopTabState &state() const { return _state; }
    DesktopTabType tabType() const { return _tabType; }

    std::function<void(int index, const QString &key)> onRemoved;
    std::function<void(const QString &key)> onSelected;
    /// Closes the whole window (terminal windows, whose tabs share one connection).
    std::function<void()> onCloseWindow;

    void add(TabInfo tab);
    bool jumpTo(int index, bool callOnSelected = true);
    bool jumpToByKey(const QString &key);
    bool jumpToByKeyAndDisplay(const QString &key, int display, bool isCamera = false);
    void remove(int index);
    /// Removes the tab with `key`, or the selected one when `key` is none.
    void closeBy(const std::optional<QString> &key);
    void clear();
    int length() const { return int(_state.tabs.size()); }
    QWidget *widget(const QString &key) const;
    int indexOfKey(const QString &key) const;

    /// The controller registered for this window instance in the service registry (none until a
    /// root page registers one).
    static std::shared_ptr<DesktopTabController> windowController();
    static void registerWindowController(std::shared_ptr<DesktopTabController> c);

signals:
    /// The state was updated or refreshed: observers rebuild.
    void stateChanged();
    /// 100 ms after a selection: show page `index` and bring tab `index` into view.
    void pageJumpRequested(int index);
    void scrollIntoViewRequested(int index);

private:
    DesktopTabType _tabType;
    DesktopTabState _state;
};

inline bool isMainWindowTabType(DesktopTabType t)
{
    return t == DesktopTabType::main || t == DesktopTabType::cm || t == DesktopTabType::install;
}
