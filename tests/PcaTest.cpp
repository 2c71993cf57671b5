// Tests of the PCA codec: frame headers, pixel words, decoding, encoding, record walk and check.
#include "ReferenceCodec.h"
#include "TestBytes.h"

#include "common/Threads.h"
#include "image/FrameImage.h"
#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameBatch.h"
#include "pca/FrameHeader.h"
#include "pca/FrameRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using morvane::pca::ColourOfWord;
using morvane::pca::DecodeFrame;
using morvane::pca::EncodeFrame;
using morvane::pca::kHeaderSize;
using morvane::pca::MaxEncodedLength;
using morvane::pca::PixelWord;
using morvane::pca::TFrameHeader;
using morvane::picture::TFrameImage;
using morvane::picture::TRgb;
using morvane::test::Hex;
using morvane::test::PixelsOf;
using Bytes = std::vector<std::uint8_t>;

// The decoder leaves this colour in pixels that the data does not reach. No pixel word decodes to
// 255, because a decoded channel is at most 240, so an expected kWhite means "never set" while
// kBright means "set from the word 0xFFFF".
constexpr TRgb kWhite{255, 255, 255};
constexpr TRgb kBright{240, 240, 240}; // the brightest colour a pixel word gives

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Reads the first kHeaderSize bytes and ignores what follows, so the text of a whole record may be
// passed too. Text with fewer than eight bytes breaks the precondition: the span is built over the
// vector's data without a check of its size.
TFrameHeader ParseHex(std::string_view hex) {
    const Bytes bytes = Hex(hex);
    return morvane::pca::ParseFrameHeader(
        std::span<const std::uint8_t, kHeaderSize>(bytes.data(), kHeaderSize));
}

// The header must fit its byte fields: StoreFrameHeader throws std::invalid_argument otherwise, so
// a caller with a frame that is too long gets an exception here and no bytes.
Bytes StoreHeader(const TFrameHeader& header) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    bytes.fill(0xAA); // the reserved bytes must be written, not left as they were
    morvane::pca::StoreFrameHeader(header, bytes);
    return {bytes.begin(), bytes.end()};
}

// Colours by letter: X, R red; Y, G green; Z, B blue; K black; V white; a and b differ only in
// their low nibbles and so share one pixel word.
TRgb LetterColour(char letter) {
    switch (letter) {
    case 'X':
    case 'R':
        return {255, 0, 0};
    case 'Y':
    case 'G':
        return {0, 255, 0};
    case 'Z':
    case 'B':
        return {0, 0, 255};
    case 'K':
        return {0, 0, 0};
    case 'V':
        return {255, 255, 255};
    case 'a':
        // Both this colour and the one for 'b' become the word 0xF123. A row such as "abab"
        // therefore has four different-looking pixels but encodes as one repeat run of four.
        return {0x10, 0x20, 0x30};
    case 'b':
        return {0x1F, 0x2F, 0x3F};
    default:
        ADD_FAILURE() << "unknown colour letter " << letter;
        return {};
    }
}

// Fills the image row by row from the letters, so there must be width * height of them. With width
// 2, "XYYX" puts the letter at index 2 at x 0, y 1.
TFrameImage ImageOfLetters(int width, int height, std::string_view letters) {
    TFrameImage image(width, height);
    EXPECT_EQ(letters.size(), image.PixelCount());
    // The second bound is needed because the count check above does not stop the function: surplus
    // letters would otherwise be set outside the image. It also keeps a width of 0 away from the
    // division, since such an image has no pixels and the body never runs.
    for (std::size_t i = 0; i < letters.size() && i < image.PixelCount(); ++i) {
        const int x = static_cast<int>(i % static_cast<std::size_t>(width));
        const int y = static_cast<int>(i / static_cast<std::size_t>(width));
        image.SetPixel(x, y, LetterColour(letters[i]));
    }
    return image;
}

// The stored pixel words of the letters, low byte first.
Bytes WordsOf(std::string_view letters) {
    Bytes bytes;
    for (char letter : letters) {
        // Red, for example, is the word 0xFF00 and is stored as 00 FF. The shift after it needs no
        // mask, as a 16-bit word leaves at most eight bits there.
        const std::uint16_t word = PixelWord(LetterColour(letter));
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return bytes;
}

// n pixels of which no two neighbours (in pixel order) are equal.
std::string Alternating(std::size_t n) {
    std::string letters;
    for (std::size_t i = 0; i < n; ++i) {
        // X stands at even positions, so 127 letters end in X and the letter at index 127 is Y.
        // That is why the encoder examples with 128, 129 and 130 pixels end in the literal words
        // "Y", "YX" and "YXY".
        letters.push_back(i % 2 == 0 ? 'X' : 'Y');
    }
    return letters;
}

// Gives the image that decoding an encoded image must yield: the format keeps four bits of a
// channel, so 255 comes back as 240 and 0x1F as 0x10. Starting from a copy keeps the size, also
// for images without pixels.
TFrameImage Cleared(const TFrameImage& image) {
    TFrameImage cleared = image;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const TRgb c = image.Pixel(x, y);
            cleared.SetPixel(x, y,
                             {static_cast<std::uint8_t>(c.r & 0xF0),
                              static_cast<std::uint8_t>(c.g & 0xF0),
                              static_cast<std::uint8_t>(c.b & 0xF0)});
        }
    }
    return cleared;
}

// The header is held apart from the data, as EncodeFrame returns it; `data` holds no header bytes.
// To get a record, join StoreHeader of the one with the other.
struct TEncoded {
    TFrameHeader header;
    Bytes data;
};

// EncodeFrame appends to its buffer, so a new empty one is used here and `data` holds the bytes of
// this frame alone. Tests rely on this when they compare data.size() with header.dataLength.
TEncoded Encode(const TFrameImage& image, bool compress) {
    Bytes out;
    const TFrameHeader header = EncodeFrame(image, compress, out);
    return {header, out};
}

// Writes two upper-case digits for a byte and one space between bytes, with none at the ends.
// Expected texts are passed through Hex and HexOf as well, so that their commas and spacing do not
// count. The fixed width matters to callers that cut the text: byte k starts at character 3 * k.
std::string HexOf(const Bytes& bytes) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty()) {
            text.push_back(' ');
        }
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

// A frame image with random colours; `runChance` in percent is the chance that a pixel repeats
// its left neighbour, so that runs of every length occur.
TFrameImage RandomImage(std::mt19937& random, int width, int height, int runChance) {
    TFrameImage image(width, height);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> percent(0, 99);
    // Declared outside both loops, so the last pixel of a row is the "left neighbour" of the first
    // pixel of the next one. Runs thus cross row ends, as they do in the format.
    TRgb previous{};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            TRgb colour = previous;
            // The first pixel has nothing to repeat and always gets a new colour. With runChance 0
            // the comparison holds for any draw from 0 to 99, so no pixel is copied on purpose;
            // with 99 only the draw 99 starts a new colour.
            if ((x == 0 && y == 0) || percent(random) >= runChance) {
                // The values in a braced list are evaluated from left to right, so the three draws
                // happen in a fixed order and a given seed gives the same image again. Passing
                // them as function arguments would lose that order.
                colour = {static_cast<std::uint8_t>(byte(random)),
                          static_cast<std::uint8_t>(byte(random)),
                          static_cast<std::uint8_t>(byte(random))};
            } else if (percent(random) < 30) {
                // the same pixel word with other low nibbles
                colour.r = static_cast<std::uint8_t>((colour.r & 0xF0) | (byte(random) & 0x0F));
            }
            image.SetPixel(x, y, colour);
            previous = colour;
        }
    }
    return image;
}

// Takes a decimal number from the environment, or a new random seed if the variable is not set.
// Text that is no number gives 0, as strtoul does. Unset, two calls may differ, so a test calls
// this once and puts the value in its trace; without that a random failure could not be repeated.
unsigned TestSeed() {
    if (const char* text = std::getenv("MORVANE_TEST_SEED")) {
        return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    }
    return std::random_device{}();
}

// ---------------------------------------------------------------------------------------------
// Frame header

