// Differential check of the codec's fast paths, and of the benchmarks' scalar decoder, against
// the plain reference codec, over many small random frames: every encoded byte and every decoded
// pixel must agree. Built twice, with
// the SSSE3 loops and with the portable ones; bench/run runs both over more than a million
// frames, CTest over a few thousand.
//   bench_differential [FRAMES [SEED]]
#include "bench/ScalarCodec.h"
#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"
#include "tests/ReferenceCodec.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace morvane;

// A random number below `n`.
unsigned Below(std::mt19937& random, unsigned n) {
    return static_cast<unsigned>(random() % n);
}

// Small frames of every shape: runs of random lengths of a few colours, some colours differing
// only in their low nibbles (the same pixel word), so that runs begin and end everywhere. One in
// 64 is up to 255 x 255 with runs of up to 600 pixels: the encoder's large-frame buffer and its
// runs longer than one count byte holds.
picture::TFrameImage RandomFrame(std::mt19937& random) {
    const bool large = Below(random, 64) == 0;
    const int width = static_cast<int>(Below(random, large ? 255 : 40)) + 1;
    const int height = static_cast<int>(Below(random, large ? 255 : 6)) + 1;
    picture::TFrameImage image(width, height);
    const unsigned palette = Below(random, 4) + 2;
    const unsigned meanRun = Below(random, large ? 300 : 12) + 1;
    std::uint8_t* pixel = image.Data();
    picture::TRgb colour{};
    unsigned left = 0;
    for (std::size_t i = 0; i < image.PixelCount(); ++i, pixel += picture::kBytesPerPixel) {
        if (left == 0) {
            const unsigned pick = Below(random, palette);
            colour = {static_cast<std::uint8_t>(pick * 0x30),
                      static_cast<std::uint8_t>(pick * 0x50), 0x70};
            left = Below(random, 2 * meanRun) + 1;
        }
        --left;
        pixel[0] = colour.r;
        pixel[1] = static_cast<std::uint8_t>(colour.g | Below(random, 16)); // low nibble: same word
        pixel[2] = colour.b;
    }
    return image;
}

// A record of random runs, its data length and its end anywhere near them. One in four is
// larger, with runs enough for the decoder's unchecked loop and its hand-over to the checked one.
void RandomRecord(std::mt19937& random, pca::TFrameHeader& header,
                  std::vector<std::uint8_t>& data) {
    const bool large = Below(random, 4) == 0;
    header = {static_cast<int>(Below(random, large ? 256 : 40)),
              static_cast<int>(Below(random, large ? 9 : 5)),
              static_cast<std::uint8_t>(Below(random, 8) == 0 ? 0x07 : 0x87), 0};
    data.clear();
    const unsigned runs = Below(random, large ? 120 : 10);
    for (unsigned r = 0; r < runs; ++r) {
        const unsigned kind = Below(random, 16);
        const unsigned count = Below(random, Below(random, 4) == 0 ? 127 : 20) + 1;
        if (kind == 0) {
            data.push_back(Below(random, 2) == 0 ? 0x00 : 0x80);
        } else if (kind < 9) {
            data.insert(data.end(),
                        {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(random()),
                         static_cast<std::uint8_t>(random())});
        } else {
            data.push_back(static_cast<std::uint8_t>(256 - count));
            for (unsigned n = 0; n < 2 * count; ++n) {
                data.push_back(static_cast<std::uint8_t>(random()));
            }
        }
    }
    header.dataLength = Below(random, 3) != 0 ? data.size() : Below(random, large ? 3000 : 300);
    if (Below(random, 4) == 0 && !data.empty()) {
        data.resize(Below(random, static_cast<unsigned>(data.size())));
    }
}

} // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 1'200'000;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1;
    std::mt19937 random(seed);
    std::vector<std::uint8_t> ours;
    std::vector<std::uint8_t> theirs;
    std::vector<std::uint8_t> data;
    for (long n = 0; n < frames; ++n) {
        const picture::TFrameImage image = RandomFrame(random);
        for (const bool compress : {true, false}) {
            ours.clear();
            theirs.clear();
            const pca::TFrameHeader header = pca::EncodeFrame(image, compress, ours);
            if (!(header == reference::Encode(image, compress, theirs)) || ours != theirs ||
                !(pca::DecodeFrame(header, ours) == reference::Decode(header, ours)) ||
                !(bench::ScalarDecode(header, ours) == reference::Decode(header, ours))) {
                std::fprintf(stderr, "frame %ld (seed %u): encoders differ\n", n, seed);
                return 1;
            }
        }
        pca::TFrameHeader header;
        RandomRecord(random, header, data);
        const picture::TFrameImage expected = reference::Decode(header, data);
        if (!(pca::DecodeFrame(header, data) == expected) ||
            !(bench::ScalarDecode(header, data) == expected)) {
            std::fprintf(stderr, "record %ld (seed %u): decoders differ\n", n, seed);
            return 1;
        }
    }
    std::printf("differential: %ld random frames encoded both ways and %ld random records decoded, "
                "same as the reference (seed %u)\n",
                frames, frames, seed);
    return 0;
}
