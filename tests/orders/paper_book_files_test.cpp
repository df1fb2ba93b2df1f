/*
 * Drives SimBroker through the files it keeps, paper_book.json for cash, lots and the id counter
 * and paper_blotter.jsonl for fills, and checks what a second broker on the same folder makes of
 * them. A test either lets a broker write the files by trading or plants their text by hand, then
 * constructs another broker to stand for a restart. Where both files matter, load_book comes
 * before restore_blotter, because the loaded counter decides which blotter fills the book can
 * already hold. The clock comes from the test's file helper, so timestamps and the names of
 * set-aside files can be compared exactly. Log is shared by the whole process, so checks on it
 * read the last PAPER entry, compare sizes or filter by path.
 */
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "orders/sim_broker.h"
#include "paper_test_support.h"

namespace kestrune {
namespace {

using testing::last_log;
using testing::paper_order;
using testing::paper_stop;

// GoogleTest builds a new fixture object for each test, so files_ starts over every time. Brokers
// are locals of the test bodies and are gone before files_ is destroyed.
class PaperBookFilesTest : public ::testing::Test {
protected:
    // The number of the next id the broker hands out.
    static std::string next_limit_id(SimBroker& broker) {
        // No test quotes ZZZ, so this buy has nothing to fill against; it rests and takes an L id.
        // The probe is a real order: it uses up a number and can save the book, so call it after
        // the checks on files and positions. On a refusal the error text is returned, which makes
        // the failing comparison show the reason.
        Result<std::string> id = broker.place(paper_order("ZZZ", OrderSide::buy, 1, 1));
        return id.ok() ? id.value() : id.error();
    }

    // Supplies the folder and the clock that brokers of one test share. Sharing them is what lets
    // a second broker find the first one's files.
    testing::PaperFiles files_;
};

// Compares both files byte for byte, so key order, number format and the closing line break are
// part of the expectation. The round trip earns 40 * (191.25 - 187.5) = 150, which takes cash from
// 25000 to 25150.
TEST_F(PaperBookFilesTest, AFillWritesItsBlotterLineAndTheBook) {
    SimBroker broker(25000, files_.clock);
    broker.update_quote("AAPL", 187.5, 187.5, 187.5);
    ASSERT_TRUE(broker.place(paper_order("AAPL", OrderSide::buy, 40, 187.5)).ok());
    broker.update_quote("AAPL", 191.25, 191.30, 191.25);
    ASSERT_TRUE(broker.place(paper_order("AAPL", OrderSide::sell, 40, 191.25, "limit", "paper GTC stop")).ok());
    EXPECT_EQ(files_.read("paper_blotter.jsonl"),
              R"({"id":"P1","pnl":0.0,"price":187.5,"qty":40,"reason":"","side":"buy","symbol":"AAPL","ts_ms":1736868667000})"
              "\n"
              R"({"id":"P2","pnl":150.0,"price":191.25,"qty":40,"reason":"paper GTC stop","side":"sell","symbol":"AAPL","ts_ms":1736868667000})"
              "\n");
    // Selling 2 short at 400 adds 800 to cash, 25150 + 800 = 25950, while equity subtracts the 800
    // owed in shares and stays at 25150. The three fills used numbers 1 to 3, hence next_id 4.
    broker.update_quote("MSFT", 400, 400, 400);
    ASSERT_TRUE(broker.place(paper_order("MSFT", OrderSide::sell_short, 2, 400)).ok());
    EXPECT_EQ(files_.read("paper_book.json"), R"({
  "cash": 25950.0,
  "equity": 25150.0,
  "last_borrow_ms": 1736868667000,
  "lots": [
    {
      "avg": 400.0,
      "qty": -2,
      "symbol": "MSFT"
    }
  ],
  "next_id": 4
}
)");
}

TEST_F(PaperBookFilesTest, LoadReadsCashCounterAndPositions) {
    // Entries that describe no position are passed over one by one: the empty symbol, the zero
    // quantity, the bare 7 and the null. The short with an average of 0 is kept. This differs from
    // a field of the wrong type, which refuses the whole book.
    files_.write("paper_book.json", R"({"cash": 18000, "lots": [{"symbol": "AAPL", "qty": 10, "avg": 190},
        {"symbol": "", "qty": 5, "avg": 1}, {"symbol": "ZERO", "qty": 0, "avg": 1},
        {"symbol": "MSFT", "qty": -30, "avg": 0}, 7, null]})");
    SimBroker broker(25000, files_.clock);
    (void)broker.load_book();
    // No quotes have arrived yet, so lots count at their average: 18000 + 10 * 190 - 30 * 0 =
    // 19900.
    EXPECT_EQ(last_log("PAPER").text, "Restored local paper book equity $19900.000000");
    EXPECT_DOUBLE_EQ(broker.account().value().equity, 19900);
    std::vector<PaperPosition> positions = broker.positions();
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0].symbol, "AAPL");
    EXPECT_EQ(positions[0].qty, 10);
    EXPECT_EQ(positions[0].avg, 190);
    EXPECT_EQ(positions[1].symbol, "MSFT");
    EXPECT_EQ(positions[1].qty, -30);
    // The planted book has no next_id, so numbering begins at 1.
    EXPECT_EQ(next_limit_id(broker), "L1");
}

