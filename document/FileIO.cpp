// Whole-file reads and all-or-nothing writes on POSIX descriptors, so any byte string that
// names a file on Linux works, whether or not it is valid UTF-8.
#include "document/FileIO.h"

#include "common/Error.h"
#include "common/Messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <random>

namespace morvane::document {
namespace {

class TDescriptor {
public:
    explicit TDescriptor(int fd) : FFd(fd) {}
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    ~TDescriptor() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    int Get() const { return FFd; }
    // Closes now and tells whether the close reported an error (a deferred write failure).
    bool Close() {
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0;
    }

private:
    int FFd;
};

// The file a save replaces: the target of a symbolic link rather than the link itself.
std::string ResolvedTarget(const std::string& fileName) {
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(fileName.c_str(), nullptr)) {
            std::string resolved(real);
            std::free(real);
            return resolved;
        }
    }
    return fileName;
}

// A new file beside `target`, created exclusively with the default permissions (umask applied).
int CreateTemporaryBeside(const std::string& target, std::string& tempName) {
    const std::string folder = FolderOf(target);
    std::string base = target.substr(folder.size());
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempName = folder + "." + base + ".tmp-" + std::to_string(random() % 1000000000ULL);
        const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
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

} // namespace

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& fileName) {
    TDescriptor file(fileName.empty() ? -1 : ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        throw Error(messages::CannotOpenFile(fileName));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    // A file that shrinks after its size was taken cannot be read whole.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.Get(), bytes.data() + done,
                                   std::min<std::size_t>(bytes.size() - done, SSIZE_MAX));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw Error(messages::StreamReadError());
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

void WriteWholeFile(const std::string& fileName, std::span<const std::uint8_t> bytes) {
    if (fileName.empty()) {
        throw Error(messages::CannotCreateFile(fileName));
    }
    const std::string target = ResolvedTarget(fileName);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // The rename below needs only the folder's permission: a file that may not be written (its
    // mode, or a read-only mount) is refused, as opening it for writing would refuse it.
    if (exists && (!S_ISREG(existing.st_mode) || ::access(target.c_str(), W_OK) != 0)) {
        throw Error(messages::CannotCreateFile(fileName));
    }
    std::string tempName;
    TDescriptor temp(CreateTemporaryBeside(target, tempName));
    if (temp.Get() < 0) {
        throw Error(messages::CannotCreateFile(fileName));
    }
    if (exists) {
        // The replacement keeps the permissions of the file it replaces.
        ::fchmod(temp.Get(), existing.st_mode & 07777);
    }
    if (!WriteAll(temp.Get(), bytes) || !temp.Close() ||
        ::rename(tempName.c_str(), target.c_str()) != 0) {
        ::unlink(tempName.c_str());
        throw Error(messages::StreamWriteError());
    }
}

} // namespace morvane::document
