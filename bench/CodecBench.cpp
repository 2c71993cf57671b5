// Decoding and encoding one frame, each paired with memcpy of its bytes and the per-pixel QImage
// codec.
#include "bench/BenchFrames.h"
#include "bench/QtBaseline.h"
#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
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

void CountPixels(benchmark::State& state, std::size_t pixels, std::size_t bytes) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixels));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["pixels"] = static_cast<double>(pixels);
}

// The machine's limit for moving `bytes` bytes from one buffer into another.
void CopyBytes(benchmark::State& state, std::size_t bytes, std::size_t pixels) {
    std::vector<std::uint8_t> from(bytes, 0x5A);
    std::vector<std::uint8_t> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    CountPixels(state, pixels, bytes);
}

void RegisterDecode(const TFrameCase& c, const TDataKind& kind) {
    const TEncodedFrame frame = EncodeForBench(MakeFrame(c.kind, c.width, c.height), kind.compress);
    const auto pixels = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
    const std::size_t outBytes = pixels * picture::kBytesPerPixel;
    const std::string name = std::string("decode/") + c.name + "/" + kind.name;
    benchmark::RegisterBenchmark((name + "/morvane").c_str(), [=](benchmark::State& state) {
        for (auto _ : state) {
            picture::TFrameImage image = pca::DecodeFrame(frame.header, frame.data);
            benchmark::DoNotOptimize(image.Data());
        }
        CountPixels(state, pixels, outBytes);
    });
    benchmark::RegisterBenchmark((name + "/memcpy").c_str(), [=](benchmark::State& state) {
        CopyBytes(state, outBytes, pixels);
    });
    benchmark::RegisterBenchmark((name + "/qimage").c_str(), [=](benchmark::State& state) {
        for (auto _ : state) {
            QImage image = DecodeWithQImage(frame.header, frame.data);
            benchmark::DoNotOptimize(image.constBits());
        }
        CountPixels(state, pixels, outBytes);
    });
}

QImage ToQImage(const picture::TFrameImage& image) {
    QImage copy(image.Width(), image.Height(), QImage::Format_RGB888);
    for (int y = 0; y < image.Height(); ++y) {
        std::memcpy(copy.scanLine(y), image.Data() + static_cast<std::size_t>(y) * image.Stride(),
                    image.Stride());
    }
    return copy;
}

void RegisterEncode(const TFrameCase& c, const TDataKind& kind) {
    const picture::TFrameImage image = MakeFrame(c.kind, c.width, c.height);
    const QImage qimage = ToQImage(image);
    const std::size_t pixels = image.PixelCount();
    const std::size_t inBytes = pixels * picture::kBytesPerPixel;
    const std::size_t room = pca::MaxEncodedLength(pixels, kind.compress);
    const bool compress = kind.compress;
    const std::string name = std::string("encode/") + c.name + "/" + kind.name;
    benchmark::RegisterBenchmark((name + "/morvane").c_str(), [=](benchmark::State& state) {
        std::vector<std::uint8_t> out;
        out.reserve(room);
        for (auto _ : state) {
            out.clear();
            const pca::TFrameHeader header = pca::EncodeFrame(image, compress, out);
            benchmark::DoNotOptimize(header.dataLength);
            benchmark::DoNotOptimize(out.data());
        }
        CountPixels(state, pixels, inBytes);
    });
    benchmark::RegisterBenchmark((name + "/memcpy").c_str(), [=](benchmark::State& state) {
        CopyBytes(state, inBytes, pixels);
    });
    benchmark::RegisterBenchmark((name + "/qimage").c_str(), [=](benchmark::State& state) {
        std::vector<std::uint8_t> out;
        out.reserve(room);
        for (auto _ : state) {
            out.clear();
            const pca::TFrameHeader header = EncodeWithQImage(qimage, compress, out);
            benchmark::DoNotOptimize(header.dataLength);
            benchmark::DoNotOptimize(out.data());
        }
        CountPixels(state, pixels, inBytes);
    });
}

// A baseline that computes something else would make every ratio meaningless: both codecs
// must give the same pixels and the same bytes for every frame timed.
bool SameResults(const TFrameCase& c, const TDataKind& kind) {
    const picture::TFrameImage image = MakeFrame(c.kind, c.width, c.height);
    const TEncodedFrame ours = EncodeForBench(image, kind.compress);
    std::vector<std::uint8_t> theirs;
    const pca::TFrameHeader theirHeader = EncodeWithQImage(ToQImage(image), kind.compress, theirs);
    if (!(ours.header == theirHeader) || ours.data != theirs) {
        std::fprintf(stderr, "encoders differ on %s %s\n", c.name, kind.name);
        return false;
    }
    const picture::TFrameImage decoded = pca::DecodeFrame(ours.header, ours.data);
    const QImage qdecoded = DecodeWithQImage(ours.header, ours.data);
    if (!(decoded == image) || !(ToQImage(decoded) == qdecoded)) {
        std::fprintf(stderr, "decoders differ on %s %s\n", c.name, kind.name);
        return false;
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
            RegisterDecode(c, kind);
        }
    }
    for (const TFrameCase& c : kFrameCases) {
        for (const TDataKind& kind : kDataKinds) {
            RegisterEncode(c, kind);
        }
    }
    return morvane::bench::RunBenchmarks(argc, argv);
}
