// What the equity chart reads of the desk: the curves (behind their own
// lock) and the desk's own wall clock, so the chart's "now" is the time the
// points were stamped with.

#include "desk/engine.h"

namespace kestrune {

const EquityHistory& Engine::equity_curves() const { return equity_history; }

std::int64_t Engine::wall_now_ms() const { return wall.now_ms(); }

}  // namespace kestrune
