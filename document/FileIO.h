// Whole-file reads and all-or-nothing writes, with the messages the user sees.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvane::document {

// The folder part of a path, up to and including its last '/'; empty when it has none.
std::string FolderOf(const std::string& path);

// The whole file in one buffer. Throws Error: "Cannot open file %s", "Stream read error"
// (the file could not be read whole); std::bad_alloc passes.
std::vector<std::uint8_t> ReadWholeFile(const std::string& fileName);

// Writes `bytes` to a temporary file beside `fileName` and only then replaces `fileName` with
// it, so a failure leaves an existing file byte-identical. Throws Error: "Cannot create file %s"
// (the folder cannot take the file), "Stream write error" (writing or replacing failed).
void WriteWholeFile(const std::string& fileName, std::span<const std::uint8_t> bytes);

} // namespace morvane::document
