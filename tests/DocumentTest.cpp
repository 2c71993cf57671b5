// Tests of the animation document: loading, saving, atomic file writes, export and replacement.
#include "TestBytes.h"
#include "TestFolder.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "document/Animation.h"
#include "document/FileBytes.h"
#include "document/FileIO.h"
#include "image/Bmp.h"
#include "image/FrameImage.h"
#include "pca/EncodeFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace messages = morvane::messages;
using morvane::document::TAnimation;
using morvane::document::TDocumentListener;
using morvane::picture::TFrameImage;
using morvane::picture::TRgb;
using morvane::test::Hex;
using morvane::test::PixelsOf;
using morvane::test::ReadFileBytes;
using morvane::test::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

// Two frames: a compressed 2 x 1 frame of (240, 32, 16) and a raw 1 x 1 frame of (240, 0, 0).
const Bytes kTwoFrames =
    Hex("50 43 41, 02 01 87 00 00 00 00 03, 02 21 0F, 01 01 07 00 00 00 00 02, 00 0F");

using morvane::test::ErrorText;

// Copies the frames out one by one, so the result can serve as a "before" picture that later
// changes to the document do not touch.
std::vector<TFrameImage> FramesOf(const TAnimation& animation) {
    std::vector<TFrameImage> frames;
    for (int i = 0; i < animation.FrameCount(); ++i) {
        frames.push_back(animation.GetFrame(i));
    }
    return frames;
}

// n pixels of red and green by turns, so that no two neighbours share a pixel word.
TFrameImage Alternating(int width, int height) {
    TFrameImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The parity follows the running pixel number, not x + y, so the last pixel of a row
            // also differs from the first of the next. At width 200 those are pixels 199 and 200,
            // one odd and one even.
            const bool even = (y * width + x) % 2 == 0;
            image.SetPixel(x, y, even ? TRgb{255, 0, 0} : TRgb{0, 255, 0});
        }
    }
    return image;
}

// Keeps every event as text in the order it was told, so a test can compare the whole sequence at
// once, including events that should not have come.
class TRecordingListener : public TDocumentListener {
public:
    void FramesReplaced(int frameCount) override {
        FEvents.push_back("FramesReplaced(" + std::to_string(frameCount) + ")");
    }
    void FrameSizeKnown(int frameWidth, int frameHeight) override {
        FEvents.push_back("FrameSizeKnown(" + std::to_string(frameWidth) + ", " +
                          std::to_string(frameHeight) + ")");
    }
    void FramesInserted(int index, int count) override { Edit("FramesInserted", index, count); }
    void FramesRemoved(int index, int count) override { Edit("FramesRemoved", index, count); }
    void FramesChanged(int first, int last) override { Edit("FramesChanged", first, last); }
    void Edit(const char* event, int a, int b) {
        // The inner brackets make a std::string first, to which the event name can then be joined.
        // Without them a char pointer would be added to a string literal, which does not compile.
        FEvents.push_back(event + ("(" + std::to_string(a) + ", " + std::to_string(b) + ")"));
    }
    std::vector<std::string> FEvents;
};

// Runs `action` in a child process whose file size limit is `limit` bytes, with SIGXFSZ ignored
// so that a write past the limit fails (as on a full disk) instead of ending the process.
// Returns the text of the error the action threw, or "(no error)".
std::string RunWithFileSizeLimit(rlim_t limit, const std::function<void()>& action) {
    // The child sends its result through this pipe: fds[1] is its writing end and fds[0] the
    // parent's reading end.
    int fds[2];
    if (pipe(fds) != 0) {
        return "(pipe failed)";
    }
    // The limit and the ignored signal stay in the child. It works on a copy of the memory, so
    // what the action does to a document is lost to the parent, while the files it writes remain.
    const pid_t pid = fork();
    if (pid < 0) {
        return "(fork failed)";
    }
    if (pid == 0) {
        close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        std::string text = "(no error)";
        // The present limits are read first so that the hard limit goes back unchanged and just
        // the soft one is set to the wanted size.
        rlimit rl{};
        getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) {
            text = "(setrlimit failed)";
        } else {
            // An exception has to end here as text, or it would unwind through the test's code
            // inside the child.
            try {
                action();
            } catch (const morvane::Error& error) {
                text = error.what();
            } catch (const std::exception& error) {
                text = std::string("(other exception) ") + error.what();
            }
        }
        // A file size limit does not apply to a pipe, so the text gets through even after the
        // action has met the limit.
        const ssize_t written = write(fds[1], text.data(), text.size());
        // _exit leaves without running destructors or returning to the test runner, so the child
        // neither carries on with the tests nor removes the folder the parent still uses.
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    // The parent has to give up its own copy of the writing end, otherwise the read loop would
    // never see the end of the data.
    close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    // The text may arrive in several pieces; read gives 0 once the child has gone and its end is
    // closed.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Waiting comes after the reading, so a child that still has text to write is not left stuck
    // while the parent waits for it.
    waitpid(pid, &status, 0);
    // A child ended by a signal, or one that could not send its whole text, gets a suffix that
    // makes the comparison in the test fail.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        text += " (child process failed)";
    }
    return text;
}

// Adds to the folder fixture the means to write input files, to list what the folder holds, and to
// get a loaded document with two known frames.
class DocumentTest : public morvane::test::TFolderTest {
protected:
    // Returns the full path, so a call can stand directly where a file name is wanted, as in
    // LoadPCA(Write(...)).
    std::string Write(const std::string& name, const Bytes& bytes) const {
        WriteFileBytes(Path(name), bytes);
        return Path(name);
    }
    std::string WriteBmpFile(const std::string& name, const TFrameImage& image) const {
        return Write(name, morvane::picture::WriteBmp(image));
    }
    // The names in the folder itself, without those of subfolders. Comparing this set shows both a
    // missing file and a temporary file left behind.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(FDir)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // The file it writes stays in the folder, so "two.pca" turns up in later comparisons of
    // Entries. The document comes back without a listener, and a test that sets one hears nothing
    // of this load.
    TAnimation LoadedTwoFrames() const {
        TAnimation animation;
        animation.LoadPCA(Write("two.pca", kTwoFrames));
        return animation;
    }
};

// ---------------------------------------------------------------------------------------------
// Loading

TEST_F(DocumentTest, NewDocumentIsEmpty) {
    const TAnimation animation;
    EXPECT_EQ(animation.FrameCount(), 0);
    // Compressed is the starting form; saving with another choice changes it, and loading does
    // not.
    EXPECT_TRUE(animation.Compress());
    EXPECT_EQ(animation.FileName(), "");
    EXPECT_EQ(animation.FrameWidth(), 0);
    EXPECT_EQ(animation.FrameHeight(), 0);
}

