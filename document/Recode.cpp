// Recoding a PCA file record by record, in parts on several threads.
#include "document/Recode.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "document/FileIO.h"
#include "document/MemoryLimit.h"
#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameBatch.h"
#include "pca/FrameRecords.h"

#include <optional>
#include <vector>

namespace morvane::document {
namespace {

// A part's records, decoded and encoded again one frame at a time, appended to `out`; stops
// before the first frame whose header cannot hold it and returns its index.
std::optional<std::size_t> RecodeRecords(std::span<const std::uint8_t> file,
                                         std::span<const std::size_t> offsets, std::size_t first,
                                         std::size_t last, bool compress,
                                         std::vector<std::uint8_t>& out,
                                         std::size_t& refusedLength) {
    for (std::size_t i = first; i < last; ++i) {
        const std::span<const std::uint8_t> record = file.subspan(offsets[i]);
        const picture::TFrameImage frame =
            pca::DecodeFrame(pca::ParseFrameHeader(record.first<pca::kHeaderSize>()),
                             record.subspan(pca::kHeaderSize));
        const std::size_t headerOffset = out.size();
        out.resize(headerOffset + pca::kHeaderSize);
        const pca::TFrameHeader header = pca::EncodeFrame(frame, compress, out);
        if (!pca::HeaderFits(header)) {
            out.resize(headerOffset);
            refusedLength = header.dataLength;
            return i;
        }
        pca::StoreFrameHeader(header,
                              std::span(out).subspan(headerOffset).first<pca::kHeaderSize>());
    }
    return std::nullopt;
}

// The most bytes the records [first, last) take when written again.
std::size_t WorstCase(std::span<const std::uint8_t> file, std::span<const std::size_t> offsets,
                      std::size_t first, std::size_t last, bool compress) {
    std::size_t bytes = 0;
    for (std::size_t i = first; i < last; ++i) {
        const pca::TFrameHeader header =
            pca::ParseFrameHeader(file.subspan(offsets[i]).first<pca::kHeaderSize>());
        bytes += pca::kHeaderSize + pca::MaxEncodedLength(header.PixelCount(), compress);
    }
    return bytes;
}

} // namespace

void RecodePcaFile(const std::string& inName, const std::string& outName, bool compress,
                   std::uint64_t memoryLimit) {
    const std::vector<std::uint8_t> file = ReadWholeFile(inName);
    CheckFrameMemory(file, inName, memoryLimit);
    std::vector<std::size_t> offsets;
    std::size_t pixels = 0;
    pca::ForEachFrameRecord(file, [&](const pca::TFrameRecord& record) {
        offsets.push_back(record.offset);
        pixels += record.header.PixelCount();
    });
    if (offsets.empty()) {
        throw Error(messages::ListIndexOutOfBounds(0)); // as the loaded document's frame 0
    }
    // The first part is written straight behind the magic, the others into buffers of their
    // own that are appended, and freed, in order. Reserving the worst case costs address space
    // only: pages that are never written are never mapped.
    const std::size_t parts = pca::PartsFor(offsets.size(), pixels);
    std::vector<std::vector<std::uint8_t>> buffers(parts);
    std::vector<std::optional<std::size_t>> refused(parts);
    std::vector<std::size_t> refusedLength(parts, 0);
    buffers[0].reserve(pca::kFirstRecordOffset +
                       WorstCase(file, offsets, 0, offsets.size(), compress));
    buffers[0].assign(pca::kMagic.begin(), pca::kMagic.end());
    pca::ForEachPart(offsets.size(), parts,
                     [&](std::size_t part, std::size_t first, std::size_t last) {
                         if (part > 0) {
                             buffers[part].reserve(WorstCase(file, offsets, first, last, compress));
                         }
                         refused[part] = RecodeRecords(file, offsets, first, last, compress,
                                                       buffers[part], refusedLength[part]);
                     });
    std::vector<std::uint8_t>& out = buffers[0];
    for (std::size_t part = 0; part < parts; ++part) {
        if (part > 0) {
            out.insert(out.end(), buffers[part].begin(), buffers[part].end());
            buffers[part] = {};
        }
        if (refused[part]) {
            throw Error(messages::FrameDataTooLong(static_cast<long long>(*refused[part]) + 1,
                                                   refusedLength[part]));
        }
    }
    WriteWholeFile(outName, out);
}

} // namespace morvane::document
