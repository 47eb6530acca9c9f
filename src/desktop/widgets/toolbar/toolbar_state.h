// The toolbar state of one tab: pinned, collapsed, hidden, and whether the stored toggles have
// been read. It outlives every rebuild of the toolbar and is handed to the page and the toolbar.
#pragma once

#include "utils/observable.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vm {

/// The pin choice read from the stored text of "remoteMenubarState": none (with `error` set)
/// when it is not a JSON object or its "pin" is not a boolean; a missing "pin" is false.
std::optional<bool> decodeToolbarPin(const QString &text, QString *error = nullptr);

class ToolbarState : public QObject {
    Q_OBJECT
public:
    /// Reads "remoteMenubarState" at once to set `pin`.
    ToolbarState();

    Rx<bool> pin {false};
    Rx<bool> collapse {false};
    Rx<bool> hide {false};
    Rx<bool> initialized {false};

    /// Reads the stored toggles once ("collapse_toolbar", "hide-toolbar", in parallel);
    /// `initialized` turns true also when that fails, and the failure is passed on.
    QCoro::Task<void> init(QUuid sessionId);
    QCoro::Task<void> switchPin();
    QCoro::Task<void> switchCollapse(QUuid sessionId);
    QCoro::Task<void> switchHide(QUuid sessionId);

private:
    QCoro::Task<void> _savePin();
    bool _initializing = false;
};

} // namespace vm
