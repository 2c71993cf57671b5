// pack: pictures read one frame at a time, frames encoded in batches beside the reading.
#include "document/Pack.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "document/FileBytes.h"
#include "document/FileIO.h"
#include "formats/PictureReader.h"
#include "image/MemoryBudget.h"
#include "pca/FrameBatch.h"
#include "pca/FrameHeader.h"

#include <future>
#include <optional>
#include <span>
#include <utility>

namespace morvane::document {
namespace {

// Frames encoded together: enough to keep the encoding threads busy, few enough that they
// cost little memory.
constexpr std::size_t kBatchFrames = 256;

// Where a sink of records is called: on the thread that reads the pictures, or on the one that
// encodes the records (a file's writes then cost the reading nothing).
enum class TSinkThread { Reading, Encoding };

// Encodes batches of frames on other threads, one batch while the next is gathered, and
// appends their records to `out` in order.
class TRecordWriter {
public:
    using TSink = std::function<void(std::span<const std::uint8_t>)>;
    TRecordWriter(bool compress, picture::TMemoryBudget& budget, TSink out, TSinkThread sinkThread)
        : FCompress(compress), FBudget(budget), FOut(std::move(out)), FSinkThread(sinkThread) {}
    TRecordWriter(const TRecordWriter&) = delete;
    TRecordWriter& operator=(const TRecordWriter&) = delete;
    ~TRecordWriter() {
        if (FEncoding.valid()) {
            FEncoding.wait();
        }
    }

    void Add(picture::TFrameImage&& frame, const std::string& fileName) {
        const std::uint64_t bytes = frame.PixelCount() * picture::kBytesPerPixel;
        FBudget.Claim(bytes, fileName);
        FGatheredBytes += bytes;
        FGathered.push_back(std::move(frame));
        if (FGathered.size() == kBatchFrames) {
            Submit();
        }
    }

    void Finish() {
        Submit();
        Collect();
    }

private:
    void Submit() {
        Collect();
        if (FGathered.empty()) {
            return;
        }
        FEncodingFrames = std::move(FGathered);
        FGathered.clear();
        FEncodingBytes = FGatheredBytes;
        FGatheredBytes = 0;
        FEncodingFirst = FFrames;
        FFrames += FEncodingFrames.size();
        FRecords.clear();
        FEncoding = std::async(std::launch::async, [this] {
            std::optional<pca::TRefusedFrame> refused =
                pca::AppendFrameRecords(FEncodingFrames, FCompress, FRecords);
            if (!refused && FSinkThread == TSinkThread::Encoding) {
                FOut(FRecords);
            }
            return refused;
        });
    }

    // Waits for the batch being encoded and appends its records.
    void Collect() {
        if (!FEncoding.valid()) {
            return;
        }
        const std::optional<pca::TRefusedFrame> refused = FEncoding.get();
        if (refused) {
            throw Error(messages::PackedFrameDataTooLong(
                static_cast<long long>(FEncodingFirst + refused->index) + 1,
                refused->header.dataLength));
        }
        FBudget.Release(FEncodingBytes);
        FEncodingFrames.clear();
        if (FSinkThread == TSinkThread::Reading) {
            FOut(FRecords);
        }
    }

    bool FCompress;
    picture::TMemoryBudget& FBudget;
    TSink FOut;
    TSinkThread FSinkThread;
    std::vector<picture::TFrameImage> FGathered;
    std::uint64_t FGatheredBytes = 0;
    std::size_t FFrames = 0; // submitted so far
    std::vector<picture::TFrameImage> FEncodingFrames;
    std::uint64_t FEncodingBytes = 0;
    std::size_t FEncodingFirst = 0;
    std::vector<std::uint8_t> FRecords;
    std::future<std::optional<pca::TRefusedFrame>> FEncoding; // last: waited for first
};

// Hands the PCA file's bytes to `out` piece by piece: the magic, then the records in order.
void Pack(const std::vector<std::string>& fileNames, const picture::TPictureOptions& options,
          bool compress, picture::TMemoryBudget& budget, const TRecordWriter::TSink& out,
          TSinkThread sinkThread) {
    out(pca::kMagic);
    TRecordWriter writer(compress, budget, out, sinkThread);
    for (const std::string& name : fileNames) {
        TMappedFile file(name, kMaxInputBytes, [&name](std::span<const std::uint8_t> start) {
            if (!picture::HasPictureSignature(start)) {
                throw Error(messages::PictureFormatNotRecognised(name));
            }
        });
        const picture::TMemoryClaim input(budget, file.Bytes().size(), name);
        picture::ReadPictureFrames(
            file.Bytes(), name, options,
            [&](picture::TFrameImage&& frame) {
                writer.Add(std::move(frame), name);
                return true;
            },
            budget, [&file](std::size_t offset) { file.DoneWith(offset); });
    }
    writer.Finish();
}

} // namespace

std::vector<std::uint8_t> PackPictures(const std::vector<std::string>& fileNames,
                                       const picture::TPictureOptions& options, bool compress,
                                       std::uint64_t memoryLimit) {
    std::vector<std::uint8_t> out;
    picture::TMemoryBudget budget(memoryLimit);
    Pack(
        fileNames, options, compress, budget,
        [&](std::span<const std::uint8_t> bytes) {
            budget.Claim(bytes.size(), fileNames.empty() ? std::string() : fileNames.back());
            out.insert(out.end(), bytes.begin(), bytes.end());
        },
        TSinkThread::Reading);
    return out;
}

void PackPictures(const std::string& outFile, const std::vector<std::string>& fileNames,
                  const picture::TPictureOptions& options, bool compress,
                  std::uint64_t memoryLimit) {
    picture::TMemoryBudget budget(memoryLimit);
    std::optional<TFileWriter> file;
    Pack(
        fileNames, options, compress, budget,
        [&](std::span<const std::uint8_t> bytes) {
            // Made with the first records, so that a picture refused at once creates nothing.
            if (!file) {
                file.emplace(outFile);
            }
            file->Write(bytes);
        },
        TSinkThread::Encoding);
    file->Commit();
}

} // namespace morvane::document
