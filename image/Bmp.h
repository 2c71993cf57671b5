// BMP file bytes <-> frame images: the export writer and the strict reader used by replacement.
#pragma once

#include "image/Fit.h"
#include "image/FrameImage.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace morvane::picture {

// Largest picture the reader builds, so that no header field can demand unbounded memory.
inline constexpr std::size_t kMaxPicturePixels = std::size_t{1} << 24;

// The 24-bit BMP file of `image`: 54-byte header (40-byte info header), bottom row first,
// rows padded with zero bytes to a multiple of 4. An image without pixels gives 0 bytes.
std::vector<std::uint8_t> WriteBmp(const TFrameImage& image);

// A picture's size as its BMP headers give it (height made positive).
struct TBmpSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The size that the headers of a BMP file give, without reading the palette or the pixels;
// 0 bytes give 0 x 0. Throws the refusals of the headers with ReadBmp's messages.
TBmpSize ReadBmpSize(std::span<const std::uint8_t> file);

// Reads a Windows BMP file into a 24-bit frame image; 0 bytes give the 0 x 0 image.
// Throws Error with "Bitmap image is not valid", "Stream read error" or "Out of memory".
TFrameImage ReadBmp(std::span<const std::uint8_t> file);
// As ReadBmp, with another bound than kMaxPicturePixels on the pixels built (pictures that are
// to be fitted may be larger).
TFrameImage ReadBmp(std::span<const std::uint8_t> file, std::uint64_t maxPixels);

// The picture-reading path (pack, picture insertion, replacing with a picture), whose messages
// name the file: ReadBmp's words as PictureNotReadable(fileName, words).
TBmpSize ReadBmpSize(std::span<const std::uint8_t> file, const std::string& fileName);
// As ReadBmp(file, maxPixels), and an alpha channel is composited over `background`: the alpha
// mask of BITFIELDS (in headers of 56 bytes or more), of BI_ALPHABITFIELDS, and of the V4 and V5
// headers for BI_RGB, unless every pixel's alpha is 0 (a byte the file leaves unused).
TFrameImage ReadBmpPicture(std::span<const std::uint8_t> file, const std::string& fileName,
                           std::uint64_t maxPixels, TRgb background);

// Takes one row of a picture: `y` counted from the top, `row` one row of RGB pixels.
using TBmpRowTaker = std::function<void(int y, const TPixelView& row)>;
// ReadBmpPicture's pixels without building the picture: each row goes to `take` once, in the
// order the file stores them (bottom row first unless the picture is top-down); only a row's
// worth is kept, whatever the picture's size. Messages as ReadBmpPicture's.
void ReadBmpPictureRows(std::span<const std::uint8_t> file, const std::string& fileName,
                        std::uint64_t maxPixels, TRgb background, const TBmpRowTaker& take);

// An icon's picture as an ICO entry holds it: a DIB (info header, colour table, pixels, then
// the AND mask), its height field counting both the pixels' and the mask's rows. 32-bit BI_RGB
// pixels carry alpha in their top byte (unless all 0); a set AND mask bit makes a pixel
// transparent; both are composited over `background`. Messages as ReadBmpPicture's.
TBmpSize ReadIconDibSize(std::span<const std::uint8_t> dib, const std::string& fileName);
TFrameImage ReadIconDib(std::span<const std::uint8_t> dib, const std::string& fileName,
                        std::uint64_t maxPixels, TRgb background);

} // namespace morvane::picture
