// The service side of the window as the main window shows it: this machine's ID and one-time
// password fields, the connect status, and the password and approval settings. The
// connection manager's half (clients, tabs, accept and close) lives with that window.
#pragma once

#include "common/formatter/id_formatter.h"
#include "common/formatter/text_editing_controller.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace vm {

class FFI;

class ServerModel : public QObject {
    Q_OBJECT
public:
    explicit ServerModel(FFI *parent = nullptr);

    bool isStart = false;
    int connectStatus = 0;
    bool allowNumericOneTimePassword = false;
    QString approveMode;
    IDTextEditingController _serverId;
    TextEditingController serverPassword;

    QString verificationMethod() const;
    QString temporaryPasswordLength() const;

    QCoro::Task<void> setApproveMode(QString mode);
    QCoro::Task<void> setVerificationMethod(QString method);
    QCoro::Task<void> setTemporaryPasswordLength(QString length);
    QCoro::Task<void> switchAllowNumericOneTimePassword();
    QCoro::Task<void> updatePasswordModel();
    QCoro::Task<void> fetchID();
    QCoro::Task<void> startService();

    /// One tick of the 500-ms refresh.
    QCoro::Task<void> refreshTick();
    /// Stops the periodic refresh (tests drive the ticks themselves).
    void stopTimer() { _timer.stop(); }

signals:
    void changed();

private:
    QPointer<FFI> _parent;
    QString _verificationMethod;
    QString _temporaryPasswordLength;
    QTimer _timer;
};

} // namespace vm
