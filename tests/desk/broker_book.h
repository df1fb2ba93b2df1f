#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/http_test_server.h"

namespace kestrune::testing {

// A fake broker account as a whole, for long-only desks, whatever wire form
// its broker speaks: it books orders (and one-cancels-other pairs: a parent
// and its legs), fills them when the test says so, keeps positions at their
// average cost, and remembers every execution, every sale of shares the
// account did not hold and every order post per client id. The trader may
// also trade at the broker directly, outside the desk. A wire form
// (tradier_book.h, alpaca_book.h) answers the desk's requests from it.
// Faults are scripted per kind of request. Every member is safe from any
// thread (the server thread answers through them).
class BrokerBook {
public:
    // What the next order posts meet, one each in turn.
    enum class PlaceFault {
        none,
        lose_before_booking,  // never booked; the connection breaks off
        book_and_cut,         // booked; the reply breaks off
        book_and_fail,        // booked; the reply is a 502
        book_and_refuse,      // booked; the reply is a refusal
    };
    struct Execution {
        std::string order_id;
        std::string side;
        std::int32_t shares = 0;
        double price = 0;
        bool outside = false;  // of an order the trader placed at the broker, not the desk
    };
    // A working order that can fill (legs by their pair's id too).
    struct Listed {
        std::string id;
        std::string parent;  // a leg's pair, else empty
        std::string tag;
        std::string side;
        std::string type;
        std::int32_t remaining = 0;
        double stop = 0;
    };

    BrokerBook() = default;
    BrokerBook(const BrokerBook&) = delete;
    BrokerBook& operator=(const BrokerBook&) = delete;
    virtual ~BrokerBook() = default;

    // The broker quotes `symbol` at `price` (a cent either side); market
    // orders fill there.
    virtual void quote(const std::string& symbol, double price) = 0;

    void script_places(std::vector<PlaceFault> faults) {
        const std::scoped_lock lock(mutex_);
        place_faults_.insert(place_faults_.end(), faults.begin(), faults.end());
    }
    // The next requests of the kind ("orders", "positions", "order",
    // "cancel", "modify", "place") answer with these replies, one each,
    // before the book does; a faulted "place" books nothing.
    void fail_next(const std::string& what, std::vector<HttpReply> faults) {
        const std::scoped_lock lock(mutex_);
        auto& queue = read_faults_[what];
        queue.insert(queue.end(), faults.begin(), faults.end());
    }
    // The next requests of the kind ("cancel", "modify") are carried out,
    // then answered with these replies, one each, in place of the book's
    // answer: a cancel or change the broker made whose reply was lost.
    void answer_after_next(const std::string& what, std::vector<HttpReply> replies) {
        const std::scoped_lock lock(mutex_);
        auto& queue = after_replies_[what];
        queue.insert(queue.end(), replies.begin(), replies.end());
    }
    // Drops the scripted faults of the kind still to come.
    void clear_faults(const std::string& what) {
        const std::scoped_lock lock(mutex_);
        read_faults_.erase(what);
    }
    // The next `reads` positions reads show the account as it holds now,
    // whatever fills meanwhile: positions that lag the order records.
    void lag_positions(int reads) {
        const std::scoped_lock lock(mutex_);
        lagged_held_ = held_;
        lagged_cost_ = cost_;
        lagged_version_ = holdings_version_;
        lagged_reads_ = reads;
    }
    // Whether the last positions read served showed the lagging copy.
    bool last_positions_read_lagged() const {
        const std::scoped_lock lock(mutex_);
        return last_read_lagged_;
    }
    // How many scripted faults of the kind are still to come.
    std::size_t faults_ahead(const std::string& what) const {
        const std::scoped_lock lock(mutex_);
        const auto found = read_faults_.find(what);
        return found == read_faults_.end() ? 0 : found->second.size();
    }
    // Runs `hook` once, on the server thread, as the next order post is
    // booked and before its reply goes out: the desk's files are then as a
    // kill at that moment would leave them.
    void when_next_booked(std::function<void()> hook) {
        const std::scoped_lock lock(mutex_);
        booked_hook_ = std::move(hook);
    }
    // The next market order fills only `shares` at once; the rest works
    // until the test fills it.
    void fill_next_market_in_part(std::int32_t shares) {
        const std::scoped_lock lock(mutex_);
        market_part_ = shares;
    }
    // Drops every scripted fault still to come, of every kind.
    void clear_faults() {
        const std::scoped_lock lock(mutex_);
        place_faults_.clear();
        read_faults_.clear();
        after_replies_.clear();
    }
    // The next read of the one order `id` shows it as a late copy would:
    // half its executed shares, still partly filled. False when it has
    // fewer than two executed shares.
    bool read_stale_next(const std::string& id) {
        const std::scoped_lock lock(mutex_);
        const auto found = orders_.find(id);
        if (found == orders_.end() || found->second.filled < 2) return false;
        stale_reads_.insert(id);
        return true;
    }