TEST(FrameHeader, ParsesEveryField) {
    struct Case {
        std::string_view name;
        std::string_view bytes;
        TFrameHeader expected;
        bool compressed;
    };
    // The eight bytes are width, height, flags, three reserved bytes, and the data length with its
    // high byte first. So 01 90 is 1 * 256 + 144 = 400 and 01 06 is 262. Nonzero reserved bytes in
    // one case show that they do not leak into the length, and the flags 0x7F and 0x80 sit on both
    // sides of the one bit that means compressed.
    const Case cases[] = {
        {"compressed 3 x 1, 6 bytes", "03 01 87 00 00 00 00 06", {3, 1, 0x87, 6}, true},
        {"raw, data length high byte first", "14 0A 07 00 00 00 01 90", {20, 10, 0x07, 400}, false},
        {"reserved bytes ignored", "03 01 87 AB CD EF 01 06", {3, 1, 0x87, 262}, true},
        {"largest fields", "FF FF FF FF FF FF FF FF", {255, 255, 0xFF, 65535}, true},
        {"zero fields", "00 00 00 00 00 00 00 00", {0, 0, 0x00, 0}, false},
        {"flags 0x80 is compressed", "01 01 80 00 00 00 00 00", {1, 1, 0x80, 0}, true},
        {"flags 0x7F is raw", "01 01 7F 00 00 00 00 00", {1, 1, 0x7F, 0}, false},
        {"flags 0x00 is raw", "01 01 00 00 00 00 00 00", {1, 1, 0x00, 0}, false},
        {"low byte of the length", "01 01 07 00 00 00 00 FF", {1, 1, 0x07, 255}, false},
        {"high byte of the length", "01 01 07 00 00 00 FF 00", {1, 1, 0x07, 65280}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFrameHeader header = ParseHex(c.bytes);
        EXPECT_EQ(header.width, c.expected.width);
        EXPECT_EQ(header.height, c.expected.height);
        EXPECT_EQ(header.flags, c.expected.flags);
        EXPECT_EQ(header.dataLength, c.expected.dataLength);
        EXPECT_EQ(header.Compressed(), c.compressed);
    }
}

TEST(FrameHeader, StoresFieldsWithZeroReservedBytes) {
    struct Case {
        std::string_view name;
        TFrameHeader header;
        std::string_view expected;
    };
    const Case cases[] = {
        {"compressed 3 x 1", {3, 1, 0x87, 6}, "03 01 87 00 00 00 00 06"},
        {"data length 262", {13, 10, 0x87, 262}, "0D 0A 87 00 00 00 01 06"},
        {"raw 20 x 10", {20, 10, 0x07, 400}, "14 0A 07 00 00 00 01 90"},
        {"largest", {255, 255, 0x87, 65535}, "FF FF 87 00 00 00 FF FF"},
        {"frame without pixels", {0, 5, 0x87, 0}, "00 05 87 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // StoreHeader fills its buffer with 0xAA beforehand, so the zeros expected in the reserved
        // bytes prove that the function wrote them.
        const Bytes stored = StoreHeader(c.header);
        EXPECT_EQ(HexOf(stored), HexOf(Hex(c.expected)));
        // Parsing the same bytes must give the header back, which ties storing and parsing to one
        // layout. Two functions that swapped the length bytes alike would agree with each other
        // but not with the expected text.
        EXPECT_EQ(ParseHex(c.expected), c.header);
    }
}

TEST(FrameHeader, RefusesFieldsThatDoNotFit) {
    struct Case {
        std::string_view name;
        TFrameHeader header;
    };
    // Width and height have one byte each and the data length has two, so the limits are 255 and
    // 65535. The first cases lie one step outside a limit. The last is a real frame: 255 * 255
    // pixels of two bytes are 130050, so a raw frame of the largest size cannot be stored.
    const Case cases[] = {
        {"width 256", {256, 1, 0x87, 3}},
        {"height 256", {1, 256, 0x87, 3}},
        {"negative width", {-1, 1, 0x87, 3}},
        {"data length 65536", {255, 255, 0x07, 65536}},
        {"data length of a raw 255 x 255 frame", {255, 255, 0x07, 130050}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(morvane::pca::HeaderFits(c.header));
        std::array<std::uint8_t, kHeaderSize> bytes{};
        bytes.fill(0xAA);
        EXPECT_THROW(morvane::pca::StoreFrameHeader(c.header, bytes), std::invalid_argument);
        // The refusal must come before the first byte is written. A partly written header would
        // show here as a changed 0xAA.
        EXPECT_EQ(HexOf(Bytes(bytes.begin(), bytes.end())), "AA AA AA AA AA AA AA AA");
    }
    // All fields at their upper limit still fit, so the check must not refuse the limits
    // themselves.
    EXPECT_TRUE(morvane::pca::HeaderFits({255, 255, 0x87, 65535}));
}

// ---------------------------------------------------------------------------------------------
// Pixel words

TEST(PixelWordTest, ColourToWordCutsLowNibbles) {
    struct Case {
        std::string_view name;
        TRgb colour;
        std::uint16_t word;
    };
    // A word is 0xF in the top four bits, then the high nibbles of red, green and blue. For 0x12
    // 0x34 0x56 these are 1, 3 and 5, giving 0xF135. The low nibbles are cut and not rounded: 0x0F
    // becomes 0, and 0x1F gives the same digit as 0x10.
    const Case cases[] = {
        {"red", {255, 0, 0}, 0xFF00},
        {"green", {0, 255, 0}, 0xF0F0},
        {"blue", {0, 0, 255}, 0xF00F},
        {"white", {255, 255, 255}, 0xFFFF},
        {"black", {0, 0, 0}, 0xF000},
        {"0x12 0x34 0x56", {0x12, 0x34, 0x56}, 0xF135},
        {"low nibbles 0", {0x10, 0x20, 0x30}, 0xF123},
        {"low nibbles F", {0x1F, 0x2F, 0x3F}, 0xF123},
        {"just below a nibble step", {0x0F, 0x0F, 0x0F}, 0xF000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PixelWord(c.colour), c.word);
    }
}

TEST(PixelWordTest, WordToColourIgnoresTopBits) {
    struct Case {
        std::string_view name;
        std::uint16_t word;
        TRgb colour;
    };
    // A colour digit is multiplied by 16: in 0x0123 the digits 1, 2 and 3 give 16, 32 and 48, and
    // the largest digit gives 240. The same digits under the top bits 1111, 0000 and 1010 must
    // give one colour.
    const Case cases[] = {
        {"red", 0xFF00, {240, 0, 0}},
        {"blue", 0xF00F, {0, 0, 240}},
        {"brightest", 0xFFFF, {240, 240, 240}},
        {"top bits 1111", 0xF123, {16, 32, 48}},
        {"top bits 0000", 0x0123, {16, 32, 48}},
        {"top bits 1010", 0xA123, {16, 32, 48}},
        {"example 0x0F21", 0x0F21, {240, 32, 16}},
        {"all zero", 0x0000, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ColourOfWord(c.word), c.colour);
    }
}

TEST(PixelWordTest, EveryColourOfTheFormatRoundTrips) {
    // Covers all 4096 combinations of three four-bit channels. The top bits are set to 1111
    // because PixelWord writes them so; a word with other top bits decodes to the same colour but
    // would not come back as itself. ASSERT ends the test at the first bad word instead of listing
    // thousands.
    for (unsigned value = 0; value < 0x1000; ++value) {
        const auto word = static_cast<std::uint16_t>(0xF000 | value);
        const TRgb colour = ColourOfWord(word);
        ASSERT_EQ(PixelWord(colour), word) << "word " << word;
        ASSERT_EQ(colour.r & 0x0F, 0);
        ASSERT_EQ(colour.g & 0x0F, 0);
        ASSERT_EQ(colour.b & 0x0F, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Decoding

struct DecodeCase {
    // One frame to decode and the image it must give. The header's data length and the number of
    // data bytes are independent on purpose, since many cases are about what happens when they
    // disagree.
    std::string_view name;
    std::string_view header;
    // Owns its text, because some cases join strings at run time and a view would point into a
    // temporary that is gone when the case is used.
    std::string data;
    int width;
    int height;
    // Row by row from the top left, and width * height of them; pixels that the data does not set
    // are listed as kWhite.
    std::vector<TRgb> pixels;
};

// A failed check is reported under the case's name and the loop goes on, so one run shows all the
// cases that fail. Comparing the pixel count apart from the pixels makes a wrong size easy to tell
// from wrong colours.
void CheckDecodeCases(const std::vector<DecodeCase>& cases) {
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = Hex(c.data);
        const TFrameImage image = DecodeFrame(ParseHex(c.header), data);
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);
        EXPECT_EQ(image.PixelCount(), c.pixels.size());
        EXPECT_EQ(PixelsOf(image), c.pixels);
    }
}

TEST(DecodeFrameTest, WorkedExamples) {
    // The bytes 21 0F are the word 0x0F21, whose digits F, 2 and 1 give 240, 32 and 16.
    const TRgb orange{240, 32, 16};
    const TRgb red{240, 0, 0};
    const TRgb blue{0, 0, 240};
    const TRgb black{0, 0, 0};
    // In compressed data a count byte from 01 to 7F repeats the next word that many times, and one
    // from 81 to FF is followed by 256 minus its value literal words; 00 and 80 set nothing. In 02
    // 00 FF FF 0F F0 two red pixels come from the repeat run and one blue pixel from the literal
    // run FF. The data length L decides whether another count byte is read, not where a begun run
    // ends. Pixels beyond the frame are dropped, and those not reached stay white.
    CheckDecodeCases({
        {"raw 2 x 1", "02 01 07 00 00 00 00 04", "21 0F FF FF", 2, 1, {orange, kBright}},
        {"top bits F ignored", "01 01 07 00 00 00 00 02", "23 F1", 1, 1, {{16, 32, 48}}},
        {"top bits 0 ignored", "01 01 07 00 00 00 00 02", "23 01", 1, 1, {{16, 32, 48}}},
        {"repeat run shorter than the frame",
         "04 01 87 00 00 00 00 03",
         "03 21 0F",
         4,
         1,
         {orange, orange, orange, kWhite}},
        {"count bytes 0x80 and 0x00 set nothing",
         "03 01 87 00 00 00 00 07",
         "80 00 FE 01 00 02 00",
         3,
         1,
         {{0, 0, 16}, {0, 0, 32}, kWhite}},
        {"literal run read whole past L",
         "02 01 87 00 00 00 00 01",
         "FE 10 00 20 00",
         2,
         1,
         {{0, 16, 0}, {0, 32, 0}}},
        {"repeat run of 127 on 4 pixels",
         "02 02 87 00 00 00 00 03",
         "7F 00 01",
         2,
         2,
         {{16, 0, 0}, {16, 0, 0}, {16, 0, 0}, {16, 0, 0}}},
        {"R R B compressed",
         "03 01 87 00 00 00 00 06",
         "02 00 FF FF 0F F0",
         3,
         1,
         {red, red, blue}},
        {"R R B raw", "03 01 07 00 00 00 00 06", "00 FF 00 FF 0F F0", 3, 1, {red, red, blue}},
        {"repeat run across a row end",
         "02 02 87 00 00 00 00 06",
         "FF FF FF 03 00 F0",
         2,
         2,
         {kBright, black, black, black}},
        {"V K K K raw",
         "02 02 07 00 00 00 00 08",
         "FF FF 00 F0 00 F0 00 F0",
         2,
         2,
         {kBright, black, black, black}},
        {"literal run across a row end, surplus word dropped",
         "01 02 87 00 00 00 00 07",
         "FD 00 F0 0F F0 F0 F0",
         1,
         2,
         {black, blue}},
        {"repeat runs of one pixel",
         "02 01 87 00 00 00 00 06",
         "01 00 F0 01 0F F0",
         2,
         1,
         {black, blue}},
        {"reserved bytes hold anything", "01 01 87 AB CD EF 00 03", "FF 00 FF", 1, 1, {red}},
        {"compressed with L 0 stays white",
         "02 02 87 00 00 00 00 00",
         "03 00 F0",
         2,
         2,
         {kWhite, kWhite, kWhite, kWhite}},
        {"raw reads 2WH bytes whatever L says",
         "02 01 07 00 00 00 00 00",
         "00 F0 0F F0",
         2,
         1,
         {black, blue}},
        {"raw width 0 reads nothing", "00 03 07 00 00 00 00 02", "00 F0", 0, 3, {}},
        {"raw height 0 reads nothing", "03 00 07 00 00 00 00 02", "00 F0", 3, 0, {}},
        {"compressed height 0 drops every pixel", "02 00 87 00 00 00 00 03", "02 00 F0", 2, 0, {}},
        {"compressed width 0 with a run sets nothing",
         "00 02 87 00 00 00 00 06",
         "02 00 F0 FF 0F F0",
         0,
         2,
         {}},
        {"width and height 0", "00 00 87 00 00 00 00 00", "", 0, 0, {}},
    });
}

TEST(DecodeFrameTest, OnlyBitSevenOfTheFlagsByteCounts) {
    // FF 00 FF is one red pixel as a literal run, or the word 0x00FF as raw data.
    const TRgb compressed{240, 0, 0};
    // Read raw, the first two bytes FF 00 are the low and high byte of 0x00FF, which has red 0 and
    // green and blue F. The third byte is left over. As the two readings give different colours,
    // the pixel shows which way the decoder went.
    const TRgb raw{0, 240, 240};
    struct Case {
        std::string_view name;
        std::string_view header;
        TRgb pixel;
    };
    const Case cases[] = {
        {"0x80", "01 01 80 00 00 00 00 03", compressed},
        {"0x87", "01 01 87 00 00 00 00 03", compressed},
        {"0xFF", "01 01 FF 00 00 00 00 03", compressed},
        {"0x00", "01 01 00 00 00 00 00 03", raw},
        {"0x07", "01 01 07 00 00 00 00 03", raw},
        {"0x7F", "01 01 7F 00 00 00 00 03", raw},
    };
    const Bytes data = Hex("FF 00 FF");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFrameImage image = DecodeFrame(ParseHex(c.header), data);
        // The pixel is read by position in the next check, so a frame of the wrong size must end
        // the test first.
        ASSERT_EQ(image.PixelCount(), 1u);
        EXPECT_EQ(image.Pixel(0, 0), c.pixel);
    }
}

TEST(DecodeFrameTest, FrameCutOffByTheEndOfTheFile) {
    const TRgb black{0, 0, 0};
    const TRgb blue{0, 0, 240};
    // Missing bytes are no error: decoding sets the pixels whose words are whole and leaves the
    // rest white. In the literal case FD promises three words, but 00 F0 0F holds one and a half,
    // so one pixel is black and two stay white. A repeat run whose word is cut sets nothing,
    // whatever its count.
    CheckDecodeCases({
        {"raw word cut in half", "02 01 07 00 00 00 00 04", "00 F0 0F", 2, 1, {black, kWhite}},
        {"raw without data", "02 01 07 00 00 00 00 04", "", 2, 1, {kWhite, kWhite}},
        {"repeat run whose word is cut off",
         "03 01 87 00 00 00 00 03",
         "03 00",
         3,
         1,
         {kWhite, kWhite, kWhite}},
        {"repeat run with its count byte only",
         "02 01 87 00 00 00 00 03",
         "02",
         2,
         1,
         {kWhite, kWhite}},
        {"literal run cut: whole words set",
         "03 01 87 00 00 00 00 07",
         "FD 00 F0 0F",
         3,
         1,
         {black, kWhite, kWhite}},
        {"literal run read past L up to the end",
         "03 01 87 00 00 00 00 01",
         "FD 00 F0 0F F0",
         3,
         1,
         {black, blue, kWhite}},
        {"data length beyond the file",
         "03 01 87 00 00 00 FF FF",
         "01 00 F0",
         3,
         1,
         {black, kWhite, kWhite}},
        {"compressed without data", "02 01 87 00 00 00 00 03", "", 2, 1, {kWhite, kWhite}},
    });
}

// `count` pixels of `colour`, then white up to `total`.
std::vector<TRgb> RunThenWhite(std::initializer_list<std::pair<std::size_t, TRgb>> runs,
                               std::size_t total) {
    std::vector<TRgb> pixels;
    for (const auto& [count, colour] : runs) {
        pixels.insert(pixels.end(), count, colour);
    }
    // Fills up with white, so `total` must be at least the sum of the counts; a smaller one would
    // cut the runs off instead. Runs of 9 and 2 in a total of 20 leave nine white pixels.
    pixels.resize(total, kWhite);
    return pixels;
}

TEST(DecodeFrameTest, RunsThatStopShortOfTheFrame) {
    // The fast loops store whole blocks of eight pixels and may write past a run's end; the
    // pixels that no later run reaches must be white again. The trailing bytes of the next
    // record give the literal rows room to be read in whole 16-byte blocks.
    const TRgb black{0, 0, 0};
    const TRgb blue{0, 0, 240};
    // F7 is 256 - 9, so nine literal black words follow. The count byte and 18 bytes of words make
    // 19, which is the length 0x13 in the headers that go with it.
    const std::string nine = "F7 00 F0 00 F0 00 F0 00 F0 00 F0 00 F0 00 F0 00 F0 00 F0";
    // Begins with a space so that it can be joined to another hex text. Its words are blue rather
    // than white, so that pixels wrongly taken from this record would show.
    const std::string nextRecord = " 01 01 07 00 00 00 00 02 0F F0 0F F0 0F F0 0F F0 0F F0";
    // The lengths 9 and 17 are one more than a multiple of eight, so the last block has a single
    // wanted pixel and seven surplus ones. For 9 black pixels two blocks cover positions 0 to 15,
    // and 9 to 15 must end up white. In the case with a second run, pixels 9 and 10 are blue
    // instead and white starts at 11. In the 10 x 2 frame the surplus reaches over the row end.
    CheckDecodeCases({
        {"repeat run of 9 in 20 pixels", "14 01 87 00 00 00 00 03", "09 00 F0", 20, 1,
         RunThenWhite({{9, black}}, 20)},
        {"repeat run of 9 then a record", "14 01 87 00 00 00 00 03", "09 00 F0" + nextRecord, 20, 1,
         RunThenWhite({{9, black}}, 20)},
        {"literal run of 9 in 20 pixels", "14 01 87 00 00 00 00 13", nine, 20, 1,
         RunThenWhite({{9, black}}, 20)},
        {"literal run of 9 then a record", "14 01 87 00 00 00 00 13", nine + nextRecord, 20, 1,
         RunThenWhite({{9, black}}, 20)},
        {"repeat run of 9 and a literal run of 2", "14 01 87 00 00 00 00 08",
         "09 00 F0 FE 0F F0 0F F0" + nextRecord, 20, 1, RunThenWhite({{9, black}, {2, blue}}, 20)},
        {"repeat run of 9 in 10 x 2 pixels", "0A 02 87 00 00 00 00 03", "09 00 F0" + nextRecord, 10,
         2, RunThenWhite({{9, black}}, 20)},
        {"repeat run of 17 in 40 pixels", "28 01 87 00 00 00 00 03", "11 00 F0" + nextRecord, 40, 1,
         RunThenWhite({{17, black}}, 40)},
    });
}

TEST(DecodeFrameTest, ReadsNothingOutsideTheGivenBytes) {
    // The bytes after the span would give the missing pixels; they must not be looked at.
    struct Case {
        std::string_view name;
        std::string_view header;
        std::string_view bytes;
        // Number of leading bytes the decoder is given; the buffer behind the span goes on with
        // the rest.
        std::size_t visible;
    };
    // The cut falls inside the second raw word, inside the word of a repeat run, inside the second
    // literal word, and right before a count byte that L still covers. With the hidden bytes the
    // second pixel would be blue, or black in the repeat run, so reading them cannot go unnoticed.
    const Case cases[] = {
        {"raw", "02 01 07 00 00 00 00 04", "00 F0 0F F0", 3},
        {"repeat run", "02 01 87 00 00 00 00 03", "02 00 F0", 2},
        {"literal run", "02 01 87 00 00 00 00 05", "FE 00 F0 0F F0", 4},
        {"next count byte", "02 01 87 00 00 00 00 06", "01 00 F0 01 0F F0", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = Hex(c.bytes);
        const TFrameImage image =
            DecodeFrame(ParseHex(c.header), std::span<const std::uint8_t>(bytes).first(c.visible));
        ASSERT_EQ(image.PixelCount(), 2u);
        // Looks at the second pixel, which stays white in all four cases; the first is black in
        // three of them and white in the cut repeat run.
        EXPECT_EQ(image.Pixel(1, 0), kWhite);
    }
}

TEST(DecodeFrameTest, SameImageAsTheReferenceForRandomRecords) {
    // Headers of small frames with data of random runs, cut anywhere, the data length anything
    // near the runs' length: every way the fast loops can meet the end of the frame or file.
    // One in four is larger, so that the unchecked loop runs and hands over to the checked one
    // wherever a run nears an end.
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (set MORVANE_TEST_SEED to repeat)");
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int n = 0; n < 20000; ++n) {
        const bool large = percent(random) < 25;
        // Small frames are up to 39 x 5 and large ones up to 255 x 8, and a side may be 0. Most
        // are compressed, as raw data has far fewer ways to end. The length is filled in below,
        // once the data exists.
        const TFrameHeader header{large ? byte(random) : byte(random) % 40,
                                  large ? byte(random) % 9 : byte(random) % 6,
                                  static_cast<std::uint8_t>(percent(random) < 85 ? 0x87 : 0x07), 0};
        Bytes data;
        const int runs = large ? byte(random) % 120 : percent(random) % 12;
        for (int r = 0; r < runs; ++r) {
            const int kind = percent(random);
            // Mostly short runs of 1 to 20 pixels, otherwise up to 127, the longest that a count
            // byte can express. The count is never 0, so the literal byte 256 - count below stays
            // between 0x81 and 0xFF and does not become 0x80 by accident.
            const int count = percent(random) < 70 ? byte(random) % 20 + 1 : byte(random) % 127 + 1;
            // About 5 in 100 are count bytes that set nothing, 45 are repeat runs and 50 are
            // literal runs.
            if (kind < 5) {
                data.push_back(percent(random) < 50 ? 0x00 : 0x80);
            } else if (kind < 50) {
                data.insert(data.end(), {static_cast<std::uint8_t>(count),
                                         static_cast<std::uint8_t>(byte(random)),
                                         static_cast<std::uint8_t>(byte(random))});
            } else {
                // A count of 3 is stored as 253, which is FD, and is followed by six bytes: two
                // for each word.
                data.push_back(static_cast<std::uint8_t>(256 - count));
                for (int w = 0; w < 2 * count; ++w) {
                    data.push_back(static_cast<std::uint8_t>(byte(random)));
                }
            }
        }
        TFrameHeader h = header;
        // Gives a number from 0 to `below` - 1. `below` must not be 0, as the remainder would then
        // be undefined; hence the test for empty data before the cut further down.
        const auto near = [&](std::size_t below) {
            return static_cast<std::size_t>(random()) % below;
        };
        // Chosen before the data is cut, so that the length can name bytes that are no longer
        // there. In the other cases it is too short, too long or right by chance. It always fits
        // the two bytes that StoreHeader needs for the failure message: at most 119 runs of at
        // most 255 bytes, plus 299, are 30644.
        h.dataLength = percent(random) < 60 ? data.size() : near(large ? data.size() + 300 : 256);
        if (percent(random) < 30 && !data.empty()) {
            // Drops at least one byte and may leave none. The cut can fall anywhere: after a count
            // byte, inside a word or between two runs.
            data.resize(near(large ? data.size() : std::min<std::size_t>(data.size(), 256)));
        }
        const TFrameImage ours = DecodeFrame(h, data);
        // The reference decoder gets the same header and bytes, so a difference lies in how the
        // two read them. The message holds the whole record in hex, from which a fixed case can be
        // made, and FAIL ends the test at the first one.
        if (ours != morvane::reference::Decode(h, data)) {
            FAIL() << "record " << n << ": " << HexOf(StoreHeader(h)) << " | " << HexOf(data);
        }
    }
}

TEST(DecodeFrameTest, CompressedRunsContinueIntoTheNextRecord) {
    // The literal run begins before L = 1 and takes its words from the following bytes.
    const Bytes data = Hex("FE 00 F0 0F F0 01 01 07 00 00 00 00 02");
    const TFrameImage image = DecodeFrame(ParseHex("02 01 87 00 00 00 00 01"), data);
    EXPECT_EQ(PixelsOf(image), (std::vector<TRgb>{{0, 0, 0}, {0, 0, 240}}));
}

TEST(DecodeFrameTest, LargestFramesDecode) {
    constexpr int kSide = 255;
    constexpr std::size_t kPixels = 255 * 255;
    // All one colour: repeat runs of 126 until 127 or fewer remain.
    Bytes data;
    std::size_t left = kPixels;
    // Taking 126 and not 127 while more than 127 remain keeps the remainder between 2 and 127, so
    // the last run is never empty or a single pixel. For 65025 pixels there are 516 runs of 126
    // and then one of 9.
    while (left > 127) {
        data.insert(data.end(), {0x7E, 0x35, 0xF1});
        left -= 126;
    }
    data.insert(data.end(), {static_cast<std::uint8_t>(left), 0x35, 0xF1});
    const TFrameHeader header{kSide, kSide, 0x87, data.size()};
    // The bytes 35 F1 are the word 0xF135, hence the colour 0x10 0x30 0x50. Comparing with an
    // image filled with it checks the size and all the pixels at once.
    EXPECT_EQ(DecodeFrame(header, data), TFrameImage(kSide, kSide, {0x10, 0x30, 0x50}));

    // The same size raw: 130050 bytes, read by position.
    Bytes raw;
    // The word of pixel i carries the low twelve bits of i, so a shifted or swapped pixel gets
    // another colour. Pixel 1000 is 0x3E8 and is stored as E8 F3.
    for (std::size_t i = 0; i < kPixels; ++i) {
        raw.push_back(static_cast<std::uint8_t>(i & 0xFF));
        raw.push_back(static_cast<std::uint8_t>(0xF0 | ((i >> 8) & 0x0F)));
    }
    // The length 130050 does not fit a stored header, so 0 is given; raw decoding takes its size
    // from the width and height and does not look at it.
    const TFrameImage image = DecodeFrame({kSide, kSide, 0x07, 0}, raw);
    // Sampling keeps the test short. The step 997 has no common factor with the width 255, so the
    // samples fall in changing columns instead of going down a single one.
    for (std::size_t i = 0; i < kPixels; i += 997) {
        SCOPED_TRACE(i);
        const auto word = static_cast<std::uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
        EXPECT_EQ(image.Pixel(static_cast<int>(i % 255), static_cast<int>(i / 255)),
                  ColourOfWord(word));
    }
}

// ---------------------------------------------------------------------------------------------
// Encoding

struct EncodeCase {
    std::string name;
    int width;
    int height;
    // Colour letters in row order, as ImageOfLetters and WordsOf take them. The raw test uses them
    // for its expected bytes too.
    std::string pixels;
    Bytes data; // compressed
};

// Worked examples of the encoder's choice of runs, shared by the compressed and the raw test. Two
// or more equal words make a repeat run; a single pixel goes into a literal run. While more than
// 127 equal pixels remain, a run of 126 is written, so that what is left is never a single pixel:
// 128 gives 126 + 2, 253 gives 126 + 127, and 254 gives 126 + 126 + 2.
std::vector<EncodeCase> EncoderExamples() {
    const std::string x127(127, 'X');
    // A literal run holds at most 127 words, so 128 pixels without equal neighbours need a run 81
    // and then FF with one word. It stops where a repeat run begins, as in X Y Y. Row ends do not
    // matter: X Y, Y X has the two Y in one run. Equality is that of the words, so "abab" is a
    // single run.
    return {
        {"X X X Y Z", 5, 1, "XXXYZ", Hex("03 00 FF, FE F0 F0 0F F0")},
        {"X Y Z", 3, 1, "XYZ", Hex("FD 00 FF F0 F0 0F F0")},
        {"X Y Y", 3, 1, "XYY", Hex("FF 00 FF, 02 F0 F0")},
        {"X X Y Y", 4, 1, "XXYY", Hex("02 00 FF, 02 F0 F0")},
        {"X", 1, 1, "X", Hex("FF 00 FF")},
        {"X X", 2, 1, "XX", Hex("02 00 FF")},
        {"two rows X Y, Y X", 2, 2, "XYYX", Hex("FF 00 FF, 02 F0 F0, FF 00 FF")},
        {"two rows X X, X X", 2, 2, "XXXX", Hex("04 00 FF")},
        {"127 x X", 127, 1, x127, Hex("7F 00 FF")},
        {"128 x X", 128, 1, std::string(128, 'X'), Hex("7E 00 FF, 02 00 FF")},
        {"129 x X", 129, 1, std::string(129, 'X'), Hex("7E 00 FF, 03 00 FF")},
        {"253 x X", 253, 1, std::string(253, 'X'), Hex("7E 00 FF, 7F 00 FF")},
        {"254 x X", 254, 1, std::string(254, 'X'), Hex("7E 00 FF, 7E 00 FF, 02 00 FF")},
        {"two rows of 128 x X", 128, 2, std::string(256, 'X'), Hex("7E 00 FF, 7E 00 FF, 04 00 FF")},
        {"127 pixels, no two neighbours equal", 127, 1, Alternating(127),
         Concat({Hex("81"), WordsOf(Alternating(127))})},
        {"128 pixels, no two neighbours equal", 128, 1, Alternating(128),
         Concat({Hex("81"), WordsOf(Alternating(127)), Hex("FF"), WordsOf("Y")})},
        {"129 pixels, no two neighbours equal", 129, 1, Alternating(129),
         Concat({Hex("81"), WordsOf(Alternating(127)), Hex("FE"), WordsOf("YX")})},
        {"literal run then a repeat run of 127 then a literal", 130, 1,
         "X" + std::string(127, 'Y') + "ZX", Hex("FF 00 FF, 7F F0 F0, FE 0F F0 00 FF")},
        {"repeat run of 255 then literal", 256, 1, std::string(255, 'Z') + "X",
         Hex("7E 0F F0, 7E 0F F0, 03 0F F0, FF 00 FF")},
        {"R R B", 3, 1, "RRB", Hex("02 00 FF, FF 0F F0")},
        {"V K, K K", 2, 2, "VKKK", Hex("FF FF FF, 03 00 F0")},
        {"20 x 10 all G", 20, 10, std::string(200, 'G'), Hex("7E F0 F0, 4A F0 F0")},
        {"13 x 10, no two neighbours equal", 13, 10, Alternating(130),
         Concat({Hex("81"), WordsOf(Alternating(127)), Hex("FD"), WordsOf("YXY")})},
        {"colours that share a pixel word make one run", 4, 1, "abab", Hex("04 23 F1")},
        {"shared pixel word across a row end", 1, 3, "aba", Hex("03 23 F1")},
    };
}

TEST(EncodeFrameTest, CompressedWorkedExamples) {
    for (const EncodeCase& c : EncoderExamples()) {
        SCOPED_TRACE(c.name);
        const TFrameImage image = ImageOfLetters(c.width, c.height, c.pixels);
        const TEncoded encoded = Encode(image, true);
        EXPECT_EQ(HexOf(encoded.data), HexOf(c.data));
        // The flags the encoder writes are 0x87 here and 0x07 for raw data, though a decoder looks
        // at the top bit alone. The length counts the data without the header.
        EXPECT_EQ(encoded.header, (TFrameHeader{c.width, c.height, 0x87, c.data.size()}));
        EXPECT_LE(encoded.data.size(), MaxEncodedLength(image.PixelCount(), true));
        // Compared with the cleared image, not with the original, because the words drop the low
        // nibbles.
        EXPECT_EQ(DecodeFrame(encoded.header, encoded.data), Cleared(image));
    }
}

TEST(EncodeFrameTest, RawIsThePixelWordsInOrder) {
    for (const EncodeCase& c : EncoderExamples()) {
        SCOPED_TRACE(c.name);
        const TFrameImage image = ImageOfLetters(c.width, c.height, c.pixels);
        const TEncoded encoded = Encode(image, false);
        // Raw data has no count bytes, so equal neighbours save nothing and the length is two
        // bytes for each pixel.
        EXPECT_EQ(HexOf(encoded.data), HexOf(WordsOf(c.pixels)));
        EXPECT_EQ(encoded.header, (TFrameHeader{c.width, c.height, 0x07, 2 * c.pixels.size()}));
        EXPECT_EQ(DecodeFrame(encoded.header, encoded.data), Cleared(image));
    }
}

TEST(EncodeFrameTest, WholeRecordsOfTheExamples) {
    struct Case {
        std::string_view name;
        int width;
        int height;
        std::string_view pixels;
        bool compress;
        std::string_view record;
    };
    // The records are written out in full to fix the order of header and data. For five pixels X X
    // X Y Z the length is 8 when compressed, 3 for the repeat run and 5 for the literal run, and
    // 0A, ten bytes, when raw.
    const Case cases[] = {
        {"X X X Y Z compressed", 5, 1, "XXXYZ", true,
         "05 01 87 00 00 00 00 08 03 00 FF FE F0 F0 0F F0"},
        {"X X X Y Z raw", 5, 1, "XXXYZ", false,
         "05 01 07 00 00 00 00 0A 00 FF 00 FF 00 FF F0 F0 0F F0"},
        {"R R B compressed", 3, 1, "RRB", true, "03 01 87 00 00 00 00 06 02 00 FF FF 0F F0"},
        {"R R B raw", 3, 1, "RRB", false, "03 01 07 00 00 00 00 06 00 FF 00 FF 0F F0"},
        {"V K K K raw", 2, 2, "VKKK", false, "02 02 07 00 00 00 00 08 FF FF 00 F0 00 F0 00 F0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TEncoded encoded = Encode(ImageOfLetters(c.width, c.height, c.pixels), c.compress);
        EXPECT_EQ(HexOf(Concat({StoreHeader(encoded.header), encoded.data})), HexOf(Hex(c.record)));
    }
}

TEST(EncodeFrameTest, DataLengthsOfLargerFrames) {
    struct Case {
        std::string_view name;
        int width;
        int height;
        std::string pixels;
        std::size_t compressed;
        std::string_view storedCompressed;
        std::size_t raw;
        std::string_view storedRaw;
    };
    // For 13 x 10 without equal neighbours, compressed data is longer than raw: 260 bytes of words
    // and two count bytes, 262 in all. For 181 x 181 the 32761 pixels need 260 repeat runs, so 780
    // bytes or 03 0C. Raw they take 65522 bytes, just below the limit of 65535; a square of side
    // 182 would need 66248.
    const Case cases[] = {
        {"20 x 10 all G", 20, 10, std::string(200, 'G'), 6, "00 06", 400, "01 90"},
        {"13 x 10 no equal neighbours", 13, 10, Alternating(130), 262, "01 06", 260, "01 04"},
        {"181 x 181 all X", 181, 181, std::string(181 * 181, 'X'), 3 * ((181 * 181 - 2) / 126 + 1),
         "03 0C", 65522, "FF F2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFrameImage image = ImageOfLetters(c.width, c.height, c.pixels);
        const TEncoded compressed = Encode(image, true);
        const TEncoded raw = Encode(image, false);
        EXPECT_EQ(compressed.header.dataLength, c.compressed);
        EXPECT_EQ(compressed.data.size(), c.compressed);
        // Character 18 is where the seventh byte starts, as six bytes of three characters come
        // before it. What remains is the two length bytes.
        EXPECT_EQ(HexOf(StoreHeader(compressed.header)).substr(18), HexOf(Hex(c.storedCompressed)));
        EXPECT_EQ(raw.header.dataLength, c.raw);
        EXPECT_EQ(raw.data.size(), c.raw);
        EXPECT_EQ(HexOf(StoreHeader(raw.header)).substr(18), HexOf(Hex(c.storedRaw)));
    }
}

TEST(EncodeFrameTest, OneColourNeedsThreeBytesPer126Pixels) {
    std::vector<std::pair<int, int>> sizes;
    for (int n = 1; n <= 255; ++n) {
        sizes.emplace_back(n, 1);
    }
    // Adds frames of several rows, whose runs must pass the row ends: 126 x 2 is 252 pixels in two
    // runs, while 127 x 2 is 254 pixels and needs three.
    sizes.insert(sizes.end(), {{255, 255}, {100, 3}, {7, 100}, {126, 2}, {127, 2}});
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const TFrameImage image(width, height, {0x55, 0x66, 0x77});
        const std::size_t n = image.PixelCount();
        // Each run takes three bytes. For n of 2 or more there are (n - 2) / 126 + 1 runs: one up
        // to 127 pixels, two from 128 to 253, three from 254. A single pixel is a literal run of
        // the same three bytes, and is handled apart because n - 2 would wrap around in an
        // unsigned type.
        const std::size_t expected = n == 1 ? 3 : 3 * ((n - 2) / 126 + 1);
        const TEncoded encoded = Encode(image, true);
        EXPECT_EQ(encoded.data.size(), expected);
        EXPECT_EQ(DecodeFrame(encoded.header, encoded.data), Cleared(image));
    }
}

TEST(EncodeFrameTest, AppendsBehindWhatTheBufferHolds) {
    // Eleven bytes are already there: the three bytes at the start of a file and eight zeros as
    // room for a header. This lets a writer encode first and store the header once the length is
    // known.
    Bytes out = Hex("50 43 41 00 00 00 00 00 00 00 00");
    const TFrameHeader header = EncodeFrame(ImageOfLetters(3, 1, "RRB"), true, out);
    EXPECT_EQ(HexOf(out), HexOf(Hex("50 43 41 00 00 00 00 00 00 00 00 02 00 FF FF 0F F0")));
    // Counts the six bytes added by this call, not the seventeen in the buffer.
    EXPECT_EQ(header.dataLength, 6u);
}

TEST(EncodeFrameTest, FramesWithoutPixels) {
    struct Case {
        std::string_view name;
        int width;
        int height;
    };
    const Case cases[] = {{"0 x 0", 0, 0}, {"0 x 5", 0, 5}, {"7 x 0", 7, 0}};
    for (const Case& c : cases) {
        for (bool compress : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (compress ? " compressed" : " raw"));
            const TFrameImage image(c.width, c.height);
            const TEncoded encoded = Encode(image, compress);
            EXPECT_TRUE(encoded.data.empty());
            EXPECT_EQ(encoded.header,
                      (TFrameHeader{c.width, c.height,
                                    static_cast<std::uint8_t>(compress ? 0x87 : 0x07), 0}));
            // An image without pixels has no low nibbles to lose, so it must come back equal to
            // the original, with its width and height kept even if just one of them is 0.
            EXPECT_EQ(DecodeFrame(encoded.header, encoded.data), image);
        }
    }
}

TEST(EncodeFrameTest, MaxEncodedLengthBoundsEveryEncoding) {
    struct Case {
        std::size_t pixels;
        std::size_t compressed;
        std::size_t raw;
    };
    // The raw length is two bytes a pixel. The compressed bound adds one count byte for each
    // started group of 127 pixels: 127 pixels give 254 + 1, 128 give 256 + 2, and 65025 give
    // 130050 + 513.
    const Case cases[] = {{0, 0, 0},       {1, 3, 2},       {127, 255, 254},
                          {128, 258, 256}, {130, 262, 260}, {65025, 130563, 130050}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixels);
        EXPECT_EQ(MaxEncodedLength(c.pixels, true), c.compressed);
        EXPECT_EQ(MaxEncodedLength(c.pixels, false), c.raw);
    }

    // Frames without two equal neighbours reach the bound exactly.
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{
             {1, 1}, {126, 1}, {127, 1}, {128, 1}, {254, 1}, {255, 1}, {13, 10}, {255, 255}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        const TFrameImage image = ImageOfLetters(width, height, Alternating(n));
        // A bound that is too small would break callers that size a buffer by it, and reaching it
        // here shows that it is not larger than needed. EncodeFrame also encodes the 255 x 255
        // frame, whose length does not fit a header; that limit is enforced when the header is
        // stored.
        EXPECT_EQ(Encode(image, true).data.size(), MaxEncodedLength(n, true));
        EXPECT_EQ(Encode(image, false).data.size(), MaxEncodedLength(n, false));
    }
}

// Compares EncodeFrame with the plain reference encoder: same header, same bytes.
void ExpectSameAsReference(const TFrameImage& image, const std::string& what) {
    for (bool compress : {true, false}) {
        Bytes ours;
        Bytes theirs;
        const TFrameHeader header = EncodeFrame(image, compress, ours);
        const TFrameHeader expected = morvane::reference::Encode(image, compress, theirs);
        // Compares first and builds the hex text when something differs. The callers make hundreds
        // of thousands of comparisons, and formatting each one would dominate the run time.
        if (header != expected || ours != theirs) {
            ADD_FAILURE() << what << (compress ? " compressed" : " raw") << ": " << HexOf(ours)
                          << "\n  reference: " << HexOf(theirs);
        }
    }
}

TEST(EncodeFrameTest, SameBytesAsTheReferenceForEveryShortRow) {
    // Every row of up to 16 pixels of two colours and every row of 10 pixels of three: each
    // way runs can begin and end near each other, inside and across the four-pixel steps.
    const auto everyRow = [](std::string_view colours, std::size_t length) {
        const std::size_t base = colours.size();
        // Becomes base to the power of length: 2^16 = 65536 rows for the longest rows of two
        // colours, 3^10 = 59049 for ten pixels of three.
        std::size_t rows = 1;
        for (std::size_t n = 0; n < length; ++n) {
            rows *= base;
        }
        std::string letters(length, ' ');
        for (std::size_t row = 0; row < rows; ++row) {
            // The row number is read as digits in the base of the colour count, lowest digit
            // first, and each digit picks a letter. Row 5 with "XY" and length 4 has the digits 1,
            // 0, 1, 0 and gives YXYX. Counting through all rows thus yields each combination once.
            // The string can be reused since all its letters are overwritten.
            std::size_t digits = row;
            for (std::size_t n = 0; n < length; ++n, digits /= base) {
                letters[n] = colours[digits % base];
            }
            ExpectSameAsReference(ImageOfLetters(static_cast<int>(length), 1, letters), letters);
        }
    };
    for (std::size_t length = 1; length <= 16; ++length) {
        everyRow("XY", length);
    }
    everyRow("XYZ", 10);
    // Colours that differ only in their low nibbles are one pixel word.
    everyRow("abX", 9);
}

TEST(EncodeFrameTest, SameBytesAsTheReferenceForRandomImages) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (set MORVANE_TEST_SEED to repeat)");
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> side(1, 255);
    for (int i = 0; i < 60; ++i) {
        const int width = side(random);
        const int height = side(random) % 24 + 1;
        // From images with hardly any run to images of long runs, which must be split into
        // several. The height stays at 24 or less to keep the time down; the one full-size image
        // follows after the loop.
        for (int runChance : {0, 40, 80, 95, 99}) {
            ExpectSameAsReference(RandomImage(random, width, height, runChance),
                                  std::to_string(width) + " x " + std::to_string(height) +
                                      ", runs " + std::to_string(runChance) + "%");
        }
    }
    ExpectSameAsReference(RandomImage(random, 255, 255, 98), "255 x 255");
}

// ---------------------------------------------------------------------------------------------
// Round trips

TEST(RoundTrip, DecodeOfEncodeGivesTheImageWithLowNibblesCleared) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (set MORVANE_TEST_SEED to repeat)");
    std::mt19937 random(seed);
    // Sizes at the limits come first: no pixels in both directions or in one, a single pixel, one
    // column, one row, and the largest frame.
    std::vector<std::pair<int, int>> sizes = {{0, 0},     {1, 1}, {1, 255}, {255, 1},
                                              {255, 255}, {0, 9}, {9, 0}};
    std::uniform_int_distribution<int> side(1, 255);
    for (int i = 0; i < 24; ++i) {
        sizes.emplace_back(side(random), side(random) % 40 + 1);
    }
    for (const auto& [width, height] : sizes) {
        for (int runChance : {0, 50, 97}) {
            const TFrameImage image = RandomImage(random, width, height, runChance);
            for (bool compress : {true, false}) {
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", runs " +
                             std::to_string(runChance) + "%, " + (compress ? "compressed" : "raw"));
                const TEncoded encoded = Encode(image, compress);
                ASSERT_EQ(encoded.header.width, width);
                ASSERT_EQ(encoded.header.height, height);
                ASSERT_EQ(encoded.header.flags, compress ? 0x87 : 0x07);
                // Holds for 255 x 255 as well, where the raw length 130050 is more than a stored
                // header can take. The struct keeps the full value, and no header is stored in
                // this test.
                ASSERT_EQ(encoded.header.dataLength, encoded.data.size());
                ASSERT_LE(encoded.data.size(), MaxEncodedLength(image.PixelCount(), compress));
                ASSERT_EQ(DecodeFrame(encoded.header, encoded.data), Cleared(image));
                // What the writer wrote is encoded again to the same bytes.
                const TFrameImage decoded = DecodeFrame(encoded.header, encoded.data);
                // The second encoding starts from colours whose low nibbles are gone. Equal bytes
                // show that nothing but the pixel words had an influence on the choice of runs.
                ASSERT_EQ(Encode(decoded, compress).data, encoded.data);
            }
        }
    }
}

