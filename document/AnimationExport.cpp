// The animation as files other programs show: frames as PNG, the whole animation as GIF, WebP or
// one PNG contact sheet.
#include "document/Animation.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "document/FileIO.h"
#include "formats/Gif.h"
#include "formats/Png.h"
#include "formats/Webp.h"
#include "image/Bmp.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace morvane::document {
namespace {

// The extension of the file name's last part, lower case, without the dot.
std::string ExtensionOf(const std::string& fileName) {
    // The folder part is cut off first so that a dot in a folder name does not count: "out.d/clip"
    // has no extension.
    const std::string name = fileName.substr(FolderOf(fileName).size());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return {};
    }
    // "Clip.GIF" gives "gif"; a name that ends in its dot gives an empty string, the same as a
    // name without one.
    std::string extension = name.substr(dot + 1);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace

void TAnimation::SaveAllFrames(const std::string& folder, picture::TFrameFormat format,
                               const TProgress& progress) const {
    if (format == picture::TFrameFormat::Bmp) {
        SaveAllFrames(folder, progress);
        return;
    }
    WriteFiles(
        FrameCount(), [&](int i) { return FrameFileName(folder, i, format); },
        [&](int i) {
            Report(progress, i, FrameCount());
            const picture::TFrameImage& frame = GetFrame(i);
            // Thrown while frame i is being made into a file, so the files of earlier frames stay;
            // the message counts frames from 1.
            if (frame.IsEmpty()) {
                throw Error(messages::FrameWithoutPixels(i + 1));
            }
            return picture::WritePng(frame);
        });
}

void TAnimation::SaveAnimation(const std::string& fileName, const picture::TAnimateOptions& options,
                               const TProgress& progress) const {
    const std::string extension = ExtensionOf(fileName);
    // Picked before any encoding, so an unsupported extension fails with nothing encoded or
    // written. The lambdas hold references to the frames and options, so they must not outlive
    // this call.
    std::function<std::vector<std::uint8_t>()> encode;
    if (extension == "gif") {
        encode = [&] { return picture::WriteGif(FFrames, options); };
    } else if (extension == "webp") {
        encode = [&] { return picture::WriteWebp(FFrames, options); };
    } else if (extension == "png") {
        encode = [&] { return picture::WriteSheetPng(FFrames, options); };
    } else {
        throw Error(messages::UnsupportedAnimationFormat(fileName));
    }
    // The encoders have no steps to stop between: a stop drops what they made.
    const std::vector<std::uint8_t> bytes = RunWhileReporting(encode, progress);
    // Reached only with the complete bytes in hand; an exception from encoding leaves the target
    // file untouched.
    WriteWholeFile(fileName, bytes);
}

std::string TAnimation::FrameFileName(const std::string& folder, int index,
                                      picture::TFrameFormat format) {
    std::string name = FrameFileName(folder, index);
    if (format == picture::TFrameFormat::Png) {
        // Relies on the two-argument form ending in "bmp": index 2 gives "pic3.bmp", then
        // "pic3.png".
        name.replace(name.size() - 3, 3, "png");
    }
    return name;
}

} // namespace morvane::document
