// Frame decoding: raw pixel words by position, compressed data run by run.
#include "pca/DecodeFrame.h"

#include "pca/ByteOrder.h"
#include "pca/CpuFeatures.h"

#include <algorithm>
#include <cstring>

namespace morvane::pca {
namespace {

// Where decoding stands: the read position in the data and the pixels produced so far.
struct TPosition {
    std::size_t i = 0;
    std::size_t j = 0;
};

// Pixels go straight into the image's memory, with no buffer in between: the loops below differ
// only in how many pixels one store covers.

inline void StoreColour(std::uint8_t* pixel, picture::TRgb colour) {
    pixel[0] = colour.r;
    pixel[1] = colour.g;
    pixel[2] = colour.b;
}

inline void StoreWord(std::uint8_t* pixel, const std::uint8_t* word) {
    StoreColour(pixel, ColourOfWord(ReadU16LittleEndian(word)));
}

void StoreWordsScalar(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    for (std::size_t n = 0; n < count; ++n) {
        StoreWord(out + n * picture::kBytesPerPixel, in + 2 * n);
    }
}

#ifdef MORVANE_CODEC_SSSE3
// Eight pixel words (16 bytes, in lane order) into the 24 bytes of eight pixels: `low` holds the
// first 16 bytes, the low half of `high` the last 8.
__attribute__((target("ssse3"))) inline void ConvertEight(__m128i words, __m128i& low,
                                                          __m128i& high) {
    // Per 16-bit lane: (word << 4) & 0xF0F0 has blue in its low byte and red in its high byte;
    // word & 0x00F0 has green in its low byte. The shuffles put them in R, G, B order.
    constexpr char z = static_cast<char>(0x80); // shuffle index that yields 0
    const __m128i redBlue =
        _mm_and_si128(_mm_slli_epi16(words, 4), _mm_set1_epi16(static_cast<short>(0xF0F0)));
    const __m128i green = _mm_and_si128(words, _mm_set1_epi16(0x00F0));
    low = _mm_or_si128(
        _mm_shuffle_epi8(redBlue, _mm_setr_epi8(1, z, 0, 3, z, 2, 5, z, 4, 7, z, 6, 9, z, 8, 11)),
        _mm_shuffle_epi8(green, _mm_setr_epi8(z, 0, z, z, 2, z, z, 4, z, z, 6, z, z, 8, z, z)));
    high = _mm_or_si128(
        _mm_shuffle_epi8(redBlue,
                         _mm_setr_epi8(z, 10, 13, z, 12, 15, z, 14, z, z, z, z, z, z, z, z)),
        _mm_shuffle_epi8(green, _mm_setr_epi8(10, z, z, 12, z, z, 14, z, z, z, z, z, z, z, z, z)));
}

__attribute__((target("ssse3"))) inline void StoreEight(std::uint8_t* pixel, __m128i low,
                                                        __m128i high) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pixel + 16), high);
}

// Eight pixel words become eight pixels in one load and two stores.
__attribute__((target("ssse3"))) void StoreWordsSsse3(const std::uint8_t* in, std::size_t count,
                                                      std::uint8_t* out) {
    std::size_t n = 0;
    for (; n + 8 <= count; n += 8) {
        __m128i low;
        __m128i high;
        ConvertEight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * n)), low, high);
        StoreEight(out + n * picture::kBytesPerPixel, low, high);
    }
    StoreWordsScalar(in + 2 * n, count - n, out + n * picture::kBytesPerPixel);
}

// The fast loops below decode whole runs in whole blocks: a repeat run converts its word once and
// then only stores, a literal run reads its words as 16-byte blocks inside the file and stores
// eight pixels (24 bytes) a step. Whole blocks spare every run a tail loop of single pixels: the
// last block of a run may write pixels past it, inside the image; the next run writes them
// again, and the caller makes those that no run reaches white.
//
// While a run cannot reach the end of the file or of the image with its blocks, it is decoded
// without checking either (most of a frame): no run reads more than kMaxRunBytes from its count
// byte on (a literal run of 128 words) nor writes more than kMaxRunPixels from its first pixel on
// (a repeat run of 127 pixels and the last block of the AVX2 stores).
constexpr std::size_t kMaxRunBytes = 1 + 2 * 128;
constexpr std::size_t kMaxRunPixels = 127 + 32;

// Where the fast loops may decode a run without checks: from a count byte before `bytes` and a
// pixel before `pixels`.
struct TUncheckedEnd {
    std::size_t bytes;
    std::size_t pixels;
};

