// Hostile input and faults: saves and loads against real failing files, and a table of bad inputs.
// This program replaces operator new and delete with malloc and free (to watch allocation
// sizes). Once GCC inlines such a delete where a `new` was called, it takes free() for a
// mismatch, which it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "TestBytes.h"
#include "common/Error.h"
#include "common/Messages.h"
#include "document/Animation.h"
#include "pca/DecodeFrame.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameHeader.h"
#include "pca/FrameRecords.h"
#include "image/Bmp.h"
#include "image/FrameImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <sched.h>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Two hooks into the process, both idle until a test arms them.

namespace {

// The largest single allocation while armed: header fields must not size an allocation beyond
// what the file can hold.
std::atomic<bool> gTrackAllocations{false};
std::atomic<std::size_t> gLargestAllocation{0};

void* Allocate(std::size_t size) {
    if (gTrackAllocations.load(std::memory_order_relaxed)) {
        std::size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
        while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    return std::malloc(size == 0 ? 1 : size);
}

// The next read() of a descriptor open on the armed file first changes the file through another
// path: truncates it, or removes its name. ReadWholeFile has taken the size by then, so this is
// the file shrinking or disappearing between the size query and the read, every time.
struct TReadFault {
    std::atomic<bool> armed{false};
    dev_t device = 0;
    ino_t inode = 0;
    int truncateFd = -1; // a second descriptor on the file, written through, or -1
    off_t newSize = 0;
    std::string unlinkPath; // used when truncateFd is -1
    std::atomic<bool> fired{false};
};
TReadFault gReadFault;

} // namespace

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

// The armed fault, once, when a read reaches the file through `fd`.
void FireReadFault(int fd) {
    if (gReadFault.armed.load()) {
        struct stat status {};
        if (fstat(fd, &status) == 0 && status.st_dev == gReadFault.device &&
            status.st_ino == gReadFault.inode && gReadFault.armed.exchange(false)) {
            if (gReadFault.truncateFd >= 0) {
                (void)!ftruncate(gReadFault.truncateFd, gReadFault.newSize);
            } else {
                (void)!unlink(gReadFault.unlinkPath.c_str());
            }
            gReadFault.fired = true;
        }
    }
}

// Replace the C library's read() and pread() for the whole test program, the file layer's
// reads included.
extern "C" ssize_t read(int fd, void* buffer, std::size_t count) {
    FireReadFault(fd);
    return syscall(SYS_read, fd, buffer, count);
}
extern "C" ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
    FireReadFault(fd);
    return syscall(SYS_pread64, fd, buffer, count, offset);
}

namespace morvane {
namespace {

namespace fs = std::filesystem;
using document::TAnimation;
using picture::TFrameImage;
using picture::TRgb;
using test::Hex;
using test::ReadFileBytes;
using test::WriteFileBytes;

// ---------------------------------------------------------------------------------------------
// Documents, files and folders.

// The two-frame example: a compressed 2 x 1 frame of (240, 32, 16), then a raw 1 x 1 (240, 0, 0).
const std::vector<std::uint8_t> kTwoFrames =
    Hex("50 43 41, 02 01 87 00 00 00 00 03, 02 21 0F, 01 01 07 00 00 00 00 02, 00 0F");

TFrameImage Noise(int width, int height, std::uint32_t seed) {
    std::mt19937 random(seed);
    TFrameImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto v = static_cast<std::uint32_t>(random());
            image.SetPixel(x, y,
                           {static_cast<std::uint8_t>(v & 0xF0),
                            static_cast<std::uint8_t>((v >> 8) & 0xF0),
                            static_cast<std::uint8_t>((v >> 16) & 0xF0)});
        }
    }
    return image;
}

// A document of these frames, loaded from a file of raw records as "Open" would load it.
TAnimation DocumentOf(const std::vector<TFrameImage>& frames, const std::string& name) {
    TAnimation doc;
    doc.LoadFromBytes(morvane::document::PcaFileOf(frames, false), name);
    return doc;
}

// A 115 x 115 frame first: its raw save (26,669 bytes) and its BMP (40,074 bytes) both outgrow
// the 16 KiB the disk-full tests leave; a small frame after it.
TAnimation LargeDocument() {
    return DocumentOf({Noise(115, 115, 1), Noise(10, 10, 2)}, "/elsewhere/original.pca");
}

struct TDocumentState {
    std::vector<TFrameImage> frames;
    std::string fileName;
    int frameWidth = 0;
    int frameHeight = 0;
    bool compress = true;
    friend bool operator==(const TDocumentState&, const TDocumentState&) = default;
};

TDocumentState StateOf(const TAnimation& doc) {
    TDocumentState state{{}, doc.FileName(), doc.FrameWidth(), doc.FrameHeight(), doc.Compress()};
    for (int i = 0; i < doc.FrameCount(); ++i) {
        state.frames.push_back(doc.GetFrame(i));
    }
    return state;
}

