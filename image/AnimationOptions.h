// How a whole animation is written as one file, and the formats single frames are exported in.
#pragma once

namespace morvane::picture {

// Frames per second (1 .. 100), the enlargement of every pixel (1 .. 16, nearest neighbour) and
// how many times the animation plays (0: forever, up to 65535).
struct TAnimateOptions {
    int Fps = 10;
    int Scale = 1;
    int Loop = 0;
};

enum class TFrameFormat { Bmp, Png };

inline constexpr int kMinFps = 1;
inline constexpr int kMaxFps = 100;
inline constexpr int kMinScale = 1;
inline constexpr int kMaxScale = 16;
inline constexpr int kMaxLoop = 65535;

} // namespace morvane::picture
