// What the terminal model needs of a terminal emulator: write output into it, learn its size,
// and hear what it emits (encoded keys, pastes, its own answers to queries) and when the view
// resized it. The model's tests drive it through this interface without any widget.
#pragma once

#include <QString>

#include <functional>

namespace vm {

class TerminalEmulator {
public:
    virtual ~TerminalEmulator() = default;

    /// Every text the emulator emits towards the peer.
    std::function<void(const QString &)> onOutput;
    /// The view gave the emulator a new grid: columns, rows, cell width and height in pixels.
    std::function<void(int cols, int rows, int cellWidth, int cellHeight)> onResize;

    /// Output of the peer, control sequences included.
    virtual void write(const QString &text) = 0;
    virtual int viewWidth() const = 0;  // columns
    virtual int viewHeight() const = 0; // rows
    /// The view's new grid; reaches `onResize` when it changed.
    virtual void resize(int cols, int rows, int cellWidth, int cellHeight) = 0;
    /// Pasted text, bracketed when the program asked for it.
    virtual void paste(const QString &text) = 0;
};

/// The selection state the page copies from.
class TerminalController {
public:
    virtual ~TerminalController() = default;
    virtual bool hasSelection() const = 0;
    virtual QString selectedText() const = 0;
    virtual void clearSelection() = 0;
};

} // namespace vm
