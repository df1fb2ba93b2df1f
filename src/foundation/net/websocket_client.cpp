#include "foundation/net/websocket_client.h"

// Boost 1.74's ssl headers use std::exchange without including <utility>.
#include <utility>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <optional>

#include "foundation/net/url.h"
#include "foundation/net/websocket_byte_stream.h"

namespace kestrune {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using NetError = boost::system::error_code;

using websocket_detail::ByteStream;
using WsStream = websocket::stream<ByteStream>;

constexpr std::chrono::milliseconds kHandshakeTimeout{15000};
constexpr std::chrono::milliseconds kSendTimeout{15000};
// How long the closing handshake may take before the socket simply goes: a
// stream stop waits for it, and must end within a second.
constexpr std::chrono::milliseconds kCloseGrace{250};
constexpr std::size_t kReceiveChunk = 64 * 1024;
constexpr const char* kUserAgent = "KestruneVaxel/1.0";

// Trusts the system's authorities and nothing else.
std::optional<asio::ssl::context> make_tls_context() {
    try {
        asio::ssl::context tls(asio::ssl::context::tls_client);
        NetError error;
        tls.set_default_verify_paths(error);
        if (!error) tls.set_verify_mode(asio::ssl::verify_peer, error);
        if (error) return std::nullopt;
        return tls;
    } catch (const boost::system::system_error&) {
        return std::nullopt;
    }
}

// The server's certificate must name `host` (a name or an address); names
// also go out as SNI.
bool expect_peer(SSL* ssl, const std::string& host) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    NetError not_an_address;
    asio::ip::make_address(host, not_an_address);
    if (!not_an_address) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
           SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}

