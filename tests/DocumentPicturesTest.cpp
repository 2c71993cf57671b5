// Tests of the document's picture operations: inserting the frames of pictures at a row, all or
// nothing, and replacing a frame with a picture.
#include "document/Animation.h"
#include "document/Pack.h"

#include "PictureFiles.h"
#include "TestBytes.h"
#include "common/Error.h"
#include "common/Messages.h"
#include "image/Bmp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::document {
namespace {

namespace fs = std::filesystem;
using picture::TFrameImage;
using picture::TRgb;

// Each channel is 0 or 240, that is 0xF0, so the low four bits, which a saved PCA frame does not
// keep, are zero from the start.
constexpr TRgb kGreen{0, 240, 0};
constexpr TRgb kBlue{0, 0, 240};

// Gives each test its own folder holding the same three input files, so a test can use them by
// name and leave nothing behind.
class DocumentPicturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the real name over the six X characters, so it needs a writable buffer,
        // and FDir can be taken from the string only after the call.
        std::string pattern = (fs::temp_directory_path() / "morvane-pictures-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        FDir = pattern;
        // A two-frame animation of green then blue, a blue BMP and a file that is no picture.
        test::WriteFileBytes(Path("anim.gif"),
                             test::MakeGif(4, 2, {kGreen, kBlue},
                                           {{0, 0, 4, 2, std::vector<std::uint8_t>(8, 0), {}},
                                            {0, 0, 4, 2, std::vector<std::uint8_t>(8, 1), {}}}));
        // Nine pixels of three bytes make 27 bytes once decoded. The memory sums in the tests
        // below count on that number.
        test::WriteFileBytes(Path("blue.bmp"), picture::WriteBmp(TFrameImage(3, 3, kBlue)));
        test::WriteFileBytes(Path("notes.txt"), test::Hex("68 65 6C 6C 6F"));
    }
    void TearDown() override { fs::remove_all(FDir); }

    std::string Path(const std::string& name) const { return FDir + "/" + name; }

    // Full path of the test's folder without a slash at the end; Path puts one in.
    std::string FDir;
};

TEST_F(DocumentPicturesTest, InsertsEveryFrameAtTheRow) {
    TAnimation animation;
    // The returned number counts frames, not files: 1 for the BMP here, then 3 for the GIF's two
    // frames plus the BMP, then 2 for the GIF alone.
    EXPECT_EQ(animation.InsertPictures(0, {Path("blue.bmp")}, {}), 1);
    // The first picture of an empty document gives the frame size.
    EXPECT_EQ(animation.FrameWidth(), 3);
    EXPECT_EQ(animation.FrameHeight(), 3);
    EXPECT_EQ(animation.InsertPictures(1, {Path("anim.gif"), Path("blue.bmp")}, {}), 3);
    // A width and height of 3 bring the 4 x 2 GIF frames to a width of 3. With the empty options
    // used above they keep their width of 4.
    picture::TPictureOptions fitted;
    fitted.Width = 3;
    fitted.Height = 3;
    EXPECT_EQ(animation.InsertPictures(1, {Path("anim.gif")}, fitted), 2);
    std::vector<TRgb> firsts;
    std::vector<int> widths;
    for (const TFrameImage& frame : animation.Frames()) {
        // The pixel at column 0, row 1 exists in a two-row GIF frame as well as in a three-row BMP
        // frame.
        firsts.push_back(frame.Pixel(0, 1));
        widths.push_back(frame.Width());
    }
    // The list grows from blue, to blue, green, blue, blue, and the last insert at row 1 pushes
    // the three later frames down. The widths tell the fitted pair (3, 3) from the unfitted pair
    // (4, 4).
    EXPECT_EQ(firsts, (std::vector<TRgb>{kBlue, kGreen, kBlue, kGreen, kBlue, kBlue}));
    EXPECT_EQ(widths, (std::vector<int>{3, 3, 3, 4, 4, 3}));
    EXPECT_EQ(animation.FrameWidth(), 3);
}

