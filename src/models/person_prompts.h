// What a model asks of the person in front of the window: a toast, a notice, a message box, a
// dialog and its answer. Models see only this; the widget layer implements it once
// (installWidgetPrompts) and the program sets it at start-up. Without one set, prompts go nowhere:
// a model runs without any widget (its own tests).
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vm {

class FFI;
class FileController;
class FileModel;
struct Entry;
struct SessionDialogs;

/// The dialogs of one window as a model sees them: it takes them down (all, or one by its tag)
/// and shows the waiting one; how they look is the widget layer's (its OverlayDialogManager).
class DialogHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// The waiting dialog; returns its tag.
    virtual QString showLoading(const QString &text, std::function<void()> onCancel = {}) = 0;
    virtual void dismissByTag(const QString &tag) = 0;
    virtual void dismissAll() = 0;
    virtual bool existing(const QString &tag) const = 0;
};

using ReconnectFn = std::function<void(DialogHost *dialogManager, QUuid sessionId, bool forceRelay)>;

struct MsgBoxOptions {
    std::function<void()> onSubmit;
    ReconnectFn reconnect;
    std::optional<int> reconnectTimeout; // seconds
    std::optional<int> submitTimeout;    // seconds
    std::optional<bool> hasCancel;
};

class PersonPrompts {
public:
    virtual ~PersonPrompts() = default;

    // Short texts over the window.
    /// A toast that goes by itself (red when `error`); `alignment` is -1..1 from the centre.
    virtual void showToast(const QString &text, QPointF alignment, bool error) = 0;
    /// The light-blue toast of a hint the person need not act on.
    virtual void showInfoToast(const QString &text, QPointF alignment) = 0;
    /// The connection's notice for `durationMs` (replaces the one before); the busy one without text.
    virtual void showNoticeToast(const QString &text, int durationMs, bool isError) = 0;
    virtual void showNoticeLoading(int durationMs) = 0;

    // Dialogs.
    /// A window's dialogs, owned by `owner`.
    virtual DialogHost *newDialogHost(QObject *owner) = 0;
    /// The dialogs of the window's root view (null without one) and whether that view exists.
    virtual DialogHost *globalDialogHost() = 0;
    virtual bool hasGlobalOverlay() = 0;
    /// The message box of a connection message `type` (every other dialog of `dm` closes first).
    virtual void msgBox(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                        const QString &link, DialogHost *dm, MsgBoxOptions options) = 0;
    /// The sign-in, waiting, elevation and end-of-connection dialogs, as a fresh table.
    virtual SessionDialogs sessionDialogs() = 0;

    // What the connection's own events ask; each completes when its dialog goes.
    /// The peer's print job: which printer, or none.
    virtual QCoro::Task<void> askPrinterJob(QPointer<DialogHost> dm, QUuid sid, int32_t id, QString path) = 0;
    /// What to do with the screenshot the core took (save, copy, drop).
    virtual QCoro::Task<void> askScreenshotAction(QPointer<DialogHost> dm, QUuid sid) = 0;
    /// The box of a relay hint: close the tab of `peer`, retry, or connect via relay
    /// (`reconnect(true)`).
    virtual QCoro::Task<void> showRelayHint(QPointer<DialogHost> dm, QString tag, QString type, QString title,
                                            QString text, QString peer, std::function<void(bool relay)> reconnect) = 0;
    /// The box shown while the first picture is awaited after connecting; Cancel closes the tab.
    virtual QCoro::Task<void> showWaitingForImage(QPointer<DialogHost> dm, QString tag, QString type, QString title,
                                                  QString text, QString peer) = 0;

    // The file manager's questions; none when the dialog could not be shown (no overlay) or was
    // dismissed. They throw as the dialog's own show does.
    /// A new name for `entry` among `names`.
    virtual QCoro::Task<std::optional<QString>> askRename(DialogHost *dm, Entry entry, bool isWindows,
                                                          QStringList names) = 0;
    /// Whether to remove; with the "for all" box bound to the controller's choice.
    virtual QCoro::Task<std::optional<bool>> askRemove(DialogHost *dm, QPointer<FileController> controller,
                                                       QString title, QString content, bool showCheckbox) = 0;
    /// Whether to overwrite an existing file: 0 cancel, 1 skip, 2 overwrite; with the "for all"
    /// box bound to the model's choice.
    virtual QCoro::Task<std::optional<int>> askFileConfirm(DialogHost *dm, QPointer<FileModel> model, QString title,
                                                           QString content, bool isIdentical) = 0;
};

/// The prompts in use: the widget layer's once installed, else ones that show nothing.
PersonPrompts &personPrompts();
/// Sets the prompts (null: back to the silent ones); the caller keeps them alive.
void setPersonPrompts(PersonPrompts *prompts);

/// The toast of the window, as toast.h's (a model's shortcut).
inline void promptToast(const QString &text, QPointF alignment = QPointF(0, 0.8), bool error = false)
{
    personPrompts().showToast(text, alignment, error);
}
inline void promptInfoToast(const QString &text, QPointF alignment = QPointF(0, 0.8))
{
    personPrompts().showInfoToast(text, alignment);
}

} // namespace vm
