#include "foundation/secrets/secret_protection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/storage/data_folder.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

// The UI, the desk worker and the lease thread may all save settings at
// once on a fresh machine: each must end up with the same key, so every
// protected value opens on every thread.
TEST(SecretProtectionConcurrency, FirstUsesOnManyThreadsShareOneKey) {
    testing::TempDir dir;
    constexpr int kThreads = 8;
    std::vector<std::string> stored(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ScopedDataFolder folder(dir.str());
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            stored[i] = protect_secret("credential-for-tests-" + std::to_string(i), "alpaca_secret");
        });
    }
    for (std::jthread& thread : threads) thread.join();

    ScopedDataFolder folder(dir.str());
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(unprotect_secret(stored[i], "alpaca_secret") == "credential-for-tests-" + std::to_string(i))
            << "thread " << i;
    }
}

}  // namespace
}  // namespace kestrune
