// The whole animation as one animated, lossless WebP file.
#pragma once

#include "image/AnimationOptions.h"
#include "image/FrameImage.h"

#include <cstdint>
#include <span>
#include <vector>

namespace morvane::picture {

// An animated lossless WebP (libwebp's animation encoder) of the frames on their common canvas,
// enlarged options.Scale times; every frame decodes to exactly its pixels. Frame i starts at
// round(i x 1000 / fps) milliseconds. Throws Error for bad options, an animation without pixels
// or a canvas larger than WebP's 16383 pixels a side.
std::vector<std::uint8_t> WriteWebp(std::span<const TFrameImage> frames,
                                    const TAnimateOptions& options);

} // namespace morvane::picture
