// Tests of the one-pass recode: the bytes and the errors of Open then Save as, on files large
// enough to be recoded on several threads.
#include "TestBytes.h"
#include "TestFolder.h"

#include "common/Error.h"
#include "common/Threads.h"
#include "document/Animation.h"
#include "document/Recode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

using morvane::document::TAnimation;
using morvane::picture::TFrameImage;
using morvane::picture::TRgb;
using Bytes = std::vector<std::uint8_t>;

// A frame of stripes with a few odd pixels, whose runs depend on `seed`.
TFrameImage Frame(int width, int height, unsigned seed) {
    TFrameImage image(width, height);
    unsigned state = seed * 2654435761U + 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245U + 12345U;
            const auto stripe = static_cast<unsigned>(x / 7 + y / 3) + seed;
            const auto odd = static_cast<std::uint8_t>((state >> 24) % 16 == 0 ? state >> 16 : 0);
            image.SetPixel(x, y, {static_cast<std::uint8_t>((stripe % 5) * 0x30), odd, 0x40});
        }
    }
    return image;
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const morvane::Error& error) {
        return error.what();
    }
    return "(no error)";
}

class RecodeTest : public morvane::test::TFolderTest {};

TEST_F(RecodeTest, SameBytesAndErrorsAsOpenThenSaveAs) {
    struct Case {
        std::string_view name;
        int width;
        int height;
        int frames;
        bool compress;
    };
    const Case cases[] = {
        {"small frames, compressed", 101, 80, 300, true},
        {"small frames, raw", 101, 80, 300, false},
        {"largest frames, compressed", 255, 255, 40, true},
        {"largest frames, raw data too long", 255, 255, 40, false},
        {"one frame", 3, 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TFrameImage> frames;
        for (int n = 0; n < c.frames; ++n) {
            frames.push_back(Frame(c.width, c.height, static_cast<unsigned>(n)));
        }
        const std::size_t pixels = frames.size() * frames.front().PixelCount();
        if (c.frames > 1) {
            ASSERT_GT(morvane::PartsFor(frames.size(), pixels), 1u);
        }
        const std::string in = Path("in.pca");
        morvane::test::WriteFileBytes(in, morvane::document::PcaFileOf(frames, true));

        TAnimation animation;
        animation.LoadPCA(in);
        const std::string expectedError =
            ErrorOf([&] { animation.SavePCA(Path("saved.pca"), c.compress); });
        const std::string error = ErrorOf([&] {
            morvane::document::RecodePcaFile(in, Path("out.pca"), c.compress,
                                             morvane::document::DefaultMemoryLimit());
        });
        EXPECT_EQ(error, expectedError);
        EXPECT_EQ(std::filesystem::exists(Path("out.pca")),
                  std::filesystem::exists(Path("saved.pca")));
        if (expectedError == "(no error)") {
            EXPECT_TRUE(morvane::test::ReadFileBytes(Path("out.pca")) ==
                        morvane::test::ReadFileBytes(Path("saved.pca")));
        }
        std::filesystem::remove(Path("out.pca"));
        std::filesystem::remove(Path("saved.pca"));
    }
}

TEST_F(RecodeTest, RefusesWhatOpenRefuses) {
    const std::string in = Path("in.pca");
    const std::vector<TFrameImage> frames{Frame(30, 20, 1)};
    morvane::test::WriteFileBytes(in, morvane::document::PcaFileOf(frames, true));
    TAnimation animation;
    animation.SetMemoryLimit(100);
    const std::string expected = ErrorOf([&] { animation.LoadPCA(in); });
    EXPECT_NE(expected, "(no error)");
    EXPECT_EQ(ErrorOf([&] { morvane::document::RecodePcaFile(in, Path("out.pca"), true, 100); }),
              expected);
    EXPECT_FALSE(std::filesystem::exists(Path("out.pca")));
}

} // namespace
