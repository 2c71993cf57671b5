// Picture files made by the tests' own code: GIFs through giflib's encoder, animated WebP
// through libwebp's animation encoder, PNG, JPEG and ICO through QImage. Header only, so that
// the tests, the fuzz seed writer and the benchmarks share it.
#pragma once

#include "image/FrameImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::test {

struct TGifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> indices;   // width x height, row by row from the top
    std::vector<picture::TRgb> colours;  // a local colour table when not empty
    int disposal = DISPOSAL_UNSPECIFIED; // DISPOSE_DO_NOT, DISPOSE_BACKGROUND, DISPOSE_PREVIOUS
    int transparent = NO_TRANSPARENT_COLOR;
    int delayCentiseconds = 0;
    bool interlaced = false;
};

inline int WriteGifBytes(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// A colour table padded to a power of two, as GIF needs; the caller frees it.
inline ColorMapObject* MakeColourMap(const std::vector<picture::TRgb>& colours) {
    int size = 2;
    while (size < static_cast<int>(colours.size())) {
        size *= 2;
    }
    std::vector<GifColorType> entries(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < colours.size(); ++i) {
        entries[i] = {colours[i].r, colours[i].g, colours[i].b};
    }
    return GifMakeMapObject(size, entries.data());
}

inline std::vector<std::uint8_t> MakeGif(int width, int height,
                                         const std::vector<picture::TRgb>& globalColours,
                                         const std::vector<TGifFrame>& frames) {
    std::vector<std::uint8_t> bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, &WriteGifBytes, &error);
    if (gif == nullptr) {
        throw std::runtime_error("EGifOpen failed");
    }
    const auto check = [&](int result) {
        if (result == GIF_ERROR) {
            throw std::runtime_error(std::string("giflib: ") + GifErrorString(gif->Error));
        }
    };
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = globalColours.empty() ? nullptr : MakeColourMap(globalColours);
    check(EGifPutScreenDesc(gif, width, height, 8, 0, global));
    GifFreeMapObject(global);
    for (const TGifFrame& frame : frames) {
        GraphicsControlBlock control{frame.disposal, false, frame.delayCentiseconds,
                                     frame.transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension));
        ColorMapObject* local = frame.colours.empty() ? nullptr : MakeColourMap(frame.colours);
        check(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                               frame.interlaced, local));
        GifFreeMapObject(local);
        std::vector<int> order;
        if (frame.interlaced) {
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (int row = start; row < frame.height; row += step) {
                    order.push_back(row);
                }
            }
        } else {
            for (int row = 0; row < frame.height; ++row) {
                order.push_back(row);
            }
        }
        for (int row : order) {
            std::vector<GifPixelType> line(frame.indices.begin() + row * frame.width,
                                           frame.indices.begin() + (row + 1) * frame.width);
            check(EGifPutLine(gif, line.data(), frame.width));
        }
        // giflib drops, without freeing, a frame's local colour table when the next frame has
        // none.
        GifFreeMapObject(gif->Image.ColorMap);
        gif->Image.ColorMap = nullptr;
    }
    if (EGifCloseFile(gif, &error) == GIF_ERROR) {
        throw std::runtime_error("EGifCloseFile failed");
    }
    return bytes;
}

// An RGBA picture: width x height pixels of 4 bytes, row by row from the top.
struct TRgbaPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// An animated WebP of the pictures, each shown for its delay; lossless unless `quality` >= 0.
inline std::vector<std::uint8_t> MakeWebpAnimation(const std::vector<TRgbaPicture>& pictures,
                                                   const std::vector<int>& delaysMs,
                                                   float quality = -1) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder =
        WebPAnimEncoderNew(pictures.front().width, pictures.front().height, &options);
    int timestamp = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        WebPConfig config;
        WebPConfigInit(&config);
        config.lossless = quality < 0 ? 1 : 0;
        config.quality = quality < 0 ? 75 : quality;
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = pictures[i].width;
        picture.height = pictures[i].height;
        WebPPictureImportRGBA(&picture, pictures[i].rgba.data(), pictures[i].width * 4);
        const int added = WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        if (!added) {
            WebPAnimEncoderDelete(encoder);
            throw std::runtime_error("WebPAnimEncoderAdd failed");
        }
        timestamp += delaysMs[i];
    }
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    const bool assembled = WebPAnimEncoderAssemble(encoder, &data) != 0;
    WebPAnimEncoderDelete(encoder);
    if (!assembled) {
        throw std::runtime_error("WebPAnimEncoderAssemble failed");
    }
    std::vector<std::uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return bytes;
}

// The picture saved by Qt in `format` ("PNG", "JPG", "ICO").
inline std::vector<std::uint8_t> MakeQtPicture(const QImage& image, const char* format,
                                               int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) {
        throw std::runtime_error(std::string("QImage cannot write ") + format);
    }
    return {bytes.begin(), bytes.end()};
}

} // namespace morvane::test
