// Animated and still GIF pictures through giflib, composited as browsers show them.
#include "formats/FrameSource.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "formats/PictureReader.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace morvane::picture {
namespace {

constexpr std::size_t kRgba = 4;

struct TMemoryInput {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
    std::function<void(std::size_t)> doneWith;
};

int ReadInput(GifFileType* gif, GifByteType* buffer, int length) {
    auto* input = static_cast<TMemoryInput*>(gif->UserData);
    const std::size_t count =
        std::min(static_cast<std::size_t>(length), input->bytes.size() - input->position);
    std::memcpy(buffer, input->bytes.data() + input->position, count);
    input->position += count;
    if (input->doneWith) {
        input->doneWith(input->position);
    }
    return static_cast<int>(count);
}

struct TCloseGif {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

struct TFreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

// The canvas is kept as RGBA: pixels no frame has drawn yet stay transparent, as in browsers,
// and show the background only when composited for output. Its pages come zeroed from the
// system and are touched only where frames draw, so a huge canvas of small frames stays cheap;
// each frame costs its own rectangle (and the one a disposal restores), never the canvas.
class TGifSource final : public TFrameSource {
public:
    TGifSource(std::span<const std::uint8_t> file, std::string fileName, TRgb background,
               TMemoryBudget& budget, std::function<void(std::size_t)> doneWith)
        : FInput{file, 0, std::move(doneWith)}, FFileName(std::move(fileName)),
          FBackground(background), FBudget(budget) {
        int error = 0;
        FGifOwner.reset(DGifOpen(&FInput, &ReadInput, &error));
        FGif = FGifOwner.get();
        if (FGif == nullptr) {
            Fail(error);
        }
        FWidth = FGif->SWidth;
        FHeight = FGif->SHeight;
        if (FWidth <= 0 || FHeight <= 0) {
            throw Error(messages::PictureNotReadable(FFileName, "the canvas has no pixels"));
        }
        // Claimed from the header; the canvas is made once the first frame comes.
        if (FWidth <= kMaxPictureSide && FHeight <= kMaxPictureSide) {
            FCanvasClaim = TMemoryClaim(FBudget, Pixels() * kRgba, FFileName);
            FLineClaim = TMemoryClaim(FBudget, 0, FFileName);
            FSavedClaim = TMemoryClaim(FBudget, 0, FFileName);
        }
    }
    TGifSource(const TGifSource&) = delete;
    TGifSource& operator=(const TGifSource&) = delete;

    bool IsAnimation() const override { return true; }

    bool Next(TFrameImage& frame, int& delayMs) override {
        if (!Advance(delayMs)) {
            return false;
        }
        SizeFrame(frame, FWidth, FHeight);
        CompositeRgba(FCanvas.get(), Pixels(), FBackground, frame.Data());
        return true;
    }

