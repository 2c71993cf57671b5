// Tests of picture reading: every format from its content, GIF compositing and disposal, the
// timeline at --fps, the size limits from the headers and the messages of damaged files. The
// fixtures are made here, with giflib's and libwebp's encoders and QImage.
#include "PictureReads.h"
#include "formats/PictureReader.h"

#include "HostilePictures.h"
#include "PictureFiles.h"
#include "TestBytes.h"
#include "common/Error.h"
#include "common/Messages.h"
#include "formats/FrameSource.h"
#include "image/Bmp.h"
#include "image/Fit.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::picture {
namespace {

using TBytes = std::vector<std::uint8_t>;

// Channel values here are 0 or 240 because a frame keeps the top 4 bits of a channel: 240 is 0xF0
// and comes through the reduction unchanged. With 255 in the fixtures the frames would read back
// 240 and not compare equal.
constexpr TRgb kRed{240, 0, 0};
constexpr TRgb kGreen{0, 240, 0};
constexpr TRgb kBlue{0, 0, 240};
constexpr TRgb kBlack{0, 0, 0};
constexpr TRgb kPaper{240, 240, 240}; // the default background FFFFFF, reduced
// The order matters: GIF fixtures use the positions as colour indices (0 red, 1 green, 2 blue, 3
// black), and the timeline test searches this list to turn a pixel back into the number of its
// input frame.
const std::vector<TRgb> kColours{kRed, kGreen, kBlue, kBlack};

// A reference to the name that Frames and ReadError pass to the reader, so the expected messages
// below cannot drift from the name the files are read under.
const std::string& kName = test::kPictureName;
using test::Frames;
using test::ReadError;

// Makes a frame one row high. `indices` needs one entry for each of the `width` pixels, and `left
// + width` should stay inside the canvas. Tests that need taller frames set `top` and `height` on
// the result, with indices for all the rows.
test::TGifFrame Frame(int left, int width, std::vector<std::uint8_t> indices, int disposal = 0,
                      int transparent = NO_TRANSPARENT_COLOR) {
    test::TGifFrame frame;
    frame.left = left;
    frame.width = width;
    frame.height = 1;
    frame.indices = std::move(indices);
    frame.disposal = disposal;
    frame.transparent = transparent;
    // Centiseconds, so 10 shows the frame for 100 ms. Tests of the timeline overwrite it.
    frame.delayCentiseconds = 10;
    return frame;
}

// A disposal is carried out when the next frame is drawn, not when its own frame is shown. So the
// second frame looks the same in each row of the table, and the outcome must be read from the
// third one.
TEST(PictureTest, GifFramesAreCompositedWithEachDisposal) {
    // Frame 1 paints the 3 x 1 canvas red, frame 2 paints two blue pixels and is disposed of as
    // the row says, frame 3 paints the last pixel green: the third frame shows the disposal.
    struct Case {
        std::string_view name;
        int disposal;
        std::vector<TRgb> third;
    };
    // Frame 3 covers column 2 alone, which leaves columns 0 and 1 to tell the disposals apart:
    // blue when frame 2 is kept, the background when it is cleared, and frame 1's red when the
    // earlier canvas comes back. Column 2 is green in every row.
    const Case cases[] = {
        {"unspecified keeps the frame", DISPOSAL_UNSPECIFIED, {kBlue, kBlue, kGreen}},
        {"do not dispose keeps the frame", DISPOSE_DO_NOT, {kBlue, kBlue, kGreen}},
        {"restore to background clears to transparent",
         DISPOSE_BACKGROUND,
         {kPaper, kPaper, kGreen}},
        {"restore to previous brings back frame 1", DISPOSE_PREVIOUS, {kRed, kRed, kGreen}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TBytes gif = test::MakeGif(
            3, 1, kColours,
            {Frame(0, 3, {0, 0, 0}), Frame(0, 2, {2, 2}, c.disposal), Frame(2, 1, {1})});
        // Default options ask for no size and no fps, so frames come at the canvas's own 3 x 1,
        // one for each frame of the file.
        const std::vector<TFrameImage> frames = Frames(gif);
        ASSERT_EQ(frames.size(), 3U);
        EXPECT_EQ(test::PixelsOf(frames[0]), (std::vector<TRgb>{kRed, kRed, kRed}));
        // Frame 2 covers columns 0 and 1, and column 2 still shows frame 1's red.
        EXPECT_EQ(test::PixelsOf(frames[1]), (std::vector<TRgb>{kBlue, kBlue, kRed}));
        EXPECT_EQ(test::PixelsOf(frames[2]), c.third);
    }
}

// The callback at the end tells how far the reader has finished with the input. Overwriting
// everything before that offset shows whether it is true: a later look back would meet 0xAA bytes
// and change the frames or make the read fail. The frame disposed of with DISPOSE_PREVIOUS is
// there because restoring is a case that could tempt a reader to look back.
TEST(PictureTest, GifReaderLooksNoFurtherBackThanItReports) {
    // Bytes the reader says it is done with are overwritten as it goes: the frames must come out
    // as from the untouched file, and the reports must climb to the end of the file.
    const TBytes gif = test::MakeGif(
        3, 1, kColours,
        {Frame(0, 3, {0, 0, 0}), Frame(0, 2, {2, 2}, DISPOSE_PREVIOUS), Frame(2, 1, {1})});
    // A separate copy to overwrite, since `gif` is read again below for the expected frames. Its
    // size must not change during the read, as a reallocation would move the bytes under the
    // reader.
    TBytes scribbled = gif;
    std::vector<std::size_t> offsets;
    std::vector<std::vector<TRgb>> frames;
    TMemoryBudget budget;
    ReadPictureFrames(
        scribbled, kName, {},
        [&frames](TFrameImage&& frame) {
            // Pixels are taken out at once, as the frame belongs to the callback and goes when it
            // returns.
            frames.push_back(test::PixelsOf(frame));
            return true;
        },
        budget,
        [&](std::size_t offset) {
            // Checked before the fill, which would otherwise write past the end of the vector. A
            // failed ASSERT leaves just this lambda, which is possible because it returns nothing;
            // the reading goes on.
            ASSERT_LE(offset, scribbled.size());
            // Fills from the start of the file each time, not from the last report, so a report
            // that went backwards would do no harm here; the order of the reports is checked after
            // the read.
            std::fill_n(scribbled.begin(), offset, std::uint8_t{0xAA});
            offsets.push_back(offset);
        });
    std::vector<std::vector<TRgb>> expected;
    for (const TFrameImage& frame : Frames(gif)) {
        expected.push_back(test::PixelsOf(frame));
    }
    EXPECT_EQ(frames, expected);
    ASSERT_FALSE(offsets.empty());
    // Equal neighbours pass as sorted, so the reader may report the same offset twice. The last
    // report must be the full size, trailer included.
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
    EXPECT_EQ(offsets.back(), gif.size());
}

// The animated WebP of opaque patches placed on a width x height canvas by libwebp's muxer.
struct TWebpPatch {
    // WebP stores frame offsets halved, so `left` and `top` must be even; the patches used below
    // keep to that.
    int left, top, width, height;
    TRgb colour;
    bool disposed;
};
// Encodes each patch as a lossless picture of its own and lets the muxer place it on the canvas.
// The return codes are not checked, so a patch that breaks the muxer's rules would show up later,
// as a wrong frame count or a file that does not read.
TBytes MakeWebpOfPatches(int width, int height, const std::vector<TWebpPatch>& patches) {
    WebPMux* mux = WebPMuxNew();
    WebPMuxSetCanvasSize(mux, width, height);
    // The background colour with all its bits set, which is opaque white, and a loop count of 0,
    // which in WebP means to repeat without end.
    const WebPMuxAnimParams loop{0xFFFFFFFF, 0};
    WebPMuxSetAnimationParams(mux, &loop);
    for (const TWebpPatch& p : patches) {
        std::vector<std::uint8_t> rgba;
        for (int i = 0; i < p.width * p.height; ++i) {
            // Alpha 255 throughout: the patches are opaque, so what shows depends on placing and
            // disposal alone.
            rgba.insert(rgba.end(), {p.colour.r, p.colour.g, p.colour.b, 255});
        }
        std::uint8_t* encoded = nullptr;
        const std::size_t size =
            WebPEncodeLosslessRGBA(rgba.data(), p.width, p.height, p.width * 4, &encoded);
        // Value-initialised, so the fields not set below are zero.
        WebPMuxFrameInfo frame{};
        frame.bitstream = {encoded, size};
        frame.x_offset = p.left;
        frame.y_offset = p.top;
        frame.duration = 100;
        frame.id = WEBP_CHUNK_ANMF;
        frame.dispose_method = p.disposed ? WEBP_MUX_DISPOSE_BACKGROUND : WEBP_MUX_DISPOSE_NONE;
        // Without blending the patch replaces the pixels under it. As the patches are opaque,
        // blending would give the same picture.
        frame.blend_method = WEBP_MUX_NO_BLEND;
        // The last argument makes the muxer copy the bitstream, which is why the encoder's buffer
        // can be freed on the next line.
        WebPMuxPushFrame(mux, &frame, 1);
        WebPFree(encoded);
    }
    WebPData data;
    WebPDataInit(&data);
    WebPMuxAssemble(mux, &data);
    // The assembled file lives in memory that WebPDataClear frees, so it has to be copied out
    // first.
    TBytes bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPMuxDelete(mux);
    return bytes;
}

// Checks the shortcut of fitting again just the changed part of a large canvas. The expected
// frames take the slow way: a full model of each canvas, fitted from scratch and then reduced. The
// same patches go through GIF and WebP, with three sets of options, so a changed area that is lost
// or too small shows as a difference.
TEST(PictureTest, BigCanvasesAreRefittedOnlyWhereTheyChanged) {
    // A canvas over the size that is decoded ahead, so each frame is fitted from the decoder's
    // canvas, only where it changed; every frame must equal the whole canvas fitted anew.
    constexpr int kSide = 2100;
    struct TPatch {
        int left, top, width, height, colour, disposal;
    };
    // Each disposal clears a part that the next frame does not touch (WebP has no "previous").
    const TPatch patches[] = {
        {0, 0, kSide, 2, 0, DISPOSE_DO_NOT},      {300, 1000, 60, 60, 2, DISPOSE_BACKGROUND},
        {1400, 300, 60, 60, 1, DISPOSE_PREVIOUS}, {2090, 2090, 10, 10, 3, DISPOSE_DO_NOT},
        {0, 1500, 4, 4, 2, DISPOSE_DO_NOT},
    };
    // Builds the full canvas after each patch. `keepsPrevious` chooses between the formats: with
    // true, a DISPOSE_PREVIOUS patch is taken away again before the next one; with false it stays,
    // as the WebP file is written with no disposal for it. From the fourth canvas on, the GIF
    // model therefore lacks the green patch and the WebP model has it.
    const auto canvasesOf = [&patches](bool keepsPrevious) {
        std::vector<TFrameImage> canvases;
        // Pixels that no patch covers stay as the new image has them, so the comparison needs that
        // to be the default background, the same white that cleared patches are painted with.
        TFrameImage canvas(kSide, kSide);
        std::optional<TFrameImage> restore;
        const auto paint = [&canvas](const TPatch& p, TRgb colour) {
            for (int y = p.top; y < p.top + p.height; ++y) {
                for (int x = p.left; x < p.left + p.width; ++x) {
                    canvas.SetPixel(x, y, colour);
                }
            }
        };
        for (std::size_t i = 0; i < std::size(patches); ++i) {
            const TPatch& p = patches[i];
            // What the patch before asks for is done here, at the start of the next round, so the
            // canvas stored for a patch still shows that patch.
            if (i > 0 && patches[i - 1].disposal == DISPOSE_BACKGROUND) {
                paint(patches[i - 1], kWhite);
            } else if (restore) {
                canvas = *restore;
            }
            // Cleared once used. Otherwise the old canvas would come back again on the next round
            // and wipe out patches drawn since.
            restore.reset();
            if (keepsPrevious && p.disposal == DISPOSE_PREVIOUS) {
                // The copy must be taken after the earlier patch's disposal and before this one is
                // painted; it is the state to go back to.
                restore = canvas;
            }
            paint(p, kColours[static_cast<std::size_t>(p.colour)]);
            canvases.push_back(canvas);
        }
        return canvases;
    };
    std::vector<test::TGifFrame> gifFrames;
    std::vector<TWebpPatch> webpFrames;
    for (const TPatch& p : patches) {
        test::TGifFrame frame =
            Frame(p.left, p.width,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(p.width * p.height),
                                            static_cast<std::uint8_t>(p.colour)),
                  p.disposal);
        // Frame() gives one row; the index list made above already holds width x height entries,
        // 4200 for the first patch of 2100 x 2.
        frame.top = p.top;
        frame.height = p.height;
        gifFrames.push_back(frame);
        webpFrames.push_back({p.left, p.top, p.width, p.height,
                              kColours[static_cast<std::size_t>(p.colour)],
                              p.disposal == DISPOSE_BACKGROUND});
    }
    const struct {
        std::string_view name;
        TBytes file;
        std::vector<TFrameImage> canvases;
    } files[] = {
        {"GIF", test::MakeGif(kSide, kSide, kColours, gifFrames), canvasesOf(true)},
        {"WebP", MakeWebpOfPatches(kSide, kSide, webpFrames), canvasesOf(false)},
    };
    for (const auto& file : files) {
        // At 5 fps only frames 0, 2 and 4 are made (each is shown for 100 ms): the parts that
        // frames 1 and 3 changed must be refitted with the next frame made.
        TPictureOptions sampled;
        sampled.Width = 255; // large enough for the 4 x 4 patch to show
        sampled.Height = 255;
        sampled.Fps = 5;
        const std::vector<TFrameImage> made = Frames(file.file, sampled);
        ASSERT_EQ(made.size(), 3U);
        for (std::size_t i = 0; i < made.size(); ++i) {
            SCOPED_TRACE("at 5 fps, frame " + std::to_string(2 * i));
            // Sampled frame i comes from input frame 2 * i: samples lie 200 ms apart and each
            // input frame lasts 100 ms. So made[1] is compared with canvas 2, which also holds
            // what patch 1 left behind.
            TFrameImage expected = FitPicture(file.canvases[2 * i], sampled);
            // Fitting comes before the reduction to 4 bits a channel. The other way round, the
            // scaler would mix colours already cut and give different pixels.
            ReduceColours(expected, sampled.Dither);
            EXPECT_TRUE(made[i] == expected);
        }
        for (const TFit fit : {TFit::Contain, TFit::Cover}) {
            SCOPED_TRACE(file.name);
            TPictureOptions options;
            // A target whose shape differs from the square canvas, so that the two fits part ways:
            // Contain makes the picture 40 x 40 and leaves 20 columns of background, Cover scales
            // it to 60 x 60 and cuts away 20 rows.
            options.Width = 60;
            options.Height = 40;
            options.Fit = fit;
            options.Dither = TDither::Diffusion;
            const std::vector<TFrameImage> read = Frames(file.file, options);
            ASSERT_EQ(read.size(), file.canvases.size());
            for (std::size_t i = 0; i < read.size(); ++i) {
                SCOPED_TRACE(i);
                TFrameImage expected = FitPicture(file.canvases[i], options);
                ReduceColours(expected, options.Dither);
                EXPECT_TRUE(read[i] == expected);
            }
        }
    }
}

TEST(PictureTest, GifTransparencyLocalColoursAndInterlacing) {
    // A partial frame whose transparent index shows the frame below, over a background that the
    // uncovered canvas shows too.
    TPictureOptions onBlue;
    // Written as 0xRRGGBB. Its blue of 0xFF is cut to 0xF0, which is 240, so uncovered pixels
    // compare equal to kBlue.
    onBlue.Background = 0x0000FF;
    const TBytes partial =
        test::MakeGif(4, 1, kColours, {Frame(1, 2, {0, 0}), Frame(0, 3, {1, 3, 2}, 0, 3)});
    const std::vector<TFrameImage> frames = Frames(partial, onBlue);
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(test::PixelsOf(frames[0]), (std::vector<TRgb>{kBlue, kRed, kRed, kBlue}));
    // Frame 2 covers columns 0 to 2 with indices 1, 3 and 2, where 3 is transparent. Column 0
    // turns green, column 1 keeps the red of frame 1, column 2 turns blue, and column 3, which
    // neither frame covers, shows the background.
    EXPECT_EQ(test::PixelsOf(frames[1]), (std::vector<TRgb>{kGreen, kRed, kBlue, kBlue}));

    // A local colour table wins over the global one; no global table at all is fine too.
    test::TGifFrame local = Frame(0, 2, {0, 1});
    // Chosen to differ from the global table at both indices: 0 and 1 mean green and black here
    // but red and green there, so using the wrong table cannot pass.
    local.colours = {kGreen, kBlack};
    for (const auto& global : {kColours, std::vector<TRgb>{}}) {
        const std::vector<TFrameImage> read = Frames(test::MakeGif(2, 1, global, {local}));
        ASSERT_EQ(read.size(), 1U);
        EXPECT_EQ(test::PixelsOf(read[0]), (std::vector<TRgb>{kGreen, kBlack}));
    }

    // Interlaced rows come in four passes and land in their own rows.
    test::TGifFrame tall;
    // Eleven rows are enough to give every pass something to do: interlacing stores rows 0 and 8,
    // then 4, then 2, 6 and 10, then 1, 3, 5, 7 and 9.
    tall.width = 1;
    tall.height = 11;
    // In the order the rows are shown from top to bottom, not the order of the passes. The
    // expected column is built from the same list, so a reader that left the rows as stored would
    // fail from the second row on.
    tall.indices = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2};
    std::vector<TRgb> column;
    for (std::uint8_t i : tall.indices) {
        column.push_back(kColours[i]);
    }
    tall.interlaced = true;
    const std::vector<TFrameImage> interlaced = Frames(test::MakeGif(1, 11, kColours, {tall}));
    ASSERT_EQ(interlaced.size(), 1U);
    EXPECT_EQ(test::PixelsOf(interlaced[0]), column);
}

