// The file a save replaces: symbolic links followed as a shell's `>` follows them.
#include "common/Error.h"
#include "document/FileParts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace morvane::document::files {
namespace {

// As many links as the kernel follows in one path lookup before it calls it a loop.
constexpr int kMaxSymlinkHops = 40;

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

} // namespace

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

} // namespace morvane::document::files