class TTempFolder {
public:
    TTempFolder() {
        std::string pattern = (fs::temp_directory_path() / "morvane-faults-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        FPath = pattern;
    }
    ~TTempFolder() {
        // Folders made read-only by permission bits must be writable again to be removed.
        std::error_code ignored;
        fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (auto it = fs::recursive_directory_iterator(FPath, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(FPath, ignored);
    }
    std::string operator/(const std::string& name) const { return (FPath / name).string(); }
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// ---------------------------------------------------------------------------------------------
// Faults that need a process of their own: a private mount namespace, or a file size limit.

using TFacts = std::map<std::string, std::string>;

// Runs `body` in a forked child and returns the facts it found; "skip" holds the reason when the
// child could not set up its fault. The child never returns into the test runner.
TFacts InChild(const std::function<TFacts()>& body) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return {{"skip", ErrnoText("pipe")}};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        std::string text;
        try {
            for (const auto& [key, value] : body()) {
                text += key + '\x1f' + value + '\x1e';
            }
        } catch (const std::exception& error) {
            text = std::string("failure\x1f") + error.what() + '\x1e';
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = write(pipeFds[1], text.data() + done, text.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    TFacts facts;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        facts["failure"] = "child ended with status " + std::to_string(status);
    }
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t unit = text.find('\x1f', at);
        const std::size_t end = text.find('\x1e', unit);
        facts[text.substr(at, unit - at)] = text.substr(unit + 1, end - unit - 1);
        at = end + 1;
    }
    return facts;
}

// This process only: a mount namespace of its own, where mounts on `path` do not reach the rest
// of the machine and vanish with the process. Inside a chroot "/" is no mount of its own and
// cannot be made private ("Invalid argument"); then `path` is bound onto itself, which gives it a
// mount of its own that can be. Where the machine's mounts are shared, that one bind also
// appears outside; ForgetSelfBind removes it there.
std::string EnterPrivateMountNamespace(const std::string& path) {
    if (unshare(CLONE_NEWNS) != 0) {
        return ErrnoText("unshare(CLONE_NEWNS)");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        return {};
    }
    if (errno != EINVAL) {
        return ErrnoText("making / private");
    }
    if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return ErrnoText("binding " + path + " onto itself");
    }
    if (mount(nullptr, path.c_str(), nullptr, MS_PRIVATE, nullptr) != 0) {
        return ErrnoText("making " + path + " private");
    }
    return {};
}

// In the test runner, after a child used EnterPrivateMountNamespace: the copy of its self-bind
// that shared mounts carried out here, if any.
void ForgetSelfBind(const std::string& path) {
    if (geteuid() == 0) {
        umount2(path.c_str(), MNT_DETACH); // fails harmlessly where nothing is mounted
    }
}

// Makes `path` (a file or a folder) read-only for this process. Root passes permission bits, so
// it gets a read-only bind mount of the path onto itself; others get the permission bits.
// Returns why it could not, or empty.
std::string MakeReadOnly(const std::string& path) {
    if (geteuid() == 0) {
        if (std::string reason = EnterPrivateMountNamespace(path); !reason.empty()) {
            return reason;
        }
        if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return ErrnoText("read-only bind mount of " + path);
        }
    } else {
        chmod(path.c_str(), fs::is_directory(path) ? 0555 : 0444);
    }
    if (access(path.c_str(), W_OK) == 0) {
        return path + " is still writable";
    }
    return {};
}

// Leaves `bytes` of room for files in `folder`: a tmpfs of that size mounted over it when root;
// else a file size limit of `bytes` with SIGXFSZ ignored, so a longer write fails with EFBIG.
std::string LimitSpace(const std::string& folder, std::size_t bytes) {
    if (geteuid() == 0) {
        if (std::string reason = EnterPrivateMountNamespace(folder); !reason.empty()) {
            return reason;
        }
        const std::string options = "size=" + std::to_string(bytes);
        if (mount("morvane-full", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
            0) {
            return ErrnoText("tmpfs on " + folder);
        }
        return {};
    }
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return ErrnoText("setrlimit(RLIMIT_FSIZE)");
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// The commands that write files, tried against a target that cannot take them.

const std::vector<std::uint8_t> kOldBytes = Hex("50 43 41 01 01 87 00 00 00 00 03 01 0F F0");

struct TWriteCommand {
    std::string_view name;
    std::string_view targetName; // the file the command fails on, in the folder
    std::function<void(TAnimation&, const std::string& folder)> run;
};

const std::vector<TWriteCommand>& WriteCommands() {
    static const std::vector<TWriteCommand> commands = {
        {"Save", "anim.pca",
         [](TAnimation& doc, const std::string& folder) {
             doc.SavePCA((fs::path(folder) / "anim.pca").string(), false);
         }},
        {"Save selected", "frame.bmp",
         [](TAnimation& doc, const std::string& folder) {
             doc.SaveFrameAsBmp(0, (fs::path(folder) / "frame.bmp").string());
         }},
        {"Save all", "pic1.bmp",
         [](TAnimation& doc, const std::string& folder) { doc.SaveAllFrames(folder); }},
    };
    return commands;
}

// Runs the command and records what it left: its message, whether the document is as a failed
// save leaves it (only the compress flag taken), the target's bytes, and the folder's names.
TFacts TryWrite(const TWriteCommand& command, const std::string& folder) {
    TAnimation doc = LargeDocument();
    TDocumentState expected = StateOf(doc);
    if (command.name == "Save") {
        expected.compress = false;
    }
    const std::string target = (fs::path(folder) / command.targetName).string();
    const bool existed = fs::is_regular_file(target);
    const std::vector<std::uint8_t> before =
        existed ? ReadFileBytes(target) : std::vector<std::uint8_t>{};
    const std::set<std::string> listing = Listing(folder);
    TFacts facts{{"message", "(no error)"}};
    try {
        command.run(doc, folder);
    } catch (const Error& error) {
        facts["message"] = error.what();
    }
    facts["document"] = StateOf(doc) == expected ? "as expected" : "changed";
    if (existed) {
        facts["target"] = ReadFileBytes(target) == before ? "byte-identical" : "changed";
    } else {
        facts["target"] = fs::exists(target) ? "created" : "absent";
    }
    facts["folder"] = Listing(folder) == listing ? "unchanged" : "changed";
    return facts;
}

void ExpectFailedWrite(const TFacts& facts, const std::string& message, bool existed) {
    EXPECT_EQ(facts.count("failure"), 0u) << facts.at("failure");
    EXPECT_EQ(facts.at("message"), message);
    EXPECT_EQ(facts.at("document"), "as expected");
    EXPECT_EQ(facts.at("target"), existed ? "byte-identical" : "absent");
    EXPECT_EQ(facts.at("folder"), "unchanged"); // no temporary file left behind
}

TEST(SaveFault, TargetFolderDoesNotExist) {
    const TTempFolder temp;
    const std::string folder = temp / "missing";
    for (const TWriteCommand& command : WriteCommands()) {
        SCOPED_TRACE(command.name);
        const TFacts facts = TryWrite(command, folder);
        ExpectFailedWrite(
            facts, messages::CannotCreateFile(folder + "/" + std::string(command.targetName)),
            false);
        EXPECT_FALSE(fs::exists(folder));
    }
}

TEST(SaveFault, TargetIsAFolder) {
    const TTempFolder temp;
    for (const TWriteCommand& command : WriteCommands()) {
        SCOPED_TRACE(command.name);
        const std::string target = temp / std::string(command.targetName);
        fs::create_directory(target);
        WriteFileBytes(target + "/inside", kOldBytes);
        const TFacts facts = TryWrite(command, temp.Path().string());
        EXPECT_EQ(facts.at("message"), messages::CannotCreateFile(target));
        EXPECT_EQ(facts.at("document"), "as expected");
        EXPECT_EQ(facts.at("folder"), "unchanged");
        EXPECT_TRUE(fs::is_directory(target));
        EXPECT_EQ(ReadFileBytes(target + "/inside"), kOldBytes);
        fs::remove_all(target);
    }
}

TEST(SaveFault, TargetInAReadOnlyFolder) {
    for (const bool existing : {true, false}) {
        for (const TWriteCommand& command : WriteCommands()) {
            SCOPED_TRACE(std::string(command.name) + (existing ? ", over a file" : ", new file"));
            const TTempFolder temp;
            const std::string folder = temp / "read-only";
            fs::create_directory(folder);
            const std::string target = folder + "/" + std::string(command.targetName);
            if (existing) {
                WriteFileBytes(target, kOldBytes);
            }
            const TFacts facts = InChild([&] {
                if (std::string reason = MakeReadOnly(folder); !reason.empty()) {
                    return TFacts{{"skip", reason}};
                }
                return TryWrite(command, folder);
            });
            ForgetSelfBind(folder);
            if (facts.count("skip") != 0) {
                GTEST_SKIP() << "no read-only folder to be had: " << facts.at("skip");
            }
            ExpectFailedWrite(facts, messages::CannotCreateFile(target), existing);
        }
    }
}

TEST(SaveFault, ReadOnlyTargetFile) {
    for (const TWriteCommand& command : WriteCommands()) {
        SCOPED_TRACE(command.name);
        const TTempFolder temp;
        const std::string target = temp / std::string(command.targetName);
        WriteFileBytes(target, kOldBytes);
        const TFacts facts = InChild([&] {
            if (std::string reason = MakeReadOnly(target); !reason.empty()) {
                return TFacts{{"skip", reason}};
            }
            return TryWrite(command, temp.Path().string());
        });
        ForgetSelfBind(target);
        if (facts.count("skip") != 0) {
            GTEST_SKIP() << "no read-only file to be had: " << facts.at("skip");
        }
        ExpectFailedWrite(facts, messages::CannotCreateFile(target), true);
    }
}

constexpr std::size_t kRoomWhenFull = 16 * 1024;

TEST(SaveFault, DiskFillsUpDuringTheSave) {
    for (const TWriteCommand& command : WriteCommands()) {
        SCOPED_TRACE(command.name);
        const TTempFolder temp;
        const std::string folder = temp / "full";
        fs::create_directory(folder);
        const TFacts facts = InChild([&] {
            if (std::string reason = LimitSpace(folder, kRoomWhenFull); !reason.empty()) {
                return TFacts{{"skip", reason}};
            }
            WriteFileBytes(folder + "/" + std::string(command.targetName), kOldBytes);
            TFacts result = TryWrite(command, folder);
            result["mode"] = geteuid() == 0 ? "tmpfs" : "RLIMIT_FSIZE";
            return result;
        });
        ForgetSelfBind(folder);
        if (facts.count("skip") != 0) {
            GTEST_SKIP() << "no small disk to be had: " << facts.at("skip");
        }
        SCOPED_TRACE(facts.at("mode"));
        ExpectFailedWrite(facts, messages::StreamWriteError(), true);
    }
}

// "Save all" on a disk that fills up at one frame: the frames before it are written whole, that
// one and the later ones are not, and no temporary file is left.
struct TFullSaveAll {
    std::string_view name;
    int frames;
    int tooLarge;      // the frame (from 1) that does not fit; the others are 10 x 10
    bool overOldFiles; // pic1.bmp ... picN.bmp hold kOldBytes before
    std::size_t room;  // bytes of the disk
    bool needsTmpfs;   // the fault needs a disk of its own, not a file size limit
};

TEST(SaveFault, SaveAllStopsAtTheFirstFullWriteAndKeepsTheFilesBefore) {
    constexpr std::size_t kPage = 4096; // tmpfs gives each small file one page
    const TFullSaveAll cases[] = {
        {"new files, the second frame too large", 3, 2, false, kRoomWhenFull, false},
        // The old files take all but 4 pages: the replacements are written a few at a time, and
        // pic70 comes after the first group of 64.
        {"over old files on a disk with room for 4 more, pic70 too large", 100, 70, true,
         (100 + 4) * kPage, true},
    };
    for (const TFullSaveAll& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.needsTmpfs && geteuid() != 0) {
            GTEST_SKIP() << "needs root for a small tmpfs";
        }
        const TTempFolder temp;
        const std::string folder = temp / "full";
        fs::create_directory(folder);
        std::vector<TFrameImage> frames;
        for (int i = 1; i <= row.frames; ++i) {
            frames.push_back(i == row.tooLarge ? Noise(115, 115, 4)
                                               : Noise(10, 10, static_cast<std::uint32_t>(5 + i)));
        }
        const TAnimation doc = DocumentOf(frames, "anim.pca");
        const auto pictureFile = [&](int i) { return "pic" + std::to_string(i) + ".bmp"; };
        const TFacts facts = InChild([&] {
            if (std::string reason = LimitSpace(folder, row.room); !reason.empty()) {
                return TFacts{{"skip", reason}};
            }
            for (int i = 1; row.overOldFiles && i <= row.frames; ++i) {
                WriteFileBytes(folder + "/" + pictureFile(i), kOldBytes);
            }
            TFacts result{{"message", "(no error)"}};
            try {
                doc.SaveAllFrames(folder);
            } catch (const Error& error) {
                result["message"] = error.what();
            }
            // n: the frame's BMP, o: the old bytes, -: no file, ?: anything else.
            std::set<std::string> others = Listing(folder);
            for (int i = 1; i <= row.frames; ++i) {
                const std::string path = folder + "/" + pictureFile(i);
                const std::vector<std::uint8_t> bytes =
                    fs::exists(path) ? ReadFileBytes(path) : std::vector<std::uint8_t>{};
                result["files"] += !fs::exists(path)                                 ? '-'
                                   : bytes == picture::WriteBmp(doc.GetFrame(i - 1)) ? 'n'
                                   : bytes == kOldBytes                              ? 'o'
                                                                                     : '?';
                others.erase(pictureFile(i));
            }
            result["others"] = std::to_string(others.size());
            return result;
        });
        ForgetSelfBind(folder);
        if (facts.count("skip") != 0) {
            GTEST_SKIP() << "no small disk to be had: " << facts.at("skip");
        }
        const std::size_t after =
            static_cast<std::size_t>(row.frames) - static_cast<std::size_t>(row.tooLarge) + 1;
        EXPECT_EQ(facts.at("message"), messages::StreamWriteError());
        EXPECT_EQ(facts.at("files"), std::string(static_cast<std::size_t>(row.tooLarge - 1), 'n') +
                                         std::string(after, row.overOldFiles ? 'o' : '-'));
        EXPECT_EQ(facts.at("others"), "0") << "a temporary file was left";
    }
}

// ---------------------------------------------------------------------------------------------
// The commands that read files, tried against a file that is missing, a folder, or one that
// shrinks or disappears between the size query and the read.

struct TReadCommand {
    std::string_view name;
    std::vector<std::uint8_t> file; // what the file holds when the command opens it
    std::function<void(TAnimation&, const std::string& path)> run;
};

const std::vector<TReadCommand>& ReadCommands() {
    static const std::vector<TReadCommand> commands = {
        {"Open", kTwoFrames, [](TAnimation& doc, const std::string& path) { doc.LoadPCA(path); }},
        {"Replace selected", picture::WriteBmp(Noise(7, 5, 6)),
         [](TAnimation& doc, const std::string& path) { doc.ReplaceFrame(1, path); }},
    };
    return commands;
}

// Runs the command on a document loaded before; a failed read must leave all of it unchanged.
void ExpectFailedRead(const TReadCommand& command, const std::string& path,
                      const std::string& message) {
    TAnimation doc = LargeDocument();
    const TDocumentState before = StateOf(doc);
    try {
        command.run(doc, path);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.what(), message);
    }
    EXPECT_TRUE(StateOf(doc) == before) << "the document changed";
}

TEST(LoadFault, FileOrFolderDoesNotExist) {
    const TTempFolder temp;
    for (const TReadCommand& command : ReadCommands()) {
        SCOPED_TRACE(command.name);
        for (const std::string& path : {temp / "missing.pca", temp / "missing/anim.pca"}) {
            SCOPED_TRACE(path);
            ExpectFailedRead(command, path, messages::CannotOpenFile(path));
        }
    }
}

TEST(LoadFault, TargetIsAFolder) {
    const TTempFolder temp;
    for (const TReadCommand& command : ReadCommands()) {
        SCOPED_TRACE(command.name);
        ExpectFailedRead(command, temp.Path().string(),
                         messages::CannotOpenFile(temp.Path().string()));
    }
}

// Arms the read hook on `path`: the first read through any descriptor on it shrinks it to
// `newSize` bytes, or, without a size, removes its name.
class TReadFaultArmed {
public:
    TReadFaultArmed(const std::string& path, std::optional<off_t> newSize) {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0) {
            throw std::runtime_error(ErrnoText("stat " + path));
        }
        gReadFault.device = status.st_dev;
        gReadFault.inode = status.st_ino;
        gReadFault.truncateFd = newSize ? open(path.c_str(), O_WRONLY) : -1;
        gReadFault.newSize = newSize.value_or(0);
        gReadFault.unlinkPath = path;
        gReadFault.fired = false;
        gReadFault.armed = true;
    }
    ~TReadFaultArmed() {
        gReadFault.armed = false;
        if (gReadFault.truncateFd >= 0) {
            close(gReadFault.truncateFd);
        }
        gReadFault.truncateFd = -1;
    }
    bool Fired() const { return gReadFault.fired; }
};

