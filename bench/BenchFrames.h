// The frames and files the benchmarks time: generated, deterministic, 4 bits per channel.
#pragma once

#include "pca/EncodeFrame.h"
#include "pca/FrameHeader.h"
#include "image/FrameImage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane::bench {

// What a frame looks like; each kind stresses another path of the codec.
enum class TFrameKind {
    Realistic,         // a start-up screen: dark background, gradient, logo with a dithered rim
    OneColour,         // every pixel the same: only repeat runs
    NoEqualNeighbours, // no two neighbouring pixels share a pixel word: only literal runs
};

struct TFrameCase {
    const char* name;
    TFrameKind kind;
    int width;
    int height;
};

// The frames every codec benchmark runs over: the phone screen size, and the largest frame.
inline constexpr TFrameCase kFrameCases[] = {
    {"realistic_101x80", TFrameKind::Realistic, 101, 80},
    {"one_colour_101x80", TFrameKind::OneColour, 101, 80},
    {"no_equal_neighbours_101x80", TFrameKind::NoEqualNeighbours, 101, 80},
    {"realistic_255x255", TFrameKind::Realistic, 255, 255},
};

// How many different frames of each kind MakeFrame makes; the animation files cycle through
// them, and the codec benchmarks' "distinct" rows rotate through them.
inline constexpr int kPhases = 64;

// Channel values are multiples of 16, so decode(encode(frame)) gives the frame back.
// `phase` (0 .. kPhases - 1) gives another frame of the same kind and much the same runs: the
// logo moved, other "text"; another colour; other neighbours.
picture::TFrameImage MakeFrame(TFrameKind kind, int width, int height, int phase = 0);

// One frame record: the header as EncodeFrame returns it and the data after it.
struct TEncodedFrame {
    pca::TFrameHeader header;
    std::vector<std::uint8_t> data;
};
TEncodedFrame EncodeForBench(const picture::TFrameImage& image, bool compress);

// A whole PCA file of `frameCount` realistic 101 x 80 frames (an animation cycling through the
// kPhases phases), compressed or raw.
std::vector<std::uint8_t> MakeAnimationFile(int frameCount, bool compress);

// A folder for the files the benchmarks write: under /dev/shm when a folder can be made there,
// so the disk does not take part, else in the system's temporary folder. Removed by the
// destructor.
class TScratchFolder {
public:
    TScratchFolder();
    ~TScratchFolder();
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    const std::string& Path() const { return FPath; }
    // Path() + "/" + name.
    std::string File(const std::string& name) const;

private:
    std::string FPath;
};

void WriteFile(const std::string& fileName, const std::vector<std::uint8_t>& bytes);

// Steady state for every benchmark alike: memory freed by one iteration stays with the allocator
// and is reused by the next, instead of going back to the system and being faulted in again
// (which on a virtual machine costs more than decoding, and depends on how glibc happened to tune
// its thresholds). bench/run measures the cold first load apart.
void KeepFreedMemory();

// Google Benchmark's main once the benchmarks are registered: 2 for unknown arguments.
int RunBenchmarks(int argc, char** argv);

// The scratch folder of this run, removed when the program ends.
TScratchFolder& Scratch();

// The compressed animation file of `frameCount` frames in the scratch folder, written once per
// run and shared by every benchmark that loads it.
const std::string& AnimationFile(int frameCount);

} // namespace morvane::bench
