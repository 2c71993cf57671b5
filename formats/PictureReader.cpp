// Picture reading: the format from the content, the size limits from the headers, then each
// input frame decoded, fitted, reduced and handed on before the next one is decoded.
#include "formats/PictureReader.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/Threads.h"
#include "formats/FrameSource.h"
#include "image/Bmp.h"
#include "image/Fit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace morvane::picture {
namespace {

constexpr int kMillisecondsPerSecond = 1000;

enum class TFormat { Bmp, Gif, Webp, Png, Jpeg, Ico, Clip };

bool StartsWith(std::span<const std::uint8_t> file, std::string_view magic, std::size_t at = 0) {
    return file.size() >= at + magic.size() &&
           std::memcmp(file.data() + at, magic.data(), magic.size()) == 0;
}

// The formats told by their first bytes alone, without the clip module.
std::optional<TFormat> PictureFormatOf(std::span<const std::uint8_t> file) {
    using namespace std::string_view_literals;
    // 0 bytes are the BMP reader's 0 x 0 picture, as "Replace selected" reads them.
    if (file.empty() || StartsWith(file, "BM")) {
        return TFormat::Bmp;
    }
    if (StartsWith(file, "GIF87a") || StartsWith(file, "GIF89a")) {
        return TFormat::Gif;
    }
    if (StartsWith(file, "RIFF") && StartsWith(file, "WEBP", 8)) {
        return TFormat::Webp;
    }
    if (StartsWith(file, "\x89PNG\r\n\x1a\n"sv)) {
        return TFormat::Png;
    }
    if (StartsWith(file, "\xFF\xD8\xFF"sv)) {
        return TFormat::Jpeg;
    }
    if (StartsWith(file, "\x00\x00\x01\x00"sv)) {
        return TFormat::Ico;
    }
    return std::nullopt;
}

std::optional<TFormat> FormatOf(std::span<const std::uint8_t> file) {
    if (const std::optional<TFormat> format = PictureFormatOf(file)) {
        return format;
    }
    if (IsClip(file)) {
        return TFormat::Clip;
    }
    return std::nullopt;
}

bool HasSize(const TPictureOptions& options) {
    return options.Width > 0 && options.Height > 0;
}

// The size of the frames made of a picture of width x height.
std::array<int, 2> FrameSize(int width, int height, const TPictureOptions& options) {
    if (HasSize(options)) {
        return {options.Width, options.Height};
    }
    return {width, height};
}

void CheckLimits(int width, int height, const std::string& fileName,
                 const TPictureOptions& options) {
    if (width > kMaxPictureSide || height > kMaxPictureSide) {
        throw Error(messages::PictureTooLargeToRead(fileName, width, height, kMaxPictureSide));
    }
    const auto [frameWidth, frameHeight] = FrameSize(width, height, options);
    if (frameWidth > kMaxSide || frameHeight > kMaxSide) {
        throw Error(messages::PictureTooLargeForFrame(fileName, frameWidth, frameHeight));
    }
}

// The bytes of one frame of the options' size (0 for pictures kept at their size).
std::uint64_t FrameBytes(const TPictureOptions& options) {
    return HasSize(options) ? static_cast<std::uint64_t>(options.Width) *
                                  static_cast<std::uint64_t>(options.Height) * kBytesPerPixel
                            : 0;
}

TFrameImage MakeFrame(const TFrameImage& picture, const TPictureOptions& options) {
    TFrameImage frame = FitPicture(picture, options);
    ReduceColours(frame, options.Dither);
    return frame;
}

// How many of the times k / fps (k = 0, 1, ...) fall in [start, end) milliseconds.
long long TicksBetween(long long start, long long end, int fps) {
    const auto ticksFrom = [fps](long long ms) {
        return (ms * fps + kMillisecondsPerSecond - 1) / kMillisecondsPerSecond;
    };
    return ticksFrom(end) - ticksFrom(start);
}

// BMP keeps its reader's own bound on the pixel count for pictures kept at their size; a
// picture to be fitted may be as large as any other format's, and is fitted row by row as the
// reader gives its rows, never built whole. The frame limit is checked from the headers as for
// every format. Its alpha channel, where it has one, is composited over the background.
void ReadBmpFrames(std::span<const std::uint8_t> file, const std::string& fileName,
                   const TPictureOptions& options, const std::function<bool(TFrameImage&&)>& take,
                   TMemoryBudget& budget) {
    const TBmpSize size = ReadBmpSize(file, fileName);
    const TRgb background = BackgroundColour(options);
    // Checked first: no size would help a picture too large to read at all.
    if (size.width > kMaxPictureSide || size.height > kMaxPictureSide) {
        throw Error(
            messages::PictureTooLargeToRead(fileName, size.width, size.height, kMaxPictureSide));
    }
    const auto width = static_cast<int>(size.width);
    const auto height = static_cast<int>(size.height);
    if (HasSize(options) && size.width > 0 && size.height > 0) {
        // The fitter's rows, the row being read, and the fitted frame.
        const TMemoryClaim claim(budget,
                                 TFitter::CacheBytes(width, height, options) +
                                     static_cast<std::uint64_t>(width) * kBytesPerPixel +
                                     FrameBytes(options),
                                 fileName);
        constexpr auto kMaxSide = static_cast<std::uint64_t>(kMaxPictureSide);
        TFitter fitter(width, height, options);
        ReadBmpPictureRows(file, fileName, kMaxSide * kMaxSide, background,
                           [&fitter](int y, const TPixelView& row) { fitter.AddRow(y, row); });
        TFrameImage frame;
        fitter.Finish(frame);
        ReduceColours(frame, options.Dither);
        take(std::move(frame));
        return;
    }
    // The picture as read and, for a size, the fitted frame beside it.
    const TMemoryClaim claim(budget,
                             static_cast<std::uint64_t>(size.width) *
                                     static_cast<std::uint64_t>(size.height) * kBytesPerPixel +
                                 FrameBytes(options),
                             fileName);
    if (!HasSize(options) && (size.width > kMaxSide || size.height > kMaxSide)) {
        throw Error(messages::PictureTooLargeForFrame(fileName, size.width, size.height));
    }
    take(MakeFrame(ReadBmpPicture(file, fileName, kMaxPicturePixels, background), options));
}

// A frame made on a worker, or made already.
class TMadeFrame {
public:
    explicit TMadeFrame(TFrameImage frame)
        : FFrame(std::make_shared<TFrameImage>(std::move(frame))) {}
    TMadeFrame(std::shared_ptr<TFrameImage> frame, TWorkers::TTicket making)
        : FFrame(std::move(frame)), FMaking(std::move(making)) {}

