// Many files written at once: their data synced together, then renamed in order.
#include "common/Error.h"
#include "common/Messages.h"
#include "common/Threads.h"
#include "document/FileIO.h"
#include "document/FileParts.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace morvane::document {
namespace {

using namespace files;

// At most this many files wait for their sync at a time, each holding a descriptor.
constexpr std::size_t kGroupFiles = 64;
// A thread for each this many files, up to kGroupThreads: fewer files do not pay for threads.
constexpr std::size_t kFilesPerThread = 8;
constexpr std::size_t kGroupThreads = 8;

// The files of WriteFiles that are written but not yet in place.
class TFileGroup {
public:
    TFileGroup() : FLimit(GroupLimit()) {}

    // Writes the file into a temporary one, or into itself when it is overwritten in place (the
    // files before it go in place first, so that the order holds).
    void Write(const std::string& fileName, std::span<const std::uint8_t> bytes) {
        TPendingFile file;
        try {
            file = WriteTemporary(fileName, bytes);
        } catch (const Error&) {
            if (FPending.empty()) {
                throw;
            }
            // The waiting files may be the cause (a disk that holds the old files and a few
            // more, the descriptor limit): with them in place, the file is tried alone.
            PutAllInPlace();
            file = WriteTemporary(fileName, bytes);
        }
        if (!file.temp) {
            PutAllInPlace();
            OverwriteInPlace(file.target, fileName, bytes);
            return;
        }
        if (file.replaces) {
            // The disk starts on the data now; the sync later mostly waits for what is done.
            ::sync_file_range(file.temp->Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        FPending.push_back(std::move(file));
        if (FPending.size() >= FLimit) {
            PutAllInPlace();
        }
    }

    // Syncs the data of the waiting files that replace old ones, then renames them in order.
    // On a failure the files before it are in place and the rest are dropped. Throws Error
    // "Stream write error".
    void PutAllInPlace() {
        std::vector<TPendingFile> files = std::move(FPending);
        FPending.clear();
        // Each sync waits for the disk: several at once overlap their waits. New files need no
        // sync, nor threads.
        const auto replacing = static_cast<std::size_t>(std::count_if(
            files.begin(), files.end(), [](const TPendingFile& file) { return file.replaces; }));
        const std::size_t parts = PartsFor(replacing, replacing, kFilesPerThread, kGroupThreads);
        std::vector<char> synced(files.size(), 0);
        ForEachPart(files.size(), parts, [&](std::size_t, std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                const bool done = !files[i].replaces || ::fsync(files[i].temp->Get()) == 0;
                synced[i] = done ? 1 : 0;
            }
        });
        const std::size_t ready =
            static_cast<std::size_t>(std::find(synced.begin(), synced.end(), 0) - synced.begin());
        // The old files stay open through their renames, so that freeing their blocks (a discard
        // on some disks) happens when they are closed, on several threads, not in each rename.
        std::vector<TDescriptor> oldFiles(ready);
        bool renamed = true;
        for (std::size_t i = 0; i < ready && renamed; ++i) {
            if (files[i].replaces) {
                oldFiles[i].Reset(
                    ::open(files[i].target.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            }
            renamed = PutInPlace(files[i]);
        }
        ForEachPart(oldFiles.size(), parts, [&](std::size_t, std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                oldFiles[i].Reset();
            }
        });
        if (!renamed || ready < files.size()) {
            throw Error(messages::StreamWriteError());
        }
    }

private:
    // A quarter of the descriptors the process may open, so that a low limit is not used up.
    static std::size_t GroupLimit() {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            return kGroupFiles;
        }
        return std::clamp<std::size_t>(limit.rlim_cur / 4, 1, kGroupFiles);
    }

    std::size_t FLimit;
    std::vector<TPendingFile> FPending;
};

} // namespace

void WriteFiles(int count, const std::function<std::string(int)>& nameOf,
                const std::function<std::vector<std::uint8_t>(int)>& bytesOf) {
    const TFolderSyncBatch oneFolderSync;
    TFileGroup group;
    for (int i = 0; i < count; ++i) {
        std::string name;
        std::vector<std::uint8_t> bytes;
        try {
            name = nameOf(i);
            bytes = bytesOf(i);
        } catch (...) {
            // The files before this one are written all the same, unless one of them fails.
            group.PutAllInPlace();
            throw;
        }
        group.Write(name, bytes);
    }
    group.PutAllInPlace();
}

} // namespace morvane::document
