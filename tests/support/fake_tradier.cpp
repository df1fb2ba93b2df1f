#include "support/fake_tradier.h"
#include "support/test_paths.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrune::testing {
namespace {

struct DefaultReply {
    const char* method;
    const char* path;
    const char* fixture;
};

std::string account_path(const std::string& rest) {
    return std::string("/accounts/") + FakeTradier::kAccount + rest;
}

// The path on the wire for a path the client asks for.
std::string wire_path(const std::string& path) { return path.starts_with("/beta/") ? path : "/v1" + path; }

// The path the client asked for, from the path on the wire.
std::string client_path(std::string path) {
    if (path.starts_with(FakeTradier::kSandboxPrefix)) path.erase(0, std::string(FakeTradier::kSandboxPrefix).size());
    if (path.starts_with("/v1/")) path.erase(0, 3);
    return path;
}

}  // namespace

std::string FakeTradier::fixture(const std::string& name) {
    const std::string path = std::string(test_paths::fixtures_dir()) + "/tradier/server/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

HttpReply FakeTradier::fixture_reply(int status, const std::string& name) {
    HttpReply reply = HttpReply::text(status, fixture(name));
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

HttpReply FakeTradier::unauthorized() { return HttpReply::text(401, "Invalid Access Token"); }

HttpReply FakeTradier::quota_violation() {
    return HttpReply::text(403, R"({"fault":{"faultstring":"Quota Violation","detail":{"errorcode":"policies.ratelimit.QuotaViolation"}}})");
}

HttpReply FakeTradier::rate_limited() {
    HttpReply reply = HttpReply::text(429, "Too Many Requests");
    reply.headers = {{"X-Ratelimit-Allowed", "120"}, {"X-Ratelimit-Used", "120"},
                     {"X-Ratelimit-Available", "0"}, {"X-Ratelimit-Expiry", "1718035260000"}};
    return reply;
}

HttpReply FakeTradier::server_error(std::string body) { return HttpReply::text(500, std::move(body)); }

HttpReply FakeTradier::cut_body(std::string body) {
    HttpReply reply = HttpReply::text(200, std::move(body));
    reply.cut_after = reply.body.size() / 2;
    return reply;
}

HttpReply FakeTradier::malformed_json() {
    HttpReply reply = HttpReply::text(200, R"({"orders":{"order":[{"id":1,"status":"fil)");
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

FakeTradier::FakeTradier(std::string token) : token_(std::move(token)) {
    const DefaultReply defaults[] = {
        {"GET", "/markets/quotes", "quotes.json"},
        {"GET", "/markets/clock", "clock.json"},
        {"GET", "/markets/lookup", "lookup.json"},
        {"GET", "/markets/search", "search.json"},
        {"GET", "/markets/etb", "etb.json"},
        {"GET", "/markets/options/expirations", "expirations.json"},
        {"GET", "/markets/options/chains", "chains.json"},
        {"GET", "/markets/timesales", "timesales.json"},
        {"GET", "/markets/history", "history.json"},
        {"POST", "/markets/events/session", "events_session.json"},
        {"GET", "/beta/markets/fundamentals/calendars", "calendars.json"},
        {"GET", "/user/profile", "profile.json"},
        {"GET", "/accounts", "accounts.json"},
    };
    for (const auto& d : defaults) reply_fixture(d.method, d.path, 200, d.fixture);
    reply_fixture("GET", account_path("/balances"), 200, "balances.json");
    reply_fixture("GET", account_path("/positions"), 200, "positions.json");
    reply_fixture("GET", account_path("/orders"), 200, "orders.json");
    reply_fixture("POST", account_path("/orders"), 200, "order_placed.json");
    reply_fixture("GET", account_path("/orders/1002"), 200, "order.json");
    const std::string changed = R"({"order":{"id":1002,"status":"ok"}})";
    reply("PUT", account_path("/orders/1002"), HttpReply::text(200, changed));
    reply("DELETE", account_path("/orders/1002"), HttpReply::text(200, changed));
}

std::string FakeTradier::production_url() const { return server_.base_url(); }

std::string FakeTradier::sandbox_url() const { return server_.base_url() + kSandboxPrefix; }

void FakeTradier::reply(const std::string& method, const std::string& path, HttpReply reply) {
    reply_in_turn(method, path, {std::move(reply)});
}

void FakeTradier::reply_fixture(const std::string& method, const std::string& path, int status,
                                const std::string& name) {
    reply(method, path, fixture_reply(status, name));
}

void FakeTradier::reply_in_turn(const std::string& method, const std::string& path,
                                std::vector<HttpReply> replies) {
    if (replies.empty()) throw std::invalid_argument("reply_in_turn needs at least one reply");
    bool known = false;
    {
        std::scoped_lock lock(mutex_);
        auto [it, inserted] = scripts_.insert_or_assign({method, path}, Script{std::move(replies), 0, {}});
        known = !inserted;
    }
    if (!known) install(method, path);
}

void FakeTradier::reply_with(const std::string& method, const std::string& path, HttpHandler handler) {
    bool known = false;
    {
        std::scoped_lock lock(mutex_);
        Script script;
        script.handler = std::move(handler);
        auto [it, inserted] = scripts_.insert_or_assign({method, path}, std::move(script));
        known = !inserted;
    }
    if (!known) install(method, path);
}

void FakeTradier::fail_next(const std::string& method, const std::string& path, std::vector<HttpReply> faults) {
    server_.fail_next(method, wire_path(path), std::move(faults));
}

void FakeTradier::install(const std::string& method, const std::string& path) {
    const auto handler = [this, method, path](const RecordedRequest& request) {
        return answer(method, path, request);
    };
    server_.route(method, wire_path(path), handler);
    server_.route(method, kSandboxPrefix + wire_path(path), handler);
}

HttpReply FakeTradier::answer(const std::string& method, const std::string& path,
                              const RecordedRequest& request) {
    if (request.header("Authorization") != "Bearer " + token_) return unauthorized();
    HttpHandler handler;
    {
        std::scoped_lock lock(mutex_);
        handler = scripts_.at({method, path}).handler;
    }
    // Outside the lock: the handler may script further paths.
    if (handler) return handler(request);
    std::scoped_lock lock(mutex_);
    Script& script = scripts_.at({method, path});
    const std::size_t index = std::min(script.served, script.replies.size() - 1);
    ++script.served;
    return script.replies[index];
}

std::vector<RecordedRequest> FakeTradier::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> matching;
    for (auto& request : server_.requests()) {
        if (client_path(request.path) == path) matching.push_back(std::move(request));
    }
    return matching;
}

}  // namespace kestrune::testing
