// Animated GIF writing: giflib encodes, this file decides what each frame stores. All decisions
// are made on the unscaled canvas; scaling happens only as rows go to the encoder.
#include "formats/Gif.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/Threads.h"
#include "image/Canvas.h"

#include <gif_lib.h>
#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace morvane::picture {
namespace {

constexpr int kMaxGifSide = 65535;
// Three canvases are held at once; this keeps them within a few hundred megabytes.
constexpr std::size_t kMaxGifPixels = std::size_t{1} << 26;
constexpr int kMinDelay = 2;
constexpr int kHundredths = 100; // GIF delays are hundredths of a second
constexpr int kMaxColours = 256;
// The smallest LZW code size GIF allows, and the codes past the colours' (clear and end).
constexpr int kMinCodeBits = 2;
constexpr int kMinTableEntries = 2; // a colour table's size is a power of two, 2 .. 256
constexpr int kReservedCodes = 2;
// The colour resolution the screen descriptor states: 8 bits a primary.
constexpr int kColourResolution = 8;
// TAnimateOptions::Loop's values that the loop extension does not simply count.
constexpr int kPlayForever = 0;
constexpr int kPlayOnce = 1;
// The loop extension: its application name, and its one sub-block's id and repeat count.
constexpr std::string_view kLoopApplication = "NETSCAPE2.0";
constexpr GifByteType kLoopSubBlockId = 1;
// The changed pixels of later frames count this many times a first frame's in OrderedByChange.
constexpr std::uint64_t kChangeWeight = 1024;
// A kept pixel's colour as libimagequant sees it (transparent) against a drawn one's alpha.
constexpr std::uint8_t kOpaque = 255;
constexpr std::size_t kRgbaBytes = 4;
constexpr float kFullDithering = 1.0F;
// Planning a frame costs tens of nanoseconds a pixel: below this many pixels a thread does not
// pay for starting it. More threads than kMaxThreads add little.
constexpr std::size_t kPixelsPerThread = 100'000;
constexpr std::size_t kMaxThreads = 16;
// Each thread holds two canvases; together within this many pixels.
constexpr std::size_t kMaxHeldPixels = std::size_t{1} << 27;
// Frames are planned in batches of about this many pixels (at least one frame per thread).
constexpr std::size_t kBatchPixels = std::size_t{1} << 24;

constexpr std::uint32_t ColourOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}
std::uint32_t ColourAt(const std::uint8_t* p) {
    return ColourOf(p[0], p[1], p[2]);
}
// The canvas around a smaller frame.
constexpr std::uint32_t kBackground = ColourOf(kWhite.r, kWhite.g, kWhite.b);
// Colours never have the top byte set, so this is none of them.
constexpr std::uint32_t kNoColour = 0xFFFFFFFF;

// Up to 256 colours with their palette index, in the order they were added.
class TPalette {
public:
    TPalette() { Clear(); }
    void Clear() {
        FKeys.fill(kEmpty);
        FColours.clear();
    }
    int Find(std::uint32_t colour) const {
        for (std::size_t slot = SlotOf(colour);; slot = (slot + 1) % kSlots) {
            if (FKeys[slot] == colour) {
                return FValues[slot];
            }
            if (FKeys[slot] == kEmpty) {
                return -1;
            }
        }
    }
    // False, adding nothing, when the colour is new and the palette is full.
    bool Add(std::uint32_t colour) {
        std::size_t slot = SlotOf(colour);
        for (; FKeys[slot] != kEmpty; slot = (slot + 1) % kSlots) {
            if (FKeys[slot] == colour) {
                return true;
            }
        }
        if (FColours.size() == kMaxColours) {
            return false;
        }
        FKeys[slot] = colour;
        FValues[slot] = static_cast<std::uint8_t>(FColours.size());
        FColours.push_back(colour);
        return true;
    }
    bool Covers(const TPalette& other) const {
        return std::all_of(other.FColours.begin(), other.FColours.end(),
                           [this](std::uint32_t colour) { return Find(colour) >= 0; });
    }
    int Size() const { return static_cast<int>(FColours.size()); }
    const std::vector<std::uint32_t>& Colours() const { return FColours; }

private:
    static constexpr std::uint32_t kEmpty = kNoColour;
    // Four slots a colour at most; Fibonacci hashing spreads the colours over them.
    static constexpr int kSlotBits = 10;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    static constexpr std::uint32_t kGoldenRatio = 2654435761U; // 2^32 / phi
    static std::size_t SlotOf(std::uint32_t colour) {
        return (colour * kGoldenRatio) >> (32 - kSlotBits);
    }

    std::array<std::uint32_t, kSlots> FKeys{};
    std::array<std::uint8_t, kSlots> FValues{};
    std::vector<std::uint32_t> FColours;
};

struct TRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The image of a frame that changes nothing: one transparent pixel carries its delay.
constexpr TRect kDelayOnly{0, 0, 1, 1};

