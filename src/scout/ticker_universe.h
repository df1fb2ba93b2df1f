#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scout/symbol_suggestion.h"

namespace kestrune {

// Local matches of the query over a sorted universe: tickers that start with
// the normalised query, in universe order, then those that merely contain it;
// at most max(limit, 1). An empty query gives the universe's first tickers.
std::vector<SymbolSuggestion> match_local_symbols(std::span<const std::string> universe, std::string_view query,
                                                  int limit);

// A ticker universe built once, on first use, by the builder it is given.
// Every member is safe from any thread: the build runs under build_mutex_
// (a second caller waits for it), and once built_ is set the list is only
// read, without a lock. The builder runs, and a failure is logged, with
// build_mutex_ held; the builder must not call back into this object.
class TickerUniverse {
public:
    using Builder = std::function<std::vector<std::string>()>;

    explicit TickerUniverse(Builder builder) : builder_(std::move(builder)) {}
    TickerUniverse(const TickerUniverse&) = delete;
    TickerUniverse& operator=(const TickerUniverse&) = delete;

    // match_local_symbols over the universe, building it first when needed.
    // A build that throws is answered from the fallback universe, logged on
    // "ENGINE" the first time only, and tried again on the next call: this
    // runs on the UI thread every frame and must never end the program.
    std::vector<SymbolSuggestion> find(std::string_view query, int limit);

    bool built() const { return built_.load(std::memory_order_acquire); }

private:
    // The built list, or null when the build failed this time.
    const std::vector<std::string>* symbols();

    Builder builder_;
    std::mutex build_mutex_;
    std::atomic<bool> built_{false};
    std::vector<std::string> symbols_;  // written once under build_mutex_, before built_ is set
    bool failure_logged_ = false;       // build_mutex_
};

// The process's universe, built by locate_ticker_universe.
TickerUniverse& process_ticker_universe();

// Local suggestions for the ticker box: process_ticker_universe().find.
std::vector<SymbolSuggestion> find_local_symbols(std::string_view query, int limit);

}  // namespace kestrune
