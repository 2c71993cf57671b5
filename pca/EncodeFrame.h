// Frame encoding: one frame image into frame data, raw or run-length compressed.
#pragma once

#include "pca/FrameHeader.h"
#include "image/FrameImage.h"

#include <cstdint>
#include <vector>

namespace morvane::pca {

// 0xF000 + (R div 16) x 256 + (G div 16) x 16 + (B div 16): the low nibbles are cut off.
constexpr std::uint16_t PixelWord(picture::TRgb colour) {
    return static_cast<std::uint16_t>(0xF000 | ((colour.r & 0xF0) << 4) | (colour.g & 0xF0) |
                                      (colour.b >> 4));
}

// Appends the frame's data to `out` and returns its header (the image's own width and height,
// flags 0x87 or 0x07, the length appended). Checks no limit: the caller refuses frames whose
// header cannot hold them. Appends at most MaxEncodedLength(pixels, compress) bytes.
TFrameHeader EncodeFrame(const picture::TFrameImage& image, bool compress,
                         std::vector<std::uint8_t>& out);

} // namespace morvane::pca
