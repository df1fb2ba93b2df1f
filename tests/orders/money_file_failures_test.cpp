// A full disk and hostile things in place of the money files: every writer
// reports the failure, the old file stays whole, and the day-trade and cash
// gates close while their history cannot be trusted.
//
// The full disk is a file-size limit (RLIMIT_FSIZE) on this process: a write
// past it breaks off with EFBIG exactly where a full file system would give
// ENOSPC, without needing a mount.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "orders/account_gates.h"
#include "orders/cash_settlement_book.h"
#include "orders/day_trade_book.h"
#include "orders/paper_fills_log.h"
#include "orders/paper_ledger.h"
#include "orders/sim_broker.h"
#include "orders/tick_recorder.h"
#include "paper_test_support.h"
#include "support/file_size_limit.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::paper_order;

// 2025-01-14 16:00 UTC, within the regular session.
constexpr std::int64_t kSessionMs = 1'736'870'400'000;

// Needs both the error level and the text, so the same words logged at a lower level do not count.
bool logged_error(const std::string& part) {
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.level == kLogError && entry.text.find(part) != std::string::npos) return true;
    }
    return false;
}

// The log is shared by the whole process, so callers take a count first and compare against it
// afterwards instead of expecting an absolute number.
std::size_t log_count(const std::string& part) {
    std::size_t count = 0;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.text.find(part) != std::string::npos) ++count;
    }
    return count;
}

// Damaged files are set aside under their own name plus ".bad-" and a time. Matching on the prefix
// finds them whatever the time is. The search covers the given folder only, so tick files need
// their day folder passed in.
std::vector<std::string> kept_aside(const fs::path& folder, const std::string& name) {
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(name + ".bad-")) kept.push_back(entry.path().string());
    }
    return kept;
}

class MoneyFiles : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so files and clock settings do not
    // carry over from one test to another.
    testing::PaperFiles files_;
};

// One writer of the desk: how to make it write, and the file it writes.
struct Writer {
    // Relative to the test folder, and used both to read the file back and to put something odd in
    // its place.
    const char* file;
    std::function<Status(testing::PaperFiles&)> write;
};

// Each entry builds its own object on every call, so a second write starts without the first one's
// memory and depends only on what is on disk. The list mixes files rewritten whole with files that
// grow by appending; the tests hold both to the same promises.
std::vector<Writer> writers() {
    return {
        {"paper_book.json",
         [](testing::PaperFiles&) {
             SimBroker broker(25000);
             return broker.save_book();
         }},
        {"paper_ledger.json",
         [](testing::PaperFiles&) {
             PaperLedger ledger;
             return ledger.add_trade("swing", "long", "Standard", "BUY", 12.5);
         }},
        {"cash_settle.json",
         [](testing::PaperFiles& files) {
             CashSettlementBook book(files.clock);
             return book.add(true, OrderSide::sell, 500);
         }},
        {"day_trades.jsonl",
         [](testing::PaperFiles& files) {
             DayTradeBook book(files.clock);
             return book.record("AAPL", OrderSide::buy, true);
         }},
        {"paper_fills.jsonl",
         [](testing::PaperFiles&) {
             return append_paper_fill({"AAPL", "day_long", "buy", "Standard", "entry", 10, 190.5, 190.0, 1, ""});
         }},
        {"paper_blotter.jsonl",
         [](testing::PaperFiles& files) {
             SimBroker broker(25000, files.clock);
             // A market order needs a quote to fill against.
             broker.update_quote("AAPL", 190, 190.1, 190);
             Result<std::string> filled = broker.place(paper_order("AAPL", OrderSide::buy, 10, 0, "market"));
             // The order's own result comes first, because a fill can succeed while writing it
             // down fails; that second kind of trouble is read from files_problem().
             if (!filled.ok()) return Status::failure(filled.error());
             const std::string problem = broker.files_problem();
             return problem.empty() ? Status::success() : Status::failure(problem);
         }},
        {"ticks/20250114/AAPL.ktk",
         [](testing::PaperFiles& files) {
             TickRecorder recorder(files.dir.str() + "/ticks", files.clock);
             Quote quote;
             quote.bid = 190;
             quote.ask = 190.1;
             quote.updated_ms = kSessionMs;
             recorder.record("AAPL", quote);
             // record() reports nothing here, so the outcome of the write is taken from the flush.
             return recorder.flush_all();
         }},
    };
}

