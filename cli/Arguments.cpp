// Parsing of one command line into options and positional arguments, and the help texts.
#include "cli/Arguments.h"

#include "common/Messages.h"
#include "document/MemoryLimit.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace morvane::cli {
namespace {

// Turns a command's arguments into flags, option values and positional arguments, and writes its
// help from the same option table. A command's option bits select the table rows it accepts, both
// when parsing and in the help. ParseArguments stores option values as unchecked text; the
// functions after it convert that text when a command asks for it, so a bad value is reported only
// then. Each mistake by the user leaves as a TUsageError.
struct TOptionName {
    unsigned bit;
    std::string_view name;
    std::string_view help;
    std::string_view value = {}; // what the value looks like; empty for a flag
};

// Row order is the order in the synopsis and the help. "--fps" has two rows with different bits
// and help texts; a command should set only one of them, or its help lists the option twice. A new
// option with a value is parsed through its row alone, while a new flag also needs a branch in
// ParseArguments.
constexpr TOptionName kOptionNames[] = {
    {kOptionRaw, "--raw", "write raw frames (default: compressed, as the editor's Compress box)"},
    {kOptionJson, "--json", "print one JSON object instead of the table"},
    {kOptionFormat, "--format", "the frame files' format: bmp (the default) or png", "bmp|png"},
    {kOptionFps, "--fps", "frames per second, 1 to 100 (default 10)", "N"},
    {kOptionScale, "--scale", "enlarge every pixel to N x N, 1 to 16 (default 1)", "N"},
    {kOptionLoop, "--loop", "play N times, 0 to 65535 (default 0: forever)", "N"},
    {kOptionSize, "--size", "fit every picture to W x H pixels, 1 to 255 each (default: own size)",
     "WxH"},
    {kOptionFit, "--fit",
     "contain: whole, centred on the background (default); cover: fill, overflow cut evenly; "
     "stretch",
     "contain|cover|stretch"},
    {kOptionScaler, "--scaler",
     "smooth: area average shrinking, bilinear growing (default); nearest: pixel art",
     "smooth|nearest"},
    {kOptionBackground, "--background",
     "colour behind transparency and around a contained picture (default FFFFFF)", "RRGGBB"},
    {kOptionDither, "--dither",
     "onto 16 levels per channel: drop the low bits (default), 4 x 4 Bayer, Floyd-Steinberg",
     "none|ordered|diffusion"},
    {kOptionTimeline, "--fps",
     "1 to 100: a frame every 1/N s of each animation (default: one per input frame; "
     "10 for a clip)",
     "N"},
    {kOptionStart, "--start", "where clips begin: seconds (2.5) or MM:SS.s (default 0)", "TIME"},
    {kOptionDuration, "--duration", "how much of each clip: seconds or MM:SS.s (default: all)",
     "TIME"},
    {kOptionMaxMemory, "--max-memory",
     "refuse a file whose frames need more memory (default 4G, or MORVANE_MAX_MEMORY)", "SIZE"},
};

// Gives "--fps N" for an option with a value and "--raw" for a flag. WriteHelp both measures and
// prints this text, so the columns agree.
std::string OptionText(const TOptionName& option) {
    return std::string(option.name) + (option.value.empty() ? "" : " ") + std::string(option.value);
}

// Finds the row of an option that takes a value and that this command accepts, or null. Flags also
// give null, as do options of other commands, which ParseArguments then reports as unknown.
// Testing the bit also picks the right one of the two "--fps" rows.
const TOptionName* ValueOption(const TCommand& command, std::string_view name) {
    for (const TOptionName& option : kOptionNames) {
        if (!option.value.empty() && option.name == name && (command.options & option.bit) != 0) {
            return &option;
        }
    }
    return nullptr;
}

} // namespace

std::string Synopsis(const TCommand& command) {
    // Built from the option table, so that no option a command takes is left out.
    std::string text(command.name);
    for (const TOptionName& option : kOptionNames) {
        if ((command.options & option.bit) != 0) {
            text += " [" + OptionText(option) + "]";
        }
    }
    return text + " " + std::string(command.arguments);
}

std::string UsageLine(const TCommand& command) {
    return messages::CommandUsage(Synopsis(command));
}

void WriteHelp(const TCommand& command, std::ostream& out) {
    out << UsageLine(command) << '\n' << command.summary << '\n' << "Options:\n";
    constexpr std::string_view kHelpOption = "--help, -h";
    // The column is the widest option text plus two spaces. "--max-memory SIZE" has 17 characters,
    // so the help texts start 19 after the indent and "--raw" gets 14 spaces. Both loops must
    // select the same rows: a text not measured here could make the unsigned column - text.size()
    // wrap to a huge padding.
    std::size_t column = kHelpOption.size() + 2;
    for (const TOptionName& option : kOptionNames) {
        if ((command.options & option.bit) != 0) {
            column = std::max(column, OptionText(option).size() + 2);
        }
    }
    for (const TOptionName& option : kOptionNames) {
        if ((command.options & option.bit) != 0) {
            const std::string text = OptionText(option);
            out << "  " << text << std::string(column - text.size(), ' ') << option.help << '\n';
        }
    }
    out << "  " << kHelpOption << std::string(column - kHelpOption.size(), ' ')
        << "show this help\n";
}

