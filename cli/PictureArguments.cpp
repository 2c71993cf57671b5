// Parsing of pack's picture options into the options that picture reading takes.
#include "cli/PictureArguments.h"

#include "image/AnimationOptions.h"
#include "image/FrameImage.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

namespace morvane::cli {
namespace {

// The value of option `name`, if given.
std::optional<std::string> ValueOf(const TArguments& arguments, std::string_view name) {
    const auto found = arguments.values.find(name);
    if (found == arguments.values.end()) {
        return std::nullopt;
    }
    return found->second;
}

[[noreturn]] void BadValue(std::string_view name, std::string_view expected,
                           const std::string& value) {
    throw TUsageError(std::string(name) + " takes " + std::string(expected) + ", not '" + value +
                      "'");
}

// One of `names`, as the matching entry of `choices`; `fallback` when the option is not given.
template <typename T, std::size_t N>
T Choice(const TArguments& arguments, std::string_view name,
         const std::array<std::string_view, N>& names, const std::array<T, N>& choices,
         std::string_view expected, T fallback) {
    const std::optional<std::string> value = ValueOf(arguments, name);
    if (!value) {
        return fallback;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (*value == names[i]) {
            return choices[i];
        }
    }
    BadValue(name, expected, *value);
}

// A side of --size: digits only, 1 to 255; -1 otherwise.
int Side(std::string_view text) {
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || text.front() == '-' || error != std::errc{} || last != end || number < 1 ||
        number > picture::kMaxSide) {
        return -1;
    }
    return number;
}

} // namespace

picture::TPictureOptions PictureOptionsOf(const TArguments& arguments) {
    using picture::TDither;
    using picture::TFit;
    using picture::TScaler;
    picture::TPictureOptions options;
    if (const std::optional<std::string> size = ValueOf(arguments, "--size")) {
        const std::size_t x = size->find('x');
        const int width = x == std::string::npos ? -1 : Side(std::string_view(*size).substr(0, x));
        const int height =
            x == std::string::npos ? -1 : Side(std::string_view(*size).substr(x + 1));
        if (width < 0 || height < 0) {
            BadValue("--size", "WxH, each from 1 to 255", *size);
        }
        options.Width = width;
        options.Height = height;
    }
    options.Fit = Choice<TFit, 3>(arguments, "--fit", {"contain", "cover", "stretch"},
                                  {TFit::Contain, TFit::Cover, TFit::Stretch},
                                  "contain, cover or stretch", options.Fit);
    options.Scaler = Choice<TScaler, 2>(arguments, "--scaler", {"smooth", "nearest"},
                                        {TScaler::Smooth, TScaler::Nearest}, "smooth or nearest",
                                        options.Scaler);
    options.Dither = Choice<TDither, 3>(arguments, "--dither", {"none", "ordered", "diffusion"},
                                        {TDither::None, TDither::Ordered, TDither::Diffusion},
                                        "none, ordered or diffusion", options.Dither);
    if (const std::optional<std::string> colour = ValueOf(arguments, "--background")) {
        std::uint32_t value = 0;
        const char* end = colour->data() + colour->size();
        const auto [last, error] = std::from_chars(colour->data(), end, value, 16);
        if (colour->size() != 6 || error != std::errc{} || last != end) {
            BadValue("--background", "six hex digits RRGGBB", *colour);
        }
        options.Background = value;
    }
    options.Fps = IntegerOption(arguments, "--fps", picture::kMinFps, picture::kMaxFps, 0);
    return options;
}

} // namespace morvane::cli
