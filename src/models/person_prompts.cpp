#include "models/person_prompts.h"

#include "models/files/file_model.h"
#include "models/session/session_dialog_entries.h"

#include <map>

namespace vm {

namespace {

// Dialogs that are never shown: the waiting one is only a tag; nothing is ever open.
class SilentDialogHost : public DialogHost {
public:
    using DialogHost::DialogHost;
    // Tags count up per host ("0", "1", ...), so two waiting dialogs of one host differ. The
    // cancel callback is dropped and never runs.
    QString showLoading(const QString &, std::function<void()>) override { return QString::number(_tagCount++); }
    void dismissByTag(const QString &) override {}
    void dismissAll() override {}
    bool existing(const QString &) const override { return false; }

private:
    int _tagCount = 0;
};

// No window: every prompt goes unseen, every question is left unanswered.
class SilentPrompts : public PersonPrompts {
public:
    void showToast(const QString &, QPointF, bool) override {}
    void showInfoToast(const QString &, QPointF) override {}
    void showNoticeToast(const QString &, int, bool) override {}
    void showNoticeLoading(int) override {}
    // The host becomes a QObject child of `owner` and is deleted with it; with a null owner the
    // caller must delete it.
    DialogHost *newDialogHost(QObject *owner) override { return new SilentDialogHost(owner); }
    DialogHost *globalDialogHost() override
    {
        // Made on first use and never deleted, so the pointer stays valid until the process ends.
        static SilentDialogHost *host = new SilentDialogHost;
        return host;
    }
    bool hasGlobalOverlay() override { return false; }
    // The options are discarded: neither onSubmit nor reconnect runs, and no timeout starts.
    void msgBox(const QUuid &, const QString &, const QString &, const QString &, const QString &, DialogHost *,
                MsgBoxOptions) override
    {
    }
    SessionDialogs sessionDialogs() override
    {
        // The entries that return something answer in the negative: false for the note and the
        // audit dialog, no path for saving a file.
        SessionDialogs d;
        d.wrongPassword = [](QUuid, DialogHost *, QString, QString, QString) {};
        d.enter2Fa = [](QUuid, DialogHost *) {};
        d.enterPassword = [](QUuid, DialogHost *) {};
        d.enterUserLogin = [](QUuid, DialogHost *, QString, bool) {};
        d.enterUserLoginAndPassword = [](QUuid, DialogHost *, QString, bool) {};
        d.showWaitAccept = [](QString, QString, QString, DialogHost *) {};
        d.showOnBlock = [](QUuid, QString, QString, QString, DialogHost *) {};
        d.showWaitUac = [](QUuid, DialogHost *, QString) {};
        d.showElevationError = [](QUuid, QString, QString, QString, DialogHost *) {};
        d.showWindowsSessions = [](QString, QString, DialogHost *, QUuid, QString) {};
        d.allowAskForNoteAtEndOfConnection = [](FFI *, bool) { return false; };
        d.showConnEndAuditDialogCloseCanceled = [](FFI *, QString, QString, QString) -> QCoro::Task<bool> {
            co_return false;
        };
        d.closeConnection = [](QString) {};
        d.saveFile = [](QString, QString, QStringList) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        return d;
    }
    QCoro::Task<void> askPrinterJob(QPointer<DialogHost>, QUuid, int32_t, QString) override { co_return; }
    QCoro::Task<void> askScreenshotAction(QPointer<DialogHost>, QUuid) override { co_return; }
    // `reconnect` is not called, so an unseen hint starts no new connection.
    QCoro::Task<void> showRelayHint(QPointer<DialogHost>, QString, QString, QString, QString, QString,
                                    std::function<void(bool)>) override
    {
        co_return;
    }
    QCoro::Task<void> showWaitingForImage(QPointer<DialogHost>, QString, QString, QString, QString, QString) override
    {
        co_return;
    }
    QCoro::Task<std::optional<QString>> askRename(DialogHost *, Entry, bool, QStringList) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<bool>> askRemove(DialogHost *, QPointer<FileController>, QString, QString, bool) override
    {
        co_return std::nullopt;
    }
    // No value means "not asked", which differs from 0, the person's own cancel.
    QCoro::Task<std::optional<int>> askFileConfirm(DialogHost *, QPointer<FileModel>, QString, QString, bool) override
    {
        co_return std::nullopt;
    }
};

// Not owned; null selects the silent prompts.
PersonPrompts *g_prompts = nullptr;

} // namespace

PersonPrompts &personPrompts()
{
    static SilentPrompts silent;
    return g_prompts ? *g_prompts : silent;
}

void setPersonPrompts(PersonPrompts *prompts) { g_prompts = prompts; }

} // namespace vm
