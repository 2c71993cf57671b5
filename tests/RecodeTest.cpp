// Tests of the one-pass recode: the bytes and the errors of Open then Save as, on files large
// enough to be recoded on several threads.
#include "TestBytes.h"
#include "TestFolder.h"

#include "common/Error.h"
#include "common/Threads.h"
#include "document/Animation.h"
#include "document/Recode.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameHeader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

using morvane::document::TAnimation;
using morvane::picture::TFrameImage;
using morvane::picture::TRgb;
using Bytes = std::vector<std::uint8_t>;
using morvane::test::Hex;

// A frame of stripes with a few odd pixels, whose runs depend on `seed`.
TFrameImage Frame(int width, int height, unsigned seed) {
    // The loops below depend only on the size and `seed`: unsigned arithmetic wraps by definition,
    // so the same arguments give the same frame on every platform, and a failing case can be
    // repeated.
    TFrameImage image(width, height);
    unsigned state = seed * 2654435761U + 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245U + 12345U;
            // Stripes are 7 pixels wide, step sideways every 3 rows and take five red values. For
            // x = 14, y = 3 and seed 1 the sum is 2 + 1 + 1 = 4, so red is 4 * 0x30 = 0xC0.
            const auto stripe = static_cast<unsigned>(x / 7 + y / 3) + seed;
            // Green is set only where bits 24 to 27 of the state are zero, about one pixel in 16.
            // These pixels break the repeat runs, so the encoder has to write literal runs as
            // well.
            const auto odd = static_cast<std::uint8_t>((state >> 24) % 16 == 0 ? state >> 16 : 0);
            image.SetPixel(x, y, {static_cast<std::uint8_t>((stripe % 5) * 0x30), odd, 0x40});
        }
    }
    return image;
}

// Turns an outcome into a string, so that success and failure are compared with one EXPECT_EQ.
// Only morvane::Error is caught; another exception leaves the action and fails the test.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const morvane::Error& error) {
        return error.what();
    }
    return "(no error)";
}

class RecodeTest : public morvane::test::TFolderTest {};

