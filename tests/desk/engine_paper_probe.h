#pragma once

#include "desk/engine.h"

namespace kestrune {

// The paper book and the money records of a desk, for tests.
struct EnginePaperProbe {
    static SimBroker& paper(Engine& engine) { return engine.paper; }
    static std::vector<CashSettlement> settlements(Engine& engine) { return engine.settlements.pending(); }
    static PaperBookedFills& booked(Engine& engine) { return engine.paper_booked; }
};

}  // namespace kestrune
