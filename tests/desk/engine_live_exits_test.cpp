#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/manual_order_step.h"
#include "desk/seeded_desk_folder.h"
#include "desk/seeded_session_anchor.h"
#include "desk/tradier_quote_reply.h"
#include "orders/manual_order_records.h"
#include "journal/journal_paths.h"

namespace kestrune {
namespace {

using testing::FakeTradier;
using testing::HttpReply;

// 2025-06-16 (a Monday) 10:30 Eastern.
constexpr std::int64_t kMondayMorningMs = 1'750'084'200'000;
constexpr const char* kMondayMorningText = "2025-06-16T14:30:00Z";
constexpr const char* kTicker = "KSTR";
const std::string kTradierOrders = std::string("/accounts/") + FakeTradier::kAccount + "/orders";
const std::string kTradierPositions = std::string("/accounts/") + FakeTradier::kAccount + "/positions";
constexpr int kFirstTradierId = 2001;

HttpReply open_clock() {
    return HttpReply::text(200, R"({"clock":{"date":"2025-06-16","description":"","state":"open",)"
                                R"("timestamp":1750084200,"next_change":"16:00","next_state":"postmarket"}})");
}

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string form_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

std::map<std::string, std::string> form_fields(const std::string& body) {
    std::map<std::string, std::string> fields;
    std::istringstream parts(body);
    for (std::string part; std::getline(parts, part, '&');) {
        const std::size_t eq = part.find('=');
        if (eq != std::string::npos) fields[form_decode(part.substr(0, eq))] = form_decode(part.substr(eq + 1));
    }
    return fields;
}

// One order as the broker received it, whichever broker.
struct SentOrder {
    std::string id;
    std::string side;
    std::string type;
    std::string duration;
    std::string tag;
    int qty = 0;
    std::string limit;  // as written on the wire
    std::string stop;
};

// A live desk on Monday morning, on the fake Tradier or the fake Alpaca
// paper account, with the day_long book on. The broker serves the clock,
// the positions, the orders and the quotes, and no bars: each pass of the
// ticker guards a held lot on the quote alone.
class LiveExits : public ::testing::TestWithParam<const char*>, protected testing::ConnectedDeskFixture {
protected:
    bool on_alpaca() const { return std::string(GetParam()) == "alpaca"; }

    void SetUp() override {
        folder.wall.set(kMondayMorningMs);
        tradier.reply("GET", "/markets/clock", open_clock());
        std::vector<HttpReply> placed;
        for (int id = kFirstTradierId; id < kFirstTradierId + 20; ++id) {
            placed.push_back(HttpReply::text(200, R"({"order":{"id":)" + std::to_string(id) + R"(,"status":"ok"}})"));
        }
        tradier.reply_in_turn("POST", kTradierOrders, std::move(placed));
        show_position(0, 0);
        publish_tradier_orders();
    }

    // Opens the desk on its folder as the folder stands, live on the
    // broker, the ticker's row holding what the broker's positions show.
    void start() {
        engine = make_engine(engine_options());
        if (on_alpaca()) use_alpaca(*engine);
        engine->settings().set_book_enabled(BookKind::day_long, true);
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
        engine->settings().set_cash_account(false);
        ASSERT_TRUE(engine->set_live(true, false));
        if (!engine->symbol_row(kTicker)) {
            ASSERT_TRUE(engine->add_to_monitor(kTicker, "long"));
        }
        ASSERT_EQ(engine->market().market_text(), "open");
        // The session starts at the account's own equity: no loss so far.
        testing::seed_session_anchor(*engine, "2025-06-16", on_alpaca() ? 103'820.56 : 25'431.77);
    }

    // ---- The broker's side ----

    std::vector<SentOrder> sent() const {
        std::vector<SentOrder> orders;
        if (on_alpaca()) {
            const std::vector<nlohmann::json> placed = alpaca.placed_orders();
            for (std::size_t i = 0; i < placed.size(); ++i) {
                const nlohmann::json& body = placed[i];
                SentOrder order;
                order.id = "fa" + std::to_string(i + 1) + "-0000-4000-8000-00000000000";
                order.side = body.value("side", "");
                order.type = body.value("type", "");
                order.duration = body.value("time_in_force", "");
                order.tag = body.value("client_order_id", "");
                order.qty = std::stoi(body.value("qty", "0"));
                order.limit = body.value("limit_price", "");
                order.stop = body.value("stop_price", "");
                orders.push_back(order);
            }
            return orders;
        }
        int id = kFirstTradierId;
        for (const auto& request : tradier.requests_to(kTradierOrders)) {
            if (request.method != "POST") continue;
            std::map<std::string, std::string> fields = form_fields(request.body);
            SentOrder order;
            order.id = std::to_string(id++);
            order.side = fields["side"];
            order.type = fields["class"] == "oco" ? "oco" : fields["type"];
            order.duration = fields["duration"];
            order.tag = fields["tag"];
            order.qty = fields["quantity"].empty() ? 0 : std::stoi(fields["quantity"]);
            order.limit = fields["price"];
            order.stop = fields["stop"];
            orders.push_back(order);
        }
        return orders;
    }

