/*
 * Tests how tickers are added to, moved between and removed from the Long and Short Monitors of a
 * connected paper desk, and how the Scout side is chosen. One edit has to reach several places
 * together: the desk's watchlist, the symbol row, the broker stream and the saved settings. The
 * tests make an edit through the Engine, then compare those places and the message left for the
 * user. A ticker with a working order must withstand both removal and a move.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/manual_limit_buy.h"

namespace kestrune {
namespace {

using Names = std::vector<std::string>;

// A connected paper desk on the fake Tradier account whose watchlist is the
// default ["SPY"]; its worker is driven by the test.
class EngineMonitors : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    void SetUp() override {
        engine = make_engine(engine_options());
        ASSERT_TRUE(engine->connect().ok());
        // The expected lists below all build on this starting list, so a changed default stops the
        // test here.
        ASSERT_EQ(engine->settings().desk().watchlist, Names{"SPY"});
    }

    // Reads the file on disk and not the desk's memory, so it shows what a restart would find. A
    // missing list comes back empty and fails the comparison without throwing.
    Names saved_watchlist() const {
        const nlohmann::json saved = testing::DeskFolder::read_json(folder.data() + "settings.json");
        if (!saved.is_object() || !saved.contains("watchlist")) return {};
        return saved["watchlist"].get<Names>();
    }

    Names streamed() { return engine->broker_session().tradier().stream_symbols(); }

    // As a member of the derived class it is destroyed before the ConnectedDeskFixture base, whose
    // folder and broker it uses.
    std::unique_ptr<Engine> engine;
};

TEST_F(EngineMonitors, AddingATickerUpdatesTheRowsTheStreamTheHistoryQueueAndTheSavedWatchlist) {
    const std::size_t queued_before = engine->market_feed().history_queue_size();
    // Blanks and lower case are normalised before the ticker is stored, so each check below looks
    // for AAPL.
    EXPECT_TRUE(engine->add_to_monitor("  aapl ", "long"));

    // Despite its name, watchlist_save_error() also carries the success message of the last edit.
    EXPECT_EQ(engine->watchlist_save_error(), "Added AAPL to Long Monitor.");
    EXPECT_EQ(engine->settings().desk().watchlist, (Names{"SPY", "AAPL"}));
    const std::optional<SymbolState> row = engine->symbol_row("AAPL");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->tape_side, "long");
    EXPECT_EQ(streamed(), (Names{"SPY", "AAPL"}));
    // Compared with the count taken before the edit, since the queue need not be empty after
    // connecting.
    EXPECT_GT(engine->market_feed().history_queue_size(), queued_before);
    EXPECT_EQ(saved_watchlist(), (Names{"SPY", "AAPL"}));
    // The books' effective records follow the desk's watchlist.
    EXPECT_EQ(engine->settings().book(BookKind::day_long).watchlist, (Names{"SPY", "AAPL"}));
}

TEST_F(EngineMonitors, AddingToTheShortMonitorAndMovingBack) {
    ASSERT_TRUE(engine->add_to_monitor("TSLA", "short"));
    EXPECT_EQ(engine->watchlist_save_error(), "Added TSLA to Short Monitor.");
    EXPECT_EQ(engine->symbol_row("TSLA")->tape_side, "short");

    // Both Monitors share one watchlist and the row's tape_side tells them apart. Adding a listed
    // ticker to the other side therefore changes the row and adds no second entry.
    ASSERT_TRUE(engine->add_to_monitor("tsla", "long"));
    EXPECT_EQ(engine->watchlist_save_error(), "Moved TSLA to Long Monitor.");
    EXPECT_EQ(engine->symbol_row("TSLA")->tape_side, "long");
    EXPECT_EQ(engine->settings().desk().watchlist, (Names{"SPY", "TSLA"}));
}

TEST_F(EngineMonitors, ABlankTickerIsRefusedWithAHint) {
    EXPECT_FALSE(engine->add_to_monitor("   ", "long"));
    EXPECT_EQ(engine->watchlist_save_error(), "Type a ticker, then Add.");
    EXPECT_EQ(engine->settings().desk().watchlist, Names{"SPY"});
}

TEST_F(EngineMonitors, RemovingATickerDropsItsRowStreamAndSavedEntry) {
    ASSERT_TRUE(engine->add_to_monitor("AAPL", "long"));
    engine->remove_from_monitor("aapl");

    EXPECT_EQ(engine->watchlist_save_error(), "Removed AAPL from Monitor.");
    EXPECT_EQ(engine->settings().desk().watchlist, Names{"SPY"});
    EXPECT_FALSE(engine->symbol_row("AAPL").has_value());
    EXPECT_EQ(streamed(), Names{"SPY"});
    EXPECT_EQ(saved_watchlist(), Names{"SPY"});
}

TEST_F(EngineMonitors, ASymbolWithAWorkingOrderStaysListed) {
    ASSERT_TRUE(engine->add_to_monitor("AAPL", "long"));
    // A buy under the market rests in the paper book: the row's order works.
    folder.wall.advance(2 * 86'400'000);  // a Tuesday, a business day
    EXPECT_TRUE(engine->arm_orders().ok());
    // The ask is 188.00, so a buy limited to 187.50 cannot fill at once and stays working.
    paper().update_quote("AAPL", 187.90, 188.00, 187.95);
    ASSERT_EQ(testing::manual_limit_buy(*engine, "AAPL", 10, 187.50), "");
    const SymbolState row = *engine->symbol_row("AAPL");
    // Without a working order the removal below would succeed, and the test would prove nothing.
    ASSERT_TRUE(row.working);
    ASSERT_FALSE(row.pending_order_id.empty());

    engine->remove_from_monitor("AAPL");
    EXPECT_EQ(engine->watchlist_save_error(),
              "AAPL stays on Monitor \u2014 open lot, working order, or overnight buy cap.");
    EXPECT_EQ(engine->settings().desk().watchlist, (Names{"SPY", "AAPL"}));
    ASSERT_TRUE(engine->symbol_row("AAPL").has_value());
    // The same order id shows that the refused removal neither cancelled nor replaced the order.
    EXPECT_EQ(engine->symbol_row("AAPL")->pending_order_id, row.pending_order_id);

    // Nor is it moved to the other Monitor.
    EXPECT_TRUE(engine->add_to_monitor("AAPL", "short"));
    EXPECT_EQ(engine->watchlist_save_error(),
              "AAPL stays on Long Monitor \u2014 open lot, working order, or overnight cap.");
    EXPECT_EQ(engine->symbol_row("AAPL")->tape_side, "long");
}

TEST_F(EngineMonitors, TheScoutSideIsLongWithoutAMarginAccount) {
    engine->set_scout_side("short");
    // The request for shorts is not rejected: it is stored as long, and the status text names the
    // side in force.
    EXPECT_EQ(engine->settings().desk().scout_side, "long");
    EXPECT_EQ(engine->scout_status(), "Scout set to Longs \u2014 Run Scout, then Apply to fill Long Monitor.");

    // With a margin account set, the requested side is stored as given.
    engine->settings().set_margin_account(true);
    engine->set_scout_side("both");
    EXPECT_EQ(engine->settings().desk().scout_side, "both");
    EXPECT_EQ(engine->scout_status(),
              "Scout set to Both \u2014 Run Scout, then Apply sends longs and shorts to the matching Monitor.");
}

TEST_F(EngineMonitors, ApplyWithoutAScoutPassSaysSoAndKeepsTheList) {
    engine->apply_scout_picks(false);
    // The same text goes to the Scout status and to the Monitor message, so both have to be
    // checked.
    EXPECT_EQ(engine->scout_status(), "Run Scout first \u2014 nothing to apply.");
    EXPECT_EQ(engine->watchlist_save_error(), "Run Scout first \u2014 nothing to apply.");
    EXPECT_EQ(engine->settings().desk().watchlist, Names{"SPY"});
}

}  // namespace
}  // namespace kestrune
