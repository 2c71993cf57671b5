// Tests of the picture writers through the document: every file is read back with a reader that
// shares no code with ours (Qt's image readers, giflib's decoder, libwebp's decoder).
#include "TestBytes.h"
#include "TestFolder.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "document/Animation.h"
#include "formats/Gif.h"
#include "image/AnimationOptions.h"
#include "image/Canvas.h"
#include "image/FrameImage.h"

#include <gif_lib.h>
#include <webp/demux.h>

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
    palette.reserve(static_cast<std::size_t>(colours));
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

// An animation as a decoder shows it: every frame composed on the canvas, with its delay.
struct TDecoded {
    std::vector<TFrameImage> frames;
    std::vector<int> delays;         // GIF: hundredths of a second; WebP: end time in milliseconds
    int loop = -1;                   // the stored loop count; -1 when the file has none
    std::vector<GifImageDesc> rects; // GIF: where each frame's image lies
    bool globalTable = false;        // GIF: the file has a global colour table
    std::vector<bool> localTables;   // GIF: each frame has a local colour table
};

int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
    auto* source = static_cast<std::pair<const Bytes*, std::size_t>*>(gif->UserData);
    const std::size_t left = source->first->size() - source->second;
    const std::size_t count = std::min(left, static_cast<std::size_t>(length));
    std::copy_n(source->first->data() + source->second, count, buffer);
    source->second += count;
    return static_cast<int>(count);
}

// giflib decodes; the frames are composed here as a viewer does (no disposal, transparency).
TDecoded DecodeGif(const Bytes& file) {
    TDecoded decoded;
    std::pair<const Bytes*, std::size_t> source{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, &ReadFromMemory, &error);
    if (gif == nullptr) {
        ADD_FAILURE() << "DGifOpen: " << GifErrorString(error);
        return decoded;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << "DGifSlurp: " << GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        return decoded;
    }
    TFrameImage canvas(gif->SWidth, gif->SHeight);
    decoded.globalTable = gif->SColorMap != nullptr;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        for (int k = 0; k + 1 < image.ExtensionBlockCount; ++k) {
            const ExtensionBlock& block = image.ExtensionBlocks[k];
            const ExtensionBlock& next = image.ExtensionBlocks[k + 1];
            if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
                std::string_view(reinterpret_cast<const char*>(block.Bytes), 11) == "NETSCAPE2.0" &&
                next.ByteCount == 3) {
                decoded.loop = next.Bytes[1] | (next.Bytes[2] << 8);
            }
        }
        GraphicsControlBlock control{};
        EXPECT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
        EXPECT_TRUE(control.DisposalMode == DISPOSE_DO_NOT ||
                    control.DisposalMode == DISPOSAL_UNSPECIFIED);
        decoded.delays.push_back(control.DelayTime);
        const GifImageDesc& desc = image.ImageDesc;
        decoded.rects.push_back(desc);
        decoded.localTables.push_back(desc.ColorMap != nullptr);
        const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
        EXPECT_NE(map, nullptr);
        EXPECT_FALSE(desc.Interlace);
        for (int y = 0; y < desc.Height; ++y) {
            for (int x = 0; x < desc.Width; ++x) {
                const int index = image.RasterBits[y * desc.Width + x];
                if (index != control.TransparentColor && map != nullptr) {
                    EXPECT_LT(index, map->ColorCount);
                    const GifColorType& c = map->Colors[index];
                    canvas.SetPixel(desc.Left + x, desc.Top + y, {c.Red, c.Green, c.Blue});
                }
            }
        }
        decoded.frames.push_back(canvas);
    }
    DGifCloseFile(gif, &error);
    return decoded;
}