std::string unbracketed(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

// The socket and everything its operations touch. Operations run only inside
// drive(), on one thread at a time; other threads post work to `io` and wait.
struct WebSocketClient::Connection {
    enum class Wait { done, timeout, closed, idle };

    Connection(std::optional<asio::ssl::context> tls_context, const UrlParts& parts, std::size_t max_message_bytes)
        : tls(std::move(tls_context)),
          stream(io, tls ? &*tls : nullptr),
          resolver(io),
          host(unbracketed(parts.host)),
          host_header(parts.host + (parts.port == (tls ? 443 : 80) ? "" : ":" + std::to_string(parts.port))),
          port(std::to_string(parts.port)),
          target(parts.path),
          // Zero would mean no cap at all.
          max_bytes(std::max<std::size_t>(max_message_bytes, 1)) {}

    // Runs on whichever thread lets go last; nobody else can drive `io` now.
    // A normal closure (1000) when the connection is still sound, given a
    // moment; the socket goes either way.
    ~Connection() {
        if (!stream.is_open() || writing) return;
        stream.async_close(websocket::close_code::normal, [](NetError) {});
        io.restart();
        io.run_for(kCloseGrace);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Drives `io` on this thread until done() holds (asked under `state`),
    // the deadline passes or close() was called. While another thread drives
    // it, waits for that thread to finish this work too or to let go.
    template <typename Done>
    Wait drive(SteadyClock::time_point deadline, Done done) {
        std::unique_lock lock(state);
        const auto settled = [&]() -> std::optional<Wait> {
            if (closing) return Wait::closed;
            if (done()) return Wait::done;
            if (SteadyClock::now() >= deadline) return Wait::timeout;
            return std::nullopt;
        };
        for (;;) {
            if (const auto outcome = settled()) return *outcome;
            if (!driving) break;
            changed.wait_until(lock, deadline);
        }
        driving = true;
        for (;;) {
            lock.unlock();
            if (io.stopped()) io.restart();
            // One handler at a time, so a peer that never pauses cannot keep
            // this thread past its deadline or a close().
            const std::size_t ran = io.run_one_until(deadline);
            lock.lock();
            std::optional<Wait> outcome = settled();
            if (!outcome && ran == 0 && io.stopped()) outcome = Wait::idle;  // nothing left that could finish it
            if (outcome) {
                driving = false;
                lock.unlock();
                changed.notify_all();
                return *outcome;
            }
        }
    }

    // Wakes whoever drives or waits; they give up.
    void shut_down() {
        {
            std::scoped_lock lock(state);
            closing = true;
        }
        changed.notify_all();
        asio::post(io, [] {});
    }

    // Resolve, connect, TLS handshake, upgrade.
    Status open(SteadyClock::time_point deadline) {
        asio::post(io, [this] { resolve(); });
        if (drive(deadline, [this] { return opened; }) != Wait::done) return Status::failure("WebSocket handshake failed");
        std::scoped_lock lock(state);
        if (!open_error) return Status::success();
        // The server answered, but not with 101.
        return Status::failure(open_error == websocket::error::upgrade_declined ? "WinHttpWebSocketCompleteUpgrade failed"
                                                                                : "WebSocket handshake failed");
    }

    void resolve() {
        resolver.async_resolve(host, port, [this](NetError error, const tcp::resolver::results_type& found) {
            if (error) return opening_done(error);
            stream.next_layer().tcp().async_connect(
                found, [this](NetError connect_error, const tcp::endpoint&) { secure(connect_error); });
        });
    }

    void secure(NetError error) {
        if (error) return opening_done(error);
        ByteStream::TlsStream* secured = stream.next_layer().tls();
        if (!secured) return upgrade();
        if (!expect_peer(secured->native_handle(), host)) {
            return opening_done(asio::error::invalid_argument);
        }
        secured->async_handshake(asio::ssl::stream_base::client, [this](NetError tls_error) {
            if (tls_error) return opening_done(tls_error);
            upgrade();
        });
    }

    void upgrade() {
        stream.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.set(http::field::user_agent, kUserAgent); }));
        stream.read_message_max(max_bytes);
        stream.text(true);
        stream.async_handshake(host_header, target, [this](NetError error) { opening_done(error); });
    }

    void opening_done(NetError error) {
        {
            std::scoped_lock lock(state);
            open_error = error;
            opened = true;
        }
        changed.notify_all();
    }

    // Starts reading unless a message waits or a read is under way.
    void ask_for_message() {
        std::scoped_lock lock(state);
        if (message_ready || read_error || reading) return;
        reading = true;
        asio::post(io, [this] { read(); });
    }

    void read() {
        stream.async_read_some(asio::buffer(chunk), [this](NetError error, std::size_t got) {
            bool more = false;
            {
                std::scoped_lock lock(state);
                if (error) {
                    read_error = error;
                } else {
                    keep(got);
                    message_ready = stream.is_message_done();
                    more = !message_ready;
                }
                reading = more;
            }
            if (more) return read();
            changed.notify_all();
        });
    }

    // Under `state`.
    void keep(std::size_t got) {
        if (partial.capacity() < partial.size() + got + kWebSocketSpareBytes) {
            partial.reserve(std::max(partial.size() + got + kWebSocketSpareBytes, 2 * partial.capacity()));
        }
        partial.append(chunk.data(), got);
    }

    Result<std::string> take_message() {
        std::scoped_lock lock(state);
        if (read_error == websocket::error::closed) return Result<std::string>::failure("WebSocket closed");
        if (read_error) return Result<std::string>::failure("WebSocket receive failed");
        message_ready = false;
        return Result<std::string>::success(std::exchange(partial, {}));
    }

    void write(std::string_view text) {
        {
            std::scoped_lock lock(state);
            outgoing.assign(text);
            written.reset();
            writing = true;
        }
        asio::post(io, [this] {
            stream.async_write(asio::buffer(outgoing), [this](NetError error, std::size_t) {
                {
                    std::scoped_lock lock(state);
                    written = error;
                    writing = false;
                }
                changed.notify_all();
            });
        });
    }

    // Declared first so it goes last: the socket belongs to it.
    asio::io_context io;
    std::optional<asio::ssl::context> tls;
    WsStream stream;
    tcp::resolver resolver;
    const std::string host;         // as resolved and checked against the certificate
    const std::string host_header;  // as the upgrade request names it
    const std::string port;
    const std::string target;
    const std::size_t max_bytes;

    // One receive and one send at a time. Lock order: receiving or sending
    // before state; state is never held while `io` runs a handler.
    std::mutex receiving;
    std::mutex sending;

    std::mutex state;
    std::condition_variable changed;
    // Guarded by state.
    bool driving = false;
    bool closing = false;
    bool opened = false;
    NetError open_error;
    bool reading = false;
    bool message_ready = false;
    NetError read_error;
    std::string partial;  // the message arriving, or the one ready
    std::string outgoing;
    bool writing = false;
    std::optional<NetError> written;

    // Only the driving thread touches it.
    std::array<char, kReceiveChunk> chunk{};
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
    std::shared_ptr<Connection> connecting;
    {
        std::scoped_lock lock(mutex_);
        connection = std::move(connection_);
        connecting = connecting_;
        ++closes_;
    }
    if (connection) connection->shut_down();
    if (connecting) connecting->shut_down();
}