TEST(LoadFault, FileShrinksBetweenSizeQueryAndRead) {
    const TTempFolder temp;
    for (const TReadCommand& command : ReadCommands()) {
        for (const off_t newSize : {off_t{0}, static_cast<off_t>(command.file.size() / 2)}) {
            SCOPED_TRACE(std::string(command.name) + ", shrinks to " + std::to_string(newSize));
            const std::string path = temp / "shrinking";
            WriteFileBytes(path, command.file);
            const TReadFaultArmed fault(path, newSize);
            ExpectFailedRead(command, path, messages::StreamReadError());
            EXPECT_TRUE(fault.Fired()) << "the read never reached the file";
            EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(newSize));
        }
    }
}

TEST(LoadFault, FileDisappearsAfterItWasOpened) {
    // On POSIX the open descriptor keeps the data: the read gets all of it and the load
    // completes, though the name is gone.
    const TTempFolder temp;
    const std::string path = temp / "vanishing.pca";
    WriteFileBytes(path, kTwoFrames);
    TAnimation doc = LargeDocument();
    {
        const TReadFaultArmed fault(path, std::nullopt);
        doc.LoadPCA(path);
        EXPECT_TRUE(fault.Fired());
    }
    EXPECT_FALSE(fs::exists(path));
    TAnimation expected;
    expected.LoadFromBytes(kTwoFrames, path);
    EXPECT_TRUE(StateOf(doc) == StateOf(expected));

    const std::string bmpPath = temp / "vanishing.bmp";
    const TFrameImage picture = Noise(7, 5, 6);
    WriteFileBytes(bmpPath, picture::WriteBmp(picture));
    {
        const TReadFaultArmed fault(bmpPath, std::nullopt);
        doc.ReplaceFrame(0, bmpPath);
        EXPECT_TRUE(fault.Fired());
    }
    EXPECT_EQ(doc.GetFrame(0), picture);
}

