// Writes the seed corpus of picture_read_fuzzer: small pictures of every readable format made
// by the test fixtures' encoders, each with an option byte appended (see the target).
#include "ClipFiles.h"
#include "PictureFiles.h"
#include "image/Bmp.h"

#include <QImage>
#include <webp/encode.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace morvane;
namespace fs = std::filesystem;
using TBytes = std::vector<std::uint8_t>;

// Each seed with three option bytes: none; a size, cover, nearest, ordered; a size, diffusion,
// 25 fps on black.
void Write(const fs::path& folder, const std::string& name, const TBytes& bytes) {
    // Made on every call, which does no harm when the folder exists, so the calls in main can come
    // in any order.
    fs::create_directories(folder);
    const std::uint8_t options[] = {0x00, 0x4D, 0xF0};
    for (const std::uint8_t option : options) {
        // The option goes into the name in decimal, so one picture gives three files: "bmp"
        // becomes bmp-0.seed, bmp-77.seed and bmp-240.seed. Truncation lets a second run replace
        // them instead of growing them.
        const fs::path path = folder / (name + "-" + std::to_string(option) + ".seed");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.put(static_cast<char>(option));
        // The extra one counts the option byte, so the size printed is that of the whole seed.
        std::printf("%8zu  %s\n", bytes.size() + 1, path.string().c_str());
    }
}

// Builds a frame without a colour table of its own; a caller that wants one sets it afterwards.
test::TGifFrame GifFrame(int left, int top, int width, int height, int disposal,
                         int transparent = NO_TRANSPARENT_COLOR) {
    test::TGifFrame frame{left, top, width, height, {}, {}, disposal, transparent, 5};
    for (int i = 0; i < width * height; ++i) {
        // Stepping by 7 modulo 4 visits all four palette entries in every four pixels: from left 0
        // the indices run 0, 3, 2, 1 and repeat. Even the 2 x 2 frame uses each entry once, and a
        // transparent index always hits a quarter of a 4 x 4 frame.
        frame.indices.push_back(static_cast<std::uint8_t>((i * 7 + left) % 4));
    }
    return frame;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path folder = fs::path(argv[1]) / "picture_read_fuzzer";
    const std::vector<picture::TRgb> colours{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};

    test::TGifFrame local = GifFrame(2, 1, 3, 3, DISPOSE_BACKGROUND, 1);
    local.colours = {{200, 100, 0}, {0, 0, 0}};
    test::TGifFrame interlaced = GifFrame(0, 0, 6, 9, DISPOSE_DO_NOT);
    // Nine rows put at least one row into each of GIF's four interlace passes: 0 and 8, then 4,
    // then 2 and 6, then the odd rows.
    interlaced.interlaced = true;
    // The last frame reaches to 8 x 11 on a 6 x 9 canvas, so its right and bottom parts lie
    // outside.
    Write(
        folder, "gif-disposals",
        test::MakeGif(6, 9, colours,
                      {GifFrame(0, 0, 6, 9, DISPOSE_DO_NOT), GifFrame(1, 1, 2, 2, DISPOSE_PREVIOUS),
                       local, interlaced, GifFrame(4, 7, 4, 4, DISPOSAL_UNSPECIFIED, 2)}));
    Write(folder, "gif-still", test::MakeGif(3, 2, colours, {GifFrame(0, 0, 3, 2, 0)}));

    QImage rgba(5, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Every channel stays within a byte: alpha runs from 0 in the top left corner to 7 *
            // 36 = 252 in the opposite one, so no pixel is fully opaque.
            rgba.setPixel(x, y, qRgba(x * 60, y * 80, 120, (x + y) * 36));
        }
    }
    Write(folder, "png-rgba", test::MakeQtPicture(rgba, "PNG"));
    Write(folder, "png-palette",
          test::MakeQtPicture(rgba.convertToFormat(QImage::Format_Indexed8), "PNG"));
    Write(folder, "png-16-bit",
          test::MakeQtPicture(rgba.convertToFormat(QImage::Format_RGBA64), "PNG"));
    // JPEG stores no alpha, so the picture is first reduced to plain RGB.
    Write(folder, "jpeg",
          test::MakeQtPicture(rgba.convertToFormat(QImage::Format_RGB32), "JPG", 80));
    Write(folder, "ico", test::MakeQtPicture(rgba, "ICO"));

    test::TRgbaPicture first{4, 3, {}};
    test::TRgbaPicture second{4, 3, {}};
    // Twelve pixels fill 4 x 3. The first picture is opaque throughout, while the second's alpha
    // climbs from 0 to 231.
    for (int i = 0; i < 12; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 20);
        first.rgba.insert(first.rgba.end(), {v, 0, 255, 255});
        second.rgba.insert(second.rgba.end(), {0, v, 0, static_cast<std::uint8_t>(i * 21)});
    }
    Write(folder, "webp-animated", test::MakeWebpAnimation({first, second}, {80, 120}));
    Write(folder, "webp-lossy", test::MakeWebpAnimation({first, second}, {30, 30}, 50));
    std::uint8_t* still = nullptr;
    // The stride is 4 pixels of 4 bytes. libwebp allocates the output, which is copied into the
    // seed before WebPFree releases it.
    const std::size_t stillSize = WebPEncodeLosslessRGBA(first.rgba.data(), 4, 3, 16, &still);
    Write(folder, "webp-still", TBytes(still, still + stillSize));
    WebPFree(still);

    // Clips: MPEG-4 Part 2 in Matroska at a variable rate, turned in MP4, FFV1 in full range.
    const auto numbered = [](AVFrame& frame, int index) { test::FillNumber(frame, index * 37); };
    // The gaps between frames are 30, 70, 10 and 140 ms, so no single frame rate fits them.
    Write(folder, "clip-mkv",
          test::EncodeClip({.width = 16, .height = 8, .timesMs = {0, 30, 100, 110, 250},
                            .keyFrameEvery = 3, .fill = numbered}));
    // Samples of 3:2 make 16 stored pixels as wide as 24 square ones; with the quarter turn, the
    // 16 x 8 frame stands for an 8 x 24 picture.
    Write(folder, "clip-mp4-turned",
          test::EncodeClip({.container = "mp4", .width = 16, .height = 8,
                            .timesMs = test::EvenTimes(3), .rotation = 90,
                            .sampleAspect = {3, 2}, .fill = numbered}));
    Write(folder, "clip-ffv1",
          test::EncodeClip({.codec = "ffv1", .pixelFormat = AV_PIX_FMT_YUV444P, .width = 8,
                            .height = 8, .timesMs = test::EvenTimes(2),
                            .colourSpace = AVCOL_SPC_BT709, .range = AVCOL_RANGE_JPEG,
                            .fill = numbered}));

    picture::TFrameImage bmp(3, 2, {10, 200, 30});
    Write(folder, "bmp", picture::WriteBmp(bmp));
    return 0;
}
