// Fitting and colour reduction of frame images: pure functions, no files. Standard library only.
#pragma once

#include "image/FrameImage.h"
#include "image/PictureOptions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane::picture {

// A picture's pixels as fitting reads them: RGB rows, or straight-alpha RGBA rows composited
// over `background` pixel by pixel (an animation's canvas, read where its decoder keeps it).
struct TPixelView {
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0; // bytes per row
    int width = 0;
    int height = 0;
    bool rgba = false;
    TRgb background;
};

// One straight-alpha RGBA pixel over `background`, written as RGB to `out`.
inline void CompositeOne(const std::uint8_t* rgba, TRgb background, std::uint8_t* out) {
    const unsigned a = rgba[3];
    if (a == 255) { // most pixels: no arithmetic
        out[0] = rgba[0];
        out[1] = rgba[1];
        out[2] = rgba[2];
        return;
    }
    const unsigned rest = 255 - a;
    out[0] = static_cast<std::uint8_t>((rgba[0] * a + background.r * rest + 127) / 255);
    out[1] = static_cast<std::uint8_t>((rgba[1] * a + background.g * rest + 127) / 255);
    out[2] = static_cast<std::uint8_t>((rgba[2] * a + background.b * rest + 127) / 255);
}

// Pixels [left, right) x [top, bottom).
struct TPixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool IsEmpty() const { return right <= left || bottom <= top; }
};

// The parts of a picture that changed: a few rectangles, so that two small changes far apart
// (a frame, and the one a disposal cleared) do not count as everything between them.
// Overlapping rectangles are merged, and so are the closest two when there are too many.
class TChangedParts {
public:
    static constexpr std::size_t kMaxRects = 8;
    void Add(const TPixelRect& rect);
    void Clear() { FCount = 0; }
    bool IsEmpty() const { return FCount == 0; }
    const TPixelRect* begin() const { return FRects; }
    const TPixelRect* end() const { return FRects + FCount; }

private:
    TPixelRect FRects[kMaxRects];
    std::size_t FCount = 0;
};

// Header only: the clip module, which links no image code, adds parts too.
inline void TChangedParts::Add(const TPixelRect& rect) {
    const auto unite = [](const TPixelRect& a, const TPixelRect& b) {
        return TPixelRect{std::min(a.left, b.left), std::min(a.top, b.top),
                          std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
    };
    const auto area = [](const TPixelRect& r) {
        return static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
    };
    if (rect.IsEmpty()) {
        return;
    }
    TPixelRect added = rect;
    // Merged with every part it overlaps, until it overlaps none.
    for (std::size_t i = 0; i < FCount;) {
        const TPixelRect& r = FRects[i];
        if (r.left < added.right && added.left < r.right && r.top < added.bottom &&
            added.top < r.bottom) {
            added = unite(r, added);
            FRects[i] = FRects[--FCount];
            i = 0;
        } else {
            ++i;
        }
    }
    if (FCount == kMaxRects) {
        // Into the part it grows least.
        std::size_t best = 0;
        long long growth = -1;
        for (std::size_t i = 0; i < FCount; ++i) {
            const long long g = area(unite(FRects[i], added)) - area(FRects[i]);
            if (growth < 0 || g < growth) {
                growth = g;
                best = i;
            }
        }
        const TPixelRect merged = unite(FRects[best], added);
        FRects[best] = FRects[--FCount];
        Add(merged);
        return;
    }
    FRects[FCount++] = added;
}

// Fits pictures of one size (the frames of an animation) into options.Width x options.Height
// (both above 0), as FitPicture does; Refit recomputes only the result pixels that read the
// changed part of the picture, and only from that part: the source rows resampled across are
// kept, so a small change costs little whatever the picture's size and the result's (1 x 1 too).
class TFitter {
public:
    TFitter(int pictureWidth, int pictureHeight, const TPictureOptions& options);
    // The most bytes a fitter for such a picture keeps beside its result, from the sizes alone.
    static std::size_t CacheBytes(int pictureWidth, int pictureHeight,
                                  const TPictureOptions& options);
    // `fitted` is the result for the picture before the change. On the first call the picture
    // before counts as all background (options.Background; an RGBA picture's transparent pixels
    // show it), so `changed` need only bound what differs from that.
    void Refit(const TPixelView& picture, const TPixelRect& changed, TFrameImage& fitted);
    void Refit(const TPixelView& picture, const TChangedParts& changed, TFrameImage& fitted);
    // For a still picture read once, without keeping it: AddRow(y, row) for each of its rows
    // (`row` one row high), in any order, then Finish gives the result, as Refit would.
    void AddRow(int y, const TPixelView& row);
    void Finish(TFrameImage& fitted);

private:
    struct TAxis {
        std::vector<int> first; // per result pixel: its first source pixel
        std::vector<int> count; // ... and how many follow, weighted by `weights` from `offset`
        std::vector<std::size_t> offset;
        std::vector<float> weights;
    };
    static TAxis MakeAxis(int sourceSize, double start, double extent, int size, TScaler scaler);
    void Start();
    // `picture.data` holds source row `firstRow` first.
    template <bool Rgba>
    void ResampleAcross(const TPixelView& picture, int firstRow, int top, int bottom, int i0,
                        int i1);
    void ResampleDown(int i0, int i1, int j0, int j1, TFrameImage& fitted) const;

    TPictureOptions FOptions;
    int FLeft = 0; // where the resampled span lands in the result
    int FTop = 0;
    TAxis FColumns;
    TAxis FRows;
    // The source rows that some result row reads, resampled to the result's columns: RGB floats,
    // one line per such row, found through FSlot (-1 for rows no result row reads).
    std::vector<int> FSlot;
    std::vector<float> FAcross;
    std::vector<float> FSourceRow; // ResampleAcross's source row as RGB floats
    bool FStarted = false;
};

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
