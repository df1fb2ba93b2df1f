#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/time/clock.h"
#include "foundation/result.h"
#include "foundation/net/websocket_client.h"
#include "market/stream_worker.h"
#include "market/tradier/tradier_stream_frames.h"

namespace kestrune {

class TradierClient;

// Tradier's market-event stream: one thread seeds the quotes over REST,
// opens an events session, connects the WebSocket, subscribes, hands every
// received message to the client's quote cache and reconnects until stopped.
// The client owns it and outlives it.
//
// Threads: `start`, `stop` and `running` are safe from any thread but the
// stream's own; `set_symbols` and `status` from any thread. The rest runs on
// the stream thread. mutex_ is taken alone, never with a lock of the client
// or the worker.
class TradierStream {
public:
    TradierStream(TradierClient& client, std::string events_url, Clock& interval_clock,
                  std::chrono::milliseconds receive_timeout = WebSocketClient::kDefaultReceiveTimeout);

    // Sets the symbols and starts the thread unless it runs; a running
    // stream only resubscribes.
    void start(std::vector<std::string> symbols);
    // Ends the thread, if any, and waits for it; returns within about a
    // second.
    void stop();
    bool running() const { return worker_.running(); }
    void set_symbols(std::vector<std::string> symbols);
    std::string status() const;

private:
    std::vector<std::string> symbols() const;
    void set_status(std::string status);
    void run();
    void cycle();
    Result<TradierStreamSession> create_session();
    // Sends the subscription for the current symbols; false when it could
    // not be sent.
    bool subscribe(WebSocketClient& socket, const std::string& session_id);
    void receive(WebSocketClient& socket, const std::string& session_id);

    TradierClient& client_;
    const std::string events_url_;
    mutable std::mutex mutex_;
    std::vector<std::string> symbols_;    // guarded by mutex_
    std::string status_ = "stream idle";  // guarded by mutex_
    std::atomic<bool> symbols_changed_{false};
    // Last, so its thread is joined before the members it uses go.
    StreamWorker worker_;
};

}  // namespace kestrune
