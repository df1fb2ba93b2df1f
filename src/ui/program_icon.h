#pragma once

#include <cstdint>
#include <vector>

namespace kestrune::ui {

// The program's icon as size x size RGBA pixels, rows top-down: an orange
// rounded square on the desk's dark background with a rising line.
std::vector<std::uint8_t> program_icon_pixels(int size);

}  // namespace kestrune::ui
