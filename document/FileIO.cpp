// Whole-file reads and all-or-nothing writes on POSIX descriptors, so any byte string that
// names a file on Linux works, whether or not it is valid UTF-8.
#include "document/FileIO.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "pca/FrameBatch.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <random>
#include <set>

namespace morvane::document {
namespace {

// As many links as the kernel follows in one path lookup before it calls it a loop.
constexpr int kMaxSymlinkHops = 40;
constexpr std::size_t kStreamChunk = 64 * 1024;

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

[[noreturn]] void ThrowCannotCreate(const std::string& fileName) {
    throw Error(messages::CannotCreateFile(fileName));
}

[[noreturn]] void ThrowCannotOpen(const std::string& fileName) {
    throw Error(messages::CannotOpenFile(fileName));
}

std::string FolderOrCurrent(const std::string& path) {
    const std::string folder = FolderOf(path);
    return folder.empty() ? std::string(".") : folder;
}

// Reads exactly `size` bytes; false when the file ends early or a read fails.
bool ReadExactly(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, std::min<std::size_t>(size - done, SSIZE_MAX));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, SSIZE_MAX);
        const ssize_t wrote = ::write(fd, bytes.data() + done, chunk);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool SetBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A pipe or FIFO, read to its end. The descriptor is non-blocking at first: a FIFO that nobody
// writes to ends at once rather than waiting for ever, and is refused.
std::vector<std::uint8_t> ReadStream(int fd, const std::string& fileName, std::size_t maxBytes,
                                     const TStartCheck& checkStart) {
    std::vector<std::uint8_t> bytes;
    bool blocking = false;
    bool startChecked = !checkStart;
    for (;;) {
        // One byte past the limit is enough to know the input passes it.
        const std::size_t room = std::min(kStreamChunk, maxBytes + 1 - bytes.size());
        const std::size_t at = bytes.size();
        // Grown by doubling, and past half the limit straight to that byte: an endless stream
        // then costs about the limit, not the double of a buffer just over it.
        if (at + room > bytes.capacity()) {
            const std::size_t doubled = std::max(2 * bytes.capacity(), at + room);
            bytes.reserve(doubled > maxBytes / 2 ? maxBytes + 1 : doubled);
        }
        bytes.resize(at + room);
        const ssize_t got = ::read(fd, bytes.data() + at, room);
        bytes.resize(at + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN && !blocking) {
            // A writer is there but has not written yet: wait for it from now on.
            if (!SetBlocking(fd)) {
                throw Error(messages::StreamReadError());
            }
            blocking = true;
            continue;
        }
        if (got < 0) {
            throw Error(messages::StreamReadError());
        }
        if (got == 0) {
            // No writer, or one that wrote nothing: refused, never read as an empty file.
            if (bytes.empty()) {
                ThrowCannotOpen(fileName);
            }
            return bytes;
        }
        if (!startChecked && bytes.size() >= kStreamStartBytes) {
            checkStart(bytes);
            startChecked = true;
        }
        if (bytes.size() > maxBytes) {
            throw Error(messages::InputTooLarge(fileName, maxBytes));
        }
        if (!blocking) {
            if (!SetBlocking(fd)) {
                throw Error(messages::StreamReadError());
            }
            blocking = true;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The file a save replaces.

struct TTarget {
    std::string path; // no symbolic link: the file itself, or where a new file goes
    bool exists = false;
    struct stat status {};
};

// Whether the symbolic link at `path` may be followed. In a world-writable sticky folder (such as
// /tmp) anybody can plant a link, so only links of the user or of the folder's owner are
// followed, as the kernel's protected_symlinks rule does for opens.
bool MayFollow(const std::string& path, const struct stat& link) {
    struct stat folder {};
    if (::stat(FolderOrCurrent(path).c_str(), &folder) != 0) {
        return false;
    }
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

std::string ReadLink(const std::string& path) {
    std::string text(PATH_MAX, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

// Follows symbolic links one by one, as a shell's `>` would: through to the file they lead to,
// or to the name a dangling link points at, where the new file is created. A loop, or a link
// that may not be followed, is refused.
TTarget ResolveTarget(const std::string& fileName) {
    std::string path = fileName;
    for (int hop = 0; hop <= kMaxSymlinkHops; ++hop) {
        TTarget target{path, false, {}};
        if (::lstat(path.c_str(), &target.status) != 0) {
            if (errno == ENOENT) {
                return target; // a missing folder fails when the file is created
            }
            ThrowCannotCreate(fileName);
        }
        if (!S_ISLNK(target.status.st_mode)) {
            target.exists = true;
            return target;
        }
        const std::string link = ReadLink(path);
        if (link.empty() || !MayFollow(path, target.status)) {
            ThrowCannotCreate(fileName);
        }
        path = link.front() == '/' ? link : FolderOf(path) + link;
    }
    ThrowCannotCreate(fileName);
}

// ---------------------------------------------------------------------------------------------
// Temporary files beside the target.

// The umask of the process, read without changing it (other threads may be creating files).
mode_t CurrentUmask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) {
            return static_cast<mode_t>(mask);
        }
    }
    // Without /proc (a chroot): set and restore it, briefly racing other threads' creations.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A name in `folder` that is short whatever the target's name (a 255-byte name must not push it
// past NAME_MAX) and unlikely to be taken.
std::string RandomNameIn(const std::string& folder, const char* prefix) {
    static thread_local std::mt19937_64 random(std::random_device{}());
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return folder + (folder.back() == '/' ? "" : "/") + prefix + suffix;
}

// A new file of a random name in `folder`, readable and writable by its owner only.
int CreateNamedIn(const std::string& folder, const char* prefix, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = RandomNameIn(folder, prefix);
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    name.clear();
    return -1;
}

// A new file in `folder` that nobody else can open: unnamed (O_TMPFILE) where the file system
// has it, so that a crash leaves nothing behind; else named, readable by its owner only. `name`
// stays empty for an unnamed file.
int CreateTemporaryIn(const std::string& folder, std::string& name) {
    name.clear();
    // An unnamed file is named later through /proc (linkat of /proc/self/fd/N).
    if (::access("/proc/self/fd", X_OK) == 0) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return fd;
        }
    }
    return CreateNamedIn(folder, ".morvane-", name);
}

// A temporary file that is removed unless it was put in place.
class TTemporary {
public:
    explicit TTemporary(const std::string& folder)
        : FFolder(folder), FFd(CreateTemporaryIn(folder, FName)) {}
    TTemporary(const TTemporary&) = delete;
    TTemporary& operator=(const TTemporary&) = delete;
    ~TTemporary() {
        if (!FName.empty()) {
            ::unlink(FName.c_str());
        }
    }
    bool Created() const { return FFd.Get() >= 0; }
    int Get() const { return FFd.Get(); }
    // Gives the file the name `target`, replacing what is there, and closes it.
    bool Replace(const std::string& target) {
        // An unnamed file gets a short name first, just before the rename: linkat cannot
        // replace an existing name.
        const std::string proc = "/proc/self/fd/" + std::to_string(FFd.Get());
        for (int attempt = 0; attempt < 16 && FName.empty(); ++attempt) {
            const std::string name = RandomNameIn(FFolder, ".morvane-");
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                FName = name;
            } else if (errno != EEXIST) {
                return false;
            }
        }
        if (FName.empty() || !FFd.Close() || ::rename(FName.c_str(), target.c_str()) != 0) {
            return false;
        }
        FName.clear();
        return true;
    }

private:
    std::string FFolder;
    std::string FName;
    TDescriptor FFd;
};

// ---------------------------------------------------------------------------------------------
// What a replacement must keep of the file it replaces.

bool SyncFolder(const std::string& folder) {
    TDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && ::fsync(fd.Get()) == 0;
}

// The folders that TFolderSyncBatch syncs at its end, and how many batches are open.
thread_local std::set<std::string> tDeferredFolders;
thread_local int tOpenBatches = 0;

// After a rename that replaced a file: the folder now, or at the end of the open batch.
void SyncFolderAfterRename(const std::string& folder) {
    if (tOpenBatches > 0) {
        tDeferredFolders.insert(folder);
    } else {
        SyncFolder(folder);
    }
}

// The extended attributes of `path` (POSIX ACLs are two of them) onto the descriptor; false when
// one cannot be set.
bool CopyAttributes(const std::string& path, int fd) {
    ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    if (size < 0) {
        return errno == ENOTSUP;
    }
    std::string names(static_cast<std::size_t>(size), '\0');
    size = ::listxattr(path.c_str(), names.data(), names.size());
    if (size < 0) {
        return false;
    }
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        const ssize_t length = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (length < 0) {
            return false;
        }
        std::string value(static_cast<std::size_t>(length), '\0');
        const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(got));
        // A label the new file was given already (a security module's) need not be set again.
        std::string present(value.size() + 1, '\0');
        const ssize_t have = ::fgetxattr(fd, name.c_str(), present.data(), present.size());
        if (have == got && present.compare(0, value.size(), value) == 0) {
            continue;
        }
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
            return false;
        }
    }
    return true;
}

