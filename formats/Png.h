// PNG files of frame images: 24-bit, exact colours, and no chunk that tells a viewer to change
// them.
#pragma once

#include "image/AnimationOptions.h"
#include "image/FrameImage.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace morvane::picture {

// The PNG file of `image`: colour type 2 (RGB), 8 bits per channel, no gamma, chromaticity,
// sRGB or ICC profile chunk. Throws Error for an image without pixels.
std::vector<std::uint8_t> WritePng(const TFrameImage& image);

// A PNG file of width x height pixels whose rows `row` fills one at a time, top first, with
// 3 x width bytes (red, green, blue), so a large picture never lies in memory whole.
std::vector<std::uint8_t> WritePngRows(int width, int height,
                                       const std::function<void(int y, std::uint8_t* row)>& row);

// The contact sheet: every frame on the common canvas, enlarged `options.Scale` times, in a
// grid of ceil(sqrt(n)) columns in reading order, with 1-pixel white gaps between the cells.
std::vector<std::uint8_t> WriteSheetPng(std::span<const TFrameImage> frames,
                                        const TAnimateOptions& options);

} // namespace morvane::picture
