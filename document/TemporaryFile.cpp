// Temporary files beside the target of a save: unnamed where the file system allows it.
#include "document/FileParts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace morvane::document::files {
namespace {

// A name in `folder` that is short whatever the target's name (a 255-byte name must not push it
// past NAME_MAX) and unlikely to be taken.
std::string RandomNameIn(const std::string& folder, const char* prefix) {
    static thread_local std::mt19937_64 random(std::random_device{}());
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return folder + (folder.back() == '/' ? "" : "/") + prefix + suffix;
}

// A new file in `folder` that nobody else can open: unnamed (O_TMPFILE) where the file system
// has it, so that a crash leaves nothing behind; else named, readable by its owner only. `name`
// stays empty for an unnamed file.
int CreateTemporaryIn(const std::string& folder, std::string& name) {
    name.clear();
    // An unnamed file is named later through /proc (linkat of /proc/self/fd/N).
    if (::access("/proc/self/fd", X_OK) == 0) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return fd;
        }
    }
    return CreateNamedIn(folder, ".morvane-", name);
}

} // namespace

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

int CreateNamedIn(const std::string& folder, const char* prefix, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = RandomNameIn(folder, prefix);
        const int fd =
            ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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

TTemporary::TTemporary(const std::string& folder)
    : FFolder(folder), FFd(CreateTemporaryIn(folder, FName)) {}

TTemporary::~TTemporary() {
    if (!FName.empty()) {
        ::unlink(FName.c_str());
    }
}

bool TTemporary::Replace(const std::string& target) {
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

} // namespace morvane::document::files
