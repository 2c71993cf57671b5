// Frame encoding: raw pixel words, or runs found with an equality mask of the pixel words.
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

__attribute__((target("ssse3"))) void StoreWordsSsse3(const std::uint8_t* pixels, std::size_t count,
                                                      std::uint8_t* out) {
    std::size_t n = 0;
    for (; n + 8 <= count; n += 8) {
        StoreEightWords(pixels + n * picture::kBytesPerPixel, out + 2 * n);
    }
    StoreWordsScalar(pixels + n * picture::kBytesPerPixel, count - n, out + 2 * n);
}

// The pixel words of the eight pixels from `pixel` on without their 0xF000, shifted up by 4, one
// per 32-bit lane. One 32-byte load that begins 4 bytes before the pixel (so each 16-byte half
// holds four whole pixels); the channels' high nibbles R', G', B' are then put side by side with
// two multiply-adds: (R' x 16 + G') x 16 + B' = R' x 256 + G' x 16 + B'.
__attribute__((target("avx2"))) inline __m256i ShiftedWordsOfEight(const std::uint8_t* pixel) {
    constexpr char z = static_cast<char>(0x80);
    const __m256i spread = _mm256_setr_epi8(4, 5, 6, z, 7, 8, 9, z, 10, 11, 12, z, 13, 14, 15, z, 0,
                                            1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z);
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixel - 4));
    const __m256i channels =
        _mm256_and_si256(_mm256_shuffle_epi8(bytes, spread), _mm256_set1_epi32(0x00F0F0F0));
    // Byte weights 16, 1 (red, green) and 1, 0 (blue): R' x 16 + G' and B' in 16-bit lanes.
    const __m256i pairs = _mm256_maddubs_epi16(channels, _mm256_set1_epi32(0x00010110));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010010));
}

// Sixteen pixels a step; the first sixteen as the SSSE3 loop does them (no load may begin before
// the image, and the steps' stores then stay aligned in the scratch row), the last as well, since
// a step reads 4 bytes past its sixteenth pixel.
__attribute__((target("avx2"))) void StoreWordsAvx2(const std::uint8_t* pixels, std::size_t count,
                                                    std::uint8_t* out) {
    if (count < 16) {
        StoreWordsSsse3(pixels, count, out);
        return;
    }
    StoreEightWords(pixels, out);
    StoreEightWords(pixels + 8 * picture::kBytesPerPixel, out + 16);
    std::size_t n = 16;
    for (; n + 18 <= count; n += 16) {
        const std::uint8_t* pixel = pixels + n * picture::kBytesPerPixel;
        const __m256i packed =
            _mm256_packus_epi32(ShiftedWordsOfEight(pixel), ShiftedWordsOfEight(pixel + 24));
        const __m256i words = _mm256_or_si256(_mm256_srli_epi16(packed, 4),
                                              _mm256_set1_epi16(static_cast<short>(0xF000)));
        // The pack interleaves the halves: pixels 0-3, 8-11, 4-7, 12-15.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * n),
                            _mm256_permute4x64_epi64(words, 0xD8));
    }
    StoreWordsSsse3(pixels + n * picture::kBytesPerPixel, count - n, out + 2 * n);
}
#endif

// The pixel words of `count` consecutive pixels, read from the image, written at `out`.
void StoreWords(const std::uint8_t* pixels, std::size_t count, std::uint8_t* out) {
#ifdef MORVANE_CODEC_SSSE3
    if (HasAvx2()) {
        StoreWordsAvx2(pixels, count, out);
        return;
    }
    if (HasSsse3()) {
        StoreWordsSsse3(pixels, count, out);
        return;
    }
#endif
    StoreWordsScalar(pixels, count, out);
}

