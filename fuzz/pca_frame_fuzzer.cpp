// Fuzz target: one frame record (8-byte header, then data to the end of the input) through the
// decoder, checked against a plain model of the format, then encoded both ways and decoded again.
#include "FuzzCheck.h"

#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameHeader.h"
#include "pca/FrameRecords.h"

#include <cstdint>
#include <span>
#include <vector>

namespace {

using namespace morvane;

// The decoder as the format describes it, one bounds-checked read at a time: a pixel whose word
// is not wholly inside the data stays white, a repeat run whose word is cut off sets nothing,
// a literal run sets the pixels whose words are whole; pixels past W x H are dropped.
picture::TFrameImage ModelDecode(const pca::TFrameHeader& header,
                                 std::span<const std::uint8_t> data) {
    picture::TFrameImage image(header.width, header.height);
    const std::size_t pixels = header.PixelCount();
    const auto wordAt = [&](std::size_t i) {
        return static_cast<std::uint16_t>(data[i] | (data[i + 1] << 8));
    };
    const auto set = [&](std::size_t j, std::uint16_t word) {
        if (j < pixels) {
            const auto w = static_cast<std::size_t>(header.width);
            image.SetPixel(static_cast<int>(j % w), static_cast<int>(j / w),
                           pca::ColourOfWord(word));
        }
    };
    if (!header.Compressed()) {
        for (std::size_t p = 0; p < pixels && 2 * p + 2 <= data.size(); ++p) {
            set(p, wordAt(2 * p));
        }
        return image;
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < header.dataLength && i < data.size()) {
        const int k = static_cast<std::int8_t>(data[i++]);
        if (k > 0) {
            if (i + 2 > data.size()) {
                break;
            }
            const std::uint16_t word = wordAt(i);
            i += 2;
            for (int n = 0; n < k; ++n) {
                set(j++, word);
            }
        } else if (k < 0 && k != -128) {
            for (int n = 0; n < -k; ++n) {
                if (i + 2 > data.size()) {
                    return image;
                }
                set(j++, wordAt(i));
                i += 2;
            }
        }
    }
    return image;
}

void CheckEncoded(const picture::TFrameImage& image, bool compress) {
    std::vector<std::uint8_t> file(pca::kMagic.begin(), pca::kMagic.end());
    file.resize(pca::kFirstRecordOffset + pca::kHeaderSize);
    const pca::TFrameHeader header = pca::EncodeFrame(image, compress, file);
    MORVANE_REQUIRE(header.width == image.Width() && header.height == image.Height());
    MORVANE_REQUIRE(header.flags == (compress ? pca::kFlagsCompressed : pca::kFlagsRaw));
    MORVANE_REQUIRE(file.size() == pca::kFirstRecordOffset + pca::kHeaderSize + header.dataLength);
    MORVANE_REQUIRE(header.dataLength <= pca::MaxEncodedLength(image.PixelCount(), compress));
    if (!compress) {
        MORVANE_REQUIRE(header.dataLength == 2 * image.PixelCount());
    }
    if (header.dataLength > pca::kMaxDataLength) {
        return; // the document refuses such a frame before writing anything
    }
    pca::StoreFrameHeader(
        header, std::span(file).subspan(pca::kFirstRecordOffset).first<pca::kHeaderSize>());
    MORVANE_REQUIRE(pca::CheckFile(file).empty());
    const pca::TFrameHeader parsed = pca::ParseFrameHeader(std::span<const std::uint8_t>(file)
                                                               .subspan(pca::kFirstRecordOffset)
                                                               .first<pca::kHeaderSize>());
    MORVANE_REQUIRE(parsed == header);
    const picture::TFrameImage decoded = pca::DecodeFrame(
        parsed,
        std::span<const std::uint8_t>(file).subspan(pca::kFirstRecordOffset + pca::kHeaderSize));
    MORVANE_REQUIRE(decoded == fuzz::WithLowNibblesCleared(image));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < pca::kHeaderSize) {
        return -1;
    }
    const std::span<const std::uint8_t> input(data, size);
    const pca::TFrameHeader header = pca::ParseFrameHeader(input.first<pca::kHeaderSize>());
    // The data runs to the very end of the input buffer: any read past it is out of bounds.
    const std::span<const std::uint8_t> rest = input.subspan(pca::kHeaderSize);
    const picture::TFrameImage image = pca::DecodeFrame(header, rest);
    MORVANE_REQUIRE(image.Width() == header.width && image.Height() == header.height);
    MORVANE_REQUIRE(image == ModelDecode(header, rest));
    CheckEncoded(image, true);
    CheckEncoded(image, false);
    return 0;
}
