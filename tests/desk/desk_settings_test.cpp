/*
 * Tests the desk's settings in two layers. The first calls kept_from_live directly: one table
 * knows how to compare each field, another says for each rule whether a field must come from the
 * live desk or from the incoming record. The second drives DeskSettings over a temporary folder
 * with a fake clock and a fake host. Changes go in through loads, edits, file reloads, a factory
 * restore and a hand-off, and the results are read from the desk record, the views, settings.json
 * and the host's counters.
 */
#include "desk/desk_settings.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/fake_settings_host.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeSettingsHost;
using testing::TempDir;

// ---- The fields a change keeps from the live desk ----

struct KeptField {
    // Only used to name the field in a failure message.
    const char* name;
    // Compares this one field of two records and ignores the others, so a single loop can check
    // fields of different types.
    std::function<bool(const SettingsRecord&, const SettingsRecord&)> same;
};

// The order of the rows is the order of the flags in KeepCase::from_live. A row added or moved
// here needs the same change in each case below; the size check in the test catches a missing
// flag, but not a swapped one. The list is built on the first call and shared by reference
// afterwards.
const std::vector<KeptField>& kept_fields() {
    static const std::vector<KeptField> fields = {
        {"broker", [](const SettingsRecord& a, const SettingsRecord& b) { return a.broker == b.broker; }},
        {"tradier_token",
         [](const SettingsRecord& a, const SettingsRecord& b) { return a.tradier_token == b.tradier_token; }},
        {"alpaca_key", [](const SettingsRecord& a, const SettingsRecord& b) { return a.alpaca_key == b.alpaca_key; }},
        {"alpaca_secret",
         [](const SettingsRecord& a, const SettingsRecord& b) { return a.alpaca_secret == b.alpaca_secret; }},
        {"alpaca_paper",
         [](const SettingsRecord& a, const SettingsRecord& b) { return a.alpaca_paper == b.alpaca_paper; }},
        {"production", [](const SettingsRecord& a, const SettingsRecord& b) { return a.production == b.production; }},
        {"live_trading",
         [](const SettingsRecord& a, const SettingsRecord& b) { return a.live_trading == b.live_trading; }},
        {"watchlist", [](const SettingsRecord& a, const SettingsRecord& b) { return a.watchlist == b.watchlist; }},
        {"debug_decisions",
         [](const SettingsRecord& a, const SettingsRecord& b) { return a.debug_decisions == b.debug_decisions; }},
        {"max_position_pct",
         [](const SettingsRecord& a, const SettingsRecord& b) { return a.max_position_pct == b.max_position_pct; }},
    };
    return fields;
}

// Holds credentials for both brokers at once, so a single record shows for each of them whether a
// rule keeps it.
SettingsRecord live_desk() {
    SettingsRecord live = make_default_settings();
    live.broker = "alpaca";
    live.tradier_token = "live-token";
    live.alpaca_key = "live-key";
    live.alpaca_secret = "live-secret";
    live.alpaca_paper = false;
    live.production = false;
    live.live_trading = true;
    live.watchlist = {"AAPL", "MSFT"};
    live.debug_decisions = true;
    live.max_position_pct = 10;
    return live;
}

// Differs from live_desk in every field of the table.
SettingsRecord incoming_desk(bool credentials) {
    // A field added to the table needs a value here that is unlike the one in live_desk; if both
    // sides were equal, the test would pass whichever side the field came from.
    SettingsRecord incoming = make_default_settings();
    incoming.broker = "tradier";
    // Without credentials all three are empty, the case in which a reload falls back to the live
    // ones.
    incoming.tradier_token = credentials ? "file-token" : "";
    incoming.alpaca_key = credentials ? "file-key" : "";
    incoming.alpaca_secret = credentials ? "file-secret" : "";
    incoming.alpaca_paper = true;
    incoming.production = true;
    incoming.live_trading = false;
    incoming.watchlist = {"SPY"};
    incoming.debug_decisions = false;
    incoming.max_position_pct = 30;
    return incoming;
}

