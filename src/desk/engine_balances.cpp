// The row-table side of the account figures: what the rows' waiting entries
// commit, gathered under the desk's lock with the route and account mode, for
// the account book to size with.

#include <algorithm>
#include <string>

#include "desk/engine.h"

namespace kestrune {
namespace {

// Money an entry waiting to fill has already spoken for.
double committed_by(const SymbolState& row) {
    if (row.holding || row.qty > 0) return 0;
    if (row.planned_buy_qty > 0 && row.planned_buy_limit > 0) return row.planned_buy_qty * row.planned_buy_limit;
    const bool working = row.working || !row.pending_order_id.empty();
    const bool opening = row.pending_side == OrderSide::buy || row.pending_side == OrderSide::sell_short;
    if (!working || !opening || row.pending_qty < 1) return 0;
    const double price = row.pending_limit_price > 0 ? row.pending_limit_price : row.planned_buy_limit;
    return price > 0 ? row.pending_qty * price : 0;
}

}  // namespace

void Engine::equity_and_buying_power(double& equity, double& buying_power, const std::string& leave_out) const {
    // The route, the account mode and the rows are read in one hold, as a
    // route change moves them together.
    const EngineLock lock(mutex_);
    double committed = 0;
    for (const auto& [ticker, row] : symbols_) {
        if (ticker != leave_out) committed += committed_by(row);
    }
    const SizingMoney money = account_.sizing_money(live_trading(), settings_.views()->desk.cash_account, committed);
    equity = money.equity;
    buying_power = money.buying_power;
}

}  // namespace kestrune
