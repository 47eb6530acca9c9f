// Devices the user trusted to skip two-factor authentication, as the core lists them.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace vm {

struct TrustedDevice {
    QByteArray hwid;
    qint64 time = 0; // ms since the epoch when the trust was granted
    QString id;
    QString name;
    QString platform;

    /// Throws (nlohmann or BridgeTypeError) for a member of the wrong type.
    static TrustedDevice fromJson(const vm::Json &json);
    /// The core's list, newest first; a bad entry stops the reading and keeps what came before.
    static QCoro::Task<QList<TrustedDevice>> get();
    /// Parses the core's text as `get` does.
    static QList<TrustedDevice> parseList(const QString &text);
    /// As above; `complete` tells whether every entry was read (false after a bad one).
    static QList<TrustedDevice> parseList(const QString &text, bool *complete);

    /// Whole days left of the 90-day trust, "0" once past.
    QString daysRemaining() const;
    QString daysRemaining(qint64 nowMs) const;
};

} // namespace vm
