#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

// The money of the desk at a glance, for the interface and the daily-loss
// check.
struct PortfolioSummary {
    double equity = 0;
    double cash = 0;
    double buying_power = 0;
    double net_value = 0;  // signed: a short counts against it
    double net_cost = 0;
    double unrealized_pnl = 0;
    double realized_pnl = 0;
    double total_pnl = 0;
    double risk_budget = 0;
    double position_budget = 0;
};

// One held position as the holdings table shows it.
struct HoldingRow {
    std::string symbol;
    std::int32_t qty = 0;   // negative for a short
    double cost_basis = 0;  // qty x avg_price, so negative for a short
    double avg_price = 0;
    double mark = 0;
};

}  // namespace kestrune
