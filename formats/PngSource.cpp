// PNG pictures through libpng: every colour type and depth as 8-bit RGBA, and APNG animations,
// whose chunks are read here and each frame handed to libpng as a PNG of its own (Debian's
// libpng has no APNG support). libpng's own error handler prints to stderr; here its
// complaints become the one error the user sees.
#include "formats/FrameSource.h"

#include "common/Error.h"
#include "common/Messages.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::picture {
namespace {

struct TPngInput {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
    std::string error; // libpng's words for the failure
};

void ReadInput(png_structp png, png_bytep out, png_size_t length) {
    auto* input = static_cast<TPngInput*>(png_get_io_ptr(png));
    if (length > input->bytes.size() - input->position) {
        png_error(png, "the file ends early");
    }
    std::memcpy(out, input->bytes.data() + input->position, length);
    input->position += length;
}

void OnError(png_structp png, png_const_charp message) {
    static_cast<TPngInput*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

class TPngSource final : public TFrameSource {
public:
    TPngSource(std::span<const std::uint8_t> file, std::string fileName, TRgb background,
               TMemoryBudget& budget)
        : FFileName(std::move(fileName)), FBackground(background), FBudget(budget) {
        FInput.bytes = file;
        FPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &FInput, &OnError, &OnWarning);
        FInfo = FPng != nullptr ? png_create_info_struct(FPng) : nullptr;
        if (FInfo == nullptr) {
            png_destroy_read_struct(&FPng, nullptr, nullptr);
            throw Error(messages::OutOfMemory());
        }
        png_set_read_fn(FPng, &FInput, &ReadInput);
        // Text and other metadata are never used: skipped unread, so a chunk that claims
        // gigabytes costs nothing; what libpng still buffers stays inside the budget.
        static constexpr png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0eXIf\0iCCP\0sPLT\0";
        png_set_keep_unknown_chunks(FPng, PNG_HANDLE_CHUNK_NEVER, kSkipped,
                                    static_cast<int>(sizeof kSkipped / 5));
        png_set_chunk_malloc_max(FPng, static_cast<png_alloc_size_t>(budget.Left()));
        if (setjmp(png_jmpbuf(FPng)) != 0) {
            // The destructor does not run for an object whose constructor throws.
            png_destroy_read_struct(&FPng, &FInfo, nullptr);
            Fail();
        }
        png_read_info(FPng, FInfo);
        FWidth = static_cast<int>(png_get_image_width(FPng, FInfo));
        FHeight = static_cast<int>(png_get_image_height(FPng, FInfo));
    }
    ~TPngSource() override { png_destroy_read_struct(&FPng, &FInfo, nullptr); }
    TPngSource(const TPngSource&) = delete;
    TPngSource& operator=(const TPngSource&) = delete;

    bool Next(TFrameImage& frame, int& delayMs) override {
        if (FDone) {
            return false;
        }
        FDone = true;
        // The RGBA rows as libpng writes them and the frame they are composited into.
        const TMemoryClaim claim(FBudget,
                                 static_cast<std::uint64_t>(FWidth) *
                                     static_cast<std::uint64_t>(FHeight) * (4 + kBytesPerPixel),
                                 FFileName);
        // Default-initialised, so pages that a short file never reaches are never touched.
        std::unique_ptr<png_byte[]> pixels(
            new png_byte[static_cast<std::size_t>(FWidth) * 4 * static_cast<std::size_t>(FHeight)]);
        DecodeRgba(pixels.get());
        SizeFrame(frame, FWidth, FHeight);
        CompositeRgba(pixels.get(), frame.PixelCount(), FBackground, frame.Data());
        delayMs = 0;
        return true;
    }

    // The picture as 8-bit straight-alpha RGBA into `pixels`, Width() x 4 bytes a row; once.
    void DecodeRgba(png_byte* pixels) {
        const std::size_t rowBytes = static_cast<std::size_t>(FWidth) * 4;
        std::vector<png_bytep> rows(static_cast<std::size_t>(FHeight));
        for (std::size_t y = 0; y < rows.size(); ++y) {
            rows[y] = pixels + y * rowBytes;
        }
        if (setjmp(png_jmpbuf(FPng)) != 0) {
            Fail();
        }
        PrepareRgba();
        png_read_image(FPng, rows.data());
    }

    // A picture that is not interlaced streams its rows: one row is kept, not the picture.
    bool NextRows(const TRowSink& sink, int& delayMs) override {
        if (png_get_interlace_type(FPng, FInfo) != PNG_INTERLACE_NONE) {
            return TFrameSource::NextRows(sink, delayMs);
        }
        if (FDone) {
            return false;
        }
        FDone = true;
        const std::size_t rowBytes = static_cast<std::size_t>(FWidth) * 4;
        const TMemoryClaim claim(FBudget, rowBytes, FFileName);
        std::vector<png_byte> row(rowBytes);
        if (setjmp(png_jmpbuf(FPng)) != 0) {
            Fail();
        }
        PrepareRgba();
        for (int y = 0; y < FHeight; ++y) {
            png_read_row(FPng, row.data(), nullptr);
            sink(y, {row.data(), rowBytes, FWidth, 1, true, FBackground});
        }
        delayMs = 0;
        return true;
    }

private:
    // Every kind as 8-bit RGBA: palettes and low depths expanded, tRNS as alpha, 16-bit
    // channels cut to their high byte (so that a frame keeps their top 4 bits, not those of
    // a rounded value), grey repeated, an opaque alpha added where there is none.
    void PrepareRgba() {
        png_set_expand(FPng);
        png_set_strip_16(FPng);
        png_set_gray_to_rgb(FPng);
        png_set_add_alpha(FPng, 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(FPng);
        png_read_update_info(FPng, FInfo);
    }

    [[noreturn]] void Fail() const {
        throw Error(messages::PictureNotReadable(
            FFileName, FInput.error.empty() ? "the data is damaged" : FInput.error));
    }

    std::string FFileName;
    TRgb FBackground;
    TPngInput FInput;
    png_structp FPng = nullptr;
    png_infop FInfo = nullptr;
    TMemoryBudget& FBudget;
    bool FDone = false;
};

// Animated PNG. Chunks, big-endian: acTL (before IDAT; 8 bytes): frame count, play count.
// fcTL (26 bytes): sequence number, width, height, x and y offset (4 bytes each), delay
// numerator and denominator (2 each, seconds; denominator 0 means 100), dispose op, blend op
// (1 each). fdAT: sequence number (4), then the frame's compressed data as IDAT holds it. The
// default image (IDAT) is the first frame when an fcTL comes before it, else it is not shown.
constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kChunkOverhead = 12; // length, type, CRC
constexpr std::size_t kHeaderDataSize = 13;
constexpr std::size_t kFrameControlSize = 26;
constexpr std::uint8_t kDisposeBackground = 1;
constexpr std::uint8_t kDisposePrevious = 2;
constexpr std::uint8_t kBlendOver = 1;
constexpr long long kMillisecondsPerSecond = 1000;

std::uint32_t ReadU32BigEndian(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}
std::uint16_t ReadU16BigEndian(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

struct TApngFrame {
    TPixelRect rect;
    int delayMs = 0;
    std::uint8_t dispose = 0;
    std::uint8_t blend = 0;
    std::vector<std::span<const std::uint8_t>> data; // IDAT or fdAT contents, in order
    std::size_t dataBytes = 0;
};

struct TApng {
    std::span<const std::uint8_t> header;              // IHDR's 13 bytes
    std::vector<std::span<const std::uint8_t>> shared; // whole PLTE and tRNS chunks
    std::vector<TApngFrame> frames;
};

// The animation of an APNG file; nothing for a PNG without acTL before its IDAT, or for an
// animation a browser would not play (a frame outside the canvas, a damaged fcTL): then the
// default image shows, as it does there. Frames without data are left out.
std::optional<TApng> ReadApng(std::span<const std::uint8_t> file) {
    TApng apng;
    bool animated = false;
    bool seenData = false;
    std::optional<std::size_t> current;
    bool currentTakesIdat = false;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::size_t at = kSignatureSize;
    while (file.size() - at >= kChunkOverhead) {
        const std::uint32_t length = ReadU32BigEndian(file.data() + at);
        if (length > file.size() - at - kChunkOverhead) {
            break; // cut off: the frames whole so far play
        }
        const std::string_view type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        const std::span<const std::uint8_t> data = file.subspan(at + 8, length);
        const std::span<const std::uint8_t> whole = file.subspan(at, length + kChunkOverhead);
        at += length + kChunkOverhead;
        if (type == "IHDR" && length == kHeaderDataSize) {
            apng.header = data;
            width = ReadU32BigEndian(data.data());
            height = ReadU32BigEndian(data.data() + 4);
        } else if (type == "acTL" && !seenData) {
            animated = true;
        } else if ((type == "PLTE" || type == "tRNS") && !seenData) {
            apng.shared.push_back(whole);
        } else if (type == "fcTL") {
            if (length < kFrameControlSize) {
                return std::nullopt;
            }
            const std::uint8_t* p = data.data();
            const std::uint64_t w = ReadU32BigEndian(p + 4);
            const std::uint64_t h = ReadU32BigEndian(p + 8);
            const std::uint64_t x = ReadU32BigEndian(p + 12);
            const std::uint64_t y = ReadU32BigEndian(p + 16);
            if (w == 0 || h == 0 || x + w > width || y + h > height) {
                return std::nullopt;
            }
            TApngFrame frame;
            frame.rect = {static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + w),
                          static_cast<int>(y + h)};
            const long long numerator = ReadU16BigEndian(p + 20);
            const long long denominator = ReadU16BigEndian(p + 22);
            frame.delayMs = static_cast<int>(
                (numerator * kMillisecondsPerSecond + (denominator == 0 ? 100 : denominator) / 2) /
                (denominator == 0 ? 100 : denominator));
            frame.dispose = p[24];
            frame.blend = p[25];
            apng.frames.push_back(std::move(frame));
            current = apng.frames.size() - 1;
            currentTakesIdat = !seenData;
        } else if (type == "IDAT") {
            seenData = true;
            if (current && currentTakesIdat) {
                apng.frames[*current].data.push_back(data);
                apng.frames[*current].dataBytes += data.size();
            }
        } else if (type == "fdAT" && current && !currentTakesIdat && length > 4) {
            apng.frames[*current].data.push_back(data.subspan(4));
            apng.frames[*current].dataBytes += data.size() - 4;
        } else if (type == "IEND") {
            break;
        }
    }
    std::erase_if(apng.frames, [](const TApngFrame& frame) { return frame.data.empty(); });
    if (!animated || apng.header.empty() || apng.frames.empty()) {
        return std::nullopt;
    }
    return apng;
}

void PutU32BigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type,
              std::span<const std::span<const std::uint8_t>> parts) {
    std::size_t length = 0;
    for (const auto& part : parts) {
        length += part.size();
    }
    PutU32BigEndian(out, static_cast<std::uint32_t>(length));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
    PutU32BigEndian(out, static_cast<std::uint32_t>(crc));
}

// One frame as the PNG file libpng reads: the header with the frame's size, the palette and
// transparency chunks, the frame's data as one IDAT.
std::vector<std::uint8_t> FramePng(const TApng& apng, const TApngFrame& frame) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
    out.reserve(out.size() + frame.dataBytes + 64);
    std::vector<std::uint8_t> header;
    PutU32BigEndian(header, static_cast<std::uint32_t>(frame.rect.right - frame.rect.left));
    PutU32BigEndian(header, static_cast<std::uint32_t>(frame.rect.bottom - frame.rect.top));
    header.insert(header.end(), apng.header.begin() + 8, apng.header.end());
    const std::span<const std::uint8_t> headerParts[] = {header};
    PutChunk(out, "IHDR", headerParts);
    for (const auto& chunk : apng.shared) {
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    PutChunk(out, "IDAT", frame.data);
    PutChunk(out, "IEND", {});
    return out;
}

std::size_t Area(const TPixelRect& rect) {
    return static_cast<std::size_t>(rect.right - rect.left) *
           static_cast<std::size_t>(rect.bottom - rect.top);
}

// `source` over `target`, both straight alpha.
void BlendOver(const std::uint8_t* source, std::uint8_t* target) {
    const unsigned a = source[3];
    if (a == 255) {
        std::memcpy(target, source, 4);
        return;
    }
    if (a == 0) {
        return;
    }
    const unsigned below = target[3] * (255 - a); // in 255ths of 255ths
    const unsigned total = a * 255 + below;
    for (int c = 0; c < 3; ++c) {
        target[c] = static_cast<std::uint8_t>(
            (source[c] * a * 255 + target[c] * below + total / 2) / total);
    }
    target[3] = static_cast<std::uint8_t>((total + 127) / 255);
}

// Frames composited on an RGBA canvas as browsers do: each frame's rectangle drawn (replaced,
// or blended over), then disposed of before the next (kept, cleared, or restored).
class TApngSource final : public TFrameSource {
public:
    TApngSource(TApng apng, std::string fileName, TRgb background, TMemoryBudget& budget)
        : FApng(std::move(apng)), FFileName(std::move(fileName)), FBackground(background),
          FBudget(budget) {
        FWidth = static_cast<int>(ReadU32BigEndian(FApng.header.data()));
        FHeight = static_cast<int>(ReadU32BigEndian(FApng.header.data() + 4));
    }