    // From now on every read of the order `id` (by id, by client id, in a
    // list) says it is `status` with `executed` shares executed at its own
    // price, the count as the broker's wire text writes it ("1e18", "NaN"):
    // a reply no order can give, or none at all ("": a record that leaves
    // the count out). The account and the order stay as they are.
    void misreport(const std::string& id, std::string executed, std::string status) {
        const std::scoped_lock lock(mutex_);
        misreports_[id] = {std::move(executed), std::move(status)};
    }
    // From now on every positions read also lists `quantity` shares of
    // `symbol`, as the broker's wire text writes them ("0.5"), beside the
    // account's own.
    void list_also(const std::string& symbol, std::string quantity) {
        const std::scoped_lock lock(mutex_);
        also_listed_[symbol] = std::move(quantity);
    }

    // The account holds `shares` (negative: short) of `symbol` at `average`.
    void hold(const std::string& symbol, std::int32_t shares, double average) {
        const std::scoped_lock lock(mutex_);
        ++holdings_version_;
        held_[symbol] = shares;
        cost_[symbol] = (shares < 0 ? -shares : shares) * average;
    }

    void set_price(double price) {
        const std::scoped_lock lock(mutex_);
        price_ = price;
    }

    // The trader buys or sells (`side`) `shares` of `symbol` at the broker
    // directly: a market order under an id and a client id the desk never
    // sent, which fills at once at the quote. Its id, or "" when the broker
    // refuses it (a sale of more than the broker lets the account sell).
    std::string trade_outside(const std::string& symbol, const std::string& side, std::int32_t shares) {
        std::string id;
        {
            const std::scoped_lock lock(mutex_);
            if (shares < 1 || (side == "sell" && shares > sellable_locked(symbol))) return "";
            Order order;
            order.symbol = symbol;
            order.side = side;
            order.type = "market";
            order.duration = "day";
            order.quantity = shares;
            order.outside = true;
            id = next_id_locked();
            order.tag = "outside-" + id.substr(0, id.find('-'));
            put_locked(id, order);
            outside_[id].version = holdings_version_;
        }
        remember_routes(id);
        return id;
    }
    // The trader places a working limit order (`side`) for `shares` of
    // `symbol` at the broker directly, under an id and a client id the desk
    // never sent. Its id, or "" when the broker refuses it (a sale of more
    // than it lets the account sell). The trader ends it with end().
    std::string place_outside(const std::string& symbol, const std::string& side, std::int32_t shares,
                              double limit) {
        std::string id;
        {
            const std::scoped_lock lock(mutex_);
            if (shares < 1 || (side == "sell" && shares > sellable_locked(symbol))) return "";
            Order order;
            order.symbol = symbol;
            order.side = side;
            order.type = "limit";
            order.duration = "gtc";
            order.quantity = shares;
            order.price = limit;
            order.outside = true;
            id = next_id_locked();
            order.tag = "outside-" + id.substr(0, id.find('-'));
            put_locked(id, order);
        }
        remember_routes(id);
        return id;
    }
    // The next `posts` sale orders the desk posts are weighed against
    // `shares` held, as a broker weighs a new sale before it has counted a
    // fill: those asking more are refused for want of shares.
    void weigh_next_sales_against(std::int32_t shares, int posts) {
        const std::scoped_lock lock(mutex_);
        weighed_held_ = shares;
        weighed_posts_ = posts;
    }
    // The shares of `symbol` a new sale may sell, as the broker weighs it.
    std::int32_t sellable(const std::string& symbol) {
        const std::scoped_lock lock(mutex_);
        return sellable_locked(symbol);
    }
    // How many positions reads served since the outside trade `id` showed
    // it (a lagging read shows it when the lag began after it).
    int reads_showing(const std::string& id) const {
        const std::scoped_lock lock(mutex_);
        const auto found = outside_.find(id);
        return found == outside_.end() ? 0 : found->second.reads;
    }
    // A fill of a working sale past the shares the account holds sells no
    // more than they, unnoted as a sale of shares not held, while it is past
    // them by no more than `shares`: shares the trader sold outside the desk
    // that the desk has had no read to see, whose sales and stops still
    // count on them. 0 ends it.
    void excuse_sales_past_held(std::int32_t shares) {
        const std::scoped_lock lock(mutex_);
        excused_past_held_ = shares;
    }

