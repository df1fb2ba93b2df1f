// Broker replies that cannot be true, on a live desk that holds a lot on
// either fake broker: the desk never orders more shares than the account
// holds, books no fill an order reply cannot have had, names the reply in
// its Log, and keeps the last state it could believe.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/fault_matrix_harness.h"
#include "foundation/log.h"
#include "foundation/time/time_text.h"
#include "market/position_reply_rules.h"
#include "support/eventually.h"
#include "support/query_text.h"

namespace kestrune {
namespace {

using fault_matrix::Broker;
using fault_matrix::MatrixDesk;
using testing::HttpReply;
using testing::RecordedRequest;

// One position as the reply lists it.
struct Held {
    std::string symbol;
    std::string quantity;  // as the broker writes it
};

// The positions reply of the broker's wire form holding exactly `held`.
HttpReply positions_reply(Broker broker, const std::vector<Held>& held) {
    nlohmann::json list = nlohmann::json::array();
    for (const Held& position : held) {
        const double quantity = std::stod(position.quantity);
        if (broker == Broker::tradier) {
            // A figure JSON has no number for is written as a text.
            nlohmann::json written = nlohmann::json::parse(position.quantity, nullptr, false);
            if (written.is_discarded()) written = position.quantity;
            list.push_back({{"symbol", position.symbol},
                            {"quantity", written},
                            {"cost_basis", quantity * 100},
                            {"id", list.size() + 1}});
        } else {
            list.push_back({{"symbol", position.symbol},
                            {"asset_class", "us_equity"},
                            {"qty", position.quantity},
                            {"side", quantity < 0 ? "short" : "long"},
                            {"avg_entry_price", "100"},
                            {"cost_basis", std::to_string(quantity * 100)}});
        }
    }
    if (broker == Broker::tradier) return HttpReply::text(200, nlohmann::json{{"positions", {{"position", list}}}}.dump());
    return HttpReply::text(200, list.dump());
}

// The shares each order post of the desk asked for, in the broker's words.
std::vector<std::int64_t> posted_quantities(MatrixDesk& desk) {
    std::vector<std::int64_t> shares;
    if (desk.broker == Broker::tradier) {
        const std::string path = std::string("/accounts/") + testing::FakeTradier::kAccount + "/orders";
        for (const RecordedRequest& post : desk.tradier.requests_to(path)) {
            if (post.method != "POST") continue;
            for (const char* name : {"quantity", "quantity[0]", "quantity[1]"}) {
                const std::string value = testing::query_value(post.body, name);
                if (!value.empty()) shares.push_back(std::stoll(value));
            }
        }
    } else {
        for (const RecordedRequest& post : desk.alpaca.paper().requests()) {
            if (post.method != "POST" || post.path != "/v2/orders") continue;
            const nlohmann::json body = nlohmann::json::parse(post.body, nullptr, false);
            if (body.is_object() && body.contains("qty")) shares.push_back(std::stoll(body["qty"].get<std::string>()));
        }
    }
    return shares;
}

// How many lines of the desk's Log hold `text`.
std::size_t log_lines_with(const MatrixDesk& desk, const std::string& text) {
    std::size_t lines = 0;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.folder == desk.folder.data() && entry.text.find(text) != std::string::npos) ++lines;
    }
    return lines;
}

bool logged(const MatrixDesk& desk, const std::string& text) { return log_lines_with(desk, text) > 0; }