// ---------------------------------------------------------------------------------------------
// Bad PCA input. A frame is written as its width, height and one letter per pixel in row order:
// V white (no pixel word reached it), K black, R (240, 0, 0), B (0, 0, 240), G (0, 240, 0),
// a (240, 32, 16), m (16, 0, 16), d (0, 0, 16), e (0, 0, 32).

TRgb Colour(char letter) {
    switch (letter) {
    case 'V':
        return picture::kWhite;
    case 'K':
        return {0, 0, 0};
    case 'R':
        return {240, 0, 0};
    case 'B':
        return {0, 0, 240};
    case 'G':
        return {0, 240, 0};
    case 'a':
        return {240, 32, 16};
    case 'm':
        return {16, 0, 16};
    case 'd':
        return {0, 0, 16};
    case 'e':
        return {0, 0, 32};
    default:
        throw std::invalid_argument("no such colour letter");
    }
}

struct TExpectedFrame {
    int width;
    int height;
    std::string_view pixels;
};

TFrameImage ImageOf(const TExpectedFrame& frame) {
    TFrameImage image(frame.width, frame.height);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        image.SetPixel(static_cast<int>(i % static_cast<std::size_t>(frame.width)),
                       static_cast<int>(i / static_cast<std::size_t>(frame.width)),
                       Colour(frame.pixels[i]));
    }
    return image;
}

