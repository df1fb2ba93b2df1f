#include <algorithm>
#include <string>

#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/number_text.h"

namespace kestrune {
namespace {

constexpr double kPaperDefaultEquity = 25'000;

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

bool Engine::refresh_balances(const std::string& context) {
    const ScopedDataFolder folder_guard(desk_folder);
    const bool live = live_trading();
    Result<AccountBalances> read = live ? session.balances() : paper.account();
    if (!read.ok()) {
        if (live) {
            // The live figures stay as last read (zero before the first
            // read, which blocks sizing): paper money never stands in.
            const EngineLock lock(mutex);
            account = live_balances_after_read(read, live_balances);
        }
        log_info("ACCOUNT", context + " \u2014 balances: " + read.error());
        return false;
    }
    const AccountBalances balances = read.value();
    {
        const EngineLock lock(mutex);
        account = balances;
        if (live) {
            live_balances = balances;
            if (balances.equity > 0) live_equity_seen = true;
        } else {
            paper_balances = balances;
        }
        if (balances.equity > equity_peak) {
            equity_peak = balances.equity;
            // Queued under the lock and written in queue order, so that two
            // refreshes cannot leave the lower peak on disk.
            if (live) queue_write(EquityPeakWrite{equity_peak});
        }
    }
    flush_desk_writes();
    log_info("ACCOUNT", context + "  equity $" + format_fixed(balances.equity, 2) + "  BP $" +
                            format_fixed(balances.buying_power, 2) + "  cash $" + format_fixed(balances.cash, 2));
    return true;
}

void Engine::equity_and_buying_power(double& equity, double& buying_power, const std::string& leave_out) const {
    const EngineLock lock(mutex);
    if (desk.live_trading) {
        const AccountBalances& b = live_balances;
        equity = b.equity;
        buying_power = b.buying_power > 0 ? b.buying_power : (desk.cash_account ? b.cash_available : b.cash);
        if (!(equity > 0) || !(buying_power > 0)) {
            equity = 0;
            buying_power = 0;
        }
    } else {
        const AccountBalances& b = paper_balances;
        equity = b.equity > 0 ? b.equity : kPaperDefaultEquity;
        buying_power = b.buying_power > 0 ? b.buying_power : b.cash;
    }
    double committed = 0;
    for (const auto& [ticker, row] : symbols) {
        if (ticker != leave_out) committed += committed_by(row);
    }
    buying_power = std::max(0.0, buying_power - committed);
}

AccountBalances Engine::account_snapshot() const {
    const EngineLock lock(mutex);
    return account;
}

}  // namespace kestrune
