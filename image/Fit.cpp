// Fitting a picture into a frame size (contain, cover, stretch; smooth or nearest scaling).
#include "image/Fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace morvane::picture {
namespace {

// Weights are positive and sum to 1, so `value` lies in 0..255 but for rounding error.
std::uint8_t ToByte(float value) {
    return static_cast<std::uint8_t>(std::clamp(value + 0.5F, 0.0F, 255.0F));
}

} // namespace

// Maps the source span [start, start + extent) of an axis of `sourceSize` pixels onto `size`
// result pixels. Smooth shrinking averages the area each result pixel covers; smooth growing
// interpolates between the two nearest pixel centres; nearest takes the pixel under the centre.
TFitter::TAxis TFitter::MakeAxis(int sourceSize, double start, double extent, int size,
                                 TScaler scaler) {
    TAxis axis;
    const double step = extent / size;
    const auto add = [&axis](int first, std::initializer_list<float> weights) {
        axis.first.push_back(first);
        axis.count.push_back(static_cast<int>(weights.size()));
        axis.offset.push_back(axis.weights.size());
        axis.weights.insert(axis.weights.end(), weights);
    };
    for (int i = 0; i < size; ++i) {
        if (scaler == TScaler::Nearest) {
            const int j = static_cast<int>(std::floor(start + (i + 0.5) * step));
            add(std::clamp(j, 0, sourceSize - 1), {1.0F});
        } else if (step > 1.0) {
            const double low = start + i * step;
            const double high = low + step;
            const int first = std::clamp(static_cast<int>(std::floor(low)), 0, sourceSize - 1);
            const int last =
                std::clamp(static_cast<int>(std::ceil(high)) - 1, first, sourceSize - 1);
            axis.first.push_back(first);
            axis.count.push_back(last - first + 1);
            axis.offset.push_back(axis.weights.size());
            double total = 0;
            for (int j = first; j <= last; ++j) {
                total += std::max(0.0, std::min(high, j + 1.0) - std::max(low, double(j)));
            }
            for (int j = first; j <= last; ++j) {
                const double cover =
                    std::max(0.0, std::min(high, j + 1.0) - std::max(low, double(j)));
                axis.weights.push_back(static_cast<float>(cover / total));
            }
        } else {
            const double u = std::clamp(start + (i + 0.5) * step - 0.5, 0.0, sourceSize - 1.0);
            const int j = static_cast<int>(std::floor(u));
            const auto f = static_cast<float>(u - j);
            if (j + 1 < sourceSize && f > 0.0F) {
                add(j, {1.0F - f, f});
            } else {
                add(j, {1.0F});
            }
        }
    }
    return axis;
}

TFitter::TFitter(int pictureWidth, int pictureHeight, const TPictureOptions& options)
    : FOptions(options) {
    const int width = options.Width;
    const int height = options.Height;
    const double sourceWidth = pictureWidth;
    const double sourceHeight = pictureHeight;
    double x = 0;
    double y = 0;
    double spanWidth = sourceWidth;
    double spanHeight = sourceHeight;
    int innerWidth = width;
    int innerHeight = height;
    if (options.Fit == TFit::Cover) {
        // The largest centred span of the frame's shape; the overflow is cut evenly.
        const double scale = std::max(width / sourceWidth, height / sourceHeight);
        spanWidth = std::min(sourceWidth, width / scale);
        spanHeight = std::min(sourceHeight, height / scale);
        x = (sourceWidth - spanWidth) / 2;
        y = (sourceHeight - spanHeight) / 2;
    } else if (options.Fit == TFit::Contain) {
        const double scale = std::min(width / sourceWidth, height / sourceHeight);
        innerWidth = std::clamp(static_cast<int>(std::lround(sourceWidth * scale)), 1, width);
        innerHeight = std::clamp(static_cast<int>(std::lround(sourceHeight * scale)), 1, height);
        FLeft = (width - innerWidth) / 2;
        FTop = (height - innerHeight) / 2;
    }
    FColumns = MakeAxis(pictureWidth, x, spanWidth, innerWidth, options.Scaler);
    FRows = MakeAxis(pictureHeight, y, spanHeight, innerHeight, options.Scaler);
}

namespace {

// The result pixels [begin, end) of an axis that read some of the source pixels [low, high).
std::pair<int, int> Touched(const std::vector<int>& first, const std::vector<int>& count, int low,
                            int high) {
    int begin = 0;
    const int size = static_cast<int>(first.size());
    while (begin < size &&
           first[static_cast<std::size_t>(begin)] + count[static_cast<std::size_t>(begin)] <= low) {
        ++begin;
    }
    int end = begin;
    while (end < size && first[static_cast<std::size_t>(end)] < high) {
        ++end;
    }
    return {begin, end};
}

} // namespace

