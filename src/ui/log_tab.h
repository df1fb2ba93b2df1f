#pragma once

#include <vector>

#include "foundation/log.h"

namespace kestrune::ui {

// The Log tab: the process's log, oldest first, copied under the log's own
// lock and drawn after it is released, only the lines in view (a list
// clipper), errors in red and warnings in the note orange. A line wider than
// the tab scrolls sideways and reads whole in a tooltip. UI thread, inside a
// frame.
void draw_log_tab();

// The drawing step alone, over a copy already taken.
void draw_log_lines(const std::vector<LogEntry>& entries);

}  // namespace kestrune::ui
