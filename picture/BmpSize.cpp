// The picture size of a BMP file from its headers alone, so that a caller can refuse a picture
// that cannot become a frame before its pixels are decoded.
#include "picture/BmpSize.h"

#include <cstddef>

namespace morvane::picture {
namespace {

//  offset  size  meaning (little-endian)
//       0     2  "BM"
//      14     4  info header size: 12 (core header) or 40 and more
//      18  2 / 4 width: 16 bits unsigned in a core header, else 32 bits signed
//  20 / 22 2 / 4 height: the same; negative in an info header for a top-down picture
constexpr std::size_t kInfoHeaderOffset = 14;
constexpr std::size_t kWidthOffset = 18;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;

std::uint32_t Little(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i) {
        value = value << 8 | bytes[at + i - 1];
    }
    return value;
}

} // namespace

std::optional<TPictureSize> BmpPictureSize(std::span<const std::uint8_t> file) {
    if (file.size() < kInfoHeaderOffset + 4 || file[0] != 'B' || file[1] != 'M') {
        return std::nullopt;
    }
    const std::uint32_t headerSize = Little(file, kInfoHeaderOffset, 4);
    if (headerSize == kCoreHeaderSize && file.size() >= kWidthOffset + 4) {
        return TPictureSize{Little(file, kWidthOffset, 2), Little(file, kWidthOffset + 2, 2)};
    }
    if (headerSize >= kInfoHeaderSize && file.size() >= kWidthOffset + 8) {
        const auto width = static_cast<std::int32_t>(Little(file, kWidthOffset, 4));
        const auto height = static_cast<std::int32_t>(Little(file, kWidthOffset + 4, 4));
        return TPictureSize{width, height < 0 ? -static_cast<std::int64_t>(height) : height};
    }
    return std::nullopt;
}

} // namespace morvane::picture
