// Writes the seed corpora of the fuzz targets: the format's worked examples and real exports
// made by the document's own save and export, so the corpus follows the code that writes files.
#include "document/Animation.h"
#include "image/FrameImage.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameHeader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace morvane;
namespace fs = std::filesystem;

// Drops spaces and commas first, then reads the remaining digits in pairs, so "50 43" and "5043"
// both give 0x50, 0x43. A character that is no hex digit at the start of a pair makes std::stoi
// throw.
std::vector<std::uint8_t> Hex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != ',') {
            digits += c;
        }
    }
    // The bound i + 1 needs a whole pair, so a last digit without a partner is left out.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

void Write(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // An ofstream does not make folders, so they must exist before it opens; trunc lets a second
    // run replace the file of the first.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    std::printf("%8zu  %s\n", bytes.size(), path.string().c_str());
}

// A document holding `frames`, as loading a file of them makes it: raw records where they fit.
document::TAnimation DocumentOf(const std::vector<picture::TFrameImage>& frames) {
    std::vector<std::uint8_t> file(pca::kMagic.begin(), pca::kMagic.end());
    for (const picture::TFrameImage& frame : frames) {
        // Kept as an offset, not a pointer or span: both the resize and the encoder grow the
        // vector, which can move its bytes.
        const std::size_t at = file.size();
        file.resize(at + pca::kHeaderSize);
        // Raw data takes two bytes a pixel. A 181 x 181 frame needs 65,522 and stays raw; 255 x
        // 255 would need 130,050, more than the two length bytes can hold, so it goes in
        // compressed.
        const bool raw = 2 * frame.PixelCount() <= pca::kMaxDataLength;
        const pca::TFrameHeader header = pca::EncodeFrame(frame, !raw, file);
        // The data length is known only after encoding, so the header goes last into the room
        // reserved at `at`.
        pca::StoreFrameHeader(header, std::span(file).subspan(at).first<pca::kHeaderSize>());
    }
    document::TAnimation doc;
    doc.LoadFromBytes(file, "seed.pca");
    return doc;
}

// Red climbs with x and green with y, while blue is lit on every third diagonal, which keeps runs
// of equal pixels short. Another phase moves the diagonals, so frames of one size still differ. A
// side of 0 skips the loops and with them the division.
picture::TFrameImage Gradient(int width, int height, int phase) {
    picture::TFrameImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.SetPixel(x, y,
                           {static_cast<std::uint8_t>(x * 255 / width),
                            static_cast<std::uint8_t>(y * 255 / height),
                            static_cast<std::uint8_t>((x + y + phase) % 3 == 0 ? 255 : 0)});
        }
    }
    return image;
}

// Each row is a single colour, the good case for repeat runs.
picture::TFrameImage Stripes(int width, int height) {
    picture::TFrameImage image(width, height);
    for (int y = 0; y < height; ++y) {
        // The cast wraps after 16 bands: row 128 gives 16 * 16 = 256, stored as 0, so the colours
        // start over there.
        const auto v = static_cast<std::uint8_t>((y / 8) * 16);
        for (int x = 0; x < width; ++x) {
            image.SetPixel(x, y, {v, static_cast<std::uint8_t>(255 - v), 0x80});
        }
    }
    return image;
}

// The standard fixes the sequence of mt19937, and a braced list is evaluated left to right, so a
// given size and seed produce the same pixels on every run.
picture::TFrameImage Noise(int width, int height, std::uint32_t seed) {
    std::mt19937 random(seed);
    picture::TFrameImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.SetPixel(x, y,
                           {static_cast<std::uint8_t>(random()),
                            static_cast<std::uint8_t>(random()),
                            static_cast<std::uint8_t>(random())});
        }
    }
    return image;
}

