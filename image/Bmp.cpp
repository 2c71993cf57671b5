// BMP file bytes <-> frame images: the 24-bit export writer and a strict, bounded reader.
#include "image/Bmp.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "image/Fit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace morvane::picture {

namespace {

// File header, little-endian:
// | offset | size | meaning                                  |
// | 0      | 2    | signature "BM"                           |
// | 2      | 4    | file size (not trusted, not checked)     |
// | 6      | 4    | reserved                                 |
// | 10     | 4    | offset of the pixel data from the start  |
// | 14     | 4    | info header size (first field of it)     |
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kPixelOffsetAt = 10;

// Info headers, offsets from the start of the info header. The core header (12 bytes) has
// 16-bit width, height, planes and bit count at 4, 6, 8, 10. The Windows header (40, 52, 56,
// 108, 124 bytes) and the OS/2 2.x header (16 to 64 bytes, cut anywhere after the bit count)
// share: width i32 at 4, height i32 at 8 (negative: top row first), planes u16 at 12, bit count
// u16 at 14, compression u32 at 16, colours used u32 at 32. Windows headers of 52 bytes or more
// hold the red, green and blue masks at 40, 44, 48.
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kWindowsHeaderSize = 40;
constexpr std::uint32_t kOs2MinHeaderSize = 16;
constexpr std::uint32_t kOs2MaxHeaderSize = 64;
constexpr std::uint32_t kV2HeaderSize = 52; // the first Windows size with masks inside
constexpr std::uint32_t kV3HeaderSize = 56;
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::size_t kMasksInHeaderAt = 40;
constexpr std::size_t kAlphaMaskInHeaderAt = 52; // headers of 56 bytes or more
constexpr std::size_t kColoursUsedAt = 32;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3; // on OS/2 2.x the same number means Huffman 1D
constexpr std::uint32_t kBiAlphaBitfields = 6;

constexpr std::uint32_t kWrittenInfoHeaderSize = 40;
constexpr std::uint32_t kWrittenHeadersSize = kFileHeaderSize + kWrittenInfoHeaderSize;

// The picture-reading path names the file in its messages (`name`); replacement, which reads
// BMP files only, gives the bare words (`name` null).
[[noreturn]] void Refuse(const std::string* name, const std::string& text) {
    throw Error(name == nullptr ? text : messages::PictureNotReadable(*name, text));
}
[[noreturn]] void ThrowNotValid(const std::string* name) {
    Refuse(name, messages::BitmapImageNotValid());
}
[[noreturn]] void ThrowShort(const std::string* name) {
    Refuse(name, messages::StreamReadError());
}
[[noreturn]] void ThrowOutOfMemory(const std::string* name = nullptr) {
    Refuse(name, messages::OutOfMemory());
}

// Callers have checked that the bytes are inside the span.
std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}
// OS/2 2.x headers may end before a field; the missing fields count as 0.
std::uint32_t ReadU32OrZero(std::span<const std::uint8_t> bytes, std::size_t at) {
    return at + 4 <= bytes.size() ? ReadU32(bytes, at) : 0;
}

void PutU16(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}
void PutU32(std::uint8_t* p, std::uint32_t value) {
    PutU16(p, value);
    PutU16(p + 2, value >> 16);
}

// A value of `bits` bits (1..8) widened to 8 bits by repeating its bits: 5-bit 31 -> 255.
std::uint8_t Widen(std::uint32_t value, int bits) {
    std::uint32_t result = 0;
    for (int shift = 8 - bits; shift > -bits; shift -= bits) {
        result |= shift >= 0 ? value << shift : value >> -shift;
    }
    return static_cast<std::uint8_t>(result & 0xFF);
}

// One colour channel of a 16- or 32-bit pixel, given by its bit mask.
class TChannel {
public:
    // `mask` must be 0 or one run of set bits.
    explicit TChannel(std::uint32_t mask) : FMask(mask) {
        if (mask == 0) {
            return; // a channel without bits reads as 0: FTable stays zero
        }
        FShift = std::countr_zero(mask);
        const int bits = std::popcount(mask);
        // Channels wider than 8 bits keep their top 8 bits.
        FDrop = bits > 8 ? bits - 8 : 0;
        const int kept = bits - FDrop;
        for (std::uint32_t v = 0; v < (std::uint32_t{1} << kept); ++v) {
            FTable[v] = Widen(v, kept);
        }
    }
    std::uint8_t Take(std::uint32_t pixel) const {
        return FTable[((pixel & FMask) >> FShift) >> FDrop];
    }

private:
    std::uint32_t FMask;
    int FShift = 0;
    int FDrop = 0;
    std::array<std::uint8_t, 256> FTable{};
};

