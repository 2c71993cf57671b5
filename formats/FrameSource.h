// The decoders behind picture reading: each gives the frames of one format, one at a time, as
// whole canvases composited over the background. Internal to formats/; project types only.
#pragma once

#include "image/Fit.h"
#include "image/FrameImage.h"
#include "image/MemoryBudget.h"
#include "image/PictureOptions.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace morvane::picture {

class TFrameSource {
public:
    virtual ~TFrameSource() = default;

    // The picture's size, or an animation's canvas size, as its headers give it.
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Whether the frames carry a timeline (GIF and WebP) for the reader to sample at --fps,
    // rather than being one still picture. A clip samples its own: it gives one frame per tick.
    virtual bool IsAnimation() const { return false; }

    // Decodes the next frame into `frame`, made Width() x Height() once the first frame's data
    // has decoded (so that a short file claiming a huge picture fails before that allocation),
    // and gives its display time in ms; false after the last frame. Throws Error with the file
    // name for a damaged picture.
    virtual bool Next(TFrameImage& frame, int& delayMs) = 0;

    // As Next, but the frame stays where the decoder keeps it: `canvas` shows it until the next
    // call, and the parts that differ from the frame before (for the first, from a canvas of
    // background only) are added to `changed`. Sources without a canvas of their own copy
    // through Next.
    virtual bool NextInPlace(TPixelView& canvas, TChangedParts& changed, int& delayMs) {
        if (!Next(FInPlace, delayMs)) {
            return false;
        }
        canvas = {FInPlace.Data(), FInPlace.Stride(), FWidth, FHeight, false, {}};
        changed.Add({0, 0, FWidth, FHeight});
        return true;
    }

    // A hold on the canvas that NextInPlace showed last: while it is held, the canvas stays as
    // it is (the source draws later frames into a copy), so it can be read on other threads
    // without one. Null from sources that cannot.
    virtual std::shared_ptr<const void> HoldCanvas() { return nullptr; }

    // A row of a still picture: its number from the top, and a view of it one row high.
    using TRowSink = std::function<void(int y, const TPixelView& row)>;
    // As Next, for a still picture that is fitted as it decodes: hands its rows to `sink`, top
    // to bottom, without keeping the whole picture where the decoder can stream it.
    virtual bool NextRows(const TRowSink& sink, int& delayMs) {
        if (!Next(FInPlace, delayMs)) {
            return false;
        }
        for (int y = 0; y < FInPlace.Height(); ++y) {
            sink(y, {FInPlace.Data() + static_cast<std::size_t>(y) * FInPlace.Stride(),
                     FInPlace.Stride(),
                     FInPlace.Width(),
                     1,
                     false,
                     {}});
        }
        return true;
    }

protected:
    int FWidth = 0;
    int FHeight = 0;

private:
    TFrameImage FInPlace;
};

// Each reads only the headers here, and claims from them what it will hold (canvases, its
// library's buffers) on `budget`, which must outlive the source; the pixels are decoded by Next.
// `file` must outlive the source. Throw Error (PictureNotReadable) when the headers are damaged,
// PictureNeedsTooMuchMemory when the picture would pass the budget.
// The GIF reader goes through `file` once and tells `doneWith` (when given) how far it has read.
std::unique_ptr<TFrameSource> OpenGif(std::span<const std::uint8_t> file,
                                      const std::string& fileName, TRgb background,
                                      TMemoryBudget& budget,
                                      std::function<void(std::size_t offset)> doneWith = {});
std::unique_ptr<TFrameSource> OpenWebp(std::span<const std::uint8_t> file,
                                       const std::string& fileName, TRgb background,
                                       TMemoryBudget& budget);
std::unique_ptr<TFrameSource> OpenPng(std::span<const std::uint8_t> file,
                                      const std::string& fileName, TRgb background,
                                      TMemoryBudget& budget);
// `fitted` is the size the photo is to be fitted into (0 x 0: kept at its own size); a large
// photo is decoded at the smallest scale that still covers it.
std::unique_ptr<TFrameSource> OpenJpeg(std::span<const std::uint8_t> file,
                                       const std::string& fileName, const TPictureOptions& fitted,
                                       TMemoryBudget& budget);
// ICO: the largest, deepest entry, a PNG or a DIB, read by the PNG or BMP reader.
std::unique_ptr<TFrameSource> OpenIco(std::span<const std::uint8_t> file,
                                      const std::string& fileName, TRgb background,
                                      TMemoryBudget& budget);

// Whether `start`, a file's first bytes, is a clip that FFmpeg's libraries read (MP4, WebM, AVI,
// MPEG ...): avformat's probe, sure of it, and not one of the picture formats it also reads.
bool IsClip(std::span<const std::uint8_t> start);
// The clip's frames at each time k / fps from options.StartMs, for options.DurationMs (fps 10
// when options.Fps is 0), turned and stretched as players show them. The source's size is the
// picture's as shown, or a smaller one of the same shape for frames that are fitted smaller.
// Throws Error: PictureNotReadable with FFmpeg's reason, PictureTooLargeToRead from the headers,
// TooManyFrames when the length the header states gives too many, PictureNeedsTooMuchMemory.
std::unique_ptr<TFrameSource> OpenClip(std::span<const std::uint8_t> file,
                                       const std::string& fileName, const TPictureOptions& options,
                                       TMemoryBudget& budget);

// Gives `frame` the source's size, keeping its pixels when it has it already.
inline void SizeFrame(TFrameImage& frame, int width, int height) {
    if (frame.Width() != width || frame.Height() != height) {
        frame = TFrameImage(width, height);
    }
}

// Browsers show GIF and WebP frames of 10 ms or less for 100 ms; so does the timeline here.
inline int ShownDelay(int delayMs) {
    return delayMs <= 10 ? 100 : delayMs;
}

// `count` straight-alpha RGBA pixels over `background`, written as RGB to `out`.
inline void CompositeRgba(const std::uint8_t* rgba, std::size_t count, TRgb background,
                          std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i, rgba += 4, out += 3) {
        CompositeOne(rgba, background, out);
    }
}

} // namespace morvane::picture