inline TUncheckedEnd UncheckedEnd(std::size_t dataLength, std::size_t size, std::size_t pixels) {
    return {size > kMaxRunBytes ? std::min(dataLength, size - kMaxRunBytes) : 0,
            pixels > kMaxRunPixels ? pixels - kMaxRunPixels : 0};
}

// Pixels of a literal run: 0 and -128 stand for no pixel and no word; a mask, not a compare, since
// the next run's place waits on it.
inline std::size_t LiteralCount(int k) {
    return static_cast<std::size_t>(-k) & 0x7F;
}

// A literal run at `i`, its words converted eight at a time. With `Checked`, a run whose blocks
// would leave the file or the image is left (false) for the exact loop to take.
template <bool Checked>
__attribute__((target("ssse3"))) inline bool
DecodeLiteralRun(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t pixels,
                 std::size_t& i, std::size_t& j, int k) {
    const std::size_t count = LiteralCount(k);
    const std::size_t covered = (count + 7) & ~std::size_t{7};
    if (Checked && (size - i < 1 + 2 * covered || pixels - j < covered)) {
        return false;
    }
    const std::uint8_t* words = in + i + 1;
    std::uint8_t* pixel = out + j * picture::kBytesPerPixel;
    for (std::size_t n = 0; n < count; n += 8, words += 16, pixel += 24) {
        __m128i low;
        __m128i high;
        ConvertEight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), low, high);
        StoreEight(pixel, low, high);
    }
    i += 1 + 2 * count;
    j += count;
    return true;
}

// The repeat runs of the SSSE3 loop: sixteen pixels (48 bytes, three 16-byte stores) a step.
struct TRepeatSsse3 {
    // How many pixels from the run's first the stores of a run of `count` reach.
    static std::size_t Reach(std::size_t count) { return (count + 15) & ~std::size_t{15}; }

    __attribute__((target("ssse3"))) static void Store(std::uint8_t* pixel, std::size_t count,
                                                       const std::uint8_t* word) {
        // The 24-byte pattern of eight pixels twice over is three 16-byte vectors.
        __m128i low;
        __m128i high;
        ConvertEight(_mm_set1_epi16(static_cast<short>(ReadU16LittleEndian(word))), low, high);
        const __m128i middle = _mm_unpacklo_epi64(high, low);
        const __m128i last = _mm_alignr_epi8(high, low, 8);
        for (std::size_t n = 0; n < count; n += 16, pixel += 48) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel + 16), middle);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel + 32), last);
        }
    }
};

// The repeat runs of the AVX2 loop: a run of up to ten pixels is one 32-byte store, most of the
// runs of a real frame; a longer one stores 32 pixels (96 bytes) a step. The stores end inside
// the 32 pixels after the run.
struct TRepeatAvx2 {
    static std::size_t Reach(std::size_t count) { return count + 32; }

    __attribute__((target("avx2"))) static void Store(std::uint8_t* pixel, std::size_t count,
                                                      const std::uint8_t* word) {
        // The colour's bytes as blue, red, green: byte p of the 96-byte pattern of 32 pixels is
        // byte (p + 1) % 3 of it, so each 32-byte third is one shuffle.
        const std::uint32_t value = ReadU16LittleEndian(word);
        const __m256i colour = _mm256_broadcastsi128_si256(
            _mm_cvtsi32_si128(static_cast<int>(((value << 4) & 0xF0F0) | ((value & 0xF0) << 16))));
        const __m256i p0 = _mm256_shuffle_epi8(
            colour, _mm256_setr_epi8(1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0,
                                     1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixel), p0);
        const std::size_t bytes = count * picture::kBytesPerPixel;
        if (bytes > 32) {
            const __m256i p1 = _mm256_shuffle_epi8(
                colour, _mm256_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1,
                                         2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1));
            const __m256i p2 = _mm256_shuffle_epi8(
                colour, _mm256_setr_epi8(2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0,
                                         1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixel + 32), p1);
            for (std::size_t n = 64; n < bytes; n += 96) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixel + n), p2);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixel + n + 32), p0);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixel + n + 64), p1);
            }
        }
    }
};