Status WebSocketClient::connect(std::string_view url) {
    close();
    std::uint64_t seen = 0;
    {
        std::scoped_lock lock(mutex_);
        seen = closes_;
    }
    const auto parts = websocket_parts(url);
    if (!parts) return Status::failure("Invalid WebSocket URL");
    std::optional<asio::ssl::context> tls;
    if (parts->scheme == UrlScheme::https) {
        tls = make_tls_context();
        if (!tls) return Status::failure("WinHttpOpen failed");
    }
    // Released after mutex_ below: letting go of it may close the socket.
    const auto connection = std::make_shared<Connection>(std::move(tls), *parts, max_message_bytes_);
    {
        std::scoped_lock lock(mutex_);
        if (closes_ != seen) return Status::failure("WebSocket handshake failed");
        connecting_ = connection;
    }
    const Status opened = connection->open(SteadyClock::now() + kHandshakeTimeout);
    std::scoped_lock lock(mutex_);
    if (connecting_ == connection) connecting_.reset();
    if (!opened.ok()) return opened;
    // Closed from another thread while the handshake ran.
    if (closes_ != seen) return Status::failure("WebSocket handshake failed");
    connection_ = connection;
    return Status::success();
}

Status WebSocketClient::send(std::string_view text) {
    const auto connection = current();
    if (!connection) return Status::failure("WebSocket not connected");
    std::scoped_lock sending(connection->sending);
    connection->write(text);
    const auto waited =
        connection->drive(SteadyClock::now() + kSendTimeout, [&] { return connection->written.has_value(); });
    if (waited == Connection::Wait::done) {
        std::scoped_lock lock(connection->state);
        return *connection->written ? Status::failure("WebSocket send failed") : Status::success();
    }
    if (waited != Connection::Wait::closed) {
        // The write is still under way and no other may start.
        forget(connection);
        connection->shut_down();
    }
    return Status::failure("WebSocket send failed");
}

Result<std::string> WebSocketClient::receive() {
    using Reply = Result<std::string>;
    const auto connection = current();
    if (!connection) return Reply::failure("WebSocket not connected");
    std::scoped_lock receiving(connection->receiving);
    connection->ask_for_message();
    const auto waited = connection->drive(SteadyClock::now() + receive_timeout_, [&] {
        return connection->message_ready || connection->read_error;
    });
    switch (waited) {
        case Connection::Wait::done: break;
        // A message still arriving stays for the next call.
        case Connection::Wait::timeout: return Reply::failure("timeout", ErrorCode::timeout);
        case Connection::Wait::closed:
            forget(connection);
            return Reply::failure("WebSocket receive failed", ErrorCode::cancelled);
        case Connection::Wait::idle:
            forget(connection);
            return Reply::failure("WebSocket receive failed");
    }
    Reply message = connection->take_message();
    if (!message.ok()) forget(connection);
    return message;
}

}  // namespace kestrune