TDecoded DecodeWebp(const Bytes& file) {
    TDecoded decoded;
    const WebPData data{file.data(), file.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr) {
        ADD_FAILURE() << "not an animated WebP file";
        return decoded;
    }
    WebPAnimInfo info;
    EXPECT_TRUE(WebPAnimDecoderGetInfo(decoder, &info));
    decoded.loop = static_cast<int>(info.loop_count);
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        std::uint8_t* rgba = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &rgba, &timestamp)) {
            ADD_FAILURE() << "WebPAnimDecoderGetNext failed";
            break;
        }
        TFrameImage frame(static_cast<int>(info.canvas_width),
                          static_cast<int>(info.canvas_height));
        bool opaque = true;
        for (int y = 0; y < frame.Height(); ++y) {
            for (int x = 0; x < frame.Width(); ++x) {
                const std::uint8_t* p = rgba + static_cast<std::size_t>(y * frame.Width() + x) * 4;
                frame.SetPixel(x, y, {p[0], p[1], p[2]});
                opaque = opaque && p[3] == 255;
            }
        }
        EXPECT_TRUE(opaque);
        decoded.frames.push_back(frame);
        decoded.delays.push_back(timestamp);
    }
    WebPAnimDecoderDelete(decoder);
    return decoded;
}

// The frames as every animation must show them.
std::vector<TFrameImage> ExpectedFrames(const std::vector<TFrameImage>& frames, int scale) {
    const auto size = morvane::picture::CanvasSizeOf(frames);
    std::vector<TFrameImage> expected;
    expected.reserve(frames.size());
    for (const TFrameImage& frame : frames) {
        expected.push_back(OnCanvas(frame, size.Width, size.Height, scale));
    }
    return expected;
}

// A dark screen with a square that moves one pixel a frame: small changes, few colours.
std::vector<TFrameImage> MovingSquare(int count) {
    std::vector<TFrameImage> frames;
    for (int i = 0; i < count; ++i) {
        TFrameImage frame(40, 30, {0, 0, 16});
        for (int y = 10; y < 18; ++y) {
            for (int x = 5 + i; x < 13 + i; ++x) {
                frame.SetPixel(x, y, {240, 160, 0});
            }
        }
        frames.push_back(frame);
    }
    return frames;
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
        frames.reserve(static_cast<std::size_t>(c.frameCount));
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
        for (const char* name : {"a.png", "a.gif", "a.webp"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(
                ErrorText([&] { AnimationOf(c.frames).SaveAnimation(Path(name), c.options); }),
                c.message);
        }
    }
    EXPECT_TRUE(Entries().empty());
}