bool SamePixel(const std::uint8_t* a, const std::uint8_t* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// The smallest rectangle holding every pixel in which the images differ; width 0 when none.
TRect ChangedRect(const TFrameImage& before, const TFrameImage& after) {
    const std::size_t stride = after.Stride();
    const auto rowOf = [stride](const TFrameImage& image, int y) {
        return image.Data() + static_cast<std::size_t>(y) * stride;
    };
    int top = 0;
    while (top < after.Height() &&
           std::memcmp(rowOf(before, top), rowOf(after, top), stride) == 0) {
        ++top;
    }
    if (top == after.Height()) {
        return {};
    }
    int bottom = after.Height() - 1;
    while (std::memcmp(rowOf(before, bottom), rowOf(after, bottom), stride) == 0) {
        --bottom;
    }
    int left = after.Width();
    int right = -1;
    for (int y = top; y <= bottom; ++y) {
        const std::uint8_t* a = rowOf(before, y);
        const std::uint8_t* b = rowOf(after, y);
        const auto differs = [a, b](int x) {
            const std::size_t at = static_cast<std::size_t>(x) * kBytesPerPixel;
            return !SamePixel(a + at, b + at);
        };
        for (int x = 0; x < left; ++x) {
            if (differs(x)) {
                left = x;
                break;
            }
        }
        for (int x = after.Width() - 1; x > right; --x) {
            if (differs(x)) {
                right = x;
                break;
            }
        }
    }
    return {left, top, right - left + 1, bottom - top + 1};
}

// What one frame stores: palette indices of its rectangle, unscaled, and their palette.
struct TFrameCode {
    std::vector<GifByteType> indices;
    bool global = false;
    std::vector<std::uint32_t> local; // the local table's colours, when not global
    int entries = 0;                  // how many entries the local table needs
    int transparent = NO_TRANSPARENT_COLOR;
    int codeBits = kMinCodeBits; // the LZW code size of the table
    // Per pixel, the other index it may take (its colour where it may be transparent), or -1;
    // empty when no pixel has a choice.
    std::vector<std::int16_t> alternatives;
};

// giflib's LZW coder run ahead without output: where a pixel may take either of two indices,
// it takes the one that extends the string being matched, so that pixels kept from the frame
// before cost least whether they are written transparent or in their own colour.
class TLzwChooser {
public:
    void Choose(std::vector<GifByteType>& indices, const std::vector<std::int16_t>& alternatives,
                int codeBits) {
        if (FStamps.empty()) {
            // Taken when first needed: many frames never have a choice to make.
            FStamps.assign(kKeys, 0);
            FCodes.assign(kKeys, 0);
        }
        const int first = (1 << codeBits) + kReservedCodes;
        int next = first;
        int current = -1;
        Clear();
        for (std::size_t i = 0; i < indices.size(); ++i) {
            int pixel = indices[i];
            if (current < 0) {
                current = pixel;
                continue;
            }
            const int other = alternatives[i];
            int code = other >= 0 ? Find(current, other) : -1;
            if (code >= 0 || (other >= 0 && other == indices[i - 1])) {
                pixel = other;
                indices[i] = static_cast<GifByteType>(other);
            }
            if (code < 0) {
                code = Find(current, indices[i]);
            }
            if (code >= 0) {
                current = code;
                continue;
            }
            // The string ends: giflib adds it to its table, or starts a new table when full.
            if (next >= kMaxCode) {
                Clear();
                next = first;
            } else {
                Insert(current, pixel, next++);
            }
            current = pixel;
        }
    }

private:
    // GIF's codes have 12 bits at most.
    static constexpr int kMaxCode = 4095;
    static constexpr std::size_t kKeys = std::size_t{kMaxCode + 1} * kMaxColours;

    static std::size_t KeyOf(int code, int pixel) {
        return static_cast<std::size_t>(code) * kMaxColours + static_cast<std::size_t>(pixel);
    }
    // A new generation empties the table without touching it.
    void Clear() { ++FGeneration; }
    int Find(int code, int pixel) const {
        const std::size_t key = KeyOf(code, pixel);
        return FStamps[key] == FGeneration ? FCodes[key] : -1;
    }
    void Insert(int code, int pixel, int newCode) {
        const std::size_t key = KeyOf(code, pixel);
        FStamps[key] = FGeneration;
        FCodes[key] = static_cast<std::int16_t>(newCode);
    }

    std::vector<std::uint32_t> FStamps;
    std::vector<std::int16_t> FCodes;
    std::uint32_t FGeneration = 0;
};

int BitsOf(int entries) {
    int bits = 1;
    while ((1 << bits) < entries) {
        ++bits;
    }
    return std::max(kMinCodeBits, bits);
}

struct TMapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using TMap = std::unique_ptr<ColorMapObject, TMapDeleter>;

// A colour table of the colours, with at least `entries` entries (a power of two, 2 .. 256).
TMap MakeMap(const std::vector<std::uint32_t>& colours, int entries) {
    int size = kMinTableEntries;
    while (size < entries) {
        size *= 2;
    }
    std::vector<GifColorType> table(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < colours.size(); ++i) {
        table[i] = {static_cast<GifByteType>(colours[i] >> 16),
                    static_cast<GifByteType>(colours[i] >> 8),
                    static_cast<GifByteType>(colours[i])};
    }
    TMap map(GifMakeMapObject(size, table.data()));
    if (!map) {
        throw Error(messages::OutOfMemory());
    }
    return map;
}

TMap LocalMapOf(const TFrameCode& code) {
    return code.global ? nullptr : MakeMap(code.local, code.entries);
}

struct TSink {
    std::vector<std::uint8_t>* bytes = nullptr; // null: only count
    std::size_t count = 0;
    bool outOfMemory = false;
};

int Output(GifFileType* gif, const GifByteType* data, int length) {
    auto* sink = static_cast<TSink*>(gif->UserData);
    if (sink->bytes != nullptr) {
        try {
            sink->bytes->insert(sink->bytes->end(), data, data + length);
        } catch (const std::exception&) {
            sink->outOfMemory = true;
            return 0;
        }
    }
    sink->count += static_cast<std::size_t>(length);
    return length;
}

// One giflib encoder writing into a sink; closed (and freed) on every path.
class TEncoder {
public:
    explicit TEncoder(TSink& sink) : FSink(sink) {
        int error = 0;
        FGif = EGifOpen(&FSink, &Output, &error);
        if (FGif == nullptr) {
            throw Error(messages::OutOfMemory());
        }
        EGifSetGifVersion(FGif, true);
    }
    TEncoder(const TEncoder&) = delete;
    TEncoder& operator=(const TEncoder&) = delete;
    ~TEncoder() {
        if (FGif != nullptr) {
            int error = 0;
            EGifCloseFile(FGif, &error);
        }
    }

    void Screen(int width, int height, const ColorMapObject* map) {
        Check(EGifPutScreenDesc(FGif, width, height, kColourResolution, 0, map));
    }
    // The application extension that browsers read as "play again `repeats` times" (0: ever).
    void Loop(int repeats) {
        const std::array<GifByteType, 3> count{kLoopSubBlockId,
                                               static_cast<GifByteType>(repeats & 0xFF),
                                               static_cast<GifByteType>(repeats >> 8)};
        Check(EGifPutExtensionLeader(FGif, APPLICATION_EXT_FUNC_CODE));
        Check(EGifPutExtensionBlock(FGif, static_cast<int>(kLoopApplication.size()),
                                    kLoopApplication.data()));
        Check(EGifPutExtensionBlock(FGif, static_cast<int>(count.size()), count.data()));
        Check(EGifPutExtensionTrailer(FGif));
    }
    void Control(int delay, int transparent) {
        // Each frame is drawn over the one before, which stays where the frame is transparent.
        GraphicsControlBlock control{DISPOSE_DO_NOT, false, delay, transparent};
        std::array<GifByteType, 4> bytes{}; // flags, delay (2 bytes), transparent index
        const std::size_t length = EGifGCBToExtension(&control, bytes.data());
        Check(
            EGifPutExtension(FGif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), bytes.data()));
    }
    // The unscaled indices of `rect`, every index written as a scale x scale block.
    void Image(const TRect& rect, int scale, const TFrameCode& code, TLzwChooser& chooser) {
        const TMap local = LocalMapOf(code);
        const int width = rect.width * scale;
        // giflib takes the LZW code size from the colour table in use. A frame on the global
        // table that needs fewer bits is coded with a stand-in table of that size, which giflib
        // reads only here; nothing of it is written.
        ColorMapObject* screen = FGif->SColorMap;
        TMap standIn;
        if (code.global && screen != nullptr && code.codeBits < screen->BitsPerPixel) {
            standIn = MakeMap({}, 1 << code.codeBits);
            FGif->SColorMap = standIn.get();
        }
        // giflib 5.2 drops the frame before's local table without freeing it when this frame
        // has none; it frees the last one only when the file closes.
        if (local == nullptr && FGif->Image.ColorMap != nullptr) {
            GifFreeMapObject(FGif->Image.ColorMap);
            FGif->Image.ColorMap = nullptr;
        }
        const int placed = EGifPutImageDesc(FGif, rect.x * scale, rect.y * scale, width,
                                            rect.height * scale, false, local.get());
        FGif->SColorMap = screen;
        Check(placed);
        if (scale > 1 && !code.alternatives.empty()) {
            // The choices were made for the unscaled pixels; the enlarged ones choose afresh.
            const std::size_t count =
                static_cast<std::size_t>(width) * static_cast<std::size_t>(rect.height * scale);
            std::vector<GifByteType> indices(count);
            std::vector<std::int16_t> alternatives(count);
            std::size_t at = 0;
            for (int y = 0; y < rect.height * scale; ++y) {
                const std::size_t row =
                    static_cast<std::size_t>(y / scale) * static_cast<std::size_t>(rect.width);
                for (int x = 0; x < width; ++x, ++at) {
                    const std::size_t k = row + static_cast<std::size_t>(x / scale);
                    alternatives[at] = code.alternatives[k];
                    indices[at] = code.alternatives[k] >= 0
                                      ? static_cast<GifByteType>(code.transparent)
                                      : code.indices[k];
                }
            }
            chooser.Choose(indices, alternatives, code.codeBits);
            for (int y = 0; y < rect.height * scale; ++y) {
                Check(
                    EGifPutLine(FGif, indices.data() + static_cast<std::size_t>(y * width), width));
            }
            return;
        }
        std::vector<GifByteType> line(static_cast<std::size_t>(width));
        for (int y = 0; y < rect.height; ++y) {
            const GifByteType* in = code.indices.data() + static_cast<std::size_t>(y) *
                                                              static_cast<std::size_t>(rect.width);
            for (int x = 0; x < width; ++x) {
                line[static_cast<std::size_t>(x)] = in[x / scale];
            }
            for (int k = 0; k < scale; ++k) {
                Check(EGifPutLine(FGif, line.data(), width));
            }
        }
    }
    void Close() {
        int error = 0;
        GifFileType* gif = FGif;
        FGif = nullptr;
        if (EGifCloseFile(gif, &error) == GIF_ERROR) {
            Fail(error);
        }
    }

private:
    void Check(int result) {
        if (result == GIF_ERROR) {
            Fail(FGif->Error);
        }
    }
    [[noreturn]] void Fail(int error) {
        if (FSink.outOfMemory) {
            throw Error(messages::OutOfMemory());
        }
        const char* text = GifErrorString(error);
        throw Error(messages::PictureWriteFailed("GIF", text != nullptr ? text : "unknown error"));
    }

    TSink& FSink;
    GifFileType* FGif = nullptr;
};

