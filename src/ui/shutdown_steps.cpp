/*
 * Builds the shutdown as a list of named closures without running anything; the engine pointer is
 * captured by reference, so it must outlive the list, and "save" must come last because it empties
 * that pointer.
 */
#include "ui/shutdown_steps.h"

#include <utility>

namespace kestrune::ui {

std::vector<ShutdownStep> shutdown_steps(std::unique_ptr<Engine>& engine, std::function<void()> hand_back,
                                         std::function<void()> close_window) {
    std::vector<ShutdownStep> steps;
    steps.push_back({"hand back", std::move(hand_back)});
    steps.push_back({"pause", [&engine] { engine->pause_orders(); }});
    steps.push_back({"stop", [&engine] { engine->stop(); }});
    steps.push_back({"close window", std::move(close_window)});
    steps.push_back({"save", [&engine] { engine.reset(); }});
    return steps;
}

}  // namespace kestrune::ui
