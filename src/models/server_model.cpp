/*
 * Mirrors the core's connect status, one-time password and password settings into fields, and
 * emits changed() when a reading differs. A 500-ms timer drives refreshTick(), which reads the
 * status and then starts updatePasswordModel() for the rest. The setters write to the core and
 * leave the fields alone; the new value arrives with a later reading. The coroutines that touch
 * members after an await hold a QPointer to the model and check it first, since the model can be
 * destroyed while the core is answering.
 */
#include "models/server_model.h"

#include "common.h"
#include "common/widgets/ui_support.h"
#include "models/ffi.h"
#include "models/native_model.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcServerModel, "velmoran.servermodel")

namespace vm {

namespace {
// Callers catch std::exception, so the cast recovers a core error's code and gives "code:
// message"; other exceptions give their what() text.
QString errorText(const std::exception &e)
{
    if (auto *c = dynamic_cast<const CoreCallError *>(&e))
        return c->code + QStringLiteral(": ") + c->message;
    return QString::fromUtf8(e.what());
}
} // namespace

// `parent` is kept as a weak pointer and not as the QObject parent, so the FFI does not delete
// this model through Qt's object tree.
ServerModel::ServerModel(FFI *parent)
    : QObject(nullptr), _parent(parent), _serverId(ui::tr(QStringLiteral("Generating ..."))),
      serverPassword(ui::tr(QStringLiteral("Generating ...")))
{
    QPointer<ServerModel> self(this);
    // Runs from the event loop, after the constructor has returned. The timer below starts
    // regardless, so ticks go on even if the options are not synced.
    QTimer::singleShot(0, this, [self]() {
        // `self` is passed as a parameter because parameters are copied into the coroutine's
        // frame; a capture would die with the temporary lambda at the first suspension.
        [](QPointer<ServerModel> self) -> QCoro::Task<void> {
            try {
                if (co_await bind().optionSynced() && self)
                    co_await self->refreshTick();
            } catch (const std::exception &e) {
                qCWarning(lcServerModel).noquote() << "Failed to read the options: " + errorText(e);
            }
        }(self);
    });
    _timer.setInterval(500);
    connect(&_timer, &QTimer::timeout, this, [this] { refreshTick(); });
    _timer.start();
}

// Maps an unknown or empty option to both passwords. The raw text stays in the field, so
// updatePasswordModel() compares raw with raw and sees no false change.
QString ServerModel::verificationMethod() const
{
    if (_verificationMethod == QLatin1String("use-temporary-password") || _verificationMethod == QLatin1String("use-permanent-password")
        || _verificationMethod == QLatin1String("use-both-passwords"))
        return _verificationMethod;
    return QStringLiteral("use-both-passwords");
}

// Lengths other than 6, 8 and 10 read as 6: a stored "7" gives "6".
QString ServerModel::temporaryPasswordLength() const
{
    if (_temporaryPasswordLength == QLatin1String("6") || _temporaryPasswordLength == QLatin1String("8")
        || _temporaryPasswordLength == QLatin1String("10"))
        return _temporaryPasswordLength;
    return QStringLiteral("6");
}

QCoro::Task<void> ServerModel::setApproveMode(QString mode) { co_await bind().mainSetOption(QStringLiteral("approve-mode"), mode); }
QCoro::Task<void> ServerModel::setVerificationMethod(QString method)
{
    co_await bind().mainSetOption(QStringLiteral("verification-method"), method);
}
QCoro::Task<void> ServerModel::setTemporaryPasswordLength(QString length)
{
    co_await bind().mainSetOption(QStringLiteral("temporary-password-length"), length);
}
// Writes the opposite of the last value read, which may be up to a tick older than the core's.
QCoro::Task<void> ServerModel::switchAllowNumericOneTimePassword()
{
    co_await mainSetBoolOption(QStringLiteral("allow-numeric-one-time-password"), !allowNumericOneTimePassword);
}

QCoro::Task<void> ServerModel::refreshTick()
{
    QPointer<ServerModel> self(this);
    try {
        const QString text = co_await bind().mainGetConnectStatus();
        const Json j = Json::parse(text.toStdString());
        if (!self)
            co_return;
        // A reply without an integer status_num keeps the previous status. Text that is not JSON
        // throws in the parse above and ends in the catch, and the password update still follows.
        if (j.is_object() && j.contains("status_num") && j["status_num"].is_number_integer()) {
            const int n = j["status_num"].get<int>();
            if (n != connectStatus) {
                connectStatus = n;
                emit changed();
            }
        }
    } catch (const std::exception &e) {
        qCDebug(lcServerModel).noquote() << "Failed to read the connect status: " + errorText(e);
    }
    // Not awaited: the tick's task can finish before the password fields are up to date.
    if (self)
        self->updatePasswordModel();
}

QCoro::Task<void> ServerModel::updatePasswordModel()
{
    QPointer<ServerModel> self(this);
    try {
        // These readings go into locals first, so a failure in one of them leaves the fields as
        // they were.
        const QString temporary = co_await bind().mainGetTemporaryPassword();
        const QString method = co_await bind().mainGetOption(QStringLiteral("verification-method"));
        const QString length = co_await bind().mainGetOption(QStringLiteral("temporary-password-length"));
        const QString approve = co_await bind().mainGetOption(QStringLiteral("approve-mode"));
        const bool numeric = co_await mainGetBoolOption(QStringLiteral("allow-numeric-one-time-password"));
        if (!self)
            co_return;
        bool update = false;
        if (approve != approveMode) {
            approveMode = approve;
            update = true;
        }
        const bool stopped = co_await mainGetBoolOption(QStringLiteral("stop-service"));
        if (!self)
            co_return;
        const QString before = serverPassword.text();
        // A dash stands in where no one-time password applies. Once one applies again, the core's
        // password differs from "-" and replaces it; an empty password from the core leaves the
        // text as it is.
        if (stopped || method == QLatin1String("use-permanent-password") || approveMode == QLatin1String("click")) {
            if (serverPassword.text() != QLatin1String("-"))
                serverPassword.setText(QStringLiteral("-"));
        } else if (!temporary.isEmpty() && temporary != serverPassword.text()) {
            serverPassword.setText(temporary);
        }
        if (serverPassword.text() != before)
            update = true;
        if (method != _verificationMethod) {
            _verificationMethod = method;
            update = true;
        }
        // A change from "6" to "8" asks the core for a new password. `temporary` was read before
        // that, so the new one shows up with a later reading.
        if (length != _temporaryPasswordLength) {
            // The first reading after start-up keeps the password the core made.
            if (!_temporaryPasswordLength.isEmpty())
                bind().mainUpdateTemporaryPassword();
            _temporaryPasswordLength = length;
            update = true;
        }
        // Either branch emits once, however many fields changed in this pass.
        if (numeric != allowNumericOneTimePassword) {
            allowNumericOneTimePassword = numeric;
            emit changed();
        } else if (update) {
            emit changed();
        }
    } catch (const std::exception &e) {
        qCDebug(lcServerModel).noquote() << "Failed to update the password state: " + errorText(e);
    }
}

// The timer does not call this, so the ID changes only when someone asks. There is no catch here:
// a failed call throws to whoever awaits the task.
QCoro::Task<void> ServerModel::fetchID()
{
    QPointer<ServerModel> self(this);
    const QString id = co_await bind().mainGetMyId();
    if (self && id != _serverId.id()) {
        _serverId.setId(id);
        emit changed();
    }
}

QCoro::Task<void> ServerModel::startService()
{
    isStart = true;
    emit changed();
    // The FFI may be absent or already destroyed. The event listener is updated before the core is
    // told to start the service.
    if (FFI *p = _parent.data())
        p->ffiModel.updateEventListener(p->sessionId, QString());
    try {
        co_await bind().mainStartService();
    } catch (const std::exception &e) {
        qCWarning(lcServerModel).noquote() << "Failed to start the service: " + errorText(e);
    }
    // The incoming clients' list belongs to the connection manager's half of this model.
}

} // namespace vm
