// Reading a file's bytes in parts on several threads.
#include "document/FileBytes.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/Threads.h"
#include "document/FileIO.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace morvane::document {

TFileBytes::TFileBytes(const std::string& fileName) {
    // Only a regular file is opened here: opening a FIFO and closing it again could leave its
    // writer without a reader for a moment, and end it.
    struct stat status {};
    const bool regular = ::stat(fileName.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    const int fd =
        regular ? ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    const struct TCloseOnReturn {
        int fd;
        ~TCloseOnReturn() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } closeOnReturn{fd};
    std::size_t size = 0;
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        size = static_cast<std::size_t>(status.st_size);
        FStorage = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        std::atomic<bool> failed = false;
        ForEachPart(size, PartsFor(size, size), [&](std::size_t, std::size_t from, std::size_t to) {
            while (from < to) {
                const ssize_t got =
                    ::pread(fd, FStorage.get() + from, to - from, static_cast<off_t>(from));
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    failed = true;
                    return;
                }
                from += static_cast<std::size_t>(got);
            }
        });
        // A file that shrinks after its size was taken cannot be read whole.
        if (failed) {
            throw Error(messages::StreamReadError());
        }
        FBytes = {FStorage.get(), size};
        return;
    }
    FStorage.reset();
    FFallback = ReadWholeFile(fileName);
    FBytes = FFallback;
}

namespace {

// Pages are let go in steps this large, so that the system is asked rarely.
constexpr std::size_t kDropStep = std::size_t{8} << 20;

} // namespace

TMappedFile::TMappedFile(const std::string& fileName, std::size_t maxStreamBytes,
                         const TStartCheck& checkStart) {
    // As in TFileBytes, only a regular file is opened here.
    struct stat status {};
    const bool regular = ::stat(fileName.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    const int fd =
        regular ? ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
            const auto size = static_cast<std::size_t>(status.st_size);
            void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                ::madvise(map, size, MADV_SEQUENTIAL);
                FMap = map;
                FBytes = {static_cast<const std::uint8_t*>(map), size};
            }
        }
        ::close(fd);
        if (FMap != nullptr) {
            return;
        }
    }
    FFallback = ReadWholeFile(fileName, maxStreamBytes, checkStart);
    FBytes = FFallback;
}

TMappedFile::~TMappedFile() {
    if (FMap != nullptr) {
        ::munmap(FMap, FBytes.size());
    }
}

void TMappedFile::DoneWith(std::size_t offset) {
    if (FMap == nullptr || offset < FDropped + kDropStep) {
        return;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t end = std::min(offset, FBytes.size()) / page * page;
    // The mapping is private and never written, so the pages let go come back from the file
    // should they be touched again.
    ::madvise(static_cast<std::uint8_t*>(FMap) + FDropped, end - FDropped, MADV_DONTNEED);
    FDropped = end;
}

} // namespace morvane::document