struct KeepCase {
    KeepRule rule;
    // Only the reload is run with both values, because its token, key, secret and paper flag
    // depend on it: they stay live when the file has none and come from the file when it has them.
    bool incoming_credentials;
    // The fields that come from the live desk, in kept_fields() order.
    std::vector<bool> from_live;
};

TEST(KeptFromLive, EachRuleKeepsItsOwnFieldsOfTheLiveDesk) {
    //                 broker token key   secret paper  prod   live   watch  debug  other
    const std::vector<KeepCase> cases = {
        // An edit never changes the connection (production included), the
        // route or the watchlist.
        {KeepRule::edit, true, {true, true, true, true, true, true, true, true, false, false}},
        // A reload takes the file's production and broker; the live
        // credentials stay while the file holds none.
        {KeepRule::file_reload, false, {false, true, true, true, true, false, true, true, false, false}},
        // A file that holds credentials brings its own connection.
        {KeepRule::file_reload, true, {false, false, false, false, false, false, true, true, false, false}},
        // A factory restore also keeps the decision journal's switch.
        {KeepRule::factory, true, {true, true, true, true, true, true, true, true, true, false}},
        // A hand-off keeps only the connection: the route and the watchlist
        // come with the handed-over desk.
        {KeepRule::hand_off, true, {true, true, true, true, true, true, false, false, false, false}},
    };
    const SettingsRecord live = live_desk();
    for (const KeepCase& c : cases) {
        const SettingsRecord incoming = incoming_desk(c.incoming_credentials);
        const SettingsRecord kept = kept_from_live(incoming, live, c.rule);
        // Asserted before the loop indexes from_live, so a case with too few flags stops here
        // instead of reading past its end.
        ASSERT_EQ(c.from_live.size(), kept_fields().size());
        for (std::size_t i = 0; i < kept_fields().size(); ++i) {
            const KeptField& field = kept_fields()[i];
            const bool want_live = c.from_live[i];
            // The two sides differ in each field, so matching the wanted side also proves that the
            // other one was not used.
            EXPECT_TRUE(field.same(kept, want_live ? live : incoming))
                << "rule " << static_cast<int>(c.rule) << (c.incoming_credentials ? " with" : " without")
                << " credentials in the incoming record: " << field.name << " should come from "
                << (want_live ? "the live desk" : "the incoming record");
        }
    }
}

TEST(KeptFromLive, AReloadKeepsTheBrokerChoiceWhenNeitherSideHoldsCredentials) {
    SettingsRecord live = live_desk();
    // The live secret stays set without its key, and that does not count as holding credentials:
    // the broker remains the live "alpaca". With the token and key in place, the table above
    // expects the file's "tradier" instead.
    live.tradier_token.clear();
    live.alpaca_key.clear();
    const SettingsRecord kept = kept_from_live(incoming_desk(false), live, KeepRule::file_reload);
    EXPECT_EQ(kept.broker, "alpaca");
    EXPECT_TRUE(kept.production) << "the production switch still comes from the file";
}

TEST(KeptFromLive, AReloadKeepsTheLiveSecretOnlyWhereTheFileHasNone) {
    SettingsRecord file = incoming_desk(false);
    // The fallback works field by field, not for the set as a whole: the file's secret is used
    // together with the live key.
    file.alpaca_secret = "file-secret";
    const SettingsRecord kept = kept_from_live(file, live_desk(), KeepRule::file_reload);
    EXPECT_EQ(kept.alpaca_secret, "file-secret");
    EXPECT_EQ(kept.alpaca_key, "live-key");
}

// ---- The component over a folder ----

class DeskSettingsTest : public ::testing::Test {
protected:
    // A constructor body runs after the members are built, so the clock moves to this time once
    // settings already exists, but before a test calls load.
    DeskSettingsTest() { wall.set(1'750'000'000'000); }

    std::string data() const { return folder.str() + "/"; }
    std::string settings_path() const { return data() + "settings.json"; }