TEST(RoundTrip, WhitePixelsThatDecodingLeftComeBackBright) {
    // Runs that stop short leave pixels white; re-encoded they are the brightest pixel word.
    const TFrameImage decoded = DecodeFrame(ParseHex("03 01 87 00 00 00 00 03"), Hex("02 00 F0"));
    const TEncoded encoded = Encode(decoded, true);
    // The repeat run sets two pixels and leaves the third at 255. Encoded again, that pixel is
    // written as a literal run with the word 0xFFFF, and so it comes back as 240. Such a frame
    // changes in its first round trip.
    EXPECT_EQ(HexOf(encoded.data), HexOf(Hex("02 00 F0 FF FF FF")));
    EXPECT_EQ(PixelsOf(DecodeFrame(encoded.header, encoded.data)),
              (std::vector<TRgb>{{0, 0, 0}, {0, 0, 0}, kBright}));
}

TEST(RoundTrip, RecordsInTheWritersFormAreWrittenBackUnchanged) {
    // A record survives unchanged if it has what the encoder writes: flags 0x87 or 0x07, reserved
    // bytes 0, words with the top bits 1111, and runs split as in EncoderExamples. A record added
    // here must keep to all of these.
    const std::string_view records[] = {
        "03 01 87 00 00 00 00 06 02 00 FF FF 0F F0",
        "03 01 07 00 00 00 00 06 00 FF 00 FF 0F F0",
        "02 02 87 00 00 00 00 06 FF FF FF 03 00 F0",
        "02 02 07 00 00 00 00 08 FF FF 00 F0 00 F0 00 F0",
        "14 0A 87 00 00 00 00 06 7E F0 F0 4A F0 F0",
        "05 01 87 00 00 00 00 08 03 00 FF FE F0 F0 0F F0",
        "05 01 87 00 00 00 00 0B FF 00 FF 02 F0 F0 FE 0F F0 00 FF",
    };
    for (std::string_view record : records) {
        SCOPED_TRACE(record);
        const Bytes bytes = Hex(record);
        // The text of the whole record is passed; ParseHex looks at its first eight bytes. The
        // remaining bytes are the data.
        const TFrameHeader header = ParseHex(record);
        const Bytes data(bytes.begin() + kHeaderSize, bytes.end());
        const TEncoded encoded = Encode(DecodeFrame(header, data), header.Compressed());
        EXPECT_EQ(HexOf(Concat({StoreHeader(encoded.header), encoded.data})), HexOf(bytes));
    }
}

