/*
 * Answers ticker-box queries from a symbol list that is built on first need. find asks symbols()
 * for the list, turns to the fallback on a null, and hands either one to match_local_symbols,
 * which scans it for prefix matches and then for inner ones. find_local_symbols does this on the
 * one process-wide instance.
 */
#include "scout/ticker_universe.h"

#include <algorithm>
#include <exception>

#include "foundation/log.h"
#include "scout/normalize_symbol.h"
#include "scout/ticker_universe_file.h"

namespace kestrune {

std::vector<SymbolSuggestion> match_local_symbols(std::span<const std::string> universe, std::string_view query,
                                                  int limit) {
    const std::string q = normalize_symbol(query);
    // Raised to 1 before the cast, so a negative limit cannot turn into a huge unsigned cap.
    const std::size_t cap = static_cast<std::size_t>(std::max(limit, 1));
    std::vector<SymbolSuggestion> list;
    std::unordered_set<std::string> taken;
    for (const std::string& symbol : universe) {
        if (!symbol.starts_with(q)) continue;
        add_unique_symbol(list, taken, symbol, "", cap);
        if (list.size() == cap) return list;
    }
    // Every string starts with an empty query, so the first pass has already offered the whole
    // universe.
    if (q.empty()) return list;
    for (const std::string& symbol : universe) {
        // Prefix matches were all offered above.
        if (symbol.find(q) == std::string::npos || symbol.starts_with(q)) continue;
        add_unique_symbol(list, taken, symbol, "", cap);
        if (list.size() == cap) break;
    }
    return list;
}

const std::vector<std::string>* TickerUniverse::symbols() {
    // Pairs with the release store below: a thread that sees true also sees the finished symbols_.
    if (built_.load(std::memory_order_acquire)) return &symbols_;
    const std::scoped_lock lock(build_mutex_);
    // Another thread may have finished the build while this one waited. The mutex already orders
    // the memory, so a relaxed load is enough.
    if (built_.load(std::memory_order_relaxed)) return &symbols_;
    std::string failure;
    try {
        symbols_ = builder_();
        built_.store(true, std::memory_order_release);
        return &symbols_;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown error";
    }
    if (!failure_logged_) {
        failure_logged_ = true;
        std::string note = "Ticker universe could not be built (";
        note += failure;
        note += "); suggesting from the built-in list until it can";
        log_error("ENGINE", std::move(note));
    }
    return nullptr;
}

std::vector<SymbolSuggestion> TickerUniverse::find(std::string_view query, int limit) {
    const std::vector<std::string>* universe = symbols();
    return match_local_symbols(universe != nullptr ? *universe : fallback_ticker_universe(), query, limit);
}

TickerUniverse& process_ticker_universe() {
    // Constructed once, on the first call, even with several threads calling. Construction only
    // stores the builder; files are read at the first find.
    static TickerUniverse universe(locate_ticker_universe);
    return universe;
}

std::vector<SymbolSuggestion> find_local_symbols(std::string_view query, int limit) {
    return process_ticker_universe().find(query, limit);
}

}  // namespace kestrune