// The desk's syncs and passes over a few quiet seconds.
void run_a_while(MatrixDesk& desk, int rounds = 4) {
    for (int round = 0; round < rounds; ++round) {
        desk.folder.wall.advance(5'000);
        desk.folder.steady.advance(5'000);
        static_cast<void>(desk.engine->sync().sync());
        desk.engine->tick_once();
    }
}

// The working order of the side and type the broker holds, if any.
std::optional<testing::BrokerBook::Listed> working_order(const MatrixDesk& desk, const std::string& side,
                                                         const std::string& type) {
    for (const testing::BrokerBook::Listed& order : desk.book->working_orders()) {
        if (order.side == side && order.type == type) return order;
    }
    return std::nullopt;
}

struct AbsurdCase {
    const char* what;
    std::vector<Held> held;  // "T" stands for the desk's ticker
};

class AbsurdPositions : public ::testing::TestWithParam<Broker> {};

// The desk holds 10 shares at 100 (a cash account); then every positions
// read for a while says something no account can hold.
TEST_P(AbsurdPositions, AreRefusedAndTheLastGoodStateKept) {
    const std::vector<AbsurdCase> cases = {
        {"huge", {{"T", "1000000000000000000"}}},
        {"beyond any double's whole numbers", {{"T", "1e308"}}},
        {"not a number", {{"T", "NaN"}}},
        {"fractional", {{"T", "0.5"}}},
        {"short in a cash account", {{"T", "-10"}}},
        {"the same symbol twice", {{"T", "10"}, {"T", "15"}}},
    };
    for (const AbsurdCase& absurd : cases) {
        SCOPED_TRACE(absurd.what);
        MatrixDesk desk(GetParam());
        ASSERT_EQ(desk.start(), "");
        desk.book->hold(desk.ticker, 10, 100);
        // Bought outside the desk: the broker's word once the reads outlast the lag bound.
        for (int sync = 0; sync <= kMostLaggingReads; ++sync) static_cast<void>(desk.engine->sync().sync());
        ASSERT_EQ(desk.held(), 10);
        const std::size_t posts_before = posted_quantities(desk).size();

        std::vector<Held> held = absurd.held;
        for (Held& position : held) {
            if (position.symbol == "T") position.symbol = desk.ticker;
        }
        desk.book->fail_next("positions", std::vector<HttpReply>(12, positions_reply(desk.broker, held)));
        for (int pass = 0; pass < 3; ++pass) {
            desk.folder.wall.advance(5'000);
            desk.folder.steady.advance(5'000);
            static_cast<void>(desk.engine->sync().sync());
            desk.engine->tick_once();
            desk.engine->passes().run(desk.ticker);
        }

        EXPECT_EQ(desk.held(), 10) << "the row took the reply";
        EXPECT_TRUE(desk.book->oversales().empty());
        const std::vector<std::int64_t> posted = posted_quantities(desk);
        for (std::size_t index = posts_before; index < posted.size(); ++index) {
            EXPECT_LE(posted[index], 10) << "an order for more shares than the account holds";
        }
        EXPECT_TRUE(logged(desk, "positions reply")) << "the reply was never named in the Log";

        // Nor does the trader's switch to live trading take such a read.
        desk.book->fail_next("positions", {positions_reply(desk.broker, held)});
        ASSERT_TRUE(desk.engine->set_live(false, false));
        EXPECT_FALSE(desk.engine->set_live(true, false)) << "the desk went live on the reply";
        const std::string broker = fault_matrix::broker_name(desk.broker);
        EXPECT_TRUE(logged(desk, broker + " positions failed: 127.0.0.1: " + broker + " positions reply"));
        desk.book->clear_faults();
    }
}

// The broker quotes the desk's ticker with its bid above its ask and no
// last trade, on every quote read from now on.
void quote_crossed(MatrixDesk& desk, double bid, double ask) {
    if (desk.broker == Broker::tradier) {
        const nlohmann::json body = {
            {"quotes",
             {{"quote", {{{"symbol", desk.ticker}, {"bid", bid}, {"ask", ask}, {"last", 0}, {"type", "stock"}}}}}}};
        desk.tradier.reply("GET", "/markets/quotes", HttpReply::text(200, body.dump()));
        return;
    }
    const nlohmann::json body = {
        {desk.ticker,
         {{"latestQuote", {{"t", "2024-03-05T15:31:02Z"}, {"bp", bid}, {"ap", ask}, {"bs", 1}, {"as", 1}}},
          {"dailyBar", {{"v", 1000}}},
          {"prevDailyBar", {{"v", 2000}}}}}};
    desk.alpaca.data().route("GET", "/v2/stocks/snapshots", HttpReply::text(200, body.dump()));
}

// The desk's 10 shares at 100, protected as the desk's pass leaves a bot
// lot; the lot as the desk then holds it.
void hold_protected_lot(MatrixDesk& desk, SymbolState& lot) {
    ASSERT_EQ(desk.start(), "");
    desk.book->hold(desk.ticker, 10, 100);
    // Bought outside the desk: the broker's word once the reads outlast the lag bound.
    for (int sync = 0; sync <= kMostLaggingReads; ++sync) static_cast<void>(desk.engine->sync().sync());
    ASSERT_EQ(desk.held(), 10);
    std::mt19937_64 random(11);
    ASSERT_EQ(desk.protect(random), "");
    for (int sync = 0; sync < 3; ++sync) static_cast<void>(desk.engine->sync().sync());
    lot = *desk.row();
    ASSERT_GT(lot.stop_price, 0);
    ASSERT_LT(lot.stop_price, 100);
}

// What the trader's holdings show the desk's ticker at.
double holdings_mark(const MatrixDesk& desk) {
    for (const HoldingRow& holding : desk.engine->holdings()) {
        if (holding.symbol == desk.ticker) return holding.mark;
    }
    return 0;
}

// The broker's stream quotes the desk's ticker with its bid above its ask
// and no trade, in the broker's own form; returns once the desk took it.
void stream_crossed(MatrixDesk& desk, double bid, double ask) {
    if (desk.broker == Broker::tradier) {
        const std::string date = std::to_string(desk.folder.wall.now_ms());
        const nlohmann::json line = {{"type", "quote"}, {"symbol", desk.ticker}, {"bid", bid},
                                     {"bidsz", 1},      {"bidexch", "Q"},       {"biddate", date},
                                     {"ask", ask},      {"asksz", 1},           {"askexch", "P"},
                                     {"askdate", date}};
        desk.tradier_ws.push(testing::WsAction::send_text(line.dump()));
    } else {
        const nlohmann::json message = nlohmann::json::array(
            {{{"T", "q"}, {"S", desk.ticker}, {"bx", "V"}, {"bp", bid}, {"bs", 1}, {"ax", "V"}, {"ap", ask},
              {"as", 1}, {"c", {"R"}}, {"z", "C"}, {"t", iso_utc_timestamp(desk.folder.wall.now_ms())}}});
        desk.alpaca_ws.push(testing::WsAction::send_text(message.dump()));
    }
    ASSERT_TRUE(testing::eventually([&] {
        const Quote cached = desk.engine->broker_session().cached_quote(desk.ticker);
        return cached.bid == bid && cached.ask == ask;
    })) << "the streamed quote never reached the desk";
}

// A crossed book is no price, whether a quote read or the stream brings it:
// the protected lot's stop, exits and mark stay where the last believable
// quote left them.
TEST_P(AbsurdPositions, ACrossedQuoteMovesNoStopSendsNoExitAndMarksNothing) {
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "read over REST");
        MatrixDesk desk(GetParam());
        SymbolState protected_lot;
        ASSERT_NO_FATAL_FAILURE(hold_protected_lot(desk, protected_lot));
        const std::size_t posts_before = posted_quantities(desk).size();
        const double mark_before = holdings_mark(desk);
        ASSERT_GT(mark_before, 0);

        if (!streamed) quote_crossed(desk, 200, 100);
        for (int pass = 0; pass < 4; ++pass) {
            // A streamed quote comes between the REST reads of the ticker.
            const std::int64_t step_ms = streamed ? 5'000 : 60'000;
            desk.folder.wall.advance(step_ms);
            desk.folder.steady.advance(step_ms);
            if (streamed) {
                ASSERT_NO_FATAL_FAILURE(stream_crossed(desk, 200 + pass, 100));  // each one seen to arrive
            } else {
                static_cast<void>(desk.engine->broker_session().quotes({desk.ticker}));
            }
            EXPECT_NEAR(holdings_mark(desk), mark_before, 0.01) << "the holdings marked a crossed quote";
            desk.engine->tick_once();
            desk.engine->passes().run(desk.ticker);
            static_cast<void>(desk.engine->sync().sync());
        }

        const SymbolState after = *desk.row();
        EXPECT_EQ(after.qty, 10);
        EXPECT_DOUBLE_EQ(after.stop_price, protected_lot.stop_price) << "the stop moved on a crossed quote";
        EXPECT_NEAR(after.last_price, mark_before, 0.01) << "the row marked a crossed quote";
        EXPECT_EQ(posted_quantities(desk).size(), posts_before) << "an order went out on a crossed quote";
        EXPECT_TRUE(desk.book->oversales().empty());
    }
}

// A position the desk cannot hold as a row, of a ticker it does not follow
// (Alpaca holds fractional shares), is left out and named once: the lot
// beside it is taken in, the desk goes live, and the lot's stop that fills
// is booked.
TEST_P(AbsurdPositions, APositionOfATickerTheDeskDoesNotFollowIsLeftOutAndNamedOnce) {
    const std::vector<Held> unheld = {{"XYZ", "0.5"}, {"../../x", "3"}, {"XYZ", "1e18"}};
    for (const Held& position : unheld) {
        SCOPED_TRACE(position.symbol + " " + position.quantity);
        MatrixDesk desk(GetParam());
        desk.book->list_also(position.symbol, position.quantity);
        ASSERT_EQ(desk.start(), "");
        desk.book->hold(desk.ticker, 10, 100);
        run_a_while(desk);
        EXPECT_EQ(desk.held(), 10) << "the lot beside it was never taken in";
        EXPECT_FALSE(desk.engine->symbol_row("XYZ").has_value()) << "a row was made of it";
        ASSERT_TRUE(desk.engine->set_live(false, false));
        EXPECT_TRUE(desk.engine->set_live(true, false)) << "the desk would not go live on the read";
        run_a_while(desk);

        desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::stop_loss, 10, desk.price - 1));
        desk.engine->tick_once();
        const std::optional<testing::BrokerBook::Listed> stop = working_order(desk, "sell", "stop");
        ASSERT_TRUE(stop.has_value()) << "no stop rests for the lot";
        ASSERT_TRUE(desk.book->fill(stop->id, 10));
        run_a_while(desk);
        EXPECT_EQ(desk.held(), 0);
        const testing::JournaledTrades booked = testing::journaled_trades(desk.folder.data());
        EXPECT_EQ(fault_matrix::count_of(booked.shares, "sell"), 10) << "the stop's sale was never booked";
        EXPECT_EQ(log_lines_with(desk, shown_reply_symbol(position.symbol)), 1U)
            << "the position was not named, or named on every read";
    }
}

