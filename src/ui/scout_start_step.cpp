/*
 * Runs both Scout commands through the one scout_start step, so while either is under way the
 * other is refused. The work holds the engine by reference, so the step must be shut down before
 * the engine goes.
 */
#include "ui/scout_start_step.h"

#include "ui/text_rules.h"

namespace kestrune::ui {

bool start_scout_run(Engine& engine, ShellState& state) {
    return state.network.scout_start.start("Starting the Scout",
                                           [&engine](StepProgress&) { return engine.start_scout(); });
}

bool start_auto_scout_switch(Engine& engine, ShellState& state, bool on) {
    return state.network.scout_start.start(on ? "Switching auto-scout on" : "Switching auto-scout off",
                                           [&engine, on](StepProgress&) {
                                               // Reports whether a pass is running after the
                                               // switch, not whether the switch is on.
                                               engine.set_auto_scout(on);
                                               return engine.scout_running();
                                           });
}

std::string scout_start_progress_line(const ShellState& state, double clock_seconds) {
    std::string line = state.network.scout_start.progress();
    if (!line.empty()) line += thinking_dots(clock_seconds);
    return line;
}

}  // namespace kestrune::ui
