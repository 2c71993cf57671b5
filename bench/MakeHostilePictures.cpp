// Writes the hostile picture files of the picture tests into a folder, at the sizes that once
// cost minutes or gigabytes, for timing `pack` on each as a whole process.
//   bench_make_hostile DIR
#include "HostilePictures.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    using namespace morvane::test;
    constexpr int kHuge = kHugeSide;
    std::vector<THostilePicture> pictures{
        {"dispose-previous.gif", TinyFramesGif(kHuge, 200, DISPOSE_PREVIOUS)},
        {"dispose-previous-2000.gif", TinyFramesGif(kHuge, 2000, DISPOSE_PREVIOUS)},
        {"kept.gif", TinyFramesGif(kHuge, 200, DISPOSE_DO_NOT)},
        {"many-frames.gif", TinyFramesGif(2048, 10000, DISPOSE_DO_NOT)},
        {"one-pixel.gif", TinyFramesGif(kHuge, 1, DISPOSE_DO_NOT)},
        {"long-delays.gif", TinyFramesGif(8, 2, DISPOSE_DO_NOT, 65535)},
        {"tiny-frames.webp", TinyFramesWebp(kHuge, 200)},
        {"huge-header.webp", HugeHeaderWebp()},
        {"repeated-scan.jpg", RepeatedScanJpeg(kHuge / 2, 1000)},
        {"turned.jpg", QtJpeg(NoisyPhoto(8000, 6000), false, true)},
        {"text.png", ClaimingChunkPng("tEXt")},
        {"mono.png", MonoPng(kHuge)},
        {"rle.bmp", RleBmp(kHuge)},
    };
    // Not hostile: a 100-megapixel photo (smooth, as a camera's), for decoding at a DCT scale.
    QImage photo(11552, 8672, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            line[x] =
                qRgb(x * 255 / photo.width(), y * 255 / photo.height(), (x / 37 + y / 29) % 256);
        }
    }
    pictures.push_back({"photo-100mp.jpg", QtJpeg(photo, false, false)});
    for (const THostilePicture& picture : pictures) {
        const std::string path = std::string(argv[1]) + "/" + picture.name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(picture.bytes.data()),
                  static_cast<std::streamsize>(picture.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s %zu\n", picture.name.c_str(), picture.bytes.size());
    }
    return 0;
}
