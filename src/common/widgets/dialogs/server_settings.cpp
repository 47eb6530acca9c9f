/*
 * Applies a configuration of ID server, relay server, API server and key, and offers a dialog, a
 * clipboard import and a clipboard export for it. Typed and imported values both end in
 * setServerConfig, which normalises and checks them and hands four strings to storeAllOrNone;
 * problems travel back through shared error texts that the dialog's labels listen to. List
 * position is the contract throughout: 0 is the ID server, 1 the relay, 2 the API server and 3 the
 * key, which has no error text. The work runs in coroutines, so widgets and the dialog manager are
 * held by QPointer and tested after a wait.
 */
#include "common/widgets/dialogs/server_settings.h"

#include "common.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/dialog_parts.h"
#include "common/widgets/views/toast.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/json_parse.h"
#include "utils/service_registry.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcServerSettings, "velmoran.serversettings")

namespace vm {

// Creates three separate objects. Filling the list with copies of one shared pointer would show a
// message for one field under all three.
ServerErrors makeServerErrors()
{
    return {std::make_shared<Rx<QString>>(), std::make_shared<Rx<QString>>(), std::make_shared<Rx<QString>>()};
}

namespace {
QString withoutOneSlash(QString s)
{
    s = s.trimmed();
    if (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

// An index past the end or a null entry is ignored, so a caller without error labels can pass an
// empty list.
void setError(const ServerErrors &errs, int i, const QString &text)
{
    if (i < errs.size() && errs[i])
        errs[i]->setValue(text);
}

// Gives a null string when the application is not a GUI one or has no clipboard; the import button
// turns that into "no text".
QString clipboardText()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return app && app->clipboard() ? app->clipboard()->text() : QString();
}

// Reads the fields as they are now. A field that is absent or already destroyed counts as empty,
// so a short list still gives a complete configuration.
ServerConfig configOf(const ServerControllers &c)
{
    auto t = [&](int i) { return i < c.size() && c[i] ? c[i]->text().trimmed() : QString(); };
    return ServerConfig(t(0), t(1), t(2), t(3));
}
} // namespace

// The key does not go through withoutOneSlash: a "/" at its end is kept.
ServerConfig normalisedServerConfig(const ServerConfig &config)
{
    ServerConfig out(withoutOneSlash(config.idServer), withoutOneSlash(config.relayServer),
                     withoutOneSlash(config.apiServer), config.key.trimmed());
    return out;
}

namespace {
const QStringList &serverKeys()
{
    // The order must match the value lists built in setServerConfig, since storeAllOrNone pairs
    // the two by index alone.
    static const QStringList keys{QStringLiteral("custom-rendezvous-server"), QStringLiteral("relay-server"),
                                  QStringLiteral("api-server"), QStringLiteral("key")};
    return keys;
}
} // namespace

QCoro::Task<bool> storeAllOrNone(QStringList values)
{
    const QStringList &keys = serverKeys();
    // The values before, so that a failure part-way puts every key back: the four only make
    // sense together.
    QStringList before;
    // These reads stand outside the try block: if one throws, nothing has been written yet and the
    // exception goes to the caller.
    for (const QString &k : keys) {
        const QString v = co_await bind().mainGetOption(k);
        before << v;
    }
    // C++ forbids co_await inside a catch handler, so the handler only keeps the message and the
    // restoring waits until after it.
    QString failure;
    try {
        // value(i) gives an empty string past the end, so a short list empties the remaining
        // options instead of reading out of range.
        for (int i = 0; i < keys.size(); ++i)
            co_await bind().mainSetOption(keys[i], values.value(i));
        co_return true;
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    qCWarning(lcServerSettings).noquote() << "Failed to store the server configuration, restoring the previous one: " + failure;
    // Puts back all four, including keys not reached. If the write at index 1 fails, index 0
    // already holds its new value and the state of index 1 is uncertain. Each key has its own try
    // block, so one failed restore does not stop the others.
    for (int i = 0; i < keys.size(); ++i) {
        try {
            co_await bind().mainSetOption(keys[i], before[i]);
        } catch (const std::exception &e) {
            qCWarning(lcServerSettings).noquote() << "Failed to restore " + keys[i] + ": " + failureText(e);
        }
    }
    co_return false;
}

QCoro::Task<bool> setServerConfig(ServerControllers controllers, ServerErrors errMsgs, ServerConfig config)
{
    // Normalising comes before everything else, so the checked, displayed and stored values are
    // the same text.
    config = normalisedServerConfig(config);
    // Skipped for an empty list, which the dialog's OK passes to leave the typed text alone.
    if (controllers.size() >= 4) {
        const QStringList values {config.idServer, config.relayServer, config.apiServer, config.key};
        for (int i = 0; i < 4; ++i)
            if (controllers[i])
                controllers[i]->setText(values[i]);
    }
    try {
        // An empty server is not tested; it is stored as an empty option.
        if (!config.idServer.isEmpty()) {
            const QString raw = co_await bind().mainTestIfValidServer(config.idServer, true);
            const QString answer = translate(raw);
            // Also written when the answer is empty, which clears the message of an earlier
            // attempt. A non-empty answer is the error itself and ends the attempt before anything
            // is stored.
            setError(errMsgs, 0, answer);
            if (!answer.isEmpty())
                co_return false;
        }
        if (!config.relayServer.isEmpty()) {
            const QString raw = co_await bind().mainTestIfValidServer(config.relayServer, true);
            const QString answer = translate(raw);
            setError(errMsgs, 1, answer);
            if (!answer.isEmpty())
                co_return false;
        }
        if (!config.apiServer.isEmpty() && !config.apiServer.startsWith(QLatin1String("http://"))
            && !config.apiServer.startsWith(QLatin1String("https://"))) {
            setError(errMsgs, 2,
                     translate(QStringLiteral("API Server")) + QStringLiteral(": ") + translate(QStringLiteral("invalid_http")));
            co_return false;
        }
        // Must be read before storing, because afterwards the previous API server can no longer be
        // asked for and the sign-out below needs it.
        const QString oldApi = co_await bind().mainGetApiServer();
        const QStringList values{config.idServer, config.relayServer, config.apiServer, config.key};
        const bool stored = co_await storeAllOrNone(values);
        if (!stored)
            co_return false;
        const QString newApi = co_await bind().mainGetApiServer();
        auto global = Registry::tryFind<FFI>();
        // Compares what the native side reports before and after, not the typed text. The sign-out
        // happens only when there was a previous server, it changed and a user is logged in.
        if (!oldApi.isEmpty() && oldApi != newApi && global && global->userModel.isLogin())
            global->userModel.logOut(oldApi); // signs out at the previous server; not awaited
    } catch (const std::exception &e) {
        qCWarning(lcServerSettings).noquote() << "Failed to set the server configuration: " + failureText(e);
        co_return false;
    }
    co_return true;
}

std::optional<ServerConfig> importConfig(ServerControllers controllers, ServerErrors errMsgs, std::optional<QString> text)
{
    // No text and blank text end the same way, with a toast and no change to the stored options.
    if (!text || text->trimmed().isEmpty()) {
        showToast(translate(QStringLiteral("Clipboard is empty")));
        return std::nullopt;
    }
    ServerConfig config;
    try {
        config = ServerConfig::decode(text->trimmed());
    } catch (const std::exception &e) {
        qCWarning(lcServerSettings).noquote() << "Invalid server configuration: " + failureText(e);
        showToast(translate(QStringLiteral("Invalid server configuration")));
        return std::nullopt;
    }
    // The text was readable but names no ID server: the configuration is returned, yet nothing is
    // stored. A caller cannot take a returned value as proof of success.
    if (config.idServer.trimmed().isEmpty()) {
        showToast(translate(QStringLiteral("Invalid server configuration")));
        return config;
    }
    // The coroutine gets its data as parameters, which are copied into its frame. Captures would
    // live in this temporary lambda and dangle after the first suspension. The function returns
    // without waiting, so the outcome is known only from the toast.
    [](ServerControllers controllers, ServerErrors errMsgs, ServerConfig config) -> QCoro::Task<void> {
        const bool ok = co_await setServerConfig(controllers, errMsgs, config);
        showToast(ok ? translate(QStringLiteral("Import server configuration successfully"))
                     : translate(QStringLiteral("Invalid server configuration")));
    }(controllers, errMsgs, config);
    return config;
}

QList<QToolButton *> ServerConfigImportExportWidgets(ServerControllers controllers, ServerErrors errMsgs)
{
    auto *import = new QToolButton;
    import->setObjectName(QStringLiteral("importServerConfig"));
    import->setText(QStringLiteral("📋"));
    import->setToolTip(translate(QStringLiteral("Import server config")));
    // The button is the context object, so the connection and the captured pointers go away with
    // it.
    QObject::connect(import, &QToolButton::clicked, import, [controllers, errMsgs] {
        const QString t = clipboardText();
        importConfig(controllers, errMsgs, t.isNull() ? std::nullopt : std::optional<QString>(t));
    });
    auto *exportButton = new QToolButton;
    exportButton->setObjectName(QStringLiteral("exportServerConfig"));
    exportButton->setText(QStringLiteral("📤")); // a glyph the colour emoji font has, as the import one
    exportButton->setToolTip(translate(QStringLiteral("Export Server Config")));
    QObject::connect(exportButton, &QToolButton::clicked, exportButton, [controllers] {
        // Exports what the fields show now, trimmed but neither normalised nor checked, and
        // possibly not yet saved.
        const QString text = configOf(controllers).encode();
        qCDebug(lcServerSettings).noquote() << "ServerConfig export: " + text;
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()); app && app->clipboard())
            app->clipboard()->setText(text);
        showToast(translate(QStringLiteral("Export server configuration successfully")));
    });
    return {import, exportButton};
}

QCoro::Task<void> showServerSettings(OverlayDialogManager *dmRaw, std::function<void()> rebuild)
{
    // The manager may be destroyed while the options are being fetched; the pointer then becomes
    // null and no dialog opens.
    QPointer<OverlayDialogManager> dm(dmRaw);
    QMap<QString, QString> options;
    try {
        const QString text = co_await bind().mainGetOptions();
        std::string error;
        const Json obj = vmjson::parse<Json>(text.toStdString(), &error);
        // Thrown to reach the handler below, so unreadable text and a failed call are treated
        // alike.
        if (!obj.is_object())
            throw std::runtime_error(error.empty() ? "not a JSON object" : error);
        // Options whose value is not a JSON string are skipped, not converted.
        for (auto it = obj.begin(); it != obj.end(); ++it)
            if (it.value().is_string())
                options.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
    } catch (const std::exception &e) {
        qCWarning(lcServerSettings).noquote() << "Invalid server config: " + failureText(e);
        // Drops a partly filled map. The dialog still opens, built from no options, so the user
        // can enter new values.
        options.clear();
    }
    if (dm)
        showServerSettingsWithValue(ServerConfig::fromOptions(options), dm, std::move(rebuild));
}

void showServerSettingsWithValue(ServerConfig config, OverlayDialogManager *dmRaw, std::function<void()> rebuild)
{
    QPointer<OverlayDialogManager> dm(dmRaw);
    // Created outside the builder and shared by the labels, the import button and OK, so a problem
    // found by either path shows under the same field.
    auto errors = makeServerErrors();
    BoolDialogBuilder builder = [=](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *frame = new CustomAlertDialog;
        frame->setObjectName(QStringLiteral("serverSettingsDialog"));
        auto *content = new QWidget;
        content->setMinimumWidth(500);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        auto *grid = new QGridLayout;
        grid->setColumnMinimumWidth(0, 120);
        grid->setHorizontalSpacing(8);
        const QStringList labels {translate(QStringLiteral("ID Server")), translate(QStringLiteral("Relay Server")),
                                  translate(QStringLiteral("API Server")), QStringLiteral("Key")};
        const QStringList names {QStringLiteral("idServer"), QStringLiteral("relayServer"), QStringLiteral("apiServer"),
                                 QStringLiteral("key")};
        const QStringList values {config.idServer, config.relayServer, config.apiServer, config.key};
        ServerControllers controllers;
        // Each field takes two grid rows, the input at i * 2 and its error below: the API server
        // (i = 2) uses rows 4 and 5, the key row 6 alone.
        for (int i = 0; i < 4; ++i) {
            auto *label = new QLabel(labels[i], content);
            label->setFixedWidth(120);
            auto *edit = new QLineEdit(values[i], content);
            edit->setObjectName(names[i]);
            edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
            controllers << edit;
            grid->addWidget(label, i * 2, 0);
            grid->addWidget(edit, i * 2, 1);
            if (i < 3) {
                auto *err = errorLine(content);
                err->setObjectName(names[i] + QStringLiteral("Error"));
                QPointer<QLabel> errP(err);
                auto rx = errors[i];
                // Sets the initial state by hand, since the signal below reports only later
                // changes.
                setErrorLine(err, rx->value());
                // With the label as context, the connection ends when the label is destroyed,
                // which also releases the copy of rx held by the lambda.
                QObject::connect(rx.get(), &RxBase::changed, err, [errP, rx] { setErrorLine(errP, rx->value()); });
                grid->addWidget(err, i * 2 + 1, 1);
            }
            if (i == 0) {
                QPointer<QLineEdit> p(edit);
                // The frame is not on screen while the builder runs, so the focus is requested a
                // little later, if the field still exists.
                QTimer::singleShot(50, edit, [p] {
                    if (p)
                        p->setFocus();
                });
            }
        }
        col->addLayout(grid);
        auto *bar = busyBar(content);
        col->addWidget(bar);
        auto *title = new QWidget;
        auto *row = new QHBoxLayout(title);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(dialogTitle(translate(QStringLiteral("ID/Relay Server"))), 1);
        for (auto *b : ServerConfigImportExportWidgets(controllers, errors))
            row->addWidget(b);
        frame->setTitle(title);
        frame->setContent(content, 560);
        QPointer<QProgressBar> barP(bar);
        // On the heap because the save lambda is copied into the button and the flag must also
        // reach the coroutine; all of them have to see one value.
        auto saving = std::make_shared<bool>(false);
        auto save = [=] {
            if (*saving)
                return;
            *saving = true;
            if (barP)
                barP->show();
            // Parameters instead of captures, for the same lifetime reason as in importConfig.
            [](ServerControllers controllers, ServerErrors errors, QPointer<QProgressBar> barP, std::shared_ptr<bool> saving,
               OverlayDialogManager::Close<bool> close, std::function<void()> rebuild) -> QCoro::Task<void> {
                const ServerConfig typed = configOf(controllers);
                // The empty list keeps the fields as typed; normalising affects only what is
                // stored.
                const bool ok = co_await setServerConfig({}, errors, typed);
                *saving = false;
                if (barP)
                    barP->hide();
                // Success closes the dialog before rebuild runs. On failure it stays open with its
                // error texts, and OK works again because the flag was reset.
                if (ok) {
                    close(true);
                    showToast(translate(QStringLiteral("Successful")));
                    if (rebuild)
                        rebuild();
                } else {
                    showToast(translate(QStringLiteral("Failed")));
                }
            }(controllers, errors, barP, saving, close, rebuild);
        };
        auto *c = dialogButton(QStringLiteral("Cancel"), [close] { close(std::nullopt); }, {.isOutline = true});
        c->setObjectName(QStringLiteral("cancelButton"));
        auto *ok = dialogButton(QStringLiteral("OK"), save);
        ok->setObjectName(QStringLiteral("okButton"));
        frame->setActions({c, ok});
        // Neither Enter nor Esc acts in this dialog.
        return frame;
    };
    showDialogDetached(dm, builder);
}

} // namespace vm
