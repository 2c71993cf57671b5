// Fuzz target: frames in, one animation file out (GIF, WebP or the PNG contact sheet), read back
// through the picture reader. The first three bytes pick the format and the options, the rest
// are frames: a width and a height byte, then the pixels. Every frame must come back at the
// canvas size, in order; WebP and the sheet exactly (as the reader keeps colours: white becomes
// F0 F0 F0), GIF exactly where a frame has at most 256 colours.
#include "FuzzCheck.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "formats/Gif.h"
#include "formats/PictureReader.h"
#include "formats/Png.h"
#include "formats/Webp.h"
#include "image/Canvas.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

using namespace morvane;

namespace {

// Small enough that a contact sheet of kMaxFrames cells stays within a frame's 255 pixels a side,
// so the reader gives it back at its own size.
constexpr int kMaxScaledSide = 60;
constexpr std::size_t kMaxFrames = 16;

enum class TKind { Gif, Webp, Sheet };

// The frames of the bytes after the options; sides of 0 are kept (a frame without pixels), the
// pixels' low bits cleared as a frame image holds them. Pixels past the end of the input are black.
std::vector<picture::TFrameImage> FramesOf(std::span<const std::uint8_t> bytes, int maxSide) {
    std::vector<picture::TFrameImage> frames;
    std::size_t at = 0;
    while (at + 2 <= bytes.size() && frames.size() < kMaxFrames) {
        const int width = bytes[at] % (maxSide + 1);
        const int height = bytes[at + 1] % (maxSide + 1);
        at += 2;
        picture::TFrameImage frame(width, height, {0, 0, 0});
        std::uint8_t* p = frame.Data();
        const std::size_t count = frame.PixelCount() * picture::kBytesPerPixel;
        for (std::size_t i = 0; i < count && at < bytes.size(); ++i, ++at) {
            p[i] = static_cast<std::uint8_t>(bytes[at] & 0xF0);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

bool HasAtMost256Colours(const picture::TFrameImage& image) {
    // Every colour as it is: the white around a smaller frame is 255s, not a frame colour, and
    // counted by nibbles it would pass for the frames' 240s.
    std::vector<bool> seen(std::size_t{1} << 24);
    std::size_t count = 0;
    const std::uint8_t* p = image.Data();
    for (std::size_t i = 0; i < image.PixelCount(); ++i, p += picture::kBytesPerPixel) {
        const std::size_t colour =
            (std::size_t{p[0]} << 16) | (std::size_t{p[1]} << 8) | std::size_t{p[2]};
        if (!seen[colour]) {
            seen[colour] = true;
            if (++count > 256) {
                return false;
            }
        }
    }
    return true;
}

// What a viewer must show of the frames: each at the top-left of the common canvas, every pixel
// a scale x scale block, white where the frame does not reach.
std::vector<picture::TFrameImage> PaintedFrames(std::span<const picture::TFrameImage> frames,
                                                int scale) {
    const picture::TCanvasSize canvas = picture::CanvasSizeOf(frames);
    std::vector<picture::TFrameImage> painted;
    for (const picture::TFrameImage& frame : frames) {
        picture::TFrameImage image(canvas.Width * scale, canvas.Height * scale);
        for (int y = 0; y < frame.Height() * scale; ++y) {
            for (int x = 0; x < frame.Width() * scale; ++x) {
                image.SetPixel(x, y, frame.Pixel(x / scale, y / scale));
            }
        }
        painted.push_back(std::move(image));
    }
    return painted;
}

// The contact sheet made of the painted frames cell by cell: ceil(sqrt(n)) columns, white gaps.
picture::TFrameImage SheetOf(std::span<const picture::TFrameImage> painted) {
    int columns = 1;
    while (static_cast<std::size_t>(columns) * static_cast<std::size_t>(columns) < painted.size()) {
        ++columns;
    }
    const int rows = (static_cast<int>(painted.size()) + columns - 1) / columns;
    const int cellWidth = painted.front().Width();
    const int cellHeight = painted.front().Height();
    picture::TFrameImage sheet(columns * (cellWidth + 1) - 1, rows * (cellHeight + 1) - 1);
    for (std::size_t i = 0; i < painted.size(); ++i) {
        const int left = static_cast<int>(i) % columns * (cellWidth + 1);
        const int top = static_cast<int>(i) / columns * (cellHeight + 1);
        for (int y = 0; y < cellHeight; ++y) {
            for (int x = 0; x < cellWidth; ++x) {
                sheet.SetPixel(left + x, top + y, painted[i].Pixel(x, y));
            }
        }
    }
    return sheet;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const auto kind = static_cast<TKind>(data[0] % 3);
    picture::TAnimateOptions options;
    options.Scale = picture::kMinScale + (data[0] >> 2) % picture::kMaxScale;
    options.Fps = picture::kMinFps + data[1] % picture::kMaxFps;
    options.Loop = data[2];
    const std::vector<picture::TFrameImage> frames =
        FramesOf(std::span(data + 3, size - 3), kMaxScaledSide / options.Scale);
    std::vector<std::uint8_t> file;
    try {
        switch (kind) {
        case TKind::Gif:
            file = picture::WriteGif(frames, options);
            break;
        case TKind::Webp:
            file = picture::WriteWebp(frames, options);
            break;
        case TKind::Sheet:
            file = picture::WriteSheetPng(frames, options);
            break;
        }
    } catch (const Error& error) {
        // Only an animation without a pixel is refused: every size and option here is in range.
        const picture::TCanvasSize canvas = picture::CanvasSizeOf(frames);
        MORVANE_REQUIRE(canvas.Width == 0 || canvas.Height == 0);
        MORVANE_REQUIRE(error.what() == messages::NothingToWrite());
        return 0;
    }
    const std::vector<picture::TFrameImage> painted = PaintedFrames(frames, options.Scale);
    std::vector<picture::TFrameImage> read;
    picture::ReadPictureFrames(file, "fuzz", {}, [&read](picture::TFrameImage&& frame) {
        read.push_back(std::move(frame));
        return true;
    });
    if (kind == TKind::Sheet) {
        MORVANE_REQUIRE(read.size() == 1);
        MORVANE_REQUIRE(read.front() == fuzz::WithLowNibblesCleared(SheetOf(painted)));
        return 0;
    }
    MORVANE_REQUIRE(read.size() == painted.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        MORVANE_REQUIRE(read[i].Width() == painted[i].Width() &&
                        read[i].Height() == painted[i].Height());
        if (kind == TKind::Webp || HasAtMost256Colours(painted[i])) {
            MORVANE_REQUIRE(read[i] == fuzz::WithLowNibblesCleared(painted[i]));
        }
    }
    return 0;
}
