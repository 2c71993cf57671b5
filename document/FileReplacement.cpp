// Replacing a file whole: the new one takes over the old one's owner, mode and attributes, and
// its data reaches the disk before the rename.
#include "common/Error.h"
#include "common/Messages.h"
#include "document/FileIO.h"
#include "document/FileParts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <vector>

namespace morvane::document {
namespace files {
namespace {

// The piece a file is copied in, when it is overwritten in place.
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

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

} // namespace

bool SyncFolder(const std::string& folder) {
    TDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && ::fsync(fd.Get()) == 0;
}

TCopyResult CopyFileData(int from, int to) {
    std::vector<std::uint8_t> piece(kCopyPiece);
    off_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(from, piece.data(), piece.size(), at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return TCopyResult::ReadFailed;
        }
        if (got == 0) {
            return TCopyResult::Done;
        }
        if (!WriteAll(to, std::span(piece).first(static_cast<std::size_t>(got)))) {
            return TCopyResult::WriteFailed;
        }
        at += got;
    }
}

void OverwriteInPlace(const TTarget& target, const std::string& fileName,
                      std::span<const std::uint8_t> bytes) {
    OverwriteInPlace(target, fileName, [bytes](int fd) { return WriteAll(fd, bytes); });
}

void OverwriteInPlace(const TTarget& target, const std::string& fileName,
                      const std::function<bool(int fd)>& content) {
    TDescriptor file(::open(target.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 ||
        status.st_ino != target.status.st_ino || status.st_dev != target.status.st_dev) {
        ThrowCannotCreate(fileName);
    }
    const std::string folder = FolderOrCurrent(target.path);
    // A named file: the copy is there to be found after a crash. It stays open, for putting the
    // old bytes back.
    std::string backupName;
    TDescriptor backup(CreateNamedIn(folder, ".morvane-backup-", backupName));
    if (backup.Get() < 0) {
        ThrowCannotCreate(fileName);
    }
    const TCopyResult copied = CopyFileData(file.Get(), backup.Get());
    if (copied != TCopyResult::Done || ::fsync(backup.Get()) != 0 || !SyncFolder(folder)) {
        ::unlink(backupName.c_str());
        if (copied == TCopyResult::ReadFailed) {
            ThrowCannotCreate(fileName);
        }
        throw Error(messages::StreamWriteError());
    }
    const auto put = [&](const std::function<bool(int fd)>& write) {
        if (::lseek(file.Get(), 0, SEEK_SET) != 0 || !write(file.Get())) {
            return false;
        }
        const off_t end = ::lseek(file.Get(), 0, SEEK_CUR);
        return end >= 0 && ::ftruncate(file.Get(), end) == 0 && ::fsync(file.Get()) == 0;
    };
    if (!put(content)) {
        if (put([&](int fd) { return CopyFileData(backup.Get(), fd) == TCopyResult::Done; })) {
            ::unlink(backupName.c_str());
        }
        throw Error(messages::StreamWriteError());
    }
    ::unlink(backupName.c_str());
}

TPendingFile PrepareTemporary(const std::string& fileName, TNewFileAccess access) {
    if (fileName.empty()) {
        ThrowCannotCreate(fileName);
    }
    TPendingFile file{ResolveTarget(fileName), {}, nullptr, false, false};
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
        if (::fchmod(file.temp->Get(), mode) != 0) {
            throw Error(messages::StreamWriteError());
        }
        return file;
    }
    if (target.status.st_nlink > 1 || !TakeOver(target, file.temp->Get())) {
        // The temporary file keeps its private mode: it is never put in place.
        file.inPlace = true;
        return file;
    }
    file.replaces = true;
    return file;
}

TPendingFile WriteTemporary(const std::string& fileName, std::span<const std::uint8_t> bytes,
                            TNewFileAccess access) {
    TPendingFile file = PrepareTemporary(fileName, access);
    if (file.inPlace) {
        file.temp.reset();
        return file;
    }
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

} // namespace files

using namespace files;

namespace {

// Puts a written temporary file in place, as WriteWholeFile does.
void Finish(TPendingFile& file) {
    // The data reaches the disk before the rename and the new name after it, so a power cut
    // leaves the old file or the new one, never an empty one.
    if ((file.replaces && ::fsync(file.temp->Get()) != 0) || !PutInPlace(file)) {
        throw Error(messages::StreamWriteError());
    }
}

} // namespace

void WriteWholeFile(const std::string& fileName, std::span<const std::uint8_t> bytes,
                    TNewFileAccess access) {
    TPendingFile file = WriteTemporary(fileName, bytes, access);
    if (!file.temp) {
        OverwriteInPlace(file.target, fileName, bytes);
        return;
    }
    Finish(file);
}

TFileWriter::TFileWriter(const std::string& fileName)
    : FFileName(fileName), FFile(std::make_unique<TPendingFile>(PrepareTemporary(fileName))) {}

TFileWriter::~TFileWriter() = default;

void TFileWriter::Write(std::span<const std::uint8_t> bytes) {
    if (!WriteAll(FFile->temp->Get(), bytes)) {
        throw Error(messages::StreamWriteError());
    }
}

void TFileWriter::Commit() {
    if (FFile->inPlace) {
        const int data = FFile->temp->Get();
        OverwriteInPlace(FFile->target, FFileName,
                         [data](int fd) { return CopyFileData(data, fd) == TCopyResult::Done; });
        FFile->temp.reset();
        return;
    }
    Finish(*FFile);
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
