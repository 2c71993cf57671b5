// Generated photo pans and cartoons for the peer benchmarks (see PeerAnimations.h).
#include "bench/PeerAnimations.h"

#include "document/Animation.h"
#include "image/FrameImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace morvane::bench {
namespace {

// Draws two animations by arithmetic alone, so the same frame count gives the same pixels on each
// run. A pixel function for the photograph or the cartoon turns a position into a colour; FileOf
// calls it for each pixel of each frame, keeps all the frames in memory and then has them written
// as one file. Frames share no state: movement comes only from the frame number.
constexpr int kWidth = 132;
constexpr int kHeight = 176;

// Value noise: a smooth random field of period 256 at `scale` pixels a cell, in [0, 1].
double Noise(double x, double y, double scale) {
    // Gives a cell corner the same value from 0 to 1 whenever it is asked for. The arithmetic is
    // unsigned so that overflow wraps, where signed int would be undefined.
    const auto hash = [](int i, int j) {
        std::uint32_t h =
            static_cast<std::uint32_t>(i) * 374761393U + static_cast<std::uint32_t>(j) * 668265263U;
        h = (h ^ (h >> 13)) * 1274126177U;
        return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
    };
    const double u = x / scale;
    const double v = y / scale;
    const int i = static_cast<int>(std::floor(u));
    const int j = static_cast<int>(std::floor(v));
    const double fu = u - i;
    const double fv = v - j;
    // Smoothstep weights level the blend off at the cell edges, which would show as creases with
    // fu and fv themselves. At x = 35 and scale 25, u is 1.4 and fu 0.4, so su = 0.16 * 2.2 =
    // 0.352.
    const double su = fu * fu * (3 - 2 * fu);
    const double sv = fv * fv * (3 - 2 * fv);
    const double top = hash(i, j) + (hash(i + 1, j) - hash(i, j)) * su;
    const double bottom = hash(i, j + 1) + (hash(i + 1, j + 1) - hash(i, j + 1)) * su;
    return top + (bottom - top) * sv;
}

// Clamps before the cast, since converting a double beyond the byte's range is undefined and
// PhotoAt's sums can fall below 0 or pass 255.
std::uint8_t Channel(double value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

// The photograph at (x, y): sky with clouds above a ridge of hills, grass below, and in each
// channel a texture of its own, as a photograph's grain and foliage give.
picture::TRgb PhotoAt(int x, int y) {
    // Each channel samples the noise 1000 pixels further on, so the channels vary independently.
    // The result lies in -0.5 to 0.5: 50 * grain moves a channel by at most 25.
    const auto grain = [x, y](int channel) {
        const int shift = 1000 * channel;
        return Noise(x + shift, y, 2) * 0.5 + Noise(x + shift, y + shift, 6) * 0.5 - 0.5;
    };
    // Depends on x alone and stays within 70 to 117, so neither y / ridge nor the division by
    // kHeight - ridge can meet a zero.
    const double ridge = 70 + 35 * Noise(x, 0, 60) + 12 * Noise(x, 0, 15);
    if (y < ridge) {
        const double cloud = std::max(0.0, Noise(x, y, 40) - 0.5) * 2;
        const double t = y / ridge;
        return {Channel(90 + 60 * t + 150 * cloud + 50 * grain(0)),
                Channel(130 + 50 * t + 110 * cloud + 50 * grain(1)),
                Channel(220 - 30 * t + 30 * cloud + 40 * grain(2))};
    }
    const double depth = (y - ridge) / (kHeight - ridge);
    const double patch = Noise(x, y, 25);
    return {Channel(70 + 90 * patch - 30 * depth + 110 * grain(0)),
            Channel(110 + 70 * depth + 110 * grain(1)), Channel(40 + 50 * patch + 90 * grain(2))};
}

std::vector<std::uint8_t> FileOf(int frameCount, picture::TRgb (*pixelAt)(int, int, int)) {
    std::vector<picture::TFrameImage> frames;
    frames.reserve(static_cast<std::size_t>(frameCount));
    for (int n = 0; n < frameCount; ++n) {
        picture::TFrameImage frame(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                frame.SetPixel(x, y, pixelAt(x, y, n));
            }
        }
        frames.push_back(std::move(frame));
    }
    return document::PcaFileOf(frames, true);
}

// The cartoon's 14 colours: background, ground, sun, and shapes.
constexpr picture::TRgb kCartoon[] = {{0x80, 0xC0, 0xF0}, {0x40, 0xA0, 0x30}, {0xF0, 0xD0, 0x20},
                                      {0xE0, 0x30, 0x30}, {0x30, 0x30, 0xE0}, {0xF0, 0xF0, 0xF0},
                                      {0x20, 0x20, 0x20}, {0xF0, 0x80, 0x10}, {0x90, 0x30, 0xB0},
                                      {0x10, 0x70, 0x70}, {0xC0, 0x90, 0x60}, {0x60, 0x40, 0x20},
                                      {0xF0, 0xA0, 0xC0}, {0x70, 0x70, 0x70}};

picture::TRgb CartoonAt(int x, int y, int n) {
    const auto inCircle = [x, y](int cx, int cy, int r) {
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
    const int sway = static_cast<int>(20 * std::sin(n * 0.07));
    // The first shape hit wins, so a lower s is drawn in front, and the sun and the ground come
    // after all ten.
    for (int s = 0; s < 10; ++s) {
        // Centres run from -20 to 151 and then wrap. The largest radius is 16, so a shape is
        // wholly outside the picture when it jumps back. For s = 4 and n = 100: 348 % 172 - 20 =
        // -16.
        const int cx = (s * 37 + n * (1 + s % 3)) % (kWidth + 40) - 20;
        const int cy = 30 + (s * 53) % 120 + sway * (s % 2 == 0 ? 1 : -1);
        if (s % 2 == 0 ? inCircle(cx, cy, 8 + s) : (std::abs(x - cx) < 9 && std::abs(y - cy) < 6)) {
            return kCartoon[3 + s];
        }
    }
    if (inCircle(100 + sway, 28, 14)) {
        return kCartoon[2];
    }
    return y > 140 ? kCartoon[1] : kCartoon[0];
}

} // namespace

std::vector<std::uint8_t> MakePhotoPanFile(int frameCount) {
    // Adding n to x makes column x of one frame equal column x + 1 of the frame before, an exact
    // shift.
    return FileOf(frameCount, [](int x, int y, int n) { return PhotoAt(x + n, y); });
}

std::vector<std::uint8_t> MakeCartoonFile(int frameCount) {
    return FileOf(frameCount, CartoonAt);
}

} // namespace morvane::bench
