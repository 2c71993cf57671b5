// The frame list edits as undoable steps: each does its edit on the document, undoes it, and
// says which rows to select afterwards.
#include "app/FrameCommands.h"

#include <algorithm>
#include <utility>

namespace morvane::app {

// FCount is declared before FFrames, so the size is read before the vector is moved from. With the
// members in the other order the count would come from an emptied vector.
TInsertFramesCommand::TInsertFramesCommand(const QString& text, document::TAnimation& document,
                                           TSelectRows select, int index,
                                           std::vector<picture::TFrameImage> frames)
    : TFrameEditCommand(text, document, std::move(select), index),
      FCount(static_cast<int>(frames.size())), FFrames(std::move(frames)) {}

// Pushing a step on a QUndoStack calls redo() at once. FSkipRedo turns that first call into a
// selection only, so the frames are not inserted twice; FFrames stays empty until the first undo
// fills it.
TInsertFramesCommand::TInsertFramesCommand(const QString& text, document::TAnimation& document,
                                           TSelectRows select, int index, int count)
    : TFrameEditCommand(text, document, std::move(select), index), FCount(count), FSkipRedo(true) {}

void TInsertFramesCommand::redo() {
    if (FSkipRedo) {
        FSkipRedo = false;
        FSelect(FIndex, FIndex + FCount - 1);
        return;
    }
    FDocument.InsertFrames(FIndex, std::move(FFrames));
    // The document holds the frames until the next undo; clear() leaves the vector empty whatever
    // the move left in it.
    FFrames.clear();
    FSelect(FIndex, FIndex + FCount - 1);
}

void TInsertFramesCommand::undo() {
    FFrames = FDocument.RemoveFrames(FIndex, FCount);
    // Selects the frame before the gap, or row 0 when the frames stood at the start.
    const int row = std::max(FIndex - 1, 0);
    FSelect(row, row);
}

TRemoveFramesCommand::TRemoveFramesCommand(const QString& text, document::TAnimation& document,
                                           TSelectRows select, int index, int count)
    : TFrameEditCommand(text, document, std::move(select), index), FCount(count) {}

void TRemoveFramesCommand::redo() {
    FFrames = FDocument.RemoveFrames(FIndex, FCount);
    // The frame that took the first removed one's place, or the new last one.
    const int row = std::min(FIndex, FDocument.FrameCount() - 1);
    // With 5 frames, removing 2 from index 3 leaves 3, so min(3, 2) selects row 2. With no frame
    // left the row is -1, which FSelect has to accept.
    FSelect(row, row);
}

void TRemoveFramesCommand::undo() {
    FDocument.InsertFrames(FIndex, std::move(FFrames));
    FFrames.clear();
    FSelect(FIndex, FIndex + FCount - 1);
}

TMoveFramesCommand::TMoveFramesCommand(const QString& text, document::TAnimation& document,
                                       TSelectRows select, int index, int count, int offset)
    : TFrameEditCommand(text, document, std::move(select), index), FCount(count), FOffset(offset) {}

void TMoveFramesCommand::redo() {
    FDocument.MoveFrames(FIndex, FCount, FOffset);
    FSelect(FIndex + FOffset, FIndex + FOffset + FCount - 1);
}

void TMoveFramesCommand::undo() {
    // The block now starts at FIndex + FOffset, so the way back starts there: 3 frames moved from
    // 2 by -1 lie at 1 to 3 and move by +1.
    FDocument.MoveFrames(FIndex + FOffset, FCount, -FOffset);
    FSelect(FIndex, FIndex + FCount - 1);
}

TSetFrameCommand::TSetFrameCommand(const QString& text, document::TAnimation& document,
                                   TSelectRows select, int index, picture::TFrameImage other,
                                   bool done)
    : TFrameEditCommand(text, document, std::move(select), index), FOther(std::move(other)),
      FSkipRedo(done) {}

void TSetFrameCommand::redo() {
    if (FSkipRedo) {
        FSkipRedo = false;
        return;
    }
    Swap();
}

void TSetFrameCommand::undo() {
    Swap();
}

void TSetFrameCommand::Swap() {
    // One exchange serves both directions: the picture handed back replaces the one just given, so
    // the next call reverses this one. Redo and undo must therefore alternate.
    FOther = FDocument.SetFrame(FIndex, std::move(FOther));
    FSelect(FIndex, FIndex);
}

} // namespace morvane::app
