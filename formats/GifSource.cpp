// Animated and still GIF pictures through giflib, composited as browsers show them.
#include "formats/FrameSource.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/Threads.h"
#include "formats/PictureReader.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace morvane::picture {
namespace {

constexpr std::size_t kRgba = 4;

// Bytes read by giflib: pieces one after the other, as if they were one file.
struct TMemoryInput {
    std::array<std::span<const std::uint8_t>, 3> pieces;
    std::size_t piece = 0;
    std::size_t position = 0; // in the piece
    std::size_t read = 0;     // in all
};

int ReadInput(GifFileType* gif, GifByteType* buffer, int length) {
    auto* input = static_cast<TMemoryInput*>(gif->UserData);
    auto wanted = static_cast<std::size_t>(length);
    std::size_t count = 0;
    while (wanted > 0 && input->piece < input->pieces.size()) {
        const std::span<const std::uint8_t> piece = input->pieces[input->piece];
        const std::size_t part = std::min(wanted, piece.size() - input->position);
        // An empty piece may have no bytes to point at.
        if (part > 0) {
            std::memcpy(buffer + count, piece.data() + input->position, part);
        }
        count += part;
        wanted -= part;
        input->position += part;
        if (input->position == piece.size()) {
            ++input->piece;
            input->position = 0;
        }
    }
    input->read += count;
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

// Bytes of frames decoded ahead of the frame shown, at most; a frame of more than half of it is
// decoded when it is shown, row by row, so a huge frame costs one row.
constexpr std::size_t kMaxAheadBytes = std::size_t{32} << 20;
// Frames smaller than this are decoded when shown: handing them over costs more than they do.
constexpr std::size_t kMinAheadPixels = 4096;

// The frame's rows in the order its stream holds them; false once `row` is.
template <typename TRow> bool ForEachStreamRow(const GifImageDesc& image, TRow&& row) {
    if (image.Interlace) {
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = kStart[pass]; y < image.Height; y += kStep[pass]) {
                if (!row(y)) {
                    return false;
                }
            }
        }
        return true;
    }
    for (int y = 0; y < image.Height; ++y) {
        if (!row(y)) {
            return false;
        }
    }
    return true;
}

// Decodes one frame from `frame` (its bytes from the image descriptor on) of a GIF that begins
// with `screen` (the header and the logical screen with its colour table): row y goes where
// lineFor(y) says, and drawn(y) hears of it. Gives giflib's error, or D_GIF_SUCCEEDED. giflib
// reads the same bytes in the same order as it does going through the whole file, so any frame
// decodes to the same pixels and fails with the same error on any thread.
template <typename TLineFor, typename TDrawn>
int DecodeFrame(std::span<const std::uint8_t> screen, std::span<const std::uint8_t> frame,
                TLineFor&& lineFor, TDrawn&& drawn) {
    static constexpr std::uint8_t kImageSeparator[] = {','};
    TMemoryInput input{{screen, kImageSeparator, frame}};
    int error = D_GIF_SUCCEEDED;
    const std::unique_ptr<GifFileType, TCloseGif> gif(DGifOpen(&input, &ReadInput, &error));
    if (!gif) {
        return error;
    }
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR ||
        DGifGetImageDesc(gif.get()) == GIF_ERROR) {
        return gif->Error;
    }
    const GifImageDesc& image = gif->Image;
    const bool whole = ForEachStreamRow(image, [&](int y) {
        if (DGifGetLine(gif.get(), lineFor(y), image.Width) == GIF_ERROR) {
            return false;
        }
        drawn(y);
        return true;
    });
    return whole ? D_GIF_SUCCEEDED : gif->Error;
}

// What the reader found in the file past the frame shown: a frame, with its pixels once decoded
// ahead, or how the frames end there.
struct TAheadFrame {
    enum class TKind { Frame, Trailer, Failure, Refusal };
    TKind kind = TKind::Frame;
    int error = D_GIF_SUCCEEDED; // a failure's, or the frame's decoding's
    std::exception_ptr refusal;  // the Error a refused frame throws when its turn comes
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    GifImageDesc image{};
    std::array<std::uint32_t, 256> table{};
    std::span<const std::uint8_t> bytes; // from the image descriptor to the block terminator
    // Decoded ahead: the frame's pixels as canvas pixels (0 where it draws nothing), row after
    // row, and whether it draws every one of them.
    std::vector<std::uint32_t> pixels;
    bool opaque = false;
    TMemoryClaim claim;
    TWorkers::TTicket decoding;