TEST_F(PaperBookFilesTest, TheCounterLoadsAtOneOrMore) {
    struct Case {
        const char* book;
        const char* next;
    };
    // Zero and negative counters are raised to 1, a fraction is cut off (57.9 gives 57), and 1e300
    // is held at the largest 32-bit integer. Converting such a double straight to an integer would
    // be undefined behaviour in C++, so the range has to be applied first.
    const Case cases[] = {{R"({"next_id": 0})", "L1"},
                          {R"({"next_id": 1})", "L1"},
                          {R"({"next_id": -7})", "L1"},
                          {R"({"next_id": 57})", "L57"},
                          {R"({"next_id": 57.9})", "L57"},
                          {R"({"next_id": 1e300})", "L2147483647"}};
    for (const Case& c : cases) {
        files_.write("paper_book.json", c.book);
        SimBroker broker(25000, files_.clock);
        (void)broker.load_book();
        EXPECT_EQ(next_limit_id(broker), c.next) << c.book;
    }
}

TEST_F(PaperBookFilesTest, ADamagedBookIsRefusedWholeAndLogged) {
    // The first book has a good AAPL lot ahead of the bad MSFT one, and several have a readable
    // cash of 18000. An unchanged 25000 and an empty position list therefore show that nothing is
    // applied until everything has been checked. The empty text counts as damage, unlike a file
    // that does not exist.
    const char* damaged[] = {
        R"({"cash": 18000, "lots": [{"symbol": "AAPL", "qty": 10, "avg": 190}, {"symbol": "MSFT", "qty": "5"}]})",
        R"({"cash": "18000", "lots": []})",
        R"({"cash": 18000, "next_id": [1]})",
        R"({"cash": 18000, "lots": [{"symbol": 5, "qty": 1}]})",
        R"({"cash": 18000, "lots": [{"sym)",
        "",
        "\xff\xfe{",
        "1e999999",
    };
    for (const char* text : damaged) {
        files_.write("paper_book.json", text);
        SimBroker broker(25000, files_.clock);
        (void)broker.load_book();
        LogEntry entry = last_log("PAPER");
        EXPECT_EQ(entry.text, "Could not restore paper_book.json") << text;
        EXPECT_EQ(entry.level, kLogError);
        // 25000 is the constructor's starting cash; 18000 here would mean that part of a refused
        // book got through.
        EXPECT_EQ(broker.account().value().cash, 25000) << text;
        EXPECT_TRUE(broker.positions().empty()) << text;
    }
}

TEST_F(PaperBookFilesTest, DeepOrHugeBooksNeverCrash) {
    // The brackets balance, so the depth is the difficulty, not the syntax: a reader that recursed
    // once per level could run out of stack.
    files_.write("paper_book.json", std::string(100000, '[') + std::string(100000, ']'));
    SimBroker deep(25000, files_.clock);
    (void)deep.load_book();
    EXPECT_EQ(deep.account().value().cash, 25000);

    // Each number is valid JSON but too large for an ordinary account: 1e20 shares do not fit a
    // 32-bit quantity and are held at its maximum, and 1e300 does not fit a 64-bit time.
    files_.write("paper_book.json", R"({"cash": 1e308, "last_borrow_ms": 1e300, "lots": [{"symbol": "A", "qty": 1e20}]})");
    SimBroker huge(25000, files_.clock);
    (void)huge.load_book();
    EXPECT_EQ(huge.position_qty("A"), std::numeric_limits<std::int32_t>::max());
}