// Loads `file` from a buffer of exactly its size, so that a read past its end is a read past a
// heap block (caught in the sanitizer build), and checks the frames; none expected means the
// load must fail as a file without frames does.
void ExpectLoad(const std::vector<std::uint8_t>& file, const std::vector<TExpectedFrame>& frames) {
    TAnimation doc;
    if (frames.empty()) {
        try {
            doc.LoadFromBytes(file, "bad.pca");
            ADD_FAILURE() << "loaded " << doc.FrameCount() << " frames";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), messages::ListIndexOutOfBounds(0));
        }
        EXPECT_EQ(doc.FrameCount(), 0);
        EXPECT_EQ(pca::WalkFrameRecords(file).size(), 0u);
        return;
    }
    doc.LoadFromBytes(file, "bad.pca");
    ASSERT_EQ(doc.FrameCount(), static_cast<int>(frames.size()));
    EXPECT_EQ(pca::WalkFrameRecords(file).size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        const TFrameImage& frame = doc.GetFrame(static_cast<int>(i));
        EXPECT_EQ(frame.Width(), frames[i].width);
        EXPECT_EQ(frame.Height(), frames[i].height);
        EXPECT_EQ(frame, ImageOf(frames[i]));
    }
}

TEST(BadPca, EveryTruncationOfTheTwoFrameFile) {
    struct Case {
        std::size_t shortest;
        std::size_t longest;
        std::string_view name;
        std::vector<TExpectedFrame> frames;
    };
    const Case cases[] = {
        {0, 10, "fewer than 8 header bytes after the magic: no frame", {}},
        {11, 11, "header whole, no data: the frame stays white", {{2, 1, "VV"}}},
        {12, 13, "repeat run whose pixel word is cut off sets nothing", {{2, 1, "VV"}}},
        {14, 21, "first record whole, second header cut off", {{2, 1, "aa"}}},
        {22, 23, "raw pixel word not wholly inside stays white", {{2, 1, "aa"}, {1, 1, "V"}}},
        {24, 24, "the whole file", {{2, 1, "aa"}, {1, 1, "R"}}},
    };
    std::size_t covered = 0;
    for (const Case& c : cases) {
        for (std::size_t length = c.shortest; length <= c.longest; ++length, ++covered) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " bytes");
            const std::vector<std::uint8_t> file(kTwoFrames.begin(),
                                                 kTwoFrames.begin() + static_cast<long>(length));
            ExpectLoad(file, c.frames);
            // Well formed: the magic alone, the first record alone, and the whole file.
            EXPECT_EQ(pca::CheckFile(file).empty(), length == 3 || length == 14 || length == 24);
        }
    }
    EXPECT_EQ(covered, kTwoFrames.size() + 1);
}