// A fractional quantity in a row the desk holds fails that row's read
// alone: the row keeps the lot it could believe, another row takes in its
// shares, and going live, which takes over every row, is refused.
TEST_P(AbsurdPositions, AFractionalPositionOfAFollowedRowFailsThatRowAlone) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    const std::string other = "MSFT";
    ASSERT_TRUE(desk.engine->add_to_monitor(other, "long"));
    desk.book->hold(desk.ticker, 10, 100);
    run_a_while(desk);
    ASSERT_EQ(desk.held(), 10);
    desk.book->hold(other, 5, 100);
    const std::size_t posts_before = posted_quantities(desk).size();

    const HttpReply fractional = positions_reply(desk.broker, {{desk.ticker, "0.5"}, {other, "5"}});
    desk.book->fail_next("positions", std::vector<HttpReply>(12, fractional));
    // The other row's shares, bought outside the desk, are the broker's word
    // once the reads have shown them past the lag bound.
    run_a_while(desk, kMostLaggingReads + 1);
    EXPECT_EQ(desk.held(), 10) << "the row took the fractional read";
    const std::optional<SymbolState> taken = desk.engine->symbol_row(other);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->qty, 5) << "the other row's read failed with it";
    const std::vector<std::int64_t> posted = posted_quantities(desk);
    for (std::size_t index = posts_before; index < posted.size(); ++index) {
        EXPECT_LE(posted[index], 5) << "an order for shares the desk could not read";
    }
    EXPECT_TRUE(desk.book->oversales().empty());

    desk.book->fail_next("positions", {fractional});
    ASSERT_TRUE(desk.engine->set_live(false, false));
    EXPECT_FALSE(desk.engine->set_live(true, false)) << "the desk went live on the reply";
    const std::string broker = fault_matrix::broker_name(desk.broker);
    EXPECT_TRUE(logged(desk, "Stay PAPER \u2014 " + broker + " positions failed: "));
    EXPECT_TRUE(logged(desk, broker + " positions reply holds \"" + desk.ticker));
    desk.book->clear_faults();
}