// A minimum code size of 2 means the first codes take 3 bits, packed from the low bit up. 0x1C
// gives 4 (clear), 3 and the two low bits of 0; 0x0A gives the last bit of that 0 and then 5
// (end). The flag byte 0x80 announces a global table of 2 entries, so index 3 has no colour.
TEST(PictureTest, GifIndicesPastTheColourTableDrawNothing) {
    // Written by hand, as encoders keep indices inside the table: a 2 x 1 frame of indices 3
    // and 0 over a table of 2 colours (red, blue), its LZW codes 2 bits wide (clear 4, 3, 0,
    // end 5).
    const TBytes gif = {'G',  'I', 'F',  '8',  '9', 'a', 2, 0, 1,    0,
                        0x80, 0,   0,    0xFF, 0,   0,   0, 0, 0xFF,    // the colour table
                        0x2C, 0,   0,    0,    0,   2,   0, 1, 0,    0, // the frame
                        2,    2,   0x1C, 0x0A, 0,   ';'};
    TPictureOptions onGreen;
    onGreen.Background = 0x00FF00;
    const std::vector<TFrameImage> frames = Frames(gif, onGreen);
    ASSERT_EQ(frames.size(), 1U);
    // Index 3 leaves its pixel to the background, green cut from 0xFF to 240, and index 0 is the
    // table's red.
    EXPECT_EQ(test::PixelsOf(frames[0]), (std::vector<TRgb>{kGreen, kRed}));
}

TEST(PictureTest, AnEmptyFileIsThePictureWithoutPixels) {
    // As "Replace selected" reads 0 bytes: a frame of 0 x 0, or the background at a size.
    const std::vector<TFrameImage> own = Frames({});
    // An empty file is no error: exactly one frame is given, also when it has no pixels.
    ASSERT_EQ(own.size(), 1U);
    EXPECT_EQ(own[0].PixelCount(), 0U);
    TPictureOptions sized;
    sized.Width = 3;
    sized.Height = 2;
    const std::vector<TFrameImage> fitted = Frames({}, sized);
    ASSERT_EQ(fitted.size(), 1U);
    // All 3 x 2 pixels are background: the default white 0xFF cut to 0xF0 is 240 in each channel.
    EXPECT_EQ(test::PixelsOf(fitted[0]), std::vector<TRgb>(6, kPaper));
}

