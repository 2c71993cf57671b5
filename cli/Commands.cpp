// The subcommands of morvane-cli, each the same document call the editor's command makes.
#include "cli/Commands.h"

#include "cli/Json.h"
#include "common/Error.h"
#include "common/Messages.h"
#include "document/Animation.h"
#include "document/FileIO.h"
#include "document/Recode.h"
#include "pca/FrameRecords.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane::cli {
namespace {

std::string FramesText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

void WriteInfoJson(const std::string& fileName, std::size_t size,
                   const std::vector<pca::TFrameRecord>& records, std::ostream& out) {
    const int width = records.empty() ? 0 : records.front().header.width;
    const int height = records.empty() ? 0 : records.front().header.height;
    out << "{\n  \"file\": " << JsonString(fileName) << ",\n  \"size\": " << size
        << ",\n  \"frame_width\": " << width << ",\n  \"frame_height\": " << height
        << ",\n  \"frames\": [";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const pca::TFrameRecord& record = records[i];
        out << (i == 0 ? "\n" : ",\n") << "    {\"number\": " << i + 1
            << ", \"offset\": " << record.offset << ", \"width\": " << record.header.width
            << ", \"height\": " << record.header.height
            << ", \"compressed\": " << (record.header.Compressed() ? "true" : "false")
            << ", \"length\": " << record.header.dataLength
            << ", \"complete\": " << (record.complete ? "true" : "false") << "}";
    }
    out << (records.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

void WriteInfoTable(const std::string& fileName, std::size_t size,
                    const std::vector<pca::TFrameRecord>& records, std::ostream& out) {
    const int width = records.empty() ? 0 : records.front().header.width;
    const int height = records.empty() ? 0 : records.front().header.height;
    out << "File:       " << fileName << '\n'
        << "Size:       " << size << " bytes\n"
        << "Frame size: " << width << " x " << height << '\n'
        << "Frames:     " << records.size() << '\n';
    if (records.empty()) {
        return;
    }
    constexpr std::size_t kColumns = 7;
    const std::array<std::string, kColumns> titles{"Frame", "Offset", "Width",   "Height",
                                                   "Data",  "Length", "Complete"};
    // Numbers are right-aligned, words left-aligned, as people read tables of figures.
    constexpr std::array<bool, kColumns> leftAligned{false, false, false, false, true, false, true};
    std::vector<std::array<std::string, kColumns>> rows;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const pca::TFrameRecord& record = records[i];
        rows.push_back({std::to_string(i + 1), std::to_string(record.offset),
                        std::to_string(record.header.width), std::to_string(record.header.height),
                        record.header.Compressed() ? "compressed" : "raw",
                        std::to_string(record.header.dataLength), record.complete ? "yes" : "no"});
    }
    std::array<std::size_t, kColumns> widths{};
    for (std::size_t c = 0; c < kColumns; ++c) {
        widths[c] = titles[c].size();
        for (const auto& row : rows) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    const auto writeRow = [&](const std::array<std::string, kColumns>& row) {
        std::string line;
        for (std::size_t c = 0; c < kColumns; ++c) {
            const std::string padding(widths[c] - row[c].size(), ' ');
            line += c == 0 ? "" : "  ";
            line += leftAligned[c] ? row[c] + padding : padding + row[c];
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    };
    out << '\n';
    writeRow(titles);
    for (const auto& row : rows) {
        writeRow(row);
    }
}

// The table's form of a command that writes files only and prints nothing.
template <int (*Job)(const TArguments&)> int Silent(const TArguments& arguments, std::ostream&) {
    return Job(arguments);
}

constexpr TCommand kCommands[] = {
    {"info", "info [--json] FILE.pca",
     "Show the file's size, its frame size (from frame 1) and every frame record: number,\n"
     "offset, width, height, compressed or raw, data length, and whether it lies wholly\n"
     "inside the file.",
     kOptionJson, 1, 1, &Info},
    {"check", "check FILE.pca",
     "Check that the file is well formed: exit 0 if it is, else 1 with one line per\n"
     "problem naming the frame and the byte offset.",
     0, 1, 1, &Check},
    {"recode", "recode [--raw] IN.pca OUT.pca",
     "Open IN.pca and save it as OUT.pca, compressed unless --raw is given.", kOptionRaw, 2, 2,
     &Silent<Recode>},
    {"export", "export [--format bmp|png] IN.pca [DIR]",
     "Write every frame of IN.pca as pic1.bmp, pic2.bmp, ... (or pic1.png, ...) into DIR\n"
     "(default: the folder of IN.pca; created when missing), replacing files of those names.",
     kOptionFormat, 1, 2, &Silent<Export>},
    {"animate", "animate [--fps N] [--scale N] [--loop N] IN.pca OUT",
     "Write the whole animation of IN.pca as one file, its kind from OUT's extension: .gif\n"
     "(animated GIF), .webp (animated lossless WebP) or .png (every frame side by side in a\n"
     "grid, 1-pixel white gaps, in reading order). Frames of different sizes sit at the\n"
     "top-left of the largest size, the rest white.",
     kOptionFps | kOptionScale | kOptionLoop, 2, 2, &Silent<Animate>},
    {"replace", "replace [--raw] IN.pca NUMBER PICTURE OUT.pca",
     "Open IN.pca, replace frame NUMBER (counted from 1) with the BMP file PICTURE and save\n"
     "the result as OUT.pca, compressed unless --raw is given.",
     kOptionRaw, 4, 4, &Silent<Replace>},
    {"pack", "pack [--raw] OUT.pca PICTURE...",
     "Make an animation of the BMP files in the order given and save it as OUT.pca,\n"
     "compressed unless --raw is given.",
     kOptionRaw, 2, kNoLimit, &Silent<Pack>},
};

} // namespace

int Info(const TArguments& arguments, std::ostream& out) {
    const std::string& fileName = arguments.positional[0];
    const std::vector<std::uint8_t> file = document::ReadWholeFile(fileName);
    const std::vector<pca::TFrameRecord> records = pca::WalkFrameRecords(file);
    if (arguments.json) {
        WriteInfoJson(fileName, file.size(), records, out);
    } else {
        WriteInfoTable(fileName, file.size(), records, out);
    }
    return 0;
}

int Check(const TArguments& arguments, std::ostream& out) {
    const std::string& fileName = arguments.positional[0];
    const std::vector<std::uint8_t> file = document::ReadWholeFile(fileName);
    const std::vector<pca::TProblem> problems = pca::CheckFile(file);
    if (problems.empty()) {
        out << fileName << ": well formed, " << FramesText(pca::WalkFrameRecords(file).size())
            << '\n';
        return 0;
    }
    for (const pca::TProblem& problem : problems) {
        out << fileName << ": ";
        if (problem.frameNumber > 0) {
            out << "frame " << problem.frameNumber << ", ";
        }
        out << "offset " << problem.offset << ": " << problem.text << '\n';
    }
    return 1;
}

int Recode(const TArguments& arguments) {
    // Open, then Save as, in one pass that never holds the whole document.
    document::RecodePcaFile(arguments.positional[0], arguments.positional[1], !arguments.raw);
    return 0;
}

int Replace(const TArguments& arguments) {
    const std::string& fileName = arguments.positional[0];
    const int frameNumber = ParseFrameNumber(arguments.positional[1]);
    document::TAnimation animation;
    animation.LoadPCA(fileName);
    if (frameNumber < 1 || frameNumber > animation.FrameCount()) {
        throw Error(messages::NoSuchFrame(fileName, frameNumber, animation.FrameCount()));
    }
    animation.ReplaceFrame(frameNumber - 1, arguments.positional[2]);
    animation.SavePCA(arguments.positional[3], !arguments.raw);
    return 0;
}

int Pack(const TArguments& arguments) {
    const std::vector<std::string> pictures(arguments.positional.begin() + 1,
                                            arguments.positional.end());
    document::TAnimation animation = document::TAnimation::FromPictures(pictures);
    animation.SavePCA(arguments.positional[0], !arguments.raw);
    return 0;
}

std::span<const TCommand> AllCommands() {
    return kCommands;
}

const TCommand* FindCommand(std::string_view name) {
    for (const TCommand& command : kCommands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace morvane::cli