// A quote with no believable price (a crossed book without a trade, or
// nothing at all) leaves a held lot its stop: judged at the last believable
// mark or the cost, never left unprotected, and never sold at market.
TEST_P(AbsurdPositions, AQuoteWithNoBelievablePriceLeavesTheLotItsStop) {
    const std::vector<std::pair<double, double>> quotes = {{200, 100}, {0, 0}};
    for (const auto& [bid, ask] : quotes) {
        SCOPED_TRACE("bid " + std::to_string(bid) + " ask " + std::to_string(ask));
        MatrixDesk desk(GetParam());
        ASSERT_EQ(desk.start(), "");
        desk.book->hold(desk.ticker, 10, 100);
        for (int sync = 0; sync <= kMostLaggingReads; ++sync) static_cast<void>(desk.engine->sync().sync());
        ASSERT_EQ(desk.held(), 10);
        ASSERT_FALSE(working_order(desk, "sell", "stop").has_value());
        // The program opens again on the lot as the bot's, its stop set
        // but not yet resting at the broker, to a quote without a price.
        desk.engine.reset();
        ASSERT_TRUE(desk.change_stored_row([](SymbolState& lot) {
                            lot.manual_entry = false;
                            lot.exit_rule = "atr";
                            lot.stop_price = 98.5;
                            lot.target_price = 103;
                        }).ok());
        ASSERT_EQ(desk.open_desk(), "");
        quote_crossed(desk, bid, ask);
        static_cast<void>(desk.engine->broker_session().quotes({desk.ticker}));
        const std::size_t posts_before = posted_quantities(desk).size();
        desk.engine->passes().run(desk.ticker);
        run_a_while(desk, 2);

        const SymbolState after = *desk.row();
        EXPECT_EQ(after.qty, 10);
        EXPECT_FALSE(after.resting_stop_id.empty()) << "the lot has no stop at the broker";
        const std::optional<testing::BrokerBook::Listed> stop = working_order(desk, "sell", "stop");
        ASSERT_TRUE(stop.has_value()) << "no stop rests for the lot";
        EXPECT_DOUBLE_EQ(stop->stop, 98.5);
        EXPECT_GT(posted_quantities(desk).size(), posts_before);
        for (const RecordedRequest& post : desk.broker == Broker::tradier
                                               ? desk.tradier.requests()
                                               : desk.alpaca.paper().requests()) {
            EXPECT_EQ(post.body.find("market"), std::string::npos) << "a market order went out: " << post.body;
        }
        EXPECT_TRUE(desk.book->oversales().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(BothBrokers, AbsurdPositions, ::testing::Values(Broker::tradier, Broker::alpaca),
                         fault_matrix::broker_test_name);

// The desk's order an untrue reply is about.
enum class OrderKind { entry, add_on, exit, resting_stop };

const char* kind_name(OrderKind kind) {
    switch (kind) {
        case OrderKind::entry: return "Entry";
        case OrderKind::add_on: return "AddOn";
        case OrderKind::exit: return "Exit";
        case OrderKind::resting_stop: return "RestingStop";
    }
    return "?";
}

// An executed count no order can have, as the broker's wire text writes
// it; empty: one share more than the order's own quantity. With a status,
// the reply says that status; without, "filled" (an add-on's part
// "partially_filled").
struct UntrueCount {
    const char* name;
    const char* executed;
    const char* status = nullptr;
};

const UntrueCount kUntrueCounts[] = {
    {"AboveOrdered", ""}, {"Fractional", "0.5"}, {"Negative", "-3"}, {"Huge", "1e18"}, {"NotANumber", "NaN"},
    // Filled, and not one share of it executed.
    {"FilledWithNone", "0", "filled"},
};

using UntrueOrderCase = std::tuple<Broker, OrderKind, UntrueCount>;

class UntrueOrderReplies : public ::testing::TestWithParam<UntrueOrderCase> {};

// Every read of one of the desk's orders (by id and in the broker's list)
// tells of an executed count no order can have, "filled" (an add-on's part
// "partially_filled"), or "filled" with none executed, while the account
// itself trades nothing: no fill is booked, the row keeps its lot and
// follows the order, and the reply is named in the Log.
TEST_P(UntrueOrderReplies, BookNothingAndAreNamed) {
    const auto& [broker, kind, untrue] = GetParam();
    MatrixDesk desk(broker);
    ASSERT_EQ(desk.start(), "");
    if (kind != OrderKind::entry) {
        // The trader's own lot, bought on the desk and filled.
        desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, 10, desk.price + 0.01));
        desk.engine->tick_once();
        const std::optional<testing::BrokerBook::Listed> lot = working_order(desk, "buy", "limit");
        ASSERT_TRUE(lot.has_value());
        ASSERT_TRUE(desk.book->fill(lot->id, 10));
        run_a_while(desk, 2);
        ASSERT_EQ(desk.held(), 10);
    }
    std::string side = "buy";
    std::string type = "limit";
    switch (kind) {
        case OrderKind::entry:
            desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, 10, desk.price - 0.5));
            break;
        case OrderKind::add_on:
            desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, 5, desk.price - 0.5));
            break;
        case OrderKind::exit:
            side = "sell";
            desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_sell, 10, desk.price + 0.5));
            break;
        case OrderKind::resting_stop:
            side = "sell";
            type = "stop";
            desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::stop_loss, 10, desk.price - 1));
            break;
    }
    desk.engine->tick_once();
    const std::optional<testing::BrokerBook::Listed> order = working_order(desk, side, type);
    ASSERT_TRUE(order.has_value()) << "the order never reached the broker";
    const std::int32_t held = desk.held();
    const std::map<std::string, std::int32_t> journaled = testing::journaled_trades(desk.folder.data()).shares;
    const std::size_t settling = desk.engine->books().pending_settlements().size();

    const std::string executed = *untrue.executed != '\0' ? untrue.executed : std::to_string(order->remaining + 1);
    const char* said = kind == OrderKind::add_on ? "partially_filled" : "filled";
    desk.book->misreport(order->id, executed, untrue.status != nullptr ? untrue.status : said);
    run_a_while(desk);

    EXPECT_EQ(desk.held(), held) << "the row took the reply";
    const SymbolState row = *desk.row();
    EXPECT_TRUE(row.pending_order_id == order->id || row.resting_stop_id == order->id)
        << "the row let go of an order the broker still works";
    EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares, journaled) << "a fill was journaled";
    EXPECT_EQ(desk.engine->books().pending_settlements().size(), settling) << "a sale was set to settle";
    EXPECT_TRUE(desk.book->oversales().empty());
    EXPECT_TRUE(logged(desk, "reply holds order \"" + order->id + "\"")) << "the reply was never named in the Log";
}

