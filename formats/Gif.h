// The whole animation as one animated GIF file.
#pragma once

#include "image/AnimationOptions.h"
#include "image/FrameImage.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvane::picture {

// An animated GIF of the frames on their common canvas, enlarged options.Scale times. A frame
// with at most 256 colours is stored exactly; one with more is reduced to 256 with dithering.
// Frames after the first store only the rectangle that changed, pixels kept from the frame
// before as transparent where that is smaller. Delays are whole hundredths of a second, at
// least 2 (viewers slow shorter delays down), spread so the average matches options.Fps.
// Frames are planned on `threads` threads (0: as many as the work pays for); the bytes are the
// same for any number. Throws Error for bad options, an animation without pixels or a canvas a
// GIF cannot hold.
std::vector<std::uint8_t> WriteGif(std::span<const TFrameImage> frames,
                                   const TAnimateOptions& options, std::size_t threads = 0);

// The delay of frame `index` in hundredths of a second at `fps` frames per second.
int GifDelayOf(int index, int fps);

} // namespace morvane::picture
