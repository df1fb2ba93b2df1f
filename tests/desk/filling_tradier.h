#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "market/fake_brokers.h"
#include "support/market_day.h"

namespace kestrune::testing {

// The fake Tradier account as a broker that keeps its orders and positions:
// it takes the desk's orders and their changes, fills the day limit orders
// in parts when the test says so, or every order a traded bar reaches, and
// answers the order, orders and positions reads from what it filled. Every
// member is safe from any thread (the server thread answers through them).
class FillingTradier {
public:
    struct Fill {
        std::string order_id;
        std::string symbol;
        std::string side;
        std::int32_t quantity = 0;
        double price = 0;
    };

    explicit FillingTradier(FakeTradier& tradier) : tradier_(tradier) {
        const std::string orders = account_path("/orders");
        tradier_.reply_with("POST", orders, [this](const RecordedRequest& request) { return take(request); });
        tradier_.reply_with("GET", orders, [this](const RecordedRequest&) { return order_list(); });
        tradier_.reply_with("GET", account_path("/positions"), [this](const RecordedRequest&) { return positions(); });
    }
    FillingTradier(const FillingTradier&) = delete;
    FillingTradier& operator=(const FillingTradier&) = delete;

    // Fills every open day order by `step` shares (the rest when fewer are
    // left): a step below the order's size fills it in parts.
    void fill_open_orders(std::int32_t step) {
        const std::scoped_lock lock(mutex_);
        for (auto& [id, order] : orders_) {
            if (order.status != "open" && order.status != "partially_filled") continue;
            if (order.type != "limit") continue;
            const std::int32_t shares = std::min(step, order.quantity - order.filled);
            if (order.side == "sell" && held_[order.symbol] < shares) continue;  // never short
            execute(id, order, shares, order.price);
        }
    }

    // The account holds `shares` of `symbol` (from before the test).
    void hold(const std::string& symbol, std::int32_t shares) {
        const std::scoped_lock lock(mutex_);
        held_[symbol] = shares;
        cost_[symbol] = shares * 10.0;
    }

    // `bar` of `symbol` trades: every working order it reaches fills whole
    // at the price the bar gives it (an OCO pair by whichever leg it
    // reaches, the other leg then gone).
    void trade(const std::string& symbol, const DayBar& bar) {
        const std::scoped_lock lock(mutex_);
        for (auto& [id, order] : orders_) {
            if (order.symbol != symbol || (order.status != "open" && order.status != "partially_filled")) continue;
            const bool buys = order.side == "buy" || order.side == "buy_to_cover";
            std::optional<double> price;
            if (order.type == "oco") {
                price = bar_fill_price(bar, buys, "stop", 0, order.price);
                if (!price) price = bar_fill_price(bar, buys, "limit", order.target, 0);
            } else {
                price = bar_fill_price(bar, buys, order.type, order.price, order.price);
            }
            if (price) execute(id, order, order.quantity - order.filled, *price);
        }
    }

    // Every order the account booked, in arrival order.
    struct Booked {
        std::string id;
        std::string side;
        std::string type;
        std::string status;
        std::int32_t quantity = 0;
        double price = 0;  // the limit, or a stop's (an OCO's stop leg's) trigger
    };
    std::vector<Booked> booked() const {
        const std::scoped_lock lock(mutex_);
        std::vector<Booked> all;
        for (const auto& [id, order] : orders_) {
            all.push_back({std::to_string(id), order.side, order.type, order.status, order.quantity, order.price});
        }
        return all;
    }

    // Fills `shares` more of the order `id`, whatever its type (a stop that
    // triggered), at its price; false when it is unknown or not working.
    bool fill_order(const std::string& id, std::int32_t shares) {
        const std::scoped_lock lock(mutex_);
        const auto found = orders_.find(std::stoll(id));
        if (found == orders_.end()) return false;
        Order& order = found->second;
        if (order.status != "open" && order.status != "partially_filled") return false;
        execute(found->first, order, std::min(shares, order.quantity - order.filled), order.price);
        return true;
    }

    // The account's owner cancels the working order `id` elsewhere (on the
    // broker's site); false when it is unknown or not working.
    bool withdraw(const std::string& id) {
        const std::scoped_lock lock(mutex_);
        const auto found = orders_.find(std::stoll(id));
        if (found == orders_.end()) return false;
        Order& order = found->second;
        if (order.status != "open" && order.status != "partially_filled") return false;
        order.status = "canceled";
        return true;
    }

