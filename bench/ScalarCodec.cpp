// The scalar baseline (see ScalarCodec.h): a plain decoder, and the reference encoder.
#include "bench/ScalarCodec.h"

#include "tests/ReferenceCodec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace morvane::bench {
namespace {

// The stores below lay a pixel's bytes out as the low bytes of a 32- or 64-bit value.
static_assert(std::endian::native == std::endian::little);

constexpr std::size_t kPixel = picture::kBytesPerPixel;

// A pixel word's colour as red, green and blue in the three low bytes.
inline std::uint32_t PixelBytesOf(std::uint32_t w) {
    return ((w >> 4) & 0xF0U) | ((w & 0xF0U) << 8) | ((w << 20) & 0xF00000U);
}

inline std::uint32_t PixelBytes(const std::uint8_t* word) {
    return PixelBytesOf(word[0] | (static_cast<std::uint32_t>(word[1]) << 8));
}

inline void Store32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, 4);
}

inline void Store64(std::uint8_t* at, std::uint64_t value) {
    std::memcpy(at, &value, 8);
}

// The three pixel bytes of every pixel word's colour (bits 12..15 ignored): 16 KiB, which stays
// in the L1 cache beside a frame's data, and costs one load a pixel instead of eight operations.
const std::array<std::uint32_t, 4096> kPixelBytes = [] {
    std::array<std::uint32_t, 4096> table{};
    for (std::uint32_t w = 0; w < table.size(); ++w) {
        table[w] = PixelBytesOf(w);
    }
    return table;
}();

// Four pixel words (one 8-byte load) as the 12 bytes of four pixels: one 8-byte and one 4-byte
// store.
inline void StoreFourWords(const std::uint8_t* in, std::uint8_t* out) {
    std::uint64_t words;
    std::memcpy(&words, in, 8);
    const auto pixel = [words](unsigned n) {
        return std::uint64_t{kPixelBytes[(words >> (16 * n)) & 0xFFFU]};
    };
    const std::uint64_t p2 = pixel(2);
    Store64(out, pixel(0) | pixel(1) << 24 | p2 << 48);
    Store32(out + 8, static_cast<std::uint32_t>(p2 >> 16 | pixel(3) << 8));
}

// `count` words into pixels from `out` on. Four at a time while the last block's 8 bytes lie
// inside `in` (`available` bytes) and its 12 bytes inside the image (`room` bytes): the last
// block may store pixels past the run, which the next run writes again. The rest one by one.
void StoreWords(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t available,
                std::size_t room) {
    const std::size_t blocks = (count + 3) / 4;
    std::size_t n = 0;
    if (8 * blocks <= available && 12 * blocks <= room) {
        for (; n < count; n += 4) {
            StoreFourWords(in + 2 * n, out + kPixel * n);
        }
        return;
    }
    for (; n + 4 <= count; n += 4) {
        StoreFourWords(in + 2 * n, out + kPixel * n);
    }
    for (; n < count; ++n) {
        const std::uint32_t colour = PixelBytes(in + 2 * n);
        std::uint8_t* pixel = out + kPixel * n;
        pixel[0] = static_cast<std::uint8_t>(colour);
        pixel[1] = static_cast<std::uint8_t>(colour >> 8);
        pixel[2] = static_cast<std::uint8_t>(colour >> 16);
    }
}

// `count` pixels of one colour: its 24-byte pattern of eight pixels as three 8-byte words,
// stored in turn, eight pixels a step while `room` bytes of the image allow (the last step may
// pass the run; the next run writes those pixels again), then byte by byte.
void StoreRepeat(const std::uint8_t* word, std::size_t count, std::uint8_t* out, std::size_t room) {
    const std::uint64_t colour = PixelBytes(word);
    const std::uint64_t q0 = colour | colour << 24 | colour << 48;
    const std::uint64_t q1 = colour >> 16 | colour << 8 | colour << 32 | colour << 56;
    const std::uint64_t q2 = colour >> 8 | colour << 16 | colour << 40;
    const std::size_t bytes = kPixel * count;
    const std::size_t steps = room >= (bytes + 23) / 24 * 24 ? (bytes + 23) / 24 : bytes / 24;
    for (std::size_t n = 0; n < steps; ++n) {
        Store64(out + 24 * n, q0);
        Store64(out + 24 * n + 8, q1);
        Store64(out + 24 * n + 16, q2);
    }
    for (std::size_t at = 24 * steps; at < bytes; ++at) {
        out[at] = static_cast<std::uint8_t>(colour >> (8 * (at % kPixel)));
    }
}

// The runs of a compressed frame, with the reference decoder's rules; returns how many pixels
// from the first on they set.
std::size_t DecodeRuns(const pca::TFrameHeader& header, std::span<const std::uint8_t> data,
                       std::size_t pixels, std::uint8_t* out) {
    const std::uint8_t* in = data.data();
    const std::size_t size = data.size();
    const std::size_t end = kPixel * pixels;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < header.dataLength && i < size && j < pixels) {
        const int k = static_cast<std::int8_t>(in[i]);
        ++i;
        if (k > 0) {
            if (size - i < 2) {
                break; // the run's word is cut off by the end of the file: it sets nothing
            }
            const std::size_t count = std::min(static_cast<std::size_t>(k), pixels - j);
            StoreRepeat(in + i, count, out + kPixel * j, end - kPixel * j);
            i += 2;
            j += count;
        } else if (k < 0 && k != -128) {
            const auto count = static_cast<std::size_t>(-k);
            const std::size_t whole = std::min(count, (size - i) / 2);
            const std::size_t shown = std::min(whole, pixels - j);
            StoreWords(in + i, shown, out + kPixel * j, size - i, end - kPixel * j);
            if (whole < count) {
                return j + shown;
            }
            i += 2 * count;
            j = std::min(j + count, pixels);
        }
    }
    return j;
}

} // namespace

picture::TFrameImage ScalarDecode(const pca::TFrameHeader& header,
                                  std::span<const std::uint8_t> data) {
    picture::TFrameImage image(header.width, header.height, picture::TUnsetPixels{});
    const std::size_t pixels = image.PixelCount();
    if (pixels == 0) {
        return image;
    }
    std::uint8_t* out = image.Data();
    std::size_t set = 0;
    if (header.Compressed()) {
        set = DecodeRuns(header, data, pixels, out);
    } else {
        set = std::min(pixels, data.size() / 2);
        StoreWords(data.data(), set, out, data.size(), kPixel * pixels);
    }
    std::memset(out + kPixel * set, picture::kWhite.r, kPixel * (pixels - set));
    return image;
}

pca::TFrameHeader ScalarEncode(const picture::TFrameImage& image, bool compress,
                               std::vector<std::uint8_t>& out) {
    return reference::Encode(image, compress, out);
}

} // namespace morvane::bench