// Gives the new file the owner, group, mode and attributes of the old one, before any data is
// written. False when one of them cannot be had (an owner the user may not give away): the old
// file is then overwritten in place instead.
bool TakeOver(const TTarget& target, int fd) {
    const struct stat& old = target.status;
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        return false;
    }
    // chown before chmod: a change of owner clears the setuid and setgid bits.
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        return false;
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0 || !CopyAttributes(target.path, fd)) {
        return false;
    }
    return ::fstat(fd, &now) == 0 && (now.st_mode & 07777) == (old.st_mode & 07777);
}

// For a file that a new inode cannot stand in for (hard links, an owner that cannot be set):
// a synced copy of the old bytes beside it first, then the file itself overwritten and synced;
// on failure the old bytes go back. The copy is removed once the file is whole again, and is
// left (named .morvane-...) only when even putting the old bytes back failed.
void OverwriteInPlace(const TTarget& target, const std::string& fileName,
                      std::span<const std::uint8_t> bytes) {
    TDescriptor file(::open(target.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 ||
        status.st_ino != target.status.st_ino || status.st_dev != target.status.st_dev) {
        ThrowCannotCreate(fileName);
    }
    std::vector<std::uint8_t> old(static_cast<std::size_t>(status.st_size));
    if (!ReadExactly(file.Get(), old.data(), old.size())) {
        ThrowCannotCreate(fileName);
    }
    const std::string folder = FolderOrCurrent(target.path);
    // A named file: the copy is there to be found after a crash.
    std::string backupName;
    TDescriptor backup(CreateNamedIn(folder, ".morvane-backup-", backupName));
    if (backup.Get() < 0) {
        ThrowCannotCreate(fileName);
    }
    if (!WriteAll(backup.Get(), old) || ::fsync(backup.Get()) != 0 || !backup.Close() ||
        !SyncFolder(folder)) {
        ::unlink(backupName.c_str());
        throw Error(messages::StreamWriteError());
    }
    const auto put = [&](std::span<const std::uint8_t> content) {
        return ::lseek(file.Get(), 0, SEEK_SET) == 0 && WriteAll(file.Get(), content) &&
               ::ftruncate(file.Get(), static_cast<off_t>(content.size())) == 0 &&
               ::fsync(file.Get()) == 0;
    };
    if (!put(bytes)) {
        if (put(old)) {
            ::unlink(backupName.c_str());
        }
        throw Error(messages::StreamWriteError());
    }
    ::unlink(backupName.c_str());
}

// A file written but not yet in place: its data in a temporary file beside the target, with the
// old file's owner, mode and attributes; or, when `temp` is null, a target to be overwritten in
// place.
struct TPendingFile {
    TTarget target;
    std::string folder;
    std::unique_ptr<TTemporary> temp;
    bool replaces = false; // an old file is replaced: the data must be synced before the rename
};

// All of a save up to the sync. Throws Error: "Cannot create file %s", "Stream write error".
TPendingFile WriteTemporary(const std::string& fileName, std::span<const std::uint8_t> bytes,
                            TNewFileAccess access = TNewFileAccess::Everyone) {
    if (fileName.empty()) {
        ThrowCannotCreate(fileName);
    }
    TPendingFile file{ResolveTarget(fileName), {}, nullptr, false};
    const TTarget& target = file.target;
    // The rename needs only the folder's permission: a file that may not be written (its mode,
    // or a read-only mount) is refused, as opening it for writing would refuse it.
    if (target.exists &&
        (!S_ISREG(target.status.st_mode) || ::access(target.path.c_str(), W_OK) != 0)) {
        ThrowCannotCreate(fileName);
    }
    file.folder = FolderOrCurrent(target.path);
    file.temp = std::make_unique<TTemporary>(file.folder);
    if (!file.temp->Created()) {
        ThrowCannotCreate(fileName);
    }
    if (!target.exists) {
        // A new file: the mode a plain create would give it, before any data. Nothing old can be
        // lost, so no sync.
        const mode_t mode = access == TNewFileAccess::OwnerOnly ? 0600 : 0666 & ~CurrentUmask();
        if (::fchmod(file.temp->Get(), mode) != 0 ||
            !WriteAll(file.temp->Get(), bytes)) {
            throw Error(messages::StreamWriteError());
        }
        return file;
    }
    if (target.status.st_nlink > 1 || !TakeOver(target, file.temp->Get())) {
        file.temp.reset();
        return file;
    }
    file.replaces = true;
    if (!WriteAll(file.temp->Get(), bytes)) {
        throw Error(messages::StreamWriteError());
    }
    return file;
}

// Renames the temporary file over the target (its data synced before, when it replaces one);
// false when that fails.
bool PutInPlace(TPendingFile& file) {
    if (!file.temp->Replace(file.target.path)) {
        return false;
    }
    if (file.replaces) {
        SyncFolderAfterRename(file.folder);
    }
    return true;
}

} // namespace

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& fileName, std::size_t maxStreamBytes,
                                        const TStartCheck& checkStart) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    TDescriptor file(fileName.empty()
                         ? -1
                         : ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0) {
        ThrowCannotOpen(fileName);
    }
    if (S_ISFIFO(st.st_mode)) {
        return ReadStream(file.Get(), fileName, maxStreamBytes, checkStart);
    }
    // A device has no end to read to (/dev/zero) or is no file of pictures (/dev/urandom).
    if (!S_ISREG(st.st_mode) || !SetBlocking(file.Get())) {
        ThrowCannotOpen(fileName);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    // A file that shrinks after its size was taken cannot be read whole.
    if (!ReadExactly(file.Get(), bytes.data(), bytes.size())) {
        throw Error(messages::StreamReadError());
    }
    return bytes;
}

