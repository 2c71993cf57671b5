// End-to-end tests of morvane-cli: the built program run on real files in a temporary folder.
#include "ClipFiles.h"
#include "PictureFiles.h"
#include "TestBytes.h"

#include "common/Messages.h"
#include "document/Animation.h"
#include "image/AnimationOptions.h"
#include "image/Bmp.h"
#include "image/FrameImage.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameHeader.h"
#include "pca/FrameRecords.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace morvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A compressed 2 x 1 frame of (240, 32, 16) twice, then a raw 1 x 1 frame of (240, 0, 0).
const Bytes kTwoFrames =
    test::Hex("50 43 41  02 01 87 00 00 00 00 03  02 21 0F  01 01 07 00 00 00 00 02  00 0F");
// The same frames as the writer stores them: the raw frame's unused bits come back as 0xF.
const Bytes kTwoFramesCompressed =
    test::Hex("50 43 41  02 01 87 00 00 00 00 03  02 21 FF  01 01 87 00 00 00 00 03  FF 00 FF");
// Raw data takes two bytes a pixel, so the 2 x 1 frame needs 4 bytes and the 1 x 1 frame 2. The
// low byte comes first: (240, 32, 16) keeps the top four bits of each channel, F, 2 and 1, and is
// stored as 21 FF, the upper F being the unused bits. In the compressed form above, the same first
// frame is a count of 02 and one colour, 3 bytes.
const Bytes kTwoFramesRaw =
    test::Hex("50 43 41  02 01 07 00 00 00 00 04  21 FF 21 FF  01 01 07 00 00 00 00 02  00 FF");

// What one run of the program left behind. The streams are kept apart because the tests check that
// reports go to stdout and complaints to stderr, and often that the other one stayed empty.
struct TRunResult {
    int status = -1; // the exit status; -1 when the program died of a signal
    std::string out;
    std::string err;
};

