#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace kestrune::testing {

// Mesa loads its software driver with dlopen and unloads it when GLFW
// closes the display, before LeakSanitizer looks: what the driver's globals
// still pointed to then reads as leaked from an unknown module. Preloaded,
// the driver stays mapped to the end and its globals are searched like any
// other library's. ASan's runtime must stay first in the list. Empty where
// the driver is not installed.
inline std::string mesa_driver_preload() {
    const std::string driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
    if (!std::filesystem::exists(driver)) return {};
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find("/libasan.so", path) != std::string::npos) {
            return line.substr(path) + ":" + driver;
        }
    }
    return driver;
}

}  // namespace kestrune::testing