// The three frames differ in which columns they change, so each canvas shows how many frames were
// drawn. The rule held here is that a frame whose data is complete is given even when what follows
// it cannot be read.
TEST(PictureTest, GifFramesBeforeAMissingTrailerAreKept) {
    // Browsers show every complete frame of a GIF whose trailer is missing or replaced.
    const TBytes gif = test::MakeGif(
        3, 1, kColours, {Frame(0, 3, {1, 1, 1}), Frame(1, 2, {2, 0}), Frame(0, 1, {3})});
    // The body is made by dropping one byte, which takes away the trailer and nothing else only if
    // the file ends with it.
    ASSERT_EQ(gif.back(), ';');
    const TBytes body(gif.begin(), gif.end() - 1);
    const auto with = [&body](std::initializer_list<std::uint8_t> tail) {
        TBytes file = body;
        file.insert(file.end(), tail);
        return file;
    };
    const std::vector<TRgb> first{kGreen, kGreen, kGreen};
    // Frame 2 starts at column 1 and paints blue and red; column 0 keeps the green of frame 1.
    // Frame 3 then paints column 0 black.
    const std::vector<TRgb> second{kGreen, kBlue, kRed};
    const std::vector<TRgb> third{kBlack, kBlue, kRed};
    struct Case {
        std::string_view name;
        TBytes file;
        std::vector<std::vector<TRgb>> frames;
    };
    // In the first five rows all three frames are complete and the damage comes after them. In the
    // last row four bytes are missing, so the cut reaches past the trailer into the third frame,
    // which is then left out while the two before it stay.
    const Case cases[] = {
        {"trailer missing", body, {first, second, third}},
        {"zero padding instead of the trailer",
         with({0, 0, 0, 0, 0, 0, 0, 0}),
         {first, second, third}},
        {"garbage instead of the trailer", with({'j', 'u', 'n', 'k'}), {first, second, third}},
        {"an extension cut short", with({0x21, 0xF9, 0x04}), {first, second, third}},
        {"the last frame cut short", TBytes(gif.begin(), gif.end() - 4), {first, second}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<TRgb>> read;
        for (const TFrameImage& frame : Frames(c.file)) {
            read.push_back(test::PixelsOf(frame));
        }
        EXPECT_EQ(read, c.frames);
    }
}

// The canvases a GIF's frames make, by the tests' own account of disposal and transparency:
// what the reader must give, however it shares the work among threads.
std::vector<TFrameImage> CanvasesOf(int width, int height, const std::vector<TRgb>& global,
                                    const std::vector<test::TGifFrame>& frames) {
    // A plain one-frame-at-a-time model, kept free of the reader's own code for compositing so
    // that both cannot share a mistake. For each frame it first disposes of the one before, then
    // saves the canvas if this frame will need it back, then draws and stores the result. It
    // neither fits nor reduces colours; the test does that to the result.
    std::vector<TFrameImage> canvases;
    TFrameImage canvas(width, height);
    std::optional<TFrameImage> restore;
    // Points into the caller's vector, which is not changed here, so it stays valid from one round
    // to the next. Null means that no frame has been drawn yet.
    const test::TGifFrame* last = nullptr;
    for (const test::TGifFrame& frame : frames) {
        // Just the rectangle of the frame before is cleared, not the whole canvas, and to the
        // white that the tests use as the default background.
        if (last != nullptr && last->disposal == DISPOSE_BACKGROUND) {
            for (int y = last->top; y < last->top + last->height; ++y) {
                for (int x = last->left; x < last->left + last->width; ++x) {
                    canvas.SetPixel(x, y, kWhite);
                }
            }
        } else if (restore) {
            canvas = *restore;
        }
        restore.reset();
        if (frame.disposal == DISPOSE_PREVIOUS) {
            // Taken after the previous frame's disposal and before this frame draws, so that going
            // back removes this frame alone.
            restore = canvas;
        }
        // A frame's own table replaces the global one as a whole; there is no falling back for
        // single indices.
        const std::vector<TRgb>& colours = frame.colours.empty() ? global : frame.colours;
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                const int index = frame.indices[static_cast<std::size_t>(y) *
                                                    static_cast<std::size_t>(frame.width) +
                                                static_cast<std::size_t>(x)];
                // The comparison is made in int because NO_TRANSPARENT_COLOR is -1: no 8-bit index
                // can equal it, so a frame without transparency draws all its pixels.
                if (index != frame.transparent) {
                    canvas.SetPixel(frame.left + x, frame.top + y,
                                    colours[static_cast<std::size_t>(index)]);
                }
            }
        }
        canvases.push_back(canvas);
        // Set after drawing: the next round needs this frame's rectangle and disposal.
        last = &frame;
    }
    return canvases;
}

TEST(PictureTest, GifFramesDecodedAheadAndMadeInParallelComeOutInOrder) {
    // A small canvas of many frames, most of them large enough to be decoded on other threads
    // and made in lanes there, some small enough to be decoded in turn; every disposal,
    // transparency, interlacing and local colours. Each frame must be the canvas so far.
    constexpr int kWidth = 100;
    constexpr int kHeight = 80;
    struct TShape {
        int left, top, width, height;
    };
    // Frames of 8000, 4200, 600 and 5000 pixels in turn, to have large and small ones next to each
    // other. Each fits inside the 100 x 80 canvas, and the first covers it completely.
    const TShape shapes[] = {{0, 0, 100, 80}, {10, 5, 70, 60}, {60, 50, 30, 20}, {0, 20, 100, 50}};
    std::vector<test::TGifFrame> frames;
    for (int i = 0; i < 30; ++i) {
        const TShape& shape = shapes[static_cast<std::size_t>(i) % std::size(shapes)];
        test::TGifFrame frame;
        frame.left = shape.left;
        frame.top = shape.top;
        frame.width = shape.width;
        frame.height = shape.height;
        for (int y = 0; y < shape.height; ++y) {
            for (int x = 0; x < shape.width; ++x) {
                // The frame number is part of the pattern, so two frames of the same shape still
                // differ and frames given in the wrong order are noticed.
                frame.indices.push_back(static_cast<std::uint8_t>((x * 7 + y * 3 + i) % 4));
            }
        }
        // The features repeat after different counts (4 shapes, 5 for disposal, 3 for
        // transparency, 7 for local colours), so they meet in changing combinations over the 30
        // frames. Frame 11, for example, has disposal to background, transparency and a local
        // table at once.
        frame.disposal = (i % 5 == 1) ? DISPOSE_BACKGROUND : (i % 5 == 3) ? DISPOSE_PREVIOUS : 0;
        frame.transparent = i % 3 == 2 ? 3 : NO_TRANSPARENT_COLOR;
        frame.interlaced = i % 4 == 1;
        if (i % 7 == 4) {
            // Each index means another colour here than in the global table: 0 is black and not
            // red, 1 blue and not green, 2 red and not blue, 3 green and not black.
            frame.colours = {kBlack, kBlue, kRed, kGreen};
        }
        frame.delayCentiseconds = 10;
        frames.push_back(frame);
    }
    const TBytes gif = test::MakeGif(kWidth, kHeight, kColours, frames);
    const std::vector<TFrameImage> canvases = CanvasesOf(kWidth, kHeight, kColours, frames);

    const std::vector<TFrameImage> own = Frames(gif);
    ASSERT_EQ(own.size(), canvases.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        SCOPED_TRACE(i);
        TFrameImage expected = canvases[i];
        // The model's canvases hold full 8-bit channels. The white of cleared parts becomes 240 in
        // the reader's frames, so the expected frame needs the same reduction, with the default
        // dither.
        ReduceColours(expected, TPictureOptions{}.Dither);
        EXPECT_TRUE(own[i] == expected);
    }
    TPictureOptions fitted;
    fitted.Width = 37;
    fitted.Height = 23;
    fitted.Fit = TFit::Cover;
    fitted.Dither = TDither::Diffusion;
    TPictureOptions sampled;
    sampled.Width = 50;
    sampled.Height = 50;
    sampled.Fit = TFit::Stretch;
    sampled.Fps = 4; // frames 0, 3, 5, 8, 10, ...: the skipped frames' changes wait for them
    // The first set has Fps 0, where each input frame is given once; the second samples the
    // timeline, where input frames can be left out.
    for (const TPictureOptions& options : {fitted, sampled}) {
        SCOPED_TRACE(options.Fps);
        const std::vector<TFrameImage> read = Frames(gif, options);
        std::size_t shown = 0;
        long long start = 0;
        for (std::size_t i = 0; i < canvases.size(); ++i, start += 100) {
            // The frames that a sampling time k / fps falls in, each as often as it does.
            const auto ticksTo = [&options](long long ms) {
                // The number of sampling times that lie before `ms`, the division rounded up. A
                // time that falls exactly on the border between two frames thus counts for the
                // later one.
                return (ms * options.Fps + 999) / 1000;
            };
            // At 4 fps frame 1 runs from 100 to 200 ms, where ticksTo gives 1 and 1, so it is left
            // out. Frame 2 runs from 200 to 300 ms, where it gives 1 and 2: the sample at 250 ms
            // falls in it once.
            const long long ticks = options.Fps == 0 ? 1 : ticksTo(start + 100) - ticksTo(start);
            TFrameImage expected = FitPicture(canvases[i], options);
            ReduceColours(expected, options.Dither);
            for (long long k = 0; k < ticks; ++k, ++shown) {
                SCOPED_TRACE("frame " + std::to_string(i));
                // Stops the test before an index past the end if the reader gave too few frames.
                // Too many are caught by the comparison of the counts after the loop.
                ASSERT_LT(shown, read.size());
                EXPECT_TRUE(read[shown] == expected);
            }
        }
        EXPECT_EQ(shown, read.size());
    }

    // Cut short inside a frame decoded ahead: the frames before it are kept; inside the first
    // frame, the file is damaged.
    const std::size_t firstEnds =
        test::MakeGif(kWidth, kHeight, kColours, {frames.front()}).size() - 1;
    // The last frame has 70 x 60 pixels, so 100 bytes off the end, the trailer among them, cut
    // into its data and leave the 29 frames before it whole.
    const TBytes cutInLast(gif.begin(), gif.end() - 100);
    EXPECT_EQ(Frames(cutInLast).size(), frames.size() - 1);
    // `firstEnds` is where the first frame's data stops: the size of a file with that frame alone,
    // less its trailer. Half of that lies inside the frame's pixel data, so no frame is complete
    // and the read has to fail with giflib's own text.
    const TBytes cutInFirst(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(firstEnds / 2));
    EXPECT_EQ(ReadError(cutInFirst),
              messages::PictureNotReadable(kName, GifErrorString(D_GIF_ERR_READ_FAILED)));
}

// Talks to the frame source directly, without ReadPictureFrames, because the canvas and the hold
// on it are not visible through the callback. The frames are full, partial and full again, so both
// ways of drawing after a hold are tried.
TEST(PictureTest, AHeldGifCanvasStaysAsItWasWhileLaterFramesDraw) {
    // A frame that covers the canvas becomes it, and can be held while later frames are drawn
    // (a partial one, then another that covers it): what is held must not change.
    constexpr int kWidth = 100;
    constexpr int kHeight = 80;
    const auto plain = [](int left, int top, int width, int height, std::uint8_t index) {
        test::TGifFrame frame;
        frame.left = left;
        frame.top = top;
        frame.width = width;
        frame.height = height;
        frame.indices.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                             index);
        frame.delayCentiseconds = 10;
        return frame;
    };
    const TBytes gif = test::MakeGif(kWidth, kHeight, kColours,
                                     {plain(0, 0, kWidth, kHeight, 0), plain(10, 10, 80, 60, 1),
                                      plain(0, 0, kWidth, kHeight, 2)});
    TMemoryBudget budget;
    // Declared after the bytes and the budget, and so destroyed before them.
    const std::unique_ptr<TFrameSource> source = OpenGif(gif, kName, kWhite, budget);
    // Copies the bytes out, whole strides included. Comparing views alone would show nothing, as
    // two views of one canvas see the same memory.
    const auto pixelsOf = [](const TPixelView& view) {
        return std::vector<std::uint8_t>(
            view.data, view.data + view.stride * static_cast<std::size_t>(view.height));
    };
    TPixelView view;
    TChangedParts changed;
    int delay = 0;
    ASSERT_TRUE(source->NextInPlace(view, changed, delay));
    // The shared pointer stands for the canvas that `view` shows at this moment. While it is kept,
    // the pixels behind it must neither be freed nor drawn on.
    const std::shared_ptr<const void> first = source->HoldCanvas();
    ASSERT_NE(first, nullptr);
    // NextInPlace writes a new view into `view`, so the old pointer and stride have to be kept
    // aside to look at the first canvas again.
    const TPixelView firstView = view;
    const std::vector<std::uint8_t> firstPixels = pixelsOf(view);
    ASSERT_TRUE(source->NextInPlace(view, changed, delay));
    EXPECT_EQ(pixelsOf(firstView), firstPixels);
    EXPECT_NE(pixelsOf(view), firstPixels); // the second frame drew into a copy
    // Unlike the first hold, this one may come back null for the partial frame. The check of the
    // second canvas further down is then left out, since nothing promises that its memory stays as
    // it was.
    const std::shared_ptr<const void> second = source->HoldCanvas();
    const std::vector<std::uint8_t> secondPixels = pixelsOf(view);
    const TPixelView secondView = view;
    ASSERT_TRUE(source->NextInPlace(view, changed, delay));
    // The first canvas is looked at again after the third frame, which covers everything: being
    // held must protect it for more than one step.
    EXPECT_EQ(pixelsOf(firstView), firstPixels);
    if (second != nullptr) {
        EXPECT_EQ(pixelsOf(secondView), secondPixels);
    }
}

