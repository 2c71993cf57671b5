// Frame encoding: raw pixel words, or runs found with an equality mask and bit scans.
#include "pca/EncodeFrame.h"

#include "pca/ByteOrder.h"
#include "pca/CpuFeatures.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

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
__attribute__((target("ssse3"))) inline void StoreEightWords(const std::uint8_t* pixel,
                                                             std::uint8_t* out) {
    constexpr char z = static_cast<char>(0x80); // shuffle index that yields 0
    // Per 16-bit lane i: green in the low byte, red in the high byte; and blue alone.
    const __m128i greenRedFirst = _mm_setr_epi8(1, 0, 4, 3, 7, 6, 10, 9, 13, 12, z, 15, z, z, z, z);
    const __m128i greenRedSecond =
        _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 8, z, 11, 10, 14, 13);
    const __m128i blueFirst = _mm_setr_epi8(2, z, 5, z, 8, z, 11, z, 14, z, z, z, z, z, z, z);
    const __m128i blueSecond = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 9, z, 12, z, 15, z);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel + 8));
    const __m128i greenRed = _mm_or_si128(_mm_shuffle_epi8(first, greenRedFirst),
                                          _mm_shuffle_epi8(second, greenRedSecond));
    const __m128i blue =
        _mm_or_si128(_mm_shuffle_epi8(first, blueFirst), _mm_shuffle_epi8(second, blueSecond));
    const __m128i red = _mm_and_si128(_mm_srli_epi16(greenRed, 4), _mm_set1_epi16(0x0F00));
    const __m128i green = _mm_and_si128(greenRed, _mm_set1_epi16(0x00F0));
    const __m128i words =
        _mm_or_si128(_mm_or_si128(_mm_set1_epi16(static_cast<short>(0xF000)), red),
                     _mm_or_si128(green, _mm_srli_epi16(blue, 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
}

// Eight pixels (24 bytes, read as two overlapping 16-byte loads) into eight pixel words.
__attribute__((target("ssse3"))) void StoreWordsSsse3(const std::uint8_t* pixels, std::size_t count,
                                                      std::uint8_t* out) {
    std::size_t n = 0;
    for (; n + 8 <= count; n += 8) {
        StoreEightWords(pixels + n * picture::kBytesPerPixel, out + 2 * n);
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

// Bit i of the equality mask is set when pixel i has the pixel word of pixel i - 1; bit 0 and
// every bit from the last pixel's on are clear. Runs are then found with bit operations on 64
// pixels at once instead of a branch per pixel.
using TMaskWord = std::uint64_t;
constexpr std::size_t kMaskBits = 64;

// Words of mask for `pixels` pixels, and one clear word after them for looking ahead.
constexpr std::size_t MaskWords(std::size_t pixels) {
    return (pixels + kMaskBits - 1) / kMaskBits + 1;
}

void BuildMaskScalar(const std::uint8_t* image, std::size_t from, std::size_t pixels,
                     TMaskWord* mask) {
    if (from >= pixels) {
        return;
    }
    const std::size_t last = pixels - 1;
    TKey previous = KeyWithSlack(image + (from - 1) * picture::kBytesPerPixel);
    for (std::size_t i = from; i < pixels; ++i) {
        const std::uint8_t* pixel = image + i * picture::kBytesPerPixel;
        const TKey key = i < last ? KeyWithSlack(pixel) : KeyExact(pixel);
        mask[i / kMaskBits] |= static_cast<TMaskWord>(key == previous) << (i % kMaskBits);
        previous = key;
    }
}

#ifdef MORVANE_CODEC_SSSE3
// The keys of the four pixels from `pixel` on, one per 32-bit lane; reads 16 bytes.
__attribute__((target("ssse3"))) inline __m128i KeysOfFour(const std::uint8_t* pixel) {
    constexpr char z = static_cast<char>(0x80);
    const __m128i spread = _mm_setr_epi8(0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
    return _mm_and_si128(_mm_shuffle_epi8(bytes, spread),
                         _mm_set1_epi32(static_cast<int>(kKeyMask)));
}

// Sixteen bits of the mask from pixel i on: four pixels' keys from each 16-byte load (at
// 12-byte steps), each compared with the keys one pixel before (the vector before, shifted in
// by one lane). `before` holds pixel i - 1's key in its last lane, and then pixel i + 15's.
__attribute__((target("ssse3"))) inline unsigned EqualSixteen(const std::uint8_t* pixel,
                                                              __m128i& before) {
    const __m128i k0 = KeysOfFour(pixel);
    const __m128i k1 = KeysOfFour(pixel + 12);
    const __m128i k2 = KeysOfFour(pixel + 24);
    const __m128i k3 = KeysOfFour(pixel + 36);
    const __m128i e0 = _mm_cmpeq_epi32(k0, _mm_alignr_epi8(k0, before, 12));
    const __m128i e1 = _mm_cmpeq_epi32(k1, _mm_alignr_epi8(k1, k0, 12));
    const __m128i e2 = _mm_cmpeq_epi32(k2, _mm_alignr_epi8(k2, k1, 12));
    const __m128i e3 = _mm_cmpeq_epi32(k3, _mm_alignr_epi8(k3, k2, 12));
    before = k3;
    const __m128i equal = _mm_packs_epi16(_mm_packs_epi32(e0, e1), _mm_packs_epi32(e2, e3));
    return static_cast<unsigned>(_mm_movemask_epi8(equal));
}

// The mask a whole word (64 pixels) at a time while the loads stay inside the image, then
// sixteen pixels at a time; returns how many pixels it did.
__attribute__((target("ssse3"))) std::size_t BuildMaskSsse3(const std::uint8_t* image,
                                                            std::size_t pixels, TMaskWord* mask) {
    // Pixel 0 has no pixel before it: a key no pixel has (bits outside the mask) stands in.
    __m128i before = _mm_set1_epi32(-1);
    // The last load of sixteen pixels reads 16 bytes from pixel 12 on, 4 bytes past pixel 15.
    constexpr std::size_t kReach = 18;
    std::size_t i = 0;
    for (; i + kMaskBits + kReach - 16 <= pixels; i += kMaskBits) {
        const std::uint8_t* pixel = image + i * picture::kBytesPerPixel;
        TMaskWord word = EqualSixteen(pixel, before);
        word |= static_cast<TMaskWord>(EqualSixteen(pixel + 48, before)) << 16;
        word |= static_cast<TMaskWord>(EqualSixteen(pixel + 96, before)) << 32;
        word |= static_cast<TMaskWord>(EqualSixteen(pixel + 144, before)) << 48;
        mask[i / kMaskBits] = word;
    }
    for (; i + kReach <= pixels; i += 16) {
        const TMaskWord bits = EqualSixteen(image + i * picture::kBytesPerPixel, before);
        mask[i / kMaskBits] |= bits << (i % kMaskBits);
    }
    return i;
}

// Eight bits of the mask from pixel i on, from one 32-byte load that begins 4 bytes before the
// pixel (so each 16-byte half holds four whole pixels), compared with the keys one pixel before.
// `before` holds pixel i - 1's key in its last lane, and then pixel i + 7's.
__attribute__((target("avx2"))) inline unsigned EqualEight(const std::uint8_t* pixel,
                                                           __m256i& before) {
    constexpr char z = static_cast<char>(0x80);
    const __m256i spread = _mm256_setr_epi8(4, 5, 6, z, 7, 8, 9, z, 10, 11, 12, z, 13, 14, 15, z, 0,
                                            1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z);
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixel - 4));
    const __m256i keys = _mm256_and_si256(_mm256_shuffle_epi8(bytes, spread),
                                          _mm256_set1_epi32(static_cast<int>(kKeyMask)));
    // The keys one lane later: the last of `before`, then all but the last of `keys`.
    const __m256i straddle = _mm256_permute2x128_si256(before, keys, 0x21);
    const __m256i previous = _mm256_alignr_epi8(keys, straddle, 12);
    before = keys;
    return static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(keys, previous))));
}