// Each writer goes through three writes: one with room, one on a full disk and one with room
// again. The middle one must fail with a message and leave the bytes of the first untouched, and
// the last shows that a failure does not block later writes.
TEST_F(MoneyFiles, AFullDiskFailsEveryWriterAndLeavesTheOldFileWhole) {
    fs::create_directories(files_.dir.path() / "ticks" / "20250114");
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.file);
        // A first write on a disk with room, then the disk is full.
        ASSERT_TRUE(writer.write(files_).ok());
        const std::string before = files_.read(writer.file);
        ASSERT_FALSE(before.empty());
        Status status;
        {
            // Half the present size stops both styles of writing: a rewrite breaks off midway, and
            // an append already starts beyond the limit. The inner block lifts the limit again
            // before the last write.
            FileSizeLimit full(before.size() / 2);
            status = writer.write(files_);
        }
        EXPECT_FALSE(status.ok());
        EXPECT_FALSE(status.message().empty());
        EXPECT_EQ(files_.read(writer.file), before) << "the old file stays whole";
        EXPECT_TRUE(writer.write(files_).ok()) << "room again";
    }
    for (const auto& entry : fs::directory_iterator(files_.dir.path())) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << "no staging file left: " << entry.path();
    }
}

// Five failed writes may add only one line to the log, and two good ones after them only one more.
// While writing fails the history counts as unknown, and the first success makes it known again.
TEST_F(MoneyFiles, TheFirstFailureAndTheFirstSuccessAfterItAreLoggedOnce) {
    files_.clock.set(kSessionMs);
    DayTradeBook book(files_.clock);
    const std::size_t failures = log_count("Writing day_trades.jsonl failed");
    {
        // Eight bytes are less than one record, so even the first write into the missing file
        // breaks off.
        FileSizeLimit full(8);
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(book.record("AAPL", OrderSide::buy, true).ok());
    }
    EXPECT_EQ(log_count("Writing day_trades.jsonl failed"), failures + 1) << "a full disk does not flood the log";
    EXPECT_TRUE(logged_error("Writing day_trades.jsonl failed"));
    EXPECT_FALSE(book.history_known(true));
    EXPECT_FALSE(book.history_problem(true).empty());

    const std::size_t recoveries = log_count("Writing day_trades.jsonl works again");
    EXPECT_TRUE(book.record("AAPL", OrderSide::buy, true).ok());
    EXPECT_TRUE(book.record("AAPL", OrderSide::buy, true).ok());
    EXPECT_EQ(log_count("Writing day_trades.jsonl works again"), recoveries + 1);
    EXPECT_TRUE(book.history_known(true));
    // Five failed and two written: a fill that could not be saved is still counted in memory.
    EXPECT_EQ(book.records(true).size(), 7u) << "the session's own count never lost a fill";
}

// What the desk puts into the pattern-day gate for a live day entry.
AccountGateInputs live_day_entry(const DayTradeBook& book) {
    // The score of 0.8 is well past the line of 0.35 and the count is under the limit, so the
    // unknown flag is what closes the gate. The test shows the same inputs passing once the
    // history can be read.
    AccountGateInputs in;
    in.action = EntryAction::buy;
    in.signed_score = 0.8;
    in.long_line = 0.35;
    in.day_trade_limit = 3;
    in.day_trades_used = book.day_trades_used(true);
    in.day_trades_unknown = !book.history_known(true);
    return in;
}

TEST_F(MoneyFiles, AnUnreadableDayTradeHistoryClosesThePatternDayGate) {
    files_.clock.set(kSessionMs);
    // Reading a directory as a file fails whatever rights the test runs with.
    fs::create_directory(files_.path("day_trades.jsonl"));  // cannot be read as a file
    DayTradeBook book(files_.clock);
    const Status loaded = book.load();
    EXPECT_FALSE(loaded.ok());
    EXPECT_TRUE(logged_error("Reading day_trades.jsonl failed"));
    EXPECT_EQ(book.day_trades_used(true), 0) << "the count alone would let the entry through";
    EXPECT_FALSE(pattern_day_gate(live_day_entry(book)).ok);
    // Zero of 3 used would not reach the limit; the last argument, history unknown, has to be
    // enough by itself.
    EXPECT_TRUE(pdt_limit_reached(true, book.day_trades_used(true), 3, !book.history_known(true)));
    EXPECT_TRUE(book.history_known(false)) << "the paper list is read from the blotter";

    fs::remove(files_.path("day_trades.jsonl"));
    // No file at all is a valid empty history and loads without error, unlike one that is there
    // but cannot be read.
    ASSERT_TRUE(book.load().ok());
    EXPECT_TRUE(pattern_day_gate(live_day_entry(book)).ok);
}