TEST_F(PaperBookFilesTest, AMissingBookIsAFreshAccount) {
    SimBroker broker(25000, files_.clock);
    // The log outlives a single test, so the size is taken first and compared afterwards. Missing
    // files are a normal first start and must not add an entry.
    const std::size_t entries = Log::instance().snapshot().size();
    (void)broker.load_book();
    (void)broker.restore_blotter();
    EXPECT_EQ(Log::instance().snapshot().size(), entries);
    EXPECT_EQ(broker.account().value().cash, 25000);
}

TEST_F(PaperBookFilesTest, TheBlotterRestoresFillsAndLiftsTheCounter) {
    files_.write("paper_book.json", R"({"cash": 25000, "next_id": 4})");
    // Lines end in either \r\n or \n, and both kinds are read. P17 has no pnl or reason and is
    // still kept. L90 and P95 carry the same fields except for ts_ms, and the one without it is
    // left out. The last line breaks off in the middle of a value, as after an interrupted write.
    files_.write("paper_blotter.jsonl",
          "{\"id\":\"P3\",\"pnl\":0.0,\"price\":10.0,\"qty\":5,\"reason\":\"\",\"side\":\"buy\",\"symbol\":\"AAPL\","
          "\"ts_ms\":1}\r\n"
          " {\"id\":\"P40\",\"price\":10.0,\"qty\":5,\"side\":\"buy\",\"symbol\":\"AAPL\"}\n"
          "[1,2]\n"
          "\n"
          "{\"id\":\"P50\",\"price\":10.0,\"qty\":0,\"side\":\"buy\",\"symbol\":\"AAPL\"}\n"
          "{\"id\":\"P60\",\"price\":\"10\",\"qty\":1,\"side\":\"buy\",\"symbol\":\"AAPL\"}\n"
          "{\"id\":\"P70\",\"price\":10.0,\"qty\":1,\"side\":\"\",\"symbol\":\"AAPL\"}\n"
          "{\"id\":\"S5\",\"pnl\":-2.5,\"price\":9.5,\"qty\":5,\"reason\":\"paper GTC stop\",\"side\":\"sell\","
          "\"symbol\":\"AAPL\",\"ts_ms\":2}\r\n"
          "{\"id\":\"P17\",\"price\":12.0,\"qty\":1,\"side\":\"sell_short\",\"symbol\":\"MSFT\",\"ts_ms\":3}\n"
          "{\"id\":\"L90\",\"price\":12.0,\"qty\":1,\"side\":\"sell_short\",\"symbol\":\"MSFT\",\"ts_ms\":4}\n"
          "{\"id\":\"P95\",\"price\":12.0,\"qty\":1,\"side\":\"sell_short\",\"symbol\":\"MSFT\"}\n"
          "{\"id\":\"P80\",\"price\":12.0,\"qty\":1,\"side\":\"bu");
    // load_book is not called here, so the counter of 4 in the planted book does not cause P17 to
    // be dropped as a fill the book never took in.
    SimBroker broker(25000, files_.clock);
    (void)broker.restore_blotter();
    EXPECT_EQ(last_log("PAPER").text, "Restored 4 blotter fills");
    std::vector<PaperFill> fills = broker.fills();
    ASSERT_EQ(fills.size(), 4u);
    EXPECT_EQ(fills[0].id, "P3");  // the line that begins with a blank (P40) is skipped
    EXPECT_EQ(fills[1].id, "S5");
    EXPECT_EQ(fills[1].reason, "paper GTC stop");
    EXPECT_EQ(fills[1].pnl, -2.5);
    EXPECT_EQ(fills[1].ts_ms, 2);
    EXPECT_EQ(fills[2].id, "P17");
    EXPECT_EQ(fills[3].id, "L90");
    // The counter goes one past P17. The restored L90 does not lift it, and neither do skipped
    // lines such as P95; otherwise the next id would be L91 or L96.
    EXPECT_EQ(next_limit_id(broker), "L18");
    // An id alone does not identify a fill: the symbol has to match as well.
    EXPECT_TRUE(broker.find_fill("P17", "MSFT").has_value());
    EXPECT_FALSE(broker.find_fill("P17", "AAPL").has_value());
}

