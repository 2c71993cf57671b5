// Open and Save as in one pass over the file, for morvane-cli recode.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::document {

// The bytes and the errors of TAnimation::LoadPCA(inName) with SetMemoryLimit(memoryLimit), then
// SavePCA(outName, compress), without holding the whole document: each thread decodes one frame
// at a time and encodes it again, so memory holds the input file, the output file and a frame
// per thread. The limit is kept so that both ways refuse the same files.
void RecodePcaFile(const std::string& inName, const std::string& outName, bool compress,
                   std::uint64_t memoryLimit);

} // namespace morvane::document