INSTANTIATE_TEST_SUITE_P(
    BothBrokers, UntrueOrderReplies,
    ::testing::Combine(::testing::Values(Broker::tradier, Broker::alpaca),
                       ::testing::Values(OrderKind::entry, OrderKind::add_on, OrderKind::exit, OrderKind::resting_stop),
                       ::testing::ValuesIn(kUntrueCounts)),
    [](const ::testing::TestParamInfo<UntrueOrderCase>& info) {
        return std::string(fault_matrix::broker_name(std::get<0>(info.param))) + kind_name(std::get<1>(info.param)) +
               std::get<2>(info.param).name;
    });

// Shares the working sells at the broker would still sell.
std::int32_t selling(const MatrixDesk& desk) {
    std::int32_t shares = 0;
    for (const testing::BrokerBook::Listed& order : desk.book->working_orders()) {
        if (order.side == "sell") shares += order.remaining;
    }
    return shares;
}

std::int32_t journaled_buys(const MatrixDesk& desk) {
    return testing::journaled_trades(desk.folder.data()).shares["buy"];
}

// The trader's lot of `lot` shares bought at the ask and filled; `entry_id`
// is the buy's order.
void buy_a_lot(MatrixDesk& desk, std::int32_t lot, std::string& entry_id) {
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, lot, desk.price + 0.01));
    desk.engine->tick_once();
    const std::optional<testing::BrokerBook::Listed> entry = working_order(desk, "buy", "limit");
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE(desk.book->fill(entry->id, lot));
    run_a_while(desk, 2);
    ASSERT_EQ(desk.held(), lot);
    entry_id = entry->id;
}

