/*
 * Checks the PNG step of the logo path: the size a logo is fitted to, the pixels the decoder
 * returns for good images, and the byte strings it turns down. Inputs are built in memory, by the
 * shared PNG maker or by hand, apart from one fixture file. Each test makes its own input and
 * shares no state, so their order does not matter.
 */
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "support/file_text.h"
#include "ui/logo_png.h"
#include "ui/logo_png_maker.h"
#include "support/test_paths.h"

namespace kestrune::ui {
namespace {

using testing::make_png;
using testing::with_declared_size;

struct FitCase {
    LogoSize from;
    LogoSize kept;
};

TEST(LogoFitSize, KeepsSmallLogosAndFitsLargeOnesInto128) {
    // The longer side goes to 128 and the other follows by the same factor: 129x128 gives 128 *
    // 128 / 129 = 127.01, kept as 127. For 4096x10 the short side would be 0.31 and is held at 1,
    // so no side becomes zero. Logos already within 128 are not enlarged.
    const std::vector<FitCase> cases = {
        {{300, 150}, {128, 64}}, {{150, 300}, {64, 128}}, {{128, 128}, {128, 128}}, {{100, 50}, {100, 50}},
        {{129, 128}, {128, 127}}, {{4096, 10}, {128, 1}}, {{1, 4096}, {1, 128}},    {{1, 1}, {1, 1}},
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(logo_fit_size(c.from), c.kept) << c.from.width << "x" << c.from.height;
    }
}

TEST(DecodeLogoPng, ScalesA300By150LogoTo128By64) {
    // One flat colour makes the scaled result predictable: averaging equal pixels gives the same
    // value, so the first pixel can be compared exactly.
    const Result<LogoPixels> pixels = decode_logo_png(make_png(300, 150, {10, 200, 30, 255}));
    ASSERT_TRUE(pixels.ok()) << pixels.error();
    EXPECT_EQ(pixels->width, 128);
    EXPECT_EQ(pixels->height, 64);
    // Stops the test on a wrong size, since the reads below index into this buffer.
    ASSERT_EQ(pixels->rgba.size(), 128U * 64U * 4U);
    EXPECT_EQ(pixels->rgba[0], 10);
    EXPECT_EQ(pixels->rgba[1], 200);
    EXPECT_EQ(pixels->rgba[2], 30);
    EXPECT_EQ(pixels->rgba[3], 255);
}

TEST(DecodeLogoPng, KeepsASmallLogoAsItIs) {
    // The near-clear alpha of 4 matters. Weighting the colour by it in whole bytes would turn 1
    // into 1 * 4 / 255, about 0.02, and lose it, so this shows that a logo that fits keeps its
    // bytes.
    const Result<LogoPixels> pixels = decode_logo_png(make_png(20, 10, {1, 2, 3, 4}));
    ASSERT_TRUE(pixels.ok()) << pixels.error();
    EXPECT_EQ(pixels->width, 20);
    EXPECT_EQ(pixels->height, 10);
    EXPECT_EQ(pixels->rgba.size(), 20U * 10U * 4U);
    EXPECT_EQ(pixels->rgba[0], 1);
    EXPECT_EQ(pixels->rgba[3], 4);
}

// Transparent pixels carry no colour of their own: a scaled edge between a
// logo and its clear background keeps the logo's colour, not a dark fringe.
TEST(DecodeLogoPng, ScalingDoesNotDarkenTransparentEdges) {
    const int width = 256;
    const int height = 2;
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Opaque light columns alternate with clear black ones, so halving the width from 256
            // to 128 mixes one of each into every result pixel.
            const bool clear = x % 2 == 1;
            for (const std::uint8_t v : {std::uint8_t{250}, std::uint8_t{250}, std::uint8_t{250}}) {
                rgba.push_back(clear ? 0 : v);
            }
            rgba.push_back(clear ? 0 : 255);
        }
    }
    std::string png;
    stbi_write_png_to_func([](void* context, void* data,
                              int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
                           &png, width, height, 4, rgba.data(), width * 4);
    const Result<LogoPixels> pixels = decode_logo_png(png);
    ASSERT_TRUE(pixels.ok()) << pixels.error();
    ASSERT_EQ(pixels->width, 128);
    ASSERT_EQ(pixels->height, 1);
    // A plain average would give (250 + 0) / 2 = 125. Weighted by alpha it is (250 * 255 + 0 * 0)
    // / 255 = 250.
    EXPECT_EQ(pixels->rgba[0], 250);
    // Alpha itself is averaged plainly: 255 / 2 = 127.5, so the tolerance lets it round either
    // way.
    EXPECT_NEAR(pixels->rgba[3], 127, 1);
}

struct RefusedCase {
    const char* what;
    std::string bytes;
};

TEST(DecodeLogoPng, RefusesWhatIsNoLogoWithoutDecodingIt) {
    const std::string good = make_png(8, 8);
    std::string oversized = good;
    // Brings the total to exactly one byte over the limit; the image in front is still whole, so
    // only the length can be the reason to refuse it.
    oversized.append(kMaxLogoBytes + 1 - good.size(), '\0');
    std::string bad_chunk = good;
    // Bytes 0 to 7 are the signature, 8 to 11 the chunk length and 12 to 15 the chunk type, so
    // this changes the last letter of the type.
    bad_chunk[15] = 'X';  // "IHDX"
    const std::vector<RefusedCase> cases = {
        {"empty", ""},
        {"signature only", good.substr(0, 8)},
        {"header cut short", good.substr(0, 20)},
        {"body cut short", good.substr(0, good.size() / 2)},
        {"a JPEG", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(40, '\0')},
        {"a GIF", "GIF89a" + std::string(40, '\0')},
        {"signature and noise", good.substr(0, 8) + std::string(100, '\x7F')},
        {"no header chunk first", bad_chunk},
        {"wider than 4096", with_declared_size(good, 4097, 8)},
        {"higher than 4096", with_declared_size(good, 8, 4097)},
        {"huge sides", with_declared_size(good, 0xFFFFFFFFU, 0xFFFFFFFFU)},
        {"zero width", with_declared_size(good, 0, 8)},
        {"zero height", with_declared_size(good, 8, 0)},
        {"over 512 KiB", oversized},
    };
    for (const RefusedCase& c : cases) {
        const Result<LogoPixels> pixels = decode_logo_png(c.bytes);
        EXPECT_FALSE(pixels.ok()) << c.what;
    }
}

TEST(DecodeLogoPng, AcceptsTheLargestSidesAndTheLargestFile) {
    // Two rows are enough to reach the widest side allowed without a large image. The height would
    // scale to 2 * 128 / 4096 = 0.06 and is held at 1.
    const Result<LogoPixels> wide = decode_logo_png(make_png(4096, 2));
    ASSERT_TRUE(wide.ok()) << wide.error();
    EXPECT_EQ(wide->width, 128);
    EXPECT_EQ(wide->height, 1);

    std::string padded = make_png(8, 8);
    padded.append(kMaxLogoBytes - padded.size(), '\0');  // bytes after the image end are ignored
    EXPECT_TRUE(decode_logo_png(padded).ok());
}

// A file written by another encoder (checkered, with clear squares).
TEST(DecodeLogoPng, DecodesAFixtureLogoFileTo128By64) {
    const std::string bytes =
        kestrune::testing::file_text(std::string(test_paths::fixtures_dir()) + "/logos/logo_300x150.png");
    ASSERT_FALSE(bytes.empty());
    const Result<LogoPixels> pixels = decode_logo_png(bytes);
    ASSERT_TRUE(pixels.ok()) << pixels.error();
    EXPECT_EQ(pixels->width, 128);
    EXPECT_EQ(pixels->height, 64);
    EXPECT_EQ(pixels->rgba.size(), 128U * 64U * 4U);
}

TEST(PngDeclaredSize, ReadsTheHeaderSides) {
    EXPECT_EQ(png_declared_size(make_png(300, 150)), (LogoSize{300, 150}));
    // The text is 34 bytes long, more than the signature and header chunk take, so it is refused
    // for its content and not for being short.
    EXPECT_FALSE(png_declared_size("not a png at all, not a png at all").has_value());
}

}  // namespace
}  // namespace kestrune::ui
