// Files handled as a trusted system would: one row per attack or careful use, each with a small
// fixture, run through the document's file layer or the built morvane-cli.
#include "TestBytes.h"
#include "app/ErrorBox.h"
#include "common/Error.h"
#include "common/Messages.h"
#include "document/Animation.h"
#include "document/FileIO.h"
#include "image/Bmp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------------------------
// The file layer's system calls, watched while a row arms them: what each write finds the file
// to be, and the order of syncs and renames. The test program's own definitions take the place
// of the C library's for the code linked into it.

namespace {

// Shared by the row and the replaced write, open, fsync and rename below. A row calls Watch, runs
// a save, clears `armed`, then compares these fields with what it expects. The hooks record only
// while `armed` is set, so the fixtures a row writes beforehand leave no trace.
struct TWatch {
    std::atomic<bool> armed{false};
    bool killAtFirstWrite = false;
    bool sawWrite = false;
    std::vector<mode_t> createModes; // of each file opened with O_CREAT or O_TMPFILE
    mode_t firstWriteMode = 0;       // of the file the first write went to
    nlink_t firstWriteLinks = 0;     // 0: an unnamed file
    std::vector<std::string> events;
    // Kept as inode numbers because a rename does not change them: rename can look up its source
    // here and tell whether that file's data was synced before.
    std::set<ino_t> synced; // the files fsync was called on
    int failFileSync = 0;   // this file sync (from 1) fails with EIO; 0: none
    // Guards `events`, `synced` and the `failFileSync` countdown inside fsync and rename.
    std::mutex mutex;
};
TWatch gWatch;

// Starts watching afresh.
void Watch(bool killAtFirstWrite = false) {
    // Disarmed first and armed last, so a hook does not record into fields that are still being
    // cleared. Everything is reset, so a row that wants `failFileSync` has to set it after this
    // call.
    gWatch.armed = false;
    gWatch.killAtFirstWrite = killAtFirstWrite;
    gWatch.sawWrite = false;
    gWatch.createModes.clear();
    gWatch.firstWriteMode = 0;
    gWatch.firstWriteLinks = 0;
    gWatch.events.clear();
    gWatch.synced.clear();
    gWatch.failFileSync = 0;
    gWatch.armed = true;
}

} // namespace

// Only the first write to a regular file is recorded; pipes and terminals do not count. That is
// why the rows expect a single "write" event even when 150 pictures are saved. The mode and link
// count are taken before any data goes out, and an O_TMPFILE file that has no name yet reports 0
// links.
extern "C" ssize_t write(int fd, const void* buffer, std::size_t count) {
    if (gWatch.armed.load()) {
        struct stat status {};
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && !gWatch.sawWrite) {
            gWatch.sawWrite = true;
            gWatch.firstWriteMode = status.st_mode & 07777;
            gWatch.firstWriteLinks = status.st_nlink;
            gWatch.events.push_back("write");
            // The kill comes before the system call below, so not one byte of the new data has
            // reached the file when the process dies.
            if (gWatch.killAtFirstWrite) {
                raise(SIGKILL);
            }
        }
    }
    // Goes to the kernel directly: calling write here would call this same function again. syscall
    // returns -1 and sets errno just as the library function does, so callers notice no
    // difference.
    return syscall(SYS_write, fd, buffer, count);
}

extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    // O_TMPFILE is made of several bits, one of them O_DIRECTORY, so the whole pattern is
    // compared. Testing for any common bit would take a plain folder open for a creating one and
    // read a mode argument that was not passed.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
        if (gWatch.armed.load()) {
            gWatch.createModes.push_back(mode);
        }
    }
    // openat with AT_FDCWD resolves relative paths as open does, and it also exists on
    // architectures that have no separate open call. A mode of 0 is passed when nothing is
    // created, where the kernel ignores it.
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

