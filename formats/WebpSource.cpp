// Still and animated WebP pictures through libwebp's animation decoder, which composites frames
// (offsets, blending, disposal) as browsers do.
#include "formats/FrameSource.h"

#include "common/Error.h"
#include "common/Messages.h"

#include <algorithm>
#include <utility>
#include <webp/decode.h>
#include <webp/demux.h>

namespace morvane::picture {
namespace {

class TWebpSource final : public TFrameSource {
public:
    TWebpSource(std::span<const std::uint8_t> file, std::string fileName, TRgb background,
                TMemoryBudget& budget)
        : FFileName(std::move(fileName)), FBackground(background) {
        // The features come from the headers alone; the decoder, which allocates the canvas,
        // is made only once the size has passed the limits.
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) {
            Fail("the headers are damaged");
        }
        FWidth = features.width;
        FHeight = features.height;
        FAnimation = features.has_animation != 0;
        FData = {file.data(), file.size()};
        // libwebp's animation decoder keeps two canvases (the frame shown and the one before,
        // disposed of) and decodes each frame into one of them.
        FClaim = TMemoryClaim(budget,
                              2 * static_cast<std::uint64_t>(std::max(FWidth, 0)) *
                                  static_cast<std::uint64_t>(std::max(FHeight, 0)) * 4,
                              FFileName);
    }
    ~TWebpSource() override { WebPAnimDecoderDelete(FDecoder); }
    TWebpSource(const TWebpSource&) = delete;
    TWebpSource& operator=(const TWebpSource&) = delete;

    bool IsAnimation() const override { return FAnimation; }

    bool Next(TFrameImage& frame, int& delayMs) override {
        const std::uint8_t* pixels = Advance(delayMs);
        if (pixels == nullptr) {
            return false;
        }
        SizeFrame(frame, FWidth, FHeight);
        CompositeRgba(pixels, frame.PixelCount(), FBackground, frame.Data());
        return true;
    }

    // The decoder's canvas as it is. The decoder does not say which part a frame changed; its
    // demuxer gives each frame's rectangle and disposal: what changed is the frame, and the
    // previous frame's part when that was cleared.
    bool NextInPlace(TPixelView& canvas, TPixelRect& changed, int& delayMs) override {
        const std::uint8_t* pixels = Advance(delayMs);
        if (pixels == nullptr) {
            return false;
        }
        canvas = {pixels, static_cast<std::size_t>(FWidth) * 4, FWidth, FHeight, true, FBackground};
        changed = {0, 0, FWidth, FHeight};
        WebPIterator frame;
        if (WebPDemuxGetFrame(FDemux, FIndex, &frame) == 0) {
            return true;
        }
        const TPixelRect rect{frame.x_offset, frame.y_offset, frame.x_offset + frame.width,
                              frame.y_offset + frame.height};
        if (FIndex > 1) {
            changed = rect;
            if (FDisposed) {
                changed = {std::min(rect.left, FLast.left), std::min(rect.top, FLast.top),
                           std::max(rect.right, FLast.right), std::max(rect.bottom, FLast.bottom)};
            }
        }
        FLast = rect;
        FDisposed = frame.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND;
        WebPDemuxReleaseIterator(&frame);
        return true;
    }

private:
    // The next frame's RGBA canvas, nullptr after the last.
    const std::uint8_t* Advance(int& delayMs) {
        if (FDecoder == nullptr) {
            WebPAnimDecoderOptions options;
            if (!WebPAnimDecoderOptionsInit(&options)) {
                Fail("the WebP library does not match");
            }
            options.color_mode = MODE_RGBA;
            FDecoder = WebPAnimDecoderNew(&FData, &options);
            if (FDecoder == nullptr) {
                Fail("the file is damaged");
            }
            FDemux = WebPAnimDecoderGetDemuxer(FDecoder);
            WebPAnimInfo info;
            if (!WebPAnimDecoderGetInfo(FDecoder, &info) ||
                static_cast<int>(info.canvas_width) != FWidth ||
                static_cast<int>(info.canvas_height) != FHeight) {
                Fail("the headers disagree on the canvas size");
            }
        }
        if (!WebPAnimDecoderHasMoreFrames(FDecoder)) {
            return nullptr;
        }
        std::uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(FDecoder, &pixels, &timestamp)) {
            Fail("a frame is damaged");
        }
        delayMs = ShownDelay(timestamp - FTimestamp);
        FTimestamp = timestamp;
        ++FIndex;
        return pixels;
    }

    [[noreturn]] void Fail(const char* reason) const {
        throw Error(messages::PictureNotReadable(FFileName, reason));
    }

    std::string FFileName;
    TRgb FBackground;
    WebPData FData{};
    TMemoryClaim FClaim;
    WebPAnimDecoder* FDecoder = nullptr;
    const WebPDemuxer* FDemux = nullptr; // the decoder's
    int FIndex = 0;                      // of the frame decoded last, from 1
    TPixelRect FLast;                    // its rectangle
    bool FDisposed = false;              // ... and whether it is cleared before the next
    bool FAnimation = false;
    int FTimestamp = 0;
};

} // namespace

std::unique_ptr<TFrameSource> OpenWebp(std::span<const std::uint8_t> file,
                                       const std::string& fileName, TRgb background,
                                       TMemoryBudget& budget) {
    return std::make_unique<TWebpSource>(file, fileName, background, budget);
}

} // namespace morvane::picture
