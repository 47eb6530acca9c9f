/*
 * Feeds a session bundle with made-up RGBA frames and shows them in a real window. attach points
 * the bundle's frame calls at the `frames` map and installs the displays; send stores a frame
 * there and announces it. attach has to come first, and the fake must stay at its address, since
 * the installed callbacks hold a pointer to it.
 */
#include "support/picture_fixture.h"

#include <QTest>

namespace testsupport {

QByteArray rgbaHalves(int w, int h, QColor left, QColor right)
{
    QByteArray out(qsizetype(w) * h * 4, Qt::Uninitialized);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With an odd width the right half gets the extra column: at w = 5, columns 0 and 1
            // are left, 2 to 4 right.
            const QColor c = x < w / 2 ? left : right;
            char *px = out.data() + (qsizetype(y) * w + x) * 4;
            px[0] = char(c.red());
            px[1] = char(c.green());
            px[2] = char(c.blue());
            px[3] = char(255);
        }
    return out;
}

void FakeFrameCore::attach(vm::FFI &ffi, std::vector<vm::Display> displays)
{
    ffi.frames.getRgbaSize = [this](const QUuid &, int d) -> uint64_t {
        return frames.count(d) ? uint64_t(frames[d].size()) : 0;
    };
    ffi.frames.getRgba = [this](const QUuid &, int d, uint64_t) -> std::optional<QByteArrayView> {
        if (!frames.count(d))
            return std::nullopt;
        // A view into the stored buffer, not a copy, so it is good only until that frame is
        // replaced.
        return QByteArrayView(frames[d]);
    };
    ffi.frames.nextRgba = [this](const QUuid &, int d) {
        ++released[d];
        // fill keeps the length, so the size reported for the display stays the same after a
        // release.
        frames[d].fill(char(0x11));
    };
    ffi.frames.refresh = [this](const QUuid &, int d) { ++refreshes[d]; };
    auto &pi = ffi.ffiModel.pi;
    pi.setDisplays(std::move(displays));
    pi.currentDisplay = 0;
    pi.isSet = true;
    // The rectangle of the display shown, as the session's model keeps it.
    ffi.ffiModel.rect = ffi.ffiModel.displaysRect();
}

void FakeFrameCore::send(vm::FFI &ffi, int display, QByteArray bytes)
{
    // Stored before the event goes out, so a handler that fetches at once gets the new frame.
    frames[display] = std::move(bytes);
    ffi.handleEventToUI(vm::EventToUI::rgba(display));
}

void setCanvas(vm::FFI &ffi, QSizeF view, double scale, double x, double y, const QString &style,
               vm::ScrollStyle scroll)
{
    auto &c = ffi.canvasModel;
    c.size = view;
    c.scale = scale;
    c.x = x;
    c.y = y;
    c.viewStyle.style = style;
    c.scrollStyle = scroll;
    c.imageExceedsView = x < 0 || y < 0;
    // Emitted once, after all fields are set, so that listeners do not see a half-changed canvas.
    emit c.changed();
}

PictureWindow::PictureWindow(std::vector<vm::Display> displays, QSize size)
{
    core.attach(ffi, std::move(displays));
    window.resize(size);
    // The window owns the view. Declared after `ffi`, it is destroyed first and deletes the view
    // while the bundle still exists.
    view = new vm::RemoteImageView(&ffi, vm::ImageViewKind {}, {}, &window);
    view->setGeometry(window.rect());
}

bool PictureWindow::show()
{
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

} // namespace testsupport
