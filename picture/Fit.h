// Fitting and colour reduction of frame images: pure functions, no files. Standard library only.
#pragma once

#include "picture/FrameImage.h"
#include "picture/PictureOptions.h"

namespace morvane::picture {

// `picture` fitted to options.Width x options.Height by options.Fit and options.Scaler, the
// uncovered part filled with options.Background (all of it for a picture without pixels); a
// copy when the size is 0 x 0.
TFrameImage FitPicture(const TFrameImage& picture, const TPictureOptions& options);

// Reduces every channel to the 16 levels 0, 16, ..., 240 that a PCA frame keeps: None drops the
// low four bits, Ordered adds a 4 x 4 Bayer threshold first, Diffusion spreads each pixel's
// error onto its neighbours (Floyd-Steinberg).
void ReduceColours(TFrameImage& frame, TDither dither);

// The background colour of the options as a pixel.
inline TRgb BackgroundColour(const TPictureOptions& options) {
    return {static_cast<std::uint8_t>(options.Background >> 16),
            static_cast<std::uint8_t>(options.Background >> 8),
            static_cast<std::uint8_t>(options.Background)};
}

} // namespace morvane::picture
