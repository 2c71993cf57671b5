// The picture size that a BMP file's headers give, read before anything is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace morvane::picture {

struct TPictureSize {
    std::int64_t width = 0;
    std::int64_t height = 0; // without the sign that marks a top-down picture
};

// The width and height of the headers of a BMP file (12-byte core or 40-byte and longer info
// header); nullopt when the headers are not there to read, which ReadBmp then reports.
std::optional<TPictureSize> BmpPictureSize(std::span<const std::uint8_t> file);

} // namespace morvane::picture
