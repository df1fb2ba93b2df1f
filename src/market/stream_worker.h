#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/net/websocket_client.h"
#include "foundation/time/cancellation.h"
#include "foundation/time/clock.h"

namespace kestrune {

// The thread, socket and stop of one market stream. Both brokers' streams
// run on one of these, so they start, stop and hand out their socket alike:
// a stop clears the running flag, cancels the thread's requests and waits,
// closes the socket under it and joins, so it returns within about a second
// whatever the thread was doing.
//
// Threads: `start`, `stop` and `running` are safe from any thread but the
// worker's own (`stop` there would join itself). `cancellation`, `pause` and
// `replace_socket` belong to the worker thread; `cancellation` is also read
// by whatever the thread calls with it.
//
// Lock order: control_mutex_, then socket_mutex_; `after_join` runs under
// control_mutex_ and may take its owner's locks, which never take these.
class StreamWorker {
public:
    StreamWorker(Clock& interval_clock, std::chrono::milliseconds receive_timeout);
    ~StreamWorker();
    StreamWorker(const StreamWorker&) = delete;
    StreamWorker& operator=(const StreamWorker&) = delete;

    // Runs `body` on a new thread unless one runs already (then false). The
    // body loops while `running()`.
    bool start(std::function<void()> body);
    // Then calls `after_join`, before any other start or stop can begin, so
    // an idle status it sets is not overwritten by a stop racing a start.
    void stop(const std::function<void()>& after_join = {});
    bool running() const { return running_.load(); }

    // Ends the thread's requests in flight and its pacing waits once stopped.
    Cancellation& cancellation() { return cancel_; }
    // Sleeps on the interval clock, waking at once when stopped.
    void pause(std::int64_t ms);
    // A fresh socket in place of the current one (closed), or none once
    // stopped.
    std::shared_ptr<WebSocketClient> replace_socket();

private:
    void close_socket();

    static constexpr std::chrono::milliseconds kRecloseEvery{10};

    Clock& interval_clock_;
    const std::chrono::milliseconds receive_timeout_;
    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{true};  // set by the thread as its body returns
    Cancellation cancel_;
    std::mutex control_mutex_;  // start and stop: the running flag's rise, thread start and join
    std::mutex socket_mutex_;
    std::shared_ptr<WebSocketClient> socket_;  // guarded by socket_mutex_
    std::thread thread_;                       // guarded by control_mutex_
};

}  // namespace kestrune