// Files are synced on several threads at once: the events are taken one at a time.
extern "C" int fsync(int fd) {
    if (gWatch.armed.load()) {
        struct stat status {};
        fstat(fd, &status);
        const std::lock_guard lock(gWatch.mutex);
        gWatch.events.push_back(S_ISDIR(status.st_mode) ? "fsync folder" : "fsync file");
        // Folders do not count down. With 3, two file syncs pass and the third brings the counter
        // to 0 and fails; later ones go negative and pass. With 0 the first sync already makes it
        // -1, so none fails. A failed sync returns before `synced` is updated.
        if (!S_ISDIR(status.st_mode) && --gWatch.failFileSync == 0) {
            errno = EIO;
            return -1;
        }
        gWatch.synced.insert(status.st_ino);
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) {
    if (gWatch.armed.load()) {
        struct stat status {};
        // Looked up before the rename, while the source name still exists. lstat takes the named
        // entry itself, without following a link.
        lstat(from, &status);
        const std::lock_guard lock(gWatch.mutex);
        gWatch.events.push_back(
            gWatch.synced.count(status.st_ino) != 0 ? "rename" : "rename, data not synced");
    }
    return static_cast<int>(syscall(SYS_rename, from, to));
}

namespace morvane {
namespace {

namespace fs = std::filesystem;
using document::TAnimation;
using test::Hex;
using test::ReadFileBytes;
using test::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

const Bytes kTwoFrames =
    Hex("50 43 41, 02 01 87 00 00 00 00 03, 02 21 0F, 01 01 07 00 00 00 00 02, 00 0F");
// What most rows save over kTwoFrames. It has 14 bytes against 24, so a save that overwrote the
// file without shortening it would leave a tail and fail the comparison.
const Bytes kNewBytes = Hex("50 43 41 01 01 87 00 00 00 00 03 01 0F F0");
// Must differ from 0, the root user the ownership rows run as. The number is used directly, so no
// account with it has to exist.
constexpr uid_t kOtherUid = 1000;
// AddressSanitizer reserves terabytes of address space and doubles resident memory: address-space
// limits and memory bounds hold only for the plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// Put in front of a bash script, where the limit holds for the shell and everything it starts.
// `ulimit -v` counts KiB: 1048576 KiB is 1 GiB. The closing "; " lets the command follow directly.
const std::string kAddressLimit = kSanitized ? "" : "ulimit -v 1048576; ";
constexpr gid_t kOtherGid = 1000;

// What "Save as" writes for the two-frame file, compressed.
Bytes RecodedTwoFrames() {
    // The expected bytes come from the document layer itself. Comparing them with the CLI's output
    // shows that both agree, not that the compressed form is right in itself.
    TAnimation doc;
    doc.LoadFromBytes(kTwoFrames, "two.pca");
    return doc.ToBytes();
}

// Catches only Error. Another exception passes through to gtest, or to InChild, which reports it
// as "exception: ...".
std::string ErrorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no error)";
}

// A "Name:  123 kB" figure of /proc/self/status, in KiB; 0 when missing.
long StatusKiB(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The colon is part of the match, so a longer name with the same beginning is not taken.
        // stol skips the blanks before the number and stops at " kB": "VmRSS:   5120 kB" gives
        // 5120.
        if (line.starts_with(name + ":")) {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return 0;
}

bool WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    // The text sits in the stream's buffer until here, so a refusal by a /proc file only shows in
    // the stream's state after the flush.
    file.flush();
    return static_cast<bool>(file);
}

struct TRun {
    int status = -1; // -1: killed by a signal
    std::string out;
    std::string err;
    // From the child's rusage, which Linux gives in KiB. It is the peak of the largest single
    // process among bash and the descendants it waited for, not their sum.
    long maxResidentKiB = 0;
};

// A scratch folder for one row; the CLI and bash run in it.
class TScratch {
public:
    TScratch() {
        std::string pattern = (fs::temp_directory_path() / "morvane-trust-XXXXXX").string();
        // mkdtemp replaces the X's inside `pattern` itself, so the string holds the real name only
        // after this call.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        FPath = pattern;
        // mkdtemp creates the folder with mode 0700. Others may now enter and list it, which a
        // child running as the second user needs to reach a file inside; creating files there
        // takes wider permissions still.
        fs::permissions(FPath, fs::perms(0755));
    }
    ~TScratch() {
        // With an error code remove_all does not throw for file system errors, which in a
        // destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(FPath, ignored);
    }
    std::string operator/(const std::string& name) const { return (FPath / name).string(); }
    std::string Write(const std::string& name, const Bytes& bytes) const {
        WriteFileBytes(*this / name, bytes);
        return *this / name;
    }
    // Lists hidden entries too. Rows compare the full set with the names they expect, so a
    // temporary file left behind under any name makes them fail.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(FPath)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // `script` in bash, with $CLI the built morvane-cli, both streams captured.
    TRun Bash(const std::string& script) const {
        // The streams go to files and are read after the child has ended, so the amount of output
        // cannot block the child as a full pipe would.
        const std::string outName = *this / ".out", errName = *this / ".err";
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Done in the child, so the test program keeps its own working folder. Relative names
            // in a script, and in the messages it provokes, are therefore names inside the scratch
            // folder.
            if (chdir(FPath.c_str()) != 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
                _exit(126);
            }
            setenv("CLI", MORVANE_CLI_PATH, 1);
            execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
            // Reached only when bash could not be started. _exit leaves without running exit
            // handlers or flushing stream buffers copied from the test program.
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        TRun run;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const Bytes out = ReadFileBytes(outName), err = ReadFileBytes(errName);
        run.out.assign(out.begin(), out.end());
        run.err.assign(err.begin(), err.end());
        run.maxResidentKiB = usage.ru_maxrss;
        // The capture files are removed so that they do not turn up in Names().
        fs::remove(outName);
        fs::remove(errName);
        return run;
    }
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

// Rows compare the entire error stream with this, so a second message or a stray warning also
// counts as a failure.
std::string CliFailure(const std::string& message) {
    return "morvane-cli: " + message + "\n";
}

// Runs `body` in a forked child (as another user, a size limit, a kill) and returns the line it
// reports; "skip: ..." when it could not set itself up.
std::string InChild(const std::function<std::string()>& body) {
    // The pipe carries the result because the child works on a copy of memory: what `body` changes
    // in captured variables, and any EXPECT that fails in it, stays unseen by the parent. A body
    // should therefore return whatever is to be checked.
    int fds[2];
    if (pipe(fds) != 0) {
        return "skip: pipe failed";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        try {
            text = body();
        } catch (const std::exception& error) {
            text = std::string("exception: ") + error.what();
        }
        (void)!::write(fds[1], text.data(), text.size());
        // The child must end here. If it returned into the row, it would run the remaining checks
        // and then delete the scratch folder the parent is still using.
        _exit(0);
    }
    // While the parent held its own copy of the writing end, the read loop below would never see
    // the end of the pipe. Reading also comes before waitpid, so a child with much to report is
    // not stuck on a full pipe.
    close(fds[1]);
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) {
        // A child killed inside `body` has sent nothing, so the result is exactly "(killed by
        // signal 9)" for SIGKILL.
        text += "(killed by signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    return text;
}

// Becomes the second user for the rest of this (child) process; the reason when it cannot.
std::string BecomeOtherUser() {
    if (geteuid() != 0) {
        return "needs root to become a second user";
    }
    // The group goes first, because without root's user id the process may no longer change it.
    // Real, effective and saved ids are all set, so there is no way back; this belongs inside
    // InChild only.
    if (setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
        setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) {
        return std::string("setresuid(1000): ") + std::strerror(errno);
    }
    return {};
}

// A POSIX access ACL in the kernel's xattr form: user::rw-, user:1000:rw-, group::r--,
// mask::rw-, other::--- (version 2; entries of tag, permissions, id).
Bytes AccessAcl() {
    // The version as a little-endian 32-bit number, followed by five entries of 8 bytes: 44 bytes
    // in all. The kernel wants the entries in this order, and a named user requires a mask entry.
    Bytes acl = {2, 0, 0, 0};
    const auto entry = [&acl](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        // Two 32-bit words per entry, lowest byte first: the tag with the permissions in the upper
        // half, then the id. entry(0x02, 6, 1000) gives 02 00 06 00 E8 03 00 00. Entries that name
        // no user carry the id 0xFFFFFFFF.
        for (const std::uint32_t v : {std::uint32_t{tag} | std::uint32_t{perm} << 16, id}) {
            for (int i = 0; i < 4; ++i) {
                acl.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            }
        }
    };
    entry(0x01, 6, 0xFFFFFFFF); // ACL_USER_OBJ
    entry(0x02, 6, kOtherUid);  // ACL_USER
    entry(0x04, 4, 0xFFFFFFFF); // ACL_GROUP_OBJ
    entry(0x10, 6, 0xFFFFFFFF); // ACL_MASK
    entry(0x20, 0, 0xFFFFFFFF); // ACL_OTHER
    return acl;
}

Bytes Attribute(const std::string& path, const char* name) {
    // The first call, without a buffer, returns only the size. An absent attribute comes back
    // empty like an attribute without a value; the rows compare with non-empty bytes, so a lost
    // attribute is still noticed.
    const ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
    if (size < 0) {
        return {};
    }
    Bytes value(static_cast<std::size_t>(size));
    getxattr(path.c_str(), name, value.data(), value.size());
    return value;
}

// ---------------------------------------------------------------------------------------------
// The rows. Each returns empty, or the reason it was skipped; failures are reported by EXPECT.

using TRowBody = std::function<std::string(const TScratch&)>;

struct TRow {
    // Becomes part of the gtest name, so it must be unique among the rows and made of letters and
    // digits.
    std::string_view name;
    TRowBody run;
};

const TRow kRows[] = {
    {"FifoWithoutWriterIsRefusedAtOnce",
     [](const TScratch& s) {
         // Opening a FIFO for reading normally blocks until a writer comes, and here none does.
         // `timeout` ends a hanging command after 10 seconds with status 124, so the row fails
         // instead of stalling the suite.
         const TRun run = s.Bash("mkfifo f.pca && timeout 10 \"$CLI\" info f.pca");
         EXPECT_EQ(run.status, 1) << "124 means it hung";
         EXPECT_EQ(run.err, CliFailure(messages::CannotOpenFile("f.pca")));
         return std::string();
     }},
    {"PipesAreReadToTheirEndDevicesRefused",
     [](const TScratch& s) {
         s.Write("two.pca", kTwoFrames);
         s.Write("empty.bmp", {});
         const Bytes expected = RecodedTwoFrames();
         TRun run = s.Bash("cat two.pca | \"$CLI\" recode /dev/stdin piped.pca");
         EXPECT_EQ(run.status, 0) << run.err;
         EXPECT_EQ(ReadFileBytes(s / "piped.pca"), expected);
         // Bash replaces `<(...)` with a /dev/fd path to a pipe, so the CLI gets a pipe under an
         // ordinary file argument rather than as its standard input.
         run = s.Bash("\"$CLI\" recode <(cat two.pca) substituted.pca");
         EXPECT_EQ(run.status, 0) << run.err;
         EXPECT_EQ(ReadFileBytes(s / "substituted.pca"), expected);
         for (const std::string device : {"/dev/urandom", "/dev/zero", "/dev/null"}) {
             run = s.Bash("\"$CLI\" replace two.pca 1 " + device + " dev.pca");
             EXPECT_EQ(run.err, CliFailure(messages::CannotOpenFile(device)));
             EXPECT_FALSE(fs::exists(s / "dev.pca"));
         }
         // A pipe that ends without a byte is refused; a 0-byte regular BMP is the empty frame.
         run = s.Bash("true | \"$CLI\" replace two.pca 1 /dev/stdin out.pca");
         EXPECT_EQ(run.err, CliFailure(messages::CannotOpenFile("/dev/stdin")));
         run = s.Bash("\"$CLI\" replace two.pca 1 empty.bmp out.pca");
         EXPECT_EQ(run.status, 0) << run.err;
         return std::string();
     }},
    {"SaveKeepsOwnerGroupAndMode",
     [](const TScratch& s) {
         if (geteuid() != 0) {
             return std::string("needs root to give the file another owner");
         }
         const std::string target = s.Write("theirs.pca", kTwoFrames);
         // Before the chmod, because changing a file's owner clears its setuid and setgid bits.
         chown(target.c_str(), kOtherUid, kOtherGid);
         chmod(target.c_str(), 06750); // setuid and setgid stay: the owner stays the same
         document::WriteWholeFile(target, kNewBytes);
         struct stat status {};
         stat(target.c_str(), &status);
         EXPECT_EQ(status.st_uid, kOtherUid);
         EXPECT_EQ(status.st_gid, kOtherGid);
         EXPECT_EQ(status.st_mode & 07777, 06750u);
         EXPECT_EQ(ReadFileBytes(target), kNewBytes);
         return std::string();
     }},
    {"AnotherUsersSaveKeepsTheOwnerAndDropsSetuid",
     [](const TScratch& s) {
         if (geteuid() != 0) {
             return std::string("needs root and a second user");
         }
         // The second user needs write permission on the folder to create or remove anything
         // beside the target.
         fs::permissions(s.Path(), fs::perms(0777));
         const std::string target = s.Write("roots.pca", kTwoFrames);
         chmod(target.c_str(), 04666);
         const std::string result = InChild([&] {
             if (std::string reason = BecomeOtherUser(); !reason.empty()) {
                 return "skip: " + reason;
             }
             return ErrorOf([&] { document::WriteWholeFile(target, kNewBytes); });
         });
         if (result.starts_with("skip: ")) {
             return result.substr(6);
         }
         EXPECT_EQ(result, "(no error)");
         struct stat status {};
         stat(target.c_str(), &status);
         // A process without root's rights cannot give a new file to root, so the owner can only
         // stay 0 if the existing file itself was written.
         EXPECT_EQ(status.st_uid, 0u);
         EXPECT_EQ(status.st_mode & 07777, 0666u) << "setuid kept for another owner's data";
         EXPECT_EQ(ReadFileBytes(target), kNewBytes);
         EXPECT_EQ(s.Names(), (std::set<std::string>{"roots.pca"}));
         return std::string();
     }},
    {"SaveKeepsAclsAndExtendedAttributes",
     [](const TScratch& s) {
         const std::string target = s.Write("acl.pca", kTwoFrames);
         chmod(target.c_str(), 0640);
         const Bytes acl = AccessAcl();
         const Bytes note = Hex("6B 65 65 70");
         if (setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
             setxattr(target.c_str(), "user.morvane", note.data(), note.size(), 0) != 0) {
             return "this file system takes no ACLs or user attributes: " +
                    std::string(std::strerror(errno));
         }
         // Taken after the ACL is set, since that changes the mode: the group bits now show the
         // mask, rw-, so 0640 reads as 0660.
         struct stat before {};
         stat(target.c_str(), &before);
         document::WriteWholeFile(target, kNewBytes);
         struct stat after {};
         stat(target.c_str(), &after);
         EXPECT_EQ(Attribute(target, "system.posix_acl_access"), acl);
         EXPECT_EQ(Attribute(target, "user.morvane"), note);
         EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << "the mask widened";
         EXPECT_EQ(ReadFileBytes(target), kNewBytes);
         return std::string();
     }},
    {"HardLinksStayOneFile",
     [](const TScratch& s) {
         const std::string h1 = s.Write("h1.pca", kTwoFrames);
         fs::create_hard_link(h1, s / "h2.pca");
         document::WriteWholeFile(h1, kNewBytes);
         // Compares device and inode. Renaming a new file over h1.pca would leave h2.pca with the
         // old inode and the old content.
         EXPECT_TRUE(fs::equivalent(h1, s / "h2.pca")) << "the save split the links";
         EXPECT_EQ(ReadFileBytes(s / "h2.pca"), kNewBytes);
         EXPECT_EQ(s.Names(), (std::set<std::string>{"h1.pca", "h2.pca"})) << "copy left";
         // A write that fails part-way puts the old bytes back and removes the copy.
         const Bytes large(100000, 0x55);
         const std::string result = InChild([&] {
             // Passing the size limit raises SIGXFSZ, which by default kills the process. Ignored,
             // it lets the write fail with an error the save has to handle. The 100000 bytes cross
             // the limit of 50000 halfway, and the child keeps the limit away from the other rows.
             std::signal(SIGXFSZ, SIG_IGN);
             const rlimit limit{50000, 50000};
             setrlimit(RLIMIT_FSIZE, &limit);
             return ErrorOf([&] { document::WriteWholeFile(h1, large); });
         });
         EXPECT_EQ(result, messages::StreamWriteError());
         EXPECT_EQ(ReadFileBytes(h1), kNewBytes);
         EXPECT_TRUE(fs::equivalent(h1, s / "h2.pca"));
         EXPECT_EQ(s.Names(), (std::set<std::string>{"h1.pca", "h2.pca"}));
         return std::string();
     }},
    {"TemporaryFileIsPrivateAndUnnamedAndAKillLeavesNothing",
     [](const TScratch& s) {
         const std::string old = s.Write("old.pca", kTwoFrames);
         chmod(old.c_str(), 0640);
         Watch();
         document::WriteWholeFile(old, kNewBytes);
         gWatch.armed = false;
         EXPECT_EQ(gWatch.createModes, (std::vector<mode_t>{0600}));
         EXPECT_EQ(gWatch.firstWriteMode, 0640u) << "data written before the final mode";
         EXPECT_EQ(gWatch.firstWriteLinks, 0u) << "the temporary file had a name";
         Watch();
         document::WriteWholeFile(s / "new.pca", kNewBytes);
         gWatch.armed = false;
         // umask can only be read by setting it, so it is set to 0 and put back at once. With a
         // mask of 022 the new file is expected to have 0666 & ~022 = 0644.
         const mode_t mask = umask(0);
         umask(mask);
         EXPECT_EQ(gWatch.createModes, (std::vector<mode_t>{0600}));
         EXPECT_EQ(gWatch.firstWriteMode, 0666 & ~mask);
         const std::string result = InChild([&] {
             // Armed in the child's copy of gWatch, so the parent's hooks stay off. The save dies
             // at its first write; the kernel drops an unnamed file with the process, so the
             // folder keeps its two names and old.pca its content.
             Watch(true);
             document::WriteWholeFile(old, Hex("00"));
             return std::string("not killed");
         });
         EXPECT_EQ(result, "(killed by signal 9)");
         EXPECT_EQ(ReadFileBytes(old), kNewBytes);
         EXPECT_EQ(s.Names(), (std::set<std::string>{"old.pca", "new.pca"}));
         return std::string();
     }},
    {"ReplacingSyncsDataBeforeTheRenameAndTheFolderAfter",
     [](const TScratch& s) {
         const std::string target = s.Write("old.pca", kTwoFrames);
         Watch();
         document::WriteWholeFile(target, kNewBytes);
         // Copied now, because the next Watch() clears the events.
         const std::vector<std::string> replacing = gWatch.events;
         Watch();
         document::WriteWholeFile(s / "new.pca", kNewBytes);
         gWatch.armed = false;
         EXPECT_EQ(replacing,
                   (std::vector<std::string>{"write", "fsync file", "rename", "fsync folder"}));
         EXPECT_EQ(gWatch.events, (std::vector<std::string>{"write", "rename, data not synced"}))
             << "a new file was synced";
         // "Save all" over earlier files: the data of a group of them synced before their
         // renames, the folder once.
         TAnimation doc;
         doc.LoadFromBytes(kTwoFrames, s / "two.pca");
         // Creates the pictures, so that the same call after Watch() replaces existing files and
         // takes the path with syncs.
         doc.SaveAllFrames(doc.ExportFolder());
         Watch();
         doc.SaveAllFrames(doc.ExportFolder());
         gWatch.armed = false;
         EXPECT_EQ(gWatch.events, (std::vector<std::string>{"write", "fsync file", "fsync file",
                                                            "rename", "rename", "fsync folder"}));
         // 150 frames: more than one group, synced on several threads.
         Bytes many = Hex("50 43 41");
         for (int i = 0; i < 150; ++i) {
             const Bytes record = Hex("01 01 07 00 00 00 00 02 00 0F");
             many.insert(many.end(), record.begin(), record.end());
         }
         fs::create_directory(s / "many");
         doc.LoadFromBytes(many, s / "many/anim.pca");
         doc.SaveAllFrames(doc.ExportFolder());
         Watch();
         doc.SaveAllFrames(doc.ExportFolder());
         gWatch.armed = false;
         // Only totals are compared: with several groups and threads, the order of the events
         // between the first and the last is not fixed. Every rename must carry the plain label,
         // so each picture was synced before it was renamed.
         std::map<std::string, int> counts;
         for (const std::string& event : gWatch.events) {
             ++counts[event];
         }
         EXPECT_EQ(counts,
                   (std::map<std::string, int>{
                       {"write", 1}, {"fsync file", 150}, {"rename", 150}, {"fsync folder", 1}}));
         EXPECT_EQ(gWatch.events.back(), "fsync folder");
         // A sync that fails: the files before it are replaced, it and the later ones not.
         doc.LoadFromBytes(Bytes(many.begin(), many.begin() + 3 + 5 * 10), s / "five/anim.pca");
         fs::create_directory(s / "five");
         const Bytes old = Hex("00");
         for (int i = 1; i <= 5; ++i) {
             WriteFileBytes(s / ("five/pic" + std::to_string(i) + ".bmp"), old);
         }
         Watch();
         // Set after Watch(), which resets it to 0.
         gWatch.failFileSync = 3;
         EXPECT_EQ(ErrorOf([&] { doc.SaveAllFrames(doc.ExportFolder()); }),
                   messages::StreamWriteError());
         gWatch.armed = false;
         for (int i = 1; i <= 5; ++i) {
             EXPECT_EQ(ReadFileBytes(s / ("five/pic" + std::to_string(i) + ".bmp")),
                       i < 3 ? picture::WriteBmp(doc.GetFrame(i - 1)) : old)
                 << i;
         }
         EXPECT_EQ(std::distance(fs::directory_iterator(s / "five"), fs::directory_iterator()), 5)
             << "a temporary file left";
         return std::string();
     }},
    {"SymlinksWrittenThroughDanglingCreatedLoopsRefused",
     [](const TScratch& s) {
         const std::string real = s.Write("real.pca", kTwoFrames);
         fs::create_directory(s / "sub");
         // A relative link is resolved from the folder that holds it, not from the working folder:
         // chain.pca leads to sub/link.pca, and "../real.pca" from there to the file in the
         // scratch folder.
         fs::create_symlink("../real.pca", s / "sub/link.pca");
         fs::create_symlink("sub/link.pca", s / "chain.pca");
         document::WriteWholeFile(s / "chain.pca", kNewBytes);
         EXPECT_EQ(ReadFileBytes(real), kNewBytes);
         EXPECT_TRUE(fs::is_symlink(s / "chain.pca") && fs::is_symlink(s / "sub/link.pca"));
         fs::create_symlink("made.pca", s / "dangling.pca");
         document::WriteWholeFile(s / "dangling.pca", kNewBytes);
         EXPECT_TRUE(fs::is_symlink(s / "dangling.pca"));
         EXPECT_EQ(ReadFileBytes(s / "made.pca"), kNewBytes);
         fs::create_symlink("loop2.pca", s / "loop1.pca");
         fs::create_symlink("loop1.pca", s / "loop2.pca");
         EXPECT_EQ(ErrorOf([&] { document::WriteWholeFile(s / "loop1.pca", kNewBytes); }),
                   messages::CannotCreateFile(s / "loop1.pca"));
         EXPECT_TRUE(fs::is_symlink(s / "loop1.pca"));
         return std::string();
     }},
    {"AnotherUsersLinkInAStickyFolderIsNotFollowed",
     [](const TScratch& s) {
         if (geteuid() != 0) {
             return std::string("needs root to plant a link of a second user");
         }
         const std::string victim = s.Write("victim.pca", kTwoFrames);
         fs::create_directory(s / "shared");
         fs::permissions(s / "shared", fs::perms(01777));
         // Has the name the export gives its first picture, so SaveAllFrames runs into the link by
         // itself.
         const std::string planted = s / "shared/pic1.bmp";
         fs::create_symlink(victim, planted);
         // lchown changes the link and not the file it points to, so victim.pca still belongs to
         // root.
         lchown(planted.c_str(), kOtherUid, kOtherGid);
         TAnimation doc;
         doc.LoadFromBytes(kTwoFrames, s / "shared/anim.pca");
         EXPECT_EQ(ErrorOf([&] { doc.SaveAllFrames(doc.ExportFolder()); }),
                   messages::CannotCreateFile(planted));
         EXPECT_EQ(ReadFileBytes(victim), kTwoFrames);
         // The user's own link there is followed.
         lchown(planted.c_str(), 0, 0);
         doc.SaveFrameAsBmp(0, planted);
         EXPECT_EQ(ReadFileBytes(victim), picture::WriteBmp(doc.GetFrame(0)));
         return std::string();
     }},
    {"NamesOf242To255BytesCanBeSaved",
     [](const TScratch& s) {
         // 255 bytes is the longest name common Linux file systems accept, so at that length a
         // temporary name made by adding to the target's would not fit. The second output swaps
         // the first letter for x, which keeps the length.
         for (const std::size_t length : {242u, 250u, 255u}) {
             const std::string name = std::string(length - 4, 'n') + ".pca";
             s.Write(name, kTwoFrames); // over an existing file and as a new one
             const TRun run = s.Bash("\"$CLI\" recode " + name + " " + name +
                                     " && \"$CLI\" recode " + name + " x" + name.substr(1));
             EXPECT_EQ(run.status, 0) << length << ": " << run.err;
             EXPECT_EQ(ReadFileBytes(s / name), RecodedTwoFrames());
         }
         return std::string();
     }},
    {"FramesBeyondTheMemoryLimitAreRefusedBeforeDecoding",
     [](const TScratch& s) {
         // 1,000 bare 255 x 255 frame headers: 8 KB that ask for 195 MB of frames.
         Bytes bomb = Hex("50 43 41");
         for (int i = 0; i < 1000; ++i) {
             const Bytes header = Hex("FF FF 87 00 00 00 00 00");
             bomb.insert(bomb.end(), header.begin(), header.end());
         }
         s.Write("bomb.pca", bomb);
         // The pixels take 255 * 255 * 3 = 195,075 bytes a frame, 195,075,000 for all; the image
         // objects come on top. The limits are in MiB, so 100M is 100 << 20 = 104,857,600 bytes.
         const std::uint64_t needed = 1000 * (255 * 255 * 3 + sizeof(picture::TFrameImage));
         TRun run = s.Bash("\"$CLI\" recode --max-memory 100M bomb.pca out.pca");
         EXPECT_EQ(run.err,
                   CliFailure(messages::FramesNeedTooMuchMemory("bomb.pca", needed, 100 << 20)));
         run = s.Bash("MORVANE_MAX_MEMORY=150M \"$CLI\" export bomb.pca");
         EXPECT_EQ(run.err,
                   CliFailure(messages::FramesNeedTooMuchMemory("bomb.pca", needed, 150 << 20)));
         // The same message spelled out, which also pins the wording and the rounding that a
         // comparison through `messages` would let change unnoticed.
         EXPECT_EQ(run.err, CliFailure("The frames of bomb.pca need 186.1 MiB of memory, more "
                                       "than the limit of 150 MiB"));
         // The default limit, 4 GiB: 22,100 headers ask for 4.01 GiB, under a 1 GiB address
         // space that decoding could never have.
         for (int i = 1000; i < 22100; ++i) {
             const Bytes header = Hex("FF FF 87 00 00 00 00 00");
             bomb.insert(bomb.end(), header.begin(), header.end());
         }
         s.Write("bomb.pca", bomb);
         run = s.Bash(kAddressLimit + "\"$CLI\" recode bomb.pca out.pca");
         EXPECT_TRUE(run.err.starts_with("morvane-cli: The frames of bomb.pca need 4.1 GiB"))
             << run.err;
         EXPECT_TRUE(run.err.ends_with("the limit of 4 GiB\n")) << run.err;
         // 100 copies of a 60-byte run-length BMP of 4096 x 4096: refused from the first
         // header, not after 4.9 GB of pictures.
         s.Write("rle.bmp", test::RleBmp(4096));
         std::string pack = kAddressLimit + "\"$CLI\" pack out.pca";
         for (int i = 0; i < 100; ++i) {
             pack += " rle.bmp";
         }
         run = s.Bash(pack);
         EXPECT_EQ(run.err, CliFailure(messages::PictureTooLargeForFrame("rle.bmp", 4096, 4096)));
         s.Write("two.pca", kTwoFrames);
         run = s.Bash(kAddressLimit + "\"$CLI\" replace two.pca 2 rle.bmp out.pca");
         EXPECT_EQ(run.err, CliFailure(messages::FrameTooLarge(2, 4096, 4096)));
         // Covers the recode, pack and replace commands above at once: all were given out.pca, and
         // nothing in the row deletes it.
         EXPECT_FALSE(fs::exists(s / "out.pca"));
         return std::string();
     }},
    {"EndlessStreamStopsAtTheInputLimitInAboutThatMemory",
     [](const TScratch& s) {
         int fds[2];
         if (pipe(fds) != 0) {
             return std::string("no pipe");
         }
         std::thread writer([fd = fds[1]] {
             const Bytes zeros(65536, 0);
             // Without this, the first write after the reading end closes would kill the test
             // program. With it the write returns -1 and the loop ends.
             signal(SIGPIPE, SIG_IGN);
             while (::write(fd, zeros.data(), zeros.size()) > 0) {
             }
             close(fd);
         });
         // Just over a power of two: doubling a full 32 MiB buffer for its last byte once took
         // twice the limit. Writing 5 to clear_refs starts the peak over from here.
         constexpr std::size_t kLimit = std::size_t{33} << 20;
         // Comes before the VmRSS reading, so that the peak in VmHWM counts from about the same
         // level and `grown` is what the read added.
         const bool peakReset = WriteFileText("/proc/self/clear_refs", "5");
         const long before = StatusKiB("VmRSS");
         const std::string name = "/dev/fd/" + std::to_string(fds[0]);
         const std::string message = ErrorOf([&] { document::ReadWholeFile(name, kLimit); });
         const long grown = StatusKiB("VmHWM") - before;
         // Must come before the join: the writer is usually blocked on a full pipe, and only
         // closing the reading end makes its write fail and the thread finish.
         close(fds[0]);
         writer.join();
         EXPECT_EQ(message, messages::InputTooLarge(name, kLimit));
         EXPECT_EQ(message, "Cannot read " + name +
                                ": it holds more than 33 MiB, the most one input may hold");
         if (peakReset && !kSanitized) {
             // Leaves 7 MiB above the 33 MiB limit for other growth; a buffer doubled from 32 to
             // 64 MiB would exceed it.
             EXPECT_LT(grown, 40 * 1024) << "the buffer grew past the limit";
         }
         // A stream that begins as no picture does is refused from its first bytes, not after
         // 1 GiB (pictures from a stream are read as from a file).
         TRun run = s.Bash("cat /dev/zero 2>/dev/null | \"$CLI\" pack out.pca /dev/stdin");
         EXPECT_EQ(run.err, CliFailure(messages::PictureFormatNotRecognised("/dev/stdin")));
         s.Write("one.bmp", picture::WriteBmp(picture::TFrameImage(1, 1)));
         run = s.Bash("cat one.bmp | \"$CLI\" pack out.pca /dev/stdin");
         EXPECT_EQ(run.status, 0) << run.err;
         // Only the memory check depends on the reset. The other expectations have already run,
         // and a failure among them still counts although the row reports a skip.
         return peakReset ? std::string() : std::string("/proc/self/clear_refs cannot be written");
     }},
    {"InfoStreamsRowsInBoundedMemory",
     [](const TScratch& s) {
         // 4 MiB of zeros: 524,287 records of bare headers, whose rows once took 150 MB.
         s.Write("zeros.pca", Bytes(4 << 20, 0));
         const TRun run = s.Bash("\"$CLI\" info zeros.pca | tail -n 1");
         // After 3 leading bytes come records of 8: (4,194,304 - 3) / 8 gives 524,287 whole ones,
         // with 5 bytes over. The last begins at 3 + 524,286 * 8 = 4,194,291, the second figure.
         EXPECT_EQ(run.out, "524287  4194291      0       0  raw        0  yes\n");
         if (!kSanitized) {
             // Allows the 4 MiB file in memory and 32 MiB for the program itself.
             EXPECT_LT(run.maxResidentKiB, 4 * 1024 + 32 * 1024) << "the rows were kept";
         }
         return std::string();
     }},
    {"ControlCharactersInNamesAreShownEscaped",
     [](const TScratch& s) {
         const std::string name = "a\nb\x1b[31m\x7f.pca";
         const std::string shown = "a\\nb\\033[31m\\177.pca";
         // The doubled backslashes reach bash as \n, \e and \x7f, which $'...' turns into the same
         // raw characters as in `name`. The file does not exist yet, so this run tests the error
         // message; the later ones test normal output.
         TRun run = s.Bash("\"$CLI\" info $'a\\nb\\e[31m\\x7f.pca'");
         EXPECT_EQ(run.err, CliFailure(messages::CannotOpenFile(shown)));
         s.Write(name, kTwoFrames);
         run = s.Bash("\"$CLI\" info $'a\\nb\\e[31m\\x7f.pca' | head -n 1");
         EXPECT_EQ(run.out, "File:       " + shown + "\n");
         run = s.Bash("\"$CLI\" check $'a\\nb\\e[31m\\x7f.pca'");
         EXPECT_TRUE(run.out.starts_with(shown + ": well formed")) << run.out;
         EXPECT_EQ(app::ErrorBoxText(QString::fromStdString(messages::CannotOpenFile(name))),
                   QString::fromStdString(messages::CannotOpenFile(shown) + "."));
         return std::string();
     }},
    {"FailedExportKeepsTheFramesWrittenBefore",
     [](const TScratch& s) {
         s.Write("two.pca", kTwoFrames);
         // A folder under the second picture's name makes that picture impossible to create, even
         // for root, whom plain file permissions would not stop.
         fs::create_directory(s / "pic2.bmp");
         const TRun run = s.Bash("\"$CLI\" export two.pca");
         EXPECT_EQ(run.err, CliFailure(messages::CannotCreateFile("pic2.bmp")));
         EXPECT_TRUE(fs::is_regular_file(s / "pic1.bmp"));
         return std::string();
     }},
};

// CTest and gtest name the row, not its bytes.
void PrintTo(const TRow& row, std::ostream* out) {
    *out << row.name;
}

class TrustedFiles : public ::testing::TestWithParam<TRow> {};

TEST_P(TrustedFiles, Row) {
    // Each row gets its own folder, removed when this function is left, also on a skip, so rows do
    // not depend on each other or on their order.
    const TScratch scratch;
    if (const std::string skip = GetParam().run(scratch); !skip.empty()) {
        GTEST_SKIP() << skip;
    }
}

// The row's name replaces gtest's running number, so one row can be run with a filter such as
// Attacks/TrustedFiles.Row/HardLinksStayOneFile.
INSTANTIATE_TEST_SUITE_P(Attacks, TrustedFiles, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<TRow>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace morvane
