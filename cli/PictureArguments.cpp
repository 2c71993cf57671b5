// Parsing of pack's picture options into the options that picture reading takes.
#include "cli/PictureArguments.h"

#include "cli/Arguments.h"

#include <array>
#include <charconv>
#include <string>
#include <system_error>

namespace morvane::cli {
namespace {

constexpr int kMaxFrameSide = 255;
constexpr int kMaxFps = 100;

struct TPictureOption {
    std::string_view name;
    std::string_view value;    // as the usage line shows it
    std::string_view expected; // what a bad value is told
    std::string_view help;
};

constexpr std::array<TPictureOption, 6> kPictureOptions{{
    {"--size", "WxH", "WxH, 1 to 255 each",
     "fit every picture to W x H pixels, 1 to 255 each (default: own size)"},
    {"--fit", "contain|cover|stretch", "contain, cover or stretch",
     "contain: all of the picture, centred on the background (default); cover: fill the\n"
     "      frame, the overflow cut evenly; stretch: fill the frame, shape not kept"},
    {"--scaler", "smooth|nearest", "smooth or nearest",
     "smooth: area average when shrinking, bilinear when growing (default); nearest: no\n"
     "      colour that the picture does not have (pixel art)"},
    {"--background", "RRGGBB", "six hex digits RRGGBB",
     "colour behind transparency and around a contained picture, hex (default FFFFFF)"},
    {"--dither", "none|ordered|diffusion", "none, ordered or diffusion",
     "onto the 16 levels per channel a PCA frame keeps: none drops the low bits (default),\n"
     "      ordered uses a 4 x 4 Bayer matrix, diffusion Floyd-Steinberg error diffusion"},
    {"--fps", "N", "a whole number from 1 to 100",
     "1 to 100: one frame every 1/N s of each animation's timeline (default: one frame\n"
     "      per input frame)"},
}};

// A whole decimal number in [low, high], or -1.
int NumberIn(std::string_view text, int low, int high) {
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || text.front() == '-' || text.front() == '+' || error != std::errc{} ||
        last != end || number < low || number > high) {
        return -1;
    }
    return number;
}

template <typename T, std::size_t N>
bool Choose(std::string_view value, const std::array<std::string_view, N>& names,
            const std::array<T, N>& choices, T& result) {
    for (std::size_t i = 0; i < N; ++i) {
        if (value == names[i]) {
            result = choices[i];
            return true;
        }
    }
    return false;
}

bool SetValue(std::string_view name, std::string_view value, picture::TPictureOptions& options) {
    using picture::TDither;
    using picture::TFit;
    using picture::TScaler;
    if (name == "--size") {
        const std::size_t x = value.find('x');
        if (x == std::string_view::npos) {
            return false;
        }
        const int width = NumberIn(value.substr(0, x), 1, kMaxFrameSide);
        const int height = NumberIn(value.substr(x + 1), 1, kMaxFrameSide);
        if (width < 0 || height < 0) {
            return false;
        }
        options.Width = width;
        options.Height = height;
        return true;
    }
    if (name == "--fit") {
        return Choose<TFit, 3>(value, {"contain", "cover", "stretch"},
                               {TFit::Contain, TFit::Cover, TFit::Stretch}, options.Fit);
    }
    if (name == "--scaler") {
        return Choose<TScaler, 2>(value, {"smooth", "nearest"}, {TScaler::Smooth, TScaler::Nearest},
                                  options.Scaler);
    }
    if (name == "--dither") {
        return Choose<TDither, 3>(value, {"none", "ordered", "diffusion"},
                                  {TDither::None, TDither::Ordered, TDither::Diffusion},
                                  options.Dither);
    }
    if (name == "--background") {
        std::uint32_t colour = 0;
        const char* end = value.data() + value.size();
        const auto [last, error] = std::from_chars(value.data(), end, colour, 16);
        if (value.size() != 6 || value.front() == '-' || value.front() == '+' ||
            error != std::errc{} || last != end) {
            return false;
        }
        options.Background = colour;
        return true;
    }
    const int fps = NumberIn(value, 1, kMaxFps);
    if (fps < 0) {
        return false;
    }
    options.Fps = fps;
    return true;
}

} // namespace

bool IsPictureOption(std::string_view name) {
    for (const TPictureOption& option : kPictureOptions) {
        if (option.name == name) {
            return true;
        }
    }
    return false;
}

void SetPictureOption(std::string_view command, std::string_view name, std::string_view value,
                      picture::TPictureOptions& options) {
    if (!SetValue(name, value, options)) {
        for (const TPictureOption& option : kPictureOptions) {
            if (option.name == name) {
                throw TUsageError(std::string(command) + ": bad value '" + std::string(value) +
                                  "' for " + std::string(name) + " (" +
                                  std::string(option.expected) + " expected)");
            }
        }
    }
}

void WritePictureOptionsHelp(std::ostream& out) {
    for (const TPictureOption& option : kPictureOptions) {
        out << "  " << option.name << ' ' << option.value << '\n'
            << "      " << option.help << '\n';
    }
}

} // namespace morvane::cli
