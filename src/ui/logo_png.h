#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace kestrune::ui {

// The longest logo file the desk reads or downloads.
inline constexpr std::size_t kMaxLogoBytes = 524'288;
// The longest side a logo file may declare; anything larger is refused
// before a pixel is decoded.
inline constexpr int kMaxLogoSide = 4'096;
// Logos are kept at most this wide and high.
inline constexpr int kLogoFitSide = 128;

// Tightly packed RGBA rows, top row first.
struct LogoPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct LogoSize {
    int width = 0;
    int height = 0;
    bool operator==(const LogoSize&) const = default;
};

// The sides a PNG declares in its header, when the bytes start with the PNG
// signature and a well-formed header chunk; nothing otherwise.
std::optional<LogoSize> png_declared_size(std::string_view bytes);

// The size a logo of that size is kept at: as it is when both sides are at
// most 128; else the longer side becomes 128 and the shorter one shorter x
// 128 / longer (at least 1).
LogoSize logo_fit_size(LogoSize size);

// Decodes a downloaded or cached logo, which is untrusted: only a PNG of at
// most 512 KiB whose sides are 1 to 4,096 is decoded, and the result is
// scaled down to fit 128 x 128.
Result<LogoPixels> decode_logo_png(std::string_view bytes);

}  // namespace kestrune::ui