bool IsContiguous(std::uint32_t mask) {
    if (mask == 0) {
        return true;
    }
    const std::uint32_t run = mask >> std::countr_zero(mask);
    return (run & (run + 1)) == 0;
}

struct TMasks {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    std::uint32_t alpha = 0; // read by the picture-reading path only
};

void CheckMasks(const TMasks& masks, int bitCount, const std::string* name) {
    const std::uint32_t all = masks.red | masks.green | masks.blue;
    const bool overlap = (masks.red & masks.green) != 0 || (masks.red & masks.blue) != 0 ||
                         (masks.green & masks.blue) != 0;
    const bool outside = bitCount == 16 && all > 0xFFFF;
    if (overlap || outside || !IsContiguous(masks.red) || !IsContiguous(masks.green) ||
        !IsContiguous(masks.blue)) {
        ThrowNotValid(name);
    }
}

// Palette entries past the colour table stay black, so an index beyond it reads as black
// instead of failing the whole file.
using TPalette = std::array<TRgb, 256>;

// The channel tables of 16- and 32-bit pixels, made once for all rows.
struct TChannels {
    explicit TChannels(const TMasks& masks)
        : red(masks.red), green(masks.green), blue(masks.blue), opacity(masks.alpha) {}
    TChannel red;
    TChannel green;
    TChannel blue;
    TChannel opacity;
};

std::uint32_t PixelValue(std::span<const std::uint8_t> row, int bitCount, std::size_t x) {
    return bitCount == 16 ? ReadU16(row, x * 2) : ReadU32(row, x * 4);
}

// One stored row as `width` RGB pixels at `out`, `step` bytes apart. `alpha`, when not null,
// receives the alpha channel of 16- and 32-bit pixels, one byte a pixel.
void DecodeRow(std::span<const std::uint8_t> row, int bitCount, int width, const TPalette& palette,
               const TChannels& channels, std::uint8_t* out, std::size_t step,
               std::uint8_t* alpha) {
    for (int x = 0; x < width; ++x, out += step) {
        const auto ux = static_cast<std::size_t>(x);
        TRgb colour;
        switch (bitCount) {
        case 1:
            colour = palette[(row[ux >> 3] >> (7 - (ux & 7))) & 1];
            break;
        case 4:
            colour = palette[(row[ux >> 1] >> ((ux & 1) != 0 ? 0 : 4)) & 0xF];
            break;
        case 8:
            colour = palette[row[ux]];
            break;
        case 24:
            colour = {row[ux * 3 + 2], row[ux * 3 + 1], row[ux * 3]};
            break;
        default: {
            const std::uint32_t value = PixelValue(row, bitCount, ux);
            colour = {channels.red.Take(value), channels.green.Take(value),
                      channels.blue.Take(value)};
            if (alpha != nullptr) {
                alpha[x] = channels.opacity.Take(value);
            }
            break;
        }
        }
        out[0] = colour.r;
        out[1] = colour.g;
        out[2] = colour.b;
    }
}

// `alpha`, when not null, receives the alpha channel of 16- and 32-bit pixels, one byte a pixel
// in the image's row order.
void DecodeRows(std::span<const std::uint8_t> pixels, std::size_t rowSize, int bitCount,
                const TPalette& palette, const TMasks& masks, bool topDown, TFrameImage& image,
                std::uint8_t* alpha) {
    const int width = image.Width();
    const int height = image.Height();
    const TChannels channels(masks);
    for (int r = 0; r < height; ++r) {
        const std::span<const std::uint8_t> row =
            pixels.subspan(static_cast<std::size_t>(r) * rowSize, rowSize);
        const int y = topDown ? r : height - 1 - r;
        std::uint8_t* out = image.Data() + static_cast<std::size_t>(y) * image.Stride();
        std::uint8_t* rowAlpha = alpha == nullptr ? nullptr
                                                  : alpha + static_cast<std::size_t>(y) *
                                                                static_cast<std::size_t>(width);
        DecodeRow(row, bitCount, width, palette, channels, out, kBytesPerPixel, rowAlpha);
    }
}

