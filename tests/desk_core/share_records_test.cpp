#include "desk_core/share_records.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

ShareRecords begun_at(std::int64_t held) {
    ShareRecords records;
    begin_share_records(records, held);
    return records;
}

const UnreadOrders kAllRead{};

TEST(ShareRecords, EachOrderMovesTheRecordsByWhatItExecutedSinceItWasLastRead) {
    ShareRecords records = begun_at(10);
    note_executions(records, "b1", OrderSide::buy, 3);
    note_executions(records, "s1", OrderSide::sell, 2);
    EXPECT_EQ(records.records, 11);
    // Read again, and a late copy showing fewer: nothing twice, nothing back.
    note_executions(records, "b1", OrderSide::buy, 3);
    note_executions(records, "b1", OrderSide::buy, 1);
    EXPECT_EQ(records.records, 11);
    note_executions(records, "b1", OrderSide::buy, 5);
    note_executions(records, "s1", OrderSide::sell, 2);
    EXPECT_EQ(records.records, 13);
    EXPECT_EQ(records.unshown, (std::vector<std::vector<std::int64_t>>{{3, -2, 2}}));
    // A cover buys, a short sale sells.
    ShareRecords short_lot = begun_at(-8);
    note_executions(short_lot, "c1", OrderSide::buy_to_cover, 8);
    EXPECT_EQ(short_lot.records, 0);
    note_executions(short_lot, "x1", OrderSide::sell_short, 4);
    EXPECT_EQ(short_lot.records, -4);
}

// An order the row follows again after it let it go (a re-adoption, a
// cancel's read-back) finds what it executed already taken.
TEST(ShareRecords, AnOrderFollowedAgainIsNotTakenTwice) {
    ShareRecords records = begun_at(1);
    note_executions(records, "add-on", OrderSide::buy, 3);
    note_executions(records, "stop", OrderSide::sell, 4);
    EXPECT_EQ(records.records, 0);
    note_executions(records, "add-on", OrderSide::buy, 3);
    EXPECT_EQ(records.records, 0);
}

// Records not begun only note what an order executed: the read that begins
// them shows it already. Records begun at a lot while orders are followed
// take those orders' executions so far as part of the lot.
TEST(ShareRecords, ExecutionsBeforeTheRecordsBeginAreTakenAsTheirBeginningHoldsThem) {
    ShareRecords records;
    note_executions(records, "b1", OrderSide::buy, 10);
    EXPECT_EQ(weigh_read(records, 10, kAllRead), ReadVerdict::agrees);
    EXPECT_EQ(records.records, 10);
    note_executions(records, "b1", OrderSide::buy, 25);
    EXPECT_EQ(records.records, 25);

    // Held 6 after a sale of 4 of 10 that still works.
    ShareRecords again;
    begin_share_records(again, 6, {"sale"});
    note_executions(again, "sale", OrderSide::sell, 4);
    EXPECT_EQ(again.records, 6);
    note_executions(again, "sale", OrderSide::sell, 7);
    EXPECT_EQ(again.records, 3);
}

// However long a read lags the row's own executions, it never undoes one:
// a read showing an earlier point of them neither moves nor counts.
TEST(ShareRecords, AReadThatLagsOwnExecutionsIsNeverTheBrokersWord) {
    ShareRecords sold = begun_at(10);
    note_executions(sold, "stop", OrderSide::sell, 4);
    for (int read = 0; read < 12; ++read) {
        EXPECT_EQ(weigh_read(sold, 10, kAllRead), ReadVerdict::lags) << read;
        EXPECT_EQ(sellable_shares(sold), 6);
    }
    EXPECT_EQ(weigh_read(sold, 6, kAllRead), ReadVerdict::agrees);
    EXPECT_FALSE(sold.lagging());

    // Bought shares are the row's at once; a read part of the way lags too.
    ShareRecords bought = begun_at(0);
    note_executions(bought, "buy", OrderSide::buy, 2);
    note_executions(bought, "buy", OrderSide::buy, 5);
    for (const std::int64_t shown : {0, 0, 2, 2, 2}) {
        EXPECT_EQ(weigh_read(bought, shown, kAllRead), ReadVerdict::lags) << shown;
        EXPECT_EQ(sellable_shares(bought), 5);
    }
}

