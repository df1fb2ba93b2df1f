#pragma once

namespace kestrune::ui {

// The program: opens the data folder, asks for the agreement, opens the main
// window, builds the desk, runs the frame loop until the window closes and
// shuts down in order. Returns the process's exit code: 0 after a normal run
// or when the agreement is declined, 1 when the data folder or a window
// cannot be opened (with a line on stderr).
int run_app();

}  // namespace kestrune::ui
