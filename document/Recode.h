// Open and Save as in one pass over the file, for morvane-cli recode.
#pragma once

#include <string>

namespace morvane::document {

// The bytes and the errors of TAnimation::LoadPCA(inName) then SavePCA(outName, compress),
// without holding the whole document: each thread decodes one frame at a time and encodes it
// again, so memory holds the input file, the output file and a frame per thread.
void RecodePcaFile(const std::string& inName, const std::string& outName, bool compress);

} // namespace morvane::document
