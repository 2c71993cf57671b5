// Animated and still GIF pictures through giflib, composited as browsers show them.
#include "formats/FrameSource.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "formats/PictureReader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace morvane::picture {
namespace {

struct TMemoryInput {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

int ReadInput(GifFileType* gif, GifByteType* buffer, int length) {
    auto* input = static_cast<TMemoryInput*>(gif->UserData);
    const std::size_t count =
        std::min(static_cast<std::size_t>(length), input->bytes.size() - input->position);
    std::memcpy(buffer, input->bytes.data() + input->position, count);
    input->position += count;
    return static_cast<int>(count);
}

// The part of a frame inside the canvas, in canvas pixels.
struct TRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    std::size_t Width() const { return static_cast<std::size_t>(right - left); }
};

// The canvas is kept as RGBA: pixels no frame has drawn yet stay transparent, as in browsers,
// and show the background only when composited for output.
class TGifSource final : public TFrameSource {
public:
    TGifSource(std::span<const std::uint8_t> file, std::string fileName, TRgb background)
        : FInput{file}, FFileName(std::move(fileName)), FBackground(background) {
        int error = 0;
        FGif = DGifOpen(&FInput, &ReadInput, &error);
        if (FGif == nullptr) {
            Fail(error);
        }
        FWidth = FGif->SWidth;
        FHeight = FGif->SHeight;
        if (FWidth <= 0 || FHeight <= 0) {
            DGifCloseFile(FGif, &error);
            throw Error(messages::PictureNotReadable(FFileName, "the canvas has no pixels"));
        }
    }
    ~TGifSource() override {
        int error = 0;
        DGifCloseFile(FGif, &error);
    }
    TGifSource(const TGifSource&) = delete;
    TGifSource& operator=(const TGifSource&) = delete;

    bool IsAnimation() const override { return true; }

    bool Next(TFrameImage& frame, int& delayMs) override {
        if (!Advance(delayMs)) {
            return false;
        }
        SizeFrame(frame, FWidth, FHeight);
        CompositeRgba(FCanvas.data(), Pixels(), FBackground, frame.Data());
        return true;
    }

