/*
 * Checks that a cancellation object ends blocking work early, both a request in flight against a
 * local test server and a sleep. Once cancelled, the object stays so and refuses new work until it
 * is reset. Elapsed real time is bounded at one second, far below the waits being interrupted.
 */
#include "foundation/time/cancellation.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/net/http_client.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;
using testing::HttpTestServer;

TEST(Cancellation, EndsARequestTheServerNeverAnswersAtOnce) {
    HttpTestServer server;
    HttpReply silent;
    silent.silent = true;
    server.route("GET", "/slow", silent);
    Cancellation cancel;
    // The task borrows the server and the cancellation by reference. The future is declared after
    // both, so on an early return its destructor waits for the task while they still exist.
    auto reply = std::async(std::launch::async, [&] {
        return http_request("GET", server.base_url() + "/slow", {{"Accept", "text/plain"}}, "", 30'000, 0, &cancel);
    });
    // Cancelling before the request has reached the server would test the refusal to start, not
    // the interruption of a waiting request.
    ASSERT_TRUE(server.wait_for_requests(1, 30s));
    const auto before = std::chrono::steady_clock::now();
    cancel.cancel();
    const Result<HttpResponse> result = reply.get();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.code(), ErrorCode::cancelled);
}

TEST(Cancellation, NothingStartsOnceCancelledAndResetAllowsItAgain) {
    HttpTestServer server;
    server.route("GET", "/ok", HttpReply::text(200, "fine"));
    Cancellation cancel;
    cancel.cancel();
    EXPECT_EQ(http_request("GET", server.base_url() + "/ok", {{"Accept", "text/plain"}}, "", 0, 0, &cancel).code(),
              ErrorCode::cancelled);
    // The error code alone could also come from a request cut off midway; the zero count shows
    // that nothing was sent.
    EXPECT_EQ(server.request_count(), 0u);
    cancel.reset();
    const Result<HttpResponse> reply =
        http_request("GET", server.base_url() + "/ok", {{"Accept", "text/plain"}}, "", 0, 0, &cancel);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value().body, "fine");
}

TEST(Cancellation, SleepEndsEarlyWhenCancelled) {
    testing::FakeClock clock;
    Cancellation cancel;
    EXPECT_TRUE(cancel.sleep_ms(clock, 500));
    EXPECT_EQ(clock.total_slept_ms(), 500);
    cancel.cancel();
    EXPECT_FALSE(cancel.sleep_ms(clock, 60'000));
    // The total is still 500, so the refused sleep did not advance the fake clock.
    EXPECT_EQ(clock.total_slept_ms(), 500);

    Cancellation real;
    // Declared after the cancellation it uses, so the thread is joined before that object is
    // destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        real.cancel();
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(real.sleep_ms(steady_clock(), 60'000));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

}  // namespace
}  // namespace kestrune
