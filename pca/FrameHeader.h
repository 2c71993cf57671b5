// The PCA file layout: magic, frame header and the limits that follow from its field widths.
#pragma once

#include "image/FrameImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane::pca {

inline constexpr std::array<std::uint8_t, 3> kMagic{
    0x50, 0x43, 0x41}; // "PCA": `check` reports it missing, loading never looks
inline constexpr std::size_t kFirstRecordOffset = 3;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::uint8_t kFlagsCompressed = 0x87;
inline constexpr std::uint8_t kFlagsRaw = 0x07;
inline constexpr std::uint8_t kCompressionBit = 0x80;
inline constexpr std::size_t kMaxDataLength = 65535;
inline constexpr int kMaxRunLength = 127; // pixels of one repeat or literal run

// Frame header, 8 bytes:
//   offset size order   meaning
//   0      1            width W, 0..255
//   1      1            height H, 0..255
//   2      1            flags byte: bit 7 set = compressed data, bits 0..6 ignored
//   3      3            reserved, ignored when read, 0 when written
//   6      2     big    data length L: the bytes of frame data after the header
struct TFrameHeader {
    int width = 0;
    int height = 0;
    std::uint8_t flags = 0;
    // Read: 0..65535. Written: the length of the data just encoded, which may exceed the
    // field; StoreFrameHeader refuses headers that do not fit (width, height <= 255, L <= 65535).
    std::size_t dataLength = 0;

    bool Compressed() const { return (flags & kCompressionBit) != 0; }
    std::size_t PixelCount() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    friend bool operator==(const TFrameHeader&, const TFrameHeader&) = default;
};

// Whether the header's width, height and data length fit its 8- and 16-bit fields.
constexpr bool HeaderFits(const TFrameHeader& header) {
    return header.width >= 0 && header.width <= picture::kMaxSide && header.height >= 0 &&
           header.height <= picture::kMaxSide && header.dataLength <= kMaxDataLength;
}

TFrameHeader ParseFrameHeader(std::span<const std::uint8_t, kHeaderSize> bytes);
// Throws std::invalid_argument, writing nothing, for a header that does not fit (HeaderFits).
void StoreFrameHeader(const TFrameHeader& header, std::span<std::uint8_t, kHeaderSize> bytes);

// The most data bytes the encoder writes for a frame of `pixels` pixels: 2N raw,
// 2N + ceil(N / 127) compressed.
constexpr std::size_t MaxEncodedLength(std::size_t pixels, bool compress) {
    constexpr auto kRun = static_cast<std::size_t>(kMaxRunLength);
    return 2 * pixels + (compress ? (pixels + kRun - 1) / kRun : 0);
}

} // namespace morvane::pca
