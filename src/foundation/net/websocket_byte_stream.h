#pragma once

// The byte stream under the WebSocket client: plain TCP or TLS over TCP,
// chosen when it is made. Beast's WebSocket templates are instantiated over
// this one type instead of once per stream kind, and the TCP and TLS
// operations under it once, with one type-erased completion: the client's
// build costs half what it did. Included by websocket_client.cpp only.

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrune::websocket_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using NetError = boost::system::error_code;

// A move-only completion handler of the given arguments, whatever the
// handler inside. Its associated executor is the stream's own (one
// io_context drives everything here).
template <typename... Args>
class ErasedHandler {
public:
    template <typename Handler, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Handler>, ErasedHandler>>>
    explicit ErasedHandler(Handler&& handler)
        : call_(std::make_unique<Call<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

    void operator()(Args... args) {
        // Released before the handler runs, as Asio releases its own.
        const std::unique_ptr<Base> call = std::move(call_);
        call->invoke(args...);
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void invoke(Args... args) = 0;
    };
    template <typename Handler>
    struct Call final : Base {
        explicit Call(Handler h) : handler(std::move(h)) {}
        void invoke(Args... args) override { std::move(handler)(args...); }
        Handler handler;
    };
    std::unique_ptr<Base> call_;
};

using IoHandler = ErasedHandler<NetError, std::size_t>;
using TeardownHandler = ErasedHandler<NetError>;

class ByteStream {
public:
    using executor_type = beast::tcp_stream::executor_type;
    using TlsStream = beast::ssl_stream<beast::tcp_stream>;

    // TLS when a context is given.
    ByteStream(asio::io_context& io, asio::ssl::context* tls) {
        if (tls != nullptr) {
            tls_.emplace(io, *tls);
        } else {
            plain_.emplace(io);
        }
    }

    executor_type get_executor() { return tcp().get_executor(); }
    beast::tcp_stream& tcp() { return tls_ ? tls_->next_layer() : *plain_; }
    // Null for a plain stream.
    TlsStream* tls() { return tls_ ? &*tls_ : nullptr; }

    template <typename Buffers, typename Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        read_some(std::vector<asio::mutable_buffer>(asio::buffer_sequence_begin(buffers),
                                                    asio::buffer_sequence_end(buffers)),
                  IoHandler(std::forward<Handler>(handler)));
    }

    template <typename Buffers, typename Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        write_some(std::vector<asio::const_buffer>(asio::buffer_sequence_begin(buffers),
                                                   asio::buffer_sequence_end(buffers)),
                   IoHandler(std::forward<Handler>(handler)));
    }

    void read_some(std::vector<asio::mutable_buffer> buffers, IoHandler handler) {
        if (tls_) {
            tls_->async_read_some(buffers, std::move(handler));
        } else {
            plain_->async_read_some(buffers, std::move(handler));
        }
    }

    void write_some(std::vector<asio::const_buffer> buffers, IoHandler handler) {
        if (tls_) {
            tls_->async_write_some(buffers, std::move(handler));
        } else {
            plain_->async_write_some(buffers, std::move(handler));
        }
    }

    // The end of the connection under a WebSocket close: TLS shuts down
    // first.
    void teardown(beast::role_type role, TeardownHandler handler) {
        using beast::websocket::async_teardown;
        if (tls_) {
            async_teardown(role, *tls_, std::move(handler));
        } else {
            async_teardown(role, *plain_, std::move(handler));
        }
    }

private:
    std::optional<beast::tcp_stream> plain_;
    std::optional<TlsStream> tls_;
};

// Found by Beast's WebSocket stream through argument-dependent lookup.
template <typename Handler>
void async_teardown(beast::role_type role, ByteStream& stream, Handler&& handler) {
    stream.teardown(role, TeardownHandler(std::forward<Handler>(handler)));
}

inline void beast_close_socket(ByteStream& stream) { beast::close_socket(stream.tcp()); }

}  // namespace kestrune::websocket_detail
