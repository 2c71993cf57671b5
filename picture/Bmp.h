// BMP file bytes <-> frame images: the export writer and the strict reader used by replacement.
#pragma once

#include "picture/FrameImage.h"

#include <cstdint>
#include <span>
#include <vector>

namespace morvane::picture {

// Largest picture the reader builds, so that no header field can demand unbounded memory.
inline constexpr std::size_t kMaxPicturePixels = std::size_t{1} << 24;

// The 24-bit BMP file of `image`: 54-byte header (40-byte info header), bottom row first,
// rows padded with zero bytes to a multiple of 4. An image without pixels gives 0 bytes.
std::vector<std::uint8_t> WriteBmp(const TFrameImage& image);

// Reads a Windows BMP file into a 24-bit frame image; 0 bytes give the 0 x 0 image.
// Throws Error with "Bitmap image is not valid", "Stream read error" or "Out of memory".
TFrameImage ReadBmp(std::span<const std::uint8_t> file);

} // namespace morvane::picture
