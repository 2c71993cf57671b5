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
constexpr std::string_view kGeneralUsage = "usage: morvane-cli COMMAND [OPTIONS] ARGUMENTS";

void WriteGeneralHelp(std::ostream& out) {
    out << kGeneralUsage << "\n"
        << "The editor's jobs on PCA animation files, without the window.\n\nCommands:\n";
    for (const TCommand& command : AllCommands()) {
        out << "  " << Synopsis(command) << '\n';
    }
    out << "\nFrame numbers count from 1. 'morvane-cli COMMAND --help' describes one command;\n"
        << "'morvane-cli --version' prints the version.\n";
}

int UsageFailure(const std::string& reason, std::string_view usage) {
    std::cerr << "morvane-cli: " << Printable(reason) << '\n' << usage << '\n';
    return kUsageFailure;
}

int Run(std::span<const std::string> arguments) {
    if (arguments.empty()) {
        return UsageFailure("no command given", kGeneralUsage);
    }
    const std::string& name = arguments.front();
    if (name == "--help") {
        WriteGeneralHelp(std::cout);
        return 0;
    }
    if (name == "--version") {
        std::cout << "morvane-cli " << kVersion << '\n';
        return 0;
    }
    const TCommand* command = FindCommand(name);
    if (command == nullptr) {
        return UsageFailure((name.starts_with('-') ? "unknown option " : "unknown command ") + name,
                            kGeneralUsage);
    }
    try {
        const TArguments parsed = ParseArguments(*command, arguments.subspan(1));
        if (parsed.help) {
            WriteHelp(*command, std::cout);
            return 0;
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
