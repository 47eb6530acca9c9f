/*
 * Downloads a new version behind a progress dialog and then offers to install it. `handleUpdate`
 * derives the file's address from the release address and opens the dialog, whose `UpdateProgress`
 * asks the core to download, learns the download's id from an event and polls its progress on a
 * timer. The end is either the update prompt or an error dialog whose Retry goes back to
 * `handleUpdate`. Widget, Cancel button and late events meet in a `Shared` object that outlives
 * the widget, so a cancel can still reach a download that gets its id afterwards.
 */
#include "desktop/widgets/update_progress.h"

#include "common.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/dialog_parts.h"
#include "common/widgets/dialogs/msg_box.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/json_parse.h"
#include "utils/service_registry.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

Q_LOGGING_CATEGORY(lcUpdate, "velmoran.update")

namespace vm {

namespace {
// Serves as both the event name and the handler name, so registering and unregistering must use
// the same pair.
const char *kHandler = "download-new-version";

OverlayDialogManager *updateDialogManager() { return &globalDialogManager(); }

// Yields a null id when no global FFI is registered, so the message boxes can be shown without a
// session.
QUuid globalSession()
{
    auto global = Registry::tryFind<FFI>();
    return global ? QUuid(global->sessionId) : QUuid();
}

void updateMsgBox(QString downloadUrl)
{
    const QString app = bind().mainGetAppNameSync();
    MsgBoxOptions o;
    o.submitTimeout = 5;
    // Hands the core the same address the download was started with, and only once the user
    // submits the prompt.
    o.onSubmit = [downloadUrl] {
        qCDebug(lcUpdate) << "Downloaded, update to new version now";
        bind().mainSetCommon(QStringLiteral("update-me"), downloadUrl);
    };
    msgBox(globalSession(), QStringLiteral("custom-nocancel"), QStringLiteral("{") + app + QStringLiteral("} Update"),
           QStringLiteral("{") + app + QStringLiteral("}-to-update-tip"), QString(), updateDialogManager(), o);
}

// Takes the address by value on purpose: the caller passes a member of the progress widget, and
// `dismissAll` may destroy that widget while the address is still needed for the buttons.
void showUpdateError(QString releaseUrl)
{
    QPointer<OverlayDialogManager> dm(updateDialogManager());
    dm->dismissAll();
    const QString type = QStringLiteral("custom-nocancel-nook-hasclose");
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool>, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("updateErrorDialog"));
        frame->setContent(msgboxContent(type, QStringLiteral("Error"), QStringLiteral("download-new-version-failed-tip")), 500);
        auto *download = dialogButton(QStringLiteral("Download"), [dm, releaseUrl] {
            QDesktopServices::openUrl(QUrl(releaseUrl));
            if (dm)
                dm->dismissAll();
        });
        download->setObjectName(QStringLiteral("downloadButton"));
        // Retry starts over from the release address, so the new attempt gets its own `Shared` and
        // does not inherit the failed download's id or cancelled flag.
        auto *retry = dialogButton(QStringLiteral("Retry"), [dm, releaseUrl] {
            if (dm)
                dm->dismissAll();
            handleUpdate(releaseUrl);
        });
        retry->setObjectName(QStringLiteral("retryButton"));
        auto *closeB = dialogButton(QStringLiteral("Close"), [dm] {
            if (dm)
                dm->dismissAll();
        }, {.isOutline = true});
        closeB->setObjectName(QStringLiteral("closeButton"));
        frame->setActions({download, retry, closeB});
        return frame;
    };
    showDialogDetached(dm, builder, type + QStringLiteral("-Error-Error"));
}
} // namespace

