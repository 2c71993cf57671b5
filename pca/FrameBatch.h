// Whole files' frames at once: decoding every record, and encoding frames into records, with the
// work split over several threads that are joined before the call returns.
#pragma once

#include "pca/FrameHeader.h"
#include "image/FrameImage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvane::pca {

// The frame image of every record ForEachFrameRecord visits, in file order; each as DecodeFrame
// gives it. std::bad_alloc passes (from whichever thread met it first in file order).
std::vector<picture::TFrameImage> DecodeFrames(std::span<const std::uint8_t> file);

// What AppendFrameRecords refused: the first frame (from 0) whose header cannot hold it.
struct TRefusedFrame {
    std::size_t index = 0;
    TFrameHeader header; // as EncodeFrame gave it: its width, height or data length too large
};

// Appends a frame record (header and data, as EncodeFrame writes them) for each frame, in
// order. Stops before the first frame whose header cannot hold it and returns it; appends
// nothing for it or after it. Frames wider or taller than picture::kMaxSide are refused unencoded.
std::optional<TRefusedFrame> AppendFrameRecords(std::span<const picture::TFrameImage> frames,
                                                bool compress, std::vector<std::uint8_t>& out);

} // namespace morvane::pca