    // Fills `shares` more of the working order `id` (a limit at its price,
    // a stop at its stop); a leg that fills ends its partner. False when it
    // is unknown or not working.
    bool fill(const std::string& id, std::int32_t shares) {
        const std::scoped_lock lock(mutex_);
        return fill_locked(id, shares);
    }

    // The broker ends the working order `id` itself (a day order at the
    // close); false when it is not working.
    bool end(const std::string& id) {
        const std::scoped_lock lock(mutex_);
        const auto found = orders_.find(id);
        if (found == orders_.end() || !working(found->second)) return false;
        found->second.status = "canceled";
        return true;
    }

    // The working orders that can fill (equity orders and legs, no parent
    // of a pair), oldest first.
    std::vector<Listed> working_orders() const {
        const std::scoped_lock lock(mutex_);
        std::vector<Listed> list;
        for (const std::string& id : arrival_) {
            const Order& order = orders_.at(id);
            if (!order.legs.empty() || !working(order)) continue;
            Listed item;
            item.id = id;
            item.parent = order.parent;
            item.tag = order.parent.empty() ? order.tag : orders_.at(order.parent).tag;
            item.side = order.side;
            item.type = order.type;
            item.remaining = order.quantity - order.filled;
            item.stop = order.stop;
            list.push_back(item);
        }
        return list;
    }
    std::int32_t held(const std::string& symbol) const {
        const std::scoped_lock lock(mutex_);
        const auto found = held_.find(symbol);
        return found == held_.end() ? 0 : found->second;
    }
    std::vector<Execution> executions() const {
        const std::scoped_lock lock(mutex_);
        return executions_;
    }
    // Each sale of shares the account did not hold, in words.
    std::vector<std::string> oversales() const {
        const std::scoped_lock lock(mutex_);
        return oversales_;
    }
    // Every order post that reached the broker, booked or refused.
    std::size_t posts_received() const {
        const std::scoped_lock lock(mutex_);
        return posts_received_;
    }
    // What each of them asked for ("sell 9 stop  99.00"), in turn.
    std::vector<std::string> posted_terms() const {
        const std::scoped_lock lock(mutex_);
        return posted_terms_;
    }
    // Every cancel that reached the broker.
    std::size_t cancels_received() const {
        const std::scoped_lock lock(mutex_);
        return cancels_received_;
    }
    // Order posts per client id.
    std::map<std::string, int> posts_by_tag() const {
        const std::scoped_lock lock(mutex_);
        return posts_by_tag_;
    }
    // Each client id sent again for another order than the one it first
    // named, in words: an id may only ride on a resend of the same order.
    std::vector<std::string> reused_tags() const {
        const std::scoped_lock lock(mutex_);
        return reused_tags_;
    }

protected:
    struct Order {
        std::string symbol;
        std::string side;
        std::string type;  // limit, stop, market; "oco" for a pair's parent
        std::string duration;
        std::string tag;
        std::int32_t quantity = 0;
        double price = 0;  // limit
        double stop = 0;
        std::int32_t filled = 0;
        double fill_cost = 0;
        std::int32_t last_fill = 0;
        std::string status = "open";
        std::string parent;             // a leg's pair
        std::vector<std::string> legs;  // a pair's legs
        std::string replaces;           // the order this one replaced
        std::string replaced_by;        // the order that replaced this one
        bool outside = false;           // placed by the trader at the broker, not by the desk
    };

    static bool working(const Order& order) {
        return order.status == "open" || order.status == "partially_filled" || order.status == "pending";
    }

    // Runs the hook of when_next_booked, if any; mutex_ not held.
    void run_booked_hook() {
        std::function<void()> hook;
        {
            const std::scoped_lock lock(mutex_);
            hook.swap(booked_hook_);
        }
        if (hook) hook();
    }

