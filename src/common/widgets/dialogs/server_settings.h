// The server settings: applying a configuration (checks, the four main options, the sign-out a
// changed account server needs), its clipboard import and export, and the dialog that edits it.
#pragma once

#include "common/server_config.h"
#include "utils/observable.h"

#include <QLineEdit>
#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QToolButton;

namespace vm {

class OverlayDialogManager;

/// The four fields of a server dialog, in the order ID server, relay server, API server, key;
/// empty when there are none.
using ServerControllers = QList<QPointer<QLineEdit>>;
/// The error texts of the ID, relay and API server fields, in that order.
using ServerErrors = QList<std::shared_ptr<Rx<QString>>>;
ServerErrors makeServerErrors();

/// The configuration with its servers trimmed and one trailing "/" removed, the key trimmed.
ServerConfig normalisedServerConfig(const ServerConfig &config);

/// Stores the four server options (ID, relay, API server, key) together: on a failure part-way the
/// previous values are stored again and false comes back.
QCoro::Task<bool> storeAllOrNone(QStringList values);
/// Checks and stores the configuration; true when stored. The fields, when given, get the
/// normalised values; a problem goes into the matching error text.
QCoro::Task<bool> setServerConfig(ServerControllers controllers, ServerErrors errMsgs, ServerConfig config);
/// Imports a configuration text; none when it is empty or cannot be read. Stores it in the
/// background when its ID server is set, and reports by toast.
std::optional<ServerConfig> importConfig(ServerControllers controllers, ServerErrors errMsgs, std::optional<QString> text);
/// The import (first) and export buttons of a dialog's title.
QList<QToolButton *> ServerConfigImportExportWidgets(ServerControllers controllers, ServerErrors errMsgs);

/// Reads the stored configuration and opens the dialog.
QCoro::Task<void> showServerSettings(OverlayDialogManager *dialogManager, std::function<void()> rebuild = {});
void showServerSettingsWithValue(ServerConfig config, OverlayDialogManager *dialogManager, std::function<void()> rebuild = {});

} // namespace vm
