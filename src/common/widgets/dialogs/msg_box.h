// The message box of connection messages: a type text chosen by the sender decides its buttons,
// icon, colour and what Enter, Escape and OK do. Also the plainer box with the caller's buttons.
#pragma once

#include "common/widgets/dialogs/overlay_dialog_manager.h"

#include <QColor>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vm {

/// Shows the message box of `type` (every other dialog of the manager closes first).
void msgBox(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
            const QString &link, OverlayDialogManager *dialogManager, MsgBoxOptions options = {});

/// A box with a title, any content and the caller's buttons; Escape closes it.
void msgBoxCommon(OverlayDialogManager *dialogManager, const QString &title, QWidget *content,
                  const QList<QWidget *> &buttons);

/// What a type gives, by the type rules.
struct MsgBoxTraits {
    bool insecureConnection = false;
    bool ok = false;     // an OK button, and Enter submits
    bool cancel = false; // a Cancel button, and Escape cancels
    bool close = false;  // a Close button
    bool custom = false; // OK without onSubmit only closes the box
};
MsgBoxTraits msgBoxTraits(const QString &type, std::optional<bool> hasCancel = std::nullopt);

/// The icon's name for a type ("" for none): cancel, hourglass, check_circle, admin_shield, info.
QString msgboxIconName(const QString &type);
/// The icon view of a type, or null.
QWidget *msgboxIcon(const QString &type, QWidget *parent = nullptr);
QColor _msgboxColor(const QString &type);

/// The message text rule: "Failed…: …" pieces, a leading "…_tip" key, or the whole text.
QString translateText(const QString &text, const std::function<QString(const QString &)> &tr = {});
/// The body of a message box: icon, title, text.
QWidget *msgboxContent(const QString &type, const QString &title, const QString &text, QWidget *parent = nullptr);
/// Selectable text of size 15 whose web addresses are links.
QWidget *createDialogContent(const QString &text, QWidget *parent = nullptr);
/// The address a link span opens: trailing . , ; ! ? removed, only http(s) with a host.
std::optional<QUrl> dialogLinkTarget(const QString &match);
/// Whether a message box link may be opened (an http or https URL with a host).
std::optional<QUrl> safeWebUrl(const QString &link);

/// An outlined button reading "Label (Ns)" that counts down once a second; at 0 it stops and,
/// when `autoPress`, runs its callback once.
class CountDownButton : public QWidget {
    Q_OBJECT
public:
    CountDownButton(const QString &text, std::function<void()> onPressed, int submitTimeout, bool autoPress,
                    QWidget *parent = nullptr);
    int remaining() const { return _remaining; }
    QPushButton *button() const { return _button; }
    /// A null callback disables the button.
    void setOnPressed(std::function<void()> onPressed);
    /// One second passed.
    void tick();
    bool isCounting() const { return _timer.isActive(); }

protected:
    void hideEvent(QHideEvent *e) override;

private:
    void updateLabel();
    QString _text;
    std::function<void()> _onPressed;
    int _remaining;
    bool _autoPress;
    bool _pressedByCount = false;
    QPushButton *_button;
    QTimer _timer;
};

/// What the boxes do outside themselves; tests replace these.
struct MsgBoxEnv {
    std::function<void()> closeConnection;
    std::function<QCoro::Task<void>(QUuid sessionId, QString value)> setContinueInsecure;
    std::function<void(const QUrl &)> openUrl;
};
MsgBoxEnv &msgBoxEnv();

} // namespace vm
