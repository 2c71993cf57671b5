// The walk over a file's frame records, and the well-formedness check built on it.
#include "pca/FrameRecords.h"

#include "pca/ByteOrder.h"

#include <algorithm>

namespace morvane::pca {
namespace {

// Checks the runs of a compressed record whose data lies wholly inside the file.
void CheckRuns(const TFrameRecord& record, std::span<const std::uint8_t> data, int number,
               std::vector<TProblem>& problems) {
    const std::size_t length = record.header.dataLength;
    const std::size_t dataOffset = record.offset + kHeaderSize;
    // Both counters only grow: `i` is the position of the next control byte and `pixels` the total
    // covered so far. With no data the loop is skipped and the total stays 0.
    std::size_t i = 0;
    std::size_t pixels = 0;
    while (i < length) {
        // The control byte is signed. 0x03 repeats one 2-byte pixel three times (3 bytes, 3
        // pixels); 0xFE is -2, two literal pixels (1 + 4 bytes, 2 pixels). 0 and -128 match
        // neither branch, so they take one byte and cover nothing.
        const auto k = static_cast<std::int8_t>(data[i]);
        const std::size_t runOffset = i;
        std::size_t runBytes = 1;
        if (k > 0) {
            runBytes += 2;
            pixels += static_cast<std::size_t>(k);
        } else if (k < 0 && k != -128) {
            runBytes += 2 * static_cast<std::size_t>(-k);
            pixels += static_cast<std::size_t>(-k);
        }
        i += runBytes;
        // Only control bytes are read, so a run that is too long is noticed without touching the
        // bytes it lacks. With L = 4 and runs of k = 3 and k = 1, `i` goes 0, 3, 6: 2 bytes past.
        // The return skips the pixel total, which already counts the cut run in full.
        if (i > length) {
            problems.push_back({number, dataOffset + runOffset,
                                "run ends " + std::to_string(i - length) +
                                    " bytes past the data length " + std::to_string(length)});
            return;
        }
    }
    if (pixels != record.header.PixelCount()) {
        problems.push_back({number, dataOffset,
                            "runs cover " + std::to_string(pixels) + " pixels, the frame has " +
                                std::to_string(record.header.PixelCount())});
    }
}

} // namespace

std::vector<TFrameRecord> WalkFrameRecords(std::span<const std::uint8_t> file) {
    std::vector<TFrameRecord> records;
    ForEachFrameRecord(file, [&records](const TFrameRecord& record) { records.push_back(record); });
    return records;
}

std::vector<TProblem> CheckFile(std::span<const std::uint8_t> file) {
    std::vector<TProblem> problems;
    // std::equal below reads three bytes from the file without a bound of its own, so shorter
    // files must leave here. A wrong magic does not end the check, since the records start at
    // offset 3 either way.
    if (file.size() < kFirstRecordOffset) {
        problems.push_back(
            {0, 0,
             "file of " + std::to_string(file.size()) + " bytes is shorter than the 3-byte magic"});
        return problems;
    }
    if (!std::equal(kMagic.begin(), kMagic.end(), file.begin())) {
        problems.push_back({0, 0, "file does not begin with the magic \"PCA\""});
    }
    const std::vector<TFrameRecord> records = WalkFrameRecords(file);
    int number = 0;
    std::size_t end = kFirstRecordOffset;
    for (const TFrameRecord& record : records) {
        ++number;
        const TFrameHeader& header = record.header;
        const std::size_t dataOffset = record.offset + kHeaderSize;
        // Set before the completeness test because both the message and the check after the loop
        // use it. A record at 3 with L = 100 in a 50-byte file gives 111, so 61 bytes past the
        // end.
        end = dataOffset + header.dataLength;
        if (!record.complete) {
            problems.push_back({number, record.offset,
                                "data length " + std::to_string(header.dataLength) + " runs " +
                                    std::to_string(end - file.size()) +
                                    " bytes past the end of the file"});
            // An incomplete record is always the last, as the next offset lies beyond the file.
            // Its data must not reach `subspan` below, which needs the whole length present.
            continue;
        }
        // Loading reads such a frame as it stands, but no picture has a side of 0.
        if (header.PixelCount() == 0) {
            problems.push_back({number, record.offset,
                                "frame of " + std::to_string(header.width) + " x " +
                                    std::to_string(header.height) + " pixels has no pixels"});
        }
        if (header.Compressed()) {
            CheckRuns(record, file.subspan(dataOffset, header.dataLength), number, problems);
        } else if (header.dataLength != 2 * header.PixelCount()) {
            problems.push_back({number, record.offset,
                                "raw data length " + std::to_string(header.dataLength) + ", but " +
                                    std::to_string(header.width) + " x " +
                                    std::to_string(header.height) + " pixels need " +
                                    std::to_string(2 * header.PixelCount())});
        }
    }
    // Here 1 to 7 bytes are left over. An 8-byte file has no record, `end` stays 3, and frame 1 is
    // reported with 5 of 8 bytes left.
    if (end < file.size()) {
        // The walk stopped before a record whose 8 header bytes are not all in the file.
        problems.push_back(
            {number + 1, end,
             "frame header cut off: " + std::to_string(file.size() - end) + " of 8 bytes left"});
    }
    return problems;
}

} // namespace morvane::pca