TEST(BadPca, SmallDamagedFiles) {
    struct Case {
        std::string_view name;
        std::string_view hex;
        std::vector<TExpectedFrame> frames;
    };
    const Case cases[] = {
        {"data length 0, compressed", "50 43 41 02 01 87 00 00 00 00 00", {{2, 1, "VV"}}},
        {"data length 0, raw, file ends", "50 43 41 02 01 07 00 00 00 00 00", {{2, 1, "VV"}}},
        {"data length 0 then the next record",
         "50 43 41 02 01 87 00 00 00 00 00 01 01 07 00 00 00 00 02 0F F0",
         {{2, 1, "VV"}, {1, 1, "B"}}},
        {"data length 1: the run begun before it is read whole",
         "50 43 41 03 01 87 00 00 00 00 01 03 00 F0",
         {{3, 1, "KKK"}}},
        {"data length 1, only the count byte in the file",
         "50 43 41 03 01 87 00 00 00 00 01 03",
         {{3, 1, "VVV"}}},
        {"data length 65535, file ends after 10 data bytes",
         "50 43 41 04 01 87 00 00 00 FF FF 02 00 F0 01 00 FF FE 01 00 02",
         {{4, 1, "KKRd"}}},
        {"width 0 with a run: no pixel has a place",
         "50 43 41 00 05 87 00 00 00 00 03 05 00 F0",
         {{0, 5, ""}}},
        {"height 0 with a run: every pixel dropped",
         "50 43 41 05 00 87 00 00 00 00 03 05 00 F0",
         {{5, 0, ""}}},
        {"width and height 0, raw", "50 43 41 00 00 07 00 00 00 00 00", {{0, 0, ""}}},
        {"width 255 and height 0, raw, data length 0",
         "50 43 41 FF 00 07 00 00 00 00 00",
         {{255, 0, ""}}},
        // The data ends at the count byte, and so does the file.
        {"count byte 0x00 at the end",
         "50 43 41 04 01 87 00 00 00 00 04 02 00 F0 00",
         {{4, 1, "KKVV"}}},
        {"count byte 0x80 at the end",
         "50 43 41 04 01 87 00 00 00 00 04 02 00 F0 80",
         {{4, 1, "KKVV"}}},
        {"count byte 0x01 at the end",
         "50 43 41 04 01 87 00 00 00 00 04 02 00 F0 01",
         {{4, 1, "KKVV"}}},
        {"count byte 0x7F at the end",
         "50 43 41 04 01 87 00 00 00 00 04 02 00 F0 7F",
         {{4, 1, "KKVV"}}},
        {"count byte 0x81 at the end",
         "50 43 41 04 01 87 00 00 00 00 04 02 00 F0 81",
         {{4, 1, "KKVV"}}},
        {"count byte 0xFF at the end",
         "50 43 41 04 01 87 00 00 00 00 04 02 00 F0 FF",
         {{4, 1, "KKVV"}}},
        {"repeat run with one byte of its word",
         "50 43 41 04 01 87 00 00 00 00 04 02 00 F0 7F 0F",
         {{4, 1, "KKVV"}}},
        {"literal run sets the pixels whose words are whole",
         "50 43 41 04 01 87 00 00 00 00 04 02 00 F0 FD 0F F0 00",
         {{4, 1, "KKBV"}}},
        {"empty runs 0x00 and 0x80 then a literal run",
         "50 43 41 03 01 87 00 00 00 00 07 80 00 FE 01 00 02 00",
         {{3, 1, "deV"}}},
        {"raw data length shorter than 2 x W x H: reads on into the next record",
         "50 43 41 02 01 07 00 00 00 00 02 00 F0 01 01 07 00 00 00 00 02 0F F0",
         {{2, 1, "Km"}, {1, 1, "B"}}},
        {"raw data length longer than 2 x W x H: the next record is where it says",
         "50 43 41 01 01 07 00 00 00 00 04 00 F0 AA BB 01 01 07 00 00 00 00 02 0F F0",
         {{1, 1, "K"}, {1, 1, "B"}}},
        {"raw data length past the end of the file",
         "50 43 41 02 01 07 00 00 00 00 10 00 F0",
         {{2, 1, "KV"}}},
        {"7 bytes after the last record end the walk",
         "50 43 41 01 01 07 00 00 00 00 02 00 F0 01 01 07 00 00 00 00",
         {{1, 1, "K"}}},
        {"only the magic", "50 43 41", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectLoad(Hex(c.hex), c.frames);
    }
}

// A frame header of the given fields, then `data`.
std::vector<std::uint8_t> Record(int width, int height, std::uint8_t flags, std::size_t length,
                                 const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> record = {static_cast<std::uint8_t>(width),
                                        static_cast<std::uint8_t>(height),
                                        flags,
                                        0,
                                        0,
                                        0,
                                        static_cast<std::uint8_t>(length >> 8),
                                        static_cast<std::uint8_t>(length & 0xFF)};
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

std::vector<std::uint8_t> FileOf(const std::vector<std::uint8_t>& record) {
    std::vector<std::uint8_t> file(pca::kMagic.begin(), pca::kMagic.end());
    file.insert(file.end(), record.begin(), record.end());
    return file;
}

std::size_t PixelsOfColour(const TFrameImage& image, TRgb colour) {
    std::size_t count = 0;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            count += image.Pixel(x, y) == colour ? 1u : 0u;
        }
    }
    return count;
}

