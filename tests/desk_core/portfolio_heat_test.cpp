/*
 * Adds single rows to an empty book and checks what each contributes to gross exposure, net
 * exposure and stop risk. A held row counts its shares at a price, and a working row counts an
 * order only if it would open a position. Shorts raise gross but lower net.
 */
#include "desk_core/portfolio_heat.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

SymbolState held(std::int32_t qty, std::int32_t side, double last, double avg, double stop, double stop_dist) {
    SymbolState row;
    row.symbol = "KSTR";
    row.qty = qty;
    row.holding = qty > 0;
    row.side = side;
    row.last_price = last;
    row.avg_price = avg;
    row.stop_price = stop;
    row.entry_stop_dist = stop_dist;
    return row;
}

// Holds no shares, so whatever the book gains comes from the pending order alone.
SymbolState working(OrderSide side, std::int32_t qty, double limit, double last, double stop_dist) {
    SymbolState row;
    row.symbol = "KSTR";
    row.working = true;
    row.pending_side = side;
    row.pending_qty = qty;
    row.pending_limit_price = limit;
    row.last_price = last;
    row.entry_stop_dist = stop_dist;
    return row;
}

TEST(PortfolioHeat, RowsAddTheirValueAndStopRiskWithCosts) {
    // 10 bps each way and a cent of commission each way on every share.
    const TradingCosts costs{10, 0.01};
    struct Case {
        const char* name;
        SymbolState row;
        double gross;
        double net;
        double stop_risk;
    };
    // For 100 shares at 50, 10 bps each way is 2 * 0.05, the stop distance is 2 and commission is
    // 0.02, giving 2.12 a share or 212. With a mark of 0 the average of 20 is used, and without a
    // planned distance the stop at 19 gives 1. A working order with no stop distance adds exposure
    // but no risk, not even its costs.
    const Case cases[] = {
        {"long at its mark", held(100, 1, 50, 48, 0, 2), 5'000, 5'000, 100 * (2 * 0.05 + 2 + 0.02)},
        {"short counts against net", held(100, 2, 50, 52, 0, 2), 5'000, -5'000, 100 * (2 * 0.05 + 2 + 0.02)},
        {"risk from the stop without a plan", held(10, 1, 0, 20, 19, 0), 200, 200, 10 * (2 * 0.02 + 1 + 0.02)},
        {"no mark adds nothing", held(10, 1, 0, 0, 0, 2), 0, 0, 0},
        {"NaN mark adds nothing", held(10, 1, kNaN, 0, 0, 2), 0, 0, 0},
        {"working buy at its limit", working(OrderSide::buy, 10, 40, 41, 1), 400, 400, 10 * (2 * 0.04 + 1 + 0.02)},
        {"working short", working(OrderSide::sell_short, 10, 40, 41, 0), 400, -400, 0},
        {"working buy without a limit at the mark", working(OrderSide::buy, 10, 0, 41, 0), 410, 410, 0},
        {"a working exit is no opening", working(OrderSide::sell, 10, 40, 41, 1), 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The function adds to the book it is given, so each case needs a new one.
        PortfolioCeilingInput book;
        add_row_to_open_book(book, c.row, costs);
        EXPECT_NEAR(book.gross_exposure, c.gross, 1e-9) << c.name;
        EXPECT_NEAR(book.net_exposure, c.net, 1e-9) << c.name;
        EXPECT_NEAR(book.current_stop_risk, c.stop_risk, 1e-9) << c.name;
    }
}

}  // namespace
}  // namespace kestrune
