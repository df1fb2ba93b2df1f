#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_tradier.h"
#include "support/query_text.h"

namespace kestrune::testing {

// The fake Tradier account as a whole broker for long-only desks: it takes
// equity orders and one-cancels-other exit pairs (a parent with a limit and
// a stop leg, as Tradier lists them), cancels and modifies them, fills them
// when the test says so, keeps positions at their average cost, and lists
// the working orders and the last ones placed that ended, with their tags.
// Faults are scripted per kind of request. A "sell" for more shares than
// the account holds is refused when it is placed; a fill that sells shares
// the account no longer holds is done as the broker would, and noted. Every
// member is safe from any thread (the server thread answers through them).
class TradierBook {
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
    };

    explicit TradierBook(FakeTradier& tradier) : tradier_(tradier) {
        tradier_.reply_with("POST", path("/orders"), [this](const RecordedRequest& request) { return take(request); });
        tradier_.reply_with("GET", path("/orders"), [this](const RecordedRequest&) { return order_list(); });
        tradier_.reply_with("GET", path("/positions"), [this](const RecordedRequest&) { return positions(); });
    }
    TradierBook(const TradierBook&) = delete;
    TradierBook& operator=(const TradierBook&) = delete;

    void script_places(std::vector<PlaceFault> faults) {
        const std::scoped_lock lock(mutex_);
        place_faults_.insert(place_faults_.end(), faults.begin(), faults.end());
    }
    // The next reads of `what` ("orders", "positions", "order", "cancel",
    // "modify") answer with these replies, one each, before the book does.
    void fail_next(const std::string& what, std::vector<HttpReply> faults) {
        const std::scoped_lock lock(mutex_);
        auto& queue = read_faults_[what];
        queue.insert(queue.end(), faults.begin(), faults.end());
    }

    // The account holds `shares` (negative: short) of `symbol` at `average`.
    void hold(const std::string& symbol, std::int32_t shares, double average) {
        const std::scoped_lock lock(mutex_);
        held_[symbol] = shares;
        cost_[symbol] = (shares < 0 ? -shares : shares) * average;
    }

    void set_price(double price) {
        const std::scoped_lock lock(mutex_);
        price_ = price;
    }

    // Fills `shares` more of the working order `id` (a limit at its price,
    // a stop at its stop); a leg that fills ends its partner. False when it
    // is unknown or not working.
    bool fill(const std::string& id, std::int32_t shares) {
        const std::scoped_lock lock(mutex_);
        return fill_locked(std::stoll(id), shares);
    }

    // The broker ends the working order `id` itself (a day order at the
    // close); false when it is not working.
    bool end(const std::string& id) {
        const std::scoped_lock lock(mutex_);
        const auto found = orders_.find(std::stoll(id));
        if (found == orders_.end() || !working(found->second)) return false;
        found->second.status = "canceled";
        return true;
    }

    // The working orders that can fill (equity orders and legs, no parent).
    std::vector<std::string> working_ids() const {
        const std::scoped_lock lock(mutex_);
        std::vector<std::string> ids;
        for (const auto& [id, order] : orders_) {
            if (order.legs.empty() && working(order)) ids.push_back(std::to_string(id));
        }
        return ids;
    }
    // Working orders (legs by their parent's id too) and their kind.
    struct Listed {
        std::string id;
        std::string parent;  // a leg's pair, else empty
        std::string tag;
        std::string side;
        std::string type;
        std::int32_t remaining = 0;
        double stop = 0;
    };
    std::vector<Listed> working_orders() const {
        const std::scoped_lock lock(mutex_);
        std::vector<Listed> list;
        for (const auto& [id, order] : orders_) {
            if (!order.legs.empty() || !working(order)) continue;
            Listed item;
            item.id = std::to_string(id);
            item.parent = order.parent > 0 ? std::to_string(order.parent) : std::string();
            item.tag = order.parent > 0 ? orders_.at(order.parent).tag : order.tag;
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
    // Order posts per client id.
    std::map<std::string, int> posts_by_tag() const {
        const std::scoped_lock lock(mutex_);
        return posts_by_tag_;
    }

private:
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
        std::int64_t parent = 0;          // a leg's pair
        std::vector<std::int64_t> legs;  // a pair's legs
    };

    static std::string path(const std::string& rest) {
        return std::string("/accounts/") + FakeTradier::kAccount + rest;
    }
    static bool working(const Order& order) {
        return order.status == "open" || order.status == "partially_filled" || order.status == "pending";
    }
    static HttpReply json_reply(const nlohmann::json& body) { return HttpReply::text(200, body.dump()); }
    static HttpReply refusal(const std::string& why) {
        return HttpReply::text(400, nlohmann::json{{"errors", {{"error", {why}}}}}.dump());
    }

    std::optional<HttpReply> fault_locked(const std::string& what) {
        auto& queue = read_faults_[what];
        if (queue.empty()) return std::nullopt;
        HttpReply reply = queue.front();
        queue.pop_front();
        return reply;
    }

    bool fill_locked(std::int64_t id, std::int32_t shares) {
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
            oversales_.push_back("order " + std::to_string(id) + " sold " + std::to_string(shares) + " with " +
                                 std::to_string(held) + " held");
        }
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
        executions_.push_back({std::to_string(id), order.side, shares, price});
        if (order.parent > 0) {
            Order& pair = orders_.at(order.parent);
            pair.status = order.status;
            for (const std::int64_t leg : pair.legs) {
                if (leg != id && working(orders_.at(leg))) orders_.at(leg).status = "canceled";
            }
        }
        return true;
    }

