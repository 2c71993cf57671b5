// Walking the frame records of a whole PCA file, and checking that a file is well formed.
#pragma once

#include "pca/FrameHeader.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvane::pca {

struct TFrameRecord {
    std::size_t offset = 0; // of the frame header in the file
    TFrameHeader header;
    bool complete = false; // header and all L data bytes lie inside the file
};

// Calls `visit(record)` for every record whose 8 header bytes lie inside the file, from offset
// 3, each next one at offset + 8 + L; a record with fewer than 8 header bytes left ends the walk
// and is not visited.
template <class Visit> void ForEachFrameRecord(std::span<const std::uint8_t> file, Visit&& visit) {
    std::size_t offset = kFirstRecordOffset;
    while (offset < file.size() && file.size() - offset >= kHeaderSize) {
        TFrameRecord record;
        record.offset = offset;
        record.header = ParseFrameHeader(file.subspan(offset).template first<kHeaderSize>());
        const std::size_t end = offset + kHeaderSize + record.header.dataLength;
        record.complete = end <= file.size();
        visit(static_cast<const TFrameRecord&>(record));
        offset = end;
    }
}

// The records ForEachFrameRecord visits, in file order.
std::vector<TFrameRecord> WalkFrameRecords(std::span<const std::uint8_t> file);

struct TProblem {
    int frameNumber = 0;    // 1-based; 0 for the file as a whole
    std::size_t offset = 0; // byte offset in the file where the problem is
    std::string text;
};

// Empty when the file is well formed: it begins with the 3-byte magic "PCA", every record lies
// wholly inside it, the last ends exactly at its end, every frame has a width and a height above
// 0, raw records have L = 2 x W x H, and the runs of every compressed record end exactly at L and
// cover exactly W x H pixels. Loading checks none of this but the records' places.
std::vector<TProblem> CheckFile(std::span<const std::uint8_t> file);

} // namespace morvane::pca
