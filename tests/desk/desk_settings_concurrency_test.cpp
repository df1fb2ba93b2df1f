/*
 * Runs three writer threads against one settings object while two readers keep taking its views,
 * then compares what the fake host was told with the final state. The writers edit a book, flip
 * the route while counting a gate, and change the desk record, 200 rounds each. The readers loop
 * until the main thread clears a flag, which it does once the writers have ended.
 */
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/desk_settings.h"
#include "desk/fake_settings_host.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeSettingsHost;
using testing::TempDir;

// Edits, route changes and gate counts from several threads while readers
// take the views without a lock: every reader sees whole views whose
// versions only grow, and the host hears of every view once, in order.
TEST(DeskSettingsConcurrency, WritersPublishInOrderWhileReadersTakeNoLock) {
    FakeClock wall{1'750'000'000'000};
    TempDir folder;
    TempDir program;
    FakeSettingsHost host;
    DeskSettings settings{host, wall, SettingsPlaces{folder.str() + "/", program.str() + "/"}};
    settings.load();

    constexpr int kRounds = 200;
    std::atomic<bool> writing{true};
    // Readers add to this count instead of asserting in their own threads; the main thread judges
    // it after the joins.
    std::atomic<int> bad_reads{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            SettingsRecord book = settings.book(BookKind::day_long);
            // Runs from 10 to 29 and differs from the round before.
            book.max_position_pct = 10 + i % 20;
            settings.apply_book(BookKind::day_long, book, false);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            settings.set_live_trading(i % 2 == 0);
            // No other thread counts this gate, so the total must be exactly kRounds; a lower one
            // would mean a lost update.
            settings.count_gate("regime");
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            settings.change_desk([i](SettingsRecord& desk, std::string& note) {
                desk.debug_decisions = i % 3 == 0;
                note = "round " + std::to_string(i);
            });
        }
    });
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&] {
            std::uint64_t last = 0;
            while (writing.load()) {
                const std::shared_ptr<const SettingsViews> views = settings.views();
                // An equal version is fine, since a reader may take the same view twice; only a
                // step back is bad.
                if (views == nullptr || views->version < last) ++bad_reads;
                // The book views carry the desk's route as it stood when made.
                if (views && views->book(BookKind::swing_long).settings.live_trading != views->desk.live_trading) {
                    ++bad_reads;
                }
                if (views) last = views->version;
                static_cast<void>(settings.note());
            }
        });
    }
    // The first three threads are the writers. Joining a reader before the flag is cleared would
    // wait forever.
    for (std::size_t i = 0; i < 3; ++i) threads[i].join();
    writing.store(false);
    for (std::size_t i = 3; i < threads.size(); ++i) threads[i].join();

    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_EQ(settings.gate_counts().at("regime"), kRounds);
    const std::vector<FakeSettingsHost::Published> published = host.published();
    ASSERT_FALSE(published.empty());
    for (std::size_t i = 1; i < published.size(); ++i) {
        // A step of exactly one rules out a lost, repeated or swapped view.
        ASSERT_EQ(published[i].version, published[i - 1].version + 1) << "at " << i;
    }
    EXPECT_EQ(published.back().version, settings.views()->version);
    EXPECT_EQ(published.back().debug_decisions, settings.views()->desk.debug_decisions);
}

}  // namespace
}  // namespace kestrune
