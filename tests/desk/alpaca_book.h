/*
 * Plays a whole broker account behind a fake HTTP server, so a desk can place, look up, change and
 * cancel orders over the wire. The constructor installs the fixed routes, and an order gets routes
 * of its own once a post or a change has booked it. Handlers that use the shared order and share
 * tables hold the mutex, and the trading ones let a planned fault answer before they go on.
 * Replies are then written from those tables, with order quantities and prices as texts. Functions
 * ending in _locked are called with the mutex held, while routes are added after it has been
 * released.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/broker_book.h"
#include "support/fake_alpaca.h"
#include "support/query_text.h"

namespace kestrune::testing {

// The fake Alpaca paper account as a whole broker (broker_book.h) in
// Alpaca's wire form: orders by id and by client order id, the open ones
// listed, cancels, and a change answered as Alpaca answers it, with a new
// order for the old one's quantity (or the one the change names) while the
// old one ends "replaced" with what it executed. A sell for more shares than the account holds less
// those working sells hold is refused with Alpaca's 403, as Alpaca holds
// shares for each working sell. Quotes are the market-data host's
// snapshots.
class AlpacaBook : public BrokerBook {
public:
    // The handlers capture this and are not removed here, so the book must stay at its address and
    // outlive any request the servers may still pass to it.
    explicit AlpacaBook(FakeAlpaca& alpaca) : host_(alpaca.paper()) {
        host_.route("POST", "/v2/orders",
                    alpaca_keyed([this](const RecordedRequest& request) { return take(request); }));
        host_.route("GET", "/v2/orders", alpaca_keyed([this](const RecordedRequest& request) {
                        return order_list(query_value(request.query, "status"));
                    }));
        host_.route("GET", "/v2/orders:by_client_order_id", alpaca_keyed([this](const RecordedRequest& request) {
                        return by_client_id(query_value(request.query, "client_order_id"));
                    }));
        host_.route("GET", "/v2/positions", alpaca_keyed([this](const RecordedRequest&) { return positions(); }));
        host_.route("GET", "/v2/account", alpaca_keyed([](const RecordedRequest&) { return account(); }));
        alpaca.data().route("GET", "/v2/stocks/snapshots", alpaca_keyed([this](const RecordedRequest& request) {
                                return snapshots(split_commas(query_value(request.query, "symbols")));
                            }));
    }

    void quote(const std::string& symbol, double price) override {
        const std::scoped_lock lock(mutex_);
        // price_ holds the last price quoted, whatever its symbol. quoted_ keeps one for each
        // symbol, and the snapshots are answered from that.
        price_ = price;
        quoted_[symbol] = price;
    }

    // The next change is booked (the old order replaced, a new one
    // working) but its reply is cut before the desk reads it.
    void lose_next_change_reply() { answer_after_next("modify", {lost_reply()}); }

    // The next change finds `shares` more of its order executed when it
    // arrives: a fill between the desk's read of the order and its change.
    void fill_before_next_change(std::int32_t shares) {
        const std::scoped_lock lock(mutex_);
        // A second call before the change arrives replaces the first count and does not add to it.
        fill_before_change_ = shares;
    }

private:
    static HttpReply json_reply(int status, const nlohmann::json& body) {
        HttpReply reply = HttpReply::text(status, body.dump());
        reply.headers.emplace_back("Content-Type", "application/json");
        return reply;
    }
    static HttpReply lost_reply() {
        HttpReply lost = json_reply(200, nlohmann::json{{"id", "lost"}});
        // The id in the body is filler, as the reply is cut before it can be read. The same reply
        // serves orders that were booked and orders that were not, so the caller cannot tell which
        // happened.
        lost.cut_after = 0;
        return lost;
    }
    static std::string price_text(double value) {
        char text[32];
        // Four decimals in all cases: 187.5 becomes "187.5000". snprintf stops at the size of the
        // buffer, so a huge value is cut short and does not overrun it.
        std::snprintf(text, sizeof text, "%.4f", value);
        return text;
    }

    std::string make_id(std::int64_t number) const override {
        // The number is the one part that varies, so different numbers give different ids: 7
        // becomes "ab7-0000-4000-8000-000000000000".
        return "ab" + std::to_string(number) + "-0000-4000-8000-000000000000";
    }

    // Alpaca holds shares for each working sell.
    std::int32_t sellable_from_locked(const std::string& symbol, std::int32_t held) override {
        // With 100 held and 30 on sale, 70 can still be sold. The floor of 0 covers a short
        // position, where held is negative, and sales that already cover more than is held.
        return std::max(0, held - selling_locked(symbol));
    }

    static std::string alpaca_status(const Order& order) {
        // "open" is the book's own word for a working order. Other states go out as they stand, so
        // a status set in this class must already be one of Alpaca's words.
        if (order.status == "open") return "new";
        return order.status;
    }

    nlohmann::json order_json(const std::string& id, const Order& order) const {
        // Fields that do not apply are sent as null and not left out. Those that do apply are
        // filled in below.
        nlohmann::json json = {{"id", id},
                               {"client_order_id", order.tag},
                               {"symbol", order.symbol},
                               {"asset_class", "us_equity"},
                               {"qty", std::to_string(order.quantity)},
                               {"filled_qty", std::to_string(order.filled)},
                               {"filled_avg_price", nullptr},
                               {"order_class", ""},
                               {"type", order.type},
                               {"side", order.side},
                               {"time_in_force", order.duration},
                               {"limit_price", nullptr},
                               {"stop_price", nullptr},
                               {"status", alpaca_status(order)},
                               {"replaced_by", nullptr},
                               {"replaces", nullptr},
                               {"legs", nullptr}};
        // The average is the total cost over the shares executed: 10 shares for 1,005 give
        // "100.5000". The test for more than zero also keeps an unfilled order from dividing by
        // zero.
        if (order.filled > 0) json["filled_avg_price"] = price_text(order.fill_cost / order.filled);
        // The price shown follows the type. For a type other than limit or stop both prices stay
        // null, even if the order carries one.
        if (order.type == "limit") json["limit_price"] = price_text(order.price);
        if (order.type == "stop") json["stop_price"] = price_text(order.stop);
        if (!order.replaced_by.empty()) json["replaced_by"] = order.replaced_by;
        if (!order.replaces.empty()) json["replaces"] = order.replaces;
        // This comes last so that it overrides the true count, status and average price. The order
        // in the table is not touched, so the misreport lives in the reply alone.
        if (const auto misreport = misreports_.find(id); misreport != misreports_.end()) {
            json["filled_qty"] = misreport->second.executed;
            json["status"] = misreport->second.status;
            json["filled_avg_price"] = price_text(misreported_price(order));
        }
        return json;
    }

    void remember_routes(const std::string& id) override {
        const std::string order_path = "/v2/orders/" + id;
        // Each handler keeps its own copy of the id, as the caller's string is gone by the time a
        // request comes in. Routes exist for booked orders alone, which is what lets the handlers
        // look an order up with at().
        host_.route("GET", order_path, alpaca_keyed([this, id](const RecordedRequest&) { return one_order(id); }));
        host_.route("DELETE", order_path, alpaca_keyed([this, id](const RecordedRequest&) { return cancel(id); }));
        host_.route("PATCH", order_path,
                    alpaca_keyed([this, id](const RecordedRequest& request) { return replace(id, request); }));
    }

    HttpReply take(const RecordedRequest& request) {
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        // Text that does not parse gives a discarded value, which is no object either, so broken
        // JSON and JSON of the wrong kind get the same 422.
        if (!body.is_object()) {
            return json_reply(422, {{"code", 40010001}, {"message", "request body format is invalid"}});
        }
        const auto text = [&body](const char* name) {
            const auto found = body.find(name);
            // A field that is missing or not a string reads as an empty text. Quantities and
            // prices must therefore arrive as texts: a bare JSON number 5 for qty counts as 0 and
            // is refused below.
            return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        const auto number = [&text](const char* name) {
            const std::string value = text(name);
            return value.empty() ? 0.0 : std::strtod(value.c_str(), nullptr);
        };
        std::string id;
        PlaceFault fault = PlaceFault::none;
        {
            // The block ends the lock before remember_routes is called. All checks and the booking
            // happen under one hold, so two posts cannot both pass the share check or both use the
            // same client id.
            const std::scoped_lock lock(mutex_);
            // Noted before any fault or refusal, so posts that book nothing are on record too. A
            // limit order reads like "buy 10 limit 99.5 ", with an empty text where the stop price
            // would be.
            note_post_locked(text("client_order_id"), text("side") + " " + text("qty") + " " + text("type") + " " +
                                                          text("limit_price") + " " + text("stop_price"));
            // A fault planned for placing answers first, and in that case no place fault is asked
            // for.
            if (std::optional<HttpReply> refused = fault_locked("place")) return *refused;
            fault = next_place_fault_locked();
            // Nothing has been booked at this point, so a later lookup by client id finds no such
            // order. With book_and_cut the desk hears the same, but the lookup succeeds.
            if (fault == PlaceFault::lose_before_booking) return lost_reply();
            // The cast drops any fraction: "1.9" becomes 1, and "0.5" becomes 0 and is refused.
            const auto quantity = static_cast<std::int32_t>(number("qty"));
            if (quantity < 1) return json_reply(422, {{"code", 40010001}, {"message", "qty must be > 0"}});
            const std::string symbol = text("symbol");
            const std::string side = text("side");
            // Sells alone are checked, against the shares that can still be sold. A buy is taken
            // whatever it costs.
            if (side == "sell") {
                const std::int32_t available = posted_sellable_locked(symbol);
                if (quantity > available) return want_of_shares(symbol, quantity, available);
            }
            const std::string tag = text("client_order_id");
            // The search covers orders that have ended as well, because a cancel or a change
            // alters the status and leaves the order in the table. A client id thus stays used up.
            // Orders sent without one are exempt and may repeat.
            for (const auto& [known, order] : orders_) {
                if (!tag.empty() && order.tag == tag) {
                    return json_reply(422, {{"code", 40010001}, {"message", "client_order_id must be unique"}});
                }
            }
            // Counted after the last refusal, so this is the number of orders booked under a
            // client id, whereas the note above records the attempts.
            ++posts_by_tag_[tag];
            Order order;
            order.symbol = symbol;
            order.side = side;
            order.tag = tag;
            order.quantity = quantity;
            order.type = text("type");
            order.duration = text("time_in_force");
            order.price = number("limit_price");
            order.stop = number("stop_price");
            id = next_id_locked();
            put_locked(id, order);
        }
        // The routes come before the fault replies, since the order is booked in all of those
        // cases and the desk must be able to find it by id even though the post seemed to fail.
        remember_routes(id);
        if (fault == PlaceFault::book_and_cut) return lost_reply();
        if (fault == PlaceFault::book_and_fail) return HttpReply::text(502, "Bad Gateway");
        // The hardest of the three for a desk: a clear refusal, while the order is in fact
        // working. The two cases above at least leave the outcome open.
        if (fault == PlaceFault::book_and_refuse) {
            return json_reply(403, {{"code", 40310000}, {"message", "order could not be confirmed"}});
        }
        // The lock was let go to add the routes, so the order may have changed since it was
        // booked. The reply shows its state as of now.
        const std::scoped_lock lock(mutex_);
        return json_reply(200, order_json(id, orders_.at(id)));
    }

    // Alpaca's refusal of a sale of more shares than are available: the
    // count it would take, and what the account holds and its working
    // sales hold, all as texts.
    HttpReply want_of_shares(const std::string& symbol, std::int32_t requested, std::int32_t available) {
        // Takes no lock, as take() calls it with the mutex held. For 100 shares held, 30 of them
        // on sale, and a request for 80, it says available "70", existing "100" and held for
        // orders "30".
        return json_reply(403, {{"code", 40310000},
                                {"message", "insufficient qty available for order (requested: " +
                                                std::to_string(requested) +
                                                ", available: " + std::to_string(available) + ")"},
                                {"available", std::to_string(available)},
                                {"existing_qty", std::to_string(held_locked(symbol))},
                                {"held_for_orders", std::to_string(selling_locked(symbol))},
                                {"symbol", symbol}});
    }

    HttpReply one_order(const std::string& id) {
        const std::scoped_lock lock(mutex_);
        if (std::optional<HttpReply> fault = fault_locked("order")) return *fault;
        // A lookup by id or by client id goes through shown_locked, while order_list writes the
        // orders straight from the table.
        return json_reply(200, order_json(id, shown_locked(id)));
    }

    HttpReply by_client_id(const std::string& tag) {
        const std::scoped_lock lock(mutex_);
        if (std::optional<HttpReply> fault = fault_locked("order")) return *fault;
        for (const std::string& id : arrival_) {
            // The test for an empty text matters because orders may be booked without a client id.
            // A query without one would otherwise match the first of them.
            if (!tag.empty() && orders_.at(id).tag == tag) return json_reply(200, order_json(id, shown_locked(id)));
        }
        return json_reply(404, {{"code", 40410000}, {"message", "order not found"}});
    }

    // Newest first, as the desk asks; "open" (the default), "closed" or
    // "all".
    HttpReply order_list(std::string wanted) {
        const std::scoped_lock lock(mutex_);
        if (std::optional<HttpReply> fault = fault_locked("orders")) return *fault;
        if (wanted.empty()) wanted = "open";
        nlohmann::json list = nlohmann::json::array();
        for (auto it = arrival_.rbegin(); it != arrival_.rend(); ++it) {
            const Order& order = orders_.at(*it);
            // For "open" this keeps the orders where working is true. For any other word except
            // "all" it keeps those where working is false, so "closed" needs no test of its own.
            if (wanted == "all" || (wanted == "open") == working(order)) list.push_back(order_json(*it, order));
        }
        return json_reply(200, list);
    }

    HttpReply positions() {
        const std::scoped_lock lock(mutex_);
        if (std::optional<HttpReply> fault = fault_locked("positions")) return *fault;
        // This is a copy, so the lookup by [] further down can add a missing cost as zero without
        // changing the book. The loop runs over the other table, so adding there does not disturb
        // it.
        Holdings shown = shown_holdings_locked();
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [symbol, quantity] : shown.held) {
            // A position that has been closed is not listed. Skipping it also keeps the average
            // price below from dividing by zero.
            if (quantity == 0) continue;
            const double cost = shown.cost[symbol];
            // The cost of a short is kept as a positive amount, so the average needs the count
            // without its sign. 50 shares short at a cost of 5,000 give qty "-50", an average of
            // "100.0000" and a cost basis of "-5000.0000".
            const std::int32_t shares = quantity < 0 ? -quantity : quantity;
            list.push_back({{"symbol", symbol},
                            {"asset_class", "us_equity"},
                            {"qty", std::to_string(quantity)},
                            {"qty_available", std::to_string(quantity - selling_locked(symbol))},
                            {"side", quantity > 0 ? "long" : "short"},
                            {"avg_entry_price", price_text(cost / shares)},
                            {"cost_basis", price_text(quantity < 0 ? -cost : cost)}});
        }
        for (const auto& [symbol, quantity] : also_listed_) {
            // These rows pass the quantity on as it was given and take no part in the share count.
            // Price and cost are fixed, and agree with each other for a quantity of 0.5.
            list.push_back({{"symbol", symbol},
                            {"asset_class", "us_equity"},
                            {"qty", quantity},
                            {"qty_available", quantity},
                            {"side", "long"},
                            {"avg_entry_price", "100"},
                            {"cost_basis", "50"}});
        }
        return json_reply(200, list);
    }

    // Alpaca's documented account with cash of its own, so that a cash
    // account's buys are paid for.
    static HttpReply account() {
        nlohmann::json body = nlohmann::json::parse(alpaca_fixture("account.json"), nullptr, false);
        // If the fixture does not parse to an object the reply starts out empty, and the money
        // fields below are still set.
        if (!body.is_object()) body = nlohmann::json::object();
        for (const char* field : {"cash", "buying_power", "regt_buying_power", "non_marginable_buying_power",
                                  "equity", "last_equity", "portfolio_value"}) {
            // The amounts are the same on every call and do not move with orders or fills. Nothing
            // shared is read, so no lock is needed.
            body[field] = "1000000";
        }
        return json_reply(200, body);
    }

    HttpReply snapshots(const std::vector<std::string>& symbols) {
        const std::scoped_lock lock(mutex_);
        nlohmann::json reply = nlohmann::json::object();
        for (const std::string& symbol : symbols) {
            const auto found = quoted_.find(symbol);
            // A symbol without a quote is left out of the reply, so the desk sees no data for it
            // and not a price of zero.
            if (found == quoted_.end()) continue;
            const double price = found->second;
            // Bid and ask lie one cent to either side of the quoted price: 50 gives 49.99 and
            // 50.01. Prices are plain numbers here, unlike in the order replies, and the times are
            // fixed and follow no clock.
            reply[symbol] = {{"latestTrade", {{"t", "2024-03-05T15:31:02Z"}, {"p", price}, {"s", 10}}},
                             {"latestQuote",
                              {{"t", "2024-03-05T15:31:02Z"},
                               {"bp", price - 0.01},
                               {"ap", price + 0.01},
                               {"bs", 1},
                               {"as", 1}}},
                             {"dailyBar", {{"v", 1000}}},
                             {"prevDailyBar", {{"v", 2000}}}};
        }
        return json_reply(200, reply);
    }

    HttpReply cancel(const std::string& id) {
        const std::scoped_lock lock(mutex_);
        // Noted before the fault check, so a cancel that is then answered with a fault is on
        // record as well.
        note_cancel_locked();
        if (std::optional<HttpReply> fault = fault_locked("cancel")) return *fault;
        Order& order = orders_.at(id);
        if (!working(order)) return json_reply(422, {{"code", 42210000}, {"message", "order is not cancelable"}});
        // The status is set before the reply can be lost, so the cancel holds even if the desk
        // never hears of it. A second try then gets the 422 above. Shares already executed stay on
        // the order.
        order.status = "canceled";
        if (std::optional<HttpReply> lost = after_reply_locked("cancel")) return *lost;
        return HttpReply::text(204, "");
    }

    HttpReply replace(const std::string& id, const RecordedRequest& request) {
        const nlohmann::json change = nlohmann::json::parse(request.body, nullptr, false);
        std::string new_id;
        {
            const std::scoped_lock lock(mutex_);
            // A fault here leaves the planned fill in place, and it waits for the next change that
            // gets through.
            if (std::optional<HttpReply> fault = fault_locked("modify")) return *fault;
            // The fill goes in before the order is looked at, so if it completes the order, the
            // change is refused as one that came too late.
            if (fill_before_change_ > 0) static_cast<void>(fill_locked(id, fill_before_change_));
            fill_before_change_ = 0;
            Order& order = orders_.at(id);
            if (!working(order)) return json_reply(422, {{"code", 42210000}, {"message", "order is not open"}});
            // The copy carries over symbol, side, type, prices and duration. What belongs to the
            // old order's own life is reset below.
            Order replacement = order;
            // Alpaca gives the new order a client id of its own.
            replacement.tag = "replacement-" + std::to_string(next_number_);
            // What the old order executed stays with the old one, so its shares are not reported
            // twice. If 30 of 100 were executed and the change names no quantity, the old order
            // keeps its 30 and the new one starts at 0 of 100.
            replacement.filled = 0;
            replacement.fill_cost = 0;
            replacement.last_fill = 0;
            replacement.status = "open";
            replacement.replaces = id;
            if (change.is_object()) {
                const auto number = [&change](const char* name, double fallback) {
                    const auto found = change.find(name);
                    // As with a post, values count just when they are texts. A number sent bare is
                    // passed over, and the old order's value stays.
                    if (found == change.end() || !found->is_string()) return fallback;
                    return std::strtod(found->get<std::string>().c_str(), nullptr);
                };
                // Unless the change names a quantity the new order keeps
                // the old one's whole, whatever the old one executed.
                replacement.quantity = static_cast<std::int32_t>(number("qty", replacement.quantity));
                replacement.stop = number("stop_price", replacement.stop);
                replacement.price = number("limit_price", replacement.price);
                const auto duration = change.find("time_in_force");
                if (duration != change.end() && duration->is_string()) replacement.duration = *duration;
            }
            new_id = next_id_locked();
            // The two orders now point at each other, through replaced_by here and replaces on the
            // new one, so a desk that knows one id can reach the other. The old order is finished
            // with before the new one goes into the table.
            order.status = "replaced";
            order.replaced_by = new_id;
            put_locked(new_id, replacement);
        }
        remember_routes(new_id);
        const std::scoped_lock lock(mutex_);
        // Checked after the change is booked and its routes exist. A desk that lost the reply can
        // still read the old order, find it "replaced" and follow replaced_by to the new one.
        if (std::optional<HttpReply> lost = after_reply_locked("modify")) return *lost;
        return json_reply(200, order_json(new_id, orders_.at(new_id)));
    }

    // Kept beyond the constructor because routes are added for as long as orders are booked.
    HttpTestServer& host_;
    std::map<std::string, double> quoted_;  // mutex_
    std::int32_t fill_before_change_ = 0;   // mutex_
};

}  // namespace kestrune::testing
