// The common canvas of an animation's frames: every frame at the top-left of the largest size,
// the rest white, each pixel enlarged to a block. Pure functions on frame images.
#pragma once

#include "image/AnimationOptions.h"
#include "image/FrameImage.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace morvane::picture {

struct TCanvasSize {
    int Width = 0;
    int Height = 0;
    friend bool operator==(const TCanvasSize&, const TCanvasSize&) = default;
};

// Throws Error naming the option when fps, scale or loop is outside its range.
void CheckAnimateOptions(const TAnimateOptions& options);

// The largest width and the largest height among the frames (0 x 0 for none).
TCanvasSize CanvasSizeOf(std::span<const TFrameImage> frames);

// Throws Error naming the limit that a width x height picture of `format` is over, if any.
void CheckPictureSize(std::string_view format, long long width, long long height, int maxSide,
                      std::size_t maxPixels);

// The canvas enlarged `scale` times, checked against what one picture of `format` may hold
// (maxSide per side, maxPixels in all). Throws Error when the frames have no pixels at all or
// the result is too large.
TCanvasSize ScaledCanvasOf(std::span<const TFrameImage> frames, int scale, std::string_view format,
                           int maxSide, std::size_t maxPixels);

// Paints `frame` at the top-left of `canvas` with every pixel as a scale x scale block, and
// white where the frame does not reach. `canvas` keeps its size.
void PaintOnCanvas(const TFrameImage& frame, int scale, TFrameImage& canvas);

} // namespace morvane::picture
