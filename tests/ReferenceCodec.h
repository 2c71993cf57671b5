// The plain reference codec: the format's rules as straight loops over one pixel at a time,
// standard library only. Tests and the frame fuzzer compare the fast codec with it byte for
// byte, and the benchmarks time it as the scalar baseline ("what obvious code costs").
#pragma once

#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameHeader.h"
#include "picture/FrameImage.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace morvane::reference {

// One frame record into a frame image, with the decoder's rules: every pixel starts white; a
// pixel whose two-byte word is not wholly inside `data` stays white; a repeat run whose word is
// cut off sets nothing; a compressed run begun before the data length is read whole; pixels
// past W x H are dropped.
inline picture::TFrameImage Decode(const pca::TFrameHeader& header,
                                   std::span<const std::uint8_t> data) {
    picture::TFrameImage image(header.width, header.height);
    const std::size_t pixels = image.PixelCount();
    std::uint8_t* out = image.Data();
    const std::size_t size = data.size();
    const auto put = [&](std::size_t j, std::size_t i) {
        const picture::TRgb colour =
            pca::ColourOfWord(static_cast<std::uint16_t>(data[i] | (data[i + 1] << 8)));
        std::uint8_t* pixel = out + j * picture::kBytesPerPixel;
        pixel[0] = colour.r;
        pixel[1] = colour.g;
        pixel[2] = colour.b;
    };
    if (!header.Compressed()) {
        for (std::size_t j = 0; j < pixels && 2 * j + 2 <= size; ++j) {
            put(j, 2 * j);
        }
        return image;
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < header.dataLength && i < size && j < pixels) {
        const int k = static_cast<std::int8_t>(data[i]);
        ++i;
        if (k > 0) {
            if (size - i < 2) {
                break;
            }
            for (int n = 0; n < k && j < pixels; ++n, ++j) {
                put(j, i);
            }
            i += 2;
        } else if (k < 0 && k != -128) {
            for (int n = 0; n < -k; ++n, ++j, i += 2) {
                if (size - i < 2) {
                    return image;
                }
                if (j < pixels) {
                    put(j, i);
                }
            }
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
    std::uint8_t* at = out.data() + start;
    const auto wordOf = [in](std::size_t i) {
        const std::uint8_t* pixel = in + i * picture::kBytesPerPixel;
        return pca::PixelWord({pixel[0], pixel[1], pixel[2]});
    };
    const auto putWord = [&at](std::uint16_t word) {
        *at++ = static_cast<std::uint8_t>(word & 0xFF);
        *at++ = static_cast<std::uint8_t>(word >> 8);
    };
    const auto literal = [&](std::size_t first, int count) {
        *at++ = static_cast<std::uint8_t>(256 - count);
        for (int n = 0; n < count; ++n) {
            putWord(wordOf(first + static_cast<std::size_t>(n)));
        }
    };
    const auto repeat = [&](int count, std::uint16_t word) {
        *at++ = static_cast<std::uint8_t>(count);
        putWord(word);
    };
    if (!compress) {
        for (std::size_t i = 0; i < pixels; ++i) {
            putWord(wordOf(i));
        }
    } else {
        constexpr int kMax = pca::kMaxRunLength;
        int s = -1;
        std::uint16_t p = wordOf(0);
        for (std::size_t i = 1; i < pixels; ++i) {
            const std::uint16_t w = wordOf(i);
            if (w == p) {
                if (s == kMax) {
                    repeat(kMax - 1, p); // the last pending pixel starts the next repeat run
                    s = 2;
                } else if (s >= 2) {
                    ++s;
                } else if (s == -1) {
                    s = 2;
                } else {
                    literal(i - static_cast<std::size_t>(-s), -s - 1);
                    s = 2;
                }
            } else {
                if (s >= 2) {
                    repeat(s, p);
                    s = -1;
                } else if (s == -kMax) {
                    literal(i - static_cast<std::size_t>(kMax), kMax);
                    s = -1;
                } else {
                    --s;
                }
                p = w;
            }
        }
        if (s < 0) {
            literal(pixels - static_cast<std::size_t>(-s), -s);
        } else {
            repeat(s, p);
        }
    }
    header.dataLength = static_cast<std::size_t>(at - (out.data() + start));
    out.resize(start + header.dataLength);
    return header;
}

} // namespace morvane::reference
