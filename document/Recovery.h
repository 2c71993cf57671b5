// Recovery copies: the frames of a document with unsaved changes, kept in a file of their own
// so that a crash or a kill loses no edit.
#pragma once

#include "image/FrameImage.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvane::document {

// A recovery copy file, little-endian throughout:
//   offset  size  meaning
//   0       8     magic "MVRECOV1"
//   8       1     origin: 0 the frames came from the PCA file named below, 1 a new animation
//   9       4     frame count
//   13      4     name length N
//   17      N     name: the PCA file's path, or the name a new animation's Save proposes
//                 (may be empty)
//   17 + N  ...   each frame: width (4), height (4), then width x height pixels of three bytes
//                 red, green, blue, rows top first
// Frames are kept as pictures, not as PCA records: a replaced frame may hold any 24-bit
// picture of any size, which a PCA record cannot hold exactly.
inline constexpr char kRecoveryMagic[] = "MVRECOV1";
inline constexpr std::size_t kRecoveryHeaderSize = 17;
// Longer names are not kept (no path is longer).
inline constexpr std::size_t kMaxRecoveryName = 4096;
// The file name ending of a recovery copy in its folder.
inline constexpr char kRecoverySuffix[] = ".recovery";

enum class TRecoveryOrigin : std::uint8_t { PcaFile = 0, NewAnimation = 1 };

// What a recovery copy says of itself, from its header.
struct TRecoveryInfo {
    TRecoveryOrigin origin = TRecoveryOrigin::NewAnimation;
    std::string name;
    long long frameCount = 0;
};

struct TRecoveryCopy {
    TRecoveryInfo info;
    std::vector<picture::TFrameImage> frames;
};

// The bytes of a recovery copy of `frames`. `info.frameCount` is taken from `frames`.
std::vector<std::uint8_t> RecoveryBytes(std::span<const picture::TFrameImage> frames,
                                        TRecoveryOrigin origin, const std::string& name);
// Reads the bytes RecoveryBytes wrote. Throws Error(RecoveryCopyDamaged(fileName)) for bytes of
// another kind or cut short.
TRecoveryCopy ReadRecoveryBytes(std::span<const std::uint8_t> file, const std::string& fileName);
// The copy in the file `fileName`; ReadWholeFile's errors, and ReadRecoveryBytes's.
TRecoveryCopy ReadRecoveryCopy(const std::string& fileName);

// One recovery copy in a folder, as its header and its file tell.
struct TRecoveryEntry {
    std::string path;
    std::int64_t modified = 0; // seconds since 1970, the last write
    TRecoveryInfo info;
};

// The recovery copies in `folder` whose headers read, newest first; none for a missing folder.
std::vector<TRecoveryEntry> ListRecoveryCopies(const std::string& folder);

// Removes the copy files in `folder` last written before `now - maxAgeSeconds`, and those past
// the newest `keep`. Files that cannot be removed stay; nothing throws.
void PruneRecoveryCopies(const std::string& folder, std::int64_t now, std::int64_t maxAgeSeconds,
                         std::size_t keep);

// Writes the copy to `fileName` through the one safe write, readable by its owner only, after
// creating its folder (and the folders above, each readable by the owner only) where missing.
// Throws WriteWholeFile's errors, or CannotCreateFolder.
void WriteRecoveryCopy(const std::string& fileName, std::span<const std::uint8_t> bytes);

} // namespace morvane::document
