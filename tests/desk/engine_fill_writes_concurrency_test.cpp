#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/manual_limit_buy.h"
#include "desk/seeded_desk_folder.h"
#include "foundation/storage/data_folder.h"
#include "support/eventually.h"

namespace kestrune {
namespace {

using testing::DeskFolder;
using testing::eventually;
using testing::HttpReply;

// A second connection to the desk's state database that holds its write
// lock until let go: the desk's next row save waits on it, as on a slow or
// busy disk.
class HeldDatabase {
public:
    explicit HeldDatabase(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) == SQLITE_OK) {
            // The desk's waiting save takes a shared lock for a moment on each
            // retry; a COMMIT that meets one must wait it out, not fail and keep
            // its pending lock, which would shut the desk out for good.
            sqlite3_busy_timeout(db_, kCommitWaitMs);
            held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
        }
    }
    ~HeldDatabase() {
        let_go();
        sqlite3_close(db_);
    }
    HeldDatabase(const HeldDatabase&) = delete;
    HeldDatabase& operator=(const HeldDatabase&) = delete;
    bool held() const { return held_; }
    void let_go() {
        if (held_) sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
        held_ = false;
    }

private:
    static constexpr int kCommitWaitMs = 30'000;
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

// One tick of the desk on its own thread while the database is held: its
// first row save waits until `finish` lets the database go, and the tick is
// joined then (on every path, by the destructor too).
class TickOnHeldDatabase {
public:
    TickOnHeldDatabase(Engine& engine, const std::string& database_path) : database_(database_path) {
        if (!database_.held()) return;
        thread_ = std::jthread([this, &engine] {
            engine.tick_once();
            done_.store(true);
        });
    }
    ~TickOnHeldDatabase() { finish(); }
    TickOnHeldDatabase(const TickOnHeldDatabase&) = delete;
    TickOnHeldDatabase& operator=(const TickOnHeldDatabase&) = delete;

    bool held() const { return database_.held(); }
    bool done() const { return done_.load(); }
    void finish() {
        database_.let_go();
        if (thread_.joinable()) thread_.join();
    }

private:
    HeldDatabase database_;
    std::atomic<bool> done_{false};
    std::jthread thread_;
};

class FillWritesConcurrency : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    void SetUp() override {
        folder.wall.advance(2 * 86'400'000);  // a Tuesday, a business day
        ASSERT_NO_FATAL_FAILURE(start());
    }

    void start() {
        engine = make_engine(engine_options());
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
        ASSERT_FALSE(engine->live_trading());
        EXPECT_TRUE(engine->arm_orders().ok());
        ASSERT_EQ(engine->market().market_text(), "open");
    }

    // Caches the AAPL quote the next pass reads, as the quote poll would.
    void pass_quote(const std::string& bid, const std::string& ask) {
        const std::string body = R"({"quotes":{"quote":{"symbol":"AAPL","bid":)" + bid + R"(,"ask":)" + ask +
                                 R"(,"last":)" + ask + R"(,"type":"stock"}}})";
        tradier.reply("GET", "/markets/quotes", HttpReply::text(200, body));
        ASSERT_TRUE(engine->broker_session().quotes({"AAPL"}).ok());
    }


    // An AAPL quote of the stream, stamped now.
    Quote fresh_quote(double bid, double ask, double last) const {
        Quote quote;
        quote.symbol = "AAPL";
        quote.bid = bid;
        quote.ask = ask;
        quote.last = last;
        quote.updated_ms = folder.wall.now_ms();
        return quote;
    }

    // A trader's limit buy of the ticker on the desk, carried out at once;
    // the id of the order it left working ("" when it did not).
    std::string send_buy(const std::string& ticker, std::int32_t qty, double limit) {
        EXPECT_EQ(testing::manual_limit_buy(*engine, ticker, qty, limit), "");
        return engine->symbol_row(ticker).value_or(SymbolState{}).pending_order_id;
    }

    // The AAPL shares paper_book.json holds.
    std::int64_t saved_book_shares() const {
        const nlohmann::json book = DeskFolder::read_json(folder.data() + "paper_book.json");
        if (!book.is_object() || !book.contains("lots")) return -1;
        for (const nlohmann::json& lot : book["lots"]) {
            if (lot.value("symbol", "") == "AAPL") return lot.value("qty", std::int64_t{0});
        }
        return 0;
    }

    std::unique_ptr<Engine> engine;
};