TEST_F(RecodeTest, SameBytesAndErrorsAsOpenThenSaveAs) {
    struct Case {
        std::string_view name;
        int width;
        int height;
        int frames;
        bool compress;
    };
    // The raw case of the largest frames needs 255 * 255 * 2 = 130050 data bytes, more than the
    // 65535 that a two-byte data length holds. The raw 101 x 80 frames need 16160 and fit.
    const Case cases[] = {
        {"small frames, compressed", 101, 80, 300, true},
        {"small frames, raw", 101, 80, 300, false},
        {"largest frames, compressed", 255, 255, 40, true},
        {"largest frames, raw data too long", 255, 255, 40, false},
        {"one frame", 3, 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TFrameImage> frames;
        for (int n = 0; n < c.frames; ++n) {
            frames.push_back(Frame(c.width, c.height, static_cast<unsigned>(n)));
        }
        // Frames of a case share one size, so the first one's pixel count stands for all of them.
        const std::size_t pixels = frames.size() * frames.front().PixelCount();
        if (c.frames > 1) {
            // Guards the premise of the test: with a single part, the recode would not be split
            // and the case would prove nothing about several threads.
            ASSERT_GT(morvane::PartsFor(frames.size(), pixels), 1u);
        }
        const std::string in = Path("in.pca");
        // The input is built the same way for every case; `c.compress` changes only the two
        // outputs.
        morvane::test::WriteFileBytes(in, morvane::document::PcaFileOf(frames, true));

        TAnimation animation;
        animation.LoadPCA(in);
        // The load stays outside ErrorOf, since these inputs must open. The expected error comes
        // from the save itself, not from the table above.
        const std::string expectedError =
            ErrorOf([&] { animation.SavePCA(Path("saved.pca"), c.compress); });
        const std::string error = ErrorOf([&] {
            morvane::document::RecodePcaFile(in, Path("out.pca"), c.compress,
                                             morvane::document::DefaultMemoryLimit());
        });
        EXPECT_EQ(error, expectedError);
        // Holds for failures too: a failed recode may leave an output file only if the failed save
        // leaves one.
        EXPECT_EQ(std::filesystem::exists(Path("out.pca")),
                  std::filesystem::exists(Path("saved.pca")));
        if (expectedError == "(no error)") {
            EXPECT_TRUE(morvane::test::ReadFileBytes(Path("out.pca")) ==
                        morvane::test::ReadFileBytes(Path("saved.pca")));
        }
        // Both outputs go before the next case, or a leftover file would satisfy its existence
        // check. Removing a file that is not there is no error.
        std::filesystem::remove(Path("out.pca"));
        std::filesystem::remove(Path("saved.pca"));
    }
}

TEST_F(RecodeTest, RefusesWhatOpenRefuses) {
    const std::string in = Path("in.pca");
    const std::vector<TFrameImage> frames{Frame(30, 20, 1)};
    morvane::test::WriteFileBytes(in, morvane::document::PcaFileOf(frames, true));
    TAnimation animation;
    animation.SetMemoryLimit(100);
    const std::string expected = ErrorOf([&] { animation.LoadPCA(in); });
    // Without this check the comparison below would also pass if neither call refused the file.
    EXPECT_NE(expected, "(no error)");
    EXPECT_EQ(ErrorOf([&] { morvane::document::RecodePcaFile(in, Path("out.pca"), true, 100); }),
              expected);
    EXPECT_FALSE(std::filesystem::exists(Path("out.pca")));
}

// A frame record: its header (width, height, flags byte, data length) and its data bytes.
Bytes Record(int width, int height, std::uint8_t flags, std::size_t dataLength, const Bytes& data) {
    // `dataLength` is written as given and is not checked against `data`, which lets the tests
    // build records whose header is false. It goes high byte first: 900 is 0x0384, so the bytes
    // are 03 84. The sides take one byte each and must be at most 255.
    Bytes record{static_cast<std::uint8_t>(width),
                 static_cast<std::uint8_t>(height),
                 flags,
                 0,
                 0,
                 0,
                 static_cast<std::uint8_t>(dataLength >> 8),
                 static_cast<std::uint8_t>(dataLength & 0xFF)};
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

// The record the encoder writes for a frame.
Bytes EncodedRecord(const TFrameImage& frame, bool compress) {
    Bytes data;
    const morvane::pca::TFrameHeader header = morvane::pca::EncodeFrame(frame, compress, data);
    return Record(header.width, header.height, header.flags, header.dataLength, data);
}

Bytes Concatenate(std::initializer_list<Bytes> parts) {
    // The records follow these three bytes with nothing between them, so a read past one record's
    // data lands in the header of the next.
    Bytes all{0x50, 0x43, 0x41};
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Records that read past their own bytes or are cut off, at every place a piece can end: a
// small piece puts its boundaries inside every record, header and run, and the result must be
// the whole-file load's, then its save.
TEST_F(RecodeTest, PiecesGiveWhatTheWholeFileGives) {
    Bytes manyFrames;
    for (int n = 0; n < 60; ++n) {
        // Widths run from 3 to 42 and heights from 1 to 7, and every fifth frame is raw. Frame 45,
        // for example, is 8 x 4 and raw.
        const Bytes record =
            EncodedRecord(Frame(3 + n % 40, 1 + n % 7, static_cast<unsigned>(n)), n % 5 != 0);
        manyFrames.insert(manyFrames.end(), record.begin(), record.end());
    }
    // A literal run of 4 words begun one byte before the data length ends: read on into the next
    // record's bytes. A raw 5 x 2 frame with 4 data bytes: its other words are the next record's.
    const Bytes runPastLength = Record(6, 1, 0x87, 1, Hex("FC"));
    const Bytes next = Record(2, 1, 0x87, 3, Hex("02 21 0F"));
    // The frame needs 20 bytes and has 4. In the case where `next` and `manyFrames` follow, the
    // other 16 are the 11 bytes of `next` and the first 5 of the record after it.
    const Bytes rawPastLength = Record(5, 2, 0x07, 4, Hex("0F 00 F0 00"));
    struct Case {
        std::string_view name;
        Bytes file;
    };
    // Each file puts the difficulty in another place: inside the data, at the end of the file, or
    // in a header. In the 40 x 3 record the run 7F asks for 127 pixels where the frame has 120,
    // while its length claims 900 bytes and 3 exist. The file with no frame ends 3 bytes into its
    // first header.
    const Case cases[] = {
        {"sixty frames of many sizes", Concatenate({manyFrames})},
        {"compressed run read past the data length", Concatenate({runPastLength, next, next})},
        {"raw words read past the data length", Concatenate({rawPastLength, next, manyFrames})},
        {"last record's data cut off",
         [&] {
             Bytes file = Concatenate({manyFrames});
             file.resize(file.size() - 5);
             return file;
         }()},
        {"data length past the end of the file",
         Concatenate({next, Record(40, 3, 0x87, 900, Hex("7F 0F 0F"))})},
        {"raw frame at the end whose words pass the file", Concatenate({next, rawPastLength})},
        {"a part of a header after the last record",
         Concatenate({manyFrames, Hex("05 05 87 00 00")})},
        {"header of the largest frame, no data",
         Concatenate({next, Record(255, 255, 0x07, 0, {})})},
        {"no frame", Hex("50 43 41 01 01 87")},
    };
    // The sizes go from a single byte, shorter than a record header, through 9, one more than the
    // 8 header bytes, up to the recoder's own constant. The result must not depend on the choice.
    const std::size_t pieces[] = {1, 9, 64, 1000, morvane::document::kRecodePieceBytes};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Path("in.pca");
        morvane::test::WriteFileBytes(in, c.file);
        for (const bool compress : {true, false}) {
            SCOPED_TRACE(compress ? "compressed" : "raw");
            TAnimation animation;
            // The save runs only after a load that succeeded, so the expected text is that of the
            // first step to fail. The one recode call has to report the same error for either
            // step.
            std::string expectedError = ErrorOf([&] { animation.LoadPCA(in); });
            if (expectedError == "(no error)") {
                expectedError = ErrorOf([&] { animation.SavePCA(Path("saved.pca"), compress); });
            }
            for (const std::size_t piece : pieces) {
                SCOPED_TRACE("piece of " + std::to_string(piece));
                const std::string error = ErrorOf([&] {
                    morvane::document::RecodePcaFile(in, Path("out.pca"), compress,
                                                     morvane::document::DefaultMemoryLimit(),
                                                     piece);
                });
                EXPECT_EQ(error, expectedError);
                if (expectedError == "(no error)") {
                    EXPECT_TRUE(morvane::test::ReadFileBytes(Path("out.pca")) ==
                                morvane::test::ReadFileBytes(Path("saved.pca")));
                } else {
                    EXPECT_FALSE(std::filesystem::exists(Path("out.pca")));
                }
                // The output is removed after each piece size, so that no size is judged by the
                // file of the one before. The reference saved.pca serves all sizes and goes after
                // the loop.
                std::filesystem::remove(Path("out.pca"));
            }
            std::filesystem::remove(Path("saved.pca"));
        }
    }
}

// The output goes out a piece at a time, but into the file as every save puts it: a file of two
// names is overwritten in place (both names see the new bytes) and keeps its mode.
TEST_F(RecodeTest, PiecesReplaceAnExistingFileAsASaveDoes) {
    // Saved raw, each frame takes 101 * 80 * 2 = 16160 data bytes, more than the piece of 4096
    // passed below, so no single piece can hold the output.
    std::vector<TFrameImage> frames;
    for (int n = 0; n < 200; ++n) {
        frames.push_back(Frame(101, 80, static_cast<unsigned>(n)));
    }
    const std::string in = Path("in.pca");
    morvane::test::WriteFileBytes(in, morvane::document::PcaFileOf(frames, true));
    TAnimation animation;
    animation.LoadPCA(in);
    animation.SavePCA(Path("saved.pca"), false);
    const Bytes expected = morvane::test::ReadFileBytes(Path("saved.pca"));
    struct Case {
        std::string_view name;
        bool hardLink;
    };
    const Case cases[] = {{"a file of one name", false}, {"a file of two names", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Path("out.pca");
        morvane::test::WriteFileBytes(out, Bytes(5000, 0xAA));
        // Set by chmod because the umask would filter a mode given at creation.
        ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
        if (c.hardLink) {
            std::filesystem::create_hard_link(out, Path("other.pca"));
        }
        struct stat before {};
        ASSERT_EQ(::stat(out.c_str(), &before), 0);
        morvane::document::RecodePcaFile(in, out, false, morvane::document::DefaultMemoryLimit(),
                                         4096);
        struct stat after {};
        ASSERT_EQ(::stat(out.c_str(), &after), 0);
        EXPECT_TRUE(morvane::test::ReadFileBytes(out) == expected);
        // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        if (c.hardLink) {
            // The same inode shows that the file was written in place. A new file renamed over
            // out.pca would have another inode and leave other.pca with the old bytes.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_TRUE(morvane::test::ReadFileBytes(Path("other.pca")) == expected);
        }
        std::filesystem::remove(out);
        // The second name exists only in the hard link case. Both names must be gone before the
        // files are counted below.
        std::filesystem::remove(Path("other.pca"));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FDir),
                            std::filesystem::directory_iterator()),
              2); // in.pca and saved.pca: no temporary or backup file is left
}

} // namespace
