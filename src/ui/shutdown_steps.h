#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "desk/engine.h"

namespace kestrune::ui {

// One step of the shutdown after the frame loop ends.
struct ShutdownStep {
    std::string_view name;
    std::function<void()> run;
};

// The shutdown in its order: "hand back" (the desk-lease thread stopped
// and joined, and with an account session the desk released to the online
// host), "pause" (orders off; the worker's next pass
// leaves every position protected), "stop" (worker and Scout joined,
// streams stopped), "close window" (the window and its libraries torn
// down), "save" (the Engine destroyed, which clears its quote callback,
// saves the settings and flushes the tick recorder). The caller runs each
// step once, in order.
std::vector<ShutdownStep> shutdown_steps(std::unique_ptr<Engine>& engine, std::function<void()> hand_back,
                                         std::function<void()> close_window);

}  // namespace kestrune::ui
