// What the interface reads each frame: copies taken under Engine::mutex,
// marked and sorted after the lock is released, so a frame never waits on
// a quote lookup held under the desk's lock.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "desk/engine.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {
namespace {

// The low-entries hint needs both limits at once: more than four rows and fewer than two entries.
// Five rows with one entry show it; four rows with none do not.
constexpr std::size_t kFewRowsForLowWarning = 4;
constexpr std::int32_t kLowEntriesPerWeek = 2;
constexpr std::size_t kGatesShown = 4;

bool symbol_before(const std::string& left, const std::string& right) { return left < right; }

// The cached quote's price, else `fallback`.
double mark_or(const BrokerSession& broker, const std::string& symbol, double fallback) {
    // A reference price of zero or less counts as no quote. The fallback is returned unchecked and
    // may itself be zero, so callers test the result before using it.
    const double mark = reference_price(broker.cached_quote(symbol));
    return mark > 0 ? mark : fallback;
}

}  // namespace


std::string Engine::gate_health_text() const {
    GateCounts counts;
    std::size_t rows = 0;
    {
        // The counts and the row total come from the same locked moment; the router is asked only
        // after the lock is released.
        const EngineLock lock(mutex_);
        counts = settings_.gate_counts();
        rows = symbols_.size();
    }
    const std::int32_t entries = router_.entries_last_7d();
    std::vector<std::pair<std::string, std::int64_t>> sorted(counts.begin(), counts.end());
    // Largest count first. The stable sort leaves gates with equal counts in the order the counts
    // were iterated, so ties do not swap places between frames.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& left, const auto& right) { return left.second > right.second; });
    std::string text = std::to_string(entries) + " entries/7d";
    if (rows > kFewRowsForLowWarning && entries < kLowEntriesPerWeek) {
        text += "  [LOW \u2014 check the top gate below, do not loosen indicators]";
    }
    for (std::size_t i = 0; i < sorted.size() && i < kGatesShown; ++i) {
        text += "  |  " + sorted[i].first + ": " + std::to_string(sorted[i].second);
    }
    return text;
}

AccountBalances Engine::paper_account() {
    // A failed read turns into default balances, so a caller cannot tell the two apart from the
    // result.
    const Result<AccountBalances> balances = paper_.account();
    return balances.ok() ? balances.value() : AccountBalances{};
}

PortfolioSummary Engine::portfolio_summary() const {
    std::vector<SymbolState> rows;
    AccountBalances snapshot;
    SettingsRecord settings;
    {
        const EngineLock lock(mutex_);
        rows.reserve(symbols_.size());
        for (const auto& entry : symbols_) rows.push_back(entry.second);
        snapshot = account_.snapshot();
        settings = settings_.views()->desk;
    }
    PortfolioSummary summary;
    summary.equity = snapshot.equity;
    summary.cash = snapshot.cash;
    // An account that reports no positive buying power shows its cash instead.
    summary.buying_power = snapshot.buying_power > 0 ? snapshot.buying_power : snapshot.cash;
    for (const SymbolState& row : rows) {
        // Added before flat rows are skipped, so a symbol already closed still contributes its
        // realized result.
        summary.realized_pnl += row.realized_pnl;
        if (row.qty <= 0) continue;
        double mark = mark_or(session_, row.symbol, row.last_price);
        // Last resort after the cached quote and the row's last price: marking at cost keeps the
        // position in the net value with an unrealized result of zero.
        if (mark <= 0) mark = row.avg_price;
        const bool short_side = row.side == 2;
        // Shorts enter value and cost as negatives. Ten short at 50 marked at 45 add -450 to
        // value, -500 to cost and +50 to unrealized profit.
        const double sign = short_side ? -1.0 : 1.0;
        summary.net_value += sign * row.qty * mark;
        summary.net_cost += sign * row.qty * row.avg_price;
        if (mark > 0 && row.avg_price > 0) {
            summary.unrealized_pnl += (short_side ? row.avg_price - mark : mark - row.avg_price) * row.qty;
        }
    }
    if (!settings.live_trading) {
        // With live trading off, the ledger total replaces the sum taken from the rows; without
        // this reset both would be counted. It has to happen before the total below is formed.
        summary.realized_pnl = 0;
        for (const PaperLedgerRow& ledger_row : books_.ledger_rows()) summary.realized_pnl += ledger_row.pnl;
    }
    summary.total_pnl = summary.realized_pnl + summary.unrealized_pnl;
    // Must precede the two budgets, which are percentages of this figure: 2 percent of 50,000
    // gives 1,000.
    if (summary.equity <= 0) summary.equity = summary.net_value + summary.cash;
    summary.risk_budget = settings.max_dollar_risk_pct / 100.0 * summary.equity;
    summary.position_budget =
        settings.max_position_pct > 0 ? settings.max_position_pct / 100.0 * summary.equity : 0.0;
    return summary;
}

std::vector<SymbolState> Engine::positions() const {
    std::vector<SymbolState> rows;
    {
        // The pointers refer into the symbol map, so the copying has to finish before this lock is
        // released.
        const EngineLock lock(mutex_);
        // Ordered before the copy: a row is large, so each is copied once
        // into its place rather than moved about by the sort.
        std::vector<const SymbolState*> ordered;
        ordered.reserve(symbols_.size());
        for (const auto& entry : symbols_) ordered.push_back(&entry.second);
        std::sort(ordered.begin(), ordered.end(), [](const SymbolState* left, const SymbolState* right) {
            return symbol_before(left->symbol, right->symbol);
        });
        rows.reserve(ordered.size());
        for (const SymbolState* row : ordered) rows.push_back(*row);
    }
    for (SymbolState& row : rows) {
        row.last_price = mark_or(session_, row.symbol, row.last_price);
        // When a price or the quantity is missing, the copy keeps the unrealized figure it came
        // with.
        if (row.qty > 0 && row.last_price > 0 && row.avg_price > 0) {
            row.unrealized_pnl = (row.side == 2 ? row.avg_price - row.last_price : row.last_price - row.avg_price) *
                                 row.qty;
        }
    }
    return rows;
}

std::vector<HoldingRow> Engine::holdings() const {
    std::vector<HoldingRow> held;
    {
        const EngineLock lock(mutex_);
        for (const auto& [ticker, row] : symbols_) {
            if (row.qty < 1) continue;
            const std::int32_t signed_qty = row.side == 2 ? -static_cast<std::int32_t>(row.qty)
                                                          : static_cast<std::int32_t>(row.qty);
            held.push_back({ticker, signed_qty, 0.0, row.avg_price, row.last_price});
        }
    }
    for (HoldingRow& row : held) {
        // The quantity is signed by now, so a short of 10 at 50 has a cost basis of -500.
        row.cost_basis = row.qty * row.avg_price;
        row.mark = mark_or(session_, row.symbol, row.mark);
    }
    std::sort(held.begin(), held.end(),
              [](const HoldingRow& left, const HoldingRow& right) { return symbol_before(left.symbol, right.symbol); });
    return held;
}

}  // namespace kestrune