TEST(BadPca, LargestFrames) {
    // 257 literal runs of 127 black pixels fill a data length of 65535 exactly.
    std::vector<std::uint8_t> literal;
    for (int run = 0; run < 257; ++run) {
        literal.push_back(0x81);
        for (int n = 0; n < 127; ++n) {
            literal.insert(literal.end(), {0x00, 0xF0});
        }
    }
    ASSERT_EQ(literal.size(), 65535u);
    // 512 repeat runs of 127 cover 65,024 pixels; the last run of 127 is cut at 65,025.
    std::vector<std::uint8_t> repeats;
    for (int run = 0; run < 513; ++run) {
        repeats.insert(repeats.end(), {0x7F, 0x0F, 0xF0});
    }
    std::vector<std::uint8_t> rawWhole(2 * 255 * 255, 0x00);
    for (std::size_t i = 1; i < rawWhole.size(); i += 2) {
        rawWhole[i] = 0xFF; // (240, 0, 0)
    }
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
        std::size_t black, blue, red; // pixels of each colour; the rest stay white
    };
    const Case cases[] = {
        {"compressed, data length 65535, file holds all",
         FileOf(Record(255, 255, 0x87, 65535, literal)), 257 * 127, 0, 0},
        {"compressed, data length 65535, file ends 1 byte short",
         FileOf(Record(255, 255, 0x87, 65535, {literal.begin(), literal.end() - 1})), 257 * 127 - 1,
         0, 0},
        {"compressed runs past 255 x 255 are dropped",
         FileOf(Record(255, 255, 0x87, repeats.size(), repeats)), 0, 255 * 255, 0},
        {"raw 255 x 255, data length says 0, the pixels follow",
         FileOf(Record(255, 255, 0x07, 0, rawWhole)), 0, 0, 255 * 255},
        {"raw 255 x 255, file ends after the header", FileOf(Record(255, 255, 0x07, 0, {})), 0, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAnimation doc;
        doc.LoadFromBytes(c.file, "large.pca");
        ASSERT_GE(doc.FrameCount(), 1);
        const TFrameImage& frame = doc.GetFrame(0);
        EXPECT_EQ(frame.Width(), 255);
        EXPECT_EQ(frame.Height(), 255);
        EXPECT_EQ(PixelsOfColour(frame, {0, 0, 0}), c.black);
        EXPECT_EQ(PixelsOfColour(frame, {0, 0, 240}), c.blue);
        EXPECT_EQ(PixelsOfColour(frame, {240, 0, 0}), c.red);
        EXPECT_EQ(PixelsOfColour(frame, picture::kWhite), 255u * 255u - c.black - c.blue - c.red);
        EXPECT_EQ(doc.FrameCount(), static_cast<int>(pca::WalkFrameRecords(c.file).size()));
    }
}

TEST(BadPca, HundredMegabytesOfRandomBytes) {
    constexpr std::size_t kSize = 100u << 20;
    constexpr std::uint64_t kSeed = 20261222;
    std::printf("random file seed: %llu\n", static_cast<unsigned long long>(kSeed));
    // In a child, so that the peak resident size measures this load alone.
    const TFacts facts = InChild([] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long startKb = usage.ru_maxrss;
        std::vector<std::uint8_t> file(kSize);
        std::mt19937_64 random(kSeed);
        for (std::size_t i = 0; i < kSize; i += 8) {
            const std::uint64_t v = random();
            std::memcpy(file.data() + i, &v, 8);
        }
        TAnimation doc;
        doc.LoadFromBytes(file, "random.pca");
        const std::vector<pca::TFrameRecord> records = pca::WalkFrameRecords(file);
        std::size_t frameBytes = 0;
        bool sizesMatch = true;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const TFrameImage& frame = doc.GetFrame(static_cast<int>(i));
            sizesMatch = sizesMatch && frame.Width() == records[i].header.width &&
                         frame.Height() == records[i].header.height;
            frameBytes += frame.PixelCount() * picture::kBytesPerPixel;
        }
        getrusage(RUSAGE_SELF, &usage);
        return TFacts{{"frames", std::to_string(doc.FrameCount())},
                      {"records", std::to_string(records.size())},
                      {"sizes", sizesMatch ? "match" : "differ"},
                      {"growthKb", std::to_string(usage.ru_maxrss - startKb)},
                      {"neededKb", std::to_string((kSize + frameBytes) / 1024)}};
    });
    ASSERT_EQ(facts.count("failure"), 0u) << facts.at("failure");
    EXPECT_EQ(facts.at("frames"), facts.at("records"));
    EXPECT_GT(std::stoul(facts.at("frames")), 1000u); // about 100 MiB / 32 KiB
    EXPECT_EQ(facts.at("sizes"), "match");
    // The file, the frames and room for the sanitizers' shadow memory: no copy per frame.
    const long neededKb = std::stol(facts.at("neededKb"));
    std::printf("peak resident growth %s KiB for %ld KiB of file and frames\n",
                facts.at("growthKb").c_str(), neededKb);
    EXPECT_LE(std::stol(facts.at("growthKb")), 2 * neededKb + 64 * 1024);
}

// ---------------------------------------------------------------------------------------------
// Bad BMP input.

void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, value);
    Put16(bytes, at + 2, value >> 16);
}

struct TBmpFields {
    std::int32_t width = 2;
    std::int32_t height = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t colours = 0;
    std::uint32_t headerSize = 40;
    std::uint32_t pixelOffset = 0; // 0: right after the header and `table`
};

