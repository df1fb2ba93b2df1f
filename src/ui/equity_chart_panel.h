#pragma once

#include "desk/engine.h"
#include "ui/equity_chart_state.h"

namespace kestrune::ui {

// The equity chart of the portfolio the desk routes to (live or paper): its
// range buttons, a readout of the hovered or last value, the step curve and
// its time labels. Works on the cached thinned curve, so a frame never
// copies the whole history. Interface thread.
void equity_chart_panel(Engine& engine, EquityChartState& chart);

}  // namespace kestrune::ui