// The mask eight pixels a step: the first sixteen as the SSSE3 loop does them (no load may
// begin before the image), then each word's bits gathered in a register. Returns how many
// pixels it did.
__attribute__((target("avx2"))) std::size_t BuildMaskAvx2(const std::uint8_t* image,
                                                          std::size_t pixels, TMaskWord* mask) {
    // A step of eight pixels reads up to 4 bytes past its eighth pixel; the SSSE3 sixteen, 4 past
    // their sixteenth.
    constexpr std::size_t kReach = 10;
    if (pixels < 18) {
        return BuildMaskSsse3(image, pixels, mask);
    }
    __m128i first = _mm_set1_epi32(-1);
    TMaskWord word = EqualSixteen(image, first);
    __m256i before = _mm256_inserti128_si256(_mm256_castsi128_si256(first), first, 1);
    std::size_t i = 0;   // the first pixel of the word being gathered
    std::size_t at = 16; // the next pixel in it
    for (; i + kMaskBits - 8 + kReach <= pixels; i += kMaskBits, at = 0, word = 0) {
        for (; at < kMaskBits; at += 8) {
            word |= static_cast<TMaskWord>(
                        EqualEight(image + (i + at) * picture::kBytesPerPixel, before))
                    << at;
        }
        mask[i / kMaskBits] = word;
    }
    for (; i + at + kReach <= pixels; at += 8) {
        word |=
            static_cast<TMaskWord>(EqualEight(image + (i + at) * picture::kBytesPerPixel, before))
            << at;
    }
    mask[i / kMaskBits] |= word;
    return i + at;
}
#endif