// A read no point of the own executions explains carries an outside change,
// measured so that it leaves the fewest shares: a change to fewer limits
// sales at once, and either is taken once it has been seen past the bound.
TEST(ShareRecords, AnOutsideChangeLimitsSalesAtOnceAndIsTakenPastTheBound) {
    const struct {
        const char* what;
        std::int64_t agreed;
        std::vector<std::pair<const char*, std::int64_t>> sold;  // own sales after the agreed read
        std::int64_t shown;
        std::int64_t sellable;  // while within the bound
        std::int64_t taken;     // the records once past it
    } cases[] = {
        {"sold 2 outside", 10, {}, 8, 8, 8},
        {"bought 3 outside", 5, {}, 8, 5, 8},
        {"an empty read", 10, {}, 0, 0, 0},
        // The read shows 8 after an own sale of 5 of 5: it lags the sale and
        // holds 3 bought outside, or it is fresh and holds 8; the fewer is 3.
        {"bought 3 outside, then sold 5 of 5", 5, {{"s", 5}}, 8, 0, 3},
        // Above every point of two own sales: 2 bought outside before them.
        {"sold 4 and 2, read 12", 10, {{"a", 4}, {"b", 2}}, 12, 4, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShareRecords records = begun_at(c.agreed);
        for (const auto& [id, shares] : c.sold) note_executions(records, id, OrderSide::sell, shares);
        for (int read = 0; read < kMostLaggingReads; ++read) {
            EXPECT_EQ(weigh_read(records, c.shown, kAllRead), ReadVerdict::outside);
            EXPECT_EQ(sellable_shares(records), c.sellable);
        }
        EXPECT_EQ(weigh_read(records, c.shown, kAllRead), ReadVerdict::brokers_word);
        EXPECT_EQ(records.records, c.taken);
        EXPECT_EQ(sellable_shares(records), c.taken);
    }
}

// A change to fewer shares stands through reads that lag the desk's own
// sale after it: sold 2 outside, then the 3 the row kept.
TEST(ShareRecords, AnOutsideSaleStandsThroughAReadThatLagsTheDesksSale) {
    ShareRecords records = begun_at(5);
    EXPECT_EQ(weigh_read(records, 3, kAllRead), ReadVerdict::outside);
    EXPECT_EQ(sellable_shares(records), 3);
    note_executions(records, "sale", OrderSide::sell, 3);
    // The 3 may lag the sale, or be what the account holds: the same 2 sold
    // outside either way, and nothing left to sell.
    EXPECT_EQ(weigh_read(records, 3, kAllRead), ReadVerdict::outside);
    EXPECT_EQ(sellable_shares(records), 0);
    EXPECT_EQ(weigh_read(records, 0, kAllRead), ReadVerdict::outside);
    EXPECT_EQ(sellable_shares(records), 0);
    EXPECT_EQ(weigh_read(records, 0, kAllRead), ReadVerdict::brokers_word);
    EXPECT_EQ(records.records, 0);

    // A read part of the way through the desk's own sale may lag it, or be
    // the account after a sale outside the desk: the row sells no more
    // than the fewer leaves.
    ShareRecords part = begun_at(10);
    note_executions(part, "sale", OrderSide::sell, 4);
    EXPECT_EQ(weigh_read(part, 7, kAllRead), ReadVerdict::outside);
    EXPECT_EQ(sellable_shares(part), 3);
    EXPECT_EQ(weigh_read(part, 6, kAllRead), ReadVerdict::agrees);
    EXPECT_EQ(sellable_shares(part), 6);
}

// Executions noted between two reads may show in any order: the sync notes
// an add-on before the stop that sold the lot before it, and a read lagging
// the add-on shows the stop's sale alone.
TEST(ShareRecords, ExecutionsBetweenTwoReadsShowInAnyOrder) {
    ShareRecords records = begun_at(9);
    note_executions(records, "add-on", OrderSide::buy, 4);
    note_executions(records, "stop", OrderSide::sell, 9);
    for (const std::int64_t shown : {0, 13, 9}) {
        SCOPED_TRACE(shown);
        ShareRecords read = records;
        EXPECT_EQ(weigh_read(read, shown, kAllRead), ReadVerdict::lags);
        EXPECT_EQ(sellable_shares(read), 4);
    }
    // Once a read came between them, only their order is a point.
    ShareRecords ordered = begun_at(9);
    note_executions(ordered, "add-on", OrderSide::buy, 4);
    EXPECT_EQ(weigh_read(ordered, 9, kAllRead), ReadVerdict::lags);
    note_executions(ordered, "stop", OrderSide::sell, 9);
    EXPECT_EQ(weigh_read(ordered, 0, kAllRead), ReadVerdict::outside);
    EXPECT_EQ(sellable_shares(ordered), 0);
}

// The bound counts reads of one change, not of the row: reads of another
// change, or reads that lag, start it over.
TEST(ShareRecords, TheBoundCountsReadsOfOneChange) {
    ShareRecords records = begun_at(5);
    for (int read = 0; read < kMostLaggingReads; ++read) weigh_read(records, 8, kAllRead);
    // The desk sells the 5 it holds; the read still shows 8. Measured from
    // the sale it lags, the change is the same 3: the fourth read of it.
    note_executions(records, "sale", OrderSide::sell, 5);
    EXPECT_EQ(weigh_read(records, 8, kAllRead), ReadVerdict::brokers_word);
    EXPECT_EQ(records.records, 3);
    EXPECT_EQ(weigh_read(records, 3, kAllRead), ReadVerdict::agrees);

    ShareRecords other = begun_at(10);
    weigh_read(other, 12, kAllRead);
    weigh_read(other, 12, kAllRead);
    EXPECT_EQ(weigh_read(other, 13, kAllRead), ReadVerdict::outside);
    EXPECT_EQ(other.outside_reads, 1);
    EXPECT_EQ(weigh_read(other, 10, kAllRead), ReadVerdict::agrees);
}

// Reads show 7 where the records leave 5: a change of +2 no record
// explains, for the read of the order that bought them failed. The order is
// then read: its 2 are the change the reads showed, not shares still to
// show. The trader sells 2 at the broker and every read shows 5: the row
// sells no more than 5 from the first of them, and the records hold 5 past
// the bound. Left as shares still to show, every read of 5 lagged them and
// the row sold 7 for sixteen reads.
TEST(ShareRecords, AnOutsideChangeTheReadsShowedIsTheOwnExecutionThatExplainsIt) {
    ShareRecords records = begun_at(5);
    EXPECT_EQ(weigh_read(records, 7, kAllRead), ReadVerdict::outside);
    EXPECT_EQ(weigh_read(records, 7, kAllRead), ReadVerdict::outside);
    note_executions(records, "buy", OrderSide::buy, 2);
    EXPECT_EQ(records.records, 7);
    EXPECT_EQ(records.agreed, 7);
    EXPECT_FALSE(records.lagging());
    EXPECT_EQ(weigh_read(records, 5, kAllRead), ReadVerdict::outside);
    EXPECT_EQ(sellable_shares(records), 5);
    for (int read = 1; read < kMostLaggingReads; ++read) {
        EXPECT_EQ(weigh_read(records, 5, kAllRead), ReadVerdict::outside);
        EXPECT_EQ(sellable_shares(records), 5);
    }
    EXPECT_EQ(weigh_read(records, 5, kAllRead), ReadVerdict::brokers_word);
    EXPECT_EQ(records.records, 5);

    // More than the change: the rest is still to show.
    ShareRecords more = begun_at(5);
    static_cast<void>(weigh_read(more, 7, kAllRead));
    note_executions(more, "buy", OrderSide::buy, 3);
    EXPECT_EQ(more.records, 8);
    EXPECT_EQ(more.agreed, 7);
    EXPECT_EQ(weigh_read(more, 7, kAllRead), ReadVerdict::lags);
    EXPECT_EQ(weigh_read(more, 8, kAllRead), ReadVerdict::agrees);
}

// A change to more shares may be an order sent without a known outcome,
// whose lookup books it: it is not taken while one waits. When a change is
// taken while an order went unread, that order's next read only notes it.
TEST(ShareRecords, UnreadOrdersAndTheChangesTaken) {
    UnreadOrders unnamed;
    unnamed.unnamed = true;
    ShareRecords waiting = begun_at(6);
    for (int read = 0; read < 12; ++read) EXPECT_EQ(weigh_read(waiting, 9, unnamed), ReadVerdict::outside);
    EXPECT_EQ(waiting.records, 6);
    for (int read = 0; read < kMostLaggingReads; ++read) weigh_read(waiting, 2, unnamed);
    EXPECT_EQ(weigh_read(waiting, 2, unnamed), ReadVerdict::brokers_word) << "a change to fewer is taken";

    // The row's filled buy of 10 reads untrue in every read.
    UnreadOrders untrue;
    untrue.ids = {"buy"};
    ShareRecords records = begun_at(0);
    for (int read = 0; read < kMostLaggingReads; ++read) weigh_read(records, 10, untrue);
    EXPECT_EQ(weigh_read(records, 10, untrue), ReadVerdict::brokers_word);
    EXPECT_EQ(records.records, 10);
    note_executions(records, "buy", OrderSide::buy, 10);
    EXPECT_EQ(records.records, 10) << "taken once, by the reads";
    note_executions(records, "buy", OrderSide::buy, 12);
    EXPECT_EQ(records.records, 12);
}

// An order still followed keeps its id however many others pass; ids of
// orders let go make room.
TEST(ShareRecords, AnOrderStillFollowedIsNeverLetGo) {
    ShareRecords records = begun_at(10);
    note_executions(records, "sale", OrderSide::sell, 4);
    for (int order = 0; order < 64; ++order) {
        note_executions(records, "trail" + std::to_string(order), OrderSide::sell, 0);
        keep_followed_orders(records, {"sale"});
    }
    note_executions(records, "sale", OrderSide::sell, 4);
    EXPECT_EQ(records.records, 6);
    EXPECT_EQ(records.executed.size(), 64U);
    const ShareRecords back = parse_share_records(share_records_text(records));
    ShareRecords read_again = back;
    note_executions(read_again, "sale", OrderSide::sell, 4);
    EXPECT_EQ(read_again.records, 6);
}

TEST(ShareRecords, TheTextFormReadsBackAndADamagedOneReadsAsNotBegun) {
    ShareRecords records = begun_at(-30);
    note_executions(records, "9000", OrderSide::buy_to_cover, 5);
    note_executions(records, "9001", OrderSide::buy_to_cover, 5);
    EXPECT_EQ(weigh_read(records, -33, kAllRead), ReadVerdict::outside);
    begin_share_records(records, 0, {});  // begun already: nothing moves
    records.executed.emplace_back("9002", kNotReadSinceBegun);
    const std::string text = share_records_text(records);
    EXPECT_EQ(text, "-30;-33;-3;1;5,5/;9000=5,9001=5,9002=?;1,0");
    const ShareRecords back = parse_share_records(text);
    EXPECT_TRUE(back.known);
    EXPECT_EQ(back.records, -20);
    EXPECT_EQ(back.agreed, -30);
    EXPECT_EQ(back.last_read, -33);
    EXPECT_EQ(back.outside, -3);
    EXPECT_EQ(back.outside_reads, 1);
    EXPECT_EQ(back.unshown, records.unshown);
    EXPECT_EQ(back.reads_after, records.reads_after);
    EXPECT_EQ(back.executed, records.executed);
    EXPECT_EQ(share_records_text(ShareRecords{}), "");

    // The earlier form: the executions between the agreed read and the
    // records read as one.
    const ShareRecords earlier = parse_share_records("-20;-30;-30;1;9000=5,9001=5");
    EXPECT_TRUE(earlier.known);
    EXPECT_EQ(earlier.records, -20);
    EXPECT_EQ(earlier.unshown, (std::vector<std::vector<std::int64_t>>{{10}}));
    // The form before the reads after each group were kept: as just noted.
    const ShareRecords unaged = parse_share_records("-30;-33;-3;1;5,5/;9000=5,9001=5");
    EXPECT_TRUE(unaged.known);
    EXPECT_EQ(unaged.reads_after, (std::vector<std::int32_t>{0, 0}));

    for (const char* damaged : {"", "-20;-30;-30;1", "-20;-30;-30;1;9000=5,9001", "x;0;0;0;", "1;2;3;4;a=-1",
                                "1;2;3;4;=5", "99999999999999999999;0;0;0;", "1.5;0;0;0;", "1;2;3;4;a=5,,b=2",
                                "0;0;0;0;;a=5;;", "0;0;0;0;5,,2;", "0;0;0;0;0;", "0;0;0;0;x;", "0;0;0;0;1;a=?x",
                                "9000000000000000000;0;0;0;9000000000000000000;", "0;0;0;0;;a=5,b=6;c",
                                "0;0;0;0;5/6;;1", "0;0;0;0;5;;-1", "0;0;0;0;5;;x", "0;0;0;0;5;;1;"}) {
        EXPECT_FALSE(parse_share_records(damaged).known) << damaged;
    }
    // A count of reads beyond the bound reads as the bound.
    EXPECT_EQ(parse_share_records("1;1;-1;999;;").outside_reads, kMostLaggingReads);
    std::string huge = "0;0;0;0;";
    for (int entry = 0; entry < 5000; ++entry) huge += (entry == 0 ? "" : ",") + std::string("1");
    EXPECT_FALSE(parse_share_records(huge + ";").known);
}

// No read can tell a lag from an outside trade of the same size, so a lag
// is bounded: once more reads than any lag lasts have followed the row's
// own executions, a read still lacking them carries an exact change, taken
// past the bound. Whatever was traded outside, steady reads of the account
// are the records within kLongestLag + kMostLaggingReads + 1 reads.
TEST(ShareRecords, SteadyReadsOfTheAccountBecomeTheRecordsWithinABoundedNumberOfReads) {
    const struct {
        const char* what;
        std::int64_t lot;
        std::vector<std::int64_t> before;  // reads before the own execution
        std::int64_t own;                  // the row's own execution, signed
        std::int64_t account;              // every read after it
        std::int64_t sellable;             // while the reads cannot tell
    } cases[] = {
        // The stop sells 4 of 10; the trader buys 2 outside. The change
        // taken past the bound (-2, from the sale the read may lag) made
        // every later read of 8 a lag of the sale: 4 for good.
        {"stop sells 4 of 10, 2 bought outside", 10, {}, -4, 8, 4},
        // The trader buys 3; the stop sells the 5 before the bound. The two
        // points leave opposite sides, so the change read as none: flat for
        // good, 3 shares unguarded.
        {"3 bought outside, the stop sells the 5", 5, {8, 8}, -5, 3, 0},
        // An outside buy the size of the own sale: the read equals the
        // agreed shares, a lag by every point, until the sale is shown.
        {"stop sells 4 of 10, 4 bought outside", 10, {}, -4, 10, 6},
        // An outside sale the size of an own buy: the row must not hold the
        // bought shares above the account for good.
        {"buys 5 on 10, 5 sold outside", 10, {}, 5, 10, 15},
    };
    constexpr int kBound = kLongestLag + kMostLaggingReads + 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShareRecords records = begun_at(c.lot);
        for (const std::int64_t shown : c.before) static_cast<void>(weigh_read(records, shown, kAllRead));
        note_executions(records, "own", c.own < 0 ? OrderSide::sell : OrderSide::buy, c.own < 0 ? -c.own : c.own);
        for (int read = 1; read < kBound; ++read) {
            static_cast<void>(weigh_read(records, c.account, kAllRead));
            if (read <= kMostLaggingReads) {
                EXPECT_EQ(sellable_shares(records), c.sellable) << "read " << read;
            }
            ASSERT_NE(records.records, c.account) << "read " << read;
            // Stored and read back between any two reads, as every sync does.
            records = parse_share_records(share_records_text(records));
        }
        EXPECT_EQ(weigh_read(records, c.account, kAllRead), ReadVerdict::brokers_word);
        EXPECT_EQ(records.records, c.account);
        EXPECT_EQ(sellable_shares(records), c.account);
        EXPECT_EQ(weigh_read(records, c.account, kAllRead), ReadVerdict::agrees);
        EXPECT_FALSE(records.lagging());
    }
}

