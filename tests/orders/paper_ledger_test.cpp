/*
 * Adds trades to a PaperLedger and compares its rows with paper_ledger.json. Trades gather in rows
 * keyed by tape, side, strategy and action, a change reaches the file within the call that makes
 * it, and load replaces what is in memory. Load drops entries without a tape but refuses the whole
 * file when a field has the wrong type or the text does not parse. The last test covers the
 * separate fills log, which gets one line for each fill it accepts.
 */
#include "orders/paper_ledger.h"

#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/storage/data_folder.h"
#include "foundation/text/json_fields.h"
#include "orders/paper_fills_log.h"
#include "paper_test_support.h"

namespace kestrune {
namespace {

using testing::last_log;

class PaperLedgerTest : public ::testing::Test {
protected:
    // Stands before ledger_ because members are built in this order: the temporary folder is in
    // place before the ledger exists and is removed after it.
    testing::PaperFiles files_;
    PaperLedger ledger_;
};

TEST_F(PaperLedgerTest, EmptyTextsTakeTheDefaultsAndTheFileFollows) {
    (void)ledger_.add_trade("", "", "", "", 12.5);
    std::vector<PaperLedgerRow> rows = ledger_.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].tape, "swing");
    EXPECT_EQ(rows[0].side, "long");
    EXPECT_EQ(rows[0].strategy, "Standard");
    EXPECT_EQ(rows[0].action, "BUY");
    EXPECT_EQ(rows[0].trades, 1);
    EXPECT_EQ(rows[0].pnl, 12.5);
    // Compared to the letter, so the sorted names, the indent of two and the final line end are
    // part of the format.
    EXPECT_EQ(files_.read("paper_ledger.json"), R"([
  {
    "action": "BUY",
    "pnl": 12.5,
    "side": "long",
    "strategy": "Standard",
    "tape": "swing",
    "trades": 1
  }
]
)");
}

// The first, third and last calls share one row: 3 trades, 10 - 4 = 6. The NaN counts as a trade
// but adds nothing, since adding it would turn the total into NaN for good. "Swing" and "standard"
// differ in case and get rows of their own.
TEST_F(PaperLedgerTest, RowsAreFoundByTheirExactKey) {
    (void)ledger_.add_trade("swing", "long", "Standard", "BUY", 10);
    (void)ledger_.add_trade("day", "short", "Fade", "SAFE", 3);
    (void)ledger_.add_trade("swing", "long", "Standard", "BUY", -4);
    (void)ledger_.add_trade("Swing", "long", "Standard", "BUY", 1);
    (void)ledger_.add_trade("swing", "long", "standard", "BUY", 1);
    (void)ledger_.add_trade("swing", "long", "Standard", "BUY", std::numeric_limits<double>::quiet_NaN());
    std::vector<PaperLedgerRow> rows = ledger_.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].trades, 3);
    EXPECT_EQ(rows[0].pnl, 6);
    EXPECT_EQ(rows[1].strategy, "Fade");
    EXPECT_EQ(rows[2].tape, "Swing");
    EXPECT_EQ(rows[3].strategy, "standard");

    PaperLedger reloaded;
    (void)reloaded.load();
    std::vector<PaperLedgerRow> again = reloaded.rows();
    ASSERT_EQ(again.size(), rows.size());
    // Compared by position, so the order of the rows has to survive the file too.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(again[i].tape, rows[i].tape);
        EXPECT_EQ(again[i].side, rows[i].side);
        EXPECT_EQ(again[i].strategy, rows[i].strategy);
        EXPECT_EQ(again[i].action, rows[i].action);
        EXPECT_EQ(again[i].trades, rows[i].trades);
        EXPECT_EQ(again[i].pnl, rows[i].pnl);
    }
}

TEST_F(PaperLedgerTest, RowsWithoutATapeAreDroppedAtLoad) {
    // An empty tape, an entry that is no object, a good row and a row without a tape. The good one
    // has no strategy or action and is kept all the same.
    files_.write("paper_ledger.json", R"([{"tape": "", "trades": 2}, 5, {"tape": "day", "side": "short", "trades": 2,
        "pnl": -1.5}, {"side": "long"}])");
    (void)ledger_.load();
    std::vector<PaperLedgerRow> rows = ledger_.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].tape, "day");
    EXPECT_EQ(rows[0].trades, 2);
    EXPECT_EQ(rows[0].pnl, -1.5);
}

