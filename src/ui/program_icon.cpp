#include "ui/program_icon.h"

#include <algorithm>
#include <cmath>

namespace kestrune::ui {
namespace {

struct IconPixel {
    std::uint8_t r, g, b, a;
};

constexpr IconPixel kIconClear{0, 0, 0, 0};
constexpr IconPixel kIconAccent{242, 140, 20, 255};
constexpr IconPixel kIconDark{18, 18, 18, 255};

// Whether (x, y), in units of the icon's side, lies in a square with corners
// rounded by `radius`.
bool in_rounded_square(double x, double y, double radius) {
    const double cx = std::clamp(x, radius, 1.0 - radius);
    const double cy = std::clamp(y, radius, 1.0 - radius);
    return std::hypot(x - cx, y - cy) <= radius;
}

// Distance from (x, y) to the segment a-b.
double segment_distance(double x, double y, double ax, double ay, double bx, double by) {
    const double dx = bx - ax;
    const double dy = by - ay;
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

}  // namespace

std::vector<std::uint8_t> program_icon_pixels(int size) {
    if (size <= 0) return {};
    // The rising line: three segments from lower left to upper right.
    constexpr double kLine[4][2] = {{0.2, 0.72}, {0.42, 0.5}, {0.58, 0.62}, {0.8, 0.28}};
    const double stroke = std::max(0.07, 1.5 / size);
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            const double x = (column + 0.5) / size;
            const double y = (row + 0.5) / size;
            IconPixel pixel = kIconClear;
            if (in_rounded_square(x, y, 0.18)) {
                pixel = kIconAccent;
                for (int i = 0; i < 3; ++i) {
                    if (segment_distance(x, y, kLine[i][0], kLine[i][1], kLine[i + 1][0], kLine[i + 1][1]) <
                        stroke / 2) {
                        pixel = kIconDark;
                    }
                }
            }
            pixels.insert(pixels.end(), {pixel.r, pixel.g, pixel.b, pixel.a});
        }
    }
    return pixels;
}

}  // namespace kestrune::ui