// Runs morvane-cli with `arguments` in `folder`, no shell in between, capturing both streams.
TRunResult RunCli(const std::vector<std::string>& arguments, const std::string& folder) {
    // The program's path becomes argv[0], and execv below uses the same string as the file to run.
    // The child changes folder first, so a relative path here would be looked up from the test's
    // folder.
    std::vector<std::string> words{MORVANE_CLI_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The array holds pointers into the strings of `words`, so `words` must not grow or be
    // destroyed between here and the exec. The loop takes references for the same reason: pointers
    // into copies would dangle.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    // Close-on-exec makes the four original descriptors vanish when the program starts. The copies
    // that dup2 makes on 1 and 2 do not inherit the flag, so the program keeps just its stdout and
    // stderr and holds no stray pipe end.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The folder is changed in the child alone, so the test process keeps its own and must use
        // full paths. _exit is used instead of exit so that the forked copy does not run the test
        // program's exit handlers or flush its buffers a second time. The statuses 126 and 127
        // differ from the 0, 1 and 2 the tests expect, so a failed start cannot pass for a result.
        if (chdir(folder.c_str()) != 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0) {
            _exit(126);
        }
        // execv returns only when the program could not be started, so reaching the next line is
        // itself the failure.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must give up its copies of the write ends. While one is open, read never reports
    // the end of the stream, and the loop below would wait for ever after the program has exited.
    close(outPipe[1]);
    close(errPipe[1]);
    TRunResult result;
    // Read both pipes as they fill, so a chatty stream cannot block the other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // Runs parallel to `fds`: what arrives on pipe i is appended to sink i.
    std::string* sinks[2] = {&result.out, &result.err};
    // Counts the pipes that have not yet reached their end. The loop stops at 0, when both streams
    // are complete.
    int open = 2;
    while (open > 0) {
        // There is no time limit, so a program that hangs hangs the test too. A signal that
        // interrupts the wait is no error, and the wait simply starts again.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll ignores an entry whose descriptor is negative, which is how a finished pipe
            // stays in the array without being read again. The test on `revents` is for any event
            // and not just for data, because a closed pipe may report only a hang-up, and the read
            // that follows is what discovers the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            // One read takes at most 4096 bytes. Longer output is collected over several rounds,
            // since poll reports the pipe again while anything is left in it. A result of 0 is the
            // end of the stream, and an error is treated the same way.
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Waiting comes after the pipes are drained. In the other order, a program writing more than a
    // pipe holds would block on its write while the test blocked here.
    waitpid(pid, &status, 0);
    // The exit status has a meaning only after a normal exit. Death by a signal becomes -1, which
    // no program can return as its status, so a crash fails each comparison with 0, 1 or 2.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The pca layer's encoder writes the records, so inputs are real files of any size.
Bytes MakePca(const std::vector<std::pair<picture::TFrameImage, bool>>& frames) {
    // The file starts with the magic alone, so an empty list of frames gives a file without
    // records.
    Bytes file(pca::kMagic.begin(), pca::kMagic.end());
    for (const auto& [image, compress] : frames) {
        const std::size_t headerOffset = file.size();
        // Room for the header is made first and filled in last, because the header with its data
        // length is known only once EncodeFrame has put the data behind it. The first record's
        // header begins right after the 3 magic bytes, at offset 3.
        file.resize(headerOffset + pca::kHeaderSize);
        const pca::TFrameHeader header = pca::EncodeFrame(image, compress, file);
        // The span is taken only now, since the encoder may have grown the vector and moved its
        // storage. A span made before the call could point at freed memory. The offset stays valid
        // whatever happens to the storage.
        pca::StoreFrameHeader(header,
                              std::span(file).subspan(headerOffset).first<pca::kHeaderSize>());
    }
    return file;
}

// A picture with repeat and literal runs, in colours that survive the 4-bit channels.
picture::TFrameImage Pattern(int width, int height, int seed) {
    picture::TFrameImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Dividing by 3 gives stretches of three equal pixels, and `y * seed` shifts the
            // colours from row to row. With seed 1, the pixel at x = 4, y = 2 has v = (1 + 2) % 16
            // = 3 and the colour (48, 16, 192). The channels are multiples of 16, so cutting them
            // to four bits loses nothing. The seed must be from 0 to 15, or its channel would
            // wrap.
            const int v = (x / 3 + y * seed) % 16;
            image.SetPixel(x, y,
                           {static_cast<std::uint8_t>(v * 16), static_cast<std::uint8_t>(seed * 16),
                            static_cast<std::uint8_t>((15 - v) * 16)});
        }
    }
    return image;
}

// The frames of the mixed file: different sizes, raw and compressed records.
const std::vector<std::pair<picture::TFrameImage, bool>>& MixedFrames() {
    // Built once on first use and then shared by reference. Several tests rely on its shape:
    // exactly three frames, the first one 48 x 40, and the second raw with 13 * 10 * 2 = 260 bytes
    // of data. Changing the list means changing the numbers in those tests.
    static const std::vector<std::pair<picture::TFrameImage, bool>> frames{
        {Pattern(48, 40, 1), true}, {Pattern(13, 10, 5), false}, {Pattern(1, 1, 2), true}};
    return frames;
}

// --- A small JSON reader: enough to see that info --json has the right structure. ---

struct TJson;
using TJsonObject = std::map<std::string, TJson>;
using TJsonArray = std::vector<TJson>;
// Null is the first alternative, so a default-made TJson holds null; Member depends on that for
// its stand-by value. Numbers are kept as double, which is exact for whole numbers up to 2 to the
// power of 53, far above the sizes and offsets compared here.
struct TJson {
    std::variant<std::nullptr_t, bool, double, std::string, TJsonArray, TJsonObject> value;
};

// A recursive descent reader. ReadValue looks at one character to choose the kind of value and
// calls itself for nested ones, while all methods advance the same position. A failure travels up
// as nullopt and leaves the position where it was, so a reader serves for one ReadDocument call.
// The text is only viewed and must live as long as the reader, but the values returned own their
// strings.
class TJsonReader {
public:
    explicit TJsonReader(std::string_view text) : FText(text) {}

    // The whole text as one value; nullopt when it is not valid JSON.
    std::optional<TJson> ReadDocument() {
        // One value followed by white space is accepted, so a final newline does no harm. Anything
        // else after the value means the position is short of the end, and the whole text is
        // refused: `{} x` gives nullopt although `{}` alone is valid.
        std::optional<TJson> value = ReadValue();
        SkipSpace();
        if (!value || FPos != FText.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    // Skips just the four characters that JSON counts as white space. Other control bytes stay in
    // place and make the next step fail.
    void SkipSpace() {
        while (FPos < FText.size() &&
               std::string_view(" \t\r\n").find(FText[FPos]) != std::string_view::npos) {
            ++FPos;
        }
    }
    // Skips white space first, then consumes the character only if it matches. A mismatch leaves
    // it in place, so a caller can try a comma and, when that fails, a closing bracket.
    bool Eat(char c) {
        SkipSpace();
        if (FPos < FText.size() && FText[FPos] == c) {
            ++FPos;
            return true;
        }
        return false;
    }
    // Skips no white space itself, because ReadValue has already done so. Near the end of the text
    // substr gives a shorter piece, which cannot equal the word. Letters stuck to the word, as in
    // `truex`, are left for the caller, which finds neither a comma nor a bracket there.
    bool EatWord(std::string_view word) {
        if (FText.substr(FPos, word.size()) == word) {
            FPos += word.size();
            return true;
        }
        return false;
    }
    // Copies the text between two quotes with its escapes resolved. White space before the opening
    // quote is allowed, which lets object keys stand on lines of their own. The closing quote is
    // the only successful way out of the loop.
    std::optional<std::string> ReadString() {
        if (!Eat('"')) {
            return std::nullopt;
        }
        std::string result;
        while (FPos < FText.size()) {
            const char c = FText[FPos++];
            if (c == '"') {
                return result;
            }
            // JSON demands that control characters are escaped, so a raw newline from a file name
            // makes the string invalid. The cast matters: with a signed char, the bytes of a UTF-8
            // sequence are negative and would be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                return std::nullopt;
            }
            if (c != '\\') {
                result += c;
                continue;
            }
            // A backslash as the very last byte has nothing to escape.
            if (FPos >= FText.size()) {
                return std::nullopt;
            }
            const char e = FText[FPos++];
            // The two strings run parallel: the letter at position k of the first stands for the
            // character at position k of the second. For `\n`, the letter n is at position 5, and
            // position 5 of the second string holds the newline. A new escape must be added to
            // both at the same place.
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meaning = "\"\\/\b\f\n\r\t";
            if (const std::size_t k = simple.find(e); k != std::string_view::npos) {
                result += meaning[k];
            } else if (e == 'u' && FPos + 4 <= FText.size()) {
                const unsigned code = static_cast<unsigned>(
                    std::stoul(std::string(FText.substr(FPos, 4)), nullptr, 16));
                FPos += 4;
                // Basic-plane code points only; the CLI writes no surrogate pairs.
                if (code < 0x80) {
                    // Code points below 0x80 are one byte in UTF-8 and equal to their number.
                    result += static_cast<char>(code);
                } else if (code < 0x800) {
                    // Up to 0x7FF the code point is split into 5 and 6 bits. For example 0xE9
                    // gives C3 A9.
                    result += static_cast<char>(0xC0 | (code >> 6));
                    result += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    // The remaining ones are split into 4, 6 and 6 bits. The replacement character
                    // 0xFFFD gives EF BF BD, the very bytes that the file name test expects for
                    // each broken input byte.
                    result += static_cast<char>(0xE0 | (code >> 12));
                    result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    result += static_cast<char>(0x80 | (code & 0x3F));
                }
            } else {
                return std::nullopt;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }
    // The first character after white space decides the kind of value, and each branch consumes
    // exactly its own value, leaving the position just behind it. Nested objects and arrays come
    // back here, one level of the call stack for each level of nesting.
    std::optional<TJson> ReadValue() {
        SkipSpace();
        if (FPos >= FText.size()) {
            return std::nullopt;
        }
        const char c = FText[FPos];
        if (c == '"') {
            std::optional<std::string> s = ReadString();
            return s ? std::optional<TJson>(TJson{*s}) : std::nullopt;
        }
        if (c == '{') {
            ++FPos;
            TJsonObject object;
            // The empty object is handled before the loop, because the loop insists on a key. This
            // is also what refuses a comma before the closing brace: after a comma the loop wants
            // another key and finds `}`.
            if (Eat('}')) {
                return TJson{object};
            }
            do {
                std::optional<std::string> key = ReadString();
                if (!key || !Eat(':')) {
                    return std::nullopt;
                }
                std::optional<TJson> item = ReadValue();
                // A repeated key is refused. The map would otherwise keep only one of the two, and
                // a test could not notice that the program had written a member twice.
                if (!item || object.count(*key) != 0) {
                    return std::nullopt;
                }
                object.emplace(*key, std::move(*item));
            } while (Eat(','));
            return Eat('}') ? std::optional<TJson>(TJson{object}) : std::nullopt;
        }
        if (c == '[') {
            ++FPos;
            TJsonArray array;
            // As with objects, only an array that is empty from the start may close without a
            // value, so `[1,]` fails when ReadValue meets the bracket.
            if (Eat(']')) {
                return TJson{array};
            }
            do {
                std::optional<TJson> item = ReadValue();
                if (!item) {
                    return std::nullopt;
                }
                array.push_back(std::move(*item));
            } while (Eat(','));
            return Eat(']') ? std::optional<TJson>(TJson{array}) : std::nullopt;
        }
        // The words are tried before numbers. None of them begins with a character from the number
        // set below, so the order loses nothing.
        if (EatWord("true")) {
            return TJson{true};
        }
        if (EatWord("false")) {
            return TJson{false};
        }
        if (EatWord("null")) {
            return TJson{nullptr};
        }
        // Takes the longest stretch of characters that can occur in a number and lets stod convert
        // it: `12.5e3` gives 12500. An empty stretch means that the character starts no JSON value
        // at all.
        const std::size_t start = FPos;
        while (FPos < FText.size() &&
               std::string_view("-+.eE0123456789").find(FText[FPos]) != std::string_view::npos) {
            ++FPos;
        }
        if (FPos == start) {
            return std::nullopt;
        }
        return TJson{std::stod(std::string(FText.substr(start, FPos - start)))};
    }

    // A view of the caller's text, not a copy.
    std::string_view FText;
    // Index of the next unread byte. It never exceeds the length of the text, which the substr
    // calls need, as they throw for a start beyond the end.
    std::size_t FPos = 0;
};

// Each of these fails the test (and gives an empty value) when the member is absent or of
// another type.
const TJson& Member(const TJson& object, const std::string& key) {
    // Static, because the function returns a reference and the value must outlive the call. It
    // holds null, so a helper that looks for a number, string or array in it finds none.
    static const TJson kMissing;
    // Asking for the object by pointer gives null when the value is of another kind, so a wrong
    // structure is reported as a failed test and not thrown as an exception. The reference
    // returned at the end points into `object` and is valid only as long as that is.
    const auto* members = std::get_if<TJsonObject>(&object.value);
    if (members == nullptr || members->count(key) == 0) {
        ADD_FAILURE() << "no member " << key;
        return kMissing;
    }
    return members->at(key);
}
// An absent member is reported twice, once by Member and once here, since its stand-by value is no
// number. The -1 returned then matches none of the sizes, offsets and counts that the tests
// compare with.
double NumberOf(const TJson& object, const std::string& key) {
    const auto* v = std::get_if<double>(&Member(object, key).value);
    EXPECT_NE(v, nullptr) << key << " is not a number";
    return v != nullptr ? *v : -1;
}
// Returns false after a failure. A test that expects false would accept that value, but the
// failure has been recorded by then and the test still fails.
bool BoolOf(const TJson& object, const std::string& key) {
    const auto* v = std::get_if<bool>(&Member(object, key).value);
    EXPECT_NE(v, nullptr) << key << " is not true or false";
    return v != nullptr && *v;
}
std::string StringOf(const TJson& object, const std::string& key) {
    const auto* v = std::get_if<std::string>(&Member(object, key).value);
    EXPECT_NE(v, nullptr) << key << " is not a string";
    return v != nullptr ? *v : std::string();
}
// Returns a copy, so the result may be kept after the document it came from is gone.
TJsonArray ArrayOf(const TJson& object, const std::string& key) {
    const auto* v = std::get_if<TJsonArray>(&Member(object, key).value);
    EXPECT_NE(v, nullptr) << key << " is not an array";
    return v != nullptr ? *v : TJsonArray();
}

// --- The fixture: a fresh folder per test, with the files most tests use. ---

class TCliTest : public ::testing::Test {
protected:
    // Makes two sibling folders: the program runs in `work`, and what the tests save for
    // comparison goes to `reference`. Keeping them apart is what lets Snapshot show the program's
    // doing alone.
    void SetUp() override {
        // mkdtemp replaces the six X characters in place with a unique ending, so the path must be
        // a modifiable string, and it names the real folder only after the call. When the call
        // fails, the assertion ends SetUp and the test body is not run.
        std::string pattern = (fs::temp_directory_path() / "morvane-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        FRoot = pattern;
        FDir = FRoot + "/work";
        fs::create_directory(FDir);
        fs::create_directory(FRoot + "/reference");
    }
    // Removes both folders. Symbolic links made by a test are removed as links and not followed.
    void TearDown() override { fs::remove_all(FRoot); }

    // A path inside the folder the program runs in.
    std::string Path(const std::string& name) const { return FDir + "/" + name; }
    // `name` is relative to the working folder and may contain subfolders, just like the names
    // given to the program.
    void Write(const std::string& name, const Bytes& bytes) const {
        test::WriteFileBytes(Path(name), bytes);
    }
    Bytes Read(const std::string& name) const { return test::ReadFileBytes(Path(name)); }
    // The program runs inside the working folder, so tests pass bare names such as `a.pca` and
    // expect the same bare names in its messages.
    TRunResult Run(const std::vector<std::string>& arguments) const {
        return RunCli(arguments, FDir);
    }

    // What the document's SavePCA writes for `animation`, saved outside the working folder.
    Bytes DocumentSave(document::TAnimation& animation, bool compress) const {
        // The same file is used for each call and read back at once, so only the returned bytes
        // last. A test that lists the reference folder must allow for it.
        const std::string path = FRoot + "/reference/expected.pca";
        animation.SavePCA(path, compress);
        return test::ReadFileBytes(path);
    }

    // Stores the picture as a BMP file, which pack and replace then read from disk like a user's
    // own.
    void WriteBmp(const std::string& name, const picture::TFrameImage& image) const {
        Write(name, picture::WriteBmp(image));
    }

    // Every file below the working folder with its bytes, to see that a failure wrote nothing.
    std::map<std::string, Bytes> Snapshot() const {
        std::map<std::string, Bytes> files;
        // Hard links and symbolic links to files are read through, so a write to the file behind
        // them shows up under each of its names. Folders that links point to are not entered.
        for (const auto& entry : fs::recursive_directory_iterator(FDir)) {
            const std::string name = fs::relative(entry.path(), FDir).string();
            // Folders are listed too, with no bytes, so that even a new empty folder makes two
            // snapshots differ.
            files[name] =
                entry.is_regular_file() ? test::ReadFileBytes(entry.path().string()) : Bytes{};
        }
        return files;
    }

    // The unique temporary folder that TearDown deletes.
    std::string FRoot;
    // The working folder inside FRoot, without a separator at its end.
    std::string FDir;
};

// Exit 1, nothing on stdout, exactly `line` on stderr.
void ExpectFailure(const TRunResult& result, const std::string& line) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "morvane-cli: " + line + "\n");
}

// Leaves stdout to the caller, since some commands print a report there and others must print
// nothing.
void ExpectSuccess(const TRunResult& result) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

// --- Usage and help ---

const std::string kReplaceUsage =
    "usage: morvane-cli replace [--raw] [--size WxH] [--fit contain|cover|stretch] "
    "[--scaler smooth|nearest] [--background RRGGBB] [--dither none|ordered|diffusion] "
    "[--max-memory SIZE] IN.pca NUMBER PICTURE OUT.pca";
// This text and the one above are used twice, as the line that follows a usage error and as the
// first line of the command's help, so the two outputs cannot drift apart unnoticed. A new option
// has to be added here as well.
constexpr std::string_view kPackUsage =
    "usage: morvane-cli pack [--raw] [--size WxH] [--fit contain|cover|stretch] "
    "[--scaler smooth|nearest] [--background RRGGBB] [--dither none|ordered|diffusion] "
    "[--fps N] [--start TIME] [--duration TIME] [--max-memory SIZE] OUT.pca PICTURE...";

// Runs command lines that must be refused before any work begins. The folder holds a real `a.pca`
// and `p.bmp`, so a command line accepted by mistake would go on to read them and probably write
// something, which the snapshot at the end would show.
TEST_F(TCliTest, UsageErrorsExitTwoWithReasonAndUsageLine) {
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
        std::string reason;
        std::string usage;
    };
    const std::string general = "usage: morvane-cli COMMAND [OPTIONS] ARGUMENTS";
    const std::string replace = kReplaceUsage;
    const std::string pack(kPackUsage);
    const std::string exportUsage =
        "usage: morvane-cli export [--format bmp|png] [--max-memory SIZE] IN.pca [DIR]";
    const std::string animate = "usage: morvane-cli animate [--fps N] [--scale N] [--loop N] "
                                "[--max-memory SIZE] IN.pca OUT";
    // The reasons follow a pattern. Wrong options and wrong argument counts start with the
    // command's name, while a bad option value starts with the option's name. A leading dash is
    // judged by its place: `--loop -1` takes -1 as the value and complains of its range, but
    // replace's -1 in the place of the frame number is reported as an unknown option.
    const Case cases[] = {
        {"no command", {}, "no command given", general},
        {"unknown command",
         {"convert", "a.pca"},
         "unknown command convert (see morvane-cli --help)",
         general},
        {"option before the command",
         {"--raw", "recode"},
         "unknown option --raw (see morvane-cli --help)",
         general},
        {"help for an unknown command",
         {"help", "convert"},
         "help: unknown command convert",
         "usage: morvane-cli help [COMMAND]"},
        {"help for two commands",
         {"help", "info", "check"},
         "help: expected 0 or 1 arguments, got 2",
         "usage: morvane-cli help [COMMAND]"},
        {"info without a file",
         {"info"},
         "info: expected 1 argument, got 0",
         "usage: morvane-cli info [--json] FILE.pca"},
        {"info with two files",
         {"info", "a.pca", "b.pca"},
         "info: expected 1 argument, got 2",
         "usage: morvane-cli info [--json] FILE.pca"},
        {"info does not take --raw",
         {"info", "--raw", "a.pca"},
         "info: unknown option --raw (see morvane-cli info --help)",
         "usage: morvane-cli info [--json] FILE.pca"},
        {"check does not take --json",
         {"check", "--json", "a.pca"},
         "check: unknown option --json (see morvane-cli check --help)",
         "usage: morvane-cli check FILE.pca"},
        {"recode with one file",
         {"recode", "a.pca"},
         "recode: expected 2 arguments, got 1",
         "usage: morvane-cli recode [--raw] [--max-memory SIZE] IN.pca OUT.pca"},
        {"recode with a short option",
         {"recode", "-r", "a.pca", "b.pca"},
         "recode: unknown option -r (see morvane-cli recode --help)",
         "usage: morvane-cli recode [--raw] [--max-memory SIZE] IN.pca OUT.pca"},
        {"export with three arguments",
         {"export", "a.pca", "d", "e"},
         "export: expected 1 or 2 arguments, got 3",
         exportUsage},
        {"export does not take --raw",
         {"export", "--raw", "a.pca"},
         "export: unknown option --raw (see morvane-cli export --help)",
         exportUsage},
        {"export to an unknown format",
         {"export", "--format", "gif", "a.pca"},
         "--format takes bmp or png, not 'gif'",
         exportUsage},
        {"export with the format in capitals",
         {"export", "--format=PNG", "a.pca"},
         "--format takes bmp or png, not 'PNG'",
         exportUsage},
        {"export with --format last and no value",
         {"export", "a.pca", "--format"},
         "export: option --format needs a value",
         exportUsage},
        {"export does not take --fps",
         {"export", "--fps", "5", "a.pca"},
         "export: unknown option --fps (see morvane-cli export --help)",
         exportUsage},
        {"animate without an output",
         {"animate", "a.pca"},
         "animate: expected 2 arguments, got 1",
         animate},
        {"animate at 0 frames per second",
         {"animate", "--fps", "0", "a.pca", "o.gif"},
         "--fps takes a whole number from 1 to 100, not '0'",
         animate},
        {"animate at 101 frames per second",
         {"animate", "--fps=101", "a.pca", "o.gif"},
         "--fps takes a whole number from 1 to 100, not '101'",
         animate},
        {"animate with a fraction of a frame per second",
         {"animate", "--fps", "2.5", "a.pca", "o.gif"},
         "--fps takes a whole number from 1 to 100, not '2.5'",
         animate},
        {"animate with an empty rate",
         {"animate", "--fps=", "a.pca", "o.gif"},
         "--fps takes a whole number from 1 to 100, not ''",
         animate},
        {"animate at scale 17",
         {"animate", "--scale", "17", "a.pca", "o.gif"},
         "--scale takes a whole number from 1 to 16, not '17'",
         animate},
        {"animate at scale 0",
         {"animate", "--scale", "0", "a.pca", "o.gif"},
         "--scale takes a whole number from 1 to 16, not '0'",
         animate},
        {"animate with a negative loop count",
         {"animate", "--loop", "-1", "a.pca", "o.gif"},
         "--loop takes a whole number from 0 to 65535, not '-1'",
         animate},
        {"animate with a loop count beyond a GIF's",
         {"animate", "--loop", "65536", "a.pca", "o.gif"},
         "--loop takes a whole number from 0 to 65535, not '65536'",
         animate},
        {"animate with --fps last and no value",
         {"animate", "a.pca", "o.gif", "--fps"},
         "animate: option --fps needs a value",
         animate},
        {"animate does not take --raw",
         {"animate", "--raw", "a.pca", "o.gif"},
         "animate: unknown option --raw (see morvane-cli animate --help)",
         animate},
        {"replace with three arguments",
         {"replace", "a.pca", "1", "p.bmp"},
         "replace: expected 4 arguments, got 3",
         replace},
        {"replace with a word for the number",
         {"replace", "a.pca", "one", "p.bmp", "o.pca"},
         "bad frame number 'one'",
         replace},
        {"replace with a trailing letter",
         {"replace", "a.pca", "1x", "p.bmp", "o.pca"},
         "bad frame number '1x'",
         replace},
        {"replace with a fraction",
         {"replace", "a.pca", "1.5", "p.bmp", "o.pca"},
         "bad frame number '1.5'",
         replace},
        {"replace with a plus sign",
         {"replace", "a.pca", "+1", "p.bmp", "o.pca"},
         "bad frame number '+1'",
         replace},
        {"replace with an empty number",
         {"replace", "a.pca", "", "p.bmp", "o.pca"},
         "bad frame number ''",
         replace},
        {"replace with a number beyond int",
         {"replace", "a.pca", "99999999999", "p.bmp", "o.pca"},
         "bad frame number '99999999999'",
         replace},
        {"replace with a negative number",
         {"replace", "a.pca", "-1", "p.bmp", "o.pca"},
         "replace: unknown option -1 (see morvane-cli replace --help)",
         replace},
        {"pack without pictures",
         {"pack", "o.pca"},
         "pack: expected at least 2 arguments, got 1",
         pack},
        {"pack with an unknown long option",
         {"pack", "--compress", "o.pca", "p.bmp"},
         "pack: unknown option --compress (see morvane-cli pack --help)",
         pack},
        {"pack with a size over 255",
         {"pack", "--size", "256x10", "o.pca", "p.bmp"},
         "--size takes WxH, each from 1 to 255, not '256x10'",
         pack},
        {"pack with a width of 0",
         {"pack", "--size", "0x10", "o.pca", "p.bmp"},
         "--size takes WxH, each from 1 to 255, not '0x10'",
         pack},
        {"pack with a height of 0",
         {"pack", "--size=10x0", "o.pca", "p.bmp"},
         "--size takes WxH, each from 1 to 255, not '10x0'",
         pack},
        {"pack with a size of one number",
         {"pack", "--size", "80", "o.pca", "p.bmp"},
         "--size takes WxH, each from 1 to 255, not '80'",
         pack},
        {"pack with an unknown fit",
         {"pack", "--fit", "fill", "o.pca", "p.bmp"},
         "--fit takes contain, cover or stretch, not 'fill'",
         pack},
        {"pack with an unknown scaler",
         {"pack", "--scaler", "cubic", "o.pca", "p.bmp"},
         "--scaler takes smooth or nearest, not 'cubic'",
         pack},
        {"pack with a short background",
         {"pack", "--background", "FFF", "o.pca", "p.bmp"},
         "--background takes six hex digits RRGGBB, not 'FFF'",
         pack},
        {"pack with an unknown dither",
         {"pack", "--dither", "random", "o.pca", "p.bmp"},
         "--dither takes none, ordered or diffusion, not 'random'",
         pack},
        {"pack with fps 0",
         {"pack", "--fps", "0", "o.pca", "p.bmp"},
         "--fps takes a whole number from 1 to 100, not '0'",
         pack},
        {"pack with --size=WxH over 255",
         {"pack", "--size=10x300", "o.pca", "p.bmp"},
         "--size takes WxH, each from 1 to 255, not '10x300'",
         pack},
        {"pack with fps over 100",
         {"pack", "--fps", "101", "o.pca", "p.bmp"},
         "--fps takes a whole number from 1 to 100, not '101'",
         pack},
        {"pack with seconds past a minute's 59",
         {"pack", "--start", "1:75", "o.pca", "p.bmp"},
         "--start takes seconds (2.5) or MM:SS.s (1:02.5), not '1:75'",
         pack},
        {"pack with a start finer than milliseconds",
         {"pack", "--start=2.0005", "o.pca", "p.bmp"},
         "--start takes seconds (2.5) or MM:SS.s (1:02.5), not '2.0005'",
         pack},
        {"pack with a negative start",
         {"pack", "--start", "-1", "o.pca", "p.bmp"},
         "--start takes seconds (2.5) or MM:SS.s (1:02.5), not '-1'",
         pack},
        {"pack with a duration of 0",
         {"pack", "--duration", "0:00.0", "o.pca", "p.bmp"},
         "--duration takes seconds (2.5) or MM:SS.s (1:02.5), more than 0, not '0:00.0'",
         pack},
        {"pack with an option missing its value",
         {"pack", "o.pca", "p.bmp", "--fps"},
         "pack: option --fps needs a value",
         pack},
        {"replace does not take pack's --fps",
         {"replace", "--fps", "5", "a.pca", "1", "p.bmp", "o.pca"},
         "replace: unknown option --fps (see morvane-cli replace --help)",
         kReplaceUsage},
        {"replace with an unknown fit",
         {"replace", "--fit", "fill", "a.pca", "1", "p.bmp", "o.pca"},
         "--fit takes contain, cover or stretch, not 'fill'",
         kReplaceUsage},
        {"picture options belong to pack",
         {"recode", "--size", "10x10", "a.pca", "b.pca"},
         "recode: unknown option --size (see morvane-cli recode --help)",
         "usage: morvane-cli recode [--raw] [--max-memory SIZE] IN.pca OUT.pca"},
    };
    Write("a.pca", kTwoFrames);
    WriteBmp("p.bmp", Pattern(2, 1, 3));
    // Taken after the inputs are written, so it is the state that each refused command must leave
    // untouched.
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRunResult result = Run(c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        // Compares the whole stream: one line with the reason, one with the usage, and nothing
        // more.
        EXPECT_EQ(result.err, "morvane-cli: " + c.reason + "\n" + c.usage + "\n");
    }
    // One comparison after the loop covers all cases, since a file written by any of them would
    // still be there.
    EXPECT_EQ(Snapshot(), before);
}

// Asking for help must do nothing but print. The folder is empty, so the recode case, which names
// an input that does not exist, could not exit with 0 if the job were tried, and the last check
// finds any file or folder that was made.
TEST_F(TCliTest, HelpGoesToStdoutAndExitsZero) {
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
        std::string firstLine;
    };
    const Case cases[] = {
        {"general", {"--help"}, "usage: morvane-cli COMMAND [OPTIONS] ARGUMENTS"},
        {"general, short", {"-h"}, "usage: morvane-cli COMMAND [OPTIONS] ARGUMENTS"},
        {"general, as a command", {"help"}, "usage: morvane-cli COMMAND [OPTIONS] ARGUMENTS"},
        {"one command through help", {"help", "check"}, "usage: morvane-cli check FILE.pca"},
        {"one command, short", {"check", "-h"}, "usage: morvane-cli check FILE.pca"},
        {"info", {"info", "--help"}, "usage: morvane-cli info [--json] FILE.pca"},
        {"check", {"check", "--help"}, "usage: morvane-cli check FILE.pca"},
        {"recode",
         {"recode", "--help"},
         "usage: morvane-cli recode [--raw] [--max-memory SIZE] IN.pca OUT.pca"},
        {"export",
         {"export", "--help"},
         "usage: morvane-cli export [--format bmp|png] [--max-memory SIZE] IN.pca [DIR]"},
        {"animate",
         {"animate", "--help"},
         "usage: morvane-cli animate [--fps N] [--scale N] [--loop N] [--max-memory SIZE] IN.pca "
         "OUT"},
        {"replace", {"replace", "--help"}, kReplaceUsage},
        {"pack", {"pack", "--help"}, std::string(kPackUsage)},
        {"help wins over a bad command line", {"replace", "x", "--bogus", "--help"}, kReplaceUsage},
        {"help does not run the job",
         {"recode", "missing.pca", "out.pca", "--help"},
         "usage: morvane-cli recode [--raw] [--max-memory SIZE] IN.pca OUT.pca"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRunResult result = Run(c.arguments);
        ExpectSuccess(result);
        // Only the first line is fixed here. If the output had no newline, find would give npos
        // and the whole text would be compared.
        EXPECT_EQ(result.out.substr(0, result.out.find('\n')), c.firstLine);
        // The help text must also mention the help option itself.
        EXPECT_NE(result.out.find("--help"), std::string::npos);
    }
    EXPECT_TRUE(Snapshot().empty());
}

// Ties three texts together: the general help, the usage line of each command, and the option list
// below that line. The command list is written out here, so a new command has to be added to it to
// be covered.
TEST_F(TCliTest, GeneralHelpListsEveryCommandWithItsUsage) {
    const TRunResult result = Run({"--help"});
    ExpectSuccess(result);
    const std::string usagePrefix = "usage: morvane-cli ";
    for (const char* command :
         {"info", "check", "recode", "export", "animate", "replace", "pack"}) {
        SCOPED_TRACE(command);
        const std::string help = Run({command, "--help"}).out;
        const std::string usage = help.substr(0, help.find('\n'));
        // An assertion that ends the test, because the next step cuts off the prefix by its
        // length, which is only right when the prefix is really there.
        ASSERT_TRUE(usage.starts_with(usagePrefix + command + " ")) << usage;
        // The general help shows the usage line without its prefix, indented by two spaces and
        // alone on its line. For check that is `  check FILE.pca`. The newlines on both sides keep
        // a longer line from matching.
        EXPECT_NE(result.out.find("\n  " + usage.substr(usagePrefix.size()) + "\n"),
                  std::string::npos);
        // Every option the command's help describes is on its usage line.
        std::istringstream lines(help.substr(help.find("Options:\n")));
        for (std::string line; std::getline(lines, line);) {
            // Option lines are known by two spaces and two dashes, so wrapped description lines
            // with another beginning are passed over. The help option is left out because the
            // usage lines do not show it.
            if (line.starts_with("  --") && !line.starts_with("  --help")) {
                // The option's name runs from column 2 to the next space. A line beginning `
                // --fps N` gives `--fps`, and the usage line must then contain `[--fps`.
                const std::string option = line.substr(2, line.find(' ', 2) - 2);
                EXPECT_NE(usage.find("[" + option), std::string::npos) << option;
            }
        }
    }
}

// A bad memory limit is the user's mistake, said once: exit 2 for the option, 1 for the
// environment variable (read where the document reads it), and the option wins over it.
TEST_F(TCliTest, MemoryLimitMistakesAreReported) {
    struct Case {
        std::string_view name;
        // No value means that the variable is not set for this case, which is not the same as
        // setting it to an empty text.
        std::optional<std::string> variable;
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const std::string notASize =
        "morvane-cli: " + messages::MemoryLimitNotASize("MORVANE_MAX_MEMORY", "junk") + "\n";
    const std::string recodeUsage =
        "usage: morvane-cli recode [--raw] [--max-memory SIZE] IN.pca OUT.pca\n";
    // The variable's mistakes end with 1 and a single line, as failures of the work do. The
    // option's mistakes end with 2 and add the usage line. The last case is a correct limit that
    // is too small, so it ends with 1, and it also fixes the singular `1 byte`.
    const Case cases[] = {
        {"variable not a size", "junk", {"recode", "a.pca", "r.pca"}, 1, notASize},
        {"variable not a size, export", "junk", {"export", "a.pca", "frames"}, 1, notASize},
        {"variable not a size, pack", "junk", {"pack", "r.pca", "p.bmp"}, 1, notASize},
        {"variable of 0",
         "0",
         {"animate", "a.pca", "r.gif"},
         1,
         "morvane-cli: " + messages::MemoryLimitNotASize("MORVANE_MAX_MEMORY", "0") + "\n"},
        {"option of 0",
         std::nullopt,
         {"recode", "--max-memory", "0", "a.pca", "r.pca"},
         2,
         "morvane-cli: --max-memory takes a size above 0 such as 4G, 512M or 1000000, not '0'\n" +
             recodeUsage},
        {"option of 0G",
         std::nullopt,
         {"recode", "--max-memory=0G", "a.pca", "r.pca"},
         2,
         "morvane-cli: --max-memory takes a size above 0 such as 4G, 512M or 1000000, not '0G'\n" +
             recodeUsage},
        {"a limit of 1 byte is one byte",
         std::nullopt,
         {"recode", "--max-memory", "1", "a.pca", "r.pca"},
         1,
         "morvane-cli: The frames of a.pca need 105 bytes of memory, more than the limit of 1 "
         "byte\n"},
    };
    Write("a.pca", kTwoFrames);
    WriteBmp("p.bmp", Pattern(2, 1, 3));
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.variable) {
            // The variable is set in the test process itself, and the program inherits it through
            // fork and execv.
            setenv("MORVANE_MAX_MEMORY", c.variable->c_str(), 1);
        }
        const TRunResult result = Run(c.arguments);
        // Removed right after the run and before any check, so that it cannot reach the next case
        // or another test in the same process.
        unsetenv("MORVANE_MAX_MEMORY");
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
    }
    // Compared before the run below, which is meant to write `r.pca`.
    EXPECT_EQ(Snapshot(), before);
    // The same `junk` that ended the first case with status 1 is harmless when the option gives a
    // limit. Success shows that the option was used in its place.
    setenv("MORVANE_MAX_MEMORY", "junk", 1);
    const TRunResult result = Run({"recode", "--max-memory", "1M", "a.pca", "r.pca"});
    unsetenv("MORVANE_MAX_MEMORY");
    ExpectSuccess(result);
    EXPECT_EQ(Read("r.pca"), kTwoFramesCompressed);
}

// --- Failures: one stderr line, exit 1, nothing written ---

// A two-frame animation of a 300 x 20 canvas.
Bytes WideGif() {
    // Both frames are patches of 2 x 2 pixels, and only the canvas is wider than 255. A refusal
    // that names 300 x 20 therefore comes from the canvas size and not from a patch.
    return test::MakeGif(300, 20, {{240, 0, 0}, {0, 0, 240}},
                         {{0, 0, 2, 2, {0, 1, 1, 0}, {}}, {4, 4, 2, 2, {1, 1, 1, 1}, {}}});
}

// Each case must end with status 1 and one line on stderr, and must leave the folder as it was.
// `old.pca`, `old.gif` and `frames` exist beforehand so that outputs which are already there are
// put to the test as well as new ones.
TEST_F(TCliTest, FailuresPrintOneLineAndWriteNothing) {
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
        std::string message;
    };
    Write("a.pca", kTwoFrames);
    Write("empty.pca", {});
    Write("magic.pca", test::Hex("50 43 41"));
    // One frame record of 0 x 0 pixels.
    Write("hole.pca", test::Hex("50 43 41  00 00 07 00 00 00 00 00"));
    // Outputs that exist before the command runs. Their few bytes need not be valid files; they
    // only have to survive.
    Write("old.gif", test::Hex("47 49 46 38 39 61"));
    Write("old.pca", test::Hex("01 02 03 04"));
    WriteBmp("p.bmp", Pattern(3, 2, 4));
    WriteBmp("wide.bmp", picture::TFrameImage(300, 20));
    // 200 x 200 pixels make 40000 * 2 = 80000 bytes of raw data. Both sides are within 255, so
    // this picture passes the size check and is refused with --raw for its data length alone.
    WriteBmp("big.bmp", picture::TFrameImage(200, 200));
    // Begins with the two bytes of a BMP file and then breaks off, so it fails while being read.
    // `icon.bmp` has another beginning and is refused as not being a bitmap, which is why the two
    // get different messages.
    Write("notbmp.bmp", test::Hex("42 4D 00 01"));
    Write("icon.bmp", test::Hex("00 00 01 00 01 00 10 10 00 00 01 00 20 00"));
    Write("notes.txt", test::Hex("68 65 6C 6C 6F"));
    Write("wide.gif", WideGif());
    // Cut in its only frame: frames before a cut would be kept, as browsers show them.
    const Bytes gif =
        test::MakeGif(30, 20, {{240, 0, 0}, {0, 0, 240}}, {{0, 0, 2, 2, {0, 1, 1, 0}, {}}});
    // Drops the last four bytes, which leaves the file with a GIF beginning but no complete frame.
    Write("cut.gif", Bytes(gif.begin(), gif.end() - 4));
    fs::create_directory(Path("frames"));
    const std::string listIndex0 = messages::ListIndexOutOfBounds(0);
    // Texts taken from `messages` follow a change of wording made there, while those written out
    // here fix the wording itself. The cases that name a folder or file not yet present, such as
    // `new/frames`, rely on the snapshot to show that nothing was made before the input was
    // opened.
    const Case cases[] = {
        {"info of a missing file",
         {"info", "missing.pca"},
         messages::CannotOpenFile("missing.pca")},
        {"info --json of a missing file",
         {"info", "--json", "missing.pca"},
         messages::CannotOpenFile("missing.pca")},
        {"check of a missing file",
         {"check", "missing.pca"},
         messages::CannotOpenFile("missing.pca")},
        {"recode of a missing file",
         {"recode", "missing.pca", "old.pca"},
         messages::CannotOpenFile("missing.pca")},
        {"export of a missing file",
         {"export", "missing.pca", "frames"},
         messages::CannotOpenFile("missing.pca")},
        {"replace in a missing file",
         {"replace", "missing.pca", "1", "p.bmp", "old.pca"},
         messages::CannotOpenFile("missing.pca")},
        {"replace with a missing picture",
         {"replace", "a.pca", "1", "missing.bmp", "old.pca"},
         messages::CannotOpenFile("missing.bmp")},
        {"pack with a missing picture",
         {"pack", "old.pca", "p.bmp", "missing.bmp"},
         messages::CannotOpenFile("missing.bmp")},
        {"info of a folder", {"info", "frames"}, messages::CannotOpenFile("frames")},
        {"recode of an empty file", {"recode", "empty.pca", "old.pca"}, listIndex0},
        {"recode of the magic alone", {"recode", "magic.pca", "old.pca"}, listIndex0},
        {"export of an empty file", {"export", "empty.pca", "frames"}, listIndex0},
        {"replace in an empty file", {"replace", "empty.pca", "1", "p.bmp", "old.pca"}, listIndex0},
        {"recode into a missing folder",
         {"recode", "a.pca", "nowhere/out.pca"},
         messages::CannotCreateFile("nowhere/out.pca")},
        {"export into a folder that is a file",
         {"export", "a.pca", "p.bmp"},
         messages::CannotCreateFolder("p.bmp")},
        {"export of a missing file makes no folder",
         {"export", "missing.pca", "new/frames"},
         messages::CannotOpenFile("missing.pca")},
        {"export as PNG of a frame without pixels",
         {"export", "--format", "png", "hole.pca", "frames"},
         messages::FrameWithoutPixels(1)},
        {"animate of a missing file",
         {"animate", "missing.pca", "o.gif"},
         messages::CannotOpenFile("missing.pca")},
        {"animate to an unknown kind of file",
         {"animate", "a.pca", "o.jpg"},
         messages::UnsupportedAnimationFormat("o.jpg")},
        {"animate into a missing folder",
         {"animate", "a.pca", "nowhere/o.png"},
         messages::CannotCreateFile("nowhere/o.png")},
        {"animate of frames without pixels",
         {"animate", "hole.pca", "o.png"},
         messages::NothingToWrite()},
        {"animate refused over an existing file",
         {"animate", "--loop", "0", "hole.pca", "old.gif"},
         messages::NothingToWrite()},
        {"pack into a missing folder",
         {"pack", "nowhere/out.pca", "p.bmp"},
         messages::CannotCreateFile("nowhere/out.pca")},
        {"replace frame 0",
         {"replace", "a.pca", "0", "p.bmp", "old.pca"},
         "Frame 0 does not exist: a.pca has 2 frames"},
        {"replace the frame after the last",
         {"replace", "a.pca", "3", "p.bmp", "old.pca"},
         "Frame 3 does not exist: a.pca has 2 frames"},
        {"replace with a picture too wide",
         {"replace", "a.pca", "2", "wide.bmp", "old.pca"},
         messages::FrameTooLarge(2, 300, 20)},
        {"replace with a damaged picture",
         {"replace", "a.pca", "1", "notbmp.bmp", "old.pca"},
         messages::StreamReadError()},
        {"replace with an icon",
         {"replace", "a.pca", "1", "icon.bmp", "old.pca"},
         messages::BitmapImageNotValid()},
        {"pack of a frame whose data no header holds says how to fit it",
         {"pack", "--raw", "old.pca", "p.bmp", "big.bmp"},
         messages::PackedFrameDataTooLong(2, 80000)},
        {"pack with a damaged BMP names it",
         {"pack", "old.pca", "p.bmp", "notbmp.bmp"},
         messages::PictureNotReadable("notbmp.bmp", messages::StreamReadError())},
        {"pack with a picture too wide",
         {"pack", "old.pca", "p.bmp", "wide.bmp"},
         messages::PictureTooLargeForFrame("wide.bmp", 300, 20)},
        {"pack with an animation too wide",
         {"pack", "old.pca", "p.bmp", "wide.gif"},
         messages::PictureTooLargeForFrame("wide.gif", 300, 20)},
        {"pack with a file no reader knows",
         {"pack", "--size", "20x20", "old.pca", "p.bmp", "notes.txt"},
         messages::PictureFormatNotRecognised("notes.txt")},
        {"pack with a damaged GIF",
         {"pack", "--size", "20x20", "old.pca", "cut.gif"},
         messages::PictureNotReadable("cut.gif", "Failed to read from given file")},
    };
    // Taken last, when all inputs and old outputs are in place. It is compared after each case, so
    // the case that changed something is the one named in the report.
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFailure(Run(c.arguments), c.message);
        // The existing old.pca stays byte-identical and no file appears.
        EXPECT_EQ(Snapshot(), before);
    }
}

