// Whole-file reads and all-or-nothing writes, with the messages the user sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace morvane::document {

// The most that is read from a pipe or another input without a size of its own.
inline constexpr std::size_t kMaxInputBytes = std::size_t{1} << 30;

// Sees the first kStreamStartBytes or more of a stream (a shorter stream is not shown to it) and
// throws to refuse it before the rest is read: an endless stream of no picture fails at once
// instead of at the input limit.
using TStartCheck = std::function<void(std::span<const std::uint8_t> start)>;
inline constexpr std::size_t kStreamStartBytes = 4096;

// The folder part of a path, up to and including its last '/'; empty when it has none.
std::string FolderOf(const std::string& path);

// The whole file in one buffer: a regular file, or a pipe or FIFO read to its end (at most
// `maxStreamBytes`, which bounds the memory taken too; `checkStart` sees its first bytes).
// Opening never waits: a FIFO or pipe without a writer, a folder and a device are refused.
// Throws Error: "Cannot open file %s", "Stream read error" (the file could not be read whole),
// the input-limit message, what `checkStart` throws; std::bad_alloc passes.
std::vector<std::uint8_t> ReadWholeFile(const std::string& fileName,
                                        std::size_t maxStreamBytes = kMaxInputBytes,
                                        const TStartCheck& checkStart = {});

// Whether both names lead, through any symbolic links, to one existing file (the same device
// and inode): a hard link, a symbolic link or another spelling of the same path.
bool IsSameFile(const std::string& first, const std::string& second);

// Up to `count` first bytes of a regular file; none for anything else or a file that cannot be
// read. Never waits on a FIFO.
std::vector<std::uint8_t> ReadFileStart(const std::string& fileName, std::size_t count);

// Who may read and write a file that a save creates: everyone the umask lets, as a plain create
// would, or its owner alone (mode 0600, for copies of the user's work kept on the side).
enum class TNewFileAccess { Everyone, OwnerOnly };

// Replaces the file `fileName` (or the file its symbolic links lead to) with `bytes`, whole or
// not at all: a failure leaves an existing file byte-identical. The file keeps its owner, group,
// mode, ACLs, extended attributes and hard links; a new one gets the mode `access` says. Throws
// Error: "Cannot create file %s" (the folder cannot take the file, or a link may not be
// followed), "Stream write error" (writing or replacing failed).
void WriteWholeFile(const std::string& fileName, std::span<const std::uint8_t> bytes,
                    TNewFileAccess access = TNewFileAccess::Everyone);

namespace files {
struct TPendingFile;
}

// One file written a piece at a time, with WriteWholeFile's guarantees: the pieces go into a
// temporary file beside the target (with the owner, group, mode and attributes of the file it
// replaces), and Commit puts it in place as WriteWholeFile puts its bytes, overwriting in place
// a file of several hard links (copied a piece at a time). Until Commit the target stays as it
// was; a writer destroyed uncommitted leaves no temporary file.
class TFileWriter {
public:
    // Throws Error: "Cannot create file %s", "Stream write error", as WriteWholeFile does.
    explicit TFileWriter(const std::string& fileName);
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;
    ~TFileWriter();
    // Appends the bytes. Throws Error "Stream write error".
    void Write(std::span<const std::uint8_t> bytes);
    // Throws Error: "Stream write error", or "Cannot create file %s" when a file overwritten in
    // place can no longer be opened or read.
    void Commit();

private:
    std::string FFileName;
    std::unique_ptr<files::TPendingFile> FFile;
};

// Writes `count` files in order, as WriteWholeFile would each: file i is named `nameOf(i)` and
// holds `bytesOf(i)`. The first error ends it, whether the write's or the one `bytesOf` throws:
// the files before it are in place, the later ones not written, and no temporary file is left.
// Replacements are written a group at a time and their data synced together before their
// renames, so many files over old ones cost a few syncs of the disk instead of one each.
void WriteFiles(int count, const std::function<std::string(int)>& nameOf,
                const std::function<std::vector<std::uint8_t>(int)>& bytesOf);

// While one lives, the saves of this thread that replace a file sync its folder once, when the
// last of these objects ends, instead of after each rename ("Save all" of many files into one
// folder). Each file's data is still synced before its rename, so the disk holds the old file or
// the new one throughout; only the new names become durable together.
class TFolderSyncBatch {
public:
    TFolderSyncBatch();
    TFolderSyncBatch(const TFolderSyncBatch&) = delete;
    TFolderSyncBatch& operator=(const TFolderSyncBatch&) = delete;
    ~TFolderSyncBatch();
};

} // namespace morvane::document
