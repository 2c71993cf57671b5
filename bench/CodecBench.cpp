// Decoding and encoding frames, each paired with memcpy of the same bytes, the plain scalar codec
// (the yardstick for "faster than the obvious code") and the per-pixel QImage codec. Every case
// runs on one hot frame and on a rotating set of kPhases distinct frames of the same kind, so
// that neither the caches nor the branch predictor learn one frame.
#include "bench/BenchFrames.h"
#include "bench/QtBaseline.h"
#include "bench/ScalarCodec.h"
#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace morvane::bench {
namespace {

// The two kinds of frame data the flags byte tells apart.
struct TDataKind {
    const char* name;
    bool compress;
};
constexpr TDataKind kDataKinds[] = {{"compressed", true}, {"raw", false}};

// The frames of one case: kPhases distinct images and their records. "hot" uses the first only.
struct TFrameSet {
    std::vector<picture::TFrameImage> images;
    std::vector<TEncodedFrame> frames;
    std::size_t pixels = 0;
};

std::shared_ptr<const TFrameSet> MakeSet(const TFrameCase& c, bool compress) {
    auto set = std::make_shared<TFrameSet>();
    for (int phase = 0; phase < kPhases; ++phase) {
        set->images.push_back(MakeFrame(c.kind, c.width, c.height, phase));
        set->frames.push_back(EncodeForBench(set->images.back(), compress));
    }
    set->pixels = set->images.front().PixelCount();
    return set;
}

void CountPixels(benchmark::State& state, std::size_t pixels, std::size_t bytes) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixels));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["pixels"] = static_cast<double>(pixels);
}

// How many frames a row rotates through: 1 for the hot frame, kPhases for the distinct set.
struct TRotation {
    const char* name;
    std::size_t frames;
};
constexpr TRotation kRotations[] = {{"hot", 1}, {"distinct", kPhases}};

