// The entries of the toolbar's "Control Actions" submenu, built anew each time it opens so they
// follow the peer's platform, version and permissions, the connection kind and the build; the
// OS password actions; and the consent asked before keystrokes go to a peer on a Wayland desktop.
#pragma once

#include "desktop/widgets/toolbar/toolbar_menu_kit.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace vm {

class FFI;
class OverlayDialogManager;

/// The entries in order; `context` is the view the new connections start from.
QList<TTextMenu> toolbarControls(QWidget *context, const QString &id, FFI *ffi);

/// Set by a press on the OS password entry's edit icon, cleared when its dialog closes.
extern bool osPasswordEditIconPressed;
QCoro::Task<void> handleOsPasswordAction(QUuid sessionId, OverlayDialogManager *dm);
QCoro::Task<void> handleOsPasswordEditIcon(QUuid sessionId, OverlayDialogManager *dm);

/// Sessions for which the Wayland keyboard dialog is not shown again (this window instance).
bool isWaylandKeyboardPromptSuppressedForConnection(const QString &sessionText);
void setWaylandKeyboardPromptSuppressedForConnection(const QString &sessionText);
void clearWaylandKeyboardPromptSuppressedForConnection(const QString &sessionText);
bool shouldShowWaylandKeyboardPrompt(bool allowed, const QString &sessionText, bool isWaylandPeer);

/// The dialog's state and its steps, apart from its looks.
class WaylandKeyboardConsent : public QObject {
    Q_OBJECT
public:
    WaylandKeyboardConsent(QString sessionText, QString peerId, std::function<QCoro::Task<void>()> continueWith);
    bool remember = false;
    bool busy = false;
    bool closed = false;
    /// Rebuilds the shown dialog (set by the view).
    std::function<void()> rebuild;
    /// Closes the shown dialog (set by the view).
    std::function<void()> closeView;

    void safeRebuild();
    void closeDialog();
    void cancel();
    QCoro::Task<void> enableAndContinue();

private:
    QString _sessionText, _peerId;
    std::function<QCoro::Task<void>()> _continueWith;
};

QCoro::Task<void> showWaylandKeyboardInputWarningDialog(QString sessionText, FFI *ffi, QString peerId,
                                                        std::function<QCoro::Task<void>()> continueWith);
void openWaylandKeyboardIssueUrl();
/// Types the clipboard's text on the remote side.
QCoro::Task<void> sendClipboardKeystrokes(QUuid sessionId);
/// The "Send clipboard keystrokes" entry: asks for consent first where it is due.
QCoro::Task<void> sendClipboardWithConsent(QString id, FFI *ffi);
/// The reset entry: the stored consent goes, the dialog is asked again.
QCoro::Task<void> resetWaylandKeyboardChoice(QString id, QString sessionText);

/// Whether a screenshot of the session is being taken (its 30 s timer runs).
bool screenshotTimerRunning(const QString &sessionText);
/// The screenshot event arrived: the timer ends.
void cancelScreenshotTimer(const QString &sessionText);

/// What the entries read that other models keep; tests replace it.
struct ToolbarControlProbes {
    std::function<bool(FFI *)> canElevate;
    std::function<bool(FFI *)> elevationRunning;
};
ToolbarControlProbes &toolbarControlProbes();

} // namespace vm