// Frame numbers start at 1, so 2 is the first one past the end of a file with one record. The
// message must say `1 frame` and not `1 frames`.
TEST_F(TCliTest, ReplaceNamesTheFrameCountOfAOneFrameFile) {
    Write("one.pca", test::Hex("50 43 41  01 01 07 00 00 00 00 02  00 0F"));
    WriteBmp("p.bmp", Pattern(1, 1, 1));
    ExpectFailure(Run({"replace", "one.pca", "2", "p.bmp", "out.pca"}),
                  "Frame 2 does not exist: one.pca has 1 frame");
    EXPECT_FALSE(fs::exists(Path("out.pca")));
}

// --- info ---

TEST_F(TCliTest, InfoPrintsAnAlignedTable) {
    // The figures below can be followed by hand. The first record starts after the 3 magic bytes
    // and takes 8 bytes of header and 3 of data, so the second starts at 3 + 8 + 3 = 14. With its
    // 8 + 2 bytes the file ends at 24.
    Write("anim.pca", kTwoFrames);
    const TRunResult result = Run({"info", "anim.pca"});
    ExpectSuccess(result);
    EXPECT_EQ(result.out, "File:       anim.pca\n"
                          "Size:       24 bytes\n"
                          "Frame size: 2 x 1\n"
                          "Frames:     2\n"
                          "\n"
                          "Frame  Offset  Width  Height  Data        Length  Complete\n"
                          "    1       3      2       1  compressed       3  yes\n"
                          "    2      14      1       1  raw              2  yes\n");
}