// How many bytes `code` takes as an image block, its local table included, at scale 1.
std::size_t CodedSize(const TFrameCode& code, const TRect& rect, const ColorMapObject* global,
                      TLzwChooser& chooser) {
    TSink sink;
    TEncoder encoder(sink);
    encoder.Screen(rect.width, rect.height, global);
    const std::size_t before = sink.count;
    encoder.Image({0, 0, rect.width, rect.height}, 1, code, chooser);
    return sink.count - before;
}

const std::uint8_t* PixelOf(const TFrameImage& image, int x, int y) {
    return image.Data() + static_cast<std::size_t>(y) * image.Stride() +
           static_cast<std::size_t>(x) * kBytesPerPixel;
}
std::uint8_t* PixelOf(TFrameImage& image, int x, int y) {
    return image.Data() + static_cast<std::size_t>(y) * image.Stride() +
           static_cast<std::size_t>(x) * kBytesPerPixel;
}

// Which pixels equal to the frame shown before become transparent.
enum class TKeep {
    None, // none: every pixel its colour
    All,  // all of them
    Lzw,  // those where it makes the LZW code shorter
};

// The exact code of `rect` in `palette`, which holds every colour the code needs; `transparent`
// is the palette index of the transparent colour when keep is not None.
TFrameCode ExactCode(const TFrameImage& image, const TFrameImage& shown, const TRect& rect,
                     const TPalette& palette, const ColorMapObject* global, TKeep keep,
                     int transparent, TLzwChooser& chooser) {
    TFrameCode code;
    code.global = global != nullptr;
    code.transparent = keep == TKeep::None ? NO_TRANSPARENT_COLOR : transparent;
    if (global == nullptr) {
        code.local = palette.Colours();
        code.entries = palette.Size() + (code.transparent == palette.Size() ? 1 : 0);
        code.codeBits = BitsOf(code.entries);
    }
    const std::size_t count =
        static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height);
    code.indices.resize(count);
    if (keep == TKeep::Lzw) {
        code.alternatives.assign(count, -1);
    }
    std::size_t at = 0;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        const std::uint8_t* p = PixelOf(image, rect.x, y);
        const std::uint8_t* q = PixelOf(shown, rect.x, y);
        for (int x = 0; x < rect.width; ++x, p += kBytesPerPixel, q += kBytesPerPixel, ++at) {
            if (keep == TKeep::None || !SamePixel(p, q)) {
                code.indices[at] = static_cast<GifByteType>(palette.Find(ColourAt(p)));
                continue;
            }
            code.indices[at] = static_cast<GifByteType>(transparent);
            if (keep == TKeep::Lzw) {
                code.alternatives[at] = static_cast<std::int16_t>(palette.Find(ColourAt(p)));
            }
        }
    }
    if (global != nullptr) {
        // The code size the indices need, often less than the table's: a frame that changes
        // few colours, placed first in the table, codes in fewer bits.
        const int highest = *std::max_element(code.indices.begin(), code.indices.end());
        code.codeBits = BitsOf(highest + 1);
        for (std::int16_t& other : code.alternatives) {
            if (other >= (1 << code.codeBits)) {
                other = -1;
            }
        }
    }
    if (keep == TKeep::Lzw) {
        chooser.Choose(code.indices, code.alternatives, code.codeBits);
    }
    return code;
}

