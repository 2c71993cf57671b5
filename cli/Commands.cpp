// The subcommands of morvane-cli, each the same document call the editor's command makes.
#include "cli/Commands.h"

#include "cli/Json.h"
#include "cli/PictureArguments.h"
#include "common/Error.h"
#include "common/Messages.h"
#include "common/Printable.h"
#include "document/Animation.h"
#include "document/FileIO.h"
#include "document/Recode.h"
#include "formats/PictureReader.h"
#include "pca/FrameRecords.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace morvane::cli {
namespace {

// Enough of a file's start to recognise any picture format by.
constexpr std::size_t kPictureStartBytes = 16;

// Only 1 takes the singular, so an empty file reads "0 frames".
std::string FramesText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

// The first record's size is the file's frame size; 0 x 0 without records.
std::pair<int, int> FrameSizeOf(std::span<const std::uint8_t> file) {
    // The callback cannot stop the walk, so every record is visited and `first` lets only the
    // first one set the size. Later frames of another size change nothing.
    std::pair<int, int> size{0, 0};
    bool first = true;
    pca::ForEachFrameRecord(file, [&](const pca::TFrameRecord& record) {
        if (first) {
            size = {record.header.width, record.header.height};
            first = false;
        }
    });
    return size;
}

// Rows are written as the walk finds them, never kept: a file of bare headers has millions.
void WriteInfoJson(const std::string& fileName, std::span<const std::uint8_t> file,
                   std::ostream& out) {
    const auto [width, height] = FrameSizeOf(file);
    out << "{\n  \"file\": " << JsonString(fileName) << ",\n  \"size\": " << file.size()
        << ",\n  \"frame_width\": " << width << ",\n  \"frame_height\": " << height
        << ",\n  \"frames\": [";
    // Counts the rows and also picks the separator. While it is 0 no row has been written, so the
    // first row follows the bracket without a comma and each later one puts the comma before
    // itself. That leaves no trailing comma, which JSON forbids, without knowing in advance which
    // row is the last.
    std::size_t number = 0;
    pca::ForEachFrameRecord(file, [&](const pca::TFrameRecord& record) {
        out << (number == 0 ? "\n" : ",\n");
        out << "    {\"number\": " << ++number << ", \"offset\": " << record.offset
            << ", \"width\": " << record.header.width << ", \"height\": " << record.header.height
            << ", \"compressed\": " << (record.header.Compressed() ? "true" : "false")
            << ", \"length\": " << record.header.dataLength
            << ", \"complete\": " << (record.complete ? "true" : "false") << "}";
    });
    // Without records the bracket closes on the same line as "[]"; otherwise the last row still
    // needs its newline.
    out << (number == 0 ? "]\n}\n" : "\n  ]\n}\n");
}

// The title texts, the widths, the alignment flags and the column indexes in FillRow all depend on
// this count and on the same order; a new column has to be added to each of them.
constexpr std::size_t kColumns = 7;
constexpr std::size_t kCellChars = 24; // a 64-bit number has at most 20 digits

// One row's cells as text in fixed buffers, so that a row costs no allocation and few calls even
// unoptimised: a file of bare headers has millions of rows.
struct TRow {
    // The cells have no terminating zero: only the first lengths[c] characters count. A row that
    // is filled again may hold leftovers of a longer text behind them, so read a cell by its
    // length.
    char cells[kColumns][kCellChars] = {};
    std::size_t lengths[kColumns] = {};

