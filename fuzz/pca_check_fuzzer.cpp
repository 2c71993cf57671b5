// Fuzz target: the well-formedness check of `morvane-cli check`, against the walk, the loader
// and a plain statement of what a well-formed file is.
#include "FuzzCheck.h"

#include "common/Error.h"
#include "document/Animation.h"
#include "pca/DecodeFrame.h"
#include "pca/FrameHeader.h"
#include "pca/FrameRecords.h"

#include <cstdint>
#include <span>
#include <vector>

namespace {

using namespace morvane;

// The magic "PCA"; every record wholly inside the file and the last ending at its end; frames
// of at least 1 x 1; raw records with L = 2 x W x H; the runs of compressed records ending exactly
// at L and covering exactly W x H pixels.
bool WellFormed(std::span<const std::uint8_t> file) {
    if (file.size() < pca::kFirstRecordOffset || file[0] != 'P' || file[1] != 'C' ||
        file[2] != 'A') {
        return false;
    }
    std::size_t offset = pca::kFirstRecordOffset;
    while (offset < file.size()) {
        if (file.size() - offset < pca::kHeaderSize) {
            return false;
        }
        const std::size_t width = file[offset];
        const std::size_t height = file[offset + 1];
        const bool compressed = (file[offset + 2] & 0x80) != 0;
        const std::size_t length = std::size_t{file[offset + 6]} * 256 + file[offset + 7];
        if (file.size() - offset - pca::kHeaderSize < length) {
            return false;
        }
        if (width == 0 || height == 0) {
            return false;
        }
        const std::span<const std::uint8_t> data = file.subspan(offset + pca::kHeaderSize, length);
        if (compressed) {
            std::size_t i = 0;
            std::size_t pixels = 0;
            while (i < length) {
                const int k = static_cast<std::int8_t>(data[i]);
                i += 1;
                if (k > 0) {
                    i += 2;
                    pixels += static_cast<std::size_t>(k);
                } else if (k < 0 && k != -128) {
                    i += 2 * static_cast<std::size_t>(-k);
                    pixels += static_cast<std::size_t>(-k);
                }
            }
            if (i != length || pixels != width * height) {
                return false;
            }
        } else if (length != 2 * width * height) {
            return false;
        }
        offset += pca::kHeaderSize + length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    const std::vector<pca::TProblem> problems = pca::CheckFile(file);
    const std::vector<pca::TFrameRecord> records = pca::WalkFrameRecords(file);

    // The walk: from offset 3, each record 8 + L after the one before, each header whole.
    std::size_t offset = pca::kFirstRecordOffset;
    bool allComplete = true;
    for (const pca::TFrameRecord& record : records) {
        MORVANE_REQUIRE(record.offset == offset);
        MORVANE_REQUIRE(record.offset + pca::kHeaderSize <= size);
        const std::size_t end = record.offset + pca::kHeaderSize + record.header.dataLength;
        MORVANE_REQUIRE(record.complete == (end <= size));
        allComplete = allComplete && record.complete;
        offset = end;
    }
    // It stops only where fewer than 8 header bytes are left.
    MORVANE_REQUIRE(offset >= size || size - offset < pca::kHeaderSize);

    // No problem exactly for the well-formed files, which need every record complete.
    MORVANE_REQUIRE(problems.empty() == WellFormed(file));
    MORVANE_REQUIRE(problems.empty() ? allComplete && offset == size : true);
    for (const pca::TProblem& problem : problems) {
        MORVANE_REQUIRE(!problem.text.empty());
        MORVANE_REQUIRE(problem.offset <= size);
        MORVANE_REQUIRE(problem.frameNumber >= 0 &&
                        static_cast<std::size_t>(problem.frameNumber) <= records.size() + 1);
    }

    // The loader makes its frames where the walk found the records. Big inputs of bare headers
    // would only measure memory (see pca_load_fuzzer), so the loader sees the smaller ones.
    if (records.size() > 4096) {
        return 0;
    }
    document::TAnimation doc;
    try {
        doc.LoadFromBytes(file, "check.pca");
    } catch (const Error&) {
        MORVANE_REQUIRE(records.empty() && doc.FrameCount() == 0);
        return 0;
    }
    MORVANE_REQUIRE(doc.FrameCount() == static_cast<int>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const pca::TFrameRecord& record = records[i];
        const picture::TFrameImage& frame = doc.GetFrame(static_cast<int>(i));
        MORVANE_REQUIRE(frame.Width() == record.header.width);
        MORVANE_REQUIRE(frame.Height() == record.header.height);
        if (problems.empty()) {
            // In a well-formed file each frame comes from its own record alone.
            const picture::TFrameImage own =
                pca::DecodeFrame(record.header, file.subspan(record.offset + pca::kHeaderSize,
                                                             record.header.dataLength));
            MORVANE_REQUIRE(frame == own);
        }
    }
    return 0;
}
