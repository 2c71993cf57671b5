// ICO pictures: the icon directory read here, its chosen entry through the PNG reader or the BMP
// reader's icon DIB path (alpha and AND mask composited over the background).
#include "formats/FrameSource.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "formats/PictureReader.h"
#include "image/Bmp.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace morvane::picture {
namespace {

// Icon directory, little-endian:
// | offset | size | meaning                                        |
// | 0      | 2    | reserved, 0                                    |
// | 2      | 2    | type: 1 icon                                   |
// | 4      | 2    | entry count                                    |
// | 6      | 16n  | the entries                                    |
// Entry, from its start:
// | 0      | 1    | width (0: 256), a hint                         |
// | 1      | 1    | height (0: 256), a hint                        |
// | 2      | 1    | colour count, unused                           |
// | 3      | 1    | reserved                                       |
// | 4      | 2    | planes, unused                                 |
// | 6      | 2    | bit count, a hint                              |
// | 8      | 4    | bytes of the picture                           |
// | 12     | 4    | offset of the picture from the file's start    |
// A picture is a PNG file or a DIB (BMP without its file header, its AND mask after the pixels).
constexpr std::size_t kDirectorySize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kCountAt = 4;
constexpr std::size_t kEntryBitCountAt = 6;
constexpr std::size_t kEntryBytesAt = 8;
constexpr std::size_t kEntryOffsetAt = 12;
constexpr int kSideOfZero = 256;

std::uint32_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8));
}
std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return ReadU16(bytes, at) | (ReadU16(bytes, at + 2) << 16);
}

bool IsPng(std::span<const std::uint8_t> picture) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return picture.size() >= sizeof kSignature &&
           std::memcmp(picture.data(), kSignature, sizeof kSignature) == 0;
}

// The picture of the entry that a browser shows: the largest, then the deepest, by the
// directory's figures (hints: the picture's own headers decide its size). An entry's bytes run
// to the file's end when its byte count claims more.
std::span<const std::uint8_t> ChosenPicture(std::span<const std::uint8_t> file,
                                            const std::string& fileName) {
    const std::size_t count = file.size() >= kDirectorySize ? ReadU16(file, kCountAt) : 0;
    long long bestArea = -1;
    std::uint32_t bestBits = 0;
    std::span<const std::uint8_t> best;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kDirectorySize + i * kEntrySize;
        if (at + kEntrySize > file.size()) {
            break; // a directory cut off keeps the entries before
        }
        const std::uint32_t offset = ReadU32(file, at + kEntryOffsetAt);
        if (offset >= file.size()) {
            continue;
        }
        const std::size_t bytes =
            std::min<std::size_t>(ReadU32(file, at + kEntryBytesAt), file.size() - offset);
        const int width = file[at] == 0 ? kSideOfZero : file[at];
        const int height = file[at + 1] == 0 ? kSideOfZero : file[at + 1];
        const long long area = static_cast<long long>(width) * height;
        const std::uint32_t bits = ReadU16(file, at + kEntryBitCountAt);
        if (area > bestArea || (area == bestArea && bits > bestBits)) {
            bestArea = area;
            bestBits = bits;
            best = file.subspan(offset, bytes);
        }
    }
    if (bestArea < 0) {
        throw Error(messages::PictureNotReadable(fileName, "the icon holds no picture"));
    }
    return best;
}

class TIconDibSource final : public TFrameSource {
public:
    TIconDibSource(std::span<const std::uint8_t> dib, std::string fileName, TRgb background,
                   TMemoryBudget& budget)
        : FDib(dib), FFileName(std::move(fileName)), FBackground(background) {
        // Both fit an int: a DIB's sides are 32-bit signed numbers.
        const TBmpSize size = ReadIconDibSize(dib, FFileName);
        FWidth = static_cast<int>(size.width);
        FHeight = static_cast<int>(size.height);
        FBudget = &budget;
    }

    bool Next(TFrameImage& frame, int& delayMs) override {
        if (FDone) {
            return false;
        }
        FDone = true;
        // The entry as a BMP file, the picture and its alpha, from the headers.
        const TMemoryClaim claim(*FBudget,
                                 FDib.size() + static_cast<std::uint64_t>(FWidth) *
                                                   static_cast<std::uint64_t>(FHeight) *
                                                   (kBytesPerPixel + 1),
                                 FFileName);
        constexpr auto kMaxSide = static_cast<std::uint64_t>(kMaxPictureSide);
        frame = ReadIconDib(FDib, FFileName, kMaxSide * kMaxSide, FBackground);
        delayMs = 0;
        return true;
    }

private:
    std::span<const std::uint8_t> FDib;
    std::string FFileName;
    TRgb FBackground;
    TMemoryBudget* FBudget = nullptr;
    bool FDone = false;
};

} // namespace

std::unique_ptr<TFrameSource> OpenIco(std::span<const std::uint8_t> file,
                                      const std::string& fileName, TRgb background,
                                      TMemoryBudget& budget) {
    const std::span<const std::uint8_t> picture = ChosenPicture(file, fileName);
    if (IsPng(picture)) {
        return OpenPng(picture, fileName, background, budget);
    }
    return std::make_unique<TIconDibSource>(picture, fileName, background, budget);
}

} // namespace morvane::picture
