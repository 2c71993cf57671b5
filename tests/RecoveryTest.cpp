// Recovery copies: their bytes hold the frames exactly, damaged ones are refused, and the
// folder keeps the newest copies.
#include "document/Recovery.h"
#include "TestBytes.h"
#include "TestFolder.h"
#include "common/Messages.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <random>

using namespace morvane;
using document::TRecoveryOrigin;
using picture::TFrameImage;

namespace {

// Each channel keeps the low 8 bits of one draw. A braced list is evaluated from left to right, so
// a seed gives the same colours with every compiler.
TFrameImage RandomFrame(int width, int height, std::mt19937& random) {
    TFrameImage frame(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            frame.SetPixel(x, y,
                           {static_cast<std::uint8_t>(random()),
                            static_cast<std::uint8_t>(random()),
                            static_cast<std::uint8_t>(random())});
        }
    }
    return frame;
}

class RecoveryTest : public test::TFolderTest {
protected:
    std::string Folder() const { return (FDir / "state/morvane/recovery").string(); }
    std::string CopyPath(const std::string& name) const { return Folder() + "/" + name; }
    // A copy of one 1 x 1 frame, last written `age` seconds before `now`.
    void WriteAged(const std::string& name, std::int64_t now, std::int64_t age) const {
        // The file name is also stored as the copy's name, so the tests can tell listed entries
        // apart by `info.name`.
        const std::vector<TFrameImage> frames{TFrameImage(1, 1)};
        document::WriteRecoveryCopy(
            CopyPath(name), document::RecoveryBytes(frames, TRecoveryOrigin::PcaFile, name));
        // The time is set after the copy is written, as writing would set it to the present again.
        const utimbuf times{static_cast<time_t>(now - age), static_cast<time_t>(now - age)};
        // A failed ASSERT returns from this helper only; the calling test goes on, already marked
        // as failed.
        ASSERT_EQ(::utime(CopyPath(name).c_str(), &times), 0);
    }
};

} // namespace

TEST_F(RecoveryTest, FramesComeBackExactly) {
    const unsigned seed = std::random_device{}();
    // The seed differs in each run. To repeat a failure, give the printed number to the generator
    // in place of the random one.
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    // Colours and sizes no PCA record holds (8 bits per channel, wider than 255), and frames
    // without pixels that keep their sides.
    const std::vector<TFrameImage> frames{RandomFrame(1, 1, random), RandomFrame(300, 2, random),
                                          RandomFrame(255, 255, random), TFrameImage(0, 0),
                                          TFrameImage(7, 0)};
    const struct {
        const char* name;
        TRecoveryOrigin origin;
        std::string fileName;
        std::vector<TFrameImage> frames;
    } cases[] = {
        {"frames of a PCA file", TRecoveryOrigin::PcaFile, "/home/u/logo.pca", frames},
        {"new animation with a proposed name", TRecoveryOrigin::NewAnimation, "/p/holiday.pca",
         frames},
        {"new animation without a name, no frames", TRecoveryOrigin::NewAnimation, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so from the second on the write also has to replace an
        // existing copy.
        const std::string path = CopyPath("one.recovery");
        document::WriteRecoveryCopy(path, document::RecoveryBytes(c.frames, c.origin, c.fileName));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // A copy holds the user's unsaved work, so only the owner may read or write it.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const document::TRecoveryCopy copy = document::ReadRecoveryCopy(path);
        EXPECT_EQ(copy.info.origin, c.origin);
        EXPECT_EQ(copy.info.name, c.fileName);
        EXPECT_EQ(copy.info.frameCount, static_cast<long long>(c.frames.size()));
        // This must stop the test on a mismatch, because the loop below indexes `copy.frames` by
        // the expected count.
        ASSERT_EQ(copy.frames.size(), c.frames.size());
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            // The sides are compared on their own because a 7 x 0 frame has no pixels that could
            // show a lost width.
            EXPECT_EQ(copy.frames[i].Width(), c.frames[i].Width());
            EXPECT_EQ(copy.frames[i].Height(), c.frames[i].Height());
            EXPECT_TRUE(copy.frames[i] == c.frames[i]) << "frame " << i;
        }
    }
}

