#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace kestrune {

// Room a received message keeps after its text (see receive()).
inline constexpr std::size_t kWebSocketSpareBytes = 64;

// One WebSocket connection over Asio (TLS through OpenSSL, certificate and
// host checks always on). The stream thread connects, sends and receives; any
// other thread may close() at any time, which wakes a receive() or send()
// waiting on the socket at once. The socket is driven by one thread at a
// time, whichever calls in; a send() while another thread waits in receive()
// is carried out by that thread, and the connection is torn down by whichever
// thread lets go of it last.
//
// Texts: connect gives "Invalid WebSocket URL", "WinHttpOpen failed" (no TLS
// context), "WebSocket handshake failed" (no connection, a refused
// certificate, a close() meanwhile, 15 s without an upgrade) or
// "WinHttpWebSocketCompleteUpgrade failed" (a reply other than 101); send
// gives "WebSocket not connected" or "WebSocket send failed" (also after 15 s
// without progress, which closes the client); receive gives
// "WebSocket not connected", "timeout" (code ErrorCode::timeout: nothing whole
// arrived in time; not a failure of the connection), "WebSocket closed" (the
// peer closed) or "WebSocket receive failed" (code ErrorCode::cancelled when
// closed from another thread; also when a joined message would pass its cap,
// 16 MiB unless given). After "WebSocket closed" or "WebSocket receive
// failed" the client is closed.
//
// A receive returns within its timeout whatever the peer sends: a message
// still arriving then stays for the next receive, and counts against the cap
// across calls. Pings are answered by the transport itself.
class WebSocketClient {
public:
    static constexpr std::chrono::milliseconds kDefaultReceiveTimeout{2000};
    static constexpr std::size_t kMaxMessageBytes = 16u << 20;

    explicit WebSocketClient(std::chrono::milliseconds receive_timeout = kDefaultReceiveTimeout,
                             std::size_t max_message_bytes = kMaxMessageBytes);
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Closes any previous connection, then opens "ws://" or "wss://" url.
    Status connect(std::string_view url);
    // Sends one text message (an empty text sends an empty message).
    Status send(std::string_view text);
    // One whole message, fragments joined; pings are answered and skipped.
    // The message's capacity leaves at least kWebSocketSpareBytes after its
    // text, so a reader that reads ahead can parse it where it lies.
    Result<std::string> receive();
    // Safe when already closed and from any thread.
    void close();

private:
    struct Connection;

    std::shared_ptr<Connection> current() const;
    // Lets go of `connection` if it is still the current one.
    void forget(const std::shared_ptr<Connection>& connection);

    const std::chrono::milliseconds receive_timeout_;
    const std::size_t max_message_bytes_;
    // Guards connection_, connecting_ and closes_ and is never held during
    // network work. Lock order: mutex_ is never held while a Connection's own
    // locks are taken.
    mutable std::mutex mutex_;
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Connection> connecting_;  // the handshake under way, for close()
    // Counts close() calls, so a connect overtaken by one gives up.
    std::uint64_t closes_ = 0;
};

}  // namespace kestrune
