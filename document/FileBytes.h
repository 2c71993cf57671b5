// A file's bytes to read through once, read as fast as the system allows.
#pragma once

#include "document/FileIO.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace morvane::document {

// A regular file is read in parts on several threads into memory that is not cleared first: a
// fresh buffer's pages would otherwise fault in one by one on one thread, and clearing them
// costs as much as reading. One that shrinks while it is read is refused with ReadWholeFile's
// message. Anything else (a pipe, a name that cannot be opened) goes through ReadWholeFile,
// which reads it as every load does and throws its errors.
class TFileBytes {
public:
    explicit TFileBytes(const std::string& fileName);

    std::span<const std::uint8_t> Bytes() const { return FBytes; }

private:
    std::unique_ptr<std::uint8_t[]> FStorage;
    std::vector<std::uint8_t> FFallback;
    std::span<const std::uint8_t> FBytes;
};

// A regular file mapped read-only for one pass from start to end: the pages read are let go as
// the reader tells how far it has come (DoneWith), so the memory taken follows the reading
// rather than the file's size. Anything else (a pipe, an empty file, one that cannot be mapped)
// is read whole by ReadWholeFile with `maxStreamBytes` and `checkStart`, and throws its errors.
class TMappedFile {
public:
    TMappedFile(const std::string& fileName, std::size_t maxStreamBytes,
                const TStartCheck& checkStart);
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    std::span<const std::uint8_t> Bytes() const { return FBytes; }
    // No byte before `offset` is read again.
    void DoneWith(std::size_t offset);

private:
    void* FMap = nullptr;
    std::size_t FDropped = 0; // bytes let go from the start of the mapping
    std::vector<std::uint8_t> FFallback;
    std::span<const std::uint8_t> FBytes;
};

} // namespace morvane::document
