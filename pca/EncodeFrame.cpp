// Frame encoding: raw pixel words, or the run-length state machine with nothing buffered.
#include "pca/EncodeFrame.h"

#include "pca/ByteOrder.h"
#include "pca/CpuFeatures.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace morvane::pca {
namespace {

// The compressor compares pixels by a key instead of by their pixel word: the pixel's three
// bytes with the low nibbles cut off, (R & 0xF0) | (G & 0xF0) << 8 | (B & 0xF0) << 16. Two keys
// are equal exactly when the pixel words are, and a key is one load and one mask.
using TKey = std::uint32_t;
constexpr TKey kKeyMask = 0x00F0F0F0;

// The key of a pixel that has at least one more byte behind it in the image.
inline TKey KeyWithSlack(const std::uint8_t* pixel) {
    if constexpr (std::endian::native == std::endian::little) {
        TKey key;
        std::memcpy(&key, pixel, sizeof key); // reads the next pixel's red too; masked off
        return key & kKeyMask;
    } else {
        return static_cast<TKey>(pixel[0] | pixel[1] << 8 | pixel[2] << 16) & kKeyMask;
    }
}

// The key of the image's last pixel, which has no byte behind it.
inline TKey KeyExact(const std::uint8_t* pixel) {
    return static_cast<TKey>(pixel[0] | pixel[1] << 8 | pixel[2] << 16) & kKeyMask;
}

inline std::uint16_t WordOfKey(TKey key) {
    return PixelWord({static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                      static_cast<std::uint8_t>(key >> 16)});
}

inline void StoreWord(std::uint8_t* at, const std::uint8_t* pixel) {
    WriteU16LittleEndian(at, PixelWord({pixel[0], pixel[1], pixel[2]}));
}

void StoreWordsScalar(const std::uint8_t* pixels, std::size_t count, std::uint8_t* out) {
    for (std::size_t n = 0; n < count; ++n) {
        StoreWord(out + 2 * n, pixels + n * picture::kBytesPerPixel);
    }
}

#ifdef MORVANE_CODEC_SSSE3
// Eight pixels (24 bytes, read as two overlapping 16-byte loads) into eight pixel words.
__attribute__((target("ssse3"))) void StoreWordsSsse3(const std::uint8_t* pixels, std::size_t count,
                                                      std::uint8_t* out) {
    constexpr char z = static_cast<char>(0x80); // shuffle index that yields 0
    // Per 16-bit lane i: green in the low byte, red in the high byte; and blue alone.
    const __m128i greenRedFirst = _mm_setr_epi8(1, 0, 4, 3, 7, 6, 10, 9, 13, 12, z, 15, z, z, z, z);
    const __m128i greenRedSecond =
        _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 8, z, 11, 10, 14, 13);
    const __m128i blueFirst = _mm_setr_epi8(2, z, 5, z, 8, z, 11, z, 14, z, z, z, z, z, z, z);
    const __m128i blueSecond = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 9, z, 12, z, 15, z);
    const __m128i top = _mm_set1_epi16(static_cast<short>(0xF000));
    const __m128i redMask = _mm_set1_epi16(0x0F00);
    const __m128i greenMask = _mm_set1_epi16(0x00F0);
    std::size_t n = 0;
    for (; n + 8 <= count; n += 8) {
        const std::uint8_t* pixel = pixels + n * picture::kBytesPerPixel;
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel + 8));
        const __m128i greenRed = _mm_or_si128(_mm_shuffle_epi8(first, greenRedFirst),
                                              _mm_shuffle_epi8(second, greenRedSecond));
        const __m128i blue =
            _mm_or_si128(_mm_shuffle_epi8(first, blueFirst), _mm_shuffle_epi8(second, blueSecond));
        const __m128i words =
            _mm_or_si128(_mm_or_si128(top, _mm_and_si128(_mm_srli_epi16(greenRed, 4), redMask)),
                         _mm_or_si128(_mm_and_si128(greenRed, greenMask), _mm_srli_epi16(blue, 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n), words);
    }
    StoreWordsScalar(pixels + n * picture::kBytesPerPixel, count - n, out + 2 * n);
}

#endif

// The pixel words of `count` consecutive pixels, read from the image, written at `out`.
inline void StoreWords(const std::uint8_t* pixels, std::size_t count, std::uint8_t* out) {
#ifdef MORVANE_CODEC_SSSE3
    if (count >= 8 && HasSsse3()) {
        StoreWordsSsse3(pixels, count, out);
        return;
    }
#endif
    StoreWordsScalar(pixels, count, out);
}

// A repeat run of `count` pixels of the key's word; returns the new write position.
inline std::uint8_t* WriteRepeat(std::uint8_t* out, int count, TKey key) {
    out[0] = static_cast<std::uint8_t>(count);
    WriteU16LittleEndian(out + 1, WordOfKey(key));
    return out + 3;
}