TEST_F(PictureOutTest, GifAndWebpFramesEqualTheFramesWhenAGifCanHoldThem) {
    struct Case {
        std::string_view name;
        std::vector<TFrameImage> frames;
        int scale;
    };
    std::vector<TFrameImage> repeated{Noise(20, 10, 30, 1), Noise(20, 10, 30, 1),
                                      Noise(20, 10, 30, 1), Noise(20, 10, 31, 2)};
    std::vector<TFrameImage> sharing;
    for (int i = 0; i < 4; ++i) {
        // One palette of 240 colours: the frames differ only in where they put them.
        sharing.push_back(Noise(30, 20, 240, 7));
        sharing.back().SetPixel(i, i, {1, 2, 3});
    }
    std::vector<TFrameImage> exactly256{Noise(16, 16, 1, 0), TFrameImage(16, 16)};
    for (int i = 0; i < 256; ++i) {
        exactly256[1].SetPixel(i % 16, i / 16, {static_cast<std::uint8_t>(i), 7, 9});
    }
    exactly256.push_back(exactly256[1]);
    exactly256.back().SetPixel(3, 3, {255, 7, 9});
    // Half the pixels change at random from frame to frame, in a few colours: every kept pixel
    // may be written transparent or in its colour, and both kinds sit side by side.
    std::vector<TFrameImage> flicker{Noise(33, 21, 6, 11)};
    std::mt19937 random(5);
    for (int i = 0; i < 5; ++i) {
        TFrameImage next = flicker.back();
        for (int k = 0; k < 33 * 21 / 2; ++k) {
            const auto colour = static_cast<std::uint8_t>(random() % 6 * 40);
            next.SetPixel(static_cast<int>(random() % 33), static_cast<int>(random() % 21),
                          {colour, colour, 0});
        }
        flicker.push_back(next);
    }
    // 256 colours, then every other pixel in 4 new ones: coded with a table of the 4 and an
    // entry past them for the pixels kept.
    std::vector<TFrameImage> fullThenFour{exactly256[1], exactly256[1]};
    for (int i = 0; i < 256; i += 2) {
        fullThenFour[1].SetPixel(i % 16, i / 16, {static_cast<std::uint8_t>(i / 2 % 4), 200, 100});
    }
    const Case cases[] = {
        {"a moving square", MovingSquare(12), 1},
        {"half the pixels changing", flicker, 1},
        {"half the pixels changing, at 3x", flicker, 3},
        {"a moving square at 4x", MovingSquare(5), 4},
        {"frames of different sizes",
         {Noise(10, 4, 3, 1), Noise(3, 12, 5, 2), Noise(1, 1, 1, 3)},
         1},
        {"each frame 200 colours, together more than 256",
         {Noise(24, 24, 200, 1), Noise(24, 24, 200, 2), Noise(24, 24, 200, 3)},
         2},
        {"one palette shared by every frame", sharing, 1},
        {"repeated frames", repeated, 1},
        {"repeated frames at 2x", repeated, 2},
        {"one frame repeated", {Noise(9, 7, 5, 4), Noise(9, 7, 5, 4), Noise(9, 7, 5, 4)}, 1},
        {"a frame of exactly 256 colours", exactly256, 1},
        {"256 colours, then every other pixel in 4 new colours", fullThenFour, 1},
        {"one frame", {Noise(5, 5, 4, 9)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TAnimation animation = AnimationOf(c.frames);
        const std::vector<TFrameImage> expected = ExpectedFrames(c.frames, c.scale);
        animation.SaveAnimation(Path("a.gif"), {.Fps = 10, .Scale = c.scale, .Loop = 0});
        animation.SaveAnimation(Path("a.webp"), {.Fps = 10, .Scale = c.scale, .Loop = 0});
        const TDecoded gif = DecodeGif(ReadFileBytes(Path("a.gif")));
        const TDecoded webp = DecodeWebp(ReadFileBytes(Path("a.webp")));
        ASSERT_EQ(gif.frames.size(), expected.size());
        // One WebP frame per frame, repeated ones too, each ending 100 ms after the one before
        // (a lone frame is a still picture, without a time).
        ASSERT_EQ(webp.frames.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(gif.frames[i] == expected[i]);
            EXPECT_TRUE(webp.frames[i] == expected[i]);
            EXPECT_EQ(webp.delays[i], expected.size() > 1 ? 100 * static_cast<int>(i + 1) : 0);
        }
    }
}

TEST_F(PictureOutTest, GifFramesStoreOnlyTheRectangleThatChanged) {
    const TAnimation animation = AnimationOf(MovingSquare(6));
    animation.SaveAnimation(Path("a.gif"), {.Scale = 2});
    const TDecoded gif = DecodeGif(ReadFileBytes(Path("a.gif")));
    ASSERT_EQ(gif.rects.size(), 6U);
    // The frames share their two colours: one global table, no local one.
    EXPECT_TRUE(gif.globalTable);
    EXPECT_EQ(gif.localTables, std::vector<bool>(6, false));
    EXPECT_EQ(gif.rects[0].Width, 80);
    EXPECT_EQ(gif.rects[0].Height, 60);
    for (std::size_t i = 1; i < gif.rects.size(); ++i) {
        SCOPED_TRACE(i);
        // The square's left column goes dark and one column on its right lights up.
        const GifImageDesc& rect = gif.rects[i];
        EXPECT_EQ(rect.Left, 2 * (5 + static_cast<int>(i) - 1));
        EXPECT_EQ(rect.Top, 20);
        EXPECT_EQ(rect.Width, 2 * 9);
        EXPECT_EQ(rect.Height, 2 * 8);
    }
}

TEST_F(PictureOutTest, DelaysAndLoopCounts) {
    struct Case {
        std::string_view name;
        TAnimateOptions options;
        std::vector<int> gifDelays; // hundredths of a second
        int gifLoop;                // -1: no loop extension, so the animation plays once
        std::vector<int> webpEnds;  // end of each frame in milliseconds
    };
    const Case cases[] = {
        {"the defaults: 10 per second, forever", {}, {10, 10, 10}, 0, {100, 200, 300}},
        {"25 per second, played once", {.Fps = 25, .Loop = 1}, {4, 4, 4}, -1, {40, 80, 120}},
        {"3 per second, played 5 times", {.Fps = 3, .Loop = 5}, {33, 34, 33}, 4, {333, 667, 1000}},
        {"100 per second: GIF holds 2 hundredths at least",
         {.Fps = 100, .Loop = 65535},
         {2, 2, 2},
         65534,
         {10, 20, 30}},
    };
    const TAnimation animation = AnimationOf(MovingSquare(3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        animation.SaveAnimation(Path("a.gif"), c.options);
        animation.SaveAnimation(Path("a.webp"), c.options);
        const TDecoded gif = DecodeGif(ReadFileBytes(Path("a.gif")));
        const TDecoded webp = DecodeWebp(ReadFileBytes(Path("a.webp")));
        EXPECT_EQ(gif.delays, c.gifDelays);
        EXPECT_EQ(gif.loop, c.gifLoop);
        EXPECT_EQ(webp.delays, c.webpEnds);
        EXPECT_EQ(webp.loop, c.options.Loop);
    }
}

TEST_F(PictureOutTest, GifReducesFramesOfManyColoursWithDithering) {
    // A smooth gradient of 64 x 64 = 4096 colours, then the same frame with a changed corner.
    TFrameImage gradient(64, 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            gradient.SetPixel(x, y,
                              {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
                               static_cast<std::uint8_t>(128 + (x + y))});
        }
    }
    TFrameImage corner = gradient;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            corner.SetPixel(x, y, {255, 0, 0});
        }
    }
    // After them, frames of few colours are exact again, though the dithered one was shown:
    // also where one keeps the colours of the reduced frame, in its middle.
    const TFrameImage few = Noise(64, 64, 10, 3);
    TFrameImage middle = few;
    for (int y = 28; y < 36; ++y) {
        for (int x = 28; x < 36; ++x) {
            middle.SetPixel(x, y, corner.Pixel(x, y));
        }
    }
    const TAnimation animation = AnimationOf({gradient, gradient, corner, middle, few, few});
    animation.SaveAnimation(Path("a.gif"), {});
    const TDecoded gif = DecodeGif(ReadFileBytes(Path("a.gif")));
    ASSERT_EQ(gif.frames.size(), 6U);
    double error = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const TRgb want = gradient.Pixel(x, y);
            const TRgb got = gif.frames[0].Pixel(x, y);
            error += std::abs(want.r - got.r) + std::abs(want.g - got.g) + std::abs(want.b - got.b);
        }
    }
    EXPECT_LT(error / (64 * 64 * 3), 4.0);
    // An unchanged picture stays as it was shown, dither and all; a change shows exactly where
    // it fits the palette.
    EXPECT_TRUE(gif.frames[1] == gif.frames[0]);
    EXPECT_EQ(gif.rects[2].Width, 4);
    EXPECT_EQ(gif.rects[2].Height, 4);
    EXPECT_EQ(gif.frames[2].Pixel(0, 0), (TRgb{255, 0, 0}));
    for (int y = 4; y < 64; ++y) {
        EXPECT_EQ(gif.frames[2].Pixel(10, y), gif.frames[0].Pixel(10, y));
    }
    EXPECT_TRUE(gif.frames[3] == middle);
    EXPECT_TRUE(gif.frames[4] == few);
    EXPECT_TRUE(gif.frames[5] == few);
}

