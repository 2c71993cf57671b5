// Fuzz target: a BMP file through the reader that "Replace selected" uses; what it accepts is
// written back as the exported BMP file and must read again as the same picture.
#include "FuzzCheck.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "image/Bmp.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    picture::TFrameImage image;
    try {
        image = picture::ReadBmp(std::span<const std::uint8_t>(data, size));
    } catch (const Error& error) {
        const std::string message = error.what();
        MORVANE_REQUIRE(message == messages::BitmapImageNotValid() ||
                        message == messages::StreamReadError() ||
                        message == messages::OutOfMemory());
        return 0;
    }
    MORVANE_REQUIRE(image.PixelCount() <= picture::kMaxPicturePixels);
    MORVANE_REQUIRE(size == 0 || !image.IsEmpty());

    const std::vector<std::uint8_t> exported = picture::WriteBmp(image);
    if (image.IsEmpty()) {
        MORVANE_REQUIRE(exported.empty());
        return 0;
    }
    const std::size_t rowSize = (static_cast<std::size_t>(image.Width()) * 3 + 3) / 4 * 4;
    MORVANE_REQUIRE(exported.size() == 54 + rowSize * static_cast<std::size_t>(image.Height()));
    MORVANE_REQUIRE(picture::ReadBmp(exported) == image);
    return 0;
}