// One run: a literal run converts its words, a repeat run stores its colour as TRepeat does.
// With `Checked`, a run whose blocks would leave the file or the image is left (false) for the
// exact loop to take.
template <class TRepeat, bool Checked>
inline bool DecodeRun(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                      std::size_t pixels, std::size_t& i, std::size_t& j) {
    const int k = static_cast<std::int8_t>(in[i]);
    if (k <= 0) {
        return DecodeLiteralRun<Checked>(in, size, out, pixels, i, j, k);
    }
    const auto count = static_cast<std::size_t>(k);
    if (Checked && (size - i < 3 || pixels - j < TRepeat::Reach(count))) {
        return false;
    }
    TRepeat::Store(out + j * picture::kBytesPerPixel, count, in + i + 1);
    i += 3;
    j += count;
    return true;
}

// The runs of a compressed frame while each has room for its blocks: unchecked while no run can
// reach an end, then checked until one would. Returns where it stopped, for the exact loop to go
// on from.
template <class TRepeat>
inline TPosition DecodeRuns(const std::uint8_t* in, std::size_t dataLength, std::size_t size,
                            std::uint8_t* out, std::size_t pixels) {
    // Locals, whose address the inlined runs never let out: a pixel store could alias anything
    // else and force a reload.
    std::size_t i = 0;
    std::size_t j = 0;
    const TUncheckedEnd unchecked = UncheckedEnd(dataLength, size, pixels);
    while (i < unchecked.bytes && j < unchecked.pixels) {
        DecodeRun<TRepeat, false>(in, size, out, pixels, i, j);
    }
    const std::size_t end = std::min(dataLength, size);
    while (i < end && DecodeRun<TRepeat, true>(in, size, out, pixels, i, j)) {
    }
    return {i, j};
}

// The loop with its runs inlined (flatten: the whole loop in the one instruction set).
__attribute__((target("ssse3"), flatten)) TPosition
DecodeRunsSsse3(const std::uint8_t* in, std::size_t dataLength, std::size_t size, std::uint8_t* out,
                std::size_t pixels) {
    return DecodeRuns<TRepeatSsse3>(in, dataLength, size, out, pixels);
}

__attribute__((target("avx2"), flatten)) TPosition
DecodeRunsAvx2(const std::uint8_t* in, std::size_t dataLength, std::size_t size, std::uint8_t* out,
               std::size_t pixels) {
    return DecodeRuns<TRepeatAvx2>(in, dataLength, size, out, pixels);
}
#endif

// `count` consecutive pixel words from `in` into `count` consecutive pixels at `out`.
inline void StoreWords(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
#ifdef MORVANE_CODEC_SSSE3
    if (count >= 8 && HasSsse3()) {
        StoreWordsSsse3(in, count, out);
        return;
    }
#endif
    StoreWordsScalar(in, count, out);
}

inline void Store64(std::uint8_t* at, std::uint64_t value) {
    std::memcpy(at, &value, 8);
}
inline void Store32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, 4);
}

// `count` pixels of one colour. From four pixels on, the colour is laid out as a 24-byte
// pattern of eight pixels and stored eight bytes at a time; the last block is moved back so
// that it ends exactly at the run's end (it rewrites pixels of the same run with the same bytes).
void FillPixels(std::uint8_t* out, std::size_t count, const std::uint8_t* word) {
    const picture::TRgb colour = ColourOfWord(ReadU16LittleEndian(word));
    if (count < 4) {
        for (std::size_t n = 0; n < count; ++n, out += picture::kBytesPerPixel) {
            StoreColour(out, colour);
        }
        return;
    }
    // Little-endian byte order of the pattern words is fixed by building them from bytes.
    std::uint8_t pattern[24];
    for (std::size_t n = 0; n < 24; n += 3) {
        StoreColour(pattern + n, colour);
    }
    std::uint64_t q0;
    std::uint64_t q1;
    std::uint64_t q2;
    std::memcpy(&q0, pattern, 8);
    std::memcpy(&q1, pattern + 8, 8);
    std::memcpy(&q2, pattern + 16, 8);
    const std::size_t bytes = count * picture::kBytesPerPixel;
    if (count < 8) {
        // Four pixels are twelve bytes: eight and four, the second block ending at the end.
        std::uint32_t tail;
        std::memcpy(&tail, pattern + 8, 4);
        Store64(out, q0);
        Store32(out + 8, tail);
        Store64(out + bytes - 12, q0);
        Store32(out + bytes - 4, tail);
        return;
    }
    std::size_t at = 0;
#if defined(__SSE2__) && defined(MORVANE_CODEC_SSSE3)
    // Sixteen pixels (48 bytes) in three 16-byte stores.
    const __m128i x0 = _mm_set_epi64x(static_cast<long long>(q1), static_cast<long long>(q0));
    const __m128i x1 = _mm_set_epi64x(static_cast<long long>(q0), static_cast<long long>(q2));
    const __m128i x2 = _mm_set_epi64x(static_cast<long long>(q2), static_cast<long long>(q1));
    for (; at + 48 <= bytes; at += 48) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), x0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 16), x1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 32), x2);
    }
