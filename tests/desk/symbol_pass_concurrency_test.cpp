/*
 * Runs a connected desk's passes on the test's thread while a second thread reads its state and a
 * third feeds it quotes. Canned broker replies and a seeded folder come first, then the engine is
 * made and connected. Once both helper threads have ended, each row must show that a pass scored
 * it.
 */
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/engine_commands_fixture.h"
#include "desk/seeded_desk_folder.h"

namespace kestrune {
namespace {

using testing::HttpReply;

constexpr std::int64_t kMondayMorningMs = 1'750'084'200'000;  // 2025-06-16 10:30 Eastern
constexpr int kTickers = 4;

class SymbolPassConcurrency : public ::testing::Test, protected testing::ConnectedDeskFixture {};

// The worker's passes score the rows while the interface reads rows, views,
// blocked entries and gate counts and the stream feeds quotes: the lock order
// (checked in debug builds) holds on every path and every pass writes its
// row back whole.
TEST_F(SymbolPassConcurrency, PassesRunBesideReadersAndTheStream) {
    folder.wall.set(kMondayMorningMs);
    tradier.reply("GET", "/markets/clock",
                  HttpReply::text(200, R"({"clock":{"date":"2025-06-16","state":"open","timestamp":1750084200}})"));
    tradier.reply("GET", "/markets/timesales", HttpReply::text(200, R"({"series":null})"));
    std::string days;
    // Dates count 28 days to a month, so each is valid even in February and the month stays one
    // digit: i = 0 gives 2025-01-01, i = 119 gives 2025-05-08. Closes cycle from 50 to 58.
    for (int i = 0; i < 120; ++i) {
        if (!days.empty()) days += ",";
        const int month = 1 + i / 28;
        const int day = 1 + i % 28;
        const double close = 50 + (i % 17) * 0.5;
        days += R"({"date":"2025-0)" + std::to_string(month) + "-" + (day < 10 ? "0" : "") + std::to_string(day) +
                R"(","open":)" + std::to_string(close - 0.2) + R"(,"high":)" + std::to_string(close + 1) +
                R"(,"low":)" + std::to_string(close - 1) + R"(,"close":)" + std::to_string(close) +
                R"(,"volume":1000000})";
    }
    tradier.reply("GET", "/markets/history", HttpReply::text(200, R"({"history":{"day":[)" + days + "]}}"));
    std::vector<std::string> tickers;
    std::vector<SymbolState> rows;
    for (int t = 0; t < kTickers; ++t) {
        SymbolState row;
        row.symbol = "P" + std::to_string(t);
        tickers.push_back(row.symbol);
        rows.push_back(row);
    }
    // The rows a desk that watched the tickers before left.
    ASSERT_TRUE(testing::seed_desk_folder(folder.data(), folder.wall, rows).ok());
    auto engine = make_engine(engine_options());
    ASSERT_TRUE(engine->connect().ok());

    // Declared outside the block so that it outlives both threads, which poll it by reference.
    std::atomic<bool> done{false};
    {
        std::jthread reader([&] {
            while (!done.load()) {
                for (const std::string& ticker : tickers) (void)engine->symbol_row(ticker);
                (void)engine->positions();
                (void)engine->passes().open_blocked_ghosts();
                (void)engine->settings().gate_counts();
                (void)engine->settings().views();
            }
        });
        std::jthread stream([&] {
            int i = 0;
            while (!done.load()) {
                Quote quote;
                // The quotes go round the tickers: i = 7 is P3 at 50.07, bid 50.06, ask 50.08.
                // Their time stays current because the test never moves the wall clock, only the
                // steady one.
                quote.symbol = tickers[static_cast<std::size_t>(i % kTickers)];
                quote.last = 50 + (i % 10) * 0.01;
                quote.bid = quote.last - 0.01;
                quote.ask = quote.last + 0.01;
                quote.last_size = 10;
                quote.source = "trade";
                quote.updated_ms = kMondayMorningMs;
                engine->market_feed().on_quote(quote);
                ++i;
            }
        });
        for (int pass = 0; pass < 3; ++pass) {
            engine->tick_once();
            folder.steady.advance(60'000);
        }
        // Must come before the block closes: the jthread destructors join there, and the loops
        // watch this flag, not the stop token.
        done.store(true);
    }
    for (const std::string& ticker : tickers) {
        const std::optional<SymbolState> row = engine->symbol_row(ticker);
        ASSERT_TRUE(row.has_value());
        // The seeded rows set only a symbol, so a reason here comes from a pass. The assertion
        // also guards front(), which is undefined on an empty vector.
        ASSERT_FALSE(row->reasons.empty()) << ticker;
        EXPECT_EQ(row->reasons.front(), "Active book: swing_long") << ticker;
    }
}

}  // namespace
}  // namespace kestrune