// Turns a release page address into the folder its files are in: the path
// "/a/b/releases/tag/1.2.3" becomes "/a/b/releases/download/1.2.3". Only whole segments equal to
// "tag" change, so "tagged" stays. An address that is malformed, not https or without a host gives
// none.
std::optional<QString> downloadBaseOf(const QString &releaseUrl)
{
    QUrl url(releaseUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    QStringList segments = url.path().split(QLatin1Char('/'));
    for (QString &s : segments)
        if (s == QLatin1String("tag"))
            s = QStringLiteral("download");
    url.setPath(segments.join(QLatin1Char('/')));
    return url.toString();
}

void handleUpdate(QString releaseUrl)
{
    QPointer<OverlayDialogManager> dm(updateDialogManager());
    const auto base = downloadBaseOf(releaseUrl);
    const QString errorType = QStringLiteral("custom-nocancel-nook-hasclose");
    if (!base) {
        qCWarning(lcUpdate).noquote() << "Refused an update address that is not https: " + releaseUrl;
        msgBox(globalSession(), errorType, QStringLiteral("Error"), QStringLiteral("Invalid update address"), QString(), dm);
        return;
    }
    // The version is what follows the last slash, "1.2.3" for a base ending in "/download/1.2.3".
    // The core is then asked which file belongs to it.
    const QString version = base->mid(base->lastIndexOf(QLatin1Char('/')) + 1);
    QString file;
    try {
        file = bind().mainGetCommonSync(QStringLiteral("download-file-") + version);
    } catch (const std::exception &e) {
        // An exception is put into the same "error:" form the core answers with, so one branch
        // below handles both; `mid(6)` there cuts off that six-character prefix.
        file = QStringLiteral("error:") + failureText(e);
    }
    if (file.startsWith(QLatin1String("error:"))) {
        msgBox(globalSession(), errorType, QStringLiteral("Error"), file.mid(6), releaseUrl, dm);
        return;
    }
    const QString downloadUrl = *base + QLatin1Char('/') + file;
    dm->dismissAll();
    // Made once per download and held by the builder, the widget and the Cancel button, so the id
    // and the cancelled flag remain readable after the widget is gone.
    auto shared = std::make_shared<UpdateProgress::Shared>();
    const QString title = translate(QStringLiteral("Downloading {") + bind().mainGetAppNameSync() + QLatin1Char('}'));
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("updateProgressDialog"));
        frame->setTitle(dialogTitle(title));
        auto *bar = new UpdateProgress(releaseUrl, downloadUrl, shared);
        bar->setMinimumWidth(400);
        frame->setContent(bar, 500);
        // Cancelling can take several seconds, during which the button stays clickable; the flag
        // makes further clicks do nothing.
        auto busy = std::make_shared<bool>(false);
        auto *cancel = dialogButton(QStringLiteral("Cancel"), [shared, close, busy] {
            if (*busy)
                return;
            *busy = true;
            // `shared` and `close` are parameters rather than captures because the coroutine
            // outlives this temporary lambda. Parameters are copied into the coroutine's frame,
            // while captures would be gone after the first suspension.
            [](std::shared_ptr<UpdateProgress::Shared> shared, OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
                // Polling stops and the flag is set before the first await, so an event that names
                // the download during the wait already finds it cancelled.
                shared->cancelHook();
                shared->cancelled = true;
                const QString id = shared->downloadId;
                try {
                    co_await bind().mainSetCommon(QStringLiteral("cancel-downloader"), id);
                    // Waits for the core to drop the download, looking at most ten times with 300
                    // ms before each look, so about 3 seconds plus the time of the queries. The
                    // answer "Downloader not found" ends the wait early.
                    for (int i = 0; i < 10; ++i) {
                        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
                        // Cancelled before the core named the download: that name is cancelled when
                        // it comes (`onEvent`); until then there is no downloader to ask about.
                        const QString named = shared->downloadId;
                        if (named.isEmpty())
                            continue;
                        const QString data = co_await bind().mainGetCommon(QStringLiteral("download-data-") + named);
                        if (data == QLatin1String("error:Downloader not found"))
                            break;
                    }
                } catch (const std::exception &e) {
                    qCWarning(lcUpdate).noquote() << "Failed to cancel the download: " + failureText(e);
                }
                // Reached after success, timeout or a caught failure alike, so the dialog does not
                // stay open when the core fails to cancel.
                close(std::nullopt);
            }(shared, close);
        }, {.isOutline = true});
        cancel->setObjectName(QStringLiteral("cancelButton"));
        frame->setActions({cancel});
        return frame;
    };
    showDialogDetached(dm, builder);
}

