// The canvas every animation writer draws its frames on.
#include "image/Canvas.h"

#include "common/Error.h"
#include "common/Messages.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace morvane::picture {

// Measures the common canvas of a set of frames and paints each frame onto it enlarged.
// ScaledCanvasOf takes the largest sides, multiplies them by the scale and has the result checked
// against the format's limits. PaintOnCanvas then fills a canvas the caller has already allocated.
// The functions share no state, and painting checks no option itself, so range checks have to come
// first.
void CheckAnimateOptions(const TAnimateOptions& options) {
    const auto check = [](const char* what, int value, int min, int max) {
        if (value < min || value > max) {
            throw Error(messages::OptionOutOfRange(what, value, min, max));
        }
    };
    check("frame rate", options.Fps, kMinFps, kMaxFps);
    check("scale", options.Scale, kMinScale, kMaxScale);
    check("loop count", options.Loop, 0, kMaxLoop);
}

TCanvasSize CanvasSizeOf(std::span<const TFrameImage> frames) {
    TCanvasSize size;
    for (const TFrameImage& frame : frames) {
        // The sides are maximised separately: frames of 3 x 2 and 1 x 5 give 3 x 5, a size neither
        // has.
        size.Width = std::max(size.Width, frame.Width());
        size.Height = std::max(size.Height, frame.Height());
    }
    return size;
}

void CheckPictureSize(std::string_view format, long long width, long long height, int maxSide,
                      std::size_t maxPixels) {
    if (width > maxSide || height > maxSide) {
        throw Error(messages::PictureTooLarge(std::string(format), width, height, maxSide));
    }
    // The side check above bounds both factors by an int, so the 64-bit product cannot overflow.
    if (static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) >
        maxPixels) {
        throw Error(
            messages::PictureHasTooManyPixels(std::string(format), width, height, maxPixels));
    }
}

TCanvasSize ScaledCanvasOf(std::span<const TFrameImage> frames, int scale, std::string_view format,
                           int maxSide, std::size_t maxPixels) {
    const TCanvasSize size = CanvasSizeOf(frames);
    if (size.Width == 0 || size.Height == 0) {
        throw Error(messages::NothingToWrite());
    }
    // Widened before multiplying, so an oversized result reaches the check intact; the casts back
    // to int below rely on that check.
    const long long width = static_cast<long long>(size.Width) * scale;
    const long long height = static_cast<long long>(size.Height) * scale;
    CheckPictureSize(format, width, height, maxSide, maxPixels);
    return {static_cast<int>(width), static_cast<int>(height)};
}

// `scale` must be at least 1, since rows are divided by it.
void PaintOnCanvas(const TFrameImage& frame, int scale, TFrameImage& canvas) {
    const std::size_t step = static_cast<std::size_t>(scale);
    const int width = std::min(canvas.Width(), frame.Width() * scale);
    // A frame of 0 x N has no pixel rows to copy from (its data is null): all white.
    const int height = frame.IsEmpty() ? 0 : std::min(canvas.Height(), frame.Height() * scale);
    const std::size_t used = static_cast<std::size_t>(width) * kBytesPerPixel;
    std::uint8_t* out = canvas.Data();
    for (int y = 0; y < canvas.Height(); ++y) {
        std::uint8_t* row = out + static_cast<std::size_t>(y) * canvas.Stride();
        // With scale 3, rows 0, 3 and 6 are built from the frame; rows 1 and 2 repeat row 0. Row 0
        // never lands here, so a row above exists.
        if (y < height && y % scale != 0) {
            // The rows of one block are the same: copy the one above.
            std::memcpy(row, row - canvas.Stride(), used);
        } else if (y < height) {
            const std::uint8_t* in =
                frame.Data() + static_cast<std::size_t>(y / scale) * frame.Stride();
            if (scale == 1) {
                std::memcpy(row, in, used);
            } else {
                std::uint8_t* p = row;
                for (int x = 0; x < frame.Width() && p < row + used; ++x, in += kBytesPerPixel) {
                    for (std::size_t k = 0; k < step; ++k, p += kBytesPerPixel) {
                        std::memcpy(p, in, kBytesPerPixel);
                    }
                }
            }
        }
        // Rows below the frame are whitened from byte 0, others from where the pixels end, so
        // nothing of an earlier frame survives on a reused canvas.
        const std::size_t from = y < height ? used : 0;
        std::memset(row + from, 0xFF, canvas.Stride() - from);
    }
}

} // namespace morvane::picture