// Run-length pixel data, bottom row first, handed to `emit(row, rgb)` one row at a time from
// the bottom (row 0) up, each row once, as `width` RGB pixels. Pixels the stream never reaches
// (skipped by a delta, after an early end of line or end of bitmap, or after the data is cut
// off) stay black. Pixels past the right edge are dropped rather than wrapped to the next row.
template <typename TEmit>
void DecodeRle(std::span<const std::uint8_t> data, int bitCount, const TPalette& palette,
               std::int64_t width, std::int64_t height, const TEmit& emit) {
    std::vector<std::uint8_t> line(static_cast<std::size_t>(width) * 3, 0);
    bool drawn = false; // `line` holds more than black
    std::int64_t x = 0;
    std::int64_t row = 0; // 0 is the bottom row
    // Hands on the current row and the rows up to `rows` above it, each then black.
    const auto advance = [&](std::int64_t rows) {
        const std::int64_t end = std::min(row + rows, height);
        for (; row < end; ++row) {
            emit(row, line.data());
            if (drawn) {
                std::fill(line.begin(), line.end(), std::uint8_t{0});
                drawn = false;
            }
        }
    };
    const auto put = [&](std::uint8_t index) {
        if (x < width) {
            const TRgb colour = palette[index];
            std::uint8_t* out = line.data() + static_cast<std::size_t>(x) * 3;
            out[0] = colour.r;
            out[1] = colour.g;
            out[2] = colour.b;
            drawn = true;
            ++x;
        }
    };
    // The nibble `i` of a byte pair run: high nibble first.
    const auto index = [bitCount](std::uint8_t byte, std::size_t i) {
        if (bitCount == 8) {
            return byte;
        }
        return static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0xF);
    };
    std::size_t pos = 0;
    while (row < height && pos + 2 <= data.size()) {
        const std::uint8_t count = data[pos];
        const std::uint8_t value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            for (std::size_t i = 0; i < count; ++i) {
                put(index(value, i));
            }
        } else if (value == 0) { // end of line
            x = 0;
            advance(1);
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta: move right and up
            if (pos + 2 > data.size()) {
                break;
            }
            x = std::min<std::int64_t>(x + data[pos], width);
            advance(data[pos + 1]);
            pos += 2;
        } else { // absolute run of `value` pixels, padded to an even number of bytes
            const std::size_t bytes = bitCount == 8 ? value : (std::size_t{value} + 1) / 2;
            bool cut = false;
            for (std::size_t i = 0; i < value && !cut; ++i) {
                const std::size_t at = pos + (bitCount == 8 ? i : i / 2);
                cut = at >= data.size();
                if (!cut) {
                    put(index(data[at], i));
                }
            }
            if (cut) {
                break;
            }
            pos += bytes + (bytes & 1);
        }
    }
    advance(height - row);
}

// What the file and info headers say, in the terms the rest of the reader uses.
struct TBmpLayout {
    std::uint32_t headerSize = 0;
    bool core = false;           // the 12-byte header: 3-byte palette entries, no colour count
    std::uint64_t headerEnd = 0; // file offset after the info header
    std::uint64_t pixelOffset = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // made positive; `topDown` keeps the sign
    bool topDown = false;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t coloursUsed = 0;
    bool rle = false;
    bool bitfields = false;
};

