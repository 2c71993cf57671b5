// Parsing of pack's picture options into the options that picture reading takes.
#include "cli/PictureArguments.h"

#include "common/Messages.h"
#include "image/AnimationOptions.h"
#include "image/FrameImage.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

namespace morvane::cli {
namespace {

// Turns the text values collected by ParseArguments into typed picture options. PictureOptionsOf
// starts from default options and overwrites those the user gave, looking each one up by its
// dashed name. The small parsers report bad text as -1 or false, and their callers turn that into
// a TUsageError through BadValue, which Run answers with the usage line and status 2. Nothing is
// shared between calls, and the first bad option ends the parsing.
constexpr long long kMillisecondsPerSecond = 1000;
constexpr long long kSecondsPerMinute = 60;
// Longer than any clip a phone animation is cut from; keeps the milliseconds far from overflow.
constexpr long long kMaxTimeMs = 100LL * 3600 * kMillisecondsPerSecond;

// The value of option `name`, if given.
std::optional<std::string> ValueOf(const TArguments& arguments, std::string_view name) {
    // The map's std::less<> comparison allows a search by string_view without building a string
    // first.
    const auto found = arguments.values.find(name);
    if (found == arguments.values.end()) {
        return std::nullopt;
    }
    return found->second;
}

[[noreturn]] void BadValue(std::string_view name, const std::string& expected,
                           const std::string& value) {
    // Always throws, which is why Choice can end with a call to this function and no return value.
    throw TUsageError(messages::BadOptionValue(std::string(name), expected, value));
}

// One of `names`, as the matching entry of `choices`; `fallback` when the option is not given.
template <typename T, std::size_t N>
T Choice(const TArguments& arguments, std::string_view name,
         const std::array<std::string_view, N>& names, const std::array<T, N>& choices,
         const std::string& expected, T fallback) {
    const std::optional<std::string> value = ValueOf(arguments, name);
    if (!value) {
        return fallback;
    }
    // names[i] belongs to choices[i], so both arrays must keep the same order. The match is exact:
    // "cover" is found, "Cover" is not.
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
    // from_chars stops at the first character that is no digit, so "12a" is caught by `last !=
    // end`. A number too large for int is caught by `error`, and 0 by the lower bound.
    if (text.empty() || text.front() == '-' || error != std::errc{} || last != end || number < 1 ||
        number > picture::kMaxSide) {
        return -1;
    }
    return number;
}

// Digits only, into `number`; false for anything else.
bool Digits(std::string_view text, long long& number) {
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, number);
    // from_chars would accept a minus sign by itself, so signs are refused here. An empty text is
    // false too, which makes ":30" and "2." invalid times.
    return !text.empty() && text.front() != '-' && text.front() != '+' && error == std::errc{} &&
           last == end;
}

// A time as seconds with up to three decimals ("2.5") or MM:SS.s ("1:02.5"), in milliseconds;
// -1 otherwise.
long long TimeMs(std::string_view text) {
    long long minutes = 0;
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        if (!Digits(text.substr(0, colon), minutes)) {
            return -1;
        }
        // Only the seconds part stays in `text`, so both notations share the parsing below.
        text = text.substr(colon + 1);
        // After the minutes, two digits of seconds below 60.
        if (text.size() < 2 || text.substr(0, 2) >= "60" || (text.size() > 2 && text[2] != '.')) {
            return -1;
        }
    }
    // Without a point this is npos, and substr(0, npos) then takes the whole text as seconds.
    const std::size_t point = text.find('.');
    long long seconds = 0;
    // ".5" is half a second.
    if (point != 0 && !Digits(text.substr(0, point), seconds)) {
        return -1;
    }
    long long fraction = 0;
    if (point != std::string_view::npos) {
        const std::string_view decimals = text.substr(point + 1);
        if (decimals.size() > 3 || !Digits(decimals, fraction)) {
            return -1;
        }
        // Scales the decimals to thousandths by their number of digits: "5" becomes 500, while
        // "05" is read as 5 and becomes 50.
        for (std::size_t i = decimals.size(); i < 3; ++i) {
            fraction *= 10;
        }
    }
    // Limits both parts before they are multiplied. At the limit of 360000000, minutes * 60 * 1000
    // is about 2.2e13 and fits in 64 bits; unlimited digits could overflow.
    if (minutes > kMaxTimeMs || seconds > kMaxTimeMs) {
        return -1;
    }
    // For "1:02.5" this is (1 * 60 + 2) * 1000 + 500 = 62500.
    const long long ms =
        (minutes * kSecondsPerMinute + seconds) * kMillisecondsPerSecond + fraction;
    return ms > kMaxTimeMs ? -1 : ms;
}