// Returns the text of the Error the action throws, or an empty string when it throws nothing. An
// exception of another type passes through and fails the test.
template <class Action> std::string ErrorText(Action&& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

TEST_F(DocumentPicturesTest, AFailureLeavesTheDocumentAsItWas) {
    TAnimation animation;
    animation.InsertPictures(0, {Path("blue.bmp")}, {});
    // A copy of the frames, because each case is compared with the state before the first failing
    // call.
    const std::vector<TFrameImage> before(animation.Frames().begin(), animation.Frames().end());
    struct Case {
        std::string_view name;
        int index;
        std::vector<std::string> files;
        std::string message;
    };
    // The document holds one frame, so rows 0 and 1 can take an insert; 2 and -1 are the nearest
    // rows that cannot. In the first and last case a good picture comes before the one that fails,
    // so frames already read must be dropped too.
    const Case cases[] = {
        {"a missing file after a good one",
         0,
         {Path("anim.gif"), Path("missing.png")},
         messages::CannotOpenFile(Path("missing.png"))},
        {"a file no reader knows",
         1,
         {Path("notes.txt")},
         messages::PictureFormatNotRecognised(Path("notes.txt"))},
        {"a row past the end", 2, {Path("blue.bmp")}, messages::ListIndexOutOfBounds(2)},
        {"a row before the first", -1, {Path("blue.bmp")}, messages::ListIndexOutOfBounds(-1)},
        // The blue frame kept, then the GIF's canvas (32), its copy of a frame (24), a row of
        // indices (4) and its first frame (24): the second frame passes the limit.
        {"frames past the memory limit",
         0,
         {Path("blue.bmp"), Path("anim.gif")},
         messages::PictureNeedsTooMuchMemory(Path("anim.gif"), 27 + 32 + 24 + 4 + 24 + 24, 120)},
    };
    // The GIF alone needs 32 + 24 + 4 + 24 + 24 = 112 - 4 = 108 bytes, within 120; with the 27 of
    // the blue frame before it the sum is 135. The limit stays set for all the cases.
    animation.SetMemoryLimit(120); // the GIF alone fits
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorText([&] { animation.InsertPictures(c.index, c.files, {}); }), c.message);
        // Checked inside the loop, since the cases share one document and a frame left by one
        // would spoil the next.
        EXPECT_EQ(std::vector<TFrameImage>(animation.Frames().begin(), animation.Frames().end()),
                  before);
    }
}

TEST_F(DocumentPicturesTest, ReplaceTakesTheFirstFrameFitted) {
    TAnimation animation;
    animation.InsertPictures(0, {Path("blue.bmp"), Path("blue.bmp")}, {});
    picture::TPictureOptions options;
    options.Width = 3;
    options.Height = 3;
    options.Fps = 10;
    // The GIF has two frames, but one row is replaced by one frame: green is the GIF's first, and
    // the width of 3 comes from the options.
    animation.ReplaceFrameWithPicture(1, Path("anim.gif"), options);
    EXPECT_EQ(animation.GetFrame(1).Pixel(0, 1), kGreen);
    EXPECT_EQ(animation.GetFrame(1).Width(), 3);
    // A copy, so that both failing calls below can be shown to have left frame 0 alone.
    const TFrameImage kept = animation.GetFrame(0);
    EXPECT_EQ(ErrorText([&] { animation.ReplaceFrameWithPicture(0, Path("notes.txt"), {}); }),
              messages::PictureFormatNotRecognised(Path("notes.txt")));
    // Row 2 of a two-frame document could take an insert, but there is no frame there to replace.
    EXPECT_EQ(ErrorText([&] { animation.ReplaceFrameWithPicture(2, Path("blue.bmp"), {}); }),
              messages::ListIndexOutOfBounds(2));
    EXPECT_EQ(animation.GetFrame(0), kept);
}

