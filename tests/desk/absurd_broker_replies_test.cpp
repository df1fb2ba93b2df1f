// Broker replies that cannot be true, on a live desk that holds a lot on
// either fake broker: the desk never orders more shares than the account
// holds, names the reply in its Log, and keeps the last state it could
// believe.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/fault_matrix_harness.h"
#include "foundation/log.h"
#include "foundation/time/time_text.h"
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

bool logged(const MatrixDesk& desk, const std::string& text) {
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.folder == desk.folder.data() && entry.text.find(text) != std::string::npos) return true;
    }
    return false;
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
        {"a symbol that is no ticker", {{"T", "10"}, {"../../x", "3"}}},
    };
    for (const AbsurdCase& absurd : cases) {
        SCOPED_TRACE(absurd.what);
        MatrixDesk desk(GetParam());
        ASSERT_EQ(desk.start(), "");
        desk.book->hold(desk.ticker, 10, 100);
        for (int sync = 0; sync < 3; ++sync) static_cast<void>(desk.engine->sync().sync());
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
    for (int sync = 0; sync < 3; ++sync) static_cast<void>(desk.engine->sync().sync());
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

INSTANTIATE_TEST_SUITE_P(BothBrokers, AbsurdPositions, ::testing::Values(Broker::tradier, Broker::alpaca),
                         [](const ::testing::TestParamInfo<Broker>& info) {
                             return std::string(fault_matrix::broker_name(info.param));
                         });

}  // namespace
}  // namespace kestrune