    bool IsAnimation() const override { return true; }

    bool NextInPlace(TPixelView& canvas, TChangedParts& changed, int& delayMs) override {
        if (FIndex >= FApng.frames.size()) {
            return false;
        }
        const TApngFrame& frame = FApng.frames[FIndex];
        if (FIndex == 0) {
            Start();
            changed.Add({0, 0, FWidth, FHeight});
        } else {
            Dispose(changed);
            changed.Add(frame.rect);
        }
        const bool restore = frame.dispose == kDisposePrevious && FIndex > 0;
        if (restore) {
            CopyRect(frame.rect, true);
        }
        Draw(frame);
        FLast = frame.rect;
        // A first frame to be restored clears instead: there is nothing before it.
        FLastDispose =
            frame.dispose == kDisposePrevious && !restore ? kDisposeBackground : frame.dispose;
        ++FIndex;
        canvas = {FCanvas.data(), static_cast<std::size_t>(FWidth) * 4, FWidth, FHeight, true,
                  FBackground};
        delayMs = ShownDelay(frame.delayMs);
        return true;
    }

    bool Next(TFrameImage& frame, int& delayMs) override {
        TPixelView canvas;
        TChangedParts changed;
        if (!NextInPlace(canvas, changed, delayMs)) {
            return false;
        }
        SizeFrame(frame, FWidth, FHeight);
        CompositeRgba(FCanvas.data(), frame.PixelCount(), FBackground, frame.Data());
        return true;
    }

private:
    // Claims, from the chunks alone, the canvas, the largest frame's pixels and data, and the
    // largest rectangle to be restored, then makes the canvas, all transparent.
    void Start() {
        std::uint64_t frameBytes = 0;
        std::uint64_t savedBytes = 0;
        for (const TApngFrame& each : FApng.frames) {
            frameBytes = std::max<std::uint64_t>(frameBytes, Area(each.rect) * 4 + each.dataBytes);
            if (each.dispose == kDisposePrevious) {
                savedBytes = std::max<std::uint64_t>(savedBytes, Area(each.rect) * 4);
            }
        }
        const std::uint64_t canvasBytes =
            static_cast<std::uint64_t>(FWidth) * static_cast<std::uint64_t>(FHeight) * 4;
        FClaim = TMemoryClaim(FBudget, canvasBytes + frameBytes + savedBytes, FFileName);
        FCanvas.assign(static_cast<std::size_t>(canvasBytes), 0);
    }