TEST(RoundTrip, OtherWellFormedRecordsGiveTheSameImage) {
    struct Case {
        std::string_view name;
        std::string_view header;
        std::string_view data;
        std::string_view written; // the writer's data for the decoded image, same form
    };
    // Each record decodes properly but departs from the writer's form in some way, and `written`
    // is what it turns into. Two repeat runs of 64 pixels become 126 + 2; an equal pair in a
    // literal run becomes a repeat run; the raw word 00 0F comes back as 00 FF, with the top bits
    // set.
    const Case cases[] = {
        {"repeat runs of one pixel", "03 01 87 00 00 00 00 09", "01 00 FF 01 00 FF 01 0F F0",
         "02 00 FF FF 0F F0"},
        {"literal run split in two", "03 01 87 00 00 00 00 08", "FF 00 FF FE F0 F0 0F F0",
         "FD 00 FF F0 F0 0F F0"},
        {"equal pixels in a literal run", "02 01 87 00 00 00 00 05", "FE 00 FF 00 FF", "02 00 FF"},
        {"empty count bytes between runs", "02 01 87 00 00 00 00 05", "00 02 00 FF 80", "02 00 FF"},
        {"short repeat runs of one word", "80 01 87 00 00 00 00 06", "40 00 FF 40 00 FF",
         "7E 00 FF 02 00 FF"},
        {"top bits of the words not 1111", "02 01 87 00 00 00 00 03", "02 00 0F", "02 00 FF"},
        {"other flags bits", "02 01 80 FF FF FF 00 03", "02 00 FF", "02 00 FF"},
        {"raw words with other top bits", "02 01 00 00 00 00 00 04", "00 0F 35 01", "00 FF 35 F1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFrameHeader header = ParseHex(c.header);
        const TFrameImage image = DecodeFrame(header, Hex(c.data));
        const TEncoded encoded = Encode(image, header.Compressed());
        EXPECT_EQ(HexOf(encoded.data), HexOf(Hex(c.written)));
        // Compared with the image itself and not with Cleared of it: these records set all their
        // pixels, and decoded colours have low nibbles of 0. A record that left white pixels would
        // fail here.
        EXPECT_EQ(DecodeFrame(encoded.header, encoded.data), image);
    }
}

// ---------------------------------------------------------------------------------------------
// Whole files' frames in parts

TEST(FrameBatchTest, EveryPartRunsOnceAndTheFirstErrorComesBack) {
    for (const std::size_t parts : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
        SCOPED_TRACE(parts);
        // The count 101 is not divisible by 2 or 5, so the parts differ in size and a lost or
        // doubled item at a border would show. Plain ints will do, as no two parts may share an
        // index.
        std::vector<int> seen(101, 0);
        morvane::ForEachPart(seen.size(), parts,
                             [&](std::size_t, std::size_t first, std::size_t last) {
                                 for (std::size_t i = first; i < last; ++i) {
                                     ++seen[i];
                                 }
                             });
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 101);
        // Part 0 succeeds and the later parts fail. The error that comes back must be that of the
        // lowest failing part, "part 1", whichever thread threw first. With a single part nothing
        // would throw, so that case is left out below.
        const auto failing = [](std::size_t part, std::size_t, std::size_t) {
            if (part > 0) {
                throw std::runtime_error("part " + std::to_string(part));
            }
        };
        if (parts > 1) {
            try {
                morvane::ForEachPart(10, parts, failing);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "part 1");
            }
        }
    }
    EXPECT_EQ(morvane::PartsFor(10000, 100), 1u); // too little work for a thread
    // One item cannot be divided, however much work it stands for.
    EXPECT_EQ(morvane::PartsFor(1, 100'000'000), 1u);
}