// P, S and L ids draw on one counter. The blotter holds P1 alone, which would lead to 2 and hand
// out numbers already used by the resting S2 and L3. The 4 must come from the book, so placing an
// order that merely rests has to save it too.
TEST_F(PaperBookFilesTest, ARestartedDeskNeverReissuesAnId) {
    std::set<std::string> issued;
    {
        SimBroker first(25000, files_.clock);
        first.update_quote("AAPL", 100, 100, 100);
        issued.insert(first.place(paper_order("AAPL", OrderSide::buy, 10, 100)).value());
        issued.insert(first.place(paper_stop("AAPL", OrderSide::sell, 10, 90)).value());
        issued.insert(first.place(paper_order("AAPL", OrderSide::buy, 10, 95)).value());  // rests after the last fill
        EXPECT_EQ(issued, (std::set<std::string>{"P1", "S2", "L3"}));
    }
    SimBroker second(25000, files_.clock);
    (void)second.load_book();
    (void)second.restore_blotter();
    EXPECT_EQ(second.position_qty("AAPL"), 10);
    EXPECT_EQ(second.position_avg("AAPL"), 100);
    // The one fill cost 10 * 100, so 25000 becomes 24000; the resting buy at 95 has taken no cash.
    EXPECT_DOUBLE_EQ(second.account().value().cash, 24000);
    ASSERT_EQ(second.fills().size(), 1u);
    EXPECT_EQ(second.fills()[0].id, "P1");
    // The resting orders are gone, and the desk can tell.
    EXPECT_FALSE(second.has_resting("S2"));
    EXPECT_FALSE(second.has_resting("L3"));
    EXPECT_FALSE(second.find_fill("L3", "AAPL").has_value());
    EXPECT_EQ(next_limit_id(second), "L4");
}

TEST_F(PaperBookFilesTest, ATornBlotterTailStaysOnItsOwnLine) {
    SimBroker broker(25000, files_.clock);
    broker.update_quote("AAPL", 100, 100, 100);
    ASSERT_TRUE(broker.place(paper_order("AAPL", OrderSide::buy, 10, 100)).ok());
    {
        // The temporary stream closes at the end of the statement, so the fragment is on disk,
        // without a line break, before the broker appends again.
        std::ofstream(files_.path("paper_blotter.jsonl"), std::ios::binary | std::ios::app) << R"({"id":"P9","pri)";
    }
    // The broker's next line must not run on from the fragment. Joined together they would not
    // parse, and P2 would be lost along with the torn P9.
    ASSERT_TRUE(broker.place(paper_order("AAPL", OrderSide::buy, 10, 100)).ok());
    SimBroker restarted(25000, files_.clock);
    (void)restarted.restore_blotter();
    std::vector<PaperFill> fills = restarted.fills();
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].id, "P1");
    EXPECT_EQ(fills[1].id, "P2");
}

TEST_F(PaperBookFilesTest, ASaveInterruptedBeforeTheRenameLeavesTheOldBook) {
    SimBroker broker(25000, files_.clock);
    broker.update_quote("AAPL", 100, 100, 100);
    ASSERT_TRUE(broker.place(paper_order("AAPL", OrderSide::buy, 10, 100)).ok());
    const std::string saved = files_.read("paper_book.json");
    // A crash after the staging copy was half written.
    files_.write("paper_book.json.tmp-Ab3dE9", saved.substr(0, saved.size() / 2));

    // The half-written copy sits under another name, so loading reads the complete earlier book:
    // 10 shares and 24000 in cash.
    SimBroker restarted(25000, files_.clock);
    (void)restarted.load_book();
    EXPECT_EQ(restarted.position_qty("AAPL"), 10);
    EXPECT_DOUBLE_EQ(restarted.account().value().cash, 24000);
    (void)restarted.save_book();
    // Saving what was loaded gives back the same bytes, so a restart followed by a save changes
    // nothing. The list checked next names just the planted copy, which shows that this save left
    // no staging file of its own.
    EXPECT_EQ(files_.read("paper_book.json"), saved);
    // Start-up, holding the folder's lock, clears what the crash left.
    EXPECT_EQ(remove_stale_staging_files(files_.dir.str()), std::vector<std::string>{"paper_book.json.tmp-Ab3dE9"});
}

