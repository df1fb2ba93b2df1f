#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/http_test_server.h"

namespace kestrune::testing {

// A Tradier account on a loopback server. Its production API lives at the
// server root and its sandbox API under "/sandbox", each with "/v1" request
// paths and "/beta/" paths at the host root, so a test can see which host a
// request went to. Every known path answers with a reply shaped like
// Tradier's (tests/fixtures/tradier/server/); a request whose bearer token is
// not the account's gets 401. Tests script other replies per path.
class FakeTradier {
public:
    static constexpr const char* kToken = "fake-tradier-token";
    static constexpr const char* kAccount = "VA000001";
    static constexpr const char* kSandboxPrefix = "/sandbox";

    explicit FakeTradier(std::string token = kToken);
    FakeTradier(const FakeTradier&) = delete;
    FakeTradier& operator=(const FakeTradier&) = delete;

    std::string production_url() const;  // the production host
    std::string sandbox_url() const;     // the sandbox host

    // Replaces what `method` on `path` answers from now on. `path` is the
    // one the client asks for ("/markets/quotes", "/beta/..."), served on
    // both hosts.
    void reply(const std::string& method, const std::string& path, HttpReply reply);
    // Answers with `replies` in turn; the last one repeats.
    void reply_in_turn(const std::string& method, const std::string& path,
                       std::vector<HttpReply> replies);
    // Answers through `handler` from now on (on the server thread, which
    // may call any member of this fake): for a test that keeps an account's
    // state, such as a broker that fills the orders it takes.
    void reply_with(const std::string& method, const std::string& path, HttpHandler handler);
    // Answers the next requests of `method` on `path` (production host)
    // with `faults`, one each, before the route's script goes on.
    void fail_next(const std::string& method, const std::string& path, std::vector<HttpReply> faults);
    // Answers with the named fixture file.
    void reply_fixture(const std::string& method, const std::string& path, int status,
                       const std::string& fixture);

    // Every request in arrival order, as the server read it.
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::size_t request_count() const { return server_.request_count(); }
    // The requests whose path (host prefix removed) equals `path`.
    std::vector<RecordedRequest> requests_to(const std::string& path) const;

    // Scripted failures, shaped like Tradier's.
    static HttpReply unauthorized();
    static HttpReply quota_violation();  // 403 with a quota text
    static HttpReply rate_limited();     // 429 with exhausted rate-limit headers
    static HttpReply server_error(std::string body = "Internal Server Error");
    static HttpReply cut_body(std::string body);  // the head, then half the body, then a cut
    static HttpReply malformed_json();            // 200 with a body that is not JSON
    static HttpReply fixture_reply(int status, const std::string& fixture);

    static std::string fixture(const std::string& name);

private:
    struct Script {
        std::vector<HttpReply> replies;
        std::size_t served = 0;
        HttpHandler handler;  // when set, answers instead of the replies
    };
    void install(const std::string& method, const std::string& path);
    HttpReply answer(const std::string& method, const std::string& path, const RecordedRequest& request);

    std::string token_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Script> scripts_;  // guarded by mutex_
    HttpTestServer server_;  // last: stops before the scripts go
};

}  // namespace kestrune::testing
