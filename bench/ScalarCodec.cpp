// The reference codec compiled as the scalar baseline (see ScalarCodec.h).
#include "bench/ScalarCodec.h"

#include "tests/ReferenceCodec.h"

namespace morvane::bench {

picture::TFrameImage ScalarDecode(const pca::TFrameHeader& header,
                                  std::span<const std::uint8_t> data) {
    return reference::Decode(header, data);
}

pca::TFrameHeader ScalarEncode(const picture::TFrameImage& image, bool compress,
                               std::vector<std::uint8_t>& out) {
    return reference::Encode(image, compress, out);
}

} // namespace morvane::bench
