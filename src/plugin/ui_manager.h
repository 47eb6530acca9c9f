// The core's "native_ui" requests: entries on the home page and peer selection. The integers
// the event carries ("on_tap_cb", "cb", "user_data") are type-checked and kept, never turned
// into addresses or called: any process that can send a core event could otherwise run code.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

namespace vm {

/// A home-page entry as registered: drawn anew at each build of the home page.
struct PluginUiEntry {
    QString title;
    int64_t onTapCb = 0;
    int64_t userData = 0;
};

class PluginUiManager {
public:
    static PluginUiManager &instance();
    /// Stores the entry under its title; one of the same title is replaced in its place.
    void registerEntry(const QString &title, PluginUiEntry entry);
    const std::vector<std::pair<QString, PluginUiEntry>> &entries() const { return _entries; }

    /// The entry view: a row 25 high of the title and a chevron, with press feedback; a tap
    /// calls nothing.
    static QWidget *entryView(const PluginUiEntry &entry, QWidget *parent = nullptr);

private:
    PluginUiManager() = default;
    std::vector<std::pair<QString, PluginUiEntry>> _entries;
};

class NativeUiHandler {
public:
    static NativeUiHandler &instance();
    /// Whether the event was taken. Throws PluginTypeError when a field has the wrong kind;
    /// nothing is registered then.
    bool onEvent(const Json &event);

private:
    NativeUiHandler() = default;
    void onRegisterUiEntry(const QString &title, int64_t onTapCb, int64_t userData);
};

/// The home page's plugin entries, in registration order; null while there is none.
QWidget *pluginEntryColumn(QWidget *parent = nullptr);

namespace testing {
void resetPluginUiEntries();
}

} // namespace vm
