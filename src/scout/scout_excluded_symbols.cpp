#include "scout/scout_excluded_symbols.h"

#include <unordered_set>

namespace kestrune {

bool is_scout_excluded(std::string_view symbol) {
    // Built on first use rather than before main, so no static of another
    // file can reach it unbuilt.
    static const std::unordered_set<std::string_view> excluded(scout_excluded_symbols.begin(),
                                                               scout_excluded_symbols.end());
    return excluded.contains(symbol);
}

}  // namespace kestrune
