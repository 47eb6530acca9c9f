// The Plugin tab: a card per available plugin (installed first) to install, uninstall, enable
// and disable it, with the plugin's own settings controls under "Options".
#pragma once

#include "desktop/pages/settings/desktop_setting_page.h"
#include "plugin/manager.h"

#include <QPointer>

#include <QToolButton>
class QVBoxLayout;

namespace vm {

class DesktopSettingsCard : public QWidget {
    Q_OBJECT
public:
    explicit DesktopSettingsCard(PluginInfoPtr plugin, QWidget *parent = nullptr);
    const PluginInfoPtr &plugin() const { return _plugin; }
    bool enabled() const { return _enabled; }
    /// The header's button labels, left to right (untranslated keys).
    QStringList buttonKeys() const { return _buttonKeys; }
    /// The "Options" expander, or null when not shown.
    QToolButton *optionsExpander() const { return _expander; }
    void press(const QString &buttonKey);

private:
    void rebuild();
    QWidget *header();
    QWidget *body();
    QWidget *more();
    /// The running or failed install: the core's last message, with a bar while it runs.
    QWidget *progress();
    void onInstall();
    void install(bool on);
    void onEnable();

    PluginInfoPtr _plugin;
    bool _enabled = false;
    bool _optionsOpen = false;
    QStringList _buttonKeys;
    QVBoxLayout *_lay;
    QPointer<QWidget> _content;
    QPointer<QToolButton> _expander;
};

class _Plugin : public SettingsTab {
    Q_OBJECT
public:
    explicit _Plugin(QWidget *parent = nullptr);
    QList<DesktopSettingsCard *> cards() const;

protected:
    QWidget *build() override;
};

} // namespace vm