// The lowest index of `palette` that none of `colours` has: a transparent index that needs no
// entry of its own. NO_TRANSPARENT_COLOR when the colours use every index.
int UnusedIndex(const TPalette& palette, const TPalette& colours) {
    std::array<bool, kMaxColours> used{};
    for (const std::uint32_t colour : colours.Colours()) {
        used[static_cast<std::size_t>(palette.Find(colour))] = true;
    }
    for (int i = 0; i < palette.Size(); ++i) {
        if (!used[static_cast<std::size_t>(i)]) {
            return i;
        }
    }
    return NO_TRANSPARENT_COLOR;
}

// The palette reordered so that the colours that appear most often in changed pixels come
// first, and a frame that changes only those codes in fewer bits.
TPalette OrderedByChange(std::span<const TFrameImage> frames, TCanvasSize size,
                         const TPalette& palette) {
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(palette.Size()), 0);
    TFrameImage previous(size.Width, size.Height);
    TFrameImage current(size.Width, size.Height);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        PaintOnCanvas(frames[i], 1, current);
        const std::uint8_t* p = current.Data();
        const std::uint8_t* q = previous.Data();
        for (std::size_t k = 0; k < current.PixelCount();
             ++k, p += kBytesPerPixel, q += kBytesPerPixel) {
            if (i == 0 || !SamePixel(p, q)) {
                const int index = palette.Find(ColourAt(p));
                if (index >= 0) {
                    // The first frame counts little: it is coded once, with the whole table.
                    counts[static_cast<std::size_t>(index)] += i == 0 ? 1 : kChangeWeight;
                }
            }
        }
        std::swap(previous, current);
    }
    std::vector<int> order(counts.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    std::stable_sort(order.begin(), order.end(), [&counts](int a, int b) {
        return counts[static_cast<std::size_t>(a)] > counts[static_cast<std::size_t>(b)];
    });
    TPalette ordered;
    for (const int index : order) {
        ordered.Add(palette.Colours()[static_cast<std::size_t>(index)]);
    }
    return ordered;
}