    void Set(std::size_t column, std::string_view text) {
        // A text longer than the cell is cut to its 24 characters instead of running into the next
        // cell.
        lengths[column] = std::min(text.size(), sizeof cells[column]);
        std::memcpy(cells[column], text.data(), lengths[column]);
    }
    void Set(std::size_t column, std::uint64_t number) {
        char* const first = cells[column];
        // to_chars returns a pointer just past the last digit, so its distance from the start is
        // the length: 1234 gives 4. The cell has room for the longest 64-bit number, so the
        // conversion cannot run out of space.
        lengths[column] = static_cast<std::size_t>(
            std::to_chars(first, first + sizeof cells[column], number).ptr - first);
    }
};

// Sets the text and the length of every column, so one TRow can serve for all records in turn. The
// indexes follow the order of the titles in WriteInfoTable.
void FillRow(TRow& row, std::size_t number, const pca::TFrameRecord& record) {
    row.Set(0, number);
    row.Set(1, record.offset);
    row.Set(2, static_cast<std::uint64_t>(record.header.width));
    row.Set(3, static_cast<std::uint64_t>(record.header.height));
    row.Set(4, record.header.Compressed() ? "compressed" : "raw");
    row.Set(5, static_cast<std::uint64_t>(record.header.dataLength));
    row.Set(6, record.complete ? "yes" : "no");
}

// Two walks: the first sizes the columns, the second writes the rows as it finds them.
void WriteInfoTable(const std::string& fileName, std::span<const std::uint8_t> file,
                    std::ostream& out) {
    TRow titles;
    const std::array<std::string_view, kColumns> titleTexts{"Frame", "Offset", "Width",   "Height",
                                                            "Data",  "Length", "Complete"};
    // Each width starts at its title's length and only grows, so a column of short values still
    // has room for its title.
    std::array<std::size_t, kColumns> widths{};
    for (std::size_t c = 0; c < kColumns; ++c) {
        titles.Set(c, titleTexts[c]);
        widths[c] = titleTexts[c].size();
    }
    TRow row;
    std::size_t count = 0;
    // Measures the text that FillRow makes, the same text the second walk writes. An offset of
    // 1048576 has 7 digits and widens the "Offset" column from 6 to 7.
    pca::ForEachFrameRecord(file, [&](const pca::TFrameRecord& record) {
        FillRow(row, ++count, record);
        for (std::size_t c = 0; c < kColumns; ++c) {
            widths[c] = std::max(widths[c], row.lengths[c]);
        }
    });
    const auto [width, height] = FrameSizeOf(file);
    out << "File:       " << Printable(fileName) << '\n'
        << "Size:       " << file.size() << (file.size() == 1 ? " byte\n" : " bytes\n")
        << "Frame size: " << width << " x " << height << '\n'
        << "Frames:     " << count << '\n';
    // Without records the summary lines stand alone, with no blank line and no titles.
    if (count == 0) {
        return;
    }
    // Numbers are right-aligned, words left-aligned, as people read tables of figures.
    constexpr std::array<bool, kColumns> leftAligned{false, false, false, false, true, false, true};
    // Each cell and its padding fill at most kCellChars, the gap before it two.
    char line[kColumns * (kCellChars + 2) + 1];
    // Puts a row together in `line` and passes it to the stream in one write. The buffer has 7 *
    // (24 + 2) + 1 = 183 bytes, which is enough because no cell, and so no width, goes beyond
    // kCellChars.
    const auto writeRow = [&](const TRow& cells) {
        char* end = line;
        for (std::size_t c = 0; c < kColumns; ++c) {
            const std::size_t length = cells.lengths[c];
            // An unsigned subtraction that must not go below zero: it holds because the first walk
            // raised widths[c] to at least the length of every cell written here. A length of 3 in
            // a column of width 6 gives 3 spaces.
            const std::size_t padding = widths[c] - length;
            if (c != 0) {
                std::memset(end, ' ', 2);
                end += 2;
            }
            if (!leftAligned[c]) {
                std::memset(end, ' ', padding);
                end += padding;
            }
            std::memcpy(end, cells.cells[c], length);
            end += length;
            // The padding of a left-aligned cell comes after its text and is left out in the last
            // column, where nothing follows that has to line up.
            if (leftAligned[c] && c + 1 < kColumns) {
                std::memset(end, ' ', padding);
                end += padding;
            }
        }
        // Testing `end > line` first keeps end[-1] from reading before the buffer.
        while (end > line && end[-1] == ' ') {
            --end;
        }
        *end++ = '\n';
        // The length is passed because `line` has no terminating zero.
        out.write(line, end - line);
    };
    out << '\n';
    writeRow(titles);
    // Counts afresh, since `count` already stands at the total after the first walk.
    std::size_t number = 0;
    pca::ForEachFrameRecord(file, [&](const pca::TFrameRecord& record) {
        FillRow(row, ++number, record);
        writeRow(row);
    });
}

// The table's form of a command that writes files only and prints nothing.
template <int (*Job)(const TArguments&)> int Silent(const TArguments& arguments, std::ostream&) {
    // The job is a template argument, so each instance is an ordinary function whose address fits
    // TCommand::run. The status passes through and the stream is dropped.
    return Job(arguments);
}

// Each entry gives the name, arguments, summary, accepted options, least and greatest number of
// positional arguments, function and readsPca. The entry order is also the order of the general
// help. The counts matter beyond the usage check, because the commands index `positional` without
// testing its size. pack needs 2, the output and one picture, and leaves readsPca false because
// its first argument is the file it writes.
constexpr TCommand kCommands[] = {
    {"info", "FILE.pca",
     "Show the file's size, its frame size (from frame 1) and every frame record: number,\n"
     "offset, width, height, compressed or raw, data length, and whether it lies wholly\n"
     "inside the file.",
     kOptionJson, 1, 1, &Info, true},
    {"check", "FILE.pca",
     "Check that the file is well formed: exit 0 if it is, else 1 with one line per\n"
     "problem naming the frame and the byte offset.",
     0, 1, 1, &Check, true},
    {"recode", "IN.pca OUT.pca",
     "Open IN.pca and save it as OUT.pca, compressed unless --raw is given.",
     kOptionRaw | kOptionMaxMemory, 2, 2, &Silent<Recode>, true},
    {"export", "IN.pca [DIR]",
     "Write every frame of IN.pca as pic1.bmp, pic2.bmp, ... (or pic1.png, ...) into DIR\n"
     "(default: the folder of IN.pca; created when missing), replacing files of those names.",
     kOptionFormat | kOptionMaxMemory, 1, 2, &Silent<Export>, true},
    {"animate", "IN.pca OUT",
     "Write the whole animation of IN.pca as one file, its kind from OUT's extension: .gif\n"
     "(animated GIF), .webp (animated lossless WebP) or .png (every frame side by side in a\n"
     "grid, 1-pixel white gaps, in reading order). Frames of different sizes sit at the\n"
     "top-left of the largest size, the rest white. GIF and WebP keep one frame per frame,\n"
     "a repeated one too. A GIF shows each frame for at least 2/100 s, as viewers slow\n"
     "shorter delays down; --loop 1 plays once.",
     kOptionFps | kOptionScale | kOptionLoop | kOptionMaxMemory, 2, 2, &Silent<Animate>, true},
    {"replace", "IN.pca NUMBER PICTURE OUT.pca",
     "Open IN.pca, replace frame NUMBER (counted from 1) with the BMP file PICTURE and save\n"
     "the result as OUT.pca, compressed unless --raw is given. With any of --size, --fit,\n"
     "--scaler, --background or --dither, PICTURE may be any picture pack reads (its first\n"
     "frame), made into a frame as the editor's \"Replace with picture\" makes it.",
     kOptionRaw | kReplacePictureOptions | kOptionMaxMemory, 4, 4, &Silent<Replace>, true},
    {"pack", "OUT.pca PICTURE...",
     "Make an animation of the pictures in the order given, every frame of each animated\n"
     "one in its order, and save it as OUT.pca, compressed unless --raw is given. Pictures\n"
     "are BMP, PNG, JPEG, GIF, WebP or ICO files, or clips (MP4, MOV, WebM, MKV, AVI,\n"
     "MPEG ...), recognised by their content; a clip gives its frame at every 1/fps s.",
     kOptionRaw | kPictureOptions | kOptionMaxMemory, 2, kNoLimit, &Silent<Pack>},
};

} // namespace

