// Recoding a PCA file record by record, in parts on several threads.
#include "document/Recode.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/Threads.h"
#include "document/FileBytes.h"
#include "document/FileIO.h"
#include "document/MemoryLimit.h"
#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameRecords.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include <algorithm>
#include <cstdint>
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

// Rounds of parts a large file is recoded in: the memory beyond the two files is a round's.
constexpr std::size_t kRounds = 8;

// Maps the pages of [at, at + bytes) ahead of their writing, in parts on several threads, where
// the system can: one fault per page, taken one after the other, costs more than the encoding
// (Linux 5.14 and later; elsewhere, or on failure, the pages fault in as they are written).
void PrefaultPages(std::uint8_t* at, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const auto first = (reinterpret_cast<std::uintptr_t>(at) + page - 1) / page;
    const auto last = (reinterpret_cast<std::uintptr_t>(at) + bytes) / page;
    if (last <= first) {
        return;
    }
    const std::size_t pages = last - first;
    ForEachPart(pages, PartsFor(pages, bytes / picture::kBytesPerPixel),
                [&](std::size_t, std::size_t from, std::size_t to) {
                    // The pages' addresses are whole multiples of the page size.
                    // NOLINTNEXTLINE(performance-no-int-to-ptr)
                    ::madvise(reinterpret_cast<void*>((first + from) * page), (to - from) * page,
                              MADV_POPULATE_WRITE);
                });
#else
    (void)at;
    (void)bytes;
#endif
}

} // namespace

void RecodePcaFile(const std::string& inName, const std::string& outName, bool compress,
                   std::uint64_t memoryLimit) {
    const TFileBytes input(inName);
    const std::span<const std::uint8_t> file = input.Bytes();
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
    // The records go in rounds: each round's parts are recoded on threads of their own into
    // buffers that every round reuses, then appended in order, so memory holds the two files
    // and one round. Reserving the worst case for the output costs address space only.
    std::vector<std::uint8_t> out;
    out.reserve(pca::kFirstRecordOffset + WorstCase(file, offsets, 0, offsets.size(), compress));
    out.assign(pca::kMagic.begin(), pca::kMagic.end());
    PrefaultPages(out.data(), std::min(out.capacity(), file.size()));
    const std::size_t count = offsets.size();
    const std::size_t parts = PartsFor(count, pixels);
    const std::size_t rounds = parts > 1 ? kRounds : 1;
    std::vector<std::vector<std::uint8_t>> buffers(parts);
    std::vector<std::optional<std::size_t>> refused(parts);
    std::vector<std::size_t> refusedLength(parts, 0);
    for (std::size_t round = 0; round < rounds; ++round) {
        const std::size_t begin = count * round / rounds;
        const std::size_t end = count * (round + 1) / rounds;
        ForEachPart(end - begin, parts, [&](std::size_t part, std::size_t first, std::size_t last) {
            std::vector<std::uint8_t>& buffer = buffers[part];
            buffer.clear();
            buffer.reserve(WorstCase(file, offsets, begin + first, begin + last, compress));
            refused[part] = RecodeRecords(file, offsets, begin + first, begin + last, compress,
                                          buffer, refusedLength[part]);
        });
        for (std::size_t part = 0; part < parts; ++part) {
            out.insert(out.end(), buffers[part].begin(), buffers[part].end());
            if (refused[part]) {
                throw Error(messages::FrameDataTooLong(static_cast<long long>(*refused[part]) + 1,
                                                       refusedLength[part]));
            }
        }
    }
    WriteWholeFile(outName, out);
}

} // namespace morvane::document
