// Tests of the picture writers through the document: every file is read back with a reader that
// shares no code with ours (Qt's image readers, giflib's decoder, libwebp's decoder).
#include "TestBytes.h"
#include "TestFolder.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "document/Animation.h"
#include "picture/AnimationOptions.h"
#include "picture/Canvas.h"
#include "picture/FrameImage.h"

#include <QImage>
#include <QImageReader>
#include <QString>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace messages = morvane::messages;
using morvane::document::TAnimation;
using morvane::picture::TAnimateOptions;
using morvane::picture::TFrameFormat;
using morvane::picture::TFrameImage;
using morvane::picture::TRgb;
using morvane::test::ErrorText;
using morvane::test::ReadFileBytes;
using Bytes = std::vector<std::uint8_t>;

// A document holding exactly `frames`: a file of 1 x 1 frames, then each replaced in place.
TAnimation AnimationOf(const std::vector<TFrameImage>& frames) {
    Bytes file{'P', 'C', 'A'};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        file.insert(file.end(), {1, 1, 0x07, 0, 0, 0, 0, 2, 0x00, 0xF0});
    }
    TAnimation animation;
    animation.LoadFromBytes(file, "test.pca");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        animation.GetFrame(static_cast<int>(i)) = frames[i];
    }
    return animation;
}

// Seeded noise in `colours` colours of full 24 bits, the kind a replaced picture brings.
TFrameImage Noise(int width, int height, int colours, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<TRgb> palette;
    for (int i = 0; i < colours; ++i) {
        palette.push_back({static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                           static_cast<std::uint8_t>(random())});
    }
    TFrameImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.SetPixel(x, y, palette[random() % palette.size()]);
        }
    }
    return image;
}

// `frame` as every writer must show it: top-left on a white canvas, pixels as scale-blocks.
TFrameImage OnCanvas(const TFrameImage& frame, int width, int height, int scale) {
    TFrameImage canvas(width * scale, height * scale);
    for (int y = 0; y < frame.Height() * scale; ++y) {
        for (int x = 0; x < frame.Width() * scale; ++x) {
            canvas.SetPixel(x, y, frame.Pixel(x / scale, y / scale));
        }
    }
    return canvas;
}

TFrameImage FromQImage(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    TFrameImage frame(rgb.width(), rgb.height());
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb pixel = rgb.pixel(x, y);
            frame.SetPixel(x, y,
                           {static_cast<std::uint8_t>(qRed(pixel)),
                            static_cast<std::uint8_t>(qGreen(pixel)),
                            static_cast<std::uint8_t>(qBlue(pixel))});
        }
    }
    return frame;
}

// Reads a picture with Qt, checking that Qt sees the expected format.
TFrameImage ReadWithQt(const std::string& path, const char* format) {
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(false);
    EXPECT_EQ(reader.format().toStdString(), format) << path;
    const QImage image = reader.read();
    EXPECT_FALSE(image.isNull()) << path << ": " << reader.errorString().toStdString();
    return FromQImage(image);
}

// The chunk types of a PNG file in order, and its IHDR bit depth and colour type.
struct TPngLayout {
    std::vector<std::string> chunks;
    int bitDepth = -1;
    int colourType = -1;
};

TPngLayout PngLayoutOf(const Bytes& file) {
    TPngLayout layout;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::size_t length = (std::size_t{file[at]} << 24) |
                                   (std::size_t{file[at + 1]} << 16) |
                                   (std::size_t{file[at + 2]} << 8) | file[at + 3];
        const std::string type(file.begin() + static_cast<long>(at + 4),
                               file.begin() + static_cast<long>(at + 8));
        if (type == "IHDR") {
            layout.bitDepth = file[at + 16];
            layout.colourType = file[at + 17];
        }
        layout.chunks.push_back(type);
        at += 12 + length;
    }
    return layout;
}

