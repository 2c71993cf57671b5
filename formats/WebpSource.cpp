// Still and animated WebP pictures through libwebp: its demuxer gives the frames, each frame is
// decoded on its own and composited here (offsets, blending, disposal) as libwebp's animation
// decoder does, on a canvas whose pages are touched only where frames draw: that decoder copies
// its whole canvas for every frame.
#include "formats/FrameSource.h"

#include "common/Error.h"
#include "common/Messages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>
#include <webp/decode.h>
#include <webp/demux.h>

namespace morvane::picture {
namespace {

constexpr std::size_t kRgba = 4;

struct TFreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
struct TDeleteDemuxer {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// `src` over `dst`, both straight-alpha RGBA, in libwebp's own integer arithmetic, so that the
// frames are the ones its animation decoder gives.
void BlendPixel(const std::uint8_t* src, std::uint8_t* dst) {
    const unsigned srcAlpha = src[3];
    if (srcAlpha == 0) {
        return;
    }
    if (srcAlpha == 255) {
        std::memcpy(dst, src, kRgba);
        return;
    }
    const unsigned dstFactor = (dst[3] * (256 - srcAlpha)) >> 8;
    const unsigned alpha = srcAlpha + dstFactor;
    const std::uint32_t scale = (std::uint32_t{1} << 24) / alpha;
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t sum = src[c] * srcAlpha + dst[c] * dstFactor;
        dst[c] = static_cast<std::uint8_t>((sum * scale) >> 24);
    }
    dst[3] = static_cast<std::uint8_t>(alpha);
}

class TWebpSource final : public TFrameSource {
public:
    TWebpSource(std::span<const std::uint8_t> file, std::string fileName, TRgb background,
                TMemoryBudget& budget)
        : FFileName(std::move(fileName)), FBackground(background) {
        // The features come from the headers alone; the canvas is claimed from them, and made
        // only once the first frame comes.
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) {
            Fail("the headers are damaged");
        }
        FWidth = features.width;
        FHeight = features.height;
        FAnimation = features.has_animation != 0;
        const WebPData data{file.data(), file.size()};
        FDemuxer.reset(WebPDemux(&data));
        if (!FDemuxer) {
            Fail("the file is damaged");
        }
        if (static_cast<int>(WebPDemuxGetI(FDemuxer.get(), WEBP_FF_CANVAS_WIDTH)) != FWidth ||
            static_cast<int>(WebPDemuxGetI(FDemuxer.get(), WEBP_FF_CANVAS_HEIGHT)) != FHeight) {
            Fail("the headers disagree on the canvas size");
        }
        FFrameCount = static_cast<int>(WebPDemuxGetI(FDemuxer.get(), WEBP_FF_FRAME_COUNT));
        FCanvasClaim = TMemoryClaim(budget, Pixels() * kRgba, FFileName);
        FFrameClaim = TMemoryClaim(budget, 0, FFileName);
    }

    bool IsAnimation() const override { return FAnimation; }

    bool Next(TFrameImage& frame, int& delayMs) override {
        if (!Advance(delayMs)) {
            return false;
        }
        SizeFrame(frame, FWidth, FHeight);
        CompositeRgba(FCanvas.get(), frame.PixelCount(), FBackground, frame.Data());
        return true;
    }

    bool NextInPlace(TPixelView& canvas, TChangedParts& changed, int& delayMs) override {
        if (!Advance(delayMs)) {
            return false;
        }
        canvas = {FCanvas.get(), Stride(), FWidth, FHeight, true, FBackground};
        changed.Add(FChanged);
        changed.Add(FCleared);
        return true;
    }

private:
    std::size_t Pixels() const {
        return static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight);
    }
    std::size_t Stride() const { return static_cast<std::size_t>(FWidth) * kRgba; }
    std::uint8_t* PixelAt(int x, int y) const {
        return FCanvas.get() + static_cast<std::size_t>(y) * Stride() +
               static_cast<std::size_t>(x) * kRgba;
    }

