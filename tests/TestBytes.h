// Test helpers: byte strings written as hex, files read and written whole, pixels listed.
#pragma once

#include "image/FrameImage.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::test {

// A BMP of `side` x `side` pixels whose run-length data is one end-of-bitmap: 64 bytes.
inline std::vector<std::uint8_t> RleBmp(std::int32_t side) {
    std::vector<std::uint8_t> file(54 + 8 + 2, 0);
    const auto put = [&file](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, static_cast<std::uint32_t>(file.size()));
    put(10, 54 + 8);
    put(14, 40);
    put(18, static_cast<std::uint32_t>(side));
    put(22, static_cast<std::uint32_t>(side));
    file[26] = 1;         // planes
    file[28] = 8;         // bits per pixel
    put(30, 1);           // RLE8
    put(46, 2);           // colours
    file[54 + 8 + 1] = 1; // 00 01: end of bitmap
    return file;
}

// "50 43 41" -> {0x50, 0x43, 0x41}; spaces and commas are ignored.
inline std::vector<std::uint8_t> Hex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c == ' ' || c == ',' || c == '\n') {
            continue;
        } else {
            throw std::invalid_argument("bad hex digit");
        }
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return bytes;
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The pixels of an image in pixel order: row by row from the top, each row from the left.
inline std::vector<picture::TRgb> PixelsOf(const picture::TFrameImage& image) {
    std::vector<picture::TRgb> pixels;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            pixels.push_back(image.Pixel(x, y));
        }
    }
    return pixels;
}

} // namespace morvane::test
