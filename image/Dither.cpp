// Colour reduction onto the 16 levels per channel that a PCA frame keeps.
#include "image/Fit.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace morvane::picture {
namespace {

constexpr int kLevels = 16;
constexpr int kLevelStep = 256 / kLevels;
constexpr int kTopLevel = (kLevels - 1) * kLevelStep;
// The bits a level keeps of a channel: the high four.
constexpr int kLevelBits = ~(kLevelStep - 1);
constexpr std::size_t kBayerSide = 4;
// Floyd-Steinberg's shares of a pixel's error: right, below left, below, below right.
constexpr float kRightShare = 7.0F / 16;
constexpr float kBelowLeftShare = 3.0F / 16;
constexpr float kBelowShare = 5.0F / 16;
constexpr float kBelowRightShare = 1.0F / 16;

// Thresholds 0..15, so that a flat area of value 16 q + r gets r of every 16 pixels raised to
// the next level: the mean of the area is kept exactly.
constexpr std::array<std::array<int, kBayerSide>, kBayerSide> kBayer{{
    {0, 8, 2, 10},
    {12, 4, 14, 6},
    {3, 11, 1, 9},
    {15, 7, 13, 5},
}};

void Ordered(TFrameImage& frame) {
    for (int y = 0; y < frame.Height(); ++y) {
        std::uint8_t* p = frame.Data() + static_cast<std::size_t>(y) * frame.Stride();
        for (int x = 0; x < frame.Width(); ++x) {
            const int threshold = kBayer[static_cast<std::size_t>(y) % kBayerSide]
                                        [static_cast<std::size_t>(x) % kBayerSide];
            for (std::size_t c = 0; c < kBytesPerPixel; ++c, ++p) {
                *p = static_cast<std::uint8_t>(std::min(kTopLevel, (*p + threshold) & kLevelBits));
            }
        }
    }
}

// Floyd-Steinberg, left to right on every row: 7/16 of a pixel's error to the right, 3/16,
// 5/16 and 1/16 to the three pixels below. Values are clamped to 0..255 before reduction so that
// the error of a channel at its limit does not pile up.
void Diffusion(TFrameImage& frame) {
    const std::size_t length = static_cast<std::size_t>(frame.Width()) * kBytesPerPixel;
    // One spare pixel on each side takes the error that falls off the edges.
    std::vector<float> current(length + 2 * kBytesPerPixel, 0.0F);
    std::vector<float> next(length + 2 * kBytesPerPixel, 0.0F);
    for (int y = 0; y < frame.Height(); ++y) {
        std::uint8_t* row = frame.Data() + static_cast<std::size_t>(y) * frame.Stride();
        std::fill(next.begin(), next.end(), 0.0F);
        for (std::size_t i = 0; i < length; ++i) {
            const std::size_t at = i + kBytesPerPixel;
            const float value = std::clamp(static_cast<float>(row[i]) + current[at], 0.0F, 255.0F);
            // NOLINTNEXTLINE(bugprone-incorrect-roundings): value is never negative
            const int level = std::min(kLevels - 1, static_cast<int>(value / kLevelStep + 0.5F));
            const int out = level * kLevelStep;
            const float error = value - static_cast<float>(out);
            row[i] = static_cast<std::uint8_t>(out);
            current[at + kBytesPerPixel] += error * kRightShare;
            next[at - kBytesPerPixel] += error * kBelowLeftShare;
            next[at] += error * kBelowShare;
            next[at + kBytesPerPixel] += error * kBelowRightShare;
        }
        std::swap(current, next);
    }
}

} // namespace

void ReduceColours(TFrameImage& frame, TDither dither) {
    if (frame.IsEmpty()) {
        return;
    }
    switch (dither) {
    case TDither::None: {
        std::uint8_t* p = frame.Data();
        const std::size_t count = frame.PixelCount() * kBytesPerPixel;
        for (std::size_t i = 0; i < count; ++i) {
            p[i] = static_cast<std::uint8_t>(p[i] & kLevelBits);
        }
        break;
    }
    case TDither::Ordered:
        Ordered(frame);
        break;
    case TDither::Diffusion:
        Diffusion(frame);
        break;
    }
}

} // namespace morvane::picture