// Fills `mask` (MaskWords(pixels) words, all clear) for the image's pixels.
void BuildMask(const std::uint8_t* image, std::size_t pixels, TMaskWord* mask) {
    std::size_t done = 0;
#ifdef MORVANE_CODEC_SSSE3
    if (HasAvx2()) {
        done = BuildMaskAvx2(image, pixels, mask);
    } else if (HasSsse3()) {
        done = BuildMaskSsse3(image, pixels, mask);
    }
#endif
    BuildMaskScalar(image, std::max<std::size_t>(done, 1), pixels, mask);
}

// Slack the run writer may write past the end of the data (SSSE3 stores eight words at once).
constexpr std::size_t kOutputSlack = 16;
// The compressed data of frames up to this size is written on the stack before it is appended.
constexpr std::size_t kStackOutput = 32 * 1024;

// Writes the runs of the pixels [first, end), which are all equal (`repeat`) or have no two
// equal neighbours: 127 at most each, and a repeat run 126 when more than 127 remain, so that
// what is left is a run of two or more again. Returns the new write position.
std::uint8_t* WriteRuns(const std::uint8_t* image, std::size_t first, std::size_t end, bool repeat,
                        std::uint8_t* out) {
    constexpr auto kMax = static_cast<std::size_t>(kMaxRunLength);
    std::size_t left = end - first;
    if (repeat) {
        for (; left > kMax; left -= kMax - 1) {
            out[0] = static_cast<std::uint8_t>(kMax - 1);
            StoreWord(out + 1, image + first * picture::kBytesPerPixel);
            out += 3;
        }
        out[0] = static_cast<std::uint8_t>(left);
        StoreWord(out + 1, image + first * picture::kBytesPerPixel);
        return out + 3;
    }
    while (left > 0) {
        const std::size_t count = std::min(left, kMax);
        out[0] = static_cast<std::uint8_t>(256 - count);
        StoreWords(image + first * picture::kBytesPerPixel, count, out + 1);
        out += 1 + 2 * count;
        first += count;
        left -= count;
    }
    return out;
}

// The common run, at most 127 pixels of one word or at most 8 with no two equal neighbours, of
// a run whose first eight pixels lie inside the image: one shape of code for both kinds, so
// that the kind costs no branch. May write up to kOutputSlack bytes past the run.
template <bool kSsse3>
inline std::uint8_t* WriteShortRun(const std::uint8_t* pixel, std::size_t count, bool repeat,
                                   std::uint8_t* out) {
#ifdef MORVANE_CODEC_SSSE3
    if constexpr (kSsse3) {
        StoreEightWords(pixel, out + 1);
    } else {
        StoreWordsScalar(pixel, repeat ? 1 : count, out + 1);
    }
#else
    StoreWordsScalar(pixel, repeat ? 1 : count, out + 1);
#endif
    out[0] = static_cast<std::uint8_t>(repeat ? count : 256 - count);
    return out + (repeat ? 3 : 1 + 2 * count);
}