// The file header and the info header, with every refusal that they alone decide.
TBmpLayout ReadHeaders(std::span<const std::uint8_t> file, const std::string* name) {
    if (file.size() < kFileHeaderSize) {
        ThrowShort(name);
    }
    if (file[0] != 'B' || file[1] != 'M') {
        ThrowNotValid(name);
    }
    TBmpLayout layout;
    layout.pixelOffset = ReadU32(file, kPixelOffsetAt);
    if (file.size() < kFileHeaderSize + 4) {
        ThrowShort(name);
    }
    const std::uint32_t headerSize = ReadU32(file, kFileHeaderSize);
    layout.headerSize = headerSize;
    layout.core = headerSize == kCoreHeaderSize;
    const bool os2 = headerSize >= kOs2MinHeaderSize && headerSize <= kOs2MaxHeaderSize &&
                     headerSize != kWindowsHeaderSize && headerSize != kV2HeaderSize &&
                     headerSize != kV3HeaderSize;
    const bool windows = !os2 && headerSize >= kWindowsHeaderSize;
    if (!layout.core && !os2 && !windows) {
        ThrowNotValid(name);
    }
    layout.headerEnd = kFileHeaderSize + std::uint64_t{headerSize};
    if (file.size() < layout.headerEnd) {
        ThrowShort(name);
    }
    const std::span<const std::uint8_t> info = file.subspan(kFileHeaderSize, headerSize);

    std::uint16_t planes;
    if (layout.core) {
        layout.width = ReadU16(info, 4);
        layout.height = ReadU16(info, 6);
        planes = ReadU16(info, 8);
        layout.bitCount = ReadU16(info, 10);
    } else {
        layout.width = static_cast<std::int32_t>(ReadU32(info, 4));
        layout.height = static_cast<std::int32_t>(ReadU32(info, 8));
        planes = ReadU16(info, 12);
        layout.bitCount = ReadU16(info, 14);
        layout.compression = ReadU32OrZero(info, 16);
        layout.coloursUsed = ReadU32OrZero(info, kColoursUsedAt);
    }

    const std::uint16_t bitCount = layout.bitCount;
    const std::uint32_t compression = layout.compression;
    if (planes != 1) {
        ThrowNotValid(name);
    }
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
        bitCount != 32) {
        ThrowNotValid(name);
    }
    layout.rle = compression == kBiRle8 || compression == kBiRle4;
    layout.bitfields = windows && (compression == kBiBitfields || compression == kBiAlphaBitfields);
    if (compression != kBiRgb && !layout.rle && !layout.bitfields) {
        ThrowNotValid(name); // JPEG, PNG, RLE24, Huffman, CMYK and unknown kinds
    }
    if ((compression == kBiRle8 && bitCount != 8) || (compression == kBiRle4 && bitCount != 4) ||
        (layout.bitfields && bitCount != 16 && bitCount != 32)) {
        ThrowNotValid(name);
    }
    layout.topDown = layout.height < 0;
    layout.height = layout.topDown ? -layout.height : layout.height;
    if (layout.width <= 0 || layout.height == 0 || (layout.rle && layout.topDown)) {
        ThrowNotValid(name);
    }
    return layout;
}

// Where the alpha channel of 16- and 32-bit pixels comes from, for the picture-reading path.
enum class TAlpha {
    None,     // replacement: the reading it always had
    FromMask, // an alpha mask where the headers give one (BITFIELDS with a header of 56 bytes or
              // more, BI_ALPHABITFIELDS, and the V4 and V5 headers' own mask for BI_RGB)
    Icon,     // as FromMask, and 32-bit BI_RGB pixels of an icon carry alpha in their top byte
};

// The alpha mask, or 0 where it would overlap the colours, has gaps or lies outside the pixel:
// such a mask is ignored rather than the picture refused, as replacement reads it.
std::uint32_t UsableAlpha(std::uint32_t alpha, const TMasks& masks, int bitCount) {
    const bool fits = bitCount == 32 || alpha <= 0xFFFF;
    if (!fits || !IsContiguous(alpha) || (alpha & (masks.red | masks.green | masks.blue)) != 0) {
        return 0;
    }
    return alpha;
}

// The alpha mask that `source` asks for, from the headers as read so far.
std::uint32_t AlphaMaskOf(std::span<const std::uint8_t> file, const TBmpLayout& layout,
                          const TMasks& masks, TAlpha source,
                          std::span<const std::uint8_t> maskBytes) {
    if (source == TAlpha::None || layout.bitCount < 16) {
        return 0;
    }
    std::uint32_t alpha = 0;
    // The header holds the alpha mask from V3 on with bit fields, and from V4 on without them.
    const std::uint32_t headerWithAlpha = layout.bitfields ? kV3HeaderSize : kV4HeaderSize;
    if (layout.headerSize >= headerWithAlpha) {
        alpha = ReadU32(file, kFileHeaderSize + kAlphaMaskInHeaderAt);
    } else if (layout.bitfields && layout.compression == kBiAlphaBitfields &&
               maskBytes.size() >= 16) {
        alpha = ReadU32(maskBytes, 12);
    }
    if (alpha == 0 && source == TAlpha::Icon && !layout.bitfields && layout.bitCount == 32) {
        alpha = 0xFF000000;
    }
    return UsableAlpha(alpha, masks, layout.bitCount);
}

