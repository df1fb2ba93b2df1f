#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/wait_limit.h"

namespace kestrune::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the named header in any letter case, or nothing.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

// One request as the server read it.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;  // the part after "?", empty when there is none
    HeaderList headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// What the server answers. By default a whole reply with a Content-Length
// (added unless given) and "Connection: close".
struct HttpReply {
    int status = 200;
    HeaderList headers;
    std::string body;
    std::chrono::milliseconds delay{0};      // wait this long before the head
    std::optional<std::size_t> cut_after;    // send the head and this many body bytes, then drop the connection
    std::optional<std::size_t> stall_after;  // send the head and this many body bytes, then say nothing more
    bool silent = false;                     // read the request and never answer
    std::chrono::milliseconds drip{0};       // > 0: send the body one byte at a time, this far apart
    bool endless = false;                    // send the body as one chunk over and over, with no end

    static HttpReply text(int status, std::string body) {
        HttpReply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
};

using HttpHandler = std::function<HttpReply(const RecordedRequest&)>;

// An HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests and the
// fake brokers built on it. It serves from construction until stop() or
// destruction, one request per connection, on its own thread.
//
//   HttpTestServer server;
//   server.route("GET", "/v1/markets/clock", HttpReply::text(200, R"({"clock":{}})"));
//   server.route("POST", "/v2/orders", [](const RecordedRequest& r) { ... return reply; });
//   http_request("GET", server.base_url() + "/v1/markets/clock", ...);
//   server.requests()  // every request, in arrival order
//
// A route matches method and path exactly (the query is not part of it); a
// later route for the same pair replaces the earlier one. A request without a
// route gets 404 "no route". Handlers run on the server thread; they may call
// any member but stop().
class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    void route(std::string method, std::string path, HttpReply reply);
    void route(std::string method, std::string path, HttpHandler handler);
    // Answers the next requests of `method` on `path` with `faults`, one
    // each in turn, before the route answers again. The requests are
    // recorded as usual.
    void fail_next(std::string method, std::string path, std::vector<HttpReply> faults);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // True once at least `count` requests arrived, false after `timeout`.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = kWaitLimit) const;

    // Closes every connection and joins the server thread. Idempotent.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrune::testing
