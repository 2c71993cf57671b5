// The pieces that document/'s file functions share: descriptors, whole reads and writes, the
// target of a save, temporary files beside it, and a save that waits for its rename.
#pragma once

#include "document/FileIO.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace morvane::document::files {

class TDescriptor {
public:
    explicit TDescriptor(int fd = -1) : FFd(fd) {}
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    ~TDescriptor() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    int Get() const { return FFd; }
    void Reset(int fd = -1) {
        if (FFd >= 0) {
            ::close(FFd);
        }
        FFd = fd;
    }
    // Closes now and tells whether the close reported an error (a deferred write failure).
    bool Close() {
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0;
    }

private:
    int FFd;
};

[[noreturn]] void ThrowCannotCreate(const std::string& fileName);
[[noreturn]] void ThrowCannotOpen(const std::string& fileName);

// The folder part of `path`, or "." when it has none.
std::string FolderOrCurrent(const std::string& path);

// Reads exactly `size` bytes; false when the file ends early or a read fails.
bool ReadExactly(int fd, std::uint8_t* data, std::size_t size);
bool WriteAll(int fd, std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------------------------
// The file a save replaces (FileTarget.cpp).

struct TTarget {
    std::string path; // no symbolic link: the file itself, or where a new file goes
    bool exists = false;
    struct stat status {};
};

// Follows symbolic links one by one, as a shell's `>` would: through to the file they lead to,
// or to the name a dangling link points at, where the new file is created. A loop, or a link
// that may not be followed, is refused.
TTarget ResolveTarget(const std::string& fileName);

// ---------------------------------------------------------------------------------------------
// Temporary files beside the target (TemporaryFile.cpp).

// The umask of the process, read without changing it (other threads may be creating files).
mode_t CurrentUmask();

// A new file of a random name in `folder`, readable and writable by its owner only.
int CreateNamedIn(const std::string& folder, const char* prefix, std::string& name);

// A temporary file that is removed unless it was put in place.
class TTemporary {
public:
    explicit TTemporary(const std::string& folder);
    TTemporary(const TTemporary&) = delete;
    TTemporary& operator=(const TTemporary&) = delete;
    ~TTemporary();
    bool Created() const { return FFd.Get() >= 0; }
    int Get() const { return FFd.Get(); }
    // Gives the file the name `target`, replacing what is there, and closes it.
    bool Replace(const std::string& target);

private:
    std::string FFolder;
    std::string FName;
    TDescriptor FFd;
};

// ---------------------------------------------------------------------------------------------
// What a replacement must keep of the file it replaces (FileReplacement.cpp).

bool SyncFolder(const std::string& folder);

// For a file that a new inode cannot stand in for (hard links, an owner that cannot be set):
// a synced copy of the old bytes beside it first, then the file itself overwritten and synced;
// on failure the old bytes go back. The copy is removed once the file is whole again, and is
// left (named .morvane-...) only when even putting the old bytes back failed.
void OverwriteInPlace(const TTarget& target, const std::string& fileName,
                      std::span<const std::uint8_t> bytes);
// The same with the new data written by `content(fd)` from the file's start (false when that
// fails); the old bytes are copied a piece at a time, so memory does not grow with the file.
void OverwriteInPlace(const TTarget& target, const std::string& fileName,
                      const std::function<bool(int fd)>& content);

// Copies all of `from` (from its start, with pread) to `to` at its position, a piece at a time.
enum class TCopyResult { Done, ReadFailed, WriteFailed };
TCopyResult CopyFileData(int from, int to);

// A file written but not yet in place: its data in a temporary file beside the target, with the
// old file's owner, mode and attributes; or, when `temp` is null, a target to be overwritten in
// place.
struct TPendingFile {
    TTarget target;
    std::string folder;
    std::unique_ptr<TTemporary> temp;
    bool replaces = false; // an old file is replaced: the data must be synced before the rename
    // The target is overwritten in place: `temp` (when set) only holds the data until then.
    bool inPlace = false;
};

// A save before its data: the target resolved and a temporary file beside it, with the mode of
// a new file (as `access` says) or the old file's owner, mode and attributes; for a target to be
// overwritten in place, a private temporary file and `inPlace`. Throws Error: "Cannot create
// file %s", "Stream write error".
TPendingFile PrepareTemporary(const std::string& fileName,
                              TNewFileAccess access = TNewFileAccess::Everyone);

// All of a save up to the sync. Throws Error: "Cannot create file %s", "Stream write error".
TPendingFile WriteTemporary(const std::string& fileName, std::span<const std::uint8_t> bytes,
                            TNewFileAccess access = TNewFileAccess::Everyone);

// Renames the temporary file over the target (its data synced before, when it replaces one);
// false when that fails.
bool PutInPlace(TPendingFile& file);

} // namespace morvane::document::files
