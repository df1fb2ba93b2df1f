/*
 * Eight threads send ten GET requests each through http_request to one local server, which echoes
 * the query in both the body and a rate-limit header, so a reply handed to the wrong thread shows
 * up as a mismatch.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/http_client.h"
#include "support/http_test_server.h"

namespace kestrune {
namespace {

using testing::HttpReply;
using testing::HttpTestServer;
using testing::RecordedRequest;

TEST(HttpClientConcurrency, ManyThreadsRequestAtOnceAndEachGetsItsOwnReply) {
    HttpTestServer server;
    server.route("GET", "/echo", [](const RecordedRequest& request) {
        HttpReply reply = HttpReply::text(200, request.query);
        // substr(2) drops the "n=" prefix: "n=305" puts 305 in the header.
        reply.headers = {{"X-Ratelimit-Available", request.query.substr(2)}};
        return reply;
    });
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::atomic<int> good{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // i stays below 100, so no two requests share a number: thread 3 sends 300 to 309.
                const std::string query = "n=" + std::to_string(t * 100 + i);
                const auto reply = http_request("GET", server.base_url() + "/echo?" + query, {}, "", 30000, 0);
                if (reply.ok() && reply->body == query && reply->rate_limit_available == t * 100 + i) ++good;
            }
        });
    }
    // The threads use server and good by reference, so the totals are read only after all have
    // ended.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * kEach);
    EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace kestrune