// Finds the exact border: with `needs` bytes the whole picture is read, with one byte less it is
// refused. Because the callback claims its frames from the same budget, the reader's extra buffers
// compete with them and have to be given up in time, or the larger limit would fail too.
TEST(PictureTest, GifsPackWithinTheMemoryThatReadingFrameByFrameNeeds) {
    // Frames decoded ahead, spare buffers and lanes take only memory that is left: when the
    // frames kept by the taker need it, they give it back. The limit passes or refuses exactly
    // what reading one frame after another needs: the canvas, one row, the fitting and the
    // frames kept.
    constexpr int kWidth = 100;
    constexpr int kHeight = 80;
    // One operand is widened before the multiplication, so the sums of bytes below are made in 64
    // bits.
    constexpr std::uint64_t kPixels = std::uint64_t{kWidth} * kHeight;
    std::vector<test::TGifFrame> frames;
    for (int i = 0; i < 30; ++i) {
        test::TGifFrame frame;
        frame.width = kWidth;
        frame.height = kHeight;
        for (int p = 0; p < kWidth * kHeight; ++p) {
            frame.indices.push_back(static_cast<std::uint8_t>((p * 5 + i) % 4));
        }
        // Every other frame has transparent pixels, so it draws over the canvas before it and
        // cannot simply replace it.
        frame.transparent = i % 2 == 1 ? 3 : NO_TRANSPARENT_COLOR;
        frame.delayCentiseconds = 10;
        frames.push_back(frame);
    }
    const TBytes gif = test::MakeGif(kWidth, kHeight, kColours, frames);
    TPictureOptions fitted;
    fitted.Width = 37;
    fitted.Height = 23;
    TPictureOptions grown; // made in lanes, whose copies go once the frames kept need them
    grown.Width = 255;
    grown.Height = 255;
    const struct {
        std::string_view name;
        TPictureOptions options;
        std::uint64_t making; // what the frames are made with, beside the canvas and a row
        std::uint64_t frame;  // one frame kept
    } cases[] = {
        {"own size", TPictureOptions{}, kPixels * kBytesPerPixel, kPixels * kBytesPerPixel},
        {"fitted", fitted, TFitter::CacheBytes(kWidth, kHeight, fitted) + 37 * 23 * kBytesPerPixel,
         37 * 23 * kBytesPerPixel},
        {"grown", grown, TFitter::CacheBytes(kWidth, kHeight, grown) + 255 * 255 * kBytesPerPixel,
         255 * 255 * kBytesPerPixel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In order: the canvas at 4 bytes a pixel (32,000), one row of indices (100), what the
        // making of frames takes, and the 30 frames that the callback keeps. A change to what the
        // reader must hold at once has to be matched here.
        const std::uint64_t needs = kPixels * 4 + kWidth + c.making + frames.size() * c.frame;
        for (const std::uint64_t limit : {needs, needs - 1}) {
            TMemoryBudget budget(limit);
            // Declared after the budget, so the claims are given back while the budget still
            // exists.
            std::vector<TMemoryClaim> kept;
            std::string message;
            try {
                ReadPictureFrames(
                    gif, kName, c.options,
                    [&](TFrameImage&& frame) {
                        // Stands for a caller that keeps its frames: the claim takes the frame's
                        // bytes for as long as `kept` lives. It can itself be what throws when the
                        // limit is reached, and the error then passes through the reader.
                        kept.emplace_back(budget, frame.PixelCount() * kBytesPerPixel, kName);
                        return true;
                    },
                    budget);
            } catch (const Error& error) {
                message = error.what();
            }
            if (limit == needs) {
                EXPECT_EQ(message, "");
                EXPECT_EQ(kept.size(), frames.size());
            } else {
                // The message must name the full amount, not just the last piece asked for: spare
                // memory has to be gone by then, so that what is claimed plus the failed request
                // comes to exactly `needs`.
                EXPECT_EQ(message, messages::PictureNeedsTooMuchMemory(kName, needs, limit));
            }
        }
    }
}

TEST(PictureTest, FpsResamplesTheTimeline) {
    struct Case {
        std::string_view name;
        std::vector<int> delaysCentiseconds;
        int fps;
        std::vector<int> frames; // the input frame behind each output frame
    };
    // Each expected list follows from sampling at k * 1000 / fps ms. In the third row the frames
    // cover 0 to 150, 150 to 180 and 180 to 280 ms: samples at 0 and 100 show frame 0, the one at
    // 200 shows frame 2, and frame 1 is never met. In the sixth, 140 ms at 50 fps make 7 samples.
    const Case cases[] = {
        {"one per input frame without fps", {10, 30, 10}, 0, {0, 1, 2}},
        {"100, 300, 100 ms at 10 fps", {10, 30, 10}, 10, {0, 1, 1, 1, 2}},
        {"a frame between two sampling times is left out", {15, 3, 10}, 10, {0, 0, 2}},
        {"delays of 0 show for 100 ms", {0, 0, 0}, 20, {0, 0, 1, 1, 2, 2}},
        {"delays of 10 ms show for 100 ms too", {1, 1, 1}, 20, {0, 0, 1, 1, 2, 2}},
        {"a delay of 20 ms is kept", {2, 2, 10}, 50, {0, 1, 2, 2, 2, 2, 2}},
        {"a single frame stays one frame", {50}, 25, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<test::TGifFrame> input;
        for (std::size_t i = 0; i < c.delaysCentiseconds.size(); ++i) {
            // Input frame i is painted in colour i, which lets a single pixel tell where an output
            // frame came from. This works for up to as many frames as kColours has entries.
            input.push_back(Frame(0, 1, {static_cast<std::uint8_t>(i)}));
            input.back().delayCentiseconds = c.delaysCentiseconds[i];
        }
        TPictureOptions options;
        options.Fps = c.fps;
        const std::vector<TFrameImage> frames =
            Frames(test::MakeGif(1, 1, kColours, input), options);
        std::vector<int> sources;
        for (const TFrameImage& frame : frames) {
            // The reverse of the painting above: the position of the pixel's colour is the frame
            // number. An unexpected colour gives the size of the list, which matches no expected
            // number.
            sources.push_back(static_cast<int>(
                std::find(kColours.begin(), kColours.end(), frame.Pixel(0, 0)) - kColours.begin()));
        }
        EXPECT_EQ(sources, c.frames);
    }
    // 100 s at 100 fps is as many frames as one picture may give; 10 ms more is one too many.
    test::TGifFrame half = Frame(0, 1, {0});
    // Two frames of 50 s at 100 fps are 10,000 samples, exactly the limit, and must still be read.
    // One centisecond more adds a sample at 100,000 ms and so goes over it.
    half.delayCentiseconds = 5000;
    test::TGifFrame more = half;
    more.delayCentiseconds = 5001;
    TPictureOptions hundred;
    hundred.Fps = 100;
    std::size_t count = 0;
    // The frames are counted and not kept. The callback returns true for each, as the count is
    // above 0 once it has been raised.
    ReadPictureFrames(test::MakeGif(1, 1, kColours, {half, half}), kName, hundred,
                      [&count](TFrameImage&&) { return ++count > 0; });
    EXPECT_EQ(count, static_cast<std::size_t>(kMaxFramesPerPicture));
    EXPECT_EQ(ReadError(test::MakeGif(1, 1, kColours, {half, more}), hundred),
              messages::TooManyFrames(kName, kMaxFramesPerPicture));
    // 655 s at 100 fps is more frames than one picture may give.
    test::TGifFrame longest = Frame(0, 1, {0});
    // The largest value of the 16-bit delay field in a GIF.
    longest.delayCentiseconds = 65535;
    TPictureOptions fast;
    fast.Fps = 100;
    EXPECT_EQ(ReadError(test::MakeGif(1, 1, kColours, {longest, longest}), fast),
              messages::TooManyFrames(kName, kMaxFramesPerPicture));
}

// All pixels get the same RGBA value, row by row without padding, so pixel n starts at byte 4 * n;
// the WebP test below changes single pixels that way.
test::TRgbaPicture Flat(int width, int height, std::array<std::uint8_t, 4> rgba) {
    test::TRgbaPicture picture{width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        picture.rgba.insert(picture.rgba.end(), rgba.begin(), rgba.end());
    }
    return picture;
}

TEST(PictureTest, AnimatedWebpFramesAndTimeline) {
    test::TRgbaPicture second = Flat(3, 2, {240, 0, 0, 255});
    // A pixel of the second frame is green, and a transparent one shows the background.
    std::copy_n(std::array<std::uint8_t, 4>{0, 240, 0, 255}.begin(), 4, second.rgba.begin());
    // Bytes 20 to 23 are pixel 5, the last of the 3 x 2 picture.
    std::fill_n(second.rgba.begin() + 20, 4, std::uint8_t{0});
    const TBytes webp = test::MakeWebpAnimation({Flat(3, 2, {0, 0, 240, 255}), second}, {100, 200});
    TPictureOptions options;
    // Black, so that background showing through differs from both the blue of the first frame and
    // the red of the second.
    options.Background = 0x000000;
    const std::vector<TFrameImage> frames = Frames(webp, options);
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(test::PixelsOf(frames[0]), std::vector<TRgb>(6, kBlue));
    // The last pixel is black and not blue: the second frame's clear pixel takes the place of the
    // first frame's pixel, it does not let it show through.
    EXPECT_EQ(test::PixelsOf(frames[1]),
              (std::vector<TRgb>{kGreen, kRed, kRed, kRed, kRed, kBlack}));
    options.Fps = 10;
    // 100 ms and 200 ms at 10 fps: one sample falls in the first frame and two in the second.
    EXPECT_EQ(Frames(webp, options).size(), 3U);
}

// The canvases of libwebp's own animation decoder, over `background`: the reference that the
// reader's compositing must match exactly.
std::vector<TFrameImage> LibwebpCanvases(const TBytes& webp, TRgb background) {
    // Takes over libwebp's finished canvases and adds just the background, at full size and full
    // colour depth. Fitting and reducing are left to the test, which does both the same way as for
    // the other formats.
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    // Alpha is not multiplied into the colours in this mode; CompositeOne is given the plain
    // colour and its alpha.
    options.color_mode = MODE_RGBA;
    const WebPData data{webp.data(), webp.size()};
    // The decoder goes on reading from the caller's bytes, so `webp` must stay unchanged until the
    // decoder is deleted.
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    std::vector<TFrameImage> canvases;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        std::uint8_t* rgba = nullptr;
        int timestamp = 0;
        // The canvas belongs to the decoder and is overwritten by the next call, so it is
        // composited into an image of our own straight away.
        WebPAnimDecoderGetNext(decoder, &rgba, &timestamp);
        TFrameImage canvas(static_cast<int>(info.canvas_width),
                           static_cast<int>(info.canvas_height));
        for (std::size_t p = 0; p < canvas.PixelCount(); ++p) {
            CompositeOne(rgba + p * 4, background, canvas.Data() + p * kBytesPerPixel);
        }
        canvases.push_back(canvas);
    }
    WebPAnimDecoderDelete(decoder);
    return canvases;
}

// An animated WebP of half-transparent RGBA frames placed, blended and disposed of as given.
struct TWebpFrame {
    int left, top; // even, as WebP stores them halved
    test::TRgbaPicture picture;
    bool blend;
    bool disposed;
};
// Like MakeWebpOfPatches, but with alpha in the pixels, a choice of blending for each frame and
// lossy or lossless coding. A frame must fit inside the canvas at its even offsets.
TBytes MakeWebpOfFrames(int width, int height, const std::vector<TWebpFrame>& frames,
                        bool lossless) {
    WebPMux* mux = WebPMuxNew();
    WebPMuxSetCanvasSize(mux, width, height);
    const WebPMuxAnimParams loop{0xFFFFFFFF, 0};
    WebPMuxSetAnimationParams(mux, &loop);
    for (const TWebpFrame& f : frames) {
        std::uint8_t* encoded = nullptr;
        const int stride = f.picture.width * 4;
        // Both encoders allocate the output and give its size; 80 is the quality of the lossy one.
        // Either way the buffer is freed with WebPFree once the muxer has its copy.
        const std::size_t size =
            lossless ? WebPEncodeLosslessRGBA(f.picture.rgba.data(), f.picture.width,
                                              f.picture.height, stride, &encoded)
                     : WebPEncodeRGBA(f.picture.rgba.data(), f.picture.width, f.picture.height,
                                      stride, 80, &encoded);
        WebPMuxFrameInfo frame{};
        frame.bitstream = {encoded, size};
        frame.x_offset = f.left;
        frame.y_offset = f.top;
        frame.duration = 100;
        frame.id = WEBP_CHUNK_ANMF;
        frame.dispose_method = f.disposed ? WEBP_MUX_DISPOSE_BACKGROUND : WEBP_MUX_DISPOSE_NONE;
        frame.blend_method = f.blend ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
        WebPMuxPushFrame(mux, &frame, 1);
        WebPFree(encoded);
    }
    WebPData data;
    WebPDataInit(&data);
    WebPMuxAssemble(mux, &data);
    TBytes bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPMuxDelete(mux);
    return bytes;
}

TEST(PictureTest, WebpFramesAreCompositedAsLibwebpDoes) {
    // Frames of graded alpha over each other: blended and not, cleared and kept, and a frame
    // over the whole canvas after a cleared one (a key frame, drawn without blending).
    constexpr int kWidth = 40;
    constexpr int kHeight = 30;
    // Colours and alpha run across the frame and shift with the seed. Sums over 255 wrap round: at
    // x = 39 with seed 4, red is 234 + 160 = 394, stored as 138. That brings sharp edges between
    // clear and opaque pixels into the alpha as well.
    const auto graded = [](int width, int height, int seed) {
        test::TRgbaPicture picture{width, height, {}};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                picture.rgba.insert(picture.rgba.end(),
                                    {static_cast<std::uint8_t>(x * 6 + seed * 40),
                                     static_cast<std::uint8_t>(y * 8 + seed),
                                     static_cast<std::uint8_t>(seed * 50),
                                     static_cast<std::uint8_t>((x * 9 + y * 5 + seed * 70) % 256)});
            }
        }
        return picture;
    };
    // The third frame replaces pixels and is then cleared; the fourth blends over the cleared area
    // and is cleared too. The fifth covers the whole canvas, and the last blends onto that, so a
    // wrong start from the fifth would carry on into it.
    const std::vector<TWebpFrame> frames{
        {0, 0, graded(kWidth, kHeight, 0), true, false}, {4, 6, graded(20, 14, 1), true, false},
        {10, 2, graded(16, 20, 2), false, true},         {2, 8, graded(24, 12, 3), true, true},
        {0, 0, graded(kWidth, kHeight, 4), true, false}, {12, 12, graded(10, 10, 5), true, false},
    };
    TPictureOptions fitted;
    fitted.Width = 17;
    fitted.Height = 13;
    fitted.Background = 0x3060C0;
    // Lossy files can be compared exactly as well, since the expected canvases are decoded by
    // libwebp from the same bytes, not taken from the source pixels.
    for (const bool lossless : {true, false}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        const TBytes webp = MakeWebpOfFrames(kWidth, kHeight, frames, lossless);
        for (const TPictureOptions& options : {TPictureOptions{}, fitted}) {
            SCOPED_TRACE(options.Width);
            // The background goes in before fitting, as full 8-bit colour. Both sides must use the
            // one from the same options, or each pixel with alpha would differ.
            const std::vector<TFrameImage> canvases =
                LibwebpCanvases(webp, BackgroundColour(options));
            const std::vector<TFrameImage> read = Frames(webp, options);
            ASSERT_EQ(read.size(), canvases.size());
            for (std::size_t i = 0; i < read.size(); ++i) {
                SCOPED_TRACE(i);
                TFrameImage expected = FitPicture(canvases[i], options);
                ReduceColours(expected, options.Dither);
                EXPECT_TRUE(read[i] == expected);
            }
        }
    }
}