template <class T, void (*Destroy)(T*)> struct TLiqDeleter {
    void operator()(T* object) const { Destroy(object); }
};
using TLiqAttr = std::unique_ptr<liq_attr, TLiqDeleter<liq_attr, &liq_attr_destroy>>;
using TLiqImage = std::unique_ptr<liq_image, TLiqDeleter<liq_image, &liq_image_destroy>>;
using TLiqResult = std::unique_ptr<liq_result, TLiqDeleter<liq_result, &liq_result_destroy>>;

// `rect` reduced to at most 256 colours by libimagequant, with dithering. With `before`, at most
// 255 and an entry for the transparent index: pixels equal in `before` become transparent, so
// the frame before shows through them.
TFrameCode QuantisedCode(const TFrameImage& image, const TFrameImage* before, const TRect& rect) {
    const std::size_t count =
        static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height);
    std::vector<std::uint8_t> rgba(count * kRgbaBytes);
    std::vector<bool> kept(count);
    bool anyKept = false;
    std::uint8_t* out = rgba.data();
    std::size_t at = 0;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        const std::uint8_t* p = PixelOf(image, rect.x, y);
        for (int x = rect.x; x < rect.x + rect.width;
             ++x, p += kBytesPerPixel, out += kRgbaBytes, ++at) {
            const bool same = before != nullptr && SamePixel(p, PixelOf(*before, x, y));
            kept[at] = same;
            anyKept = anyKept || same;
            out[0] = same ? 0 : p[0];
            out[1] = same ? 0 : p[1];
            out[2] = same ? 0 : p[2];
            out[3] = same ? 0 : kOpaque;
        }
    }
    // One thread for libimagequant: frames are reduced in parallel on threads of our own, and
    // OpenMP's threads would spin while they wait, burning many times the CPU time they save.
    omp_set_num_threads(1);
    const TLiqAttr attr(liq_attr_create());
    if (!attr) {
        throw Error(messages::OutOfMemory());
    }
    // Every frame after the first keeps an entry for the transparent index: for its kept pixels
    // and for those that show through (ShowThrough). libimagequant counts the transparent colour
    // among the colours, so 255 leave that entry with kept pixels, or one to add without.
    liq_set_max_colors(attr.get(), before != nullptr ? kMaxColours - 1 : kMaxColours);
    const TLiqImage input(
        liq_image_create_rgba(attr.get(), rgba.data(), rect.width, rect.height, 0));
    liq_result* raw = nullptr;
    if (!input || liq_image_quantize(input.get(), attr.get(), &raw) != LIQ_OK) {
        throw Error(messages::PictureWriteFailed("GIF", "its colours could not be reduced"));
    }
    const TLiqResult result(raw);
    liq_set_dithering_level(result.get(), kFullDithering);
    TFrameCode code;
    code.indices.resize(count);
    if (liq_write_remapped_image(result.get(), input.get(), code.indices.data(), count) != LIQ_OK) {
        throw Error(messages::PictureWriteFailed("GIF", "its colours could not be reduced"));
    }
    const liq_palette* palette = liq_get_palette(result.get());
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& entry = palette->entries[i];
        if (entry.a == 0 && code.transparent == NO_TRANSPARENT_COLOR) {
            code.transparent = static_cast<int>(i);
        }
        code.local.push_back(ColourOf(entry.r, entry.g, entry.b));
    }
    if (anyKept) {
        // libimagequant writes transparent pixels as index 0 wherever its transparent entry
        // lies, and may leave none; the kept pixels are set here, to an entry of their own.
        if (code.transparent == NO_TRANSPARENT_COLOR) {
            code.transparent = static_cast<int>(code.local.size());
            code.local.push_back(0);
        }
        for (std::size_t k = 0; k < count; ++k) {
            if (kept[k]) {
                code.indices[k] = static_cast<GifByteType>(code.transparent);
            }
        }
    } else {
        code.transparent = NO_TRANSPARENT_COLOR;
    }
    code.entries = static_cast<int>(code.local.size());
    return code;
}

// The colours of every frame on the canvas into `palette`; false when there are more than 256.
bool CollectColours(std::span<const TFrameImage> frames, TCanvasSize canvas, TPalette& palette) {
    for (const TFrameImage& frame : frames) {
        if ((frame.Width() < canvas.Width || frame.Height() < canvas.Height) &&
            !palette.Add(kBackground)) {
            return false;
        }
        const std::uint8_t* p = frame.Data();
        std::uint32_t last = kNoColour;
        for (std::size_t i = 0; i < frame.PixelCount(); ++i, p += kBytesPerPixel) {
            const std::uint32_t colour = ColourAt(p);
            if (colour != last && !palette.Add(colour)) {
                return false;
            }
            last = colour;
        }
    }
    return true;
}

// The global colour table: every frame's colours when they are 256 at most, else the first
// frame's when it has that few, else none. Ordered so that the colours that change most come first.
struct TGlobalTable {
    TPalette palette;
    TMap map; // null when there is none
};

