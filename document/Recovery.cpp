// Recovery copies: the frames of a document with unsaved changes, kept in a file of their own.
#include "document/Recovery.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "document/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane::document {

namespace {

// Turns the frames of a document into one flat byte buffer and back, and looks after the folder
// where such files are kept. RecoveryBytes works out the exact size, then fills the buffer through
// TWriter, which checks no bounds; ReadRecoveryBytes walks the same layout and throws on the first
// field that does not fit. Listing and pruning share CopyFiles, which picks files by name ending
// and sorts them newest first. Listing then goes through ReadHeader, the parser full reading uses
// too, while pruning never opens a file.
constexpr std::size_t kMagicSize = sizeof kRecoveryMagic - 1;
// A frame image's sides are ints.
constexpr std::uint32_t kMaxCopiedSide = std::numeric_limits<int>::max();

// Writes into a buffer sized beforehand (GCC 12 warns falsely about inserts into a reserved
// vector).
class TWriter {
public:
    explicit TWriter(std::vector<std::uint8_t>& out) : FAt(out.data()) {}
    // Writes the low 32 bits of `value`, lowest byte first: 0x0102 becomes 02 01 00 00.
    void U32(std::uint64_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            *FAt++ = static_cast<std::uint8_t>((value >> shift) & 0xFF);
        }
    }
    void Bytes(const void* data, std::size_t size) {
        // An empty frame or name may come with a null pointer, which memcpy must not be given even
        // for zero bytes.
        if (size > 0) {
            std::memcpy(FAt, data, size);
            FAt += size;
        }
    }

private:
    std::uint8_t* FAt;
};

std::uint32_t ReadU32(const std::uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The header's fields; the offset after the name in `end`. False for bytes of another kind.
bool ReadHeader(std::span<const std::uint8_t> file, TRecoveryInfo& info, std::size_t& end) {
    // The size is tested first, so that the magic and byte 8 are there to read. Refusing values
    // above 1 keeps the cast below within the two origins.
    if (file.size() < kRecoveryHeaderSize ||
        std::memcmp(file.data(), kRecoveryMagic, kMagicSize) != 0 || file[8] > 1) {
        return false;
    }
    info.origin = static_cast<TRecoveryOrigin>(file[8]);
    info.frameCount = ReadU32(file.data() + 9);
    const std::size_t nameLength = ReadU32(file.data() + 13);
    // The subtraction cannot wrap, since the file holds at least the 17 header bytes by now: a
    // file of 20 bytes allows a name of up to 3. On this refusal `info` is already partly filled,
    // so callers drop it.
    if (nameLength > kMaxRecoveryName || nameLength > file.size() - kRecoveryHeaderSize) {
        return false;
    }
    const auto* name = reinterpret_cast<const char*>(file.data() + kRecoveryHeaderSize);
    info.name.assign(name, nameLength);
    end = kRecoveryHeaderSize + nameLength;
    return true;
}

bool IsCopyName(const char* name) {
    const std::size_t length = std::strlen(name);
    const std::size_t suffix = sizeof kRecoverySuffix - 1;
    // The length test comes before the pointer arithmetic, which would otherwise start ahead of a
    // short name.
    return name[0] != '.' && length > suffix &&
           std::strcmp(name + length - suffix, kRecoverySuffix) == 0;
}

struct TCopyFile {
    std::string path;
    std::int64_t modified = 0;
};

// The copy files of `folder`, newest first (by name when two were written in one second, so
// that the order is the same on every listing).
std::vector<TCopyFile> CopyFiles(const std::string& folder) {
    std::vector<TCopyFile> files;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return files;
    }
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!IsCopyName(entry->d_name)) {
            continue;
        }
        std::string path = prefix + entry->d_name;
        struct stat st {};
        // lstat judges a symbolic link as itself, so links are neither listed nor pruned, and
        // neither are folders. An entry that vanished since readdir is skipped.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files.push_back({std::move(path), static_cast<std::int64_t>(st.st_mtime)});
        }
    }
    std::sort(files.begin(), files.end(), [](const TCopyFile& a, const TCopyFile& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.path > b.path;
    });
    return files;
}

// Creates `folder` and the folders above it that are missing, each readable by its owner only.
void MakeFolders(const std::string& folder) {
    // The search starts at 1 to pass over a leading slash: "/a/b" makes "/a", then "/a/b", where
    // no further slash is found and the loop ends. An empty `folder` makes nothing.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            throw Error(messages::CannotCreateFolder(part));
        }
        if (slash == std::string::npos) {
            return;
        }
    }
}

} // namespace

