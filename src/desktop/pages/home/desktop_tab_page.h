// The root page of the main window: the window frame around the home tab and, when opened, the
// settings tab.
#pragma once

#include "desktop/widgets/tabs/tabbar_widget.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace vm {

class DesktopTabPage : public QWidget {
    Q_OBJECT
public:
    explicit DesktopTabPage(QWidget *parent = nullptr);
    ~DesktopTabPage() override;

    /// Opens (or only selects) the settings tab of this window, at `initialPage`.
    static void onAddSetting(const QString &initialPage = QStringLiteral("general"));

    DesktopTabController *controller() const { return _controller.get(); }
    DesktopTab *frame() const { return _frame; }
    ActionIcon *settingsButton() const { return _settings; }

    /// The pages of the two tabs; the home and settings pages replace the defaults.
    static inline std::function<QWidget *()> homePageBuilder;
    static inline std::function<QWidget *(const QString &initialPage)> settingsPageBuilder;

private:
    std::shared_ptr<DesktopTabController> _controller;
    DesktopTab *_frame = nullptr;
    ActionIcon *_settings = nullptr;
};

} // namespace vm
