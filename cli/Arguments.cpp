// Parsing of one command line into options and positional arguments, and the help texts.
#include "cli/Arguments.h"

#include "cli/PictureArguments.h"

#include <charconv>
#include <system_error>

namespace morvane::cli {
namespace {

struct TOptionName {
    unsigned bit;
    std::string_view name;
    std::string_view help;
};

constexpr TOptionName kOptionNames[] = {
    {kOptionRaw, "--raw", "write raw frames (default: compressed, as the editor's Compress box)"},
    {kOptionJson, "--json", "print one JSON object instead of the table"},
};

std::string CountText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

std::string ExpectedCount(const TCommand& command) {
    if (command.maxPositional == kNoLimit) {
        return "at least " + CountText(command.minPositional);
    }
    if (command.minPositional == command.maxPositional) {
        return CountText(command.minPositional);
    }
    return std::to_string(command.minPositional) + " or " + CountText(command.maxPositional);
}

} // namespace

std::string UsageLine(const TCommand& command) {
    return "usage: morvane-cli " + std::string(command.synopsis);
}

void WriteHelp(const TCommand& command, std::ostream& out) {
    out << UsageLine(command) << '\n' << command.summary << '\n' << "Options:\n";
    for (const TOptionName& option : kOptionNames) {
        if ((command.options & option.bit) != 0) {
            out << "  " << option.name << std::string(8 - option.name.size(), ' ') << option.help
                << '\n';
        }
    }
    if ((command.options & kOptionPicture) != 0) {
        WritePictureOptionsHelp(out);
    }
    out << "  --help  show this help\n";
}

TArguments ParseArguments(const TCommand& command, std::span<const std::string> arguments) {
    TArguments result;
    std::string badOption;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" is a file name, as in most tools; anything else with a dash is an option.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            result.positional.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help") {
            result.help = true;
        } else if (argument == "--raw" && (command.options & kOptionRaw) != 0) {
            result.raw = true;
        } else if (argument == "--json" && (command.options & kOptionJson) != 0) {
            result.json = true;
        } else if ((command.options & kOptionPicture) != 0 && IsPictureOption(argument)) {
            if (i + 1 == arguments.size()) {
                throw TUsageError(std::string(command.name) + ": " + argument + " needs a value");
            }
            SetPictureOption(command.name, argument, arguments[++i], result.pictures);
        } else if (badOption.empty()) {
            badOption = argument;
        }
    }
    if (result.help) {
        return result;
    }
    if (!badOption.empty()) {
        throw TUsageError(std::string(command.name) + ": unknown option " + badOption);
    }
    const std::size_t count = result.positional.size();
    if (count < command.minPositional || count > command.maxPositional) {
        throw TUsageError(std::string(command.name) + ": expected " + ExpectedCount(command) +
                          ", got " + std::to_string(count));
    }
    return result;
}

int ParseFrameNumber(std::string_view text) {
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, number);
    // from_chars takes a leading minus; a frame number is digits only.
    if (text.empty() || text.front() == '-' || error != std::errc{} || last != end) {
        throw TUsageError("bad frame number '" + std::string(text) + "'");
    }
    return number;
}

} // namespace morvane::cli
