#include "foundation/websocket_client.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "foundation/curl_global.h"
#include "foundation/url.h"

namespace kestrune {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr long kHandshakeTimeoutMs = 15000;
constexpr std::chrono::milliseconds kSendTimeout{15000};
constexpr std::size_t kReceiveChunk = 8192;

// An eventfd that becomes readable once, when the connection is closed, so a
// thread waiting on the socket wakes up.
class WakeSignal {
public:
    WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeSignal() {
        if (fd_ >= 0) ::close(fd_);
    }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void raise() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
    }

private:
    int fd_;
};

enum class Wait { ready, timeout, woken, failed };

Wait wait_for_socket(curl_socket_t socket, short events, const WakeSignal& wake, SteadyClock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return Wait::timeout;
        std::array<pollfd, 2> fds{pollfd{socket, events, 0}, pollfd{wake.fd(), POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wait::failed;
        }
        if (fds[1].revents != 0) return Wait::woken;
        if (fds[0].revents & POLLNVAL) return Wait::failed;
        // Errors and hang-ups count as ready: libcurl reads them and reports.
        if (fds[0].revents != 0) return Wait::ready;
    }
}

struct ConnectWatch {
    const std::atomic<std::uint64_t>* closes;
    std::uint64_t seen;
};

// Gives up a handshake once close() was called from another thread.
int on_connect_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& watch = *static_cast<const ConnectWatch*>(user);
    return watch.closes->load() != watch.seen ? 1 : 0;
}

}  // namespace

struct WebSocketClient::Connection {
    Connection(CurlEasy handle, curl_socket_t socket_fd) : easy(std::move(handle)), socket(socket_fd) {}

    // Runs on whichever thread lets go last; nobody else can use the handle.
    ~Connection() {
        if (!peer_closed) {
            // Normal closure (1000), best effort: the socket goes either way.
            const std::array<unsigned char, 2> code{0x03, 0xe8};
            size_t sent = 0;
            curl_ws_send(easy.get(), code.data(), code.size(), &sent, 0, CURLWS_CLOSE);
        }
    }

    // Best effort and never waiting: a peer that floods pings and reads
    // nothing must not hold the receive. Only a ping that arrived in one
    // piece is answered; the peer may send another.
    void answer_ping(std::string_view payload, const curl_ws_frame& frame) {
        if (frame.offset != 0 || frame.bytesleft != 0) return;
        std::size_t sent = 0;
        std::scoped_lock lock(io);
        curl_ws_send(easy.get(), payload.data(), payload.size(), &sent, 0, CURLWS_PONG);
    }

    CurlEasy easy;
    const curl_socket_t socket;
    WakeSignal wake;
    std::atomic<bool> closing{false};

    // Lock order: reading before io. io is held only around one libcurl call.
    std::mutex reading;
    std::mutex io;
    std::string partial;       // guarded by reading: a message not yet whole
    bool peer_closed = false;  // guarded by io
};

WebSocketClient::WebSocketClient(std::chrono::milliseconds receive_timeout, std::size_t max_message_bytes)
    : receive_timeout_(receive_timeout), max_message_bytes_(max_message_bytes) {}

WebSocketClient::~WebSocketClient() { close(); }

std::shared_ptr<WebSocketClient::Connection> WebSocketClient::current() const {
    std::scoped_lock lock(mutex_);
    return connection_;
}

void WebSocketClient::forget(const std::shared_ptr<Connection>& connection) {
    std::scoped_lock lock(mutex_);
    if (connection_ == connection) connection_.reset();
}

void WebSocketClient::close() {
    std::shared_ptr<Connection> connection;
    {
        std::scoped_lock lock(mutex_);
        connection = std::move(connection_);
        ++closes_;
    }
    if (!connection) return;
    connection->closing = true;
    connection->wake.raise();
}