TEST_F(RecoveryTest, DamagedCopiesAreRefused) {
    const std::vector<TFrameImage> frames{TFrameImage(2, 1, {1, 2, 3})};
    const std::vector<std::uint8_t> good =
        document::RecoveryBytes(frames, TRecoveryOrigin::PcaFile, "a.pca");
    // Pins the layout that the offsets below rely on: the header, 5 bytes for the name "a.pca", 8
    // for the frame's sides and 6 for two pixels of 3 bytes. If the format changes, this fails
    // before the cases can damage the wrong byte.
    ASSERT_EQ(good.size(), document::kRecoveryHeaderSize + 5 + 8 + 6);
    // Changes one byte in a fresh copy of `good`, so each case has a single fault and none affects
    // another.
    const auto with = [&good](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    const auto cut = [&good](std::size_t size) {
        return std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(size));
    };
    // Every field here is still valid; only the length is wrong. The reader has to end exactly at
    // the last byte.
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty file", {}},
        {"a PCA file", test::Hex("50 43 41 01 01 07 00 00 00 00 02 00 0F")},
        {"other magic", with(0, 'X')},
        {"unknown origin", with(8, 2)},
        {"frame count past the file", with(9, 200)},
        {"name longer than the file", with(13, 200)},
        {"header cut short", cut(10)},
        {"pixels cut short", cut(good.size() - 1)},
        {"frame size past the pixels", with(document::kRecoveryHeaderSize + 5, 3)},
        {"bytes after the last frame", trailing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever the damage, the message is the same. The bytes are passed directly, so the name
        // serves only for the text.
        EXPECT_EQ(test::ErrorText([&] { document::ReadRecoveryBytes(c.bytes, "x.recovery"); }),
                  messages::RecoveryCopyDamaged("x.recovery"));
    }
}

TEST_F(RecoveryTest, ListsNewestFirstAndPrunes) {
    // Ages from now, as the damaged file below is written now.
    const std::int64_t now = std::time(nullptr);
    // The ages of 29 and 31 days lie on either side of the 30-day limit used below.
    const std::int64_t day = 24 * 60 * 60;
    // Four copies of increasing age, one past 30 days; a damaged one and another file.
    WriteAged("b.recovery", now, 10);
    WriteAged("a.recovery", now, 5);
    WriteAged("c.recovery", now, 29 * day);
    WriteAged("old.recovery", now, 31 * day);
    // Two bytes are too few for a copy, so this file must be missing from the list although its
    // name ends like a copy's.
    test::WriteFileBytes(CopyPath("damaged.recovery"), test::Hex("4D 56"));
    test::WriteFileBytes(CopyPath("notes.txt"), test::Hex("4D 56"));

    std::vector<std::string> listed;
    for (const document::TRecoveryEntry& entry : document::ListRecoveryCopies(Folder())) {
        listed.push_back(entry.info.name);
        EXPECT_EQ(entry.info.frameCount, 1);
        EXPECT_EQ(entry.info.origin, TRecoveryOrigin::PcaFile);
    }
    EXPECT_EQ(listed,
              (std::vector<std::string>{"a.recovery", "b.recovery", "c.recovery", "old.recovery"}));

    // Reads the folder again on each call, so it shows what a prune left on disk.
    const auto names = [this] {
        std::vector<std::string> kept;
        for (const document::TRecoveryEntry& entry : document::ListRecoveryCopies(Folder())) {
            kept.push_back(entry.info.name);
        }
        return kept;
    };
    // Past 30 days.
    document::PruneRecoveryCopies(Folder(), now, 30 * day, 20);
    // The limit of 20 is above the number of files, so only the age can remove a copy here.
    EXPECT_EQ(names(), (std::vector<std::string>{"a.recovery", "b.recovery", "c.recovery"}));
    // Past the newest 3: the damaged one, the newest, counts as a copy.
    document::PruneRecoveryCopies(Folder(), now, 30 * day, 3);
    // The three places go to the damaged file, a and b, so c is removed although it is within 30
    // days. The list shows two names because it leaves the damaged file out.
    EXPECT_EQ(names(), (std::vector<std::string>{"a.recovery", "b.recovery"}));
    // A file that is not a copy is neither listed nor deleted.
    EXPECT_TRUE(std::filesystem::exists(CopyPath("notes.txt")));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(document::ListRecoveryCopies((FDir / "missing").string()).empty());
}
