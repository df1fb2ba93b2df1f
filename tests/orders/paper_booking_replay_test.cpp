/*
 * Plays a paper account that stops partway through recording a fill and then starts again on the
 * same data folder. A test writes some of the fill's records, loads fresh objects from the files
 * and lets complete_paper_bookings add what is absent. The lives share nothing but the files in
 * the PaperFiles folder, so the claim has to be on disk before the other records. The key text
 * built from symbol, id and time ties the records together: a ledger or settlement book that knows
 * the key does not take the fill twice.
 */
#include "orders/paper_booking_replay.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orders/paper_fills_log.h"
#include "paper_test_support.h"

namespace kestrune {
namespace {

using testing::kTuesdayMorningMs;
using testing::PaperFiles;

// Symbol, id and time have to match sale_records() and the key text in the tests, because the fill
// is recognised by them.
PaperFill sale() {
    PaperFill fill;
    fill.symbol = "AAPL";
    fill.side = OrderSide::sell;
    fill.qty = 10;
    fill.price = 12.5;
    fill.id = "P7";
    fill.blotter_id = "P7";
    fill.pnl = 25;
    fill.ts_ms = kTuesdayMorningMs;
    return fill;
}

// The amounts fit sale(): 10 shares at 12.5 bring 125, of which 25 is profit. journal_trade stays
// unset, which is what lets the tests pass no_journal.
BookedFillRecords sale_records() {
    BookedFillRecords records;
    PaperFillRecord& line = records.fills_line;
    line.symbol = "AAPL";
    line.book = "swing_long";
    line.side = "long";
    line.strategy = "Standard";
    line.role = "exit";
    line.quantity = 10;
    line.fill_price = 12.5;
    line.reference_price = 12.4;
    line.ts_ms = kTuesdayMorningMs;
    line.fill_id = "P7";
    records.ledger = PaperLedgerTrade{"swing", "long", "Standard", "BUY", 25};
    records.settlement_proceeds = 125;
    return records;
}

// A journal that holds nothing and takes nothing: bookings without a
// journal record never ask it.
Result<bool> no_journal(const nlohmann::json&) {
    // ADD_FAILURE marks the test as failed and runs on. An ASSERT macro would not compile here,
    // since it returns without a value.
    ADD_FAILURE() << "a booking without a journal record asked the journal";
    return Result<bool>::success(false);
}

// Counts line ends, so a last line that was cut off before its line end is not counted: "a\nb"
// gives 1.
int line_count(const std::string& text) {
    int lines = 0;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

// A kill at each point of a booking: after the claim, after the fills log
// line, after the ledger, after the settlement. The start that follows
// leaves every record there exactly once.
TEST(PaperBookingReplay, AKillAtAnyPointOfABookingLeavesEveryRecordOnceAfterTheNextStart) {
    const std::string key = paper_fill_key_text("AAPL", "P7", kTuesdayMorningMs);
    // 0 leaves the claim alone, 3 leaves all three records but a claim not yet marked, and 4 adds
    // the mark. In round 3 the start has to find every record in place and add none.
    for (int written_before_kill = 0; written_before_kill <= 4; ++written_before_kill) {
        SCOPED_TRACE(written_before_kill);
        PaperFiles files;
        {
            PaperBookedFills booked;
            ASSERT_TRUE(booked.load({}).ok());
            PaperLedger ledger(files.clock);
            CashSettlementBook settlements(files.clock);
            // The claim carries the full records, so the next start can write the ones the kill
            // prevented.
            ASSERT_TRUE(booked.claim(sale(), sale_records()));
            const BookedFillRecords records = sale_records();
            if (written_before_kill >= 1) {
                // No key is passed here: the line holds symbol, fill id and time itself, and
                // read_paper_fill_keys gets the key from those.
                ASSERT_TRUE(append_paper_fill(records.fills_line).ok());
            }
            if (written_before_kill >= 2) {
                ASSERT_TRUE(ledger.add_trade("swing", "long", "Standard", "BUY", 25, key).ok());
            }
            if (written_before_kill >= 3) {
                ASSERT_TRUE(settlements.add(true, OrderSide::sell, 125, key, kTuesdayMorningMs).ok());
            }
            if (written_before_kill >= 4) booked.written(sale());
        }
        // The second start shows that the first one left its work on disk, not just in memory.
        for (int start = 0; start < 2; ++start) {
            PaperBookedFills booked;
            ASSERT_TRUE(booked.load({}).ok());
            EXPECT_TRUE(booked.booked(sale()));
            PaperLedger ledger(files.clock);
            ASSERT_TRUE(ledger.load().ok());
            CashSettlementBook settlements(files.clock);
            ASSERT_TRUE(settlements.load().ok());
            const CompletedBookings done = complete_paper_bookings(booked, ledger, settlements, no_journal);
            // Three records can be absent after the claim. A kill after one of them leaves 3 - 1 =
            // 2 to add; after the mark the difference would be -1, hence the max with 0. The
            // second start adds nothing.
            EXPECT_EQ(done.records, start == 0 ? static_cast<std::size_t>(std::max(0, 3 - written_before_kill)) : 0u);
            EXPECT_TRUE(booked.unwritten().empty());

            EXPECT_EQ(line_count(files.read("paper_fills.jsonl")), 1);
            ASSERT_TRUE(read_paper_fill_keys().ok());
            EXPECT_TRUE(read_paper_fill_keys()->contains(key));
            // ASSERT, because the lines below index the first row and must not run on an empty
            // list. A trade counted twice would show here as 2 trades and a pnl of 50.
            ASSERT_EQ(ledger.rows().size(), 1u);
            EXPECT_EQ(ledger.rows()[0].trades, 1);
            EXPECT_DOUBLE_EQ(ledger.rows()[0].pnl, 25);
            ASSERT_EQ(settlements.pending().size(), 1u);
            EXPECT_DOUBLE_EQ(settlements.pending()[0].dollars, 125);
        }
    }
}

TEST(PaperBookingReplay, AddingTheSameFillAgainChangesNoRecord) {
    PaperFiles files;
    const std::string key = paper_fill_key_text("AAPL", "P7", kTuesdayMorningMs);
    PaperLedger ledger(files.clock);
    ASSERT_TRUE(ledger.add_trade("swing", "long", "Standard", "BUY", 25, key).ok());
    ASSERT_TRUE(ledger.add_trade("swing", "long", "Standard", "BUY", 25, key).ok());
    // Without a key there is nothing to compare, so this trade counts even though its row exists:
    // 2 trades, 25 - 4 = 21.
    ASSERT_TRUE(ledger.add_trade("swing", "long", "Standard", "BUY", -4).ok());
    EXPECT_EQ(ledger.rows()[0].trades, 2);
    EXPECT_DOUBLE_EQ(ledger.rows()[0].pnl, 21);
    PaperLedger reloaded(files.clock);
    ASSERT_TRUE(reloaded.load().ok());
    // The key has to survive the restart along with the totals, or the add below would make it 3
    // trades.
    EXPECT_TRUE(reloaded.counted(key));
    ASSERT_TRUE(reloaded.add_trade("swing", "long", "Standard", "BUY", 25, key).ok());
    EXPECT_EQ(reloaded.rows()[0].trades, 2);

    CashSettlementBook settlements(files.clock);
    ASSERT_TRUE(settlements.add(true, OrderSide::sell, 125, key, kTuesdayMorningMs).ok());
    ASSERT_TRUE(settlements.add(true, OrderSide::sell, 125, key, kTuesdayMorningMs).ok());
    EXPECT_EQ(settlements.pending().size(), 1u);
    // A sale whose settlement day has passed is not pending again.
    CashSettlementBook later(files.clock);
    // Both settlement books use this one clock, so the move applies to each. It goes before load,
    // which then sees the sale five days on.
    files.clock.advance(5 * testing::kDayMs);
    ASSERT_TRUE(later.load().ok());
    ASSERT_TRUE(later.add(true, OrderSide::sell, 125, key, kTuesdayMorningMs).ok());
    EXPECT_TRUE(later.pending().empty());
}

TEST(PaperBookingReplay, DamagedClaimLinesAreBookedWithNothingToComplete) {
    PaperFiles files;
    // In turn: a book that is a number, records that are a list, a pnl that is text, and a last
    // line cut off the way a kill during a write can leave it. None of them makes load fail or
    // adds a row to the ledger or the settlements.
    files.write("paper_booked_fills.jsonl",
                "{\"id\":\"P1\",\"records\":{\"book\":7},\"symbol\":\"AAPL\",\"ts_ms\":100}\n"
                "{\"id\":\"P2\",\"records\":[],\"symbol\":\"AAPL\",\"ts_ms\":100}\n"
                "{\"id\":\"P3\",\"records\":{\"ledger\":{\"pnl\":\"x\"}},\"symbol\":\"AAPL\",\"ts_ms\":100}\n"
                "{\"id\":\"P4\",\"records\":{},\"symbol\":\"AAPL\",\"ts_");
    PaperBookedFills booked;
    ASSERT_TRUE(booked.load({}).ok());
    PaperLedger ledger(files.clock);
    CashSettlementBook settlements(files.clock);
    const CompletedBookings done = complete_paper_bookings(booked, ledger, settlements, no_journal);
    EXPECT_EQ(done.records, 0u) << "an empty records object writes no line of 0 shares";
    EXPECT_TRUE(ledger.rows().empty());
    EXPECT_TRUE(settlements.pending().empty());
}

// The journal's record rides with the claim: a start hands it to the
// journal until the journal has it, and the booking is complete only then.
TEST(PaperBookingReplay, TheJournalRecordIsHandedOnUntilTheJournalHasIt) {
    PaperFiles files;
    BookedFillRecords records = sale_records();
    records.journal_trade = {{"at", kTuesdayMorningMs}, {"line", "{\"kind\":\"trade\"}"}};
    {
        PaperBookedFills booked;
        ASSERT_TRUE(booked.load({}).ok());
        ASSERT_TRUE(booked.claim(sale(), records));
    }
    std::vector<nlohmann::json> handed;
    bool journal_works = false;
    // Captures by reference, so the loop below can switch the journal on between starts while
    // handed collects the records from all of them.
    const TradeRecordCompletion journal = [&](const nlohmann::json& trade) {
        handed.push_back(trade);
        if (!journal_works) return Result<bool>::failure("No space left on device");
        return Result<bool>::success(true);
    };
    // The first start is refused and the claim stays unwritten. The second hands the record over
    // again and completes the booking. The third finds nothing open, which makes two calls for
    // three starts.
    for (const bool works : {false, true, true}) {
        journal_works = works;
        PaperBookedFills booked;
        ASSERT_TRUE(booked.load({}).ok());
        PaperLedger ledger(files.clock);
        ASSERT_TRUE(ledger.load().ok());
        CashSettlementBook settlements(files.clock);
        ASSERT_TRUE(settlements.load().ok());
        static_cast<void>(complete_paper_bookings(booked, ledger, settlements, journal));
        EXPECT_EQ(booked.unwritten().empty(), works);
    }
    ASSERT_EQ(handed.size(), 2u) << "asked until it took the record, then never again";
    // The record went through the claim file in between, so this also checks that it comes back
    // unchanged.
    EXPECT_EQ(handed[1], records.journal_trade);
}

// A runaway list is kept aside unread; every fill the book holds then
// counts as booked, so none is booked twice.
TEST(PaperBookingReplay, AHugeBookedListIsKeptAsideAndTheBooksFillsCountAsBooked) {
    PaperFiles files;
    files.write("paper_booked_fills.jsonl", "{}\n");
    // Grows the 3 byte file to 104,857,600 bytes, the added part being zero bytes.
    std::filesystem::resize_file(files.path("paper_booked_fills.jsonl"), 100u << 20);
    PaperBookedFills booked(files.clock);
    // The book's fills are passed in this time. With the list unread they are the only source from
    // which booked() can know the sale.
    ASSERT_TRUE(booked.load({sale()}).ok());
    EXPECT_TRUE(booked.booked(sale()));
    // The ending is the fake clock's time in UTC, which is why this test passes the clock to
    // PaperBookedFills.
    EXPECT_TRUE(std::filesystem::exists(files.path("paper_booked_fills.jsonl.bad-2025-01-14T15:31:07Z")));
    // A new, small list has to stand under the old name, otherwise the next start would meet the
    // huge file again.
    EXPECT_LT(std::filesystem::file_size(files.path("paper_booked_fills.jsonl")), 1000u);
}

}  // namespace
}  // namespace kestrune
