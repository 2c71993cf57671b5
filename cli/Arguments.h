// The subcommand table and the parsing of one command line into a command's arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::cli {

// A command line that does not fit its command: main prints the reason and the command's usage
// line on stderr and exits with status 2.
class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The options a command accepts, as bits of TCommand::options.
inline constexpr unsigned kOptionRaw = 1;
inline constexpr unsigned kOptionJson = 2;
// Options that take a value, given as "--fps 12" or "--fps=12".
inline constexpr unsigned kOptionFormat = 4;
inline constexpr unsigned kOptionFps = 8;
inline constexpr unsigned kOptionScale = 16;
inline constexpr unsigned kOptionLoop = 32;
// pack's picture options (cli/PictureArguments.h turns them into picture options).
inline constexpr unsigned kOptionSize = 64;
inline constexpr unsigned kOptionFit = 128;
inline constexpr unsigned kOptionScaler = 256;
inline constexpr unsigned kOptionBackground = 512;
inline constexpr unsigned kOptionDither = 1024;
inline constexpr unsigned kOptionTimeline = 2048; // pack's --fps: samples of the timeline
inline constexpr unsigned kOptionMaxMemory = 4096;
inline constexpr unsigned kOptionStart = 8192;
inline constexpr unsigned kOptionDuration = 16384;
inline constexpr unsigned kPictureOptions = kOptionSize | kOptionFit | kOptionScaler |
                                            kOptionBackground | kOptionDither | kOptionTimeline |
                                            kOptionStart | kOptionDuration;
// replace's picture options: how one picture becomes a frame, without a timeline.
inline constexpr unsigned kReplacePictureOptions =
    kOptionSize | kOptionFit | kOptionScaler | kOptionBackground | kOptionDither;

struct TArguments {
    std::vector<std::string> positional;
    bool raw = false;
    bool json = false;
    bool help = false;
    // The value of each value option given, by its name with the dashes ("--fps"); the last wins.
    std::map<std::string, std::string, std::less<>> values;
};

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

struct TCommand {
    std::string_view name;
    std::string_view arguments; // the positional arguments of the usage line, after the options
    std::string_view summary;   // one sentence for --help
    unsigned options = 0;
    std::size_t minPositional = 0;
    std::size_t maxPositional = 0;
    // Returns the exit status; throws Error when the job fails, TUsageError for a bad argument.
    int (*run)(const TArguments& arguments, std::ostream& out) = nullptr;
    bool readsPca = false; // the first positional argument is a PCA file to read
};

// The command, every option it takes and its arguments, as the usage line shows them:
// "export [--format bmp|png] [--max-memory SIZE] IN.pca [DIR]".
std::string Synopsis(const TCommand& command);

// "usage: morvane-cli " + Synopsis(command).
std::string UsageLine(const TCommand& command);

// Writes the usage line, the summary and the options of `command`.
void WriteHelp(const TCommand& command, std::ostream& out);

// Splits `arguments` (everything after the command name) into options and positional
// arguments; "--" ends the options. Throws TUsageError for an option the command does not take
// or a wrong number of positional arguments, except that --help anywhere wins over both.
TArguments ParseArguments(const TCommand& command, std::span<const std::string> arguments);

// A 1-based frame number: decimal digits only. Throws TUsageError for anything else.
int ParseFrameNumber(std::string_view text);

// The value of option `name` as a whole number from min to max, or `fallback` when it was not
// given. Throws TUsageError for anything else.
int IntegerOption(const TArguments& arguments, std::string_view name, int min, int max,
                  int fallback);

// The value of --max-memory as a number of bytes, or the document's default when it was not
// given. Throws TUsageError for anything but a size above 0, and the document's Error for a
// MORVANE_MAX_MEMORY that holds no such size.
std::uint64_t MemoryLimitOption(const TArguments& arguments);

} // namespace morvane::cli