    // The frame, once made.
    TFrameImage Take() {
        if (FMaking) {
            TWorkers::Shared().Wait(FMaking);
        }
        return std::move(*FFrame);
    }

private:
    std::shared_ptr<TFrameImage> FFrame;
    TWorkers::TTicket FMaking;
};

// An animation's canvas up to this size is copied for each frame made, so that frames are
// fitted and reduced on workers while the next ones are drawn; a larger one is fitted in place.
constexpr std::uint64_t kMaxCopiedCanvasBytes = std::uint64_t{1} << 20;
// Frames made at once on workers, at most: enough to keep ahead of the drawing.
constexpr std::size_t kMaxLanes = 6;

// The frames of a source, one at a time: Next advances, Make gives the current one fitted and
// reduced. With a size, fitted straight from the source's canvas, refitting only what the canvas
// changed; at their own size (255 x 255 at most), copied. A small animation's frames are made
// in lanes, each a fitter of its own on a copy of the canvas, on the workers.
class TFrameMaker {
public:
    TFrameMaker(TFrameSource& source, const TPictureOptions& options, TMemoryBudget& budget,
                const std::string& fileName)
        : FSource(source), FOptions(options), FBudget(budget), FFileName(fileName) {
        const auto pixels = static_cast<std::uint64_t>(source.Width()) *
                            static_cast<std::uint64_t>(source.Height());
        if (!HasSize(options) || pixels == 0) {
            FClaim = TMemoryClaim(budget, pixels * kBytesPerPixel, fileName);
            return;
        }
        // The fitter's rows, its result, and for a lane the canvas copy and the frame made.
        const std::uint64_t fitting =
            TFitter::CacheBytes(source.Width(), source.Height(), options) + FrameBytes(options);
        const std::uint64_t lane = fitting + pixels * 4 + FrameBytes(options);
        FClaim = TMemoryClaim(budget, fitting, fileName);
        FStill = !source.IsAnimation();
        if (!FStill && pixels * 4 <= kMaxCopiedCanvasBytes) {
            const std::size_t lanes = std::min(kMaxLanes, TWorkers::Shared().Threads());
            if (lanes > 1 && budget.Left() >= lanes * lane) {
                FClaim.Resize(lanes * lane, fileName);
                for (std::size_t i = 0; i < lanes; ++i) {
                    FLanes.push_back(std::make_unique<TLane>(source.Width(), source.Height(),
                                                             options));
                }
                FFittingBytes = fitting;
                budget.AddShedder(&FShed);
                return;
            }
        }
        FFitter.emplace(source.Width(), source.Height(), options);
    }
    TFrameMaker(const TFrameMaker&) = delete;
    TFrameMaker& operator=(const TFrameMaker&) = delete;
    ~TFrameMaker() {
        FBudget.RemoveShedder(&FShed);
        // The lanes' work reads and writes the lanes: it ends first.
        for (const std::unique_ptr<TLane>& lane : FLanes) {
            TWorkers::Shared().Finish(lane->making);
        }
    }

