#pragma once

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "desk/engine.h"

namespace kestrune::testing {

// The session's equity anchor for the market date as the first pass of that
// day leaves it on either route: session_equity.json in the desk's folder,
// read back by the desk.
inline void seed_session_anchor(Engine& engine, const std::string& market_date, double equity) {
    const nlohmann::json file = {{"paper_day", market_date},
                                 {"paper_equity", equity},
                                 {"live_day", market_date},
                                 {"live_equity", equity}};
    std::ofstream(engine.folder() + "session_equity.json", std::ios::binary | std::ios::trunc) << file.dump();
    engine.account().load_session(market_date);
}

}  // namespace kestrune::testing