// The compressor first writes every pixel's word into a scratch row (little-endian, as in the
// file), after kRowLead bytes whose last word is 0 and followed by kWordSlack words that
// alternate between 0 and 1. No pixel word is either (0xF000 is always set), so pixel 0 equals
// nothing before it and nothing from the last pixel on equals its neighbour; and the slack lets
// every loop below read and copy whole blocks without a check at the end. The lead keeps the
// row's 32-byte stores aligned in a buffer that is.
constexpr std::size_t kRowLead = 32;
constexpr std::size_t kWordSlack = 4 * 64 + 8;
constexpr std::size_t RowBytes(std::size_t pixels) {
    return kRowLead + 2 * (pixels + kWordSlack);
}

// Bit i of a mask word is set when pixel i has the pixel word of pixel i - 1: runs are found
// with bit operations on 64 pixels at once instead of a branch per pixel. Each kind of mask
// word reads the 64 words from `word` on and the one before them.
using TMaskWord = std::uint64_t;
constexpr std::size_t kMaskBits = 64;

struct TMaskScalar {
    static TMaskWord Of(const std::uint8_t* word) {
        TMaskWord bits = 0;
        for (std::size_t i = 0; i < kMaskBits; ++i, word += 2) {
            bits |= static_cast<TMaskWord>(word[0] == word[-2] && word[1] == word[-1]) << i;
        }
        return bits;
    }
};

