// The frame memory of a file from its headers, held to a limit before any frame is decoded.
#include "document/MemoryLimit.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "image/FrameImage.h"
#include "pca/FrameRecords.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace morvane::document {

// The digits are parsed first and whatever follows them is the unit: "4GiB" gives 4 and "GiB", cut
// to "G", index 2 in kUnits, so 4 << 30.
std::optional<std::uint64_t> ParseMemorySize(std::string_view text) {
    std::uint64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, number);
    // A number too large for 64 bits sets `error` too, so it is refused and not wrapped.
    if (text.empty() || text.front() == '-' || error != std::errc{} || last == text.data()) {
        return std::nullopt;
    }
    std::string_view unit(last, static_cast<std::size_t>(end - last));
    if (unit.ends_with("iB")) {
        unit.remove_suffix(2);
    }
    static constexpr std::string_view kUnits = "KMGT";
    if (number == 0) {
        return std::nullopt;
    }
    if (unit.empty()) {
        return number;
    }
    const std::size_t power = kUnits.find(unit);
    // The length check is needed because find also matches longer runs such as "KM"; lower-case
    // units are not found.
    if (unit.size() != 1 || power == std::string_view::npos) {
        return std::nullopt;
    }
    const unsigned shift = 10 * static_cast<unsigned>(power + 1);
    // Compared before shifting, since the shift would silently drop high bits: with T (shift 40)
    // 16777215 still fits, 16777216 does not.
    if (number > (std::numeric_limits<std::uint64_t>::max() >> shift)) {
        return std::nullopt;
    }
    return number << shift;
}

std::uint64_t DefaultMemoryLimit() {
    const char* text = std::getenv(kMemoryLimitVariable);
    if (text == nullptr || *text == '\0') {
        return kDefaultMemoryLimit;
    }
    if (const std::optional<std::uint64_t> size = ParseMemorySize(text)) {
        return *size;
    }
    throw Error(messages::MemoryLimitNotASize(kMemoryLimitVariable, text));
}

std::uint64_t FrameMemoryOf(int width, int height) {
    // Both sides are widened before multiplying, so the product is not computed in int. The
    // object's own size makes even a frame without pixels count.
    return sizeof(picture::TFrameImage) + static_cast<std::uint64_t>(width) *
                                              static_cast<std::uint64_t>(height) *
                                              picture::kBytesPerPixel;
}

std::uint64_t FrameMemoryOf(std::span<const std::uint8_t> file) {
    std::uint64_t bytes = 0;
    // Adds up the sizes the headers declare; no pixel is decoded for it.
    pca::ForEachFrameRecord(file, [&bytes](const pca::TFrameRecord& record) {
        bytes += FrameMemoryOf(record.header.width, record.header.height);
    });
    return bytes;
}

void CheckFrameMemory(std::span<const std::uint8_t> file, const std::string& fileName,
                      std::uint64_t limit) {
    CheckFrameMemory(FrameMemoryOf(file), fileName, limit);
}

void CheckFrameMemory(std::uint64_t needed, const std::string& fileName, std::uint64_t limit) {
    // Needing exactly `limit` bytes passes. RecodePcaFile comes here directly with the total of
    // its own header walk.
    if (needed > limit) {
        throw Error(messages::FramesNeedTooMuchMemory(fileName, needed, limit));
    }
}

} // namespace morvane::document