// --start or --duration; `fallback` when not given.
long long TimeOption(const TArguments& arguments, std::string_view name, bool zeroAllowed,
                     long long fallback) {
    const std::optional<std::string> value = ValueOf(arguments, name);
    if (!value) {
        return fallback;
    }
    const long long ms = TimeMs(*value);
    // A negative result marks unreadable or too long a time. Zero is a valid start but not a valid
    // duration.
    if (ms < 0 || (ms == 0 && !zeroAllowed)) {
        BadValue(name, messages::TimeValues(zeroAllowed), *value);
    }
    return ms;
}

} // namespace

picture::TPictureOptions PictureOptionsOf(const TArguments& arguments) {
    using picture::TDither;
    using picture::TFit;
    using picture::TScaler;
    // The defaults set here double as the fallbacks passed below, so an option that was not given
    // keeps its default.
    picture::TPictureOptions options;
    if (const std::optional<std::string> size = ValueOf(arguments, "--size")) {
        // Splits at the first 'x': "64x48" gives 64 and 48. In "64x48x2" the second part is
        // "48x2", which Side refuses, and a missing side is an empty text, refused as well.
        const std::size_t x = size->find('x');
        const int width = x == std::string::npos ? -1 : Side(std::string_view(*size).substr(0, x));
        const int height =
            x == std::string::npos ? -1 : Side(std::string_view(*size).substr(x + 1));
        if (width < 0 || height < 0) {
            BadValue("--size", messages::SizeValues(), *size);
        }
        options.Width = width;
        options.Height = height;
    }
    options.Fit = Choice<TFit, 3>(arguments, "--fit", {"contain", "cover", "stretch"},
                                  {TFit::Contain, TFit::Cover, TFit::Stretch},
                                  messages::FitValues(), options.Fit);
    options.Scaler = Choice<TScaler, 2>(arguments, "--scaler", {"smooth", "nearest"},
                                        {TScaler::Smooth, TScaler::Nearest},
                                        messages::ScalerValues(), options.Scaler);
    options.Dither = Choice<TDither, 3>(arguments, "--dither", {"none", "ordered", "diffusion"},
                                        {TDither::None, TDither::Ordered, TDither::Diffusion},
                                        messages::DitherValues(), options.Dither);
    if (const std::optional<std::string> colour = ValueOf(arguments, "--background")) {
        std::uint32_t value = 0;
        const char* end = colour->data() + colour->size();
        const auto [last, error] = std::from_chars(colour->data(), end, value, 16);
        // Exactly six hexadecimal digits in either case: "ff8000" gives 0xff8000. The length test
        // refuses short forms such as "f80", and a leading "#" or "0x" stops the conversion early.
        if (colour->size() != 6 || error != std::errc{} || last != end) {
            BadValue("--background", messages::BackgroundValues(), *colour);
        }
        options.Background = value;
    }
    // Falls back to 0 when --fps is absent, not to the default in `options` as the other options
    // do.
    options.Fps = IntegerOption(arguments, "--fps", picture::kMinFps, picture::kMaxFps, 0);
    options.StartMs = TimeOption(arguments, "--start", true, options.StartMs);
    options.DurationMs = TimeOption(arguments, "--duration", false, options.DurationMs);
    return options;
}

} // namespace morvane::cli