TEST_F(PaperLedgerTest, ADamagedLedgerIsRefusedWholeAndTheNextSaveReplacesIt) {
    // In turn: no list at all, a count given as text, a pnl given as a list, a text cut off, and
    // an empty file. In three of them a good row comes first and is refused with the rest, so half
    // a ledger does not pass for the whole.
    const char* damaged[] = {
        R"({"tape": "swing"})",
        R"([{"tape": "swing", "trades": 1}, {"tape": "day", "trades": "2"}])",
        R"([{"tape": "swing", "trades": 1}, {"tape": "day", "pnl": [1]}])",
        R"([{"tape": "swing", "trades": 1}, {"tape": "da)",
        "",
    };
    // The trade added first gives load something to clear. Without it, empty rows would not show
    // that the old ones were discarded.
    for (const char* text : damaged) {
        (void)ledger_.add_trade("swing", "long", "Standard", "BUY", 1);
        files_.write("paper_ledger.json", text);
        (void)ledger_.load();
        EXPECT_TRUE(ledger_.rows().empty()) << text;
        EXPECT_EQ(last_log("PAPER").text, "Could not restore paper_ledger.json") << text;
    }
    (void)ledger_.add_trade("day", "long", "Standard", "BUY", 2);
    // One row: the save wrote the new trade over the damaged text and kept nothing of it.
    EXPECT_EQ(json_parse(files_.read("paper_ledger.json")).size(), 1u);
    EXPECT_FALSE(std::ifstream(files_.path("paper_ledger.json.tmp")).good());
}

TEST_F(PaperLedgerTest, AMissingLedgerIsEmptyWithoutAMessage) {
    // The log is shared by the whole process, so only the growth in its entries says something
    // about this load.
    const std::size_t entries = Log::instance().snapshot().size();
    (void)ledger_.load();
    EXPECT_TRUE(ledger_.rows().empty());
    EXPECT_EQ(Log::instance().snapshot().size(), entries);
}

TEST_F(PaperLedgerTest, ClearEmptiesTheFileToo) {
    (void)ledger_.add_trade("swing", "long", "Standard", "BUY", 1);
    (void)ledger_.clear();
    EXPECT_TRUE(ledger_.rows().empty());
    // Clearing writes an empty list and keeps the file, so a later load finds no old rows.
    EXPECT_EQ(files_.read("paper_ledger.json"), "[]\n");
}

TEST_F(PaperLedgerTest, PaperFillsAreAppendedOneLineEach) {
    PaperFillRecord fill{"AAPL", "swing_long", "buy", "Standard", "entry", 40, 187.5, 187.25, 1736868667000, ""};
    EXPECT_TRUE(append_paper_fill(fill).ok());
    // Each copy has one field spoiled. The append still returns ok for them, so ok does not mean
    // that a line was written; the text compared below has only the two good fills.
    PaperFillRecord skipped[] = {fill, fill, fill, fill, fill};
    skipped[0].quantity = 0;
    skipped[1].fill_price = 0;
    skipped[2].symbol = "";
    skipped[3].fill_price = std::numeric_limits<double>::quiet_NaN();
    skipped[4].fill_price = std::numeric_limits<double>::infinity();
    for (const PaperFillRecord& bad : skipped) EXPECT_TRUE(append_paper_fill(bad).ok());
    // JSON has no NaN. A bad reference price is written as 0.0 and the line is kept, unlike a bad
    // fill price, which drops it. The empty fill id is left out of both lines.
    fill.reference_price = std::numeric_limits<double>::quiet_NaN();
    fill.role = "exit";
    EXPECT_TRUE(append_paper_fill(fill).ok());
    EXPECT_EQ(files_.read("paper_fills.jsonl"),
              R"({"book":"swing_long","fill_price":187.5,"quantity":40,"reference_price":187.25,"role":"entry",)"
              R"("side":"buy","strategy":"Standard","symbol":"AAPL","ts_ms":1736868667000})"
              "\n"
              R"({"book":"swing_long","fill_price":187.5,"quantity":40,"reference_price":0.0,"role":"exit",)"
              R"("side":"buy","strategy":"Standard","symbol":"AAPL","ts_ms":1736868667000})"
              "\n");
}

}  // namespace
}  // namespace kestrune
