// One remote terminal of a peer, shown in one terminal tab: opens it through the core, passes
// keys and size changes on, writes the peer's output into the emulator (held back until the view
// has its real size), and closes it.
#pragma once

#include "bridge/bridge_runtime.h"
#include "models/terminal/terminal_emulator.h"

#include <QObject>
#include <QPointer>
#include <QStringDecoder>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace vm {

class FFI;

/// The core calls of a terminal, the core's own by default (tests observe or delay them).
struct TerminalCalls {
    std::function<QCoro::Task<void>(QUuid, int32_t, uint32_t rows, uint32_t cols)> open;
    std::function<QCoro::Task<void>(QUuid, int32_t, QString)> send;
    std::function<QCoro::Task<void>(QUuid, int32_t, uint32_t rows, uint32_t cols)> resize;
    std::function<QCoro::Task<void>(QUuid, int32_t)> close;
    static TerminalCalls core();
};

class TerminalModel : public QObject {
    Q_OBJECT
public:
    /// Output held back while the view is not ready, at most this many UTF-16 units.
    static constexpr int kMaxBufferedChars = 8192;

    /// Without an emulator the model makes its libvterm one.
    TerminalModel(FFI *ffi, int terminalId, std::unique_ptr<TerminalEmulator> emulator = {});
    ~TerminalModel() override;

    QString peerId;
    QPointer<FFI> ffi;
    const int terminalId;
    TerminalEmulator &terminal() { return *_terminal; }
    /// The libvterm emulator when the model made it (the view needs it), else null.
    class VTermEmulator *vterm() const;
    TerminalController *terminalController() const { return _controller; }

    bool isOpen = false;
    bool isDisposed = false;
    QStringList pendingInput;
    QStringList outputChunks;
    QList<bool> outputChunkSuppressFlags;
    int bufferedCharCount = 0;
    bool viewReady = false;
    bool viewReadyScheduled = false;
    bool suppressingOutput = false;
    bool replayPending = false;
    std::function<void(int cols, int rows, int cellWidth, int cellHeight)> onViewResized;
    std::function<void()> onRemoteClosed;

    TerminalCalls calls = TerminalCalls::core();
    std::chrono::milliseconds openTimeout {5000};
    std::chrono::milliseconds closeTimeout {3000};
    /// Runs the view-ready check after the next frame; a zero-delay turn by default (the view
    /// paints on the turn that follows a resize).
    std::function<void(std::function<void()>)> scheduleAfterFrame;
    /// Where "restore_terminal_sessions" goes (window id, method, argument); the window host by default.
    std::function<void(QString method, QString argument)> sendToOwnWindow;

    QCoro::Task<void> openTerminal(bool force = false);
    void onReady();
    void handleTerminalResponse(const Json &evt);
    QCoro::Task<void> closeTerminal();
    void dispose();

    static int getTerminalIdFromEvt(const Json &evt);
    static int getExitCodeFromEvt(const Json &evt);
    static bool getSuccessFromEvt(const Json &evt);

    // Private steps, reachable for the table tests.
    void _handleInput(const QString &text);
    QCoro::Task<void> _processBufferedInputAsync();
    void _handleTerminalOpened(const Json &evt);
    void _handleTerminalData(const Json &evt);
    void _handleTerminalClosed(const Json &evt);
    void _handleTerminalError(const Json &evt);
    void _writeToTerminal(const QString &text, bool suppressTerminalOutput = false);
    void _writeTerminalChunk(const QString &text, bool suppress);
    void _scheduleMarkViewReady();
    void _markViewReady();
    void _flushOutputBuffer();
    void _onResize(int cols, int rows, int cellWidth, int cellHeight);

signals:
    void changed();

private:
    QCoro::Task<void> _sendInput(QString text);
    QCoro::Task<void> _resizeRemote(uint32_t rows, uint32_t cols);
    QCoro::Task<void> _openedFollowUp();
    QUuid sessionId() const;

    std::unique_ptr<TerminalEmulator> _terminal;
    TerminalController *_controller = nullptr;
    /// One UTF-8 decoder for the terminal's whole output, so a character split between two
    /// "data" events arrives whole; started afresh at every "opened".
    QStringDecoder _decoder {QStringDecoder::Utf8};
};

} // namespace vm