    // Decodes the next frame onto the canvas; false after the last.
    bool Advance(int& delayMs) {
        if (FIndex >= FFrameCount) {
            return false;
        }
        WebPIterator frame;
        if (WebPDemuxGetFrame(FDemuxer.get(), FIndex + 1, &frame) == 0) {
            Fail("a frame is damaged");
        }
        const TPixelRect rect{frame.x_offset, frame.y_offset, frame.x_offset + frame.width,
                              frame.y_offset + frame.height};
        // libwebp draws a key frame without blending (its canvas is cleared first, which
        // changes nothing here): the first, one that covers the canvas and hides what is
        // below, and one after a cleared frame that covered the canvas or was a key frame.
        const bool full = frame.width == FWidth && frame.height == FHeight;
        const bool key =
            FIndex == 0 ||
            ((frame.has_alpha == 0 || frame.blend_method == WEBP_MUX_NO_BLEND) && full) ||
            (FDisposed && (FLastFull || FLastKey));
        const bool blend = frame.blend_method == WEBP_MUX_BLEND && !key;
        const bool disposed = frame.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND;
        const WebPData bitstream = frame.fragment;
        delayMs = ShownDelay(frame.duration);
        WebPDemuxReleaseIterator(&frame);
        if (rect.left < 0 || rect.top < 0 || rect.right > FWidth || rect.bottom > FHeight ||
            rect.IsEmpty()) {
            Fail("a frame lies outside the canvas");
        }
        // The frame's pixels, and as much again for what libwebp's decoder keeps while it works.
        const std::size_t frameBytes = static_cast<std::size_t>(rect.right - rect.left) *
                                       static_cast<std::size_t>(rect.bottom - rect.top) * kRgba;
        if (frameBytes > FFrameSize) {
            FFrameClaim.Resize(2 * frameBytes, FFileName);
            // Not zeroed: the decoder writes every byte, and a short file touches few pages.
            FFrame = std::make_unique_for_overwrite<std::uint8_t[]>(frameBytes);
            FFrameSize = frameBytes;
        }
        if (!FCanvas) {
            // calloc leaves the pages to the system until they are written.
            FCanvas.reset(static_cast<std::uint8_t*>(std::calloc(Pixels(), kRgba)));
            if (!FCanvas) {
                throw Error(messages::OutOfMemory());
            }
        }
        const int frameStride = (rect.right - rect.left) * static_cast<int>(kRgba);
        if (WebPDecodeRGBAInto(bitstream.bytes, bitstream.size, FFrame.get(), frameBytes,
                               frameStride) == nullptr) {
            Fail("a frame is damaged");
        }
        // The previous frame's disposal, then this frame: both are what changes.
        FChanged = rect;
        FCleared = {};
        if (FDisposed) {
            for (int y = FLast.top; y < FLast.bottom; ++y) {
                std::memset(PixelAt(FLast.left, y), 0,
                            static_cast<std::size_t>(FLast.right - FLast.left) * kRgba);
            }
            FCleared = FLast;
        }
        for (int y = rect.top; y < rect.bottom; ++y) {
            const std::uint8_t* in = FFrame.get() + static_cast<std::size_t>(y - rect.top) *
                                                        static_cast<std::size_t>(frameStride);
            std::uint8_t* out = PixelAt(rect.left, y);
            if (!blend) {
                std::memcpy(out, in, static_cast<std::size_t>(frameStride));
                continue;
            }
            // libwebp copies what falls in the rectangle just cleared, blending only the rest.
            const bool cleared = FDisposed && y >= FLast.top && y < FLast.bottom;
            for (int x = rect.left; x < rect.right; ++x, in += kRgba, out += kRgba) {
                if (cleared && x >= FLast.left && x < FLast.right) {
                    std::memcpy(out, in, kRgba);
                } else {
                    BlendPixel(in, out);
                }
            }
        }
        FLast = rect;
        FDisposed = disposed;
        FLastFull = full;
        FLastKey = key;
        ++FIndex;
        return true;
    }

    [[noreturn]] void Fail(const char* reason) const {
        throw Error(messages::PictureNotReadable(FFileName, reason));
    }

    std::string FFileName;
    TRgb FBackground;
    std::unique_ptr<WebPDemuxer, TDeleteDemuxer> FDemuxer;
    int FFrameCount = 0;
    TMemoryClaim FCanvasClaim;
    std::unique_ptr<std::uint8_t, TFreeBytes> FCanvas;
    TMemoryClaim FFrameClaim;
    std::unique_ptr<std::uint8_t[]> FFrame; // one frame as decoded
    std::size_t FFrameSize = 0;
    int FIndex = 0;         // frames decoded so far
    TPixelRect FLast;       // the last one's rectangle
    bool FDisposed = false; // ... whether it is cleared before the next
    bool FLastFull = false; // ... whether it covered the canvas
    bool FLastKey = false;  // ... and whether it was a key frame
    TPixelRect FChanged;    // the frame drawn last
    TPixelRect FCleared;    // ... and what was cleared or restored before it
    bool FAnimation = false;
};

} // namespace

std::unique_ptr<TFrameSource> OpenWebp(std::span<const std::uint8_t> file,
                                       const std::string& fileName, TRgb background,
                                       TMemoryBudget& budget) {
    return std::make_unique<TWebpSource>(file, fileName, background, budget);
}

} // namespace morvane::picture