    std::size_t Pixels() const {
        return static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height);
    }
};

// The canvas is kept as RGBA: pixels no frame has drawn yet stay transparent, as in browsers,
// and show the background only when composited for output. Its pages come zeroed from the
// system and are touched only where frames draw, so a huge canvas of small frames stays cheap;
// each frame costs its own rectangle (and the one a disposal restores), never the canvas.
// The file's records are read a few frames ahead of the one shown, and those frames' pixels are
// decoded on worker threads meanwhile: each frame's stream stands alone, only drawing them
// onto the canvas goes in order.
class TGifSource final : public TFrameSource {
public:
    TGifSource(std::span<const std::uint8_t> file, std::string fileName, TRgb background,
               TMemoryBudget& budget, std::function<void(std::size_t)> doneWith)
        : FFile(file), FInput{{file}}, FFileName(std::move(fileName)), FBackground(background),
          FBudget(budget), FDoneWith(std::move(doneWith)) {
        int error = 0;
        FGifOwner.reset(DGifOpen(&FInput, &ReadInput, &error));
        FGif = FGifOwner.get();
        if (FGif == nullptr) {
            Fail(error);
        }
        // Kept apart: the frames decoded elsewhere begin with it, and the file's first pages may
        // be let go.
        FScreen.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(FInput.read));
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
            FSpareClaim = TMemoryClaim(FBudget, 0, FFileName);
        }
        FBudget.AddShedder(&FShed);
    }
    TGifSource(const TGifSource&) = delete;
    TGifSource& operator=(const TGifSource&) = delete;
    ~TGifSource() override {
        FBudget.RemoveShedder(&FShed);
        // The workers write into the frames ahead and read the file: they finish first.
        for (const std::unique_ptr<TAheadFrame>& ahead : FAhead) {
            TWorkers::Shared().Finish(ahead->decoding);
        }
    }

    bool IsAnimation() const override { return true; }

    std::shared_ptr<const void> HoldCanvas() override {
        if (IsFrameCanvas()) {
            return FFrameCanvas;
        }
        return nullptr;
    }

    bool Next(TFrameImage& frame, int& delayMs) override {
        if (!Advance(delayMs)) {
            return false;
        }
        SizeFrame(frame, FWidth, FHeight);
        CompositeRgba(FCanvas, Pixels(), FBackground, frame.Data());
        return true;
    }

    bool NextInPlace(TPixelView& canvas, TChangedParts& changed, int& delayMs) override {
        if (!Advance(delayMs)) {
            return false;
        }
        canvas = {FCanvas, Stride(), FWidth, FHeight, true, FBackground};
        changed.Add(FChanged);
        changed.Add(FCleared);
        return true;
    }

