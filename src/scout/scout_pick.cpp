/*
 * Writes a pick as a JSON object whose keys are spelled out by hand, so a field added to the
 * struct or renamed there has to be changed here as well.
 */
#include "scout/scout_pick.h"

#include <nlohmann/json.hpp>

namespace kestrune {

nlohmann::json scout_pick_json(const ScoutPick& pick) {
    return nlohmann::json{{"symbol", pick.symbol},
                          {"reason", pick.reason},
                          {"score", pick.score},
                          {"price", pick.price},
                          {"dollar_volume", pick.dollar_volume},
                          {"rs_vs_spy", pick.rs_vs_spy},
                          {"atr_pct", pick.atr_pct},
                          {"passed", pick.passed},
                          {"side", pick.side}};
}

}  // namespace kestrune
