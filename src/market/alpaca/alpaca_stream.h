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

namespace kestrune {

// What the Alpaca stream logs in with: the keys (empty when none are set)
// and the feed, "iex" or "sip", which names the stream's path.
struct AlpacaStreamLogin {
    std::string key_id;
    std::string secret;
    std::string feed;
};

// All the Alpaca stream needs of the broker. The desk implements it; the
// stream knows nothing else of it. `feed_label` may be called from any
// thread (a status reset asks for it); the rest on the stream thread only.
class AlpacaStreamSource {
public:
    virtual ~AlpacaStreamSource() = default;
    // Reads the symbols' quotes over REST and publishes them, so each has a
    // price before its first event arrives.
    virtual Status seed_quotes(const std::vector<std::string>& symbols, Cancellation& cancel) = 0;
    virtual AlpacaStreamLogin stream_login() const = 0;
    // The feed as the statuses name it: "SIP (Alpaca Pro)" or "IEX (free tier)".
    virtual std::string feed_label() const = 0;
    // One received stream message, as it came.
    virtual void on_stream_message(const std::string& text) = 0;
};

// Alpaca's market-data stream: one thread seeds the quotes, connects the
// WebSocket of the source's feed, authenticates, subscribes to quotes and
// trades, hands every received message to the source and reconnects until
// stopped. The source outlives the stream.
//
// Threads: `start`, `stop` and `running` are safe from any thread but the
// stream's own; `set_symbols`, `status` and `reset_status` from any thread.
// The rest runs on the stream thread. mutex_ is taken alone, never with a
// lock of the source or the worker.
class AlpacaStream {
public:
    AlpacaStream(AlpacaStreamSource& source, std::string stream_host, Clock& interval_clock,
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
    // "<feed> stream idle".
    void reset_status();

private:
    void set_status(std::string status);
    void run();
    void cycle();
    bool authenticate(WebSocketClient& socket);
    // Unsubscribes what the socket carries and subscribes the current
    // symbols; false when either message could not be sent.
    bool subscribe(WebSocketClient& socket);
    void receive(WebSocketClient& socket);

    AlpacaStreamSource& source_;
    const std::string stream_host_;
    mutable std::mutex mutex_;
    std::vector<std::string> symbols_;  // guarded by mutex_
    std::string status_ = "Alpaca stream idle";  // guarded by mutex_; "<feed> ..." once credentials are set
    std::atomic<bool> symbols_changed_{false};
    std::vector<std::string> subscribed_;  // the stream thread's own
    // Last, so its thread is joined before the members it uses go.
    StreamWorker worker_;
};

}  // namespace kestrune
