// A file's bytes to read through once, read as fast as the system allows.
#pragma once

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

} // namespace morvane::document