// A BMP file: file header, a 40-byte info header of these fields, `table` (colour table or
// masks) and `pixels`.
std::vector<std::uint8_t> Bmp(const TBmpFields& f, const std::vector<std::uint8_t>& table,
                              const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> file(54, 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 10,
          f.pixelOffset != 0 ? f.pixelOffset : static_cast<std::uint32_t>(54 + table.size()));
    Put32(file, 14, f.headerSize);
    Put32(file, 18, static_cast<std::uint32_t>(f.width));
    Put32(file, 22, static_cast<std::uint32_t>(f.height));
    Put16(file, 26, 1);
    Put16(file, 28, f.bits);
    Put32(file, 30, f.compression);
    Put32(file, 46, f.colours);
    file.insert(file.end(), table.begin(), table.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    Put32(file, 2, static_cast<std::uint32_t>(file.size()));
    return file;
}

// Colour table of black and (255, 0, 0), blue green red and a zero byte each.
const std::vector<std::uint8_t> kTwoColours = {0, 0, 0, 0, 0, 0, 255, 0};

TEST(BadBmp, HeadersAndPixelData) {
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
        std::string_view message; // empty: read, as `width` x `height` of `pixels` (row order)
        int width;
        int height;
        std::vector<TRgb> pixels;
    };
    constexpr TRgb K{0, 0, 0};
    constexpr TRgb R{255, 0, 0};
    const std::string notValid = messages::BitmapImageNotValid();
    const std::string shortFile = messages::StreamReadError();
    const std::string outOfMemory = messages::OutOfMemory();
    const Case cases[] = {
        {"width 2^31 - 1", Bmp({.width = INT32_MAX}, {}, {0, 0, 0, 0}), outOfMemory, 0, 0, {}},
        {"width -1", Bmp({.width = -1}, {}, {0, 0, 0, 0}), notValid, 0, 0, {}},
        {"width -2^31", Bmp({.width = INT32_MIN}, {}, {0, 0, 0, 0}), notValid, 0, 0, {}},
        {"height 2^31 - 1", Bmp({.height = INT32_MAX}, {}, {0, 0, 0, 0}), outOfMemory, 0, 0, {}},
        {"height -2^31 (top row first)",
         Bmp({.height = INT32_MIN}, {}, {0, 0, 0, 0}),
         outOfMemory,
         0,
         0,
         {}},
        {"4096 x 4096 with 8 bytes of pixel data",
         Bmp({.width = 4096, .height = 4096}, {}, {1, 2, 3, 4, 5, 6, 7, 8}),
         shortFile,
         0,
         0,
         {}},
        {"info header size 2^32 - 1",
         Bmp({.headerSize = UINT32_MAX}, {}, {0, 0, 0, 0}),
         shortFile,
         0,
         0,
         {}},
        {"pixel data offset past the end",
         Bmp({.pixelOffset = 0x7FFFFFFF}, {}, {0, 0, 0, 0}),
         shortFile,
         0,
         0,
         {}},
        {"colour count 2^30, larger than the file",
         Bmp({.bits = 8, .colours = 1u << 30}, kTwoColours, {0, 1, 0, 0}),
         shortFile,
         0,
         0,
         {}},
        {"colour count 256, the file holds 2",
         Bmp({.bits = 8, .colours = 256}, kTwoColours, {0, 1, 0, 0}),
         shortFile,
         0,
         0,
         {}},
        {"bit-field masks of zero, 16 bits",
         Bmp({.bits = 16, .compression = 3}, std::vector<std::uint8_t>(12, 0),
             {0xFF, 0xFF, 0xFF, 0xFF}),
         "",
         2,
         1,
         {K, K}},
        {"bit-field masks of zero, 32 bits",
         Bmp({.bits = 32, .compression = 3}, std::vector<std::uint8_t>(12, 0),
             std::vector<std::uint8_t>(8, 0xFF)),
         "",
         2,
         1,
         {K, K}},
        {"RLE8 repeat run past the right edge",
         Bmp({.width = 2, .height = 2, .bits = 8, .compression = 1, .colours = 2}, kTwoColours,
             {5, 1, 0, 0, 0, 1}),
         "",
         2,
         2,
         {K, K, R, R}},
        {"RLE8 delta past the top row",
         Bmp({.width = 2, .height = 2, .bits = 8, .compression = 1, .colours = 2}, kTwoColours,
             {1, 1, 0, 2, 0, 9, 2, 1}),
         "",
         2,
         2,
         {K, K, R, K}},
        {"RLE8 end of line past the last row",
         Bmp({.width = 2, .height = 1, .bits = 8, .compression = 1, .colours = 2}, kTwoColours,
             {2, 1, 0, 0, 2, 1, 0, 0, 2, 1}),
         "",
         2,
         1,
         {R, R}},
        {"RLE8 absolute run cut off by the end of the file",
         Bmp({.width = 4, .height = 1, .bits = 8, .compression = 1, .colours = 2}, kTwoColours,
             {0, 4, 1, 1}),
         "",
         4,
         1,
         {R, R, K, K}},
        {"RLE8 without end of bitmap, cut inside a pair",
         Bmp({.width = 4, .height = 1, .bits = 8, .compression = 1, .colours = 2}, kTwoColours,
             {3, 1, 2}),
         "",
         4,
         1,
         {R, R, R, K}},
        {"RLE4 repeat run past the right edge",
         Bmp({.width = 3, .height = 1, .bits = 4, .compression = 2, .colours = 2}, kTwoColours,
             {9, 0x11, 0, 1}),
         "",
         3,
         1,
         {R, R, R}},
        {"RLE with top row first",
         Bmp({.width = 2, .height = -1, .bits = 8, .compression = 1, .colours = 2}, kTwoColours,
             {2, 1, 0, 1}),
         notValid,
         0,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gLargestAllocation = 0;
        gTrackAllocations = true;
        std::optional<TFrameImage> image;
        std::string message;
        try {
            image = picture::ReadBmp(c.file);
        } catch (const Error& error) {
            message = error.what();
        }
        gTrackAllocations = false;
        // Every picture here is tiny and every refusal comes before the pixels are allocated.
        EXPECT_LE(gLargestAllocation.load(), 64u * 1024u);
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message);
            continue;
        }
        ASSERT_TRUE(image.has_value()) << message;
        ASSERT_EQ(image->Width(), c.width);
        ASSERT_EQ(image->Height(), c.height);
        for (std::size_t i = 0; i < c.pixels.size(); ++i) {
            const int x = static_cast<int>(i % static_cast<std::size_t>(c.width));
            const int y = static_cast<int>(i / static_cast<std::size_t>(c.width));
            const TRgb got = image->Pixel(x, y);
            EXPECT_TRUE(got == c.pixels[i]) << "pixel (" << x << ", " << y << ") is " << +got.r
                                            << ", " << +got.g << ", " << +got.b;
        }
    }
}

} // namespace
} // namespace morvane
