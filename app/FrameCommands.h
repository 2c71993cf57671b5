// The frame list edits as undoable steps: each does its edit on the document, undoes it, and
// says which rows to select afterwards.
#pragma once

#include "document/Animation.h"

#include <QUndoCommand>

#include <functional>
#include <utility>
#include <vector>

namespace morvane::app {

// Selects rows `first` to `last` of the grid, `first` the current one.
using TSelectRows = std::function<void(int first, int last)>;

// What every step holds: the document it edits, how it selects rows, the first frame it edits.
class TFrameEditCommand : public QUndoCommand {
protected:
    TFrameEditCommand(const QString& text, document::TAnimation& document, TSelectRows select,
                      int index)
        : QUndoCommand(text), FDocument(document), FSelect(std::move(select)), FIndex(index) {}

    document::TAnimation& FDocument;
    TSelectRows FSelect;
    int FIndex;
};

// Inserts frames before `index`; undone, they are taken out again and kept for a redo.
class TInsertFramesCommand : public TFrameEditCommand {
public:
    TInsertFramesCommand(const QString& text, document::TAnimation& document, TSelectRows select,
                         int index, std::vector<picture::TFrameImage> frames);
    // Records `count` frames already inserted before `index`.
    TInsertFramesCommand(const QString& text, document::TAnimation& document, TSelectRows select,
                         int index, int count);
    void redo() override;
    void undo() override;

private:
    int FCount;
    std::vector<picture::TFrameImage> FFrames; // while undone
    bool FSkipRedo = false;
};

// Removes `count` frames from `index` on, and keeps them to put back.
class TRemoveFramesCommand : public TFrameEditCommand {
public:
    TRemoveFramesCommand(const QString& text, document::TAnimation& document, TSelectRows select,
                         int index, int count);
    void redo() override;
    void undo() override;

private:
    int FCount;
    std::vector<picture::TFrameImage> FFrames; // while done
};

// Moves `count` frames from `index` on by `offset` places.
class TMoveFramesCommand : public TFrameEditCommand {
public:
    TMoveFramesCommand(const QString& text, document::TAnimation& document, TSelectRows select,
                       int index, int count, int offset);
    void redo() override;
    void undo() override;

private:
    int FCount;
    int FOffset;
};

// Frame `index` takes another picture; the command keeps the one it does not show. A
// replacement already made (the "Replace selected" button's own) is recorded with `done`.
class TSetFrameCommand : public TFrameEditCommand {
public:
    TSetFrameCommand(const QString& text, document::TAnimation& document, TSelectRows select,
                     int index, picture::TFrameImage other, bool done);
    void redo() override;
    void undo() override;

private:
    void Swap();

    picture::TFrameImage FOther;
    bool FSkipRedo;
};

} // namespace morvane::app
