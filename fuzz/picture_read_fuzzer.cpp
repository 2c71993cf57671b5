// Fuzz target: picture bytes through the reading and fitting glue that pack and picture
// insertion use. The last byte picks the options; every frame that comes out must fit a frame
// header, have the size asked for, and hold only colours that saving keeps.
#include "FuzzCheck.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "formats/PictureReader.h"

#include <cstdint>
#include <span>
#include <string>

using namespace morvane;

namespace {

const std::string kName = "fuzz.pic";

// Canvases within the limits but above this many pixels are left out: a legal 16384 x 16384
// canvas needs more memory than the fuzzer's allocation limit allows.
constexpr long long kMaxDecodedPixels = 1 << 20;

picture::TPictureOptions OptionsOf(std::uint8_t bits) {
    picture::TPictureOptions options;
    options.Fit = static_cast<picture::TFit>((bits & 3) % 3);
    options.Scaler = (bits & 4) != 0 ? picture::TScaler::Nearest : picture::TScaler::Smooth;
    options.Dither = static_cast<picture::TDither>(((bits >> 3) & 3) % 3);
    options.Fps = (bits & 0x20) != 0 ? 25 : 0;
    if ((bits & 0x40) != 0) {
        options.Width = 37;
        options.Height = 23;
    }
    options.Background = (bits & 0x80) != 0 ? 0x000000 : 0xFFFFFF;
    return options;
}

bool IsReadersMessage(const std::string& message) {
    return message.starts_with("Cannot read picture " + kName + ": ") ||
           message == messages::PictureFormatNotRecognised(kName) ||
           message.starts_with("Picture " + kName + " ") || message.starts_with("Frame 1 is ") ||
           message == messages::BitmapImageNotValid() || message == messages::StreamReadError() ||
           message == messages::OutOfMemory();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const picture::TPictureOptions options = OptionsOf(data[size - 1]);
    const std::span<const std::uint8_t> file(data, size - 1);
    try {
        // Canvases over the limits go on: they must be refused from their headers.
        const picture::TPictureSize canvas = picture::ReadPictureSize(file, kName);
        const bool withinLimits = canvas.width <= picture::kMaxPictureSide &&
                                  canvas.height <= picture::kMaxPictureSide;
        if (withinLimits && canvas.width * canvas.height > kMaxDecodedPixels) {
            return 0;
        }
        long long frames = 0;
        picture::ReadPictureFrames(file, kName, options, [&](picture::TFrameImage&& frame) {
            ++frames;
            MORVANE_REQUIRE(frame.Width() <= 255 && frame.Height() <= 255);
            if (options.Width > 0) {
                MORVANE_REQUIRE(frame.Width() == options.Width && frame.Height() == options.Height);
            }
            // Only a 0-byte file, the BMP reader's empty picture, gives an empty frame.
            MORVANE_REQUIRE(!frame.IsEmpty() || file.empty());
            MORVANE_REQUIRE(fuzz::WithLowNibblesCleared(frame) == frame);
            return true;
        });
        MORVANE_REQUIRE(frames >= 1 && frames <= picture::kMaxFramesPerPicture);
    } catch (const Error& error) {
        MORVANE_REQUIRE(IsReadersMessage(error.what()));
    }
    return 0;
}