    std::vector<SentOrder> sent_of_type(const std::string& type) const {
        std::vector<SentOrder> matching;
        for (const SentOrder& order : sent()) {
            if (order.type == type) matching.push_back(order);
        }
        return matching;
    }

    // The methods of the requests that touched order `id`, in arrival order
    // with every order POST as "POST".
    std::vector<std::string> order_traffic(const std::string& id) {
        std::vector<std::string> traffic;
        const auto requests = on_alpaca() ? alpaca.paper().requests() : tradier.requests();
        for (const auto& request : requests) {
            const std::string& path = request.path;
            if (request.method == "POST" && (path.ends_with("/orders"))) {
                traffic.push_back("POST");
            } else if (path.ends_with("/orders/" + id) && request.method != "GET") {
                traffic.push_back(request.method + " " + id);
            }
        }
        return traffic;
    }

    int cancels_of(const std::string& id) {
        const std::vector<std::string> traffic = order_traffic(id);
        return static_cast<int>(std::count(traffic.begin(), traffic.end(), "DELETE " + id));
    }

    void show_position(int qty, double avg) {
        if (on_alpaca()) {
            nlohmann::json positions = nlohmann::json::array();
            if (qty > 0) {
                positions.push_back({{"symbol", kTicker},
                                     {"asset_class", "us_equity"},
                                     {"qty", std::to_string(qty)},
                                     {"side", "long"},
                                     {"avg_entry_price", std::to_string(avg)}});
            }
            alpaca.paper().route("GET", "/v2/positions", HttpReply::text(200, positions.dump()));
            return;
        }
        if (qty == 0) {
            tradier.reply("GET", kTradierPositions, HttpReply::text(200, R"({"positions":"null"})"));
            return;
        }
        const nlohmann::json position = {{"symbol", kTicker}, {"quantity", qty}, {"cost_basis", qty * avg}, {"id", 1}};
        tradier.reply("GET", kTradierPositions,
                      HttpReply::text(200, nlohmann::json{{"positions", {{"position", {position}}}}}.dump()));
    }

    // The broker filled `order` whole at `price`.
    void fill(const SentOrder& order, double price) {
        if (on_alpaca()) {
            ASSERT_TRUE(alpaca.fill_order(order.id, std::to_string(price)));
            return;
        }
        tradier_orders[order.id] = tradier_order(order, "filled", price);
        publish_tradier_orders();
    }

    // `order` rests at the broker; its cancel is accepted unless refused.
    void rests(const SentOrder& order) {
        if (on_alpaca()) return;  // the fake Alpaca keeps its own book
        tradier_orders[order.id] = tradier_order(order, "open", 0);
        publish_tradier_orders();
        tradier.reply("DELETE", kTradierOrders + "/" + order.id,
                      HttpReply::text(200, R"({"order":{"id":)" + order.id + R"(,"status":"ok"}})"));
    }

    // The broker refuses every cancel of order `id` from now on.
    void refuse_cancels(const std::string& id) {
        if (on_alpaca()) {
            alpaca.paper().route("DELETE", "/v2/orders/" + id,
                                 HttpReply::text(422, R"({"code":42210000,"message":"order is not cancelable"})"));
            return;
        }
        tradier.reply("DELETE", kTradierOrders + "/" + id,
                      HttpReply::text(400, R"({"errors":{"error":["Order is pending"]}})"));
    }

