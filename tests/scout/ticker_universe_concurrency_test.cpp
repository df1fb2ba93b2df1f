#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scout/ticker_universe.h"

namespace {

using kestrune::SymbolSuggestion;
using kestrune::TickerUniverse;

// Eight ticker boxes opening at once: one builds, the others wait for that
// build instead of starting their own, and all see the same list.
TEST(TickerUniverseConcurrency, EightThreadsAtFirstUseBuildOnce) {
    std::atomic<int> builds{0};
    TickerUniverse universe([&] {
        builds.fetch_add(1);
        // Long enough for the other threads to arrive mid-build.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::vector<std::string>{"AMAT", "AMD", "AMZN", "GAMB"};
    });

    constexpr int kThreads = 8;
    std::vector<std::vector<SymbolSuggestion>> answers(kThreads);
    std::atomic<int> ready{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                answers[t] = universe.find("AM", 12);
            });
        }
    }
    EXPECT_EQ(builds.load(), 1);
    EXPECT_TRUE(universe.built());
    const std::vector<SymbolSuggestion> expected{{"AMAT", ""}, {"AMD", ""}, {"AMZN", ""}, {"GAMB", ""}};
    for (const auto& answer : answers) EXPECT_EQ(answer, expected);
}

// A build that throws on one thread while others wait: nobody ends the
// program, every caller answers, and a later build succeeds once.
TEST(TickerUniverseConcurrency, AFailedBuildIsRetriedByTheNextCaller) {
    std::atomic<int> builds{0};
    TickerUniverse universe([&]() -> std::vector<std::string> {
        if (builds.fetch_add(1) == 0) throw std::runtime_error("first read failed");
        return {"XLRZ"};
    });
    constexpr int kThreads = 8;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int frame = 0; frame < 20; ++frame) {
                    const std::vector<SymbolSuggestion> answer = universe.find("XLR", 12);
                    ASSERT_EQ(answer.size(), 1u);
                    EXPECT_TRUE(answer[0].symbol == "XLRE" || answer[0].symbol == "XLRZ") << answer[0].symbol;
                }
            });
        }
    }
    EXPECT_EQ(builds.load(), 2);
    EXPECT_EQ(universe.find("XLR", 12), (std::vector<SymbolSuggestion>{{"XLRZ", ""}}));
}

}  // namespace
