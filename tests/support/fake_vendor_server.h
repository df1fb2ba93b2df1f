#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_test_server.h"

namespace kestrune::testing {

// The vendor's account server, online host and update site on one loopback
// server, for the vault, champion, calibration, hand-off, logo and update
// tests. Nothing answers until a test scripts it: each (method, path) gets
// replies in turn (the last one repeats), which may be delayed, hang, stall
// or be cut like any HttpReply. A path nobody scripted answers 404 "no
// route". Every request is recorded.
class FakeVendorServer {
public:
    // The session token and device id tests sign in with.
    static constexpr const char* kToken = "fake-session-token";
    static constexpr const char* kDeviceId = "fake-device-id";

    FakeVendorServer() = default;
    FakeVendorServer(const FakeVendorServer&) = delete;
    FakeVendorServer& operator=(const FakeVendorServer&) = delete;

    std::string base_url() const { return server_.base_url(); }

    // What `method` on `path` answers from now on (POST unless given).
    void reply(const std::string& path, HttpReply reply) { reply_in_turn("POST", path, {std::move(reply)}); }
    void reply(const std::string& method, const std::string& path, HttpReply reply) {
        reply_in_turn(method, path, {std::move(reply)});
    }
    void reply_in_turn(const std::string& method, const std::string& path, std::vector<HttpReply> replies);
    // Shorthands: a JSON body, and a request that is read and never answered.
    void reply_json(const std::string& path, int status, const nlohmann::json& body);
    void hang(const std::string& path, const std::string& method = "POST");

    // Every request in arrival order, and those to one path.
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    std::size_t request_count() const { return server_.request_count(); }
    // The body of the last request to `path` parsed as JSON (discarded when
    // there was none or it is not JSON).
    nlohmann::json last_json_body(const std::string& path) const;
    // The bodies of every request to `path` parsed as JSON, in arrival
    // order (the desk hand-off tests read the "seq" of each).
    std::vector<nlohmann::json> json_bodies(const std::string& path) const;

    // The update site: "/version.json" answers the text; the release archive
    // (kReleaseArchivePath), its ".sha256", its ".manifest" and the
    // manifest's ".sig" answer their bytes, each only when not empty (else
    // 404 "no route").
    static constexpr const char* kReleaseArchivePath = "/downloads/KestruneVaxel-linux-x86_64.tar.gz";
    void publish_version(const std::string& text);
    void publish_release(const std::string& archive, const std::string& checksum_text, const std::string& manifest,
                         const std::string& signature);

    static HttpReply json(int status, const nlohmann::json& body);
    // Ends the server early (connections closed, thread joined); idempotent.
    void stop() { server_.stop(); }

private:
    struct Script {
        std::vector<HttpReply> replies;
        std::size_t served = 0;
    };
    HttpReply answer(const std::string& method, const std::string& path);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Script> scripts_;  // guarded by mutex_
    HttpTestServer server_;  // last: stops before the scripts go
};

}  // namespace kestrune::testing