TEST_F(DocumentTest, LoadsTheTwoFrameFile) {
    const std::string path = Write("two.pca", kTwoFrames);
    TAnimation animation;
    TRecordingListener listener;
    // Set before the load, since the events come during it.
    animation.SetListener(&listener);
    animation.LoadPCA(path);

    ASSERT_EQ(animation.FrameCount(), 2);
    EXPECT_EQ(animation.GetFrame(0).Width(), 2);
    EXPECT_EQ(animation.GetFrame(0).Height(), 1);
    EXPECT_EQ(PixelsOf(animation.GetFrame(0)), (std::vector<TRgb>{{240, 32, 16}, {240, 32, 16}}));
    EXPECT_EQ(animation.GetFrame(1).Width(), 1);
    EXPECT_EQ(animation.GetFrame(1).Height(), 1);
    EXPECT_EQ(PixelsOf(animation.GetFrame(1)), (std::vector<TRgb>{{240, 0, 0}}));
    // Taken from frame 0, which is 2 x 1; the 1 x 1 frame after it has no say.
    EXPECT_EQ(animation.FrameWidth(), 2);
    EXPECT_EQ(animation.FrameHeight(), 1);
    EXPECT_EQ(animation.FileName(), path);
    // The frames are announced before their size, in that order.
    EXPECT_EQ(listener.FEvents,
              (std::vector<std::string>{"FramesReplaced(2)", "FrameSizeKnown(2, 1)"}));

    // The bytes already read load the same document.
    TAnimation fromBytes;
    TRecordingListener bytesListener;
    fromBytes.SetListener(&bytesListener);
    // The second argument is just the name the document takes; no file called that exists here.
    fromBytes.LoadFromBytes(kTwoFrames, "other name.pca");
    EXPECT_EQ(FramesOf(fromBytes), FramesOf(animation));
    EXPECT_EQ(fromBytes.FileName(), "other name.pca");
    EXPECT_EQ(fromBytes.FrameWidth(), 2);
    EXPECT_EQ(fromBytes.FrameHeight(), 1);
    EXPECT_EQ(bytesListener.FEvents, listener.FEvents);
}

TEST_F(DocumentTest, EveryFrameKeepsItsOwnSizeAndFrameZeroGivesTheFrameSize) {
    // Holds the size expected for each frame, and in sizeEvent the bracketed part of the
    // FrameSizeKnown event, which has to match the first of them.
    struct Case {
        std::string_view name;
        Bytes file;
        std::vector<std::pair<int, int>> sizes;
        std::string sizeEvent;
    };
    // A record starts with 8 bytes, followed by as many data bytes as it states. With a length of
    // 0 the next record follows at once, and 7 bytes left over at the end are too few for a record
    // and are passed over without an error.
    const Case cases[] = {
        {"one frame of 48 x 40", Hex("50 43 41, 30 28 87 00 00 00 00 00"), {{48, 40}}, "(48, 40)"},
        {"different sizes",
         Hex("50 43 41, 01 01 07 00 00 00 00 02, 00 F0, 03 02 87 00 00 00 00 03, 06 0F F0"),
         {{1, 1}, {3, 2}},
         "(1, 1)"},
        {"data length 0, next record 8 bytes on",
         Hex("50 43 41, 02 02 87 00 00 00 00 00, 05 01 87 00 00 00 00 03, 05 00 F0"),
         {{2, 2}, {5, 1}},
         "(2, 2)"},
        {"magic not compared", Hex("00 00 00, 04 03 87 00 00 00 00 00"), {{4, 3}}, "(4, 3)"},
        {"header cut off gives no frame",
         Hex("50 43 41, 01 01 07 00 00 00 00 02, 00 F0, 09 09 07 00 00 00 00"),
         {{1, 1}},
         "(1, 1)"},
        {"first frame without pixels",
         Hex("50 43 41, 00 05 87 00 00 00 00 00"),
         {{0, 5}},
         "(0, 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAnimation animation;
        TRecordingListener listener;
        animation.SetListener(&listener);
        animation.LoadFromBytes(c.file, "f.pca");
        // Has to stop the test on a mismatch, because the loop below asks for a frame for each
        // expected size.
        ASSERT_EQ(animation.FrameCount(), static_cast<int>(c.sizes.size()));
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(animation.GetFrame(static_cast<int>(i)).Width(), c.sizes[i].first);
            EXPECT_EQ(animation.GetFrame(static_cast<int>(i)).Height(), c.sizes[i].second);
        }
        EXPECT_EQ(animation.FrameWidth(), c.sizes[0].first);
        EXPECT_EQ(animation.FrameHeight(), c.sizes[0].second);
        EXPECT_EQ(listener.FEvents, (std::vector<std::string>{
                                        "FramesReplaced(" + std::to_string(c.sizes.size()) + ")",
                                        "FrameSizeKnown" + c.sizeEvent}));
    }
}

TEST_F(DocumentTest, FrameCutOffByTheEndOfTheFileIsDecodedAsFarAsItGoes) {
    TAnimation animation;
    // The record states 6 data bytes for its 3 pixels, but 5 are there. Two pixels are complete;
    // the third has half its two bytes and stays white, as in a new image.
    animation.LoadFromBytes(Hex("50 43 41, 03 01 07 00 00 00 00 06, 00 F0 0F F0 0F"), "cut.pca");
    ASSERT_EQ(animation.FrameCount(), 1);
    EXPECT_EQ(PixelsOf(animation.GetFrame(0)),
              (std::vector<TRgb>{{0, 0, 0}, {0, 0, 240}, {255, 255, 255}}));
}

TEST_F(DocumentTest, FileWithoutFramesEmptiesTheDocumentAndFails) {
    // From no byte at all up to the three opening bytes alone: in each case there is no record.
    const std::string_view files[] = {"", "50", "50 43", "50 43 41"};
    for (std::string_view file : files) {
        SCOPED_TRACE(file.empty() ? "empty file" : file);
        TAnimation animation = LoadedTwoFrames();
        TRecordingListener listener;
        animation.SetListener(&listener);
        const std::string path = Write("none.pca", Hex(file));
        // The error names index 0, the frame that would have given the frame size. By then the old
        // frames are gone and the new name is taken, which the checks below pin down.
        EXPECT_EQ(ErrorText([&] { animation.LoadPCA(path); }), messages::ListIndexOutOfBounds(0));
        EXPECT_EQ(animation.FrameCount(), 0);
        EXPECT_EQ(animation.FileName(), path);
        // With no first frame to take a size from, the size of the previous document stays, and no
        // FrameSizeKnown event is sent.
        EXPECT_EQ(animation.FrameWidth(), 2);
        EXPECT_EQ(animation.FrameHeight(), 1);
        EXPECT_EQ(listener.FEvents, (std::vector<std::string>{"FramesReplaced(0)"}));

        TAnimation fromBytes;
        EXPECT_EQ(ErrorText([&] { fromBytes.LoadFromBytes(Hex(file), "b.pca"); }),
                  messages::ListIndexOutOfBounds(0));
        EXPECT_EQ(fromBytes.FileName(), "b.pca");
    }
}

TEST_F(DocumentTest, MissingFileChangesNothing) {
    TAnimation animation = LoadedTwoFrames();
    const std::vector<TFrameImage> before = FramesOf(animation);
    const std::string oldName = animation.FileName();
    TRecordingListener listener;
    animation.SetListener(&listener);

    // One name in a folder that exists and one in a folder that does not; both must give the same
    // kind of error with the name as it was passed.
    const std::string names[] = {Path("missing.pca"), "no-such-folder/missing.pca"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Unlike a file without frames, a file that cannot be opened fails before anything is
        // replaced, so frames, name and size stay and the listener hears nothing.
        EXPECT_EQ(ErrorText([&] { animation.LoadPCA(name); }), messages::CannotOpenFile(name));
        EXPECT_EQ(FramesOf(animation), before);
        EXPECT_EQ(animation.FileName(), oldName);
        EXPECT_EQ(animation.FrameWidth(), 2);
        EXPECT_EQ(animation.FrameHeight(), 1);
        EXPECT_TRUE(listener.FEvents.empty());
    }
}

