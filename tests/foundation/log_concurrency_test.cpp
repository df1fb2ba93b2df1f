/*
 * Several threads append to one shared log while another takes snapshots, then the final content
 * is checked for completeness, order within each thread and the right folder on each entry.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"

namespace {

TEST(LogConcurrency, AppendsAndSnapshotsFromManyThreadsLoseNothingBeforeTheTrim) {
    kestrune::Log log;
    constexpr int kThreads = 4;
    // 4 * 400 = 1600 entries stay under the 2000 at which the log starts trimming, so a missing
    // entry means a lost append.
    constexpr int kPerThread = 400;
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&log, t] {
            kestrune::ScopedDataFolder folder("/tmp/desk" + std::to_string(t) + "/");
            for (int i = 0; i < kPerThread; ++i) log.append("T" + std::to_string(t), std::to_string(i), 0);
        });
    }
    std::jthread reader([&log] {
        for (int i = 0; i < 50; ++i) (void)log.snapshot();
    });
    for (auto& writer : writers) writer.join();
    reader.join();

    auto entries = log.snapshot();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    for (const auto& entry : entries) {
        // Reads the thread number from the single digit after the T, so this works for at most ten
        // threads.
        int t = entry.channel[1] - '0';
        EXPECT_EQ(entry.folder, "/tmp/desk" + std::to_string(t) + "/");
        EXPECT_EQ(std::stoi(entry.text), next[t]++) << "each thread's lines stay in order";
    }
}

}  // namespace