TEST_F(MoneyFiles, UnknownSettlementsCloseTheCashGateUntilTheyHaveSettled) {
    // Friday 2025-03-14 10:00 ET; whatever a lost file held settles by
    // Monday 08:00 ET.
    constexpr std::int64_t kFriday = 1'741'960'800'000;
    constexpr std::int64_t kMondaySettles = 1'742'212'800'000;
    files_.clock.set(kFriday);
    // Cut off in the middle of a number, as a write that broke off would leave it. Neither the
    // amount nor the settlement time can be trusted.
    files_.write("cash_settle.json", "[{\"dollars\":900.0,\"settles_ms\":17422128");
    CashSettlementBook book(files_.clock);
    EXPECT_FALSE(book.load().ok());
    EXPECT_FALSE(book.settlements_known());
    EXPECT_NE(book.settlements_problem(), "");

    AccountGateInputs in;
    in.action = EntryAction::buy;
    in.signed_score = 0.8;
    in.long_line = 0.35;
    in.open_cap = 2;
    // The account has 5000 on top of the book's own figure, and the gate must refuse all the same
    // while the settlements are unknown.
    in.settled_cash = book.settled_cash(AccountBalances{}, false) + 5000;
    in.settled_cash_unknown = !book.settlements_known();
    EXPECT_FALSE(cash_account_gate(in).ok);

    // The edge is exact: one millisecond before the settlement time the book is still in doubt,
    // and at that time it is not.
    files_.clock.set(kMondaySettles - 1);
    EXPECT_FALSE(book.settlements_known());
    files_.clock.set(kMondaySettles);
    EXPECT_TRUE(book.settlements_known());

    {
        // The sale is kept in memory but does not reach the disk, so the book is in doubt again.
        FileSizeLimit full(4);
        EXPECT_FALSE(book.add(true, OrderSide::sell, 250).ok());
    }
    EXPECT_FALSE(book.settlements_known()) << "a restart would not see the sale";
    EXPECT_TRUE(logged_error("Saving cash_settle.json failed"));
    // Saving again is enough to clear the doubt; the sale is not added a second time.
    EXPECT_TRUE(book.save().ok());
    EXPECT_TRUE(book.settlements_known());
}

