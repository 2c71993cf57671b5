// Decoding and encoding a whole file's frames in parts, one thread per part.
#include "pca/FrameBatch.h"

#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameRecords.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

namespace morvane::pca {
namespace {

// Below about half a millisecond of decoding per thread, starting it costs more than it saves.
constexpr std::size_t kPixelsPerPart = 1'000'000;
// More threads than this add little: the work becomes bound by memory bandwidth.
constexpr std::size_t kMaxParts = 16;

} // namespace

std::size_t PartsFor(std::size_t count, std::size_t pixels) {
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min({cores, kMaxParts, count, pixels / kPixelsPerPart}));
}

void ForEachPart(std::size_t count, std::size_t parts,
                 const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
    if (parts <= 1) {
        body(0, 0, count);
        return;
    }
    std::vector<std::exception_ptr> errors(parts);
    const auto run = [&](std::size_t part) {
        try {
            body(part, count * part / parts, count * (part + 1) / parts);
        } catch (...) {
            errors[part] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    std::size_t started = 1;
    try {
        for (; started < parts; ++started) {
            threads.emplace_back(run, started);
        }
    } catch (const std::system_error&) {
        // No more threads to be had: the calling thread does the remaining parts itself.
    }
    run(0);
    for (std::size_t part = started; part < parts; ++part) {
        run(part);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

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
        if (frame.Width() > kMaxSide || frame.Height() > kMaxSide) {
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