TEST(PictureTest, StillFormatsReadTheirPixels) {
    QImage rgb(2, 1, QImage::Format_RGB32);
    rgb.setPixel(0, 0, qRgb(240, 0, 0));
    // 16, 32 and 48 are 0x10, 0x20 and 0x30: different in each channel, so swapped channels are
    // noticed, and untouched by the cut to 4 bits.
    rgb.setPixel(1, 0, qRgb(16, 32, 48));
    const std::vector<TRgb> rgbPixels{kRed, {16, 32, 48}};
    QImage palette(2, 1, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(240, 0, 0), qRgb(16, 32, 48)});
    palette.setPixel(0, 0, 0);
    palette.setPixel(1, 0, 1);
    QImage grey(2, 1, QImage::Format_Grayscale8);
    grey.fill(0);
    grey.setPixel(1, 0, qRgb(160, 160, 160));
    // Half-transparent red over blue: (255 x 128 + 0 x 127) / 255 = 128 red, 127 blue.
    QImage alpha(1, 1, QImage::Format_ARGB32);
    // The composited 128 is 0x80 and stays; 127 is 0x7F and is cut to 0x70, which is 112. Hence
    // the expected pixel of 128, 0, 112.
    alpha.setPixel(0, 0, qRgba(255, 0, 0, 128));
    QImage deep = rgb.convertToFormat(QImage::Format_RGBA64);
    // 0x0FF8 rounds to 8 bits as 0x10 but its top 4 bits are 0; 0xEFFF rounds to 0xF0.
    QImage deepEdges(2, 1, QImage::Format_RGBA64);
    // Shows that 16-bit channels are cut directly and not rounded to 8 bits on the way. 0x0FF8
    // must give 0x00 and 0xEFFF must give 0xE0; rounding first would make them 0x10 and 0xF0. The
    // values 0x1000 and 0xFFFF check the plain cases.
    deepEdges.setPixelColor(0, 0, QColor::fromRgba64(0x0FF8, 0xEFFF, 0x1000, 0xFFFF));
    deepEdges.setPixelColor(1, 0, QColor::fromRgba64(0xFFFF, 0x0FFF, 0xEFF0, 0xFFFF));
    TPictureOptions onBlue;
    onBlue.Background = 0x0000FF;
    TFrameImage bmpPicture(2, 1);
    bmpPicture.SetPixel(0, 0, kRed);
    bmpPicture.SetPixel(1, 0, {16, 32, 48});
    // Called on the spot, so the encoder's buffer is copied and freed here and the constant holds
    // plain bytes. The 8 is the stride: 2 pixels of 4 bytes.
    const TBytes webpStill = [] {
        std::uint8_t* output = nullptr;
        const std::uint8_t rgba[] = {240, 0, 0, 255, 16, 32, 48, 255};
        const std::size_t size = WebPEncodeLosslessRGBA(rgba, 2, 1, 8, &output);
        TBytes bytes(output, output + size);
        WebPFree(output);
        return bytes;
    }();
    struct Case {
        std::string_view name;
        TBytes file;
        TPictureOptions options;
        std::vector<TRgb> pixels;
    };
    const Case cases[] = {
        {"PNG RGB", test::MakeQtPicture(rgb, "PNG"), {}, rgbPixels},
        {"PNG palette", test::MakeQtPicture(palette, "PNG"), {}, rgbPixels},
        {"PNG grey", test::MakeQtPicture(grey, "PNG"), {}, {kBlack, {160, 160, 160}}},
        {"PNG 16-bit", test::MakeQtPicture(deep, "PNG"), {}, rgbPixels},
        {"PNG 16-bit cut to the top 4 bits",
         test::MakeQtPicture(deepEdges, "PNG"),
         {},
         {{0x00, 0xE0, 0x10}, {0xF0, 0x00, 0xE0}}},
        {"PNG alpha over the background",
         test::MakeQtPicture(alpha, "PNG"),
         onBlue,
         {{128, 0, 112}}},
        {"BMP through the BMP reader", WriteBmp(bmpPicture), {}, rgbPixels},
        {"WebP still, lossless", webpStill, {}, rgbPixels},
        {"ICO", test::MakeQtPicture(rgb, "ICO"), {}, rgbPixels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TFrameImage> frames = Frames(c.file, c.options);
        ASSERT_EQ(frames.size(), 1U);
        EXPECT_EQ(test::PixelsOf(frames[0]), c.pixels);
    }
}

// The suite's one picture with alpha in three headers: read alike, over the background asked
// for; the same picture without alpha ignores the background.
TEST(PictureTest, BmpAlphaIsCompositedOverTheBackground) {
    const std::string folder = std::string(MORVANE_TEST_DATA_DIR) + "/bmpsuite/";
    TPictureOptions onBlack;
    onBlack.Background = 0x000000;
    // Anything but exactly one frame comes back as an empty image, so a wrong count shows as a
    // failed comparison instead of a bad access.
    const auto read = [&](const char* path, const TPictureOptions& options) {
        const std::vector<TFrameImage> frames = Frames(test::ReadFileBytes(folder + path), options);
        return frames.size() == 1 ? frames.front() : TFrameImage();
    };
    const TFrameImage onWhite = read("q/rgba32-1.bmp", {});
    // Stops here if the picture was not read as expected. Otherwise the comparisons below could
    // pass on two empty images.
    ASSERT_EQ(onWhite.Width(), 127);
    // The two backgrounds must give different frames, which proves that the picture really has
    // alpha; without that the equalities below would hold for a reader that ignores it.
    EXPECT_NE(read("q/rgba32-1.bmp", onBlack), onWhite);
    for (const char* path : {"q/rgba32abf.bmp", "q/rgba32h56.bmp"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read(path, {}), onWhite);
        EXPECT_EQ(read(path, onBlack), read("q/rgba32-1.bmp", onBlack));
    }
    // The same picture as a PNG with the same alpha composites to the same frame.
    const TBytes bmp = test::ReadFileBytes(folder + "q/rgba32-1.bmp");
    QImage png(127, 64, QImage::Format_RGBA8888);
    const TFrameImage opaque = ReadBmp(bmp); // replacement's reading: the colours alone
    // The header keeps the start of the pixels as a little-endian number at byte 10. The three low
    // bytes are enough for an offset below 16 MiB.
    const auto offset = static_cast<std::uint32_t>(bmp[10] | (bmp[11] << 8) | (bmp[12] << 16));
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 127; ++x) {
            const TRgb c = opaque.Pixel(x, y);
            // Rows are stored from the bottom up, 127 pixels of 4 bytes, with alpha as the fourth
            // byte. The top left pixel (0, 0) is therefore in the last stored row: 63 * 127 * 4 +
            // 3 = 32,007 bytes after the start of the pixels.
            const int alpha = bmp[offset + static_cast<std::size_t>((63 - y) * 127 + x) * 4 + 3];
            png.setPixelColor(x, y, QColor(c.r, c.g, c.b, alpha));
        }
    }
    EXPECT_EQ(Frames(test::MakeQtPicture(png, "PNG")).front(), onWhite);
    // A picture without alpha has nothing for the background to show through, so both readings
    // must be the same.
    const TFrameImage rgb = read("g/rgb32.bmp", {});
    EXPECT_EQ(read("g/rgb32.bmp", onBlack), rgb);
}