    void remember_routes(std::int64_t id) {
        const std::string order_path = path("/orders/" + std::to_string(id));
        tradier_.reply_with("GET", order_path, [this, id](const RecordedRequest&) { return one_order(id); });
        tradier_.reply_with("DELETE", order_path, [this, id](const RecordedRequest&) { return cancel(id); });
        tradier_.reply_with("PUT", order_path,
                            [this, id](const RecordedRequest& request) { return modify(id, request); });
    }

    HttpReply take(const RecordedRequest& request) {
        const std::string& body = request.body;
        const auto field = [&body](const std::string& name) { return query_value(body, name); };
        const auto number = [&field](const std::string& name) {
            const std::string text = field(name);
            return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr);
        };
        std::vector<std::int64_t> booked;
        PlaceFault fault = PlaceFault::none;
        {
            const std::scoped_lock lock(mutex_);
            if (!place_faults_.empty()) {
                fault = place_faults_.front();
                place_faults_.pop_front();
            }
            if (fault == PlaceFault::lose_before_booking) {
                HttpReply cut = HttpReply::text(200, R"({"order":{"id":0,"status":"ok"}})");
                cut.cut_after = 0;
                return cut;
            }
            const bool pair = field("class") == "oco";
            const std::string symbol = pair ? field("symbol[0]") : field("symbol");
            const std::string side = pair ? field("side[0]") : field("side");
            const auto quantity =
                static_cast<std::int32_t>(number(pair ? "quantity[0]" : "quantity"));
            if (quantity < 1) return refusal("Invalid quantity");
            if (side == "sell" && quantity > held_[symbol]) {
                return refusal("Sell order quantity " + std::to_string(quantity) + " exceeds position");
            }
            ++posts_by_tag_[field("tag")];
            Order order;
            order.symbol = symbol;
            order.side = side;
            order.tag = field("tag");
            order.quantity = quantity;
            if (pair) {
                const std::int64_t parent = next_id_++;
                order.type = "oco";
                order.duration = "gtc";
                for (int leg = 0; leg < 2; ++leg) {
                    Order part;
                    part.symbol = symbol;
                    part.side = side;
                    part.quantity = quantity;
                    part.duration = "gtc";
                    part.parent = parent;
                    part.type = leg == 0 ? "limit" : "stop";
                    part.price = leg == 0 ? number("price[0]") : 0;
                    part.stop = leg == 0 ? 0 : number("stop[1]");
                    const std::int64_t id = next_id_++;
                    orders_[id] = part;
                    order.legs.push_back(id);
                    booked.push_back(id);
                }
                orders_[parent] = order;
                booked.push_back(parent);
            } else {
                order.type = field("type");
                order.duration = field("duration");
                order.price = number("price");
                order.stop = number("stop");
                const std::int64_t id = next_id_++;
                orders_[id] = order;
                booked.push_back(id);
                if (order.type == "market") fill_locked(id, quantity);
            }
        }
        for (const std::int64_t id : booked) remember_routes(id);
        if (fault == PlaceFault::book_and_cut) {
            HttpReply cut = HttpReply::text(200, R"({"order":{"id":0,"status":"ok"}})");
            cut.cut_after = 0;
            return cut;
        }
        if (fault == PlaceFault::book_and_fail) return HttpReply::text(502, "Bad Gateway");
        if (fault == PlaceFault::book_and_refuse) return refusal("Order could not be confirmed");
        return json_reply({{"order", {{"id", booked.back()}, {"status", "ok"}}}});
    }

    nlohmann::json order_json(std::int64_t id, const Order& order) const {
        nlohmann::json json = {{"id", id},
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
        if (!order.legs.empty()) {
            json["num_legs"] = order.legs.size();
            json["leg"] = nlohmann::json::array();
            for (const std::int64_t leg : order.legs) json["leg"].push_back(order_json(leg, orders_.at(leg)));
        }
        return json;
    }

    HttpReply one_order(std::int64_t id) {
        const std::scoped_lock lock(mutex_);
        if (std::optional<HttpReply> fault = fault_locked("order")) return *fault;
        return json_reply({{"order", order_json(id, orders_.at(id))}});
    }

    HttpReply order_list() {
        const std::scoped_lock lock(mutex_);
        if (std::optional<HttpReply> fault = fault_locked("orders")) return *fault;
        // A long run's day would otherwise list thousands.
        std::size_t ended = 0;
        std::vector<std::int64_t> listed;
        for (auto it = orders_.rbegin(); it != orders_.rend(); ++it) {
            if (it->second.parent != 0) continue;
            if (working(it->second) || ended++ < kEndedListed) listed.push_back(it->first);
        }
        nlohmann::json list = nlohmann::json::array();
        for (auto it = listed.rbegin(); it != listed.rend(); ++it) list.push_back(order_json(*it, orders_.at(*it)));
        if (list.empty()) return HttpReply::text(200, R"({"orders":"null"})");
        return json_reply({{"orders", {{"order", list}}}});
    }

    HttpReply positions() {
        const std::scoped_lock lock(mutex_);
        if (std::optional<HttpReply> fault = fault_locked("positions")) return *fault;
        nlohmann::json list = nlohmann::json::array();
        std::int64_t id = 1;
        for (const auto& [symbol, quantity] : held_) {
            if (quantity == 0) continue;
            const double cost = quantity < 0 ? -cost_[symbol] : cost_[symbol];
            list.push_back({{"symbol", symbol}, {"quantity", quantity}, {"cost_basis", cost}, {"id", id++}});
        }
        if (list.empty()) return HttpReply::text(200, R"({"positions":"null"})");
        return json_reply({{"positions", {{"position", list}}}});
    }

    HttpReply cancel(std::int64_t id) {
        const std::scoped_lock lock(mutex_);
        if (std::optional<HttpReply> fault = fault_locked("cancel")) return *fault;
        Order& order = orders_.at(id);
        if (!working(order)) return refusal("Order is not open");
        // A pair goes whole, whichever of its orders is named.
        const std::int64_t pair = order.parent > 0 ? order.parent : id;
        Order& parent = orders_.at(pair);
        parent.status = "canceled";
        for (const std::int64_t leg : parent.legs) {
            if (working(orders_.at(leg))) orders_.at(leg).status = "canceled";
        }
        return json_reply({{"order", {{"id", id}, {"status", "ok"}}}});
    }

    HttpReply modify(std::int64_t id, const RecordedRequest& request) {
        const std::scoped_lock lock(mutex_);
        if (std::optional<HttpReply> fault = fault_locked("modify")) return *fault;
        Order& order = orders_.at(id);
        if (!working(order)) return refusal("Order is not open");
        const std::string stop = query_value(request.body, "stop");
        const std::string price = query_value(request.body, "price");
        if (!stop.empty() && order.type == "stop") order.stop = std::strtod(stop.c_str(), nullptr);
        if (!price.empty() && order.type == "limit") order.price = std::strtod(price.c_str(), nullptr);
        return json_reply({{"order", {{"id", id}, {"status", "ok"}}}});
    }

    static constexpr std::size_t kEndedListed = 40;

    FakeTradier& tradier_;
    mutable std::mutex mutex_;
    std::int64_t next_id_ = 7001;                                // mutex_
    double price_ = 100;                                         // mutex_
    std::deque<PlaceFault> place_faults_;                        // mutex_
    std::map<std::string, std::deque<HttpReply>> read_faults_;   // mutex_
    std::map<std::int64_t, Order> orders_;                       // mutex_
    std::map<std::string, std::int32_t> held_;                   // mutex_
    std::map<std::string, double> cost_;                         // mutex_
    std::map<std::string, int> posts_by_tag_;                    // mutex_
    std::vector<Execution> executions_;                          // mutex_
    std::vector<std::string> oversales_;                         // mutex_
};

}  // namespace kestrune::testing