    // Frames that may be in the making at once.
    std::size_t Lanes() const { return FLanes.size(); }

    bool Next(int& delayMs) {
        if (!FLanes.empty()) {
            TChangedParts changed;
            if (!FSource.NextInPlace(FView, changed, delayMs)) {
                return false;
            }
            if (FLanes.empty()) { // shed while the source read
                for (const TPixelRect& rect : changed) {
                    FPending.Add(rect);
                }
                return true;
            }
            // Every lane refits, with its next frame, what changed since its last one.
            for (const std::unique_ptr<TLane>& lane : FLanes) {
                for (const TPixelRect& rect : changed) {
                    lane->pending.Add(rect);
                }
            }
            return true;
        }
        if (!FFitter) {
            return FSource.Next(FCanvas, delayMs);
        }
        if (FStill) {
            // Fitted as it decodes: only the fitting's rows are kept, never the picture.
            return FSource.NextRows(
                [this](int y, const TPixelView& row) { FFitter->AddRow(y, row); }, delayMs);
        }
        // Frames that are not made still change the canvas: their parts wait for the next Make.
        return FSource.NextInPlace(FView, FPending, delayMs);
    }

    // The current frame fitted and reduced.
    TMadeFrame Make() {
        if (!FLanes.empty()) {
            return MakeInLane(*FLanes[FMade++ % FLanes.size()]);
        }
        TFrameImage frame = MakeFitted();
        ReduceColours(frame, FOptions.Dither);
        return TMadeFrame(std::move(frame));
    }

private:
    struct TLane {
        TLane(int width, int height, const TPictureOptions& options)
            : fitter(width, height, options) {}
        TFitter fitter;
        TFrameImage fitted; // its last frame, before colour reduction
        std::vector<std::uint8_t> canvas;
        TChangedParts pending;
        TWorkers::TTicket making;
        std::shared_ptr<const void> hold; // on the source's canvas, for the frame in the making
    };

    // When a claim would pass the memory limit: the lane that made the last frame goes on
    // alone, in place, as one fitter does; the others go once their frames are made.
    void ShedLanes() {
        if (FLanes.empty()) {
            return;
        }
        for (const std::unique_ptr<TLane>& lane : FLanes) {
            if (lane->making) {
                TWorkers::Shared().Wait(lane->making);
            }
            lane->hold.reset();
        }
        TLane& last = *FLanes[(FMade + FLanes.size() - 1) % FLanes.size()];
        FFitter.emplace(std::move(last.fitter));
        FFitted = std::move(last.fitted);
        FPending = last.pending;
        FLanes.clear();
        FClaim.Resize(FFittingBytes, FFileName);
    }

    TMadeFrame MakeInLane(TLane& lane) {
        if (lane.making) {
            // The lane's last frame is made: its fitter and canvas (copy or hold) are free.
            TWorkers::Shared().Wait(lane.making);
        }
        // Let go here, on the reading thread, so that the source knows exactly who holds what.
        lane.hold.reset();
        lane.hold = FSource.HoldCanvas();
        TPixelView view = FView;
        if (!lane.hold) {
            const std::size_t rowBytes =
                static_cast<std::size_t>(FView.width) * (FView.rgba ? 4 : 3);
            lane.canvas.resize(rowBytes * static_cast<std::size_t>(FView.height));
            for (int y = 0; y < FView.height; ++y) {
                std::memcpy(lane.canvas.data() + static_cast<std::size_t>(y) * rowBytes,
                            FView.data + static_cast<std::size_t>(y) * FView.stride, rowBytes);
            }
            view.data = lane.canvas.data();
            view.stride = rowBytes;
        }
        auto frame = std::make_shared<TFrameImage>();
        lane.making = TWorkers::Shared().Start(
            [this, &lane, view, changed = lane.pending, frame] {
                lane.fitter.Refit(view, changed, lane.fitted);
                *frame = lane.fitted;
                ReduceColours(*frame, FOptions.Dither);
            });
        lane.pending.Clear();
        return {frame, lane.making};
    }

