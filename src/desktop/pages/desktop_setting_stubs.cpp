// Tabs whose pages are not built yet show their placeholder.
#include "desktop/pages/desktop_setting_tabs.h"

#include "placeholders/pages.h"

namespace vm {

#define VM_SETTINGS_STUB(Name)                                                                                         \
    Name::Name(QWidget *parent) : SettingsTab(parent) {}                                                              \
    QWidget *Name::build() { return new PlaceholderPage(QStringLiteral(#Name), Json::object()); }
VM_SETTINGS_STUB(_Safety)
VM_SETTINGS_STUB(_Network)
VM_SETTINGS_STUB(_Display)
#undef VM_SETTINGS_STUB

} // namespace vm