// Reads positional[0] unchecked, relying on the table's count of exactly one argument. The file is
// read whole before any output, so a failed read leaves `out` untouched.
int Info(const TArguments& arguments, std::ostream& out) {
    const std::string& fileName = arguments.positional[0];
    const std::vector<std::uint8_t> file = document::ReadWholeFile(fileName);
    if (arguments.json) {
        WriteInfoJson(fileName, file, out);
    } else {
        WriteInfoTable(fileName, file, out);
    }
    return 0;
}

// Problems in the file are a result and not an exception: they go to `out` and the status is 1,
// the same number Main.cpp returns for a failed job.
int Check(const TArguments& arguments, std::ostream& out) {
    const std::string& fileName = arguments.positional[0];
    const std::vector<std::uint8_t> file = document::ReadWholeFile(fileName);
    const std::vector<pca::TProblem> problems = pca::CheckFile(file);
    const std::string shownName = Printable(fileName);
    if (problems.empty()) {
        std::size_t count = 0;
        pca::ForEachFrameRecord(file, [&count](const pca::TFrameRecord&) { ++count; });
        out << shownName << ": well formed, " << FramesText(count) << '\n';
        return 0;
    }
    for (const pca::TProblem& problem : problems) {
        out << shownName << ": ";
        // A frame number of 0 or less means the problem belongs to no single frame, and the line
        // then starts with the offset.
        if (problem.frameNumber > 0) {
            out << "frame " << problem.frameNumber << ", ";
        }
        out << "offset " << problem.offset << ": " << problem.text << '\n';
    }
    return 1;
}