// `value` clamped to a byte, on one of the 16 levels the phone's frames hold.
std::uint8_t Level(double value) {
    return static_cast<std::uint8_t>(static_cast<int>(std::clamp(value, 0.0, 255.0)) & 0xF0);
}

// Animations of hundreds of colours in every frame, stepped as frames packed from photographs
// and renderings are: bands of one colour, so many pixels stay as they were from frame to frame.
std::vector<TFrameImage> ShiftingGradient(int count) {
    std::vector<TFrameImage> frames;
    for (int i = 0; i < count; ++i) {
        TFrameImage frame(64, 48);
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                frame.SetPixel(x, y, {Level(x * 4 + i * 2), Level(y * 5), Level((x + y) * 2 - i)});
            }
        }
        frames.push_back(frame);
    }
    return frames;
}

// A gradient of 3,072 colours growing a little redder a frame: changes smaller than the
// dithering's error, so that many pixels are as near in the colour shown before.
std::vector<TFrameImage> Reddening(int count) {
    std::vector<TFrameImage> frames;
    for (int i = 0; i < count; ++i) {
        TFrameImage frame(64, 48);
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                frame.SetPixel(x, y,
                               {static_cast<std::uint8_t>(std::min(255, x * 3 + i * 2)),
                                static_cast<std::uint8_t>(y * 5),
                                static_cast<std::uint8_t>(128 + x + y)});
            }
        }
        frames.push_back(frame);
    }
    return frames;
}