// The compressor. A run begins at pixel 0, at every pixel that begins a stretch of two or more
// equal pixels, and at every pixel after such a stretch; a run that begins with two equal pixels
// is a repeat run over its stretch, any other a literal run up to the next run's beginning.
// This is exactly what the one-pixel state machine writes (the tests compare the two byte for
// byte). The beginnings of 64 pixels are found at once with shifts of the mask, then taken one
// by one with bit scans, so no branch depends on the kind of a run.
template <bool kSsse3>
std::size_t EncodeRuns(const std::uint8_t* image, std::size_t pixels, const TMaskWord* mask,
                       std::uint8_t* start) {
    constexpr auto kMax = static_cast<std::size_t>(kMaxRunLength);
    const auto equalsPrevious = [mask](std::size_t i) {
        return ((mask[i / kMaskBits] >> (i % kMaskBits)) & 1) != 0;
    };
    std::uint8_t* out = start;
    std::size_t first = 0; // where the pending run begins
    const auto write = [&](std::size_t end) {
        const bool repeat = equalsPrevious(first + 1);
        const std::size_t count = end - first;
        if (count <= (repeat ? kMax : 8) && first + 8 <= pixels) {
            out =
                WriteShortRun<kSsse3>(image + first * picture::kBytesPerPixel, count, repeat, out);
        } else {
            out = WriteRuns(image, first, end, repeat, out);
        }
        first = end;
    };
    const std::size_t words = (pixels + kMaskBits - 1) / kMaskBits;
    for (std::size_t w = 0; w < words; ++w) {
        const TMaskWord equal = mask[w];
        const TMaskWord nextEqual = (equal >> 1) | (mask[w + 1] << (kMaskBits - 1));
        const TMaskWord previousEqual = (equal << 1) | (w > 0 ? mask[w - 1] >> (kMaskBits - 1) : 0);
        TMaskWord begins = ~equal & (nextEqual | previousEqual);
        if (w == 0) {
            begins &= ~TMaskWord{1}; // pixel 0 is where the pending run begins
        }
        const std::size_t inWord = pixels - w * kMaskBits;
        if (inWord < kMaskBits) {
            begins &= (TMaskWord{1} << inWord) - 1; // no run begins past the last pixel
        }
        for (; begins != 0; begins &= begins - 1) {
            write(w * kMaskBits + static_cast<std::size_t>(std::countr_zero(begins)));
        }
    }
    write(pixels);
    return static_cast<std::size_t>(out - start);
}

#ifdef MORVANE_CODEC_SSSE3
// The run writer with its eight-word stores inlined (flatten: the whole walk in SSSE3 code).
__attribute__((target("ssse3"), flatten)) std::size_t EncodeRunsSsse3(const std::uint8_t* image,
                                                                      std::size_t pixels,
                                                                      const TMaskWord* mask,
                                                                      std::uint8_t* start) {
    return EncodeRuns<true>(image, pixels, mask, start);
}
#endif

std::size_t EncodeCompressed(const std::uint8_t* image, std::size_t pixels, const TMaskWord* mask,
                             std::uint8_t* start) {
#ifdef MORVANE_CODEC_SSSE3
    if (HasSsse3()) {
        return EncodeRunsSsse3(image, pixels, mask, start);
    }
#endif
    return EncodeRuns<false>(image, pixels, mask, start);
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
    if (compress) {
        // The mask on the stack for every frame a header can hold, else on the heap.
        std::array<TMaskWord, MaskWords(static_cast<std::size_t>(kMaxSide) * kMaxSide)> local;
        std::vector<TMaskWord> large;
        TMaskWord* mask = local.data();
        if (MaskWords(pixels) > local.size()) {
            large.assign(MaskWords(pixels), 0);
            mask = large.data();
        } else {
            std::fill_n(local.begin(), MaskWords(pixels), TMaskWord{0});
        }
        BuildMask(image.Data(), pixels, mask);
        // Written into memory that is not cleared first, then appended: the output vector's
        // resize would write zeros over the worst case's length before the runs are written.
        // Frames of the phone's screen size fit on the stack; larger ones take the heap.
        const std::size_t room = MaxEncodedLength(pixels, compress) + kOutputSlack;
        std::array<std::uint8_t, kStackOutput> stack;
        std::unique_ptr<std::uint8_t[]> heap;
        std::uint8_t* data = stack.data();
        if (room > stack.size()) {
            heap = std::make_unique_for_overwrite<std::uint8_t[]>(room);
            data = heap.get();
        }
        header.dataLength = EncodeCompressed(image.Data(), pixels, mask, data);
        out.insert(out.end(), data, data + header.dataLength);
    } else {
        const std::size_t start = out.size();
        header.dataLength = 2 * pixels;
        out.resize(start + header.dataLength);
        StoreWords(image.Data(), pixels, out.data() + start);
    }
    return header;
}

} // namespace morvane::pca