// The [start, end) of each word of a table line.
std::vector<std::pair<std::size_t, std::size_t>> Cells(const std::string& line) {
    std::vector<std::pair<std::size_t, std::size_t>> cells;
    std::size_t i = 0;
    // Each round finds the next character that is not a space and ends when there is none, so
    // leading and trailing spaces give no cells. For `  1 ab` the result is [2, 3) and [4, 6).
    while ((i = line.find_first_not_of(' ', i)) != std::string::npos) {
        // A word that reaches the end of the line has no space behind it. find then gives npos,
        // the largest value there is, and the minimum turns that into the length of the line.
        const std::size_t end = std::min(line.find(' ', i), line.size());
        cells.emplace_back(i, end);
        i = end;
    }
    return cells;
}

// The table's columns must grow with their contents. The file is built so that offsets reach seven
// digits, one more than the six letters of the title `Offset`, while the first rows still have
// short ones.
TEST_F(TCliTest, InfoTableStaysAlignedWhenAColumnWidens) {
    // 16 records of 65535 bytes push the last offsets past the width of "Offset"; the last
    // record claims 600 bytes it does not have.
    Bytes file = test::Hex("50 43 41");
    for (int i = 0; i < 16; ++i) {
        // A raw record of 0 x 0 pixels that claims 65535 bytes. info lists what the headers say
        // without comparing length and size, so such records serve as plain filler.
        const Bytes header = test::Hex("00 00 07 00 00 00 FF FF");
        file.insert(file.end(), header.begin(), header.end());
        file.resize(file.size() + 65535);
    }
    // Two more records. The filler ends at 3 + 16 * (8 + 65535) = 1048691, where the 1 x 1 record
    // begins, and its 10 bytes put the last one at 1048701. That one has the sizes C8 = 200 and 64
    // = 100 and the length 02 58 = 600, with two data bytes behind it.
    const Bytes tail = test::Hex("01 01 07 00 00 00 00 02  00 0F  C8 64 87 00 00 00 02 58  01 02");
    file.insert(file.end(), tail.begin(), tail.end());
    Write("big.pca", file);
    const TRunResult result = Run({"info", "big.pca"});
    ExpectSuccess(result);
    std::istringstream stream(result.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    // Four summary lines, an empty one and the titles make 6, and the 18 records give one line
    // each. The fixed indexes below rely on this count, so the test stops here if it is wrong.
    ASSERT_EQ(lines.size(), 24u) << result.out;
    EXPECT_EQ(lines[1], "Size:       " + std::to_string(file.size()) + " bytes");
    // The frame size shown is that of the first record. It is 0 x 0 here although later records
    // are larger.
    EXPECT_EQ(lines[2], "Frame size: 0 x 0");
    EXPECT_EQ(lines[3], "Frames:     18");
    const auto titles = Cells(lines[5]);
    ASSERT_EQ(titles.size(), 7u) << lines[5];
    // One entry for each title in order. `Data` and `Complete` hold words and are aligned on the
    // left, and the number columns on the right.
    const bool leftAligned[] = {false, false, false, false, true, false, true};
    for (std::size_t row = 6; row < lines.size(); ++row) {
        SCOPED_TRACE(lines[row]);
        const auto cells = Cells(lines[row]);
        ASSERT_EQ(cells.size(), 7u);
        for (std::size_t c = 0; c < 7; ++c) {
            // A column aligned on the left must begin where its title begins, and one aligned on
            // the right must end where its title ends. The other edge depends on the content and
            // is not compared.
            if (leftAligned[c]) {
                EXPECT_EQ(cells[c].first, titles[c].first);
            } else {
                EXPECT_EQ(cells[c].second, titles[c].second);
            }
        }
    }
    // Row 22 is the record with index 16, the first one with a seven-digit offset. The two full
    // lines also fix the spacing between columns, which the loop does not check.
    EXPECT_EQ(lines[22], "   17  1048691      1       1  raw              2  yes");
    EXPECT_EQ(lines[23], "   18  1048701    200     100  compressed     600  no");
}

TEST_F(TCliTest, InfoJsonHasEveryRecord) {
    Bytes file = MakePca(MixedFrames());
    // A header for 200 x 100 pixels and 600 bytes, followed by only three. The record must still
    // be listed, with its claimed length and marked as incomplete.
    const Bytes cut = test::Hex("C8 64 87 00 00 00 02 58  01 02 03");
    file.insert(file.end(), cut.begin(), cut.end());
    Write("mixed.pca", file);
    const TRunResult result = Run({"info", "--json", "mixed.pca"});
    ExpectSuccess(result);
    const std::optional<TJson> json = TJsonReader(result.out).ReadDocument();
    // Stops the test when the output is not JSON, since the lines below use the value.
    ASSERT_TRUE(json.has_value()) << result.out;
    EXPECT_EQ(StringOf(*json, "file"), "mixed.pca");
    EXPECT_EQ(NumberOf(*json, "size"), static_cast<double>(file.size()));
    EXPECT_EQ(NumberOf(*json, "frame_width"), 48);
    EXPECT_EQ(NumberOf(*json, "frame_height"), 40);
    const TJsonArray frames = ArrayOf(*json, "frames");
    // The same bytes are walked in the test process, and the program's report is compared with the
    // result field by field. The few figures known by hand at the end guard against both sides
    // sharing a mistake.
    const std::vector<pca::TFrameRecord> records = pca::WalkFrameRecords(file);
    ASSERT_EQ(frames.size(), records.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const TJson& frame = frames[i];
        EXPECT_EQ(NumberOf(frame, "number"), static_cast<double>(i + 1));
        EXPECT_EQ(NumberOf(frame, "offset"), static_cast<double>(records[i].offset));
        EXPECT_EQ(NumberOf(frame, "width"), records[i].header.width);
        EXPECT_EQ(NumberOf(frame, "height"), records[i].header.height);
        EXPECT_EQ(BoolOf(frame, "compressed"), records[i].header.Compressed());
        EXPECT_EQ(NumberOf(frame, "length"), static_cast<double>(records[i].header.dataLength));
        // The first three records are whole, and the fourth is the one cut short.
        EXPECT_EQ(BoolOf(frame, "complete"), i < 3);
    }
    // Known by hand: the raw 13 x 10 frame, and the record cut off at the end.
    EXPECT_FALSE(BoolOf(frames[1], "compressed"));
    // 13 * 10 pixels at two bytes each.
    EXPECT_EQ(NumberOf(frames[1], "length"), 260);
    EXPECT_EQ(NumberOf(frames[3], "width"), 200);
    EXPECT_EQ(NumberOf(frames[3], "length"), 600);
}

TEST_F(TCliTest, InfoOfAFileWithoutFrames) {
    struct Case {
        std::string_view name;
        Bytes file;
        std::string_view size;
    };
    // info succeeds even on a file too short for the magic, and reports no frames, whereas check
    // calls such a file a problem. The last case has 4 bytes after the magic, half of an 8-byte
    // header, and these must not count as a record.
    const Case cases[] = {
        {"empty file", {}, "0 bytes"},
        {"one byte", test::Hex("50"), "1 byte"},
        {"magic alone", test::Hex("50 43 41"), "3 bytes"},
        {"header cut short", test::Hex("50 43 41 02 01 87 00"), "7 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("none.pca", c.file);
        const TRunResult json = Run({"info", "--json", "none.pca"});
        ExpectSuccess(json);
        const std::optional<TJson> parsed = TJsonReader(json.out).ReadDocument();
        ASSERT_TRUE(parsed.has_value()) << json.out;
        EXPECT_EQ(NumberOf(*parsed, "size"), static_cast<double>(c.file.size()));
        EXPECT_EQ(NumberOf(*parsed, "frame_width"), 0);
        EXPECT_EQ(NumberOf(*parsed, "frame_height"), 0);
        EXPECT_TRUE(ArrayOf(*parsed, "frames").empty());

        const TRunResult text = Run({"info", "none.pca"});
        ExpectSuccess(text);
        // With no records the output ends after the summary: no empty line and no table titles
        // follow.
        EXPECT_EQ(text.out, "File:       none.pca\nSize:       " + std::string(c.size) +
                                "\nFrame size: 0 x 0\nFrames:     0\n");
    }
}

TEST_F(TCliTest, InfoJsonEscapesTheFileName) {
    struct Case {
        std::string_view name;
        std::string fileName;
        std::string expected; // as a JSON reader gives it back
    };
    // Quotes, backslashes and control characters must come back as they were, and valid UTF-8 must
    // pass unchanged. Each byte that is not part of valid UTF-8 becomes one replacement character,
    // EF BF BD, so the two bytes of the cut sequence give two of them and the three bytes of the
    // surrogate give three.
    const Case cases[] = {
        {"quote and backslash", "say \"hi\" \\ bye.pca", "say \"hi\" \\ bye.pca"},
        {"newline and tab", "two\nlines\t.pca", "two\nlines\t.pca"},
        {"other control byte", "bell\x07.pca", "bell\x07.pca"},
        {"UTF-8 kept as it is", "\xd0\xb2\xd1\x85\xd0\xbe\xd0\xb4 \xe2\x82\xac.pca",
         "\xd0\xb2\xd1\x85\xd0\xbe\xd0\xb4 \xe2\x82\xac.pca"},
        {"Latin-1 byte", "caf\xe9.pca", "caf\xef\xbf\xbd.pca"},
        {"UTF-8 sequence cut off", "cut\xe2\x82.pca", "cut\xef\xbf\xbd\xef\xbf\xbd.pca"},
        {"overlong slash", "over\xc0\xaf.pca", "over\xef\xbf\xbd\xef\xbf\xbd.pca"},
        {"surrogate", "sur\xed\xa0\x80.pca", "sur\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.pca"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The odd name is given to a real file, so the program has to open it by its exact bytes
        // even where the JSON cannot repeat them.
        Write(c.fileName, kTwoFrames);
        const TRunResult result = Run({"info", "--json", c.fileName});
        ExpectSuccess(result);
        const std::optional<TJson> json = TJsonReader(result.out).ReadDocument();
        if (!json) {
            // Records the failure and goes on with the next name, where an assertion would end the
            // test and hide the remaining cases.
            ADD_FAILURE() << "not JSON: " << result.out;
            continue;
        }
        EXPECT_EQ(StringOf(*json, "file"), c.expected);
        EXPECT_EQ(ArrayOf(*json, "frames").size(), 2u);
    }
}

// --- check ---

TEST_F(TCliTest, CheckAcceptsWellFormedFiles) {
    struct Case {
        std::string_view name;
        Bytes file;
        std::string line;
    };
    // A file with the magic alone counts as well formed with 0 frames, though recode refuses the
    // same file. The singular `1 frame` is fixed here too.
    const Case cases[] = {
        {"two frames", kTwoFrames, "f.pca: well formed, 2 frames"},
        {"written by the encoder", MakePca(MixedFrames()), "f.pca: well formed, 3 frames"},
        {"one frame", test::Hex("50 43 41  01 01 07 00 00 00 00 02  00 0F"),
         "f.pca: well formed, 1 frame"},
        {"magic alone", test::Hex("50 43 41"), "f.pca: well formed, 0 frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("f.pca", c.file);
        const TRunResult result = Run({"check", "f.pca"});
        ExpectSuccess(result);
        EXPECT_EQ(result.out, c.line + "\n");
    }
}

// Each file is damaged in one way only, so exactly one problem line is due. Places and names are
// written out by hand, while the wording after them is taken from pca::CheckFile.
TEST_F(TCliTest, CheckNamesFrameAndOffsetOfEachProblem) {
    struct Case {
        std::string_view name;
        Bytes file;
        std::string where; // the start of the one problem line
    };
    // The edits below use the layout of kTwoFrames: header 1 at offset 3, its data at 11, header 2
    // at 14 with the last byte of its length at 21, and its data at 22 and 23.
    Bytes longRaw = kTwoFrames;
    longRaw[21] = 0x03; // frame 2 is raw 1 x 1 but claims 3 bytes
    // Brings the data to the 3 bytes now claimed. Without it the record would also be cut short,
    // and the case would not test the wrong length.
    longRaw.push_back(0x00);
    Bytes shortRun = kTwoFrames;
    shortRun[11] = 0x01; // the repeat run covers 1 of the 2 pixels
    Bytes trailing = kTwoFrames;
    trailing.push_back(0x00);
    Bytes otherMagic = kTwoFrames;
    otherMagic[0] = 'A';
    otherMagic[1] = 'B';
    Bytes noPixels = kTwoFrames;
    const Bytes emptyRecord = test::Hex("05 00 87 00 00 00 00 00"); // 5 x 0, no data
    noPixels.insert(noPixels.end(), emptyRecord.begin(), emptyRecord.end());
    // Problems with a header or a length are reported at the start of the record, offset 14 or 24.
    // Runs that do not cover the frame are reported inside the data, here at 11. A stray byte at
    // the end counts as the start of a further record, hence frame 3, while problems with the
    // magic name no frame.
    const Case cases[] = {
        {"data cut off", Bytes(kTwoFrames.begin(), kTwoFrames.end() - 1),
         "f.pca: frame 2, offset 14: "},
        {"header cut off", Bytes(kTwoFrames.begin(), kTwoFrames.begin() + 20),
         "f.pca: frame 2, offset 14: "},
        {"raw data length wrong", longRaw, "f.pca: frame 2, offset 14: "},
        {"runs cover too few pixels", shortRun, "f.pca: frame 1, offset 11: "},
        {"byte after the last record", trailing, "f.pca: frame 3, offset 24: "},
        {"shorter than the magic", test::Hex("50 43"), "f.pca: offset 0: "},
        {"another magic", otherMagic, "f.pca: offset 0: "},
        {"frame of height 0", noPixels, "f.pca: frame 3, offset 24: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("f.pca", c.file);
        const TRunResult result = Run({"check", "f.pca"});
        EXPECT_EQ(result.status, 1);
        // Problems found are the result that was asked for, so they go to stdout and stderr stays
        // empty, even though the status is 1.
        EXPECT_EQ(result.err, "");
        // Makes sure that there is exactly one problem before the next line reads the first
        // element.
        ASSERT_EQ(pca::CheckFile(c.file).size(), 1u);
        EXPECT_EQ(result.out, c.where + pca::CheckFile(c.file)[0].text + "\n");
    }
}

// Combines two of the damages from the test above. Frame 1 has wrong runs but a correct length, so
// the walk still finds frame 2 and reports it as well.
TEST_F(TCliTest, CheckPrintsOneLinePerProblem) {
    Bytes file = kTwoFrames;
    file[11] = 0x01;
    file[21] = 0x03;
    file.push_back(0x00);
    Write("f.pca", file);
    const TRunResult result = Run({"check", "f.pca"});
    EXPECT_EQ(result.status, 1);
    // Searching backwards from position 0 can match only at the very beginning, so 0 means that
    // the output starts with this text. The next check includes the newline before the text and so
    // wants it at the start of a line.
    EXPECT_EQ(result.out.rfind("f.pca: frame 1, offset 11: ", 0), 0u);
    EXPECT_NE(result.out.find("\nf.pca: frame 2, offset 14: "), std::string::npos);
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2);
}

// --- recode ---

TEST_F(TCliTest, RecodeWritesWhatOpenThenSaveAsWrites) {
    struct Case {
        std::string_view name;
        std::vector<std::string> options;
        bool compress;
        Bytes expected;
    };
    const Case cases[] = {
        {"compressed", {}, true, kTwoFramesCompressed},
        {"raw", {"--raw"}, false, kTwoFramesRaw},
    };
    Write("anim.pca", kTwoFrames);
    Write("mixed.pca", MakePca(MixedFrames()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"recode"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // A copy, so that the options stand before the file names here and behind them in the
        // second command, both built from the same case.
        auto small = arguments;
        small.insert(small.end(), {"anim.pca", "out.pca"});
        TRunResult result = Run(small);
        ExpectSuccess(result);
        EXPECT_EQ(result.out, "");
        // The small file is compared with bytes known by hand. The larger one below is compared
        // with what the document itself saves, since its bytes are too many to write out.
        EXPECT_EQ(Read("out.pca"), c.expected);

        // The option may also follow the file names.
        std::vector<std::string> mixed{"recode", "mixed.pca", "mixed-out.pca"};
        mixed.insert(mixed.end(), c.options.begin(), c.options.end());
        ExpectSuccess(Run(mixed));
        document::TAnimation animation;
        animation.LoadPCA(Path("mixed.pca"));
        EXPECT_EQ(Read("mixed-out.pca"), DocumentSave(animation, c.compress));
    }
}

TEST_F(TCliTest, RecodeReplacesAnExistingFileAndMayOverwriteItsInput) {
    Write("anim.pca", kTwoFrames);
    // The old file has 1000 bytes and the new one 25, so bytes left over from the old file would
    // make the comparison fail.
    Write("out.pca", Bytes(1000, 0xAA));
    ExpectSuccess(Run({"recode", "anim.pca", "out.pca"}));
    EXPECT_EQ(Read("out.pca"), kTwoFramesCompressed);

    // Input and output are the same file. The right result is possible only if the frames were
    // read before the file was emptied for writing.
    ExpectSuccess(Run({"recode", "--raw", "anim.pca", "anim.pca"}));
    EXPECT_EQ(Read("anim.pca"), kTwoFramesRaw);
}

TEST_F(TCliTest, DoubleDashLetsAFileNameBeginWithADash) {
    Write("-anim.pca", kTwoFrames);
    // After the two dashes nothing is taken as an option. Without them `-anim.pca` would be
    // refused like any other unknown option that begins with a dash.
    ExpectSuccess(Run({"recode", "--raw", "--", "-anim.pca", "-out.pca"}));
    EXPECT_EQ(Read("-out.pca"), kTwoFramesRaw);
}

TEST_F(TCliTest, PathsPassThroughUnchanged) {
    struct Case {
        std::string_view name;
        std::string in;
        std::string out;
    };
    // Names are bytes to the program. The second case holds a byte that is not valid UTF-8 by
    // itself, so a name converted to text and back on the way would come out different, and the
    // expected file would not exist.
    const Case cases[] = {
        {"UTF-8 names", "\xd0\xb2\xd1\x85\xd0\xbe\xd0\xb4.pca", "\xe2\x82\xac out.pca"},
        {"names that are not UTF-8", "in\xe9.pca", "out\xe9.pca"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.in, kTwoFrames);
        ExpectSuccess(Run({"recode", c.in, c.out}));
        ASSERT_TRUE(fs::exists(Path(c.out)));
        EXPECT_EQ(Read(c.out), kTwoFramesCompressed);
    }
}

// --- export ---

TEST_F(TCliTest, ExportWritesEveryFrameAsSaveAllDoes) {
    struct Case {
        std::string_view name;
        std::string in;                     // the PCA file, made in the working folder
        std::vector<std::string> arguments; // after "export"
        std::string folder;                 // where pic1.bmp ... must appear
    };
    const Case cases[] = {
        {"folder without trailing separator", "mixed.pca", {"mixed.pca", "frames"}, "frames"},
        {"folder with trailing separator", "mixed.pca", {"mixed.pca", "frames/"}, "frames"},
        {"beside the input in a subfolder", "sub/mixed.pca", {"sub/mixed.pca"}, "sub"},
        {"beside the input in the current folder", "mixed.pca", {"mixed.pca"}, "."},
    };
    // Loaded once from the same bytes that each case writes to disk, so its frames are what every
    // case must export.
    document::TAnimation animation;
    animation.LoadFromBytes(MakePca(MixedFrames()), "mixed.pca");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The working folder is rebuilt for each case. Pictures left by an earlier case could
        // otherwise satisfy the checks of a later one.
        fs::remove_all(FDir);
        fs::create_directories(Path("frames"));
        fs::create_directories(Path("sub"));
        Write(c.in, MakePca(MixedFrames()));
        // An old pic1.bmp is replaced without a question.
        Write(c.folder + "/pic1.bmp", test::Hex("00"));
        std::vector<std::string> arguments{"export"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const TRunResult result = Run(arguments);
        ExpectSuccess(result);
        EXPECT_EQ(result.out, "");
        for (int i = 0; i < animation.FrameCount(); ++i) {
            SCOPED_TRACE(i);
            // Files are numbered from 1 while the document counts frames from 0.
            const std::string name = c.folder + "/pic" + std::to_string(i + 1) + ".bmp";
            ASSERT_TRUE(fs::exists(Path(name)));
            EXPECT_EQ(Read(name), picture::WriteBmp(animation.GetFrame(i)));
        }
        // There are three frames, so a fourth picture would be one too many.
        EXPECT_FALSE(fs::exists(Path(c.folder + "/pic4.bmp")));
    }
}

TEST_F(TCliTest, ExportedFramesReadBackAsTheSameFile) {
    // export then pack is the round trip "Save all", then a new animation of those pictures.
    const Bytes file = MakePca(MixedFrames());
    Write("mixed.pca", file);
    fs::create_directory(Path("frames"));
    ExpectSuccess(Run({"export", "mixed.pca", "frames"}));
    ExpectSuccess(
        Run({"pack", "again.pca", "frames/pic1.bmp", "frames/pic2.bmp", "frames/pic3.bmp"}));
    document::TAnimation animation;
    animation.LoadPCA(Path("mixed.pca"));
    // The result is compared with a compressed save and not with the original file, whose second
    // frame is raw. pack compresses all frames unless told otherwise, so the pictures survive the
    // round trip but the records do not stay the same.
    EXPECT_EQ(Read("again.pca"), DocumentSave(animation, true));
}

TEST_F(TCliTest, ExportAsPngMakesTheFolderAndWritesWhatTheDocumentWrites) {
    Write("mixed.pca", MakePca(MixedFrames()));
    // Neither `new` nor `new/frames` exists yet, so the command has to make both. The second
    // export then goes into the same folder and must leave the PNG files alone.
    ExpectSuccess(Run({"export", "--format", "png", "mixed.pca", "new/frames"}));
    ExpectSuccess(Run({"export", "--format=bmp", "mixed.pca", "new/frames"}));
    document::TAnimation animation;
    animation.LoadPCA(Path("mixed.pca"));
    const std::string reference = FRoot + "/reference";
    animation.SaveAllFrames(reference, picture::TFrameFormat::Png);
    animation.SaveAllFrames(reference, picture::TFrameFormat::Bmp);
    std::map<std::string, Bytes> expected;
    // Takes each file in the reference folder as an expected output. DocumentSave must not be
    // called earlier in this test, because its own file would land here and be counted.
    for (const auto& entry : fs::directory_iterator(reference)) {
        expected["new/frames/" + entry.path().filename().string()] =
            test::ReadFileBytes(entry.path().string());
    }
    // Three frames in two formats. The check keeps an empty or half-filled reference from turning
    // the comparison into a weak one.
    ASSERT_EQ(expected.size(), 6U);
    // Snapshot lists folders with no bytes, so they have to be named here, and so does the input.
    // The final comparison then covers the whole folder and catches files too many as well as
    // files too few.
    expected["new"] = {};
    expected["new/frames"] = {};
    expected["mixed.pca"] = Read("mixed.pca");
    EXPECT_EQ(Snapshot(), expected);
}

TEST_F(TCliTest, AnimateWritesWhatTheDocumentWritesWithTheOptionsGiven) {
    struct Case {
        std::string_view name;
        std::vector<std::string> options;
        picture::TAnimateOptions expected;
        std::string out;
    };
    // Empty options on both sides tie the program's defaults to those of TAnimateOptions. No
    // option names the kind of output; the ending of the file name chooses it, in capitals as
    // well.
    const Case cases[] = {
        {"contact sheet with the defaults", {}, {}, "sheet.png"},
        {"contact sheet, scaled", {"--scale", "3"}, {.Scale = 3}, "big.png"},
        {"GIF with every option",
         {"--fps", "25", "--scale=2", "--loop", "3"},
         {.Fps = 25, .Scale = 2, .Loop = 3},
         "anim.gif"},
        {"WebP at 4x, played once",
         {"--scale", "4", "--loop=1"},
         {.Scale = 4, .Loop = 1},
         "anim.webp"},
        {"the extension in capitals", {}, {}, "ANIM.GIF"},
    };
    Write("mixed.pca", MakePca(MixedFrames()));
    document::TAnimation animation;
    animation.LoadPCA(Path("mixed.pca"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"animate"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"mixed.pca", c.out});
        const TRunResult result = Run(arguments);
        ExpectSuccess(result);
        EXPECT_EQ(result.out, "");
        // The reference keeps the same file name, because SaveAnimation has only the ending to
        // choose the format by.
        const std::string reference = FRoot + "/reference/" + c.out;
        animation.SaveAnimation(reference, c.expected);
        EXPECT_EQ(Read(c.out), test::ReadFileBytes(reference));
    }
}

// --- replace ---

TEST_F(TCliTest, ReplaceWritesWhatReplaceSelectedThenSaveAsWrites) {
    struct Case {
        std::string_view name;
        std::string number;
        bool raw;
        picture::TFrameImage picture;
    };
    // Frame numbers from 1 at both ends of the file, and one with a leading zero that must mean 2.
    // The largest frame is left compressed: raw it would need 255 * 255 * 2 = 130050 bytes, more
    // than the 80000 that the failure test already sees refused.
    const Case cases[] = {
        {"first frame, compressed", "1", false, Pattern(30, 7, 3)},
        {"last frame, raw", "3", true, Pattern(5, 9, 6)},
        {"leading zero", "02", false, Pattern(2, 2, 1)},
        {"largest frame", "2", false, Pattern(255, 255, 7)},
    };
    Write("mixed.pca", MakePca(MixedFrames()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBmp("p.bmp", c.picture);
        std::vector<std::string> arguments{"replace"};
        if (c.raw) {
            arguments.push_back("--raw");
        }
        arguments.insert(arguments.end(), {"mixed.pca", c.number, "p.bmp", "out.pca"});
        const TRunResult result = Run(arguments);
        ExpectSuccess(result);
        EXPECT_EQ(result.out, "");

        document::TAnimation animation;
        animation.LoadPCA(Path("mixed.pca"));
        // Turns the program's number into the document's index, so `02` gives 1.
        const int index = std::stoi(c.number) - 1;
        animation.ReplaceFrame(index, Path("p.bmp"));
        EXPECT_EQ(Read("out.pca"), DocumentSave(animation, !c.raw));
        // The replaced frame is the picture (in 4-bit colours), the others are untouched.
        document::TAnimation written;
        written.LoadPCA(Path("out.pca"));
        ASSERT_EQ(written.FrameCount(), 3);
        // Equality with the original picture holds only because Pattern uses multiples of 16.
        // Other colours would lose their low four bits on the way.
        EXPECT_EQ(written.GetFrame(index), c.picture);
        // Picks a neighbour, going round at the end: after index 2 comes 0. It must still be the
        // frame the file began with.
        const int other = (index + 1) % 3;
        EXPECT_EQ(written.GetFrame(other), MixedFrames()[static_cast<std::size_t>(other)].first);
    }
}

// Giving any picture option makes replace read pictures of other kinds, with the result compared
// to ReplaceFrameWithPicture. Without such an option the command stays with BMP, which the end of
// the test confirms.
TEST_F(TCliTest, ReplaceWithPictureOptionsReadsAnyPictureAsTheWindowDoes) {
    QImage photo(30, 10, QImage::Format_ARGB32);
    // Half-transparent on purpose, so that the background shows in the result, and wider than
    // high, so that fitting it into a square leaves bars.
    photo.fill(qRgba(200, 150, 100, 120));
    Write("photo.png", test::MakeQtPicture(photo, "PNG"));
    Write("two.gif", test::MakeGif(4, 2, {{240, 0, 0}, {0, 0, 240}},
                                   {{0, 0, 4, 2, {0, 1, 0, 1, 1, 0, 1, 0}, {}}}));
    WriteBmp("p.bmp", Pattern(9, 5, 4));
    struct Case {
        std::string_view name;
        std::vector<std::string> options;
        std::string picture;
        picture::TPictureOptions expected;
    };
    using picture::TDither;
    using picture::TFit;
    using picture::TScaler;
    // Options not named in a case must match the defaults of TPictureOptions, since the expected
    // values leave them out. The last case changes several at once, with both spellings,
    // `--size=4x4` and `--fit cover`.
    const Case cases[] = {
        {"PNG fitted into a size", {"--size", "12x12"}, "photo.png", {.Width = 12, .Height = 12}},
        {"GIF at its own size, ordered dither",
         {"--dither", "ordered"},
         "two.gif",
         {.Dither = TDither::Ordered}},
        {"BMP covering a size, nearest, on black",
         {"--size=4x4", "--fit", "cover", "--scaler", "nearest", "--background", "000000"},
         "p.bmp",
         {.Width = 4,
          .Height = 4,
          .Fit = TFit::Cover,
          .Scaler = TScaler::Nearest,
          .Background = 0}},
    };
    Write("mixed.pca", MakePca(MixedFrames()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"replace"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"mixed.pca", "2", c.picture, "out.pca"});
        const TRunResult result = Run(arguments);
        ExpectSuccess(result);
        document::TAnimation animation;
        animation.LoadPCA(Path("mixed.pca"));
        // Index 1 is the frame number 2 given on the command line. The file is loaded afresh for
        // each case, as the command also starts from the untouched input.
        animation.ReplaceFrameWithPicture(1, Path(c.picture), c.expected);
        EXPECT_EQ(Read("out.pca"), DocumentSave(animation, true));
    }
    // Without an option only BMP is read, with the messages of "Replace selected".
    ExpectFailure(Run({"replace", "mixed.pca", "2", "photo.png", "out2.pca"}),
                  messages::BitmapImageNotValid());
    EXPECT_FALSE(fs::exists(Path("out2.pca")));
}

// A user may pass a picture where the PCA file belongs. The program recognises pictures by their
// content, since one case is a PNG with the ending `.pca`, warns once, and then carries on reading
// the bytes as records.
TEST_F(TCliTest, APictureGivenAsThePcaFileIsWarnedOfThenReadAsRecords) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 10));
    struct Case {
        std::string_view name;
        std::string file;
        Bytes bytes;
        std::string kind; // "a GIF", "an ICO"; empty: no warning
    };
    // The last two cases must give no warning: a real PCA file, and bytes that are no PCA file but
    // no picture either.
    const Case cases[] = {
        {"GIF", "pic.gif",
         test::MakeGif(2, 1, {{240, 0, 0}, {0, 0, 240}}, {{0, 0, 2, 1, {0, 1}, {}}}), "a GIF"},
        {"PNG named .pca", "logo.pca", test::MakeQtPicture(image, "PNG"), "a PNG"},
        {"JPEG", "photo.jpg", test::MakeQtPicture(image, "JPG"), "a JPEG"},
        {"ICO", "icon.ico", test::MakeQtPicture(image, "ICO"), "an ICO"},
        {"WebP", "anim.webp",
         test::MakeWebpAnimation({{1, 1, {255, 0, 0, 255}}, {1, 1, {0, 0, 255, 255}}}, {100, 100}),
         "a WebP"},
        {"BMP", "pic.bmp", picture::WriteBmp(Pattern(3, 2, 1)), "a BMP"},
        {"PCA file", "anim.pca", kTwoFrames, ""},
        {"another magic, no picture", "odd.pca", test::Hex("41 42 43"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.file, c.bytes);
        const std::string warning =
            c.kind.empty() ? std::string()
                           : "morvane-cli: " + c.file + " is " + c.kind +
                                 " picture, not a PCA file; to make an animation of it: "
                                 "morvane-cli pack OUT.pca " +
                                 c.file + "\n";
        // check reports the records that the bytes make, as it would without the warning.
        std::string problems;
        // Rebuilds check's output from the problems found in the same bytes. A frame number of 0
        // marks a problem with the file as a whole, and the line then has no `frame` part.
        for (const pca::TProblem& problem : pca::CheckFile(c.bytes)) {
            problems +=
                c.file + ": " +
                (problem.frameNumber > 0 ? "frame " + std::to_string(problem.frameNumber) + ", "
                                         : std::string()) +
                "offset " + std::to_string(problem.offset) + ": " + problem.text + "\n";
        }
        const TRunResult check = Run({"check", c.file});
        EXPECT_EQ(check.err, warning);
        // Of these files only kTwoFrames has no problems, so the count in the good line can be
        // fixed at 2.
        EXPECT_EQ(check.out, problems.empty() ? c.file + ": well formed, 2 frames\n" : problems);
        EXPECT_EQ(check.status, problems.empty() ? 0 : 1);
        // Every command that reads a PCA file warns first; a picture in replace's PICTURE place
        // is no mistake.
        for (const std::vector<std::string>& command :
             std::vector<std::vector<std::string>>{{"info", c.file},
                                                   {"recode", c.file, "o.pca"},
                                                   {"export", c.file, "frames"},
                                                   {"animate", c.file, "o.gif"},
                                                   {"replace", c.file, "1", "p.bmp", "o.pca"}}) {
            SCOPED_TRACE(command.front());
            WriteBmp("p.bmp", Pattern(2, 1, 3));
            // The status is not checked, because whether a picture's bytes can be used as records
            // depends on the bytes and the command. Only the warning matters here.
            const TRunResult result = Run(command);
            // The warning must come first on stderr, and the next check searches behind it to make
            // sure that it is not repeated. For a case without a warning this comparison is
            // between two empty texts, and the search from position 0 does the work.
            EXPECT_EQ(result.err.substr(0, warning.size()), warning);
            EXPECT_EQ(result.err.find(" not a PCA file", warning.size()), std::string::npos);
        }
    }
    // Uses `anim.pca`, `pic.gif` and `p.bmp` as the loop left them, so the GIF and PCA cases above
    // must keep their file names.
    EXPECT_EQ(Run({"replace", "anim.pca", "1", "pic.gif", "o.pca"}).err.find("not a PCA file"),
              std::string::npos);
}

TEST_F(TCliTest, ReplaceRefusingAFrameLeavesTheOutputByteIdentical) {
    Write("anim.pca", kTwoFrames);
    WriteBmp("wide.bmp", picture::TFrameImage(300, 20));
    const Bytes old = kTwoFramesRaw;
    Write("out.pca", old);
    // This message is written out in full to fix its wording, while the failure test above takes
    // the same text from `messages`.
    ExpectFailure(Run({"replace", "anim.pca", "2", "wide.bmp", "out.pca"}),
                  "Frame 2 is 300 x 20 pixels; a PCA frame holds at most 255 x 255");
    EXPECT_EQ(Read("out.pca"), old);
    EXPECT_EQ(Read("anim.pca"), kTwoFrames);
}

TEST_F(TCliTest, ReplaceWithAnEmptyPictureGivesAnEmptyFrame) {
    // A 0-byte BMP file is a 0 x 0 picture, as in the editor.
    Write("anim.pca", kTwoFrames);
    // The document gets the same empty file for comparison, so the test asks only that both treat
    // it alike.
    Write("empty.bmp", {});
    ExpectSuccess(Run({"replace", "anim.pca", "1", "empty.bmp", "out.pca"}));
    document::TAnimation animation;
    animation.LoadPCA(Path("anim.pca"));
    animation.ReplaceFrame(0, Path("empty.bmp"));
    EXPECT_EQ(Read("out.pca"), DocumentSave(animation, true));
}

// --- pack ---

TEST_F(TCliTest, PackWritesANewAnimationOfThePictures) {
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
        std::vector<std::string> pictures;
        bool compress;
    };
    WriteBmp("a.bmp", Pattern(48, 40, 1));
    WriteBmp("b.bmp", Pattern(13, 10, 5));
    WriteBmp("c.bmp", Pattern(1, 1, 2));
    // Order matters and repeats are allowed: a picture named twice must give two frames. The
    // number of records is compared with the number of names for that reason.
    const Case cases[] = {
        {"one picture", {"pack", "out.pca", "a.bmp"}, {"a.bmp"}, true},
        {"three pictures, raw",
         {"pack", "--raw", "out.pca", "a.bmp", "b.bmp", "c.bmp"},
         {"a.bmp", "b.bmp", "c.bmp"},
         false},
        {"order kept, a picture twice",
         {"pack", "out.pca", "c.bmp", "a.bmp", "c.bmp"},
         {"c.bmp", "a.bmp", "c.bmp"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRunResult result = Run(c.arguments);
        ExpectSuccess(result);
        EXPECT_EQ(result.out, "");
        std::vector<std::string> paths;
        for (const std::string& picture : c.pictures) {
            // The test process does not run in the working folder, so the document needs full
            // paths where the program gets bare names.
            paths.push_back(Path(picture));
        }
        document::TAnimation animation = document::TAnimation::FromPictures(paths);
        EXPECT_EQ(Read("out.pca"), DocumentSave(animation, c.compress));
        EXPECT_TRUE(pca::CheckFile(Read("out.pca")).empty());
        EXPECT_EQ(pca::WalkFrameRecords(Read("out.pca")).size(), c.pictures.size());
    }
}

// An OUT that is one of the inputs, or (for pack) any picture, would lose a file: refused, nothing
// written. "pack logo.gif logo2.gif" is OUT.pca forgotten.
TEST_F(TCliTest, AnOutputThatWouldLoseAFileIsRefused) {
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
        std::string message;
    };
    const Bytes gif = test::MakeGif(2, 1, {{240, 0, 0}, {0, 0, 240}}, {{0, 0, 2, 1, {0, 1}, {}}});
    Write("d.gif", gif);
    Write("logo.gif", gif);
    WriteBmp("p.bmp", Pattern(2, 1, 3));
    Write("a.pca", kTwoFrames);
    // A hard link is the same file under a second name, so comparing paths as text would not
    // reveal it. The symbolic link on the next line points to a name relative to its own folder.
    fs::create_hard_link(Path("d.gif"), Path("link.gif"));
    fs::create_symlink("d.gif", Path("to-d.pca"));
    Write("pic1.bmp", kTwoFrames); // a PCA file that its own export would overwrite
    fs::create_directory(Path("out"));
    // The collision is with the second frame's picture. If the program noticed it only on reaching
    // that frame, `pic1.png` would already be there, and the snapshot would show it.
    fs::create_hard_link(Path("a.pca"), Path("out/pic2.png"));
    fs::create_symlink("a.pca", Path("l.gif"));
    fs::create_hard_link(Path("a.pca"), Path("h.webp"));
    // Some messages name the output and the input as they were typed, so `./d.gif` stays
    // `./d.gif`. The two cases refused for being a picture have an output that is not among the
    // inputs, and its content alone gives it away.
    const Case cases[] = {
        {"pack onto its only picture",
         {"pack", "d.gif", "d.gif"},
         messages::OutputIsAnInput("d.gif", "d.gif")},
        {"pack onto a hard link of a picture",
         {"pack", "link.gif", "p.bmp", "d.gif"},
         messages::OutputIsAnInput("link.gif", "d.gif")},
        {"pack onto a symbolic link to a picture",
         {"pack", "to-d.pca", "p.bmp", "./d.gif"},
         messages::OutputIsAnInput("to-d.pca", "./d.gif")},
        {"pack with OUT.pca forgotten",
         {"pack", "logo.gif", "d.gif"},
         messages::OutputIsAPicture("logo.gif")},
        {"pack onto a BMP", {"pack", "p.bmp", "d.gif"}, messages::OutputIsAPicture("p.bmp")},
        {"replace onto its picture",
         {"replace", "a.pca", "1", "p.bmp", "p.bmp"},
         messages::OutputIsAnInput("p.bmp", "p.bmp")},
        {"animate onto a symbolic link to its input",
         {"animate", "a.pca", "l.gif"},
         messages::OutputIsAnInput("l.gif", "a.pca")},
        {"animate onto a hard link of its input",
         {"animate", "a.pca", "h.webp"},
         messages::OutputIsAnInput("h.webp", "a.pca")},
        {"animate onto its input by another path",
         {"animate", "./a.pca", "a.pca"},
         messages::OutputIsAnInput("a.pca", "./a.pca")},
        {"export over its input beside it",
         {"export", "pic1.bmp"},
         messages::OutputIsAnInput("pic1.bmp", "pic1.bmp")},
        {"export onto a hard link of its input in DIR",
         {"export", "--format", "png", "a.pca", "out"},
         messages::OutputIsAnInput("out/pic2.png", "a.pca")},
    };
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFailure(Run(c.arguments), c.message);
        EXPECT_EQ(Snapshot(), before);
    }
    // IN may be OUT, by any name: Open, then Save as over the file itself.
    fs::create_hard_link(Path("a.pca"), Path("b.pca"));
    fs::create_symlink("a.pca", Path("to-a.pca"));
    // The next three commands build on each other. The first puts the new frame into the file that
    // `a.pca` and `b.pca` share, the second rewrites it through the symbolic link, and the third
    // reads it by one name and writes it raw by the other.
    ExpectSuccess(Run({"replace", "a.pca", "1", "p.bmp", "b.pca"}));
    ExpectSuccess(Run({"recode", "a.pca", "to-a.pca"}));
    ExpectSuccess(Run({"recode", "--raw", "b.pca", "a.pca"}));
    document::TAnimation animation;
    animation.LoadPCA(Path("a.pca"));
    animation.ReplaceFrameForSave(0, Path("p.bmp")); // what the replace above made of it
    const Bytes expected = DocumentSave(animation, false);
    EXPECT_EQ(Read("a.pca"), expected);
    // The last command was given `a.pca` as its output. `b.pca` can hold the same raw bytes only
    // if the shared file was written in place, as a new file moved over `a.pca` would have broken
    // the link.
    EXPECT_EQ(Read("b.pca"), expected);
    // The link must still be a link and not have been replaced by a plain file.
    EXPECT_TRUE(fs::is_symlink(Path("to-a.pca")));
}

TEST_F(TCliTest, PackOfTheTwoFramePicturesGivesTheKnownFile) {
    // Pictures of one colour, the same two frames that the constants at the top describe. This
    // ties pack to bytes known by hand and not only to what the document saves.
    WriteBmp("f1.bmp", picture::TFrameImage(2, 1, {240, 32, 16}));
    WriteBmp("f2.bmp", picture::TFrameImage(1, 1, {240, 0, 0}));
    ExpectSuccess(Run({"pack", "out.pca", "f1.bmp", "f2.bmp"}));
    EXPECT_EQ(Read("out.pca"), kTwoFramesCompressed);
    ExpectSuccess(Run({"pack", "--raw", "out.pca", "f1.bmp", "f2.bmp"}));
    EXPECT_EQ(Read("out.pca"), kTwoFramesRaw);
}

TEST_F(TCliTest, PackReadsPicturesAsTheDocumentDoes) {
    // Three frames of 100, 300 and 100 ms, and a photo.
    std::vector<test::TGifFrame> frames;
    for (const int delay : {10, 30, 10}) {
        // The number of frames made so far serves as the colour index, 0, 1 and 2, so each frame
        // is filled with its own colour and a mix-up would show. Each has 8 * 6 = 48 pixels.
        const auto index = static_cast<std::uint8_t>(frames.size());
        frames.push_back({0, 0, 8, 6, std::vector<std::uint8_t>(48, index), {}, 0, -1, delay});
    }
    Write("anim.gif", test::MakeGif(8, 6, {{240, 0, 0}, {0, 240, 0}, {0, 0, 240}}, frames));
    QImage photo(30, 10, QImage::Format_ARGB32);
    photo.fill(qRgba(200, 150, 100, 120));
    Write("photo.png", test::MakeQtPicture(photo, "PNG"));
    Write("clip.mkv", test::EncodeClip({.timesMs = test::EvenTimes(50), .fill = test::FillNumber}));
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
        picture::TPictureOptions options;
        std::vector<std::string> pictures;
        std::size_t frameCount;
        int width; // of every frame; 0: not checked
        int height;
    };
    using picture::TDither;
    using picture::TFit;
    using picture::TScaler;
    // The counts can be worked out. As they are, the GIF's three frames and the photo make 4. At
    // 10 frames a second the GIF's 500 ms give 5, and so does half a second of the clip, whose
    // start `0:01.03` is 1030 ms. Without --background white is expected, and `.5` is a valid way
    // to write 500 ms.
    const Case cases[] = {
        {"an animation and a photo as they are, each its own size",
         {"pack", "out.pca", "anim.gif", "photo.png"},
         {},
         {"anim.gif", "photo.png"},
         4,
         0,
         0},
        {"10 fps, fitted and diffused",
         {"pack", "--size", "4x3", "--fps", "10", "--dither", "diffusion", "out.pca", "anim.gif"},
         {4, 3, TFit::Contain, TScaler::Smooth, 0xFFFFFF, TDither::Diffusion, 10},
         {"anim.gif"},
         5,
         4,
         3},
        {"covered, nearest, on red, ordered, raw, options after the files",
         {"pack", "out.pca", "photo.png", "anim.gif", "--raw", "--fit", "cover", "--scaler",
          "nearest", "--background", "ff0000", "--dither", "ordered", "--size", "7x7"},
         {7, 7, TFit::Cover, TScaler::Nearest, 0xFF0000, TDither::Ordered, 0},
         {"photo.png", "anim.gif"},
         4,
         7,
         7},
        {"a clip cut by MM:SS.s and seconds, at 10 fps",
         {"pack", "--size", "16x8", "--start", "0:01.03", "--duration=.5", "out.pca", "clip.mkv"},
         {.Width = 16, .Height = 8, .StartMs = 1030, .DurationMs = 500},
         {"clip.mkv"},
         5,
         16,
         8},
        {"stretched",
         {"pack", "--fit", "stretch", "--size", "255x1", "out.pca", "photo.png"},
         {255, 1, TFit::Stretch, TScaler::Smooth, 0xFFFFFF, TDither::None, 0},
         {"photo.png"},
         1,
         255,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRunResult result = Run(c.arguments);
        ExpectSuccess(result);
        std::vector<std::string> paths;
        for (const std::string& picture : c.pictures) {
            paths.push_back(Path(picture));
        }
        document::TAnimation animation;
        // The document reads the same pictures with the options that the command line should have
        // led to, and reports how many frames it added. A wrong count here points to the document
        // and not to the command line.
        EXPECT_EQ(animation.InsertPictures(0, paths, c.options), static_cast<int>(c.frameCount));
        // Found in the arguments themselves, since --raw may stand anywhere among them and the
        // case has no field for it.
        const bool raw =
            std::find(c.arguments.begin(), c.arguments.end(), "--raw") != c.arguments.end();
        EXPECT_EQ(Read("out.pca"), DocumentSave(animation, !raw));
        const auto records = pca::WalkFrameRecords(Read("out.pca"));
        ASSERT_EQ(records.size(), c.frameCount);
        for (const auto& record : records) {
            // The case with pictures of different sizes has no common size to compare, so its loop
            // ends at once.
            if (c.width == 0) {
                break;
            }
            EXPECT_EQ(record.header.width, c.width);
            EXPECT_EQ(record.header.height, c.height);
        }
    }
}

// Looks for each option with its value's name at the start of an indented line, so that a mention
// on the usage line alone does not count as a description.
TEST_F(TCliTest, PackHelpDescribesEveryPictureOption) {
    const TRunResult result = Run({"pack", "--help"});
    ExpectSuccess(result);
    for (const char* option :
         {"--raw", "--size WxH", "--fit contain|cover|stretch", "--scaler smooth|nearest",
          "--background RRGGBB", "--dither none|ordered|diffusion", "--fps N", "--start TIME",
          "--duration TIME"}) {
        EXPECT_NE(result.out.find(std::string("\n  ") + option), std::string::npos) << option;
    }
}

} // namespace
} // namespace morvane
