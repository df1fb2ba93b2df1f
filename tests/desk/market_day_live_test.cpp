#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/filling_tradier.h"
#include "desk/market_day_desk.h"

namespace kestrune {
namespace {

using testing::DayBar;
using testing::FillingTradier;

// One order as the broker holds it, whichever broker.
struct HeldOrder {
    std::string id;
    std::string side;
    std::string type;  // "limit", "stop", or "oco" for a Tradier pair
    std::string status;
    int qty = 0;
    double stop = 0;  // a stop's (an OCO's stop leg's) trigger
    bool working = false;
};

std::string listed(const std::vector<HeldOrder>& orders) {
    std::string text;
    for (const HeldOrder& order : orders) {
        text += order.side + " " + order.type + " " + std::to_string(order.qty) + " " + order.status + "\n";
    }
    return text;
}

// A live desk through the scripted day, on the fake Tradier or the fake
// Alpaca, each keeping its account: the orders the desk sends rest at the
// broker and fill when a minute's bar trades through them, and the
// positions follow the fills.
class LiveDay : protected testing::MarketDayDesk {
protected:
    void open_day(const std::string& broker_name) {
        if (broker_name == "alpaca") {
            brokers.alpaca.keep_positions();
            traded = [this](const DayBar& bar) { testing::trade_bar(brokers.alpaca, day->symbol(), bar); };
        } else {
            account = std::make_unique<FillingTradier>(brokers.tradier);
            traded = [this](const DayBar& bar) { account->trade(day->symbol(), bar); };
        }
        start(broker_name, 0);
        if (::testing::Test::HasFatalFailure()) return;
        go_live();
    }

    void go_live() {
        ASSERT_TRUE(engine->set_live(true, false));
        EXPECT_TRUE(engine->arm_orders().ok());
        ASSERT_TRUE(engine->is_armed());
    }

    // The step of session minute `minute`: a desk pass after its bar, or
    // in the quiet stretch only its prints.
    std::optional<SymbolState> step(int minute) {
        if (minute >= kQuietFrom && minute < kQuietUntil) {
            stream_minute(minute);
            return std::nullopt;
        }
        return pass_after(minute);
    }

    std::vector<HeldOrder> working_stops() const {
        std::vector<HeldOrder> stops;
        for (const HeldOrder& order : broker_orders()) {
            if (order.working && protective(order)) stops.push_back(order);
        }
        return stops;
    }

    // The program restarts while the broker's bar history fails (a rate
    // limit, an outage): the new desk has the stream's bars only.
    void restart_without_history() {
        engine->stop();
        engine.reset();
        brokers.tradier.reply("GET", "/markets/history", testing::FakeTradier::server_error());
        brokers.tradier.reply("GET", "/markets/timesales", testing::FakeTradier::server_error());
        for (const std::string& symbol : day->symbols()) {
            brokers.alpaca.data().route("GET", "/v2/stocks/" + symbol + "/bars",
                                        testing::HttpReply::text(500, R"({"message":"internal server error"})"));
        }
        connect_desk();
        if (::testing::Test::HasFatalFailure()) return;
        go_live();
    }

    std::vector<HeldOrder> broker_orders() const {
        std::vector<HeldOrder> orders;
        if (account) {
            for (const FillingTradier::Booked& booked : account->booked()) {
                const bool working = booked.status == "open" || booked.status == "partially_filled";
                const double stop = booked.type == "limit" ? 0 : booked.price;
                orders.push_back({booked.id, booked.side, booked.type, booked.status, booked.quantity, stop, working});
            }
            return orders;
        }
        for (const nlohmann::json& order : brokers.alpaca.orders()) {
            const std::string status = order.value("status", "");
            const bool working = status == "new" || status == "accepted" || status == "partially_filled" ||
                                 status == "pending_new";
            const nlohmann::json& stop = order["stop_price"];
            orders.push_back({order.value("id", ""), order.value("side", ""), order.value("type", ""), status,
                              std::stoi(order.value("qty", "0")), stop.is_string() ? std::stod(stop.get<std::string>()) : 0,
                              working});
        }
        return orders;
    }

    int count(const std::function<bool(const HeldOrder&)>& which) const {
        const std::vector<HeldOrder> orders = broker_orders();
        return static_cast<int>(std::count_if(orders.begin(), orders.end(), which));
    }

    static bool protective(const HeldOrder& order) {
        return order.side == "sell" && (order.type == "stop" || order.type == "oco");
    }

    // The desk passes the first minutes (it takes its session's equity
    // then) and from a while before the setup on; the quiet stretch between
    // reaches it only through the stream, which keeps the test quick.
    static constexpr int kQuietFrom = 6;
    static constexpr int kQuietUntil = 70;