    // The previous frame's disposal; its rectangle is added to `changed`.
    void Dispose(TChangedParts& changed) {
        if (FLastDispose == kDisposeBackground) {
            for (int y = FLast.top; y < FLast.bottom; ++y) {
                std::memset(PixelAt(FLast.left, y), 0,
                            static_cast<std::size_t>(FLast.right - FLast.left) * 4);
            }
        } else if (FLastDispose == kDisposePrevious) {
            CopyRect(FLast, false);
        } else {
            return;
        }
        changed.Add(FLast);
    }

    // Saves the canvas under `rect`, or puts what was saved back.
    void CopyRect(const TPixelRect& rect, bool save) {
        const std::size_t bytes = static_cast<std::size_t>(rect.right - rect.left) * 4;
        if (save) {
            FSaved.resize(bytes * static_cast<std::size_t>(rect.bottom - rect.top));
        }
        for (int y = rect.top; y < rect.bottom; ++y) {
            std::uint8_t* saved = FSaved.data() + static_cast<std::size_t>(y - rect.top) * bytes;
            std::uint8_t* row = PixelAt(rect.left, y);
            std::memcpy(save ? saved : row, save ? row : saved, bytes);
        }
    }

    void Draw(const TApngFrame& frame) {
        const std::vector<std::uint8_t> png = FramePng(FApng, frame);
        TPngSource decoder(png, FFileName, FBackground, FBudget);
        const int width = frame.rect.right - frame.rect.left;
        if (decoder.Width() != width || decoder.Height() != frame.rect.bottom - frame.rect.top) {
            throw Error(messages::PictureNotReadable(FFileName, "the data is damaged"));
        }
        FPixels.resize(Area(frame.rect) * 4);
        decoder.DecodeRgba(FPixels.data());
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        for (int y = frame.rect.top; y < frame.rect.bottom; ++y) {
            const std::uint8_t* in =
                FPixels.data() + static_cast<std::size_t>(y - frame.rect.top) * rowBytes;
            std::uint8_t* out = PixelAt(frame.rect.left, y);
            if (frame.blend != kBlendOver) {
                std::memcpy(out, in, rowBytes);
                continue;
            }
            for (int x = 0; x < width; ++x, in += 4, out += 4) {
                BlendOver(in, out);
            }
        }
    }

    std::uint8_t* PixelAt(int x, int y) {
        return FCanvas.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) +
                                 static_cast<std::size_t>(x)) *
                                    4;
    }

    TApng FApng;
    std::string FFileName;
    TRgb FBackground;
    TMemoryBudget& FBudget;
    TMemoryClaim FClaim;
    std::vector<std::uint8_t> FCanvas;
    std::vector<std::uint8_t> FSaved;
    std::vector<std::uint8_t> FPixels;
    std::size_t FIndex = 0;
    TPixelRect FLast;
    std::uint8_t FLastDispose = 0;
};

} // namespace

std::unique_ptr<TFrameSource> OpenPng(std::span<const std::uint8_t> file,
                                      const std::string& fileName, TRgb background,
                                      TMemoryBudget& budget) {
    // The headers are checked by libpng either way; an animation is read frame by frame.
    auto still = std::make_unique<TPngSource>(file, fileName, background, budget);
    if (std::optional<TApng> apng = ReadApng(file)) {
        return std::make_unique<TApngSource>(std::move(*apng), fileName, background, budget);
    }
    return still;
}

} // namespace morvane::picture