    void write_settings(const std::string& text) {
        // Binary and truncating, so the file ends up with exactly these bytes, including the
        // broken ones of the bad-file test.
        std::ofstream(settings_path(), std::ios::binary | std::ios::trunc) << text;
    }
    nlohmann::json read_settings() const {
        std::ifstream in(settings_path());
        // Parses without exceptions: a missing or broken file gives a discarded value, which is
        // not an object. A test that is unsure of the file should check is_object() before it
        // looks up a key.
        return nlohmann::json::parse(in, nullptr, false);
    }
    // Moves the file's write time on and the clock past the quiet window,
    // as a person's editor would some time after the desk's own save.
    void edited_later() {
        // The step is taken from the file's own stamp, so the time surely changes even when two
        // writes follow each other too quickly to get different stamps.
        const auto time = std::filesystem::last_write_time(settings_path());
        std::filesystem::last_write_time(settings_path(), time + std::chrono::seconds(5));
        wall.advance(5'000);
    }

    FakeClock wall;
    TempDir folder;
    TempDir program;
    FakeSettingsHost host;
    // Must stay the last member. Its initializer uses the host, the clock and both folders, and
    // data() already reads folder at that point, so these have to be built first.
    DeskSettings settings{host, wall, SettingsPlaces{data(), program.str() + "/"}};
};

TEST_F(DeskSettingsTest, ViewsAreReadableBeforeAnyLoad) {
    ASSERT_NE(settings.views(), nullptr);
    // The views built by the constructor hold the defaults, so a reader needs no null check while
    // the desk has yet to load.
    EXPECT_EQ(settings.views()->desk.watchlist, make_default_settings().watchlist);
    EXPECT_TRUE(host.published().empty()) << "nothing is published to the desk before the load";
}

TEST_F(DeskSettingsTest, LoadTurnsLiveOrdersAndAccountModesOffAndSaysSoInTheFile) {
    // Switches on what a load has to switch off, next to a watchlist, a debug switch and a token
    // that must come through.
    write_settings(R"({"watchlist":["SPY","QQQ"],"cash_account":true,"live_trading":true,"debug_decisions":true,)"
                   R"("tradier_token":"file-token"})");
    settings.load();

    const SettingsRecord desk = settings.desk();
    EXPECT_FALSE(desk.live_trading);
    EXPECT_FALSE(desk.cash_account);
    EXPECT_EQ(desk.watchlist, (std::vector<std::string>{"SPY", "QQQ"}));
    // The token is handed out here because it is in neither the saved file nor safe to look for
    // there later: the load's own save removes it.
    EXPECT_EQ(settings.credentials_found_at_start().tradier_token, "file-token");
    const nlohmann::json saved = read_settings();
    ASSERT_TRUE(saved.is_object());
    // The fallback is true, so a missing key fails as well: the file has to say false itself.
    EXPECT_FALSE(saved.value("cash_account", true));
    EXPECT_EQ(saved.dump().find("file-token"), std::string::npos) << "the save drops the pasted credential";

    const std::vector<FakeSettingsHost::Published> published = host.published();
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().version, settings.views()->version);
    EXPECT_TRUE(published.back().debug_decisions);
}

TEST_F(DeskSettingsTest, AnEditIsSanitisedOnceAndKeepsTheLiveConnection) {
    settings.load();
    settings.set_connection(BrokerConnection{"tradier", "tok-live", "", "", true, false});
    // Taken after the connection is set, so that the counts below cover only the edits.
    const int wakes = host.wakes.load();

    SettingsRecord edit = settings.desk();
    edit.max_position_pct = 500;                    // above its range
    edit.max_trade_risk_pct = std::nan("");         // not a number
    edit.production = true;                         // the editor cannot change it
    edit.watchlist = {"TSLA"};
    settings.apply_desk(edit, false);

    // A number out of range is cut to the nearest limit, 500 to 50. NaN has no nearest limit and
    // falls back to the default. Production, token and watchlist are not a matter of range: the
    // edit rule keeps them from the live desk.
    const SettingsRecord desk = settings.desk();
    EXPECT_DOUBLE_EQ(desk.max_position_pct, 50);
    EXPECT_DOUBLE_EQ(desk.max_trade_risk_pct, make_default_settings().max_trade_risk_pct);
    EXPECT_FALSE(desk.production);
    EXPECT_EQ(desk.tradier_token, "tok-live");
    EXPECT_EQ(desk.watchlist, make_default_settings().watchlist);
    EXPECT_EQ(settings.views()->desk.max_position_pct, 50) << "the pass reads the change at once";
    EXPECT_EQ(host.wakes.load(), wakes + 1);

    // The same values with the save flag end the live edit: saved and the
    // worker woken, though nothing changed.
    settings.apply_desk(settings.desk(), true);
    EXPECT_EQ(host.wakes.load(), wakes + 2);
    EXPECT_DOUBLE_EQ(read_settings().value("max_position_pct", 0.0), 50);
    // A second save-apply of the same values has nothing to settle.
    settings.apply_desk(settings.desk(), true);
    EXPECT_EQ(host.wakes.load(), wakes + 2);
}

