#pragma once

#include "foundation/result.h"

namespace kestrune::ui {

// Starts GLFW once for the whole run, before the first window (the
// agreement); every later window shares it. The failure text names GLFW's
// reason. Ended with the main window, or by ~WindowSystem when none opened.
class WindowSystem {
public:
    WindowSystem() = default;
    ~WindowSystem();
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

    [[nodiscard]] Status start();
};

}  // namespace kestrune::ui
