// Manual orders: the interface validates and queues them; the desk worker
// takes the whole queue once per pass and carries out each request on a copy
// of its ticker's row.

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "desk/engine.h"
#include "desk_core/cents.h"
#include "desk_core/order_classes.h"
#include "desk_core/stop_rules.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/text_format.h"
#include "orders/manual_order_check.h"
#include "orders/manual_send_outcome.h"

namespace kestrune {
namespace {

// Two stop prices count as equal within half a cent: rounding noise around 10.00 still matches
// 10.00, while 10.01 is a full cent off and does not.
constexpr double kStopMatch = 0.005;

bool opening_pending(const SymbolState& row) { return row.pending_side && is_opening_side(*row.pending_side); }

}  // namespace

// What one execution carries from kind to kind.
struct Engine::ManualRun {
    // These three refer to locals of execute_manual_order, so a run must not outlive that call.
    const ManualOrderRequest& request;
    const ManualOrderCheck& check;
    const ManualOrderContext& context;
    // The kinds change this working copy without mutex_ held; the table gets the changes when
    // execute_manual_order writes the row back.
    SymbolState row;
    double mark = 0;
    std::int32_t held = 0;  // shares before any change
    bool live = false;
    std::string status;
    std::string message;
    // False drops the working copy: neither the table nor the store then receives row.
    bool write_back = true;
};

// Reads the row's price, the balances and the settings under one hold of mutex_, then the desk
// lock, day trades and cached quote after releasing it. It takes mutex_ itself, and both callers
// release their own hold first.
ManualOrderContext Engine::manual_order_context(const std::string& ticker) {
    const std::string symbol = normalize_ticker(ticker);
    ManualOrderContext context;
    context.connected = connected_.load();
    context.orders_armed = orders_armed_.load();
    double row_last = 0;
    AccountBalances snapshot;
    {
        const EngineLock lock(mutex_);
        context.market_open = market_.market_text() == "open";
        if (const auto row = symbols_.find(symbol); row != symbols_.end()) row_last = row->second.last_price;
        snapshot = account_.snapshot();
        const std::shared_ptr<const SettingsViews> views = settings_.views();
        const SettingsRecord& desk = views->desk;
        context.cash_account = desk.cash_account;
        context.pdt_protection = desk.enable_pdt_protection;
        // A limit below 1 is read as 3, so a setting of 0 does not mean that no day trades are
        // allowed; 5 stays 5.
        context.day_trade_limit = desk.pdt_max_day_trades < 1 ? 3 : desk.pdt_max_day_trades;
    }
    context.desk_lock = router_.desk_lock_reason();
    context.day_trades_used = day_trades_used();
    context.now_ms = wall_.now_ms();
    const Quote quote = session_.cached_quote(symbol);
    // A NaN or infinite quote field becomes 0, which the steps below read as "no price".
    context.bid = std::isfinite(quote.bid) ? quote.bid : 0;
    context.ask = std::isfinite(quote.ask) ? quote.ask : 0;
    context.last = std::isfinite(quote.last) ? quote.last : 0;
    // Without a last price the midpoint is used, but only with both sides quoted: bid 10.00 and
    // ask 10.10 give 10.05. A bid alone falls through to the row's last price, which is 0 when the
    // ticker has no row.
    if (!(context.last > 0) && context.bid > 0 && context.ask > 0) context.last = (context.bid + context.ask) / 2;
    if (!(context.last > 0)) context.last = row_last;
    const double buying_power = std::isfinite(snapshot.buying_power) ? snapshot.buying_power : 0;
    context.buying_power = context.cash_account ? settled_cash() : buying_power;
    return context;
}

// Works on a copy of the row, so clearing stale flags here leaves the table untouched. The same
// check runs again in execute_manual_order, against the row and prices of that moment.
ManualOrderCheck Engine::validate_manual_order(const ManualOrderRequest& request) {
    ManualOrderRequest normalised = request;
    normalised.symbol = normalize_ticker(request.symbol);
    std::optional<SymbolState> row;
    {
        const EngineLock lock(mutex_);
        if (const auto found = symbols_.find(normalised.symbol); found != symbols_.end()) row = found->second;
    }
    if (!row) {
        ManualOrderCheck refused;
        refused.message = normalised.symbol.empty() ? "Pick a symbol"
                                                    : normalised.symbol + " is not on the Monitor \u2014 add it first";
        return refused;
    }
    clear_stale_manual_flags(*row);
    return check_manual_order(normalised, *row, manual_order_context(normalised.symbol));
}

// Returns an empty string once the order is queued, otherwise the reason for the refusal. A
// stopped desk is refused first, because the queue is emptied by the worker's pass and the order
// would just sit there.
std::string Engine::enqueue_manual_order(const ManualOrderRequest& request, std::int64_t& id) {
    const ScopedDataFolder folder_guard(desk_folder_);
    ManualOrderRequest queued = request;
    queued.symbol = normalize_ticker(request.symbol);
    if (!running_.load()) return "The desk loop is not running \u2014 Connect and Start trading first";
    const ManualOrderCheck check = validate_manual_order(queued);
    if (!check.ok) return check.message;
    // Id 0 is a placeholder: enqueue hands the real one back through id, and the published copy
    // takes it before it goes to the log and journal.
    const ManualOrderResult listed =
        manual_result(0, queued, check.side, check.qty, check.price, "queued",
                      check.note.empty() ? std::string("Queued for the next engine pass") : check.note);
    // The "queued" line joins the list with the request, under one lock, so
    // the worker's result for it can never be listed first.
    std::string refusal = manual_orders.enqueue(queued, listed, id);
    if (!refusal.empty()) return refusal;
    ManualOrderResult published = listed;
    published.id = id;
    publish_manual_result(published);
    wake_.store(true);
    return {};
}

// The stale-flag pass covers every row even when the queue is empty, and releases mutex_ before
// any order runs. The desk-operations lock is taken afresh for each request, so other desk
// operations can run between two orders; within an order it comes first and mutex_ second.
void Engine::drain_manual_orders() {
    const ScopedDataFolder folder_guard(desk_folder_);
    {
        const EngineLock lock(mutex_);
        for (auto& [ticker, row] : symbols_) clear_stale_manual_flags(row);
    }
    for (const ManualOrderRequest& request : manual_orders.take_all()) {
        // A manual order is a desk operation like a symbol pass: no sync
        // moves the row under it.
        const std::scoped_lock operations(desk_operations_mutex_);
        execute_manual_order(request, request.id);
    }
}

// Copies the row, checks the request again, runs its kind on the copy, then writes back and
// records the result. A request that passed when queued can still be rejected here, since the row
// may have left the Monitor or the prices moved. The caller holds the desk-operations lock; mutex_
// is released before the kind runs, so its broker work does not hold up other users of the table.
void Engine::execute_manual_order(const ManualOrderRequest& request, std::int64_t id) {
    ManualOrderRequest normalised = request;
    normalised.symbol = normalize_ticker(request.symbol);
    const std::string& ticker = normalised.symbol;
    std::optional<SymbolState> found_row;
    {
        const EngineLock lock(mutex_);
        if (const auto found = symbols_.find(ticker); found != symbols_.end()) found_row = found->second;
    }
    if (!found_row) {
        record_manual_result(id, normalised, "", request.qty, request.price, "rejected",
                             ticker + " is no longer on the Monitor");
        return;
    }
    clear_stale_manual_flags(*found_row);
    const ManualOrderContext context = manual_order_context(ticker);
    const ManualOrderCheck check = check_manual_order(normalised, *found_row, context);
    if (!check.ok) {
        record_manual_result(id, normalised, check.side, check.qty, check.price, "rejected", check.message);
        return;
    }
    const double mark = context.last > 0 ? context.last : found_row->last_price;
    // Read before found_row is moved into the run and before a send can change the share count.
    const std::int32_t held = found_row->qty;
    ManualRun run{normalised, check, context, std::move(*found_row), mark, held, live_trading(), {}, {}, true};
    switch (static_cast<ManualOrderKind>(normalised.kind)) {
        case ManualOrderKind::limit_buy: run_manual_buy(run); break;
        case ManualOrderKind::limit_sell: run_manual_sell(run); break;
        case ManualOrderKind::stop_loss: run_manual_stop(run); break;
        case ManualOrderKind::cancel: run_manual_cancel(run); break;
        case ManualOrderKind::hand_to_bot: run_manual_hand_over(run); break;
    }
    if (run.write_back) {
        bool present = false;
        {
            const EngineLock lock(mutex_);
            // Looked up again because the ticker may have been removed while the kind ran. A
            // removed row is neither re-created nor saved, but the result is still recorded.
            if (const auto found = symbols_.find(ticker); found != symbols_.end()) {
                found->second = run.row;
                present = true;
            }
        }
        // A failed save is logged by the store; the row is saved again later.
        if (present) static_cast<void>(store_.save_symbol(run.row));
    }
    record_manual_result(id, normalised, check.side, check.qty, check.price, run.status, run.message);
}

void Engine::run_manual_buy(ManualRun& run) {
    SymbolState& row = run.row;
    // Kept so that a rejected order can undo the field changes made below.
    const SymbolState before = row;
    // A flat row is stamped as a new manual long, with the stop, target and risk figures of any
    // earlier trade cleared. When shares are already held the buy adds to them and these fields
    // stay as they are.
    if (row.qty < 1) {
        const bool day = run.request.book == "day";
        row.side = 1;
        row.day_entry = day;
        row.entry_book = day ? "day_long" : "swing_long";
        row.strategy = "Manual";
        row.entry_lead = "Manual";
        row.entry_strategy = "Manual";
        row.entry_action = "MANUAL";
        row.exit_rule = "manual";
        row.initial_risk = 0;
        row.entry_stop_dist = 0;
        row.entry_target_dist = 0;
        row.stop_price = 0;
        row.target_price = 0;
        row.manual_stop = 0;
    }
    row.entry_decision_px = run.context.ask > 0 ? run.context.ask : run.check.price;
    OrderRequest order;
    order.symbol = row.symbol;
    order.side = OrderSide::buy;
    order.quantity = run.check.qty;
    order.limit_price = run.check.price;
    order.type = "limit";
    order.duration = "day";
    order.note = "manual buy";
    std::string error;
    router_.send(row, order, 0, &error);
    const ManualSendOutcome outcome = manual_send_outcome(row, run.held, run.check, error, "Buy", run.live);
    run.status = outcome.status;
    run.message = outcome.message;
    run.write_back = outcome.write_back;
    if (run.status == "rejected") {
        // A live attempt keeps its client id: a resend reuses it, so a lost
        // reply cannot become two orders.
        const SymbolState attempt = row;
        row = before;
        if (run.live) row.keep_client_id(attempt);
    }
}

// With 100 shares held and 40 to sell on a live desk, the resting exits are cancelled, the order
// for 40 is sent, and while it is pending a stop is placed for the remaining 60 if the row has a
// stop price. A paper sell skips the cancels and the stop.
void Engine::run_manual_sell(ManualRun& run) {
    SymbolState& row = run.row;
    const std::int32_t remaining = std::max(run.held - run.check.qty, 0);
    row.exit_decision_px = run.context.bid > 0 ? run.context.bid : run.check.price;
    if (run.live) {
        // Both cancels are tried before either result is tested. Exits left working beside the new
        // order could together trade more shares than are held, so one failure stops the sell;
        // maintain then runs because the other cancel may have gone through.
        const bool pair_gone = sync_.cancel_target_and_oco(row);
        const bool stop_gone = sync_.cancel(row, row.resting_stop_id);
        if (stop_gone) row.forget(RestingSlot::stop);
        if (!pair_gone || !stop_gone) {
            run.status = "rejected";
            run.message = "A working stop/target could not be cancelled \u2014 nothing sent";
            if (row.qty > 0) sync_.maintain(row, run.mark);
            return;
        }
    }
    OrderRequest order;
    order.symbol = row.symbol;
    order.side = row.side == 2 ? OrderSide::buy_to_cover : OrderSide::sell;
    order.quantity = run.check.qty;
    order.limit_price = run.check.price;
    order.type = "limit";
    order.duration = "day";
    order.note = "manual sell";
    std::string error;
    router_.send(row, order, 0, &error);
    if (run.live && row.qty > 0) {
        // With nothing pending, maintain handles whatever is still held. With the sell pending,
        // only the remainder gets a stop, since the other shares are already committed to the
        // order.
        if (!row.has_pending_order()) {
            sync_.maintain(row, run.mark);
        } else if (remaining > 0 && row.stop_price > 0) {
            // The shares the sell does not cover stay under a stop.
            sync_.place_stop(row, resting_stop_slot(row), remaining, floor_cents(row.stop_price), run.mark);
        }
    }
    const ManualSendOutcome outcome = manual_send_outcome(row, run.held, run.check, error, "Sell", run.live);
    run.status = outcome.status;
    run.message = outcome.message;
    // A rejected paper sell drops the copy, so the exit_decision_px set above does not stay. A
    // rejected live sell follows the outcome's own flag, because the cancels have already changed
    // the row.
    run.write_back = outcome.write_back && !(run.status == "rejected" && !run.live);
}

void Engine::run_manual_stop(ManualRun& run) {
    SymbolState& row = run.row;
    const double price = run.check.price;
    // The price is kept twice: stop_price is the stop in force, while manual_stop remembers the
    // trader's own level, which run_manual_hand_over later weighs against the bot's stop.
    row.manual_stop = price;
    row.stop_price = price;
    run.status = "done";
    if (run.live) {
        // An exit in flight accounts for its own shares, so the stop covers the rest: 100 held
        // with 40 pending leaves 60, and with all 100 pending no stop is placed. A pending_qty
        // below 1 counts as 0, which leaves the whole holding to cover.
        const bool exit_in_flight = (row.working || !row.pending_order_id.empty()) && row.pending_side &&
                                    !is_opening_side(*row.pending_side);
        if (exit_in_flight) {
            const std::int32_t pending = row.pending_qty < 1 ? 0 : row.pending_qty;
            const std::int32_t uncovered = run.held - pending;
            if (uncovered > 0) {
                sync_.place_stop(row, resting_stop_slot(row), uncovered, floor_cents(price), run.mark);
            }
        } else {
            sync_.maintain(row, run.mark);
        }
        // The stop is reported as resting only if the row has a stop id and its resting price
        // matches the request rounded by floor_cents; otherwise the message says it is merely
        // saved.
        const bool resting = !row.resting_stop_id.empty() && row.resting_stop_price > 0 &&
                             std::abs(row.resting_stop_price - floor_cents(price)) < kStopMatch;
        run.message = resting ? "Stop " + format_price(price) + " resting at the broker (GTC)"
                              : "Stop saved at " + format_price(price) +
                                    " \u2014 the broker stop is not resting yet (see Log); retried each pass";
    } else {
        run.message = "Stop set at " + format_price(price) + " (paper: checked every pass in the regular session)";
    }
    if (!row.manual_entry) run.message += ". The bot's trail may tighten it, never loosen it";
}

void Engine::run_manual_cancel(ManualRun& run) {
    SymbolState& row = run.row;
    // Read before the cancel, because clearing the fields later depends on what the order was,
    // whatever the cancel does to the row.
    const bool entry = opening_pending(row);
    const std::string order_id = row.pending_order_id;
    // An order in flight without an id has an outcome nobody knows yet: it
    // stays under its client id until the lookup settles it.
    std::string cancelled_id = order_id;
    // The empty test comes first, so no cancel is attempted without an id. The cancel works on
    // cancelled_id, which leaves order_id intact for the settlement and the message.
    if (order_id.empty() || !sync_.cancel(row, cancelled_id)) {
        run.status = "rejected";
        run.message = "Cancel failed \u2014 the order may have just filled (see Log)";
        return;
    }
    finish_manual_cancel(row, order_id, entry);
    // Checked after the settlement, so shares booked from a partial fill are included.
    if (row.qty >= 1 && run.live) sync_.maintain(row, run.mark);
    run.status = "canceled";
    run.message = "Canceled " + order_id;
}

void Engine::finish_manual_cancel(SymbolState& row, const std::string& order_id, bool entry) {
    // Shares the order filled before the cancel took are booked first; while
    // that is unknown the row keeps the order and the sync settles it.
    if (sync_.settle_canceled_order(row, order_id)) clear_canceled_order_fields(row, entry);
}

// Turns a manual position into one the bot manages: the old stop, target and risk are zeroed, then
// rebuilt from the ATR and the book's settings. Both rejections clear write_back, so the row in
// the table keeps its manual state.
void Engine::run_manual_hand_over(ManualRun& run) {
    SymbolState& row = run.row;
    const double atr = row.day_entry ? row.snapshots[1].atr : row.snapshots[3].atr;
    // The first test also catches NaN, which fails every comparison; the second catches infinity.
    if (!(atr > 0) || !std::isfinite(atr)) {
        run.status = "rejected";
        run.message = "No ATR yet for " + row.symbol + " \u2014 try again after the next pass";
        run.write_back = false;
        return;
    }
    // Side 2 is tested first, so a short takes the swing_short settings even when day_entry is
    // set.
    const BookKind book = row.side == 2 ? BookKind::swing_short
                          : row.day_entry ? BookKind::day_long
                                          : BookKind::swing_long;
    const SettingsRecord settings = settings_.book(book);
    row.manual_entry = false;
    row.stop_price = 0;
    row.target_price = 0;
    row.initial_risk = 0;
    row.exit_rule.clear();
    row.entry_lead = "Manual";
    row.entry_strategy = "Manual";
    row.init_stop_and_target(atr, settings, row.day_entry);
    row.seed_risk_and_target(atr, settings);
    // Runs after the bot's stop is computed, so that the trader's own level can still win; a
    // manual_stop of 0 means there is none to compare.
    if (row.manual_stop > 0) row.stop_price = tighter_stop(row.side, row.stop_price, row.manual_stop);
    if (!(row.stop_price > 0)) {
        run.status = "rejected";
        run.message = "Could not set the bot's stop \u2014 nothing changed";
        run.write_back = false;
        return;
    }
    if (run.live && run.mark > 0) sync_.maintain(row, run.mark);
    run.status = "done";
    run.message = "Handed to the bot: stop " + format_price(row.stop_price);
    if (row.target_price > 0) run.message += ", target " + format_price(row.target_price);
    run.message += ". The bot's exits now apply";
}

ManualOrderResult Engine::manual_result(std::int64_t id, const ManualOrderRequest& request, const std::string& side,
                                        std::int32_t qty, double price, const std::string& status,
                                        const std::string& message) const {
    ManualOrderResult result;
    result.id = id;
    result.ts_ms = wall_.now_ms();
    result.symbol = request.symbol;
    result.kind = manual_kind_text(request.kind);
    result.side = side;
    // The book is filled in for limit buys alone; for other kinds it keeps its default.
    if (request.kind == static_cast<std::int32_t>(ManualOrderKind::limit_buy)) result.book = request.book;
    result.status = status;
    result.message = message;
    result.qty = qty;
    result.price = price;
    result.live = live_trading();
    return result;
}

// Adds a result to the list and then publishes it. The "queued" line does not come through here,
// because enqueue has already listed it.
void Engine::record_manual_result(std::int64_t id, const ManualOrderRequest& request, const std::string& side,
                                  std::int32_t qty, double price, const std::string& status,
                                  const std::string& message) {
    const ManualOrderResult result = manual_result(id, request, side, qty, price, status, message);
    manual_orders.record(result);
    publish_manual_result(result);
}

void Engine::publish_manual_result(const ManualOrderResult& result) {
    const ScopedDataFolder folder_guard(desk_folder_);
    log_info(result.symbol.empty() ? std::string("ENGINE") : result.symbol, manual_result_log_line(result));
    // A journal that cannot be written does not change the result.
    static_cast<void>(decision_journal_.log_manual_order(result.ts_ms, manual_result_journal_json(result)));
}

}  // namespace kestrune
