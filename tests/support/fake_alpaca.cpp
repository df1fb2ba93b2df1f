#include "support/fake_alpaca.h"

#include <cmath>
#include <deque>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/query_text.h"
#include "support/test_paths.h"

namespace kestrune::testing {
namespace {

using nlohmann::json;

HttpReply json_reply(int status, const json& body) {
    HttpReply reply = HttpReply::text(status, body.dump());
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

HttpReply unauthorized() { return json_reply(401, json{{"code", 40110000}, {"message", "request is not authorized"}}); }

bool authorized(const RecordedRequest& request) {
    return request.header("APCA-API-KEY-ID") == std::string(FakeAlpaca::kKeyId) &&
           request.header("APCA-API-SECRET-KEY") == std::string(FakeAlpaca::kSecret);
}

HttpHandler fixed(std::string fixture) {
    return alpaca_keyed([body = alpaca_fixture(fixture)](const RecordedRequest&) {
        HttpReply reply = HttpReply::text(200, body);
        reply.headers.emplace_back("Content-Type", "application/json");
        return reply;
    });
}

// A snapshot for symbols the fixture does not hold: a 100-dollar stock.
json generated_snapshot(const std::string& symbol) {
    const double price = 100.0 + static_cast<double>(symbol.size());
    return json{{"latestTrade", {{"t", "2024-03-05T15:31:02Z"}, {"p", price}, {"s", 10}}},
                {"latestQuote", {{"t", "2024-03-05T15:31:02Z"}, {"bp", price - 0.01}, {"ap", price + 0.01},
                                 {"bs", 1}, {"as", 1}}},
                {"dailyBar", {{"v", 1000}}},
                {"prevDailyBar", {{"v", 2000}}}};
}

}  // namespace

std::string alpaca_fixture(const std::string& name) {
    std::ifstream in(std::string(test_paths::fixtures_dir()) + "/alpaca/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct FakeAlpaca::Book {
    mutable std::mutex mutex;
    std::map<std::string, json> orders;  // by id
    std::vector<std::string> order_ids;  // in arrival order
    std::vector<json> placed;
    std::deque<FakeAlpaca::PlaceFault> place_faults;
    std::map<std::string, std::vector<std::string>> bar_pages;
    int replacements = 0;  // orders booked by a PATCH
    std::deque<std::function<void(const std::string&)>> before_change;  // one per PATCH, in turn
};

FakeAlpaca::FakeAlpaca() : book_(std::make_shared<Book>()) {
    serve_trading(paper_);
    serve_trading(live_);
    serve_data();
}

AlpacaEndpoints FakeAlpaca::endpoints(const std::string& stream) const {
    AlpacaEndpoints endpoints;
    endpoints.paper_trading = paper_.base_url();
    endpoints.live_trading = live_.base_url();
    endpoints.market_data = data_.base_url();
    endpoints.stream = stream;
    return endpoints;
}

void FakeAlpaca::set_bar_pages(const std::string& symbol, std::vector<std::string> pages) {
    {
        std::scoped_lock lock(book_->mutex);
        book_->bar_pages[symbol] = std::move(pages);
    }
    const std::shared_ptr<Book> book = book_;
    data_.route("GET", "/v2/stocks/" + symbol + "/bars", alpaca_keyed([book, symbol](const RecordedRequest& request) {
        const std::string token = query_value(request.query, "page_token");
        std::scoped_lock lock(book->mutex);
        const std::vector<std::string>& pages = book->bar_pages[symbol];
        std::size_t index = 0;
        if (!token.empty()) index = static_cast<std::size_t>(std::stoul(token.substr(5)));
        if (index >= pages.size()) return HttpReply::text(422, R"({"message":"invalid page_token"})");
        json page = json::parse(pages[index]);
        page["next_page_token"] = index + 1 < pages.size() ? json("page-" + std::to_string(index + 1)) : json();
        return json_reply(200, page);
    }));
}

void FakeAlpaca::script_places(std::vector<PlaceFault> faults) {
    std::scoped_lock lock(book_->mutex);
    book_->place_faults.assign(faults.begin(), faults.end());
}

bool FakeAlpaca::fill_order(const std::string& id, const std::string& price) {
    std::scoped_lock lock(book_->mutex);
    const auto found = book_->orders.find(id);
    if (found == book_->orders.end()) return false;
    json& order = found->second;
    order["status"] = "filled";
    order["filled_qty"] = order["qty"];
    order["filled_avg_price"] = price;
    return true;
}

std::vector<nlohmann::json> FakeAlpaca::placed_orders() const {
    std::scoped_lock lock(book_->mutex);
    return book_->placed;
}

std::vector<nlohmann::json> FakeAlpaca::orders() const {
    std::scoped_lock lock(book_->mutex);
    std::vector<nlohmann::json> all;
    for (const std::string& id : book_->order_ids) all.push_back(book_->orders.at(id));
    return all;
}

bool FakeAlpaca::set_order_fields(const std::string& id, const nlohmann::json& fields) {
    std::scoped_lock lock(book_->mutex);
    const auto found = book_->orders.find(id);
    if (found == book_->orders.end() || !fields.is_object()) return false;
    for (const auto& [key, value] : fields.items()) found->second[key] = value;
    return true;
}

void FakeAlpaca::before_next_change(std::function<void(const std::string& order_id)> step) {
    std::scoped_lock lock(book_->mutex);
    book_->before_change.push_back(std::move(step));
}

void FakeAlpaca::keep_positions() {
    const std::shared_ptr<Book> book = book_;
    const HttpHandler positions = alpaca_keyed([book](const RecordedRequest&) {
        struct Lot {
            double shares = 0;
            double cost = 0;
        };
        std::map<std::string, Lot> lots;
        {
            std::scoped_lock lock(book->mutex);
            for (const std::string& id : book->order_ids) {
                const json& order = book->orders.at(id);
                const json& filled = order["filled_qty"];
                const double shares = filled.is_string() ? std::stod(filled.get<std::string>()) : 0;
                if (!(shares > 0)) continue;
                const double price = std::stod(order.value("filled_avg_price", "0"));
                Lot& lot = lots[order.value("symbol", "")];
                if (order.value("side", "") == "buy") {
                    lot.cost += shares * price;
                    lot.shares += shares;
                } else {
                    // A sale takes its shares out at the lot's average cost.
                    lot.cost = lot.shares > 0 ? lot.cost * (lot.shares - shares) / lot.shares : 0;
                    lot.shares -= shares;
                }
            }
        }
        json listed = json::array();
        for (const auto& [symbol, lot] : lots) {
            if (lot.shares == 0) continue;
            const double average = lot.shares > 0 ? lot.cost / lot.shares : 0;
            const auto text = [](double value) { return json(std::round(value * 10'000) / 10'000).dump(); };
            listed.push_back({{"asset_id", "b0b6dd9d-8b9b-48a9-ba46-b9d54906e415"},
                              {"symbol", symbol},
                              {"exchange", "NASDAQ"},
                              {"asset_class", "us_equity"},
                              {"qty", text(lot.shares)},
                              {"qty_available", text(lot.shares)},
                              {"side", lot.shares > 0 ? "long" : "short"},
                              {"avg_entry_price", text(average)},
                              {"cost_basis", text(lot.cost)}});
        }
        return json_reply(200, listed);
    });
    paper_.route("GET", "/v2/positions", positions);
    live_.route("GET", "/v2/positions", positions);
}

void FakeAlpaca::serve_trading(HttpTestServer& server) {
    server.route("GET", "/v2/account", fixed("account.json"));
    server.route("GET", "/v2/positions", fixed("positions.json"));
    server.route("GET", "/v2/clock", fixed("clock.json"));
    server.route("GET", "/v2/assets/AAPL", fixed("asset_aapl.json"));
    server.route("GET", "/v2/assets", fixed("assets_search.json"));

    const std::shared_ptr<Book> book = book_;
    // "status" is open (the default), closed or all, as Alpaca reads it.
    server.route("GET", "/v2/orders", alpaca_keyed([book](const RecordedRequest& request) {
        std::string wanted = query_value(request.query, "status");
        if (wanted.empty()) wanted = "open";
        std::scoped_lock lock(book->mutex);
        json listed = json::array();
        for (const std::string& id : book->order_ids) {
            const json& order = book->orders.at(id);
            const std::string status = order.value("status", "");
            const bool closed = status == "filled" || status == "canceled" || status == "expired" ||
                                status == "rejected" || status == "replaced" || status == "done_for_day";
            if (wanted == "all" || (wanted == "closed") == closed) listed.push_back(order);
        }
        return json_reply(200, listed);
    }));

    // Closed orders too, as Alpaca keeps them; 404 with its body when none.
    server.route("GET", "/v2/orders:by_client_order_id", alpaca_keyed([book](const RecordedRequest& request) {
        const std::string wanted = query_value(request.query, "client_order_id");
        std::scoped_lock lock(book->mutex);
        for (const std::string& id : book->order_ids) {
            const json& order = book->orders.at(id);
            if (!wanted.empty() && order["client_order_id"] == wanted) return json_reply(200, order);
        }
        return json_reply(404, json{{"code", 40410000}, {"message", "order not found"}});
    }));

    HttpTestServer* host = &server;
    server.route("POST", "/v2/orders", alpaca_keyed([book, host](const RecordedRequest& request) {
        json body;
        try {
            body = json::parse(request.body);
        } catch (const json::exception&) {
            return json_reply(422, json{{"code", 40010001}, {"message", "request body format is invalid"}});
        }
        std::string id;
        PlaceFault fault = PlaceFault::none;
        HttpReply lost = json_reply(200, json{{"id", "lost"}});
        lost.cut_after = 0;
        {
            std::scoped_lock lock(book->mutex);
            if (!book->place_faults.empty()) {
                fault = book->place_faults.front();
                book->place_faults.pop_front();
            }
            if (fault == PlaceFault::lose_before_booking) return lost;
            book->placed.push_back(body);
            id = "fa" + std::to_string(book->placed.size()) + "-0000-4000-8000-00000000000";
            json order = {{"id", id},
                          {"client_order_id", body.value("client_order_id", "")},
                          {"symbol", body.value("symbol", "")},
                          {"qty", body.value("qty", "0")},
                          {"filled_qty", "0"},
                          {"filled_avg_price", nullptr},
                          {"order_class", body.value("order_class", "")},
                          {"type", body.value("type", "")},
                          {"side", body.value("side", "")},
                          {"time_in_force", body.value("time_in_force", "")},
                          {"limit_price", body.value("limit_price", json())},
                          {"stop_price", body.value("stop_price", json())},
                          {"status", "accepted"},
                          {"legs", nullptr}};
            if (fault == PlaceFault::fill_and_lose_reply) {
                order["status"] = "filled";
                order["filled_qty"] = order["qty"];
                order["filled_avg_price"] = body.value("limit_price", json("0"));
            }
            book->orders[id] = order;
            book->order_ids.push_back(id);
        }
        serve_order(*host, book, id);
        if (fault == PlaceFault::fill_and_lose_reply || fault == PlaceFault::book_and_lose_reply) return lost;
        std::scoped_lock lock(book->mutex);
        return json_reply(200, book->orders.at(id));
    }));
}

// GET, DELETE and PATCH of one booked order. A PATCH replaces the order as
// Alpaca does: a new order under a new id takes the changed terms and the
// rest of the old one's (its full quantity unless the change names one),
// the old one ends "replaced" with what it executed, and the reply is the
// new order. An order that no longer works cannot be replaced.
void FakeAlpaca::serve_order(HttpTestServer& host, const std::shared_ptr<Book>& book, const std::string& id) {
    const std::string path = "/v2/orders/" + id;
    host.route("GET", path, alpaca_keyed([book, id](const RecordedRequest&) {
        std::scoped_lock lock(book->mutex);
        return json_reply(200, book->orders.at(id));
    }));
    host.route("DELETE", path, alpaca_keyed([book, id](const RecordedRequest&) {
        std::scoped_lock lock(book->mutex);
        book->orders.at(id)["status"] = "canceled";
        return HttpReply::text(204, "");
    }));
    HttpTestServer* server = &host;
    host.route("PATCH", path, alpaca_keyed([book, id, server](const RecordedRequest& patch) {
        const json change = json::parse(patch.body, nullptr, false);
        std::function<void(const std::string&)> step;
        {
            std::scoped_lock lock(book->mutex);
            if (!book->before_change.empty()) {
                step = std::move(book->before_change.front());
                book->before_change.pop_front();
            }
        }
        if (step) step(id);
        std::string new_id;
        json replacement;
        {
            std::scoped_lock lock(book->mutex);
            json& order = book->orders.at(id);
            const std::string status = order.value("status", "");
            if (status != "new" && status != "accepted" && status != "partially_filled") {
                return json_reply(422, json{{"code", 42210000}, {"message", "order is not open"}});
            }
            new_id = "fr" + std::to_string(++book->replacements) + "-0000-4000-8000-00000000000";
            replacement = order;
            if (change.is_object()) {
                for (const auto& [key, value] : change.items()) replacement[key] = value;
            }
            // The new order starts unfilled under a client id of its own;
            // what it does not change it takes from the old one, the
            // quantity too: shares the old one executed are not taken off.
            replacement["id"] = new_id;
            replacement["client_order_id"] = "replacement-" + new_id;
            replacement["replaces"] = id;
            replacement["status"] = "new";
            replacement["filled_qty"] = "0";
            replacement["filled_avg_price"] = nullptr;
            order["status"] = "replaced";
            order["replaced_by"] = new_id;
            book->orders[new_id] = replacement;
            book->order_ids.push_back(new_id);
        }
        serve_order(*server, book, new_id);
        return json_reply(200, replacement);
    }));
}

void FakeAlpaca::serve_data() {
    const json documented = json::parse(alpaca_fixture("snapshots.json"));
    data_.route("GET", "/v2/stocks/snapshots", alpaca_keyed([documented](const RecordedRequest& request) {
        json reply = json::object();
        for (const std::string& symbol : split_commas(query_value(request.query, "symbols"))) {
            reply[symbol] = documented.contains(symbol) ? documented[symbol] : generated_snapshot(symbol);
        }
        return json_reply(200, reply);
    }));
    set_bar_pages("AAPL", {alpaca_fixture("bars_page1.json"), alpaca_fixture("bars_page2.json")});
}

HttpHandler alpaca_keyed(HttpHandler handler) {
    return [handler = std::move(handler)](const RecordedRequest& request) {
        return authorized(request) ? handler(request) : unauthorized();
    };
}

}  // namespace kestrune::testing