    static nlohmann::json tradier_order(const SentOrder& order, const std::string& status, double price) {
        const bool filled = status == "filled";
        return {{"id", std::stoll(order.id)},
                {"type", order.type},
                {"symbol", kTicker},
                {"side", order.side},
                {"quantity", order.qty},
                {"status", status},
                {"duration", order.duration},
                {"price", order.limit.empty() ? 0.0 : std::stod(order.limit)},
                {"stop_price", order.stop.empty() ? 0.0 : std::stod(order.stop)},
                {"avg_fill_price", filled ? price : 0.0},
                {"exec_quantity", filled ? order.qty : 0},
                {"last_fill_price", filled ? price : 0.0},
                {"remaining_quantity", filled ? 0 : order.qty},
                {"class", "equity"},
                {"tag", order.tag}};
    }

    void publish_tradier_orders() {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [id, order] : tradier_orders) {
            list.push_back(order);
            tradier.reply("GET", kTradierOrders + "/" + id, HttpReply::text(200, nlohmann::json{{"order", order}}.dump()));
        }
        tradier.reply("GET", kTradierOrders,
                      HttpReply::text(200, list.empty() ? std::string(R"({"orders":"null"})")
                                                        : nlohmann::json{{"orders", {{"order", list}}}}.dump()));
    }

    // ---- The desk's side ----

    // The quote the next pass and the next manual order read, stamped now.
    void quote(double bid, double ask, double last) {
        if (on_alpaca()) {
            const nlohmann::json snapshot = {
                {kTicker,
                 {{"latestTrade", {{"t", kMondayMorningText}, {"p", last}, {"s", 100}}},
                  {"latestQuote", {{"t", kMondayMorningText}, {"bp", bid}, {"ap", ask}, {"bs", 1}, {"as", 1}}},
                  {"dailyBar", {{"v", 1000}}},
                  {"prevDailyBar", {{"v", 2000}}}}}};
            alpaca.data().route("GET", "/v2/stocks/snapshots", HttpReply::text(200, snapshot.dump()));
        } else {
            tradier.reply("GET", "/markets/quotes",
                          testing::tradier_quote_reply(kTicker, bid, ask, last, folder.wall.now_ms()));
        }
        ASSERT_TRUE(engine->broker_session().quotes({kTicker}).ok());
    }