    // The next `count` orders are booked, and their replies break off.
    void lose_replies(int count) {
        const std::scoped_lock lock(mutex_);
        lost_replies_ = count;
    }

    // The next `count` reads of the order list fail with a 502.
    void fail_order_reads(int count) {
        const std::scoped_lock lock(mutex_);
        failed_reads_ = count;
    }

    bool any_open_day_order() const {
        const std::scoped_lock lock(mutex_);
        return std::any_of(orders_.begin(), orders_.end(), [](const auto& entry) {
            const Order& order = entry.second;
            return order.type == "limit" && (order.status == "open" || order.status == "partially_filled");
        });
    }

    std::vector<Fill> fills() const {
        const std::scoped_lock lock(mutex_);
        return fills_;
    }
    // How many order posts arrived under each client id.
    std::map<std::string, int> posts_by_tag() const {
        const std::scoped_lock lock(mutex_);
        return posts_by_tag_;
    }
    std::int32_t held(const std::string& symbol) const {
        const std::scoped_lock lock(mutex_);
        const auto found = held_.find(symbol);
        return found == held_.end() ? 0 : found->second;
    }

private:
    struct Order {
        std::string symbol;
        std::string side;
        std::string type;
        std::string tag;
        std::int32_t quantity = 0;
        double price = 0;
        std::int32_t filled = 0;
        std::int32_t last_fill = 0;
        double fill_price = 0;  // the average of its fills
        double target = 0;      // an OCO's limit leg
        std::string status = "open";
    };

    // The caller holds mutex_.
    void execute(std::int64_t id, Order& order, std::int32_t shares, double price) {
        if (shares < 1) return;
        order.fill_price = (order.fill_price * order.filled + price * shares) / (order.filled + shares);
        order.filled += shares;
        order.status = order.filled == order.quantity ? "filled" : "partially_filled";
        order.last_fill = shares;
        const bool buys = order.side == "buy" || order.side == "buy_to_cover";
        std::int32_t& held = held_[order.symbol];
        double& cost = cost_[order.symbol];
        // A sale takes its shares out at the lot's average cost.
        cost = buys ? cost + shares * price : (held > 0 ? cost * (held - shares) / held : 0.0);
        held += buys ? shares : -shares;
        fills_.push_back({std::to_string(id), order.symbol, order.side, shares, price});
    }

    static std::string account_path(const std::string& rest) {
        return std::string("/accounts/") + FakeTradier::kAccount + rest;
    }

    static std::string decoded(const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                out += ' ';
            } else if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    static std::map<std::string, std::string> form_fields(const std::string& body) {
        std::map<std::string, std::string> fields;
        std::size_t start = 0;
        while (start <= body.size()) {
            const std::size_t end = std::min(body.find('&', start), body.size());
            const std::string pair = body.substr(start, end - start);
            const std::size_t equals = pair.find('=');
            if (equals != std::string::npos) fields[decoded(pair.substr(0, equals))] = decoded(pair.substr(equals + 1));
            start = end + 1;
        }
        return fields;
    }

    HttpReply take(const RecordedRequest& request) {
        std::map<std::string, std::string> fields = form_fields(request.body);
        Order order;
        order.tag = fields["tag"];
        if (fields["class"] == "equity") {
            order.symbol = fields["symbol"];
            order.side = fields["side"];
            order.type = fields["type"];
            order.quantity = std::stoi(fields["quantity"]);
            const std::string& price = fields["price"].empty() ? fields["stop"] : fields["price"];
            order.price = price.empty() ? 0 : std::stod(price);  // a market order has none
        } else {
            // A pair of exits rests until it is cancelled.
            order.symbol = fields["symbol[0]"];
            order.side = fields["side[0]"];
            order.type = "oco";
            order.quantity = std::stoi(fields["quantity[0]"]);
            order.price = std::stod(fields["stop[1]"]);
            order.target = std::stod(fields["price[0]"]);
        }
        std::int64_t id = 0;
        bool lose = false;
        {
            const std::scoped_lock lock(mutex_);
            ++posts_by_tag_[order.tag];
            id = next_id_++;
            orders_[id] = order;
            lose = lost_replies_ > 0;
            if (lose) --lost_replies_;
        }
        const std::string path = account_path("/orders/" + std::to_string(id));
        tradier_.reply_with("GET", path, [this, id](const RecordedRequest&) { return one_order(id); });
        tradier_.reply_with("DELETE", path, [this, id](const RecordedRequest&) { return cancel(id); });
        tradier_.reply_with("PUT", path, [this, id](const RecordedRequest& change) { return modify(id, change); });
        if (lose) {
            HttpReply cut = HttpReply::text(200, R"({"order":{"id":0,"status":"ok"}})");
            cut.cut_after = 0;
            return cut;
        }
        return HttpReply::text(200, nlohmann::json{{"order", {{"id", id}, {"status", "ok"}}}}.dump());
    }

