// Whole files: loading and saving 1 to 100,000 frames, and exporting every frame as BMP.
#include "bench/BenchFrames.h"
#include "document/Animation.h"
#include "document/Recovery.h"
#include "pca/DecodeFrame.h"
#include "pca/FrameBatch.h"
#include "pca/FrameRecords.h"
#include "image/Bmp.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace morvane::bench {
namespace {

// Times loading, saving, recovery copies and BMP export of generated animations, and pairs these
// operations with rows that do only their in-memory part, so the gap between two rows shows what
// the files cost. Each function prepares its input before its `for (auto _ : state)` loop, which
// keeps that work out of the timing. Register ties the functions to row names and frame counts,
// and main then runs them. The input files come from AnimationFile, which the rows share, while
// output goes to other names in the same scratch folder.
constexpr int kFrameCounts[] = {1, 100, 10000, 100000};
constexpr int kExportFrames = 1000;

void CountFrames(benchmark::State& state, int frameCount) {
    // Items are frames, so the items-per-second column reads as frames per second. The iteration
    // count is 64-bit, which keeps the product from overflowing at 100,000 frames an iteration.
    state.SetItemsProcessed(state.iterations() * frameCount);
    state.counters["frames"] = frameCount;
}

void Load(benchmark::State& state, int frameCount) {
    // Fetched before the loop, because the first call for a frame count also generates and writes
    // the file.
    const std::string& file = AnimationFile(frameCount);
    // One object serves all iterations, so every load but the first starts from an animation that
    // already holds frames.
    document::TAnimation animation;
    for (auto _ : state) {
        animation.LoadPCA(file);
        benchmark::DoNotOptimize(animation.FrameCount());
    }
    CountFrames(state, frameCount);
}

// Decoding alone: the same records on the same threads, from bytes already in memory.
void DecodeOnly(benchmark::State& state, int frameCount) {
    // Compressed, like the file Load reads, so that the two rows decode the same kind of records.
    const std::vector<std::uint8_t> file = MakeAnimationFile(frameCount, true);
    std::vector<picture::TFrameImage> frames;
    for (auto _ : state) {
        // The previous iteration's frames stay alive until the new ones are complete and are freed
        // by the assignment, so freeing them is part of the time.
        frames = pca::DecodeFrames(file);
        benchmark::DoNotOptimize(frames.data());
    }
    CountFrames(state, frameCount);
}

void Save(benchmark::State& state, int frameCount) {
    document::TAnimation animation;
    animation.LoadPCA(AnimationFile(frameCount));
    // A name of its own, so that saving never overwrites the input file the other benchmarks
    // share.
    const std::string out = Scratch().File("saved.pca");
    for (auto _ : state) {
        animation.SavePCA(out, true);
    }
    CountFrames(state, frameCount);
}

// Encoding alone: every frame into one buffer, as the save encodes them.
void EncodeOnly(benchmark::State& state, int frameCount) {
    document::TAnimation animation;
    animation.LoadPCA(AnimationFile(frameCount));
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        // The records are appended, so without this they would pile up from one iteration to the
        // next. Clearing keeps the capacity, so later iterations reuse the memory.
        out.clear();
        benchmark::DoNotOptimize(pca::AppendFrameRecords(animation.Frames(), true, out));
        benchmark::DoNotOptimize(out.data());
    }
    CountFrames(state, frameCount);
}

// The window's part of a recovery copy, on its user-interface thread: the frames into bytes.
void RecoveryBytesOnly(benchmark::State& state, int frameCount) {
    document::TAnimation animation;
    animation.LoadPCA(AnimationFile(frameCount));
    for (auto _ : state) {
        // Made and destroyed inside the loop: unlike EncodeOnly's reused buffer, allocating and
        // freeing the bytes counts here.
        const std::vector<std::uint8_t> bytes = document::RecoveryBytes(
            animation.Frames(), document::TRecoveryOrigin::PcaFile, animation.FileName());
        benchmark::DoNotOptimize(bytes.data());
    }
    CountFrames(state, frameCount);
}

// The whole copy, bytes and the safe write over the last one (on its own thread in the window).
void RecoveryWrite(benchmark::State& state, int frameCount) {
    document::TAnimation animation;
    animation.LoadPCA(AnimationFile(frameCount));
    const std::string out = Scratch().File("recovery/copy.recovery");
    for (auto _ : state) {
        document::WriteRecoveryCopy(
            out, document::RecoveryBytes(animation.Frames(), document::TRecoveryOrigin::PcaFile,
                                         animation.FileName()));
    }
    CountFrames(state, frameCount);
}

