// BMP file bytes <-> frame images: the 24-bit export writer and a strict, bounded reader.
#include "image/Bmp.h"

#include "common/Error.h"
#include "common/Messages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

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
constexpr std::size_t kMasksInHeaderAt = 40;
constexpr std::size_t kColoursUsedAt = 32;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3; // on OS/2 2.x the same number means Huffman 1D
constexpr std::uint32_t kBiAlphaBitfields = 6;

constexpr std::uint32_t kWrittenInfoHeaderSize = 40;
constexpr std::uint32_t kWrittenHeadersSize = kFileHeaderSize + kWrittenInfoHeaderSize;

[[noreturn]] void ThrowNotValid() {
    throw Error(messages::BitmapImageNotValid());
}
[[noreturn]] void ThrowShort() {
    throw Error(messages::StreamReadError());
}
[[noreturn]] void ThrowOutOfMemory() {
    throw Error(messages::OutOfMemory());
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
};

void CheckMasks(const TMasks& masks, int bitCount) {
    const std::uint32_t all = masks.red | masks.green | masks.blue;
    const bool overlap = (masks.red & masks.green) != 0 || (masks.red & masks.blue) != 0 ||
                         (masks.green & masks.blue) != 0;
    const bool outside = bitCount == 16 && all > 0xFFFF;
    if (overlap || outside || !IsContiguous(masks.red) || !IsContiguous(masks.green) ||
        !IsContiguous(masks.blue)) {
        ThrowNotValid();
    }
}

// Palette entries past the colour table stay black, so an index beyond it reads as black
// instead of failing the whole file.
using TPalette = std::array<TRgb, 256>;

void DecodeRows(std::span<const std::uint8_t> pixels, std::size_t rowSize, int bitCount,
                const TPalette& palette, const TMasks& masks, bool topDown, TFrameImage& image) {
    const int width = image.Width();
    const int height = image.Height();
    const TChannel red(masks.red);
    const TChannel green(masks.green);
    const TChannel blue(masks.blue);
    for (int r = 0; r < height; ++r) {
        const std::span<const std::uint8_t> row =
            pixels.subspan(static_cast<std::size_t>(r) * rowSize, rowSize);
        const int y = topDown ? r : height - 1 - r;
        std::uint8_t* out = image.Data() + static_cast<std::size_t>(y) * image.Stride();
        for (int x = 0; x < width; ++x, out += kBytesPerPixel) {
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
                const std::uint32_t value =
                    bitCount == 16 ? ReadU16(row, ux * 2) : ReadU32(row, ux * 4);
                colour = {red.Take(value), green.Take(value), blue.Take(value)};
                break;
            }
            }
            out[0] = colour.r;
            out[1] = colour.g;
            out[2] = colour.b;
        }
    }
}

// Run-length pixel data, bottom row first. Pixels the stream never reaches (skipped by a delta,
// after an early end of line or end of bitmap, or after the data is cut off) stay black. Pixels
// past the right edge are dropped rather than wrapped to the next row.
void DecodeRle(std::span<const std::uint8_t> data, int bitCount, const TPalette& palette,
               TFrameImage& image) {
    const std::int64_t width = image.Width();
    const std::int64_t height = image.Height();
    std::int64_t x = 0;
    std::int64_t row = 0; // 0 is the bottom row
    const auto put = [&](std::uint8_t index) {
        if (x < width) {
            image.SetPixel(static_cast<int>(x), static_cast<int>(height - 1 - row), palette[index]);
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
            ++row;
        } else if (value == 1) { // end of bitmap
            return;
        } else if (value == 2) { // delta: move right and up
            if (pos + 2 > data.size()) {
                return;
            }
            x = std::min<std::int64_t>(x + data[pos], width);
            row += data[pos + 1];
            pos += 2;
        } else { // absolute run of `value` pixels, padded to an even number of bytes
            const std::size_t bytes = bitCount == 8 ? value : (std::size_t{value} + 1) / 2;
            for (std::size_t i = 0; i < value; ++i) {
                const std::size_t at = pos + (bitCount == 8 ? i : i / 2);
                if (at >= data.size()) {
                    return;
                }
                put(index(data[at], i));
            }
            pos += bytes + (bytes & 1);
        }
    }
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
TBmpLayout ReadHeaders(std::span<const std::uint8_t> file) {
    if (file.size() < kFileHeaderSize) {
        ThrowShort();
    }
    if (file[0] != 'B' || file[1] != 'M') {
        ThrowNotValid();
    }
    TBmpLayout layout;
    layout.pixelOffset = ReadU32(file, kPixelOffsetAt);
    if (file.size() < kFileHeaderSize + 4) {
        ThrowShort();
    }
    const std::uint32_t headerSize = ReadU32(file, kFileHeaderSize);
    layout.headerSize = headerSize;
    layout.core = headerSize == kCoreHeaderSize;
    const bool os2 = headerSize >= kOs2MinHeaderSize && headerSize <= kOs2MaxHeaderSize &&
                     headerSize != kWindowsHeaderSize && headerSize != kV2HeaderSize &&
                     headerSize != kV3HeaderSize;
    const bool windows = !os2 && headerSize >= kWindowsHeaderSize;
    if (!layout.core && !os2 && !windows) {
        ThrowNotValid();
    }
    layout.headerEnd = kFileHeaderSize + std::uint64_t{headerSize};
    if (file.size() < layout.headerEnd) {
        ThrowShort();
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
        ThrowNotValid();
    }
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
        bitCount != 32) {
        ThrowNotValid();
    }
    layout.rle = compression == kBiRle8 || compression == kBiRle4;
    layout.bitfields = windows && (compression == kBiBitfields || compression == kBiAlphaBitfields);
    if (compression != kBiRgb && !layout.rle && !layout.bitfields) {
        ThrowNotValid(); // JPEG, PNG, RLE24, Huffman, CMYK and unknown kinds
    }
    if ((compression == kBiRle8 && bitCount != 8) || (compression == kBiRle4 && bitCount != 4) ||
        (layout.bitfields && bitCount != 16 && bitCount != 32)) {
        ThrowNotValid();
    }
    layout.topDown = layout.height < 0;
    layout.height = layout.topDown ? -layout.height : layout.height;
    if (layout.width <= 0 || layout.height == 0 || (layout.rle && layout.topDown)) {
        ThrowNotValid();
    }
    return layout;
}

