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
// them shows it already.
TEST(ShareRecords, ExecutionsNotedBeforeTheRecordsBeginAreTakenAsTheFirstReadShowsThem) {
    ShareRecords records;
    note_executions(records, "b1", OrderSide::buy, 10);
    EXPECT_EQ(weigh_read(records, 10, true), ReadVerdict::agrees);
    EXPECT_EQ(records.records, 10);
    note_executions(records, "b1", OrderSide::buy, 25);
    EXPECT_EQ(records.records, 25);
}

TEST(ShareRecords, AReadIsTakenWhenItAgreesAndIsTheBrokersWordOnlyPastTheLagBound) {
    ShareRecords records = begun_at(7);
    note_executions(records, "s1", OrderSide::sell, 4);
    // Reads with an order unread neither agree nor count.
    for (int read = 0; read < 5; ++read) EXPECT_EQ(weigh_read(records, 6, false), ReadVerdict::lags);
    EXPECT_EQ(records.disagreeing_reads, 0);
    EXPECT_EQ(records.last_read, 6);
    for (int read = 0; read < kMostLaggingReads; ++read) EXPECT_EQ(weigh_read(records, 6, true), ReadVerdict::lags);
    EXPECT_EQ(records.records, 3);
    EXPECT_EQ(weigh_read(records, 6, true), ReadVerdict::brokers_word);
    EXPECT_EQ(records.records, 6);
    EXPECT_FALSE(records.lagging());
    // Agreement, with or without every order read, ends any disagreement.
    note_executions(records, "s2", OrderSide::sell, 2);
    EXPECT_EQ(weigh_read(records, 6, true), ReadVerdict::lags);
    EXPECT_EQ(weigh_read(records, 4, false), ReadVerdict::agrees);
    EXPECT_EQ(records.disagreeing_reads, 0);
    EXPECT_EQ(records.agreed, 4);
}

TEST(ShareRecords, ExitsAreSizedByTheSmallerOfTheRecordsAndTheLastRead) {
    const struct {
        std::int64_t records;
        std::int64_t last_read;
        std::int64_t sellable;
    } cases[] = {
        {3, 6, 3}, {19, 15, 15}, {5, 0, 0}, {0, 5, 0}, {-4, -9, -4}, {-9, -4, -4}, {5, -5, 0}, {-5, 5, 0},
    };
    for (const auto& c : cases) {
        ShareRecords records = begun_at(0);
        records.records = c.records;
        records.last_read = c.last_read;
        EXPECT_EQ(sellable_shares(records), c.sellable) << c.records << " / " << c.last_read;
    }
    EXPECT_EQ(sellable_shares(ShareRecords{}), 0) << "records not begun size nothing";
}

TEST(ShareRecords, TheTextFormReadsBackAndADamagedOneReadsAsNotBegun) {
    ShareRecords records = begun_at(-30);
    note_executions(records, "9000", OrderSide::buy_to_cover, 5);
    note_executions(records, "9001", OrderSide::buy_to_cover, 5);
    EXPECT_EQ(weigh_read(records, -30, true), ReadVerdict::lags);
    const std::string text = share_records_text(records);
    EXPECT_EQ(text, "-20;-30;-30;1;9000=5,9001=5");
    const ShareRecords back = parse_share_records(text);
    EXPECT_TRUE(back.known);
    EXPECT_EQ(back.records, -20);
    EXPECT_EQ(back.agreed, -30);
    EXPECT_EQ(back.last_read, -30);
    EXPECT_EQ(back.disagreeing_reads, 1);
    EXPECT_EQ(back.executed, records.executed);
    EXPECT_EQ(share_records_text(ShareRecords{}), "");

    for (const char* damaged : {"", "-20;-30;-30;1", "-20;-30;-30;1;9000=5,9001", "x;0;0;0;", "1;2;3;4;a=-1",
                                "1;2;3;4;=5", "99999999999999999999;0;0;0;", "1;2;3;4;a=5;", "1.5;0;0;0;",
                                "1;2;3;4;a=5,,b=2"}) {
        EXPECT_FALSE(parse_share_records(damaged).known) << damaged;
    }
    // A count of reads beyond the bound reads as the bound.
    EXPECT_EQ(parse_share_records("1;1;1;999;").disagreeing_reads, kMostLaggingReads);
}

TEST(ShareRecords, KeepsTheNewestOrdersWhenThereAreMoreThanItKeeps) {
    ShareRecords records = begun_at(0);
    for (int order = 0; order < 200; ++order) note_executions(records, "b" + std::to_string(order), OrderSide::buy, 1);
    EXPECT_EQ(records.records, 200);
    EXPECT_LT(records.executed.size(), 200U);
    EXPECT_EQ(records.executed.back().first, "b199");
    EXPECT_TRUE(parse_share_records(share_records_text(records)).known);
}

}  // namespace
}  // namespace kestrune