// A 64 x 48 window moving over a larger picture of smooth shapes.
std::vector<TFrameImage> PhotoPan(int count) {
    TFrameImage photo(64 + count, 48 + count / 2);
    for (int y = 0; y < photo.Height(); ++y) {
        for (int x = 0; x < photo.Width(); ++x) {
            const double hill = 100 + 60 * std::sin(x * 0.21) * std::cos(y * 0.33);
            photo.SetPixel(x, y,
                           {Level(hill + 50 * std::sin(y * 0.15 + x * 0.1)),
                            Level(hill * 0.8 + 40 * std::cos((x + y) * 0.12) + x * 0.5),
                            Level(220 - hill * 0.6 + y * 2)});
        }
    }
    std::vector<TFrameImage> frames;
    for (int i = 0; i < count; ++i) {
        TFrameImage frame(64, 48);
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                frame.SetPixel(x, y, photo.Pixel(x + i, y + i / 2));
            }
        }
        frames.push_back(frame);
    }
    return frames;
}

// A picture that flashes to white and fades back, all but a block in its middle.
std::vector<TFrameImage> Flash(int count) {
    const TFrameImage picture = PhotoPan(1)[0];
    std::vector<TFrameImage> frames;
    for (int i = 0; i < count; ++i) {
        const double light = i % 8 == 0 ? 0.0 : 1.0 / (i % 8);
        TFrameImage frame = picture;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                const TRgb p = picture.Pixel(x, y);
                if (x < 20 || x >= 44 || y < 14 || y >= 34) {
                    frame.SetPixel(x, y,
                                   {Level(p.r + (255 - p.r) * light),
                                    Level(p.g + (255 - p.g) * light),
                                    Level(p.b + (255 - p.b) * light)});
                }
            }
        }
        frames.push_back(frame);
    }
    return frames;
}

