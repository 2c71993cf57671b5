// The per-pixel QImage codec that the benchmarks compare Morvane's codec with.
#include "bench/QtBaseline.h"

namespace morvane::bench {
namespace {

// Converts between frame data and QImage one pixel at a time, through 16-bit words with four bits
// a channel, stored low byte first. Raw data is one word a pixel in row order; compressed data is
// a series of runs, each a signed count byte followed by one word to repeat or by that many
// literal words. The encoder and the decoder share the word helpers' layout, so a change to one
// side must be matched on the other.
QRgb ColourOf(std::uint16_t word) {
    return qRgb((word >> 8 & 0xF) * 16, (word >> 4 & 0xF) * 16, (word & 0xF) * 16);
}

std::uint16_t WordAt(std::span<const std::uint8_t> data, std::size_t i) {
    return static_cast<std::uint16_t>(data[i] | data[i + 1] << 8);
}

// Keeps the top four bits of each channel and sets the upper four bits of the word. A red of 0x37
// is stored as 3, which ColourOf returns as 0x30.
std::uint16_t WordOf(QRgb colour) {
    return static_cast<std::uint16_t>(0xF000 | (qRed(colour) >> 4) << 8 |
                                      (qGreen(colour) >> 4) << 4 | qBlue(colour) >> 4);
}

void Push(std::vector<std::uint8_t>& out, std::uint16_t word) {
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
}

} // namespace

QImage DecodeWithQImage(const pca::TFrameHeader& header, std::span<const std::uint8_t> data) {
    const int width = header.width;
    const int height = header.height;
    QImage image(width, height, QImage::Format_RGB888);
    // Runs may end before the last pixel; what they leave unset stays white.
    image.fill(Qt::white);
    const int pixels = width * height;
    if (!header.Compressed()) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int index = y * width + x;
                image.setPixel(x, y, ColourOf(WordAt(data, 2 * static_cast<std::size_t>(index))));
            }
        }
        return image;
    }
    std::size_t i = 0;
    int j = 0;
    while (i < header.dataLength) {
        // Read as signed: 1 to 127 repeats one word, -1 to -127 introduces that many literal
        // words, and 0 and -128 are skipped without any words.
        const auto k = static_cast<std::int8_t>(data[i]);
        ++i;
        if (k > 0) {
            const QRgb colour = ColourOf(WordAt(data, i));
            i += 2;
            for (int n = 0; n < k; ++n, ++j) {
                if (j < pixels) {
                    image.setPixel(j % width, j / width, colour);
                }
            }
        } else if (k < 0 && k != -128) {
            for (int n = 0; n < -k; ++n, ++j) {
                // Pixels past the image are dropped, but their words are still stepped over so
                // that i stays on a run boundary.
                if (j < pixels) {
                    image.setPixel(j % width, j / width, ColourOf(WordAt(data, i)));
                }
                i += 2;
            }
        }
    }
    return image;
}

pca::TFrameHeader EncodeWithQImage(const QImage& image, bool compress,
                                   std::vector<std::uint8_t>& out) {
    const int width = image.width();
    const int pixels = width * image.height();
    // The caller's vector may already hold bytes, so dataLength counts only those added from here.
    const std::size_t start = out.size();
    auto pixelWord = [&](int i) { return WordOf(image.pixel(i % width, i / width)); };
    pca::TFrameHeader header;
    header.width = width;
    header.height = image.height();
    header.flags = compress ? pca::kFlagsCompressed : pca::kFlagsRaw;
    // Must come before pixelWord(0), which would read a missing pixel and divide by a zero width.
    if (pixels == 0) {
        return header;
    }
    if (!compress) {
        for (int i = 0; i < pixels; ++i) {
            Push(out, pixelWord(i));
        }
        header.dataLength = out.size() - start;
        return header;
    }
    auto literal = [&](int first, int count) {
        // The count, 1 to 127, is stored as its negative in one byte: 3 becomes 253, which reads
        // back as -3.
        out.push_back(static_cast<std::uint8_t>(256 - count));
        for (int n = 0; n < count; ++n) {
            Push(out, pixelWord(first + n));
        }
    };
    auto repeat = [&](int count, std::uint16_t word) {
        out.push_back(static_cast<std::uint8_t>(count));
        Push(out, word);
    };
    // The state of the pending run, which ends at the pixel before i: a negative s means -s
    // literal pixels, s >= 2 means s repeats of p. Nothing is written until the run ends.
    int s = -1;
    std::uint16_t p = pixelWord(0);
    for (int i = 1; i < pixels; ++i) {
        const std::uint16_t w = pixelWord(i);
        if (w == p) {
            if (s == 127) {
                // A count byte holds at most 127. Of the 128 equal pixels now known, 126 are
                // written and 2 stay pending, so the remainder is still a valid repeat.
                repeat(126, p);
                s = 2;
            } else if (s >= 2) {
                ++s;
            } else if (s == -1) {
                s = 2;
            } else {
                // The last literal pixel equals this one, so it leaves the literals and starts the
                // repeat. For A B B, s is -2 at i = 2: literal(0, 1) writes A, and B B becomes a
                // repeat of 2.
                literal(i + s, -s - 1);
                s = 2;
            }
        } else {
            if (s >= 2) {
                repeat(s, p);
                s = -1;
            } else if (s == -127) {
                literal(i - 127, 127);
                s = -1;
            } else {
                --s;
            }
            p = w;
        }
    }
    // The loop writes a run only when a later pixel ends it, so the last one is still pending
    // here.
    if (s < 0) {
        literal(pixels + s, -s);
    } else {
        repeat(s, p);
    }
    header.dataLength = out.size() - start;
    return header;
}

} // namespace morvane::bench
