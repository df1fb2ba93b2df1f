#pragma once

#include "desk/engine.h"

namespace kestrune {

// Reaches the live protection upkeep that ends a pass.
struct EngineLiveExitProbe {
    static void gtc_upkeep(Engine& engine, SymbolPassWork& work) { engine.exits_.live_gtc_upkeep(work); }
    // Whether the broker sync's last positions read succeeded.
    static void set_positions_known(Engine& engine, bool known) { engine.sync_.positions_known_.store(known); }
};

}  // namespace kestrune
