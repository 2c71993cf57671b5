// Small picture files that once cost minutes or gigabytes to read: huge canvases of tiny frames,
// repeated scans, chunks that claim gigabytes. Written by the tests' own encoders (giflib,
// libwebp, Qt's PNG and JPEG writers) or by hand where no encoder writes such a file. Shared by
// the picture tests and bench_make_hostile, which writes them out for measuring.
#pragma once

#include "PictureFiles.h"
#include "TestBytes.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::test {

struct THostilePicture {
    std::string name; // a file name, its extension the format's
    std::vector<std::uint8_t> bytes;
};

inline constexpr int kHugeSide = 16384;

// `count` frames of 1 x 1 spread over a side x side canvas, each disposed of as `disposal` says.
inline std::vector<std::uint8_t> TinyFramesGif(int side, int count, int disposal,
                                               int delayCentiseconds = 1) {
    std::vector<TGifFrame> frames;
    for (int i = 0; i < count; ++i) {
        TGifFrame frame;
        frame.left = static_cast<int>((static_cast<long long>(i) * 7919) % side);
        frame.top = static_cast<int>((static_cast<long long>(i) * 104729) % side);
        frame.width = 1;
        frame.height = 1;
        frame.indices = {static_cast<std::uint8_t>(i % 2)};
        frame.disposal = disposal;
        frame.delayCentiseconds = delayCentiseconds;
        frames.push_back(frame);
    }
    return MakeGif(side, side, {{240, 0, 0}, {0, 0, 240}}, frames);
}

// `count` frames of 2 x 2 spread over a side x side animated WebP canvas.
inline std::vector<std::uint8_t> TinyFramesWebp(int side, int count) {
    WebPMux* mux = WebPMuxNew();
    WebPMuxSetCanvasSize(mux, side, side);
    const WebPMuxAnimParams loop{0xFFFFFFFF, 0};
    WebPMuxSetAnimationParams(mux, &loop);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t rgba[16] = {240, 0, 0,   255, 0,   240, 0, 255,
                                       0,   0, 240, 255, 240, 240, 0, 255};
        std::uint8_t* encoded = nullptr;
        const std::size_t size = WebPEncodeLosslessRGBA(rgba, 2, 2, 8, &encoded);
        WebPMuxFrameInfo frame{};
        frame.bitstream = {encoded, size};
        frame.x_offset = static_cast<int>((static_cast<long long>(i) * 7919 * 2) % (side - 2));
        frame.y_offset = static_cast<int>((static_cast<long long>(i) * 104729 * 2) % (side - 2));
        frame.duration = 40;
        frame.id = WEBP_CHUNK_ANMF;
        frame.dispose_method = WEBP_MUX_DISPOSE_BACKGROUND;
        frame.blend_method = WEBP_MUX_NO_BLEND;
        WebPMuxPushFrame(mux, &frame, 1);
        WebPFree(encoded);
    }
    WebPData data;
    WebPDataInit(&data);
    WebPMuxAssemble(mux, &data);
    std::vector<std::uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPMuxDelete(mux);
    return bytes;
}

// A JPEG of `photo` written by Qt, progressive or turned a quarter by its orientation tag.
inline std::vector<std::uint8_t> QtJpeg(const QImage& photo, bool progressive, bool turned) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(80);
    writer.setProgressiveScanWrite(progressive);
    if (turned) {
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
    }
    if (!writer.write(photo)) {
        throw std::runtime_error("QImageWriter cannot write JPEG");
    }
    return {bytes.begin(), bytes.end()};
}

inline QImage NoisyPhoto(int width, int height) {
    QImage photo(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = qRgb((x * 7 + y * 3) % 256, (x * y) % 256, (x ^ y) % 256);
        }
    }
    return photo;
}

// A flat grey progressive JPEG whose last scan (a refinement of AC coefficients, a few bytes)
// is repeated `repeats` times before the end of the picture: each repeat passes over the whole
// picture again.
inline std::vector<std::uint8_t> RepeatedScanJpeg(int side, int repeats) {
    QImage grey(side, side, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));
    const std::vector<std::uint8_t> jpeg = QtJpeg(grey, true, false);
    std::size_t last = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            last = i;
        }
    }
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.end() - 2); // up to the end marker
    const std::vector<std::uint8_t> scan(jpeg.begin() + static_cast<std::ptrdiff_t>(last),
                                         jpeg.end() - 2);
    for (int i = 0; i < repeats; ++i) {
        out.insert(out.end(), scan.begin(), scan.end());
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

inline void AppendBigEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A 1 x 1 PNG whose `type` chunk (tEXt, zTXt, iTXt) claims 2 GiB (less a byte) and holds 100 bytes.
inline std::vector<std::uint8_t> ClaimingChunkPng(const char* type) {
    std::vector<std::uint8_t> png = Hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52 "
                                        "00 00 00 01 00 00 00 01 08 02 00 00 00 90 77 53 DE");
    AppendBigEndian(png, 0x7FFFFFFFU);
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), 100, 'x');
    return png;
}

// A 38-byte lossless WebP whose header says 16383 x 16383, with nothing behind it.
inline std::vector<std::uint8_t> HugeHeaderWebp() {
    std::vector<std::uint8_t> webp{'R', 'I', 'F', 'F', 30,  0,  0, 0, 'W', 'E', 'B',
                                   'P', 'V', 'P', '8', 'L', 18, 0, 0, 0,   0x2F};
    // 14 bits of width - 1, 14 of height - 1, no alpha, version 0: all 16382.
    const std::uint32_t bits = 16382U | (16382U << 14);
    for (int shift = 0; shift < 32; shift += 8) {
        webp.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    webp.resize(38, 0x55);
    return webp;
}

// A 1-bit PNG of side x side, all black, as Qt writes it.
inline std::vector<std::uint8_t> MonoPng(int side) {
    QImage mono(side, side, QImage::Format_Mono);
    mono.fill(0);
    return MakeQtPicture(mono, "PNG");
}

} // namespace morvane::test
