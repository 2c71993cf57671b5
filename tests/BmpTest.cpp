// Tests of the BMP writer and reader: exact export bytes, round trips, hand-made reader inputs
// and the BMP conformance suite in data/bmpsuite.
#include "image/Bmp.h"

#include "Sha256.h"
#include "TestBytes.h"
#include "common/Error.h"
#include "common/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::picture {
namespace {

using TBytes = std::vector<std::uint8_t>;
using test::Hex;

const std::string kNotValid = messages::BitmapImageNotValid();
const std::string kShort = messages::StreamReadError();
const std::string kOutOfMemory = messages::OutOfMemory();

std::string ToHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

std::string PixelHex(const TFrameImage& image) {
    return ToHex({image.Data(), image.PixelCount() * kBytesPerPixel});
}

// A picture from its RGB bytes, top row first.
TFrameImage MakeImage(int width, int height, std::string_view rgbHex) {
    TFrameImage image(width, height);
    const TBytes rgb = Hex(rgbHex);
    std::copy(rgb.begin(), rgb.end(), image.Data());
    return image;
}

// The message of the Error that reading `file` throws, or "" when it reads.
std::string ReadError(std::span<const std::uint8_t> file) {
    try {
        ReadBmp(file);
    } catch (const Error& error) {
        return error.what();
    }
    return {};
}

// Little-endian pieces for hand-made files.
TBytes U16(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
TBytes U32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
TBytes Cat(std::initializer_list<TBytes> parts) {
    TBytes all;
    for (const TBytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}
TBytes Zeros(std::size_t n) {
    return TBytes(n, 0);
}

// A Windows info header of `size` bytes (40, 52, 56, 108, 124); from 52 bytes on it holds the
// red, green and blue masks.
TBytes InfoHeader(std::uint32_t size, std::int32_t width, std::int32_t height, std::uint16_t bits,
                  std::uint32_t compression = 0, std::uint32_t coloursUsed = 0,
                  std::uint16_t planes = 1, std::uint32_t red = 0, std::uint32_t green = 0,
                  std::uint32_t blue = 0) {
    TBytes info = Cat({U32(size), U32(static_cast<std::uint32_t>(width)),
                       U32(static_cast<std::uint32_t>(height)), U16(planes), U16(bits),
                       U32(compression), U32(0), U32(0), U32(0), U32(coloursUsed), U32(0)});
    if (size >= 52) {
        info = Cat({info, U32(red), U32(green), U32(blue)});
    }
    info.resize(size, 0);
    return info;
}
TBytes Info40(std::int32_t width, std::int32_t height, std::uint16_t bits,
              std::uint32_t compression = 0, std::uint32_t coloursUsed = 0,
              std::uint16_t planes = 1) {
    return InfoHeader(40, width, height, bits, compression, coloursUsed, planes);
}
TBytes Core12(std::uint16_t width, std::uint16_t height, std::uint16_t bits,
              std::uint16_t planes = 1) {
    return Cat({U32(12), U16(width), U16(height), U16(planes), U16(bits)});
}

// File header + info header + masks/colour table + pixel data; the pixel data offset points
// right after the tables unless `offset` says otherwise.
TBytes Bmp(const TBytes& info, const TBytes& tables, const TBytes& pixels,
           std::int64_t offset = -1) {
    const std::size_t start = 14 + info.size() + tables.size();
    const auto offsetField =
        static_cast<std::uint32_t>(offset < 0 ? static_cast<std::int64_t>(start) : offset);
    return Cat({Hex("42 4D"), U32(static_cast<std::uint32_t>(start + pixels.size())), U32(0),
                U32(offsetField), info, tables, pixels});
}
TBytes Cut(TBytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Palette entries blue, green, red, 0; index 0 black, 1 red, 2 green, 3 blue, 4 white.
const TBytes kPalette5 = Hex("00000000 0000FF00 00FF0000 FF000000 FFFFFF00");

// ---- Writer ----

TEST(WriteBmp, ExactBytes) {
    struct Case {
        std::string_view name;
        TFrameImage image;
        std::string_view file;
    };
    const Case cases[] = {
        {"2 x 2: rows bottom first, pixels blue green red, each row padded to 8",
         MakeImage(2, 2, "112233 445566  778899 AABBCC"),
         "42 4D 46000000 0000 0000 36000000"
         "28000000 02000000 02000000 0100 1800 00000000 10000000 00000000 00000000 00000000 "
         "00000000"
         "998877 CCBBAA 0000"
         "332211 665544 0000"},
        {"1 x 1: three pixel bytes and one zero byte of padding", MakeImage(1, 1, "123456"),
         "42 4D 3A000000 0000 0000 36000000"
         "28000000 01000000 01000000 0100 1800 00000000 04000000 00000000 00000000 00000000 "
         "00000000"
         "563412 00"},
        {"4 x 1: twelve bytes need no padding", MakeImage(4, 1, "010203 040506 070809 0A0B0C"),
         "42 4D 42000000 0000 0000 36000000"
         "28000000 04000000 01000000 0100 1800 00000000 0C000000 00000000 00000000 00000000 "
         "00000000"
         "030201 060504 090807 0C0B0A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToHex(WriteBmp(c.image)), ToHex(Hex(c.file)));
    }
}

TEST(WriteBmp, ImageWithoutPixelsGivesNoBytes) {
    for (const auto& [width, height] : {std::pair{0, 0}, {0, 7}, {7, 0}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        EXPECT_TRUE(WriteBmp(TFrameImage(width, height)).empty());
    }
    EXPECT_TRUE(WriteBmp(TFrameImage()).empty());
}

TEST(WriteBmp, RoundTripThroughReadBmp) {
    const unsigned seed = 20240611;
    std::cout << "round trip seed " << seed << "\n";
    std::mt19937 random(seed);
    std::vector<std::pair<int, int>> sizes = {{1, 255}, {255, 1}, {255, 255}};
    for (int width = 1; width <= 4; ++width) {
        for (int height = 1; height <= 3; ++height) {
            sizes.emplace_back(width, height);
        }
    }
    for (int i = 0; i < 5; ++i) {
        sizes.emplace_back(std::uniform_int_distribution(1, 300)(random),
                           std::uniform_int_distribution(1, 300)(random));
    }
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TFrameImage image(width, height);
        for (std::size_t i = 0; i < image.PixelCount() * kBytesPerPixel; ++i) {
            image.Data()[i] = static_cast<std::uint8_t>(random());
        }
        const TBytes file = WriteBmp(image);
        const std::size_t rowSize = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
        ASSERT_EQ(file.size(), 54 + rowSize * static_cast<std::size_t>(height));
        for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
            for (std::size_t i = static_cast<std::size_t>(width) * 3; i < rowSize; ++i) {
                ASSERT_EQ(file[54 + row * rowSize + i], 0) << "padding of row " << row;
            }
        }
        EXPECT_TRUE(ReadBmp(file) == image);
    }
}

// ---- Reader: hand-made files ----

struct RefusalCase {
    std::string_view name;
    TBytes file;
    std::string error;
};

void RunRefusalCases(const std::vector<RefusalCase>& cases) {
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(ReadError(c.file), c.error);
    }
}

struct PictureCase {
    std::string_view name;
    TBytes file;
    TFrameImage expected;
};

void RunPictureCases(const std::vector<PictureCase>& cases) {
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const TFrameImage image = ReadBmp(c.file);
        EXPECT_EQ(image.Width(), c.expected.Width());
        EXPECT_EQ(image.Height(), c.expected.Height());
        EXPECT_EQ(PixelHex(image), PixelHex(c.expected));
    }
}

TEST(ReadBmp, RefusedFiles) {
    const TBytes pixel24 = Hex("000000 00");
    RunRefusalCases({
        {"1 byte is too short for the file header", Hex("42"), kShort},
        {"13 bytes are too short for the file header", Cat({Hex("42 4D"), Zeros(11)}), kShort},
        {"14 bytes not starting with BM", Cat({Hex("42 41"), Zeros(12)}), kNotValid},
        {"an icon is not a BMP file", Cat({Hex("00 00 01 00 01 00"), Zeros(60)}), kNotValid},
        {"file header without info header", Cat({Hex("42 4D"), Zeros(12)}), kShort},
        {"info header cut short", Cut(Bmp(Info40(1, 1, 24), {}, pixel24), 40), kShort},
        {"info header size 13 is no known header", Bmp(Cat({U32(13), Zeros(9)}), {}, pixel24),
         kNotValid},
        {"info header size past the file", Bmp(Cat({U32(0xFFFFFFFF), Zeros(36)}), {}, pixel24),
         kShort},
        {"planes 2", Bmp(Info40(1, 1, 24, 0, 0, 2), {}, pixel24), kNotValid},
        {"planes 0 in a core header", Bmp(Core12(1, 1, 24, 0), {}, pixel24), kNotValid},
        {"2 bits per pixel", Bmp(Info40(1, 1, 2, 0, 4), Zeros(16), pixel24), kNotValid},
        {"64 bits per pixel", Bmp(Info40(1, 1, 64), {}, Zeros(8)), kNotValid},
        {"embedded JPEG", Bmp(Info40(1, 1, 0, 4), {}, Hex("FFD8FFE0")), kNotValid},
        {"embedded PNG", Bmp(Info40(1, 1, 0, 5), {}, Hex("89504E47")), kNotValid},
        {"unknown compression 7", Bmp(Info40(1, 1, 24, 7), {}, pixel24), kNotValid},
        {"RLE8 at 4 bits per pixel", Bmp(Info40(1, 1, 4, 1), Zeros(64), Hex("0000 0001")),
         kNotValid},
        {"bit-field masks at 24 bits per pixel", Bmp(Info40(1, 1, 24, 3), Zeros(12), pixel24),
         kNotValid},
        {"Huffman (3) in an OS/2 2.x header",
         Bmp(Cat({U32(20), U32(1), U32(1), U16(1), U16(1), U32(3)}), Zeros(8), pixel24), kNotValid},
        {"RLE8 top-down", Bmp(Info40(1, -1, 8, 1), Zeros(1024), Hex("0101 0001")), kNotValid},
        {"width 0", Bmp(Info40(0, 1, 24), {}, pixel24), kNotValid},
        {"width -1", Bmp(Info40(-1, 1, 24), {}, pixel24), kNotValid},
        {"height 0", Bmp(Info40(1, 0, 24), {}, pixel24), kNotValid},
        {"width 0 in a core header", Bmp(Core12(0, 1, 24), {}, pixel24), kNotValid},
        {"4097 x 4097 is past the pixel limit", Bmp(Info40(4097, 4097, 24), {}, pixel24),
         kOutOfMemory},
        {"height -2^31 is past the pixel limit",
         Bmp(Info40(1, std::numeric_limits<std::int32_t>::min(), 24), {}, pixel24), kOutOfMemory},
        {"2^24 pixels fit the limit but not the file", Bmp(Info40(1 << 24, 1, 24), {}, pixel24),
         kShort},
        {"colour table cut short", Bmp(Info40(1, 1, 8), Zeros(40), {}), kShort},
        {"colour count past the file", Bmp(Info40(1, 1, 8, 0, 0xFFFFFFFF), Zeros(8), pixel24),
         kShort},
        {"colour table runs into the pixel data",
         Bmp(Info40(1, 1, 8, 0, 4), kPalette5, pixel24, 62), kNotValid},
        {"core colour table past the file", Cut(Bmp(Core12(1, 1, 8), Zeros(768), pixel24), 100),
         kShort},
        {"pixel data offset inside the headers", Bmp(Info40(1, 1, 24), {}, pixel24, 20), kNotValid},
        {"pixel data offset past the file", Bmp(Info40(1, 1, 24), {}, pixel24, 1000), kShort},
        {"pixel data one byte short", Bmp(Info40(2, 2, 24), {}, Zeros(15)), kShort},
        {"last row without its padding", Bmp(Info40(1, 2, 24), {}, Zeros(7)), kShort},
        {"RLE data offset past the file", Bmp(Info40(1, 1, 8, 1), Zeros(1024), {}, 2000), kShort},
        {"masks cut short", Bmp(Info40(1, 1, 16, 3), Zeros(8), {}), kShort},
        {"alpha mask cut short", Bmp(Info40(1, 1, 32, 6), Zeros(12), {}), kShort},
        {"overlapping masks",
         Bmp(Info40(1, 1, 16, 3), Cat({U32(0x7C00), U32(0x07E0), U32(0x001F)}), pixel24),
         kNotValid},
        {"mask with a gap",
         Bmp(Info40(1, 1, 16, 3), Cat({U32(0x7C00), U32(0x0360), U32(0x001F)}), pixel24),
         kNotValid},
        {"16-bit mask above bit 15",
         Bmp(Info40(1, 1, 16, 3), Cat({U32(0x1F0000), U32(0x03E0), U32(0x001F)}), pixel24),
         kNotValid},
    });
}

TEST(ReadBmp, EmptyFileIsEmptyImage) {
    const TFrameImage image = ReadBmp({});
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_TRUE(image.IsEmpty());
}

TEST(ReadBmp, UncompressedPictures) {
    TBytes os2Palette = Zeros(1024);
    os2Palette[1] = 0xFF; // entry 0 green
    const TBytes rows2x2 = Hex("0000FF 00FF00 0000 FF0000 FFFFFF 0000");
    RunPictureCases({
        {"24 bpp bottom-up, padded rows", Bmp(Info40(2, 2, 24), {}, rows2x2),
         MakeImage(2, 2, "0000FF FFFFFF FF0000 00FF00")},
        {"24 bpp top-down", Bmp(Info40(2, -2, 24), {}, rows2x2),
         MakeImage(2, 2, "FF0000 00FF00 0000FF FFFFFF")},
        {"core header: 3-byte entries, as many as fit before the pixels",
         Bmp(Core12(2, 1, 8), Hex("FF0000 00FF00 0000FF"), Hex("02 00 0000")),
         MakeImage(2, 1, "FF0000 0000FF")},
        {"OS/2 2.x 16-byte header: 256 entries of 4 bytes",
         Bmp(Cat({U32(16), U32(1), U32(1), U16(1), U16(8)}), os2Palette, Hex("00 000000")),
         MakeImage(1, 1, "00FF00")},
        {"1 bpp, most significant bit first, row of 9 padded to 4 bytes",
         Bmp(Info40(9, 1, 1, 0, 2), Hex("00000000 FFFFFF00"), Hex("A5 80 0000")),
         MakeImage(9, 1, "FFFFFF 000000 FFFFFF 000000 000000 FFFFFF 000000 FFFFFF FFFFFF")},
        {"4 bpp, high nibble first", Bmp(Info40(3, 1, 4, 0, 5), kPalette5, Hex("12 40 0000")),
         MakeImage(3, 1, "FF0000 00FF00 FFFFFF")},
        {"8 bpp, index past the colour table is black",
         Bmp(Info40(2, 1, 8, 0, 1), Hex("FFFFFF00"), Hex("00 05 0000")),
         MakeImage(2, 1, "FFFFFF 000000")},
        {"8 bpp, colour count above 256 uses the first 256",
         Bmp(Info40(1, 1, 8, 0, 300), Cat({Hex("00FF0000"), Zeros(299 * 4)}), Hex("00 000000")),
         MakeImage(1, 1, "00FF00")},
        {"16 bpp 5-5-5 default: bit replication, top bit ignored",
         Bmp(Info40(5, 1, 16), {}, Hex("FF7F 007C 0100 0002 0080 0000")),
         MakeImage(5, 1, "FFFFFF FF0000 000008 008400 000000")},
        {"16 bpp 5-6-5 bit fields",
         Bmp(Info40(3, 1, 16, 3), Cat({U32(0xF800), U32(0x07E0), U32(0x001F)}),
             Hex("E007 2000 00F8 0000")),
         MakeImage(3, 1, "00FF00 000400 FF0000")},
        {"16 bpp 1-4-6 masks in a 124-byte header",
         Bmp(InfoHeader(124, 4, 1, 16, 3, 0, 1, 0x8000, 0x7800, 0x07E0), {},
             Hex("0080 0078 2000 0040")),
         MakeImage(4, 1, "FF0000 00FF00 000004 008800")},
        {"124-byte header without bit fields ignores its masks",
         Bmp(InfoHeader(124, 1, 1, 16, 0, 0, 1, 0x001F, 0x03E0, 0x7C00), {}, Hex("1F00 0000")),
         MakeImage(1, 1, "0000FF")},
        {"a zero mask gives 0 for its channel",
         Bmp(Info40(1, 1, 16, 3), Cat({U32(0x7C00), U32(0), U32(0x001F)}), Hex("FF7F 0000")),
         MakeImage(1, 1, "FF00FF")},
        {"32 bpp default BGRX ignores the fourth byte", Bmp(Info40(1, 1, 32), {}, Hex("33221199")),
         MakeImage(1, 1, "112233")},
        {"32 bpp 10-10-10 bit fields keep the top 8 bits",
         Bmp(Info40(1, 1, 32, 3), Cat({U32(0x3FF00000), U32(0x000FFC00), U32(0x000003FF)}),
             Hex("0300F83F")),
         MakeImage(1, 1, "FF8000")},
        {"alpha bit fields: four masks, alpha ignored",
         Bmp(Info40(1, 1, 32, 6), Cat({U32(0xFF0000), U32(0xFF00), U32(0xFF), U32(0xFF000000)}),
             Hex("563412AB")),
         MakeImage(1, 1, "123456")},
    });
}

// The alpha mask field of headers of 56 bytes or more.
TBytes WithAlphaMask(TBytes info, std::uint32_t mask) {
    const TBytes bytes = U32(mask);
    std::copy(bytes.begin(), bytes.end(), info.begin() + 52);
    return info;
}

// The picture-reading path composites an alpha channel where the headers give one; replacement
// (ReadBmp) reads the same files as it always did, opaque.
TEST(ReadBmpPicture, AlphaIsCompositedWhereTheHeadersGiveIt) {
    constexpr TRgb kBlue{0, 0, 255};
    // Opaque red, transparent green, red of alpha 0x80: (255 x 128 + 127) / 255 = 128 red,
    // (255 x 127 + 127) / 255 = 127 blue.
    const TBytes pixels32 = Hex("0000FFFF 00FF0000 0000FF80");
    const TBytes noAlpha32 = Hex("0000FF00 00FF0000 0000FF00");
    const std::string opaque = "FF0000 00FF00 FF0000";
    const std::string composited = "FF0000 0000FF 80007F";
    const auto bitfields = [](std::uint32_t size) {
        return InfoHeader(size, 3, 1, 32, 3, 0, 1, 0xFF0000, 0xFF00, 0xFF);
    };
    const TBytes rgbMasks = Cat({U32(0xFF0000), U32(0xFF00), U32(0xFF)});
    struct Case {
        std::string_view name;
        TBytes file;
        std::string pixels; // as the picture-reading path reads them over blue
    };
    const Case cases[] = {
        {"V5 header, bit fields with an alpha mask",
         Bmp(WithAlphaMask(bitfields(124), 0xFF000000), {}, pixels32), composited},
        {"56-byte header, bit fields with an alpha mask",
         Bmp(WithAlphaMask(bitfields(56), 0xFF000000), {}, pixels32), composited},
        {"alpha bit fields after a 40-byte header",
         Bmp(Info40(3, 1, 32, 6), Cat({rgbMasks, U32(0xFF000000)}), pixels32), composited},
        {"V4 header without bit fields: its own alpha mask",
         Bmp(WithAlphaMask(InfoHeader(108, 3, 1, 32), 0xFF000000), {}, pixels32), composited},
        // 4-bit alpha 8 widens to 136: 136 red, 119 blue.
        {"16 bpp 4-4-4-4 in a V5 header",
         Bmp(WithAlphaMask(InfoHeader(124, 3, 1, 16, 3, 0, 1, 0x0F00, 0x00F0, 0x000F), 0xF000), {},
             Hex("00FF F000 008F 0000")),
         "FF0000 0000FF 880077"},
        {"alpha 0 everywhere: the byte is unused, the picture opaque",
         Bmp(WithAlphaMask(bitfields(124), 0xFF000000), {}, noAlpha32), opaque},
        {"40-byte header without bit fields: the fourth byte is no alpha",
         Bmp(Info40(3, 1, 32), {}, pixels32), opaque},
        {"52-byte header: no alpha mask", Bmp(bitfields(52), {}, pixels32), opaque},
        {"an alpha mask over a colour is ignored, not refused",
         Bmp(WithAlphaMask(bitfields(124), 0xFF0000FF), {}, pixels32), opaque},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(PixelHex(ReadBmpPicture(c.file, "a.bmp", kMaxPicturePixels, kBlue)),
                  PixelHex(MakeImage(3, 1, c.pixels)));
        EXPECT_EQ(PixelHex(ReadBmp(c.file)), PixelHex(MakeImage(3, 1, opaque)));
    }
    // Its messages name the file; replacement's do not.
    const TBytes cut = Cut(Bmp(Info40(3, 1, 32), {}, pixels32), 60);
    EXPECT_EQ(ReadError(cut), kShort);
    try {
        ReadBmpPicture(cut, "a.bmp", kMaxPicturePixels, kBlue);
        ADD_FAILURE() << "a cut file was read";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), messages::PictureNotReadable("a.bmp", kShort));
    }
}

