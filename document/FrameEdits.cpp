// The frame list edits of the animation document: insert, remove, move and set frame images.
// The window's context menu and its undo history are built on these.
#include "document/Animation.h"

#include "common/Error.h"
#include "common/Messages.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace morvane::document {
namespace {

void CheckIndex(int index, int count) {
    if (index < 0 || index > count) {
        throw Error(messages::ListIndexOutOfBounds(index));
    }
}

// The block of `count` frames from `index` on lies within the `frameCount` frames.
void CheckBlock(int index, int count, int frameCount) {
    CheckIndex(index, frameCount);
    if (count < 0) {
        throw Error(messages::ListIndexOutOfBounds(index + count));
    }
    CheckIndex(index + count, frameCount);
}

} // namespace

void TAnimation::InsertFrames(int index, std::vector<picture::TFrameImage> frames) {
    CheckIndex(index, FrameCount());
    if (frames.empty()) {
        return;
    }
    const int count = static_cast<int>(frames.size());
    FFrames.insert(FFrames.begin() + index, std::make_move_iterator(frames.begin()),
                   std::make_move_iterator(frames.end()));
    if (FListener != nullptr) {
        FListener->FramesInserted(index, count);
    }
}

std::vector<picture::TFrameImage> TAnimation::RemoveFrames(int index, int count) {
    CheckBlock(index, count, FrameCount());
    const auto first = FFrames.begin() + index;
    std::vector<picture::TFrameImage> removed(std::make_move_iterator(first),
                                              std::make_move_iterator(first + count));
    FFrames.erase(first, first + count);
    if (count > 0 && FListener != nullptr) {
        FListener->FramesRemoved(index, count);
    }
    return removed;
}

void TAnimation::MoveFrames(int index, int count, int offset) {
    CheckBlock(index, count, FrameCount());
    CheckBlock(index + offset, count, FrameCount());
    if (count == 0 || offset == 0) {
        return;
    }
    // The block and the frames it passes change places: one rotation of the span they cover.
    const int first = std::min(index, index + offset);
    const int last = std::max(index + count, index + count + offset); // exclusive
    const auto begin = FFrames.begin();
    if (offset > 0) {
        std::rotate(begin + index, begin + index + count, begin + last);
    } else {
        std::rotate(begin + first, begin + index, begin + index + count);
    }
    if (FListener != nullptr) {
        FListener->FramesChanged(first, last - 1);
    }
}

picture::TFrameImage TAnimation::SetFrame(int index, picture::TFrameImage frame) {
    picture::TFrameImage& slot = GetFrame(index);
    std::swap(slot, frame);
    if (FListener != nullptr) {
        FListener->FramesChanged(index, index);
    }
    return frame;
}

} // namespace morvane::document