TEST_F(DocumentTest, SecondLoadReplacesTheFramesAndKeepsCompress) {
    TAnimation animation = LoadedTwoFrames();
    // Saving raw turns Compress off, which gives the load below a value other than the default to
    // keep.
    animation.SavePCA(Path("raw.pca"), false);
    ASSERT_FALSE(animation.Compress());
    const std::string second = Write("second.pca", Hex("50 43 41, 05 04 87 00 00 00 00 00"));
    animation.LoadPCA(second);
    EXPECT_EQ(animation.FrameCount(), 1);
    // The record has no data, so its pixels are those of a newly made 5 x 4 image.
    EXPECT_EQ(animation.GetFrame(0), TFrameImage(5, 4));
    EXPECT_EQ(animation.FileName(), second);
    EXPECT_EQ(animation.FrameWidth(), 5);
    EXPECT_EQ(animation.FrameHeight(), 4);
    // The record just loaded has the compressed form, yet the choice made by the last save stands.
    EXPECT_FALSE(animation.Compress());
}

TEST_F(DocumentTest, GetFrameOutsideTheListFails) {
    TAnimation animation = LoadedTwoFrames();
    const TAnimation empty;
    EXPECT_EQ(ErrorText([&] { animation.GetFrame(-1); }), messages::ListIndexOutOfBounds(-1));
    EXPECT_EQ(ErrorText([&] { animation.GetFrame(2); }), messages::ListIndexOutOfBounds(2));
    EXPECT_EQ(ErrorText([&] { empty.GetFrame(0); }), messages::ListIndexOutOfBounds(0));
    // The last valid index works, so the limit lies exactly between 1 and 2.
    EXPECT_EQ(ErrorText([&] { animation.GetFrame(1); }), "(no error)");
}

