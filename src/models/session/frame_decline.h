// A view of a connection's picture that exists but is not on screen (a hidden tab, a window not
// exposed) says so for each frame it is told of, while it handles the image model's `changed`:
// the frame then goes back to the core at once without being copied, and the view's surface keeps
// the last picture it took, marked out of date (`ImageModel::refreshIfOutOfDate`). A frame nobody
// claims or declines (no view at all) is copied by the model, so its picture is the current frame.
#pragma once

namespace vm {

class ImageModel;

void declineFrame(const ImageModel &model);
/// Whether the frame just notified was declined; the mark goes with the answer.
bool takeDeclinedFrame(const ImageModel &model);

} // namespace vm
