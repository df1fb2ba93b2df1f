/*
 * Exercises the hand-over of a desk between engines: one engine exports its state as JSON text,
 * another takes in a settings text, a paper book text and a live flag, and a resume call then
 * connects, picks the route and arms. The tests share the fixture's folder and fake broker, so
 * what is on disk or set as a canned reply before an engine acts decides what it sees. Results are
 * checked from three sides: the engine's getters, the JSON files in the folder and the number of
 * HANDOFF log lines.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/seeded_desk_folder.h"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::DeskFolder;
using testing::FakeTradier;

// A value found nowhere else in the test data, so a plain search of the exported text finds a leak
// under whatever key it sits.
constexpr const char* kSentinelToken = "sentinel-token-7f3a";

// Broker choice and the paper and production switches are listed beside the secrets because the
// whole connection belongs to one desk. The export test looks for these keys both at the top level
// of the settings and inside each book.
const std::vector<std::string> kConnectionKeys = {"tradier_token", "alpaca_key", "alpaca_secret",
                                                  "alpaca_paper",  "broker",     "production"};

// The connected desk base supplies the folder, the fake Tradier, the engine options and the log
// counter. Protected inheritance still lets the test bodies use them, since TEST_F derives each
// test from this class.
class EngineHandoff : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    // Writes settings.json before building the engine, so the engine starts from exactly these
    // settings. Tests that need the fixture's ready connection call make_engine instead.
    std::unique_ptr<Engine> fresh_engine(const json& settings) {
        DeskFolder::write_json(folder.data() + "settings.json", settings);
        return std::make_unique<Engine>(folder.data(), engine_options());
    }

    // Returns the raw text rather than parsed JSON, so a comparison notices any rewrite of the
    // file and a search covers keys the test does not name.
    std::string settings_file() const { return DeskFolder::read(folder.data() + "settings.json"); }
    std::string paper_file() const { return DeskFolder::read(folder.data() + "paper_book.json"); }

    // Parsing throws on malformed text, so an export that is not valid JSON fails the test that
    // asked for it.
    static json export_of(Engine& engine) { return json::parse(engine.export_desk_state()); }
};

TEST_F(EngineHandoff, ExportHoldsNoCredentialAndTellsAnEmptyDesk) {
    auto engine = fresh_engine({{"watchlist", json::array()}});
    json state = export_of(*engine);
    EXPECT_TRUE(state["ok"]);
    EXPECT_TRUE(state["empty"]);
    EXPECT_FALSE(state["armed"]);
    EXPECT_FALSE(state["live"]);
    EXPECT_TRUE(state["paper_book"].is_object());

    // All three secrets carry the same sentinel, so a single search covers them. The connection is
    // the one thing changed since the first export, so it alone must turn "empty" from true to
    // false.
    BrokerConnection connection;
    connection.tradier_token = kSentinelToken;
    connection.alpaca_key = kSentinelToken;
    connection.alpaca_secret = kSentinelToken;
    engine->settings().set_connection(connection);
    const std::string text = engine->export_desk_state();
    EXPECT_EQ(text.find(kSentinelToken), std::string::npos);
    state = json::parse(text);
    EXPECT_FALSE(state["empty"]) << "a desk with a token is worth handing over";
    for (const std::string& key : kConnectionKeys) {
        EXPECT_FALSE(state["settings"].contains(key)) << key;
        for (const auto& book : state["settings"]["books"]) EXPECT_FALSE(book.contains(key)) << key;
    }
    // Backs up the loop above: with no books, its inner checks would run zero times and pass
    // without testing anything.
    EXPECT_EQ(state["settings"]["books"].size(), 4U);
}

TEST_F(EngineHandoff, AWatchlistTickerOrAPaperLotMakesTheDeskWorthHandingOver) {
    {
        // The inner scope destroys this engine before the paper book is rewritten and a second
        // engine opens the same folder.
        auto engine = fresh_engine({{"watchlist", {"SPY"}}});
        EXPECT_FALSE(export_of(*engine)["empty"]);
    }
    DeskFolder::write_json(folder.data() + "paper_book.json",
                           {{"cash", 20000.0}, {"next_id", 3}, {"lots", {{{"symbol", "AAPL"}, {"qty", 5}, {"avg", 100.0}}}}});
    // The watchlist is empty again, so the lot in the paper book is the sole reason left for the
    // desk not to count as empty.
    auto engine = fresh_engine({{"watchlist", json::array()}});
    const json state = export_of(*engine);
    EXPECT_FALSE(state["empty"]);
    EXPECT_EQ(state["paper_book"]["lots"][0]["symbol"], "AAPL");
}

TEST_F(EngineHandoff, ImportKeepsThisDesksBrokerAndCredentials) {
    auto engine = make_engine(engine_options());
    const BrokerConnection before = engine->settings().connection();
    // Foreign credentials sit at the top level and inside a book, mixed with ordinary settings
    // that must be accepted. The import therefore has to drop the connection keys without refusing
    // the rest.
    const json shared = {{"watchlist", {"msft", "MSFT", "NVDA"}},
                         {"tradier_token", "their-token"},
                         {"broker", "alpaca"},
                         {"alpaca_key", "their-key"},
                         {"alpaca_secret", "their-secret"},
                         {"alpaca_paper", false},
                         {"production", false},
                         {"max_position_pct", 7.5},
                         {"books", {{"day_long", {{"tradier_token", "their-book-token"}}}}}};
    ASSERT_TRUE(engine->import_desk_state(shared.dump(), "", false));

    const BrokerConnection after = engine->settings().connection();
    EXPECT_EQ(after.broker, before.broker);
    EXPECT_EQ(after.tradier_token, FakeTradier::kToken);
    EXPECT_EQ(after.alpaca_key, before.alpaca_key);
    EXPECT_EQ(after.alpaca_secret, before.alpaca_secret);
    EXPECT_EQ(after.alpaca_paper, before.alpaca_paper);
    EXPECT_EQ(after.production, before.production);
    // The token nested under day_long must not win either: each book still reports this desk's own
    // token.
    for (const BookKind kind : kAllBooks) EXPECT_EQ(engine->settings().book(kind).tradier_token, FakeTradier::kToken);
    // Tickers are upper-cased and repeats dropped with the order kept: msft, MSFT, NVDA becomes
    // MSFT, NVDA.
    EXPECT_EQ(engine->settings().desk().watchlist, (std::vector<std::string>{"MSFT", "NVDA"}));
    EXPECT_DOUBLE_EQ(engine->settings().desk().max_position_pct, 7.5);
    EXPECT_EQ(log_count("HANDOFF", "this desk keeps its own"), 1);
    // Each foreign credential begins with "their-", so one search shows that none of them reached
    // the disk.
    EXPECT_EQ(settings_file().find("their-"), std::string::npos);
}

TEST_F(EngineHandoff, TheRouteFollowsTheImportedLiveFlag) {
    auto engine = make_engine(engine_options());
    ASSERT_TRUE(engine->import_desk_state(R"({"watchlist":["SPY"]})", "", true));
    EXPECT_TRUE(engine->live_trading());
    EXPECT_TRUE(engine->router().live_route());
    EXPECT_TRUE(engine->settings().book(BookKind::day_short).live_trading);
    // The settings text is the same as in the first import, so the change of route can come only
    // from the last argument.
    ASSERT_TRUE(engine->import_desk_state(R"({"watchlist":["SPY"]})", "", false));
    EXPECT_FALSE(engine->live_trading());
    EXPECT_FALSE(engine->router().live_route());
}

TEST_F(EngineHandoff, ThePaperBookIsTakenOverAfterTheWorkerStops) {
    auto engine = make_engine(engine_options());
    ASSERT_TRUE(engine->connect().ok());
    // Without a running worker here, the later check that the import stopped it would prove
    // nothing.
    ASSERT_TRUE(engine->is_running());
    const json book = {{"cash", 20000.0}, {"next_id", 4}, {"lots", {{{"symbol", "AAPL"}, {"qty", 5}, {"avg", 100.0}}}}};
    ASSERT_TRUE(engine->import_desk_state(R"({"watchlist":["SPY"]})", book.dump(), false));
    EXPECT_FALSE(engine->is_running());
    EXPECT_FALSE(engine->is_connected());

    // Reads the file back, because the imported book has to be on disk and not just in the
    // engine's memory after the worker has stopped.
    const json saved = DeskFolder::read_json(folder.data() + "paper_book.json");
    ASSERT_TRUE(saved.is_object());
    EXPECT_DOUBLE_EQ(saved["cash"].get<double>(), 20000.0);
    EXPECT_EQ(saved["lots"][0]["symbol"], "AAPL");
    // The paper position comes back as a row, and its ticker joins the list.
    const std::optional<SymbolState> row = engine->symbol_row("AAPL");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->qty, 5);
    EXPECT_DOUBLE_EQ(row->avg_price, 100.0);
    // The imported list holds SPY alone; AAPL is appended because the paper book holds a lot of
    // it.
    EXPECT_EQ(engine->settings().desk().watchlist, (std::vector<std::string>{"SPY", "AAPL"}));
}

TEST_F(EngineHandoff, ALiveImportLeavesPaperSharesOutOfTheRows) {
    auto engine = make_engine(engine_options());
    const json book = {{"cash", 20000.0}, {"lots", {{{"symbol", "AAPL"}, {"qty", 5}, {"avg", 100.0}}}}};
    // AAPL is on the imported watchlist, so its row exists even though the paper lot is not
    // applied. A quantity of 0 then means the shares were left out, not that the row is missing.
    ASSERT_TRUE(engine->import_desk_state(R"({"watchlist":["AAPL"]})", book.dump(), true));
    const std::optional<SymbolState> row = engine->symbol_row("AAPL");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->qty, 0) << "a live exit must never see paper shares";
}

TEST_F(EngineHandoff, AnImportThatDoesNotReadChangesNothing) {
    struct Case {
        const char* name;
        std::string settings;
        std::string paper;
    };
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "[";
    const std::string good_paper = R"({"cash":1000.0,"lots":[]})";
    // Each case spoils one half and keeps the other valid: the first thirteen have bad settings
    // with a good paper book, the last three the reverse. A refusal can so be traced to one input,
    // and a half that was applied before the other was checked would show up below.
    const std::vector<Case> cases = {
        {"a ticker that climbs out", R"({"watchlist":["SPY","../x"]})", good_paper},
        {"a ticker with a slash", R"({"watchlist":["A/B"]})", good_paper},
        {"a watchlist entry that is a number", R"({"watchlist":["SPY",7]})", good_paper},
        {"a watchlist that is a text", R"({"watchlist":"SPY"})", good_paper},
        {"a number as text", R"({"watchlist":["SPY"],"max_position_pct":"7"})", good_paper},
        {"a switch as a number", R"({"enable_auto_scout":1})", good_paper},
        {"null for a number", R"({"max_position_pct":null})", good_paper},
        {"a mistyped book member", R"({"books":{"day_long":{"max_position_pct":"x"}}})", good_paper},
        {"a book that is a list", R"({"books":{"day_long":[]}})", good_paper},
        {"a weight as text", R"({"SCORING_WEIGHTS":{"MACRO":"high"}})", good_paper},
        {"cut short", R"({"watchlist":["SPY")", good_paper},
        {"not an object", R"(["SPY"])", good_paper},
        {"nested too deep", deep, good_paper},
        {"a paper lot that climbs out", R"({"watchlist":["SPY"]})", R"({"lots":[{"symbol":"../x","qty":5,"avg":1}]})"},
        {"a paper lot with a text quantity", R"({"watchlist":["SPY"]})", R"({"lots":[{"symbol":"AAPL","qty":"5","avg":1}]})"},
        {"paper cash as text", R"({"watchlist":["SPY"]})", R"({"cash":"lots"})"},
    };
    auto engine = make_engine(engine_options());
    // The desk must be connected and running so that a refused import has something to disturb.
    // The snapshots follow the connect, so anything it writes is not blamed on an import.
    ASSERT_TRUE(engine->connect().ok());
    const std::string settings_before = settings_file();
    const std::string paper_before = paper_file();
    const std::vector<std::string> watchlist_before = engine->settings().desk().watchlist;
    for (const Case& item : cases) {
        // Asks for live on each import, so the live_trading check below shows that the flag is
        // dropped together with the refused data.
        EXPECT_FALSE(engine->import_desk_state(item.settings, item.paper, true)) << item.name;
        EXPECT_TRUE(engine->is_running()) << item.name << ": a refused import must not stop the desk";
        EXPECT_FALSE(engine->live_trading()) << item.name;
        EXPECT_EQ(engine->settings().desk().watchlist, watchlist_before) << item.name;
        EXPECT_EQ(settings_file(), settings_before) << item.name;
        EXPECT_EQ(paper_file(), paper_before) << item.name;
    }
    // One line per refused case, sixteen in all. It is counted before the empty settings text
    // below, which is refused as well even though its paper book is good.
    EXPECT_EQ(log_count("HANDOFF", "Could not read the shared desk"), static_cast<int>(cases.size()));
    EXPECT_FALSE(engine->import_desk_state("", good_paper, false));
}

TEST_F(EngineHandoff, APaperTextWithoutABookLeavesTheBookAlone) {
    auto engine = make_engine(engine_options());
    const std::string before = paper_file();
    // None of these texts offers a cash or lots member, so the import succeeds and skips the paper
    // part. That differs from a member that is present but mistyped, such as cash given as text,
    // which refuses the whole import in the test above.
    for (const std::string paper : {"", "not json", R"({"other":1})", "[1,2]"}) {
        ASSERT_TRUE(engine->import_desk_state(R"({"watchlist":["SPY"]})", paper, false)) << paper;
        EXPECT_EQ(paper_file(), before) << paper;
    }
}

TEST_F(EngineHandoff, ResumeWithoutCredentialsStaysPaperAndDisarmed) {
    struct Case {
        BrokerConnection connection;
        const char* line;
    };
    // Each row leaves blank something the chosen broker needs. Half of an Alpaca key pair counts
    // as no key, and credentials for the other broker do not stand in for the missing ones.
    const std::vector<Case> cases = {
        {{"alpaca", "", "key", "", true, true}, "Desk is armed but has no Alpaca key yet"},
        {{"alpaca_pro", "token", "", "secret", true, true}, "Desk is armed but has no Alpaca key yet"},
        {{"tradier", "", "key", "secret", true, true}, "Desk is armed but has no Tradier token yet"},
    };
    auto engine = make_engine(engine_options());
    // The live import switches the live route on, so the first resume has to turn it off again
    // rather than merely leave it off.
    ASSERT_TRUE(engine->import_desk_state(R"({"watchlist":["SPY"]})", "", true));
    for (const Case& item : cases) {
        engine->settings().set_connection(item.connection);
        engine->resume_armed(true);
        EXPECT_FALSE(engine->is_armed()) << item.line;
        EXPECT_FALSE(engine->live_trading()) << item.line;
        EXPECT_FALSE(engine->router().live_route()) << item.line;
        EXPECT_FALSE(engine->is_connected()) << item.line;
    }
    EXPECT_EQ(log_count("HANDOFF", "Desk is armed but has no Alpaca key yet"), 2);
    EXPECT_EQ(log_count("HANDOFF", "Desk is armed but has no Tradier token yet"), 1);
    // Missing credentials are noticed before any request goes out, so the fake broker must have
    // seen none.
    EXPECT_EQ(tradier.request_count(), 0U);
}

TEST_F(EngineHandoff, ResumeConnectsSetsTheRouteAndArms) {
    auto engine = make_engine(engine_options());
    // A single call does the connecting, the route and the arming, and returns the same text it
    // logs.
    EXPECT_EQ(engine->resume_armed(true), "Live route armed on resume");
    EXPECT_TRUE(engine->is_connected());
    EXPECT_TRUE(engine->is_armed());
    EXPECT_TRUE(engine->live_trading());
    EXPECT_TRUE(engine->router().live_route());
    EXPECT_EQ(log_count("HANDOFF", "Live route armed on resume"), 1);

    // Already live: armed again without a second switch.
    EXPECT_EQ(engine->resume_armed(true), "");
    EXPECT_TRUE(engine->is_armed());
    EXPECT_EQ(log_count("HANDOFF", "Live route armed on resume"), 1);

    // The flag chooses the route and nothing else: false takes the desk from live to paper while
    // it stays armed.
    engine->resume_armed(false);
    EXPECT_TRUE(engine->is_armed()) << "a resume never disarms";
    EXPECT_FALSE(engine->live_trading());
    EXPECT_FALSE(engine->router().live_route());
}

// Complements the repeated resume above, which was silent because the desk was both live and
// armed. Here it is live but not yet armed, so the status line is due.
TEST_F(EngineHandoff, ResumeAfterALiveImportArmsTheLiveRoute) {
    auto engine = make_engine(engine_options());
    ASSERT_TRUE(engine->import_desk_state(R"({"watchlist":["SPY"]})", "", true));
    // The import set the live route; arming it is still the resume's news.
    EXPECT_EQ(engine->resume_armed(true), "Live route armed on resume");
    EXPECT_TRUE(engine->is_armed());
    EXPECT_TRUE(engine->router().live_route());
    EXPECT_EQ(log_count("HANDOFF", "Live route armed on resume"), 1);
}

TEST_F(EngineHandoff, APaperResumeOrOneThatCannotArmHasNoStatusLine) {
    auto engine = make_engine(engine_options());
    EXPECT_EQ(engine->resume_armed(false), "");
    EXPECT_TRUE(engine->is_armed());
    // Ends the first engine before the next is built. A plain assignment would construct the new
    // one on the same folder while the old one still lived.
    engine.reset();
    engine = make_engine(engine_options());
    // Replaces the fixture's working connection with a default one, so this resume cannot arm. Its
    // empty result has a different cause from the paper resume above, which did arm.
    engine->settings().set_connection(BrokerConnection{});
    EXPECT_EQ(engine->resume_armed(true), "");
    EXPECT_FALSE(engine->is_armed());
    EXPECT_EQ(log_count("HANDOFF", "Live route armed on resume"), 0);
}

TEST_F(EngineHandoff, AFailedConnectEndsTheResumeDisarmed) {
    // The refused quotes request is what makes the connect fail, so the reply has to be in place
    // before the resume.
    tradier.reply("GET", "/markets/quotes", FakeTradier::unauthorized());
    auto engine = make_engine(engine_options());
    engine->resume_armed(false);
    EXPECT_FALSE(engine->is_connected());
    EXPECT_FALSE(engine->is_armed());
    EXPECT_GE(log_count("HANDOFF", ""), 1);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// A held position's risk facts travel with the hand-off to a desk whose own
// store knows older ones, on either route.
TEST_F(EngineHandoff, AHeldPositionKeepsItsTrailedStopAndDayEntryOnTheImportingDesk) {
    SymbolState held;
    held.symbol = "AAPL";
    held.set_position(5, 100);
    held.stop_price = 104.5;  // trailed up from the entry's 96
    held.peak_price = 110;
    held.target_price = 118;
    held.entry_ts_ms = 1'750'000'000'000;
    held.day_entry = true;
    held.exit_rule = "atr_trail";
    // Seeds the folder before the engine is built, so the exported risk facts come from the stored
    // row and not from a pass run in this test.
    ASSERT_TRUE(testing::seed_desk_folder(folder.data(), folder.wall, {held}).ok());
    auto sharing = std::make_unique<Engine>(folder.data(), engine_options());
    const json state = export_of(*sharing);
    sharing.reset();
    const json book = {{"cash", 20000.0}, {"lots", {{{"symbol", "AAPL"}, {"qty", 5}, {"avg", 100.0}}}}};

    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "paper");
        // A new folder for each route, so the rows and book saved in the paper round cannot help
        // the live round pass.
        DeskFolder other;
        EngineOptions options = other.options();
        // The second desk has its own folder and clock but must talk to this fixture's fake
        // brokers.
        options.tradier_endpoints = tradier_endpoints();
        options.alpaca_endpoints = alpaca_endpoints();
        SymbolState stale;
        stale.symbol = "AAPL";
        stale.stop_price = 96;  // what this desk last knew
        ASSERT_TRUE(testing::seed_desk_folder(other.data(), other.wall, {stale}).ok());
        auto taking = std::make_unique<Engine>(other.data(), options);
        // Just the settings part of the export and a hand-written book are passed on. The book
        // carries symbol, quantity and average, so the stop, peak, target and entry facts must
        // travel inside the settings text.
        ASSERT_TRUE(taking->import_desk_state(state["settings"].dump(), book.dump(), live));

        const std::optional<SymbolState> row = taking->symbol_row("AAPL");
        ASSERT_TRUE(row.has_value());
        // Paper shares stay out of a live desk's row, yet the risk facts checked below arrive on
        // both routes. The stop must be 104.5 and not the 96 this desk had stored.
        EXPECT_EQ(row->qty, live ? 0 : 5);
        EXPECT_DOUBLE_EQ(row->stop_price, 104.5);
        EXPECT_DOUBLE_EQ(row->peak_price, 110);
        EXPECT_DOUBLE_EQ(row->target_price, 118);
        EXPECT_EQ(row->entry_ts_ms, 1'750'000'000'000);
        EXPECT_TRUE(row->day_entry);
        EXPECT_EQ(row->exit_rule, "atr_trail");
    }
}

TEST_F(EngineHandoff, MalformedHeldRowsAreLeftOutAndTheRestTaken) {
    auto engine = make_engine(engine_options());
    // Five of the six held rows are unusable: a stop given as text, a symbol that is no ticker, a
    // bare number, a null, and an entry time of 1e300, far beyond a 64-bit integer. The good MSFT
    // row sits between them, so reading must carry on past a bad one.
    const json shared = {{"watchlist", {"AAPL", "MSFT"}},
                         {"held_rows",
                          {{{"symbol", "AAPL"}, {"stop_price", "104.5"}},
                           {{"symbol", "../etc"}, {"stop_price", 1.0}},
                           7,
                           nullptr,
                           {{"symbol", "MSFT"}, {"stop_price", 401.25}, {"day_entry", true}},
                           {{"symbol", "AAPL"}, {"entry_ts_ms", 1e300}}}}};
    // Unlike a mistyped setting, a bad held row does not refuse the import; it is dropped on its
    // own.
    ASSERT_TRUE(engine->import_desk_state(shared.dump(), "", false));
    // Both tickers are on the imported watchlist, so their rows exist and can be dereferenced.
    // Neither AAPL entry was usable, which leaves its stop at 0.
    EXPECT_DOUBLE_EQ(engine->symbol_row("AAPL")->stop_price, 0);
    EXPECT_DOUBLE_EQ(engine->symbol_row("MSFT")->stop_price, 401.25);
    EXPECT_TRUE(engine->symbol_row("MSFT")->day_entry);
    // A list of another type is no list.
    ASSERT_TRUE(engine->import_desk_state(R"({"watchlist":["AAPL"],"held_rows":{"AAPL":1}})", "", false));
}

}  // namespace
}  // namespace kestrune