// P1 and the resting L2 leave next_id at 3 in the saved book. A blotter fill numbered 3 or higher
// was therefore written after that save, and its cash and shares are not in the book. Keeping it
// would make the fills disagree with the position.
TEST_F(PaperBookFilesTest, ABlotterLineTheSavedBookNeverTookInIsDropped) {
    {
        SimBroker broker(25000, files_.clock);
        broker.update_quote("AAPL", 100, 100, 100);
        ASSERT_TRUE(broker.place(paper_order("AAPL", OrderSide::buy, 10, 100)).ok());
        ASSERT_TRUE(broker.place(paper_order("AAPL", OrderSide::buy, 10, 95)).ok());  // L2 rests, the book is saved
    }
    // The process died after the next fill's blotter line, before its book save.
    const std::string whole = files_.read("paper_blotter.jsonl");
    const std::string orphan =
        R"({"id":"P3","pnl":0.0,"price":100.0,"qty":5,"reason":"","side":"buy","symbol":"AAPL","ts_ms":1736868667000})";
    files_.write("paper_blotter.jsonl", whole + orphan + "\n");

    SimBroker restarted(25000, files_.clock);
    ASSERT_TRUE(restarted.load_book().ok());
    ASSERT_TRUE(restarted.restore_blotter().ok());
    EXPECT_EQ(restarted.position_qty("AAPL"), 10);
    ASSERT_EQ(restarted.fills().size(), 1u);
    EXPECT_EQ(restarted.fills()[0].id, "P1");
    // The blotter is rewritten without the orphan, while its former content is kept in full under
    // a name stamped with the clock's time. Nothing is lost for someone who wants to look into it.
    EXPECT_EQ(files_.read("paper_blotter.jsonl"), whole) << "the blotter tells the book's story";
    EXPECT_EQ(files_.read("paper_blotter.jsonl.bad-2025-01-14T15:31:07Z"), whole + orphan + "\n");
    EXPECT_TRUE(last_log("PAPER").text.starts_with("Dropped paper fill")
                || last_log("PAPER").text.starts_with("Restored 1 blotter fills"));
    EXPECT_EQ(next_limit_id(restarted), "L4") << "the dropped number is not handed out again";

    // A first fill whose book was never saved at all.
    std::remove(files_.path("paper_book.json").c_str());
    // With no book the counter starts at 1, so P3 lies beyond it and is dropped, leaving an empty
    // blotter.
    files_.write("paper_blotter.jsonl", orphan + "\n");
    SimBroker fresh(25000, files_.clock);
    ASSERT_TRUE(fresh.load_book().ok());
    ASSERT_TRUE(fresh.restore_blotter().ok());
    EXPECT_TRUE(fresh.fills().empty());
    EXPECT_EQ(fresh.position_qty("AAPL"), 0);
    EXPECT_EQ(files_.read("paper_blotter.jsonl"), "");

    // A book without a counter cannot tell which fills it holds: nothing is dropped.
    files_.write("paper_book.json", R"({"cash": 24500})");
    // The cash of 24500 already reflects the fill, 25000 - 5 * 100. Dropping the line on a guess
    // could remove a fill the book includes.
    files_.write("paper_blotter.jsonl", orphan + "\n");
    SimBroker counterless(25000, files_.clock);
    ASSERT_TRUE(counterless.load_book().ok());
    ASSERT_TRUE(counterless.restore_blotter().ok());
    EXPECT_EQ(counterless.fills().size(), 1u);
}

