// Tests of clip reading: which frame each time k / fps shows (--fps, --start, --duration and a
// variable frame rate), the picture as players show it (rotation, sample aspect ratio, colour
// matrix and range) and refusals (cut-off clips, huge headers). The clips are encoded here with
// libavcodec's MPEG-4 Part 2 and FFV1 encoders.
#include "PictureReads.h"
#include "formats/PictureReader.h"

#include "ClipFiles.h"
#include "common/Error.h"
#include "common/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::picture {
namespace {

using TBytes = std::vector<std::uint8_t>;

const std::string& kName = test::kPictureName;
using test::Frames;
using test::ReadError;

// The number that test::FillNumber drew into a frame read back at its own size.
int NumberOf(const TFrameImage& frame) {
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int x = bit * frame.Width() / 8 + frame.Width() / 16;
        if (frame.Pixel(x, frame.Height() / 2).g >= 128) {
            number |= 1 << bit;
        }
    }
    return number;
}

std::vector<int> NumbersOf(const std::vector<TFrameImage>& frames) {
    std::vector<int> numbers;
    for (const TFrameImage& frame : frames) {
        numbers.push_back(NumberOf(frame));
    }
    return numbers;
}

// 50 numbered frames at 25 fps (2 s), a key frame every 10.
const TBytes& NumberedClip() {
    static const TBytes clip =
        test::EncodeClip({.timesMs = test::EvenTimes(50), .fill = test::FillNumber});
    return clip;
}

TPictureOptions Timed(int fps, long long startMs = 0, long long durationMs = 0) {
    TPictureOptions options;
    options.Fps = fps;
    options.StartMs = startMs;
    options.DurationMs = durationMs;
    return options;
}

// Frame i shows from 40 i ms: tick k at start + k / fps shows frame (start + k / fps) / 40.
TEST(ClipTest, EachTickShowsTheFrameOfItsTime) {
    struct Case {
        std::string_view name;
        TPictureOptions options;
        std::vector<int> numbers;
    };
    const std::vector<Case> cases = {
        {"10 fps without --fps", Timed(0), {0,  2,  5,  7,  10, 12, 15, 17, 20, 22,
                                            25, 27, 30, 32, 35, 37, 40, 42, 45, 47}},
        {"fps 4", Timed(4), {0, 6, 12, 18, 25, 31, 37, 43}},
        {"start between key frames", Timed(10, 1030, 500), {25, 28, 30, 33, 35}},
        {"start on a frame's own time", Timed(5, 400, 600), {10, 15, 20}},
        {"start near the end", Timed(20, 1900), {47, 48}},
        {"duration past the end", Timed(2, 0, 60000), {0, 12, 25, 37}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NumbersOf(Frames(NumberedClip(), c.options)), c.numbers);
    }
    // At the clip's own rate every frame comes once.
    std::vector<int> all(50);
    for (int i = 0; i < 50; ++i) {
        all[static_cast<std::size_t>(i)] = i;
    }
    EXPECT_EQ(NumbersOf(Frames(NumberedClip(), Timed(25))), all);
    EXPECT_EQ(ReadError(NumberedClip(), Timed(10, 2500)),
              messages::PictureNotReadable(kName, "the clip ends before the start time"));
}

TEST(ClipTest, VariableFrameRateFollowsTheTimestamps) {
    const TBytes clip = test::EncodeClip(
        {.timesMs = {0, 100, 130, 400, 410, 420, 700}, .lastMs = 100, .fill = test::FillNumber});
    EXPECT_EQ(NumbersOf(Frames(clip, Timed(10))), (std::vector<int>{0, 1, 2, 2, 3, 5, 5, 6}));
    EXPECT_EQ(NumbersOf(Frames(clip, Timed(10, 250, 300))), (std::vector<int>{2, 2, 5}));
}

// A picture whose left half is bright and right half dark, in a stream of `width` x 32.
void FillHalves(AVFrame& frame, int) {
    test::FillNumber(frame, 0x0F);
}

