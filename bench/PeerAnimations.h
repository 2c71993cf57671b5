// The animations that bench/run hands to morvane-cli and to FFmpeg and libvips alike.
#pragma once

#include <cstdint>
#include <vector>

namespace morvane::bench {

// A PCA file (compressed) of `frameCount` 132 x 176 frames panning one pixel a frame across a
// made-up photograph: smooth sky and hills under fine texture, hundreds of colours a frame.
std::vector<std::uint8_t> MakePhotoPanFile(int frameCount);

// A PCA file of `frameCount` 132 x 176 cartoon frames: flat shapes of 14 colours moving over a
// flat background, so every frame has far fewer than 256 colours.
std::vector<std::uint8_t> MakeCartoonFile(int frameCount);

} // namespace morvane::bench