// A disk that takes the blotter's lines but not the book: the fill stands
// in memory and in the blotter, new orders wait for the book, and the fill
// the desk booked comes back into the book at the next start.
TEST_F(PaperBookFilesTest, WhileTheBookCannotBeSavedNewOrdersWaitAndABookedFillIsNeverDropped) {
    std::string last_saved_book;
    PaperFill booked;
    {
        SimBroker broker(25000, files_.clock);
        broker.update_quote("AAPL", 100, 100, 100);
        ASSERT_TRUE(broker.place(paper_order("AAPL", OrderSide::buy, 10, 100)).ok());
        ASSERT_TRUE(broker.place(paper_order("AAPL", OrderSide::buy, 5, 95)).ok());  // L2 rests
        last_saved_book = files_.read("paper_book.json");
        std::filesystem::remove(files_.path("paper_book.json"));
        // A directory under the book's name makes replacing the file fail, while the blotter
        // beside it can still be appended to. That splits the two writes without depending on
        // permissions.
        std::filesystem::create_directory(files_.path("paper_book.json"));

        // The new quote reaches the resting buy at 95, so 5 shares join the 10. An order accepted
        // earlier still fills while the book cannot be saved; the refusals below concern new
        // orders.
        const std::vector<PaperFill> made = broker.update_quote("AAPL", 95, 95, 95);
        ASSERT_EQ(made.size(), 1u);
        booked = made[0];
        EXPECT_EQ(broker.position_qty("AAPL"), 15);
        EXPECT_FALSE(broker.files_problem().empty());
        // Market, limit and stop orders are covered, and the two sells show that orders reducing
        // the position wait as well.
        for (const OrderRequest& request :
             {paper_order("AAPL", OrderSide::buy, 1, 0, "market"), paper_order("AAPL", OrderSide::sell, 15, 90),
              paper_stop("AAPL", OrderSide::sell, 15, 80)}) {
            const Result<std::string> refused = broker.place(request);
            ASSERT_FALSE(refused.ok());
            EXPECT_NE(refused.error().find("paper_book.json cannot be saved"), std::string::npos) << refused.error();
        }
        EXPECT_EQ(broker.position_qty("AAPL"), 15);
        EXPECT_EQ(broker.fills().size(), 2u);
    }
    const std::string blotter = files_.read("paper_blotter.jsonl");
    // Puts back the book as it was before the second fill, so the restart finds a blotter that is
    // ahead of its book.
    std::filesystem::remove(files_.path("paper_book.json"));
    files_.write("paper_book.json", last_saved_book);

    SimBroker restarted(25000, files_.clock);
    ASSERT_TRUE(restarted.load_book().ok());
    // The callback answers whether the desk has booked a given fill. For a yes, a fill beyond the
    // book's counter is applied to the book instead of being dropped. The time is compared too,
    // because blotter numbers begin again after a session restart.
    ASSERT_TRUE(restarted.restore_blotter([&booked](const PaperFill& fill) {
        return fill.symbol == booked.symbol && fill.blotter_id == booked.blotter_id && fill.ts_ms == booked.ts_ms;
    }).ok());
    EXPECT_EQ(restarted.position_qty("AAPL"), 15);
    // The fill is applied once: (1000 + 475) / 15 is about 98.33 a share, and cash is 25000 - 1475
    // = 23525. Applying it twice would give 20 shares.
    EXPECT_DOUBLE_EQ(restarted.position_avg("AAPL"), (10 * 100.0 + 5 * 95.0) / 15);
    EXPECT_NEAR(restarted.account().value().cash, 25000 - 1000 - 475, 1e-9);
    EXPECT_EQ(restarted.fills().size(), 2u);
    EXPECT_EQ(files_.read("paper_blotter.jsonl"), blotter) << "nothing dropped";
    EXPECT_TRUE(restarted.files_problem().empty());
    // The file is read before any new order is placed, so the 15 shares in it were saved by the
    // restore itself.
    const nlohmann::json saved = nlohmann::json::parse(files_.read("paper_book.json"));
    ASSERT_EQ(saved["lots"].size(), 1u);
    EXPECT_EQ(saved["lots"][0]["qty"], 15);
    // With room again, orders go through.
    restarted.update_quote("AAPL", 95, 95, 95);
    EXPECT_TRUE(restarted.place(paper_order("AAPL", OrderSide::sell, 15, 0, "market")).ok());
}