    // One due pass of the ticker at the quote, its live upkeep included;
    // the interval clock then moves past the row's pass interval (the wall
    // clock stays, so no working exit ages). The row as the pass left it.
    SymbolState pass(double bid, double ask, double last) {
        quote(bid, ask, last);
        engine->passes().run(kTicker);
        folder.steady.advance(46'000);
        return row();
    }

    SymbolState row() const { return *engine->symbol_row(kTicker); }

    // Trade records of the ticker in today's journal.
    int journal_trades() const {
        int trades = 0;
        std::istringstream lines(
            testing::DeskFolder::read(journal_session_path(folder.data(), folder.wall.now_ms(), folder.wall)));
        for (std::string line; std::getline(lines, line);) {
            const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
            if (record.is_object() && record.value("kind", "") == "trade" && record.value("symbol", "") == kTicker) {
                ++trades;
            }
        }
        return trades;
    }

    // An armed desk whose last run left it holding `qty` of the day_long
    // book bought at 100.00 an hour ago, its stop at `stop_price` and, when
    // `stop_qty` is above 0, a GTC stop for that many shares resting at the
    // broker.
    SentOrder hold_with_resting_stop(int qty, int stop_qty, double stop_price = 98.00) {
        SymbolState held;
        held.symbol = kTicker;
        held.set_position(qty, 100.00);
        held.stop_price = stop_price;
        held.initial_risk = 2.00;
        held.peak_price = 100.00;
        held.day_entry = true;
        held.scaled_out = true;  // the stop alone protects the lot
        held.entry_book = "day_long";
        held.entry_ts_ms = folder.wall.now_ms() - 3'600'000;
        EXPECT_TRUE(testing::seed_desk_folder(folder.data(), folder.wall, {held}).ok());
        SentOrder stop;
        show_position(stop_qty > 0 ? stop_qty : qty, 100.00);
        start();
        EXPECT_TRUE(engine->arm_orders().ok());
        if (stop_qty > 0) {
            // The stop goes out through the desk's own upkeep, so its id is
            // the broker's; the lot grows after it.
            pass(100.00, 100.02, 100.01);
            const std::vector<SentOrder> stops = sent_of_type("stop");
            EXPECT_EQ(stops.size(), 1U);
            if (!stops.empty()) stop = stops.back();
            EXPECT_EQ(stop.qty, stop_qty);
            rests(stop);
            // Shares no order of the desk's bought: the row takes them once
            // the reads have shown them past the lag bound.
            show_position(qty, 100.00);
            for (int read = 0; read <= kMostLaggingReads; ++read) EXPECT_TRUE(engine->sync().sync());
        }
        EXPECT_EQ(row().qty, qty);
        EXPECT_EQ(row().resting_stop_id, stop.id);
        return stop;
    }

    std::map<std::string, nlohmann::json> tradier_orders;
    std::unique_ptr<Engine> engine;
};

TEST_P(LiveExits, ALiveTicketCarriesTheCentLimitAndTheTagAndItsFillIsBookedOnlyByTheSync) {
    start();
    EXPECT_TRUE(engine->arm_orders().ok());
    quote(99.95, 100.02, 100.05);
    const std::string bought = testing::run_manual_order(*engine, kTicker, ManualOrderKind::limit_buy, 10, 100.02);
    const SymbolState entry = row();
    std::vector<SentOrder> orders = sent();
    ASSERT_EQ(orders.size(), 1U) << bought;
    EXPECT_EQ(orders[0].side, "buy");
    EXPECT_EQ(orders[0].type, "limit");
    EXPECT_EQ(orders[0].duration, "day");
    EXPECT_EQ(orders[0].limit, "100.02");
    EXPECT_EQ(orders[0].qty, 10);
    EXPECT_FALSE(orders[0].tag.empty());
    EXPECT_EQ(orders[0].tag, entry.pending_client_id);
    EXPECT_EQ(entry.pending_order_id, orders[0].id);
    EXPECT_EQ(entry.qty, 0) << "a send books nothing";

    // The broker fills it; a pass alone still books nothing and sends
    // nothing.
    fill(orders[0], 100.02);
    show_position(10, 100.02);
    const SymbolState frozen = pass(99.95, 100.02, 100.05);
    EXPECT_EQ(frozen.qty, 0);
    EXPECT_EQ(sent().size(), 1U);
    EXPECT_EQ(journal_trades(), 0);

    ASSERT_TRUE(engine->sync().sync());
    EXPECT_EQ(row().qty, 10);
    EXPECT_TRUE(row().pending_order_id.empty());
    EXPECT_EQ(journal_trades(), 1);
    ASSERT_TRUE(engine->sync().sync());
    EXPECT_EQ(row().qty, 10);
    EXPECT_EQ(journal_trades(), 1) << "booked once";
    EXPECT_EQ(engine->books().day_trades(true).size(), 1U);
}

TEST_P(LiveExits, AHeldLotGetsOneRestingGtcStopFromThePass) {
    hold_with_resting_stop(10, 0);
    const SymbolState held = pass(100.00, 100.03, 100.02);
    const std::vector<SentOrder> stops = sent_of_type("stop");
    ASSERT_EQ(stops.size(), 1U) << ::testing::PrintToString(held.reasons);
    EXPECT_EQ(stops[0].side, "sell");
    EXPECT_EQ(stops[0].duration, "gtc");
    EXPECT_GT(held.stop_price, 0);
    EXPECT_LT(held.stop_price, 100.02);
    EXPECT_EQ(held.resting_stop_id, stops[0].id);
    EXPECT_EQ(stops[0].qty, held.resting_stop_qty);
    EXPECT_EQ(held.resting_stop_qty + held.resting_target_qty, held.qty);
    EXPECT_DOUBLE_EQ(std::stod(stops[0].stop), held.resting_stop_price);
    EXPECT_LE(held.resting_stop_price, held.stop_price);
    EXPECT_GT(held.resting_stop_price, held.stop_price - 0.01);
    rests(stops[0]);

    // One stop rests: further passes send no second one.
    const std::size_t before = sent().size();
    pass(99.97, 100.00, 99.99);
    pass(99.98, 100.01, 99.99);
    EXPECT_EQ(sent().size(), before);
    EXPECT_EQ(order_traffic(stops[0].id).size(), 1U) << "nor is the resting one changed";
    EXPECT_EQ(row().resting_stop_id, stops[0].id);
}

TEST_P(LiveExits, ARaisedStopIsMovedInPlaceAndALoweredOneIsNeverSent) {
    const SentOrder stop = hold_with_resting_stop(10, 10);
    ASSERT_FALSE(stop.id.empty());
    ASSERT_EQ(stop.qty, 10);
    EXPECT_EQ(stop.stop, "98.00");
    if (!on_alpaca()) tradier.reply("PUT", kTradierOrders + "/" + stop.id, HttpReply::text(200, R"({"order":{"status":"ok"}})"));

    // The desk's upkeep of the row with its stop raised.
    SymbolState raised = row();
    raised.stop_price = 99.00;
    engine->sync().maintain(raised, 100.51);
    EXPECT_EQ(sent().size(), 1U) << "moved, not doubled";
    const std::vector<std::string> traffic = order_traffic(stop.id);
    const std::string modify = on_alpaca() ? "PATCH " + stop.id : "PUT " + stop.id;
    EXPECT_EQ(std::count(traffic.begin(), traffic.end(), modify), 1);
    // Alpaca replaces a changed order with a new one: the row follows it.
    std::string standing = stop.id;
    if (on_alpaca()) {
        for (const nlohmann::json& order : alpaca.orders()) {
            if (order.value("replaces", "") == stop.id) standing = order.value("id", "");
        }
        ASSERT_NE(standing, stop.id);
    }
    EXPECT_EQ(raised.resting_stop_id, standing);
    EXPECT_GE(raised.resting_stop_price, 99.00);
    EXPECT_DOUBLE_EQ(raised.resting_stop_price, std::floor(raised.stop_price * 100 + 1e-9) / 100);

    // A lower stop never moves the resting one back.
    const double resting = raised.resting_stop_price;
    SymbolState lowered = raised;
    lowered.stop_price = 97.00;
    engine->sync().maintain(lowered, 100.51);
    EXPECT_EQ(sent().size(), 1U);
    const std::vector<std::string> after = order_traffic(stop.id);
    EXPECT_EQ(std::count(after.begin(), after.end(), modify), 1);
    EXPECT_DOUBLE_EQ(lowered.resting_stop_price, resting);
}

TEST_P(LiveExits, AnExitGoesOutOnlyAfterTheRestingStopIsConfirmedCancelled) {
    const SentOrder stop = hold_with_resting_stop(10, 6);
    ASSERT_FALSE(stop.id.empty());

    // The broker refuses the cancel: no exit, the stop stays on the row.
    refuse_cancels(stop.id);
    const SymbolState held = pass(97.00, 97.02, 97.01);
    EXPECT_TRUE(has_line(held.reasons, "Exit held - a working stop could not be cancelled"))
        << ::testing::PrintToString(held.reasons);
    EXPECT_EQ(sent().size(), 1U) << "only the stop was ever sent";
    EXPECT_EQ(held.resting_stop_id, stop.id);
    EXPECT_EQ(held.resting_stop_qty, 6);
    EXPECT_FALSE(held.has_pending_order());
    EXPECT_GE(cancels_of(stop.id), 1);

    // The cancel goes through next pass: then, and only then, the exit.
    if (on_alpaca()) {
        alpaca.paper().route("DELETE", "/v2/orders/" + stop.id, HttpReply::text(204, ""));
    } else {
        rests(stop);
    }
    const SymbolState out = pass(97.00, 97.02, 97.01);
    const std::vector<SentOrder> orders = sent();
    ASSERT_EQ(orders.size(), 2U) << ::testing::PrintToString(out.reasons);
    EXPECT_EQ(orders[1].side, "sell");
    EXPECT_EQ(orders[1].type, "limit");
    EXPECT_EQ(orders[1].qty, 10);
    EXPECT_EQ(orders[1].limit, "97.00");
    EXPECT_EQ(orders[1].tag, out.pending_client_id);
    EXPECT_TRUE(out.resting_stop_id.empty());
    EXPECT_EQ(out.pending_order_id, orders[1].id);
    const std::vector<std::string> traffic = order_traffic(stop.id);
    ASSERT_GE(traffic.size(), 2U);
    EXPECT_EQ(traffic[traffic.size() - 2], "DELETE " + stop.id);
    EXPECT_EQ(traffic.back(), "POST") << "the exit follows the confirmed cancel";

    // The exit is pending: the upkeep rests no new stop beside it.
    pass(97.00, 97.02, 97.01);
    EXPECT_EQ(sent().size(), 2U);

    // The broker fills it; only the sync books it, once.
    EXPECT_EQ(journal_trades(), 0);
    fill(orders[1], 97.00);
    show_position(0, 0);
    ASSERT_TRUE(engine->sync().sync());
    ASSERT_TRUE(engine->sync().sync());
    EXPECT_EQ(row().qty, 0);
    EXPECT_FALSE(row().has_pending_order());
    EXPECT_EQ(journal_trades(), 1);
    EXPECT_NEAR(row().realized_pnl, 10 * (97.00 - 100.00), 1e-6);
    pass(97.00, 97.02, 97.01);
    EXPECT_EQ(sent().size(), 2U) << "a flat row sends nothing more";
}

TEST_P(LiveExits, ASubPennyBidSendsTheExitAtTheCentBelowIt) {
    // The stop sits above the quote, so the pass's exit goes out at once.
    hold_with_resting_stop(10, 0, 99.60);
    const SymbolState out = pass(99.509, 99.529, 99.51);
    const std::vector<SentOrder> exits = sent_of_type("limit");
    ASSERT_EQ(exits.size(), 1U) << ::testing::PrintToString(out.reasons);
    EXPECT_EQ(exits[0].side, "sell");
    EXPECT_EQ(exits[0].limit, "99.50") << "at or under the bid, so it can fill";
    EXPECT_EQ(exits[0].tag, out.pending_client_id);
}

TEST_P(LiveExits, AnExitWhoseReplyIsLostGetsNoStopBesideIt) {
    const SentOrder stop = hold_with_resting_stop(10, 6);
    ASSERT_FALSE(stop.id.empty());
    if (!on_alpaca()) {
        tradier_orders[stop.id] = tradier_order(stop, "canceled", 0);
        publish_tradier_orders();
    }
    // The exit reaches the wire and its reply breaks off: it may be working.
    if (on_alpaca()) {
        alpaca.script_places({testing::FakeAlpaca::PlaceFault::fill_and_lose_reply});
    } else {
        tradier.reply_in_turn("POST", kTradierOrders,
                              {FakeTradier::cut_body(R"({"order":{"id":2101,"status":"ok"}})"),
                               HttpReply::text(200, R"({"order":{"id":2102,"status":"ok"}})")});
    }
    const auto stop_pass = [&] { return pass(97.00, 97.02, 97.01); };
    const SymbolState out = stop_pass();
    ASSERT_EQ(sent_of_type("limit").size(), 1U) << ::testing::PrintToString(out.reasons);
    EXPECT_EQ(sent_of_type("limit")[0].qty, 10);
    EXPECT_EQ(cancels_of(stop.id), 1);
    EXPECT_EQ(sent_of_type("stop").size(), 1U) << "no stop beside an exit that may be working";
    EXPECT_TRUE(out.has_pending_order());
    EXPECT_TRUE(out.resting_stop_id.empty());
    EXPECT_EQ(out.qty, 10);

    // Nor on the pass after it.
    stop_pass();
    EXPECT_EQ(sent_of_type("stop").size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(BothBrokers, LiveExits, ::testing::Values("tradier", "alpaca"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// The shares are held by the resting stop, so the broker refuses a second
// one: the old stop is confirmed cancelled before its replacement goes.
// Tradier alone: the fake Alpaca books every stop it is sent.
class TradierLiveExits : public LiveExits {};

TEST_P(TradierLiveExits, AGrownPositionsStopIsReplacedAfterTheOldOneIsConfirmedGone) {
    const SentOrder stop = hold_with_resting_stop(10, 10);
    ASSERT_FALSE(stop.id.empty());
    show_position(15, 100.00);
    for (int read = 0; read <= kMostLaggingReads; ++read) ASSERT_TRUE(engine->sync().sync());
    ASSERT_EQ(row().qty, 15);
    tradier.reply_in_turn("POST", kTradierOrders, {HttpReply::text(200, R"({"order":{"id":2201,"status":"ok"}})")});

    // The old stop for 10 and a new one for 15 would sell 25 of the 15
    // held: the old one goes first, never asking the broker to refuse.
    const SymbolState held = pass(100.00, 100.02, 100.01);
    EXPECT_EQ(held.resting_stop_id, "2201") << ::testing::PrintToString(held.reasons);
    EXPECT_EQ(held.resting_stop_qty, 15);
    const std::vector<std::string> traffic = order_traffic(stop.id);
    const std::vector<std::string> tail(traffic.end() - 2, traffic.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"DELETE " + stop.id, "POST"}));
    const std::vector<SentOrder> stops = sent_of_type("stop");
    ASSERT_EQ(stops.size(), 2U);
    EXPECT_EQ(stops.back().qty, 15);
}

INSTANTIATE_TEST_SUITE_P(Tradier, TradierLiveExits, ::testing::Values("tradier"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace kestrune
