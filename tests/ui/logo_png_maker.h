#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <stb_image_write.h>

namespace kestrune::ui::testing {

// A PNG of the given size filled with one RGBA colour.
inline std::string make_png(int width, int height, std::array<std::uint8_t, 4> colour = {200, 30, 40, 255}) {
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), colour.begin(), colour.end());
    std::string png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        },
        &png, width, height, 4, pixels.data(), width * 4);
    return png;
}

// The PNG with the sides its header declares replaced (the header's check
// sum is left as it was: the sides are refused before it matters).
inline std::string with_declared_size(std::string png, std::uint32_t width, std::uint32_t height) {
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>((width >> (24 - 8 * i)) & 0xFF);
        png[20 + i] = static_cast<char>((height >> (24 - 8 * i)) & 0xFF);
    }
    return png;
}

}  // namespace kestrune::ui::testing
