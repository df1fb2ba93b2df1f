// A live desk taking in a broker account of many one-share positions: the
// positions become rows at once and their 1-minute history joins the
// history queue, a few tickers a pass, as any watched row's does; the pass
// over the new rows never asks the broker for one history per position
// before it goes on.
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/engine_commands_fixture.h"
#include "desk/pass_bars.h"
#include "desk/tradier_book.h"
#include "support/query_text.h"

namespace kestrune {
namespace {

constexpr int kPositions = 120;

class PositionIntake : public ::testing::Test, public testing::ConnectedDeskFixture {
protected:
    PositionIntake() : book(tradier) {
        // The broker's market clock reads the desk's own time, the market open.
        folder.wall.set(testing::kPassMondayMorningMs);
        tradier.reply("GET", "/markets/clock", testing::clock_reply("open"));
        for (int index = 0; index < kPositions; ++index) {
            const std::string symbol = "H" + std::to_string(index);
            held.insert(symbol);
            book.hold(symbol, 1, 100);
        }
    }

    // How many 1-minute history (time and sales) requests named a held
    // position.
    std::size_t held_history_requests() const {
        std::size_t count = 0;
        for (const testing::RecordedRequest& request : tradier.requests_to("/markets/timesales")) {
            if (held.contains(testing::query_value(request.query, "symbol"))) ++count;
        }
        return count;
    }

    std::set<std::string> held;
    testing::TradierBook book;
};

TEST_F(PositionIntake, ThePassOverTheNewRowsWaitsOnNoHistoryRequestPerPosition) {
    const std::unique_ptr<Engine> engine = make_engine(engine_options());
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_EQ(engine->market().market_text(), "open");
    ASSERT_TRUE(engine->set_live(true, false));
    for (const std::string& symbol : held) {
        const std::optional<SymbolState> row = engine->symbol_row(symbol);
        ASSERT_TRUE(row.has_value()) << symbol << " was not taken in";
        ASSERT_EQ(row->qty, 1) << symbol;
    }
    EXPECT_GE(engine->market_feed().history_queue_size(), held.size())
        << "the positions taken in did not join the history queue";

    // The first pass over every row, then one more: each drains the queue's
    // few tickers, and no row's pass asks for its own history meanwhile.
    engine->tick_once();
    EXPECT_LE(held_history_requests(), MarketFeed::kHistoryPerPass);
    const std::size_t queued = engine->market_feed().history_queue_size();
    engine->tick_once();
    EXPECT_LE(held_history_requests(), 2 * MarketFeed::kHistoryPerPass);
    EXPECT_EQ(engine->market_feed().history_queue_size(), queued - MarketFeed::kHistoryPerPass);
    for (const std::string& symbol : held) {
        const std::optional<SymbolState> row = engine->symbol_row(symbol);
        ASSERT_TRUE(row.has_value()) << symbol;
        EXPECT_EQ(row->qty, 1) << symbol;
    }
}

}  // namespace
}  // namespace kestrune
