// The window: "Open" of a 10,000-frame file to the grid's first complete paint, and one scroll
// step's repaint with 10 and 10,000 frames. Runs on any Qt platform; bench/run uses offscreen.
#include "app/FrameGrid.h"
#include "app/MainUnit.h"
#include "bench/BenchFrames.h"
#include "pca/DecodeFrame.h"
#include "pca/FrameBatch.h"
#include "pca/FrameRecords.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace morvane::bench {
namespace {

constexpr int kOpenFrames = 10000;
constexpr int kScrollFrameCounts[] = {10, 10000};

// Answers every file dialog with one file, as a user choosing it would.
class TAnswerDialogs : public app::TFileDialogs {
public:
    explicit TAnswerDialogs(QString fileName) : FFileName(std::move(fileName)) {}
    std::optional<QString> Execute(const app::TFileDialog&, QWidget*) override { return FFileName; }

private:
    QString FFileName;
};

// A shown window whose "Open" loads the file of `frameCount` frames; an error box would mean
// that the benchmark times a failure, so it ends the run.
std::unique_ptr<app::TMainForm> MakeWindow(int frameCount) {
    auto dialogs =
        std::make_shared<TAnswerDialogs>(QString::fromStdString(AnimationFile(frameCount)));
    auto window = std::make_unique<app::TMainForm>(dialogs, [](QMessageBox& box) {
        std::fprintf(stderr, "error box: %s\n", qPrintable(box.text()));
        std::exit(1);
    });
    window->show();
    QApplication::processEvents();
    return window;
}

// Everything the event loop would do before the user sees the grid, then its paint.
void PaintGrid(app::TMainForm& window) {
    QApplication::processEvents();
    window.dgImageList->viewport()->repaint();
}

void OpenToFirstPaint(benchmark::State& state) {
    std::unique_ptr<app::TMainForm> window = MakeWindow(kOpenFrames);
    for (auto _ : state) {
        window->bOpen->click();
        PaintGrid(*window);
    }
    state.SetItemsProcessed(state.iterations() * kOpenFrames);
    state.counters["frames"] = kOpenFrames;
}

// Decoding alone: the same records on the same threads, from bytes already in memory.
void DecodeOnly(benchmark::State& state) {
    const std::vector<std::uint8_t> file = MakeAnimationFile(kOpenFrames, true);
    std::vector<picture::TFrameImage> frames;
    for (auto _ : state) {
        frames = pca::DecodeFrames(file);
        benchmark::DoNotOptimize(frames.data());
    }
    state.SetItemsProcessed(state.iterations() * kOpenFrames);
    state.counters["frames"] = kOpenFrames;
}

void ScrollStep(benchmark::State& state, int frameCount) {
    std::unique_ptr<app::TMainForm> window = MakeWindow(frameCount);
    window->bOpen->click();
    PaintGrid(*window);
    QScrollBar* bar = window->dgImageList->verticalScrollBar();
    if (bar->maximum() < 1) {
        state.SkipWithError("the grid does not scroll");
        return;
    }
    int step = 1;
    for (auto _ : state) {
        if (bar->value() + step > bar->maximum() || bar->value() + step < 0) {
            step = -step;
        }
        bar->setValue(bar->value() + step);
        PaintGrid(*window);
    }
    state.counters["frames"] = frameCount;
}

// The grid must show frame 0 where it belongs, or the timings would be of an empty paint.
bool GridShowsFirstFrame() {
    std::unique_ptr<app::TMainForm> window = MakeWindow(kScrollFrameCounts[0]);
    window->bOpen->click();
    PaintGrid(*window);
    const QImage shown = window->dgImageList->viewport()->grab().toImage();
    const picture::TFrameImage expected = MakeFrame(TFrameKind::Realistic, 101, 80, 0);
    for (int y = 0; y < expected.Height(); y += 7) {
        for (int x = 0; x < expected.Width(); x += 5) {
            const picture::TRgb pixel = expected.Pixel(x, y);
            if (shown.pixel(x + 1, y + 1) != qRgb(pixel.r, pixel.g, pixel.b)) {
                std::fprintf(stderr, "grid pixel (%d, %d) is not frame 0's\n", x, y);
                return false;
            }
        }
    }
    return true;
}

void Register() {
    benchmark::RegisterBenchmark("open_paint/10000/morvane", OpenToFirstPaint)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("open_paint/10000/decode_only", DecodeOnly)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const int count : kScrollFrameCounts) {
        benchmark::RegisterBenchmark(("scroll/" + std::to_string(count) + "/morvane").c_str(),
                                     ScrollStep, count)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
}

} // namespace
} // namespace morvane::bench

// A fresh editor's first "Open" of FILE to the grid's first complete paint, timed once in this
// new process (its memory comes fresh from the system, as a user's does): bench/run runs it
// several times and keeps the median.
int FirstOpen(const char* fileName) {
    using namespace morvane;
    auto dialogs = std::make_shared<bench::TAnswerDialogs>(QString::fromLocal8Bit(fileName));
    app::TMainForm window(dialogs, [](QMessageBox& box) {
        std::fprintf(stderr, "error box: %s\n", qPrintable(box.text()));
        std::exit(1);
    });
    window.show();
    QApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    window.bOpen->click();
    bench::PaintGrid(window);
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    std::printf("first_open_ms %.2f\n", elapsed.count());
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "first-open") {
        QApplication application(argc, argv);
        return FirstOpen(argv[2]);
    }
    morvane::bench::KeepFreedMemory();
    QApplication application(argc, argv);
    if (!morvane::bench::GridShowsFirstFrame()) {
        return 1;
    }
    morvane::bench::Register();
    return morvane::bench::RunBenchmarks(argc, argv);
}
