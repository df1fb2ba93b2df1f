#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "market/alpaca/alpaca_endpoints.h"
#include "support/http_test_server.h"

namespace kestrune::testing {

// The text of tests/fixtures/alpaca/<name>; empty when it cannot be read.
std::string alpaca_fixture(const std::string& name);

// Answers through `handler` the requests that carry the fake's key and
// secret; any other gets Alpaca's 401.
HttpHandler alpaca_keyed(HttpHandler handler);

// A fake Alpaca on loopback servers: a paper and a live trading host and a
// market-data host, answering with replies shaped like Alpaca's documented
// ones (tests/fixtures/alpaca/). Every request must carry the test key and
// secret, else it gets Alpaca's 401. The trading hosts keep an order book:
// a POST to /v2/orders adds an order, /v2/orders lists the open ones,
// GET, PATCH and DELETE of /v2/orders/<id> read, replace (a new order under
// a new id, as Alpaca replaces) and cancel one, and
// /v2/orders:by_client_order_id finds one, open or closed, by client order id.
// Any route can be replaced with a scripted reply through the servers.
class FakeAlpaca {
public:
    static constexpr const char* kKeyId = "PKTESTKEY0000000";
    static constexpr const char* kSecret = "fake-secret-for-loopback-only";

    FakeAlpaca();
    FakeAlpaca(const FakeAlpaca&) = delete;
    FakeAlpaca& operator=(const FakeAlpaca&) = delete;

    // Loopback addresses for the client; `stream` is the given one.
    AlpacaEndpoints endpoints(const std::string& stream = "ws://127.0.0.1:1") const;

    HttpTestServer& paper() { return paper_; }
    HttpTestServer& live() { return live_; }
    HttpTestServer& data() { return data_; }

    // Bars of /v2/stocks/<symbol>/bars: page i answers the request whose
    // page token is "page-<i>" (the first has none); every page but the last
    // points to the next.
    void set_bar_pages(const std::string& symbol, std::vector<std::string> pages);

    // Orders placed on either trading host, in arrival order.
    std::vector<nlohmann::json> placed_orders() const;

    // The broker fills the booked order `id` whole at `price` (a decimal
    // string, as Alpaca writes prices); false when no such order is booked.
    bool fill_order(const std::string& id, const std::string& price);
    // Every order on the trading hosts as it stands, in arrival order.
    std::vector<nlohmann::json> orders() const;
    // Overwrites fields of a booked order (a fill: "status", "filled_qty",
    // "filled_avg_price"), as the broker's own updates would; false for an
    // unknown id.
    bool set_order_fields(const std::string& id, const nlohmann::json& fields);

    // The next PATCH runs `step` with the id of the order it changes before
    // the book replaces it: the broker's own updates (a fill through
    // set_order_fields) landing between the desk's read and its change.
    void before_next_change(std::function<void(const std::string& order_id)> step);

    // From now on /v2/positions on both trading hosts answers with what the
    // booked orders executed: the net shares of each symbol at their
    // average cost, as Alpaca lists positions.
    void keep_positions();

    // What the next order POSTs meet, one fault each in turn; later ones are
    // booked and answered as usual.
    enum class PlaceFault {
        none,
        fill_and_lose_reply,  // booked as filled, then the reply breaks off
        lose_before_booking,  // never booked, and the reply breaks off
        book_and_lose_reply,  // booked as accepted, then the reply breaks off
    };
    void script_places(std::vector<PlaceFault> faults);

private:
    struct Book;

    void serve_trading(HttpTestServer& server);
    static void serve_order(HttpTestServer& host, const std::shared_ptr<Book>& book, const std::string& id);
    void serve_data();

    std::shared_ptr<Book> book_;
    HttpTestServer paper_;
    HttpTestServer live_;
    HttpTestServer data_;
};

}  // namespace kestrune::testing