TGlobalTable GlobalTableOf(std::span<const TFrameImage> frames, TCanvasSize size) {
    TGlobalTable global;
    bool have = CollectColours(frames, size, global.palette);
    if (!have) {
        global.palette.Clear();
        have = CollectColours(frames.first(1), size, global.palette);
    }
    if (have) {
        global.palette = OrderedByChange(frames, size, global.palette);
        global.map = MakeMap(global.palette.Colours(), global.palette.Size());
    }
    return global;
}

// Working memory of one thread: the canvases a frame is decided on and the coder's tables.
struct TWorkspace {
    explicit TWorkspace(TCanvasSize size)
        : current(size.Width, size.Height), previous(size.Width, size.Height) {}
    TFrameImage current;
    TFrameImage previous;
    TPalette all;
    TPalette changed;
    TLzwChooser chooser;
};

// One frame decided: where its image lies, its code, and whether it shows the frame exactly.
struct TFramePlan {
    TRect rect;
    TFrameCode code;
    bool exact = true;
};

// The smallest code of `current` drawn over `shown` (what a viewer shows after the frames
// before; `previous` is the frame before itself, null for the first). Frames whose colours do
// not fit are reduced; `quantised`, when given, is that reduction made beforehand.
TFramePlan PlanFrame(const TFrameImage& current, const TFrameImage& shown,
                     const TFrameImage* previous, const TGlobalTable& global, TWorkspace& work,
                     const TFrameCode* quantised) {
    const bool first = previous == nullptr;
    TFramePlan plan;
    plan.rect =
        first ? TRect{0, 0, current.Width(), current.Height()} : ChangedRect(shown, current);
    if (plan.rect.width == 0) {
        plan.rect = kDelayOnly;
    }
    const TRect& rect = plan.rect;
    work.all.Clear();
    work.changed.Clear();
    bool allFit = true;
    bool changedFit = true;
    bool anyKept = false;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        const std::uint8_t* p = PixelOf(current, rect.x, y);
        const std::uint8_t* q = PixelOf(shown, rect.x, y);
        for (int x = 0; x < rect.width; ++x, p += kBytesPerPixel, q += kBytesPerPixel) {
            const std::uint32_t colour = ColourAt(p);
            allFit = allFit && work.all.Add(colour);
            if (!first && SamePixel(p, q)) {
                anyKept = true;
            } else {
                changedFit = changedFit && work.changed.Add(colour);
            }
        }
    }

    const bool haveGlobal = global.map != nullptr;
    std::vector<TFrameCode> codes;
    if (anyKept) {
        const int globalTransparent =
            changedFit && haveGlobal && global.palette.Covers(work.changed)
                ? UnusedIndex(global.palette, work.changed)
                : NO_TRANSPARENT_COLOR;
        if (globalTransparent != NO_TRANSPARENT_COLOR) {
            for (const TKeep keep : {TKeep::All, TKeep::Lzw}) {
                codes.push_back(ExactCode(current, shown, rect, global.palette, global.map.get(),
                                          keep, globalTransparent, work.chooser));
            }
        }
        if (changedFit && work.changed.Size() < kMaxColours) {
            codes.push_back(ExactCode(current, shown, rect, work.changed, nullptr, TKeep::All,
                                      work.changed.Size(), work.chooser));
        }
    }
    if (allFit) {
        if (haveGlobal && global.palette.Covers(work.all)) {
            codes.push_back(ExactCode(current, shown, rect, global.palette, global.map.get(),
                                      TKeep::None, 0, work.chooser));
        }
        codes.push_back(
            ExactCode(current, shown, rect, work.all, nullptr, TKeep::None, 0, work.chooser));
    }
    if (codes.empty()) {
        // Too many colours: the rectangle of what changed in the pictures themselves, so that
        // dithering noise left by the frame before does not count as change.
        plan.exact = false;
        if (!first) {
            plan.rect = ChangedRect(*previous, current);
            if (plan.rect.width == 0) {
                plan.rect = kDelayOnly;
            }
        }
        plan.code = quantised != nullptr ? *quantised : QuantisedCode(current, previous, plan.rect);
        return plan;
    }
    std::size_t best = 0;
    if (codes.size() > 1) {
        std::size_t bestSize = CodedSize(codes[0], rect, global.map.get(), work.chooser);
        for (std::size_t k = 1; k < codes.size(); ++k) {
            const std::size_t coded = CodedSize(codes[k], rect, global.map.get(), work.chooser);
            if (coded < bestSize) {
                best = k;
                bestSize = coded;
            }
        }
    }
    plan.code = std::move(codes[best]);
    return plan;
}

std::size_t CanvasPixels(TCanvasSize size) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(size.Width) *
                                        static_cast<std::size_t>(size.Height));
}

// What the planning of every frame shares.
struct TJob {
    std::span<const TFrameImage> frames;
    const TAnimateOptions& options;
    TCanvasSize scaled;
    const TGlobalTable& global;
};

// A planned frame and its graphics control and image blocks, as they go into the file.
struct TPlanned {
    TFramePlan plan;
    std::vector<std::uint8_t> blocks;
};

std::vector<std::uint8_t> FrameBlocks(const TJob& job, std::size_t index, const TFramePlan& plan,
                                      TLzwChooser& chooser) {
    std::vector<std::uint8_t> bytes;
    TSink sink{&bytes};
    TEncoder encoder(sink);
    encoder.Screen(job.scaled.Width, job.scaled.Height, job.global.map.get());
    const std::size_t screen = bytes.size();
    encoder.Control(GifDelayOf(static_cast<int>(index), job.options.Fps), plan.code.transparent);
    encoder.Image(plan.rect, job.options.Scale, plan.code, chooser);
    // Taken before the encoder closes, which adds the file's trailer.
    return {bytes.begin() + static_cast<std::ptrdiff_t>(screen), bytes.end()};
}

