// The connection manager's window, the tab strips, the floating chat window and the chat input as
// this program shows them, behind the models' CmViews.
#pragma once

#include "models/cm/cm_views.h"

namespace vm {

class WidgetCmViews : public CmViews {
public:
    QCoro::Task<void> showWindow() override;
    QCoro::Task<void> hideWindow() override;
    void windowOnTop() override;
    void showSized(bool sidePageOpen) override;
    void minimizeWindow() override;
    void closeWindow() override;
    std::shared_ptr<DesktopTabController> newCmTabController() override;
    std::shared_ptr<TabStrip> tabStrip(std::shared_ptr<DesktopTabController> controller) override;
    std::shared_ptr<TabStrip> windowTabStrip() override;
    QObject *newChatOverlayState(ChatModel *model) override;
    void setMiddleBlocked(QObject *overlayState, bool blocked) override;
    QMetaObject::Connection watchMiddleBlocked(QObject *overlayState, const QObject *context,
                                               std::function<void(bool blocked)> listener) override;
    void showFloatingChat(ChatModel *model, QPointF position) override;
    void closeFloatingChat(ChatModel *model) override;
    void focusInput(QObject *input) override;
    bool inputHasFocus(QObject *input) override;
    bool inputTakesFocus(QObject *input) override;
};

/// Makes the widget views the connection manager models' (done once at start-up).
void installWidgetCmViews();

} // namespace vm
