// The plain scalar codec as the benchmarks' baseline: the reference codec of the tests, built
// in a file of its own with -O3 and without the compiler's vectorizer ("no SIMD"; GCC's
// vectorized form of its pixel loops is up to twice as slow, which would flatter every ratio).
#pragma once

#include "pca/FrameHeader.h"
#include "image/FrameImage.h"

#include <cstdint>
#include <span>
#include <vector>

namespace morvane::bench {

picture::TFrameImage ScalarDecode(const pca::TFrameHeader& header,
                                  std::span<const std::uint8_t> data);
pca::TFrameHeader ScalarEncode(const picture::TFrameImage& image, bool compress,
                               std::vector<std::uint8_t>& out);

} // namespace morvane::bench
