// What the fuzz targets share: the one way to report a broken property, and pixel helpers.
#pragma once

#include "image/FrameImage.h"

#include <cstdio>
#include <cstdlib>

namespace morvane::fuzz {

// A broken property is a finding like a crash: libFuzzer keeps the input, replay fails.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

// The picture as the format stores it: every channel with its low four bits cleared.
inline picture::TFrameImage WithLowNibblesCleared(picture::TFrameImage image) {
    std::uint8_t* p = image.Data();
    for (std::size_t i = 0; i < image.PixelCount() * picture::kBytesPerPixel; ++i) {
        p[i] = static_cast<std::uint8_t>(p[i] & 0xF0);
    }
    return image;
}

} // namespace morvane::fuzz

#define MORVANE_REQUIRE(condition)                                                                 \
    ((condition) ? static_cast<void>(0) : ::morvane::fuzz::Fail(#condition, __FILE__, __LINE__))