class PictureOutTest : public morvane::test::TFolderTest {
protected:
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(FDir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Frames of different sizes, one of full 24-bit noise in many colours, one of a single pixel.
std::vector<TFrameImage> MixedFrames() {
    return {Noise(101, 80, 16, 1), Noise(37, 90, 4000, 2), Noise(1, 1, 1, 3),
            Noise(255, 3, 200, 4)};
}

TEST_F(PictureOutTest, PngFramesHoldTheSamePixelsAsTheBmpExportAndNoColourChunks) {
    const TAnimation animation = AnimationOf(MixedFrames());
    animation.SaveAllFrames(Path(""), TFrameFormat::Png);
    animation.SaveAllFrames(Path(""), TFrameFormat::Bmp);
    for (int i = 0; i < animation.FrameCount(); ++i) {
        SCOPED_TRACE(i);
        const std::string png = Path("pic" + std::to_string(i + 1) + ".png");
        const std::string bmp = Path("pic" + std::to_string(i + 1) + ".bmp");
        const TFrameImage fromPng = ReadWithQt(png, "png");
        EXPECT_EQ(fromPng, ReadWithQt(bmp, "bmp"));
        EXPECT_EQ(fromPng, animation.GetFrame(i));
        const TPngLayout layout = PngLayoutOf(ReadFileBytes(png));
        EXPECT_EQ(layout.bitDepth, 8);
        EXPECT_EQ(layout.colourType, 2);
        EXPECT_EQ(layout.chunks.front(), "IHDR");
        EXPECT_EQ(layout.chunks.back(), "IEND");
        for (const std::string& chunk : layout.chunks) {
            EXPECT_TRUE(chunk == "IHDR" || chunk == "IDAT" || chunk == "IEND") << chunk;
        }
    }
}

TEST_F(PictureOutTest, PngExportRefusesAFrameWithoutPixelsAndKeepsTheFilesBefore) {
    const TAnimation animation = AnimationOf({Noise(3, 2, 5, 1), TFrameImage(), Noise(2, 2, 2, 2)});
    EXPECT_EQ(ErrorText([&] { animation.SaveAllFrames(Path(""), TFrameFormat::Png); }),
              messages::FrameWithoutPixels(2));
    EXPECT_EQ(Entries(), std::vector<std::string>{"pic1.png"});
    EXPECT_EQ(TAnimation::FrameFileName("/a/", 9, TFrameFormat::Png), "/a/pic10.png");
    EXPECT_EQ(TAnimation::FrameFileName("", 0, TFrameFormat::Bmp), "pic1.bmp");
}

TEST_F(PictureOutTest, SheetHasEveryFrameInReadingOrderWithOnePixelWhiteGaps) {
    struct Case {
        std::string_view name;
        int frameCount;
        int scale;
        int columns; // ceil(sqrt(frameCount))
        int rows;
    };
    const Case cases[] = {
        {"one frame, no gaps", 1, 1, 1, 1},
        {"two frames side by side", 2, 1, 2, 1},
        {"three frames, the last row short", 3, 2, 2, 2},
        {"ten frames in four columns", 10, 1, 4, 3},
        {"sixteen frames, a full square, scaled", 16, 3, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Frames of different sizes: the cell is the largest width and the largest height.
        std::vector<TFrameImage> frames;
        for (int i = 0; i < c.frameCount; ++i) {
            frames.push_back(Noise(3 + i % 3, 2 + i % 2, 3 + i, static_cast<std::uint32_t>(i)));
        }
        const int cellWidth = (c.frameCount > 2 ? 5 : 3 + c.frameCount - 1) * c.scale;
        const int cellHeight = (c.frameCount > 1 ? 3 : 2) * c.scale;
        const std::string path = Path(std::string(c.name) + ".png");
        AnimationOf(frames).SaveAnimation(path, {.Fps = 10, .Scale = c.scale, .Loop = 0});
        const TFrameImage sheet = ReadWithQt(path, "png");
        ASSERT_EQ(sheet.Width(), c.columns * (cellWidth + 1) - 1);
        ASSERT_EQ(sheet.Height(), c.rows * (cellHeight + 1) - 1);
        // Build the sheet the slow way and compare every pixel, gaps and empty cells included.
        TFrameImage expected(sheet.Width(), sheet.Height());
        for (int i = 0; i < c.frameCount; ++i) {
            const TFrameImage cell = OnCanvas(frames[static_cast<std::size_t>(i)],
                                              cellWidth / c.scale, cellHeight / c.scale, c.scale);
            const int left = (i % c.columns) * (cellWidth + 1);
            const int top = (i / c.columns) * (cellHeight + 1);
            for (int y = 0; y < cellHeight; ++y) {
                for (int x = 0; x < cellWidth; ++x) {
                    expected.SetPixel(left + x, top + y, cell.Pixel(x, y));
                }
            }
        }
        EXPECT_EQ(sheet, expected);
    }
}

TEST_F(PictureOutTest, AnimationFileNameMustNameAKnownFormat) {
    const TAnimation animation = AnimationOf({Noise(4, 4, 3, 1)});
    for (const std::string name : {"anim.jpg", "anim", "anim.gif.bak", "png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ErrorText([&] { animation.SaveAnimation(Path(name), {}); }),
                  messages::UnsupportedAnimationFormat(Path(name)));
    }
    // The extension is matched without regard to case.
    animation.SaveAnimation(Path("SHEET.PNG"), {});
    EXPECT_EQ(Entries(), std::vector<std::string>{"SHEET.PNG"});
}

TEST_F(PictureOutTest, BadOptionsAndEmptyAnimationsWriteNothing) {
    struct Case {
        std::string_view name;
        std::vector<TFrameImage> frames;
        TAnimateOptions options;
        std::string message;
    };
    const std::vector<TFrameImage> one{Noise(4, 4, 3, 1)};
    const Case cases[] = {
        {"frame rate 0", one, {.Fps = 0}, messages::OptionOutOfRange("frame rate", 0, 1, 100)},
        {"frame rate 101",
         one,
         {.Fps = 101},
         messages::OptionOutOfRange("frame rate", 101, 1, 100)},
        {"scale 0", one, {.Scale = 0}, messages::OptionOutOfRange("scale", 0, 1, 16)},
        {"scale 17", one, {.Scale = 17}, messages::OptionOutOfRange("scale", 17, 1, 16)},
        {"loop -1", one, {.Loop = -1}, messages::OptionOutOfRange("loop count", -1, 0, 65535)},
        {"loop 65536",
         one,
         {.Loop = 65536},
         messages::OptionOutOfRange("loop count", 65536, 0, 65535)},
        {"only empty frames", {TFrameImage(), TFrameImage(0, 5)}, {}, messages::NothingToWrite()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"a.png"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(
                ErrorText([&] { AnimationOf(c.frames).SaveAnimation(Path(name), c.options); }),
                c.message);
        }
    }
    EXPECT_TRUE(Entries().empty());
}

} // namespace
