/*
 * Turns pointer reports into one enter or leave call per change; the new state is stored before
 * the callback runs, so over() already agrees.
 */
#include "desktop/widgets/remote/image_hover.h"

namespace vm {

bool ImageHover::moveTo(QPointF pos, bool overPicture)
{
    if (overPicture == _over)
        return false;
    _over = overPicture;
    if (_over && enter)
        enter(pos);
    else if (!_over && leave)
        leave(pos);
    return true;
}

bool ImageHover::left(QPointF pos)
{
    if (!_over)
        return false;
    _over = false;
    if (leave)
        leave(pos);
    return true;
}

} // namespace vm