// Damage is said once per read, with how much was skipped, at error level:
// the blotter holds fills and feeds the day-trade count.
TEST_F(PaperBookFilesTest, DamagedBlotterLinesAreCountedInOneErrorLine) {
    const std::string good =
        R"({"id":"P1","pnl":0.0,"price":100.0,"qty":5,"reason":"","side":"buy","symbol":"AAPL","ts_ms":1736868667000})";
    // A counter of 5 puts P1 inside the book, so it is not dropped and the test sees damage alone.
    files_.write("paper_book.json", R"({"cash": 24500.0, "last_borrow_ms": 0, "lots": [], "next_id": 5})");
    // The four damaged lines are the plain word, the object with a numeric id, the array and the
    // 30-character fragment at the end.
    files_.write("paper_blotter.jsonl", good + "\nnoise\n{\"id\":7}\n[1]\n" + good.substr(0, 30));
    SimBroker broker(25000, files_.clock);
    ASSERT_TRUE(broker.load_book().ok());
    ASSERT_TRUE(broker.restore_blotter().ok());
    EXPECT_EQ(broker.fills().size(), 1u);
    int said = 0;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        // This test's folder is named in the line: other tests' lines differ.
        if (entry.text.find(files_.path("paper_blotter.jsonl")) == std::string::npos) continue;
        if (entry.text.find("damaged") == std::string::npos) continue;
        ++said;
        EXPECT_EQ(entry.level, kLogError);
        EXPECT_NE(entry.text.find("paper_blotter.jsonl: skipped 4 damaged lines"), std::string::npos) << entry.text;
    }
    EXPECT_EQ(said, 1);
}

// A blotter past the size cap is not read line by line for a minute: it is
// kept aside, said so, and the book's cash and positions stand.
TEST_F(PaperBookFilesTest, AHugeBlotterIsKeptAsideAndTheBookStands) {
    {
        SimBroker broker(25000, files_.clock);
        broker.update_quote("AAPL", 100, 100, 100);
        ASSERT_TRUE(broker.place(paper_order("AAPL", OrderSide::buy, 10, 100)).ok());
    }
    // Growing the file fills it with zero bytes up to 104857600. The real P1 line still stands at
    // the front, so the empty fill list below shows that the blotter was refused as a whole, not
    // read as far as it went.
    std::filesystem::resize_file(files_.path("paper_blotter.jsonl"), 100u << 20);
    SimBroker restarted(25000, files_.clock);
    ASSERT_TRUE(restarted.load_book().ok());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(restarted.restore_blotter().ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "refused unread";
    EXPECT_TRUE(restarted.fills().empty());
    EXPECT_EQ(restarted.position_qty("AAPL"), 10);
    EXPECT_FALSE(std::filesystem::exists(files_.path("paper_blotter.jsonl")));
    // The unchanged size shows that the file was moved aside in full, not cut down.
    EXPECT_EQ(std::filesystem::file_size(files_.path("paper_blotter.jsonl.bad-2025-01-14T15:31:07Z")), 100u << 20);
}

// Leaves one filled and one resting order behind, so the restart has a position, a fill and an
// open order to clear. The counter returns to 1 as well, which means ids from the earlier session
// are used again.
TEST_F(PaperBookFilesTest, RestartEmptiesTheBookAndBothFiles) {
    SimBroker broker(25000, files_.clock);
    broker.update_quote("AAPL", 100, 100, 100);
    ASSERT_TRUE(broker.place(paper_order("AAPL", OrderSide::buy, 10, 100)).ok());
    ASSERT_TRUE(broker.place(paper_order("AAPL", OrderSide::buy, 10, 90)).ok());
    (void)broker.restart_session();
    EXPECT_EQ(last_log("PAPER").text, "Paper session restarted at $25000");
    EXPECT_EQ(files_.read("paper_blotter.jsonl"), "");
    EXPECT_EQ(files_.read("paper_book.json"), R"({
  "cash": 25000.0,
  "equity": 25000.0,
  "last_borrow_ms": 0,
  "lots": [],
  "next_id": 1
}
)");
    EXPECT_TRUE(broker.fills().empty());
    EXPECT_TRUE(broker.positions().empty());
    EXPECT_FALSE(broker.has_resting("L2"));
    // Quotes stay: a limit at the quote fills at once.
    EXPECT_EQ(broker.place(paper_order("AAPL", OrderSide::buy, 1, 100)).value(), "P1");
}

}  // namespace
}  // namespace kestrune