std::size_t TFitter::CacheBytes(int pictureWidth, int pictureHeight,
                                const TPictureOptions& options) {
    // The kept lines, and one source row as floats.
    return (static_cast<std::size_t>(std::max(pictureHeight, 0)) *
                static_cast<std::size_t>(std::max(options.Width, 0)) +
            static_cast<std::size_t>(std::max(pictureWidth, 0))) *
           3 * sizeof(float);
}

// The result and the rows across as they are for a picture of background only.
void TFitter::Start() {
    const TRgb background = BackgroundColour(FOptions);
    const std::size_t rowCount = FRows.first.size();
    FSlot.assign(
        FRows.first.empty() ? 0 : static_cast<std::size_t>(FRows.first.back() + FRows.count.back()),
        -1);
    int slots = 0;
    for (std::size_t j = 0; j < rowCount; ++j) {
        for (int r = FRows.first[j]; r < FRows.first[j] + FRows.count[j]; ++r) {
            int& slot = FSlot[static_cast<std::size_t>(r)];
            if (slot < 0) {
                slot = slots++;
            }
        }
    }
    // Each column's sum as ResampleAcross makes it of background pixels, so that a row never
    // changed reads exactly as one resampled.
    const std::size_t width = FColumns.first.size();
    std::vector<float> line(width * 3);
    const std::uint8_t pixel[3] = {background.r, background.g, background.b};
    for (std::size_t i = 0; i < width; ++i) {
        const float* w = FColumns.weights.data() + FColumns.offset[i];
        for (int c = 0; c < 3; ++c) {
            float sum = 0;
            for (int t = 0; t < FColumns.count[i]; ++t) {
                sum += w[t] * static_cast<float>(pixel[c]);
            }
            line[i * 3 + static_cast<std::size_t>(c)] = sum;
        }
    }
    FAcross.resize(static_cast<std::size_t>(slots) * line.size());
    for (int s = 0; s < slots; ++s) {
        std::copy(line.begin(), line.end(),
                  FAcross.begin() +
                      static_cast<std::ptrdiff_t>(static_cast<std::size_t>(s) * line.size()));
    }
    FStarted = true;
}

void TFitter::Refit(const TPixelView& picture, const TPixelRect& changed, TFrameImage& fitted) {
    if (!FStarted || fitted.Width() != FOptions.Width || fitted.Height() != FOptions.Height) {
        Start();
        fitted = TFrameImage(FOptions.Width, FOptions.Height, BackgroundColour(FOptions));
    }
    const auto [i0, i1] = Touched(FColumns.first, FColumns.count, changed.left, changed.right);
    const auto [j0, j1] = Touched(FRows.first, FRows.count, changed.top, changed.bottom);
    if (i0 >= i1 || j0 >= j1) {
        return;
    }
    const int top = std::max(changed.top, 0);
    const int bottom = std::min(changed.bottom, static_cast<int>(FSlot.size()));
    if (picture.rgba) {
        ResampleAcross<true>(picture, 0, top, bottom, i0, i1);
    } else {
        ResampleAcross<false>(picture, 0, top, bottom, i0, i1);
    }
    ResampleDown(i0, i1, j0, j1, fitted);
}

void TFitter::Refit(const TPixelView& picture, const TChangedParts& changed, TFrameImage& fitted) {
    if (!FStarted || fitted.Width() != FOptions.Width || fitted.Height() != FOptions.Height) {
        Start();
        fitted = TFrameImage(FOptions.Width, FOptions.Height, BackgroundColour(FOptions));
    }
    // One part after the other: a result pixel that reads a later part is refitted with it.
    for (const TPixelRect& rect : changed) {
        Refit(picture, rect, fitted);
    }
}

void TFitter::AddRow(int y, const TPixelView& row) {
    if (!FStarted) {
        Start();
    }
    if (y < 0 || y >= static_cast<int>(FSlot.size())) {
        return;
    }
    const int columns = static_cast<int>(FColumns.first.size());
    if (row.rgba) {
        ResampleAcross<true>(row, y, y, y + 1, 0, columns);
    } else {
        ResampleAcross<false>(row, y, y, y + 1, 0, columns);
    }
}

