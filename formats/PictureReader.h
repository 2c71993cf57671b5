// Picture files of every readable format -> frames: fitted, composited and reduced one input
// frame at a time, so memory does not grow with an animation's length.
#pragma once

#include "image/FrameImage.h"
#include "image/MemoryBudget.h"
#include "image/PictureOptions.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace morvane::picture {

// Largest picture or animation canvas read, whatever the options.
inline constexpr int kMaxPictureSide = 16384;
// Most frames one picture may give (an animation, or its timeline at --fps): the frames are
// kept, so a short file of many tiny frames must not fill the memory.
inline constexpr long long kMaxFramesPerPicture = 10000;

// Hears that a reader will look at no byte of its file before the offset it is given.
using TDoneWith = std::function<void(std::size_t offset)>;

struct TPictureSize {
    long long width = 0;
    long long height = 0;
};

// Whether `start`, the first bytes of a file, begins as a picture of a readable format does: BMP,
// GIF, WebP, PNG, JPEG or ICO (12 bytes are enough), or a clip that FFmpeg's libraries read
// (4096 bytes are enough for the usual containers). False for no bytes.
bool HasPictureSignature(std::span<const std::uint8_t> start);
// Whether `start` (4096 bytes are enough) begins a clip rather than a picture.
bool IsClipStart(std::span<const std::uint8_t> start);

// The name of the readable format that `start` begins as ("BMP", "GIF", "WebP", "PNG", "JPEG"
// or "ICO"), for messages; empty for a video clip and for no picture.
std::string_view PictureFormatName(std::span<const std::uint8_t> start);

// The size of the picture, or of an animation's canvas, from its headers alone. Throws as
// ReadPictureFrames does for a file no reader recognises or with damaged headers.
TPictureSize ReadPictureSize(std::span<const std::uint8_t> file, const std::string& fileName);

// Hands `take` every frame that the picture file `file` gives with `options`, in order; `take`
// returns false to stop early. The format comes from the content: BMP (the BMP reader, its
// results and messages), PNG, JPEG, ICO, GIF, WebP and clips (their frame at each time k / fps,
// from options.StartMs for options.DurationMs). `fileName` names the file in messages.
// Throws Error: "Picture format not recognised: NAME", PictureNotReadable for a damaged file,
// PictureTooLargeToRead for a canvas over kMaxPictureSide, PictureTooLargeForFrame for a frame
// no frame header can hold (both checked from the headers, before any pixel is decoded),
// TooManyFrames past kMaxFramesPerPicture.
// Everything the reading holds (canvases, the libraries' buffers, the fitting's) is claimed on
// `budget` from the headers before it is made, and given back at the end; the frames handed on
// must fit beside it, and `take` claims them itself when it keeps them. Throws Error
// (PictureNeedsTooMuchMemory) at once for a picture that would pass it.
// `doneWith`, when given, hears how far a reader that goes through the file once (GIF) has read:
// it looks at no byte before that offset again, so a mapped file can let those pages go.
void ReadPictureFrames(std::span<const std::uint8_t> file, const std::string& fileName,
                       const TPictureOptions& options,
                       const std::function<bool(TFrameImage&&)>& take, TMemoryBudget& budget,
                       const TDoneWith& doneWith = {});
// As above with a budget of kDefaultMemoryLimit.
void ReadPictureFrames(std::span<const std::uint8_t> file, const std::string& fileName,
                       const TPictureOptions& options,
                       const std::function<bool(TFrameImage&&)>& take);

} // namespace morvane::picture
