// Frame decoding: raw pixel words by position, compressed data run by run.
#include "pca/DecodeFrame.h"

#include "pca/ByteOrder.h"

#include <algorithm>

namespace morvane::pca {
namespace {

inline void StoreColour(std::uint8_t* pixel, std::uint16_t word) {
    const picture::TRgb colour = ColourOfWord(word);
    pixel[0] = colour.r;
    pixel[1] = colour.g;
    pixel[2] = colour.b;
}

void DecodeRaw(std::span<const std::uint8_t> data, std::size_t pixels, std::uint8_t* out) {
    // Only whole words are read; pixels past the end of the file keep their white.
    const std::size_t whole = std::min(pixels, data.size() / 2);
    const std::uint8_t* in = data.data();
    for (std::size_t p = 0; p < whole; ++p) {
        StoreColour(out + p * picture::kBytesPerPixel, ReadU16LittleEndian(in + 2 * p));
    }
}

void DecodeCompressed(std::span<const std::uint8_t> data, std::size_t dataLength,
                      std::size_t pixels, std::uint8_t* out) {
    const std::size_t size = data.size();
    const std::uint8_t* in = data.data();
    std::size_t i = 0; // read position in the data
    std::size_t j = 0; // pixels produced so far
    // Pixels past W x H are dropped, so once the image is full the remaining runs cannot show.
    while (i < dataLength && i < size && j < pixels) {
        const auto k = static_cast<std::int8_t>(in[i]);
        ++i;
        if (k > 0) {
            if (size - i < 2) {
                return; // the run's word is cut off by the end of the file: it sets nothing
            }
            const picture::TRgb colour = ColourOfWord(ReadU16LittleEndian(in + i));
            i += 2;
            const std::size_t count = std::min(static_cast<std::size_t>(k), pixels - j);
            std::uint8_t* p = out + j * picture::kBytesPerPixel;
            for (std::size_t n = 0; n < count; ++n, p += picture::kBytesPerPixel) {
                p[0] = colour.r;
                p[1] = colour.g;
                p[2] = colour.b;
            }
            j += count;
        } else if (k < 0 && k != -128) {
            const std::size_t count = static_cast<std::size_t>(-k);
            // A literal run begun before the data length is read whole, but only its words that
            // lie inside the file can set a pixel.
            const std::size_t whole = std::min(count, (size - i) / 2);
            const std::size_t shown = std::min(whole, pixels - j);
            for (std::size_t n = 0; n < shown; ++n) {
                StoreColour(out + (j + n) * picture::kBytesPerPixel,
                            ReadU16LittleEndian(in + i + 2 * n));
            }
            if (whole < count) {
                return;
            }
            i += 2 * count;
            j += count;
        }
        // k = 0 and k = -128 stand for no pixel: the next count byte follows at once.
    }
}

} // namespace

picture::TFrameImage DecodeFrame(const TFrameHeader& header, std::span<const std::uint8_t> data) {
    picture::TFrameImage image(header.width, header.height);
    const std::size_t pixels = image.PixelCount();
    if (pixels == 0) {
        // No pixel has a place (W = 0 would divide by zero): the empty image of the header's size.
        return image;
    }
    if (header.Compressed()) {
        DecodeCompressed(data, header.dataLength, pixels, image.Data());
    } else {
        DecodeRaw(data, pixels, image.Data());
    }
    return image;
}

} // namespace morvane::pca
