#pragma once

#include <string>
#include <vector>

#include "desk/market_context.h"

namespace kestrune {

class Engine;

// The Engine as the market context's host: the reads of its broker session.
// Safe from any thread; takes no lock of the desk.
class EngineContextHost final : public ContextHost {
public:
    explicit EngineContextHost(Engine& engine) : engine_(engine) {}

    Result<MarketClock> market_clock() override;
    Result<std::vector<Bar>> daily_bars(const std::string& ticker) override;
    Result<std::vector<Quote>> quotes(const std::vector<std::string>& tickers) override;
    Result<std::vector<std::string>> easy_to_borrow() override;
    bool uses_alpaca() override;
    std::int32_t market_requests_used() override;
    Result<OptionSnapshot> option_snapshot(const std::string& ticker, double price) override;
    EarningsFetch earnings_fetch() override;

private:
    Engine& engine_;
};

}  // namespace kestrune
