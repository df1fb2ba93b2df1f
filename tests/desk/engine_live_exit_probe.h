#pragma once

#include "desk/engine.h"

namespace kestrune {

// Reaches the live protection upkeep that ends a pass.
struct EngineLiveExitProbe {
    static void gtc_upkeep(Engine& engine, SymbolPassWork& work) { engine.pass_live_gtc_upkeep(work); }
};

}  // namespace kestrune
