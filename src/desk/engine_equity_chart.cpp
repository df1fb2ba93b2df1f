// What the equity chart reads of the desk besides the curves: the desk's own
// wall clock, so the chart's "now" is the time the points were stamped with.

#include "desk/engine.h"

namespace kestrune {

std::int64_t Engine::wall_now_ms() const { return wall_.now_ms(); }

}  // namespace kestrune
