// The animation document: loading, saving, export and replacement of frames.
#include "document/Animation.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "document/FileBytes.h"
#include "document/FileIO.h"
#include "formats/PictureReader.h"
#include "image/Bmp.h"
#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameBatch.h"
#include "pca/FrameHeader.h"
#include "pca/FrameRecords.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace morvane::document {
const picture::TFrameImage& TAnimation::GetFrame(int index) const {
    if (index < 0 || index >= FrameCount()) {
        throw Error(messages::ListIndexOutOfBounds(index));
    }
    return FFrames[static_cast<std::size_t>(index)];
}

picture::TFrameImage& TAnimation::GetFrame(int index) {
    return const_cast<picture::TFrameImage&>(std::as_const(*this).GetFrame(index));
}

void TAnimation::LoadPCA(const std::string& fileName) {
    // Read first: a file that cannot be opened or read leaves the document as it was.
    const TFileBytes file(fileName);
    LoadFromBytes(file.Bytes(), fileName);
}

void TAnimation::LoadFromBytes(std::span<const std::uint8_t> file, const std::string& fileName) {
    CheckFrameMemory(file, fileName, MemoryLimit());
    FFileName = fileName;
    ClearFrames();
    FFrames = pca::DecodeFrames(file);
    FramesTaken();
}

void TAnimation::FramesTaken() {
    if (FListener != nullptr) {
        FListener->FramesReplaced(FrameCount());
    }
    // A file without frames fails here, after the frames were cleared and the name taken.
    const picture::TFrameImage& first = GetFrame(0);
    FFrameWidth = first.Width();
    FFrameHeight = first.Height();
    if (FListener != nullptr) {
        FListener->FrameSizeKnown(FFrameWidth, FFrameHeight);
    }
}

void TAnimation::NewAnimation(std::vector<picture::TFrameImage> frames) {
    FFileName.clear();
    FFrames = std::move(frames);
    // No frames fail as a load of a file without frames does.
    FramesTaken();
}

bool IsPictureFile(const std::string& fileName) {
    // As many bytes as a clip's container needs to be known (Matroska and WebM name their kind
    // past the first 16), the same start that tells clips apart everywhere else.
    const std::vector<std::uint8_t> start = ReadFileStart(fileName, kStreamStartBytes);
    // No picture begins as a PCA file does, but a clip probe may take the frame header that
    // follows for a container's box: such a file stays frame records.
    if (start.size() >= pca::kMagic.size() &&
        std::equal(pca::kMagic.begin(), pca::kMagic.end(), start.begin())) {
        return false;
    }
    return picture::HasPictureSignature(start);
}

picture::TPictureSize PictureFileSize(const std::string& fileName) {
    return picture::ReadPictureSize(ReadWholeFile(fileName), fileName);
}

std::vector<std::uint8_t> PcaFileOf(std::span<const picture::TFrameImage> frames, bool compress,
                                    TFramesMadeOf madeOf) {
    // Refuse what no frame header can describe before any encoding work.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const picture::TFrameImage& frame = frames[i];
        if (frame.Width() > picture::kMaxSide || frame.Height() > picture::kMaxSide) {
            throw Error(messages::FrameTooLarge(static_cast<long long>(i) + 1, frame.Width(),
                                                frame.Height()));
        }
    }
    // Encoded on several threads, in order; the first frame whose data no header can hold ends it.
    std::vector<std::uint8_t> file(pca::kMagic.begin(), pca::kMagic.end());
    if (const auto refused = pca::AppendFrameRecords(frames, compress, file)) {
        const long long number = static_cast<long long>(refused->index) + 1;
        throw Error(madeOf == TFramesMadeOf::Pictures
                        ? messages::PackedFrameDataTooLong(number, refused->header.dataLength)
                        : messages::FrameDataTooLong(number, refused->header.dataLength));
    }
    return file;
}

void TAnimation::SavePCA(const std::string& fileName, bool compress, TFramesMadeOf madeOf) {
    FCompress = compress;
    WriteWholeFile(fileName, PcaFileOf(FFrames, FCompress, madeOf));
}

void TAnimation::SaveFrameAsBmp(int index, const std::string& fileName) const {
    WriteWholeFile(fileName, picture::WriteBmp(GetFrame(index)));
}

void TAnimation::SaveAllFrames(const std::string& folder, const TProgress& progress) const {
    WriteFiles(
        FrameCount(), [&](int i) { return FrameFileName(folder, i); },
        [&](int i) {
            Report(progress, i, FrameCount());
            return picture::WriteBmp(GetFrame(i));
        });
}

void TAnimation::ReplaceFrame(int index, const std::string& bmpFileName) {
    picture::TFrameImage& frame = GetFrame(index);
    // Assigned only once the whole picture was read: any error leaves the frame as it was.
    frame = picture::ReadBmp(ReadWholeFile(bmpFileName));
}

namespace {

// The picture of a BMP file that is to become frame `frameNumber` of a saved file: a size no
// frame header holds is refused from the headers, so a few bytes of run-length data cannot make
// the reader build a 4096 x 4096 picture first.
picture::TFrameImage ReadFramePicture(const std::string& bmpFileName, long long frameNumber) {
    const std::vector<std::uint8_t> file = ReadWholeFile(bmpFileName);
    if (const auto size = picture::ReadBmpSize(file);
        size.width > picture::kMaxSide || size.height > picture::kMaxSide) {
        throw Error(messages::FrameTooLarge(frameNumber, size.width, size.height));
    }
    return picture::ReadBmp(file);
}

} // namespace