    struct Misreport {
        std::string executed;
        std::string status;
    };
    // The fill price a misreported order names: its own limit or stop.
    static double misreported_price(const Order& order) { return order.type == "stop" ? order.stop : order.price; }

    // The wire form's id for the order booked `number`-th.
    virtual std::string make_id(std::int64_t number) const = 0;
    // Routes the requests for the order `id` to the book.
    virtual void remember_routes(const std::string& id) = 0;
    // The shares of `symbol` the broker lets a new sale sell, the account
    // holding `held`.
    virtual std::int32_t sellable_from_locked(const std::string& symbol, std::int32_t held) = 0;
    std::int32_t sellable_locked(const std::string& symbol) { return sellable_from_locked(symbol, held_[symbol]); }
    // The same for a sale the desk posts, which a scripted lag of the
    // broker's check may weigh against fewer shares.
    std::int32_t posted_sellable_locked(const std::string& symbol) {
        if (weighed_posts_ < 1) return sellable_locked(symbol);
        --weighed_posts_;
        return sellable_from_locked(symbol, weighed_held_);
    }
    // The shares of `symbol` the account holds, as a refusal names them.
    std::int32_t held_locked(const std::string& symbol) { return held_[symbol]; }

    std::optional<HttpReply> fault_locked(const std::string& what) {
        auto& queue = read_faults_[what];
        if (queue.empty()) return std::nullopt;
        HttpReply reply = queue.front();
        queue.pop_front();
        return reply;
    }
    // The reply scripted to replace the answer of a request of the kind
    // the book has just carried out, if any.
    std::optional<HttpReply> after_reply_locked(const std::string& what) {
        auto& queue = after_replies_[what];
        if (queue.empty()) return std::nullopt;
        HttpReply reply = queue.front();
        queue.pop_front();
        return reply;
    }
    // The shares and costs per symbol a positions read shows: the account's,
    // or the lagging copy while it lasts.
    struct Holdings {
        std::map<std::string, std::int32_t> held;
        std::map<std::string, double> cost;
    };
    Holdings shown_holdings_locked() {
        last_read_lagged_ = lagged_reads_ > 0;
        const std::int64_t version = last_read_lagged_ ? lagged_version_ : holdings_version_;
        for (auto& [id, trade] : outside_) trade.reads += trade.version <= version ? 1 : 0;
        if (!last_read_lagged_) return {held_, cost_};
        --lagged_reads_;
        return {lagged_held_, lagged_cost_};
    }
    // An order post reached the broker under `tag` asking for `terms` (side,
    // shares, type, prices), booked or not.
    void note_post_locked(const std::string& tag, const std::string& terms) {
        ++posts_received_;
        posted_terms_.push_back(terms);
        if (tag.empty()) return;
        const auto [first, fresh] = terms_by_tag_.emplace(tag, terms);
        if (!fresh && first->second != terms) reused_tags_.push_back(tag + " for " + first->second + ", then " + terms);
    }
    void note_cancel_locked() { ++cancels_received_; }
    PlaceFault next_place_fault_locked() {
        if (place_faults_.empty()) return PlaceFault::none;
        const PlaceFault fault = place_faults_.front();
        place_faults_.pop_front();
        return fault;
    }

    std::string next_id_locked() { return make_id(next_number_++); }
    // Books `order` under `id`; a market order fills at once.
    void put_locked(const std::string& id, Order order) {
        const bool market = order.type == "market";
        const std::int32_t quantity = order.quantity;
        orders_[id] = std::move(order);
        arrival_.push_back(id);
        if (!market) return;
        fill_locked(id, market_part_ > 0 ? std::min(market_part_, quantity) : quantity);
        market_part_ = 0;
    }

    // The order as the next read of it shows it: a late copy once, when the
    // test asked for one.
    Order shown_locked(const std::string& id) {
        Order order = orders_.at(id);
        if (stale_reads_.erase(id) > 0) {
            const std::int32_t half = order.filled / 2;
            order.fill_cost = order.filled > 0 ? order.fill_cost / order.filled * half : 0;
            order.filled = half;
            order.last_fill = half;
            order.status = "partially_filled";
        }
        return order;
    }

    // The shares of `symbol` working sells have not yet sold.
    std::int32_t selling_locked(const std::string& symbol) const {
        std::int32_t shares = 0;
        for (const auto& [id, order] : orders_) {
            if (order.symbol == symbol && order.side == "sell" && order.legs.empty() && working(order)) {
                shares += order.quantity - order.filled;
            }
        }
        return shares;
    }

