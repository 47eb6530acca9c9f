// The person's prompts as this program shows them: toasts, notices, message boxes and the
// dialogs of the overlay, behind the models' PersonPrompts.
#pragma once

#include "models/person_prompts.h"

namespace vm {

// The widget side of PersonPrompts, so models can raise prompts without knowing any widget. The
// toast and msgBox calls return nothing, while the coroutine methods are awaited by the model that
// asks.
class WidgetPrompts : public PersonPrompts {
public:
    void showToast(const QString &text, QPointF alignment, bool error) override;
    void showInfoToast(const QString &text, QPointF alignment) override;
    void showNoticeToast(const QString &text, int durationMs, bool isError) override;
    void showNoticeLoading(int durationMs) override;
    // The caller supplies the QObject named as owner, whereas globalDialogHost takes none.
    DialogHost *newDialogHost(QObject *owner) override;
    DialogHost *globalDialogHost() override;
    bool hasGlobalOverlay() override;
    void msgBox(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                const QString &link, DialogHost *dm, MsgBoxOptions options) override;
    SessionDialogs sessionDialogs() override;
    // Strings and the id come by value because a coroutine keeps its parameters across suspension,
    // where a reference could dangle. The host comes as a QPointer, which turns null if the host
    // is destroyed meanwhile.
    QCoro::Task<void> askPrinterJob(QPointer<DialogHost> dm, QUuid sid, int32_t id, QString path) override;
    QCoro::Task<void> askScreenshotAction(QPointer<DialogHost> dm, QUuid sid) override;
    QCoro::Task<void> showRelayHint(QPointer<DialogHost> dm, QString tag, QString type, QString title, QString text,
                                    QString peer, std::function<void(bool relay)> reconnect) override;
    QCoro::Task<void> showWaitingForImage(QPointer<DialogHost> dm, QString tag, QString type, QString title,
                                          QString text, QString peer) override;
    // An optional result keeps "no value" apart from an empty string; in askRemove and
    // askFileConfirm it likewise keeps it apart from false and 0. Callers must test for a value
    // before reading it.
    QCoro::Task<std::optional<QString>> askRename(DialogHost *dm, Entry entry, bool isWindows,
                                                  QStringList names) override;
    QCoro::Task<std::optional<bool>> askRemove(DialogHost *dm, QPointer<FileController> controller, QString title,
                                               QString content, bool showCheckbox) override;
    QCoro::Task<std::optional<int>> askFileConfirm(DialogHost *dm, QPointer<FileModel> model, QString title,
                                                   QString content, bool isIdentical) override;
};

/// Makes the widget prompts the models' (done once at start-up).
void installWidgetPrompts();

} // namespace vm