TEST_F(DocumentTest, MemoryLimitVariableIsReadWhereAFileIsLoaded) {
    struct Case {
        std::string_view name;
        std::string value;
        std::string error;
    };
    const std::string loads = "(no error)";
    const std::string variable = morvane::document::kMemoryLimitVariable;
    // The last case needs two frame images plus 9 bytes for 3 pixels, more than 10. Zero is
    // refused as a size and does not mean "no limit".
    const Case cases[] = {
        {"empty is unset", "", loads},
        {"a size", "1K", loads},
        {"not a size", "junk", messages::MemoryLimitNotASize(variable, "junk")},
        {"zero", "0", messages::MemoryLimitNotASize(variable, "0")},
        {"a size too small for the frames", "10",
         messages::FramesNeedTooMuchMemory("two.pca", 2 * sizeof(TFrameImage) + 9, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 1 makes setenv replace the value left by the case before.
        ASSERT_EQ(setenv(variable.c_str(), c.value.c_str(), 1), 0);
        // A document is made without reading it (the window holds one from its start); the
        // mistake shows as the load's Error, an error box in the window.
        TAnimation animation;
        EXPECT_EQ(ErrorText([&] { animation.LoadFromBytes(kTwoFrames, "two.pca"); }), c.error);
        // A limit set by its caller does not read the variable.
        animation.SetMemoryLimit(1 << 20);
        // The same document loads even with "junk" in the variable, because 1 << 20 bytes are
        // enough and the variable is no longer consulted.
        EXPECT_EQ(ErrorText([&] { animation.LoadFromBytes(kTwoFrames, "two.pca"); }), loads);
    }
    // The variable belongs to the whole process, so it is taken away before other tests load
    // files.
    unsetenv(variable.c_str());
}

TEST_F(DocumentTest, LimitsHoldAtTheirBoundaries) {
    // The frames of kTwoFrames need two frame images and 3 pixels: a limit of exactly that loads.
    const std::uint64_t needed = 2 * sizeof(TFrameImage) + 9;
    TAnimation animation;
    animation.SetMemoryLimit(needed);
    EXPECT_EQ(ErrorText([&] { animation.LoadFromBytes(kTwoFrames, "two.pca"); }), "(no error)");
    animation.SetMemoryLimit(needed - 1);
    EXPECT_EQ(ErrorText([&] { animation.LoadFromBytes(kTwoFrames, "two.pca"); }),
              messages::FramesNeedTooMuchMemory("two.pca", needed, needed - 1));

    // A stream of exactly the input limit is read whole; one byte more is refused. The limit is
    // a whole number of read chunks, and one that is not.
    for (const std::size_t limit : {std::size_t{3} << 16, std::size_t{100'001}}) {
        // The limits are 196608 and 100001 bytes. Each is tried with exactly that many bytes and
        // with one more.
        for (const std::size_t size : {limit, limit + 1}) {
            SCOPED_TRACE(std::to_string(limit) + " bytes allowed, " + std::to_string(size) +
                         " given");
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            // A pipe holds a limited amount, so writing all of it before reading could block for
            // good; a second thread writes while this one reads. The descriptor and the size are
            // copied into the lambda.
            std::thread writer([fd = fds[1], size] {
                const Bytes bytes(size, 0x5A);
                std::size_t done = 0;
                while (done < size) {
                    // write may take fewer bytes than offered, so the loop goes on from where the
                    // last call stopped.
                    const ssize_t wrote = ::write(fd, bytes.data() + done, size - done);
                    if (wrote <= 0) {
                        break;
                    }
                    done += static_cast<std::size_t>(wrote);
                }
                // Closing the only writing end is what tells the reader that the stream has ended.
                close(fd);
            });
            // This path names a descriptor that is already open, which lets a function that takes
            // a file name read from the pipe.
            const std::string name = "/dev/fd/" + std::to_string(fds[0]);
            Bytes read;
            const std::string error =
                ErrorText([&] { read = morvane::document::ReadWholeFile(name, limit); });
            // Closed before join: with the reading end open and nobody reading, a writer still
            // waiting for room would keep join waiting too.
            close(fds[0]);
            writer.join();
            if (size == limit) {
                EXPECT_EQ(error, "(no error)");
                EXPECT_EQ(read, Bytes(size, 0x5A));
            } else {
                EXPECT_EQ(error, messages::InputTooLarge(name, limit));
            }
        }
    }
}

TEST_F(DocumentTest, ReadWholeFile) {
    // Holds a zero byte and 0xFF, so reading that stopped at a zero or treated the data as text
    // would show.
    const Bytes bytes = Hex("00 01 02 FF 50 43 41");
    EXPECT_EQ(morvane::document::ReadWholeFile(Write("a.bin", bytes)), bytes);
    // An empty file is a valid result with no bytes, unlike a missing one, which is an error.
    EXPECT_TRUE(morvane::document::ReadWholeFile(Write("empty.bin", {})).empty());
    const std::string missing = Path("missing.bin");
    EXPECT_EQ(ErrorText([&] { morvane::document::ReadWholeFile(missing); }),
              messages::CannotOpenFile(missing));
}

TEST_F(DocumentTest, MappedFileGivesTheBytesAheadOfWhatWasDoneWith) {
    // Over 8 MiB, so that pages behind the reading are let go twice on the way.
    Bytes bytes(std::size_t{20} << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The first term repeats every 256 bytes and would look the same in each page of 4096; the
        // second shifts it by one from page to page, so a neighbouring page in the wrong place is
        // noticed.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    }
    morvane::document::TMappedFile mapped(Write("big.bin", bytes), 1, {});
    ASSERT_EQ(mapped.Bytes().size(), bytes.size());
    // The first offset lies just past a page boundary, and the other two each move on by more than
    // 8 MiB.
    for (const std::size_t offset :
         {std::size_t{4097}, std::size_t{9} << 20, std::size_t{19} << 20}) {
        // After this call just the bytes from the offset on may be used, so the comparison starts
        // there. The offsets have to grow for the same reason.
        mapped.DoneWith(offset);
        EXPECT_TRUE(std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end(),
                               mapped.Bytes().begin() + static_cast<std::ptrdiff_t>(offset)))
            << offset;
    }

    // Whatever is not mapped is read whole, with ReadWholeFile's errors.
    EXPECT_TRUE(morvane::document::TMappedFile(Write("empty.bin", {}), 1, {}).Bytes().empty());
    const std::string missing = Path("missing.bin");
    EXPECT_EQ(ErrorText([&] { morvane::document::TMappedFile(missing, 1, {}); }),
              messages::CannotOpenFile(missing));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Six bytes fit in the pipe, so no writing thread is needed here.
    ASSERT_EQ(::write(fds[1], "GIF89a", 6), 6);
    close(fds[1]);
    const std::string pipeName = "/dev/fd/" + std::to_string(fds[0]);
    morvane::document::TMappedFile piped(pipeName, 100, {});
    // The descriptor can be closed before the bytes are looked at, since a pipe is read whole
    // while the object is made.
    close(fds[0]);
    EXPECT_EQ(Bytes(piped.Bytes().begin(), piped.Bytes().end()), Hex("47 49 46 38 39 61"));
}

// ---------------------------------------------------------------------------------------------
// Saving

TEST_F(DocumentTest, SavesTwoRedPixelsInFourteenBytes) {
    // 3 opening bytes, 8 for the record's header and 3 of data make the fourteen.
    const Bytes expected = Hex("50 43 41, 02 01 87 00 00 00 00 03, 02 00 FF");
    const std::string bmp = WriteBmpFile("red.bmp", TFrameImage(2, 1, {255, 0, 0}));

    TAnimation fromPicture = TAnimation::FromPictures({bmp});
    fromPicture.SavePCA(Path("a.pca"), true);
    EXPECT_EQ(ReadFileBytes(Path("a.pca")), expected);
    // ToBytes takes the form chosen by the last save, so it gives the same bytes as the file.
    EXPECT_EQ(fromPicture.ToBytes(), expected);

    TAnimation loaded;
    // The same two pixels read from a raw record: the form they were loaded in has no influence on
    // the form they are saved in.
    loaded.LoadFromBytes(Hex("50 43 41, 02 01 07 00 00 00 00 04, 00 FF 00 FF"), "raw.pca");
    loaded.SavePCA(Path("b.pca"), true);
    EXPECT_EQ(ReadFileBytes(Path("b.pca")), expected);
}

TEST_F(DocumentTest, DocumentWithoutFramesSavesTheMagicAlone) {
    // Saving no frames is not an error in either form, although loading the resulting three bytes
    // is one.
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compressed" : "raw");
        TAnimation animation;
        animation.SavePCA(Path("empty.pca"), compress);
        EXPECT_EQ(ReadFileBytes(Path("empty.pca")), Hex("50 43 41"));
        EXPECT_EQ(animation.ToBytes(), Hex("50 43 41"));
    }
}

TEST_F(DocumentTest, CompressDecidesTheFormOfEveryRecord) {
    struct Case {
        std::string_view name;
        bool compress;
        std::string_view file;
    };
    // The loaded file mixes a compressed and a raw record, and each save brings both to one form.
    // The second byte of a pixel, 0F in the loaded file, is written as FF, so loading and saving
    // need not give back the bytes that were read.
    const Case cases[] = {
        {"compressed", true,
         "50 43 41, 02 01 87 00 00 00 00 03, 02 21 FF, 01 01 87 00 00 00 00 03, FF 00 FF"},
        {"raw", false,
         "50 43 41, 02 01 07 00 00 00 00 04, 21 FF 21 FF, 01 01 07 00 00 00 00 02, 00 FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAnimation animation = LoadedTwoFrames();
        animation.SavePCA(Path("out.pca"), c.compress);
        EXPECT_EQ(animation.Compress(), c.compress);
        EXPECT_EQ(ReadFileBytes(Path("out.pca")), Hex(c.file));
        // ToBytes has no argument for the form; it follows the Compress value set by the save
        // above.
        EXPECT_EQ(animation.ToBytes(), Hex(c.file));
        // Saving again gives the same bytes.
        animation.SavePCA(Path("again.pca"), c.compress);
        EXPECT_EQ(ReadFileBytes(Path("again.pca")), ReadFileBytes(Path("out.pca")));
    }
}

TEST_F(DocumentTest, RawRecordsHoldTwoBytesPerPixel) {
    // The fixed seed gives the same picture on every run, so a failure can be repeated.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    TFrameImage picture(37, 23);
    for (int y = 0; y < picture.Height(); ++y) {
        for (int x = 0; x < picture.Width(); ++x) {
            picture.SetPixel(x, y,
                             {static_cast<std::uint8_t>(byte(random)),
                              static_cast<std::uint8_t>(byte(random)),
                              static_cast<std::uint8_t>(byte(random))});
        }
    }
    TAnimation animation = LoadedTwoFrames();
    // The picture goes in by way of a BMP file, which keeps all eight bits of each channel; the
    // loss checked below comes from the PCA file.
    animation.ReplaceFrame(0, WriteBmpFile("p.bmp", picture));
    animation.SavePCA(Path("raw.pca"), false);
    const Bytes file = ReadFileBytes(Path("raw.pca"));
    // 3 + 8 + 1702 + 8 + 2 = 1723 bytes: 37 x 23 pixels at two bytes each, then the second frame
    // with its single pixel. The size must hold before the bytes below are indexed.
    ASSERT_EQ(file.size(), 3u + 8 + 2 * 37 * 23 + 8 + 2);
    // The third byte of each record's header tells the form, 0x07 for raw and 0x87 for compressed.
    // The second record starts 8 + 1702 bytes after the first.
    EXPECT_EQ(file[3 + 2], 0x07);
    EXPECT_EQ(file[3 + 8 + 2 * 37 * 23 + 2], 0x07);

    TAnimation reloaded;
    reloaded.LoadPCA(Path("raw.pca"));
    ASSERT_EQ(reloaded.FrameCount(), 2);
    TFrameImage cleared = picture;
    for (int y = 0; y < picture.Height(); ++y) {
        for (int x = 0; x < picture.Width(); ++x) {
            const TRgb c = picture.Pixel(x, y);
            // What comes back has the low four bits of each channel cleared: 0x5A is read again as
            // 0x50.
            cleared.SetPixel(x, y,
                             {static_cast<std::uint8_t>(c.r & 0xF0),
                              static_cast<std::uint8_t>(c.g & 0xF0),
                              static_cast<std::uint8_t>(c.b & 0xF0)});
        }
    }
    EXPECT_EQ(reloaded.GetFrame(0), cleared);
    EXPECT_EQ(reloaded.GetFrame(1), animation.GetFrame(1));
}

TEST_F(DocumentTest, FramesOfDifferentSizesEachGetTheirOwnRecord) {
    TAnimation animation = LoadedTwoFrames();
    // Four red pixels in a row, running over the row end, then one green and one blue: a run
    // followed by two single pixels in the compressed data.
    TFrameImage picture(3, 2, {255, 0, 0});
    picture.SetPixel(1, 1, {0, 255, 0});
    picture.SetPixel(2, 1, {0, 0, 255});
    animation.ReplaceFrame(0, WriteBmpFile("p.bmp", picture));
    EXPECT_EQ(animation.FrameWidth(), 2); // only loading sets the frame size
    EXPECT_EQ(animation.FrameHeight(), 1);

    animation.SavePCA(Path("sizes.pca"), true);
    EXPECT_EQ(ReadFileBytes(Path("sizes.pca")),
              Hex("50 43 41, 03 02 87 00 00 00 00 08, 04 00 FF FE F0 F0 0F F0,"
                  "01 01 87 00 00 00 00 03, FF 00 FF"));

    TAnimation reloaded;
    reloaded.LoadPCA(Path("sizes.pca"));
    ASSERT_EQ(reloaded.FrameCount(), 2);
    // Just the size is compared for this frame, because its channel values of 255 come back as
    // 240.
    EXPECT_EQ(reloaded.GetFrame(0).Width(), 3);
    EXPECT_EQ(reloaded.GetFrame(0).Height(), 2);
    EXPECT_EQ(reloaded.GetFrame(1), animation.GetFrame(1));
    // The new document takes 3 x 2 from the first record, while the one it was saved from still
    // reports 2 x 1.
    EXPECT_EQ(reloaded.FrameWidth(), 3);
    EXPECT_EQ(reloaded.FrameHeight(), 2);
}

TEST_F(DocumentTest, FramesWithoutPixelsAreSavedWithTheirOwnSize) {
    TAnimation animation;
    animation.LoadFromBytes(
        Hex("50 43 41, 00 05 87 00 00 00 00 00, 03 00 07 00 00 00 00 00, 01 01 07 00 00 00 00 02, "
            "00 F0"),
        "zero.pca");
    // A frame 0 wide or 0 high still counts as a frame and keeps its other side, here 5 and 3.
    ASSERT_EQ(animation.FrameCount(), 3);
    // A BMP file of no bytes gives a 0 x 0 frame, so all three frames are now without pixels.
    animation.ReplaceFrame(2, Write("empty.bmp", {}));
    EXPECT_EQ(animation.GetFrame(2).Width(), 0);
    EXPECT_EQ(animation.GetFrame(2).Height(), 0);

    struct Case {
        std::string_view name;
        bool compress;
        std::string_view file;
    };
    // Each record is its 8 header bytes with a length of 0, which makes 27 bytes per file. Even
    // without data the form is still marked as compressed or raw.
    const Case cases[] = {
        {"compressed", true,
         "50 43 41, 00 05 87 00 00 00 00 00, 03 00 87 00 00 00 00 00, 00 00 87 00 00 00 00 00"},
        {"raw", false,
         "50 43 41, 00 05 07 00 00 00 00 00, 03 00 07 00 00 00 00 00, 00 00 07 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        animation.SavePCA(Path("zero-out.pca"), c.compress);
        EXPECT_EQ(ReadFileBytes(Path("zero-out.pca")), Hex(c.file));
    }
}

TEST_F(DocumentTest, SavingOverTheOpenedFileReplacesItWhole) {
    // 20 x 10 raw: 411 bytes; compressed it is 17.
    Bytes raw = Hex("50 43 41, 14 0A 07 00 00 00 01 90");
    // 200 pixels of two bytes are the 400 data bytes, 0x190, stated at the end of the header; with
    // 3 + 8 in front that makes 411.
    for (int i = 0; i < 200; ++i) {
        raw.insert(raw.end(), {0xF0, 0xF0});
    }
    const std::string path = Write("green.pca", raw);
    TAnimation animation;
    animation.LoadPCA(path);
    // The name is the one the document was loaded from. The new file is far shorter, so any tail
    // of the old one would show in the comparison.
    animation.SavePCA(path, true);
    EXPECT_EQ(ReadFileBytes(path), Hex("50 43 41, 14 0A 87 00 00 00 00 06, 7E F0 F0, 4A F0 F0"));
    // The folder lists this one name, so nothing used while writing was left beside it.
    EXPECT_EQ(Entries(), (std::set<std::string>{"green.pca"}));

    animation.SavePCA(path, false);
    // Back to the raw form, and now the longer file replaces the shorter. The bytes equal the
    // original, so two saves and a change of form lost nothing.
    EXPECT_EQ(ReadFileBytes(path), raw);
    EXPECT_EQ(Entries(), (std::set<std::string>{"green.pca"}));
}

TEST_F(DocumentTest, SavingUnderAnotherNameKeepsTheFileName) {
    TAnimation animation = LoadedTwoFrames();
    const std::string opened = animation.FileName();
    animation.SavePCA(Path("copy.pca"), true);
    // SavePCA does not rename the document, so the export folder and later uses of FileName still
    // go by the opened file.
    EXPECT_EQ(animation.FileName(), opened);
    EXPECT_EQ(ReadFileBytes(opened), kTwoFrames); // the opened file is not written
    EXPECT_EQ(animation.FrameCount(), 2);
}

TEST_F(DocumentTest, FolderThatDoesNotExistCannotTakeTheFile) {
    const std::string name = Path("no-such-folder/out.pca");
    TAnimation animation = LoadedTwoFrames();
    // The error carries the name asked for, not that of any file used on the way.
    EXPECT_EQ(ErrorText([&] { animation.SavePCA(name, false); }), messages::CannotCreateFile(name));
    EXPECT_FALSE(animation.Compress()); // taken even though the save failed
    EXPECT_EQ(ErrorText([&] { animation.SavePCA(name, true); }), messages::CannotCreateFile(name));
    EXPECT_TRUE(animation.Compress());
    EXPECT_EQ(ErrorText([&] { morvane::document::WriteWholeFile(name, kTwoFrames); }),
              messages::CannotCreateFile(name));
    // Saving makes the file but not the folder it is to lie in.
    EXPECT_FALSE(fs::exists(FDir / "no-such-folder"));
}

TEST_F(DocumentTest, FramesBeyondTheFormatsLimitsAreRefusedBeforeAnyFileIsTouched) {
    // The message counts frames from 1, so the frame at index 1 is called frame 2.
    struct Case {
        std::string_view name;
        TFrameImage picture;
        bool compress;
        std::string message; // frame 2 is replaced
    };
    // A side has to fit one byte, so 256 is too much. The data length has to fit two bytes, at
    // most 65535: 181 x 182 raw pixels need 65884. Without equal neighbours the compressed form is
    // longer than the raw one, 80315 bytes against 80000.
    const Case cases[] = {
        {"300 x 200", TFrameImage(300, 200, {1, 2, 3}), true, messages::FrameTooLarge(2, 300, 200)},
        {"256 x 1", TFrameImage(256, 1), true, messages::FrameTooLarge(2, 256, 1)},
        {"1 x 256 raw", TFrameImage(1, 256), false, messages::FrameTooLarge(2, 1, 256)},
        {"raw 200 x 200", TFrameImage(200, 200), false, messages::FrameDataTooLong(2, 80000)},
        {"raw 181 x 182", TFrameImage(181, 182), false, messages::FrameDataTooLong(2, 65884)},
        {"compressed 200 x 200 without equal neighbours", Alternating(200, 200), true,
         messages::FrameDataTooLong(2, 80315)},
    };
    // Contents that would be lost if the file were opened for writing before the frames are
    // checked.
    const Bytes old = Hex("50 43 41 01 02 03 04 05 06 07 08 09");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAnimation animation = LoadedTwoFrames();
        animation.ReplaceFrame(1, WriteBmpFile("big.bmp", c.picture));
        const std::string existing = Write("existing.pca", old);
        // Taken once all the input files are there, so any further name comes from a save.
        const std::set<std::string> before = Entries();

        EXPECT_EQ(ErrorText([&] { animation.SavePCA(existing, c.compress); }), c.message);
        // The choice of form is taken even when the save is refused, as with a folder that does
        // not exist.
        EXPECT_EQ(animation.Compress(), c.compress);
        EXPECT_EQ(ReadFileBytes(existing), old);
        EXPECT_EQ(ErrorText([&] { animation.SavePCA(Path("new.pca"), c.compress); }), c.message);
        // The refused save under a new name made no file, not even an empty one.
        EXPECT_EQ(Entries(), before);
    }
}

TEST_F(DocumentTest, FramesJustInsideTheLimitsAreSaved) {
    struct Case {
        std::string_view name;
        TFrameImage picture;
        bool compress;
    };
    // 181 x 181 raw pixels need 65522 bytes, just under 65535. A single colour lets 255 x 255 and
    // 200 x 200 through, which would be too long raw. The last case has 65160 bytes of pixels and
    // still has room for the counts the compressed form adds.
    const Case cases[] = {
        {"raw 181 x 181", TFrameImage(181, 181, {0x20, 0x40, 0x60}), false},
        {"compressed 255 x 255 of one colour", TFrameImage(255, 255, {0x20, 0x40, 0x60}), true},
        {"compressed 200 x 200 of one colour", TFrameImage(200, 200, {0x20, 0x40, 0x60}), true},
        {"compressed 181 x 180 without equal neighbours", Alternating(181, 180), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAnimation animation = LoadedTwoFrames();
        animation.ReplaceFrame(1, WriteBmpFile("big.bmp", c.picture));
        animation.SavePCA(Path("ok.pca"), c.compress);
        TAnimation reloaded;
        reloaded.LoadPCA(Path("ok.pca"));
        ASSERT_EQ(reloaded.FrameCount(), 2);
        // The pixels themselves are not compared, as saving reduces the colours; the count and the
        // width show that the whole frame came back.
        EXPECT_EQ(PixelsOf(reloaded.GetFrame(1)).size(), c.picture.PixelCount());
        EXPECT_EQ(reloaded.GetFrame(1).Width(), c.picture.Width());
        EXPECT_EQ(reloaded.GetFrame(0), animation.GetFrame(0));
    }
}

// ---------------------------------------------------------------------------------------------
// Writes that fail half way

TEST_F(DocumentTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    // A raw 20 x 10 frame gives a file of 411 bytes; the limit lets 200 of them through.
    TAnimation animation;
    animation.LoadFromBytes(Hex("50 43 41, 14 0A 87 00 00 00 00 06, 7E 12 F3, 4A 45 F6"), "x.pca");
    // The reference is made from a copy, so the Compress value of the document under test does not
    // change. Its file is removed again to keep it out of the later folder listings.
    const Bytes expected = [&] {
        TAnimation copy = animation;
        copy.SavePCA(Path("reference.pca"), false);
        Bytes bytes = ReadFileBytes(Path("reference.pca"));
        fs::remove(Path("reference.pca"));
        return bytes;
    }();
    ASSERT_EQ(expected.size(), 411u);

    std::mt19937 random(5);
    std::uniform_int_distribution<int> byte(0, 255);
    // Longer than both the 411 new bytes and the 200 allowed, so an old file that was cut short or
    // partly overwritten could be told from an untouched one.
    Bytes larger(2000);
    for (std::uint8_t& b : larger) {
        b = static_cast<std::uint8_t>(byte(random));
    }
    struct Case {
        std::string_view name;
        Bytes old;
        bool direct; // WriteWholeFile rather than SavePCA
    };
    // Old files that are longer, shorter and empty, by both ways of writing: each would show
    // damage from writing in place in a different manner.
    const Case cases[] = {
        {"SavePCA over a larger file", larger, false},
        {"SavePCA over a smaller file", Hex("50 43 41 00 01 02 03 04 05 06"), false},
        {"SavePCA over an empty file", {}, false},
        {"WriteWholeFile over a larger file", larger, true},
        {"WriteWholeFile over a smaller file", Hex("01 02 03"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = Write("target.pca", c.old);
        // The lambda's references still work in the child, because fork copies the objects along
        // with everything else.
        const std::string text = RunWithFileSizeLimit(200, [&] {
            if (c.direct) {
                morvane::document::WriteWholeFile(target, expected);
            } else {
                animation.SavePCA(target, false);
            }
        });
        EXPECT_EQ(text, messages::StreamWriteError());
        // The parent reads the same folder the child wrote in, so this is the state the failed
        // write left on disk.
        EXPECT_EQ(ReadFileBytes(target), c.old);
        EXPECT_EQ(Entries(), (std::set<std::string>{"target.pca"}));
    }

    // Without an old file nothing is left behind.
    fs::remove(Path("target.pca"));
    // With the target removed first, the folder is empty before the call and must be empty after
    // it.
    EXPECT_EQ(RunWithFileSizeLimit(200, [&] { animation.SavePCA(Path("target.pca"), false); }),
              messages::StreamWriteError());
    EXPECT_TRUE(Entries().empty());

    // The same child with room enough writes the whole file: the limit alone made it fail.
    EXPECT_EQ(RunWithFileSizeLimit(1 << 20, [&] { animation.SavePCA(Path("target.pca"), false); }),
              "(no error)");
    // Though the child did the saving, the file outlives it, and it is compared with the bytes
    // made at the start.
    EXPECT_EQ(ReadFileBytes(Path("target.pca")), expected);
    EXPECT_EQ(Entries(), (std::set<std::string>{"target.pca"}));
}

TEST_F(DocumentTest, WriteWholeFileReplacesTheTarget) {
    // A thousand old bytes against three new ones: whatever was left of the old file would show.
    const std::string target = Write("t.bin", Bytes(1000, 0x55));
    morvane::document::WriteWholeFile(target, Hex("01 02 03"));
    EXPECT_EQ(ReadFileBytes(target), Hex("01 02 03"));
    // Writing no bytes gives an empty file; it does not remove the target.
    morvane::document::WriteWholeFile(target, {});
    EXPECT_TRUE(ReadFileBytes(target).empty());
    EXPECT_TRUE(fs::exists(target));
    morvane::document::WriteWholeFile(Path("new.bin"), Hex("FF"));
    EXPECT_EQ(ReadFileBytes(Path("new.bin")), Hex("FF"));
    EXPECT_EQ(Entries(), (std::set<std::string>{"t.bin", "new.bin"}));
}

TEST_F(DocumentTest, SaveOverAFileKeepsItsModeAndWritesThroughASymlink) {
    const Bytes bytes = Hex("50 43 41");
    // Modes that no umask gives a new file, so only a copied mode passes.
    for (const fs::perms mode : {fs::perms(0600), fs::perms(0751), fs::perms(0604)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const std::string target = Write("mode.pca", kTwoFrames);
        // Set after Write, because a file that did not exist before gets its mode from the umask.
        fs::permissions(target, mode);
        morvane::document::WriteWholeFile(target, bytes);
        EXPECT_EQ(ReadFileBytes(target), bytes);
        EXPECT_EQ(fs::status(target).permissions(), mode);
    }
    const std::string real = Write("real.pca", kTwoFrames);
    // The link holds a name without a folder, which is looked up from where the link lies and not
    // from the current directory.
    fs::create_symlink("real.pca", Path("link.pca"));
    morvane::document::WriteWholeFile(Path("link.pca"), bytes);
    // Renaming a new file onto the link's own name would put a file in its place; the link has to
    // stay and the file it points to has to change.
    EXPECT_TRUE(fs::is_symlink(Path("link.pca"))) << "the link was replaced by a file";
    EXPECT_EQ(fs::read_symlink(Path("link.pca")), "real.pca");
    EXPECT_EQ(ReadFileBytes(real), bytes);
}

// ---------------------------------------------------------------------------------------------
// Export as BMP files

TEST_F(DocumentTest, ExportNames) {
    struct Case {
        std::string_view name;
        std::string path;
        std::string folder;
    };
    // The folder keeps its last slash so that a file name can be added directly. A bare name gives
    // an empty folder, which then means the current directory.
    const Case cases[] = {
        {"absolute path", "/a/b/logo.pca", "/a/b/"},
        {"bare name", "logo.pca", ""},
        {"file in the root", "/logo.pca", "/"},
        {"relative path", "anim/logo.pca", "anim/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(morvane::document::FolderOf(c.path), c.folder);
    }
    // Indexes count from 0 and file names from 1, without leading zeros: index 9 gives pic10.
    EXPECT_EQ(TAnimation::FrameFileName("/a/b/", 0), "/a/b/pic1.bmp");
    EXPECT_EQ(TAnimation::FrameFileName("/a/b/", 8), "/a/b/pic9.bmp");
    EXPECT_EQ(TAnimation::FrameFileName("/a/b/", 9), "/a/b/pic10.bmp");
    EXPECT_EQ(TAnimation::FrameFileName("", 99), "pic100.bmp");
}

TEST_F(DocumentTest, SaveAllFramesWritesPicOneToPicN) {
    // Ten frames of different sizes and colours.
    Bytes file = Hex("50 43 41");
    for (int i = 0; i < 10; ++i) {
        const auto side = static_cast<std::uint8_t>(i + 1);
        // A record of the given width and height 2, whose data is one run over all 2 * side
        // pixels. The second byte of the run changes with i, so a frame saved under the wrong
        // number would be noticed.
        file.insert(file.end(), {side, 2, 0x87, 0, 0, 0, 0, 3});
        file.insert(file.end(), {static_cast<std::uint8_t>(2 * side),
                                 static_cast<std::uint8_t>(i * 16 + 5), 0xF7});
    }
    const std::string path = Write("ten.pca", file);
    TAnimation animation;
    animation.LoadPCA(path);
    ASSERT_EQ(animation.FrameCount(), 10);
    // Two of the names are taken already, one by a very short file and one by a file longer than
    // the new picture, and both must be replaced whole.
    Write("pic1.bmp", Hex("00 11 22"));
    Write("pic3.bmp", Bytes(100000, 0x33));

    EXPECT_EQ(animation.ExportFolder(), FDir.string() + "/");
    animation.SaveAllFrames(animation.ExportFolder());
    std::set<std::string> expected{"ten.pca"};
    for (int i = 0; i < 10; ++i) {
        const std::string name = "pic" + std::to_string(i + 1) + ".bmp";
        SCOPED_TRACE(name);
        expected.insert(name);
        const Bytes bmp = ReadFileBytes(Path(name));
        EXPECT_EQ(bmp, morvane::picture::WriteBmp(animation.GetFrame(i)));
        // Reading the file back gives exactly the frame, since a BMP keeps the full colours.
        EXPECT_EQ(morvane::picture::ReadBmp(bmp), animation.GetFrame(i));
    }
    // Ten pictures and the opened file, with no other name left over.
    EXPECT_EQ(Entries(), expected);
}

TEST_F(DocumentTest, SaveAllFramesWithoutFolderWritesIntoTheCurrentDirectory) {
    // The current directory belongs to the whole process, so it is remembered here and put back
    // below.
    const fs::path previous = fs::current_path();
    fs::current_path(FDir);
    Write("two.pca", kTwoFrames);
    TAnimation animation;
    // Opened by its bare name, which leaves the document without a folder to export to.
    animation.LoadPCA("two.pca");
    EXPECT_EQ(animation.ExportFolder(), "");
    animation.SaveAllFrames(animation.ExportFolder());
    // Put back before the files are read; Path gives names that do not depend on the current
    // directory.
    fs::current_path(previous);
    EXPECT_EQ(ReadFileBytes(Path("pic1.bmp")), morvane::picture::WriteBmp(animation.GetFrame(0)));
    EXPECT_EQ(ReadFileBytes(Path("pic2.bmp")), morvane::picture::WriteBmp(animation.GetFrame(1)));
}

TEST_F(DocumentTest, SaveAllFramesStopsAtTheFirstError) {
    TAnimation animation = LoadedTwoFrames();
    const std::string folder = Path("missing") + "/";
    // The error names the first picture, so the export ended there and did not go on to the
    // second.
    EXPECT_EQ(ErrorText([&] { animation.SaveAllFrames(folder); }),
              messages::CannotCreateFile(folder + "pic1.bmp"));
}

TEST_F(DocumentTest, StoppedOperationsKeepWhatTheyPromise) {
    TAnimation animation = LoadedTwoFrames();
    // Save all stopped before its second frame: the first one is written, whole.
    std::vector<long long> told;
    // Called with the number of frames done and the total; returning false asks for the stop. Here
    // 0 lets the first frame be written and 1 ends the work before the second.
    const auto stopAtSecond = [&told](long long done, long long total) {
        told.push_back(done);
        EXPECT_EQ(total, 2);
        return done < 1;
    };
    EXPECT_THROW(animation.SaveAllFrames(animation.ExportFolder(), stopAtSecond),
                 morvane::document::TCancelled);
    // No third call comes after the refusal.
    EXPECT_EQ(told, (std::vector<long long>{0, 1}));
    EXPECT_EQ(ReadFileBytes(Path("pic1.bmp")), morvane::picture::WriteBmp(animation.GetFrame(0)));
    EXPECT_EQ(Entries(), (std::set<std::string>{"two.pca", "pic1.bmp"}));

    // Export stopped while it encodes: the encoding ends, its result is dropped, nothing is
    // written.
    const auto stop = [](long long, long long) { return false; };
    EXPECT_THROW(animation.SaveAnimation(Path("out.gif"), {}, stop), morvane::document::TCancelled);
    EXPECT_EQ(Entries(), (std::set<std::string>{"two.pca", "pic1.bmp"}));

    // Work run while reporting: its result when not stopped, its own error passes, a stop drops
    // what it made only after it ended.
    bool ended = false;
    const auto keepGoing = [](long long, long long) { return true; };
    // When nothing asks for a stop, the value returned by the work is handed on to the caller.
    EXPECT_EQ(morvane::document::RunWhileReporting(
                  [] {
                      return Bytes{1, 2, 3};
                  },
                  keepGoing),
              (Bytes{1, 2, 3}));
    // An error thrown by the work reaches the caller as it is, with its own text and not as a
    // cancellation.
    EXPECT_EQ(ErrorText([&] {
                  morvane::document::RunWhileReporting(
                      []() -> Bytes { throw morvane::Error("encoder failed"); }, keepGoing);
              }),
              "encoder failed");
    EXPECT_THROW(morvane::document::RunWhileReporting(
                     [&ended] {
                         // Set through a reference to a local variable, which is sound because
                         // RunWhileReporting does not return, even by throwing, before the work
                         // has ended.
                         ended = true;
                         return Bytes{};
                     },
                     stop),
                 morvane::document::TCancelled);
    EXPECT_TRUE(ended);
}

TEST_F(DocumentTest, SaveFrameAsBmp) {
    TAnimation animation = LoadedTwoFrames();
    // An old file much larger than the new picture, so a leftover tail would show.
    Write("frame.bmp", Bytes(5000, 0x44));
    animation.SaveFrameAsBmp(0, Path("frame.bmp"));
    EXPECT_EQ(ReadFileBytes(Path("frame.bmp")), morvane::picture::WriteBmp(animation.GetFrame(0)));
    EXPECT_EQ(morvane::picture::ReadBmp(ReadFileBytes(Path("frame.bmp"))), animation.GetFrame(0));

    // The index is refused before a file is made: bad.bmp is missing from the listing at the end.
    EXPECT_EQ(ErrorText([&] { animation.SaveFrameAsBmp(2, Path("bad.bmp")); }),
              messages::ListIndexOutOfBounds(2));
    const std::string missing = Path("missing/f.bmp");
    EXPECT_EQ(ErrorText([&] { animation.SaveFrameAsBmp(1, missing); }),
              messages::CannotCreateFile(missing));
    EXPECT_EQ(Entries(), (std::set<std::string>{"two.pca", "frame.bmp"}));
}

// ---------------------------------------------------------------------------------------------
// Replacing a frame

TEST_F(DocumentTest, ReplaceFrameTakesThePicture) {
    TAnimation animation = LoadedTwoFrames();
    // A copy, so that replacing frame 0 can be shown to leave its neighbour alone.
    const TFrameImage second = animation.GetFrame(1);
    // Channel values with low bits set, which a PCA file would lose; the document still holds them
    // after the replacement.
    TFrameImage picture(4, 3, {0x12, 0x34, 0x56});
    picture.SetPixel(3, 2, {255, 255, 255});
    picture.SetPixel(0, 0, {1, 2, 3});
    animation.ReplaceFrame(0, WriteBmpFile("p.bmp", picture));
    EXPECT_EQ(animation.GetFrame(0), picture); // the picture as it is, colours not yet reduced
    EXPECT_EQ(animation.GetFrame(1), second);
    EXPECT_EQ(animation.FrameCount(), 2);
    // The frame size stays that of the loaded document, although frame 0 is now 4 x 3.
    EXPECT_EQ(animation.FrameWidth(), 2);
    EXPECT_EQ(animation.FrameHeight(), 1);
}

TEST_F(DocumentTest, ReplaceFrameWithAnEmptyFileGivesTheEmptyImage) {
    TAnimation animation = LoadedTwoFrames();
    // A file of no bytes is taken as a picture without pixels. One of three bytes is an error, as
    // the next test shows.
    animation.ReplaceFrame(1, Write("empty.bmp", {}));
    EXPECT_EQ(animation.GetFrame(1).Width(), 0);
    EXPECT_EQ(animation.GetFrame(1).Height(), 0);
    EXPECT_EQ(animation.GetFrame(1).PixelCount(), 0u);
    EXPECT_EQ(animation.FrameCount(), 2);
}

TEST_F(DocumentTest, ReplaceFrameFailureKeepsTheFrame) {
    const std::string text = Write("text.bmp", Bytes(200, 'x'));
    // Named .bmp but with PCA contents: what counts is the data, not the ending of the name.
    const std::string pca = Write("two.bmp", kTwoFrames);
    // Begins as a BMP file does, then ends inside the header, so the error is about reading and
    // not about an invalid picture.
    const std::string shortFile = Write("short.bmp", Hex("42 4D 00"));
    const std::string missing = Path("missing.bmp");
    // A valid picture for the two index cases, so that the index alone can make them fail.
    const std::string good = WriteBmpFile("ok.bmp", TFrameImage(1, 1, {0, 0, 0}));
    struct Case {
        std::string_view name;
        std::string file;
        int index;
        std::string message;
    };
    const Case cases[] = {
        {"text file", text, 0, messages::BitmapImageNotValid()},
        {"PCA file", pca, 1, messages::BitmapImageNotValid()},
        {"too short for a file header", shortFile, 0, messages::StreamReadError()},
        {"missing file", missing, 1, messages::CannotOpenFile(missing)},
        {"index past the end", good, 2, messages::ListIndexOutOfBounds(2)},
        {"negative index", good, -1, messages::ListIndexOutOfBounds(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each case, so one failure cannot hide behind another.
        TAnimation animation = LoadedTwoFrames();
        const std::vector<TFrameImage> before = FramesOf(animation);
        EXPECT_EQ(ErrorText([&] { animation.ReplaceFrame(c.index, c.file); }), c.message);
        EXPECT_EQ(FramesOf(animation), before);
    }
}

// ---------------------------------------------------------------------------------------------
// A document built from pictures

TEST_F(DocumentTest, FromPicturesTakesThePicturesInOrder) {
    // Three different sizes, so a wrong order shows in the shapes as well as in the colours.
    const std::vector<TFrameImage> pictures = {TFrameImage(5, 3, {10, 20, 30}), Alternating(2, 7),
                                               TFrameImage(1, 1, {255, 255, 255})};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        names.push_back(WriteBmpFile("f" + std::to_string(i) + ".bmp", pictures[i]));
    }
    const TAnimation animation = TAnimation::FromPictures(names);
    // Equal to the last bit of colour, since nothing has gone through the PCA form yet.
    EXPECT_EQ(FramesOf(animation), pictures);
    // The first picture gives the frame size, as the first frame does on loading.
    EXPECT_EQ(animation.FrameWidth(), 5);
    EXPECT_EQ(animation.FrameHeight(), 3);
    EXPECT_TRUE(animation.Compress());

    const std::string missing = Path("missing.bmp");
    // A good picture comes first, yet the missing second one makes the whole call fail, and no
    // document with a part of the frames is returned.
    EXPECT_EQ(ErrorText([&] {
                  TAnimation::FromPictures({names[0], missing});
              }),
              messages::CannotOpenFile(missing));
}

} // namespace
