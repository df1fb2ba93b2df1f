/*
 * Settles which symbols a pass scans when the broker was asked, and leaves the log lines and the
 * raw list for the caller to act on.
 */
#include "scout/scout_universe_choice.h"

#include "scout/builtin_universe.h"
#include "scout/scout_symbol_list.h"

namespace kestrune {

namespace {

std::vector<std::string> builtin_universe_copy() {
    return {builtin_universe.begin(), builtin_universe.end()};
}

}  // namespace

bool scout_cache_usable(const std::vector<std::string>& cached) {
    return cached.size() >= kScoutUniverseMinNames;
}

ScoutUniverseChoice scout_universe_from_broker(const Result<std::vector<std::string>>& reply) {
    ScoutUniverseChoice choice;
    // The size test counts raw names, so the normalised list may end up shorter than the minimum.
    if (reply.ok() && reply.value().size() >= kScoutUniverseMinNames) {
        choice.broker_list = reply.value();
        choice.symbols = normalize_symbol_list(reply.value());
        if (!choice.symbols.empty()) {
            choice.source = ScoutUniverseChoice::Source::broker;
        } else {
            // The source keeps its default, builtin, while the raw broker list stays filled.
            choice.symbols = builtin_universe_copy();
        }
        return choice;
    }
    // A successful reply of, say, 150 names gets only the fallback line.
    if (!reply.ok()) {
        choice.error_line = "ETB universe: ";
        choice.error_line += reply.error();
    }
    choice.symbols = builtin_universe_copy();
    choice.fallback_line = "Falling back to built-in ";
    choice.fallback_line += std::to_string(choice.symbols.size());
    choice.fallback_line += " names";
    return choice;
}

}  // namespace kestrune
