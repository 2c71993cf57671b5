// TFrameImage: one frame as a 24-bit picture, row 0 at the top. Standard library only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace morvane::picture {

struct TRgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const TRgb&, const TRgb&) = default;
};

inline constexpr TRgb kWhite{255, 255, 255};
inline constexpr std::size_t kBytesPerPixel = 3;
// The widest and tallest a frame may be: a PCA frame header holds each side in one byte.
inline constexpr int kMaxSide = 255;

// Asks a TFrameImage for pixels whose bytes are not written at all, for a decoder that writes
// every pixel itself: it saves a pass over the memory.
struct TUnsetPixels {};

// One allocation for the pixels of many frames (a whole file's): handed out front to back, and
// given back to the system when the last frame that uses it is gone. Thousands of allocations
// of their own would each map fresh pages one by one, which costs more than decoding.
class TPixelBlock {
public:
    explicit TPixelBlock(std::size_t bytes)
        : FBytes(std::make_unique_for_overwrite<std::uint8_t[]>(bytes)), FSize(bytes) {}
    // `bytes` more from the block, or nullptr when it has no room for them.
    std::uint8_t* Take(std::size_t bytes) {
        if (FSize - FUsed < bytes) {
            return nullptr;
        }
        std::uint8_t* taken = FBytes.get() + FUsed;
        FUsed += bytes;
        return taken;
    }
    bool Holds(const std::uint8_t* at) const {
        return at >= FBytes.get() && at < FBytes.get() + FSize;
    }

private:
    std::unique_ptr<std::uint8_t[]> FBytes;
    std::size_t FSize = 0;
    std::size_t FUsed = 0;
};

// The pixel bytes' allocator: the heap, or a TPixelBlock while it has room; never writes the
// bytes it hands out (std::vector's resize would write zeros). Copies of an image take the heap.
class TPixelAllocator {
public:
    using value_type = std::uint8_t;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;
    // Only ever used for bytes.
    template <class U> struct rebind {
        static_assert(std::is_same_v<U, std::uint8_t>);
        using other = TPixelAllocator;
    };

    TPixelAllocator() = default;
    explicit TPixelAllocator(std::shared_ptr<TPixelBlock> block) : FBlock(std::move(block)) {}

    std::uint8_t* allocate(std::size_t count) {
        if (FBlock) {
            if (std::uint8_t* taken = FBlock->Take(count)) {
                return taken;
            }
        }
        return std::allocator<std::uint8_t>().allocate(count);
    }
    void deallocate(std::uint8_t* at, std::size_t count) {
        if (!FBlock || !FBlock->Holds(at)) {
            std::allocator<std::uint8_t>().deallocate(at, count);
        }
    }
    template <class U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
    template <class U, class... Args> void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    TPixelAllocator select_on_container_copy_construction() const { return {}; }
    friend bool operator==(const TPixelAllocator&, const TPixelAllocator&) = default;

private:
    std::shared_ptr<TPixelBlock> FBlock;
};

// Pixels are stored row by row, top row first, each pixel as the bytes red, green, blue, rows
// packed with no padding (the layout of QImage::Format_RGB888 with bytesPerLine = 3 x width).
// An image of width or height 0 keeps both numbers and has no pixels.
class TFrameImage {
public:
    TFrameImage() = default;

    // Every pixel starts as `fill`. Negative sizes count as 0; std::bad_alloc passes to the
    // catch sites, which tell the user "Out of memory".
    TFrameImage(int width, int height, TRgb fill = kWhite)
        : FWidth(width < 0 ? 0 : width), FHeight(height < 0 ? 0 : height) {
        const std::size_t count = PixelCount();
        // A grey fill (white, for every decoded frame) is written in the same pass that
        // allocates, rather than zeroing the bytes first and filling them after.
        const bool grey = fill.r == fill.g && fill.g == fill.b;
        FPixels.assign(count * kBytesPerPixel, grey ? fill.r : std::uint8_t{0});
        if (!grey) {
            for (std::size_t i = 0; i < count; ++i) {
                FPixels[i * 3] = fill.r;
                FPixels[i * 3 + 1] = fill.g;
                FPixels[i * 3 + 2] = fill.b;
            }
        }
    }

    // Every pixel's bytes unset: the caller writes each one before the image is read. With a
    // block, the pixels are taken from it while it has room.
    TFrameImage(int width, int height, TUnsetPixels, std::shared_ptr<TPixelBlock> block = {})
        : FWidth(width < 0 ? 0 : width), FHeight(height < 0 ? 0 : height),
          FPixels(TPixelAllocator(std::move(block))) {
        FPixels.resize(PixelCount() * kBytesPerPixel);
    }

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    std::size_t PixelCount() const {
        return static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight);
    }
    bool IsEmpty() const { return FPixels.empty(); }
    std::size_t Stride() const { return static_cast<std::size_t>(FWidth) * kBytesPerPixel; }

    // No bounds check: callers keep 0 <= x < Width() and 0 <= y < Height().
    TRgb Pixel(int x, int y) const {
        const std::uint8_t* p = PixelAddress(x, y);
        return {p[0], p[1], p[2]};
    }
    void SetPixel(int x, int y, TRgb colour) {
        std::uint8_t* p = PixelAddress(x, y);
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }

    // The pixel bytes, Stride() per row; nullptr for an image without pixels.
    std::uint8_t* Data() { return FPixels.empty() ? nullptr : FPixels.data(); }
    const std::uint8_t* Data() const { return FPixels.empty() ? nullptr : FPixels.data(); }

    friend bool operator==(const TFrameImage&, const TFrameImage&) = default;

private:
    std::uint8_t* PixelAddress(int x, int y) {
        return FPixels.data() + (static_cast<std::size_t>(y) * Stride() +
                                 static_cast<std::size_t>(x) * kBytesPerPixel);
    }
    const std::uint8_t* PixelAddress(int x, int y) const {
        return FPixels.data() + (static_cast<std::size_t>(y) * Stride() +
                                 static_cast<std::size_t>(x) * kBytesPerPixel);
    }

    int FWidth = 0;
    int FHeight = 0;
    std::vector<std::uint8_t, TPixelAllocator> FPixels;
};

} // namespace morvane::picture
