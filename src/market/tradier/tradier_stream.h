#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/net/websocket_client.h"
#include "foundation/result.h"
#include "foundation/time/cancellation.h"
#include "foundation/time/clock.h"
#include "market/stream_worker.h"
#include "market/tradier/tradier_stream_frames.h"

namespace kestrune {

// All the Tradier stream needs of the broker. The client implements it; the
// stream knows nothing else of it. Called on the stream thread only.
class TradierStreamSource {
public:
    virtual ~TradierStreamSource() = default;
    // Reads the symbols' quotes over REST and publishes them, so each has a
    // price before its first event arrives.
    virtual Status seed_quotes(const std::vector<std::string>& symbols, Cancellation& cancel) = 0;
    // A new events session: where to connect and the id to subscribe with.
    virtual Result<TradierStreamSession> open_stream_session(Cancellation& cancel) = 0;
    // One received stream message, as it came.
    virtual void on_stream_message(const std::string& text) = 0;
};

// Tradier's market-event stream: one thread seeds the quotes, opens an
// events session, connects the WebSocket, subscribes, hands every received
// message to the source and reconnects until stopped. The source outlives
// the stream.
//
// Threads: `start`, `stop` and `running` are safe from any thread but the
// stream's own; `set_symbols` and `status` from any thread. The rest runs on
// the stream thread. mutex_ is taken alone, never with a lock of the source
// or the worker.
class TradierStream {
public:
    TradierStream(TradierStreamSource& source, Clock& interval_clock,
                  std::chrono::milliseconds receive_timeout = WebSocketClient::kDefaultReceiveTimeout);

    // Replaces the symbols and starts the thread only when none runs (then
    // true); a running stream resubscribes to the new symbols.
    bool start(std::vector<std::string> symbols);
    // Ends the thread, if any, and waits for it; returns within about a
    // second.
    void stop();
    bool running() const { return worker_.running(); }
    void set_symbols(std::vector<std::string> symbols);
    // A copy of the symbols the stream subscribes to.
    std::vector<std::string> symbols() const;
    std::string status() const;

private:
    void set_status(std::string status);
    void run();
    void cycle();
    // Sends the subscription for the current symbols; false when it could
    // not be sent.
    bool subscribe(WebSocketClient& socket, const std::string& session_id);
    void receive(WebSocketClient& socket, const std::string& session_id);

    TradierStreamSource& source_;
    mutable std::mutex mutex_;
    std::vector<std::string> symbols_;    // guarded by mutex_
    std::string status_ = "stream idle";  // guarded by mutex_
    std::atomic<bool> symbols_changed_{false};
    // Last, so its thread is joined before the members it uses go.
    StreamWorker worker_;
};

}  // namespace kestrune