    bool NextInPlace(TPixelView& canvas, TChangedParts& changed, int& delayMs) override {
        if (!Advance(delayMs)) {
            return false;
        }
        canvas = {FCanvas.get(), Stride(), FWidth, FHeight, true, FBackground};
        changed.Add(FChanged);
        changed.Add(FCleared);
        return true;
    }

private:
    // Decodes the next frame onto the canvas; false after the last. A file whose last complete
    // frame is followed by no trailer, by padding or by a frame cut short ends there, as
    // browsers show it; with no complete frame it is damaged.
    bool Advance(int& delayMs) {
        if (FEnded) {
            return false;
        }
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (!Succeeds(DGifGetRecordType(FGif, &type))) {
                return false;
            }
            if (type == TERMINATE_RECORD_TYPE) {
                if (FFrames == 0) {
                    throw Error(messages::PictureNotReadable(FFileName, "no frames"));
                }
                FEnded = true;
                return false;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (!Succeeds(DGifGetExtension(FGif, &code, &block))) {
                    return false;
                }
                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] == 4) {
                    DGifExtensionToGCB(block[0], block + 1, &control);
                }
                while (block != nullptr) {
                    if (!Succeeds(DGifGetExtensionNext(FGif, &block))) {
                        return false;
                    }
                }
            } else if (type == IMAGE_DESC_RECORD_TYPE) {
                if (!ReadFrame(control)) {
                    return false;
                }
                delayMs = ShownDelay(control.DelayTime * 10);
                ++FFrames;
                return true;
            }
        }
    }

    std::size_t Pixels() const {
        return static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight);
    }
    std::size_t Stride() const { return static_cast<std::size_t>(FWidth) * kRgba; }
    std::uint8_t* PixelAt(int x, int y) const {
        return FCanvas.get() + static_cast<std::size_t>(y) * Stride() +
               static_cast<std::size_t>(x) * kRgba;
    }

    [[noreturn]] void Fail(int error) const {
        const char* text = GifErrorString(error);
        throw Error(messages::PictureNotReadable(FFileName, text != nullptr ? text : "GIF error"));
    }
    // Whether a giflib call after the frames so far succeeded: a failure before the first
    // complete frame throws, after it ends the frames.
    bool Succeeds(int result) {
        if (result != GIF_ERROR) {
            return true;
        }
        if (FFrames == 0) {
            Fail(FGif->Error);
        }
        FEnded = true;
        return false;
    }

    // Undoes what the previous frame's disposal asks, before this frame is drawn.
    void Dispose() {
        if (FDisposal == DISPOSE_BACKGROUND) {
            for (int y = FLast.top; y < FLast.bottom; ++y) {
                std::memset(PixelAt(FLast.left, y), 0, Width(FLast) * kRgba);
            }
        } else if (FDisposal == DISPOSE_PREVIOUS && !FSaved.empty()) {
            const std::size_t bytes = Width(FLast) * kRgba;
            for (int y = FLast.top; y < FLast.bottom; ++y) {
                std::memcpy(PixelAt(FLast.left, y),
                            FSaved.data() + static_cast<std::size_t>(y - FLast.top) * bytes, bytes);
            }
        }
    }

    static std::size_t Width(const TPixelRect& rect) {
        return static_cast<std::size_t>(rect.right - rect.left);
    }

    // Keeps the part of the canvas under `rect`, for a frame to be restored to what was before.
    void Save(const TPixelRect& rect) {
        const std::size_t bytes = Width(rect) * kRgba;
        const std::size_t total = bytes * static_cast<std::size_t>(rect.bottom - rect.top);
        FSavedClaim.Resize(total, FFileName);
        FSaved.resize(total);
        // A frame wholly off the canvas saves nothing, and an empty vector has no data to copy.
        if (total == 0) {
            return;
        }
        for (int y = rect.top; y < rect.bottom; ++y) {
            std::memcpy(FSaved.data() + static_cast<std::size_t>(y - rect.top) * bytes,
                        PixelAt(rect.left, y), bytes);
        }
    }

    // The frame's colours as canvas pixels; alpha 0 marks the indices that draw nothing: the
    // transparent one, and those past the colour table, as browsers do.
    static std::array<std::uint32_t, 256> PixelTable(const ColorMapObject& map, int transparent) {
        std::array<std::uint32_t, 256> table{};
        for (int i = 0; i < std::min(map.ColorCount, 256); ++i) {
            if (i == transparent) {
                continue;
            }
            const GifColorType& c = map.Colors[i];
            const std::uint8_t rgba[kRgba] = {c.Red, c.Green, c.Blue, 255};
            std::memcpy(&table[static_cast<std::size_t>(i)], rgba, kRgba);
        }
        return table;
    }

    // Decodes the frame straight onto the canvas, one palette lookup per pixel inside it; rows
    // and columns outside the canvas are decoded (the stream goes through them) and dropped, as
    // browsers clip them. False when the frame is cut short after complete frames.
    bool ReadFrame(const GraphicsControlBlock& control) {
        if (!Succeeds(DGifGetImageDesc(FGif))) {
            return false;
        }
        const GifImageDesc image = FGif->Image;
        if (image.Width <= 0 || image.Height <= 0) {
            throw Error(messages::PictureNotReadable(FFileName, "a frame has no pixels"));
        }
        if (image.Width > kMaxPictureSide || image.Height > kMaxPictureSide) {
            throw Error(messages::PictureTooLargeToRead(FFileName, image.Width, image.Height,
                                                        kMaxPictureSide));
        }
        const ColorMapObject* map = image.ColorMap != nullptr ? image.ColorMap : FGif->SColorMap;
        if (map == nullptr) {
            throw Error(messages::PictureNotReadable(FFileName, "a frame has no colour table"));
        }
        TPixelRect rect{std::clamp(image.Left, 0, FWidth), std::clamp(image.Top, 0, FHeight),
                        std::clamp(image.Left + image.Width, 0, FWidth),
                        std::clamp(image.Top + image.Height, 0, FHeight)};
        rect.right = std::max(rect.right, rect.left);
        rect.bottom = std::max(rect.bottom, rect.top);
        if (!FCanvas) {
            // calloc leaves the pages to the system until they are written.
            FCanvas.reset(static_cast<std::uint8_t*>(std::calloc(Pixels(), kRgba)));
            if (!FCanvas) {
                throw Error(messages::OutOfMemory());
            }
        }
        const std::size_t lineBytes = static_cast<std::size_t>(image.Width);
        if (FLine.size() < lineBytes) {
            FLineClaim.Resize(lineBytes, FFileName);
            FLine.resize(lineBytes);
        }
        // The previous frame's disposal applies before this one is drawn: it and this frame
        // are what changes.
        Dispose();
        FChanged = rect;
        FCleared = {};
        if (FDisposal == DISPOSE_BACKGROUND || FDisposal == DISPOSE_PREVIOUS) {
            FCleared = FLast;
        }
        if (control.DisposalMode == DISPOSE_PREVIOUS) {
            Save(rect);
        }
        FDisposal = control.DisposalMode;
        FLast = rect;

        const std::array<std::uint32_t, 256> table = PixelTable(*map, control.TransparentColor);
        const std::size_t offset = static_cast<std::size_t>(rect.left - image.Left);
        const std::size_t inside = Width(rect);
        const auto readRow = [&](int row) {
            if (!Succeeds(DGifGetLine(FGif, FLine.data(), image.Width))) {
                return false;
            }
            const int y = image.Top + row;
            // A frame wholly off the canvas has no offset into its row to take.
            if (y < rect.top || y >= rect.bottom || inside == 0) {
                return true;
            }
            const GifPixelType* in = FLine.data() + offset;
            std::uint8_t* out = PixelAt(rect.left, y);
            for (std::size_t x = 0; x < inside; ++x, out += kRgba) {
                const std::uint32_t pixel = table[in[x]];
                if (pixel != 0) {
                    std::memcpy(out, &pixel, kRgba);
                }
            }
            return true;
        };
        if (image.Interlace) {
            static constexpr int kStart[] = {0, 4, 2, 1};
            static constexpr int kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int row = kStart[pass]; row < image.Height; row += kStep[pass]) {
                    if (!readRow(row)) {
                        return false;
                    }
                }
            }
        } else {
            for (int row = 0; row < image.Height; ++row) {
                if (!readRow(row)) {
                    return false;
                }
            }
        }
        // giflib keeps a record of every frame read; dropping it keeps memory independent of
        // the frame count.
        GifFreeSavedImages(FGif);
        FGif->ImageCount = 0;
        return true;
    }

    TMemoryInput FInput;
    std::string FFileName;
    TRgb FBackground;
    TMemoryBudget& FBudget;
    std::unique_ptr<GifFileType, TCloseGif> FGifOwner;
    GifFileType* FGif = nullptr; // FGifOwner's
    std::unique_ptr<std::uint8_t, TFreeBytes> FCanvas;
    TMemoryClaim FCanvasClaim;
    std::vector<GifPixelType> FLine; // one decoded row of the frame
    TMemoryClaim FLineClaim;
    std::vector<std::uint8_t> FSaved; // what a "restore to previous" frame covered
    TMemoryClaim FSavedClaim;
    int FDisposal = DISPOSAL_UNSPECIFIED;
    TPixelRect FLast;
    TPixelRect FChanged; // the frame drawn last
    TPixelRect FCleared; // ... and what was cleared or restored before it
    int FFrames = 0;
    bool FEnded = false;
};

} // namespace

std::unique_ptr<TFrameSource> OpenGif(std::span<const std::uint8_t> file,
                                      const std::string& fileName, TRgb background,
                                      TMemoryBudget& budget,
                                      std::function<void(std::size_t offset)> doneWith) {
    return std::make_unique<TGifSource>(file, fileName, background, budget, std::move(doneWith));
}

} // namespace morvane::picture
