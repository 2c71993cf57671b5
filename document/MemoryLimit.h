// How much memory the frames of one file may take, and the check made before decoding them.
#pragma once

#include "image/MemoryBudget.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvane::document {

// The frames' pixels a load may allocate unless told otherwise: a file of bare frame headers
// asks for some 24,000 times its size.
inline constexpr std::uint64_t kDefaultMemoryLimit = picture::kDefaultMemoryLimit;
// Names the limit for the window, which has no command line: a size as ParseMemorySize reads it.
inline constexpr char kMemoryLimitVariable[] = "MORVANE_MAX_MEMORY";

// "4294967296", "4096M", "4G", "4GiB" (K, M, G and T count in 1024s); nullopt for anything else,
// 0 included: no file fits a limit of 0.
std::optional<std::uint64_t> ParseMemorySize(std::string_view text);

// MORVANE_MAX_MEMORY when it is set and not empty, else kDefaultMemoryLimit. Throws Error naming
// the variable and its value when it holds no size, rather than passing a mistake over.
std::uint64_t DefaultMemoryLimit();

// The memory one frame of width x height takes once decoded, and the frames of a PCA file, from
// its frame headers alone.
std::uint64_t FrameMemoryOf(int width, int height);
std::uint64_t FrameMemoryOf(std::span<const std::uint8_t> file);

// Throws Error (what the file needs and the limit) when its frames need more than `limit`.
void CheckFrameMemory(std::span<const std::uint8_t> file, const std::string& fileName,
                      std::uint64_t limit);
// The same for frames known to need `needed` bytes.
void CheckFrameMemory(std::uint64_t needed, const std::string& fileName, std::uint64_t limit);

} // namespace morvane::document
