/*
 * Runs a paper account in which an order fills at once or rests until a price reaches it. Limits
 * are judged against the last quote and stops against the last mark, so update_quote fills limits
 * while mark triggers stops. Both kinds end in execute, which checks the cash, moves cash and
 * shares, and appends to fills_. The calls that read or change the account take mutex_, and
 * helpers such as execute and recompute rely on their caller holding it. Borrow fees are charged
 * whenever the balances are recomputed, so even reading the account can lower its cash.
 */
#include "orders/sim_broker.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "desk_core/paper_fill_rules.h"
#include "foundation/log.h"
#include "foundation/text/number_text.h"
#include "foundation/time/eastern_time.h"
#include "orders/paper_fill_price.h"

namespace kestrune {
namespace {

// Cash checks forgive rounding this small.
constexpr double kEpsilon = 1e-6;
// A fraction of the short market value: 10,000 held short for one day costs 10,000 * 0.003 /
// 365.25, about 0.08.
constexpr double kBorrowRatePerYear = 0.003;
// A longer gap between two charges is billed as ten days; the charge time still moves to now, so
// the rest is not billed later.
constexpr double kMaxBorrowDays = 10;
constexpr double kMsPerDay = 86'400'000;

// Turns away NaN and infinity as well as zero and negatives, since one such price would spoil the
// cash and equity sums.
bool usable_price(double price) { return std::isfinite(price) && price > 0; }

// Touching the stop counts as crossing it: a sell stop at 9.50 fires at a mark of 9.50 or 9.40, a
// cover stop at 9.50 fires at 9.50 or 9.60.
bool stop_crossed(const PaperRestingOrder& stop, double mark_price) {
    return stop.stop > 0 && (stop.cover ? mark_price >= stop.stop : mark_price <= stop.stop);
}

Result<std::string> refuse(std::string text) { return Result<std::string>::failure(std::move(text)); }

// HH:MM:SS of the fill in Eastern time, "--:--:--" without a time.
std::string eastern_clock_text(std::int64_t ts_ms) {
    if (ts_ms <= 0) return "--:--:--";
    const EasternTime t = eastern_parts(ts_ms);
    char text[16];
    // The seconds come straight from the UTC time: Eastern time differs from it by whole minutes,
    // so they are the same in both.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, static_cast<int>((ts_ms / 1000) % 60));
    return text;
}

std::string fill_label(OrderSide side) {
    switch (side) {
        case OrderSide::buy:
            return "PAPER BUY ";
        case OrderSide::sell_short:
            return "PAPER SHORT ";
        case OrderSide::buy_to_cover:
            return "PAPER COVER ";
        case OrderSide::sell:
            break;
    }
    return "PAPER SELL ";
}

std::string fill_log_line(const PaperFill& fill) {
    std::string line = eastern_clock_text(fill.ts_ms) + " ET  " + fill_label(fill.side) + std::to_string(fill.qty) +
                       " " + fill.symbol + " @ " + format_general(fill.price, 6);
    if (!is_opening_side(fill.side)) line += "  pnl " + format_general(fill.pnl, 6);
    if (!fill.reason.empty()) line += "  | " + fill.reason;
    return line;
}

}  // namespace

// A start amount that is zero, negative or not finite falls back to kDefaultStartCash. No shares
// are held yet, so all three balances begin at the same figure.
SimBroker::SimBroker(double start_cash, Clock& clock)
    : start_cash_(usable_price(start_cash) ? start_cash : kDefaultStartCash), clock_(clock) {
    balances_.equity = balances_.buying_power = balances_.cash = start_cash_;
}

std::string SimBroker::name() const { return "paper"; }

Result<AccountBalances> SimBroker::account() {
    Lock lock(mutex_);
    // Brings the borrow fee and the equity up to this moment before the balances are copied out.
    recompute();
    return Result<AccountBalances>::success(balances_);
}

Result<std::string> SimBroker::place(const OrderRequest& request) {
    Lock lock(mutex_);
    // Refuses before an id is taken or anything rests, so a book that cannot be written leaves the
    // account as it was.
    if (Status writable = book_writable_locked(); !writable.ok()) return refuse(writable.message());
    // The order class is tested before the type, so a pair goes to place_oco whatever type it
    // carries.
    if (request.order_class == "oco") return place_oco(request);
    if (request.type == "stop" || request.type == "stop_limit") return place_stop(request);
    return place_limit(request);
}

// Succeeds for an unknown id too, so cancelling an order that has already filled or gone is not an
// error.
Status SimBroker::cancel(const std::string& order_id) {
    Lock lock(mutex_);
    // One leg of a one-cancels-other pair never rests alone.
    if (auto stop = stops_.find(order_id); stop != stops_.end()) {
        // The partner is erased first, while the iterator to this leg can still be read. A single
        // order has an empty link, which matches no id made by take_id.
        limits_.erase(stop->second.linked_limit_id);
        stops_.erase(stop);
    }
    if (auto limit = limits_.find(order_id); limit != limits_.end()) {
        stops_.erase(limit->second.linked_stop_id);
        limits_.erase(limit);
    }
    return Status::success();
}

// Changes the price in place and keeps the id. If the last mark already crosses the new price the
// stop fires before this returns; the fill then carries the same id as its resting_id, so
// find_fill still finds it.
Result<std::string> SimBroker::modify_stop(const std::string& order_id, double stop_price) {
    Lock lock(mutex_);
    auto stop = stops_.find(order_id);
    if (stop == stops_.end()) return Result<std::string>::failure("Paper stop not found");
    if (!usable_price(stop_price)) return Result<std::string>::failure("Invalid stop");
    stop->second.stop = stop_price;
    // Copied because a stop that fires is erased from stops_, and a reference into its entry would
    // dangle.
    const std::string ticker = stop->second.symbol;
    if (auto mark = marks_.find(ticker); mark != marks_.end()) trigger_stops(ticker, mark->second);
    return Result<std::string>::success(order_id);
}

Result<std::string> SimBroker::modify_limit(const std::string& order_id, double limit_price,
                                            const std::string& /*duration*/) {
    Lock lock(mutex_);
    auto limit = limits_.find(order_id);
    if (limit == limits_.end()) return Result<std::string>::failure("Paper limit not found");
    if (!usable_price(limit_price)) return Result<std::string>::failure("Invalid limit");
    limit->second.limit = limit_price;
    // The last quote may already reach the new price, so the limit is tried now rather than at the
    // next quote.
    fill_resting_limits(limit->second.symbol);
    return Result<std::string>::success(order_id);
}

std::vector<PaperFill> SimBroker::update_quote(const std::string& ticker, double bid, double ask, double last) {
    if (ticker.empty()) return {};
    // An unusable price is stored as 0, the value that means unknown in PaperQuote, instead of
    // keeping the older one.
    auto known = [](double price) { return usable_price(price) ? price : 0.0; };
    Lock lock(mutex_);
    quotes_[ticker] = PaperQuote{known(bid), known(ask), known(last)};
    // New fills go to the end of fills_, so everything from this index on was filled by this
    // quote; the lock keeps other threads' fills out of that range.
    const std::size_t fills_before = fills_.size();
    fill_resting_limits(ticker);
    return {fills_.begin() + static_cast<std::ptrdiff_t>(fills_before), fills_.end()};
}

std::vector<PaperFill> SimBroker::mark(const std::string& ticker, double price, BookWrites writes) {
    if (ticker.empty() || !usable_price(price)) return {};
    Lock lock(mutex_);
    marks_[ticker] = price;
    const std::size_t fills_before = fills_.size();
    // With BookWrites::later, execute skips its save and leaves book_unsaved_ set. The flag is
    // reset before the lock is released, so no other caller's fill inherits the delay.
    defer_writes_ = writes == BookWrites::later;
    trigger_stops(ticker, price);
    defer_writes_ = false;
    // Needed even when no stop fired, because equity and buying power are valued at the new mark.
    recompute();
    return {fills_.begin() + static_cast<std::ptrdiff_t>(fills_before), fills_.end()};
}

// Accepts the fill's own id or the id of the resting order it came from, because a filled stop
// keeps its "P" id and names its "S" id in resting_id. The oldest match is returned.
std::optional<PaperFill> SimBroker::find_fill(const std::string& order_id, const std::string& ticker) const {
    Lock lock(mutex_);
    for (const PaperFill& fill : fills_) {
        if ((fill.id == order_id || fill.resting_id == order_id) && fill.symbol == ticker) return fill;
    }
    return std::nullopt;
}

bool SimBroker::has_resting(const std::string& order_id) const {
    Lock lock(mutex_);
    return limits_.contains(order_id) || stops_.contains(order_id);
}

// An empty result means either that the limit is not resting or that it has no stop leg.
std::string SimBroker::linked_stop_id(const std::string& limit_id) const {
    Lock lock(mutex_);
    auto limit = limits_.find(limit_id);
    return limit == limits_.end() ? std::string() : limit->second.linked_stop_id;
}

std::int32_t SimBroker::position_qty(const std::string& ticker) const {
    Lock lock(mutex_);
    return held(ticker);
}

double SimBroker::position_avg(const std::string& ticker) const {
    Lock lock(mutex_);
    return average(ticker);
}

std::vector<PaperFill> SimBroker::fills() const {
    Lock lock(mutex_);
    return fills_;
}

std::vector<PaperFill> SimBroker::fills_of(const std::string& ticker) const {
    Lock lock(mutex_);
    std::vector<PaperFill> own;
    for (const PaperFill& fill : fills_) {
        if (fill.symbol == ticker) own.push_back(fill);
    }
    return own;
}

// Compares blotter_id because id can change after the fill: a resting limit's fill takes the
// limit's id, while blotter_id stays as execute set it. A ticker without fills answers true.
bool SimBroker::newest_of_ticker(const PaperFill& fill) const {
    Lock lock(mutex_);
    for (auto it = fills_.rbegin(); it != fills_.rend(); ++it) {
        if (it->symbol == fill.symbol) return it->blotter_id == fill.blotter_id && it->ts_ms == fill.ts_ms;
    }
    return true;
}

// The callback runs with mutex_ held, so it must not wait for another thread that needs this
// broker.
std::set<std::string> SimBroker::tickers_with_fill(const std::function<bool(const PaperFill&)>& pick) const {
    Lock lock(mutex_);
    std::set<std::string> tickers;
    for (const PaperFill& fill : fills_) {
        if (pick(fill)) tickers.insert(fill.symbol);
    }
    return tickers;
}

std::vector<PaperFill> SimBroker::newest_fills(std::size_t count) const {
    Lock lock(mutex_);
    // The comparison comes first because the sizes are unsigned: 3 fills less a count of 5 would
    // wrap to a huge index instead of giving 0.
    const std::size_t first = fills_.size() > count ? fills_.size() - count : 0;
    return std::vector<PaperFill>(fills_.begin() + static_cast<std::ptrdiff_t>(first), fills_.end());
}

std::vector<PaperPosition> SimBroker::positions() const {
    Lock lock(mutex_);
    std::vector<PaperPosition> open;
    for (const auto& [ticker, qty] : share_counts_) {
        if (qty != 0) open.push_back({ticker, qty, average(ticker)});
    }
    return open;
}

// One counter serves fills, limits and stops, so a number is not shared between kinds: L7 may be
// followed by S8 and then P9.
std::string SimBroker::take_id(char letter) { return letter + std::to_string(next_id_++); }

std::int32_t SimBroker::held(const std::string& ticker) const {
    auto found = share_counts_.find(ticker);
    return found == share_counts_.end() ? 0 : found->second;
}

double SimBroker::average(const std::string& ticker) const {
    auto found = avg_cost_.find(ticker);
    return found == avg_cost_.end() ? 0 : found->second;
}

// Books one fill in full or refuses it. Every refusal comes before cash, shares, marks or fills_
// change, so the caller can report it without undoing anything; only the id taken for the fill is
// used up. On success the new fill is the last in fills_, which fire_stop and fill_resting_limits
// rely on.
Result<std::string> SimBroker::execute(const OrderRequest& request, double price) {
    if (request.quantity < 1 || !usable_price(price)) return refuse("Invalid paper order");

    PaperFill fill;
    fill.symbol = request.symbol;
    fill.side = request.side;
    fill.qty = request.quantity;
    fill.price = price;
    fill.id = take_id('P');
    fill.reason = request.note;
    fill.ts_ms = clock_.now_ms();
    fill.blotter_id = fill.id;
    const std::string& ticker = request.symbol;
    // The effect is worked out from a copy of the holding, so the account stays untouched until
    // the cash checks below have passed.
    Result<PaperFillEffect> effect = apply_paper_fill({held(ticker), average(ticker)}, request.side,
                                                      request.quantity, price);
    if (!effect.ok()) return refuse(effect.error());
    // The borrow fee runs on the position held until this fill; the checks
    // see the cash it leaves.
    const std::int64_t now_ms = fill.ts_ms;
    const double cash = balances_.cash - borrow_fee_due(now_ms);
    // Turns the sign round: a cash_change of -1,000 is a cost of 1,000.
    const double cost = -effect->cash_change;
    switch (request.side) {
        case OrderSide::buy:
            if (cost > cash + kEpsilon) return refuse("Paper cash too low");
            break;
        case OrderSide::sell_short:
            // Short proceeds back nothing: each dollar short needs a dollar of
            // the account's own cash (cash less proceeds) that no open short
            // uses yet, or shorts could be stacked without end.
            if (effect->cash_change > std::max(cash - 2.0 * short_market_value(), 0.0) + kEpsilon) {
                return refuse("Paper buying power too low");
            }
            break;
        case OrderSide::buy_to_cover:
            if (cost > cash + kEpsilon) return refuse("Paper cash too low to cover");
            break;
        case OrderSide::sell:
            break;
    }
    fill.pnl = effect->pnl;

    balances_.cash = cash + effect->cash_change;
    // The fee up to now is already taken out of the cash above. Without this, recompute would
    // charge the same days again.
    last_borrow_ms_ = now_ms;
    const PaperHolding& after = effect->after;
    // A flat ticker leaves both maps, so held and average read 0 for it and the next entry starts
    // with a fresh average.
    if (after.shares == 0) {
        share_counts_.erase(ticker);
        avg_cost_.erase(ticker);
    } else {
        share_counts_[ticker] = static_cast<std::int32_t>(after.shares);
        avg_cost_[ticker] = after.avg;
    }
    // The fill price serves as the mark until the next one arrives, so a new position has a value
    // in the recompute below.
    marks_[ticker] = price;
    recompute();
    fills_.push_back(fill);
    // The line as the fill stands now: a resting order's fill takes its
    // order's ids in memory after this.
    unwritten_fills_.push_back(fill);
    book_unsaved_ = true;
    if (!defer_writes_) save_book_locked();
    log_info("PAPER", fill_log_line(fill));
    return Result<std::string>::success(fill.id);
}

// A stop may only close what is held. Shorts are stored negative: with -300 held, a cover stop for
// 300 passes and one for 301 is refused.
Status SimBroker::check_stop(const OrderRequest& request) const {
    const bool cover = is_buy_side(request.side);
    if (request.quantity < 1 || !usable_price(request.stop_price)) return Status::failure("Invalid paper stop");
    const std::int64_t h = held(request.symbol);
    const std::int64_t n = request.quantity;
    if (cover) {
        if (h >= 0) return Status::failure("Paper cover-stop needs a short");
        if (n > -h) return Status::failure("Paper stop qty exceeds short");
    } else if (h <= 0 || n > h) {
        return Status::failure("Paper stop qty exceeds position");
    }
    return Status::success();
}

// Turns an opening side into its closing one, so the stop is always a sell or a cover. It does not
// save: the caller does so once the order, or the whole pair, is complete.
PaperRestingOrder SimBroker::rest_stop(const OrderRequest& request) {
    PaperRestingOrder stop;
    stop.cover = is_buy_side(request.side);
    stop.id = take_id('S');
    stop.symbol = request.symbol;
    stop.side = stop.cover ? OrderSide::buy_to_cover : OrderSide::sell;
    stop.qty = request.quantity;
    stop.stop = request.stop_price;
    stops_[stop.id] = stop;
    log_info("PAPER", "Resting stop " + stop.id + " " + stop.symbol + " qty " + std::to_string(stop.qty) + " @ " +
                          format_fixed(stop.stop, 6) + (stop.cover ? " cover" : ""));
    return stop;
}

// Stores the limit unlinked and unsaved; place_oco adds the link, and the caller saves.
PaperRestingLimit SimBroker::rest_limit(const OrderRequest& request) {
    PaperRestingLimit limit{take_id('L'), request.symbol, request.side, request.note, request.quantity,
                            request.limit_price, ""};
    limits_[limit.id] = limit;
    log_info("PAPER", "Resting limit " + limit.id + " " + std::string(order_side_text(limit.side)) + " " +
                          std::to_string(limit.qty) + " " + limit.symbol + " @ " + format_fixed(limit.limit, 6) +
                          " — quote has not reached it");
    return limit;
}

Result<std::string> SimBroker::place_stop(const OrderRequest& request) {
    if (Status check = check_stop(request); !check.ok()) return refuse(check.message());
    const PaperRestingOrder stop = rest_stop(request);
    // The counter is saved with every resting order, so a restart never
    // hands out an id the desk may still hold.
    save_book_locked();
    // The last mark may already be past the stop, which then fires here. The stop's id is returned
    // either way, and the fill names it in resting_id.
    if (auto mark = marks_.find(stop.symbol); mark != marks_.end()) trigger_stops(stop.symbol, mark->second);
    return Result<std::string>::success(stop.id);
}

// Returns 0 when nothing can fill now, either because the ticker has no quote yet or because the
// quote gives no price for the order.
double SimBroker::quote_fill_price(const OrderRequest& request, bool market) const {
    auto quote = quotes_.find(request.symbol);
    if (quote == quotes_.end()) return 0;
    const PaperQuote& q = quote->second;
    return market ? market_fill_price(request.side, q.bid, q.ask, q.last)
                  : limit_fill_price(request.side, request.limit_price, q.bid, q.ask, q.last);
}

// Takes every type that place does not send to the stops; anything other than "market" is handled
// as a limit.
Result<std::string> SimBroker::place_limit(const OrderRequest& request) {
    if (request.quantity < 1) return refuse("Invalid paper order");
    if (request.type == "market") {
        // A market order must not rest: with no price to take it would never fill.
        const double price = quote_fill_price(request, true);
        if (price <= 0) return refuse("No paper quote for " + request.symbol + " yet");
        return execute(request, price);
    }
    // A limit at 0 could never fill; resting it would leave a working order for ever.
    if (!usable_price(request.limit_price)) return refuse("Invalid paper order");
    if (double price = quote_fill_price(request, false); price > 0) return execute(request, price);
    const PaperRestingLimit limit = rest_limit(request);
    save_book_locked();
    return Result<std::string>::success(limit.id);
}

Result<std::string> SimBroker::place_oco(const OrderRequest& request) {
    if (Status check = check_stop(request); !check.ok()) return refuse(check.message());
    if (!usable_price(request.limit_price)) return refuse("Invalid paper order");
    // Both legs close the protected position, whichever opening side came in.
    OrderRequest closing = request;
    closing.side = is_buy_side(request.side) ? OrderSide::buy_to_cover : OrderSide::sell;
    // A target the quote already reaches fills now, and its stop leg never rests.
    if (double price = quote_fill_price(closing, false); price > 0) return execute(closing, price);
    const PaperRestingLimit limit = rest_limit(closing);
    const PaperRestingOrder stop = rest_stop(closing);
    // The links go into the stored orders, not the local copies: fire_stop and cancel read them
    // from the maps to remove the other leg.
    limits_[limit.id].linked_stop_id = stop.id;
    stops_[stop.id].linked_limit_id = limit.id;
    save_book_locked();
    const auto mark = marks_.find(stop.symbol);
    // While both legs rest, the limit's id stands for the pair; linked_stop_id leads from it to
    // the stop.
    if (mark == marks_.end() || !stop_crossed(stop, mark->second)) return Result<std::string>::success(limit.id);
    // A stop already crossed fills now and takes the target with it: that
    // fill is the pair's outcome. Other stops the mark crossed are not the
    // pair's to answer with.
    Result<std::string> filled = fire_stop(stop.id, mark->second);
    if (filled.ok()) return filled;
    // Nothing of the pair may rest under an id the caller never receives.
    limits_.erase(limit.id);
    return refuse("Paper OCO stop could not fill: " + filled.error());
}

void SimBroker::trigger_stops(const std::string& ticker, double mark_price) {
    // The ids are collected first because fire_stop erases from stops_, which would invalidate the
    // iterator of a loop over it.
    std::vector<std::string> crossed;
    for (const auto& [id, stop] : stops_) {
        if (stop.symbol == ticker && stop_crossed(stop, mark_price)) crossed.push_back(id);
    }
    for (const std::string& id : crossed) {
        if (Result<std::string> filled = fire_stop(id, mark_price); !filled.ok()) log_error("PAPER", filled.error());
    }
}

// Takes the stop off the book before executing it, so a refused fill is not tried again at each
// later mark. On success the linked target goes too, since the shares it would have closed are
// gone.
Result<std::string> SimBroker::fire_stop(const std::string& id, double mark_price) {
    auto found = stops_.find(id);
    if (found == stops_.end()) return refuse("Paper stop " + id + " is gone");
    const PaperRestingOrder stop = found->second;
    stops_.erase(found);
    OrderRequest request;
    request.symbol = stop.symbol;
    request.side = stop.side;
    request.quantity = stop.qty;
    request.note = stop.cover ? "paper GTC cover stop" : "paper GTC stop";
    // A stop executes at the mark that crossed it, not at its stop price.
    Result<std::string> result = execute(request, mark_price);
    if (!result.ok()) return result;
    // execute has just appended this fill, so back() is the right one only while nothing else is
    // added in between.
    fills_.back().resting_id = stop.id;
    limits_.erase(stop.linked_limit_id);
    return result;
}

void SimBroker::fill_resting_limits(const std::string& ticker) {
    auto quote = quotes_.find(ticker);
    if (quote == quotes_.end()) return;
    const PaperQuote q = quote->second;
    auto fill_price = [&q](const PaperRestingLimit& limit) {
        return limit_fill_price(limit.side, limit.limit, q.bid, q.ask, q.last);
    };
    std::vector<std::string> reached;
    for (const auto& [id, limit] : limits_) {
        if (limit.symbol == ticker && fill_price(limit) > 0) reached.push_back(id);
    }
    // From here on, ticker must not be read: modify_limit passes the symbol inside a limits_
    // entry, and this loop may erase that entry. The copied limit supplies the symbol instead.
    for (const std::string& id : reached) {
        auto found = limits_.find(id);
        if (found == limits_.end()) continue;
        const PaperRestingLimit limit = found->second;
        limits_.erase(found);
        const double price = fill_price(limit);
        if (price <= 0) continue;
        OrderRequest request;
        request.symbol = limit.symbol;
        request.side = limit.side;
        request.quantity = limit.qty;
        request.note = limit.note;
        Result<std::string> result = execute(request, price);
        if (!result.ok()) {
            // The order is gone without a fill; say so, or the desk's working
            // order would vanish unexplained.
            log_error("PAPER", "Resting limit " + limit.id + " " + limit.symbol + ": " + result.error());
            continue;
        }
        // Gives the fill the id the caller received when the limit was placed; blotter_id keeps
        // the "P" id.
        fills_.back().id = limit.id;
        fills_.back().resting_id = limit.id;
        stops_.erase(limit.linked_stop_id);
    }
}

// Without a mark the average cost stands in, so the position shows neither gain nor loss.
double SimBroker::value_price(const std::string& ticker) const {
    auto mark = marks_.find(ticker);
    return mark != marks_.end() ? mark->second : average(ticker);
}

// The sum is positive: -200 shares at 15 add 3,000.
double SimBroker::short_market_value() const {
    double short_value = 0;
    for (const auto& [ticker, qty] : share_counts_) {
        const double price = value_price(ticker);
        if (qty < 0 && price > 0) short_value += -static_cast<double>(qty) * price;
    }
    return short_value;
}

// Only works out the fee; execute and accrue_borrow_fee take it from the cash and move
// last_borrow_ms_.
double SimBroker::borrow_fee_due(std::int64_t now_ms) const {
    const double short_value = short_market_value();
    if (!(short_value > 0) || last_borrow_ms_ <= 0) return 0;
    // The lower bound keeps a clock that was set back from producing negative days.
    const double days = std::clamp(static_cast<double>(now_ms - last_borrow_ms_) / kMsPerDay, 0.0, kMaxBorrowDays);
    const double fee = days / 365.25 * (short_value * kBorrowRatePerYear);
    return fee > 0 ? fee : 0;
}

void SimBroker::accrue_borrow_fee() {
    const std::int64_t now_ms = clock_.now_ms();
    balances_.cash -= borrow_fee_due(now_ms);
    // Moves on even when no fee was due, so a short opened later does not pay for the time before
    // it.
    last_borrow_ms_ = now_ms;
}

void SimBroker::recompute() {
    // Comes first because equity and buying power both start from the cash it reduces.
    accrue_borrow_fee();
    double equity = balances_.cash;
    for (const auto& [ticker, qty] : share_counts_) {
        // Short shares count negative and offset their proceeds: 10,000 of cash and 100 shorted at
        // 50 give 15,000 - 5,000 = 10,000, and a mark of 60 lowers that to 9,000.
        if (qty != 0) equity += static_cast<double>(qty) * value_price(ticker);
    }
    balances_.equity = equity;
    balances_.buying_power = std::max(balances_.cash - short_market_value(), 0.0);
}

}  // namespace kestrune
