// The events calendar's refresh once per worker pass, and the earnings
// flatten of a held swing.

#include <string>
#include <vector>

#include "desk/engine.h"
#include "desk_core/order_classes.h"

namespace kestrune {

void Engine::refresh_earnings_calendar() {
    std::vector<std::string> tickers;
    {
        const EngineLock lock(mutex);
        tickers.reserve(symbols.size());
        for (const auto& entry : symbols) {
            std::string ticker = normalize_ticker(entry.first);
            if (!ticker.empty()) tickers.push_back(std::move(ticker));
        }
    }
    market_context.refresh_earnings(std::move(tickers));
}

bool Engine::pass_earnings_flatten(SymbolPassWork& work, bool window_open) {
    if (!window_open || work.row.day_entry || !earnings_flatten_due(work)) return false;
    work.row.reasons.emplace_back("Earnings before the next session - swing lot flattens");
    return true;
}

}  // namespace kestrune
