/*
 * Drives one journal from four threads at once, then reads the day file back and counts its
 * records by kind and symbol, so a lost, torn or repeated line shows up as a wrong count or a
 * failed parse.
 */
#include "journal/decision_journal.h"

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal/journal_samples.h"
#include "journal/tz_override.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

constexpr std::int64_t kT = 1'765'897'200'000;  // 2025-12-16 15:00 UTC

// The worker's decisions and the UI thread's manual orders meet in one day
// file: every record is one whole line, none is lost, and the one
// configuration is announced once.
TEST(DecisionJournalConcurrency, WritersOnSeveralThreadsShareTheDayFile) {
    const kestrune::testing::TzOverride zone("America/New_York");
    kestrune::testing::TempDir dir;
    kestrune::testing::FakeClock clock(kT);
    kestrune::DecisionJournal journal(dir.str(), clock);
    journal.set_enabled(true);
    constexpr int kThreads = 4;
    constexpr int kDecisions = 100;
    constexpr int kManualOrders = 25;
    {
        // Each jthread joins in its destructor, so the end of this block waits for all writers
        // before the file is read.
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&journal, t] {
                kestrune::DecisionEvent event = kestrune::testing::sample_decision_event(kT);
                event.symbol = "T" + std::to_string(t);
                for (int i = 0; i < kDecisions; ++i) {
                    // The score alternates because a decision equal to the last one for its symbol
                    // and book is not written.
                    event.score = i % 2 == 0 ? 40 : 90;
                    EXPECT_TRUE(journal.log_decision(event).ok());
                    // 100 / 25 = 4, so i = 0, 4, ... 96 gives 25 orders per thread.
                    if (i % (kDecisions / kManualOrders) == 0) {
                        EXPECT_TRUE(journal.log_manual_order(kT, kestrune::testing::sample_manual_order()).ok());
                    }
                    EXPECT_TRUE(journal.is_enabled());
                }
            });
        }
    }
    std::map<std::string, int> counts;
    for (const auto& record : kestrune::testing::file_records(dir.path() / "session_2025-12-16.jsonl")) {
        // A config record has no symbol, so its key is plain "config".
        ++counts[record.value("kind", "") + (record.contains("symbol") ? record["symbol"].get<std::string>() : "")];
    }
    EXPECT_EQ(counts["config"], 1);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts["decisionT" + std::to_string(t)], kDecisions);
    EXPECT_EQ(counts["manual_orderAAPL"], kThreads * kManualOrders);
}

}  // namespace
