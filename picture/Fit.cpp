// Fitting a picture into a frame size (contain, cover, stretch; smooth or nearest scaling).
#include "picture/Fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace morvane::picture {
namespace {

// The source pixels, with their weights, that make each pixel along one axis of the result.
struct TAxis {
    std::vector<int> first; // per result pixel: its first source pixel
    std::vector<int> count; // ... and how many follow, weighted by `weights` from `offset`
    std::vector<std::size_t> offset;
    std::vector<float> weights;
};

// Maps the source span [start, start + extent) of an axis of `sourceSize` pixels onto `size`
// result pixels. Smooth shrinking averages the area each result pixel covers; smooth growing
// interpolates between the two nearest pixel centres; nearest takes the pixel under the centre.
TAxis MakeAxis(int sourceSize, double start, double extent, int size, TScaler scaler) {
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

// Weights are positive and sum to 1, so `value` lies in 0..255 but for rounding error.
std::uint8_t ToByte(float value) {
    return static_cast<std::uint8_t>(std::clamp(value + 0.5F, 0.0F, 255.0F));
}

// The source span (x, y, width, height, in source pixels) resampled to width x height.
TFrameImage Resample(const TFrameImage& source, double x, double y, double spanWidth,
                     double spanHeight, int width, int height, TScaler scaler) {
    const TAxis columns = MakeAxis(source.Width(), x, spanWidth, width, scaler);
    const TAxis rows = MakeAxis(source.Height(), y, spanHeight, height, scaler);
    // Columns first, over only the source rows that some result row reads.
    const int rowFirst = rows.first.front();
    const int rowEnd = rows.first.back() + rows.count.back(); // one past the last row read
    const std::size_t rowCount =
        static_cast<std::size_t>(rowEnd) - static_cast<std::size_t>(rowFirst);
    const std::size_t lineLength = static_cast<std::size_t>(width) * kBytesPerPixel;
    std::vector<float> across(rowCount * lineLength);
    for (std::size_t r = 0; r < rowCount; ++r) {
        const std::uint8_t* in =
            source.Data() + (static_cast<std::size_t>(rowFirst) + r) * source.Stride();
        float* out = across.data() + r * lineLength;
        for (std::size_t i = 0; i < static_cast<std::size_t>(width); ++i) {
            const float* w = columns.weights.data() + columns.offset[i];
            const std::uint8_t* p =
                in + static_cast<std::size_t>(columns.first[i]) * kBytesPerPixel;
            float red = 0;
            float green = 0;
            float blue = 0;
            for (int t = 0; t < columns.count[i]; ++t, p += kBytesPerPixel) {
                red += w[t] * static_cast<float>(p[0]);
                green += w[t] * static_cast<float>(p[1]);
                blue += w[t] * static_cast<float>(p[2]);
            }
            out[i * 3] = red;
            out[i * 3 + 1] = green;
            out[i * 3 + 2] = blue;
        }
    }
    TFrameImage result(width, height);
    for (std::size_t j = 0; j < static_cast<std::size_t>(height); ++j) {
        const float* w = rows.weights.data() + rows.offset[j];
        std::uint8_t* out = result.Data() + j * result.Stride();
        const float* in =
            across.data() + static_cast<std::size_t>(rows.first[j] - rowFirst) * lineLength;
        for (std::size_t k = 0; k < lineLength; ++k) {
            float sum = 0;
            for (int t = 0; t < rows.count[j]; ++t) {
                sum += w[t] * in[static_cast<std::size_t>(t) * lineLength + k];
            }
            out[k] = ToByte(sum);
        }
    }
    return result;
}

} // namespace

TFrameImage FitPicture(const TFrameImage& picture, const TPictureOptions& options) {
    const int width = options.Width;
    const int height = options.Height;
    if (width <= 0 || height <= 0) {
        return picture;
    }
    if (picture.IsEmpty()) {
        return TFrameImage(width, height, BackgroundColour(options));
    }
    const double sourceWidth = picture.Width();
    const double sourceHeight = picture.Height();
    switch (options.Fit) {
    case TFit::Stretch:
        return Resample(picture, 0, 0, sourceWidth, sourceHeight, width, height, options.Scaler);
    case TFit::Cover: {
        // The largest centred span of the frame's shape; the overflow is cut evenly.
        const double scale = std::max(width / sourceWidth, height / sourceHeight);
        const double spanWidth = std::min(sourceWidth, width / scale);
        const double spanHeight = std::min(sourceHeight, height / scale);
        return Resample(picture, (sourceWidth - spanWidth) / 2, (sourceHeight - spanHeight) / 2,
                        spanWidth, spanHeight, width, height, options.Scaler);
    }
    case TFit::Contain:
        break;
    }
    const double scale = std::min(width / sourceWidth, height / sourceHeight);
    const int inner = std::clamp(static_cast<int>(std::lround(sourceWidth * scale)), 1, width);
    const int innerHeight =
        std::clamp(static_cast<int>(std::lround(sourceHeight * scale)), 1, height);
    const TFrameImage scaled =
        Resample(picture, 0, 0, sourceWidth, sourceHeight, inner, innerHeight, options.Scaler);
    TFrameImage result(width, height, BackgroundColour(options));
    const auto left = static_cast<std::size_t>((width - inner) / 2);
    const auto top = static_cast<std::size_t>((height - innerHeight) / 2);
    for (std::size_t y = 0; y < static_cast<std::size_t>(innerHeight); ++y) {
        std::copy_n(scaled.Data() + y * scaled.Stride(), scaled.Stride(),
                    result.Data() + (top + y) * result.Stride() + left * kBytesPerPixel);
    }
    return result;
}

} // namespace morvane::picture
