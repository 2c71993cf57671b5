// The subcommands of morvane-cli: each parses its arguments, then makes the editor's call.
#pragma once

#include "cli/Arguments.h"

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace morvane::cli {

// Each returns the exit status and throws Error when the job fails; nothing is written then.
// Only the commands that report take the output stream.

// info [--json] FILE.pca: the file's frame records as a table or one JSON object.
int Info(const TArguments& arguments, std::ostream& out);
// check FILE.pca: 0 when the file is well formed, else 1 with one line per problem.
int Check(const TArguments& arguments, std::ostream& out);
// recode [--raw] IN.pca OUT.pca: "Open" then "Save as".
int Recode(const TArguments& arguments);
// export [--format bmp|png] IN.pca [DIR]: "Open" then "Save all", into DIR (made when missing)
// or beside IN.pca.
int Export(const TArguments& arguments);
// animate [--fps N] [--scale N] [--loop N] IN.pca OUT: the whole animation as one GIF, WebP or
// PNG contact sheet.
int Animate(const TArguments& arguments);
// replace [--raw] [picture options] IN.pca NUMBER PICTURE OUT.pca: "Open", "Replace selected"
// (with picture options: "Replace with picture"), "Save as".
int Replace(const TArguments& arguments);
// pack [--raw] OUT.pca PICTURE...: a new animation of the pictures, saved.
int Pack(const TArguments& arguments);

// A command's output may be none of its inputs under any name (a hard or symbolic link, another
// spelling of the path): writing it would lose the input. Throws Error naming both.
void CheckOutputIsNoInput(const std::string& output, std::span<const std::string> inputs);

// The warning for a picture given as the PCA file that `command` reads; empty when it is none.
std::string PictureInputWarning(const TCommand& command, const TArguments& arguments);

// Every subcommand, in the order the general help lists them.
std::span<const TCommand> AllCommands();
// The subcommand called `name`, or null.
const TCommand* FindCommand(std::string_view name);

} // namespace morvane::cli