TEST_F(DeskSettingsTest, AReloadTakesTheFilesProductionAndKeepsTheLiveCredentials) {
    settings.load();
    settings.set_connection(BrokerConnection{"tradier", "tok-live", "", "", true, true});
    settings.save();
    EXPECT_FALSE(settings.reload_file()) << "the desk's own save is not a person's edit";

    // Starts from the desk's own save, so only the three values set here differ from what the desk
    // holds. Two of them are taken over; the watchlist is not.
    nlohmann::json file = read_settings();
    file["production"] = false;
    file["max_position_pct"] = 17.0;
    file["watchlist"] = {"NVDA"};
    write_settings(file.dump());
    // Has to follow the write, since writing again would give the file a new stamp.
    edited_later();
    ASSERT_TRUE(settings.reload_file());

    const SettingsRecord desk = settings.desk();
    EXPECT_FALSE(desk.production);
    EXPECT_DOUBLE_EQ(desk.max_position_pct, 17);
    EXPECT_EQ(desk.tradier_token, "tok-live");
    EXPECT_EQ(desk.watchlist, make_default_settings().watchlist) << "the watchlist is the desk's own";
    EXPECT_FALSE(settings.reload_file()) << "once per change";
}

TEST_F(DeskSettingsTest, AReloadOfABadFileNeverBreaksTheDesk) {
    settings.load();
    settings.set_connection(BrokerConnection{"tradier", "tok-live", "", "", true, true});
    // The list differs from the default one, so a bad file that reset the watchlist would show.
    settings.change_desk([](SettingsRecord& desk, std::string&) { desk.watchlist = {"AMD"}; });
    settings.save();
    const std::vector<std::string> texts = {
        R"({"max_position_pct": 12.0, "watchl)",                 // truncated
        R"({"max_position_pct": "twelve"})",                      // mistyped
        R"({"max_position_pct": null, "watchlist": null})",       // null
        R"({"max_position_pct": 1e308, "pdt_max_day_trades": 99999999999999})",  // huge
        R"({"max_position_pct": NaN})",                           // not JSON
        R"([1, 2, 3])",                                           // not an object
        std::string("{\"broker\": \"\xff\xfe\"}"),                // invalid UTF-8
        "",                                                       // empty
    };
    for (const std::string& text : texts) {
        write_settings(text);
        edited_later();
        // The result is left open, as a text may be refused or taken in part. What must hold
        // either way is a finite size between 5 and 50, with the watchlist, the token and the
        // route untouched. The same desk goes through all the texts, so damage from one would also
        // carry into the next.
        static_cast<void>(settings.reload_file());
        const SettingsRecord desk = settings.desk();
        EXPECT_TRUE(std::isfinite(desk.max_position_pct)) << text;
        EXPECT_GE(desk.max_position_pct, 5) << text;
        EXPECT_LE(desk.max_position_pct, 50) << text;
        EXPECT_EQ(desk.watchlist, (std::vector<std::string>{"AMD"})) << text;
        EXPECT_EQ(desk.tradier_token, "tok-live") << text;
        EXPECT_FALSE(desk.live_trading) << text;
    }
}

