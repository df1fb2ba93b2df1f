// The events calendar's refresh once per worker pass.

#include <string>
#include <vector>

#include "desk/engine.h"
#include "desk_core/order_classes.h"

namespace kestrune {

// Once per connected worker pass, for the tickers of the rows; the
// refresher keeps its own cadence and fetches with no desk lock held.
void Engine::refresh_earnings_calendar() {
    std::vector<std::string> tickers;
    {
        const EngineLock lock(mutex_);
        tickers.reserve(symbols_.size());
        for (const auto& entry : symbols_) {
            std::string ticker = normalize_ticker(entry.first);
            if (!ticker.empty()) tickers.push_back(std::move(ticker));
        }
    }
    market_.refresh_earnings(std::move(tickers));
}

}  // namespace kestrune
