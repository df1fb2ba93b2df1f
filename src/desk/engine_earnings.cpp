// The events calendar's refresh once per worker pass.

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

}  // namespace kestrune
