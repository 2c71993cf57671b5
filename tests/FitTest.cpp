// Tests of fitting and colour reduction: geometry of each fit, the scalers' arithmetic, and the
// levels and means that each dither keeps. Frame images only, no files.
#include "image/Fit.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

namespace morvane::picture {
namespace {

constexpr TRgb kRed{255, 0, 0};
constexpr TRgb kBlue{0, 0, 255};
constexpr TRgb kGreen{0, 255, 0};
// These must be the bytes of the 0x123456 that Options sets as background: red 0x12, green 0x34,
// blue 0x56. If the two differ, Letters shows each margin pixel as '?' and the cases with bands
// fail.
constexpr TRgb kGrey{0x12, 0x34, 0x56};

// Sets what the cases vary, size, fit and scaler, plus one fixed background. The other fields,
// Dither among them, keep the defaults of TPictureOptions.
TPictureOptions Options(int width, int height, TFit fit, TScaler scaler = TScaler::Smooth) {
    TPictureOptions options;
    options.Width = width;
    options.Height = height;
    options.Fit = fit;
    options.Scaler = scaler;
    options.Background = 0x123456;
    return options;
}

// Each row's pixels as one letter each: R, B, G red, blue, green; '.' the background.
std::vector<std::string> Letters(const TFrameImage& image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.Height(); ++y) {
        std::string row;
        for (int x = 0; x < image.Width(); ++x) {
            const TRgb p = image.Pixel(x, y);
            // The comparison is exact: a pixel that the smooth scaler blended from two colours
            // matches none of the four and becomes '?', so a case with an unwanted mixture fails
            // with a readable row.
            row += p == kRed ? 'R' : p == kBlue ? 'B' : p == kGreen ? 'G' : p == kGrey ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// A picture whose left half is red and right half blue.
TFrameImage Halves(int width, int height) {
    // The frame starts all red and the columns from width / 2 on are painted over. The division
    // rounds down, so with an odd width the middle column would be blue: width 3 gives one red and
    // two blue columns.
    TFrameImage image(width, height, kRed);
    for (int y = 0; y < height; ++y) {
        for (int x = width / 2; x < width; ++x) {
            image.SetPixel(x, y, kBlue);
        }
    }
    return image;
}

TEST(FitTest, EachFitPlacesThePicture) {
    struct Case {
        std::string_view name;
        TFrameImage picture;
        TPictureOptions options;
        std::vector<std::string> rows;
    };
    // The scale of Contain is the smaller of the two side ratios. For a 1 x 2 picture in 5 x 3 it
    // is min(5 / 1, 3 / 2) = 1.5: the width of 1.5 rounds to 2, and the 3 columns left over split
    // into 1 on the left and 2 on the right. Cover takes the larger ratio and cuts what sticks
    // out.
    const Case cases[] = {
        {"contain a wide picture: bands above and below",
         Halves(4, 2),
         Options(4, 4, TFit::Contain),
         {"....", "RRBB", "RRBB", "...."}},
        {"contain a tall picture: bands left and right",
         TFrameImage(1, 2, kGreen),
         Options(4, 4, TFit::Contain),
         {".GG.", ".GG.", ".GG.", ".GG."}},
        {"contain grows nearest: every pixel doubled",
         Halves(2, 2),
         Options(6, 4, TFit::Contain, TScaler::Nearest),
         {".RRBB.", ".RRBB.", ".RRBB.", ".RRBB."}},
        {"cover a wide picture: left and right cut evenly",
         Halves(8, 2),
         Options(2, 2, TFit::Cover, TScaler::Nearest),
         {"RB", "RB"}},
        {"cover keeps the middle of a tall picture",
         TFrameImage(2, 6, kGreen),
         Options(2, 2, TFit::Cover),
         {"GG", "GG"}},
        {"contain at a scale of 1.5: the width rounded, the odd margin's spare pixel right",
         TFrameImage(1, 2, kGreen),
         Options(5, 3, TFit::Contain, TScaler::Nearest),
         {".GG..", ".GG..", ".GG.."}},
        {"stretch fills the frame",
         Halves(2, 1),
         Options(4, 3, TFit::Stretch, TScaler::Nearest),
         {"RRBB", "RRBB", "RRBB"}},
        {"a picture without pixels: all background",
         TFrameImage(),
         Options(2, 1, TFit::Contain),
         {".."}},
        {"no size: the picture as it is", Halves(2, 1), Options(0, 0, TFit::Cover), {"RB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFrameImage result = FitPicture(c.picture, c.options);
        // Comparing the rows of letters checks the size too: a missing or extra row changes the
        // length of the list, a missing or extra column the length of a string.
        EXPECT_EQ(Letters(result), c.rows);
    }
}

TEST(FitTest, CoverCropsEvenlyAndLosesTheSides) {
    // Columns 0..5 in six colours of red, into a square: the middle two columns survive.
    TFrameImage picture(6, 2);
    for (int x = 0; x < 6; ++x) {
        for (int y = 0; y < 2; ++y) {
            picture.SetPixel(x, y, {static_cast<std::uint8_t>(x * 40), 0, 0});
        }
    }
    const TFrameImage result = FitPicture(picture, Options(2, 2, TFit::Cover, TScaler::Nearest));
    // The height already fits, so Cover scales by max(2 / 6, 2 / 2) = 1 and cuts two columns on
    // each side. Columns 2 and 3 remain, with reds of 2 * 40 = 80 and 3 * 40 = 120.
    EXPECT_EQ(result.Pixel(0, 0).r, 80);
    EXPECT_EQ(result.Pixel(1, 1).r, 120);
}

TEST(FitTest, SmoothAveragesOrInterpolatesAndNearestTakesThePixelUnderEachCentre) {
    struct Case {
        std::string_view name;
        TScaler scaler;
        std::vector<std::uint8_t> in;
        int width;
        std::vector<std::uint8_t> out;
    };
    // Traced for doubling {0, 255}: the four output centres fall at -0.25, 0.25, 0.75 and 1.25 of
    // the input's pixel positions. The outer two are held at the edge pixels, the inner two give
    // 63.75 and 191.25, rounded to 64 and 191. Shrinking averages instead: (0 + 90 + 255) / 3 =
    // 115.
    const Case cases[] = {
        {"halving averages pairs", TScaler::Smooth, {0, 0, 255, 255, 10, 30}, 3, {0, 255, 20}},
        {"a third of a pixel each", TScaler::Smooth, {0, 90, 255}, 1, {115}},
        {"doubling interpolates between centres", TScaler::Smooth, {0, 255}, 4, {0, 64, 191, 255}},
        {"same size copies", TScaler::Smooth, {7, 200, 3}, 3, {7, 200, 3}},
        {"nearest 5 to 3: centres at 0.83, 2.5 and 4.17",
         TScaler::Nearest,
         {0, 40, 80, 120, 160},
         3,
         {0, 80, 160}},
        {"nearest 3 to 5: centres at 0.3, 0.9, 1.5, 2.1 and 2.7",
         TScaler::Nearest,
         {0, 80, 160},
         5,
         {0, 0, 80, 160, 160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One row stretched to one row: the height is the same on both sides, so the expected
        // values show the horizontal arithmetic alone.
        TFrameImage picture(static_cast<int>(c.in.size()), 1);
        for (std::size_t x = 0; x < c.in.size(); ++x) {
            picture.SetPixel(static_cast<int>(x), 0, {c.in[x], c.in[x], c.in[x]});
        }
        const TFrameImage result =
            FitPicture(picture, Options(c.width, 1, TFit::Stretch, c.scaler));
        std::vector<std::uint8_t> reds;
        for (const TRgb& p : test::PixelsOf(result)) {
            reds.push_back(p.r);
        }
        EXPECT_EQ(reds, c.out);
    }
}

TEST(FitTest, NearestMakesNoNewColoursAndSmoothKeepsAFlatColour) {
    // A new seed each run covers more pictures over time; the trace prints it with a failure, so
    // that the same picture can be made again.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    TFrameImage picture(37, 23);
    const TRgb palette[] = {kRed, kBlue, kGreen, {1, 2, 3}, {250, 128, 7}};
    for (int y = 0; y < picture.Height(); ++y) {
        for (int x = 0; x < picture.Width(); ++x) {
            // The 5 is the number of palette entries and has to change with them.
            picture.SetPixel(x, y, palette[random() % 5]);
        }
    }
    // Against 37 x 23 these sizes shrink both sides, grow both, grow one while shrinking the
    // other, and go down to a single pixel.
    for (const auto& [width, height] : {std::pair{11, 7}, {101, 80}, {255, 3}, {1, 1}}) {
        for (const TFit fit : {TFit::Contain, TFit::Cover, TFit::Stretch}) {
            TPictureOptions options = Options(width, height, fit, TScaler::Nearest);
            options.Background = 0x010203; // a colour of the picture
            for (const TRgb& p : test::PixelsOf(FitPicture(picture, options))) {
                EXPECT_TRUE(std::find(std::begin(palette), std::end(palette), p) !=
                            std::end(palette));
            }
            options.Scaler = TScaler::Smooth;
            const TFrameImage flat = FitPicture(TFrameImage(37, 23, {250, 128, 7}), options);
            for (const TRgb& p : test::PixelsOf(flat)) {
                // The two colours allowed are the picture's and the background of the Contain
                // bands. A smooth scaler whose weights did not add up to one, or which mixed the
                // bands into the picture's edge, would give a third.
                const bool kept = p == TRgb{250, 128, 7} || p == TRgb{1, 2, 3};
                EXPECT_TRUE(kept);
            }
        }
    }
}

// The mean of each channel of a frame.
std::tuple<double, double, double> Mean(const TFrameImage& image) {
    double r = 0;
    double g = 0;
    double b = 0;
    for (const TRgb& p : test::PixelsOf(image)) {
        r += p.r;
        g += p.g;
        b += p.b;
    }
    // The image needs at least one pixel, as the sums are divided by this count.
    const auto n = static_cast<double>(image.PixelCount());
    return {r / n, g / n, b / n};
}

TEST(FitTest, DitheringKeepsTheMeanOnSixteenLevels) {
    struct Case {
        std::string_view name;
        TDither dither;
        double tolerance; // of the mean, in channel values
    };
    // Dropping the low four bits loses up to 15, hence 16 for none. Ordered dither is nearly exact
    // because 64 x 48 is a whole number of 4 x 4 blocks: a flat 8 raises 8 of the 16 pixels in
    // each block to 16, which gives a mean of 8 again.
    const Case cases[] = {
        {"none", TDither::None, 16},
        {"ordered", TDither::Ordered, 0.01},
        {"diffusion", TDither::Diffusion, 16},
    };
    const TRgb flats[] = {{8, 100, 200}, {240, 0, 17}, {3, 129, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const TRgb flat : flats) {
            TFrameImage frame(64, 48, flat);
            ReduceColours(frame, c.dither);
            std::set<int> values;
            for (const TRgb& p : test::PixelsOf(frame)) {
                for (const int v : {p.r, p.g, p.b}) {
                    EXPECT_EQ(v % 16, 0);
                    EXPECT_LE(v, 240);
                    values.insert(v);
                }
            }
            const auto [r, g, b] = Mean(frame);
            // A value above the top level cannot keep its mean: it is compared with 240.
            EXPECT_NEAR(r, std::min(240, int{flat.r}), c.tolerance);
            EXPECT_NEAR(g, std::min(240, int{flat.g}), c.tolerance);
            EXPECT_NEAR(b, std::min(240, int{flat.b}), c.tolerance);
            // Without dithering a value is rounded down, not to the nearest level: 200 becomes 192
            // and 129 becomes 128.
            if (c.dither == TDither::None) {
                EXPECT_EQ(frame.Pixel(5, 5), (TRgb{static_cast<std::uint8_t>(flat.r & 0xF0),
                                                   static_cast<std::uint8_t>(flat.g & 0xF0),
                                                   static_cast<std::uint8_t>(flat.b & 0xF0)}));
            }
        }
    }
}

TEST(FitTest, OrderedDitherRaisesPixelsInTheOrderOfTheBayerMatrix) {
    // A flat 16 q + r raises the r pixels of every 4 x 4 block whose thresholds are highest.
    struct Case {
        std::string_view name;
        int remainder;
        std::vector<std::string> raised; // 'X' raised to the next level
    };
    const Case cases[] = {
        {"1 of 16", 1, {"....", "....", "....", "X..."}},
        {"2 of 16", 2, {"....", "..X.", "....", "X..."}},
        {"4 of 16: every other pixel of every other row", 4, {"....", "X.X.", "....", "X.X."}},
        {"8 of 16: a checkerboard", 8, {".X.X", "X.X.", ".X.X", "X.X."}},
        {"12 of 16", 12, {".X.X", "XXXX", ".X.X", "XXXX"}},
        {"15 of 16", 15, {".XXX", "XXXX", "XXXX", "XXXX"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = static_cast<std::uint8_t>(32 + c.remainder);
        // Two blocks each way, so that the check with % 4 also sees the matrix repeat. With
        // remainder 4 the value is 36: 4 pixels of a block go to 48 and 12 stay at 32, and (4 * 48
        // + 12 * 32) / 16 is 36 again.
        TFrameImage frame(8, 8, {value, value, value});
        ReduceColours(frame, TDither::Ordered);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool raised =
                    c.raised[static_cast<std::size_t>(y % 4)][static_cast<std::size_t>(x % 4)] ==
                    'X';
                EXPECT_EQ(frame.Pixel(x, y), (TRgb{static_cast<std::uint8_t>(raised ? 48 : 32),
                                                   static_cast<std::uint8_t>(raised ? 48 : 32),
                                                   static_cast<std::uint8_t>(raised ? 48 : 32)}))
                    << x << ", " << y;
            }
        }
    }
}

TEST(FitTest, DiffusionPassesEachShareOfTheError) {
    // Found so that leaving out any of the four shares (7, 3, 5 and 1 sixteenths) changes a
    // pixel, with every value at least 2.4 from the rounding point between two levels.
    const std::vector<std::uint8_t> in = {34, 248, 153, 140, 20, 230};
    // The last value shows the errors arriving: 230 on its own is nearer to 224 than to 240, and
    // reaches 240 through what the pixels before it hand on.
    const std::vector<std::uint8_t> out = {32, 240, 160, 144, 16, 240};
    TFrameImage frame(3, 2);
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Index i runs along the rows: i = 4 is column 1 of row 1. The values are grey, so the red
        // channel alone is compared below.
        frame.SetPixel(static_cast<int>(i % 3), static_cast<int>(i / 3), {in[i], in[i], in[i]});
    }
    ReduceColours(frame, TDither::Diffusion);
    std::vector<std::uint8_t> reds;
    for (const TRgb& p : test::PixelsOf(frame)) {
        reds.push_back(p.r);
    }
    EXPECT_EQ(reds, out);
}

TEST(FitTest, DiffusionMixesTheTwoNearestLevels) {
    // 8 lies halfway between levels 0 and 16: about half the pixels of each, nothing else.
    TFrameImage frame(32, 32, {8, 8, 8});
    ReduceColours(frame, TDither::Diffusion);
    int high = 0;
    for (const TRgb& p : test::PixelsOf(frame)) {
        // An assertion, not an expectation: with a third level in the frame the count of high
        // pixels would say nothing about the mixture, so the test ends here.
        ASSERT_TRUE(p.r == 0 || p.r == 16);
        high += p.r == 16 ? 1 : 0;
    }
    // Half of 32 x 32 = 1024 pixels is 512. The errors that leave the frame at its edges are lost,
    // so an exact half is not asked.
    EXPECT_NEAR(high, 512, 32);
}

} // namespace
} // namespace morvane::picture