// Writes down each event it is told.
class TRecordingListener final : public TDocumentListener {
public:
    void FramesReplaced(int count) override { Add("FramesReplaced", count); }
    void FrameSizeKnown(int width, int height) override { Add("FrameSizeKnown", width, height); }
    void FramesInserted(int index, int count) override { Add("FramesInserted", index, count); }
    void FramesRemoved(int index, int count) override { Add("FramesRemoved", index, count); }
    void FramesChanged(int first, int last) override { Add("FramesChanged", first, last); }
    // The events as text, in the order they were told.
    std::vector<std::string> FEvents;

private:
    // A negative second number counts as absent, so an event with one argument reads
    // "FramesReplaced(2)" and one with two reads "FramesInserted(0, 2)".
    void Add(const std::string& name, int a, int b = -1) {
        FEvents.push_back(name + "(" + std::to_string(a) + (b < 0 ? "" : ", " + std::to_string(b)) +
                          ")");
    }
};

TEST_F(DocumentPicturesTest, TheListenerHearsOfEveryChange) {
    TAnimation animation;
    TRecordingListener listener;
    // The document is given a pointer, so the listener has to exist for as long as changes are
    // made.
    animation.SetListener(&listener);
    animation.InsertPictures(0, {Path("anim.gif")}, {});
    animation.InsertPictures(1, {Path("blue.bmp")}, {});
    animation.ReplaceFrameWithPicture(2, Path("blue.bmp"), {});
    EXPECT_THROW(animation.InsertPictures(0, {Path("notes.txt")}, {}), Error);
    // The frame size is told once, after the insert into the empty document. Replacing one frame
    // gives the same row as first and last, and the insert that failed adds no event.
    EXPECT_EQ(listener.FEvents,
              (std::vector<std::string>{"FramesInserted(0, 2)", "FrameSizeKnown(4, 2)",
                                        "FramesInserted(1, 1)", "FramesChanged(2, 2)"}));
}

TEST_F(DocumentPicturesTest, PackWritesWhatInsertThenSaveWrite) {
    // More frames than one encoding batch holds, of changing sizes: records in order across
    // the batches, frame numbers counted across them.
    std::vector<test::TGifFrame> frames;
    for (int i = 0; i < 700; ++i) {
        // Widths run from 1 to 5 and left edges from 0 to 2, so the furthest right edge is 2 + 5 =
        // 7, inside the canvas width of 8.
        const int width = 1 + i % 5;
        frames.push_back({i % 3,
                          0,
                          width,
                          2,
                          std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 2,
                                                    static_cast<std::uint8_t>(i % 2)),
                          {}});
    }
    test::WriteFileBytes(Path("many.gif"), test::MakeGif(8, 2, {kGreen, kBlue}, frames));
    // Single pictures stand before and after the long GIF, so the list comes to 1 + 700 + 2 = 703
    // frames and the GIF's first frame is not the first of the file.
    const std::vector<std::string> pictures{Path("blue.bmp"), Path("many.gif"), Path("anim.gif")};
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress);
        picture::TPictureOptions options;
        TAnimation animation;
        animation.InsertPictures(0, pictures, options);
        // Both ways get the same pictures, options and form, and the results are compared byte for
        // byte.
        EXPECT_EQ(PackPictures(pictures, options, compress, kDefaultMemoryLimit),
                  PcaFileOf(animation.Frames(), compress, TFramesMadeOf::Pictures));
    }
    // The blue frame waits to be encoded while the GIF's bytes are read: the GIF passes the limit.
    const std::uint64_t gifBytes = fs::file_size(Path("many.gif"));
    // The GIF's bytes alone would just meet the limit; the 27 bytes of the waiting blue frame take
    // the need over it.
    EXPECT_EQ(ErrorText([&] { PackPictures(pictures, {}, true, gifBytes); }),
              messages::PictureNeedsTooMuchMemory(Path("many.gif"), 27 + gifBytes, gifBytes));
}

} // namespace
} // namespace morvane::document
