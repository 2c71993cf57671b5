// Animated WebP writing with libwebp's animation encoder, which also finds what changed.
#include "formats/Webp.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "image/Canvas.h"

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace morvane::picture {
namespace {

constexpr std::size_t kMaxWebpPixels = std::size_t{1} << 26;

struct TEncoderDeleter {
    void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};

struct TMuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
using TMux = std::unique_ptr<WebPMux, TMuxDeleter>;

// Bytes that libwebp allocated, freed on every path.
class TWebpBytes {
public:
    TWebpBytes() { WebPDataInit(&FData); }
    TWebpBytes(const TWebpBytes&) = delete;
    TWebpBytes& operator=(const TWebpBytes&) = delete;
    ~TWebpBytes() { WebPDataClear(&FData); }
    WebPData* Get() { return &FData; }

private:
    WebPData FData{};
};

// A WebPPicture freed on every path.
class TPicture {
public:
    TPicture() {
        if (!WebPPictureInit(&FPicture)) {
            throw Error(messages::PictureWriteFailed("WebP", "libwebp version mismatch"));
        }
    }
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;
    ~TPicture() { WebPPictureFree(&FPicture); }
    WebPPicture* Get() { return &FPicture; }

private:
    WebPPicture FPicture{};
};

[[noreturn]] void FailWebp(const char* detail) {
    throw Error(messages::PictureWriteFailed(
        "WebP", detail != nullptr && *detail != '\0' ? detail : "the encoder failed"));
}

int TimestampOf(long long index, int fps) {
    return static_cast<int>((index * 2000 + fps) / (2LL * fps));
}

// A lossless still WebP of `width` x `height` transparent pixels.
void EncodeTransparent(int width, int height, TWebpBytes& out) {
    const std::vector<std::uint8_t> pixels(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    std::uint8_t* bytes = nullptr;
    const std::size_t size =
        WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &bytes);
    if (size == 0) {
        FailWebp("the encoder failed");
    }
    WebPDataClear(out.Get());
    out.Get()->bytes = bytes;
    out.Get()->size = size;
}

void Push(WebPMux* mux, const WebPMuxFrameInfo& frame) {
    if (WebPMuxPushFrame(mux, &frame, 1) != WEBP_MUX_OK) {
        throw Error(messages::OutOfMemory());
    }
}

// libwebp's animation encoder folds a frame equal to the one before into that frame's duration
// (and stores a single remaining frame as a still picture); no option keeps it. So that every
// frame stays a WebP frame, with its own time, such a frame is split again: the frames it stood
// for become transparent frames blended over it, which leave every pixel as it is (the encoder
// splits a frame too long for one duration the same way).
void KeepEveryFrame(TWebpBytes& file, std::size_t frameCount, const TAnimateOptions& options,
                    int width, int height) {
    const TMux source(WebPMuxCreate(file.Get(), 0));
    if (!source) {
        FailWebp("the encoder's file cannot be read back");
    }
    int stored = 0;
    if (WebPMuxNumChunks(source.get(), WEBP_CHUNK_ANMF, &stored) != WEBP_MUX_OK) {
        FailWebp("the encoder's file cannot be read back");
    }
    if (frameCount < 2 || static_cast<std::size_t>(stored) == frameCount) {
        return;
    }
    const TMux target(WebPMuxNew());
    const WebPMuxAnimParams params{0xFFFFFFFF, options.Loop};
    if (!target || WebPMuxSetAnimationParams(target.get(), &params) != WEBP_MUX_OK ||
        WebPMuxSetCanvasSize(target.get(), width, height) != WEBP_MUX_OK) {
        throw Error(messages::OutOfMemory());
    }
    TWebpBytes dot;
    EncodeTransparent(1, 1, dot);
    std::size_t next = 0; // the first frame that the stored frame `n` shows
    for (int n = 1; n <= std::max(stored, 1); ++n) {
        WebPMuxFrameInfo frame{};
        TWebpBytes bitstream;
        if (WebPMuxGetFrame(source.get(), static_cast<std::uint32_t>(n), &frame) != WEBP_MUX_OK) {
            FailWebp("the encoder's file cannot be read back");
        }
        *bitstream.Get() = frame.bitstream;
        const int start = TimestampOf(static_cast<long long>(next), options.Fps);
        const int end = stored == 0 ? TimestampOf(static_cast<long long>(frameCount), options.Fps)
                                    : start + frame.duration;
        std::size_t last = next + 1; // one past the last frame it shows
        while (last < frameCount && TimestampOf(static_cast<long long>(last), options.Fps) < end) {
            ++last;
        }
        const auto durationOf = [&options](std::size_t i) {
            return TimestampOf(static_cast<long long>(i) + 1, options.Fps) -
                   TimestampOf(static_cast<long long>(i), options.Fps);
        };
        const WebPMuxAnimDispose dispose =
            stored == 0 ? WEBP_MUX_DISPOSE_NONE : frame.dispose_method;
        if (stored == 0) {
            frame.x_offset = 0;
            frame.y_offset = 0;
            frame.blend_method = WEBP_MUX_NO_BLEND;
        }
        frame.id = WEBP_CHUNK_ANMF;
        frame.duration = durationOf(next);
        frame.dispose_method = last > next + 1 ? WEBP_MUX_DISPOSE_NONE : dispose;
        Push(target.get(), frame);
        for (std::size_t i = next + 1; i < last; ++i) {
            WebPMuxFrameInfo filler{};
            filler.id = WEBP_CHUNK_ANMF;
            filler.duration = durationOf(i);
            filler.blend_method = WEBP_MUX_BLEND;
            filler.dispose_method = WEBP_MUX_DISPOSE_NONE;
            filler.bitstream = *dot.Get();
            TWebpBytes cover;
            if (i + 1 == last && dispose == WEBP_MUX_DISPOSE_BACKGROUND) {
                // The frame's rectangle is cleared after the last frame it stands for: a
                // transparent frame of that rectangle carries the disposal.
                int coverWidth = 0;
                int coverHeight = 0;
                if (!WebPGetInfo(bitstream.Get()->bytes, bitstream.Get()->size, &coverWidth,
                                 &coverHeight)) {
                    FailWebp("the encoder's file cannot be read back");
                }
                EncodeTransparent(coverWidth, coverHeight, cover);
                filler.bitstream = *cover.Get();
                filler.x_offset = frame.x_offset;
                filler.y_offset = frame.y_offset;
                filler.dispose_method = WEBP_MUX_DISPOSE_BACKGROUND;
            }
            Push(target.get(), filler);
        }
        next = last;
    }
    if (next != frameCount) {
        FailWebp("the encoder's frame times do not match the frames");
    }
    TWebpBytes assembled;
    if (WebPMuxAssemble(target.get(), assembled.Get()) != WEBP_MUX_OK) {
        throw Error(messages::OutOfMemory());
    }
    std::swap(*file.Get(), *assembled.Get());
}

} // namespace

std::vector<std::uint8_t> WriteWebp(std::span<const TFrameImage> frames,
                                    const TAnimateOptions& options) {
    CheckAnimateOptions(options);
    const TCanvasSize scaled =
        ScaledCanvasOf(frames, options.Scale, "WebP", WEBP_MAX_DIMENSION, kMaxWebpPixels);

    WebPAnimEncoderOptions encoderOptions;
    if (!WebPAnimEncoderOptionsInit(&encoderOptions)) {
        FailWebp("libwebp version mismatch");
    }
    encoderOptions.anim_params.loop_count = options.Loop;
    encoderOptions.anim_params.bgcolor = 0xFFFFFFFF;
    const std::unique_ptr<WebPAnimEncoder, TEncoderDeleter> encoder(
        WebPAnimEncoderNew(scaled.Width, scaled.Height, &encoderOptions));
    if (!encoder) {
        throw Error(messages::OutOfMemory());
    }
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        FailWebp("libwebp version mismatch");
    }
    // Lossless at the effort img2webp uses by default.
    config.lossless = 1;
    config.quality = 75;
    config.method = 4;

    TFrameImage canvas(scaled.Width, scaled.Height);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        PaintOnCanvas(frames[i], options.Scale, canvas);
        TPicture picture;
        picture.Get()->use_argb = 1;
        picture.Get()->width = scaled.Width;
        picture.Get()->height = scaled.Height;
        if (!WebPPictureImportRGB(picture.Get(), canvas.Data(),
                                  static_cast<int>(canvas.Stride()))) {
            throw Error(messages::OutOfMemory());
        }
        if (!WebPAnimEncoderAdd(encoder.get(), picture.Get(),
                                TimestampOf(static_cast<long long>(i), options.Fps), &config)) {
            FailWebp(WebPAnimEncoderGetError(encoder.get()));
        }
    }
    // The end time gives the last frame its duration.
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr,
                            TimestampOf(static_cast<long long>(frames.size()), options.Fps),
                            nullptr)) {
        FailWebp(WebPAnimEncoderGetError(encoder.get()));
    }
    TWebpBytes file;
    if (!WebPAnimEncoderAssemble(encoder.get(), file.Get())) {
        FailWebp(WebPAnimEncoderGetError(encoder.get()));
    }
    KeepEveryFrame(file, frames.size(), options, scaled.Width, scaled.Height);
    try {
        return {file.Get()->bytes, file.Get()->bytes + file.Get()->size};
    } catch (const std::bad_alloc&) {
        throw Error(messages::OutOfMemory());
    }
}

} // namespace morvane::picture
