// The paper account killed with SIGKILL in the middle of its fills: after
// every restart the book (cash and positions) and the blotter (the fills)
// tell the same story.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "orders/sim_broker.h"
#include "paper_test_support.h"
#include "support/temp_dir.h"
#include "support/wait_limit.h"

namespace kestrune {
namespace {

using testing::paper_order;

constexpr double kStartCash = 25000;

std::size_t blotter_lines(const std::string& folder) {
    auto lines = read_json_lines(folder + "/paper_blotter.jsonl");
    return lines.ok() ? lines->records.size() : 0;
}

// Trades without end in the child: buys of 1 to 5 shares and a sale of the
// lot once it passes 10, at prices that move with every fill.
[[noreturn]] void trade_until_killed(const std::string& folder) {
    ScopedDataFolder data(folder);
    SimBroker broker(kStartCash);
    (void)broker.load_book();
    (void)broker.restore_blotter();
    for (long i = 0;; ++i) {
        const double price = 100 + static_cast<double>(i % 37) / 8;
        broker.update_quote("AAPL", price, price, price);
        const std::int32_t held = broker.position_qty("AAPL");
        const bool sell = held > 10;
        (void)broker.place(
            paper_order("AAPL", sell ? OrderSide::sell : OrderSide::buy, sell ? held : static_cast<std::int32_t>(i % 5 + 1), 0, "market"));
    }
}

struct Story {
    std::int64_t shares = 0;
    double cash = kStartCash;
};

// What the fills say the book must hold.
Story story_of(const std::vector<PaperFill>& fills) {
    Story story;
    for (const PaperFill& fill : fills) {
        const bool buy = fill.side == OrderSide::buy;
        story.shares += buy ? fill.qty : -fill.qty;
        story.cash += (buy ? -1 : 1) * static_cast<double>(fill.qty) * fill.price;
    }
    return story;
}

TEST(PaperCrash, BookAndBlotterAgreeAfterEveryKill) {
    testing::TempDir dir;
    const std::string folder = dir.str();
    std::mt19937 random(12345);
    constexpr int kRounds = 40;
    int reconciled = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::size_t before = blotter_lines(folder);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) trade_until_killed(folder);

        // Let it make a few fills, then kill it at a moment of chance.
        const std::size_t wanted = before + 1 + random() % 6;
        const auto limit = std::chrono::steady_clock::now() + testing::kWaitLimit;
        while (blotter_lines(folder) < wanted && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
        ASSERT_GE(blotter_lines(folder), wanted) << "the child made no fills";

        ScopedDataFolder data(folder);
        SimBroker restored(kStartCash);
        ASSERT_TRUE(restored.load_book().ok());
        ASSERT_TRUE(restored.restore_blotter().ok());
        const Story story = story_of(restored.fills());
        EXPECT_EQ(restored.position_qty("AAPL"), story.shares) << "round " << round;
        Result<AccountBalances> account = restored.account();
        ASSERT_TRUE(account.ok());
        EXPECT_NEAR(account->cash, story.cash, 1e-6) << "round " << round;
        EXPECT_EQ(blotter_lines(folder), restored.fills().size()) << "round " << round;
    }
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.text.starts_with("Dropped paper fill")) ++reconciled;
    }
    // How often the kill fell between the two writes depends on the machine.
    std::cout << "kills between the blotter line and the book save: " << reconciled << " of " << kRounds
              << std::endl;
}

}  // namespace
}  // namespace kestrune
