// A session's picture without a core behind it: the core's frame buffers as the front end reads
// and hands them back, the canvas a view style leaves, frames of plain colours, and a window with
// the remote view in it as a remote page lays it out.
#pragma once

#include "desktop/widgets/remote/remote_image_view.h"
#include "models/session/ffi.h"

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <map>
#include <vector>

namespace testsupport {

/// RGBA bytes of a w × h frame, opaque: its left half `left`, its right half `right`, so that a
/// picture drawn at the wrong scale or place shows.
QByteArray rgbaHalves(int w, int h, QColor left, QColor right);
/// RGBA bytes of a w × h frame of one opaque colour.
inline QByteArray rgbaFrame(int w, int h, QColor c) { return rgbaHalves(w, h, c, c); }

/// The core's frame buffers behind a bundle, one per display. A released buffer is overwritten
/// at once, as a core reusing it would, so that a read after the release shows on the screen.
struct FakeFrameCore {
    std::map<int, QByteArray> frames;
    /// Per display: the frames handed back, the fresh pictures asked for.
    std::map<int, int> released;
    std::map<int, int> refreshes;

    /// Takes the bundle's frame calls and gives it the peer's `displays`, the first one shown.
    void attach(vm::FFI &ffi, std::vector<vm::Display> displays);
    /// A frame of `display` arrives, announced as the core announces it.
    void send(vm::FFI &ffi, int display, QByteArray bytes);
};

/// The canvas as the view style leaves it: the view's size, the scale, the picture's offset in
/// the view (the picture exceeds the view where it is negative), announced to the views.
void setCanvas(vm::FFI &ffi, QSizeF view, double scale, double x, double y, const QString &style,
               vm::ScrollStyle scroll = vm::ScrollStyle::scrollauto);

/// A window of `size` with the remote view filling it, over a bundle fed by a fake core; not yet
/// shown, so that a test can lay its own widgets over the picture first.
struct PictureWindow {
    PictureWindow(std::vector<vm::Display> displays, QSize size);
    /// Shows the window; true once it is on screen.
    bool show();

    // The core outlives the bundle: a bundle going away hands its frame back.
    FakeFrameCore core;
    vm::FFI ffi;
    QWidget window;
    vm::RemoteImageView *view = nullptr;
};

} // namespace testsupport