// The squared distance of two colours.
int Distance(TRgb a, TRgb b) {
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

TEST_F(PictureOutTest, GifFramesOfManyColoursStayWithinTheQuantisersError) {
    struct Case {
        std::string_view name;
        std::vector<TFrameImage> frames;
        int scale;
    };
    const Case cases[] = {
        {"a shifting gradient", ShiftingGradient(30), 1},
        {"a photo-like pan", PhotoPan(40), 1},
        {"a photo-like pan at 2x", PhotoPan(12), 2},
        {"a flash", Flash(24), 1},
        {"a gradient growing redder by less than the dithering's error", Reddening(8), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TAnimation animation = AnimationOf(c.frames);
        const std::vector<TFrameImage> expected = ExpectedFrames(c.frames, c.scale);
        animation.SaveAnimation(Path("a.gif"), {.Scale = c.scale});
        const TDecoded gif = DecodeGif(ReadFileBytes(Path("a.gif")));
        ASSERT_EQ(gif.frames.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            // Dithering to 256 colours leaves a few levels of error on average and keeps every
            // pixel near its colour; a wrong index is tens of levels off.
            double error = 0;
            std::size_t farOff = 0;
            const TFrameImage& want = expected[i];
            const TFrameImage& got = gif.frames[i];
            for (int y = 0; y < want.Height(); ++y) {
                for (int x = 0; x < want.Width(); ++x) {
                    const TRgb a = want.Pixel(x, y);
                    const TRgb b = got.Pixel(x, y);
                    const int off =
                        std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
                    error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
                    farOff += off > 40 ? 1 : 0;
                }
            }
            EXPECT_LT(error / static_cast<double>(want.PixelCount() * 3), 5.0);
            EXPECT_LT(static_cast<double>(farOff), 0.002 * static_cast<double>(want.PixelCount()));
            // Where the colour shown before is as near, it shows through: a pixel changes only
            // to come nearer its colour.
            std::size_t farther = 0;
            for (int y = 0; i > 0 && y < want.Height(); ++y) {
                for (int x = 0; x < want.Width(); ++x) {
                    const TRgb before = gif.frames[i - 1].Pixel(x, y);
                    const TRgb now = got.Pixel(x, y);
                    const TRgb wanted = want.Pixel(x, y);
                    if (now != before && Distance(now, wanted) >= Distance(before, wanted)) {
                        ++farther;
                    }
                }
            }
            EXPECT_EQ(farther, 0U);
        }
    }
}

TEST_F(PictureOutTest, GifBytesAreTheSameWhateverTheNumberOfThreads) {
    struct Case {
        std::string_view name;
        std::vector<TFrameImage> frames;
        int scale;
    };
    // Exact frames after reduced ones and reduced after exact: each frame is planned on a
    // thread against the frame before, and again against what was shown when that differs.
    std::vector<TFrameImage> mixed = PhotoPan(6);
    for (const TFrameImage& frame : MovingSquare(5)) {
        mixed.push_back(frame);
    }
    for (const TFrameImage& frame : Flash(5)) {
        mixed.push_back(frame);
    }
    const Case cases[] = {
        {"a moving square", MovingSquare(20), 1},
        {"a photo-like pan at 2x", PhotoPan(10), 2},
        {"a flash", Flash(12), 1},
        {"reduced and exact frames mixed, of different sizes", mixed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TAnimateOptions options{.Scale = c.scale};
        const Bytes one = morvane::picture::WriteGif(c.frames, options, 1);
        ASSERT_EQ(DecodeGif(one).frames.size(), c.frames.size());
        for (const std::size_t threads : {2U, 3U, 7U}) {
            SCOPED_TRACE(threads);
            EXPECT_TRUE(morvane::picture::WriteGif(c.frames, options, threads) == one);
        }
    }
}

TEST_F(PictureOutTest, CanvasesBeyondAFormatsLimitAreRefused) {
    const TAnimation wide = AnimationOf({TFrameImage(1100, 1)});
    EXPECT_EQ(ErrorText([&] { wide.SaveAnimation(Path("a.webp"), {.Scale = 15}); }),
              messages::PictureTooLarge("WebP", 16500, 15, 16383));
    const TAnimation wider = AnimationOf({TFrameImage(4096, 1)});
    EXPECT_EQ(ErrorText([&] { wider.SaveAnimation(Path("a.gif"), {.Scale = 16}); }),
              messages::PictureTooLarge("GIF", 65536, 16, 65535));
    // A sheet within the side limit but over the pixel total names the total: 17 cells of
    // 4080 x 4080 in 5 columns and 4 rows.
    const TAnimation many = AnimationOf(std::vector<TFrameImage>(17, TFrameImage(255, 255)));
    EXPECT_EQ(ErrorText([&] { many.SaveAnimation(Path("a.png"), {.Scale = 16}); }),
              "A PNG picture of 20404 x 16323 pixels is too large to write (at most 268435456 "
              "pixels in all)");
    EXPECT_TRUE(Entries().empty());
}

} // namespace
