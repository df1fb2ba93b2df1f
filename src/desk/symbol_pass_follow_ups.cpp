// The end of a desk pass: the decision journal's trade follow-ups and the
// blocked-entry ghosts, both moved on at the rows' marks.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desk/symbol_pass.h"
#include "market/market_clock.h"

namespace kestrune {

void SymbolPass::follow_ups() {
    std::vector<std::pair<std::string, double>> marks;
    host_.visit_rows([&marks](const std::string& ticker, const SymbolState& row) {
        if (row.last_price > 0) marks.emplace_back(ticker, row.last_price);
    });
    const std::int64_t now = wall_.now_ms();
    // The journal logs its own write failures; the pass goes on.
    if (marks.empty() && journal_.open_ghost_count() > 0) {
        // Follow-ups older than two hours are resolved even without a price.
        static_cast<void>(journal_.tick_ghosts("", 0, now));
    }
    for (const auto& [ticker, price] : marks) static_cast<void>(journal_.tick_ghosts(ticker, price, now));

    // Episode keys age out in the sweep too: left alone once the last ghost
    // closed, they would keep the ticker from opening a new one.
    if (ghosts_.open_count() == 0 && ghosts_.episode_count() == 0) return;
    const std::map<std::string, double> prices(marks.begin(), marks.end());
    const MarketState market = context_.market();
    const bool flatten_window = in_flatten_window(market.clock, settings_.views()->desk, wall_);
    ghosts_.sweep(prices, market.text, flatten_window, now);
}

}  // namespace kestrune
