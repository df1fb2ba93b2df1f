#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/broker_sync_fixture.h"

namespace kestrune {
namespace {

class BrokerSyncConcurrency : public ::testing::Test, protected testing::BrokerSyncParts {
protected:
    BrokerSyncConcurrency() {
        host.set_live(true);
        SymbolState row;
        row.symbol = "MSFT";
        row.set_position(5, 400);
        host.put_row(row);
    }
};

// Command threads asking for syncs while the worker runs its due syncs:
// never two syncs at once, a sync that met another leaves a request behind,
// and the worker's next step answers it.
TEST_F(BrokerSyncConcurrency, CommandSyncsAndTheWorkersSyncsNeverOverlap) {
    constexpr int kRounds = 200;
    host.reply_positions(Result<std::vector<Position>>::success({testing::position_of("MSFT", 5, 400)}));
    std::atomic<int> ran{0};
    std::atomic<int> left{0};
    {
        std::jthread worker([&] {
            for (int i = 0; i < kRounds; ++i) {
                sync.request();
                sync.run_due();
            }
        });
        std::jthread command([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (sync.sync()) {
                    ++ran;
                } else {
                    ++left;
                }
            }
        });
    }
    EXPECT_FALSE(host.overlapped());
    EXPECT_EQ(ran.load() + left.load(), kRounds);
    EXPECT_GE(host.wakes(), left.load()) << "each sync left behind woke the worker";
    // Whatever was left to the worker is answered by its next step.
    sync.run_due();
    EXPECT_FALSE(sync.resync_requested());
    EXPECT_EQ(host.row("MSFT")->qty, 5);
}

// The flags are read while a sync is parked in the middle of its broker
// reads: the views never wait out a sync.
TEST_F(BrokerSyncConcurrency, ViewsOfTheFlagsDoNotWaitForARunningSync) {
    host.reply_positions(Result<std::vector<Position>>::success({}));
    ASSERT_TRUE(sync.sync());

    host.gate_orders(true);
    std::atomic<bool> synced{false};
    std::jthread running([&] { synced = sync.sync(); });
    host.wait_until_parked();

    // Parked after its positions read and before its reconcile.
    EXPECT_TRUE(sync.positions_known());
    EXPECT_FALSE(sync.resync_requested());
    // Another sync meanwhile is left to the worker.
    EXPECT_FALSE(sync.sync());
    EXPECT_TRUE(sync.resync_requested());

    // Readers keep reading while the sync finishes.
    std::atomic<bool> done{false};
    std::jthread reader([&] {
        while (!done.load()) {
            EXPECT_TRUE(sync.positions_known());
            static_cast<void>(sync.resync_requested());
        }
    });
    host.gate_orders(false);
    running.join();
    done = true;
    reader.join();
    EXPECT_TRUE(synced.load());
    EXPECT_EQ(host.row("MSFT")->qty, 0) << "nothing to sell that the reads do not show";
}

// A sync from another thread while a symbol pass holds the desk is left to
// the worker instead of waiting for, or racing, the pass; once the pass is
// over a sync runs.
TEST_F(BrokerSyncConcurrency, ASyncDuringASymbolPassIsLeftToTheWorker) {
    {
        const DeskOperation pass = host.begin_pass();
        bool synced = true;
        std::jthread other([&] { synced = sync.sync(); });
        other.join();
        EXPECT_FALSE(synced);
    }
    EXPECT_TRUE(sync.resync_requested());
    EXPECT_EQ(host.wakes(), 1);
    EXPECT_EQ(host.positions_reads(), 0);
    EXPECT_TRUE(sync.sync());
    EXPECT_EQ(host.positions_reads(), 1);
    EXPECT_FALSE(sync.resync_requested());
}

}  // namespace
}  // namespace kestrune