// The bound on a lag does not cut one short: a sale the reads lag for as
// long as any lag lasts stands, and the read that shows it agrees.
TEST(ShareRecords, ASaleLaggedForTheLongestLagStillStands) {
    ShareRecords records = begun_at(10);
    note_executions(records, "stop", OrderSide::sell, 4);
    for (int read = 1; read <= kLongestLag; ++read) {
        ASSERT_EQ(weigh_read(records, 10, kAllRead), ReadVerdict::lags) << read;
        ASSERT_EQ(sellable_shares(records), 6);
        records = parse_share_records(share_records_text(records));
    }
    EXPECT_EQ(weigh_read(records, 6, kAllRead), ReadVerdict::agrees);
}

TEST(ShareRecords, KeepsTheNewestOrdersWhenThereAreMoreThanItKeeps) {
    ShareRecords records = begun_at(0);
    for (int order = 0; order < 200; ++order) {
        note_executions(records, "b" + std::to_string(order), OrderSide::buy, 1);
        keep_followed_orders(records, {});
    }
    EXPECT_EQ(records.records, 200);
    EXPECT_LT(records.executed.size(), 200U);
    EXPECT_EQ(records.executed.back().first, "b199");
    EXPECT_TRUE(parse_share_records(share_records_text(records)).known);
    EXPECT_EQ(weigh_read(records, 0, kAllRead), ReadVerdict::lags) << "every own execution is a point a read may show";
}

}  // namespace
}  // namespace kestrune