std::vector<std::uint8_t> RecoveryBytes(std::span<const picture::TFrameImage> frames,
                                        TRecoveryOrigin origin, const std::string& name) {
    // A name over the limit is dropped whole: ReadHeader refuses longer ones, which would make the
    // entire copy unreadable, and a shortened path would point to another file.
    const std::string kept = name.size() > kMaxRecoveryName ? std::string() : name;
    std::size_t size = kRecoveryHeaderSize + kept.size();
    for (const picture::TFrameImage& frame : frames) {
        // Must match what the loop below writes, two 4-byte sides and the pixels. One 2 x 1 frame
        // named "a.pca" gives 17 + 5 + 8 + 6 = 36 bytes.
        size += 8 + frame.PixelCount() * picture::kBytesPerPixel;
    }
    std::vector<std::uint8_t> file(size);
    TWriter out(file);
    out.Bytes(kRecoveryMagic, kMagicSize);
    const auto originByte = static_cast<std::uint8_t>(origin);
    out.Bytes(&originByte, 1);
    out.U32(frames.size());
    out.U32(kept.size());
    out.Bytes(kept.data(), kept.size());
    for (const picture::TFrameImage& frame : frames) {
        out.U32(static_cast<std::uint64_t>(frame.Width()));
        out.U32(static_cast<std::uint64_t>(frame.Height()));
        out.Bytes(frame.Data(), frame.PixelCount() * picture::kBytesPerPixel);
    }
    return file;
}

TRecoveryCopy ReadRecoveryBytes(std::span<const std::uint8_t> file, const std::string& fileName) {
    TRecoveryCopy copy;
    // `at` never passes the end of the file, which keeps each `file.size() - at` below from
    // wrapping.
    std::size_t at = 0;
    if (!ReadHeader(file, copy.info, at)) {
        throw Error(messages::RecoveryCopyDamaged(fileName));
    }
    // Every frame takes 8 bytes at least: a count the file cannot hold is refused before any
    // frame is made.
    if (static_cast<std::uint64_t>(copy.info.frameCount) > (file.size() - at) / 8) {
        throw Error(messages::RecoveryCopyDamaged(fileName));
    }
    copy.frames.reserve(static_cast<std::size_t>(copy.info.frameCount));
    for (long long i = 0; i < copy.info.frameCount; ++i) {
        // Checked again for each frame, because the pixels of earlier ones may have used up the
        // bytes the count check relied on.
        if (file.size() - at < 8) {
            throw Error(messages::RecoveryCopyDamaged(fileName));
        }
        const std::uint32_t width = ReadU32(file.data() + at);
        const std::uint32_t height = ReadU32(file.data() + at + 4);
        at += 8;
        // With both sides within kMaxCopiedSide the product stays below 3 x 2^62 and fits in 64
        // bits; it can wrap just for sides that the next test refuses anyway.
        const std::uint64_t bytes = std::uint64_t{width} * height * picture::kBytesPerPixel;
        if (width > kMaxCopiedSide || height > kMaxCopiedSide || bytes > file.size() - at) {
            throw Error(messages::RecoveryCopyDamaged(fileName));
        }
        picture::TFrameImage frame(static_cast<int>(width), static_cast<int>(height),
                                   picture::TUnsetPixels{});
        if (bytes > 0) {
            std::memcpy(frame.Data(), file.data() + at, static_cast<std::size_t>(bytes));
        }
        at += static_cast<std::size_t>(bytes);
        copy.frames.push_back(std::move(frame));
    }
    // Bytes left over after the last frame count as damage too.
    if (at != file.size()) {
        throw Error(messages::RecoveryCopyDamaged(fileName));
    }
    return copy;
}

TRecoveryCopy ReadRecoveryCopy(const std::string& fileName) {
    return ReadRecoveryBytes(ReadWholeFile(fileName), fileName);
}

std::vector<TRecoveryEntry> ListRecoveryCopies(const std::string& folder) {
    std::vector<TRecoveryEntry> entries;
    for (TCopyFile& file : CopyFiles(folder)) {
        // The header and the longest name fit in 17 + 4096 = 4113 bytes, so no pixels are needed
        // here. A copy cut short in its frames is therefore still listed, and refused when it is
        // read in full.
        const std::vector<std::uint8_t> start =
            ReadFileStart(file.path, kRecoveryHeaderSize + kMaxRecoveryName);
        TRecoveryEntry entry{std::move(file.path), file.modified, {}};
        std::size_t end = 0;
        if (ReadHeader(start, entry.info, end)) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

void PruneRecoveryCopies(const std::string& folder, std::int64_t now, std::int64_t maxAgeSeconds,
                         std::size_t keep) {
    const std::vector<TCopyFile> files = CopyFiles(folder);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // `i` is the rank by age, newest 0. With `now` 1000 and a maximum age of 100, a file
        // written at 900 stays and one at 899 goes; a `keep` of 0 removes them all. Damaged copies
        // take up places in `keep` like the others.
        if (i >= keep || files[i].modified < now - maxAgeSeconds) {
            ::unlink(files[i].path.c_str());
        }
    }
}

void WriteRecoveryCopy(const std::string& fileName, std::span<const std::uint8_t> bytes) {
    MakeFolders(FolderOf(fileName));
    WriteWholeFile(fileName, bytes, TNewFileAccess::OwnerOnly);
}

} // namespace morvane::document
