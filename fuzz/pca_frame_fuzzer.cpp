// Fuzz target: one frame record (8-byte header, then data to the end of the input) through the
// decoder, checked against the plain reference decoder, then encoded both ways (the bytes checked
// against the plain reference encoder) and decoded again.
#include "FuzzCheck.h"

#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameHeader.h"
#include "pca/FrameRecords.h"
#include "tests/ReferenceCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

using namespace morvane;

void CheckEncoded(const picture::TFrameImage& image, bool compress) {
    std::vector<std::uint8_t> file(pca::kMagic.begin(), pca::kMagic.end());
    file.resize(pca::kFirstRecordOffset + pca::kHeaderSize);
    const pca::TFrameHeader header = pca::EncodeFrame(image, compress, file);
    std::vector<std::uint8_t> expected(file.begin(),
                                       file.begin() + pca::kFirstRecordOffset + pca::kHeaderSize);
    MORVANE_REQUIRE(reference::Encode(image, compress, expected) == header);
    MORVANE_REQUIRE(expected == file);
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
    // Well formed, but for the one problem of a frame without pixels.
    MORVANE_REQUIRE(pca::CheckFile(file).size() == (image.PixelCount() == 0 ? 1u : 0u));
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
    MORVANE_REQUIRE(image == reference::Decode(header, rest));
    CheckEncoded(image, true);
    CheckEncoded(image, false);
    // The data bytes as the pixels of a frame of the header's width: pixels with any low
    // nibbles, which no decoded frame has, for the encoder's comparisons.
    const int width = std::max(header.width, 1);
    const auto height = static_cast<int>(std::min<std::size_t>(
        rest.size() / picture::kBytesPerPixel / static_cast<std::size_t>(width),
        picture::kMaxSide));
    picture::TFrameImage pixels(width, height);
    if (pixels.PixelCount() > 0) {
        std::memcpy(pixels.Data(), rest.data(), pixels.PixelCount() * picture::kBytesPerPixel);
        CheckEncoded(pixels, true);
        CheckEncoded(pixels, false);
    }
    return 0;
}