// A literal run of the `count` pixels from `first` on, read again from the image.
inline std::uint8_t* WriteLiteral(std::uint8_t* out, const std::uint8_t* image, std::size_t first,
                                  int count) {
    out[0] = static_cast<std::uint8_t>(256 - count);
    StoreWords(image + first * picture::kBytesPerPixel, static_cast<std::size_t>(count), out + 1);
    return out + 1 + 2 * count;
}

// The compressor. Its state is the run counter s, the previous pixel's key p and the write
// position `out`; pending literal pixels are read again from the image when their run is
// written. All three stay in locals: a byte written through `out` could alias anything else.
std::size_t EncodeCompressed(const std::uint8_t* image, std::size_t pixels, std::uint8_t* start) {
    std::uint8_t* out = start;
    // s < 0: the last -s pixels are a pending literal run; s >= 2: a pending repeat run of s.
    int s = -1;
    TKey p = pixels == 1 ? KeyExact(image) : KeyWithSlack(image);
    const std::size_t last = pixels - 1; // the one pixel without a byte behind it
    for (std::size_t i = 1; i < pixels; ++i) {
        // The two common steps in tight loops of their own, with the same effect as the
        // general step below: a pixel that continues a pending repeat run of fewer than 127,
        // or one that extends a pending literal run of fewer than 127 by a new word.
        if (s >= 2) {
            const std::size_t stop =
                std::min(last, i + static_cast<std::size_t>(kMaxRunLength - s));
            std::size_t k = i;
            // Four pixels a step while all four continue the run, then one at a time.
            for (; k + 4 <= stop; k += 4) {
                const std::uint8_t* at = image + k * picture::kBytesPerPixel;
                const TKey differ = (KeyWithSlack(at) ^ p) | (KeyWithSlack(at + 3) ^ p) |
                                    (KeyWithSlack(at + 6) ^ p) | (KeyWithSlack(at + 9) ^ p);
                if (differ != 0) {
                    break;
                }
            }
            while (k < stop && KeyWithSlack(image + k * picture::kBytesPerPixel) == p) {
                ++k;
            }
            s += static_cast<int>(k - i);
            i = k;
        } else if (s > -kMaxRunLength) {
            const std::size_t stop =
                std::min(last, i + static_cast<std::size_t>(kMaxRunLength + s));
            std::size_t k = i;
            // Four pixels a step while no two neighbours among them are equal.
            for (; k + 4 <= stop; k += 4) {
                const std::uint8_t* at = image + k * picture::kBytesPerPixel;
                const TKey k0 = KeyWithSlack(at);
                const TKey k1 = KeyWithSlack(at + 3);
                const TKey k2 = KeyWithSlack(at + 6);
                const TKey k3 = KeyWithSlack(at + 9);
                if ((k0 == p) | (k1 == k0) | (k2 == k1) | (k3 == k2)) {
                    break;
                }
                p = k3;
            }
            for (; k < stop; ++k) {
                const TKey next = KeyWithSlack(image + k * picture::kBytesPerPixel);
                if (next == p) {
                    break;
                }
                p = next;
            }
            s -= static_cast<int>(k - i);
            i = k;
        }
        const std::uint8_t* pixel = image + i * picture::kBytesPerPixel;
        const TKey w = i < last ? KeyWithSlack(pixel) : KeyExact(pixel);
        if (w == p) {
            if (s >= 2 && s < kMaxRunLength) {
                ++s;
            } else if (s == kMaxRunLength) {
                // 126 now, so that the last pending pixel starts a repeat run with pixel i.
                out = WriteRepeat(out, kMaxRunLength - 1, p);
                s = 2;
            } else if (s == -1) {
                s = 2;
            } else {
                out = WriteLiteral(out, image, i - static_cast<std::size_t>(-s), -s - 1);
                s = 2;
            }
        } else {
            if (s >= 2) {
                out = WriteRepeat(out, s, p);
                s = -1;
            } else if (s == -kMaxRunLength) {
                out = WriteLiteral(out, image, i - static_cast<std::size_t>(kMaxRunLength),
                                   kMaxRunLength);
                s = -1;
            } else {
                --s;
            }
            p = w;
        }
    }
    if (s < 0) {
        out = WriteLiteral(out, image, pixels - static_cast<std::size_t>(-s), -s);
    } else {
        out = WriteRepeat(out, s, p);
    }
    return static_cast<std::size_t>(out - start);
}

} // namespace

TFrameHeader EncodeFrame(const picture::TFrameImage& image, bool compress,
                         std::vector<std::uint8_t>& out) {
    TFrameHeader header;
    header.width = image.Width();
    header.height = image.Height();
    header.flags = compress ? kFlagsCompressed : kFlagsRaw;
    const std::size_t pixels = image.PixelCount();
    if (pixels == 0) {
        return header; // a frame without pixels has no data
    }
    const std::size_t start = out.size();
    out.resize(start + MaxEncodedLength(pixels, compress));
    if (compress) {
        header.dataLength = EncodeCompressed(image.Data(), pixels, out.data() + start);
    } else {
        StoreWords(image.Data(), pixels, out.data() + start);
        header.dataLength = 2 * pixels;
    }
    out.resize(start + header.dataLength);
    return header;
}

} // namespace morvane::pca