    bool NextInPlace(TPixelView& canvas, TPixelRect& changed, int& delayMs) override {
        if (!Advance(delayMs)) {
            return false;
        }
        canvas = {FCanvas.data(), static_cast<std::size_t>(FWidth) * 4, FWidth, FHeight, true,
                  FBackground};
        changed = FFrames == 1 ? TPixelRect{0, 0, FWidth, FHeight} : FChanged;
        return true;
    }

private:
    // Decodes the next frame onto the canvas; false after the last.
    bool Advance(int& delayMs) {
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            Check(DGifGetRecordType(FGif, &type));
            if (type == TERMINATE_RECORD_TYPE) {
                if (FFrames == 0) {
                    throw Error(messages::PictureNotReadable(FFileName, "no frames"));
                }
                return false;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                Check(DGifGetExtension(FGif, &code, &block));
                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] == 4) {
                    DGifExtensionToGCB(block[0], block + 1, &control);
                }
                while (block != nullptr) {
                    Check(DGifGetExtensionNext(FGif, &block));
                }
            } else if (type == IMAGE_DESC_RECORD_TYPE) {
                ReadFrame(control);
                delayMs = ShownDelay(control.DelayTime * 10);
                ++FFrames;
                return true;
            }
        }
    }

    std::size_t Pixels() const {
        return static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight);
    }
    std::size_t PixelAt(int x, int y) const {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) +
                static_cast<std::size_t>(x)) *
               4;
    }

    [[noreturn]] void Fail(int error) const {
        const char* text = GifErrorString(error);
        throw Error(messages::PictureNotReadable(FFileName, text != nullptr ? text : "GIF error"));
    }
    void Check(int result) const {
        if (result == GIF_ERROR) {
            Fail(FGif->Error);
        }
    }

    // The frame's colour indices inside the canvas, row by row; the rest of its rows are
    // decoded (the stream goes through them) and dropped, as browsers clip them.
    std::vector<GifPixelType> ReadIndices(const GifImageDesc& image, const TRect& rect) {
        std::vector<GifPixelType> indices;
        std::vector<GifPixelType> line(static_cast<std::size_t>(image.Width));
        const std::size_t inside = rect.Width();
        // Rows are appended as they decode, so a short file costs only what it holds.
        const auto readRow = [&](int row) {
            Check(DGifGetLine(FGif, line.data(), image.Width));
            const int y = image.Top + row;
            if (y >= rect.top && y < rect.bottom) {
                const std::size_t at = static_cast<std::size_t>(y - rect.top) * inside;
                if (indices.size() < at + inside) {
                    indices.resize(at + inside);
                }
                std::copy_n(line.begin() + (rect.left - image.Left), inside,
                            indices.begin() + static_cast<std::ptrdiff_t>(at));
            }
        };
        if (image.Interlace) {
            static constexpr int kStart[] = {0, 4, 2, 1};
            static constexpr int kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int row = kStart[pass]; row < image.Height; row += kStep[pass]) {
                    readRow(row);
                }
            }
        } else {
            for (int row = 0; row < image.Height; ++row) {
                readRow(row);
            }
        }
        return indices;
    }

    void ReadFrame(const GraphicsControlBlock& control) {
        Check(DGifGetImageDesc(FGif));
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
        TRect rect{std::clamp(image.Left, 0, FWidth), std::clamp(image.Top, 0, FHeight),
                   std::clamp(image.Left + image.Width, 0, FWidth),
                   std::clamp(image.Top + image.Height, 0, FHeight)};
        rect.right = std::max(rect.right, rect.left);
        rect.bottom = std::max(rect.bottom, rect.top);
        const std::vector<GifPixelType> indices = ReadIndices(image, rect);

        if (FCanvas.empty()) {
            FCanvas.assign(Pixels() * 4, 0);
        }
        // The previous frame's disposal applies before this one is drawn: it and this frame
        // are what changes.
        FChanged = {rect.left, rect.top, rect.right, rect.bottom};
        if (FDisposal == DISPOSE_BACKGROUND || FDisposal == DISPOSE_PREVIOUS) {
            FChanged = {std::min(FChanged.left, FLast.left), std::min(FChanged.top, FLast.top),
                        std::max(FChanged.right, FLast.right),
                        std::max(FChanged.bottom, FLast.bottom)};
        }
        if (FDisposal == DISPOSE_BACKGROUND) {
            for (int y = FLast.top; y < FLast.bottom; ++y) {
                std::fill_n(FCanvas.begin() + static_cast<std::ptrdiff_t>(PixelAt(FLast.left, y)),
                            FLast.Width() * 4, std::uint8_t{0});
            }
        } else if (FDisposal == DISPOSE_PREVIOUS) {
            FCanvas.swap(FSaved);
        }
        if (control.DisposalMode == DISPOSE_PREVIOUS) {
            FSaved = FCanvas;
        }
        FDisposal = control.DisposalMode;
        FLast = rect;
        const std::size_t inside = rect.Width();
        const std::size_t rows = inside == 0 ? 0 : indices.size() / inside;
        for (std::size_t row = 0; row < rows; ++row) {
            const GifPixelType* in = indices.data() + row * inside;
            std::uint8_t* p = FCanvas.data() + PixelAt(rect.left, rect.top + static_cast<int>(row));
            for (std::size_t x = 0; x < inside; ++x, p += 4) {
                const int index = in[x];
                // Indices past the colour table draw nothing, like the transparent one.
                if (index == control.TransparentColor || index >= map->ColorCount) {
                    continue;
                }
                const GifColorType& colour = map->Colors[index];
                p[0] = colour.Red;
                p[1] = colour.Green;
                p[2] = colour.Blue;
                p[3] = 255;
            }
        }
        // giflib keeps a record of every frame read; dropping it keeps memory independent of
        // the frame count.
        GifFreeSavedImages(FGif);
        FGif->ImageCount = 0;
    }

    TMemoryInput FInput;
    std::string FFileName;
    TRgb FBackground;
    GifFileType* FGif = nullptr;
    std::vector<std::uint8_t> FCanvas;
    std::vector<std::uint8_t> FSaved;
    int FDisposal = DISPOSAL_UNSPECIFIED;
    TRect FLast;
    TPixelRect FChanged;
    int FFrames = 0;
};

} // namespace

std::unique_ptr<TFrameSource> OpenGif(std::span<const std::uint8_t> file,
                                      const std::string& fileName, TRgb background) {
    return std::make_unique<TGifSource>(file, fileName, background);
}

} // namespace morvane::picture