// Covers two kinds of damage: valid JSON with a value of the wrong type, and JSON that is cut off.
// Loading must fail, and the next save must move the old file aside before it writes, because
// overwriting it would destroy the only copy of what could still be recovered by hand.
TEST_F(MoneyFiles, ADamagedMoneyFileIsKeptAsideBeforeTheNextSave) {
    struct Case {
        const char* file;
        const char* damaged;
        std::function<void(testing::PaperFiles&)> load_and_save;
    };
    const Case cases[] = {
        {"paper_book.json", "{\"cash\": \"lots\"}",
         [](testing::PaperFiles& files) {
             SimBroker broker(25000, files.clock);
             EXPECT_FALSE(broker.load_book().ok());
             EXPECT_TRUE(broker.save_book().ok());
         }},
        {"paper_ledger.json", "[{\"tape\":\"swing\",\"trades\":\"two\"}]",
         [](testing::PaperFiles& files) {
             PaperLedger ledger(files.clock);
             EXPECT_FALSE(ledger.load().ok());
             EXPECT_TRUE(ledger.save().ok());
         }},
        {"cash_settle.json", "[{\"dollars\":900.0,\"settles_ms\":1742212800000},{\"dollars\":5",
         [](testing::PaperFiles& files) {
             CashSettlementBook book(files.clock);
             EXPECT_FALSE(book.load().ok());
             EXPECT_TRUE(book.save().ok());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        files_.write(c.file, c.damaged);
        c.load_and_save(files_);
        const std::vector<std::string> kept = kept_aside(files_.dir.path(), c.file);
        ASSERT_EQ(kept.size(), 1u);
        // The time in the name comes from the test clock, which is why each case passes
        // files.clock on and this text can be fixed.
        EXPECT_EQ(kept[0], files_.path(std::string(c.file) + ".bad-2025-01-14T15:31:07Z"));
        EXPECT_EQ(read_file_text(kept[0]), c.damaged);
        EXPECT_NE(files_.read(c.file), c.damaged) << "the new file beside it";
        EXPECT_TRUE(logged_error("Kept damaged " + files_.path(c.file) + " as " + kept[0]));
    }
}

TEST_F(MoneyFiles, AHugeMoneyFileIsRefusedUnread) {
    const fs::path book = files_.path("paper_book.json");
    files_.write("paper_book.json", "{}");
    // 16,777,217 bytes, one more than 16 MiB. Growing the file this way writes no data, so the
    // test stays quick.
    fs::resize_file(book, (std::size_t{16} << 20) + 1);  // sparse
    SimBroker broker(25000, files_.clock);
    const Status loaded = broker.load_book();
    EXPECT_FALSE(loaded.ok());
    EXPECT_NE(loaded.message().find("Too large"), std::string::npos) << loaded.message();
}

// Odd things in place of each file: refused and logged, nothing written
// through them.
enum class Odd { link, dangling_link, fifo, folder, no_permission };

// Names the case in the trace. The return after the switch covers a value outside the enumerators.
const char* odd_name(Odd odd) {
    switch (odd) {
        case Odd::link: return "link";
        case Odd::dangling_link: return "dangling link";
        case Odd::fifo: return "FIFO";
        case Odd::folder: return "folder";
        case Odd::no_permission: return "mode 000";
    }
    return "";
}

// Every odd thing is tried against every writer. The write must fail, and what stood in the way
// must still be there afterwards. For links, the file behind them must be neither changed nor
// created.
TEST_F(MoneyFiles, OddThingsInPlaceOfEachFileAreRefusedAndNothingIsWrittenThrough) {
    fs::create_directories(files_.dir.path() / "ticks" / "20250114");
    const fs::path target = files_.dir.path() / "target.txt";
    for (Odd odd : {Odd::link, Odd::dangling_link, Odd::fifo, Odd::folder, Odd::no_permission}) {
        for (const Writer& writer : writers()) {
            SCOPED_TRACE(std::string(writer.file) + " as a " + odd_name(odd));
            const fs::path path = files_.path(writer.file);
            // Both are removed first so that each pair starts clean. For the dangling link this
            // also matters in itself, since its target must not exist.
            fs::remove_all(path);
            fs::remove(target);
            switch (odd) {
                case Odd::link:
                    files_.write("target.txt", "untouched");
                    fs::create_symlink(target, path);
                    break;
                case Odd::dangling_link: fs::create_symlink(target, path); break;
                // Opening a FIFO for writing normally waits until someone reads from it, so a
                // writer that simply opened this path would hang the test instead of failing it.
                case Odd::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
                case Odd::folder: fs::create_directory(path); break;
                case Odd::no_permission:
                    files_.write(writer.file, "old");
                    fs::permissions(path, fs::perms::none);
                    break;
            }
            const Status status = writer.write(files_);
            EXPECT_FALSE(status.ok());
            if (odd == Odd::no_permission) {
                // The rights have to come back before the test itself can read the file.
                fs::permissions(path, fs::perms::owner_all);
                EXPECT_EQ(files_.read(writer.file), "old") << "nothing written, nothing replaced";
            }
            if (odd == Odd::link) {
                EXPECT_EQ(read_file_text(target.string()), "untouched");
            }
            if (odd == Odd::dangling_link) {
                EXPECT_FALSE(fs::exists(target)) << "created through the link";
            }
            if (odd != Odd::no_permission) {
                // symlink_status() looks at the entry itself. A call that follows links would
                // report the regular file behind the link and miss the point.
                EXPECT_EQ(fs::symlink_status(path).type() == fs::file_type::regular, false) << "left in place";
            }
            fs::remove_all(path);
        }
    }
}

// Appending would leave ticks behind bytes that no reader of the format accepts. The foreign file
// has to be moved aside unchanged, and a new one begun with the "KTK1" header.
TEST_F(MoneyFiles, ATickFileWithAWrongHeaderIsSetAsideNotAppendedTo) {
    const fs::path day = files_.dir.path() / "ticks" / "20250114";
    fs::create_directories(day);
    files_.write("ticks/20250114/AAPL.ktk", "PNG\x89 not ticks at all");
    TickRecorder recorder(files_.dir.str() + "/ticks", files_.clock);
    Quote quote;
    quote.bid = 190;
    quote.updated_ms = kSessionMs;
    recorder.record("AAPL", quote);
    ASSERT_TRUE(recorder.flush_all().ok());
    EXPECT_EQ(files_.read("ticks/20250114/AAPL.ktk").substr(0, 4), "KTK1");
    const std::vector<std::string> kept = kept_aside(day, "AAPL.ktk");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file_text(kept[0]), "PNG\x89 not ticks at all");
}

}  // namespace
}  // namespace kestrune