// `shown` after the planned frame: the frame itself, or the palette's colours where reduced.
void Show(const TFramePlan& plan, const TFrameImage& current, TFrameImage& shown) {
    const TRect& rect = plan.rect;
    const TFrameCode& code = plan.code;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        std::uint8_t* q = PixelOf(shown, rect.x, y);
        if (plan.exact) {
            std::memcpy(q, PixelOf(current, rect.x, y),
                        static_cast<std::size_t>(rect.width) * kBytesPerPixel);
            continue;
        }
        const GifByteType* index = code.indices.data() + static_cast<std::size_t>(y - rect.y) *
                                                             static_cast<std::size_t>(rect.width);
        for (int x = 0; x < rect.width; ++x, q += kBytesPerPixel) {
            if (index[x] != code.transparent) {
                const std::uint32_t colour = code.local[index[x]];
                q[0] = static_cast<std::uint8_t>(colour >> 16);
                q[1] = static_cast<std::uint8_t>(colour >> 8);
                q[2] = static_cast<std::uint8_t>(colour);
            }
        }
    }
}

// The squared distance of the pixel at `p` from `colour`.
int DistanceOf(const std::uint8_t* p, std::uint32_t colour) {
    const int r = static_cast<int>(colour >> 16) - p[0];
    const int g = static_cast<int>((colour >> 8) & 0xFF) - p[1];
    const int b = static_cast<int>(colour & 0xFF) - p[2];
    return r * r + g * g + b * b;
}

// A reduced frame drawn over what the viewer shows: a pixel whose colour shown there is at
// least as near the frame's as its reduced colour is written transparent. That lowers the error
// (dithering scatters many pixels a little off) and lengthens the LZW strings of the transparent
// index.
void ShowThrough(TFrameCode& code, const TRect& rect, const TFrameImage& current,
                 const TFrameImage& shown) {
    if (code.transparent == NO_TRANSPARENT_COLOR) {
        // An entry for it, unless that takes a larger table.
        const int entries = static_cast<int>(code.local.size());
        if (BitsOf(entries + 1) > BitsOf(entries)) {
            return;
        }
        code.transparent = static_cast<int>(code.local.size());
        code.local.push_back(0);
        code.entries = static_cast<int>(code.local.size());
    }
    const auto transparent = static_cast<GifByteType>(code.transparent);
    std::size_t at = 0;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        const std::uint8_t* p = PixelOf(current, rect.x, y);
        const std::uint8_t* q = PixelOf(shown, rect.x, y);
        for (int x = 0; x < rect.width; ++x, p += kBytesPerPixel, q += kBytesPerPixel, ++at) {
            const GifByteType index = code.indices[at];
            if (index != transparent &&
                DistanceOf(p, ColourAt(q)) <= DistanceOf(p, code.local[index])) {
                code.indices[at] = transparent;
            }
        }
    }
}

// What the viewer shows after the frames so far. After an exact frame that is the frame
// itself, so the frame after is planned right; after a reduced one, the frame after is planned
// again against it, reusing the reduction (which depends on the frames alone). A reduced frame
// then shows through where what is shown is as near. So the plans, taken in order, are the
// same whatever the number of threads.
class TViewer {
public:
    explicit TViewer(TCanvasSize size) : FShown(size.Width, size.Height) {}

    // Frame `index`'s plan made final against what the viewer shows, then shown.
    void Take(const TJob& job, std::size_t index, TFramePlan& plan, TWorkspace& work) {
        if (!FExact) {
            PaintOnCanvas(job.frames[index - 1], 1, work.previous);
            PaintOnCanvas(job.frames[index], 1, work.current);
            const TFrameCode* quantised = plan.exact ? nullptr : &plan.code;
            plan = PlanFrame(work.current, FShown, &work.previous, job.global, work, quantised);
        }
        if (!plan.exact) {
            if (FExact && index > 0) {
                PaintOnCanvas(job.frames[index - 1], 1, FShown);
            }
            PaintOnCanvas(job.frames[index], 1, work.current);
            if (index > 0) {
                ShowThrough(plan.code, plan.rect, work.current, FShown);
            }
            Show(plan, work.current, FShown);
        }
        FExact = plan.exact;
    }

private:
    TFrameImage FShown;
    bool FExact = true; // FShown is stale: the viewer shows the frame before exactly
};