TEST_F(DeskSettingsTest, AFactoryRestoreKeepsTheDebugSwitchAndTheRoute) {
    settings.load();
    settings.change_desk([](SettingsRecord& desk, std::string&) {
        desk.debug_decisions = true;
        desk.max_position_pct = 11;
    });
    // Switched on after the load, which always leaves the route off, so that the restore has a
    // live route to keep.
    settings.set_live_trading(true);
    settings.restore_factory();

    const SettingsRecord desk = settings.desk();
    EXPECT_TRUE(desk.debug_decisions);
    EXPECT_TRUE(desk.live_trading);
    EXPECT_DOUBLE_EQ(desk.max_position_pct, make_default_settings().max_position_pct);
    EXPECT_TRUE(host.published().back().debug_decisions);
    // Desk and file differ on purpose here: the running desk is live while the saved flag is
    // false. The fallback true makes a missing key fail too.
    EXPECT_FALSE(read_settings().value("live_trading", true)) << "the file never says live";
}

TEST_F(DeskSettingsTest, AHandOffBringsItsWatchlistButNotItsConnection) {
    settings.load();
    settings.set_connection(BrokerConnection{"alpaca", "", "key-live", "secret-live", false, true});
    DeskConfig shared;
    // This record names tradier and carries a token, so the empty token checked below shows that
    // the live connection was kept whole and not mixed with the incoming one.
    shared.desk = incoming_desk(true);
    shared.desk.watchlist = {"IBM"};
    // The hand-off brings no book settings of its own, and the day_long book then shows the
    // handed-over watchlist as well.
    shared.books_configured = false;
    settings.take_hand_off(shared);

    const SettingsRecord desk = settings.desk();
    EXPECT_EQ(desk.watchlist, (std::vector<std::string>{"IBM"}));
    EXPECT_EQ(desk.broker, "alpaca");
    EXPECT_EQ(desk.alpaca_key, "key-live");
    EXPECT_TRUE(desk.tradier_token.empty());
    EXPECT_EQ(settings.book(BookKind::day_long).watchlist, (std::vector<std::string>{"IBM"}));
}

TEST_F(DeskSettingsTest, AShortBookStaysOffWithoutAMarginAccountAndTheModesTakeShortsAway) {
    settings.load();
    // The call is refused without an error, so a caller has to read the state back to learn
    // whether the book is on.
    settings.set_book_enabled(BookKind::swing_short, true);
    EXPECT_FALSE(settings.book_enabled(BookKind::swing_short));

    settings.set_margin_account(true);
    settings.set_book_enabled(BookKind::swing_short, true);
    // Gives the next mode change a scout side to reset; from "long" there would be nothing to see.
    settings.change_desk([](SettingsRecord& desk, std::string&) { desk.scout_side = "both"; });
    ASSERT_TRUE(settings.book_enabled(BookKind::swing_short));

    // Day trading replaces the margin account, and what needed margin goes with it: the short book
    // is switched off, the scout side returns to "long", and the host is told of that once.
    settings.set_day_trading_account(true);
    EXPECT_FALSE(settings.book_enabled(BookKind::swing_short));
    EXPECT_FALSE(settings.views()->desk.margin_account);
    EXPECT_EQ(settings.desk().scout_side, "long");
    EXPECT_EQ(host.scout_long.load(), 1);
}

TEST_F(DeskSettingsTest, GateCountsAddUpAndTheNoteIsKept) {
    settings.count_gate("regime");
    // Added to the count already there, 1 + 2 = 3 for "regime", while "spread" starts at 1.
    // Neither call needs a load first.
    settings.count_gates({{"regime", 2}, {"spread", 1}});
    EXPECT_EQ(settings.gate_counts(), (GateCounts{{"regime", 3}, {"spread", 1}}));

    settings.change_desk([](SettingsRecord&, std::string& note) { note = "Added SPY."; });
    EXPECT_EQ(settings.note(), "Added SPY.");
    const std::uint64_t version = settings.views()->version;
    // A change that leaves the record as it was keeps the version, so readers can take a new
    // version as a sign of new content.
    settings.change_desk([](SettingsRecord&, std::string&) {});
    EXPECT_EQ(settings.views()->version, version) << "no new view without a change";
    settings.set_note("Worker stale");
    EXPECT_EQ(settings.note(), "Worker stale");
}

}  // namespace
}  // namespace kestrune
