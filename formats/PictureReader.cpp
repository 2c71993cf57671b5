// Picture reading: the format from the content, the size limits from the headers, then each
// input frame decoded, fitted, reduced and handed on before the next one is decoded.
#include "formats/PictureReader.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "formats/FrameSource.h"
#include "image/Bmp.h"
#include "image/Fit.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace morvane::picture {
namespace {

constexpr int kMillisecondsPerSecond = 1000;
// Animations are decoded this many frames ahead of the fitting, on a thread of their own, when
// their canvas is no larger than this (bigger ones are decoded in turn, to keep memory down).
constexpr std::size_t kFramesDecodedAhead = 2;
constexpr long long kMaxDecodedAheadPixels = 4 << 20;

enum class TFormat { Bmp, Gif, Webp, Png, Jpeg, Qt };

bool StartsWith(std::span<const std::uint8_t> file, std::string_view magic, std::size_t at = 0) {
    return file.size() >= at + magic.size() &&
           std::memcmp(file.data() + at, magic.data(), magic.size()) == 0;
}

std::optional<TFormat> FormatOf(std::span<const std::uint8_t> file) {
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
        return TFormat::Qt;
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

// BMP keeps its reader's own bound on the pixel count (and its message) for pictures kept at
// their size; a picture to be fitted may be as large as any other format's. The frame limit is
// checked from the headers as for every format.
void ReadBmpFrames(std::span<const std::uint8_t> file, const std::string& fileName,
                   const TPictureOptions& options, const std::function<bool(TFrameImage&&)>& take) {
    const TBmpSize size = ReadBmpSize(file);
    if (!HasSize(options)) {
        if (size.width > kMaxSide || size.height > kMaxSide) {
            throw Error(messages::PictureTooLargeForFrame(fileName, size.width, size.height));
        }
        take(MakeFrame(ReadBmp(file), options));
        return;
    }
    if (size.width > kMaxPictureSide || size.height > kMaxPictureSide) {
        throw Error(
            messages::PictureTooLargeToRead(fileName, size.width, size.height, kMaxPictureSide));
    }
    constexpr auto kMaxSide = static_cast<std::uint64_t>(kMaxPictureSide);
    take(MakeFrame(ReadBmp(file, kMaxSide * kMaxSide), options));
}

// Decodes an animation's frames on a thread of its own, a few frames ahead of the caller, so that
// decoding and the fitting of the frame before overlap. The source is used by that thread only.
class TDecodeAhead {
public:
    TDecodeAhead(TFrameSource& source, std::size_t depth)
        : FSource(source), FDepth(depth), FThread([this] { Run(); }) {}
    ~TDecodeAhead() {
        {
            const std::lock_guard lock(FMutex);
            FStop = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    TDecodeAhead(const TDecodeAhead&) = delete;
    TDecodeAhead& operator=(const TDecodeAhead&) = delete;

    // As TFrameSource::Next; rethrows what the decoder threw, in the caller's thread.
    bool Next(TFrameImage& frame, int& delayMs) {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return !FReady.empty() || FDone; });
        if (FReady.empty()) {
            if (FError) {
                std::rethrow_exception(FError);
            }
            return false;
        }
        frame = std::move(FReady.front().first);
        delayMs = FReady.front().second;
        FReady.pop_front();
        lock.unlock();
        FChanged.notify_all();
        return true;
    }

private:
    void Run() {
        try {
            for (;;) {
                TFrameImage frame;
                int delay = 0;
                const bool more = FSource.Next(frame, delay);
                std::unique_lock lock(FMutex);
                if (!more) {
                    break;
                }
                FChanged.wait(lock, [this] { return FReady.size() < FDepth || FStop; });
                if (FStop) {
                    break;
                }
                FReady.emplace_back(std::move(frame), delay);
                lock.unlock();
                FChanged.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(FMutex);
            FError = std::current_exception();
        }
        {
            const std::lock_guard lock(FMutex);
            FDone = true;
        }
        FChanged.notify_all();
    }

    TFrameSource& FSource;
    std::size_t FDepth;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<std::pair<TFrameImage, int>> FReady;
    bool FDone = false;
    bool FStop = false;
    std::exception_ptr FError;
    std::thread FThread; // last: starts once the rest is built
};

// The frames of a source, one at a time: Next advances, Make gives the current one fitted and
// reduced. Fitted from a copy of each canvas when frames are decoded ahead or kept at their
// size; otherwise straight from the source's canvas, refitting only what the canvas changed.
class TFrameMaker {
public:
    TFrameMaker(TFrameSource& source, const TPictureOptions& options)
        : FSource(source), FOptions(options) {
        if (source.IsAnimation() &&
            static_cast<long long>(source.Width()) * source.Height() <= kMaxDecodedAheadPixels) {
            FAhead.emplace(source, kFramesDecodedAhead);
        } else if (HasSize(options) && source.Width() > 0 && source.Height() > 0) {
            FFitter.emplace(source.Width(), source.Height(), options);
        }
    }

    bool Next(int& delayMs) {
        if (FAhead) {
            return FAhead->Next(FCanvas, delayMs);
        }
        if (!FFitter) {
            return FSource.Next(FCanvas, delayMs);
        }
        TPixelRect changed;
        if (!FSource.NextInPlace(FView, changed, delayMs)) {
            return false;
        }
        // Frames that are not made still change the canvas: their parts wait for the next Make.
        FPending = FPending.IsEmpty() ? changed
                                      : TPixelRect{std::min(FPending.left, changed.left),
                                                   std::min(FPending.top, changed.top),
                                                   std::max(FPending.right, changed.right),
                                                   std::max(FPending.bottom, changed.bottom)};
        return true;
    }

    TFrameImage Make() {
        if (!FFitter) {
            return MakeFrame(FCanvas, FOptions);
        }
        FFitter->Refit(FView, FPending, FFitted);
        FPending = {};
        TFrameImage frame = FFitted;
        ReduceColours(frame, FOptions.Dither);
        return frame;
    }

private:
    TFrameSource& FSource;
    const TPictureOptions& FOptions;
    TFrameImage FCanvas;
    std::optional<TFitter> FFitter;
    TPixelView FView;
    TPixelRect FPending;
    TFrameImage FFitted;                // before colour reduction
    std::optional<TDecodeAhead> FAhead; // last: its thread stops before the rest goes
};

void ReadSourceFrames(TFrameSource& source, const std::string& fileName,
                      const TPictureOptions& options,
                      const std::function<bool(TFrameImage&&)>& take) {
    CheckLimits(source.Width(), source.Height(), fileName, options);
    int delay = 0;
    TFrameMaker maker(source, options);
    if (options.Fps <= 0 || !source.IsAnimation()) {
        while (maker.Next(delay)) {
            if (!take(maker.Make())) {
                return;
            }
        }
        return;
    }
    // The timeline: each input frame shows from `start` for its delay and becomes as many
    // frames as there are sampling times k / fps in that span. A frame that no sampling time
    // meets is still decoded (later frames build on it) but not fitted.
    long long start = 0;
    int count = 0;
    // The first frame waits until a second one shows that this is an animation; a single-frame
    // GIF or WebP is one still frame.
    std::optional<TFrameImage> first;
    long long firstTicks = 0;
    const auto takeCopies = [&take](const TFrameImage& frame, long long copies) {
        for (long long i = 0; i < copies; ++i) {
            if (!take(TFrameImage(frame))) {
                return false;
            }
        }
        return true;
    };
    while (maker.Next(delay)) {
        ++count;
        const long long ticks = TicksBetween(start, start + delay, options.Fps);
        start += delay;
        if (first) {
            if (!takeCopies(*first, firstTicks)) {
                return;
            }
            first.reset();
        }
        if (ticks == 0) {
            continue;
        }
        TFrameImage frame = maker.Make();
        if (count == 1) {
            first = std::move(frame);
            firstTicks = ticks;
        } else if (!takeCopies(frame, ticks)) {
            return;
        }
    }
    if (first) {
        take(std::move(*first));
    }
}

// The decoder for the format of `file`, its headers read; not for BMP.
std::unique_ptr<TFrameSource> OpenSource(std::span<const std::uint8_t> file,
                                         const std::string& fileName, TRgb background) {
    switch (FormatOf(file).value_or(TFormat::Bmp)) {
    case TFormat::Gif:
        return OpenGif(file, fileName, background);
    case TFormat::Webp:
        return OpenWebp(file, fileName, background);
    case TFormat::Png:
        return OpenPng(file, fileName, background);
    case TFormat::Jpeg:
        return OpenJpeg(file, fileName);
    case TFormat::Qt:
        return OpenQtPicture(file, fileName, background);
    case TFormat::Bmp:
        break;
    }
    throw Error(messages::PictureFormatNotRecognised(fileName));
}

} // namespace

std::vector<std::string> ReadablePicturePatterns() {
    return {"*.bmp", "*.png", "*.gif", "*.jpg", "*.jpeg", "*.webp", "*.ico"};
}

bool HasPictureSignature(std::span<const std::uint8_t> start) {
    return !start.empty() && FormatOf(start).has_value();
}

std::string_view PictureFormatName(std::span<const std::uint8_t> start) {
    const std::optional<TFormat> format = start.empty() ? std::nullopt : FormatOf(start);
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
    case TFormat::Qt:
        return "ICO";
    }
    return {};
}

TPictureSize ReadPictureSize(std::span<const std::uint8_t> file, const std::string& fileName) {
    if (FormatOf(file) == TFormat::Bmp) {
        const TBmpSize size = ReadBmpSize(file);
        return {size.width, size.height};
    }
    const std::unique_ptr<TFrameSource> source = OpenSource(file, fileName, kWhite);
    return {source->Width(), source->Height()};
}

void ReadPictureFrames(std::span<const std::uint8_t> file, const std::string& fileName,
                       const TPictureOptions& options,
                       const std::function<bool(TFrameImage&&)>& take) {
    long long count = 0;
    const auto counted = [&](TFrameImage&& frame) {
        if (++count > kMaxFramesPerPicture) {
            throw Error(messages::TooManyFrames(fileName, kMaxFramesPerPicture));
        }
        return take(std::move(frame));
    };
    if (FormatOf(file) == TFormat::Bmp) {
        ReadBmpFrames(file, fileName, options, counted);
        return;
    }
    const std::unique_ptr<TFrameSource> source =
        OpenSource(file, fileName, BackgroundColour(options));
    ReadSourceFrames(*source, fileName, options, counted);
}

} // namespace morvane::picture
