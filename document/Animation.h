// TAnimation: the animation document, and the operations that the window and the CLI share.
#pragma once

#include "document/MemoryLimit.h"
#include "document/Progress.h"
#include "formats/PictureReader.h"
#include "image/AnimationOptions.h"
#include "image/FrameImage.h"
#include "image/PictureOptions.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvane::document {

// Told what changed in the document, so that a view of it can follow. Loading replaces the
// frames and then makes the frame size known; a load of a file without frames calls
// FramesReplaced(0) and then fails before FrameSizeKnown. The edits tell which frames moved.
class TDocumentListener {
public:
    virtual ~TDocumentListener() = default;
    // The frame list was replaced as a whole (a load).
    virtual void FramesReplaced(int frameCount) = 0;
    // Frame 0 of a load gave the document's frame size.
    virtual void FrameSizeKnown(int frameWidth, int frameHeight) = 0;
    // `count` frames now stand from `index` on; the ones after them moved down.
    virtual void FramesInserted(int index, int count) = 0;
    // The `count` frames from `index` on are gone; the ones after them moved up.
    virtual void FramesRemoved(int index, int count) = 0;
    // The frames from `first` to `last` have new pictures or a new order among themselves.
    virtual void FramesChanged(int first, int last) = 0;
};

// Where a document's frames came from, for the message of a frame whose data no header holds:
// frames made of pictures (pack) can be made smaller by the options that made them.
enum class TFramesMadeOf { File, Pictures };

// The bytes of a PCA file of these frames, all compressed or all raw, as SavePCA writes them.
// Throws the frame-limit messages (frame numbers from 1) for a frame no header can hold.
std::vector<std::uint8_t> PcaFileOf(std::span<const picture::TFrameImage> frames, bool compress,
                                    TFramesMadeOf madeOf = TFramesMadeOf::File);

// Whether the file's content begins as a picture of a readable format does (not its name);
// false for a file that cannot be read, and for one that begins with the PCA magic.
bool IsPictureFile(const std::string& fileName);
// The size of the picture in the file (an animation's canvas), from its headers; ReadWholeFile's
// errors and ReadPictureSize's.
picture::TPictureSize PictureFileSize(const std::string& fileName);

class TAnimation {
public:
    int FrameCount() const { return static_cast<int>(FFrames.size()); }
    // Throws Error("List index out of bounds (index)") outside 0 .. FrameCount() - 1. The image
    // stays owned by the document.
    const picture::TFrameImage& GetFrame(int index) const;
    picture::TFrameImage& GetFrame(int index);
    void ClearFrames() { FFrames.clear(); }
    std::span<const picture::TFrameImage> Frames() const { return FFrames; }

    bool Compress() const { return FCompress; }
    const std::string& FileName() const { return FFileName; }
    int FrameWidth() const { return FFrameWidth; }
    int FrameHeight() const { return FFrameHeight; }

    // The most memory the frames of a loaded file may take; DefaultMemoryLimit() unless set,
    // read when a file is loaded or pictures are inserted, so that its Error reaches the user
    // there.
    void SetMemoryLimit(std::uint64_t bytes) { FMemoryLimit = bytes; }

    // Not owned; may be null. Loading and the frame list edits below call it.
    void SetListener(TDocumentListener* listener) { FListener = listener; }

    // Replaces the document with the frames of the file. When the file cannot be opened or
    // read nothing changes; a file without frames leaves the document empty under the new
    // name and throws "List index out of bounds (0)".
    void LoadPCA(const std::string& fileName);
    // Replaces the document with `frames`, a new animation without a file name; the frame size
    // is frame 0's. Without frames the document is left empty and it throws
    // "List index out of bounds (0)", as a load of a file without frames.
    void NewAnimation(std::vector<picture::TFrameImage> frames);
    // The file that the document is saved to from now on (a new animation's first save).
    void SetFileName(const std::string& fileName) { FFileName = fileName; }
    // LoadPCA on bytes already read (the seam for tests and fuzzing). A file whose frames would
    // take more memory than the limit is refused from its frame headers, before anything changes.
    void LoadFromBytes(std::span<const std::uint8_t> file, const std::string& fileName);

    // Sets FCompress, then writes the whole file at once; a refused or failed save leaves an
    // existing file byte-identical. Throws the frame-limit messages before anything is written.
    void SavePCA(const std::string& fileName, bool compress,
                 TFramesMadeOf madeOf = TFramesMadeOf::File);
    // The bytes SavePCA writes, with the current FCompress.
    std::vector<std::uint8_t> ToBytes() const { return PcaFileOf(FFrames, FCompress); }

