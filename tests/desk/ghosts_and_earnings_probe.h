#pragma once

#include "desk/engine.h"

namespace kestrune {

// Reaches the pass's step of the blocked ghosts, under the locks the desk
// itself takes.
struct GhostsAndEarningsProbe {
    static void step_blocked_ghosts(Engine& engine, const SymbolPassWork& work) {
        engine.passes_.step_blocked_ghosts(work);
    }
};

}  // namespace kestrune
