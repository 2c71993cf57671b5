// The picture tests' two ways of reading a file: every frame it gives, or the message it throws.
#pragma once

#include "common/Error.h"
#include "formats/PictureReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::test {

// The name every test picture is read under, as messages show it.
inline const std::string kPictureName = "test.pic";

inline std::vector<picture::TFrameImage> Frames(const std::vector<std::uint8_t>& file,
                                                const picture::TPictureOptions& options = {}) {
    std::vector<picture::TFrameImage> frames;
    picture::ReadPictureFrames(file, kPictureName, options,
                               [&frames](picture::TFrameImage&& frame) {
                                   frames.push_back(std::move(frame));
                                   return true;
                               });
    return frames;
}

// The message that reading `file` throws, or "" when it reads.
inline std::string ReadError(const std::vector<std::uint8_t>& file,
                             const picture::TPictureOptions& options = {}) {
    try {
        picture::ReadPictureFrames(file, kPictureName, options,
                                   [](picture::TFrameImage&&) { return true; });
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

} // namespace morvane::test