TEST(FrameBatchTest, WorkersRunNestedWorkWithAnyNumberOfThreads) {
    // Work started from inside work, more of it than there are threads (none at all too): each
    // item runs once, nothing waits forever, and errors come back to the one who waits.
    for (const std::size_t threads : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(threads);
        morvane::TWorkers workers(threads);
        // Atomic because the items can run on different threads, and a counter hit twice must read
        // 2 instead of losing an increment. Eight jobs with 50 items each have their own slots.
        std::vector<std::atomic<int>> seen(8 * 50);
        std::vector<morvane::TWorkers::TTicket> tickets;
        for (std::size_t job = 0; job < 8; ++job) {
            // `job` is captured by value, since the job may run after the loop has moved on.
            // `workers` and `seen` can be captured by reference because all tickets are waited for
            // before either goes away.
            tickets.push_back(workers.Start([&workers, &seen, job] {
                std::vector<morvane::TWorkers::TTicket> inner;
                for (std::size_t i = 0; i < 50; ++i) {
                    inner.push_back(workers.Start([&seen, job, i] { ++seen[job * 50 + i]; }));
                }
                // This wait happens inside a job. With one thread the job may be holding that very
                // thread, and with none there is no worker to serve it, so Wait must let the inner
                // items run instead of merely sleeping until someone else does them.
                for (const morvane::TWorkers::TTicket& ticket : inner) {
                    workers.Wait(ticket);
                }
            }));
        }
        for (const morvane::TWorkers::TTicket& ticket : tickets) {
            workers.Wait(ticket);
        }
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const auto& n) { return n == 1; }));

        const morvane::TWorkers::TTicket failing =
            workers.Start([] { throw std::runtime_error("failed"); });
        // Wait passes on the exception of the work, while Finish on the same ticket afterwards
        // must not throw, so it can serve in places where an exception is unwelcome. The ticket
        // must stay usable after the failed wait.
        EXPECT_THROW(workers.Wait(failing), std::runtime_error);
        EXPECT_NO_THROW(workers.Finish(failing));
    }
}