UpdateProgress::UpdateProgress(QString releaseUrl, QString downloadUrl, std::shared_ptr<Shared> shared, QWidget *parent)
    : QWidget(parent), _releaseUrl(std::move(releaseUrl)), _downloadUrl(std::move(downloadUrl)), _shared(std::move(shared))
{
    setObjectName(QStringLiteral("updateProgress"));
    setFixedHeight(20);
    _query.setInterval(pollMs);
    connect(&_query, &QTimer::timeout, this, [this] { _updateDownloadData(); });
    QPointer<UpdateProgress> self(this);
    // The hook sits in `Shared` and can be called after this widget is destroyed, hence the
    // guarded pointer instead of `this`.
    _shared->cancelHook = [self] {
        if (self)
            self->_query.stop();
    };
    // Registered before the download is requested below; the other way round, the event carrying
    // the id could arrive with no one listening.
    platformFFI().registerEventHandler(QString::fromLatin1(kHandler), QString::fromLatin1(kHandler),
                                       [self](const Json &e) -> QCoro::Task<void> {
                                           if (!self)
                                               co_return;
                                           std::optional<QString> error;
                                           QString id;
                                           // An event with an "id" counts as a start, and a
                                           // numeric id is kept as its JSON text, so 7 becomes
                                           // "7". Without one it is a failure, described by its
                                           // "error" or, lacking that, by the whole event.
                                           if (e.contains("id"))
                                               id = e["id"].is_string() ? QString::fromStdString(e["id"].get<std::string>())
                                                                        : QString::fromStdString(e["id"].dump());
                                           else
                                               error = e.contains("error") && e["error"].is_string()
                                                           ? QString::fromStdString(e["error"].get<std::string>())
                                                           : QString::fromStdString(e.contains("error") ? e["error"].dump() : e.dump());
                                           self->onEvent(id, error);
                                       },
                                       true);
    bind().mainSetCommon(QStringLiteral("download-new-version"), _downloadUrl);
}

UpdateProgress::~UpdateProgress()
{
    _query.stop();
    platformFFI().unregisterEventHandler(QString::fromLatin1(kHandler), QString::fromLatin1(kHandler));
    // Nothing is left to do unless the download was cancelled while still unnamed. If it had a
    // name, the cancel request was already sent, by the Cancel button or by `onEvent`.
    if (!_shared->cancelled || !_shared->downloadId.isEmpty())
        return;
    // Cancelled, and the core has still not named the download: the dialog is gone, so a handler
    // of its own waits for the name, cancels that download and goes.
    platformFFI().registerEventHandler(QString::fromLatin1(kHandler), QString::fromLatin1(kHandler),
                                       [](const Json &e) -> QCoro::Task<void> {
                                           // Removes itself on the first event, whatever that
                                           // holds, so it cannot act on a later download.
                                           platformFFI().unregisterEventHandler(QString::fromLatin1(kHandler),
                                                                                QString::fromLatin1(kHandler));
                                           if (!e.contains("id"))
                                               co_return;
                                           const QString id = e["id"].is_string() ? QString::fromStdString(e["id"].get<std::string>())
                                                                                  : QString::fromStdString(e["id"].dump());
                                           qCDebug(lcUpdate).noquote() << "cancelling the download named after its dialog closed:" << id;
                                           co_await bind().mainSetCommon(QStringLiteral("cancel-downloader"), id);
                                       },
                                       true);
}

void UpdateProgress::onEvent(const QString &id, const std::optional<QString> &error)
{
    if (error) {
        _onError(*error);
        return;
    }
    // Stored before the cancelled check, because the Cancel button's wait asks about the download
    // by this id and the destructor takes it as the sign that no late handler is needed.
    _shared->downloadId = id;
    if (_shared->cancelled) {
        // Cancelled before the core named the download: cancel it now that it has a name.
        bind().mainSetCommon(QStringLiteral("cancel-downloader"), id);
        return;
    }
    _query.start();
}

