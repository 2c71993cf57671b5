// Frame decoding: one frame record into a new 24-bit frame image.
#pragma once

#include "pca/FrameHeader.h"
#include "image/FrameImage.h"

#include <cstdint>
#include <span>

namespace morvane::pca {

// `data` is the frame's data and everything after it in the file: a compressed run begun before
// the data length is read whole, from the next record if need be. Every pixel starts white.
// Nothing is read outside `data`: a pixel whose two-byte word is not wholly inside stays white,
// a repeat run whose word is cut off sets nothing. Never throws for any input (only
// "Out of memory" from the image).
picture::TFrameImage DecodeFrame(const TFrameHeader& header, std::span<const std::uint8_t> data);

// DecodeFrame into an image the caller made, of header.width x header.height pixels whose bytes
// may be unset (TUnsetPixels): every pixel is written.
void DecodeFrameInto(const TFrameHeader& header, std::span<const std::uint8_t> data,
                     picture::TFrameImage& image);

// The colour of a pixel word: each 4-bit channel v becomes v x 16; bits 12..15 are ignored.
constexpr picture::TRgb ColourOfWord(std::uint16_t word) {
    return {static_cast<std::uint8_t>((word >> 4) & 0xF0), static_cast<std::uint8_t>(word & 0xF0),
            static_cast<std::uint8_t>((word << 4) & 0xF0)};
}

} // namespace morvane::pca