TEST(FrameBatchTest, SameRecordsAndFramesAsOneFrameAtATime) {
    // Enough pixels for several threads; frame 50 has no two equal neighbours, so its compressed
    // data is too long for a header and it is refused, as is every raw 255 x 255 frame.
    std::mt19937 random(11);
    std::vector<TFrameImage> frames;
    for (int n = 0; n < 72; ++n) {
        // The alternating frame needs 130050 + 513 = 130563 bytes compressed, about twice the
        // limit. The others consist of long runs and fit, so frame 50 is the first to be refused.
        frames.push_back(n == 50 ? ImageOfLetters(255, 255, Alternating(255 * 255))
                                 : RandomImage(random, 255, 255, 99));
    }
    // Checks the premise of the test: with one part the frames would be encoded one after the
    // other, and the joining of parts would not be tested.
    ASSERT_GT(morvane::PartsFor(frames.size(), frames.size() * 255 * 255), 1u);
    Bytes ours = Hex("50 43 41");
    const auto refused = morvane::pca::AppendFrameRecords(frames, true, ours);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->index, 50u);
    // The header of the refused frame reports the full length that did not fit, not a value cut to
    // two bytes.
    EXPECT_EQ(refused->header.dataLength, MaxEncodedLength(255 * 255, true));
    Bytes expected = Hex("50 43 41");
    // The frames before the refused one are expected, in order and byte for byte. Frames 51 to 71
    // must be absent although they would fit, since the records have to be an unbroken beginning
    // of the list.
    for (std::size_t n = 0; n < 50; ++n) {
        const TEncoded encoded = Encode(frames[n], true);
        expected = Concat({expected, StoreHeader(encoded.header), encoded.data});
    }
    // Compared inside EXPECT_TRUE so that a failure does not print two long byte vectors.
    EXPECT_TRUE(ours == expected);

    const std::vector<TFrameImage> decoded = morvane::pca::DecodeFrames(ours);
    ASSERT_EQ(decoded.size(), 50u);
    for (std::size_t n = 0; n < decoded.size(); ++n) {
        ASSERT_EQ(decoded[n], Cleared(frames[n])) << "frame " << n;
    }

    Bytes raw;
    const auto refusedRaw = morvane::pca::AppendFrameRecords(frames, false, raw);
    ASSERT_TRUE(refusedRaw.has_value());
    EXPECT_EQ(refusedRaw->index, 0u);
    // The very first frame is too long when raw, so nothing may have been appended, not even its
    // header.
    EXPECT_TRUE(raw.empty());
}

