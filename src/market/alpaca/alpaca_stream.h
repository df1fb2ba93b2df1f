#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/time/clock.h"
#include "foundation/net/websocket_client.h"
#include "market/stream_worker.h"

namespace kestrune {

class AlpacaDesk;

// Alpaca's market-data stream: one thread seeds the quotes over REST,
// connects the WebSocket of the desk's feed, authenticates, subscribes to
// quotes and trades, hands every received message to the desk's quote cache
// and reconnects until stopped. The desk owns it and outlives it.
//
// Threads: `start`, `stop` and `running` are safe from any thread but the
// stream's own; `set_symbols`, `status` and `reset_status` from any thread.
// The rest runs on the stream thread. mutex_ is taken alone, never with a
// lock of the desk or the worker.
class AlpacaStream {
public:
    AlpacaStream(AlpacaDesk& desk, std::string stream_host, Clock& interval_clock,
                 std::chrono::milliseconds receive_timeout);

    // Replaces the symbols and starts the thread only when none runs (then
    // true); a running stream resubscribes to the new symbols.
    bool start(std::vector<std::string> symbols);
    // Ends the thread, if any, and waits for it; returns within about a
    // second.
    void stop();
    bool running() const { return worker_.running(); }
    void set_symbols(std::vector<std::string> symbols);
    std::string status() const;
    // "<feed> stream idle".
    void reset_status();

private:
    std::vector<std::string> symbols() const;
    void set_status(std::string status);
    void run();
    void cycle();
    bool authenticate(WebSocketClient& socket);
    // Unsubscribes what the socket carries and subscribes the current
    // symbols; false when either message could not be sent.
    bool sync_subscriptions(WebSocketClient& socket);
    void live_loop(WebSocketClient& socket);

    AlpacaDesk& desk_;
    const std::string stream_host_;
    mutable std::mutex mutex_;
    std::vector<std::string> symbols_;  // guarded by mutex_
    std::string status_ = "Alpaca stream idle";  // guarded by mutex_; "<feed> ..." once credentials are set
    std::atomic<bool> symbols_dirty_{false};
    std::vector<std::string> subscribed_;  // the stream thread's own
    // Last, so its thread is joined before the members it uses go.
    StreamWorker worker_;
};

}  // namespace kestrune
