// Fuzz target: a whole PCA file through the loader, saved compressed and raw, and loaded again.
#include "FuzzCheck.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "document/Animation.h"
#include "pca/FrameHeader.h"
#include "pca/FrameRecords.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace morvane;

// Every record becomes a frame of up to 255 x 255 pixels, so a file of bare 8-byte headers asks
// for 24,000 times its size: that is the format's own amplification, not a fault, and inputs
// that would go past this are left out rather than reported as running out of memory.
constexpr std::size_t kMaxDecodedBytes = std::size_t{256} << 20;

// The file a save writes for either value of the compress flag; empty when the document refuses
// a frame whose data is too long for its header (`refusal` holds the message).
std::vector<std::uint8_t> SaveBytes(const document::TAnimation& doc, bool compress,
                                    std::string& refusal) {
    try {
        return document::PcaFileOf(doc.Frames(), compress);
    } catch (const Error& error) {
        refusal = error.what();
        return {};
    }
}

void CheckSavedAndReloaded(const document::TAnimation& doc, bool compress) {
    std::string refusal;
    const std::vector<std::uint8_t> bytes = SaveBytes(doc, compress, refusal);
    if (!refusal.empty()) {
        // Only frames of more pixels than their data can hold are refused: raw data of more
        // than 32,767 pixels, compressed data of more than 32,639.
        bool tooLarge = false;
        for (int i = 0; i < doc.FrameCount(); ++i) {
            const std::size_t pixels = doc.GetFrame(i).PixelCount();
            tooLarge = tooLarge || pixels > (compress ? 32639u : 32767u);
        }
        MORVANE_REQUIRE(tooLarge);
        return;
    }
    if (!compress) {
        for (int i = 0; i < doc.FrameCount(); ++i) {
            MORVANE_REQUIRE(doc.GetFrame(i).PixelCount() <= 32767);
        }
    }
    // The writer writes only well-formed files, each record in the form asked for; `check`
    // reports only the frames without pixels that the document held.
    std::size_t framesWithoutPixels = 0;
    for (int i = 0; i < doc.FrameCount(); ++i) {
        framesWithoutPixels += doc.GetFrame(i).PixelCount() == 0 ? 1U : 0U;
    }
    MORVANE_REQUIRE(pca::CheckFile(bytes).size() == framesWithoutPixels);
    const std::vector<pca::TFrameRecord> records = pca::WalkFrameRecords(bytes);
    MORVANE_REQUIRE(records.size() == static_cast<std::size_t>(doc.FrameCount()));
    for (const pca::TFrameRecord& record : records) {
        MORVANE_REQUIRE(record.header.flags == (compress ? pca::kFlagsCompressed : pca::kFlagsRaw));
    }

    document::TAnimation again;
    again.LoadFromBytes(bytes, "again.pca");
    MORVANE_REQUIRE(again.FrameCount() == doc.FrameCount());
    MORVANE_REQUIRE(again.FrameWidth() == doc.FrameWidth());
    MORVANE_REQUIRE(again.FrameHeight() == doc.FrameHeight());
    for (int i = 0; i < doc.FrameCount(); ++i) {
        MORVANE_REQUIRE(again.GetFrame(i) == fuzz::WithLowNibblesCleared(doc.GetFrame(i)));
    }
    // What the format holds survives another round unchanged, byte for byte.
    std::string againRefusal;
    MORVANE_REQUIRE(SaveBytes(again, compress, againRefusal) == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    const std::vector<pca::TFrameRecord> records = pca::WalkFrameRecords(file);
    std::size_t decodedBytes = 0;
    for (const pca::TFrameRecord& record : records) {
        decodedBytes += record.header.PixelCount() * picture::kBytesPerPixel;
    }
    if (decodedBytes > kMaxDecodedBytes) {
        return -1; // not added to the corpus
    }

    document::TAnimation doc;
    try {
        doc.LoadFromBytes(file, "fuzz.pca");
    } catch (const Error& error) {
        // The only failure of a load from bytes: a file without a whole frame header.
        MORVANE_REQUIRE(records.empty());
        MORVANE_REQUIRE(error.what() == messages::ListIndexOutOfBounds(0));
        MORVANE_REQUIRE(doc.FrameCount() == 0 && doc.FileName() == "fuzz.pca");
        return 0;
    }
    // The loader makes one frame per record of the walk, each of its header's size.
    MORVANE_REQUIRE(doc.FrameCount() == static_cast<int>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const picture::TFrameImage& frame = doc.GetFrame(static_cast<int>(i));
        MORVANE_REQUIRE(frame.Width() == records[i].header.width);
        MORVANE_REQUIRE(frame.Height() == records[i].header.height);
    }
    MORVANE_REQUIRE(doc.FrameWidth() == records[0].header.width);
    MORVANE_REQUIRE(doc.FrameHeight() == records[0].header.height);
    MORVANE_REQUIRE(doc.Compress());

    CheckSavedAndReloaded(doc, true);
    CheckSavedAndReloaded(doc, false);
    return 0;
}
