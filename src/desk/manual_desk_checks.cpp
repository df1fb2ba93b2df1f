// The checks of a manual order: the desk's figures for its ticker and the
// ticker's row, on the interface thread at validation and again on the
// worker just before the order runs.

#include <cmath>
#include <memory>

#include "desk/manual_desk.h"
#include "desk_core/order_classes.h"
#include "orders/manual_order_check.h"

namespace kestrune {

// Gathers the figures in two steps: row price, balances and settings are copied under the desk's
// lock, then the router, books and quote are asked once it is released. The host's contract
// forbids calling it from inside the locked step.
ManualOrderContext ManualDesk::context_for(const std::string& ticker) {
    const std::string symbol = normalize_ticker(ticker);
    ManualOrderContext context;
    context.connected = host_.connected();
    context.orders_armed = host_.orders_armed();
    double row_last = 0;
    AccountBalances snapshot;
    host_.with_rows_locked([&](ManualRows& rows) {
        context.market_open = context_.market_text() == "open";
        if (const auto row = rows.find(symbol); row != rows.end()) row_last = row->second.last_price;
        snapshot = account_.snapshot();
        // `desk` refers into this shared view, so the pointer must stay alive while it is read.
        const std::shared_ptr<const SettingsViews> views = settings_.views();
        const SettingsRecord& desk = views->desk;
        context.cash_account = desk.cash_account;
        context.pdt_protection = desk.enable_pdt_protection;
        // A limit below 1 is replaced: 0 becomes 3, while 5 stays 5.
        context.day_trade_limit = desk.pdt_max_day_trades < 1 ? 3 : desk.pdt_max_day_trades;
    });
    context.desk_lock = router_.desk_lock_reason();
    context.day_trades_used = books_.day_trades_used(live_trading());
    context.now_ms = wall_.now_ms();
    const Quote quote = host_.cached_quote(symbol);
    // A crossed book's sides are no price to check an order against.
    const bool sides = !quote_crossed(quote);
    // A crossed quote zeroes bid and ask together but leaves last usable. NaN and infinity also
    // become 0, which the steps below treat as no price.
    context.bid = sides && std::isfinite(quote.bid) ? quote.bid : 0;
    context.ask = sides && std::isfinite(quote.ask) ? quote.ask : 0;
    context.last = std::isfinite(quote.last) ? quote.last : 0;
    // The price falls back from last trade to midpoint to the row's own last price. With no last,
    // a bid of 99.90 and an ask of 100.10 give 100.00; with one side missing, the row's price is
    // used.
    if (!(context.last > 0) && context.bid > 0 && context.ask > 0) context.last = (context.bid + context.ask) / 2;
    if (!(context.last > 0)) context.last = row_last;
    const double buying_power = std::isfinite(snapshot.buying_power) ? snapshot.buying_power : 0;
    // A cash account is measured by settled cash, other accounts by the broker's buying power.
    context.buying_power =
        context.cash_account ? books_.settled_cash(account_.snapshot(), live_trading()) : buying_power;
    return context;
}

// The lookup is exact, so callers pass a normalized ticker. Flags are cleared on the copy after
// the lock is released; the table's row is untouched.
std::optional<SymbolState> ManualDesk::checked_row(const std::string& ticker) {
    std::optional<SymbolState> row;
    host_.with_rows_locked([&](ManualRows& rows) {
        if (const auto found = rows.find(ticker); found != rows.end()) row = found->second;
    });
    if (row) clear_stale_manual_flags(*row);
    return row;
}

ManualOrderCheck ManualDesk::validate(const ManualOrderRequest& request) {
    ManualOrderRequest normalised = request;
    normalised.symbol = normalize_ticker(request.symbol);
    const std::optional<SymbolState> row = checked_row(normalised.symbol);
    if (!row) {
        ManualOrderCheck refused;
        refused.message = normalised.symbol.empty() ? "Pick a symbol"
                                                    : normalised.symbol + " is not on the Monitor \u2014 add it first";
        return refused;
    }
    // Row and context come from separate holds of the desk's lock and may differ by a moment;
    // `execute` repeats this check before it sends anything.
    return check_manual_order(normalised, *row, context_for(normalised.symbol));
}

bool ManualDesk::live_trading() const { return settings_.views()->desk.live_trading; }

}  // namespace kestrune
