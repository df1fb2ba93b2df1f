/*
 * Serves the orders, positions and per-order addresses of a fake Tradier account out of one
 * in-memory order book. A POST to the orders address books an order and then registers read,
 * cancel and modify handlers for the new ids, so an order can be reached by id once its booking is
 * done. The handlers take mutex_ before they touch the shared book state, and helpers named with
 * _locked are called with it held. Faults come at two points: before a change, which leaves the
 * book as it was, or after it, when the change stands but the reply hides it.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/broker_book.h"
#include "desk/fault_matrix_support.h"
#include "support/fake_tradier.h"
#include "support/query_text.h"

namespace kestrune::testing {

// The fake Tradier account as a whole broker (broker_book.h) in Tradier's
// wire form: equity orders and one-cancels-other exit pairs (a parent with
// a limit and a stop leg, as Tradier lists them), cancels and modifies, the
// positions, and the working orders with the last ones placed that ended.
// A "sell" for more shares than the account holds is refused when it is
// placed; a fill that sells shares the account no longer holds is done as
// the broker would, and noted.
class TradierBook : public BrokerBook {
public:
    // The handlers capture this, so the book must stay at its address for as long as the fake may
    // still answer requests. Handlers for single orders are added later by remember_routes, as ids
    // come into being.
    explicit TradierBook(FakeTradier& tradier) : tradier_(tradier) {
        tradier_.reply_with("POST", path("/orders"), [this](const RecordedRequest& request) { return take(request); });
        tradier_.reply_with("GET", path("/orders"), [this](const RecordedRequest&) { return order_list(); });
        tradier_.reply_with("GET", path("/positions"), [this](const RecordedRequest&) { return positions(); });
    }

    // The quote goes to the fake under its symbol, while set_price gets the price alone, so a
    // quote for another symbol also sets the book's price.
    void quote(const std::string& symbol, double price) override {
        script_tradier_quote(tradier_, symbol, price);
        set_price(price);
    }

private:
    static std::string path(const std::string& rest) {
        return std::string("/accounts/") + FakeTradier::kAccount + rest;
    }
    static HttpReply json_reply(const nlohmann::json& body) { return HttpReply::text(200, body.dump()); }
    // A figure as Tradier writes it: a JSON number, or a text where JSON has
    // no number for it ("NaN").
    static nlohmann::json wire_number(const std::string& text) {
        // With exceptions off, text that won't parse gives a discarded value, which is no number.
        // "12" thus goes out as the number 12 and "NaN" as a JSON string; "true" parses but is no
        // number, so it stays text too.
        nlohmann::json number = nlohmann::json::parse(text, nullptr, false);
        return number.is_number() ? number : nlohmann::json(text);
    }
    static HttpReply refusal(const std::string& why) {
        return HttpReply::text(400, nlohmann::json{{"errors", {{"error", {why}}}}}.dump());
    }
    // Used both when an order is lost before booking and when it is booked but its reply is cut,
    // so the caller can't tell the two apart from the reply.
    static HttpReply cut_reply() {
        HttpReply cut = HttpReply::text(200, R"({"order":{"id":0,"status":"ok"}})");
        cut.cut_after = 0;
        return cut;
    }

    // Ids must stay plain decimal text, because the replies turn them back into numbers with
    // std::stoll, which throws on text that doesn't start with a number.
    std::string make_id(std::int64_t number) const override { return std::to_string(number); }

    // Tradier weighs a sale against the position alone.
    std::int32_t sellable_from_locked(const std::string&, std::int32_t held) override { return held; }

    // Each handler keeps its own copy of the id, since it runs long after this call has returned.
    void remember_routes(const std::string& id) override {
        const std::string order_path = path("/orders/" + id);
        tradier_.reply_with("GET", order_path, [this, id](const RecordedRequest&) { return one_order(id); });
        tradier_.reply_with("DELETE", order_path, [this, id](const RecordedRequest&) { return cancel(id); });
        tradier_.reply_with("PUT", order_path,
                            [this, id](const RecordedRequest& request) { return modify(id, request); });
    }

    // Books a posted order in two stages: under the lock it notes, checks and stores the order,
    // then without the lock it adds the routes, runs the hook and picks the reply that the drawn
    // fault calls for.
    HttpReply take(const RecordedRequest& request) {
        const std::string& body = request.body;
        const auto field = [&body](const std::string& name) { return query_value(body, name); };
        const auto number = [&field](const std::string& name) {
            const std::string text = field(name);
            return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr);
        };
        // Collects the new ids for use after the lock is gone. The id to report to the caller must
        // be pushed last, as the reply takes booked.back().
        std::vector<std::string> booked;
        PlaceFault fault = PlaceFault::none;
        {
            // The lock ends with this block, so the booked hook below can call methods that take
            // mutex_ themselves.
            const std::scoped_lock lock(mutex_);
            const bool pair = field("class") == "oco";
            // Noted ahead of the faults and checks, so refused and lost posts are on record too. A
            // pair selling 100 at a limit of 12 or a stop of 9 is noted as "sell 100 oco 12 9".
            note_post_locked(field("tag"), field(pair ? "side[0]" : "side") + " " +
                                               field(pair ? "quantity[0]" : "quantity") + " " +
                                               (pair ? "oco" : field("type")) + " " +
                                               field(pair ? "price[0]" : "price") + " " +
                                               field(pair ? "stop[1]" : "stop"));
            // A scripted refusal returns before the next place fault is drawn, so that fault is
            // left for a later post.
            if (std::optional<HttpReply> refused = fault_locked("place")) return *refused;
            fault = next_place_fault_locked();
            if (fault == PlaceFault::lose_before_booking) return cut_reply();
            const std::string symbol = pair ? field("symbol[0]") : field("symbol");
            const std::string side = pair ? field("side[0]") : field("side");
            // A missing quantity reads as 0 and a fraction is cut down, so 0.5 becomes 0; both are
            // refused by the next check.
            const auto quantity = static_cast<std::int32_t>(number(pair ? "quantity[0]" : "quantity"));
            if (quantity < 1) return refusal("Invalid quantity");
            // The check covers plain sells, not other sides such as a short sale. A pair's
            // quantity is weighed once although both legs carry it, as only one leg is meant to
            // fill.
            if (side == "sell" && quantity > posted_sellable_locked(symbol)) {
                return refusal("Sell order quantity " + std::to_string(quantity) + " exceeds position");
            }
            // Counts posts that reach the book, including those whose reply is then cut or failed;
            // refused posts have returned by now.
            ++posts_by_tag_[field("tag")];
            Order order;
            order.symbol = symbol;
            order.side = side;
            order.tag = field("tag");
            order.quantity = quantity;
            if (pair) {
                // The parent's id is drawn first because each leg records it, but the parent is
                // stored last, once its list of legs is complete.
                const std::string parent = next_id_locked();
                order.type = "oco";
                order.duration = "gtc";
                for (int leg = 0; leg < 2; ++leg) {
                    Order part;
                    part.symbol = symbol;
                    part.side = side;
                    part.quantity = quantity;
                    part.duration = "gtc";
                    part.parent = parent;
                    // Leg 0 is the limit and takes price[0], leg 1 is the stop and takes stop[1];
                    // the price a leg doesn't use stays 0.
                    part.type = leg == 0 ? "limit" : "stop";
                    part.price = leg == 0 ? number("price[0]") : 0;
                    part.stop = leg == 0 ? 0 : number("stop[1]");
                    const std::string id = next_id_locked();
                    put_locked(id, part);
                    order.legs.push_back(id);
                    booked.push_back(id);
                }
                put_locked(parent, order);
                booked.push_back(parent);
            } else {
                order.type = field("type");
                order.duration = field("duration");
                order.price = number("price");
                order.stop = number("stop");
                const std::string id = next_id_locked();
                put_locked(id, order);
                booked.push_back(id);
            }
        }
        for (const std::string& id : booked) remember_routes(id);
        run_booked_hook();
        // From here on the order exists whatever the reply says. A caller can find it again in the
        // order list, by its tag if it sent one.
        if (fault == PlaceFault::book_and_cut) return cut_reply();
        if (fault == PlaceFault::book_and_fail) return HttpReply::text(502, "Bad Gateway");
        if (fault == PlaceFault::book_and_refuse) return refusal("Order could not be confirmed");
        return json_reply({{"order", {{"id", std::stoll(booked.back())}, {"status", "ok"}}}});
    }

    // Reads orders_ and misreports_, so the caller must hold the lock. The average is fill cost
    // over filled shares, 303 / 30 = 10.1, and 0 while nothing has filled, which avoids a division
    // by zero. A pair's parent goes out as a market type of class oco.
    nlohmann::json order_json(const std::string& id, const Order& order) const {
        nlohmann::json json = {{"id", std::stoll(id)},
                               {"type", order.type == "oco" ? "market" : order.type},
                               {"symbol", order.symbol},
                               {"side", order.side},
                               {"quantity", order.quantity},
                               {"status", order.status},
                               {"duration", order.duration},
                               {"avg_fill_price", order.filled > 0 ? order.fill_cost / order.filled : 0.0},
                               {"exec_quantity", order.filled},
                               {"last_fill_price", order.filled > 0 ? order.fill_cost / order.filled : 0.0},
                               {"last_fill_quantity", order.last_fill},
                               {"remaining_quantity", order.quantity - order.filled},
                               {"class", order.type == "oco" ? "oco" : "equity"}};
        if (order.type == "limit") json["price"] = order.price;
        if (order.type == "stop") json["stop_price"] = order.stop;
        if (!order.tag.empty()) json["tag"] = order.tag;
        // A misreport is laid over the JSON and leaves the order itself alone. The remaining and
        // last fill quantities keep their true values, so the reply may contradict itself.
        if (const auto misreport = misreports_.find(id); misreport != misreports_.end()) {
            if (misreport->second.executed.empty()) {
                json.erase("exec_quantity");
            } else {
                json["exec_quantity"] = wire_number(misreport->second.executed);
            }
            json["status"] = misreport->second.status;
            json["avg_fill_price"] = json["last_fill_price"] = misreported_price(order);
        }
        if (!order.legs.empty()) {
            json["num_legs"] = order.legs.size();
            json["leg"] = nlohmann::json::array();
            // Legs are stored without legs of their own, so the recursion stops one level down.
            for (const std::string& leg : order.legs) json["leg"].push_back(order_json(leg, orders_.at(leg)));
        }
        return json;
    }

    HttpReply one_order(const std::string& id) {
        const std::scoped_lock lock(mutex_);
        if (std::optional<HttpReply> fault = fault_locked("order")) return *fault;
        return json_reply({{"order", order_json(id, shown_locked(id))}});
    }

    HttpReply order_list() {
        const std::scoped_lock lock(mutex_);
        if (std::optional<HttpReply> fault = fault_locked("orders")) return *fault;
        // A long run's day would otherwise list thousands.
        std::size_t ended = 0;
        std::vector<std::string> listed;
        // Walks from the newest order back, so that the limit on ended orders keeps the latest;
        // the second loop turns the list round again.
        for (auto it = arrival_.rbegin(); it != arrival_.rend(); ++it) {
            const Order& order = orders_.at(*it);
            // A leg is shown inside its parent, so listing it here would show it twice.
            if (!order.parent.empty()) continue;
            // Working orders don't use up the limit: with 3 working and 50 ended orders, 43 are
            // listed.
            if (working(order) || ended++ < kEndedListed) listed.push_back(*it);
        }
        nlohmann::json list = nlohmann::json::array();
        for (auto it = listed.rbegin(); it != listed.rend(); ++it) list.push_back(order_json(*it, orders_.at(*it)));
        if (list.empty()) return HttpReply::text(200, R"({"orders":"null"})");
        return json_reply({{"orders", {{"order", list}}}});
    }

    HttpReply positions() {
        const std::scoped_lock lock(mutex_);
        if (std::optional<HttpReply> fault = fault_locked("positions")) return *fault;
        Holdings shown = shown_holdings_locked();
        nlohmann::json list = nlohmann::json::array();
        std::int64_t id = 1;
        for (const auto& [symbol, quantity] : shown.held) {
            if (quantity == 0) continue;
            // A short position has a negative cost basis: -10 shares that cost 500 are listed at
            // -500.
            const double cost = quantity < 0 ? -shown.cost[symbol] : shown.cost[symbol];
            list.push_back({{"symbol", symbol}, {"quantity", quantity}, {"cost_basis", cost}, {"id", id++}});
        }
        // Extra rows whose quantity is given as text, so it may be something that is no number.
        // Their ids carry on from the real rows.
        for (const auto& [symbol, quantity] : also_listed_) {
            list.push_back({{"symbol", symbol}, {"quantity", wire_number(quantity)}, {"cost_basis", 50}, {"id", id++}});
        }
        if (list.empty()) return HttpReply::text(200, R"({"positions":"null"})");
        return json_reply({{"positions", {{"position", list}}}});
    }

    // The cancel is noted even when a fault answers it. An order that has already ended is refused
    // and stays as it is.
    HttpReply cancel(const std::string& id) {
        const std::scoped_lock lock(mutex_);
        note_cancel_locked();
        if (std::optional<HttpReply> fault = fault_locked("cancel")) return *fault;
        Order& order = orders_.at(id);
        if (!working(order)) return refusal("Order is not open");
        // A pair goes whole, whichever of its orders is named.
        Order& parent = order.parent.empty() ? order : orders_.at(order.parent);
        parent.status = "canceled";
        for (const std::string& leg : parent.legs) {
            // A leg that has already ended keeps its status.
            if (working(orders_.at(leg))) orders_.at(leg).status = "canceled";
        }
        // The cancel is done by now, so a reply lost here leaves the order canceled; a fault from
        // the check above leaves it working.
        if (std::optional<HttpReply> lost = after_reply_locked("cancel")) return *lost;
        return json_reply({{"order", {{"id", std::stoll(id)}, {"status", "ok"}}}});
    }

    HttpReply modify(const std::string& id, const RecordedRequest& request) {
        const std::scoped_lock lock(mutex_);
        if (std::optional<HttpReply> fault = fault_locked("modify")) return *fault;
        Order& order = orders_.at(id);
        if (!working(order)) return refusal("Order is not open");
        const std::string stop = query_value(request.body, "stop");
        const std::string price = query_value(request.body, "price");
        // Each price applies to its own order type and is ignored on others. A pair is therefore
        // repriced through the ids of its legs, since the parent is neither a stop nor a limit.
        if (!stop.empty() && order.type == "stop") order.stop = std::strtod(stop.c_str(), nullptr);
        if (!price.empty() && order.type == "limit") order.price = std::strtod(price.c_str(), nullptr);
        if (std::optional<HttpReply> lost = after_reply_locked("modify")) return *lost;
        return json_reply({{"order", {{"id", std::stoll(id)}, {"status", "ok"}}}});
    }

    static constexpr std::size_t kEndedListed = 40;

    // Not owned: the fake must outlive the book.
    FakeTradier& tradier_;
};

}  // namespace kestrune::testing
