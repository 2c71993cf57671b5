// How pictures become frames: the target size and fit, scaling, background, colour reduction
// and timing that pack and picture insertion share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::picture {

enum class TFit { Contain, Cover, Stretch };
enum class TScaler { Smooth, Nearest };
enum class TDither { None, Ordered, Diffusion };

struct TPictureOptions {
    int Width = 0, Height = 0; // 0 x 0: every picture keeps its own size
    TFit Fit = TFit::Contain;
    TScaler Scaler = TScaler::Smooth;
    std::uint32_t Background = 0xFFFFFF; // RRGGBB
    TDither Dither = TDither::None;
    int Fps = 0; // 0: one frame per input frame; 10 per second of a clip
    // The part of a clip read: from StartMs for DurationMs (0: to its end). Pictures ignore them.
    long long StartMs = 0;
    long long DurationMs = 0;
};

// File name patterns of every picture format that can be read, for dialog filters ("*.png" ...).
std::vector<std::string> ReadablePicturePatterns();

} // namespace morvane::picture