bool IsSameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::vector<std::uint8_t> ReadFileStart(const std::string& fileName, std::size_t count) {
    TDescriptor file(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    std::vector<std::uint8_t> bytes(count);
    const ssize_t got = ::pread(file.Get(), bytes.data(), count, 0);
    bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    return bytes;
}

void WriteWholeFile(const std::string& fileName, std::span<const std::uint8_t> bytes,
                    TNewFileAccess access) {
    TPendingFile file = WriteTemporary(fileName, bytes, access);
    if (!file.temp) {
        OverwriteInPlace(file.target, fileName, bytes);
        return;
    }
    // The data reaches the disk before the rename and the new name after it, so a power cut
    // leaves the old file or the new one, never an empty one.
    if ((file.replaces && ::fsync(file.temp->Get()) != 0) || !PutInPlace(file)) {
        throw Error(messages::StreamWriteError());
    }
}

namespace {

// At most this many files wait for their sync at a time, each holding a descriptor.
constexpr std::size_t kGroupFiles = 64;
// A thread for each this many files, up to kGroupThreads: fewer files do not pay for threads.
constexpr std::size_t kFilesPerThread = 8;
constexpr std::size_t kGroupThreads = 8;

std::size_t PartsFor(std::size_t files) {
    return std::clamp<std::size_t>(files / kFilesPerThread, 1, kGroupThreads);
}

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
        std::vector<char> synced(files.size(), 0);
        pca::ForEachPart(files.size(), PartsFor(replacing),
                         [&](std::size_t, std::size_t first, std::size_t last) {
                             for (std::size_t i = first; i < last; ++i) {
                                 const bool done =
                                     !files[i].replaces || ::fsync(files[i].temp->Get()) == 0;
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
        pca::ForEachPart(oldFiles.size(), PartsFor(replacing),
                         [&](std::size_t, std::size_t first, std::size_t last) {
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

TFolderSyncBatch::TFolderSyncBatch() {
    ++tOpenBatches;
}

TFolderSyncBatch::~TFolderSyncBatch() {
    if (--tOpenBatches == 0) {
        for (const std::string& folder : tDeferredFolders) {
            SyncFolder(folder);
        }
        tDeferredFolders.clear();
    }
}

} // namespace morvane::document