// Throws at the first input that is the same file as the output. It protects the inputs only if it
// is called before the output is opened for writing.
void CheckOutputIsNoInput(const std::string& output, std::span<const std::string> inputs) {
    for (const std::string& input : inputs) {
        if (document::IsSameFile(output, input)) {
            throw Error(messages::OutputIsAnInput(output, input));
        }
    }
}

// The third argument asks for compression, hence the negated --raw. MemoryLimitOption runs while
// the arguments are evaluated, so a bad --max-memory throws before the recoding begins.
int Recode(const TArguments& arguments) {
    // Open, then Save as, in one pass that never holds the whole document.
    document::RecodePcaFile(arguments.positional[0], arguments.positional[1], !arguments.raw,
                            MemoryLimitOption(arguments));
    return 0;
}

// Run calls this before the command itself, and the result is only a warning: the command still
// runs. The test for an empty `positional` guards the [0] below.
std::string PictureInputWarning(const TCommand& command, const TArguments& arguments) {
    if (!command.readsPca || arguments.positional.empty()) {
        return {};
    }
    const std::string& fileName = arguments.positional[0];
    const std::string_view format =
        picture::PictureFormatName(document::ReadFileStart(fileName, kPictureStartBytes));
    // An empty format name means no picture format was recognised; the empty string returned then
    // tells Run to print nothing.
    return format.empty() ? std::string()
                          : messages::PictureGivenForPca(fileName, std::string(format));
}

// Checks the arguments before loading the animation, so mistakes in them show without the cost of
// a load. Text that is no frame number throws TUsageError and ends with status 2, while a number
// outside the file can only be found after loading and ends with status 1.
int Replace(const TArguments& arguments) {
    const std::string& fileName = arguments.positional[0];
    const int frameNumber = ParseFrameNumber(arguments.positional[1]);
    // Any picture option asks for the picture readers; without one, the BMP reader alone.
    constexpr std::array<std::string_view, 5> kPictureOptionNames{"--size", "--fit", "--scaler",
                                                                  "--background", "--dither"};
    // Looks at whether an option was given, not at its value, so naming an option with its default
    // value also selects the picture readers.
    const bool anyPicture = std::any_of(
        kPictureOptionNames.begin(), kPictureOptionNames.end(),
        [&arguments](std::string_view name) { return arguments.values.contains(name); });
    const picture::TPictureOptions options = PictureOptionsOf(arguments);
    // OUT may be IN (Open, then Save as over it), never the picture.
    CheckOutputIsNoInput(arguments.positional[3], std::span(arguments.positional).subspan(2, 1));
    document::TAnimation animation;
    // Set before LoadPCA so that the limit is already in place while the file is loaded.
    animation.SetMemoryLimit(MemoryLimitOption(arguments));
    animation.LoadPCA(fileName);
    // The user counts from 1 and the animation from 0. With 5 frames, 1 to 5 pass and become
    // indexes 0 to 4 below, while 6 is refused; a file without frames refuses every number.
    if (frameNumber < 1 || frameNumber > animation.FrameCount()) {
        throw Error(messages::NoSuchFrame(fileName, frameNumber, animation.FrameCount()));
    }
    if (anyPicture) {
        animation.ReplaceFrameWithPicture(frameNumber - 1, arguments.positional[2], options);
    } else {
        animation.ReplaceFrameForSave(frameNumber - 1, arguments.positional[2]);
    }
    // Comes last, so a failed load or replacement throws before anything is saved. This matters
    // most when OUT is IN.
    animation.SavePCA(arguments.positional[3], !arguments.raw);
    return 0;
}

// A view of the static table, valid for the whole run of the program.
std::span<const TCommand> AllCommands() {
    return kCommands;
}

// Compares the full name, case included, so abbreviations are not found. The pointer leads into
// the static table and must not be freed.
const TCommand* FindCommand(std::string_view name) {
    for (const TCommand& command : kCommands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace morvane::cli
