// The subcommands between PCA files and the pictures other programs show: frames as BMP or PNG
// files, the whole animation as one GIF, WebP or PNG contact sheet, and pictures packed into a
// new animation.
#include "cli/Commands.h"

#include "cli/PictureArguments.h"
#include "common/Error.h"
#include "common/Messages.h"
#include "document/Animation.h"
#include "document/FileIO.h"
#include "document/Pack.h"
#include "formats/PictureReader.h"
#include "image/AnimationOptions.h"

#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace morvane::cli {
namespace {

picture::TFrameFormat FrameFormatOption(const TArguments& arguments) {
    const auto found = arguments.values.find("--format");
    if (found == arguments.values.end() || found->second == "bmp") {
        return picture::TFrameFormat::Bmp;
    }
    if (found->second == "png") {
        return picture::TFrameFormat::Png;
    }
    throw TUsageError(
        messages::BadOptionValue("--format", messages::FrameFormatValues(), found->second));
}

// Makes `folder` and any missing parents; an existing folder is fine.
void MakeFolder(const std::string& folder) {
    std::error_code error;
    const std::filesystem::path path(folder);
    if (folder.empty() || std::filesystem::is_directory(path, error)) {
        return;
    }
    std::filesystem::create_directories(path, error);
    if (error || !std::filesystem::is_directory(path, error)) {
        throw Error(messages::CannotCreateFolder(folder));
    }
}

} // namespace

int Export(const TArguments& arguments) {
    const picture::TFrameFormat format = FrameFormatOption(arguments);
    const std::string& fileName = arguments.positional[0];
    document::TAnimation animation;
    animation.SetMemoryLimit(MemoryLimitOption(arguments));
    animation.LoadPCA(fileName);
    // The folder is made only once the input has loaded, so a failed load creates nothing.
    const bool folderGiven = arguments.positional.size() > 1;
    const std::string folder = folderGiven ? arguments.positional[1] : animation.ExportFolder();
    if (folderGiven) {
        MakeFolder(folder);
    }
    // A frame file may not be IN.pca itself, by whatever name the folder holds it.
    for (int i = 0; i < animation.FrameCount(); ++i) {
        CheckOutputIsNoInput(document::TAnimation::FrameFileName(folder, i, format),
                             std::span(&fileName, 1));
    }
    animation.SaveAllFrames(folder, format);
    return 0;
}

int Animate(const TArguments& arguments) {
    picture::TAnimateOptions options;
    options.Fps =
        IntegerOption(arguments, "--fps", picture::kMinFps, picture::kMaxFps, options.Fps);
    options.Scale =
        IntegerOption(arguments, "--scale", picture::kMinScale, picture::kMaxScale, options.Scale);
    options.Loop = IntegerOption(arguments, "--loop", 0, picture::kMaxLoop, options.Loop);
    CheckOutputIsNoInput(arguments.positional[1], std::span(arguments.positional).first(1));
    document::TAnimation animation;
    animation.SetMemoryLimit(MemoryLimitOption(arguments));
    animation.LoadPCA(arguments.positional[0]);
    animation.SaveAnimation(arguments.positional[1], options);
    return 0;
}

int Pack(const TArguments& arguments) {
    const std::vector<std::string> pictures(arguments.positional.begin() + 1,
                                            arguments.positional.end());
    const std::string& output = arguments.positional[0];
    CheckOutputIsNoInput(output, pictures);
    // "pack logo.gif logo2.gif" with OUT.pca forgotten: the first picture would be replaced.
    if (picture::HasPictureSignature(
            document::ReadFileStart(output, document::kStreamStartBytes))) {
        throw Error(messages::OutputIsAPicture(output));
    }
    document::PackPictures(output, pictures, PictureOptionsOf(arguments), !arguments.raw,
                           MemoryLimitOption(arguments));
    return 0;
}

} // namespace morvane::cli
