// Frame encoding: raw pixel words, or the run-length state machine with nothing buffered.
#include "pca/EncodeFrame.h"

#include "pca/ByteOrder.h"

namespace morvane::pca {
namespace {

// The pixel word of pixel i of the image, read from its memory by position.
class TPixelWords {
public:
    explicit TPixelWords(const picture::TFrameImage& image) : FPixels(image.Data()) {}
    std::uint16_t operator()(std::size_t i) const {
        const std::uint8_t* p = FPixels + i * picture::kBytesPerPixel;
        return PixelWord({p[0], p[1], p[2]});
    }

private:
    const std::uint8_t* FPixels;
};

class TRunWriter {
public:
    explicit TRunWriter(std::uint8_t* out) : FStart(out), FOut(out) {}
    void Repeat(int count, std::uint16_t word) {
        *FOut++ = static_cast<std::uint8_t>(count);
        Word(word);
    }
    // The literal run of pixels first .. first + count - 1, their words computed again.
    void Literal(const TPixelWords& pixelWord, std::size_t first, int count) {
        *FOut++ = static_cast<std::uint8_t>(256 - count);
        for (int n = 0; n < count; ++n) {
            Word(pixelWord(first + static_cast<std::size_t>(n)));
        }
    }
    std::size_t Written() const { return static_cast<std::size_t>(FOut - FStart); }

private:
    void Word(std::uint16_t word) {
        WriteU16LittleEndian(FOut, word);
        FOut += 2;
    }
    std::uint8_t* FStart;
    std::uint8_t* FOut;
};

std::size_t EncodeCompressed(const TPixelWords& pixelWord, std::size_t pixels, std::uint8_t* out) {
    constexpr int kMaxRun = static_cast<int>(kMaxRunLength);
    TRunWriter writer(out);
    // s < 0: the last -s pixels are a pending literal run; s >= 2: a pending repeat run of s.
    int s = -1;
    std::uint16_t p = pixelWord(0);
    for (std::size_t i = 1; i < pixels; ++i) {
        const std::uint16_t w = pixelWord(i);
        if (w == p) {
            if (s == kMaxRun) {
                // 126 now, so that the last pending pixel starts a repeat run with pixel i.
                writer.Repeat(kMaxRun - 1, p);
                s = 2;
            } else if (s >= 2) {
                ++s;
            } else if (s == -1) {
                s = 2;
            } else {
                const int k = -s;
                writer.Literal(pixelWord, i - static_cast<std::size_t>(k), k - 1);
                s = 2;
            }
        } else {
            if (s >= 2) {
                writer.Repeat(s, p);
                s = -1;
            } else if (s == -kMaxRun) {
                writer.Literal(pixelWord, i - kMaxRunLength, kMaxRun);
                s = -1;
            } else {
                --s;
            }
            p = w;
        }
    }
    if (s < 0) {
        writer.Literal(pixelWord, pixels - static_cast<std::size_t>(-s), -s);
    } else {
        writer.Repeat(s, p);
    }
    return writer.Written();
}

std::size_t EncodeRaw(const TPixelWords& pixelWord, std::size_t pixels, std::uint8_t* out) {
    for (std::size_t i = 0; i < pixels; ++i) {
        WriteU16LittleEndian(out + 2 * i, pixelWord(i));
    }
    return 2 * pixels;
}

} // namespace

TFrameHeader EncodeFrame(const picture::TFrameImage& image, bool compress,
                         std::vector<std::uint8_t>& out) {
    TFrameHeader header;
    header.width = image.Width();
    header.height = image.Height();
    header.flags = compress ? kFlagsCompressed : kFlagsRaw;
    const std::size_t pixels = image.PixelCount();
    if (pixels == 0) {
        return header; // a frame without pixels has no data
    }
    const std::size_t start = out.size();
    out.resize(start + MaxEncodedLength(pixels, compress));
    const TPixelWords pixelWord(image);
    header.dataLength = compress ? EncodeCompressed(pixelWord, pixels, out.data() + start)
                                 : EncodeRaw(pixelWord, pixels, out.data() + start);
    out.resize(start + header.dataLength);
    return header;
}

} // namespace morvane::pca