void ExportAll(benchmark::State& state) {
    document::TAnimation animation;
    animation.LoadPCA(AnimationFile(kExportFrames));
    // Each exporter has its own folder, so neither one overwrites the other's files.
    const std::string folder = Scratch().File("export-morvane");
    // An existing folder is no error here, which matters because the library may call this
    // function several times while it settles on an iteration count.
    std::filesystem::create_directories(folder);
    for (auto _ : state) {
        animation.SaveAllFrames(folder);
    }
    CountFrames(state, kExportFrames);
}

// The BMP bytes alone, in memory: what is left of the export without the files.
void BmpBytesOnly(benchmark::State& state) {
    document::TAnimation animation;
    animation.LoadPCA(AnimationFile(kExportFrames));
    for (auto _ : state) {
        // One iteration covers all the frames, as in the export rows, so the times compare
        // directly.
        for (int i = 0; i < kExportFrames; ++i) {
            const std::vector<std::uint8_t> bytes = picture::WriteBmp(animation.GetFrame(i));
            benchmark::DoNotOptimize(bytes.data());
        }
    }
    CountFrames(state, kExportFrames);
}

// What a Qt program would do: wrap each frame in a QImage and let QImage::save write the BMP.
void ExportWithQImage(benchmark::State& state) {
    document::TAnimation animation;
    animation.LoadPCA(AnimationFile(kExportFrames));
    const std::string folder = Scratch().File("export-qimage");
    std::filesystem::create_directories(folder);
    for (auto _ : state) {
        for (int i = 0; i < kExportFrames; ++i) {
            const picture::TFrameImage& frame = animation.GetFrame(i);
            // The QImage borrows the frame's pixels without copying them, so the frame must
            // outlive it. The stride is passed because Qt otherwise expects rows aligned to 4
            // bytes, and 101 pixels take 303.
            const QImage view(frame.Data(), frame.Width(), frame.Height(),
                              static_cast<qsizetype>(frame.Stride()), QImage::Format_RGB888);
            const QString name =
                QString::fromStdString(document::TAnimation::FrameFileName(folder, i));
            // QImage::save reports failure by its return value only; unchecked, a failed write
            // would be timed as a fast one.
            if (!view.save(name, "BMP")) {
                state.SkipWithError("QImage::save failed");
                // SkipWithError only marks the row as failed and does not leave the loops by
                // itself.
                return;
            }
        }
    }
    CountFrames(state, kExportFrames);
}

void Register() {
    for (const int count : kFrameCounts) {
        const std::string n = std::to_string(count);
        const auto unit = count >= 10000 ? benchmark::kMillisecond : benchmark::kMicrosecond;
        // Wall-clock time, because decoding runs on several threads and the default CPU time
        // covers only the benchmark's own thread. The library copies the name, so the temporary
        // string may die with this statement.
        benchmark::RegisterBenchmark(("load/" + n + "/morvane").c_str(), Load, count)
            ->Unit(unit)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("load/" + n + "/decode_only").c_str(), DecodeOnly, count)
            ->Unit(unit)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("save/" + n + "/morvane").c_str(), Save, count)
            ->Unit(unit)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("save/" + n + "/encode_only").c_str(), EncodeOnly, count)
            ->Unit(unit)
            ->UseRealTime();
        // A copy holds every pixel: 100,000 frames would take gigabytes.
        if (count <= 10000) {
            // At 101 x 80 x 3 = 24,240 bytes a frame, 10,000 frames already make a copy of about
            // 242 MB.
            benchmark::RegisterBenchmark(("recovery/" + n + "/bytes_only").c_str(),
                                         RecoveryBytesOnly, count)
                ->Unit(unit)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("recovery/" + n + "/write").c_str(), RecoveryWrite,
                                         count)
                ->Unit(unit)
                ->UseRealTime();
        }
    }
    const std::string n = std::to_string(kExportFrames);
    benchmark::RegisterBenchmark(("export/" + n + "/morvane").c_str(), ExportAll)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("export/" + n + "/qimage_save").c_str(), ExportWithQImage)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("export/" + n + "/bmp_bytes_only").c_str(), BmpBytesOnly)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

} // namespace
} // namespace morvane::bench

int main(int argc, char** argv) {
    // Comes first, so that the allocator setting holds for all the memory the benchmarks use.
    morvane::bench::KeepFreedMemory();
    morvane::bench::Register();
    return morvane::bench::RunBenchmarks(argc, argv);
}