    nlohmann::json order_json(std::int64_t id, const Order& order) const {
        const bool filled_any = order.filled > 0;
        nlohmann::json json = {{"id", id},
                               {"type", order.type == "oco" ? "stop" : order.type},
                               {"symbol", order.symbol},
                               {"side", order.side},
                               {"quantity", order.quantity},
                               {"status", order.status},
                               {"duration", order.type == "limit" ? "day" : "gtc"},
                               {"avg_fill_price", filled_any ? order.fill_price : 0.0},
                               {"exec_quantity", order.filled},
                               {"last_fill_price", filled_any ? order.fill_price : 0.0},
                               {"last_fill_quantity", order.last_fill},
                               {"remaining_quantity", order.quantity - order.filled},
                               {"class", "equity"}};
        json[order.type == "limit" ? "price" : "stop_price"] = order.price;
        if (!order.tag.empty()) json["tag"] = order.tag;
        return json;
    }

    HttpReply one_order(std::int64_t id) const {
        const std::scoped_lock lock(mutex_);
        return HttpReply::text(200, nlohmann::json{{"order", order_json(id, orders_.at(id))}}.dump());
    }

    HttpReply order_list() {
        const std::scoped_lock lock(mutex_);
        if (failed_reads_ > 0) {
            --failed_reads_;
            return HttpReply::text(502, "Bad Gateway");
        }
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [id, order] : orders_) list.push_back(order_json(id, order));
        if (list.empty()) return HttpReply::text(200, R"({"orders":"null"})");
        return HttpReply::text(200, nlohmann::json{{"orders", {{"order", list}}}}.dump());
    }

    HttpReply positions() const {
        const std::scoped_lock lock(mutex_);
        nlohmann::json list = nlohmann::json::array();
        std::int64_t id = 1;
        for (const auto& [symbol, quantity] : held_) {
            if (quantity == 0) continue;
            list.push_back({{"symbol", symbol}, {"quantity", quantity}, {"cost_basis", cost_.at(symbol)}, {"id", id++}});
        }
        if (list.empty()) return HttpReply::text(200, R"({"positions":"null"})");
        return HttpReply::text(200, nlohmann::json{{"positions", {{"position", list}}}}.dump());
    }

    // A working order's new price, as Tradier changes an order in place.
    HttpReply modify(std::int64_t id, const RecordedRequest& request) {
        std::map<std::string, std::string> fields = form_fields(request.body);
        const std::scoped_lock lock(mutex_);
        Order& order = orders_.at(id);
        if (order.status != "open" && order.status != "partially_filled") {
            return HttpReply::text(400, R"({"errors":{"error":["order is not open"]}})");
        }
        const std::string& price = fields["stop"].empty() ? fields["price"] : fields["stop"];
        if (!price.empty()) order.price = std::stod(price);
        return HttpReply::text(200, nlohmann::json{{"order", {{"id", id}, {"status", "ok"}}}}.dump());
    }

    HttpReply cancel(std::int64_t id) {
        const std::scoped_lock lock(mutex_);
        Order& order = orders_.at(id);
        if (order.status == "filled" || order.status == "canceled") {
            return HttpReply::text(400, R"({"errors":{"error":["order is not open"]}})");
        }
        order.status = "canceled";
        return HttpReply::text(200, nlohmann::json{{"order", {{"id", id}, {"status", "ok"}}}}.dump());
    }

    FakeTradier& tradier_;
    mutable std::mutex mutex_;
    std::int64_t next_id_ = 5001;                    // mutex_
    int lost_replies_ = 0;                           // mutex_
    int failed_reads_ = 0;                           // mutex_
    std::map<std::int64_t, Order> orders_;           // mutex_
    std::map<std::string, std::int32_t> held_;       // mutex_
    std::map<std::string, double> cost_;             // mutex_: of the shares held
    std::map<std::string, int> posts_by_tag_;        // mutex_
    std::vector<Fill> fills_;                        // mutex_
};

}  // namespace kestrune::testing
