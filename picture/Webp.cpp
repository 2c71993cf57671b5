// Animated WebP writing with libwebp's animation encoder, which also finds what changed.
#include "picture/Webp.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "picture/Canvas.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>

namespace morvane::picture {
namespace {

// 67,108,864 pixels, the area of 8192 x 8192; a canvas can exceed this with both sides still
// within WEBP_MAX_DIMENSION.
constexpr std::size_t kMaxWebpPixels = std::size_t{1} << 26;

// The encoder comes from libwebp's C interface, so it has to go back through libwebp's own delete
// function.
struct TEncoderDeleter {
    void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};

// A WebPPicture freed on every path.
class TPicture {
public:
    TPicture() {
        if (!WebPPictureInit(&FPicture)) {
            throw Error(messages::PictureWriteFailed("WebP", "libwebp version mismatch"));
        }
    }
    // The struct holds plain pointers to its pixel memory; a copy would free the same memory
    // twice.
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

// Start time of a frame in milliseconds, index x 1000 / fps rounded to nearest. At 30 fps, frames
// 1, 2 and 3 give 2030 / 60 = 33, 4030 / 60 = 67 and 6030 / 60 = 100. Working from the index keeps
// rounding errors from adding up. `fps` must not be 0.
int TimestampOf(long long index, int fps) {
    return static_cast<int>((index * 2000 + fps) / (2LL * fps));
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
    // A loop count of 0 means repeat forever in WebP.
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
    // With lossless set, quality governs how hard the encoder searches for a smaller file, not how
    // much detail is lost.
    config.quality = 75;
    config.method = 4;

    TFrameImage canvas(scaled.Width, scaled.Height);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        PaintOnCanvas(frames[i], options.Scale, canvas);
        TPicture picture;
        // These three fields must be set before the import, which allocates from the size and
        // fills ARGB or YUV planes by the flag. YUV would already lose colour.
        picture.Get()->use_argb = 1;
        picture.Get()->width = scaled.Width;
        picture.Get()->height = scaled.Height;
        // The import copies the pixels, so one canvas can serve all frames.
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
    WebPData data;
    WebPDataInit(&data);
    // Must follow the closing null frame. On success `data` owns memory that only WebPDataClear
    // releases.
    if (!WebPAnimEncoderAssemble(encoder.get(), &data)) {
        FailWebp(WebPAnimEncoderGetError(encoder.get()));
    }
    std::vector<std::uint8_t> bytes;
    // `data` has no destructor, so a failed copy has to release it here before the error leaves.
    try {
        bytes.assign(data.bytes, data.bytes + data.size);
    } catch (const std::bad_alloc&) {
        WebPDataClear(&data);
        throw Error(messages::OutOfMemory());
    }
    WebPDataClear(&data);
    return bytes;
}

} // namespace morvane::picture