// Reads all arguments before reporting anything, remembering the first unknown option, so that a
// help request anywhere outside an option's value wins over mistakes. Options and positional
// arguments may be mixed, and a repeated option keeps its last value.
TArguments ParseArguments(const TCommand& command, std::span<const std::string> arguments) {
    TArguments result;
    std::string badOption;
    std::string missingValue;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Without a '=', find gives npos and the name is the whole argument. "--scale=4" gives
        // "--scale" here and the value "4" below.
        const std::string_view name = std::string_view(argument).substr(0, argument.find('='));
        const TOptionName* valueOption = optionsEnded ? nullptr : ValueOption(command, name);
        // A lone "-" is a file name, as in most tools; anything else with a dash is an option.
        if (valueOption != nullptr) {
            // A '=' with nothing after it counts as a value, the empty text, which IntegerOption
            // later refuses.
            if (name.size() < argument.size()) {
                result.values[std::string(name)] = argument.substr(name.size() + 1);
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken whatever it looks like, even with a leading dash, and
                // the increment keeps the loop from reading it again.
                result.values[std::string(name)] = arguments[++i];
            } else if (missingValue.empty()) {
                missingValue = argument;
            }
        } else if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            result.positional.push_back(argument);
        } else if (argument == "--") {
            // From here on everything is positional, so a file whose name starts with a dash can
            // be given.
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            // Flags are compared with the whole argument, so "--raw=1" is an unknown option.
            result.help = true;
        } else if (argument == "--raw" && (command.options & kOptionRaw) != 0) {
            result.raw = true;
        } else if (argument == "--json" && (command.options & kOptionJson) != 0) {
            result.json = true;
        } else if (badOption.empty()) {
            badOption = argument;
        }
    }
    // Returns before the checks below, so help needs no valid command line; the positional count
    // may then be out of the command's range.
    if (result.help) {
        return result;
    }
    if (!badOption.empty()) {
        throw TUsageError(messages::UnknownOption(std::string(command.name), badOption));
    }
    if (!missingValue.empty()) {
        throw TUsageError(messages::OptionNeedsValue(std::string(command.name), missingValue));
    }
    const std::size_t count = result.positional.size();
    if (count < command.minPositional || count > command.maxPositional) {
        throw TUsageError(messages::WrongArgumentCount(
            std::string(command.name),
            messages::ExpectedArguments(command.minPositional, command.maxPositional,
                                        command.maxPositional == kNoLimit),
            count));
    }
    return result;
}

// Accepts 0 up to the largest int and throws otherwise; whether the file has such a frame is not
// checked here.
int ParseFrameNumber(std::string_view text) {
    int number = 0;
    const char* end = text.data() + text.size();
    // Parsing stops at the first character that is no digit, so last must reach the end: "12a" is
    // refused. A number too large for int sets error. "-0" would parse as 0, hence the separate
    // test for a minus.
    const auto [last, error] = std::from_chars(text.data(), end, number);
    // from_chars takes a leading minus; a frame number is digits only.
    if (text.empty() || text.front() == '-' || error != std::errc{} || last != end) {
        throw TUsageError(messages::BadFrameNumber(std::string(text)));
    }
    return number;
}

// Returns fallback as it is when the option is absent, without holding it to min and max, so a
// caller can pass a value outside the range to tell that case apart.
int IntegerOption(const TArguments& arguments, std::string_view name, int min, int max,
                  int fallback) {
    const auto found = arguments.values.find(name);
    if (found == arguments.values.end()) {
        return fallback;
    }
    const std::string& text = found->second;
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, number);
    // The limits are inclusive. With 1 to 100, "0" and "101" fail on range, and "2.5" fails
    // because parsing stops at the point.
    if (text.empty() || error != std::errc{} || last != end || number < min || number > max) {
        throw TUsageError(messages::BadOptionValue(std::string(name),
                                                   messages::WholeNumberValues(min, max), text));
    }
    return number;
}

// The default is asked for only when the option is absent. An option that cannot be read is an
// error and never falls back to the default.
std::uint64_t MemoryLimitOption(const TArguments& arguments) {
    const auto found = arguments.values.find("--max-memory");
    if (found == arguments.values.end()) {
        return document::DefaultMemoryLimit();
    }
    if (const auto size = document::ParseMemorySize(found->second)) {
        return *size;
    }
    throw TUsageError(
        messages::BadOptionValue("--max-memory", messages::MemorySizeValues(), found->second));
}

} // namespace morvane::cli