// The channel masks of 16- and 32-bit pixels: inside Windows headers of 52 bytes or more, else
// right after the 40-byte header (then `tablesStart` moves past them). Refuses masks that are
// cut off, overlap or have gaps; an alpha mask as `source` says.
TMasks ReadMasks(std::span<const std::uint8_t> file, const TBmpLayout& layout,
                 std::uint64_t& tablesStart, const std::string* name,
                 TAlpha source = TAlpha::None) {
    TMasks masks =
        layout.bitCount == 16 ? TMasks{0x7C00, 0x03E0, 0x001F} : TMasks{0xFF0000, 0xFF00, 0xFF};
    if (!layout.bitfields) {
        masks.alpha = AlphaMaskOf(file, layout, masks, source, {});
        return masks;
    }
    std::span<const std::uint8_t> maskBytes;
    if (layout.headerSize >= kV2HeaderSize) {
        maskBytes = file.subspan(kFileHeaderSize + kMasksInHeaderAt, 12);
    } else {
        const std::uint64_t length = layout.compression == kBiAlphaBitfields ? 16 : 12;
        if (file.size() < layout.headerEnd + length) {
            ThrowShort(name);
        }
        maskBytes = file.subspan(static_cast<std::size_t>(layout.headerEnd),
                                 static_cast<std::size_t>(length));
        tablesStart += length;
    }
    masks = {ReadU32(maskBytes, 0), ReadU32(maskBytes, 4), ReadU32(maskBytes, 8)};
    CheckMasks(masks, layout.bitCount, name);
    masks.alpha = AlphaMaskOf(file, layout, masks, source, maskBytes);
    return masks;
}

// Refuses a picture larger than the reader builds.
void CheckPixelCount(const TBmpLayout& layout, std::uint64_t maxPixels, const std::string* name) {
    // Width and height are below 2^32 each, so their product cannot overflow 64 bits.
    const auto pixelCount =
        static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.height);
    if (pixelCount > maxPixels) {
        ThrowOutOfMemory(name);
    }
}

// The colour table of 1-, 4- and 8-bit pictures, which must end before the pixel data; for
// other depths only that the pixel data starts after the headers and masks.
TPalette ReadPalette(std::span<const std::uint8_t> file, const TBmpLayout& layout,
                     std::uint64_t tablesStart, const std::string* name) {
    TPalette palette{};
    if (layout.bitCount > 8) {
        if (layout.pixelOffset < tablesStart) {
            ThrowNotValid(name);
        }
        return palette;
    }
    const std::uint64_t indexCount = std::uint64_t{1} << layout.bitCount;
    const std::uint64_t entrySize = layout.core ? 3 : 4;
    std::uint64_t entries;
    if (layout.core) {
        // The core header has no colour count: the table fills the gap to the pixel data.
        if (layout.pixelOffset < tablesStart) {
            ThrowNotValid(name);
        }
        entries = std::min(indexCount, (layout.pixelOffset - tablesStart) / entrySize);
    } else {
        entries = layout.coloursUsed != 0 ? layout.coloursUsed : indexCount;
    }
    const std::uint64_t tableEnd = tablesStart + entries * entrySize;
    if (tableEnd > file.size()) {
        ThrowShort(name);
    }
    if (tableEnd > layout.pixelOffset) {
        ThrowNotValid(name);
    }
    for (std::size_t i = 0; i < std::min(entries, indexCount); ++i) {
        const std::size_t at = static_cast<std::size_t>(tablesStart + i * entrySize);
        palette[i] = {file[at + 2], file[at + 1], file[at]};
    }
    return palette;
}

// The pixels, run-length coded or in padded rows; refuses rows cut off by the end of the file.
// `alpha`, when not null, receives the pixels' alpha channel, or nothing when they have none.
TFrameImage DecodePixels(std::span<const std::uint8_t> file, const TBmpLayout& layout,
                         const TPalette& palette, const TMasks& masks, const std::string* name,
                         std::vector<std::uint8_t>* alpha = nullptr) {
    if (layout.pixelOffset > file.size()) {
        ThrowShort(name);
    }
    const std::span<const std::uint8_t> pixels =
        file.subspan(static_cast<std::size_t>(layout.pixelOffset));
    const int width = static_cast<int>(layout.width);
    const int height = static_cast<int>(layout.height);
    if (layout.rle) {
        TFrameImage image(width, height, TRgb{0, 0, 0});
        DecodeRle(pixels, layout.bitCount, palette, width, height,
                  [&image](std::int64_t row, const std::uint8_t* rgb) {
                      std::memcpy(image.Data() + static_cast<std::size_t>(image.Height() - 1 - row) *
                                                     image.Stride(),
                                  rgb, static_cast<std::size_t>(image.Width()) * kBytesPerPixel);
                  });
        return image;
    }
    const std::uint64_t rowSize =
        (static_cast<std::uint64_t>(layout.width) * layout.bitCount + 31) / 32 * 4;
    if (rowSize * static_cast<std::uint64_t>(layout.height) > pixels.size()) {
        ThrowShort(name);
    }
    TFrameImage image(width, height, TRgb{0, 0, 0});
    std::uint8_t* alphaOut = nullptr;
    if (alpha != nullptr && masks.alpha != 0) {
        alpha->assign(image.PixelCount(), 0);
        alphaOut = alpha->data();
    }
    DecodeRows(pixels, static_cast<std::size_t>(rowSize), layout.bitCount, palette, masks,
               layout.topDown, image, alphaOut);
    return image;
}