// A pass books a paper fill whose row save waits on a held database: a
// quote that arrives meanwhile is taken at once, and the save goes through
// once the database is free.
TEST_F(FillWritesConcurrency, AQuoteIsTakenWhileAFillsRowSaveWaitsOnTheDisk) {
    ASSERT_TRUE(engine->add_to_monitor("AAPL", "long"));
    paper().update_quote("AAPL", 9.99, 10.00, 10.00);
    ASSERT_FALSE(send_buy("AAPL", 100, 9.50).empty());
    // The pass's quote reaches the resting limit.
    ASSERT_NO_FATAL_FAILURE(pass_quote("9.49", "9.50"));

    TickOnHeldDatabase pass(*engine, folder.data() + "kestrune_state.db");
    ASSERT_TRUE(pass.held());
    // The booking has reached its files; its row save, written after them,
    // waits on the database.
    const bool booked = eventually([&] {
        return !DeskFolder::read(folder.data() + "paper_fills.jsonl").empty() && engine->symbol_row("AAPL").value_or(SymbolState{}).qty == 100;
    });

    const Quote quote = fresh_quote(9.60, 9.62, 9.61);
    engine->market_feed().on_quote(quote);
    // Still waiting: no save has given up on the database, and the pass
    // has not returned.
    const int failed_saves = log_count("ENGINE", "State store:");
    const bool pass_still_waiting = !pass.done();
    const double mark = engine->symbol_row("AAPL").value_or(SymbolState{}).last_price;

    pass.finish();
    ASSERT_TRUE(booked);
    EXPECT_EQ(failed_saves, 0);
    EXPECT_TRUE(pass_still_waiting);
    EXPECT_DOUBLE_EQ(mark, 9.61);
    EXPECT_EQ(log_count("ENGINE", "State store:"), 0);
    const std::optional<SymbolState> after = engine->symbol_row("AAPL");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->qty, 100);
}

// The sync books a buy whose own mark fires the row's paper stop with
// Engine::mutex held. The paper book's files of that stop wait with the
// sync's other writes, behind a row save the held database stalls: a quote
// arriving meanwhile is taken at once, and paper_book.json takes the stop
// once the writes go on.
TEST_F(FillWritesConcurrency, AQuoteIsTakenWhileTheBookOfAStopABookingsMarkFiredWaits) {
    // AAPL: a trader's 100 held at 10.00 with the book's first order, a
    // paper stop at 9.50, resting for the row, as a desk that ran before
    // leaves them; AAA on the watchlist.
    SymbolState flat;
    flat.symbol = "AAA";
    SymbolState held;
    held.symbol = "AAPL";
    held.set_position(100, 10.00);
    held.manual_entry = true;
    held.resting_stop_id = "S1";
    held.resting_stop_price = 9.50;
    held.resting_stop_qty = 100;
    engine.reset();
    ASSERT_TRUE(testing::seed_desk_folder(folder.data(), folder.wall, {flat, held}).ok());
    ASSERT_NO_FATAL_FAILURE(start());
    // The test's own calls write the desk's files, as the desk's would.
    const ScopedDataFolder in_folder(engine->folder());
    paper().update_quote("AAPL", 9.99, 10.00, 10.00);
    const Result<std::string> stop_id = rest_sell_stop("AAPL", 100, 9.50);
    ASSERT_TRUE(stop_id.ok()) << stop_id.error();
    ASSERT_EQ(stop_id.value(), held.resting_stop_id);
    // AAA: a resting buy the quote filled, booked first by the sync; its
    // row save is the write that waits. AAPL: a resting buy at 9.45.
    paper().update_quote("AAA", 19.99, 20.00, 20.00);
    ASSERT_FALSE(send_buy("AAA", 10, 19.50).empty());
    ASSERT_FALSE(send_buy("AAPL", 10, 9.45).empty());
    // The quotes reach both buys; no mark crosses the stop yet.
    ASSERT_EQ(paper().update_quote("AAA", 19.49, 19.50, 19.50).size(), 1U);
    ASSERT_EQ(paper().update_quote("AAPL", 9.44, 9.45, 9.60).size(), 1U);
    ASSERT_EQ(paper().position_qty("AAPL"), 110);
    ASSERT_EQ(saved_book_shares(), 110);

    TickOnHeldDatabase pass(*engine, folder.data() + "kestrune_state.db");
    ASSERT_TRUE(pass.held());
    // The sync has booked both rows and let go of the desk; its writes wait
    // on AAA's row save.
    const bool booked = eventually([&] {
        return engine->symbol_row("AAA").value_or(SymbolState{}).qty == 10 &&
               engine->symbol_row("AAPL").value_or(SymbolState{}).qty == 10;
    });
    const std::int64_t shares_while_waiting = saved_book_shares();
    const std::int64_t held_in_memory = paper().position_qty("AAPL");

    const Quote quote = fresh_quote(9.60, 9.62, 9.61);
    std::atomic<bool> quote_taken{false};
    std::jthread feed([&] {
        engine->market_feed().on_quote(quote);
        quote_taken.store(true);
    });
    const bool taken = eventually([&] { return quote_taken.load(); });
    const bool pass_still_waiting = !pass.done();
    const double mark = engine->symbol_row("AAPL").value_or(SymbolState{}).last_price;

    pass.finish();
    feed.join();
    ASSERT_TRUE(booked);
    EXPECT_EQ(held_in_memory, 10) << "the stop fired in the book";
    EXPECT_EQ(shares_while_waiting, 110) << "paper_book.json waits with the desk's writes";
    EXPECT_TRUE(taken);
    EXPECT_TRUE(pass_still_waiting);
    EXPECT_EQ(log_count("ENGINE", "State store:"), 0);
    EXPECT_EQ(saved_book_shares(), 10);
    EXPECT_NE(DeskFolder::read(folder.data() + "paper_blotter.jsonl").find("paper GTC stop"), std::string::npos);
    EXPECT_DOUBLE_EQ(mark, 9.61);
    EXPECT_TRUE(engine->symbol_row("AAPL").value_or(SymbolState{}).resting_stop_id.empty());
}

}  // namespace
}  // namespace kestrune
