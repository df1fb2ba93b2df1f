#include "market/stream_worker.h"

#include <utility>

namespace kestrune {

StreamWorker::StreamWorker(Clock& interval_clock, std::chrono::milliseconds receive_timeout)
    : interval_clock_(interval_clock), receive_timeout_(receive_timeout) {}

StreamWorker::~StreamWorker() { stop(); }

bool StreamWorker::start(std::function<void()> body) {
    std::scoped_lock control(control_mutex_);
    if (running_.exchange(true)) return false;
    // Only stop clears the flag, and it joins under the same lock, so no
    // earlier thread is left here and none uses the cancellation.
    cancel_.reset();
    finished_.store(false);
    thread_ = std::thread([this, body = std::move(body)] {
        body();
        finished_.store(true);
    });
    return true;
}

void StreamWorker::stop(const std::function<void()>& after_join) {
    std::scoped_lock control(control_mutex_);
    running_.store(false);
    cancel_.cancel();
    close_socket();
    // Closed again until the thread ends: a handshake that began just after
    // the first close would otherwise run to its own timeout.
    while (thread_.joinable() && !finished_.load()) {
        std::this_thread::sleep_for(kRecloseEvery);
        close_socket();
    }
    if (thread_.joinable()) thread_.join();
    if (after_join) after_join();
}

void StreamWorker::pause(std::int64_t ms) { (void)cancel_.sleep_ms(interval_clock_, ms); }

std::shared_ptr<WebSocketClient> StreamWorker::replace_socket() {
    std::shared_ptr<WebSocketClient> old;
    std::shared_ptr<WebSocketClient> fresh;
    {
        std::scoped_lock lock(socket_mutex_);
        // Checked under the lock that stop closes under, after stop lowered
        // the flag: a stop either sees the new socket and closes it, or this
        // sees the stop.
        if (!running_.load()) return nullptr;
        old = std::move(socket_);
        socket_ = std::make_shared<WebSocketClient>(receive_timeout_);
        fresh = socket_;
    }
    if (old) old->close();
    return fresh;
}

void StreamWorker::close_socket() {
    std::shared_ptr<WebSocketClient> socket;
    {
        std::scoped_lock lock(socket_mutex_);
        socket = socket_;
    }
    if (socket) socket->close();
}

}  // namespace kestrune
