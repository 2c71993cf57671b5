// Open and Save as in one pass over the file, for morvane-cli recode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvane::document {

// The input is read, and the output built, in pieces of about this many bytes.
inline constexpr std::size_t kRecodePieceBytes = std::size_t{256} << 10;

// The bytes and the errors of TAnimation::LoadPCA(inName) with SetMemoryLimit(memoryLimit), then
// SavePCA(outName, compress), without holding the document or either file: the frame headers are
// walked first (so that the file is refused as a load refuses it), then chunks of consecutive
// records, each about `pieceBytes` of input and at most as much output, are read, decoded and
// encoded again on a few threads, one frame at a time, into buffers each thread reuses, and
// written in file order with TFileWriter; memory does not grow with the file. An output that
// cannot be created is reported before a frame whose data no header can hold.
void RecodePcaFile(const std::string& inName, const std::string& outName, bool compress,
                   std::uint64_t memoryLimit, std::size_t pieceBytes = kRecodePieceBytes);

} // namespace morvane::document