// A picture to be fitted is read row by row, never whole: each kind of pixel data (depths,
// run-length codes with deltas and early ends, top-down rows, alpha) fits to the frame that the
// whole picture as read fits to.
TEST(PictureTest, BmpFittedRowByRowMatchesTheWholePicture) {
    const std::string folder = std::string(MORVANE_TEST_DATA_DIR) + "/bmpsuite/";
    TPictureOptions options;
    options.Width = 50;
    options.Height = 30;
    options.Fit = TFit::Cover;
    options.Background = 0x204060;
    for (const char* path : {"g/pal1.bmp", "g/pal4.bmp", "g/pal8topdown.bmp", "g/pal4rle.bmp",
                             "g/pal8rle.bmp", "q/pal8rletrns.bmp", "q/pal4rlecut.bmp",
                             "g/rgb16-565.bmp", "g/rgb24.bmp", "q/rgba32-1.bmp", "g/rgb32.bmp"}) {
        SCOPED_TRACE(path);
        const TBytes file = test::ReadFileBytes(folder + path);
        // The expected frame is made the long way: the whole picture in memory first, then fitted
        // and reduced. The background is handed to both steps, as it is needed for pixels with
        // alpha or without data.
        TFrameImage whole = FitPicture(
            ReadBmpPicture(file, kName, kMaxPicturePixels, BackgroundColour(options)), options);
        ReduceColours(whole, options.Dither);
        const std::vector<TFrameImage> frames = Frames(file, options);
        ASSERT_EQ(frames.size(), 1U);
        EXPECT_EQ(frames[0], whole);
    }
}

// The low byte comes first: 0x1234 in 2 bytes is written as 34 12. `bytes` must not be above 4,
// since shifting a 32-bit value by 32 or more is undefined.
void PutLittleEndian(TBytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// An icon's DIB of `pixels` (one row): a Windows info header of `headerSize` bytes whose height
// counts the AND mask too, 32-bit BGRA pixels when `alpha` is given (else 24-bit), then the AND
// mask with the bits of `masked` set.
TBytes IconDib(std::uint32_t headerSize, const std::vector<TRgb>& pixels,
               const std::vector<std::uint8_t>& alpha, const std::vector<bool>& masked) {
    const auto width = static_cast<std::uint32_t>(pixels.size());
    // Giving alpha values is what chooses 32 bits; they then need one entry for each pixel.
    const std::uint16_t bits = alpha.empty() ? 24 : 32;
    TBytes dib;
    PutLittleEndian(dib, headerSize, 4);
    PutLittleEndian(dib, width, 4);
    PutLittleEndian(dib, 2, 4); // one row of pixels, one of mask
    PutLittleEndian(dib, 1, 2);
    PutLittleEndian(dib, bits, 2);
    // Fills the rest of the header with zeros, which also means no compression. 16 bytes are
    // written before it, so a smaller `headerSize` would cut them off.
    dib.resize(headerSize, 0);
    for (std::size_t x = 0; x < pixels.size(); ++x) {
        // A DIB stores a pixel as blue, green, red.
        dib.insert(dib.end(), {pixels[x].b, pixels[x].g, pixels[x].r});
        if (!alpha.empty()) {
            dib.push_back(alpha[x]);
        }
    }
    // Pads the row to a multiple of 4 bytes, counted from the end of the header: two 24-bit pixels
    // take 6 bytes, and (6 + 3) / 4 * 4 makes that 8.
    dib.resize((dib.size() - headerSize + 3) / 4 * 4 + headerSize, 0);
    std::uint32_t mask = 0;
    for (std::size_t x = 0; x < masked.size(); ++x) {
        // Pixel 0 is the highest bit, so pixel 1 alone gives 0x40000000. One 32-bit word is the
        // whole mask row, which limits these icons to 32 pixels; a list shorter than the row
        // leaves the other pixels unmasked.
        mask |= masked[x] ? 0x80000000U >> x : 0;
    }
    for (int i = 3; i >= 0; --i) {
        dib.push_back(static_cast<std::uint8_t>(mask >> (8 * i))); // the first pixel's bit first
    }
    return dib;
}

// The figures for the directory are kept apart from the picture, so that a test can make them
// disagree with the picture's own header.
struct TIconEntry {
    TBytes picture;
    int width, height, bits; // the directory's figures
    std::uint32_t bytes = 0; // 0: the picture's size
};

TBytes MakeIco(const std::vector<TIconEntry>& entries) {
    TBytes file;
    PutLittleEndian(file, 0, 2);
    PutLittleEndian(file, 1, 2);
    PutLittleEndian(file, static_cast<std::uint32_t>(entries.size()), 2);
    // The pictures start after the 6-byte file header and 16 bytes for each entry, so with two
    // entries the first one is at 38.
    auto offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const TIconEntry& entry : entries) {
        // Width and height are one byte each, followed by the colour count, a reserved byte and
        // the planes as a 16-bit 1.
        file.insert(file.end(), {static_cast<std::uint8_t>(entry.width),
                                 static_cast<std::uint8_t>(entry.height), 0, 0, 1, 0});
        PutLittleEndian(file, static_cast<std::uint32_t>(entry.bits), 2);
        const auto size = static_cast<std::uint32_t>(entry.picture.size());
        PutLittleEndian(file, entry.bytes == 0 ? size : entry.bytes, 4);
        PutLittleEndian(file, offset, 4);
        // Moves on by the real size even when the entry claims another, so a false byte count does
        // not shift the entries after it.
        offset += size;
    }
    for (const TIconEntry& entry : entries) {
        file.insert(file.end(), entry.picture.begin(), entry.picture.end());
    }
    return file;
}

TEST(PictureTest, IcoEntriesAreReadByTheirOwnHeaders) {
    const TBytes redGreen = IconDib(40, {kRed, kGreen}, {}, {});
    QImage rgb(2, 1, QImage::Format_RGB32);
    rgb.setPixel(0, 0, qRgb(240, 0, 0));
    rgb.setPixel(1, 0, qRgb(16, 32, 48));
    struct Case {
        std::string_view name;
        TBytes file;
        std::vector<TRgb> pixels; // one row, over the default white
    };
    // In the row on choosing an entry, the 1 x 1 picture loses by size and the second by its
    // directory figure of 8 bits against 24, which leaves red and green. In the V5 row the first
    // pixel is gone by its alpha of 0 and the third by the mask, although its alpha is 255.
    const Case cases[] = {
        {"24-bit DIB with its AND mask",
         MakeIco({{IconDib(40, {kRed, kGreen}, {}, {false, true}), 2, 1, 24}}),
         {kRed, kPaper}},
        {"32-bit DIB in a V5 header: alpha, and the AND mask",
         MakeIco({{IconDib(124, {kRed, kGreen, kBlue}, {0, 255, 255}, {false, false, true}), 3, 1,
                   32}}),
         {kPaper, kGreen, kPaper}},
        {"32-bit DIB of alpha 0 everywhere: opaque but for the mask",
         MakeIco({{IconDib(40, {kRed, kGreen}, {0, 0}, {true, false}), 2, 1, 32}}),
         {kPaper, kGreen}},
        {"PNG entry", MakeIco({{test::MakeQtPicture(rgb, "PNG"), 2, 1, 32}}), {kRed, {16, 32, 48}}},
        {"the largest entry, then the deepest",
         MakeIco({{IconDib(40, {kBlue}, {}, {}), 1, 1, 24},
                  {IconDib(40, {kGreen, kGreen}, {}, {}), 2, 1, 8},
                  {redGreen, 2, 1, 24}}),
         {kRed, kGreen}},
        {"a directory size and bit count that disagree are hints only",
         MakeIco({{redGreen, 16, 16, 7}}),
         {kRed, kGreen}},
        {"a byte count past the file's end",
         MakeIco({{redGreen, 2, 1, 24, 1 << 20}}),
         {kRed, kGreen}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TFrameImage> frames = Frames(c.file);
        ASSERT_EQ(frames.size(), 1U);
        // The header says 2 rows, as it counts the mask; the picture must come out with 1.
        EXPECT_EQ(frames[0].Height(), 1);
        EXPECT_EQ(test::PixelsOf(frames[0]), c.pixels);
    }
    TBytes outside = MakeIco({{redGreen, 2, 1, 24}});
    // Keeps the file header and the one directory entry and drops the picture it points to. No
    // entry can then be used, which gives the same message as a directory without entries.
    outside.resize(6 + 16); // the entry points past the end
    const std::string noPicture = messages::PictureNotReadable(kName, "the icon holds no picture");
    EXPECT_EQ(ReadError(MakeIco({})), noPicture);
    EXPECT_EQ(ReadError(outside), noPicture);
    // Ten bytes end inside the DIB's header, so here an entry is found and reading it fails, with
    // the stream error as the reason.
    EXPECT_EQ(ReadError(MakeIco({{TBytes(redGreen.begin(), redGreen.begin() + 10), 2, 1, 24}})),
              messages::PictureNotReadable(kName, messages::StreamReadError()));
}

// An APNG written by the test: 8-bit RGBA, each frame's rows filtered with 0 and deflated.
struct TApngFrameRecipe {
    // The rectangle on the canvas; `pixels` needs width * height entries. `dispose` and `blend`
    // are written to the file as they stand, and `delayMs` must fit in 16 bits.
    int x, y, width, height;
    std::vector<std::array<std::uint8_t, 4>> pixels; // RGBA, row by row
    int dispose, blend, delayMs;
};

// PNG numbers have their high byte first: 0x1234 in 2 bytes is written as 12 34.
void PutBigEndian(TBytes& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void PutPngChunk(TBytes& out, const char* type, const TBytes& data) {
    PutBigEndian(out, static_cast<std::uint32_t>(data.size()), 4);
    // An index and not a pointer, since the inserts below can move the vector's memory. The length
    // field counts the data alone, while the CRC covers the type as well, so the sum has to start
    // here.
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBigEndian(out,
                 static_cast<std::uint32_t>(
                     crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt))),
                 4);
}