class UntrueOrderLists : public ::testing::TestWithParam<Broker> {};

// The broker's list holds the day's ended orders on Tradier, and every
// read of the lot's filled entry tells of 1e18 shares executed from now on.
// A stop and a buy whose replies are lost are still settled by their client
// ids: the stop is followed at once, the buy is journaled once within one
// sync, and the desk's next pass grows the stop, whose reply is lost too,
// to the whole lot. The entry is named once.
TEST_P(UntrueOrderLists, AnUntrueEndedOrderKeepsNoLostReplyFromBeingSettled) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    std::string entry_id;
    ASSERT_NO_FATAL_FAILURE(buy_a_lot(desk, 6, entry_id));
    desk.book->misreport(entry_id, "1e18", "filled");
    run_a_while(desk, 2);
    ASSERT_EQ(desk.held(), 6);
    ASSERT_EQ(journaled_buys(desk), 6);

    // The trader's stop for the 6 reaches the broker; its reply is cut.
    desk.book->script_places({testing::BrokerBook::PlaceFault::book_and_cut});
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::stop_loss, 6, 99));
    desk.engine->tick_once();
    static_cast<void>(desk.engine->sync().sync());
    const std::optional<testing::BrokerBook::Listed> stop = working_order(desk, "sell", "stop");
    ASSERT_TRUE(stop.has_value()) << "the stop never reached the broker";
    EXPECT_EQ(stop->remaining, 6);
    SymbolState row = *desk.row();
    EXPECT_EQ(row.protective_client_id, "") << "the stop's outcome is still unknown";
    EXPECT_EQ(row.resting_stop_id, stop->id);
    EXPECT_EQ(row.resting_stop_qty, 6);

    // The trader buys 3 more; the broker books the buy, cuts the reply and
    // fills it; the stop that grows to the lot meets a cut reply too.
    desk.book->script_places(
        {testing::BrokerBook::PlaceFault::book_and_cut, testing::BrokerBook::PlaceFault::book_and_cut});
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, 3, desk.price + 0.01));
    desk.engine->tick_once();
    const std::optional<testing::BrokerBook::Listed> add_on = working_order(desk, "buy", "limit");
    ASSERT_TRUE(add_on.has_value()) << "the buy never reached the broker";
    ASSERT_TRUE(desk.book->fill(add_on->id, 3));
    ASSERT_EQ(desk.book->held(desk.ticker), 9);
    static_cast<void>(desk.engine->sync().sync());

    row = *desk.row();
    EXPECT_EQ(row.qty, 9);
    EXPECT_EQ(journaled_buys(desk), 9) << "the bought 3 were not journaled once";
    EXPECT_EQ(row.pending_order_id, "");

    // The desk's next pass grows the stop to the lot.
    desk.engine->tick_once();
    row = *desk.row();
    EXPECT_EQ(row.protective_client_id, "") << "the grown stop's outcome is still unknown";
    const std::optional<testing::BrokerBook::Listed> grown = working_order(desk, "sell", "stop");
    ASSERT_TRUE(grown.has_value()) << "no stop guards the lot";
    EXPECT_EQ(grown->remaining, 9);
    EXPECT_EQ(row.resting_stop_id, grown->id);
    EXPECT_EQ(selling(desk), 9);
    EXPECT_EQ(log_lines_with(desk, "reached the broker despite the failure"), 2U) << "a stop's reply was not lost";

    run_a_while(desk);
    EXPECT_EQ(desk.held(), 9);
    EXPECT_EQ(journaled_buys(desk), 9);
    EXPECT_EQ(selling(desk), 9);
    EXPECT_TRUE(desk.book->oversales().empty());
    // Tradier lists the ended entry among the day's orders and names it
    // once; Alpaca lists only the working ones.
    EXPECT_EQ(log_lines_with(desk, "orders reply holds order \"" + entry_id + "\""),
              desk.broker == Broker::tradier ? 1U : 0U)
        << "the ended order was not named, or named on every read";
    EXPECT_EQ(log_lines_with(desk, "holds order \"" + entry_id + "\""), desk.broker == Broker::tradier ? 1U : 0U);
}

