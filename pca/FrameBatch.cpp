// Decoding and encoding a whole file's frames in parts, one thread per part.
#include "pca/FrameBatch.h"

#include "common/Threads.h"
#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameRecords.h"

#include <algorithm>
#include <memory>

namespace morvane::pca {
std::vector<picture::TFrameImage> DecodeFrames(std::span<const std::uint8_t> file) {
    // Only the records' offsets are kept beside the frames while they are decoded.
    std::vector<std::size_t> offsets;
    std::size_t pixels = 0;
    ForEachFrameRecord(file, [&](const TFrameRecord& record) {
        offsets.push_back(record.offset);
        pixels += record.header.PixelCount();
    });
    // Every frame's memory is taken here, by one thread, and only filled by the parts: threads
    // that each grew their own heap frame by frame would stall one another in the kernel (each
    // growth locks the process's memory map and interrupts every other core).
    // All their pixels in one block, whose pages the parts map in as they fill them.
    const auto block = std::make_shared<picture::TPixelBlock>(pixels * picture::kBytesPerPixel);
    std::vector<picture::TFrameImage> frames;
    frames.reserve(offsets.size());
    for (const std::size_t offset : offsets) {
        const TFrameHeader header = ParseFrameHeader(file.subspan(offset).first<kHeaderSize>());
        frames.emplace_back(header.width, header.height, picture::TUnsetPixels{}, block);
    }
    const std::size_t parts = PartsFor(offsets.size(), pixels);
    ForEachPart(offsets.size(), parts, [&](std::size_t, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const std::span<const std::uint8_t> record = file.subspan(offsets[i]);
            DecodeFrameInto(ParseFrameHeader(record.first<kHeaderSize>()),
                            record.subspan(kHeaderSize), frames[i]);
        }
    });
    return frames;
}

namespace {

// The records of frames [first, last) appended to `out`; stops at the first frame whose header
// cannot hold it, keeping `out` as it was before that frame.
std::optional<TRefusedFrame> AppendRecords(std::span<const picture::TFrameImage> frames,
                                           std::size_t first, std::size_t last, bool compress,
                                           std::vector<std::uint8_t>& out) {
    for (std::size_t i = first; i < last; ++i) {
        const std::size_t headerOffset = out.size();
        out.resize(headerOffset + kHeaderSize);
        const TFrameHeader header = EncodeFrame(frames[i], compress, out);
        if (!HeaderFits(header)) {
            out.resize(headerOffset);
            return TRefusedFrame{i, header};
        }
        StoreFrameHeader(header, std::span(out).subspan(headerOffset).first<kHeaderSize>());
    }
    return std::nullopt;
}

std::size_t WorstCase(std::span<const picture::TFrameImage> frames, std::size_t first,
                      std::size_t last, bool compress) {
    std::size_t bytes = 0;
    for (std::size_t i = first; i < last; ++i) {
        bytes += kHeaderSize + MaxEncodedLength(frames[i].PixelCount(), compress);
    }
    return bytes;
}

} // namespace

std::optional<TRefusedFrame> AppendFrameRecords(std::span<const picture::TFrameImage> frames,
                                                bool compress, std::vector<std::uint8_t>& out) {
    // What no header can describe is refused before any encoding work.
    std::size_t pixels = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const picture::TFrameImage& frame = frames[i];
        if (frame.Width() > picture::kMaxSide || frame.Height() > picture::kMaxSide) {
            return TRefusedFrame{i, {frame.Width(), frame.Height(), 0, 0}};
        }
        pixels += frame.PixelCount();
    }
    // The worst case of every record at once, so that encoding never moves the buffer.
    out.reserve(out.size() + WorstCase(frames, 0, frames.size(), compress));
    // Each part is encoded into a buffer of its own, the first straight into `out`; the others
    // are appended in order once all are done.
    const std::size_t parts = PartsFor(frames.size(), pixels);
    std::vector<std::vector<std::uint8_t>> buffers(parts);
    std::vector<std::optional<TRefusedFrame>> refused(parts);
    ForEachPart(frames.size(), parts, [&](std::size_t part, std::size_t first, std::size_t last) {
        std::vector<std::uint8_t>& buffer = part == 0 ? out : buffers[part];
        if (part > 0) {
            buffer.reserve(WorstCase(frames, first, last, compress));
        }
        refused[part] = AppendRecords(frames, first, last, compress, buffer);
    });
    for (std::size_t part = 0; part < parts; ++part) {
        if (part > 0) {
            out.insert(out.end(), buffers[part].begin(), buffers[part].end());
            buffers[part] = {};
        }
        if (refused[part]) {
            return refused[part];
        }
    }
    return std::nullopt;
}

} // namespace morvane::pca