// An icon's DIB: the height field counts the AND mask's rows too.
TEST(ReadIconDib, AlphaAndMaskAreHonoured) {
    constexpr TRgb kBlue{0, 0, 255};
    // 2 x 2 pixels; AND mask rows of 4 bytes, bottom row first like the pixels.
    const TBytes mask = Hex("40000000 80000000"); // bottom row: right pixel; top row: left pixel
    // Bottom row red, green; top row green, white.
    const TBytes rows24 = Hex("0000FF 00FF00 0000  00FF00 FFFFFF 0000");
    // As rows24, the top row's green of alpha 0x80 and its white of alpha 0.
    const TBytes rows32 = Hex("0000FFFF 00FF00FF  00FF0080 FFFFFF00");
    const TBytes rows32NoAlpha = Hex("0000FF00 00FF0000  00FF0000 FFFFFF00");
    const auto header = [](std::uint32_t size, std::uint16_t bits) {
        return InfoHeader(size, 2, 4, bits);
    };
    struct Case {
        std::string_view name;
        TBytes dib;
        std::string pixels; // top row first, over blue
    };
    const Case cases[] = {
        {"24 bpp with its AND mask", Cat({header(40, 24), rows24, mask}),
         "0000FF FFFFFF FF0000 0000FF"},
        {"24 bpp in a V5 header with its AND mask", Cat({header(124, 24), rows24, mask}),
         "0000FF FFFFFF FF0000 0000FF"},
        {"24 bpp cut before its AND mask: opaque", Cat({header(40, 24), rows24}),
         "00FF00 FFFFFF FF0000 00FF00"},
        {"32 bpp: alpha in the top byte, and the mask over it", Cat({header(40, 32), rows32, mask}),
         "0000FF 0000FF FF0000 0000FF"},
        {"32 bpp of alpha 0 everywhere: opaque but for the mask",
         Cat({header(40, 32), rows32NoAlpha, mask}), "0000FF FFFFFF FF0000 0000FF"},
        {"8 bpp: the colour table has 2^8 entries when the count is 0",
         Cat({header(40, 8), Zeros(4), Hex("00FF0000"), Zeros(254 * 4), Hex("01 00 0000"),
              Hex("00 01 0000"), mask}),
         "0000FF 00FF00 00FF00 0000FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const TBmpSize size = ReadIconDibSize(c.dib, "a.ico");
        EXPECT_EQ(size.width, 2);
        EXPECT_EQ(size.height, 2);
        EXPECT_EQ(PixelHex(ReadIconDib(c.dib, "a.ico", kMaxPicturePixels, kBlue)),
                  PixelHex(MakeImage(2, 2, c.pixels)));
    }
}

TEST(ReadBmp, RunLengthPictures) {
    RunPictureCases({
        {"RLE8: run, delta, end of line, absolute run with padding, end of bitmap",
         Bmp(Info40(4, 3, 8, 1, 5), kPalette5,
             Hex("0201 0002 0101 0104 0000 0103 0003 020302 00 0001 0404")),
         MakeImage(4, 3,
                   "0000FF 00FF00 0000FF 00FF00"
                   "000000 000000 000000 FFFFFF"
                   "FF0000 FF0000 000000 000000")},
        {"RLE8 cut off in a pair: the rest is black",
         Bmp(Info40(2, 2, 8, 1, 5), kPalette5, Hex("0204 0000 01")),
         MakeImage(2, 2, "000000 000000 FFFFFF FFFFFF")},
        {"RLE8 absolute run cut off: the pixels present are kept",
         Bmp(Info40(3, 1, 8, 1, 5), kPalette5, Hex("0003 0104")),
         MakeImage(3, 1, "FF0000 FFFFFF 000000")},
        {"RLE8 without any data is black", Bmp(Info40(2, 1, 8, 1, 5), kPalette5, {}),
         MakeImage(2, 1, "000000 000000")},
        {"RLE8 run past the right edge is dropped, not wrapped",
         Bmp(Info40(2, 2, 8, 1, 5), kPalette5, Hex("0401 0000 0102 0001")),
         MakeImage(2, 2, "00FF00 000000 FF0000 FF0000")},
        {"RLE8 delta past the top ends the picture",
         Bmp(Info40(1, 2, 8, 1, 5), kPalette5, Hex("0101 0002 00FF 0104 0001")),
         MakeImage(1, 2, "000000 FF0000")},
        {"RLE4: runs alternate high and low nibble",
         Bmp(Info40(5, 1, 4, 2, 5), kPalette5, Hex("0312 0234 0001")),
         MakeImage(5, 1, "FF0000 00FF00 FF0000 0000FF FFFFFF")},
        {"RLE4 absolute run of 5 nibbles is padded to 4 bytes",
         Bmp(Info40(6, 1, 4, 2, 5), kPalette5, Hex("0005 123410 00 0140 0001")),
         MakeImage(6, 1, "FF0000 00FF00 0000FF FFFFFF FF0000 FFFFFF")},
    });
}

// ---- Test helper ----

TEST(Sha256Hex, KnownAnswers) {
    const std::string block56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const TBytes twoBlocks(block56.begin(), block56.end());
    EXPECT_EQ(test::Sha256Hex({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(test::Sha256Hex(Hex("616263")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(test::Sha256Hex(twoBlocks),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// ---- Reader: the conformance suite ----

struct TManifestRow {
    std::string path;
    std::string kind; // g, q or b
    std::string pil;
    std::string width;
    std::string height;
    std::string sha;
    std::string agree;
};

std::vector<TManifestRow> ReadManifest(const std::string& folder) {
    std::ifstream in(folder + "manifest.tsv");
    std::vector<TManifestRow> rows;
    std::string line;
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '\t')) {
            fields.push_back(field);
        }
        if (fields.size() == 8) {
            rows.push_back(
                {fields[0], fields[1], fields[2], fields[4], fields[5], fields[6], fields[7]});
        }
    }
    return rows;
}

int MaxChannelDifference(const TFrameImage& a, const TFrameImage& b) {
    int most = 0;
    for (std::size_t i = 0; i < a.PixelCount() * kBytesPerPixel; ++i) {
        most = std::max(most, std::abs(int{a.Data()[i]} - int{b.Data()[i]}));
    }
    return most;
}

// Good files whose reference pixels the manifest cannot give: Pillow misreads pal4rle (its
// picture is that of pal4), decoders widen 5- and 6-bit channels differently (the 16-bit files
// are rgb24 quantised, so a 5-bit channel is off by at most 7), and Pillow refuses the
// unusual 8-bit masks of rgb32bf, which hold rgb24's colours exactly.
struct TReference {
    std::string_view path;
    std::string_view reference;
    int tolerance;
};
constexpr TReference kReferences[] = {
    {"g/pal4rle.bmp", "g/pal4.bmp", 0},       {"g/rgb16.bmp", "g/rgb24.bmp", 8},
    {"g/rgb16bfdef.bmp", "g/rgb24.bmp", 8},   {"g/rgb16-565.bmp", "g/rgb24.bmp", 8},
    {"g/rgb16-565pal.bmp", "g/rgb24.bmp", 8}, {"g/rgb32bf.bmp", "g/rgb24.bmp", 0},
};

// Files whose refusal is decided, with the message.
const std::map<std::string, std::string> kRefusals = {
    {"b/badplanes.bmp", kNotValid},    {"b/shortfile.bmp", kShort},
    {"b/reallybig.bmp", kOutOfMemory}, {"b/badwidth.bmp", kNotValid},
    {"b/badbitcount.bmp", kNotValid},  {"b/rletopdown.bmp", kNotValid},
    {"b/badpalettesize.bmp", kShort},  {"q/rgb24jpeg.bmp", kNotValid},
    {"q/rgb24png.bmp", kNotValid},     {"q/rgb24rle24.bmp", kNotValid},
    {"q/pal1huffmsb.bmp", kNotValid},  {"q/pal2.bmp", kNotValid},
    {"q/rgba64.bmp", kNotValid},
};

TEST(ReadBmp, ConformanceSuite) {
    const std::string folder = std::string(MORVANE_TEST_DATA_DIR) + "/bmpsuite/";
    const std::vector<TManifestRow> rows = ReadManifest(folder);
    ASSERT_GT(rows.size(), 80u);
    const auto read = [&](std::string_view path) {
        return ReadBmp(test::ReadFileBytes(folder + std::string(path)));
    };

    std::map<std::string, int> total;
    int goodRight = 0;
    int badRefused = 0;
    int questionableRead = 0;
    for (const TManifestRow& row : rows) {
        SCOPED_TRACE(row.path);
        ++total[row.kind];
        const TBytes file = test::ReadFileBytes(folder + row.path);
        std::string error;
        TFrameImage image;
        try {
            image = ReadBmp(file);
        } catch (const Error& e) {
            error = e.what();
        }
        const bool hasHash = row.pil == "ok" && row.agree == "yes";
        const auto matchesManifest = [&] {
            return std::to_string(image.Width()) == row.width &&
                   std::to_string(image.Height()) == row.height &&
                   test::Sha256Hex({image.Data(), image.PixelCount() * kBytesPerPixel}) == row.sha;
        };

        if (row.kind == "g") {
            EXPECT_EQ(error, "");
            if (!error.empty()) {
                continue;
            }
            const auto reference =
                std::find_if(std::begin(kReferences), std::end(kReferences),
                             [&](const TReference& r) { return r.path == row.path; });
            bool right = false;
            if (hasHash) {
                right = matchesManifest();
            } else if (reference != std::end(kReferences)) {
                const TFrameImage expected = read(reference->reference);
                right = image.Width() == expected.Width() && image.Height() == expected.Height() &&
                        MaxChannelDifference(image, expected) <= reference->tolerance;
            } else {
                ADD_FAILURE() << "no reference picture for this good file";
            }
            EXPECT_TRUE(right) << "picture differs from its reference";
            goodRight += right ? 1 : 0;
            continue;
        }

        if (const auto refusal = kRefusals.find(row.path); refusal != kRefusals.end()) {
            EXPECT_EQ(error, refusal->second);
        } else if (!error.empty()) {
            EXPECT_TRUE(error == kNotValid || error == kShort || error == kOutOfMemory) << error;
        }
        if (error.empty()) {
            EXPECT_FALSE(image.IsEmpty());
            // Where both reference decoders agree, an accepted file must give their picture.
            if (hasHash) {
                EXPECT_TRUE(matchesManifest()) << "picture differs from the manifest";
            }
        }
        if (row.kind == "b") {
            badRefused += error.empty() ? 0 : 1;
        } else {
            questionableRead += error.empty() ? 1 : 0;
        }
    }

    std::cout << "bmpsuite: g/ read right " << goodRight << " of " << total["g"] << "; b/ refused "
              << badRefused << " of " << total["b"] << " (the rest read)"
              << "; q/ survived " << total["q"] << " of " << total["q"] << " (" << questionableRead
              << " read, " << total["q"] - questionableRead << " refused)\n";
    RecordProperty("good_read_right", goodRight);
    RecordProperty("good_total", total["g"]);
    RecordProperty("bad_refused", badRefused);
    RecordProperty("bad_total", total["b"]);
    RecordProperty("questionable_read", questionableRead);
    RecordProperty("questionable_total", total["q"]);
}

} // namespace
} // namespace morvane::picture