// The lot's resting stop reads filled 15 of 10, a reply no order can give;
// the trader adds 3. The stop's resize cancels it, and the record the
// cancel reads back cannot be believed: the stop is no longer taken as
// resting, the Log says so, and one stop for the 13 shares guards the lot.
TEST_P(UntrueOrderLists, AStopWhoseRecordCannotBeBelievedIsReplacedForTheWholeLot) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    std::string entry_id;
    ASSERT_NO_FATAL_FAILURE(buy_a_lot(desk, 10, entry_id));
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::stop_loss, 10, 99));
    desk.engine->tick_once();
    const std::optional<testing::BrokerBook::Listed> stop = working_order(desk, "sell", "stop");
    ASSERT_TRUE(stop.has_value());
    ASSERT_EQ(desk.row()->resting_stop_id, stop->id);
    desk.book->misreport(stop->id, "15", "filled");
    run_a_while(desk, 2);
    ASSERT_EQ(desk.held(), 10);

    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, 3, desk.price + 0.01));
    desk.engine->tick_once();
    const std::optional<testing::BrokerBook::Listed> add_on = working_order(desk, "buy", "limit");
    ASSERT_TRUE(add_on.has_value());
    ASSERT_TRUE(desk.book->fill(add_on->id, 3));
    run_a_while(desk, 3);

    EXPECT_EQ(desk.held(), 13);
    EXPECT_EQ(desk.book->held(desk.ticker), 13);
    EXPECT_EQ(journaled_buys(desk), 13);
    const std::optional<testing::BrokerBook::Listed> guard = working_order(desk, "sell", "stop");
    ASSERT_TRUE(guard.has_value()) << "no stop works for the 13 shares";
    EXPECT_NE(guard->id, stop->id);
    EXPECT_EQ(guard->remaining, 13);
    EXPECT_DOUBLE_EQ(guard->stop, 99);
    EXPECT_EQ(selling(desk), 13) << "the stops sell more or less than the lot";
    const SymbolState row = *desk.row();
    EXPECT_EQ(row.resting_stop_id, guard->id);
    EXPECT_EQ(row.resting_stop_qty, 13);
    EXPECT_EQ(log_lines_with(desk, "Canceled GTC " + stop->id + " \u2014 its record cannot be believed"), 1U);

    // The fall sells the lot once, and no more.
    ASSERT_TRUE(desk.book->fill(guard->id, 13));
    run_a_while(desk, 3);
    EXPECT_EQ(desk.book->held(desk.ticker), 0);
    EXPECT_EQ(desk.held(), 0);
    EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["sell"], 13);
    EXPECT_TRUE(desk.book->oversales().empty());
}

INSTANTIATE_TEST_SUITE_P(BothBrokers, UntrueOrderLists, ::testing::Values(Broker::tradier, Broker::alpaca),
                         fault_matrix::broker_test_name);

}  // namespace
}  // namespace kestrune
