// Writes an animated GIF for the picture benchmarks, one frame at a time (so that thousands of
// large frames need no memory): a colour wheel with a square that moves, 40 ms a frame.
//   bench_make_gif OUT.gif FRAMES WIDTH HEIGHT
#include <gif_lib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Streams a GIF through giflib in the order the format demands: screen descriptor with the shared
// palette, then for each frame a control block, an image descriptor and its rows. Only one row of
// pixels is held at a time. The first failed write clears `ok`, which ends both loops but still
// lets the clean-up run.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s OUT.gif FRAMES WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const int frames = std::atoi(argv[2]);
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    int error = 0;
    GifFileType* gif = EGifOpenFileName(argv[1], false, &error);
    if (gif == nullptr) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], GifErrorString(error));
        return 1;
    }
    // 256 colours: a 6 x 7 x 6 cube of colours and a few greys.
    std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
    // Index = red * 42 + green * 6 + blue: 100 gives steps 2, 2, 4, so the colour (102, 84, 204).
    // Entries 252 to 255 stay black.
    for (int i = 0; i < 252; ++i) {
        colours[static_cast<std::size_t>(i)] = {static_cast<GifByteType>(i / 42 * 51),
                                                static_cast<GifByteType>(i / 6 % 7 * 42),
                                                static_cast<GifByteType>(i % 6 * 51)};
    }
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    // Selects GIF89a, which control blocks need; it must precede the screen descriptor, which
    // writes the header.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) != GIF_ERROR;
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (int f = 0; f < frames && ok; ++f) {
        // The delay counts hundredths of a second.
        GraphicsControlBlock control{DISPOSE_DO_NOT, false, 4, NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR &&
             EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
        const int squareX = (f * 7) % width;
        const int squareY = (f * 3) % height;
        for (int y = 0; y < height && ok; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool square = x >= squareX && x < squareX + width / 8 && y >= squareY &&
                                    y < squareY + height / 8;
                const double angle = std::atan2(y - height / 2.0, x - width / 2.0) + f * 0.05;
                // The remainder wraps angles that the rotation pushes past a full turn.
                const int hue = static_cast<int>((angle + M_PI) / (2 * M_PI) * 252) % 252;
                // Wrapping at 252 keeps the wheel off entry 253, the square's colour.
                line[static_cast<std::size_t>(x)] =
                    static_cast<GifPixelType>(square ? 253 : (hue + (x * y) % 3) % 252);
            }
            ok = EGifPutLine(gif, line.data(), width) != GIF_ERROR;
        }
    }
    GifFreeMapObject(map);
    // Closing stands first so that it happens even after a failed write.
    if (EGifCloseFile(gif, &error) == GIF_ERROR || !ok) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
