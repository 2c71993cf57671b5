// The entry points of the clip module (ClipSource.cpp, built as a shared module) that
// ClipModule.cpp looks up once it is loaded. Internal to formats/.
#pragma once

#include "image/MemoryBudget.h"
#include "image/PictureOptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvane::picture {
class TFrameSource;
}

// Whether the `size` bytes at `start` are a clip the module reads (see IsClip).
extern "C" bool MorvaneIsClip(const std::uint8_t* start, std::size_t size);
using TIsClipEntry = bool (*)(const std::uint8_t*, std::size_t);

// A new source the caller owns (see OpenClip); throws morvane::Error as OpenClip does.
extern "C" morvane::picture::TFrameSource*
MorvaneOpenClip(const std::uint8_t* file, std::size_t size, const std::string* fileName,
                const morvane::picture::TPictureOptions* options,
                morvane::picture::TMemoryBudget* budget);
using TOpenClipEntry = morvane::picture::TFrameSource* (*)(const std::uint8_t*, std::size_t,
                                                           const std::string*,
                                                           const morvane::picture::TPictureOptions*,
                                                           morvane::picture::TMemoryBudget*);
