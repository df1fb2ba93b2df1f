/*
 * Answers the market context's questions by passing them straight to the engine's broker session;
 * results and errors go back as the session gave them, with no caching or retry here. Option
 * snapshots and the earnings fetch take the session's Tradier client directly.
 */
#include "desk/engine_context_host.h"

#include "desk/engine.h"

namespace kestrune {

Result<MarketClock> EngineContextHost::market_clock() { return engine_.session_.clock(); }

Result<std::vector<Bar>> EngineContextHost::daily_bars(const std::string& ticker) {
    return engine_.session_.daily_bars(ticker);
}

Result<std::vector<Quote>> EngineContextHost::quotes(const std::vector<std::string>& tickers) {
    return engine_.session_.quotes(tickers);
}

Result<std::vector<std::string>> EngineContextHost::easy_to_borrow() { return engine_.session_.easy_to_borrow(); }

bool EngineContextHost::uses_alpaca() { return engine_.session_.use_alpaca(); }

std::int32_t EngineContextHost::market_requests_used() { return engine_.session_.rest_usage().market_used; }

// Does not look at use_alpaca() first: a caller for whom the broker matters has to ask
// uses_alpaca() itself.
Result<OptionSnapshot> EngineContextHost::option_snapshot(const std::string& ticker, double price) {
    return engine_.session_.tradier().option_snapshot(ticker, price);
}

EarningsFetch EngineContextHost::earnings_fetch() { return tradier_earnings_fetch(engine_.session_.tradier()); }

}  // namespace kestrune