// An icon's AND mask follows its pixels: one bit a pixel in the pixels' row order, rows padded
// to 4 bytes; a set bit makes the pixel transparent. An icon cut off before the end of its mask
// keeps the pixels the mask does not reach.
void ApplyAndMask(std::span<const std::uint8_t> file, const TBmpLayout& layout,
                  std::vector<std::uint8_t>& alpha) {
    const auto width = static_cast<std::uint64_t>(layout.width);
    const auto height = static_cast<std::uint64_t>(layout.height);
    const std::uint64_t rowSize = (width * layout.bitCount + 31) / 32 * 4;
    const std::uint64_t maskRowSize = (width + 31) / 32 * 4;
    const std::uint64_t start = layout.pixelOffset + rowSize * height;
    for (std::uint64_t r = 0; r < height && start + (r + 1) * maskRowSize <= file.size(); ++r) {
        const std::uint8_t* bits = file.data() + start + r * maskRowSize;
        const std::uint64_t y = layout.topDown ? r : height - 1 - r;
        std::uint8_t* out = alpha.data() + y * width;
        for (std::uint64_t x = 0; x < width; ++x) {
            if (((bits[x >> 3] >> (7 - (x & 7))) & 1) != 0) {
                out[x] = 0;
            }
        }
    }
}

// The picture-reading path's reader: ReadBmp's, with messages naming the file, and the alpha
// channel that `source` allows composited over `background` unless every pixel's alpha is 0
// (files that leave the byte unused show it opaque).
TFrameImage ReadPicture(std::span<const std::uint8_t> file, const std::string& name,
                        std::uint64_t maxPixels, TRgb background, TAlpha source) {
    const TBmpLayout layout = ReadHeaders(file, &name);
    std::uint64_t tablesStart = layout.headerEnd;
    const TMasks masks = ReadMasks(file, layout, tablesStart, &name, source);
    CheckPixelCount(layout, maxPixels, &name);
    const TPalette palette = ReadPalette(file, layout, tablesStart, &name);
    std::vector<std::uint8_t> alpha;
    TFrameImage image = DecodePixels(file, layout, palette, masks, &name, &alpha);
    const bool used =
        std::any_of(alpha.begin(), alpha.end(), [](std::uint8_t a) { return a != 0; });
    if (source == TAlpha::Icon && !layout.rle) {
        if (!used) {
            alpha.assign(image.PixelCount(), 0xFF);
        }
        ApplyAndMask(file, layout, alpha);
    } else if (!used) {
        return image;
    }
    std::uint8_t* p = image.Data();
    for (std::size_t i = 0; i < alpha.size(); ++i, p += kBytesPerPixel) {
        const std::uint8_t rgba[4] = {p[0], p[1], p[2], alpha[i]};
        CompositeOne(rgba, background, p);
    }
    return image;
}

// Whether any pixel's alpha is not 0: files that leave the byte unused show opaque.
bool AnyAlpha(std::span<const std::uint8_t> pixels, std::size_t rowSize, int bitCount, int width,
              int height, const TChannel& opacity) {
    for (int r = 0; r < height; ++r) {
        const std::span<const std::uint8_t> row =
            pixels.subspan(static_cast<std::size_t>(r) * rowSize, rowSize);
        for (int x = 0; x < width; ++x) {
            if (opacity.Take(PixelValue(row, bitCount, static_cast<std::size_t>(x))) != 0) {
                return true;
            }
        }
    }
    return false;
}

