// morvane-cli: picks the subcommand, runs it, and turns failures into one stderr line and a status.
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "common/Messages.h"
#include "common/Printable.h"
#include "common/Version.h"

#include <exception>
#include <iostream>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::cli {
namespace {

constexpr int kFailure = 1;
constexpr int kUsageFailure = 2;

void WriteGeneralHelp(std::ostream& out) {
    out << messages::CliUsage() << '\n' << messages::CliHelpIntro();
    for (const TCommand& command : AllCommands()) {
        out << "  " << Synopsis(command) << '\n';
    }
    out << messages::CliHelpOutro();
}

int UsageFailure(const std::string& reason, const std::string& usage) {
    std::cerr << "morvane-cli: " << Printable(reason) << '\n' << usage << '\n';
    return kUsageFailure;
}

int Run(std::span<const std::string> arguments) {
    if (arguments.empty()) {
        return UsageFailure(messages::NoCommandGiven(), messages::CliUsage());
    }
    const std::string& name = arguments.front();
    if (name == "--help" || name == "-h" || (name == "help" && arguments.size() == 1)) {
        WriteGeneralHelp(std::cout);
        return 0;
    }
    if (name == "help") {
        const TCommand* described = arguments.size() == 2 ? FindCommand(arguments[1]) : nullptr;
        if (described == nullptr) {
            return UsageFailure(arguments.size() == 2
                                    ? messages::HelpUnknownCommand(arguments[1])
                                    : messages::HelpWrongArgumentCount(arguments.size() - 1),
                                messages::CliHelpUsage());
        }
        WriteHelp(*described, std::cout);
        return 0;
    }
    if (name == "--version") {
        std::cout << "morvane-cli " << kVersion << '\n';
        return 0;
    }
    const TCommand* command = FindCommand(name);
    if (command == nullptr) {
        return UsageFailure(messages::UnknownCommand(name), messages::CliUsage());
    }
    try {
        const TArguments parsed = ParseArguments(*command, arguments.subspan(1));
        if (parsed.help) {
            WriteHelp(*command, std::cout);
            return 0;
        }
        // A picture given where a PCA file is read: said once, then read as PCA records.
        if (const std::string warning = PictureInputWarning(*command, parsed); !warning.empty()) {
            std::cerr << "morvane-cli: " << Printable(warning) << '\n';
        }
        return command->run(parsed, std::cout);
    } catch (const TUsageError& error) {
        return UsageFailure(error.what(), UsageLine(*command));
    } catch (const std::bad_alloc&) {
        // The libraries let allocation failures pass: the user's text is given here only.
        std::cerr << "morvane-cli: " << messages::OutOfMemory() << '\n';
    } catch (const std::length_error&) {
        std::cerr << "morvane-cli: " << messages::OutOfMemory() << '\n';
    } catch (const std::exception& error) {
        // Error texts carry no full stop: the editor's error box adds it, a terminal line does not.
        // File names in it may hold control characters: one line, nothing raw to the terminal.
        std::cerr << "morvane-cli: " << Printable(error.what()) << '\n';
    }
    return kFailure;
}

} // namespace
} // namespace morvane::cli

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    int status = morvane::cli::Run(arguments);
    // A full disk or closed pipe on stdout must not pass for success.
    std::cout.flush();
    if (!std::cout && status == 0) {
        std::cerr << "morvane-cli: " << morvane::messages::StreamWriteError() << '\n';
        status = 1;
    }
    return status;
}