// Tells three outcomes apart. "error:Downloader not found" is readable with that text as the
// error; {"downloaded_size":50,"total_size":200} is readable with both sizes; text that is not a
// JSON object, or lacks a usable downloaded size, is unreadable with the reason in `why`. The
// caller gives up on an error at once but tolerates a few unreadable answers.
DownloadData parseDownloadData(const QString &answer)
{
    DownloadData d;
    if (answer.startsWith(QLatin1String("error:"))) {
        d.readable = true;
        d.error = answer.mid(6);
        return d;
    }
    std::string why;
    const Json data = vmjson::parse<Json>(answer.toStdString(), &why);
    if (!data.is_object()) {
        d.why = why.empty() ? QStringLiteral("unreadable progress data") : QString::fromStdString(why);
        return d;
    }
    // Parsing goes on after an error is found, so the sizes can come along with it; the caller
    // looks at the error before it judges completion.
    if (data.contains("error") && !data["error"].is_null())
        d.error = data["error"].is_string() ? QString::fromStdString(data["error"].get<std::string>())
                                            : QString::fromStdString(data["error"].dump());
    // A size below zero (or beyond 64 bits) would end the download as complete at once.
    auto negative = [&data](const char *key) {
        const auto it = data.find(key);
        return it != data.end() && it->is_number_integer() && !it->is_number_unsigned() && it->get<qint64>() < 0;
    };
    // Gives none for a key that is missing, not an integer (such as 1.5 or null) or above the
    // largest qint64. The unsigned check comes first because converting such a value would wrap to
    // a negative size.
    auto size = [&data](const char *key) -> std::optional<qint64> {
        const auto it = data.find(key);
        if (it == data.end() || !it->is_number_integer())
            return std::nullopt;
        if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return it->get<qint64>();
    };
    const auto downloaded = size("downloaded_size");
    // The downloaded size is required, while a missing total is accepted and means that the length
    // is not known yet.
    if (!downloaded || negative("downloaded_size") || negative("total_size")) {
        d.why = QStringLiteral("unreadable progress data");
        return d;
    }
    d.readable = true;
    d.downloaded = *downloaded;
    d.total = size("total_size");
    return d;
}

// Runs on each timer tick: asks the core, then settles on failure, completion or a repaint, in
// that order. A call that throws is turned into an "error:" answer and so ends the download on the
// first occurrence.
void UpdateProgress::_updateDownloadData()
{
    QString error;
    QString answer;
    try {
        answer = bind().mainGetCommonSync(QStringLiteral("download-data-") + _shared->downloadId);
    } catch (const std::exception &e) {
        answer = QStringLiteral("error:") + failureText(e);
    }
    const DownloadData data = parseDownloadData(answer);
    error = data.error;
    if (data.readable) {
        // An answer without a total keeps the one learned earlier, so the bar does not fall back
        // to empty.
        if (data.total)
            _total = data.total;
        _downloaded = data.downloaded;
    } else {
        ++_unreadable;
        qCWarning(lcUpdate).noquote() << "Failed to get download data " + _downloadUrl + ", error " + data.why;
        // Counting from zero, three unreadable answers are only logged and the fourth is reported
        // as an error. Readable answers in between do not reset the count.
        if (_unreadable > 3)
            error = data.why;
    }
    if (!error.isEmpty()) {
        _onError(error);
        return;
    }
    if (_total && _downloaded >= *_total) {
        // Polling stops before the downloader is removed, as a later tick would ask about an id
        // the core no longer has.
        _query.stop();
        bind().mainSetCommon(QStringLiteral("remove-downloader"), _shared->downloadId);
        // With a total of 0 the completion test holds at once, 0 being at least 0, so this case is
        // reported as an error instead of offering an empty file for installation.
        if (*_total != 0) {
            update();
            updateMsgBox(_downloadUrl);
        } else {
            _onError(QStringLiteral("The download file size is 0."));
        }
        return;
    }
    update();
}

void UpdateProgress::_onError(const QString &error)
{
    _query.stop();
    qCWarning(lcUpdate).noquote() << "Download new version error: " + error;
    // Comes last because showing the error dismisses the open dialogs, possibly this widget's own;
    // no member is touched afterwards.
    showUpdateError(_releaseUrl);
}

// The share of the bar to paint, from 0 to 1. It is 0 while the total is unknown, and a total of 0
// gives 1 without dividing. The clamp keeps the bar within its width if more arrives than
// announced.
double UpdateProgress::fill() const
{
    if (!_total)
        return 0;
    if (*_total == 0)
        return 1;
    return std::clamp(double(_downloaded) / double(*_total), 0.0, 1.0);
}

void UpdateProgress::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bg;
    bg.addRoundedRect(rect(), 5, 5);
    p.fillPath(bg, QColor(0xE0, 0xE0, 0xE0));
    QPainterPath fg;
    // With 50 of 200 bytes loaded, `fill` is 0.25 and a 400-pixel bar is painted 100 pixels wide
    // over the grey background.
    fg.addRoundedRect(QRectF(0, 0, width() * fill(), height()), 5, 5);
    p.fillPath(fg, QColor(0x00, 0x71, 0xFF));
}

} // namespace vm