TBytes Deflated(const TApngFrameRecipe& frame) {
    TBytes raw;
    for (int y = 0; y < frame.height; ++y) {
        // Each row of PNG data begins with its filter type; 0 leaves the bytes as they are.
        raw.push_back(0);
        for (int x = 0; x < frame.width; ++x) {
            const auto& p =
                frame.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) +
                             static_cast<std::size_t>(x)];
            raw.insert(raw.end(), p.begin(), p.end());
        }
    }
    // The largest size that the packed data can have. compress() replaces it with the real size,
    // and the buffer is then cut to that.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    TBytes packed(size);
    compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(size);
    return packed;
}

// `hidden`: a default image (IDAT) shown to readers without APNG support but not part of the
// animation; without it the first frame is the default image.
TBytes MakeApng(int width, int height, const std::vector<TApngFrameRecipe>& frames,
                const std::optional<TApngFrameRecipe>& hidden = std::nullopt) {
    TBytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    TBytes header;
    PutBigEndian(header, static_cast<std::uint32_t>(width), 4);
    PutBigEndian(header, static_cast<std::uint32_t>(height), 4);
    // 8 bits a channel, colour type 6 (RGBA), then the compression, filter and interlace methods,
    // all 0.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    PutPngChunk(file, "IHDR", header);
    TBytes control;
    PutBigEndian(control, static_cast<std::uint32_t>(frames.size()), 4);
    // A play count of 0 repeats the animation without end.
    PutBigEndian(control, 0, 4);
    PutPngChunk(file, "acTL", control);
    // fcTL and fdAT chunks share one running number without gaps, while IDAT has none. Two frames
    // without a hidden image give fcTL 0, IDAT, fcTL 1, fdAT 2.
    std::uint32_t sequence = 0;
    if (hidden) {
        // An IDAT that comes before the first fcTL is not part of the animation; the position
        // alone says so.
        PutPngChunk(file, "IDAT", Deflated(*hidden));
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const TApngFrameRecipe& frame = frames[i];
        TBytes fcTL;
        PutBigEndian(fcTL, sequence++, 4);
        for (int value : {frame.width, frame.height, frame.x, frame.y}) {
            PutBigEndian(fcTL, static_cast<std::uint32_t>(value), 4);
        }
        PutBigEndian(fcTL, static_cast<std::uint32_t>(frame.delayMs), 2);
        // The delay is a fraction of a second, so with 1000 below the line the number above it is
        // in milliseconds.
        PutBigEndian(fcTL, 1000, 2);
        fcTL.push_back(static_cast<std::uint8_t>(frame.dispose));
        fcTL.push_back(static_cast<std::uint8_t>(frame.blend));
        PutPngChunk(file, "fcTL", fcTL);
        // The first frame's pixels go in the IDAT after its fcTL, unless a hidden image has taken
        // that place. Then the first frame needs an fdAT like the others.
        if (i == 0 && !hidden) {
            PutPngChunk(file, "IDAT", Deflated(frame));
            continue;
        }
        TBytes fdAT;
        // The data of an fdAT is the sequence number followed by what an IDAT would hold.
        PutBigEndian(fdAT, sequence++, 4);
        const TBytes data = Deflated(frame);
        fdAT.insert(fdAT.end(), data.begin(), data.end());
        PutPngChunk(file, "fdAT", fdAT);
    }
    PutPngChunk(file, "IEND", {});
    return file;
}

