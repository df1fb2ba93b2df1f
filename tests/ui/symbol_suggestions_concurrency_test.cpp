/*
 * Checks how SuggestionSearch runs its background worker: one at a time, results tied to the query
 * they were made for, failures kept out, and shut-down waiting for the worker. A held fake search
 * decides when a worker may finish, and time is passed in as a number, so the tests do not wait
 * out the rest period.
 */
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "ui/symbol_suggestions.h"

namespace kestrune::ui {
namespace {

using kestrune::testing::eventually;

// A fake remote search that holds each call until the test lets it go,
// answering the query with one remote suggestion.
class HeldSearch {
public:
    // The returned callable keeps a pointer to this object, so it must outlive the
    // SuggestionSearch using it. The tests declare it first for that reason.
    SuggestionSearch::Search function() {
        return [this](const SuggestionJob& job) {
            std::unique_lock lock(mutex_);
            // Recorded before the wait, so a test can see that a call has started while it is
            // still held.
            queries_.push_back(job.query);
            // A count and not a flag: each release lets one call through, and a release that comes
            // before its call is not lost.
            released_.wait(lock, [&] { return releases_ > 0; });
            --releases_;
            if (job.query == "BOOM") throw std::runtime_error("search failed");
            return std::vector<SymbolSuggestion>{{job.query + "X", "remote " + job.query}};
        };
    }
    void release() {
        {
            std::scoped_lock lock(mutex_);
            ++releases_;
        }
        released_.notify_all();
    }
    std::vector<std::string> queries() const {
        std::scoped_lock lock(mutex_);
        return queries_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    int releases_ = 0;
    std::vector<std::string> queries_;
};

SuggestionJob any_job() { return SuggestionJob{}; }

// 220 milliseconds in nanoseconds, the time a query must stay unchanged before it is searched.
constexpr std::int64_t kRest = 220'000'000;

TEST(SuggestionWorker, OneWorkerAtATimeThenTheLatestRestedQuery) {
    HeldSearch held;
    SuggestionSearch search(held.function());
    const std::vector<SymbolSuggestion> local = {{"AB", ""}};
    std::int64_t now = 0;
    search.update("AB", local, now);
    now += kRest;
    ASSERT_TRUE(search.start_if_due("AB", true, now, any_job));
    EXPECT_TRUE(search.running());

    // Typing on while the worker runs starts no second one.
    search.update("ABC", {}, now);
    now += kRest;
    // "ABC" has rested long enough, so only the running worker can be the reason for the refusal.
    EXPECT_FALSE(search.start_if_due("ABC", true, now, any_job));
    search.update("ABCD", {}, now);
    now += kRest;
    EXPECT_FALSE(search.start_if_due("ABCD", true, now, any_job));

    held.release();
    ASSERT_TRUE(eventually([&] { return !search.running(); }));
    // The finished worker's results are for "AB": the box now holds "ABCD".
    EXPECT_TRUE(search.update("ABCD", {}, now).empty());
    // "ABCD" was typed one rest period earlier and has not changed since, so it is due at once.
    // "ABC" is skipped, as the recorded queries show.
    EXPECT_TRUE(search.start_if_due("ABCD", true, now, any_job));
    held.release();
    ASSERT_TRUE(eventually([&] { return !search.running(); }));
    EXPECT_EQ(held.queries(), (std::vector<std::string>{"AB", "ABCD"}));

    // Remote results merged with the local ones, the remote copy first.
    const std::vector<SymbolSuggestion> shown =
        search.update("ABCD", {{"ABCDX", ""}, {"ABCDE", ""}}, now);
    EXPECT_EQ(shown, (std::vector<SymbolSuggestion>{{"ABCDX", "remote ABCD"}, {"ABCDE", ""}}));
    // The same query is not searched twice in a row.
    EXPECT_FALSE(search.start_if_due("ABCD", true, now + 10 * kRest, any_job));
}

// "BOOM" makes the worker throw. The box then shows nothing for "BOOM", but going back to "OK"
// still brings up "OKX" without a new search.
TEST(SuggestionWorker, AFailedSearchKeepsThePreviousResults) {
    HeldSearch held;
    SuggestionSearch search(held.function());
    std::int64_t now = 0;
    search.update("OK", {}, now);
    now += kRest;
    ASSERT_TRUE(search.start_if_due("OK", true, now, any_job));
    held.release();
    ASSERT_TRUE(eventually([&] { return !search.running(); }));

    search.update("BOOM", {}, now);
    now += kRest;
    ASSERT_TRUE(search.start_if_due("BOOM", true, now, any_job));
    held.release();
    ASSERT_TRUE(eventually([&] { return !search.running(); }));
    EXPECT_TRUE(search.update("BOOM", {}, now).empty());
    EXPECT_EQ(search.update("OK", {}, now), (std::vector<SymbolSuggestion>{{"OKX", "remote OK"}}));
}

TEST(SuggestionWorker, ShutDownWaitsForTheWorkerAndDropsItsLateResult) {
    HeldSearch held;
    SuggestionSearch search(held.function());
    search.update("LATE", {}, 0);
    ASSERT_TRUE(search.start_if_due("LATE", true, kRest, any_job));
    // Waits until the worker is inside the search, so that its result really does arrive during
    // shut-down.
    ASSERT_TRUE(eventually([&] { return held.queries().size() == 1; }));

    // shut_down blocks this thread until the worker ends, so the release has to come from another.
    // The short sleep lets shut_down start waiting first.
    std::jthread releaser([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.release();
    });
    search.shut_down();
    EXPECT_FALSE(search.running());
    EXPECT_TRUE(search.update("LATE", {}, kRest).empty()) << "a result that arrived after shut-down";
    search.update("NEXT", {}, kRest);
    // Two rest periods have passed since "NEXT" was typed, so only the shut-down can refuse it.
    EXPECT_FALSE(search.start_if_due("NEXT", true, 3 * kRest, any_job));
    search.shut_down();
}

}  // namespace
}  // namespace kestrune::ui
