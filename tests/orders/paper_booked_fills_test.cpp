#include "orders/paper_booked_fills.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "orders/paper_test_support.h"

namespace kestrune {
namespace {

using testing::PaperFiles;

PaperFill booked_fill(std::string id, std::string symbol, std::int64_t ts) {
    PaperFill fill;
    fill.symbol = std::move(symbol);
    fill.id = id;
    fill.blotter_id = std::move(id);
    fill.qty = 1;
    fill.price = 10;
    fill.ts_ms = ts;
    return fill;
}

TEST(PaperBookedFills, AClaimedFillStaysBookedAcrossARestart) {
    PaperFiles files;
    const PaperFill first = booked_fill("P1", "AAPL", 100);
    {
        PaperBookedFills booked;
        ASSERT_TRUE(booked.load({}).ok());
        EXPECT_FALSE(booked.booked(first));
        EXPECT_TRUE(booked.claim(first));
        EXPECT_FALSE(booked.claim(first));
    }
    PaperBookedFills again;
    ASSERT_TRUE(again.load({}).ok());
    EXPECT_TRUE(again.booked(first));
    EXPECT_FALSE(again.claim(first));
    // The same blotter id after a paper restart is another fill.
    EXPECT_FALSE(again.booked(booked_fill("P1", "AAPL", 200)));
    EXPECT_FALSE(again.booked(booked_fill("P1", "MSFT", 100)));
}

// A booking decided under the desk's lock reserves the fill there and
// writes its claim after: a kill in between leaves nothing on disk, so the
// next start books the fill afresh.
TEST(PaperBookedFills, AReservedFillIsBookedForThisRunAndOnDiskOnlyOnceItsClaimIsWritten) {
    PaperFiles files;
    const PaperFill fill = booked_fill("P3", "AAPL", 100);
    BookedFillRecords records;
    records.fills_line.quantity = 1;
    records.fills_line.fill_price = 10;
    {
        PaperBookedFills booked;
        ASSERT_TRUE(booked.load({}).ok());
        EXPECT_TRUE(booked.reserve(fill));
        EXPECT_FALSE(booked.reserve(fill));
        EXPECT_FALSE(booked.claim(fill));
        EXPECT_TRUE(booked.booked(fill));
        EXPECT_TRUE(booked.unwritten().empty());
        PaperBookedFills after_a_kill;
        ASSERT_TRUE(after_a_kill.load({}).ok());
        EXPECT_FALSE(after_a_kill.booked(fill));

        ASSERT_TRUE(booked.write_claim(fill, records).ok());
        ASSERT_EQ(booked.unwritten().size(), 1U);
    }
    PaperBookedFills again;
    ASSERT_TRUE(again.load({}).ok());
    EXPECT_TRUE(again.booked(fill));
    ASSERT_EQ(again.unwritten().size(), 1U);
    EXPECT_EQ(again.unwritten()[0].id, "P3");
}

TEST(PaperBookedFills, TheFirstRunCountsTheBookAsBooked) {
    PaperFiles files;
    const PaperFill old_fill = booked_fill("P7", "AAPL", 100);
    PaperBookedFills booked;
    ASSERT_TRUE(booked.load({old_fill}).ok());
    EXPECT_TRUE(booked.booked(old_fill));
    PaperBookedFills again;
    ASSERT_TRUE(again.load({}).ok());
    EXPECT_TRUE(again.booked(old_fill));
}

TEST(PaperBookedFills, BadLinesAreSkippedAndATornLastLineKeepsTheRest) {
    PaperFiles files;
    files.write("paper_booked_fills.jsonl",
                "{\"id\":\"P1\",\"symbol\":\"AAPL\",\"ts_ms\":100}\n"
                "{\"id\":7,\"symbol\":\"AAPL\",\"ts_ms\":100}\n"
                "null\n"
                "[1,2]\n"
                "{\"id\":\"P2\",\"symbol\":\"AAPL\",\"ts_ms\":1e400}\n"
                "{\"id\":\"P3\",\"symbol\":\"\xff\",\"ts_ms\":NaN}\n"
                "{\"id\":\"P4\",\"symbol\":\"AAPL\",\"ts_");
    PaperBookedFills booked;
    ASSERT_TRUE(booked.load({booked_fill("P9", "AAPL", 1)}).ok());
    EXPECT_TRUE(booked.booked(booked_fill("P1", "AAPL", 100)));
    EXPECT_FALSE(booked.booked(booked_fill("P4", "AAPL", 100)));
    // The file was there: the book's fills are not all taken as booked.
    EXPECT_FALSE(booked.booked(booked_fill("P9", "AAPL", 1)));
    EXPECT_TRUE(booked.claim(booked_fill("P4", "AAPL", 100)));
    PaperBookedFills again;
    ASSERT_TRUE(again.load({}).ok());
    EXPECT_TRUE(again.booked(booked_fill("P4", "AAPL", 100)));
    EXPECT_TRUE(again.booked(booked_fill("P1", "AAPL", 100)));
}

TEST(PaperBookedFills, ClearForgetsEveryFill) {
    PaperFiles files;
    PaperBookedFills booked;
    ASSERT_TRUE(booked.load({}).ok());
    EXPECT_TRUE(booked.claim(booked_fill("P1", "AAPL", 100)));
    ASSERT_TRUE(booked.clear().ok());
    EXPECT_FALSE(booked.booked(booked_fill("P1", "AAPL", 100)));
    PaperBookedFills again;
    ASSERT_TRUE(again.load({}).ok());
    EXPECT_FALSE(again.booked(booked_fill("P1", "AAPL", 100)));
}

// A claims file that cannot be read at the start is read again: once it
// reads, its claims count as booked and those whose records are not all
// written are taken up for completing, as a start takes them, while the
// fills the book held (booked on that guess) stay booked. A claim of a fill
// the book lacks is not completed: its records would name no fill.
TEST(PaperBookedFills, AFileThatDidNotReadIsTakenInOnceItReadsAndWhatCountedAsBookedStaysSo) {
    PaperFiles files;
    const PaperFill claimed = booked_fill("P1", "AAPL", 100);
    const PaperFill not_in_book = booked_fill("P2", "AAPL", 200);
    const PaperFill written = booked_fill("P3", "MSFT", 300);
    const PaperFill guessed = booked_fill("P4", "MSFT", 400);
    {
        PaperBookedFills first;
        ASSERT_TRUE(first.load({}).ok());
        BookedFillRecords records;
        records.fills_line.quantity = 1;
        records.fills_line.fill_price = 10;
        for (const PaperFill& fill : {claimed, not_in_book, written}) {
            ASSERT_TRUE(first.reserve(fill));
            ASSERT_TRUE(first.write_claim(fill, records).ok());
        }
        first.written(written);
    }
    const std::string path = files.path("paper_booked_fills.jsonl");
    const std::string text = files.read("paper_booked_fills.jsonl");
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    const std::vector<PaperFill> book = {claimed, written, guessed};

    PaperBookedFills booked;
    ASSERT_FALSE(booked.read().ok());
    ASSERT_FALSE(booked.adopt_when_new(book).ok());
    EXPECT_FALSE(booked.booked(not_in_book));
    EXPECT_FALSE(booked.read_again(book).ok());
    EXPECT_FALSE(booked.file_problem().empty());
    EXPECT_TRUE(booked.unwritten().empty());

    std::filesystem::remove(path);
    files.write("paper_booked_fills.jsonl", text);
    ASSERT_TRUE(booked.read_again(book).ok());
    for (const PaperFill& fill : {claimed, not_in_book, written, guessed}) EXPECT_TRUE(booked.booked(fill)) << fill.id;
    const std::vector<BookedFill> open = booked.unwritten();
    ASSERT_EQ(open.size(), 1U);
    EXPECT_EQ(open[0].id, "P1");
    EXPECT_TRUE(booked.file_problem().empty());
    EXPECT_EQ(files.read("paper_booked_fills.jsonl"), text);
}

// Found missing when read again, the file is written as a start writes
// one: with the fills the book held when it could not be read.
TEST(PaperBookedFills, AFileThatDidNotReadAndIsThenMissingIsWrittenWithTheBooksFillsOfThen) {
    PaperFiles files;
    const std::string path = files.path("paper_booked_fills.jsonl");
    std::filesystem::create_directory(path);
    const PaperFill held = booked_fill("P1", "AAPL", 100);
    PaperBookedFills booked;
    ASSERT_FALSE(booked.read().ok());
    ASSERT_FALSE(booked.adopt_when_new({held}).ok());
    std::filesystem::remove(path);
    ASSERT_TRUE(booked.read_again({held, booked_fill("P2", "AAPL", 200)}).ok());
    EXPECT_EQ(files.read("paper_booked_fills.jsonl"), "{\"id\":\"P1\",\"symbol\":\"AAPL\",\"ts_ms\":100}\n");
    PaperBookedFills again;
    ASSERT_TRUE(again.load({}).ok());
    EXPECT_TRUE(again.booked(held));
    EXPECT_FALSE(again.booked(booked_fill("P2", "AAPL", 200)));
}

}  // namespace
}  // namespace kestrune
