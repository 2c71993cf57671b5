// Recoding a PCA file record by record: read in pieces, recoded in parts on several threads,
// written in pieces.
#include "document/Recode.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/Threads.h"
#include "document/FileIO.h"
#include "document/MemoryLimit.h"
#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace morvane::document {
namespace {

// The bytes after its header that decoding a record may read: a raw frame's words, which may
// pass its data length, or a compressed frame's data and the rest of a run begun before its data
// length ends (a count byte and up to 127 words). Nothing past them changes its pixels.
std::size_t DecodeReach(const pca::TFrameHeader& header) {
    return header.Compressed()
               ? header.dataLength + 2 * static_cast<std::size_t>(pca::kMaxRunLength)
               : std::max(header.dataLength, 2 * header.PixelCount());
}

// The input a window at a time. A regular file is read with pread into one buffer that every
// window reuses, the bytes a window keeps of the one before moved to its front; anything else (a
// pipe) is read whole, as every load reads it, and is one window.
class TPieceReader {
public:
    TPieceReader(const std::string& fileName, std::size_t pieceBytes) : FCapacity(pieceBytes) {
        // As TFileBytes opens it: only a regular file here, so that a FIFO is opened once.
        struct stat status {};
        const bool regular = ::stat(fileName.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        FFd = regular ? ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
        if (FFd >= 0 && ::fstat(FFd, &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_size > 0) {
            FSize = static_cast<std::size_t>(status.st_size);
            FBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(FCapacity);
            return;
        }
        Close();
        FWhole = ReadWholeFile(fileName);
        FSize = FWhole.size();
    }
    TPieceReader(const TPieceReader&) = delete;
    TPieceReader& operator=(const TPieceReader&) = delete;
    ~TPieceReader() { Close(); }

    std::size_t Size() const { return FSize; }

    // The bytes from `offset` (at most the size) on: FCapacity of them, or all up to the end of
    // the file; the bytes of the window before that it still holds are kept, not read again.
    // Throws Error "Stream read error" when the file ends before its size.
    std::span<const std::uint8_t> From(std::size_t offset) {
        if (FFd < 0) {
            return std::span<const std::uint8_t>(FWhole).subspan(offset);
        }
        std::size_t keep = 0;
        if (offset >= FStart && offset < FStart + FLength) {
            keep = FStart + FLength - offset;
            std::memmove(FBuffer.get(), FBuffer.get() + (offset - FStart), keep);
        }
        FStart = offset;
        FLength = keep;
        ReadInto(FBuffer.get(), offset, std::min(FCapacity, FSize - offset), FLength);
        return {FBuffer.get(), FLength};
    }

    // The `length` bytes from `offset` on (inside the file), read into `buffer` or, for an input
    // read whole, where they are. Safe on several threads at once.
    std::span<const std::uint8_t> Range(std::size_t offset, std::size_t length,
                                        std::vector<std::uint8_t>& buffer) const {
        if (FFd < 0) {
            return std::span<const std::uint8_t>(FWhole).subspan(offset, length);
        }
        buffer.resize(length);
        std::size_t done = 0;
        ReadInto(buffer.data(), offset, length, done);
        return buffer;
    }

    // Gives back the window's memory.
    void DropWindow() {
        FBuffer.reset();
        FStart = 0;
        FLength = 0;
    }

private:
    // Reads bytes [offset + done, offset + length) of the file to `to + done`.
    void ReadInto(std::uint8_t* to, std::size_t offset, std::size_t length,
                  std::size_t& done) const {
        while (done < length) {
            const ssize_t got =
                ::pread(FFd, to + done, length - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // A file that shrinks after its size was taken cannot be read whole.
            if (got <= 0) {
                throw Error(messages::StreamReadError());
            }
            done += static_cast<std::size_t>(got);
        }
    }

    void Close() {
        if (FFd >= 0) {
            ::close(FFd);
        }
        FFd = -1;
    }

    int FFd = -1;
    std::size_t FSize = 0;
    std::vector<std::uint8_t> FWhole;
    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::size_t FCapacity;
    std::size_t FStart = 0;  // the file offset of FBuffer[0]
    std::size_t FLength = 0; // the bytes of the file held from FStart on
};

// Consecutive records that one thread recodes: their bytes and those that their decoding may
// read after them, up to the end of the file.
struct TChunk {
    std::size_t offset = 0; // of the first frame header in the file
    std::size_t bytes = 0;
    std::size_t records = 0;
    std::size_t firstFrame = 0; // from 0
};

// What the walk over the headers found: the frames' memory, their count, and the chunks.
struct TWalk {
    std::uint64_t memory = 0;
    std::size_t frames = 0;
    std::vector<TChunk> chunks;
};

// The output a chunk may take at worst, in pieces of input: the output of real frames is about
// as large as their input, and fewer chunks wait less for their turns.
constexpr std::size_t kOutputPieces = 4;

// Walks the frame headers of the whole input, a window at a time, and cuts the records into
// chunks of at most `pieceBytes` of input and kOutputPieces times as many output bytes at worst
// (or one record that takes more).
TWalk WalkRecords(TPieceReader& input, std::size_t pieceBytes, bool compress) {
    TWalk walk;
    const std::size_t size = input.Size();
    TChunk chunk{pca::kFirstRecordOffset, 0, 0, 0};
    std::size_t worstBytes = 0;
    std::size_t offset = pca::kFirstRecordOffset;
    while (offset < size && size - offset >= pca::kHeaderSize) {
        const std::span<const std::uint8_t> window = input.From(offset);
        std::size_t at = 0;
        while (at < size - offset && size - offset - at >= pca::kHeaderSize &&
               at + pca::kHeaderSize <= window.size()) {
            const pca::TFrameHeader header =
                pca::ParseFrameHeader(window.subspan(at).first<pca::kHeaderSize>());
            const std::size_t record = offset + at;
            const std::size_t reachEnd =
                std::min(size, record + pca::kHeaderSize + DecodeReach(header));
            const std::size_t worst =
                pca::kHeaderSize + pca::MaxEncodedLength(header.PixelCount(), compress);
            if (chunk.records > 0 && (reachEnd - chunk.offset > pieceBytes ||
                                      worstBytes + worst > kOutputPieces * pieceBytes)) {
                walk.chunks.push_back(chunk);
                chunk = {record, 0, 0, walk.frames};
                worstBytes = 0;
            }
            ++chunk.records;
            chunk.bytes = std::max(chunk.bytes, reachEnd - chunk.offset);
            worstBytes += worst;
            walk.memory += FrameMemoryOf(header.width, header.height);
            ++walk.frames;
            at += pca::kHeaderSize + header.dataLength;
        }
        offset += at;
    }
    if (chunk.records > 0) {
        walk.chunks.push_back(chunk);
    }
    return walk;
}

// The first frame (from 0) whose data no frame header can hold.
struct TRefused {
    std::size_t index = 0;
    std::size_t dataLength = 0;
};

// More threads than this add little: the writes are one after the other, and take as long as
// the recoding on four threads (on a busy machine eight were slower than two).
constexpr std::size_t kMaxThreads = 4;
// Chunks recoded ahead of the one being written, beyond one per thread: a thread that is done
// goes on with the next chunk instead of waiting for the write of an earlier one.
constexpr std::size_t kSpareSlots = 4;

// The chunks under way: slot c % size holds chunk c's output from its recoding until its write.
// Chunk c is begun only once chunk c - size is written, so a slot holds one chunk at a time.
// Whichever thread finishes the chunk that is next to be written writes it and every finished
// chunk after it, one after the other; no thread waits for another's write.
class TChunkSlots {
public:
    TChunkSlots(std::size_t slots, TFileWriter& output)
        : FOutput(output), FOutputs(slots), FDone(slots, false), FRefused(slots) {}

    // Waits until chunk `chunk` may begin; its output buffer, or null when the work stopped.
    std::vector<std::uint8_t>* Begin(std::size_t chunk) {
        std::unique_lock lock(FMutex);
        FRoom.wait(lock, [&] { return FStop || chunk < FNext + FOutputs.size(); });
        return FStop ? nullptr : &FOutputs[chunk % FOutputs.size()];
    }

    // Chunk `chunk` is recoded (up to its refused record, if any): written now, with those after
    // it that are done, when it is the next one.
    void Finish(std::size_t chunk, const std::optional<TRefused>& refused) {
        std::unique_lock lock(FMutex);
        const std::size_t slot = chunk % FOutputs.size();
        FDone[slot] = true;
        FRefused[slot] = refused;
        if (FWriting) {
            return; // the thread writing takes it in turn
        }
        FWriting = true;
        const TStopOnException stopOnException(*this, true);
        while (!FStop && FDone[FNext % FOutputs.size()]) {
            const std::size_t next = FNext % FOutputs.size();
            lock.unlock();
            FOutput.Write(FOutputs[next]);
            lock.lock();
            FDone[next] = false;
            if (FRefused[next]) {
                FFirstRefused = FRefused[next];
                FStop = true;
            }
            ++FNext;
            FRoom.notify_all();
        }
        FWriting = false;
    }

    // The first refused record, once every thread is done.
    std::optional<TRefused> Refused() const { return FFirstRefused; }

    // Stops the work when its thread leaves by an exception (its chunk will never be written),
    // so that no thread waits for it.
    class TStopOnException {
    public:
        TStopOnException(TChunkSlots& slots, bool writing)
            : FSlots(slots), FWriting(writing), FExceptions(std::uncaught_exceptions()) {}
        TStopOnException(const TStopOnException&) = delete;
        TStopOnException& operator=(const TStopOnException&) = delete;
        ~TStopOnException() {
            if (std::uncaught_exceptions() > FExceptions) {
                // A writing thread leaves without the lock, which it gave up for the write.
                FSlots.Stop(FWriting);
            }
        }

    private:
        TChunkSlots& FSlots;
        bool FWriting;
        int FExceptions;
    };

private:
    void Stop(bool writing) {
        const std::lock_guard lock(FMutex);
        FStop = true;
        if (writing) {
            FWriting = false;
        }
        FRoom.notify_all();
    }

    TFileWriter& FOutput;
    std::mutex FMutex;
    std::condition_variable FRoom;
    std::vector<std::vector<std::uint8_t>> FOutputs;
    std::vector<bool> FDone;
    std::vector<std::optional<TRefused>> FRefused;
    std::size_t FNext = 0; // the next chunk to write
    bool FWriting = false;
    bool FStop = false;
    std::optional<TRefused> FFirstRefused;
};

// Decodes and encodes again the records of every chunk, on several threads that each take the
// next chunk, and writes the chunks in file order. Returns the first refused record, after
// writing those before it.
std::optional<TRefused> RecodeChunks(const TPieceReader& input, std::span<const TChunk> chunks,
                                     bool compress, TFileWriter& output) {
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t threads = std::min({chunks.size(), cores, kMaxThreads});
    std::atomic<std::size_t> next = 0;
    TChunkSlots slots(threads + kSpareSlots, output);
    ForEachPart(threads, threads, [&](std::size_t, std::size_t, std::size_t) {
        std::vector<std::uint8_t> buffer;
        for (std::size_t c = next++; c < chunks.size(); c = next++) {
            std::vector<std::uint8_t>* out = slots.Begin(c);
            if (out == nullptr) {
                return;
            }
            const TChunkSlots::TStopOnException stopOnException(slots, false);
            const TChunk& chunk = chunks[c];
            const std::span<const std::uint8_t> bytes =
                input.Range(chunk.offset, chunk.bytes, buffer);
            out->clear();
            std::optional<TRefused> refused;
            std::size_t at = 0;
            for (std::size_t i = 0; i < chunk.records && !refused; ++i) {
                const pca::TFrameHeader header =
                    pca::ParseFrameHeader(bytes.subspan(at).first<pca::kHeaderSize>());
                const picture::TFrameImage frame =
                    pca::DecodeFrame(header, bytes.subspan(at + pca::kHeaderSize));
                at += pca::kHeaderSize + header.dataLength;
                const std::size_t headerOffset = out->size();
                out->resize(headerOffset + pca::kHeaderSize);
                const pca::TFrameHeader encoded = pca::EncodeFrame(frame, compress, *out);
                if (!pca::HeaderFits(encoded)) {
                    out->resize(headerOffset);
                    refused = TRefused{chunk.firstFrame + i, encoded.dataLength};
                } else {
                    pca::StoreFrameHeader(
                        encoded, std::span(*out).subspan(headerOffset).first<pca::kHeaderSize>());
                }
            }
            slots.Finish(c, refused);
        }
    });
    return slots.Refused();
}

} // namespace

void RecodePcaFile(const std::string& inName, const std::string& outName, bool compress,
                   std::uint64_t memoryLimit, std::size_t pieceBytes) {
    pieceBytes = std::max(pieceBytes, pca::kHeaderSize);
    TPieceReader input(inName, pieceBytes);
    // The headers first, so that the file is refused as a load refuses it, before any decoding:
    // frames beyond the memory limit, then a file without frames.
    const TWalk walk = WalkRecords(input, pieceBytes, compress);
    input.DropWindow();
    CheckFrameMemory(walk.memory, inName, memoryLimit);
    if (walk.frames == 0) {
        throw Error(messages::ListIndexOutOfBounds(0)); // as the loaded document's frame 0
    }
    TFileWriter output(outName);
    output.Write(pca::kMagic);
    if (const auto refused = RecodeChunks(input, walk.chunks, compress, output)) {
        throw Error(messages::FrameDataTooLong(static_cast<long long>(refused->index) + 1,
                                               refused->dataLength));
    }
    output.Commit();
}

} // namespace morvane::document
