// The animation document's frame list edits: the frames they leave, what they tell the
// listener, and the bounds they refuse before changing anything.
#include "common/Error.h"
#include "document/Animation.h"
#include "image/FrameImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using morvane::Error;
using morvane::document::TAnimation;
using morvane::picture::TFrameImage;

// Writes each call down as text, such as "FramesInserted(2, 2)", in the order of the calls. One
// list of strings then shows which call came, with what numbers, and that no other came with it.
// FramesReplaced has a single number and gets 0 as its second.
class TRecordingListener : public morvane::document::TDocumentListener {
public:
    void FramesReplaced(int count) override { Event("FramesReplaced", count, 0); }
    void FrameSizeKnown(int width, int height) override { Event("FrameSizeKnown", width, height); }
    void FramesInserted(int index, int count) override { Event("FramesInserted", index, count); }
    void FramesRemoved(int index, int count) override { Event("FramesRemoved", index, count); }
    void FramesChanged(int first, int last) override { Event("FramesChanged", first, last); }
    void Event(const char* name, int a, int b) {
        // The outer parentheses make a std::string first; name + "(" on its own would add two
        // pointers and not compile.
        events.push_back(name + ("(" + std::to_string(a) + ", " + std::to_string(b) + ")"));
    }
    std::vector<std::string> events;
};

// Frames told apart by their width: frame "n" is n pixels wide and 1 high.
TFrameImage Frame(int width) {
    return TFrameImage(width, 1);
}

// Frame n stands at index n - 1. The frames go in before a test sets its listener, so this
// insertion is not among the recorded events.
TAnimation FiveFrames() {
    TAnimation animation;
    animation.InsertFrames(0, {Frame(1), Frame(2), Frame(3), Frame(4), Frame(5)});
    return animation;
}

std::vector<int> Widths(std::span<const TFrameImage> frames) {
    std::vector<int> widths;
    for (const TFrameImage& frame : frames) {
        widths.push_back(frame.Width());
    }
    return widths;
}

// One edit of FiveFrames and what must follow. A refused edit has an error and no event; an edit
// that does nothing, such as inserting an empty list, has neither.
struct TEditCase {
    std::string_view name;
    std::function<void(TAnimation&)> edit;
    std::vector<int> widths; // the frames after the edit
    std::string event;       // told to the listener; empty: nothing
    std::string error;       // thrown before any change; empty: none
};

TEST(FrameEdits, ChangeTheListAndTellTheListener) {
    // The number in an error is the index that the edit would reach: RemoveFrames(3, 3) ends at 6,
    // RemoveFrames(3, -1) at 2, and moving frame 4 down by one ends at 4 + 1 + 1 = 6. The event of
    // a move spans the block and the frames it passes: rows 1 and 2 moved down by one change 1 to
    // 3.
    const std::vector<TEditCase> cases{
        {"insert in the middle",
         [](TAnimation& a) {
             a.InsertFrames(2, {Frame(7), Frame(8)});
         },
         {1, 2, 7, 8, 3, 4, 5},
         "FramesInserted(2, 2)",
         ""},
        {"insert after the last",
         [](TAnimation& a) { a.InsertFrames(5, {Frame(9)}); },
         {1, 2, 3, 4, 5, 9},
         "FramesInserted(5, 1)",
         ""},
        {"insert nothing", [](TAnimation& a) { a.InsertFrames(1, {}); }, {1, 2, 3, 4, 5}, "", ""},
        {"insert past the end",
         [](TAnimation& a) { a.InsertFrames(6, {Frame(9)}); },
         {1, 2, 3, 4, 5},
         "",
         "List index out of bounds (6)"},
        {"remove a range",
         [](TAnimation& a) {
             EXPECT_EQ(Widths(a.RemoveFrames(1, 3)), (std::vector<int>{2, 3, 4}));
         },
         {1, 5},
         "FramesRemoved(1, 3)",
         ""},
        {"remove all", [](TAnimation& a) { a.RemoveFrames(0, 5); }, {}, "FramesRemoved(0, 5)", ""},
        {"remove past the end",
         [](TAnimation& a) { a.RemoveFrames(3, 3); },
         {1, 2, 3, 4, 5},
         "",
         "List index out of bounds (6)"},
        {"remove a negative count",
         [](TAnimation& a) { a.RemoveFrames(3, -1); },
         {1, 2, 3, 4, 5},
         "",
         "List index out of bounds (2)"},
        {"move a block down",
         [](TAnimation& a) { a.MoveFrames(1, 2, 1); },
         {1, 4, 2, 3, 5},
         "FramesChanged(1, 3)",
         ""},
        {"move a block up two",
         [](TAnimation& a) { a.MoveFrames(2, 2, -2); },
         {3, 4, 1, 2, 5},
         "FramesChanged(0, 3)",
         ""},
        {"move the last frame down",
         [](TAnimation& a) { a.MoveFrames(4, 1, 1); },
         {1, 2, 3, 4, 5},
         "",
         "List index out of bounds (6)"},
        {"move the first frame up",
         [](TAnimation& a) { a.MoveFrames(0, 1, -1); },
         {1, 2, 3, 4, 5},
         "",
         "List index out of bounds (-1)"},
        {"set a frame",
         [](TAnimation& a) { EXPECT_EQ(a.SetFrame(3, Frame(9)).Width(), 4); },
         {1, 2, 3, 9, 5},
         "FramesChanged(3, 3)",
         ""},
        {"set past the end",
         [](TAnimation& a) { a.SetFrame(5, Frame(9)); },
         {1, 2, 3, 4, 5},
         "",
         "List index out of bounds (5)"},
    };
    for (const TEditCase& c : cases) {
        SCOPED_TRACE(c.name);
        TAnimation animation = FiveFrames();
        TRecordingListener listener;
        animation.SetListener(&listener);
        if (c.error.empty()) {
            c.edit(animation);
        } else {
            try {
                c.edit(animation);
                // Reached when the edit returns without throwing. It records the failure and goes
                // on, so that the frames and events below are still compared.
                ADD_FAILURE() << "no error";
            } catch (const Error& error) {
                EXPECT_EQ(std::string(error.what()), c.error);
            }
        }
        // Compared for refused edits as well: five untouched widths and an empty event list prove
        // that the bounds were checked before anything changed.
        EXPECT_EQ(Widths(animation.Frames()), c.widths);
        EXPECT_EQ(listener.events,
                  c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event});
    }
}

} // namespace
