/*
 * Turns the bytes of a logo file into RGBA pixels small enough to keep as a texture.
 * decode_logo_png runs the cheap checks first, on the file length and on the sides read straight
 * from the header, and only then lets stb_image decode. The decoded sides have to match the
 * declared ones, since the limits were tested on those. logo_fit_size then picks the size to keep,
 * and scale_down averages pixels when that is smaller.
 */
#include "ui/logo_png.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <utility>

#include <stb_image.h>

namespace kestrune::ui {
namespace {

constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Signature, then the header chunk's length, type and the two sides.
constexpr std::size_t kPngSidesEnd = 8 + 4 + 4 + 4 + 4;

// The caller makes sure that four bytes exist from `at`. The cast stops a byte above 0x7F from
// being sign-extended over the others; 00 00 01 00 reads as 256.
std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A plain cast could turn a huge side negative; held at INT_MAX it stays a positive number that
// the upper limit refuses.
int saturated_side(std::uint32_t value) {
    return value > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// Box-filter reduction: each kept pixel averages the source pixels it
// covers, weighted by their alpha so transparent edges do not darken.
LogoPixels scale_down(const unsigned char* source, LogoSize from, LogoSize to) {
    LogoPixels scaled;
    scaled.width = to.width;
    scaled.height = to.height;
    scaled.rgba.resize(static_cast<std::size_t>(to.width) * static_cast<std::size_t>(to.height) * 4);
    // Neighbouring spans meet without gap or overlap: with 300 pixels kept as 128, index 0 covers
    // 0 to 1, index 1 covers 2 to 3 and index 2 covers 4 to 6. The minimum of one pixel keeps
    // `count` above zero for the division below.
    const auto span_of = [](int index, int kept, int original) {
        const auto first = static_cast<int>(static_cast<std::int64_t>(index) * original / kept);
        const auto end = static_cast<int>(static_cast<std::int64_t>(index + 1) * original / kept);
        return std::pair{first, std::max(end, first + 1)};
    };
    for (int y = 0; y < to.height; ++y) {
        const auto [y0, y1] = span_of(y, to.height, from.height);
        for (int x = 0; x < to.width; ++x) {
            const auto [x0, x1] = span_of(x, to.width, from.width);
            std::uint64_t red = 0;
            std::uint64_t green = 0;
            std::uint64_t blue = 0;
            std::uint64_t alpha = 0;
            std::uint64_t count = 0;
            for (int sy = y0; sy < y1; ++sy) {
                const unsigned char* pixel =
                    source + (static_cast<std::size_t>(sy) * static_cast<std::size_t>(from.width) + x0) * 4;
                for (int sx = x0; sx < x1; ++sx, pixel += 4) {
                    red += std::uint64_t{pixel[0]} * pixel[3];
                    green += std::uint64_t{pixel[1]} * pixel[3];
                    blue += std::uint64_t{pixel[2]} * pixel[3];
                    alpha += pixel[3];
                    ++count;
                }
            }
            std::uint8_t* out =
                scaled.rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(to.width) + x) * 4;
            // A fully transparent block has no colour to average: its bytes stay 0 from the
            // resize, and nothing is divided by zero.
            if (alpha > 0) {
                out[0] = static_cast<std::uint8_t>(red / alpha);
                out[1] = static_cast<std::uint8_t>(green / alpha);
                out[2] = static_cast<std::uint8_t>(blue / alpha);
            }
            // One opaque and one clear pixel give alpha 255 / 2 = 127, while the colour stays that
            // of the opaque one.
            out[3] = static_cast<std::uint8_t>(alpha / count);
        }
    }
    return scaled;
}

}  // namespace

std::optional<LogoSize> png_declared_size(std::string_view bytes) {
    if (bytes.size() < kPngSidesEnd) return std::nullopt;
    if (!std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin(),
                    [](unsigned char want, char got) { return want == static_cast<unsigned char>(got); })) {
        return std::nullopt;
    }
    // The header chunk holds 13 bytes of data, with the width at offset 16 and the height at 20.
    if (big_endian_u32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    return LogoSize{saturated_side(big_endian_u32(bytes, 16)), saturated_side(big_endian_u32(bytes, 20))};
}

LogoSize logo_fit_size(LogoSize size) {
    if (size.width <= kLogoFitSide && size.height <= kLogoFitSide) return size;
    const int longer = std::max(size.width, size.height);
    const int shorter = std::min(size.width, size.height);
    // 400 x 100 keeps 100 x 128 / 400 = 32 for the shorter side, while 4,096 x 10 would give 0 and
    // is raised to 1.
    const int kept = std::max(1, static_cast<int>(static_cast<std::int64_t>(shorter) * kLogoFitSide / longer));
    return size.width >= size.height ? LogoSize{kLogoFitSide, kept} : LogoSize{kept, kLogoFitSide};
}

Result<LogoPixels> decode_logo_png(std::string_view bytes) {
    using Decoded = Result<LogoPixels>;
    // This limit also makes the length fit the int that stb_image takes.
    if (bytes.size() > kMaxLogoBytes) return Decoded::failure("Logo file too large");
    const std::optional<LogoSize> declared = png_declared_size(bytes);
    if (!declared) return Decoded::failure("Logo is not a PNG image");
    if (declared->width < 1 || declared->height < 1 || declared->width > kMaxLogoSide ||
        declared->height > kMaxLogoSide) {
        return Decoded::failure("Logo size out of range");
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    // Four channels are requested whatever the file holds, so the buffer is RGBA; the unique_ptr
    // frees it on each return below.
    const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                              &width, &height, &channels, 4),
        stbi_image_free);
    if (pixels == nullptr) return Decoded::failure("Logo could not be decoded");
    const LogoSize decoded{width, height};
    if (decoded != *declared) return Decoded::failure("Logo could not be decoded");

    const LogoSize kept = logo_fit_size(decoded);
    if (kept == decoded) {
        LogoPixels whole;
        whole.width = width;
        whole.height = height;
        whole.rgba.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
        return Decoded::success(std::move(whole));
    }
    return Decoded::success(scale_down(pixels.get(), decoded, kept));
}

}  // namespace kestrune::ui
