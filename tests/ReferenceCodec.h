// The plain reference codec: the format's rules as straight loops over one pixel at a time,
// standard library only. Tests and the frame fuzzer compare the fast codec with it byte for
// byte, and the benchmarks time it as the scalar baseline ("what obvious code costs").
#pragma once

#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameHeader.h"
#include "image/FrameImage.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace morvane::reference {

inline picture::TRgb ColourAt(const std::uint8_t* word) {
    return pca::ColourOfWord(static_cast<std::uint16_t>(word[0] | (word[1] << 8)));
}

inline void PutColour(std::uint8_t* pixel, picture::TRgb colour) {
    pixel[0] = colour.r;
    pixel[1] = colour.g;
    pixel[2] = colour.b;
}

inline std::uint16_t WordAt(const std::uint8_t* pixel) {
    return pca::PixelWord({pixel[0], pixel[1], pixel[2]});
}

inline void PutWord(std::uint8_t* at, std::uint16_t word) {
    at[0] = static_cast<std::uint8_t>(word & 0xFF);
    at[1] = static_cast<std::uint8_t>(word >> 8);
}

// One frame record into a frame image, with the decoder's rules: every pixel starts white; a
// pixel whose two-byte word is not wholly inside `data` stays white; a repeat run whose word is
// cut off sets nothing; a compressed run begun before the data length is read whole; pixels
// past W x H are dropped.
inline picture::TFrameImage Decode(const pca::TFrameHeader& header,
                                   std::span<const std::uint8_t> data) {
    picture::TFrameImage image(header.width, header.height);
    const std::size_t pixels = image.PixelCount();
    const std::uint8_t* in = data.data();
    const std::size_t size = data.size();
    std::uint8_t* out = image.Data();
    constexpr std::size_t kPixel = picture::kBytesPerPixel;
    if (!header.Compressed()) {
        const std::size_t whole = std::min(pixels, size / 2);
        for (std::size_t j = 0; j < whole; ++j) {
            PutColour(out + kPixel * j, ColourAt(in + 2 * j));
        }
        return image;
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < header.dataLength && i < size && j < pixels) {
        const int k = static_cast<std::int8_t>(in[i]);
        ++i;
        if (k > 0) {
            if (size - i < 2) {
                break;
            }
            const picture::TRgb colour = ColourAt(in + i);
            const std::size_t count = std::min(static_cast<std::size_t>(k), pixels - j);
            for (std::size_t n = 0; n < count; ++n) {
                PutColour(out + kPixel * (j + n), colour);
            }
            i += 2;
            j += count;
        } else if (k < 0 && k != -128) {
            const auto count = static_cast<std::size_t>(-k);
            const std::size_t whole = std::min(count, (size - i) / 2);
            const std::size_t shown = std::min(whole, pixels - j);
            for (std::size_t n = 0; n < shown; ++n) {
                PutColour(out + kPixel * (j + n), ColourAt(in + i + 2 * n));
            }
            if (whole < count) {
                break;
            }
            i += 2 * count;
            j += count;
        }
    }
    return image;
}

// The writer's bytes for a frame image, appended to `out`; returns the header. Compressed, the
// one-pixel state machine: s < 0 counts a pending literal run of -s pixels, s >= 2 a pending
// repeat run of s pixels, and p is the previous pixel's word.
inline pca::TFrameHeader Encode(const picture::TFrameImage& image, bool compress,
                                std::vector<std::uint8_t>& out) {
    pca::TFrameHeader header{image.Width(), image.Height(),
                             compress ? pca::kFlagsCompressed : pca::kFlagsRaw, 0};
    const std::size_t pixels = image.PixelCount();
    if (pixels == 0) {
        return header;
    }
    const std::size_t start = out.size();
    out.resize(start + pca::MaxEncodedLength(pixels, compress));
    const std::uint8_t* in = image.Data();
    std::uint8_t* const first = out.data() + start;
    std::size_t at = 0; // bytes written
    constexpr std::size_t kPixel = picture::kBytesPerPixel;
    // A literal run of `count` pixels from pixel `from` on, and a repeat run of one word.
    const auto literal = [in, first](std::size_t written, std::size_t from, int count) {
        first[written] = static_cast<std::uint8_t>(256 - count);
        for (int n = 0; n < count; ++n) {
            PutWord(first + written + 1 + 2 * n,
                    WordAt(in + kPixel * (from + static_cast<std::size_t>(n))));
        }
        return written + 1 + 2 * static_cast<std::size_t>(count);
    };
    const auto repeat = [first](std::size_t written, int count, std::uint16_t word) {
        first[written] = static_cast<std::uint8_t>(count);
        PutWord(first + written + 1, word);
        return written + 3;
    };
    if (!compress) {
        for (std::size_t i = 0; i < pixels; ++i) {
            PutWord(first + 2 * i, WordAt(in + kPixel * i));
        }
        at = 2 * pixels;
    } else {
        constexpr int kMax = pca::kMaxRunLength;
        int s = -1;
        std::uint16_t p = WordAt(in);
        for (std::size_t i = 1; i < pixels; ++i) {
            const std::uint16_t w = WordAt(in + kPixel * i);
            if (w == p) {
                if (s == kMax) {
                    at = repeat(at, kMax - 1, p); // the last pending pixel starts the next run
                    s = 2;
                } else if (s >= 2) {
                    ++s;
                } else if (s == -1) {
                    s = 2;
                } else {
                    at = literal(at, i - static_cast<std::size_t>(-s), -s - 1);
                    s = 2;
                }
            } else {
                if (s >= 2) {
                    at = repeat(at, s, p);
                    s = -1;
                } else if (s == -kMax) {
                    at = literal(at, i - static_cast<std::size_t>(kMax), kMax);
                    s = -1;
                } else {
                    --s;
                }
                p = w;
            }
        }
        if (s < 0) {
            at = literal(at, pixels - static_cast<std::size_t>(-s), -s);
        } else {
            at = repeat(at, s, p);
        }
    }
    header.dataLength = at;
    out.resize(start + header.dataLength);
    return header;
}

} // namespace morvane::reference