TEST(FrameBatchTest, FramesOfOneBlockOutliveTheirFellows) {
    // The decoded frames share one block of pixels: a copy, a moved frame and a frame written
    // over must each stay valid once the others are gone.
    std::mt19937 random(5);
    std::vector<TFrameImage> frames;
    for (int n = 0; n < 4; ++n) {
        frames.push_back(RandomImage(random, 30, 20, 60));
    }
    Bytes file = Hex("50 43 41");
    ASSERT_FALSE(morvane::pca::AppendFrameRecords(frames, true, file).has_value());
    std::vector<TFrameImage> decoded = morvane::pca::DecodeFrames(file);
    ASSERT_EQ(decoded.size(), 4u);
    TFrameImage copy = decoded[0];
    TFrameImage moved = std::move(decoded[1]);
    // Replaces the third frame by the picture of the first, so `kept` below must show frame 0 and
    // no longer frame 2.
    decoded[2] = copy;
    TFrameImage kept = std::move(decoded[2]);
    // Destroys the frames left in the vector before anything is compared. The checks then read
    // pixels whose original holders are gone; done the other way round, they could not show a
    // lifetime error.
    decoded.clear();
    EXPECT_EQ(copy, Cleared(frames[0]));
    EXPECT_EQ(moved, Cleared(frames[1]));
    EXPECT_EQ(kept, Cleared(frames[0]));
    // Assigning over a frame that had survived the others must release its old pixels and take the
    // new ones without harm to `copy`.
    moved = copy;
    EXPECT_EQ(moved, Cleared(frames[0]));
}

// ---------------------------------------------------------------------------------------------
// Walking the records of a file

