#pragma once

namespace kestrune::ui {

// The program: opens the data folder and the main window, builds the desk,
// runs the frame loop until the window closes and shuts down in order.
// Returns the process's exit code: 0 after a normal run, 1 when the data
// folder or the window cannot be opened (with a line on stderr).
int run_app();

}  // namespace kestrune::ui