    // "Save selected": frame `index` as a BMP file (GetFrame's error for a bad index).
    void SaveFrameAsBmp(int index, const std::string& fileName) const;
    // "Save all": pic1.bmp .. picN.bmp into `folder` (empty: the current directory); the first
    // error ends it, files written before stay. `progress` is told each frame before it is
    // written; stopped, the files before it stay, as after an error.
    void SaveAllFrames(const std::string& folder, const TProgress& progress = {}) const;
    // "Save all" with a format: pic1.bmp/.png ... picN.bmp/.png, as the one-argument form. PNG
    // refuses a frame without pixels (BMP writes an empty file for it).
    void SaveAllFrames(const std::string& folder, picture::TFrameFormat format,
                       const TProgress& progress = {}) const;
    // The whole animation as one file, format from the extension (.gif, .webp, .png sheet);
    // another extension throws an Error naming the supported ones. Written whole or not at all.
    // `progress` is told while the frames are encoded (on a thread of their own); stopped,
    // nothing is written.
    void SaveAnimation(const std::string& fileName, const picture::TAnimateOptions& options,
                       const TProgress& progress = {}) const;
    // "Replace selected": frame `index` becomes the picture of the BMP file; on any error the
    // frame keeps its picture.
    void ReplaceFrame(int index, const std::string& bmpFileName);
    // ReplaceFrame for a document that is saved next (the CLI's replace): a picture that no frame
    // header can hold is refused from its headers, with the frame-limit message for frame
    // index + 1, before it is decoded.
    void ReplaceFrameForSave(int index, const std::string& bmpFileName);

    // Frame list edits (document/FrameEdits.cpp), each told to the listener. An index out of
    // range throws "List index out of bounds (index)" before anything changes.
    // Inserts `frames` before `index` (0 .. FrameCount()).
    void InsertFrames(int index, std::vector<picture::TFrameImage> frames);
    // Removes the `count` frames from `index` on and hands them back.
    std::vector<picture::TFrameImage> RemoveFrames(int index, int count);
    // Moves the `count` frames from `index` on by `offset` places, as one block.
    void MoveFrames(int index, int count, int offset);
    // Frame `index` becomes `frame`; hands back the picture it had.
    picture::TFrameImage SetFrame(int index, picture::TFrameImage frame);
    // Inserts the frames of the pictures, in order, before `index` (0 .. FrameCount()); all or
    // nothing. Returns how many frames were inserted. Any readable format; an animation gives
    // its frames in order. Tells the listener FramesInserted; a document without frames takes
    // its frame size from the first one and then tells FrameSizeKnown.
    // `progress` is told each file and each frame read (steps: the files); stopped, nothing
    // changes.
    int InsertPictures(int index, const std::vector<std::string>& fileNames,
                       const picture::TPictureOptions& options, const TProgress& progress = {});
    // The frames of the pictures, in order, as InsertPictures reads them (the same limit and
    // errors), without changing the document.
    std::vector<picture::TFrameImage> ReadPictures(const std::vector<std::string>& fileNames,
                                                   const picture::TPictureOptions& options,
                                                   const TProgress& progress = {}) const;
    // InsertPictures for one picture already in memory (a paste); `name` names it in messages.
    int InsertPicture(int index, std::span<const std::uint8_t> picture, const std::string& name,
                      const picture::TPictureOptions& options, const TProgress& progress = {});
    // The frames of one picture in memory, as InsertPicture reads them, without changing the
    // document.
    std::vector<picture::TFrameImage> ReadPicture(std::span<const std::uint8_t> picture,
                                                  const std::string& name,
                                                  const picture::TPictureOptions& options,
                                                  const TProgress& progress = {}) const;
    // The frames of a PCA file's bytes (frames on the clipboard), for InsertFrames. Frames that
    // would take more memory than the limit are refused from their headers, as in a load.
    std::vector<picture::TFrameImage> FramesOfPca(std::span<const std::uint8_t> file,
                                                  const std::string& name) const;
    // Frame `index` becomes the (first frame of the) picture, fitted with the options, as
    // SetFrame (FramesChanged); on error the frame keeps its picture.
    void ReplaceFrameWithPicture(int index, const std::string& fileName,
                                 const picture::TPictureOptions& options);

    // A new document of the BMP pictures in order; frame size from the first. A picture that no
    // frame header can hold is refused from its headers, before it is decoded.
    static TAnimation FromPictures(const std::vector<std::string>& bmpFileNames);

    // Where "Save all" writes beside the opened file: the folder part of FileName() (empty, the
    // current directory, for a bare name).
    std::string ExportFolder() const;
    // folder + "pic" + (index + 1) + ".bmp", for the frame at 0-based `index`.
    static std::string FrameFileName(const std::string& folder, int index);
    // The same with the extension of `format` (".bmp" or ".png").
    static std::string FrameFileName(const std::string& folder, int index,
                                     picture::TFrameFormat format);

private:
    // Tells the listener of the frames just taken and sets the frame size from the first;
    // throws GetFrame's error when there is none.
    void FramesTaken();
    // Inserts frames read from pictures; a document without frames takes its frame size.
    int InsertReadFrames(int index, std::vector<picture::TFrameImage> frames);

    std::vector<picture::TFrameImage> FFrames;
    bool FCompress = true;
    std::string FFileName;
    int FFrameWidth = 0;
    int FFrameHeight = 0;
    TDocumentListener* FListener = nullptr;
    std::optional<std::uint64_t> FMemoryLimit;
    std::uint64_t MemoryLimit() const {
        return FMemoryLimit ? *FMemoryLimit : DefaultMemoryLimit();
    }
};

} // namespace morvane::document