// The machine's limit for moving the frame's pixel bytes: from `sources` (rotating, like the
// encoder's input) into one buffer that stays in the caches (like a decoded image, whose
// memory the allocator hands out again).
void CopyPixels(benchmark::State& state, const std::shared_ptr<const TFrameSet>& set,
                std::size_t sources) {
    const std::size_t bytes = set->pixels * picture::kBytesPerPixel;
    std::vector<std::uint8_t> to(bytes);
    std::size_t n = 0;
    for (auto _ : state) {
        std::memcpy(to.data(), set->images[n].Data(), bytes);
        n = n + 1 == sources ? 0 : n + 1;
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    CountPixels(state, set->pixels, bytes);
}

template <class Decode>
void DecodeRow(benchmark::State& state, const std::shared_ptr<const TFrameSet>& set,
               std::size_t rotation, Decode decode) {
    std::size_t n = 0;
    for (auto _ : state) {
        const TEncodedFrame& frame = set->frames[n];
        n = n + 1 == rotation ? 0 : n + 1;
        auto image = decode(frame.header, std::span<const std::uint8_t>(frame.data));
        benchmark::DoNotOptimize(&image);
    }
    CountPixels(state, set->pixels, set->pixels * picture::kBytesPerPixel);
}

template <class Image, class Encode>
void EncodeRow(benchmark::State& state, const std::shared_ptr<const TFrameSet>& set,
               std::vector<Image> images, std::size_t rotation, bool compress, Encode encode) {
    std::vector<std::uint8_t> out;
    out.reserve(pca::MaxEncodedLength(set->pixels, compress));
    std::size_t n = 0;
    for (auto _ : state) {
        out.clear();
        const pca::TFrameHeader header = encode(images[n], compress, out);
        n = n + 1 == rotation ? 0 : n + 1;
        benchmark::DoNotOptimize(header.dataLength);
        benchmark::DoNotOptimize(out.data());
    }
    CountPixels(state, set->pixels, set->pixels * picture::kBytesPerPixel);
}

QImage ToQImage(const picture::TFrameImage& image) {
    QImage copy(image.Width(), image.Height(), QImage::Format_RGB888);
    for (int y = 0; y < image.Height(); ++y) {
        std::memcpy(copy.scanLine(y), image.Data() + static_cast<std::size_t>(y) * image.Stride(),
                    image.Stride());
    }
    return copy;
}

void Register(const TFrameCase& c, const TDataKind& kind) {
    const std::shared_ptr<const TFrameSet> set = MakeSet(c, kind.compress);
    const bool compress = kind.compress;
    for (const char* job : {"decode", "encode"}) {
        const bool decoding = std::string(job) == "decode";
        for (const TRotation& rotation : kRotations) {
            const std::size_t r = rotation.frames;
            const std::string name =
                std::string(job) + "/" + c.name + "/" + kind.name + "/" + rotation.name + "/";
            // Decoding writes into a buffer the allocator recycles, so its memcpy copies into
            // one hot buffer from one source; encoding reads the rotating images.
            benchmark::RegisterBenchmark((name + "memcpy").c_str(), CopyPixels, set,
                                         decoding ? 1 : r);
            if (decoding) {
                benchmark::RegisterBenchmark((name + "morvane").c_str(),
                                             DecodeRow<decltype(&pca::DecodeFrame)>, set, r,
                                             &pca::DecodeFrame);
                benchmark::RegisterBenchmark((name + "scalar").c_str(),
                                             DecodeRow<decltype(&ScalarDecode)>, set, r,
                                             &ScalarDecode);
                if (r == 1) {
                    benchmark::RegisterBenchmark((name + "qimage_per_pixel").c_str(),
                                                 DecodeRow<decltype(&DecodeWithQImage)>, set, r,
                                                 &DecodeWithQImage);
                }
            } else {
                benchmark::RegisterBenchmark(
                    (name + "morvane").c_str(),
                    EncodeRow<picture::TFrameImage, decltype(&pca::EncodeFrame)>, set, set->images,
                    r, compress, &pca::EncodeFrame);
                benchmark::RegisterBenchmark(
                    (name + "scalar").c_str(),
                    EncodeRow<picture::TFrameImage, decltype(&ScalarEncode)>, set, set->images, r,
                    compress, &ScalarEncode);
                if (r == 1) {
                    std::vector<QImage> qimages{ToQImage(set->images.front())};
                    benchmark::RegisterBenchmark((name + "qimage_per_pixel").c_str(),
                                                 EncodeRow<QImage, decltype(&EncodeWithQImage)>,
                                                 set, qimages, r, compress, &EncodeWithQImage);
                }
            }
        }
    }
}

// A baseline that computes something else would make every ratio meaningless: all codecs must
// give the same pixels and the same bytes for every frame timed.
bool SameResults(const TFrameCase& c, const TDataKind& kind) {
    const std::shared_ptr<const TFrameSet> set = MakeSet(c, kind.compress);
    for (std::size_t n = 0; n < set->images.size(); ++n) {
        const picture::TFrameImage& image = set->images[n];
        const TEncodedFrame& ours = set->frames[n];
        std::vector<std::uint8_t> scalar;
        const pca::TFrameHeader scalarHeader = ScalarEncode(image, kind.compress, scalar);
        std::vector<std::uint8_t> qt;
        const pca::TFrameHeader qtHeader = EncodeWithQImage(ToQImage(image), kind.compress, qt);
        if (!(ours.header == scalarHeader) || ours.data != scalar || !(ours.header == qtHeader) ||
            ours.data != qt) {
            std::fprintf(stderr, "encoders differ on %s %s, frame %zu\n", c.name, kind.name, n);
            return false;
        }
        const picture::TFrameImage decoded = pca::DecodeFrame(ours.header, ours.data);
        if (!(decoded == image) || !(ScalarDecode(ours.header, ours.data) == image) ||
            !(ToQImage(decoded) == DecodeWithQImage(ours.header, ours.data))) {
            std::fprintf(stderr, "decoders differ on %s %s, frame %zu\n", c.name, kind.name, n);
            return false;
        }
    }
    return true;
}

} // namespace
} // namespace morvane::bench

int main(int argc, char** argv) {
    using namespace morvane::bench;
    bool same = true;
    for (const TFrameCase& c : kFrameCases) {
        for (const TDataKind& kind : kDataKinds) {
            same = SameResults(c, kind) && same;
        }
    }
    if (!same) {
        return 1;
    }
    for (const TFrameCase& c : kFrameCases) {
        for (const TDataKind& kind : kDataKinds) {
            Register(c, kind);
        }
    }
    return RunBenchmarks(argc, argv);
}
