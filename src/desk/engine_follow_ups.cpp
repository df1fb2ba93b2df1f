// The end of a desk pass: the decision journal's trade follow-ups and the
// blocked-entry ghosts, both moved on at the rows' marks.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desk/engine.h"
#include "market/market_clock.h"

namespace kestrune {

void Engine::run_follow_ups() {
    std::vector<std::pair<std::string, double>> marks;
    {
        const EngineLock lock(mutex);
        marks.reserve(symbols.size());
        for (const auto& [ticker, row] : symbols) {
            if (row.last_price > 0) marks.emplace_back(ticker, row.last_price);
        }
    }
    const std::int64_t now = wall.now_ms();
    // The journal logs its own write failures; the pass goes on.
    if (marks.empty() && decision_journal.open_ghost_count() > 0) {
        // Follow-ups older than two hours are resolved even without a price.
        static_cast<void>(decision_journal.tick_ghosts("", 0, now));
    }
    for (const auto& [ticker, price] : marks) static_cast<void>(decision_journal.tick_ghosts(ticker, price, now));

    // Episode keys age out in the sweep too: left alone once the last ghost
    // closed, they would keep the ticker from opening a new one.
    if (blocked_ghosts.open_count() == 0 && blocked_ghosts.episode_count() == 0) return;
    const std::map<std::string, double> prices(marks.begin(), marks.end());
    std::string state;
    bool flatten_window = false;
    {
        const EngineLock lock(mutex);
        const MarketState market = market_context.market();
        state = market.text;
        flatten_window = in_flatten_window(market.clock, settings_component.views()->desk, wall);
    }
    blocked_ghosts.sweep(prices, state, flatten_window, now);
}

}  // namespace kestrune
