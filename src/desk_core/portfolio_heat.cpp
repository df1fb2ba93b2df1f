/*
 * Sums what the open book has at stake, row by row, into running totals the caller owns. Held
 * shares and a working opening order are added separately, so a row can count for both.
 */
#include "desk_core/portfolio_heat.h"

#include <cmath>

#include "market/order_side.h"

namespace kestrune {

double stop_risk_with_costs(double price, double risk_per_share, std::int32_t shares, const TradingCosts& costs) {
    // With a round trip cost of 0.02 and a risk of 0.50 per share, 100 shares give 52.
    return (round_trip_cost(price, costs) + risk_per_share) * shares;
}

void add_row_to_open_book(PortfolioCeilingInput& book, const SymbolState& row, const TradingCosts& costs) {
    const double mark = row.last_price > 0 ? row.last_price : row.avg_price;
    if (row.qty > 0 && mark > 0) {
        const double value = row.qty * mark;
        book.gross_exposure += value;
        book.net_exposure += row.side == 2 ? -value : value;
        // Without a recorded entry distance, the gap between average cost and stop stands in for
        // it.
        const double risk = row.entry_stop_dist > 0 ? row.entry_stop_dist : std::abs(row.avg_price - row.stop_price);
        if (risk > 0) book.current_stop_risk += stop_risk_with_costs(mark, risk, row.qty, costs);
    }
    if (row.working && row.pending_side && is_opening_side(*row.pending_side) && row.pending_qty > 0) {
        const double price = row.pending_limit_price > 0 ? row.pending_limit_price : mark;
        if (!(price > 0)) return;
        const double value = row.pending_qty * price;
        book.gross_exposure += value;
        book.net_exposure += *row.pending_side == OrderSide::sell_short ? -value : value;
        // An order without a stop distance still counts towards exposure but adds no stop risk.
        if (row.entry_stop_dist > 0) {
            book.current_stop_risk += stop_risk_with_costs(price, row.entry_stop_dist, row.pending_qty, costs);
        }
    }
}

}  // namespace kestrune
