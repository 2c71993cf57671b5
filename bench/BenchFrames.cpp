// Generated frames and files for the benchmarks, and the scratch folder they write into.
#include "bench/BenchFrames.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <stdexcept>

namespace morvane::bench {
namespace {

using picture::TRgb;

// Keeps the low four bits of `nibble` and moves them to the high half of the byte, so results are
// multiples of 16 from 0 to 240. Larger inputs wrap: 18 gives 32, the same as 2.
std::uint8_t Channel(int nibble) {
    return static_cast<std::uint8_t>((nibble & 0xF) * 16);
}

// A small fixed hash, so the "text" and the noise are the same on every run.
std::uint32_t Hash(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// The zones are tested in order and the first match wins, so the logo covers the sky where they
// overlap. At 101 x 80 and phase 0 its centre is (42, 30) with radius 20, reaching above row 16,
// where the sky ends.
TRgb RealisticPixel(int x, int y, int width, int height, int phase) {
    // The phase moves the logo (16 places across, 4 down), changes the "text" and shifts the
    // dither: frames of one animation, with the same mix of runs.
    const int cx = width / 2 + (phase % 16) - 8;
    // The height changes once per 16 phases, after the sideways offset has run from -8 to 7.
    const int cy = height * 2 / 5 + (phase / 16) % 4 - 2;
    const int radius = std::min(width, height) / 4;
    const int dx = x - cx;
    const int dy = y - cy;
    // Squared distances are compared with squared radii, which keeps the test in whole numbers.
    const int d2 = dx * dx + dy * dy;
    const int inner = (radius - 2) * (radius - 2);
    const int outer = radius * radius;
    if (d2 < inner) {
        return {Channel(15), Channel(10), Channel(0)}; // the logo's face
    }
    if (d2 < outer) {
        // A dithered rim, as a drawing program leaves around a round shape.
        return ((x + y) & 1) != 0 ? TRgb{Channel(15), Channel(10), Channel(0)}
                                  : TRgb{Channel(6), Channel(3), Channel(0)};
    }
    const int textTop = height * 3 / 4;
    if (y >= textTop && y < textTop + 7 && x >= width / 8 && x < width * 7 / 8) {
        // A line of "text": two-pixel-wide strokes, light on dark.
        const std::uint32_t h = Hash(static_cast<std::uint32_t>((x / 2) * 131 + (y - textTop)) ^
                                     (0x51u + static_cast<std::uint32_t>(phase) * 0x9E37u));
        return (h & 3U) == 0 ? TRgb{Channel(15), Channel(15), Channel(15)}
                             : TRgb{Channel(0), Channel(0), Channel(1)};
    }
    if (y < height / 5) {
        // A sky with an ordered dither, as a picture converted down to 4 bits per channel
        // comes out: neighbours flip between two levels, which makes literal runs.
        static constexpr int kBayer[4][4] = {
            {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        const int sx = x + phase;
        // The position is scaled to sixteenths of a level, and the matrix decides whether it
        // rounds up. With width 101 and sx 44 it is 55: the matrix entries 0, 12, 3 and 15 of that
        // column give levels 3, 4, 3 and 4 down the rows.
        const int level = (sx * 8 * 16 / std::max(width, 1) + kBayer[y & 3][sx & 3]) / 16;
        return {Channel(0), Channel(level / 2), Channel(4 + level % 12)};
    }
    if (y >= height * 9 / 10) {
        // A gradient bar: the colour steps every few pixels.
        return {Channel(0), Channel(2), Channel((x + phase) * 16 / std::max(width, 1))};
    }
    return {Channel(0), Channel(0), Channel(1)};
}

} // namespace

// The result depends on the arguments alone, so repeated calls give identical frames. In OneColour
// the red level wraps, so phases 16 apart look the same.
picture::TFrameImage MakeFrame(TFrameKind kind, int width, int height, int phase) {
    picture::TFrameImage image(width, height);
    std::uint16_t previous = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            TRgb colour{};
            switch (kind) {
            case TFrameKind::Realistic:
                colour = RealisticPixel(x, y, width, height, phase);
                break;
            case TFrameKind::OneColour:
                colour = {Channel(2 + phase), Channel(9), Channel(12)};
                break;
            case TFrameKind::NoEqualNeighbours: {
                // Phases draw on separate index ranges as long as a frame has at most 65536
                // pixels; 101 x 80 needs 8080.
                const auto index = static_cast<std::uint32_t>(y * width + x + phase * 65536);
                auto word = static_cast<std::uint16_t>(Hash(index) & 0xFFFU);
                // Flipping the lowest bit is enough to differ from the pixel before. `previous`
                // carries over from row to row, so the first pixel of a row also differs from the
                // last of the row above.
                if (word == previous) {
                    word ^= 1U;
                }
                previous = word;
                colour = {Channel(word >> 8), Channel(word >> 4), Channel(word)};
                break;
            }
            }
            image.SetPixel(x, y, colour);
        }
    }
    return image;
}

TEncodedFrame EncodeForBench(const picture::TFrameImage& image, bool compress) {
    TEncodedFrame frame;
    frame.header = pca::EncodeFrame(image, compress, frame.data);
    return frame;
}

// Encodes kPhases different frames once and repeats them in turn, so a long file costs little more
// than copying. A count of 0 gives the magic alone.
std::vector<std::uint8_t> MakeAnimationFile(int frameCount, bool compress) {
    std::vector<TEncodedFrame> phases;
    std::size_t size = pca::kFirstRecordOffset;
    for (int phase = 0; phase < kPhases; ++phase) {
        phases.push_back(
            EncodeForBench(MakeFrame(TFrameKind::Realistic, 101, 80, phase), compress));
    }
    for (int i = 0; i < frameCount; ++i) {
        size += pca::kHeaderSize + phases[static_cast<std::size_t>(i % kPhases)].data.size();
    }
    std::vector<std::uint8_t> file;
    file.reserve(size);
    file.assign(pca::kMagic.begin(), pca::kMagic.end());
    for (int i = 0; i < frameCount; ++i) {
        const TEncodedFrame& frame = phases[static_cast<std::size_t>(i % kPhases)];
        std::uint8_t header[pca::kHeaderSize];
        pca::StoreFrameHeader(frame.header, std::span<std::uint8_t, pca::kHeaderSize>(header));
        file.insert(file.end(), std::begin(header), std::end(header));
        file.insert(file.end(), frame.data.begin(), frame.data.end());
    }
    return file;
}

TScratchFolder::TScratchFolder() {
    // /dev/shm may be missing or read-only (containers, chroots): then the temporary folder.
    for (const std::filesystem::path& base :
         {std::filesystem::path("/dev/shm"), std::filesystem::temp_directory_path()}) {
        // mkdtemp replaces the X's in place, so the string must be writable and holds the real
        // path afterwards.
        std::string pattern = (base / "morvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            FPath = pattern;
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch folder in /dev/shm or " +
                             std::filesystem::temp_directory_path().string());
}

TScratchFolder::~TScratchFolder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(FPath, ignored);
}

std::string TScratchFolder::File(const std::string& name) const {
    return FPath + "/" + name;
}

void WriteFile(const std::string& fileName, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + fileName);
    }
}

// The folder is made on first use and removed with its contents when the program exits normally.
TScratchFolder& Scratch() {
    static TScratchFolder folder;
    return folder;
}

const std::string& AnimationFile(int frameCount) {
    static std::map<int, std::string> files;
    auto found = files.find(frameCount);
    if (found == files.end()) {
        const std::string name = Scratch().File("animation-" + std::to_string(frameCount) + ".pca");
        WriteFile(name, MakeAnimationFile(frameCount, true));
        // Recorded only after the write succeeded, so a call that threw is tried afresh.
        // References returned earlier stay valid, because a map does not move its entries.
        found = files.emplace(frameCount, name).first;
    }
    return found->second;
}

// With no mmap blocks and no trimming, malloc keeps freed memory in the process, so repeated large
// buffers don't pay for fresh pages each time. The setting affects the whole process.
void KeepFreedMemory() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
}

int RunBenchmarks(int argc, char** argv) {
    // Initialize takes the flags it knows out of argv, so what is left afterwards is unrecognized
    // and ends the run with 2.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace morvane::bench
