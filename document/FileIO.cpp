// Whole-file reads and all-or-nothing writes on POSIX descriptors, so any byte string that
// names a file on Linux works, whether or not it is valid UTF-8. This file: streams and reads.
#include "document/FileIO.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "document/FileParts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace morvane::document {
namespace files {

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

} // namespace files

namespace {

using namespace files;

constexpr std::size_t kStreamChunk = 64 * 1024;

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

} // namespace morvane::document