TEST(WalkFrameRecordsTest, FindsRecordsByTheirDataLength) {
    struct Expected {
        // Position of the record's header, counted from the start of the file.
        std::size_t offset;
        TFrameHeader header;
        // False if the header is whole but its data runs past the end of the file. A header that
        // is itself cut off gives no record at all.
        bool complete;
    };
    struct Case {
        std::string_view name;
        Bytes file;
        std::vector<Expected> records;
    };
    Bytes longRecord = Hex("0D 0A 87 00 00 00 01 06");
    // The data is all zero bytes, since the walk goes by the length and does not decode. The
    // length 01 06 is 262; read with its bytes swapped it would lead far past the end.
    longRecord.resize(kHeaderSize + 262, 0x00);
    // The first record is at 3 and the next one at offset + 8 + L: 3 + 8 + 3 = 14, or 3 + 8 + 262
    // = 273. With L = 0 it is just eight bytes on, even for a raw frame whose pixels would need
    // data, so decoding and walking can take different views of the same bytes.
    const Case cases[] = {
        {"empty file", {}, {}},
        {"two bytes", Hex("50 43"), {}},
        {"magic only", Hex("50 43 41"), {}},
        {"two frames",
         Hex("50 43 41, 02 01 87 00 00 00 00 03, 02 21 0F, 01 01 07 00 00 00 00 02, 00 0F"),
         {{3, {2, 1, 0x87, 3}, true}, {14, {1, 1, 0x07, 2}, true}}},
        {"magic not compared",
         Hex("00 00 00, 03 01 87 00 00 00 00 06, 02 00 FF FF 0F F0"),
         {{3, {3, 1, 0x87, 6}, true}}},
        {"data length 0, next record 8 bytes on",
         Hex("50 43 41, 02 02 87 00 00 00 00 00, 01 01 07 00 00 00 00 02, 00 F0"),
         {{3, {2, 2, 0x87, 0}, true}, {11, {1, 1, 0x07, 2}, true}}},
        {"raw record located by L, not by 2WH",
         Hex("50 43 41, 02 01 07 00 00 00 00 00, 01 01 07 00 00 00 00 02, 00 F0"),
         {{3, {2, 1, 0x07, 0}, true}, {11, {1, 1, 0x07, 2}, true}}},
        {"header cut off ends the walk",
         Hex("50 43 41, 01 01 07 00 00 00 00 02, 00 F0, 01 01 07 00 00 00 00"),
         {{3, {1, 1, 0x07, 2}, true}}},
        {"data cut off",
         Hex("50 43 41, 02 01 07 00 00 00 00 04, 00 F0"),
         {{3, {2, 1, 0x07, 4}, false}}},
        {"data length high byte first",
         Concat({Hex("50 43 41"), longRecord, Hex("00 00 07 00 00 00 00 00")}),
         {{3, {13, 10, 0x87, 262}, true}, {273, {0, 0, 0x07, 0}, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<morvane::pca::TFrameRecord> records =
            morvane::pca::WalkFrameRecords(c.file);
        // The lists are read in step below, so a different count must end the test before an index
        // goes out of range.
        ASSERT_EQ(records.size(), c.records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(records[i].offset, c.records[i].offset);
            EXPECT_EQ(records[i].header, c.records[i].header);
            EXPECT_EQ(records[i].complete, c.records[i].complete);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Checking a whole file

Bytes FileOf(const std::vector<TEncoded>& frames) {
    Bytes file = Hex("50 43 41");
    for (const TEncoded& frame : frames) {
        // Throws for a frame too long for its header, so the images passed in must be small
        // enough; the ones used here are.
        const Bytes header = StoreHeader(frame.header);
        file.insert(file.end(), header.begin(), header.end());
        file.insert(file.end(), frame.data.begin(), frame.data.end());
    }
    return file;
}

TEST(CheckFileTest, WellFormedFilesHaveNoProblem) {
    struct Case {
        std::string name;
        Bytes file;
    };
    std::mt19937 random(7);
    // Well formed means that the runs cover the frame exactly and end exactly at L, not that they
    // look like the writer's. In the third file runs of 1, 1 and 2 pixels fill a 4 x 1 frame with
    // 3 + 3 + 5 = 11 bytes, the length 0B. In the fourth, the bytes 00 and 80 set nothing but
    // count towards L.
    std::vector<Case> cases = {
        {"magic only", Hex("50 43 41")},
        {"two frames",
         Hex("50 43 41, 02 01 87 00 00 00 00 03, 02 21 0F, 01 01 07 00 00 00 00 02, 00 0F")},
        {"repeat runs of one and split literal runs",
         Hex("50 43 41, 04 01 87 00 00 00 00 0B, 01 00 FF FF 00 FF FE 0F F0 00 FF")},
        {"empty count bytes inside the runs",
         Hex("50 43 41, 02 01 87 00 00 00 00 05, 00 02 00 FF 80")},
        {"writer's files", FileOf({Encode(RandomImage(random, 40, 30, 60), true),
                                   Encode(RandomImage(random, 255, 2, 95), true),
                                   Encode(RandomImage(random, 17, 3, 0), false)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problems = morvane::pca::CheckFile(c.file);
        // The message calls front(), which needs a problem to be there. That holds, because the
        // streamed part is evaluated when the check fails, and then the list is not empty.
        EXPECT_TRUE(problems.empty()) << problems.front().frameNumber << " at "
                                      << problems.front().offset << ": " << problems.front().text;
    }
}

TEST(CheckFileTest, EachBrokenRuleIsReportedWhereItIs) {
    struct Case {
        std::string_view name;
        Bytes file;
        // Frames are numbered from 1; 0 stands for the file as a whole.
        std::vector<int> frameNumbers; // any of these
        // any of these: a problem with the runs may be placed at the record or at its data
        std::vector<std::size_t> offsets;
    };
    // The offsets follow from the layout: 3 is the first header, 11 its data, 14 a second record
    // after three data bytes, and 17 the end of a record with six. Where the runs are wrong, the
    // count decides: 03 covers three of four pixels, 7F covers 127 in a frame of four. In the case
    // that reaches past L, FE needs five bytes while L is 3, so the second word would come from
    // the next header.
    const Case cases[] = {
        {"no room for the magic", Hex("50 43"), {0}, {0, 2}},
        {"other magic", Hex("41 42 43, 03 01 87 00 00 00 00 06, 02 00 FF FF 0F F0"), {0}, {0}},
        {"frame of 0 x 0", Hex("50 43 41, 00 00 87 00 00 00 00 00"), {1}, {3}},
        {"raw frame of width 0", Hex("50 43 41, 00 05 07 00 00 00 00 00"), {1}, {3}},
        {"frame of height 0 after a whole one",
         Hex("50 43 41, 02 01 87 00 00 00 00 03, 02 21 0F, 05 00 87 00 00 00 00 00"),
         {2},
         {14}},
        {"header cut off after the last record",
         Hex("50 43 41, 03 01 87 00 00 00 00 06, 02 00 FF FF 0F F0, 01 01 07"),
         {0, 2},
         {17}},
        {"one byte after the last record",
         Hex("50 43 41, 03 01 87 00 00 00 00 06, 02 00 FF FF 0F F0, 00"),
         {0, 2},
         {17}},
        {"data cut off", Hex("50 43 41, 02 01 07 00 00 00 00 04, 00 F0"), {1}, {3}},
        {"raw data length shorter than 2WH",
         Hex("50 43 41, 02 01 07 00 00 00 00 02, 00 F0"),
         {1},
         {3}},
        {"raw data length longer than 2WH",
         Hex("50 43 41, 02 01 07 00 00 00 00 06, 00 F0 00 F0 00 F0"),
         {1},
         {3}},
        {"runs cover fewer pixels",
         Hex("50 43 41, 04 01 87 00 00 00 00 03, 03 21 0F"),
         {1},
         {3, 11}},
        {"runs cover more pixels",
         Hex("50 43 41, 02 02 87 00 00 00 00 03, 7F 00 01"),
         {1},
         {3, 11}},
        {"compressed L 0 covers no pixel", Hex("50 43 41, 02 01 87 00 00 00 00 00"), {1}, {3, 11}},
        {"pixel in a frame of width 0",
         Hex("50 43 41, 00 01 87 00 00 00 00 03, 02 00 F0"),
         {1},
         {3, 11}},
        {"last run reaches past L into the next record",
         Hex("50 43 41, 02 01 87 00 00 00 00 03, FE 10 00, 20 00 07 00 00 00 00 00"),
         {1},
         {3, 11}},
        {"second frame broken",
         Hex("50 43 41, 02 01 87 00 00 00 00 03, 02 21 0F, 01 01 07 00 00 00 00 04, 00 0F 00 0F"),
         {2},
         {14}},
        {"second frame cut off",
         Hex("50 43 41, 02 01 87 00 00 00 00 03, 02 21 0F, 02 01 87 00 00 00 00 06, 02 00 FF"),
         {2},
         {14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problems = morvane::pca::CheckFile(c.file);
        ASSERT_FALSE(problems.empty());
        // One and the same problem must match in both number and offset; a right number in one and
        // a right offset in another do not count. Further problems are allowed, since one broken
        // rule can lead to several reports.
        const bool found = std::any_of(problems.begin(), problems.end(), [&](const auto& p) {
            return std::find(c.frameNumbers.begin(), c.frameNumbers.end(), p.frameNumber) !=
                       c.frameNumbers.end() &&
                   std::find(c.offsets.begin(), c.offsets.end(), p.offset) != c.offsets.end();
        });
        // Collects all the reported problems for the failure message, so that a mismatch shows
        // what was found instead.
        std::string listed;
        for (const auto& p : problems) {
            listed += "frame " + std::to_string(p.frameNumber) + " at " + std::to_string(p.offset) +
                      ": " + p.text + "\n";
            EXPECT_FALSE(p.text.empty());
        }
        EXPECT_TRUE(found) << listed;
    }
}

} // namespace