Status WebSocketClient::connect(std::string_view url) {
    close();
    const ConnectWatch watch{&closes_, closes_.load()};

    const auto target = websocket_target(url);
    if (!target) return Status::failure("Invalid WebSocket URL");

    CurlEasy easy = make_curl_easy();
    if (!easy) return Status::failure("WinHttpOpen failed");
    CURL* handle = easy.get();

    CURLcode setup = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (setup == CURLE_OK) setup = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_URL, target->c_str());
    set(CURLOPT_PROTOCOLS_STR, "ws,wss");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_CONNECT_ONLY, 2L);
    // Pings come back to receive(), which answers them itself: libcurl's own
    // answer keeps one curl_ws_recv call going for as long as pings flood in.
    set(CURLOPT_WS_OPTIONS, static_cast<long>(CURLWS_NOAUTOPONG));
    set(CURLOPT_CONNECTTIMEOUT_MS, kHandshakeTimeoutMs);
    set(CURLOPT_TIMEOUT_MS, kHandshakeTimeoutMs);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_connect_progress);
    set(CURLOPT_XFERINFODATA, static_cast<const void*>(&watch));
    if (setup != CURLE_OK) return Status::failure("WinHttpOpenRequest failed");

    if (curl_easy_perform(handle) != CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        return Status::failure(status != 0 && status != 101 ? "WinHttpWebSocketCompleteUpgrade failed"
                                                            : "WebSocket handshake failed");
    }
    // The handshake limit must not cut the open connection later on.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);

    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
        return Status::failure("WinHttpWebSocketCompleteUpgrade failed");
    }
    auto connection = std::make_shared<Connection>(std::move(easy), socket);
    if (!connection->wake.valid()) return Status::failure("WinHttpOpen failed");
    {
        std::scoped_lock lock(mutex_);
        if (closes_.load() == watch.seen) {
            connection_ = std::move(connection);
            return Status::success();
        }
    }
    // Closed from another thread while the handshake ran.
    return Status::failure("WebSocket handshake failed");
}

Status WebSocketClient::send(std::string_view text) {
    const auto connection = current();
    if (!connection) return Status::failure("WebSocket not connected");
    const auto deadline = SteadyClock::now() + kSendTimeout;
    const char* data = text.empty() ? "" : text.data();
    std::size_t offset = 0;
    for (;;) {
        if (connection->closing) return Status::failure("WebSocket send failed");
        std::size_t sent = 0;
        CURLcode result;
        {
            std::scoped_lock io(connection->io);
            result = curl_ws_send(connection->easy.get(), data + offset, text.size() - offset, &sent, 0, CURLWS_TEXT);
        }
        if (result == CURLE_OK) {
            offset += sent;
            if (offset >= text.size()) return Status::success();
            if (sent > 0) continue;
        } else if (result != CURLE_AGAIN) {
            return Status::failure("WebSocket send failed");
        }
        if (wait_for_socket(connection->socket, POLLOUT, connection->wake, deadline) != Wait::ready) {
            return Status::failure("WebSocket send failed");
        }
    }
}

Result<std::string> WebSocketClient::receive() {
    using Reply = Result<std::string>;
    const auto connection = current();
    if (!connection) return Reply::failure("WebSocket not connected");
    const auto fail = [&] {
        forget(connection);
        return Reply::failure("WebSocket receive failed");
    };

    std::scoped_lock reading(connection->reading);
    const auto deadline = SteadyClock::now() + receive_timeout_;
    std::array<char, kReceiveChunk> buffer;
    for (;;) {
        if (connection->closing) return fail();
        // A peer that never pauses (an endless message, a ping flood) keeps
        // data waiting on the socket, so the poll below alone would never
        // see the time run out.
        if (SteadyClock::now() >= deadline) return Reply::failure("timeout");
        std::size_t got = 0;
        const curl_ws_frame* frame = nullptr;
        CURLcode result;
        {
            std::scoped_lock io(connection->io);
            result = curl_ws_recv(connection->easy.get(), buffer.data(), buffer.size(), &got, &frame);
            if (result == CURLE_OK && frame != nullptr && (frame->flags & CURLWS_CLOSE)) {
                connection->peer_closed = true;
            }
        }
        if (result == CURLE_AGAIN) {
            switch (wait_for_socket(connection->socket, POLLIN, connection->wake, deadline)) {
                case Wait::ready: continue;
                // A message still arriving stays in `partial` for the next call.
                case Wait::timeout: return Reply::failure("timeout", ErrorCode::timeout);
                case Wait::woken:
                case Wait::failed: return fail();
            }
        }
        if (result != CURLE_OK || frame == nullptr) return fail();
        if (frame->flags & CURLWS_CLOSE) {
            forget(connection);
            return Reply::failure("WebSocket closed");
        }
        if (frame->flags & CURLWS_PING) {
            connection->answer_ping(std::string_view(buffer.data(), got), *frame);
            continue;
        }
        if (frame->flags & CURLWS_PONG) continue;
        if (got > max_message_bytes_ - connection->partial.size()) return fail();
        std::string& partial = connection->partial;
        if (partial.capacity() < partial.size() + got + kWebSocketSpareBytes) {
            partial.reserve(std::max(partial.size() + got + kWebSocketSpareBytes, 2 * partial.capacity()));
        }
        partial.append(buffer.data(), got);
        const bool last_piece = !(frame->flags & CURLWS_CONT) && frame->bytesleft == 0;
        if (last_piece) return Reply::success(std::exchange(connection->partial, {}));
    }
}

}  // namespace kestrune
