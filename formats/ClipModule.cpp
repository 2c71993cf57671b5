// Loads the clip module (FFmpeg's libraries behind it) from beside the program the first time a
// file is no picture, so that runs that read no clip never load them.
#include "formats/ClipModule.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "formats/FrameSource.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace morvane::picture {
namespace {

struct TClipModule {
    TIsClipEntry isClip = nullptr;
    TOpenClipEntry openClip = nullptr;
};

// The module's entry points; both null when it is not installed beside the program (clips are
// then not recognised, as before they were read at all).
const TClipModule& ClipModule() {
    static TClipModule module;
    static std::once_flag once;
    std::call_once(once, [] {
        std::error_code error;
        const std::filesystem::path program =
            std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return;
        }
        const std::filesystem::path path = program.parent_path() / MORVANE_CLIP_MODULE;
        // Never unloaded: sources it made may live until the program ends.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            return;
        }
        module.isClip = reinterpret_cast<TIsClipEntry>(dlsym(handle, "MorvaneIsClip"));
        module.openClip = reinterpret_cast<TOpenClipEntry>(dlsym(handle, "MorvaneOpenClip"));
        if (module.isClip == nullptr || module.openClip == nullptr) {
            module = {};
        }
    });
    return module;
}

} // namespace

bool IsClip(std::span<const std::uint8_t> start) {
    const TClipModule& module = ClipModule();
    return module.isClip != nullptr && module.isClip(start.data(), start.size());
}

std::unique_ptr<TFrameSource> OpenClip(std::span<const std::uint8_t> file,
                                       const std::string& fileName, const TPictureOptions& options,
                                       TMemoryBudget& budget) {
    const TClipModule& module = ClipModule();
    if (module.openClip == nullptr) {
        throw Error(messages::PictureFormatNotRecognised(fileName));
    }
    return std::unique_ptr<TFrameSource>(
        module.openClip(file.data(), file.size(), &fileName, &options, &budget));
}

} // namespace morvane::picture