// The channel masks of 16- and 32-bit pixels: inside Windows headers of 52 bytes or more, else
// right after the 40-byte header (then `tablesStart` moves past them). Refuses masks that are
// cut off, overlap or have gaps.
TMasks ReadMasks(std::span<const std::uint8_t> file, const TBmpLayout& layout,
                 std::uint64_t& tablesStart) {
    TMasks masks =
        layout.bitCount == 16 ? TMasks{0x7C00, 0x03E0, 0x001F} : TMasks{0xFF0000, 0xFF00, 0xFF};
    if (!layout.bitfields) {
        return masks;
    }
    std::span<const std::uint8_t> maskBytes;
    if (layout.headerSize >= kV2HeaderSize) {
        maskBytes = file.subspan(kFileHeaderSize + kMasksInHeaderAt, 12);
    } else {
        const std::uint64_t length = layout.compression == kBiAlphaBitfields ? 16 : 12;
        if (file.size() < layout.headerEnd + length) {
            ThrowShort();
        }
        maskBytes = file.subspan(static_cast<std::size_t>(layout.headerEnd), 12);
        tablesStart += length;
    }
    masks = {ReadU32(maskBytes, 0), ReadU32(maskBytes, 4), ReadU32(maskBytes, 8)};
    CheckMasks(masks, layout.bitCount);
    return masks;
}

// Refuses a picture larger than the reader builds.
void CheckPixelCount(const TBmpLayout& layout, std::uint64_t maxPixels) {
    // Width and height are below 2^32 each, so their product cannot overflow 64 bits.
    const auto pixelCount =
        static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.height);
    if (pixelCount > maxPixels) {
        ThrowOutOfMemory();
    }
}

// The colour table of 1-, 4- and 8-bit pictures, which must end before the pixel data; for
// other depths only that the pixel data starts after the headers and masks.
TPalette ReadPalette(std::span<const std::uint8_t> file, const TBmpLayout& layout,
                     std::uint64_t tablesStart) {
    TPalette palette{};
    if (layout.bitCount > 8) {
        if (layout.pixelOffset < tablesStart) {
            ThrowNotValid();
        }
        return palette;
    }
    const std::uint64_t indexCount = std::uint64_t{1} << layout.bitCount;
    const std::uint64_t entrySize = layout.core ? 3 : 4;
    std::uint64_t entries;
    if (layout.core) {
        // The core header has no colour count: the table fills the gap to the pixel data.
        if (layout.pixelOffset < tablesStart) {
            ThrowNotValid();
        }
        entries = std::min(indexCount, (layout.pixelOffset - tablesStart) / entrySize);
    } else {
        entries = layout.coloursUsed != 0 ? layout.coloursUsed : indexCount;
    }
    const std::uint64_t tableEnd = tablesStart + entries * entrySize;
    if (tableEnd > file.size()) {
        ThrowShort();
    }
    if (tableEnd > layout.pixelOffset) {
        ThrowNotValid();
    }
    for (std::size_t i = 0; i < std::min(entries, indexCount); ++i) {
        const std::size_t at = static_cast<std::size_t>(tablesStart + i * entrySize);
        palette[i] = {file[at + 2], file[at + 1], file[at]};
    }
    return palette;
}

// The pixels, run-length coded or in padded rows; refuses rows cut off by the end of the file.
TFrameImage DecodePixels(std::span<const std::uint8_t> file, const TBmpLayout& layout,
                         const TPalette& palette, const TMasks& masks) {
    if (layout.pixelOffset > file.size()) {
        ThrowShort();
    }
    const std::span<const std::uint8_t> pixels =
        file.subspan(static_cast<std::size_t>(layout.pixelOffset));
    const int width = static_cast<int>(layout.width);
    const int height = static_cast<int>(layout.height);
    if (layout.rle) {
        TFrameImage image(width, height, TRgb{0, 0, 0});
        DecodeRle(pixels, layout.bitCount, palette, image);
        return image;
    }
    const std::uint64_t rowSize =
        (static_cast<std::uint64_t>(layout.width) * layout.bitCount + 31) / 32 * 4;
    if (rowSize * static_cast<std::uint64_t>(layout.height) > pixels.size()) {
        ThrowShort();
    }
    TFrameImage image(width, height, TRgb{0, 0, 0});
    DecodeRows(pixels, static_cast<std::size_t>(rowSize), layout.bitCount, palette, masks,
               layout.topDown, image);
    return image;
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
    const TBmpLayout layout = ReadHeaders(file);
    return {layout.width, layout.height};
}

TFrameImage ReadBmp(std::span<const std::uint8_t> file) {
    return ReadBmp(file, kMaxPicturePixels);
}

TFrameImage ReadBmp(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
    if (file.empty()) {
        return TFrameImage();
    }
    const TBmpLayout layout = ReadHeaders(file);
    std::uint64_t tablesStart = layout.headerEnd;
    const TMasks masks = ReadMasks(file, layout, tablesStart);
    CheckPixelCount(layout, maxPixels);
    const TPalette palette = ReadPalette(file, layout, tablesStart);
    return DecodePixels(file, layout, palette, masks);
}

} // namespace morvane::picture
