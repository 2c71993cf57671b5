// JPEG photos through libjpeg, with an error manager that refuses data lost on the way: libjpeg
// only warns about a file cut short and fills the rest of the picture with grey.
#include "formats/FrameSource.h"

#include "common/Error.h"
#include "common/Messages.h"

#include "formats/PictureReader.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>
#include <jpeglib.h>
// clang-format off: needs jpeglib.h first
#include <jerror.h>
// clang-format on
#include <string>
#include <utility>

namespace morvane::picture {
namespace {

constexpr unsigned kExifMarker = JPEG_APP0 + 1;
constexpr unsigned kMaxMarkerLength = 0xFFFF;
constexpr int kCmykChannels = 4;

struct TJpegError {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void Fail(j_common_ptr info) {
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings after which pixels are missing or made up are failures; the harmless ones (extra
// bytes between markers, an unknown JFIF version) are ignored. Nothing is printed.
void Emit(j_common_ptr info, int level) {
    if (level >= 0) {
        return; // trace messages
    }
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        Fail(info);
    default:
        break;
    }
}

void Silent(j_common_ptr) {}

std::uint32_t ReadExifNumber(const std::uint8_t* p, int size, bool bigEndian) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        const std::uint8_t byte = p[bigEndian ? i : size - 1 - i];
        value = (value << 8) | byte;
    }
    return value;
}

// The orientation tag (1 to 8) of the Exif block `data`, 1 when there is none.
int ExifOrientation(const std::uint8_t* data, std::size_t length) {
    constexpr std::size_t kTiff = 6; // after "Exif\0\0"
    constexpr std::uint32_t kOrientationTag = 0x0112;
    constexpr std::size_t kEntrySize = 12;
    if (length < kTiff + 8 || std::memcmp(data, "Exif\0\0", kTiff) != 0) {
        return 1;
    }
    const std::uint8_t* tiff = data + kTiff;
    const std::size_t size = length - kTiff;
    const bool bigEndian = tiff[0] == 'M';
    const std::size_t ifd = ReadExifNumber(tiff + 4, 4, bigEndian);
    if (ifd + 2 > size) {
        return 1;
    }
    const std::size_t count = ReadExifNumber(tiff + ifd, 2, bigEndian);
    for (std::size_t i = 0; i < count && ifd + 2 + (i + 1) * kEntrySize <= size; ++i) {
        const std::uint8_t* entry = tiff + ifd + 2 + i * kEntrySize;
        if (ReadExifNumber(entry, 2, bigEndian) == kOrientationTag) {
            const std::uint32_t value = ReadExifNumber(entry + 8, 2, bigEndian);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

// Orientations 5 to 8 turn the picture a quarter.
bool Turned(int orientation) {
    return orientation >= 5;
}

// The pixel of the stored w x h picture that is shown at (x, y) with the Exif orientation.
std::pair<int, int> StoredPixel(int orientation, int x, int y, int w, int h) {
    switch (orientation) {
    case 2:
        return {w - 1 - x, y};
    case 3:
        return {w - 1 - x, h - 1 - y};
    case 4:
        return {x, h - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, h - 1 - x};
    case 7:
        return {w - 1 - y, h - 1 - x};
    case 8:
        return {w - 1 - y, x};
    default:
        return {x, y};
    }
}

// More scans than any encoder writes (libjpeg's progressive mode writes 10, tuned encoders a
// few dozen): each scan passes over the whole picture again, so a small file repeating one
// scan could cost minutes.
constexpr int kMaxScans = 100;
// libjpeg scales by N / 8 while decoding: 1/8, 1/4 and 1/2 cost a fraction of the full size.
constexpr unsigned kScaleDenominator = 8;
constexpr std::uint8_t kStartOfScan = 0xDA;

struct TJpegHeader {
    int width = 0; // as stored, before the orientation turns it
    int height = 0;
    int orientation = 1;
    std::uint64_t coefficientBytes = 0; // the buffer a multi-scan file needs
    unsigned scale = kScaleDenominator; // the picture is decoded at scale / 8
};

// How many start-of-scan markers the file holds. In coded data a 0xFF byte is followed by 0 or
// a restart marker, so every FF DA pair starts a scan (or one of an embedded thumbnail).
int CountScans(std::span<const std::uint8_t> file) {
    int scans = 0;
    const std::uint8_t* p = file.data();
    const std::uint8_t* end = file.data() + file.size();
    while (p + 1 < end) {
        const auto* ff = static_cast<const std::uint8_t*>(
            std::memchr(p, 0xFF, static_cast<std::size_t>(end - p - 1)));
        if (ff == nullptr) {
            break;
        }
        scans += ff[1] == kStartOfScan ? 1 : 0;
        p = ff + 1;
    }
    return scans;
}

// The smallest of 1/8, 1/4, 1/2 and 1 (in eighths) at which a stored width x height picture
// still covers a frame of `width` x `height`; 8 for a picture kept at its size.
unsigned CoveringScale(int storedWidth, int storedHeight, int width, int height) {
    if (width <= 0 || height <= 0) {
        return kScaleDenominator;
    }
    for (unsigned scale = 1; scale < kScaleDenominator; scale *= 2) {
        // libjpeg rounds the scaled size up.
        const auto scaled = [scale](int side) {
            return (static_cast<long long>(side) * scale + kScaleDenominator - 1) /
                   kScaleDenominator;
        };
        if (scaled(storedWidth) >= width && scaled(storedHeight) >= height) {
            return scale;
        }
    }
    return kScaleDenominator;
}

// One run of libjpeg over `file`: the header, and with `sink` the rows as stored (RGB), top to
// bottom, at header.scale / 8. Returns false with the message in `error`. `memoryLimit` bounds what
// libjpeg may allocate. Only trivially destructible objects live between setjmp and the calls that
// may jump back.
bool RunJpeg(std::span<const std::uint8_t> file, TJpegHeader& header,
             const TFrameSource::TRowSink* sink, std::uint64_t memoryLimit, TJpegError& error) {
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = Fail;
    error.manager.emit_message = Emit;
    error.manager.output_message = Silent;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = static_cast<long>(
        std::min<std::uint64_t>(memoryLimit, static_cast<std::uint64_t>(LONG_MAX)));
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_save_markers(&info, static_cast<int>(kExifMarker), kMaxMarkerLength);
    jpeg_read_header(&info, TRUE);
    header.width = static_cast<int>(info.image_width);
    header.height = static_cast<int>(info.image_height);
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
        if (m->marker == kExifMarker) {
            header.orientation = ExifOrientation(m->data, m->data_length);
            break;
        }
    }
    header.coefficientBytes = 0;
    if (jpeg_has_multiple_scans(&info)) {
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info& component = info.comp_info[c];
            const auto roundUp = [](JDIMENSION blocks, int factor) {
                const auto f = static_cast<std::uint64_t>(factor);
                return (static_cast<std::uint64_t>(blocks) + f - 1) / f * f;
            };
            header.coefficientBytes +=
                roundUp(component.width_in_blocks, component.h_samp_factor) *
                roundUp(component.height_in_blocks, component.v_samp_factor) * DCTSIZE2 *
                sizeof(JCOEF);
        }
    }
    if (sink == nullptr) {
        jpeg_destroy_decompress(&info);
        return true;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    info.scale_num = header.scale;
    info.scale_denom = kScaleDenominator;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width);
    const j_common_ptr common = reinterpret_cast<j_common_ptr>(&info);
    const JSAMPARRAY row = (*info.mem->alloc_sarray)(
        common, JPOOL_IMAGE, info.output_width * static_cast<JDIMENSION>(info.output_components),
        1);
    const JSAMPARRAY rgb = cmyk
                               ? (*info.mem->alloc_sarray)(
                                     common, JPOOL_IMAGE,
                                     info.output_width * static_cast<JDIMENSION>(kBytesPerPixel), 1)
                               : row;
    const std::size_t stride = static_cast<std::size_t>(width) * kBytesPerPixel;
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        jpeg_read_scanlines(&info, row, 1);
        if (cmyk) {
            // Adobe's inverted CMYK, as photo software writes it.
            const std::uint8_t* in = row[0];
            std::uint8_t* out = rgb[0];
            for (int x = 0; x < width; ++x, in += kCmykChannels, out += kBytesPerPixel) {
                for (int c = 0; c < 3; ++c) {
                    out[c] = static_cast<std::uint8_t>(in[c] * in[3] / 255);
                }
            }
        }
        (*sink)(y, {rgb[0], stride, width, 1, false, {}});
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The photo's size as its headers give it, turned as its orientation tag says and scaled as it
// will be decoded.
class TJpegSource final : public TFrameSource {
public:
    TJpegSource(std::span<const std::uint8_t> file, std::string fileName,
                const TPictureOptions& fitted, TMemoryBudget& budget)
        : FFile(file), FFileName(std::move(fileName)), FBudget(budget) {
        Run(nullptr);
        const bool turned = Turned(FHeader.orientation);
        if (FHeader.width > kMaxPictureSide || FHeader.height > kMaxPictureSide) {
            FWidth = turned ? FHeader.height : FHeader.width;
            FHeight = turned ? FHeader.width : FHeader.height;
            return; // refused by the size limits
        }
        if (CountScans(file) > kMaxScans) {
            throw Error(messages::TooManyScans(FFileName, kMaxScans));
        }
        FHeader.scale =
            turned ? CoveringScale(FHeader.width, FHeader.height, fitted.Height, fitted.Width)
                   : CoveringScale(FHeader.width, FHeader.height, fitted.Width, fitted.Height);
        const auto scaled = [this](int side) {
            return static_cast<int>(
                (static_cast<long long>(side) * FHeader.scale + kScaleDenominator - 1) /
                kScaleDenominator);
        };
        FStoredWidth = scaled(FHeader.width);
        FStoredHeight = scaled(FHeader.height);
        FWidth = turned ? FStoredHeight : FStoredWidth;
        FHeight = turned ? FStoredWidth : FStoredHeight;
        // The coefficients, the picture as decoded and, when turned, the turned copy.
        const std::uint64_t pixels = static_cast<std::uint64_t>(FStoredWidth) *
                                     static_cast<std::uint64_t>(FStoredHeight) * kBytesPerPixel;
        FClaim = TMemoryClaim(
            budget, FHeader.coefficientBytes + pixels * (FHeader.orientation == 1 ? 1 : 2),
            FFileName);
    }

    bool Next(TFrameImage& frame, int& delayMs) override {
        if (FDone) {
            return false;
        }
        FDone = true;
        delayMs = 0;
        TFrameImage stored;
        TFrameImage& decoded = FHeader.orientation == 1 ? frame : stored;
        // Made once the first row decoded, so a short file claiming a huge photo fails first.
        const TRowSink keep = [&decoded, this](int y, const TPixelView& row) {
            SizeFrame(decoded, FStoredWidth, FStoredHeight);
            std::memcpy(decoded.Data() + static_cast<std::size_t>(y) * decoded.Stride(), row.data,
                        decoded.Stride());
        };
        Run(&keep);
        if (FHeader.orientation == 1) {
            return true;
        }
        SizeFrame(frame, FWidth, FHeight);
        for (int y = 0; y < FHeight; ++y) {
            for (int x = 0; x < FWidth; ++x) {
                const auto [sx, sy] =
                    StoredPixel(FHeader.orientation, x, y, FStoredWidth, FStoredHeight);
                std::memcpy(frame.Data() + static_cast<std::size_t>(y) * frame.Stride() +
                                static_cast<std::size_t>(x) * kBytesPerPixel,
                            stored.Data() + static_cast<std::size_t>(sy) * stored.Stride() +
                                static_cast<std::size_t>(sx) * kBytesPerPixel,
                            kBytesPerPixel);
            }
        }
        return true;
    }

    // An upright photo streams its rows; a turned one is turned whole (at the decoded scale).
    bool NextRows(const TRowSink& sink, int& delayMs) override {
        if (FHeader.orientation != 1) {
            return TFrameSource::NextRows(sink, delayMs);
        }
        if (FDone) {
            return false;
        }
        FDone = true;
        delayMs = 0;
        Run(&sink);
        return true;
    }

private:
    void Run(const TRowSink* sink) {
        TJpegError error;
        // libjpeg's own buffers beyond what was claimed for it stay within what is left.
        const std::uint64_t left = FBudget.Left();
        const std::uint64_t limit = std::min(left + FHeader.coefficientBytes, UINT64_MAX - 1);
        if (!RunJpeg(FFile, FHeader, sink, limit < left ? left : limit, error)) {
            throw Error(messages::PictureNotReadable(FFileName, error.message));
        }
    }

    std::span<const std::uint8_t> FFile;
    std::string FFileName;
    TMemoryBudget& FBudget;
    TMemoryClaim FClaim;
    TJpegHeader FHeader;
    int FStoredWidth = 0; // as decoded, before turning
    int FStoredHeight = 0;
    bool FDone = false;
};

} // namespace

std::unique_ptr<TFrameSource> OpenJpeg(std::span<const std::uint8_t> file,
                                       const std::string& fileName, const TPictureOptions& fitted,
                                       TMemoryBudget& budget) {
    return std::make_unique<TJpegSource>(file, fileName, fitted, budget);
}

} // namespace morvane::picture
