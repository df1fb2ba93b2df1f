/*
 * Uses the recorder and the ledger from two threads at once and checks what is left. In both tests
 * the main thread adds data while a second one flushes, or reads and clears, until an atomic flag
 * is raised. The end of the inner block joins that thread, so the checks run with no one else
 * writing.
 */
#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "orders/paper_ledger.h"
#include "orders/tick_recorder.h"
#include "paper_test_support.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kJan14_1000 = 1'736'866'800'000;

// The stream thread records while the worker flushes: every tick reaches
// its file exactly once and no record is torn.
TEST(TickRecorderConcurrency, RecordAndFlushOnTwoThreads) {
    testing::TempDir dir;
    const fs::path root = dir.path() / "ticks";
    constexpr int kTicks = 6000;
    const std::string tickers[] = {"AAPL", "MSFT", "SPY"};
    {
        // Declared before the thread so that it outlives it: the flusher is joined first, then the
        // recorder's destructor writes what is still buffered.
        TickRecorder recorder(root.string());
        std::atomic<bool> done{false};
        std::jthread flusher([&] {
            while (!done.load()) (void)recorder.flush_all();
        });
        for (int i = 0; i < kTicks; ++i) {
            Quote quote;
            quote.last = 100 + i;
            quote.updated_ms = kJan14_1000 + i;
            recorder.record(tickers[i % 3], quote);
        }
        // The flusher's loop watches this flag and no stop token, so without it the join would
        // never return.
        done = true;
    }
    for (const std::string& ticker : tickers) {
        EXPECT_EQ(fs::file_size(root / "20250114" / (ticker + ".ktk")), 4u + 41u * (kTicks / 3)) << ticker;
    }
}

// The worker adds trades while the interface copies and clears the ledger.
TEST(PaperLedgerConcurrency, AddCopyAndClearOnTwoThreads) {
    testing::PaperFiles files;
    PaperLedger ledger;
    constexpr int kTrades = 60;
    std::atomic<bool> done{false};
    {
        std::jthread reader([&] {
            ScopedDataFolder folder(files.dir.str());
            int rounds = 0;
            while (!done.load()) {
                for (const PaperLedgerRow& row : ledger.rows()) (void)row.pnl;
                if (++rounds % 10 == 0) (void)ledger.clear();
            }
        });
        for (int i = 0; i < kTrades; ++i) (void)ledger.add_trade("day", i % 2 ? "long" : "short", "", "", 1);
        done = true;
    }
    // The reader's last clear may have emptied the ledger, so one more trade guarantees a row.
    EXPECT_TRUE(ledger.add_trade("swing", "long", "", "", 1).ok());
    EXPECT_FALSE(ledger.rows().empty());
}

}  // namespace
}  // namespace kestrune
