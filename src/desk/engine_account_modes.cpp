#include "desk/engine.h"

namespace kestrune {

std::optional<double> Engine::unsettled_cash() const {
    if (!settlements.settlements_known()) return std::nullopt;
    return settlements.unsettled_cash();
}

}  // namespace kestrune