#endif
    for (; at + 24 <= bytes; at += 24) {
        Store64(out + at, q0);
        Store64(out + at + 8, q1);
        Store64(out + at + 16, q2);
    }
    if (at < bytes) {
        at = bytes - 24; // still a pixel boundary, since bytes and 24 are multiples of 3
        Store64(out + at, q0);
        Store64(out + at + 8, q1);
        Store64(out + at + 16, q2);
    }
}

// Decodes the whole words and returns how many pixels they set.
std::size_t DecodeRaw(std::span<const std::uint8_t> data, std::size_t pixels, std::uint8_t* out) {
    const std::size_t whole = std::min(pixels, data.size() / 2);
    StoreWords(data.data(), whole, out);
    return whole;
}

// The runs from `at` on, each pixel written exactly; stops at the data length, at the end of
// the file, or once the image is full. No pixel from the returned j on has been set.
TPosition DecodeRunsExact(const std::uint8_t* in, TPosition at, std::size_t dataLength,
                          std::size_t size, std::uint8_t* out, std::size_t pixels) {
    // Locals: a pixel store may alias anything, and would force `at` back to memory each time.
    std::size_t i = at.i;
    std::size_t j = at.j;
    // Pixels past W x H are dropped, so once the image is full the remaining runs cannot show.
    while (i < dataLength && i < size && j < pixels) {
        const auto k = static_cast<std::int8_t>(in[i]);
        ++i;
        if (k > 0) {
            if (size - i < 2) {
                break; // the run's word is cut off by the end of the file: it sets nothing
            }
            const std::size_t count = std::min(static_cast<std::size_t>(k), pixels - j);
            FillPixels(out + j * picture::kBytesPerPixel, count, in + i);
            i += 2;
            j += count;
        } else if (k < 0 && k != -128) {
            const std::size_t count = static_cast<std::size_t>(-k);
            // A literal run begun before the data length is read whole, but only its words that
            // lie inside the file can set a pixel.
            const std::size_t whole = std::min(count, (size - i) / 2);
            const std::size_t shown = std::min(whole, pixels - j);
            StoreWords(in + i, shown, out + j * picture::kBytesPerPixel);
            if (whole < count) {
                j += shown;
                break;
            }
            i += 2 * count;
            j += count;
        }
        // k = 0 and k = -128 stand for no pixel: the next count byte follows at once.
    }
    return {i, j};
}

// Decodes the runs and returns how many pixels from the first on they set.
std::size_t DecodeCompressed(std::span<const std::uint8_t> data, std::size_t dataLength,
                             std::size_t pixels, std::uint8_t* out) {
    const std::size_t size = data.size();
    const std::uint8_t* in = data.data();
    TPosition at;
#ifdef MORVANE_CODEC_SSSE3
    if (HasAvx2()) {
        at = DecodeRunsAvx2(in, dataLength, size, out, pixels);
    } else if (HasSsse3()) {
        at = DecodeRunsSsse3(in, dataLength, size, out, pixels);
    }
#endif
    // A last literal run may count past the image's end; its pixels there were dropped.
    return std::min(DecodeRunsExact(in, at, dataLength, size, out, pixels).j, pixels);
}

} // namespace

void DecodeFrameInto(const TFrameHeader& header, std::span<const std::uint8_t> data,
                     picture::TFrameImage& image) {
    const std::size_t pixels = image.PixelCount();
    if (pixels == 0) {
        return; // no pixel has a place (W = 0 would divide by zero)
    }
    // The runs set the pixels from the first on; only those after them are made white, rather
    // than making every pixel white first and writing most of them again.
    std::uint8_t* out = image.Data();
    const std::size_t set = header.Compressed()
                                ? DecodeCompressed(data, header.dataLength, pixels, out)
                                : DecodeRaw(data, pixels, out);
    // Everything from `set` on is white, including what the fast loop wrote past the last run.
    std::memset(out + set * picture::kBytesPerPixel, picture::kWhite.r,
                (pixels - set) * picture::kBytesPerPixel);
}

picture::TFrameImage DecodeFrame(const TFrameHeader& header, std::span<const std::uint8_t> data) {
    picture::TFrameImage image(header.width, header.height, picture::TUnsetPixels{});
    DecodeFrameInto(header, data, image);
    return image;
}

} // namespace morvane::pca
