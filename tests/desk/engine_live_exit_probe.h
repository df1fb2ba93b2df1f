#pragma once

#include "desk/engine.h"

namespace kestrune {

// Reaches the live protection upkeep that ends a pass.
struct EngineLiveExitProbe {
    static void gtc_upkeep(Engine& engine, SymbolPassWork& work) { engine.position_exits.live_gtc_upkeep(work); }
    // Whether the broker sync's last positions read succeeded.
    static void set_positions_known(Engine& engine, bool known) { engine.broker_sync.positions_known_.store(known); }
};

}  // namespace kestrune
