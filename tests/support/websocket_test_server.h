#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_test_server.h"
#include "support/wait_limit.h"

namespace kestrune::testing {

// One step the server takes on a connection. Steps run in order, one at a
// time per connection.
struct WsAction {
    enum class Kind { text, fragments, endless_fragments, ping, ping_flood, close, pause, drop };
    Kind kind = Kind::text;
    std::string text;                 // text; for endless_fragments, the piece sent over and over
    std::vector<std::string> pieces;  // fragments: one frame per piece, one message
    std::chrono::milliseconds pause{0};  // wait; for fragments, the wait between pieces; for a bounded flood, its length

    static WsAction send_text(std::string text);
    static WsAction send_fragments(std::vector<std::string> pieces,
                                   std::chrono::milliseconds between = std::chrono::milliseconds(0));
    // One message that never ends: a first frame and then continuation
    // frames of `piece`, `between` apart, none final, until the connection
    // goes.
    static WsAction send_endless_fragments(std::string piece, std::chrono::milliseconds between);
    static WsAction ping();
    // Pings back to back until the connection goes.
    static WsAction ping_flood();
    // Pings back to back for `lasting`, then the next step.
    static WsAction ping_flood_for(std::chrono::milliseconds lasting);
    static WsAction close();  // a close frame with 1000 (normal closure)
    static WsAction wait(std::chrono::milliseconds pause);
    static WsAction drop();  // cut the connection without a close frame
};
using WsScript = std::vector<WsAction>;

// The upgrade request a client sent.
struct WsHandshake {
    std::string target;
    HeaderList headers;
};

// A WebSocket server on 127.0.0.1 with an ephemeral port, on its own thread.
//
//   WebSocketTestServer server;
//   server.on_open({WsAction::send_text(R"([{"T":"success","msg":"connected"}])")});
//   server.on_message([](const std::string& m) { return WsScript{WsAction::send_text("ack " + m)}; });
//   client.connect(server.url("/v2/iex"));
//   server.push(WsAction::send_text("quote"));   // to every open connection
//   server.wait_for_messages(1); server.messages();
//
// on_open runs on every new connection after the upgrade; on_message answers
// each text a client sends. Set both before clients connect. With
// reject_upgrades(status) every upgrade request gets that plain HTTP status.
class WebSocketTestServer {
public:
    WebSocketTestServer();
    ~WebSocketTestServer();
    WebSocketTestServer(const WebSocketTestServer&) = delete;
    WebSocketTestServer& operator=(const WebSocketTestServer&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path = "/") const;

    void on_open(WsScript script);
    void on_message(std::function<WsScript(const std::string& message)> handler);
    void reject_upgrades(int status);

    // Queues the step on every open connection.
    void push(WsAction action);

    std::vector<std::string> messages() const;  // every message received, in order
    std::vector<WsHandshake> handshakes() const;
    std::size_t pongs() const;                  // pong frames received
    std::size_t upgrades() const;               // connections upgraded so far
    std::size_t open_connections() const;
    bool wait_for_messages(std::size_t count, std::chrono::milliseconds timeout = kWaitLimit) const;
    bool wait_for_connections(std::size_t count,  // upgrades so far
                              std::chrono::milliseconds timeout = kWaitLimit) const;
    bool wait_for_pongs(std::size_t count, std::chrono::milliseconds timeout = kWaitLimit) const;

    // Closes every connection and joins the server thread. Idempotent.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrune::testing
