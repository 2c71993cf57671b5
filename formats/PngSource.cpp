// PNG pictures through libpng: every colour type and depth as 8-bit RGBA. libpng's own error
// handler prints to stderr; here its complaints become the one error the user sees.
#include "formats/FrameSource.h"

#include "common/Error.h"
#include "common/Messages.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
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
        const std::size_t rowBytes = static_cast<std::size_t>(FWidth) * 4;
        std::unique_ptr<png_byte[]> pixels(
            new png_byte[rowBytes * static_cast<std::size_t>(FHeight)]);
        std::vector<png_bytep> rows(static_cast<std::size_t>(FHeight));
        for (std::size_t y = 0; y < rows.size(); ++y) {
            rows[y] = pixels.get() + y * rowBytes;
        }
        if (setjmp(png_jmpbuf(FPng)) != 0) {
            Fail();
        }
        PrepareRgba();
        png_read_image(FPng, rows.data());
        SizeFrame(frame, FWidth, FHeight);
        CompositeRgba(pixels.get(), frame.PixelCount(), FBackground, frame.Data());
        delayMs = 0;
        return true;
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

} // namespace

std::unique_ptr<TFrameSource> OpenPng(std::span<const std::uint8_t> file,
                                      const std::string& fileName, TRgb background,
                                      TMemoryBudget& budget) {
    return std::make_unique<TPngSource>(file, fileName, background, budget);
}

} // namespace morvane::picture