void TFitter::Finish(TFrameImage& fitted) {
    if (!FStarted) {
        Start();
    }
    fitted = TFrameImage(FOptions.Width, FOptions.Height, BackgroundColour(FOptions));
    ResampleDown(0, static_cast<int>(FColumns.first.size()), 0,
                 static_cast<int>(FRows.first.size()), fitted);
}

// The kept lines of source rows [top, bottom), result columns [i0, i1), from the picture.
template <bool Rgba>
void TFitter::ResampleAcross(const TPixelView& picture, int firstRow, int top, int bottom, int i0,
                             int i1) {
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    const std::size_t lineLength = FColumns.first.size() * 3;
    const std::size_t step = Rgba ? 4 : kBytesPerPixel;
    // The source pixels these columns read, each made RGB floats once for all the terms that
    // read it: the same values, added in the same order, as reading them term by term.
    int from = FColumns.first[at(i0)];
    int to = from;
    for (int i = i0; i < i1; ++i) {
        to = std::max(to, FColumns.first[at(i)] + FColumns.count[at(i)]);
    }
    FSourceRow.resize(at(to - from) * 3);
    for (int y = top; y < bottom; ++y) {
        const int slot = FSlot[at(y)];
        if (slot < 0) {
            continue;
        }
        const std::uint8_t* in = picture.data + at(y - firstRow) * picture.stride + at(from) * step;
        float* source = FSourceRow.data();
        for (int x = from; x < to; ++x, in += step, source += 3) {
            std::uint8_t rgb[3];
            if constexpr (Rgba) {
                CompositeOne(in, picture.background, rgb);
            } else {
                std::memcpy(rgb, in, 3);
            }
            source[0] = static_cast<float>(rgb[0]);
            source[1] = static_cast<float>(rgb[1]);
            source[2] = static_cast<float>(rgb[2]);
        }
        float* out = FAcross.data() + at(slot) * lineLength;
        for (std::size_t i = at(i0); i < at(i1); ++i) {
            const float* w = FColumns.weights.data() + FColumns.offset[i];
            const float* p = FSourceRow.data() + at(FColumns.first[i] - from) * 3;
            float red = 0;
            float green = 0;
            float blue = 0;
            for (int t = 0; t < FColumns.count[i]; ++t, p += 3) {
                red += w[t] * p[0];
                green += w[t] * p[1];
                blue += w[t] * p[2];
            }
            out[i * 3] = red;
            out[i * 3 + 1] = green;
            out[i * 3 + 2] = blue;
        }
    }
}

// Result columns [i0, i1) and rows [j0, j1) of the resampled span from the kept lines, written
// into `fitted` at the span's place.
void TFitter::ResampleDown(int i0, int i1, int j0, int j1, TFrameImage& fitted) const {
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    const std::size_t lineLength = FColumns.first.size() * 3;
    const std::size_t from = at(i0) * 3;
    const std::size_t to = at(i1) * 3;
    std::vector<float> sums(to - from);
    for (std::size_t j = at(j0); j < at(j1); ++j) {
        const float* w = FRows.weights.data() + FRows.offset[j];
        std::fill(sums.begin(), sums.end(), 0.0F);
        // Row by row, each sum adding its terms in the same order as a whole refit does.
        for (int t = 0; t < FRows.count[j]; ++t) {
            const float* line =
                FAcross.data() + at(FSlot[at(FRows.first[j] + t)]) * lineLength + from;
            const float weight = w[t];
            for (std::size_t k = 0; k < sums.size(); ++k) {
                sums[k] += weight * line[k];
            }
        }
        std::uint8_t* out = fitted.Data() + (at(FTop) + j) * fitted.Stride() +
                            (at(FLeft) + at(i0)) * kBytesPerPixel;
        for (std::size_t k = 0; k < sums.size(); ++k) {
            out[k] = ToByte(sums[k]);
        }
    }
}

TFrameImage FitPicture(const TFrameImage& picture, const TPictureOptions& options) {
    if (options.Width <= 0 || options.Height <= 0) {
        return picture;
    }
    if (picture.IsEmpty()) {
        return TFrameImage(options.Width, options.Height, BackgroundColour(options));
    }
    const TPixelView view{
        picture.Data(), picture.Stride(), picture.Width(), picture.Height(), false, {}};
    TFrameImage fitted;
    TFitter(picture.Width(), picture.Height(), options)
        .Refit(view, {0, 0, picture.Width(), picture.Height()}, fitted);
    return fitted;
}

} // namespace morvane::picture