private:
    // Draws the next frame onto the canvas; false after the last. A file whose last complete
    // frame is followed by no trailer, by padding or by a frame cut short ends there, as
    // browsers show it; with no complete frame it is damaged.
    bool Advance(int& delayMs) {
        if (FEnded) {
            return false;
        }
        ReadAhead();
        // Reading ends with an item that ends the frames; nothing is left after it.
        if (FAhead.empty()) {
            FEnded = true;
            return false;
        }
        const std::unique_ptr<TAheadFrame> ahead = std::move(FAhead.front());
        FAhead.pop_front();
        switch (ahead->kind) {
        case TAheadFrame::TKind::Trailer:
            if (FFrames == 0) {
                throw Error(messages::PictureNotReadable(FFileName, "no frames"));
            }
            FEnded = true;
            if (FDoneWith) {
                FDoneWith(FInput.read);
            }
            return false;
        case TAheadFrame::TKind::Failure:
            return Succeeds(ahead->error);
        case TAheadFrame::TKind::Refusal:
            std::rethrow_exception(ahead->refusal);
        case TAheadFrame::TKind::Frame:
            break;
        }
        if (ahead->decoding) {
            TWorkers::Shared().Wait(ahead->decoding);
            FAheadBytes -= ahead->Pixels() * kRgba;
            // Counted no longer: its pixels go onto the canvas, become it (claimed already) or
            // a spare, and reading one frame after another would hold none of them.
            ahead->claim = TMemoryClaim();
        }
        // The next frames decode while this one is drawn and used.
        ReadAhead();
        if (!Draw(*ahead)) {
            return false;
        }
        KeepSpare(std::move(ahead->pixels));
        delayMs = ShownDelay(ahead->control.DelayTime * 10);
        ++FFrames;
        if (FDoneWith) {
            FDoneWith(
                static_cast<std::size_t>(ahead->bytes.data() + ahead->bytes.size() - FFile.data()));
        }
        return true;
    }

    // Reads records until a few frames wait ahead, or the file ends.
    void ReadAhead() {
        const std::size_t depth = 2 * (TWorkers::Shared().Threads() + 1);
        while (!FReadEnded && FAhead.size() < depth && FAheadBytes < kMaxAheadBytes / 2) {
            FAhead.push_back(ReadRecords());
            if (FAhead.back()->kind != TAheadFrame::TKind::Frame) {
                FReadEnded = true;
            } else {
                DecodeAhead(*FAhead.back());
            }
        }
    }

    // The records up to the next frame, the trailer, or what the frames end with.
    std::unique_ptr<TAheadFrame> ReadRecords() {
        auto ahead = std::make_unique<TAheadFrame>();
        const auto failed = [&] {
            ahead->kind = TAheadFrame::TKind::Failure;
            ahead->error = FGif->Error;
            return std::move(ahead);
        };
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(FGif, &type) == GIF_ERROR) {
                return failed();
            }
            if (type == TERMINATE_RECORD_TYPE) {
                ahead->kind = TAheadFrame::TKind::Trailer;
                return ahead;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(FGif, &code, &block) == GIF_ERROR) {
                    return failed();
                }
                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] == 4) {
                    DGifExtensionToGCB(block[0], block + 1, &ahead->control);
                }
                while (block != nullptr) {
                    if (DGifGetExtensionNext(FGif, &block) == GIF_ERROR) {
                        return failed();
                    }
                }
            } else if (type == IMAGE_DESC_RECORD_TYPE) {
                const std::size_t start = FInput.read;
                if (DGifGetImageDesc(FGif) == GIF_ERROR) {
                    return failed();
                }
                ReadFrameRecord(start, *ahead);
                return ahead;
            }
        }
    }

    // The frame whose image descriptor begins at `start` and has just been read: checked, and
    // its data blocks passed over undecoded.
    void ReadFrameRecord(std::size_t start, TAheadFrame& ahead) {
        const GifImageDesc& image = FGif->Image;
        const auto refuse = [&ahead](const std::string& message) {
            ahead.kind = TAheadFrame::TKind::Refusal;
            ahead.refusal = std::make_exception_ptr(Error(message));
        };
        if (image.Width <= 0 || image.Height <= 0) {
            return refuse(messages::PictureNotReadable(FFileName, "a frame has no pixels"));
        }
        if (image.Width > kMaxPictureSide || image.Height > kMaxPictureSide) {
            return refuse(messages::PictureTooLargeToRead(FFileName, image.Width, image.Height,
                                                          kMaxPictureSide));
        }
        const ColorMapObject* map = image.ColorMap != nullptr ? image.ColorMap : FGif->SColorMap;
        if (map == nullptr) {
            return refuse(messages::PictureNotReadable(FFileName, "a frame has no colour table"));
        }
        ahead.image = image;
        ahead.image.ColorMap = nullptr;
        ahead.table = PixelTable(*map, ahead.control.TransparentColor);
        int codeSize = 0;
        GifByteType* block = nullptr;
        bool whole = DGifGetCode(FGif, &codeSize, &block) != GIF_ERROR;
        while (whole && block != nullptr) {
            whole = DGifGetCodeNext(FGif, &block) != GIF_ERROR;
        }
        // A frame cut short keeps what there is: decoding it fails where reading it would.
        ahead.bytes = whole ? FFile.subspan(start, FInput.read - start) : FFile.subspan(start);
        if (!whole) {
            FReadEnded = true;
        }
        // giflib keeps a record of every frame read; dropping it keeps memory independent of
        // the frame count.
        GifFreeSavedImages(FGif);
        FGif->ImageCount = 0;
    }

    // Keeps the buffer of a frame drawn for a frame to come, as far as the budget allows; and
    // the buffers of canvases held before, once nobody holds them (holds are let go on this
    // thread, so the count is exact).
    void KeepSpare(std::vector<std::uint32_t>&& pixels) {
        const auto released = std::partition(FHeld.begin(), FHeld.end(),
                                             [](const auto& held) { return held.use_count() > 1; });
        std::vector<std::shared_ptr<std::vector<std::uint32_t>>> free(
            std::make_move_iterator(released), std::make_move_iterator(FHeld.end()));
        FHeld.erase(released, FHeld.end());
        for (const auto& buffer : free) {
            Keep(std::move(*buffer));
        }
        Keep(std::move(pixels));
    }

    // One buffer among the spares, while there is room.
    void Keep(std::vector<std::uint32_t>&& pixels) {
        const std::size_t bytes = pixels.capacity() * kRgba;
        if (bytes == 0 || FShedding || FSpare.size() >= FAhead.size() ||
            bytes > FBudget.Left()) {
            return;
        }
        FSpareBytes += bytes;
        FSpareClaim.Resize(FSpareBytes, FFileName);
        FSpare.push_back(std::move(pixels));
    }

    // Starts decoding the frame on a worker, when that pays and its pixels may be held: the
    // worker looks its indices up in the colour table too.
    void DecodeAhead(TAheadFrame& ahead) {
        const std::size_t pixels = ahead.Pixels();
        const std::size_t bytes = pixels * kRgba;
        if (FShedding || pixels < kMinAheadPixels || bytes > kMaxAheadBytes / 2 ||
            bytes > FBudget.Left()) {
            return;
        }
        ahead.claim = TMemoryClaim(FBudget, bytes, FFileName);
        FAheadBytes += bytes;
        // The buffers of frames drawn are used again: fresh ones would cost their pages anew.
        if (!FSpare.empty()) {
            ahead.pixels = std::move(FSpare.back());
            FSpare.pop_back();
            FSpareBytes -= ahead.pixels.capacity() * kRgba;
            FSpareClaim.Resize(FSpareBytes, FFileName);
        }
        ahead.decoding = TWorkers::Shared().Start([this, &ahead, pixels] {
            const auto width = static_cast<std::size_t>(ahead.image.Width);
            std::vector<GifPixelType> line(width);
            ahead.pixels.resize(pixels);
            std::uint32_t drawn = ~0U;
            ahead.error = DecodeFrame(
                FScreen, ahead.bytes, [&line](int) { return line.data(); },
                [&](int y) {
                    std::uint32_t* out = ahead.pixels.data() + static_cast<std::size_t>(y) * width;
                    for (std::size_t x = 0; x < width; ++x) {
                        out[x] = ahead.table[line[x]];
                        drawn &= out[x];
                    }
                });
            // Pixels that draw have alpha 255, those that draw nothing are 0.
            std::uint8_t alpha[kRgba];
            std::memcpy(alpha, &drawn, kRgba);
            ahead.opaque = alpha[3] == 255;
        });
    }

    // When a claim would pass the memory limit: the frames decoded ahead are decoded again
    // when shown, the spare buffers go, and nothing more is decoded ahead.
    void Shed() {
        FShedding = true;
        for (const std::unique_ptr<TAheadFrame>& ahead : FAhead) {
            if (ahead->decoding) {
                TWorkers::Shared().Wait(ahead->decoding);
                ahead->decoding.reset();
                ahead->error = D_GIF_SUCCEEDED;
                ahead->opaque = false;
                ahead->pixels = {};
                ahead->claim = TMemoryClaim();
            }
        }
        FAheadBytes = 0;
        FSpare.clear();
        FSpareBytes = 0;
        FSpareClaim.Resize(0, FFileName);
    }

    std::size_t Pixels() const {
        return static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight);
    }
    std::size_t Stride() const { return static_cast<std::size_t>(FWidth) * kRgba; }
    std::uint8_t* PixelAt(int x, int y) const {
        return FCanvas + static_cast<std::size_t>(y) * Stride() +
               static_cast<std::size_t>(x) * kRgba;
    }

    [[noreturn]] void Fail(int error) const {
        const char* text = GifErrorString(error);
        throw Error(messages::PictureNotReadable(FFileName, text != nullptr ? text : "GIF error"));
    }
    // After giflib's `error` while reading a frame: before the first complete frame it throws,
    // after it the frames end. False.
    bool Succeeds(int error) {
        if (FFrames == 0) {
            Fail(error);
        }
        FEnded = true;
        return false;
    }

    // Whether the canvas is a frame's pixels, which may be held, rather than zeroed pages.
    bool IsFrameCanvas() const {
        return FFrameCanvas && FCanvas == reinterpret_cast<std::uint8_t*>(FFrameCanvas->data());
    }
    // Makes `pixels` the canvas; gives the buffer it was before, if any.
    std::shared_ptr<std::vector<std::uint32_t>>
    UseFrameCanvas(std::shared_ptr<std::vector<std::uint32_t>> pixels) {
        std::shared_ptr<std::vector<std::uint32_t>> before =
            std::exchange(FFrameCanvas, std::move(pixels));
        FCanvas = reinterpret_cast<std::uint8_t*>(FFrameCanvas->data());
        FZeroedCanvas.reset();
        return before;
    }

    // Before the canvas is drawn into: a copy of its own when someone holds it.
    void Unshare() {
        if (IsFrameCanvas() && FFrameCanvas.use_count() > 1) {
            UseFrameCanvas(std::make_shared<std::vector<std::uint32_t>>(*FFrameCanvas));
        }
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

    // Draws the frame onto the canvas, one palette lookup per pixel inside it; rows and columns
    // outside the canvas are dropped, as browsers clip them. A frame not decoded ahead is
    // decoded here row by row. False when its decoding failed after complete frames.
    bool Draw(TAheadFrame& ahead) {
        const GifImageDesc& image = ahead.image;
        TPixelRect rect{std::clamp(image.Left, 0, FWidth), std::clamp(image.Top, 0, FHeight),
                        std::clamp(image.Left + image.Width, 0, FWidth),
                        std::clamp(image.Top + image.Height, 0, FHeight)};
        rect.right = std::max(rect.right, rect.left);
        rect.bottom = std::max(rect.bottom, rect.top);
        if (FCanvas == nullptr) {
            // calloc leaves the pages to the system until they are written.
            FZeroedCanvas.reset(static_cast<std::uint8_t*>(std::calloc(Pixels(), kRgba)));
            if (!FZeroedCanvas) {
                throw Error(messages::OutOfMemory());
            }
            FCanvas = FZeroedCanvas.get();
        }
        // Claimed for every frame, decoded ahead or not, so that the limit bites where it does
        // reading one frame after another.
        const auto width = static_cast<std::size_t>(image.Width);
        if (FLine.size() < width) {
            FLineClaim.Resize(width, FFileName);
            FLine.resize(width);
        }
        // A frame that draws every pixel of the whole canvas becomes the canvas.
        const bool covers = ahead.decoding && ahead.opaque && rect.left == 0 && rect.top == 0 &&
                            image.Width == FWidth && image.Height == FHeight;
        // The previous frame's disposal applies before this one is drawn: it and this frame
        // are what changes. Under a frame that covers it, only what that frame saves matters.
        if (!covers || ahead.control.DisposalMode == DISPOSE_PREVIOUS) {
            Unshare();
            Dispose();
        }
        FChanged = rect;
        FCleared = {};
        if (FDisposal == DISPOSE_BACKGROUND || FDisposal == DISPOSE_PREVIOUS) {
            FCleared = FLast;
        }
        if (ahead.control.DisposalMode == DISPOSE_PREVIOUS) {
            Save(rect);
        }
        FDisposal = ahead.control.DisposalMode;
        FLast = rect;
        // Its claims made, a frame whose decoding failed ends the frames as it would have here.
        if (ahead.decoding && ahead.error != D_GIF_SUCCEEDED) {
            return Succeeds(ahead.error);
        }

        const std::size_t offset = static_cast<std::size_t>(rect.left - image.Left);
        const std::size_t inside = Width(rect);
        const auto drawRow = [&](int y, const GifPixelType* line) {
            // A frame wholly off the canvas has no offset into its row to take.
            if (y < rect.top || y >= rect.bottom || inside == 0) {
                return;
            }
            const GifPixelType* in = line + offset;
            std::uint8_t* out = PixelAt(rect.left, y);
            for (std::size_t x = 0; x < inside; ++x, out += kRgba) {
                const std::uint32_t pixel = ahead.table[in[x]];
                if (pixel != 0) {
                    std::memcpy(out, &pixel, kRgba);
                }
            }
        };
        if (covers) {
            // Without a copy; the canvas's buffer, unless held, serves a frame to come.
            std::shared_ptr<std::vector<std::uint32_t>> before = UseFrameCanvas(
                std::make_shared<std::vector<std::uint32_t>>(std::move(ahead.pixels)));
            if (before && before.use_count() == 1) {
                ahead.pixels = std::move(*before);
            } else if (before) {
                FHeld.push_back(std::move(before));
            }
            return true;
        }
        if (ahead.decoding) {
            for (int y = rect.top; y < rect.bottom && inside > 0; ++y) {
                const std::uint32_t* in =
                    ahead.pixels.data() + static_cast<std::size_t>(y - image.Top) * width + offset;
                std::uint8_t* out = PixelAt(rect.left, y);
                if (ahead.opaque) {
                    std::memcpy(out, in, inside * kRgba);
                    continue;
                }
                for (std::size_t x = 0; x < inside; ++x, out += kRgba) {
                    std::uint32_t below = 0;
                    std::memcpy(&below, out, kRgba);
                    // Written whatever it is, so that the loop needs no branch.
                    const std::uint32_t pixel = in[x] != 0 ? in[x] : below;
                    std::memcpy(out, &pixel, kRgba);
                }
            }
            return true;
        }
        const int error = DecodeFrame(
            FScreen, ahead.bytes, [this](int) { return FLine.data(); },
            [&](int row) { drawRow(image.Top + row, FLine.data()); });
        return error == D_GIF_SUCCEEDED || Succeeds(error);
    }

    std::span<const std::uint8_t> FFile;
    TMemoryInput FInput;
    std::vector<std::uint8_t> FScreen; // the file's header and logical screen
    std::string FFileName;
    TRgb FBackground;
    TMemoryBudget& FBudget;
    std::function<void(std::size_t)> FDoneWith;
    std::unique_ptr<GifFileType, TCloseGif> FGifOwner;
    GifFileType* FGif = nullptr; // FGifOwner's, read ahead of the frame shown
    std::deque<std::unique_ptr<TAheadFrame>> FAhead;
    std::size_t FAheadBytes = 0;                    // the pixels decoded ahead
    std::vector<std::vector<std::uint32_t>> FSpare; // buffers of frames drawn, for the next
    std::size_t FSpareBytes = 0;
    TMemoryClaim FSpareClaim;
    bool FReadEnded = false; // the last of FAhead ends the frames
    // The canvas: at first zeroed pages from the system, and once a frame has covered it
    // wholly, that frame's pixels.
    std::uint8_t* FCanvas = nullptr;
    std::unique_ptr<std::uint8_t, TFreeBytes> FZeroedCanvas;
    // Shared with whoever holds the canvas (HoldCanvas), and copied before it is drawn into
    // while held.
    std::shared_ptr<std::vector<std::uint32_t>> FFrameCanvas;
    std::vector<std::shared_ptr<std::vector<std::uint32_t>>> FHeld; // canvases held before
    TMemoryClaim FCanvasClaim;
    std::vector<GifPixelType> FLine; // one decoded row of a frame decoded when shown
    TMemoryClaim FLineClaim;
    std::vector<std::uint8_t> FSaved; // what a "restore to previous" frame covered
    TMemoryClaim FSavedClaim;
    int FDisposal = DISPOSAL_UNSPECIFIED;
    TPixelRect FLast;
    TPixelRect FChanged; // the frame drawn last
    TPixelRect FCleared; // ... and what was cleared or restored before it
    int FFrames = 0;
    bool FEnded = false;
    bool FShedding = false; // a claim found the memory limit: nothing more is read ahead
    std::function<void()> FShed = [this] { Shed(); };
};

} // namespace

std::unique_ptr<TFrameSource> OpenGif(std::span<const std::uint8_t> file,
                                      const std::string& fileName, TRgb background,
                                      TMemoryBudget& budget,
                                      std::function<void(std::size_t offset)> doneWith) {
    return std::make_unique<TGifSource>(file, fileName, background, budget, std::move(doneWith));
}

} // namespace morvane::picture
