/*
 * Checks how WatchlistDesk changes the watchlist and its rows when a user adds or removes a
 * ticker, sets the Scout side, applies Scout picks or syncs a list. Each test seeds a fake host,
 * makes the calls, and then reads back what reached the host: list, rows, note, store, streamed
 * and queued names, and save counts. A rule that runs through the tests is the lock: a row with
 * shares, a working order or a planned buy keeps its place and its side. Notes and log lines are
 * mostly compared as whole text, so a change of wording has to be made here too.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/fake_monitor_host.h"
#include "foundation/log.h"
#include "scout/watchlist_desk.h"
#include "support/fake_clock.h"

namespace {

using kestrune::EntryAction;
using kestrune::LogEntry;
using kestrune::Quote;
using kestrune::ScoutPick;
using kestrune::SymbolState;
using kestrune::WatchlistDesk;
using kestrune::testing::FakeClock;
using kestrune::testing::FakeMonitorHost;
using Names = std::vector<std::string>;

// 2025-06-15 15:06:40 UTC, 11:06 in New York.
constexpr std::int64_t kNowMs = 1'750'000'000'000;
// The New York date of kNowMs written as digits, which the queued requests are expected to carry.
constexpr std::int32_t kEasternDate = 20250615;

// The fixed reason turns up again in the expected verdict lines. A test that checks the price sets
// its own, so that it differs from the 25 given here.
ScoutPick pick(const std::string& symbol, const std::string& side, double score, bool passed) {
    ScoutPick p;
    p.symbol = symbol;
    p.side = side;
    p.score = score;
    p.passed = passed;
    p.reason = "above 200DMA, above 50DMA";
    p.price = 25;
    p.dollar_volume = 5e7;
    return p;
}

// A row with nothing that locks it; tests add a position, a working flag or a planned buy where
// they need a lock.
SymbolState row_for(const std::string& symbol, const std::string& tape_side = "long") {
    SymbolState row;
    row.symbol = symbol;
    row.tape_side = tape_side;
    return row;
}

// Needs an exact match of both channel and text in a single entry of the log.
bool logged(const std::string& channel, const std::string& text) {
    const std::vector<LogEntry> entries = kestrune::Log::instance().snapshot();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const LogEntry& entry) { return entry.channel == channel && entry.text == text; });
}

// Each test gets a new host, whose list starts as SPY alone: the first and last tests rely on that
// and never call list().
class WatchlistDeskTest : public ::testing::Test {
protected:
    WatchlistDeskTest() : monitors(host, clock) {}

    // A watchlist with its rows, as a sync leaves them.
    void list(const std::vector<SymbolState>& rows) {
        // Writes to the desk directly and not through WatchlistDesk, so the seeding adds nothing
        // to the save counts or the streamed names. The returned 0 is unused.
        host.desk_state([&] {
            host.desk.watchlist.clear();
            host.symbols.clear();
            for (const SymbolState& row : rows) {
                host.desk.watchlist.push_back(row.symbol);
                host.symbols[row.symbol] = row;
            }
            return 0;
        });
    }

    // The order of these members matters: monitors is built from host and clock, so it must be
    // declared after them, and it is destroyed first.
    FakeClock clock{kNowMs};
    FakeMonitorHost host;
    WatchlistDesk monitors;
};

// Blank text and text that is no ticker get different notes, but both return false and leave list
// and settings alone. The bad tickers cover spaces, too many letters and a digit.
TEST_F(WatchlistDeskTest, AddWithABlankTickerOrNoStockTickerIsRefused) {
    for (const char* text : {"", "   "}) {
        EXPECT_FALSE(monitors.add_to_monitor(text, "long")) << text;
        EXPECT_EQ(host.note(), "Type a ticker, then Add.");
    }
    for (const char* text : {"NOT A TICKER", "WAYTOOLONGTICKER", "AAPLAAPL", "X1"}) {
        EXPECT_FALSE(monitors.add_to_monitor(text, "long")) << text;
        // Built piece by piece: GCC 12 warns falsely on "..." + text at -O2.
        std::string refusal = "\"";
        refusal += text;
        refusal += "\" is not a US stock ticker (1 to 5 letters, a share class after a dot as in BRK.B). Nothing was "
                   "added.";
        EXPECT_EQ(host.note(), refusal);
    }
    EXPECT_EQ(host.watchlist(), (Names{"SPY"}));
    EXPECT_EQ(host.settings_saves.load(), 0);
}

TEST_F(WatchlistDeskTest, AddListsTheTickerWithItsStoredRowOnTheChosenMonitor) {
    list({row_for("SPY")});
    // The stored row differs from the request in side and holds a profit, which shows what Add
    // takes from the store and what it overrides: the 12.5 survives, the short side doesn't.
    SymbolState stored = row_for("AAPL", "short");
    stored.realized_pnl = 12.5;
    ASSERT_TRUE(host.store().save_symbol(stored).ok());
    Quote quote;
    quote.symbol = "AAPL";
    quote.bid = 10;
    quote.ask = 10.2;
    // Set well away from the mid, (10 + 10.2) / 2 = 10.1, so the price check below tells which of
    // the two was used.
    quote.last = 9;
    host.set_quote(quote);

    // Spaces and lower case are part of the test: the ticker must be listed as AAPL.
    EXPECT_TRUE(monitors.add_to_monitor("  aapl ", "long"));

    EXPECT_EQ(host.watchlist(), (Names{"SPY", "AAPL"}));
    EXPECT_EQ(host.note(), "Added AAPL to Long Monitor.");
    const SymbolState row = host.row("AAPL");
    EXPECT_EQ(row.realized_pnl, 12.5);
    EXPECT_EQ(row.tape_side, "long");
    EXPECT_DOUBLE_EQ(row.last_price, 10.1);  // the mid of the cached quote
    EXPECT_EQ(host.store().load_symbol("AAPL").tape_side, "long");
    // One stream request with the whole list, not just the new name.
    EXPECT_EQ(host.streamed(), (std::vector<Names>{{"SPY", "AAPL"}}));
    ASSERT_EQ(host.queued().size(), 1u);
    EXPECT_EQ(host.queued()[0].first, (Names{"SPY", "AAPL"}));
    EXPECT_EQ(host.queued()[0].second, kEasternDate);
    EXPECT_EQ(host.settings_saves.load(), 1);
    // A lower bound, as the test doesn't fix how many wakes an Add may cause.
    EXPECT_GE(host.wakes.load(), 1);
}

TEST_F(WatchlistDeskTest, AddToShortPutsANewRowOnTheShortMonitor) {
    list({row_for("SPY")});
    EXPECT_TRUE(monitors.add_to_monitor("TSLA", "short"));
    EXPECT_EQ(host.note(), "Added TSLA to Short Monitor.");
    EXPECT_EQ(host.row("TSLA").tape_side, "short");
    EXPECT_EQ(host.row("TSLA").last_price, 0);  // no quote cached
}

// Add returns true for a locked row even though nothing moves, so the note is what tells the user.
// Asking for the side the row is already on gives a different note from asking for the other side.
TEST_F(WatchlistDeskTest, AddNeverMovesALockedRow) {
    SymbolState held = row_for("AAPL");
    held.set_position(10, 180);
    list({row_for("SPY"), held});

    EXPECT_TRUE(monitors.add_to_monitor("AAPL", "short"));
    EXPECT_EQ(host.note(), "AAPL stays on Long Monitor \u2014 open lot, working order, or overnight cap.");
    EXPECT_EQ(host.row("AAPL").tape_side, "long");
    EXPECT_TRUE(monitors.add_to_monitor("AAPL", "long"));
    EXPECT_EQ(host.note(), "AAPL is already on Long Monitor.");

    // A planned buy locks a row as firmly as shares do.
    SymbolState planned = row_for("MSFT", "short");
    planned.planned_buy_limit = 400;
    list({row_for("SPY"), planned});
    EXPECT_TRUE(monitors.add_to_monitor("msft", "long"));
    EXPECT_EQ(host.note(), "MSFT stays on Short Monitor \u2014 open lot, working order, or overnight cap.");
    EXPECT_EQ(host.row("MSFT").tape_side, "short");
    // Neither refused move may write anything, to the row or to the settings.
    EXPECT_EQ(host.row_saves.load(), 0);
    EXPECT_EQ(host.settings_saves.load(), 0);
}

// The first Add names the side the row is already on, yet an unlocked row is still reported as
// moved and saved once. The second Add really changes the side, in memory and in the store.
TEST_F(WatchlistDeskTest, AddMovesAnUnlockedListedRowAndSavesIt) {
    list({row_for("SPY"), row_for("AAPL")});
    EXPECT_TRUE(monitors.add_to_monitor("AAPL", "long"));
    EXPECT_EQ(host.note(), "Moved AAPL to Long Monitor.");
    EXPECT_EQ(host.row_saves.load(), 1);

    // Taken between the two moves, so the check below shows that a change of side alters the edit
    // mark. It asks for a different value, not for a certain step.
    const std::uint32_t edits = host.row("AAPL").monitor_edits;
    EXPECT_TRUE(monitors.add_to_monitor("AAPL", "short"));
    EXPECT_EQ(host.note(), "Moved AAPL to Short Monitor.");
    EXPECT_EQ(host.row("AAPL").tape_side, "short");
    EXPECT_NE(host.row("AAPL").monitor_edits, edits);
    EXPECT_EQ(host.store().load_symbol("AAPL").tape_side, "short");
    EXPECT_EQ(host.watchlist(), (Names{"SPY", "AAPL"}));
    EXPECT_EQ(host.settings_saves.load(), 0);  // a move is no sync
    EXPECT_EQ(host.wakes.load(), 2);
}

// The working flag alone is enough to lock the row. The reason goes both to the note and to the
// log, under the symbol's own channel.
TEST_F(WatchlistDeskTest, RemoveKeepsALockedRowAndSaysWhy) {
    SymbolState working = row_for("NVDA");
    working.working = true;
    list({row_for("SPY"), working});
    monitors.remove_from_monitor("nvda");
    EXPECT_EQ(host.note(), "NVDA stays on Monitor \u2014 open lot, working order, or overnight buy cap.");
    EXPECT_TRUE(logged("NVDA", "Keep on watchlist \u2014 open position or order in flight"));
    EXPECT_EQ(host.watchlist(), (Names{"SPY", "NVDA"}));
    EXPECT_TRUE(host.has_row("NVDA"));
    EXPECT_EQ(host.settings_saves.load(), 0);
}

// Remove drops the row from the desk but not from the store, which is how the short side comes
// back when a plain list sync names the symbol again.
TEST_F(WatchlistDeskTest, RemoveDropsTheRowAndAReListedSymbolGetsItBackFromTheStore) {
    list({row_for("SPY")});
    ASSERT_TRUE(monitors.add_to_monitor("XYZ", "short"));
    monitors.remove_from_monitor("XYZ");
    EXPECT_EQ(host.note(), "Removed XYZ from Monitor.");
    EXPECT_EQ(host.watchlist(), (Names{"SPY"}));
    EXPECT_FALSE(host.has_row("XYZ"));

    monitors.sync_watchlist_symbols({"SPY", "xyz"});
    EXPECT_EQ(host.watchlist(), (Names{"SPY", "XYZ"}));
    EXPECT_EQ(host.row("XYZ").tape_side, "short");  // as Add saved it
}

// Removing a name that isn't listed gives the same note as a real removal. The last name can go
// too: the list stays empty, without the SPY that an automatic Apply puts in.
TEST_F(WatchlistDeskTest, RemoveOfAnUnlistedOrTheLastSymbol) {
    list({row_for("SPY")});
    monitors.remove_from_monitor("ZZZ");
    EXPECT_EQ(host.note(), "Removed ZZZ from Monitor.");
    EXPECT_EQ(host.watchlist(), (Names{"SPY"}));
    monitors.remove_from_monitor("SPY");
    EXPECT_EQ(host.note(), "Removed SPY from Monitor.");
    EXPECT_TRUE(host.watchlist().empty());
    EXPECT_FALSE(host.has_row("SPY"));
}

// Without margin, a request for shorts or both is stored as long. An unknown side also becomes
// long, even with margin.
TEST_F(WatchlistDeskTest, TheScoutSideNeedsAMarginAccountForShorts) {
    struct Case {
        bool margin;
        std::string asked;
        std::string stored;
        std::string status;
    };
    const std::string longs = "Scout set to Longs \u2014 Run Scout, then Apply to fill Long Monitor.";
    const std::vector<Case> cases = {
        {false, "short", "long", longs},
        {false, "both", "long", longs},
        {true, "short", "short",
         "Scout set to Shorts \u2014 Run Scout, then Apply to fill Short Monitor. Long Monitor stays."},
        {true, "both", "both",
         "Scout set to Both \u2014 Run Scout, then Apply sends longs and shorts to the matching Monitor."},
        {true, "sideways", "long", longs},
    };
    // Each call must save exactly once, including those where the stored side is long again.
    int saves = 0;
    for (const Case& c : cases) {
        host.desk_state([&] { return host.desk.margin_account = c.margin; });
        monitors.set_scout_side(c.asked);
        EXPECT_EQ(host.desk_state([&] { return host.desk.scout_side; }), c.stored) << c.asked;
        EXPECT_EQ(host.desk_state([&] { return host.scout_status; }), c.status) << c.asked;
        EXPECT_EQ(host.settings_saves.load(), ++saves);
        EXPECT_TRUE(logged("SCOUT", "Scout side: " + c.stored));
    }
}

// One automatic long Apply over every kind of row: AAA is locked, BBB is an unlocked long without
// a pick, CCC is listed and picked, SSS is on the other side. Among the picks, DDD is new with a
// stored row, EEE didn't pass and SHT belongs to the short side.
TEST_F(WatchlistDeskTest, AutomaticApplyPrunesTheSidesUnlockedLeadsAndJournalsTheSnapshot) {
    SymbolState locked = row_for("AAA");
    locked.set_position(5, 30);
    list({locked, row_for("BBB"), row_for("CCC"), row_for("SSS", "short")});
    SymbolState stored = row_for("DDD");
    stored.realized_pnl = -3.5;
    ASSERT_TRUE(host.store().save_symbol(stored).ok());
    host.desk_state([&] {
        // Turns the snapshot on; the manual Apply test below leaves it off and expects an empty
        // journal.
        host.desk.debug_decisions = true;
        host.desk.scout_side = "long";
        // The score of 71.6 shows the rounding to 72 in the verdict line, and the price of 12
        // shows that the row takes its price from the pick.
        ScoutPick ccc = pick("CCC", "long", 71.6, true);
        ccc.price = 12;
        host.picks = {ccc, pick("DDD", "long", 80, true), pick("EEE", "long", 40, false),
                      pick("SHT", "short", 90, true)};
        return 0;
    });

    monitors.apply_scout_picks(true);

    // Rows that are kept come first in their old order, then the passing picks. CCC was listed
    // before SSS and now stands after it, because it comes back as a pick.
    const Names expected = {"AAA", "SSS", "CCC", "DDD"};
    EXPECT_EQ(host.watchlist(), expected);
    EXPECT_FALSE(host.has_row("BBB"));
    const std::string message =
        "Long Monitor: added 2, dropped 1 unlocked long lead. Short Monitor unchanged. 2 Scout scores on the tape.";
    // The two added are CCC and DDD, although CCC was listed before; the one dropped is BBB.
    EXPECT_EQ(host.note(), message);
    EXPECT_EQ(host.desk_state([&] { return host.scout_status; }), message);
    EXPECT_TRUE(logged("SCOUT", "Watchlist updated +2 / -1 (auto prune same side)"));

    const SymbolState ccc = host.row("CCC");
    EXPECT_EQ(ccc.verdict.status_line, "Scout lead 72 \u2014 above 200DMA, above 50DMA");
    EXPECT_EQ(ccc.verdict.action, EntryAction::wait);
    EXPECT_DOUBLE_EQ(ccc.last_price, 12);
    const SymbolState ddd = host.row("DDD");
    EXPECT_EQ(ddd.realized_pnl, -3.5);  // loaded from the store
    EXPECT_EQ(ddd.verdict.status_line, "Scout lead 80 \u2014 above 200DMA, above 50DMA");
    EXPECT_EQ(host.row("AAA").tape_side, "long");
    EXPECT_TRUE(host.row("AAA").verdict.status_line.empty());  // no pick for it
    EXPECT_EQ(host.row("SSS").tape_side, "short");

    EXPECT_EQ(host.streamed().back(), expected);
    EXPECT_EQ(host.queued().back().first, expected);
    EXPECT_EQ(host.queued().back().second, kEasternDate);
    EXPECT_EQ(host.settings_saves.load(), 1);

    std::vector<nlohmann::json> snapshots;
    // The journal may hold other kinds of lines, so only snapshots are counted, and there must be
    // exactly one.
    for (const nlohmann::json& line : host.journal_lines()) {
        if (line.value("kind", "") == "scout_snapshot") snapshots.push_back(line);
    }
    ASSERT_EQ(snapshots.size(), 1u);
    const nlohmann::json& snapshot = snapshots[0];
    EXPECT_EQ(snapshot["scout_mode"], "long");
    EXPECT_EQ(snapshot["watch_added"], 2);
    EXPECT_EQ(snapshot["watch_removed"], 1);
    // SHT passed with 90 but isn't counted, as the long side leaves it out before counting.
    EXPECT_EQ(snapshot["passed_count"], 2);
    EXPECT_EQ(snapshot["timestamp"], "2025-06-15T15:06:40Z");
    ASSERT_EQ(snapshot["picks"].size(), 3u);  // the short pick is filtered out
    // Ranks go by score and not by place in the list: DDD with 80 is first, CCC with 71.6 second.
    // EEE didn't pass, so it has no rank at all.
    EXPECT_EQ(snapshot["picks"][0]["rank_among_passed"], 2);
    EXPECT_EQ(snapshot["picks"][1]["rank_among_passed"], 1);
    EXPECT_FALSE(snapshot["picks"][2].contains("rank_among_passed"));
}

// A manual Apply adds without pruning, so SPY stays although no pick names it.
TEST_F(WatchlistDeskTest, ManualApplyKeepsTheListAndWritesNoSnapshotWhileJournalingIsOff) {
    list({row_for("SPY"), row_for("QQQ")});
    host.desk_state([&] {
        host.desk.scout_side = "long";
        // With a limit of 1, the listed QQQ doesn't use up the slot: NEW gets it and TWO is left
        // out despite its higher score. The two scores on the tape are those of QQQ and NEW.
        host.desk.scout_watch_limit = 1;
        host.picks = {pick("QQQ", "long", 60, true), pick("NEW", "long", 70, true), pick("TWO", "long", 75, true)};
        return 0;
    });
    monitors.apply_scout_picks(false);
    EXPECT_EQ(host.watchlist(), (Names{"SPY", "QQQ", "NEW"}));
    EXPECT_EQ(host.note(), "Long Monitor: added 1. Short Monitor unchanged. 2 Scout scores on the tape.");
    EXPECT_TRUE(logged("SCOUT", "Watchlist updated +1 / -0"));
    EXPECT_TRUE(host.journal_lines().empty());

    // Again: nothing new to add, and the leads stand.
    host.desk_state([&] { return host.desk.scout_watch_limit = 0; });
    // TWO is gone from the picks, so both passing leads are already listed and there is nothing to
    // add.
    host.desk_state([&] {
        host.picks = {pick("QQQ", "long", 60, true), pick("NEW", "long", 70, true)};
        return 0;
    });
    monitors.apply_scout_picks(false);
    EXPECT_EQ(host.note(), "No new YES picks to add (already on the matching Monitor, or none passed).");
}

// With no picks, the automatic pass still prunes both unlocked longs, and the list that would be
// left empty becomes SPY.
TEST_F(WatchlistDeskTest, ApplyWithoutPicksSaysSoAndAnAutomaticPassFallsBackToSpy) {
    list({row_for("AAA"), row_for("BBB")});
    host.desk_state([&] { return host.desk.scout_side = "long"; });
    monitors.apply_scout_picks(true);
    EXPECT_EQ(host.note(), "Run Scout first \u2014 nothing to apply.");
    EXPECT_EQ(host.watchlist(), (Names{"SPY"}));

    // On the short side the note for missing picks is worded differently.
    host.desk_state([&] { return host.desk.scout_side = "short"; });
    monitors.apply_scout_picks(false);
    EXPECT_EQ(host.note(), "Shorts selected \u2014 Run Scout first so Apply can fill Short Monitor.");
}

// Each pick goes to the Monitor of its own side. NOP didn't pass, so it is neither listed nor
// counted in the note.
TEST_F(WatchlistDeskTest, BothSidesSendEachPickToItsMonitor) {
    list({row_for("SPY")});
    host.desk_state([&] {
        host.desk.scout_side = "both";
        host.picks = {pick("LNG", "long", 70, true), pick("SHT", "short", 65, true), pick("NOP", "short", 20, false)};
        return 0;
    });
    monitors.apply_scout_picks(false);
    EXPECT_EQ(host.watchlist(), (Names{"SPY", "LNG", "SHT"}));
    EXPECT_EQ(host.row("LNG").tape_side, "long");
    EXPECT_EQ(host.row("SHT").tape_side, "short");
    // Short leads are worded "Scout short lead", long ones plain "Scout lead".
    EXPECT_EQ(host.row("SHT").verdict.status_line, "Scout short lead 65 \u2014 above 200DMA, above 50DMA");
    EXPECT_EQ(host.note(), "Applied to both Monitors \u2014 1 long YES, 1 short YES. Added 2 new names. "
                           "2 Scout scores on the tape.");
}

// The short pick meets a long row with 8 shares: the row keeps its side, and the lead shows in its
// verdict line alone.
TEST_F(WatchlistDeskTest, ALeadNeverMovesALockedRowButShowsOnIt) {
    SymbolState held = row_for("AAA");
    held.set_position(8, 50);
    list({held});
    host.desk_state([&] {
        host.desk.scout_side = "both";
        host.picks = {pick("AAA", "short", 70, true)};
        return 0;
    });
    monitors.apply_scout_picks(false);
    const SymbolState row = host.row("AAA");
    EXPECT_EQ(row.tape_side, "long");
    EXPECT_EQ(row.side, 1);
    EXPECT_EQ(row.verdict.status_line, "Scout short lead 70 \u2014 above 200DMA, above 50DMA");
}

// Apply decides from a copy of the table, in which BBB is still unlocked and due to be pruned. The
// lock that arrives afterwards must win, so the sync has to look at the live rows again before it
// drops one.
TEST_F(WatchlistDeskTest, ASymbolLockedBetweenApplysCopyAndItsSyncKeepsItsRow) {
    list({row_for("AAA"), row_for("BBB")});
    host.desk_state([&] {
        host.desk.scout_side = "long";
        host.picks = {pick("CCC", "long", 70, true)};
        return 0;
    });
    // The worker sends an order for BBB right after Apply copied the table.
    host.after_desk_call_number = 1;
    // Runs on the live desk after the first desk call and gives BBB both a working flag and an
    // order id, which would be lost if its row were dropped.
    host.after_desk_call = [](kestrune::MonitorDesk& desk) {
        SymbolState& row = desk.symbols.at("BBB");
        row.working = true;
        row.pending_order_id = "ord-55";
    };
    monitors.apply_scout_picks(true);

    // BBB was pruned from the list Apply made and put back by the sync, so it stands behind CCC.
    // AAA stayed unlocked and is gone.
    EXPECT_EQ(host.watchlist(), (Names{"CCC", "BBB"}));
    EXPECT_EQ(host.row("BBB").pending_order_id, "ord-55");
    EXPECT_EQ(host.streamed().back(), (Names{"CCC", "BBB"}));
    // Looks for the sentence within the note, so other text around it is allowed.
    EXPECT_NE(host.note().find("Kept BBB on Monitor \u2014 open lot, working order, or overnight buy cap."),
              std::string::npos)
        << host.note();
}

// Names are trimmed, put in upper case and listed once. Repeats and blank entries go without a
// word, while entries that are no ticker are named in the note, with control characters shown as
// question marks.
TEST_F(WatchlistDeskTest, TheSyncDropsEntriesThatAreNoTickerAndNamesThem) {
    list({row_for("SPY")});
    monitors.sync_watchlist_symbols({"spy", "BAD TICKER!", " aapl ", "SPY", "", "../x", std::string("A\nB\x01")});
    const Names cleaned = {"SPY", "AAPL"};
    EXPECT_EQ(host.watchlist(), cleaned);
    EXPECT_EQ(host.streamed().back(), cleaned);
    EXPECT_EQ(host.queued().back().first, cleaned);
    EXPECT_EQ(host.note(), "Dropped \"BAD TICKER!\", \"../x\", \"A?B?\" \u2014 not a ticker.");
    // SPY already has a row, so the store is asked for AAPL alone.
    EXPECT_EQ(host.loads.load(), 1);  // AAPL only
}

// A planned quantity without a planned limit is enough to lock the row. The sync puts PLN back
// behind the names it was given and drops the unlocked GONE.
TEST_F(WatchlistDeskTest, TheSyncKeepsALockedRowTheListLeavesOut) {
    SymbolState planned = row_for("PLN");
    planned.planned_buy_qty = 20;
    list({row_for("SPY"), planned, row_for("GONE")});
    monitors.sync_watchlist_symbols({"SPY"});
    EXPECT_EQ(host.watchlist(), (Names{"SPY", "PLN"}));
    EXPECT_FALSE(host.has_row("GONE"));
    EXPECT_EQ(host.note(), "Kept PLN on Monitor \u2014 open lot, working order, or overnight buy cap.");
}

// The connection decides about streaming and queuing, not about the list itself, which is still
// changed and saved once.
TEST_F(WatchlistDeskTest, WithoutABrokerTheSyncStillSavesButNeitherStreamsNorQueues) {
    host.is_connected = false;
    list({row_for("SPY")});
    monitors.sync_watchlist_symbols({"SPY", "IWM"});
    EXPECT_EQ(host.watchlist(), (Names{"SPY", "IWM"}));
    EXPECT_TRUE(host.streamed().empty());
    EXPECT_TRUE(host.queued().empty());
    EXPECT_EQ(host.settings_saves.load(), 1);
}

// The 20,000 repeats shrink to one name, and the overlong entry is cut short in the note, so its
// size doesn't carry over to the text the user sees.
TEST_F(WatchlistDeskTest, AHugeListIsCleanedWithoutTrouble) {
    Names huge(20'000, "spy");
    huge.push_back(std::string(100'000, 'Q'));
    monitors.sync_watchlist_symbols(huge);
    EXPECT_EQ(host.watchlist(), (Names{"SPY"}));
    EXPECT_EQ(host.note(), "Dropped \"QQQQQQQQQQQQQQQQQQQQQQQQ...\" \u2014 not a ticker.");
}

}  // namespace
