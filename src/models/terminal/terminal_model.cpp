/*
 * Two gates steer the traffic between the emulator and the core. Keys and query answers from the
 * emulator wait in pendingInput until an "opened" event sets isOpen, and are then sent through
 * `calls`. Peer output arrives as JSON events in handleTerminalResponse, is decoded, and waits in
 * outputChunks until viewReady lets it into the emulator. The core calls are coroutines that the
 * event handlers start without waiting for, so code that uses members after a co_await first
 * checks a QPointer to the model.
 */
#include "models/terminal/terminal_model.h"

#include "models/session/ffi.h"
#include "models/terminal/vterm_emulator.h"
#include "platform/window_host.h"
#include "utils/with_timeout.h"

#include <QLoggingCategory>
#include <QTimer>

#include <set>

Q_LOGGING_CATEGORY(lcTerminalModel, "velmoran.terminal")

namespace vm {

namespace {

// Labels for log lines only. Signed and unsigned integers share one label, matching intFromEvt,
// which accepts both alike.
QString typeName(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::null: return QStringLiteral("Null");
    case Json::value_t::boolean: return QStringLiteral("bool");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return QStringLiteral("int");
    case Json::value_t::number_float: return QStringLiteral("double");
    case Json::value_t::string: return QStringLiteral("String");
    case Json::value_t::array: return QStringLiteral("List");
    case Json::value_t::object: return QStringLiteral("Map");
    default: return QStringLiteral("unknown");
    }
}

// A JSON string comes out without its quotes, everything else as compact JSON text: the string "7"
// and the number 7 both give 7, and null gives the word null.
QString valueText(const Json &v)
{
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
}

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

/// One rule for "terminal_id" and "exit_code".
int intFromEvt(const Json &evt, const char *key)
{
    const QString k = QString::fromLatin1(key);
    // The key must be known to exist before the const lookup below, which does not insert a
    // missing one. A missing key reads as 0, which a caller cannot tell from a real 0.
    if (!evt.is_object() || !evt.contains(key)) {
        qCInfo(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Event does not contain ") + k;
        return 0;
    }
    const Json &v = evt[key];
    // Clamped in 64 bits before narrowing, so 3000000000 becomes 2147483647 instead of wrapping to
    // a negative id.
    if (v.is_number_integer())
        return int(std::clamp<int64_t>(v.get<int64_t>(), INT32_MIN, INT32_MAX));
    if (v.is_string()) {
        bool ok = false;
        // The whole string must be a decimal number that fits an int: "12" gives 12, while "12a",
        // "0x10" and "3000000000" fail and give 0. Strings out of range are thus not clamped as
        // numbers are.
        const int n = QString::fromStdString(v.get<std::string>()).toInt(&ok, 10);
        if (!ok) {
            qCInfo(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Failed to parse ") + k +
                                                     QStringLiteral(" as integer: ") + valueText(v) +
                                                     QStringLiteral(". Expected a numeric string.");
            return 0;
        }
        return n;
    }
    qCInfo(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Unexpected ") + k + QStringLiteral(" type: ") +
                                             typeName(v) + QStringLiteral(", value: ") + valueText(v) +
                                             QStringLiteral(". Expected int or String.");
    return 0;
}

// A type of its own lets openTerminal tell a timeout from other failures. It is a std::exception
// too, so its handler has to stand before the general one.
class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

TerminalCalls TerminalCalls::core()
{
    TerminalCalls c;
    // bind() runs when a call is made, not when this table is filled, so a model can be built with
    // these defaults before any core call is possible. Rows come before columns here, the reverse
    // of the emulator's order.
    c.open = [](QUuid s, int32_t t, uint32_t r, uint32_t col) { return bind().sessionOpenTerminal(s, t, r, col); };
    c.send = [](QUuid s, int32_t t, QString d) { return bind().sessionSendTerminalInput(s, t, d); };
    c.resize = [](QUuid s, int32_t t, uint32_t r, uint32_t col) { return bind().sessionResizeTerminal(s, t, r, col); };
    c.close = [](QUuid s, int32_t t) { return bind().sessionCloseTerminal(s, t); };
    return c;
}

TerminalModel::TerminalModel(FFI *bundle, int id, std::unique_ptr<TerminalEmulator> emulator)
    : ffi(bundle), terminalId(id), _terminal(std::move(emulator))
{
    if (!_terminal) {
        // A usual 80 x 24 grid until the view reports its own. _controller is a second, non-owning
        // pointer to the same object and is taken before the move empties `v`.
        auto v = std::make_unique<VTermEmulator>(80, 24);
        _controller = v.get();
        _terminal = std::move(v);
    } else if (auto *c = dynamic_cast<TerminalController *>(_terminal.get())) {
        // An emulator that is no TerminalController leaves _controller null, so users of
        // terminalController() must allow for that.
        _controller = c;
    }
    if (bundle)
        peerId = bundle->id;
    // The callbacks below hold this guarded pointer instead of `this`, so a copy of one that
    // outlives the model does nothing.
    QPointer<TerminalModel> self(this);
    _terminal->onOutput = [self](const QString &text) {
        if (self)
            self->_handleInput(text);
    };
    _terminal->onResize = [self](int c, int r, int w, int h) {
        if (self)
            self->_onResize(c, r, w, h);
    };
    scheduleAfterFrame = [self](std::function<void()> fn) {
        // The model is also the timer's context object: if it is destroyed before the timer fires,
        // `fn` is never run.
        if (self)
            QTimer::singleShot(0, self, std::move(fn));
    };
    const int tid = terminalId;
    sendToOwnWindow = [tid](QString method, QString argument) {
        auto &host = WindowHost::instance();
        const int own = host.ownWindowId();
        // The values are passed as parameters because a coroutine copies those into its own frame.
        // Captures would live in the temporary lambda, which is gone at the end of the statement
        // while the call may still be waiting.
        [](int own, QString method, QString argument) -> QCoro::Task<void> {
            try {
                co_await WindowHost::instance().invokeMethod(own, method, Json(argument.toStdString()));
            } catch (const std::exception &e) {
                qCWarning(lcTerminalModel).noquote()
                    << QStringLiteral("[TerminalModel] Failed to send ") + method + QStringLiteral(": ") + errorText(e);
            }
        }(own, method, argument);
        Q_UNUSED(tid);
    };
}

TerminalModel::~TerminalModel()
{
    // Members are destroyed before the QObject base clears its QPointers, so the guards in these
    // callbacks would still pass while _terminal is being torn down. Clearing the callbacks first
    // keeps a late emission out of a half-destroyed model.
    if (_terminal) {
        _terminal->onOutput = nullptr;
        _terminal->onResize = nullptr;
    }
}

// Decided by the actual type, so a VTermEmulator handed to the constructor is returned as well.
VTermEmulator *TerminalModel::vterm() const { return dynamic_cast<VTermEmulator *>(_terminal.get()); }

// Read afresh for every call. Once the FFI object is gone this gives a null UUID.
QUuid TerminalModel::sessionId() const { return ffi ? QUuid(ffi->sessionId) : QUuid(); }

// A normal return does not mean the terminal is open: isOpen is set only by the later "opened"
// event. Failures of the core call end here, in the log, and are not passed to the caller.
QCoro::Task<void> TerminalModel::openTerminal(bool force)
{
    if (isOpen && !force)
        co_return;
    // An emulator without a size yet reports 0 or less; the peer then gets 24 rows by 80 columns,
    // and a later resize corrects it.
    const int rows = _terminal->viewHeight() > 0 ? _terminal->viewHeight() : 24;
    const int cols = _terminal->viewWidth() > 0 ? _terminal->viewWidth() : 80;
    const QUuid sid = sessionId();
    qCInfo(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Opening terminal %1, sessionId %2, size %3x%4")
                                             .arg(terminalId)
                                             .arg(sid.toString(QUuid::WithoutBraces))
                                             .arg(cols)
                                             .arg(rows);
    QPointer<TerminalModel> self(this);
    try {
        const bool inTime = co_await withTimeout(calls.open(sid, terminalId, uint32_t(rows), uint32_t(cols)), openTimeout);
        if (!inTime)
            throw TimeoutError("sessionOpenTerminal timed out after 5 seconds");
    } catch (const TimeoutError &e) {
        qCWarning(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Error calling sessionOpenTerminal: ") + errorText(e);
        // The model may have been destroyed during the wait, and writing touches its members. Only
        // a timeout is shown in the terminal; other errors are logged.
        if (self)
            _writeToTerminal(QStringLiteral("Failed to open terminal: Connection timeout\r\n"));
    } catch (const std::exception &e) {
        qCWarning(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Error calling sessionOpenTerminal: ") + errorText(e);
    }
}

void TerminalModel::onReady()
{
    if (ffi)
        ffi->dialogHost()->dismissAll();
    [](QPointer<TerminalModel> self) -> QCoro::Task<void> {
        if (!self)
            co_return;
        try {
            // Passing isOpen as `force` makes the request go out either way: on a first connection
            // the flag is false and the guard lets it through, on a reconnection it is still true
            // and force overrides the guard.
            co_await self->openTerminal(self->isOpen);
        } catch (const std::exception &e) {
            qCWarning(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Error opening terminal: ") + errorText(e);
        }
    }(QPointer<TerminalModel>(this));
}

void TerminalModel::_handleInput(const QString &text)
{
    // Replayed output can contain old queries, and the emulator answers them from inside write().
    // Those answers must not reach the peer a second time, so they are dropped, not buffered.
    if (suppressingOutput)
        return;
    if (isOpen) {
        _sendInput(text);
        return;
    }
    qCInfo(lcTerminalModel) << "[TerminalModel] Terminal not opened yet, buffering input";
    pendingInput.append(text);
}

// The text is taken by value because the coroutine can outlive the caller's string. Nothing after
// the co_await touches a member, so no guard is needed.
QCoro::Task<void> TerminalModel::_sendInput(QString text)
{
    try {
        co_await calls.send(sessionId(), terminalId, text);
    } catch (const std::exception &e) {
        qCWarning(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Error sending terminal input: ") + errorText(e);
    }
}

QCoro::Task<void> TerminalModel::_processBufferedInputAsync()
{
    // Taken out of the member before the first wait, so that a second "opened" event or new input
    // cannot change the list being walked or send it twice.
    const QStringList copy = pendingInput;
    pendingInput.clear();
    QPointer<TerminalModel> self(this);
    // Copied once so that the whole batch goes to the same session and terminal.
    const QUuid sid = sessionId();
    const int tid = terminalId;
    const auto send = calls.send;
    for (const QString &text : copy) {
        try {
            co_await send(sid, tid, text);
        } catch (const std::exception &e) {
            qCWarning(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Error sending buffered input: ") + errorText(e);
        }
        // Checked after failures too. A chunk that fails is logged and the next is still tried,
        // but once the model is gone the rest is given up.
        if (!self)
            co_return;
    }
}

void TerminalModel::_onResize(int cols, int rows, int cellWidth, int cellHeight)
{
    const QString dims = QStringLiteral("%1, %2, %3, %4").arg(cols).arg(rows).arg(cellWidth).arg(cellHeight);
    // VTermEmulator passes impossible grids on unchanged, so they are stopped here, before the
    // view listener, the readiness check and the peer.
    if (cols < 1 || rows < 1 || cellWidth < 1 || cellHeight < 1) {
        qCInfo(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Invalid terminal dimensions: ") + dims;
        return;
    }
    qCInfo(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Terminal resized to ") + dims;
    if (onViewResized)
        onViewResized(cols, rows, cellWidth, cellHeight);
    // The first valid size is what opens the output gate, though only after the scheduled check.
    if (!viewReady)
        _scheduleMarkViewReady();
    // The order turns from columns, rows to rows, columns here. While closed nothing is sent,
    // since openTerminal reads the current size itself.
    if (isOpen)
        _resizeRemote(uint32_t(rows), uint32_t(cols));
}

QCoro::Task<void> TerminalModel::_resizeRemote(uint32_t rows, uint32_t cols)
{
    try {
        co_await calls.resize(sessionId(), terminalId, rows, cols);
    } catch (const std::exception &e) {
        qCWarning(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Error resizing terminal: ") + errorText(e);
    }
}

void TerminalModel::handleTerminalResponse(const Json &evt)
{
    // A missing or non-string type becomes empty, matches no branch below and is ignored. Since
    // that includes events that are no object, the handlers can rely on getting one.
    const QString type = evt.is_object() && evt.contains("type") && evt["type"].is_string()
                             ? QString::fromStdString(evt["type"].get<std::string>())
                             : QString();
    const int id = getTerminalIdFromEvt(evt);
    if (id != terminalId) {
        qCInfo(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Ignoring event for terminal %1 (not mine)").arg(id);
        return;
    }
    if (type == QLatin1String("opened"))
        _handleTerminalOpened(evt);
    else if (type == QLatin1String("data"))
        _handleTerminalData(evt);
    else if (type == QLatin1String("closed"))
        _handleTerminalClosed(evt);
    else if (type == QLatin1String("error"))
        _handleTerminalError(evt);
}

void TerminalModel::_handleTerminalOpened(const Json &evt)
{
    const bool success = getSuccessFromEvt(evt);
    // JSON null counts as no message; otherwise the word null would be shown to the user.
    const QString message = evt.contains("message") && !evt["message"].is_null() ? valueText(evt["message"]) : QString();
    const QString serviceId = evt.contains("service_id") ? valueText(evt["service_id"]) : QString();
    qCInfo(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Terminal opened response: success=%1, message=%2, service_id=%3")
                                             .arg(success ? QStringLiteral("true") : QStringLiteral("false"), message, serviceId);
    // isOpen and pendingInput stay as they were, so typed input is kept for a later successful
    // open.
    if (!success) {
        _writeToTerminal(QStringLiteral("Failed to open terminal: ") + message + QStringLiteral("\r\n"));
        return;
    }
    isOpen = true;
    // A half-received character from before the reopening must not be joined to the first bytes of
    // the new stream.
    _decoder.resetState();
    // Only the JSON boolean true matches; the string "true" or the number 1 does not.
    const bool replayFlag = evt.contains("replay_terminal_output") && evt["replay_terminal_output"] == true;
    // Arms the suppression for the next data event alone. The message is compared as exact text,
    // so any change in its wording disables this second way of detecting a replay.
    replayPending = replayFlag || message == QLatin1String("Reconnected to existing terminal with pending output");
    // Covers an emulator that already has a size and may report no further resize, which would
    // otherwise leave the output held back.
    if (!viewReady && _terminal->viewWidth() > 0 && _terminal->viewHeight() > 0)
        _scheduleMarkViewReady();
    _openedFollowUp();

    QList<int> restore;
    if (evt.contains("persistent_sessions") && evt["persistent_sessions"].is_array()) {
        for (const auto &m : evt["persistent_sessions"]) {
            if (!m.is_number_integer())
                continue;
            const int tid = int(m.get<int64_t>());
            // Sessions that already have a model need no new tab: with sessions 0, 1 and 2 and a
            // model for 0, only 1 and 2 are restored.
            if (ffi && ffi->terminalModels().count(tid))
                continue;
            restore.append(tid);
        }
    }
    if (!restore.isEmpty() && sendToOwnWindow) {
        Json arg = Json::object();
        arg["peer_id"] = peerId.toStdString();
        Json ids = Json::array();
        for (int t : restore)
            ids.push_back(t);
        arg["persistent_sessions"] = ids;
        sendToOwnWindow(QStringLiteral("restore_terminal_sessions"), QString::fromStdString(arg.dump()));
    }
}

// Started without being awaited. The changed signal follows the attempt to send the buffered
// input, even if that failed, and is skipped for a destroyed or disposed model.
QCoro::Task<void> TerminalModel::_openedFollowUp()
{
    QPointer<TerminalModel> self(this);
    try {
        co_await _processBufferedInputAsync();
    } catch (const std::exception &e) {
        qCWarning(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Error processing buffered input: ") + errorText(e);
    }
    if (self && !self->isDisposed)
        emit self->changed();
}

void TerminalModel::_handleTerminalData(const Json &evt)
{
    // Returning before replayPending is read leaves it armed for the next event that does carry
    // data.
    if (!evt.contains("data") || evt["data"].is_null())
        return;
    // Used up before decoding, so that an event of unknown type or one that fails to decode does
    // not pass the suppression on to later, live output.
    const bool suppress = replayPending;
    replayPending = false;
    try {
        const Json &d = evt["data"];
        QString text;
        if (d.is_string()) {
            const QByteArray raw = QByteArray::fromStdString(d.get<std::string>());
            // Strict decoding tells the two string forms apart: "bHM=" decodes to "ls", while "ls
            // -l" contains characters outside the alphabet and is taken as plain text, past the
            // shared decoder.
            const auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                text = _decoder.decode(*decoded);
            else
                text = QString::fromUtf8(raw);
        } else if (d.is_array()) {
            QByteArray bytes;
            bytes.reserve(qsizetype(d.size()));
            // Each entry yields exactly one byte, so the rest keeps its place. Integers keep their
            // low eight bits (-1 becomes 255, 256 becomes 0) and anything else becomes 0.
            for (const auto &b : d)
                bytes.append(char(b.is_number_integer() ? uint8_t(b.get<int64_t>()) : 0));
            text = _decoder.decode(bytes);
        } else {
            qCWarning(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Unknown data type: ") + typeName(d);
            return;
        }
        _writeToTerminal(text, suppress);
    } catch (const std::exception &e) {
        qCWarning(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Failed to process terminal data: ") + errorText(e);
    }
}

void TerminalModel::_handleTerminalClosed(const Json &evt)
{
    const int code = getExitCodeFromEvt(evt);
    _writeToTerminal(QStringLiteral("\r\nTerminal closed with exit code: %1\r\n").arg(code));
    // From here on keys are buffered again instead of sent.
    isOpen = false;
    emit changed();
    // Last on purpose of order: nothing in this method touches the model once the listener has
    // run.
    if (onRemoteClosed)
        onRemoteClosed();
}

// Only shows the message; isOpen is left alone, so input still flows after an error.
void TerminalModel::_handleTerminalError(const Json &evt)
{
    const QString message = evt.contains("message") && !evt["message"].is_null() ? valueText(evt["message"])
                                                                                   : QStringLiteral("Unknown error");
    _writeToTerminal(QStringLiteral("\r\nTerminal error: ") + message + QStringLiteral("\r\n"));
}

void TerminalModel::_writeToTerminal(const QString &text, bool suppressTerminalOutput)
{
    if (viewReady) {
        _writeTerminalChunk(text, suppressTerminalOutput);
        return;
    }
    // A text that fills the limit by itself replaces everything held so far, and only its end is
    // kept.
    if (text.size() >= kMaxBufferedChars) {
        outputChunks = {text.right(kMaxBufferedChars)};
        outputChunkSuppressFlags = {suppressTerminalOutput};
        bufferedCharCount = kMaxBufferedChars;
        return;
    }
    // The text and flag lists are parallel: every append and removal must be done on both, or a
    // replay's flag would land on other text.
    outputChunks.append(text);
    outputChunkSuppressFlags.append(suppressTerminalOutput);
    bufferedCharCount += int(text.size());
    // Drops whole chunks from the oldest on: 5000, 3000 and 1000 units make 9000, so the first
    // goes and 4000 remain. The newest chunk always stays.
    while (bufferedCharCount > kMaxBufferedChars && outputChunks.size() > 1) {
        bufferedCharCount -= int(outputChunks.first().size());
        outputChunks.removeFirst();
        outputChunkSuppressFlags.removeFirst();
    }
}

void TerminalModel::_writeTerminalChunk(const QString &text, bool suppress)
{
    if (!suppress) {
        _terminal->write(text);
        return;
    }
    // The previous value is restored, not plain false, so a nested write does not end an outer
    // suppression early.
    const bool before = suppressingOutput;
    suppressingOutput = true;
    try {
        _terminal->write(text);
    } catch (...) {
        // Without this a throwing write would leave the flag set and silently drop all later keys.
        suppressingOutput = before;
        throw;
    }
    suppressingOutput = before;
}

void TerminalModel::_scheduleMarkViewReady()
{
    // One pending check is enough, however many resizes arrive before it runs.
    if (isDisposed || viewReady || viewReadyScheduled)
        return;
    viewReadyScheduled = true;
    QPointer<TerminalModel> self(this);
    scheduleAfterFrame([self] {
        if (!self)
            return;
        // Cleared before the test, so that if the view still has no size a later resize can
        // schedule another check. The conditions are tested again because they may have changed
        // since scheduling.
        self->viewReadyScheduled = false;
        if (!self->isDisposed && !self->viewReady && self->_terminal->viewWidth() > 0 && self->_terminal->viewHeight() > 0)
            self->_markViewReady();
    });
}

void TerminalModel::_markViewReady()
{
    if (viewReady)
        return;
    // Set before the flush, so text arriving while it runs goes to the emulator and not back into
    // the buffer.
    viewReady = true;
    _flushOutputBuffer();
}

void TerminalModel::_flushOutputBuffer()
{
    if (outputChunks.isEmpty())
        return;
    qCInfo(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Flushing %1 buffered chars (%2 chunks)")
                                             .arg(bufferedCharCount)
                                             .arg(outputChunks.size());
    // Copied and cleared before writing, because a write can call back into the model and must not
    // alter the lists being walked.
    const QStringList chunks = outputChunks;
    const QList<bool> flags = outputChunkSuppressFlags;
    outputChunks.clear();
    outputChunkSuppressFlags.clear();
    bufferedCharCount = 0;
    // value() gives false for a missing flag, so a shorter flag list means unsuppressed output,
    // not an access out of range.
    for (qsizetype i = 0; i < chunks.size(); ++i)
        _writeTerminalChunk(chunks[i], flags.value(i));
}

QCoro::Task<void> TerminalModel::closeTerminal()
{
    if (!isOpen)
        co_return;
    QPointer<TerminalModel> self(this);
    try {
        const bool inTime = co_await withTimeout(calls.close(sessionId(), terminalId), closeTimeout);
        if (!inTime)
            throw TimeoutError("sessionCloseTerminal timed out after 3 seconds");
        qCInfo(lcTerminalModel) << "[TerminalModel] sessionCloseTerminal called successfully";
    } catch (const std::exception &e) {
        // A timeout ends up here as well. The terminal is marked closed below even when the call
        // failed, so closing is not retried.
        qCWarning(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Error calling sessionCloseTerminal: ") + errorText(e);
    }
    if (!self)
        co_return;
    isOpen = false;
    if (!isDisposed)
        emit changed();
}

// Drops held data and silences the model without closing the remote terminal, so closeTerminal has
// to be called separately. A view check already queued still runs but stops at isDisposed.
void TerminalModel::dispose()
{
    if (isDisposed)
        return;
    isDisposed = true;
    pendingInput.clear();
    outputChunks.clear();
    outputChunkSuppressFlags.clear();
    bufferedCharCount = 0;
    viewReadyScheduled = false;
    replayPending = false;
}

int TerminalModel::getTerminalIdFromEvt(const Json &evt) { return intFromEvt(evt, "terminal_id"); }

int TerminalModel::getExitCodeFromEvt(const Json &evt) { return intFromEvt(evt, "exit_code"); }

bool TerminalModel::getSuccessFromEvt(const Json &evt)
{
    // Whatever cannot be read as success counts as failure, so isOpen is never set on an unclear
    // answer.
    if (!evt.is_object() || !evt.contains("success")) {
        qCInfo(lcTerminalModel) << "[TerminalModel] Event does not contain success";
        return false;
    }
    const Json &v = evt["success"];
    if (v.is_boolean())
        return v.get<bool>();
    // "true" in any letter case is success; every other string, "1" and "yes" included, is not.
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>()).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    qCInfo(lcTerminalModel).noquote() << QStringLiteral("[TerminalModel] Unexpected success type: ") + typeName(v) +
                                             QStringLiteral(", value: ") + valueText(v) +
                                             QStringLiteral(". Expected bool or String.");
    return false;
}

} // namespace vm
