/*
 * Builds engines on prepared data folders and checks what construction and teardown do to threads,
 * files, settings and symbol rows. Where a test needs earlier state, it writes the files before
 * make_engine(), because the engine has already taken them in when that call returns. Results are
 * then read through the engine's accessors or straight from the files. Destroying an engine, by
 * scope or by reset(), is a tested step too: it frees the folder and saves settings still unsaved.
 * The last test uses a connected desk whose state database cannot be opened.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "desk/engine_commands_fixture.h"
#include "journal/state_store.h"

namespace kestrune {
namespace {

using testing::DeskFolder;

// Linux shows one entry per thread of the process under /proc/self/task, so counting the entries
// counts the threads. On a system without that path the iterator's constructor throws, which fails
// the test.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST(EngineLifecycle, ConstructionAndTeardownStartNoThreadAndLeaveEveryFileWhole) {
    DeskFolder folder;
    folder.write_json(folder.data() + "settings.json",
                      {{"watchlist", {"SPY", "AAPL"}}, {"tradier_token", "secret-token-value"}});
    // Taken before the engine exists, so threads the test process already had cancel out and only
    // the engine's own would change the number.
    const std::size_t threads_before = thread_count();
    {
        auto engine = folder.make_engine();
        EXPECT_EQ(thread_count(), threads_before);
        EXPECT_FALSE(engine->is_connected());
        EXPECT_FALSE(engine->is_running());
        EXPECT_FALSE(engine->is_armed());
        EXPECT_EQ(engine->folder(), folder.data());
        // The engine is neither connected nor running, yet one tick must be possible on the
        // calling thread; the count after it shows that no thread was left behind.
        engine->tick_once();
        EXPECT_EQ(thread_count(), threads_before);
    }
    EXPECT_EQ(thread_count(), threads_before);
    // The engine is already destroyed here, so the writes of its teardown are covered as well. A
    // name with ".tmp" would be a staging file that never became its target, and a discarded parse
    // result means a .json file that does not hold whole JSON.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.data())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        if (entry.path().extension() == ".json") {
            EXPECT_FALSE(DeskFolder::read_json(entry.path().string()).is_discarded()) << name;
        }
    }
    // The token was in the file, so the desk saved it back without it.
    const std::string saved = DeskFolder::read(folder.data() + "settings.json");
    EXPECT_EQ(saved.find("secret-token-value"), std::string::npos);
}

// One desk per data folder, also two Engines of one process; the one that
// holds the folder clears the staging files killed writes left behind.
TEST(EngineLifecycle, AnEngineTakesItsFolderAndClearsWhatKilledWritesLeft) {
    DeskFolder folder;
    folder.write_json(folder.data() + "settings.json", {{"watchlist", {"SPY"}}, {"tradier_token", "t"}});
    const std::string staged = folder.data() + "paper_book.json.tmp-a1b2c3";
    // The text lacks its closing brace, as a write killed midway would leave it. It has to be in
    // place before the first engine is built, since the file is expected gone as soon as
    // make_engine() returns.
    DeskFolder::write(staged, "{\"cash\": 1");
    auto first = folder.make_engine();
    EXPECT_FALSE(std::filesystem::exists(staged));
    // Read after the first engine is built, because construction itself rewrites the file to drop
    // the token. An earlier copy would differ for that reason and not because of the second desk.
    const std::string settings_before = DeskFolder::read(folder.data() + "settings.json");
    {
        // Building a second engine on a held folder does not fail; the refusal comes from
        // connect() as an error result.
        auto second = folder.make_engine();
        const Result<std::string> connected = second->connect();
        ASSERT_FALSE(connected.ok());
        EXPECT_NE(connected.error().find("in use by another desk"), std::string::npos) << connected.error();
    }
    // The second desk wrote nothing into the first one's folder.
    EXPECT_EQ(DeskFolder::read(folder.data() + "settings.json"), settings_before);
    // The second engine ended with its scope, so this releases the last one that could hold the
    // folder. Without it the third would meet the same refusal.
    first.reset();
    // Free again once the first desk is gone.
    auto third = folder.make_engine();
    const Result<std::string> again = third->connect();
    // Connecting may still fail for a reason unrelated to the folder, so both outcomes are
    // accepted and only the in-use message is ruled out.
    if (!again.ok()) {
        EXPECT_EQ(again.error().find("in use by another desk"), std::string::npos);
    }
    third->stop();
}

TEST(EngineLifecycle, LiveTradingAndAccountModesStartOffAndModesAreSavedOffAtOnce) {
    DeskFolder folder;
    folder.write_json(folder.data() + "settings.json",
                      {{"live_trading", true}, {"margin_account", true}, {"cash_account", true}});
    auto engine = folder.make_engine();
    EXPECT_FALSE(engine->live_trading());
    EXPECT_FALSE(engine->settings().views()->desk.margin_account);
    EXPECT_FALSE(engine->settings().views()->desk.cash_account);
    EXPECT_FALSE(engine->settings().views()->desk.day_trading_account);
    // The engine is still alive at this point, so the modes must have been saved during
    // construction and not by teardown.
    const nlohmann::json saved = DeskFolder::read_json(folder.data() + "settings.json");
    ASSERT_TRUE(saved.is_object());
    // The fallback is true, so a key missing from the file fails the check just as a saved true
    // would.
    EXPECT_EQ(saved.value("margin_account", true), false);
    EXPECT_EQ(saved.value("cash_account", true), false);
}

TEST(EngineLifecycle, WatchlistRowsComeBackWithTheirStopsButWithoutAPosition) {
    DeskFolder folder;
    folder.write_json(folder.data() + "settings.json", {{"watchlist", {"MSFT"}}});
    {
        // The inner scope closes the store before the engine opens the same database file.
        StateStore store;
        ASSERT_TRUE(store.open(folder.data() + "kestrune_state.db").ok());
        store.set_trading_live(false);
        SymbolState row;
        row.symbol = "MSFT";
        row.qty = 10;
        row.holding = true;
        row.avg_price = 400;
        row.stop_price = 390;
        row.target_price = 420;
        ASSERT_TRUE(store.save_symbol(row).ok());
        SymbolState other;
        other.symbol = "TSLA";
        // TSLA is stored but not on the watchlist, which names MSFT alone, so its row must not
        // come back.
        other.stop_price = 100;
        ASSERT_TRUE(store.save_symbol(other).ok());
    }
    auto engine = folder.make_engine();
    const auto row = engine->symbol_row("MSFT");
    ASSERT_TRUE(row.has_value());
    // The stored row said 10 shares at 400, but the folder has no paper_book.json to back them.
    // The quantity therefore reads 0, while the stop of 390 and the target of 420 survive.
    EXPECT_EQ(row->qty, 0);
    EXPECT_FALSE(row->holding);
    EXPECT_DOUBLE_EQ(row->stop_price, 390);
    EXPECT_DOUBLE_EQ(row->target_price, 420);
    EXPECT_FALSE(engine->symbol_row("TSLA").has_value());
}

TEST(EngineLifecycle, TeardownSavesWhatWasAppliedWithoutSaving) {
    DeskFolder folder;
    auto engine = folder.make_engine();
    SettingsRecord desk = engine->settings().desk();
    desk.max_position_pct = 6;
    // With false the change stays in memory: the check below finds no settings file until the
    // engine is destroyed.
    engine->settings().apply_desk(desk, false);
    EXPECT_FALSE(std::filesystem::exists(folder.data() + "settings.json"));
    engine.reset();
    EXPECT_DOUBLE_EQ(DeskFolder::read_json(folder.data() + "settings.json").value("max_position_pct", 0.0), 6);
}

TEST(EngineLifecycle, AccessorsCopyAndTheConnectionChangesThroughOneSetter) {
    DeskFolder folder;
    auto engine = folder.make_engine();
    BrokerConnection connection;
    connection.broker = "alpaca";
    connection.alpaca_key = "key-id";
    connection.alpaca_secret = "key-secret";
    connection.alpaca_paper = false;
    engine->settings().set_connection(connection);
    const BrokerConnection read = engine->settings().connection();
    EXPECT_EQ(read.broker, "alpaca");
    EXPECT_EQ(read.alpaca_key, "key-id");
    EXPECT_FALSE(read.alpaca_paper);
    // Desk-wide fields reach every book copy and the shared views.
    EXPECT_EQ(engine->settings().book(BookKind::day_short).alpaca_key, "key-id");
    EXPECT_EQ(engine->settings().views()->book(BookKind::day_long).settings.alpaca_key, "key-id");
    // A value outside the four books reads swing_long.
    EXPECT_EQ(engine->settings().book(static_cast<BookKind>(7)), engine->settings().book(BookKind::swing_long));
    // An enum class can hold a number that has no enumerator, so the lookup must give an answer
    // for one.
    EXPECT_EQ(engine->settings().views()->book(static_cast<BookKind>(-1)).kind, BookKind::swing_long);
}

TEST(EngineLifecycle, ARestartedPaperDeskHoldsItsPaperPositionsFromTheStart) {
    DeskFolder folder;
    folder.write_json(folder.data() + "settings.json", {{"watchlist", {"SPY"}}});
    // Lots carry their direction in the sign of qty. TSLA's -3 has to come back as qty 3 with side
    // 2, and AAPL's 5 as qty 5 with side 1.
    folder.write_json(folder.data() + "paper_book.json",
                      {{"cash", 20000.0},
                       {"next_id", 5},
                       {"lots", {{{"symbol", "AAPL"}, {"qty", 5}, {"avg", 100.0}},
                                 {{"symbol", "TSLA"}, {"qty", -3}, {"avg", 200.0}}}}});
    auto engine = folder.make_engine();
    const std::optional<SymbolState> held_long = engine->symbol_row("AAPL");
    ASSERT_TRUE(held_long.has_value());
    EXPECT_TRUE(held_long->holding);
    EXPECT_EQ(held_long->qty, 5);
    EXPECT_EQ(held_long->side, 1);
    const std::optional<SymbolState> held_short = engine->symbol_row("TSLA");
    ASSERT_TRUE(held_short.has_value());
    EXPECT_EQ(held_short->qty, 3);
    EXPECT_EQ(held_short->side, 2);
    EXPECT_DOUBLE_EQ(held_short->avg_price, 200.0);
    // SPY was the only watched symbol; the held ones are appended in the order of the lots, and
    // the book's list must match the desk's.
    EXPECT_EQ(engine->settings().desk().watchlist, (std::vector<std::string>{"SPY", "AAPL", "TSLA"}));
    EXPECT_EQ(engine->settings().book(BookKind::day_long).watchlist, engine->settings().desk().watchlist);
}

// Each live order and stop is stored before it goes out: on a desk whose
// state store did not open, every one of them would be refused all
// session, an emergency exit's too. Going live and arming the live route
// are refused instead, saying why; the paper book stores nothing ahead of
// its orders and arms.
TEST(EngineLifecycle, AStateStoreThatDidNotOpenKeepsTheDeskOffTheLiveRouteAndUnarmedOnIt) {
    // Each broker gets a fresh fixture, so folders and log counts do not mix. A failed ASSERT
    // leaves the whole test, so a failure on Tradier skips the Alpaca round.
    for (const bool alpaca : {false, true}) {
        SCOPED_TRACE(alpaca ? "Alpaca" : "Tradier");
        testing::ConnectedDeskFixture desk;
        const std::string database = desk.folder.data() + "kestrune_state.db";
        // A directory under the database's name makes the open fail, and it must exist before the
        // engine is built. It is also where "Is a directory" in the expected text comes from.
        std::filesystem::create_directory(database);
        auto engine = desk.make_engine(desk.engine_options());
        if (alpaca) testing::ConnectedDeskFixture::use_alpaca(*engine);
        ASSERT_TRUE(engine->connect().ok());
        const std::string why = "the state store did not open (cannot open " + database +
                                ": Is a directory): live orders and stops are stored there before they are sent. "
                                "Restart the desk once kestrune_state.db can be opened";

        const Result<std::string> live = engine->set_live(true, false);
        ASSERT_FALSE(live.ok());
        EXPECT_EQ(live.error(), "Stay PAPER \u2014 " + why);
        EXPECT_FALSE(engine->live_trading());
        EXPECT_EQ(desk.log_count("ENGINE", "Stay PAPER \u2014 " + why), 1);
        // The refusal left the desk on paper, where arming still works. This also gives the
        // hand-over below an armed desk to disarm.
        EXPECT_TRUE(engine->arm_orders().ok());
        EXPECT_TRUE(engine->is_armed());

        // A desk handed over on the live route resumes connected, unarmed,
        // with the refusal for the trader's status line.
        const nlohmann::json shared = nlohmann::json::parse(engine->export_desk_state());
        // The import can put the desk on the live route although set_live() refused it, so the
        // block on arming has to hold by itself.
        ASSERT_TRUE(engine->import_desk_state(shared["settings"].dump(), "", true));
        ASSERT_TRUE(engine->live_trading());
        EXPECT_EQ(engine->resume_armed(true), "Orders not armed \u2014 " + why);
        EXPECT_TRUE(engine->is_connected());
        EXPECT_FALSE(engine->is_armed());
        const Status armed = engine->arm_orders();
        ASSERT_FALSE(armed.ok());
        EXPECT_EQ(armed.message(), "Orders not armed \u2014 " + why);
        EXPECT_FALSE(engine->is_armed());
        // One line comes from resume_armed() and one from arm_orders(), as each refusal is logged.
        EXPECT_EQ(desk.log_count("ENGINE", "Orders not armed \u2014 " + why), 2);
        engine->stop();
    }
}

}  // namespace
}  // namespace kestrune