void TAnimation::ReplaceFrameForSave(int index, const std::string& bmpFileName) {
    picture::TFrameImage& frame = GetFrame(index);
    frame = ReadFramePicture(bmpFileName, static_cast<long long>(index) + 1);
}

namespace {

// Appends the frames that the picture `file` gives to `frames`. They count against `budget`,
// the same limit as a loaded file's, beside what reading the picture costs.
// `progress` is told `done` of `total` after each frame.
void AppendPictureFrames(std::span<const std::uint8_t> file, const std::string& name,
                         const picture::TPictureOptions& options, picture::TMemoryBudget& budget,
                         std::vector<picture::TFrameImage>& frames, const TProgress& progress,
                         long long done, long long total) {
    picture::ReadPictureFrames(
        file, name, options,
        [&](picture::TFrameImage&& frame) {
            Report(progress, done, total);
            budget.Claim(frame.PixelCount() * picture::kBytesPerPixel, name);
            frames.push_back(std::move(frame));
            return true;
        },
        budget);
}

} // namespace

std::vector<picture::TFrameImage>
TAnimation::ReadPictures(const std::vector<std::string>& fileNames,
                         const picture::TPictureOptions& options, const TProgress& progress) const {
    std::vector<picture::TFrameImage> frames;
    picture::TMemoryBudget budget(MemoryLimit());
    const auto total = static_cast<long long>(fileNames.size());
    for (long long i = 0; i < total; ++i) {
        const std::string& name = fileNames[static_cast<std::size_t>(i)];
        Report(progress, i, total);
        const std::vector<std::uint8_t> file =
            ReadWholeFile(name, kMaxInputBytes, [&name](std::span<const std::uint8_t> start) {
                if (!picture::HasPictureSignature(start)) {
                    throw Error(messages::PictureFormatNotRecognised(name));
                }
            });
        AppendPictureFrames(file, name, options, budget, frames, progress, i, total);
    }
    Report(progress, total, total);
    return frames;
}

int TAnimation::InsertPictures(int index, const std::vector<std::string>& fileNames,
                               const picture::TPictureOptions& options, const TProgress& progress) {
    if (index < 0 || index > FrameCount()) {
        throw Error(messages::ListIndexOutOfBounds(index));
    }
    // Everything is read before the document changes, so a failure leaves it as it was.
    return InsertReadFrames(index, ReadPictures(fileNames, options, progress));
}

int TAnimation::InsertPicture(int index, std::span<const std::uint8_t> picture,
                              const std::string& name, const picture::TPictureOptions& options,
                              const TProgress& progress) {
    if (index < 0 || index > FrameCount()) {
        throw Error(messages::ListIndexOutOfBounds(index));
    }
    return InsertReadFrames(index, ReadPicture(picture, name, options, progress));
}

std::vector<picture::TFrameImage> TAnimation::ReadPicture(std::span<const std::uint8_t> picture,
                                                          const std::string& name,
                                                          const picture::TPictureOptions& options,
                                                          const TProgress& progress) const {
    std::vector<picture::TFrameImage> frames;
    picture::TMemoryBudget budget(MemoryLimit());
    AppendPictureFrames(picture, name, options, budget, frames, progress, 0, 1);
    return frames;
}

int TAnimation::InsertReadFrames(int index, std::vector<picture::TFrameImage> frames) {
    const bool wasEmpty = FFrames.empty();
    const int count = static_cast<int>(frames.size());
    InsertFrames(index, std::move(frames));
    if (wasEmpty && !FFrames.empty()) {
        FFrameWidth = FFrames.front().Width();
        FFrameHeight = FFrames.front().Height();
        // As after a load: the rows first, then the frame size they are drawn at.
        if (FListener != nullptr) {
            FListener->FrameSizeKnown(FFrameWidth, FFrameHeight);
        }
    }
    return count;
}

std::vector<picture::TFrameImage> TAnimation::FramesOfPca(std::span<const std::uint8_t> file,
                                                          const std::string& name) const {
    CheckFrameMemory(file, name, MemoryLimit());
    return pca::DecodeFrames(file);
}

void TAnimation::ReplaceFrameWithPicture(int index, const std::string& fileName,
                                         const picture::TPictureOptions& options) {
    GetFrame(index); // a bad index fails before the file is read
    std::optional<picture::TFrameImage> first;
    picture::TMemoryBudget budget(MemoryLimit());
    picture::ReadPictureFrames(
        ReadWholeFile(fileName), fileName, options,
        [&first](picture::TFrameImage&& picture) {
            first = std::move(picture);
            return false;
        },
        budget);
    if (first) {
        SetFrame(index, std::move(*first));
    }
}

TAnimation TAnimation::FromPictures(const std::vector<std::string>& bmpFileNames) {
    TAnimation animation;
    animation.FFrames.reserve(bmpFileNames.size());
    for (const std::string& name : bmpFileNames) {
        animation.FFrames.push_back(ReadFramePicture(name, animation.FrameCount() + 1));
    }
    if (!animation.FFrames.empty()) {
        animation.FFrameWidth = animation.FFrames.front().Width();
        animation.FFrameHeight = animation.FFrames.front().Height();
    }
    return animation;
}

std::string TAnimation::ExportFolder() const {
    return FolderOf(FFileName);
}

std::string TAnimation::FrameFileName(const std::string& folder, int index) {
    std::string name = folder;
    if (!name.empty() && name.back() != '/') {
        name += '/';
    }
    return name + "pic" + std::to_string(index + 1) + ".bmp";
}

} // namespace morvane::document
