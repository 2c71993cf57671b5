// PNG writing with libpng. libpng reports errors by longjmp, so the one function that calls it
// keeps every C++ object alive from before its setjmp to its end.
#include "formats/Png.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "image/Canvas.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

namespace morvane::picture {
namespace {

// libpng's own limit on a side; the pixel limit keeps a sheet's encoding time in reason.
constexpr int kMaxPngSide = 1000000;
// 268,435,456 pixels, the area of a 16384 x 16384 square.
constexpr std::size_t kMaxPngPixels = std::size_t{1} << 28;

// Handed to libpng as both its io pointer and its error pointer, so the callbacks reach it without
// globals. WritePngRows owns it, so the bytes and the message outlive the jump out of libpng.
struct TPngSink {
    std::vector<std::uint8_t> bytes;
    char error[256] = {};
};

// An exception must not unwind through libpng's C frames, so a failed insert is turned into a
// libpng error.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<TPngSink*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        sink->bytes.insert(sink->bytes.end(), data, data + length);
    } catch (const std::exception&) {
        failed = true;
    }
    // Outside the handler: png_error does not return.
    if (failed) {
        png_error(png, "Out of memory");
    }
}

// Nothing to flush in memory, but it must be given: without one libpng uses its own flush, which
// takes the io pointer for a FILE*.
void Flush(png_structp) {}

// libpng requires that an error handler does not return; this one lands in the setjmp branch of
// Encode.
[[noreturn]] void FailPng(png_structp png, png_const_charp message) {
    auto* sink = static_cast<TPngSink*>(png_get_error_ptr(png));
    // Copies at most 255 characters; the last byte stays zero from the initialiser, so a longer
    // message is cut but still terminated.
    std::strncpy(sink->error, message, sizeof sink->error - 1);
    png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

// Returns false with sink.error set when libpng failed.
bool Encode(int width, int height, const std::function<void(int, std::uint8_t*)>& fill,
            std::vector<std::uint8_t>& row, TPngSink& sink) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, &FailPng, &IgnoreWarning);
    if (png == nullptr) {
        std::strcpy(sink.error, "Out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::strcpy(sink.error, "Out of memory");
        return false;
    }
    // A libpng error in any call below returns here a second time. `png` and `info` are not
    // changed between this point and such an error, so their values still hold and both can be
    // freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, &AppendBytes, &Flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // The row source is our own code and does not throw: its buffer was sized above.
        fill(y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::vector<std::uint8_t> WritePngRows(int width, int height,
                                       const std::function<void(int y, std::uint8_t* row)>& row) {
    if (width <= 0 || height <= 0) {
        throw Error(messages::NothingToWrite());
    }
    CheckPictureSize("PNG", width, height, kMaxPngSide, kMaxPngPixels);
    TPngSink sink;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(width) * kBytesPerPixel);
    } catch (const std::bad_alloc&) {
        throw Error(messages::OutOfMemory());
    }
    if (!Encode(width, height, row, buffer, sink)) {
        // Only text crosses the jump, so this must match the words set in AppendBytes and Encode
        // exactly, or a lack of memory is reported as a failed write.
        if (std::strcmp(sink.error, "Out of memory") == 0) {
            throw Error(messages::OutOfMemory());
        }
        throw Error(messages::PictureWriteFailed("PNG", sink.error));
    }
    // A member is not moved implicitly on return; without the move the whole file would be copied.
    return std::move(sink.bytes);
}

std::vector<std::uint8_t> WritePng(const TFrameImage& image) {
    // The row buffer holds width x kBytesPerPixel bytes, so Stride() must not exceed that.
    return WritePngRows(image.Width(), image.Height(), [&image](int y, std::uint8_t* row) {
        std::memcpy(row, image.Data() + static_cast<std::size_t>(y) * image.Stride(),
                    image.Stride());
    });
}

std::vector<std::uint8_t> WriteSheetPng(std::span<const TFrameImage> frames,
                                        const TAnimateOptions& options) {
    CheckAnimateOptions(options);
    const TCanvasSize cell =
        ScaledCanvasOf(frames, options.Scale, "PNG", kMaxPngSide, kMaxPngPixels);
    const long long count = static_cast<long long>(frames.size());
    const long long columns =
        static_cast<long long>(std::ceil(std::sqrt(static_cast<double>(count))));
    // Rounded up: 5 frames give 3 columns and (5 + 2) / 3 = 2 rows.
    const long long rows = (count + columns - 1) / columns;
    // Each cell brings one gap pixel and the last gap is dropped: 3 cells 10 wide give 3 x 11 - 1
    // = 32.
    const long long width = columns * (cell.Width + 1) - 1;
    const long long height = rows * (cell.Height + 1) - 1;
    // The single cell passed its own check, but the grid can be far larger; this also comes before
    // the sizes are narrowed to int.
    CheckPictureSize("PNG", width, height, kMaxPngSide, kMaxPngPixels);
    const int scale = options.Scale;
    const std::size_t cellBytes = static_cast<std::size_t>(cell.Width) * kBytesPerPixel;
    return WritePngRows(
        static_cast<int>(width), static_cast<int>(height), [&](int y, std::uint8_t* row) {
            // The buffer is reused for each row, so it is whitened first; gaps, unused cells and
            // the space beside smaller frames simply stay white.
            std::memset(row, 0xFF, static_cast<std::size_t>(width) * kBytesPerPixel);
            const int band = y / (cell.Height + 1);
            const int inCell = y % (cell.Height + 1);
            // With cells 10 high, y = 10 is a gap row and y = 11 starts band 1 at its row 0.
            if (inCell == cell.Height) {
                return;
            }
            for (long long column = 0; column < columns; ++column) {
                const long long index = band * columns + column;
                // The last band may be short: with 5 frames in 3 columns, band 1 ends before index
                // 5.
                if (index >= count) {
                    break;
                }
                const TFrameImage& frame = frames[static_cast<std::size_t>(index)];
                const int sourceY = inCell / scale;
                // Skips only this cell, since a later frame in the band may be taller.
                if (sourceY >= frame.Height()) {
                    continue;
                }
                std::uint8_t* out =
                    row + static_cast<std::size_t>(column) * (cellBytes + kBytesPerPixel);
                const std::uint8_t* in =
                    frame.Data() + static_cast<std::size_t>(sourceY) * frame.Stride();
                // Each source pixel is repeated `scale` times across, while the division for
                // sourceY repeats rows: at scale 4, cell rows 4 to 7 all read source row 1.
                for (int x = 0; x < frame.Width(); ++x, in += kBytesPerPixel) {
                    for (int k = 0; k < scale; ++k, out += kBytesPerPixel) {
                        std::memcpy(out, in, kBytesPerPixel);
                    }
                }
            }
        });
}

} // namespace morvane::picture