    // The current frame fitted, before colour reduction.
    TFrameImage MakeFitted() {
        if (!FFitter) {
            return FitPicture(FCanvas, FOptions);
        }
        if (FStill) {
            FFitter->Finish(FFitted);
            return FFitted;
        }
        FFitter->Refit(FView, FPending, FFitted);
        FPending.Clear();
        return FFitted;
    }

    TFrameSource& FSource;
    const TPictureOptions& FOptions;
    TMemoryClaim FClaim;
    TFrameImage FCanvas;
    std::optional<TFitter> FFitter;
    bool FStill = false; // fitted row by row as it decodes
    TPixelView FView;
    TChangedParts FPending;
    TFrameImage FFitted; // before colour reduction
    std::vector<std::unique_ptr<TLane>> FLanes;
    std::size_t FMade = 0;
    TMemoryBudget& FBudget;
    const std::string& FFileName;
    std::uint64_t FFittingBytes = 0; // FClaim without lanes
    std::function<void()> FShed = [this] { ShedLanes(); };
};

// Hands frames to `take`, counting them against kMaxFramesPerPicture before any copy is made.
class TFrameGiver {
public:
    TFrameGiver(const std::string& fileName, const std::function<bool(TFrameImage&&)>& take,
                TMemoryBudget& budget)
        : FFileName(fileName), FTake(take), FBudget(budget) {}

    // `copies` times `frame`; false when `take` asked to stop.
    bool Give(TFrameImage&& frame, long long copies) {
        if (copies > kMaxFramesPerPicture - FGiven) {
            throw Error(messages::TooManyFrames(FFileName, kMaxFramesPerPicture));
        }
        // The taker keeps them: they must fit beside what the reading holds.
        FBudget.Require(static_cast<std::uint64_t>(copies) * frame.PixelCount() * kBytesPerPixel,
                        FFileName);
        for (long long i = 1; i < copies; ++i) {
            ++FGiven;
            if (!FTake(TFrameImage(frame))) {
                return false;
            }
        }
        ++FGiven;
        return FTake(std::move(frame));
    }

private:
    const std::string& FFileName;
    const std::function<bool(TFrameImage&&)>& FTake;
    TMemoryBudget& FBudget;
    long long FGiven = 0;
};

// Frames handed to the giver in order, while up to `lanes` later ones are still being made.
class TMadeFrames {
public:
    TMadeFrames(TFrameGiver& giver, std::size_t lanes) : FGiver(giver), FLanes(lanes) {}

    // False when the taker asked to stop.
    bool Add(TMadeFrame&& frame, long long copies) {
        FWaiting.emplace_back(std::move(frame), copies);
        return FWaiting.size() <= FLanes || GiveOldest();
    }
    void Finish() {
        while (!FWaiting.empty() && GiveOldest()) {
        }
    }

private:
    bool GiveOldest() {
        auto [frame, copies] = std::move(FWaiting.front());
        FWaiting.pop_front();
        return FGiver.Give(frame.Take(), copies);
    }

