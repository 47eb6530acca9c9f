// The widget half of pointer control: a widget's native window confines the pointer.
#include "platform/pointer_control.h"

#include <QWidget>
#include <QWindow>

namespace vm::pointer {

bool clipCursor(QWidget *window, int left, int top, int right, int bottom, bool enable)
{
    return clipCursor(window ? window->windowHandle() : nullptr, left, top, right, bottom, enable);
}

} // namespace vm::pointer