// ReadPicture's pixels, handed on row by row as the file stores them, never the picture whole.
void ReadPictureRows(std::span<const std::uint8_t> file, const std::string& name,
                     std::uint64_t maxPixels, TRgb background, const TBmpRowTaker& take) {
    const TBmpLayout layout = ReadHeaders(file, &name);
    std::uint64_t tablesStart = layout.headerEnd;
    const TMasks masks = ReadMasks(file, layout, tablesStart, &name, TAlpha::FromMask);
    CheckPixelCount(layout, maxPixels, &name);
    const TPalette palette = ReadPalette(file, layout, tablesStart, &name);
    if (layout.pixelOffset > file.size()) {
        ThrowShort(&name);
    }
    const std::span<const std::uint8_t> pixels =
        file.subspan(static_cast<std::size_t>(layout.pixelOffset));
    const int width = static_cast<int>(layout.width);
    const int height = static_cast<int>(layout.height);
    const auto give = [&](int y, const std::uint8_t* rgb) {
        take(y, TPixelView{rgb, static_cast<std::size_t>(width) * kBytesPerPixel, width, 1, false,
                           {}});
    };
    if (layout.rle) {
        DecodeRle(pixels, layout.bitCount, palette, width, height,
                  [&](std::int64_t row, const std::uint8_t* rgb) {
                      give(height - 1 - static_cast<int>(row), rgb);
                  });
        return;
    }
    const std::uint64_t rowSize =
        (static_cast<std::uint64_t>(layout.width) * layout.bitCount + 31) / 32 * 4;
    if (rowSize * static_cast<std::uint64_t>(layout.height) > pixels.size()) {
        ThrowShort(&name);
    }
    const TChannels channels(masks);
    const bool alpha = masks.alpha != 0 && AnyAlpha(pixels, static_cast<std::size_t>(rowSize),
                                                    layout.bitCount, width, height,
                                                    channels.opacity);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(width) * kBytesPerPixel);
    std::vector<std::uint8_t> lineAlpha(alpha ? static_cast<std::size_t>(width) : 0);
    for (int r = 0; r < height; ++r) {
        const std::span<const std::uint8_t> row =
            pixels.subspan(static_cast<std::size_t>(r) * rowSize, static_cast<std::size_t>(rowSize));
        DecodeRow(row, layout.bitCount, width, palette, channels, line.data(), kBytesPerPixel,
                  alpha ? lineAlpha.data() : nullptr);
        std::uint8_t* p = line.data();
        for (std::size_t i = 0; i < lineAlpha.size(); ++i, p += kBytesPerPixel) {
            const std::uint8_t rgba[4] = {p[0], p[1], p[2], lineAlpha[i]};
            CompositeOne(rgba, background, p);
        }
        give(layout.topDown ? r : height - 1 - r, line.data());
    }
}

// An icon's DIB as a BMP file: the file header in front, the height field halved (it counts the
// AND mask's rows too), the colour count kept within what the depth can index, and the pixel
// offset right after the colour table, where an icon's pixels always start.
std::vector<std::uint8_t> IconAsBmpFile(std::span<const std::uint8_t> dib,
                                        const std::string& name) {
    if (dib.size() < 4) {
        ThrowShort(&name);
    }
    if (dib.size() > std::numeric_limits<std::uint32_t>::max()) {
        ThrowOutOfMemory(&name); // no BMP offset reaches past it; bounds the copy for GCC 12
    }
    // Sized once and copied into (GCC 12 warns falsely about inserting after a short vector).
    std::vector<std::uint8_t> file(kFileHeaderSize + dib.size());
    file[0] = 'B';
    file[1] = 'M';
    std::copy(dib.begin(), dib.end(), file.begin() + static_cast<std::ptrdiff_t>(kFileHeaderSize));
    const std::uint32_t headerSize = ReadU32(dib, 0);
    if (headerSize == kCoreHeaderSize && dib.size() >= kCoreHeaderSize) {
        PutU16(file.data() + kFileHeaderSize + 6, ReadU16(dib, 6) / 2U);
    } else if (headerSize >= kOs2MinHeaderSize && dib.size() >= kOs2MinHeaderSize) {
        const auto height = static_cast<std::int32_t>(ReadU32(dib, 8));
        PutU32(file.data() + kFileHeaderSize + 8, static_cast<std::uint32_t>(height / 2));
    }
    const TBmpLayout layout = ReadHeaders(file, &name);
    std::uint64_t tablesStart = layout.headerEnd;
    ReadMasks(file, layout, tablesStart, &name, TAlpha::Icon);
    std::uint64_t entries = 0;
    if (layout.bitCount <= 8) {
        const std::uint64_t indexCount = std::uint64_t{1} << layout.bitCount;
        entries = layout.coloursUsed == 0 || layout.core
                      ? indexCount
                      : std::min<std::uint64_t>(layout.coloursUsed, indexCount);
        if (!layout.core && layout.headerSize >= kColoursUsedAt + 4) {
            PutU32(file.data() + kFileHeaderSize + kColoursUsedAt,
                   static_cast<std::uint32_t>(entries));
        }
    }
    const std::uint64_t pixelOffset = tablesStart + entries * (layout.core ? 3 : 4);
    PutU32(file.data() + kPixelOffsetAt, static_cast<std::uint32_t>(pixelOffset));
    return file;
}

} // namespace

