#pragma once

#include "desk/engine.h"
#include "ui/logo_cache.h"
#include "ui/monitor_tab_state.h"

namespace kestrune::ui {

// The Monitor tab, drawn every frame on the UI thread while selected: both
// Monitors with the ticker box, the holdings, the manual-order box with its
// recent results, both tapes and the trade cards, all from one copy of the
// Monitor rows per frame. It writes no Engine field: every command is one of
// the Engine's own operations, none of which waits on the network (manual
// orders are only checked and queued here; the desk worker sends them).
// `clock_seconds` is the interface clock for the thinking dots and for when
// the ticker box's query has rested; `logos` may be null (no logos drawn).
void draw_monitor_tab(Engine& engine, MonitorTabState& state, LogoCache* logos, double clock_seconds);

}  // namespace kestrune::ui