TEST(PictureTest, ApngFramesAreCompositedWithEachDisposeAndBlend) {
    constexpr std::array<std::uint8_t, 4> R{240, 0, 0, 255};
    constexpr std::array<std::uint8_t, 4> G{0, 240, 0, 255};
    constexpr std::array<std::uint8_t, 4> B{0, 0, 240, 255};
    // Clear, but with blue in its colour channels: a reader that forgot the alpha would show blue
    // where red or the background is expected.
    constexpr std::array<std::uint8_t, 4> Clear{0, 0, 240, 0};
    // The values as they stand in the fcTL chunk. Dispose and blend are numbered separately, which
    // is why kNone and kSource are both 0.
    constexpr int kNone = 0, kBackground = 1, kPrevious = 2, kSource = 0, kOver = 1;
    // Each frame after the one before's disposal: kept, cleared, restored.
    const std::vector<TApngFrameRecipe> frames = {
        {0, 0, 2, 1, {R, G}, kNone, kSource, 100},
        {1, 0, 1, 1, {Clear}, kBackground, kSource, 200}, // replaces green with nothing
        {0, 0, 1, 1, {B}, kPrevious, kOver, 5},           // shown for 100 ms, as browsers do
        {0, 0, 1, 1, {Clear}, kNone, kOver, 100},         // over red: changes nothing
    };
    struct Case {
        std::string_view name;
        TBytes file;
        std::vector<std::vector<TRgb>> frames; // over the default white
    };
    // In the first row, frame 2 replaces green by nothing and its disposal leaves that column
    // clear. Frame 3 puts blue over column 0 and is taken back afterwards, so the clear frame 4
    // blends over the red of frame 1 again. In the last row column 2 lies outside a canvas 2 wide,
    // and one still picture is expected.
    const Case cases[] = {
        {"default image first: kept, cleared, blended over, restored",
         MakeApng(2, 1, frames),
         {{kRed, kGreen}, {kRed, kPaper}, {kBlue, kPaper}, {kRed, kPaper}}},
        {"a default image that is no frame is not shown",
         MakeApng(2, 1, {{0, 0, 2, 1, {G, R}, kNone, kSource, 100}},
                  TApngFrameRecipe{0, 0, 2, 1, {B, B}, kNone, kSource, 0}),
         {{kGreen, kRed}}},
        {"a frame outside the canvas: the default image, as browsers show it",
         MakeApng(
             2, 1,
             {{0, 0, 2, 1, {R, G}, kNone, kSource, 100}, {2, 0, 1, 1, {B}, kNone, kSource, 100}}),
         {{kRed, kGreen}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<TRgb>> seen;
        for (const TFrameImage& frame : Frames(c.file)) {
            seen.push_back(test::PixelsOf(frame));
        }
        EXPECT_EQ(seen, c.frames);
    }
    // The timeline: 100 + 200 + 100 + 100 ms at 10 frames a second.
    TPictureOptions timed;
    timed.Fps = 10;
    // 500 ms at 10 fps are 5 samples; the third frame's 5 ms count as 100, otherwise there would
    // be fewer.
    EXPECT_EQ(Frames(MakeApng(2, 1, frames), timed).size(), 5U);
    // Fitted frames follow the canvas as it changes.
    TPictureOptions fitted;
    // The canvas's own size with the Nearest scaler keeps each pixel as it is, so the frames go
    // through the fitting and can still be compared with exact colours.
    fitted.Width = 2;
    fitted.Height = 1;
    fitted.Scaler = TScaler::Nearest;
    const std::vector<TFrameImage> fittedFrames = Frames(MakeApng(2, 1, frames), fitted);
    ASSERT_EQ(fittedFrames.size(), 4U);
    EXPECT_EQ(test::PixelsOf(fittedFrames[2]), (std::vector<TRgb>{kBlue, kPaper}));
    EXPECT_EQ(test::PixelsOf(fittedFrames[3]), (std::vector<TRgb>{kRed, kPaper}));
}

TEST(PictureTest, JpegReadsCloseToItsColour) {
    QImage photo(16, 8, QImage::Format_RGB32);
    photo.fill(qRgb(200, 100, 50));
    const std::vector<TFrameImage> frames = Frames(test::MakeQtPicture(photo, "JPG", 95));
    ASSERT_EQ(frames.size(), 1U);
    ASSERT_EQ(frames[0].Width(), 16);
    ASSERT_EQ(frames[0].Height(), 8);
    for (const TRgb& p : test::PixelsOf(frames[0])) {
        // The cut to 4 bits turns 200, 100 and 50 into 192, 96 and 48. JPEG may move a colour
        // slightly, and a small change can cross into the next level, so a difference of one
        // level, 16, is allowed.
        EXPECT_NEAR(p.r, 192, 16);
        EXPECT_NEAR(p.g, 96, 16);
        EXPECT_NEAR(p.b, 48, 16);
    }
}

TEST(PictureTest, JpegIsTurnedAsItsOrientationTagSays) {
    // Stored 16 x 8, red left and blue right; tagged to be shown turned a quarter clockwise.
    QImage photo(16, 8, QImage::Format_RGB32);
    photo.fill(qRgb(0, 0, 255));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            photo.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(95);
    // The writer notes the turn in the file's orientation tag; the tag is what the reader has to
    // act on.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(photo));
    const std::vector<TFrameImage> frames = Frames(TBytes(bytes.begin(), bytes.end()));
    ASSERT_EQ(frames.size(), 1U);
    // A quarter turn swaps the sides: stored 16 x 8, shown 8 x 16.
    ASSERT_EQ(frames[0].Width(), 8);
    ASSERT_EQ(frames[0].Height(), 16);
    // The stored left column is shown as the top row.
    EXPECT_GT(frames[0].Pixel(4, 2).r, 128);
    // The points lie well inside the halves, rows 0 to 7 red and 8 to 15 blue, since JPEG blurs
    // the border between them. For the same reason the channels are compared with the middle value
    // and not with exact colours.
    EXPECT_LT(frames[0].Pixel(4, 2).b, 128);
    EXPECT_GT(frames[0].Pixel(4, 13).b, 128);
    EXPECT_LT(frames[0].Pixel(4, 13).r, 128);
}

void AppendU32(TBytes& bytes, std::uint32_t value) {
    // From the highest byte down, the order of all numbers in a PNG.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A PNG chunk: length, type, data and the CRC of type and data.
void AppendChunk(TBytes& png, std::string_view type, const TBytes& data) {
    AppendU32(png, static_cast<std::uint32_t>(data.size()));
    // The CRC starts at the type, after the length field.
    const std::size_t start = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    // The PNG checksum worked out bit by bit: it starts with all bits set and is inverted at the
    // end.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = start; i < png.size(); ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k) {
            // 0 - (crc & 1) is all ones when the lowest bit is set and 0 when it is not, so the
            // polynomial is applied exactly when a 1 is shifted out, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    AppendU32(png, crc ^ 0xFFFFFFFF);
}

// A 45-byte PNG that claims a width x height RGBA picture: its header and an empty data chunk.
TBytes PngHeader(std::uint32_t width, std::uint32_t height) {
    TBytes png = test::Hex("89 50 4E 47 0D 0A 1A 0A");
    TBytes header;
    AppendU32(header, width);
    AppendU32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    AppendChunk(png, "IHDR", header);
    // There are no pixels behind the claim, so a message about the size can come from the header
    // alone; a reader that went on to decode would report damaged data instead.
    AppendChunk(png, "IDAT", {});
    return png;
}

// A GIF header claiming a width x height canvas, with no frames.
TBytes GifHeader(int width, int height) {
    TBytes gif{'G', 'I', 'F', '8', '9', 'a'};
    // GIF sizes are 16 bits with the low byte first: 20000 is 0x4E20 and is written as 20 4E.
    for (int v : {width, height}) {
        gif.push_back(static_cast<std::uint8_t>(v & 0xFF));
        gif.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    // No colour table, background index 0, no aspect ratio, and then the trailer straight away.
    gif.insert(gif.end(), {0, 0, 0, ';'});
    return gif;
}

TEST(PictureTest, LimitsAreCheckedFromTheHeaders) {
    TPictureOptions fitted;
    fitted.Width = 101;
    fitted.Height = 80;
    // The canvas is 300 x 20 while its one frame is a single pixel: the limit applies to the
    // canvas, not to the frames in it.
    const TBytes wide = test::MakeGif(300, 20, kColours, {Frame(0, 1, {0})});
    struct Case {
        std::string_view name;
        TBytes file;
        TPictureOptions options;
        std::string message;
    };
    const std::string tooLarge = "Picture " + kName +
                                 " is 300 x 20 pixels; a PCA frame holds at most 255 x 255 (choose "
                                 "a size to fit it)";
    // Two bounds are told apart. Over 255 a side is refused only without a target size, and the
    // message suggests choosing one. Over 16384 is refused with or without a size, and the BMP and
    // PNG rows without one check that this message comes first, since a size would not help.
    const Case cases[] = {
        {"GIF canvas over 16384", GifHeader(20000, 10), fitted,
         messages::PictureTooLargeToRead(kName, 20000, 10, 16384)},
        {"PNG over 16384 in a short file", PngHeader(16385, 16385), fitted,
         messages::PictureTooLargeToRead(kName, 16385, 16385, 16384)},
        {"GIF frame over 255 without a size names the picture", wide, {}, tooLarge},
        {"BMP frame over 255 without a size names the picture",
         WriteBmp(TFrameImage(300, 20)),
         {},
         tooLarge},
        {"PNG frame over 255 without a size",
         PngHeader(256, 1),
         {},
         messages::PictureTooLargeForFrame(kName, 256, 1)},
        {"fitted, the same picture is fine", wide, fitted, ""},
        {"fitted, a BMP past the BMP reader's own bound", test::RleBmp(8192), fitted, ""},
        {"fitted, a BMP over 16384", test::RleBmp(16385), fitted,
         messages::PictureTooLargeToRead(kName, 16385, 16385, 16384)},
        {"a BMP over 16384 without a size: no size would help",
         test::RleBmp(16385),
         {},
         messages::PictureTooLargeToRead(kName, 16385, 16385, 16384)},
        {"a PNG over 16384 without a size",
         PngHeader(16385, 1),
         {},
         messages::PictureTooLargeToRead(kName, 16385, 1, 16384)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadError(c.file, c.options), c.message);
    }
    EXPECT_EQ(Frames(wide, fitted).front().Width(), 101);
    // The BMP reader itself keeps its bound, as replacing a frame reads pictures.
    EXPECT_THROW(
        {
            try {
                // The message is checked inside, then the error is thrown again so that the outer
                // check sees it. The same 8192 x 8192 picture is read without error above when it
                // is fitted.
                ReadBmp(test::RleBmp(8192));
            } catch (const Error& error) {
                EXPECT_EQ(std::string(error.what()), messages::OutOfMemory());
                throw;
            }
        },
        Error);
    // The size alone, as the headers give it.
    const TPictureSize size = ReadPictureSize(PngHeader(16385, 3), kName);
    EXPECT_EQ(size.width, 16385);
    EXPECT_EQ(size.height, 3);
    EXPECT_EQ(ReadPictureSize(WriteBmp(TFrameImage(7, 5)), kName).height, 5);
    EXPECT_EQ(ReadPictureSize(wide, kName).width, 300);
}

TEST(PictureTest, DamagedAndUnknownFilesFailWithTheirName) {
    const TBytes gif =
        test::MakeGif(8, 8, kColours, {Frame(0, 8, std::vector<std::uint8_t>(8, 1))});
    QImage square(8, 8, QImage::Format_RGB32);
    square.fill(qRgb(1, 2, 3));
    const TBytes png = test::MakeQtPicture(square, "PNG");
    const TBytes webp = test::MakeWebpAnimation({Flat(3, 2, {0, 0, 240, 255})}, {100});
    // libjpeg only warns about missing data and fills the rest grey; it must fail here.
    QImage photo(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            photo.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) % 256));
        }
    }
    const TBytes jpeg = test::MakeQtPicture(photo, "JPG", 90);
    // The reasons after the prefix differ from format to format, so the table checks only that the
    // failure names the picture in the usual words.
    const std::string prefix = "Cannot read picture " + kName + ": ";
    struct Case {
        std::string_view name;
        TBytes file;
    };
    // The cuts fall in different places: inside pixel data, after the headers, and in the last two
    // bytes, where a JPEG has its end marker. Each must fail, also when a decoder could fill in
    // the rest. If a file were read after all, ReadError would give an empty text, which does not
    // start with the prefix.
    const Case cases[] = {
        {"GIF cut in its frame", TBytes(gif.begin(), gif.end() - 8)},
        {"GIF without frames", GifHeader(4, 4)},
        {"GIF of a 0 x 0 canvas", GifHeader(0, 0)},
        {"PNG cut in its data", TBytes(png.begin(), png.end() - 20)},
        {"PNG header alone", PngHeader(16, 16)},
        {"WebP cut", TBytes(webp.begin(), webp.end() - 10)},
        {"JPEG signature alone", test::Hex("FF D8 FF E0 00 10")},
        {"JPEG cut in its data", TBytes(jpeg.begin(), jpeg.begin() + std::ssize(jpeg) / 2)},
        {"JPEG with its last bytes cut", TBytes(jpeg.begin(), jpeg.end() - 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ReadError(c.file).starts_with(prefix)) << ReadError(c.file);
    }
    EXPECT_EQ(ReadError(test::Hex("68 65 6C 6C 6F")), messages::PictureFormatNotRecognised(kName));
    // BMP files give the BMP reader's own words, naming the file.
    EXPECT_EQ(ReadError(test::Hex("42 4D 00 01")),
              messages::PictureNotReadable(kName, messages::StreamReadError()));
}

TEST(PictureTest, PatternsNameEveryReadableFormat) {
    const std::vector<std::string> patterns = ReadablePicturePatterns();
    for (const char* pattern : {"*.bmp", "*.png", "*.gif", "*.jpg", "*.jpeg", "*.webp", "*.ico"}) {
        // Checks that these patterns are in the list and names the missing one; further patterns
        // and another order are allowed.
        EXPECT_NE(std::find(patterns.begin(), patterns.end(), pattern), patterns.end()) << pattern;
    }
}

TEST(PictureTest, HostileFilesPackOrAreRefusedByName) {
    // Each cost minutes or gigabytes before: now each packs, or is refused from its headers.
    // Their time and memory are measured outside the tests (bench_make_hostile).
    const auto sized = [](int side, int fps = 0) {
        // One side for both directions, and an fps of 0 when none is given, which keeps one output
        // frame for each input frame.
        TPictureOptions options;
        options.Width = side;
        options.Height = side;
        options.Fps = fps;
        return options;
    };
    constexpr int kHuge = test::kHugeSide;
    constexpr std::uint64_t kLimit = kDefaultMemoryLimit;
    struct Case {
        std::string_view name;
        TBytes file;
        TPictureOptions options;
        std::uint64_t limit;
        std::string message; // "" when it packs
        std::size_t frames;  // ... into so many frames
    };
    // For the canvas over the limit: 16384 * 16384 * 4 bytes are 1 GiB, against the 512 MiB
    // allowed, so it is refused before any frame. The BMP of the same sides passes with 64 MiB,
    // which it could not if its pixels were ever held at once.
    const Case cases[] = {
        {"GIF: 200 frames of 1 x 1 on 16384 x 16384, restore to previous",
         test::TinyFramesGif(kHuge, 200, DISPOSE_PREVIOUS), sized(64), kLimit, "", 200},
        {"GIF: the same kept, fitted to 1 x 1", test::TinyFramesGif(kHuge, 200, DISPOSE_DO_NOT),
         sized(1), kLimit, "", 200},
        {"GIF: 10,000 frames of 1 x 1 on 2048 x 2048", test::TinyFramesGif(2048, 10000, 0),
         sized(64), kLimit, "", 10000},
        {"GIF: one 1 x 1 frame on 16384 x 16384", test::TinyFramesGif(kHuge, 1, 0), sized(64),
         kLimit, "", 1},
        {"GIF: long delays at 100 frames a second", test::TinyFramesGif(8, 2, 0, 65535),
         sized(8, 100), kLimit, messages::TooManyFrames(kName, kMaxFramesPerPicture), 0},
        {"GIF: a canvas over the memory limit", test::TinyFramesGif(kHuge, 1, 0), sized(64),
         512 << 20,
         messages::PictureNeedsTooMuchMemory(kName, std::uint64_t{kHuge} * kHuge * 4, 512 << 20),
         0},
        {"WebP: 200 frames on 16384 x 16384", test::TinyFramesWebp(kHuge, 200), sized(64), kLimit,
         "", 200},
        {"WebP: a lossless header of 16383 x 16383 and nothing more", test::HugeHeaderWebp(),
         sized(64), kLimit, messages::PictureNotReadable(kName, "a frame is damaged"), 0},
        {"JPEG: a progressive scan repeated 1,000 times", test::RepeatedScanJpeg(256, 1000),
         sized(64), kLimit, messages::TooManyScans(kName, 100), 0},
        {"JPEG: turned by its orientation tag",
         test::QtJpeg(test::NoisyPhoto(4096, 3072), false, true), sized(64), kLimit, "", 1},
        {"PNG: a tEXt chunk claiming 2 GiB", test::ClaimingChunkPng("tEXt"), sized(64), kLimit,
         messages::PictureNotReadable(kName, "the file ends early"), 0},
        {"PNG: a zTXt chunk claiming 2 GiB", test::ClaimingChunkPng("zTXt"), sized(64), kLimit,
         messages::PictureNotReadable(kName, "the file ends early"), 0},
        {"PNG: an iTXt chunk claiming 2 GiB", test::ClaimingChunkPng("iTXt"), sized(64), kLimit,
         messages::PictureNotReadable(kName, "the file ends early"), 0},
        {"PNG: 1 bit a pixel on 16384 x 16384", test::MonoPng(kHuge), sized(64), kLimit, "", 1},
        {"BMP: run-length coded, 16384 x 16384", test::RleBmp(kHuge), sized(64), kLimit, "", 1},
        {"BMP: the same within 64 MiB: its picture is never built", test::RleBmp(kHuge), sized(64),
         64 << 20, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new budget for each case, so that one file's claims cannot count against the next.
        TMemoryBudget budget(c.limit);
        std::size_t frames = 0;
        std::string message;
        try {
            ReadPictureFrames(
                c.file, kName, c.options,
                [&frames](TFrameImage&&) {
                    ++frames;
                    return true;
                },
                budget);
        } catch (const Error& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message);
        // For a refused file the number of frames is not compared, as the reader may have given
        // some before it failed; the 0 in those rows just fills the field.
        if (c.message.empty()) {
            EXPECT_EQ(frames, c.frames);
        }
        // Reached after success and after an error alike, so it also checks that claims are
        // released when an exception unwinds the reader.
        EXPECT_EQ(budget.Used(), 0U); // everything claimed was given back
    }
}

} // namespace
} // namespace morvane::picture