    std::unique_ptr<FillingTradier> account;  // the Tradier account, when the day runs there
};

class LiveMarketDay : public ::testing::TestWithParam<const char*>, protected LiveDay {
protected:
    void SetUp() override { open_day(GetParam()); }
    void TearDown() override {
        if (engine) engine->stop();
    }
};

TEST_P(LiveMarketDay, TheDeskEntersOnceRestsOneStopAndTheSyncBooksTheExitOnce) {
    std::string history;
    std::optional<int> filled_at;
    std::optional<int> flat_at;
    int held_qty = 0;
    double first_stop = 0;    // the resting stop's trigger after the fill
    double highest_stop = 0;  // and the highest it was trailed to
    ASSERT_LT(kQuietUntil, day->setup_minute() - 5);
    for (int minute = 0; minute <= day->fall_minute() + 5 && !flat_at; ++minute) {
        const std::optional<SymbolState> stepped = step(minute);
        if (!stepped) continue;
        const SymbolState& row = *stepped;
        history += described(minute, row) + "\n";
        if (!filled_at && row.qty > 0) {
            filled_at = minute;
            held_qty = row.qty;
        }
        if (filled_at && row.qty > 0) {
            // Whenever the desk holds, one stop rests for every share.
            const std::vector<HeldOrder> stops = working_stops();
            EXPECT_EQ(stops.size(), 1U) << "minute " << minute << "\n" << listed(broker_orders()) << history;
            if (stops.size() == 1) {
                EXPECT_EQ(stops[0].qty, row.qty) << history;
                if (first_stop == 0) first_stop = stops[0].stop;
                highest_stop = std::max(highest_stop, stops[0].stop);
            }
        }
        if (filled_at && row.qty == 0) flat_at = minute;
    }
    ASSERT_TRUE(filled_at) << history << listed(broker_orders());
    EXPECT_GE(*filled_at, day->setup_minute()) << history;
    EXPECT_LE(*filled_at, day->setup_minute() + 3) << history;
    EXPECT_GT(held_qty, 0);
    // The stop at the broker follows the desk's trail up.
    EXPECT_GT(first_stop, 0) << history;
    EXPECT_GT(highest_stop, first_stop + 1.0) << history;
    ASSERT_TRUE(flat_at) << history << listed(broker_orders());
    EXPECT_GE(*flat_at, day->fall_minute()) << history;

    // The afternoon passes flat: nothing more goes out and nothing rests.
    for (int minute = *flat_at + 1; minute <= *flat_at + 30; minute += 5) pass_after(minute);
    EXPECT_EQ(count([](const HeldOrder& order) { return order.side == "buy"; }), 1)
        << listed(broker_orders()) << history;
    EXPECT_EQ(count([](const HeldOrder& order) { return order.working; }), 0) << listed(broker_orders()) << history;
    EXPECT_EQ(count([](const HeldOrder& order) { return order.side == "sell" && order.status == "filled"; }), 1)
        << listed(broker_orders()) << history;
    EXPECT_EQ(journal_trades(), (std::vector<std::string>{"entry buy", "exit sell"})) << history;
    const std::optional<SymbolState> row = engine->symbol_row(day->symbol());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->qty, 0);
    EXPECT_TRUE(row->resting_stop_id.empty()) << row->resting_stop_id;
}

INSTANTIATE_TEST_SUITE_P(Brokers, LiveMarketDay, ::testing::Values("tradier", "alpaca"),
                         [](const auto& info) { return std::string(info.param); });

// A lot held through a restart whose bar history fails, its resting stop
// cancelled at the broker meanwhile (by the trader on the broker's site):
// the pass cannot score the lot, and it still rests a stop at the broker,
// one only, and leaves on the breach.
class LiveShortBars : public ::testing::TestWithParam<const char*>, protected LiveDay {
protected:
    void SetUp() override { open_day(GetParam()); }
    void TearDown() override {
        if (engine) engine->stop();
    }
};

TEST_P(LiveShortBars, AHeldLotRestsAStopAtTheBrokerAndLeavesOnTheBreach) {
    const int restart_at = day->fall_minute() - 6;
    std::string history;
    for (int minute = 0; minute <= restart_at; ++minute) {
        if (const std::optional<SymbolState> row = step(minute)) history += described(minute, *row) + "\n";
    }
    const std::optional<SymbolState> held = engine->symbol_row(day->symbol());
    ASSERT_TRUE(held && held->qty > 0) << history;
    std::vector<HeldOrder> stops = working_stops();
    ASSERT_EQ(stops.size(), 1U) << listed(broker_orders());
    if (account) {
        ASSERT_TRUE(account->withdraw(stops[0].id));
    } else {
        ASSERT_TRUE(brokers.alpaca.set_order_fields(stops[0].id, {{"status", "canceled"}}));
    }

    restart_without_history();
    history += "restart\n";
    bool unscored = false;
    std::optional<int> flat_at;
    for (int minute = restart_at + 1; minute <= day->fall_minute() + 5 && !flat_at; ++minute) {
        const SymbolState row = pass_after(minute);
        history += described(minute, row) + "\n";
        for (const std::string& line : row.reasons) unscored = unscored || line.rfind("Holding without a score", 0) == 0;
        if (row.qty > 0) {
            stops = working_stops();
            EXPECT_EQ(stops.size(), 1U) << "minute " << minute << "\n" << listed(broker_orders()) << history;
            if (stops.size() == 1) {
                EXPECT_EQ(stops[0].qty, held->qty);
            }
        } else {
            flat_at = minute;
        }
    }
    EXPECT_TRUE(unscored) << history;
    ASSERT_TRUE(flat_at) << history << listed(broker_orders());
    EXPECT_GE(*flat_at, day->fall_minute()) << history;
    pass_after(*flat_at + 1);
    EXPECT_EQ(count([](const HeldOrder& order) { return order.working; }), 0) << listed(broker_orders());
    EXPECT_EQ(count([](const HeldOrder& order) { return order.side == "sell" && order.status == "filled"; }), 1)
        << listed(broker_orders());
    EXPECT_EQ(count([](const HeldOrder& order) { return order.side == "buy"; }), 1) << listed(broker_orders());
    EXPECT_EQ(journal_trades(), (std::vector<std::string>{"entry buy", "exit sell"})) << history;
}

INSTANTIATE_TEST_SUITE_P(Brokers, LiveShortBars, ::testing::Values("tradier", "alpaca"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kestrune
