#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace kestrune {

// A saved universe or broker list needs this many names to be used.
inline constexpr std::size_t kScoutUniverseMinNames = 200;

// Where a pass's universe came from, and what its owner does about it.
struct ScoutUniverseChoice {
    enum class Source { cache, broker, builtin };

    std::vector<std::string> symbols;
    Source source = Source::builtin;
    // A broker list of at least 200 names, raw, for the owner to write to the
    // easy-to-borrow file and reload; the universe is saved only when the
    // source is the broker.
    std::vector<std::string> broker_list;
    // Lines for the "SCOUT" log, in order: ("ETB universe: " + error) at
    // level 2, then the built-in fallback at level 0.
    std::string error_line;
    std::string fallback_line;
};

// Whether a loaded saved universe is large enough to skip the broker.
bool scout_cache_usable(const std::vector<std::string>& cached);

// The universe from the broker's easy-to-borrow reply when the saved one was
// not usable: a list of at least 200 names, normalised, else the built-in
// list (a reply that normalises to nothing also falls back, without a line).
ScoutUniverseChoice scout_universe_from_broker(const Result<std::vector<std::string>>& reply);

}  // namespace kestrune
