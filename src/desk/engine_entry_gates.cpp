// The account figures over the desk's rows the entry gates read: the open
// stocks, the equity they leave unused and the positions per sector.

#include <string>
#include <vector>

#include "desk/engine.h"
#include "desk_core/order_classes.h"

namespace kestrune {
namespace {

bool opening_order_working(const SymbolState& row) {
    return row.working && row.pending_side && is_opening_side(*row.pending_side);
}

}  // namespace

std::int32_t Engine::open_stock_count(const std::string& symbol) const {
    const EngineLock lock(mutex_);
    std::int32_t count = 0;
    for (const auto& [ticker, row] : symbols_) {
        if (ticker != symbol && (row.qty != 0 || opening_order_working(row))) ++count;
    }
    return count;
}

double Engine::unused_equity() const {
    const EngineLock lock(mutex_);
    double committed = 0;
    for (const auto& [ticker, row] : symbols_) {
        if (row.qty >= 1 && row.side != 2) {
            const double price = row.last_price > 0 ? row.last_price : row.avg_price;
            if (price > 0) committed += row.qty * price;
        } else if (opening_order_working(row) && row.pending_qty >= 1) {
            const double price = row.pending_limit_price > 0 ? row.pending_limit_price : row.last_price;
            if (price > 0) committed += row.pending_qty * price;
        }
    }
    return account_.unused_equity(committed, live_trading());
}

std::int32_t Engine::sector_position_count(const std::string& symbol) const {
    std::vector<std::string> tickers;
    {
        const EngineLock lock(mutex_);
        for (const auto& [ticker, row] : symbols_) {
            if (ticker != symbol && (row.qty != 0 || opening_order_working(row))) tickers.push_back(ticker);
        }
    }
    // Only the worker learns sectors, and it is the one counting, so the
    // sectors cannot move between the lookups.
    const std::string sector = market_.symbol_sector(symbol);
    std::int32_t count = 0;
    for (const std::string& ticker : tickers) {
        if (market_.symbol_sector(ticker) == sector) ++count;
    }
    return count;
}

}  // namespace kestrune