std::vector<std::uint8_t> WriteBmp(const TFrameImage& image) {
    if (image.IsEmpty()) {
        return {};
    }
    const std::size_t width = static_cast<std::size_t>(image.Width());
    const std::size_t height = static_cast<std::size_t>(image.Height());
    const std::size_t rowSize = (width * kBytesPerPixel + 3) / 4 * 4;
    const std::size_t imageSize = rowSize * height;
    if (imageSize > std::numeric_limits<std::uint32_t>::max() - kWrittenHeadersSize) {
        ThrowOutOfMemory(); // no BMP header can describe it
    }
    std::vector<std::uint8_t> file(kWrittenHeadersSize + imageSize); // padding stays zero
    std::uint8_t* p = file.data();
    p[0] = 'B';
    p[1] = 'M';
    PutU32(p + 2, static_cast<std::uint32_t>(file.size()));
    PutU32(p + kPixelOffsetAt, kWrittenHeadersSize);
    std::uint8_t* info = p + kFileHeaderSize;
    PutU32(info, kWrittenInfoHeaderSize);
    PutU32(info + 4, static_cast<std::uint32_t>(width));
    PutU32(info + 8, static_cast<std::uint32_t>(height));
    PutU16(info + 12, 1);
    PutU16(info + 14, 24);
    PutU32(info + 20, static_cast<std::uint32_t>(imageSize));

    const std::uint8_t* source = image.Data();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = source + (height - 1 - y) * image.Stride();
        std::uint8_t* out = p + kWrittenHeadersSize + y * rowSize;
        for (std::size_t x = 0; x < width; ++x, in += kBytesPerPixel, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return file;
}

TBmpSize ReadBmpSize(std::span<const std::uint8_t> file) {
    if (file.empty()) {
        return {};
    }
    const TBmpLayout layout = ReadHeaders(file, nullptr);
    return {layout.width, layout.height};
}

TBmpSize ReadBmpSize(std::span<const std::uint8_t> file, const std::string& fileName) {
    if (file.empty()) {
        return {};
    }
    const TBmpLayout layout = ReadHeaders(file, &fileName);
    return {layout.width, layout.height};
}

TFrameImage ReadBmpPicture(std::span<const std::uint8_t> file, const std::string& fileName,
                           std::uint64_t maxPixels, TRgb background) {
    if (file.empty()) {
        return TFrameImage();
    }
    return ReadPicture(file, fileName, maxPixels, background, TAlpha::FromMask);
}

void ReadBmpPictureRows(std::span<const std::uint8_t> file, const std::string& fileName,
                        std::uint64_t maxPixels, TRgb background, const TBmpRowTaker& take) {
    if (!file.empty()) {
        ReadPictureRows(file, fileName, maxPixels, background, take);
    }
}

TBmpSize ReadIconDibSize(std::span<const std::uint8_t> dib, const std::string& fileName) {
    const std::vector<std::uint8_t> file = IconAsBmpFile(dib, fileName);
    const TBmpLayout layout = ReadHeaders(file, &fileName);
    return {layout.width, layout.height};
}

TFrameImage ReadIconDib(std::span<const std::uint8_t> dib, const std::string& fileName,
                        std::uint64_t maxPixels, TRgb background) {
    return ReadPicture(IconAsBmpFile(dib, fileName), fileName, maxPixels, background, TAlpha::Icon);
}

TFrameImage ReadBmp(std::span<const std::uint8_t> file) {
    return ReadBmp(file, kMaxPicturePixels);
}

TFrameImage ReadBmp(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
    if (file.empty()) {
        return TFrameImage();
    }
    const TBmpLayout layout = ReadHeaders(file, nullptr);
    std::uint64_t tablesStart = layout.headerEnd;
    const TMasks masks = ReadMasks(file, layout, tablesStart, nullptr);
    CheckPixelCount(layout, maxPixels, nullptr);
    const TPalette palette = ReadPalette(file, layout, tablesStart, nullptr);
    return DecodePixels(file, layout, palette, masks, nullptr);
}

} // namespace morvane::picture
