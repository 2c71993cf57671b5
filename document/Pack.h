// pack without holding the frames: pictures in, each frame encoded as it comes, records out.
#pragma once

#include "image/PictureOptions.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace morvane::document {

// The bytes of the PCA file that pack writes of the pictures: what InsertPictures into an empty
// document and SavePCA(..., TFramesMadeOf::Pictures) write, but each frame is encoded (on other
// threads) while the next ones are read, and only the records are kept. Everything reading
// costs, the frames waiting to be encoded and the records count against `memoryLimit`. Throws
// InsertPictures' and SavePCA's errors.
std::vector<std::uint8_t> PackPictures(const std::vector<std::string>& fileNames,
                                       const picture::TPictureOptions& options, bool compress,
                                       std::uint64_t memoryLimit);
// The same bytes written to `outFile` as they are encoded (as WriteWholeFile writes: the target
// is replaced only once all is written), so that not even the records are kept.
void PackPictures(const std::string& outFile, const std::vector<std::string>& fileNames,
                  const picture::TPictureOptions& options, bool compress,
                  std::uint64_t memoryLimit);

} // namespace morvane::document