std::vector<std::uint8_t> ReadBack(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator hands over every byte; istream_iterator would skip those that look like
    // white space. A file that does not open gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A save through the document's own SavePCA, and the file it wrote.
std::vector<std::uint8_t> Saved(document::TAnimation& doc, const fs::path& path, bool compress) {
    fs::create_directories(path.parent_path());
    doc.SavePCA(path.string(), compress);
    std::vector<std::uint8_t> bytes = ReadBack(path);
    std::printf("%8zu  %s\n", bytes.size(), path.string().c_str());
    return bytes;
}

// The records of a whole file, each alone, as the frame target takes them.
void WriteRecords(const fs::path& folder, const std::string& stem,
                  std::span<const std::uint8_t> file) {
    std::size_t offset = pca::kFirstRecordOffset;
    // A tail shorter than a header ends the walk, so "magic-only" and "cut-header" yield no record
    // files.
    for (int n = 1; offset + pca::kHeaderSize <= file.size(); ++n) {
        // The length is stored high byte first: 01 02 means 258.
        const std::size_t length = std::size_t{file[offset + 6]} * 256 + file[offset + 7];
        // A record may declare more data than the file has. "cut-data" declares 65,535 bytes but
        // holds two, so its record is written as 8 + 2 bytes.
        const std::size_t end = std::min(file.size(), offset + pca::kHeaderSize + length);
        Write(folder / (stem + "-" + std::to_string(n) + ".rec"),
              file.subspan(offset, end - offset));
        // Steps by the declared length, not the clipped one, so a cut record puts the offset past
        // the end and stops the loop.
        offset += pca::kHeaderSize + length;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvane_fuzz_seeds CORPUS_FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path load = root / "pca_load_fuzzer";
    const fs::path frame = root / "pca_frame_fuzzer";
    const fs::path check = root / "pca_check_fuzzer";
    const fs::path bmp = root / "bmp_read_fuzzer";

    // The worked examples of the format: whole files, and single records for the frame target.
    const struct {
        // Names the whole file for the load target and, with a number added, its records:
        // "two-frames" gives two-frames-1.rec and two-frames-2.rec.
        const char* name;
        const char* hex;
    } examples[] = {
        {"two-frames", "50 43 41 02 01 87 00 00 00 00 03 02 21 0F 01 01 07 00 00 00 00 02 00 0F"},
        {"rrb-compressed", "50 43 41 03 01 87 00 00 00 00 06 02 00 FF FF 0F F0"},
        {"rrb-raw", "50 43 41 03 01 07 00 00 00 00 06 00 FF 00 FF 0F F0"},
        {"vkkk-compressed", "50 43 41 02 02 87 00 00 00 00 06 FF FF FF 03 00 F0"},
        {"vkkk-raw", "50 43 41 02 02 07 00 00 00 00 08 FF FF 00 F0 00 F0 00 F0"},
        {"green-20x10", "50 43 41 14 0A 87 00 00 00 00 06 7E F0 F0 4A F0 F0"},
        {"raw-2x1", "50 43 41 02 01 07 00 00 00 00 04 21 0F FF FF"},
        {"run-short-of-frame", "50 43 41 04 01 87 00 00 00 00 03 03 21 0F"},
        {"empty-runs", "50 43 41 03 01 87 00 00 00 00 07 80 00 FE 01 00 02 00"},
        {"literal-past-length", "50 43 41 02 01 87 00 00 00 00 01 FE 10 00 20 00"},
        {"repeat-past-frame", "50 43 41 02 02 87 00 00 00 00 03 7F 00 01"},
        {"flags-ignored",
         "50 43 41 01 01 FF AA BB CC 00 03 01 00 F0 01 01 7F 11 22 33 00 02 23 01"},
        {"zero-sizes", "50 43 41 00 05 87 00 00 00 00 03 05 00 F0 05 00 07 00 00 00 00 00"},
        {"magic-only", "50 43 41"},
        {"cut-header", "50 43 41 02 01 87 00 00"},
        {"cut-data", "50 43 41 FF FF 07 00 00 00 FF FF 12 34"},
    };
    for (const auto& example : examples) {
        const std::vector<std::uint8_t> bytes = Hex(example.hex);
        Write(load / (std::string(example.name) + ".pca"), bytes);
        WriteRecords(frame, example.name, bytes);
    }
    // Malformed variants the check has words for: trailing bytes, a raw length that disagrees,
    // runs that end past the data length or cover too few pixels.
    Write(check / "trailing-bytes.pca", Hex("50 43 41 01 01 87 00 00 00 00 03 01 00 F0 AA BB"));
    // A 2 x 1 raw frame needs 2 * 2 * 1 = 4 data bytes, but the header says 2.
    Write(check / "raw-length-short.pca", Hex("50 43 41 02 01 07 00 00 00 00 02 00 F0 00 F0"));
    Write(check / "run-past-length.pca", Hex("50 43 41 02 01 87 00 00 00 00 02 02 00 F0"));
    Write(check / "too-few-pixels.pca", Hex("50 43 41 03 01 87 00 00 00 00 03 02 00 F0"));
    Write(check / "short-of-magic.pca", Hex("50 43"));

    // Real exports: an animation of three 48 x 40 frames, saved both ways; frames of the
    // largest sizes; pictures written by "Save all".
    document::TAnimation small =
        DocumentOf({Gradient(48, 40, 0), Gradient(48, 40, 1), Noise(13, 10, 7)});
    // The third frame is 13 x 10, so this file also covers records of differing sizes.
    WriteRecords(frame, "export-48x40", Saved(small, load / "export-48x40.pca", true));
    Saved(small, load / "export-48x40-raw.pca", false);
    document::TAnimation wide = DocumentOf({Stripes(255, 255), Stripes(255, 1), Stripes(1, 255)});
    WriteRecords(frame, "export-255", Saved(wide, load / "export-255.pca", true));
    // The largest square that fits raw: 182 x 182 would need 66,248 bytes.
    document::TAnimation largestRaw = DocumentOf({Noise(181, 181, 1)});
    WriteRecords(frame, "largest-raw", Saved(largestRaw, check / "largest-raw.pca", false));

    // A compressed record of the largest data length: 257 literal runs of 127 pixels.
    std::vector<std::uint8_t> longest = Hex("50 43 41 FF FF 87 00 00 00 FF FF");
    std::mt19937 random(3);
    for (int run = 0; run < 257; ++run) {
        // 0x81 is -127 as a signed byte: a literal run of 127 pixels, two bytes each.
        longest.push_back(0x81);
        for (int n = 0; n < 127; ++n) {
            longest.push_back(static_cast<std::uint8_t>(random()));
            longest.push_back(static_cast<std::uint8_t>(0xF0 | (random() & 0x0F)));
        }
    }
    Write(load / "longest-compressed.pca", longest);

    const fs::path exports = bmp / "export";
    fs::create_directories(exports);
    // The widths 48, 3, 1 and 5 need 0, 3, 1 and 1 bytes of padding to bring a BMP row to a
    // multiple of four.
    DocumentOf({Gradient(48, 40, 2), Noise(3, 2, 5), Noise(1, 1, 9), Stripes(5, 17)})
        .SaveAllFrames(exports.string());
    for (const fs::directory_entry& entry : fs::directory_iterator(exports)) {
        std::printf("%8ju  %s\n", static_cast<std::uintmax_t>(entry.file_size()),
                    entry.path().string().c_str());
    }

    // The animation writers' input: a kind-and-scale byte (kind = byte % 3: GIF, WebP, sheet;
    // scale = 1 + byte / 4 % 16), fps and loop bytes, then frames as width, height and pixels.
    const fs::path animation = root / "animation_write_fuzzer";
    // Writes the same frames once per kind by counting up the first byte. The starting value must
    // be a multiple of 3 whose next two values keep the same byte / 4: 12, 13 and 14 all give
    // scale 4, while 3, 4 and 5 would change the scale midway.
    const auto animationSeed = [&](const char* name, std::uint8_t kindAndScale,
                                   const std::vector<picture::TFrameImage>& frames) {
        std::vector<std::uint8_t> bytes{kindAndScale, 9, 0};
        for (const picture::TFrameImage& each : frames) {
            // The target takes each side modulo 60 / scale + 1, so sides must not exceed 60 /
            // scale; a larger one would shrink there and the pixels after it would be read as
            // other frames.
            bytes.push_back(static_cast<std::uint8_t>(each.Width()));
            bytes.push_back(static_cast<std::uint8_t>(each.Height()));
            bytes.insert(bytes.end(), each.Data(),
                         each.Data() + each.PixelCount() * picture::kBytesPerPixel);
        }
        for (const char* kind : {"gif", "webp", "sheet"}) {
            Write(animation / (std::string(name) + "-" + kind), bytes);
            ++bytes[0];
        }
    };
    animationSeed("three-sizes", 0, {Gradient(24, 20, 0), Noise(13, 10, 7), Stripes(5, 17)});
    // Two identical frames in a row, then one that differs.
    animationSeed("repeated", 0, {Stripes(8, 8), Stripes(8, 8), Noise(8, 8, 2)});
    // At scale 4 the longest side allowed is 15, which these frames respect.
    animationSeed("scaled", 4 * 3, {Noise(6, 5, 4), Gradient(3, 9, 1)});
    // The first two frames add only their size bytes. The 2 x 2 frame keeps the canvas from being
    // empty, the one case in which the target expects a refusal.
    animationSeed("without-pixels", 0,
                  {picture::TFrameImage(0, 7), Noise(4, 0, 1), Noise(2, 2, 3)});
    return 0;
}
