// What every connection window's root page shares: the tab controller registered for the
// window, the window's inter-window methods, the tab frame with its border and close button,
// the title of the selected tab and the close rules. Each kind of window adds its tabs, its
// methods' answers and whatever else differs.
#pragma once

#include "bridge/bridge_runtime.h"
#include "consts.h"
#include "desktop/pages/connect_args.h"
#include "desktop/widgets/tabs/tabbar_widget.h"

#include <QLoggingCategory>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vm {

class ConnectionTabWindow : public QWidget {
    Q_OBJECT
public:
    ~ConnectionTabWindow() override;

    DesktopTabController *controller() const { return _controller.get(); }
    DesktopTab *frame() const { return _frame; }
    /// The window's id: "windowId" of the window argument, else the host's own.
    int windowId() const;

    /// Answers one inter-window call addressed to this window: "onDestroy" closes every tab,
    /// "rebuild" rebuilds the window, the rest goes to the kind's `answer`.
    QCoro::Task<Json> _remoteMethodHandler(QString method, Json argument, int fromWindowId);
    /// Asked by the title bar's close button: true lets the window close. By default a lone tab's
    /// end-of-connection note, then (with two tabs or more) the confirmation the option asks for.
    virtual QCoro::Task<bool> handleWindowCloseButton();
    /// A tab's close button: by default its end-of-connection note, and a cancelled note keeps the tab.
    virtual QCoro::Task<void> closeTab(QString key);

protected:
    struct Kind {
        DesktopTabType tabType;
        WindowType windowType;
        /// The kind's own methods ("onDestroy" and "rebuild" are every kind's).
        QStringList methods;
        /// "enable-confirm-closing-tabs" when the core cannot tell.
        bool confirmClosingByDefault = true;
        const QLoggingCategory &(*log)() = nullptr;
        /// Begins the log line of each inter-window call.
        QString logPrefix;
        QString objectName {};
    };
    ConnectionTabWindow(Json params, Kind kind, QWidget *parent);

    /// Makes the frame from the page's options; the close button and the border colour are set here.
    void buildFrame(DesktopTabOptions opts);
    /// Where a tab's page is built: in the frame's page stack once the frame is there (a finished
    /// page moved in afterwards takes the application's style sheet again, widget by widget).
    QWidget *pageParent() const { return _frame ? _frame->pageArea() : nullptr; }
    /// Closes the window; a close already under way is not asked again.
    QCoro::Task<void> closeWindow();
    /// One close: by default the host is asked once.
    virtual QCoro::Task<void> closeWindowNow();
    /// Adds a tab showing `page` (none when the key has one already): its icon is `iconName` when
    /// selected, "<iconName>_outlined" when not; its close button asks `closeTab` unless `closeAtOnce`.
    void addConnectionTab(const QString &key, const QString &label, const QString &iconName, QWidget *page,
                          bool closeAtOnce = false);
    /// The connection fields of a window argument, for a page held by this window's controller.
    ConnectArgs connectArgs(const Json &arg) const;
    /// Closes every tab once the window may close; by default the controller is cleared.
    virtual QCoro::Task<void> closeAllTabs();
    /// By default: the window's title follows the selected tab.
    virtual void onSelected(const QString &key);
    /// By default: the window closes with its last tab.
    virtual void onRemoveId(const QString &key);
    void setTitleFor(const QString &key);

    /// The kind's own methods.
    virtual QCoro::Task<Json> answer(QString method, Json argument) = 0;
    /// The argument of a new-tab call as an object with a peer "id", once the window is brought
    /// to the front; none (and the window left where it is) when it is not one.
    QCoro::Task<std::optional<Json>> newTabArgument(Json argument);

    /// The text of a method's argument: a JSON string as it stands, anything else dumped.
    static QString argumentText(const Json &argument);

    Json _params;
    std::shared_ptr<DesktopTabController> _controller;
    DesktopTab *_frame = nullptr;

private:
    QStringList methods() const;

    Kind _kind;
    bool _windowClosing = false;
};

} // namespace vm