// Frames begin .. begin + planned.size() - 1 through three steps, on a thread per workspace:
// planned as if the viewer showed the frame before exactly (by any thread, the next frame not yet
// taken: reduced frames cost many times more than exact ones), taken by the viewer in order on
// the calling thread as soon as each is planned, so that its work overlaps the planning of later
// frames, and coded (any thread). The calling thread plans a frame itself only when no other has
// taken it, as when it is the only one.
void RunBatch(const TJob& job, std::size_t begin, std::vector<TPlanned>& planned,
              std::vector<TWorkspace>& workspaces, TViewer& viewer) {
    enum class TStep : std::uint8_t { Waiting, Planned, Taken };
    const std::size_t count = planned.size();
    std::vector<TStep> steps(count, TStep::Waiting);
    std::mutex mutex;
    std::condition_variable stepped;
    std::size_t nextToPlan = 0; // these three guarded by mutex
    std::size_t nextToCode = 0;
    bool failed = false;
    // Waits until `ready` holds or another thread failed (then false).
    const auto waitFor = [&](std::unique_lock<std::mutex>& lock, const auto& ready) {
        stepped.wait(lock, [&] { return failed || ready(); });
        return !failed;
    };
    const auto mark = [&](std::size_t k, TStep step) {
        {
            const std::lock_guard lock(mutex);
            steps[k] = step;
        }
        stepped.notify_all();
    };
    const auto plan = [&](std::size_t k, TWorkspace& work, std::size_t& painted) {
        const std::size_t i = begin + k;
        if (i > 0 && painted == i - 1) {
            std::swap(work.previous, work.current);
        } else if (i > 0) {
            PaintOnCanvas(job.frames[i - 1], 1, work.previous);
        }
        PaintOnCanvas(job.frames[i], 1, work.current);
        painted = i;
        planned[k].plan = PlanFrame(work.current, work.previous, i > 0 ? &work.previous : nullptr,
                                    job.global, work, nullptr);
    };
    const auto code = [&](TWorkspace& work) {
        for (;;) {
            std::unique_lock lock(mutex);
            if (!waitFor(
                    lock,
                    [&] { return nextToCode == count || steps[nextToCode] == TStep::Taken; }) ||
                nextToCode == count) {
                return;
            }
            const std::size_t k = nextToCode++;
            lock.unlock();
            planned[k].blocks = FrameBlocks(job, begin + k, planned[k].plan, work.chooser);
        }
    };
    ForEachPart(
        workspaces.size(), workspaces.size(), [&](std::size_t part, std::size_t, std::size_t) {
            TWorkspace& work = workspaces[part];
            std::size_t painted = job.frames.size(); // the frame work.current holds
            try {
                if (part == 0) {
                    for (std::size_t k = 0; k < count; ++k) {
                        std::unique_lock lock(mutex);
                        if (nextToPlan == k) {
                            ++nextToPlan;
                            lock.unlock();
                            plan(k, work, painted);
                        } else if (!waitFor(lock, [&] { return steps[k] == TStep::Planned; })) {
                            return;
                        } else {
                            lock.unlock();
                        }
                        viewer.Take(job, begin + k, planned[k].plan, work);
                        painted = job.frames.size();
                        mark(k, TStep::Taken);
                    }
                } else {
                    for (;;) {
                        std::unique_lock lock(mutex);
                        if (failed || nextToPlan == count) {
                            break;
                        }
                        const std::size_t k = nextToPlan++;
                        lock.unlock();
                        plan(k, work, painted);
                        mark(k, TStep::Planned);
                    }
                }
                code(work);
            } catch (...) {
                {
                    const std::lock_guard lock(mutex);
                    failed = true;
                }
                stepped.notify_all();
                throw;
            }
        });
}

// How many threads plan the frames: one per core while the work pays for them, and no more
// than keep their canvases within kMaxHeldPixels.
std::size_t ThreadsFor(std::size_t frames, TCanvasSize size) {
    const std::size_t pixels = CanvasPixels(size);
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t byMemory = std::max<std::size_t>(1, kMaxHeldPixels / (2 * pixels));
    return PartsFor(frames, frames * pixels, kPixelsPerThread,
                    std::min({cores, kMaxThreads, byMemory}));
}

} // namespace

int GifDelayOf(int index, int fps) {
    // Frame k starts at k / fps seconds, rounded to the nearest hundredth.
    const auto at = [fps](long long frame) {
        return (frame * 2 * kHundredths + fps) / (2LL * fps);
    };
    return std::max(kMinDelay, static_cast<int>(at(index + 1) - at(index)));
}

std::vector<std::uint8_t> WriteGif(std::span<const TFrameImage> frames,
                                   const TAnimateOptions& options, std::size_t threads) {
    CheckAnimateOptions(options);
    const TCanvasSize scaled =
        ScaledCanvasOf(frames, options.Scale, "GIF", kMaxGifSide, kMaxGifPixels);
    const TCanvasSize size = CanvasSizeOf(frames);
    const TGlobalTable global = GlobalTableOf(frames, size);
    const TJob job{frames, options, scaled, global};

    std::vector<std::uint8_t> bytes;
    TSink sink{&bytes};
    TEncoder encoder(sink);
    encoder.Screen(scaled.Width, scaled.Height, global.map.get());
    if (options.Loop != kPlayOnce) {
        encoder.Loop(options.Loop == kPlayForever ? 0 : options.Loop - 1);
    }

    const std::size_t parts = threads != 0 ? threads : ThreadsFor(frames.size(), size);
    std::vector<TWorkspace> workspaces;
    workspaces.reserve(parts);
    for (std::size_t part = 0; part < parts; ++part) {
        workspaces.emplace_back(size);
    }
    // Frames are planned a batch at a time, so that the plans held stay small.
    const std::size_t batch = std::max(parts, kBatchPixels / CanvasPixels(size));
    TViewer viewer(size);
    std::vector<TPlanned> planned;
    for (std::size_t begin = 0; begin < frames.size(); begin += batch) {
        planned.assign(std::min(frames.size() - begin, batch), {});
        RunBatch(job, begin, planned, workspaces, viewer);
        // giflib writes each block as it is given and holds nothing between them.
        for (const TPlanned& frame : planned) {
            bytes.insert(bytes.end(), frame.blocks.begin(), frame.blocks.end());
        }
    }
    encoder.Close();
    return bytes;
}

} // namespace morvane::picture
