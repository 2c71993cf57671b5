// Peak-memory probe: writes a generated animation file, or loads one the way "Open" does.
//   bench_load_peak make FILE FRAMES [raw]   write FILE with FRAMES realistic 101 x 80 frames
//   bench_load_peak make-photo-pan FILE FRAMES   132 x 176 frames panning across a photograph
//   bench_load_peak make-cartoon FILE FRAMES     132 x 176 cartoon frames of 14 colours
//   bench_load_peak load FILE                load FILE, print what its frames hold
//   bench_load_peak idle                     do nothing: the process's own footprint
#include "bench/BenchFrames.h"
#include "bench/PeerAnimations.h"
#include "document/Animation.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    using namespace morvane;
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "make" && (argc == 4 || argc == 5)) {
            const bool compress = argc == 4 || std::string(argv[4]) != "raw";
            bench::WriteFile(argv[2], bench::MakeAnimationFile(std::atoi(argv[3]), compress));
            return 0;
        }
        if ((mode == "make-photo-pan" || mode == "make-cartoon") && argc == 4) {
            const int frames = std::atoi(argv[3]);
            bench::WriteFile(argv[2], mode == "make-cartoon" ? bench::MakeCartoonFile(frames)
                                                             : bench::MakePhotoPanFile(frames));
            return 0;
        }
        if (mode == "load" && argc == 3) {
            document::TAnimation animation;
            animation.LoadPCA(argv[2]);
            std::size_t pixelBytes = 0;
            for (int i = 0; i < animation.FrameCount(); ++i) {
                const picture::TFrameImage& frame = animation.GetFrame(i);
                pixelBytes += frame.PixelCount() * picture::kBytesPerPixel;
            }
            std::printf("frames %d pixel_bytes %zu file_bytes %ju\n", animation.FrameCount(),
                        pixelBytes,
                        static_cast<std::uintmax_t>(std::filesystem::file_size(argv[2])));
            return 0;
        }
        if (mode == "idle" && argc == 2) {
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_load_peak: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: bench_load_peak make FILE FRAMES [raw] | make-photo-pan FILE FRAMES | "
                 "make-cartoon FILE FRAMES | load FILE | idle\n");
    return 2;
}
