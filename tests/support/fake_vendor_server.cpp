/*
 * Keeps one script of replies per method and path and plays it back through the loopback HTTP
 * server. The scripting calls end in reply_in_turn, which stores the script and gives the server a
 * handler that calls answer() for each request, so tests can swap scripts while the server runs.
 * What arrived is read back from the server's own record, filtered by path and parsed as JSON on
 * request.
 */
#include "support/fake_vendor_server.h"

#include <algorithm>
#include <stdexcept>

namespace kestrune::testing {

HttpReply FakeVendorServer::json(int status, const nlohmann::json& body) {
    HttpReply reply = HttpReply::text(status, body.dump());
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
}

void FakeVendorServer::reply_in_turn(const std::string& method, const std::string& path,
                                     std::vector<HttpReply> replies) {
    // answer() computes replies.size() - 1, which would wrap round for an empty list.
    if (replies.empty()) throw std::invalid_argument("reply_in_turn needs at least one reply");
    bool known = false;
    {
        const std::scoped_lock lock(mutex_);
        // Replacing a script also sets served back to 0, so the new replies start from the first.
        const auto [it, inserted] = scripts_.insert_or_assign({method, path}, Script{std::move(replies), 0});
        known = !inserted;
    }
    // The handler looks its script up on each request, so one route per pair is enough. The script
    // is stored before the route exists, or at() in answer() could throw.
    if (!known) {
        server_.route(method, path, [this, method, path](const RecordedRequest&) { return answer(method, path); });
    }
}

void FakeVendorServer::reply_json(const std::string& path, int status, const nlohmann::json& body) {
    reply(path, json(status, body));
}

void FakeVendorServer::hang(const std::string& path, const std::string& method) {
    HttpReply silent;
    silent.silent = true;
    reply(method, path, silent);
}

HttpReply FakeVendorServer::answer(const std::string& method, const std::string& path) {
    const std::scoped_lock lock(mutex_);
    Script& script = scripts_.at({method, path});
    // With two replies, served values 0, 1 and 2 pick index 0, 1 and 1.
    const std::size_t index = std::min(script.served, script.replies.size() - 1);
    ++script.served;
    return script.replies[index];
}

void FakeVendorServer::publish_version(const std::string& text) {
    reply("GET", "/version.json", HttpReply::text(200, text));
}

void FakeVendorServer::publish_release(const std::string& archive, const std::string& checksum_text,
                                       const std::string& manifest, const std::string& signature) {
    const std::string path = kReleaseArchivePath;
    // An empty argument leaves its path untouched, so whatever was scripted there earlier still
    // answers.
    if (!archive.empty()) reply("GET", path, HttpReply::text(200, archive));
    if (!checksum_text.empty()) reply("GET", path + ".sha256", HttpReply::text(200, checksum_text));
    if (!manifest.empty()) reply("GET", path + ".manifest", HttpReply::text(200, manifest));
    if (!signature.empty()) reply("GET", path + ".manifest.sig", HttpReply::text(200, signature));
}

std::vector<RecordedRequest> FakeVendorServer::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> matching;
    // requests() returns a copy, so moving entries out of it leaves the server's record whole.
    for (RecordedRequest& request : server_.requests()) {
        if (request.path == path) matching.push_back(std::move(request));
    }
    return matching;
}

nlohmann::json FakeVendorServer::last_json_body(const std::string& path) const {
    const std::vector<RecordedRequest> matching = requests_to(path);
    if (matching.empty()) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(matching.back().body, nullptr, false);
}

std::vector<nlohmann::json> FakeVendorServer::json_bodies(const std::string& path) const {
    std::vector<nlohmann::json> bodies;
    for (const RecordedRequest& request : requests_to(path)) {
        // A body that does not parse becomes a discarded value rather than an exception, and keeps
        // its place in the order.
        bodies.push_back(nlohmann::json::parse(request.body, nullptr, false));
    }
    return bodies;
}

}  // namespace kestrune::testing