    TFrameGiver& FGiver;
    std::size_t FLanes;
    std::deque<std::pair<TMadeFrame, long long>> FWaiting;
};

void ReadSourceFrames(TFrameSource& source, const std::string& fileName,
                      const TPictureOptions& options, TFrameGiver& giver, TMemoryBudget& budget) {
    CheckLimits(source.Width(), source.Height(), fileName, options);
    int delay = 0;
    TFrameMaker maker(source, options, budget, fileName);
    TMadeFrames made(giver, maker.Lanes());
    if (options.Fps <= 0 || !source.IsAnimation()) {
        while (maker.Next(delay)) {
            if (!made.Add(maker.Make(), 1)) {
                return;
            }
        }
        made.Finish();
        return;
    }
    // The timeline: each input frame shows from `start` for its delay and becomes as many
    // frames as there are sampling times k / fps in that span. A frame that no sampling time
    // meets is still decoded (later frames build on it) but not fitted.
    long long start = 0;
    int count = 0;
    // The first frame waits until a second one shows that this is an animation; a single-frame
    // GIF or WebP is one still frame.
    std::optional<TMadeFrame> first;
    long long firstTicks = 0;
    while (maker.Next(delay)) {
        ++count;
        const long long ticks = TicksBetween(start, start + delay, options.Fps);
        start += delay;
        if (first) {
            if (!made.Add(std::move(*first), firstTicks)) {
                return;
            }
            first.reset();
        }
        if (ticks == 0) {
            continue;
        }
        TMadeFrame frame = maker.Make();
        if (count == 1) {
            first = std::move(frame);
            firstTicks = ticks;
        } else if (!made.Add(std::move(frame), ticks)) {
            return;
        }
    }
    if (first) {
        made.Add(std::move(*first), 1);
    }
    made.Finish();
}

// The decoder for the format of `file`, its headers read; not for BMP.
std::unique_ptr<TFrameSource> OpenSource(std::span<const std::uint8_t> file,
                                         const std::string& fileName,
                                         const TPictureOptions& options, TMemoryBudget& budget,
                                         const TDoneWith& doneWith = {}) {
    const TRgb background = BackgroundColour(options);
    switch (FormatOf(file).value_or(TFormat::Bmp)) {
    case TFormat::Gif:
        return OpenGif(file, fileName, background, budget, doneWith);
    case TFormat::Webp:
        return OpenWebp(file, fileName, background, budget);
    case TFormat::Png:
        return OpenPng(file, fileName, background, budget);
    case TFormat::Jpeg:
        return OpenJpeg(file, fileName, options, budget);
    case TFormat::Ico:
        return OpenIco(file, fileName, background, budget);
    case TFormat::Clip:
        return OpenClip(file, fileName, options, budget);
    case TFormat::Bmp:
        break;
    }
    throw Error(messages::PictureFormatNotRecognised(fileName));
}

} // namespace

std::vector<std::string> ReadablePicturePatterns() {
    return {"*.bmp", "*.png",  "*.gif", "*.jpg", "*.jpeg", "*.webp", "*.ico",
            "*.mp4", "*.m4v",  "*.mov", "*.webm", "*.mkv", "*.avi",  "*.mpg",
            "*.mpeg", "*.ts", "*.3gp"};
}

bool HasPictureSignature(std::span<const std::uint8_t> start) {
    return !start.empty() && FormatOf(start).has_value();
}

bool IsClipStart(std::span<const std::uint8_t> start) {
    return !start.empty() && FormatOf(start) == TFormat::Clip;
}

std::string_view PictureFormatName(std::span<const std::uint8_t> start) {
    // Without the clip module, which costs more to load than a command's whole work.
    const std::optional<TFormat> format = start.empty() ? std::nullopt : PictureFormatOf(start);
    if (!format) {
        return {};
    }
    switch (*format) {
    case TFormat::Bmp:
        return "BMP";
    case TFormat::Gif:
        return "GIF";
    case TFormat::Webp:
        return "WebP";
    case TFormat::Png:
        return "PNG";
    case TFormat::Jpeg:
        return "JPEG";
    case TFormat::Ico:
        return "ICO";
    case TFormat::Clip:
        return {};
    }
    return {};
}

TPictureSize ReadPictureSize(std::span<const std::uint8_t> file, const std::string& fileName) {
    if (FormatOf(file) == TFormat::Bmp) {
        const TBmpSize size = ReadBmpSize(file, fileName);
        return {size.width, size.height};
    }
    TMemoryBudget budget(UINT64_MAX);
    const std::unique_ptr<TFrameSource> source = OpenSource(file, fileName, {}, budget);
    return {source->Width(), source->Height()};
}

void ReadPictureFrames(std::span<const std::uint8_t> file, const std::string& fileName,
                       const TPictureOptions& options,
                       const std::function<bool(TFrameImage&&)>& take, TMemoryBudget& budget,
                       const TDoneWith& doneWith) {
    TFrameGiver giver(fileName, take, budget);
    if (FormatOf(file) == TFormat::Bmp) {
        ReadBmpFrames(
            file, fileName, options,
            [&giver](TFrameImage&& frame) { return giver.Give(std::move(frame), 1); }, budget);
        return;
    }
    const std::unique_ptr<TFrameSource> source =
        OpenSource(file, fileName, options, budget, doneWith);
    ReadSourceFrames(*source, fileName, options, giver, budget);
}

void ReadPictureFrames(std::span<const std::uint8_t> file, const std::string& fileName,
                       const TPictureOptions& options,
                       const std::function<bool(TFrameImage&&)>& take) {
    TMemoryBudget budget;
    ReadPictureFrames(file, fileName, options, take, budget);
}

} // namespace morvane::picture