    bool fill_locked(const std::string& id, std::int32_t shares) {
        const auto found = orders_.find(id);
        if (found == orders_.end()) return false;
        Order& order = found->second;
        if (!order.legs.empty() || !working(order)) return false;
        shares = std::min(shares, order.quantity - order.filled);
        if (shares < 1) return false;
        const double price = order.type == "limit" ? order.price : order.type == "stop" ? order.stop : price_;
        const bool buys = order.side == "buy" || order.side == "buy_to_cover";
        std::int32_t& held = held_[order.symbol];
        if (order.side == "sell" && held < shares) {
            if (shares - held <= excused_past_held_) {
                shares = held;
                if (shares < 1) return false;
            } else {
                oversales_.push_back("order " + id + " sold " + std::to_string(shares) + " with " +
                                     std::to_string(held) + " held");
            }
        }
        ++holdings_version_;
        // The cost of the open lot, long or short, at its average.
        double& cost = cost_[order.symbol];
        const bool opens = buys ? held >= 0 : held <= 0;
        if (opens) {
            cost += shares * price;
        } else {
            const std::int32_t lot = held < 0 ? -held : held;
            cost -= cost / lot * std::min(lot, shares);
        }
        held += buys ? shares : -shares;
        if (held == 0) cost = 0;
        order.filled += shares;
        order.fill_cost += shares * price;
        order.last_fill = shares;
        order.status = order.filled == order.quantity ? "filled" : "partially_filled";
        executions_.push_back({id, order.side, shares, price, order.outside});
        if (!order.parent.empty()) {
            Order& pair = orders_.at(order.parent);
            pair.status = order.status;
            for (const std::string& leg : pair.legs) {
                if (leg != id && working(orders_.at(leg))) orders_.at(leg).status = "canceled";
            }
        }
        return true;
    }

    mutable std::mutex mutex_;
    std::int64_t next_number_ = 7001;                            // mutex_
    double price_ = 100;                                         // mutex_
    std::deque<PlaceFault> place_faults_;                        // mutex_
    std::map<std::string, std::deque<HttpReply>> read_faults_;   // mutex_
    std::map<std::string, std::deque<HttpReply>> after_replies_;  // mutex_
    std::map<std::string, std::int32_t> lagged_held_;            // mutex_
    std::map<std::string, double> lagged_cost_;                  // mutex_
    int lagged_reads_ = 0;                                       // mutex_
    bool last_read_lagged_ = false;                              // mutex_
    // Counts the changes of what the account holds; a lagging copy shows
    // the account as it stood at its own count.
    std::int64_t holdings_version_ = 0;                          // mutex_
    std::int64_t lagged_version_ = 0;                            // mutex_
    struct OutsideTrade {
        std::int64_t version = 0;  // the holdings' count as it filled
        int reads = 0;             // positions reads served since that showed it
    };
    std::map<std::string, OutsideTrade> outside_;                // mutex_, by order id
    std::int32_t excused_past_held_ = 0;                         // mutex_
    std::int32_t market_part_ = 0;                               // mutex_, 0: market orders fill whole
    std::map<std::string, Order> orders_;                        // mutex_
    std::vector<std::string> arrival_;                           // mutex_, ids in booking order
    std::set<std::string> stale_reads_;                          // mutex_
    std::map<std::string, std::int32_t> held_;                   // mutex_
    std::map<std::string, double> cost_;                         // mutex_
    std::size_t posts_received_ = 0;                             // mutex_
    std::vector<std::string> posted_terms_;                      // mutex_
    std::size_t cancels_received_ = 0;                           // mutex_
    std::int32_t weighed_held_ = 0;                              // mutex_
    int weighed_posts_ = 0;                                      // mutex_, sale posts weighed against weighed_held_
    std::map<std::string, int> posts_by_tag_;                    // mutex_
    std::map<std::string, std::string> terms_by_tag_;            // mutex_
    std::vector<std::string> reused_tags_;                       // mutex_
    std::vector<Execution> executions_;                          // mutex_
    std::vector<std::string> oversales_;                         // mutex_
    std::function<void()> booked_hook_;                          // mutex_
    std::map<std::string, Misreport> misreports_;                // mutex_, by order id
    std::map<std::string, std::string> also_listed_;             // mutex_, quantity text by symbol
};

}  // namespace kestrune::testing