TEST(ClipTest, PicturesAsPlayersShowThem) {
    struct Case {
        std::string_view name;
        test::TClipRecipe recipe;
        int width, height;
        // Where the bright half went: a pixel in it and one in the dark half.
        int brightX, brightY, darkX, darkY;
    };
    const auto halves = [](double rotation, AVRational aspect = {0, 1}) {
        return test::TClipRecipe{.container = "mp4",
                                 .width = 64,
                                 .height = 32,
                                 .timesMs = {0},
                                 .rotation = rotation,
                                 .sampleAspect = aspect,
                                 .fill = FillHalves};
    };
    const std::vector<Case> cases = {
        {"as stored", halves(0), 64, 32, 8, 16, 56, 16},
        // As ffmpeg turns them: -90 degrees a quarter clockwise, the left half on top.
        {"turned clockwise", halves(-90), 32, 64, 16, 8, 16, 56},
        {"turned upside down", halves(180), 64, 32, 56, 16, 8, 16},
        {"turned anticlockwise", halves(90), 32, 64, 16, 56, 16, 8},
        {"pixels twice as wide", halves(0, {2, 1}), 128, 32, 16, 16, 112, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TFrameImage> frames = Frames(test::EncodeClip(c.recipe));
        ASSERT_EQ(frames.size(), 1U);
        ASSERT_EQ(frames[0].Width(), c.width);
        ASSERT_EQ(frames[0].Height(), c.height);
        EXPECT_GE(frames[0].Pixel(c.brightX, c.brightY).g, 208);
        EXPECT_LE(frames[0].Pixel(c.darkX, c.darkY).g, 32);
    }
}

struct TYuv {
    int y, cb, cr;
};
// Colours far apart under the four matrix and range readings, each in the middle of a 4-bit
// level for the one it is checked against.
const std::vector<TYuv> kYuvColours = {
    {100, 150, 200}, {180, 60, 90}, {60, 200, 110}, {200, 110, 40}};

// The colour of `yuv` by the matrix of Kr, Kb in limited or full range, as a reference.
TRgb Expected(const TYuv& yuv, double kr, double kb, bool full) {
    const double kg = 1 - kr - kb;
    const double y = full ? yuv.y : (yuv.y - 16) * 255.0 / 219;
    const double scale = full ? 1.0 : 255.0 / 224;
    const double cb = (yuv.cb - 128) * scale;
    const double cr = (yuv.cr - 128) * scale;
    const auto clamp = [](double v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    return {clamp(y + 2 * (1 - kr) * cr),
            clamp(y - (2 * kb * (1 - kb) * cb + 2 * kr * (1 - kr) * cr) / kg),
            clamp(y + 2 * (1 - kb) * cb)};
}

TEST(ClipTest, ColoursFollowTheStatedMatrixAndRange) {
    struct Case {
        std::string_view name;
        int width, height;
        AVColorSpace space;
        AVColorRange range;
        double kr, kb;
        bool full;
    };
    constexpr double kBt709r = 0.2126, kBt709b = 0.0722, kBt601r = 0.299, kBt601b = 0.114;
    const std::vector<Case> cases = {
        {"BT.709 full range", 64, 16, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, kBt709r, kBt709b, true},
        {"BT.601 limited range", 64, 16, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, kBt601r, kBt601b,
         false},
        {"unstated, standard definition: BT.601 limited", 64, 16, AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_UNSPECIFIED, kBt601r, kBt601b, false},
        {"unstated, HD: BT.709 limited", 1280, 720, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED,
         kBt709r, kBt709b, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // FFV1 keeps the planes exactly: four columns, one colour each.
        const auto fill = [](AVFrame& frame, int) {
            for (int plane = 0; plane < 3; ++plane) {
                for (int y = 0; y < frame.height; ++y) {
                    for (int x = 0; x < frame.width; ++x) {
                        const TYuv& yuv =
                            kYuvColours[static_cast<std::size_t>(x * 4 / frame.width)];
                        frame.data[plane][y * frame.linesize[plane] + x] =
                            static_cast<std::uint8_t>(plane == 0   ? yuv.y
                                                      : plane == 1 ? yuv.cb
                                                                   : yuv.cr);
                    }
                }
            }
        };
        const test::TClipRecipe recipe{.codec = "ffv1",
                                       .pixelFormat = AV_PIX_FMT_YUV444P,
                                       .width = c.width,
                                       .height = c.height,
                                       .timesMs = {0},
                                       .colourSpace = c.space,
                                       .range = c.range,
                                       .fill = fill};
        TPictureOptions options;
        options.Width = 64; // HD is fitted down: the colours are flat, so they stay
        options.Height = c.height * 64 / c.width;
        const std::vector<TFrameImage> frames = Frames(test::EncodeClip(recipe), options);
        ASSERT_EQ(frames.size(), 1U);
        for (std::size_t i = 0; i < kYuvColours.size(); ++i) {
            const TRgb expected = Expected(kYuvColours[i], c.kr, c.kb, c.full);
            const TRgb got = frames[0].Pixel(static_cast<int>(i) * 16 + 8, frames[0].Height() / 2);
            SCOPED_TRACE("colour " + std::to_string(i));
            // Within one 4-bit level: the level of the exact colour, or its neighbour when the
            // exact colour is within 3 of the boundary.
            for (const auto& [value, exact] :
                 {std::pair{got.r, expected.r}, {got.g, expected.g}, {got.b, expected.b}}) {
                EXPECT_TRUE((std::max(exact - 3, 0) & 0xF0) == value ||
                            (std::min(exact + 3, 255) & 0xF0) == value)
                    << int(value) << " for " << int(exact);
            }
        }
    }
}

TEST(ClipTest, DamageAndHugeHeadersAreRefusedByName) {
    const TBytes& clip = NumberedClip();
    const TBytes cut(clip.begin(),
                     clip.begin() + static_cast<std::ptrdiff_t>(clip.size() * 6 / 10));
    const std::string error = ReadError(cut);
    EXPECT_TRUE(error.starts_with("Cannot read picture " + kName + ": ")) << error;
    // A cut that ends before the damage reads.
    EXPECT_EQ(NumbersOf(Frames(cut, Timed(10, 0, 500))), (std::vector<int>{0, 2, 5, 7, 10}));
    // An MP4 whose index was to come at the end names FFmpeg's reason.
    const TBytes mp4 = test::EncodeClip(
        {.container = "mp4", .timesMs = test::EvenTimes(10), .fill = test::FillNumber});
    const std::string_view moov = "moov";
    const auto index = std::search(mp4.begin(), mp4.end(), moov.begin(), moov.end());
    ASSERT_NE(index, mp4.end());
    EXPECT_EQ(ReadError(TBytes(mp4.begin(), index - 4)),
              messages::PictureNotReadable(kName, "moov atom not found"));
    // A damaged frame (found by the fuzzer; its last byte was the fuzzer's options) is refused
    // with the decoder's own words, where it once aborted inside libavcodec.
    const TBytes damaged =
        test::ReadBytes(std::string(MORVANE_TEST_DATA_DIR) +
                        "/crashers/picture_read_fuzzer/mp4-damaged-mpeg4-frame.mp4");
    ASSERT_FALSE(damaged.empty());
    const std::string reason = ReadError(TBytes(damaged.begin(), damaged.end() - 1));
    EXPECT_TRUE(reason.starts_with("Cannot read picture " + kName + ": ")) << reason;
    EXPECT_NE(reason,
              messages::PictureNotReadable(kName, "Invalid data found when processing input"));
    // A colour space no enum value names (once read as the enum, which UBSan reports) falls
    // back as an unstated one.
    const TBytes space =
        test::ReadBytes(std::string(MORVANE_TEST_DATA_DIR) +
                        "/crashers/picture_read_fuzzer/mkv-colour-space-out-of-range.mkv");
    ASSERT_FALSE(space.empty());
    EXPECT_EQ(Frames(TBytes(space.begin(), space.end() - 1)).size(), 1U);
    EXPECT_EQ(ReadError(test::ClipHeaderClaiming(40000, 40000)),
              messages::PictureTooLargeToRead(kName, 40000, 40000, kMaxPictureSide));
}

TEST(ClipTest, RecognisedByContent) {
    const TBytes& clip = NumberedClip();
    EXPECT_TRUE(HasPictureSignature(std::span(clip).first(4096)));
    const TPictureSize size = ReadPictureSize(clip, kName);
    EXPECT_EQ(size.width, 128);
    EXPECT_EQ(size.height, 32);
    // Not every stream of bytes avformat can guess at is a clip.
    EXPECT_FALSE(HasPictureSignature(std::vector<std::uint8_t>(4096, 0)));
    EXPECT_FALSE(HasPictureSignature(TBytes{'h', 'e', 'l', 'l', 'o'}));
}

// Frame records behind any three first bytes are read as records: avformat's probes take many
// such starts for raw audio, which is no clip. Fixed seed, so a failure repeats.
TEST(ClipTest, FrameRecordsWithOtherFirstBytesAreNoClip) {
    std::mt19937 random(20261226);
    std::uniform_int_distribution<int> byte(0, 255);
    int clips = 0;
    for (int file = 0; file < 2000; ++file) {
        TBytes start;
        for (int i = 0; i < 3; ++i) {
            start.push_back(static_cast<std::uint8_t>(byte(random)));
        }
        // A compressed frame record as the encoder writes them: flat areas as repeat runs of a
        // few colours, now and then a short literal run. Such regular bytes are what the probes
        // of raw audio streams take for frames of their own.
        const auto width = static_cast<std::uint8_t>(byte(random) | 1);
        const auto height = static_cast<std::uint8_t>(byte(random) | 1);
        start.insert(start.end(), {width, height, 0x87, 0, 0, 0, 0xFF, 0xFF});
        const std::uint8_t palette[4][2] = {{0xFF, 0xFF}, {0x00, 0xF0}, {0x0F, 0xF8}, {0x88, 0xF8}};
        while (start.size() < 4096) {
            if (byte(random) < 32) {
                start.push_back(0xFE); // a literal run of two pixel words
                for (int i = 0; i < 4; ++i) {
                    start.push_back(static_cast<std::uint8_t>(byte(random)));
                }
            } else {
                const auto& colour = palette[byte(random) % 4];
                start.insert(start.end(), {0x7E, colour[0], colour[1]});
            }
        }
        clips += IsClipStart(start) ? 1 : 0;
    }
    EXPECT_EQ(clips, 0);
    // Header-less AMR-WB speech, one mode-0 frame after another: avformat knows it, but it
    // holds no picture.
    TBytes speech;
    while (speech.size() < 4096) {
        speech.push_back(0x04);
        for (int i = 0; i < 17; ++i) {
            speech.push_back(static_cast<std::uint8_t>(byte(random)));
        }
    }
    EXPECT_FALSE(IsClipStart(speech));
}

} // namespace
} // namespace morvane::picture
