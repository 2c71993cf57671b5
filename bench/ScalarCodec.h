// The scalar codec as the benchmarks' baseline, built in a file of its own with -O3 and without
// the compiler's vectorizer ("no SIMD"; GCC's vectorized form of plain pixel loops is up to twice
// as slow, which would flatter every ratio). The decoder is the best plain C++ we could write;
// the encoder is the reference codec of the tests.
#pragma once

#include "image/FrameImage.h"
#include "pca/FrameHeader.h"

#include <cstdint>
#include <span>
#include <vector>

namespace morvane::bench {

// DecodeFrame's pixels with no intrinsics: only the pixels after the last run are made white,
// a literal word is one 4-byte store, a repeat run 8-byte stores of its 24-byte pattern.
picture::TFrameImage ScalarDecode(const pca::TFrameHeader& header,
                                  std::span<const std::uint8_t> data);
pca::TFrameHeader ScalarEncode(const picture::TFrameImage& image, bool compress,
                               std::vector<std::uint8_t>& out);

} // namespace morvane::bench