#ifdef MORVANE_CODEC_SSSE3
__attribute__((target("ssse3"))) inline __m128i Load16(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Sixteen bits: pixel words from `word` on compared with the words one pixel before.
__attribute__((target("ssse3"))) inline TMaskWord EqualSixteen(const std::uint8_t* word) {
    const __m128i low = _mm_cmpeq_epi16(Load16(word), Load16(word - 2));
    const __m128i high = _mm_cmpeq_epi16(Load16(word + 16), Load16(word + 14));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}

struct TMaskSsse3 {
    __attribute__((target("ssse3"))) static TMaskWord Of(const std::uint8_t* word) {
        return EqualSixteen(word) | EqualSixteen(word + 32) << 16 | EqualSixteen(word + 64) << 32 |
               EqualSixteen(word + 96) << 48;
    }
};

__attribute__((target("avx2"))) inline __m256i Load32(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Thirty-two bits, as EqualSixteen.
__attribute__((target("avx2"))) inline TMaskWord EqualThirtyTwo(const std::uint8_t* word) {
    const __m256i low = _mm256_cmpeq_epi16(Load32(word), Load32(word - 2));
    const __m256i high = _mm256_cmpeq_epi16(Load32(word + 32), Load32(word + 30));
    // The pack interleaves the halves; the permute puts the pixels back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(packed));
}

struct TMaskAvx2 {
    __attribute__((target("avx2"))) static TMaskWord Of(const std::uint8_t* word) {
        return EqualThirtyTwo(word) | EqualThirtyTwo(word + 64) << 32;
    }
};
#endif

// Copies `bytes` bytes in blocks of 16: up to 15 bytes more, inside the slack of both buffers.
inline void CopyBlocks(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) {
    for (std::size_t n = 0; n < bytes; n += 16) {
        std::memcpy(to + n, from + n, 16);
    }
}

// Writes a run that the common case does not take: a literal run of more than 8 pixels or a
// repeat run of more than 127, as runs of 127 at most, and a repeat run as runs of 126 while
// more than 127 remain, so that what is left is a run of two or more again. Returns the new
// write position.
std::uint8_t* WriteLongRun(const std::uint8_t* words, std::size_t count, bool repeat,
                           std::uint8_t* out) {
    constexpr auto kMax = static_cast<std::size_t>(kMaxRunLength);
    if (repeat) {
        for (; count > kMax; count -= kMax - 1) {
            out[0] = static_cast<std::uint8_t>(kMax - 1);
            std::memcpy(out + 1, words, 2);
            out += 3;
        }
        out[0] = static_cast<std::uint8_t>(count);
        std::memcpy(out + 1, words, 2);
        return out + 3;
    }
    while (count > 0) {
        const std::size_t part = std::min(count, kMax);
        out[0] = static_cast<std::uint8_t>(256 - part);
        CopyBlocks(out + 1, words, 2 * part);
        out += 1 + 2 * part;
        words += 2 * part;
        count -= part;
    }
    return out;
}

// Slack the run writer may write past the end of the data (a 16-byte block per run).
constexpr std::size_t kOutputSlack = 16;

// Writes the run of the pixels [first, end) and returns the new write position. The common run,
// a repeat run of at most 127 pixels or a literal run of at most 8, is a count byte and one
// 16-byte copy of the words from the run's first.
inline std::uint8_t* WriteRun(const std::uint8_t* words, std::size_t first, std::size_t end,
                              bool repeat, std::uint8_t* out) {
    const std::size_t count = end - first;
    const std::uint8_t* word = words + 2 * first;
    if (repeat) {
        if (count <= static_cast<std::size_t>(kMaxRunLength)) {
            std::memcpy(out + 1, word, 16);
            out[0] = static_cast<std::uint8_t>(count);
            return out + 3;
        }
    } else if (count <= 8) {
        std::memcpy(out + 1, word, 16);
        out[0] = static_cast<std::uint8_t>(256 - count);
        return out + 1 + 2 * count;
    }
    return WriteLongRun(word, count, repeat, out);
}

// The compressor. A run begins at pixel 0, at every pixel that begins a stretch of two or more
// equal pixels, and at every pixel after such a stretch; a run that begins with two equal pixels
// is a repeat run over its stretch, any other a literal run up to the next run's beginning.
// This is exactly what the one-pixel state machine writes (the tests compare the two byte for
// byte). The beginnings of 64 pixels are found at once with shifts of their mask word and the
// next one's, then taken one by one with bit scans; each ends the run before it. The mask words
// are made as the walk goes, ahead of it, so that their vector work overlaps its scalar work.
// Returns the length of the data.
template <class TMask>
inline std::size_t EncodeRuns(const std::uint8_t* row, std::size_t pixels, std::uint8_t* start) {
    const std::size_t words = (pixels + kMaskBits - 1) / kMaskBits;
    std::uint8_t* out = start;
    // The mask words of the word being walked and of the next two.
    TMaskWord equal = TMask::Of(row);
    TMaskWord next = TMask::Of(row + 2 * kMaskBits);
    TMaskWord after = TMask::Of(row + 4 * kMaskBits);
    std::size_t first = 0;                 // where the pending run begins
    bool repeat = ((equal >> 1) & 1) != 0; // and whether it is a repeat run
    TMaskWord previousTop = 0;             // the last bit of the mask word before, at bit 0
    for (std::size_t w = 0; w < words; ++w) {
        // Three words ahead: when the bit scans below end in a mispredicted branch, the words
        // after are already made (two ahead cost the realistic frame 8 %, four gained nothing).
        // Past the last pixel the slack's words differ from their neighbours: no bits.
        const TMaskWord later = TMask::Of(row + 2 * kMaskBits * (w + 3));
        if (equal != ~TMaskWord{0}) { // else 64 pixels inside one repeat run: no beginnings
            const TMaskWord nextEqual = (equal >> 1) | (next << (kMaskBits - 1));
            const TMaskWord previousEqual = (equal << 1) | previousTop;
            TMaskWord begins = ~equal & (nextEqual | previousEqual);
            if (w == 0) {
                begins &= ~TMaskWord{1}; // pixel 0 is where the pending run begins
            }
            const std::size_t inWord = pixels - w * kMaskBits;
            if (inWord < kMaskBits) {
                begins &= (TMaskWord{1} << inWord) - 1; // no run begins past the last pixel
            }
            for (; begins != 0; begins &= begins - 1) {
                const auto bit = static_cast<unsigned>(std::countr_zero(begins));
                const std::size_t end = w * kMaskBits + bit;
                out = WriteRun(row, first, end, repeat, out);
                first = end;
                repeat = ((nextEqual >> bit) & 1) != 0;
            }
        }
        previousTop = equal >> (kMaskBits - 1);
        equal = next;
        next = after;
        after = later;
    }
    out = WriteRun(row, first, pixels, repeat, out);
    return static_cast<std::size_t>(out - start);
}

#ifdef MORVANE_CODEC_SSSE3
// The walk with its mask words and bit scans inlined (flatten: the whole walk in vector code).
__attribute__((target("avx2,bmi,bmi2"), flatten)) std::size_t
EncodeRunsAvx2(const std::uint8_t* row, std::size_t pixels, std::uint8_t* start) {
    return EncodeRuns<TMaskAvx2>(row, pixels, start);
}

__attribute__((target("ssse3"), flatten)) std::size_t
EncodeRunsSsse3(const std::uint8_t* row, std::size_t pixels, std::uint8_t* start) {
    return EncodeRuns<TMaskSsse3>(row, pixels, start);
}
#endif

// Frames up to this many pixels (the phone's screen and more) are encoded in buffers on the
// stack; larger ones take the heap.
constexpr std::size_t kStackPixels = 128 * 128;

// The scratch buffers of one compressed frame: the words, and the compressed data before it is
// appended to the output.
template <std::size_t kPixels> struct TScratch {
    alignas(64) std::array<std::uint8_t, RowBytes(kPixels)> words;
    std::array<std::uint8_t, MaxEncodedLength(kPixels, true) + kOutputSlack> data;
};

std::size_t EncodeCompressed(const std::uint8_t* image, std::size_t pixels, std::uint8_t* words,
                             std::uint8_t* data) {
    std::uint8_t* row = words + kRowLead;
    constexpr std::array<std::uint8_t, 16> zeros{};
    std::memcpy(row - 16, zeros.data(), 16);
    StoreWords(image, pixels, row);
    constexpr std::array<std::uint8_t, 16> alternating{0, 0, 1, 0, 0, 0, 1, 0,
                                                       0, 0, 1, 0, 0, 0, 1, 0};
    for (std::size_t n = 0; n < 2 * kWordSlack; n += 16) {
        std::memcpy(row + 2 * pixels + n, alternating.data(), 16);
    }
#ifdef MORVANE_CODEC_SSSE3
    if (HasAvx2() && HasBitScans()) {
        return EncodeRunsAvx2(row, pixels, data);
    }
    if (HasSsse3()) {
        return EncodeRunsSsse3(row, pixels, data);
    }
#endif
    return EncodeRuns<TMaskScalar>(row, pixels, data);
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
        // Written into memory that is not cleared first, then appended: the output vector's
        // resize would write zeros over the worst case's length before the runs are written.
        std::uint8_t* data = nullptr;
        if (pixels <= kStackPixels) {
            TScratch<kStackPixels> scratch;
            data = scratch.data.data();
            header.dataLength = EncodeCompressed(image.Data(), pixels, scratch.words.data(), data);
            out.insert(out.end(), data, data + header.dataLength);
        } else {
            // One block, not two: glibc keeps a freed block of this size for the next frame
            // only while few such blocks come and go (else it returns them to the system, and
            // every frame pays for page faults).
            const std::size_t rowBytes = RowBytes(pixels);
            const auto heap = std::make_unique_for_overwrite<std::uint8_t[]>(
                rowBytes + MaxEncodedLength(pixels, true) + kOutputSlack);
            data = heap.get() + rowBytes;
            header.dataLength = EncodeCompressed(image.Data(), pixels, heap.get(), data);
            out.insert(out.end(), data, data + header.dataLength);
        }
    } else {
        const std::size_t start = out.size();
        header.dataLength = 2 * pixels;
        out.resize(start + header.dataLength);
        StoreWords(image.Data(), pixels, out.data() + start);
    }
    return header;
}

} // namespace morvane::pca
