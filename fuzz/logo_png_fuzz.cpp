// Any bytes from the vendor's host or the logos folder: the decode either
// refuses them or gives pixels of at most 128 x 128, whole and tightly packed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/logo_png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const kestrune::Result<kestrune::ui::LogoPixels> pixels = kestrune::ui::decode_logo_png(bytes);
    if (!pixels.ok()) return 0;
    const int width = pixels->width;
    const int height = pixels->height;
    if (width < 1 || height < 1 || width > kestrune::ui::kLogoFitSide || height > kestrune::ui::kLogoFitSide) {
        std::abort();
    }
    if (pixels->rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) std::abort();
    return 0;
}
