/*
 * Accepts loopback connections, offers each a TLS handshake with a certificate made at
 * construction, and answers a client that gets through with one fixed HTTP reply. The acceptor
 * loop makes a Session per socket; the Session counts its handshake's start and its success in the
 * shared State. Tests read those counters or wait on them from their own threads, so the mutex
 * guards them and each change wakes the waiters.
 */
#include "support/tls_test_server.h"

// Boost 1.74's ssl headers use std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <condition_variable>
#include <mutex>

#include "support/loopback_acceptor.h"
#include "support/self_signed_cert.h"

namespace kestrune::testing {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

struct TlsTestServer::State {
    class Session;

    ssl::context tls{ssl::context::tls_server};
    std::string certificate_pem;  // set before the loop runs
    LoopbackAcceptor<Session> loop;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::size_t attempts = 0;
    std::size_t completed = 0;

    // Takes a pointer to member so that both counters share the same lock-then-notify path; the
    // lock is released before the notify so a woken waiter can take it at once.
    void count(std::size_t State::*counter) {
        {
            std::scoped_lock lock(mutex);
            ++(this->*counter);
        }
        changed.notify_all();
    }

};

class TlsTestServer::State::Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, State& state) : stream_(std::move(socket), state.tls), state_(state) {}

    void start() {
        state_.count(&State::attempts);
        // The callback's shared_ptr keeps the session alive while the handshake is pending; the
        // reads and writes below do the same.
        stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
            if (ec) return self->close();
            self->state_.count(&State::completed);
            self->answer();
        });
    }

    void close() {
        error_code ignored;
        // Closes the TCP socket directly, without a TLS closing exchange; errors are ignored
        // because the peer may already be gone.
        stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.lowest_layer().close(ignored);
    }

private:
    void answer() {
        // Reads up to the blank line that ends the headers; the request itself is not looked at.
        asio::async_read_until(stream_, asio::dynamic_buffer(request_), "\r\n\r\n",
                               [self = shared_from_this()](error_code ec, std::size_t) {
                                   if (ec) return self->close();
                                   // Content-Length must match the body: "trusted" is 7 bytes. The
                                   // text lives in a member because async_write does not copy it.
                                   self->reply_ = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\ntrusted";
                                   asio::async_write(self->stream_, asio::buffer(self->reply_),
                                                     [self](error_code, std::size_t) { self->close(); });
                               });
    }

    ssl::stream<tcp::socket> stream_;
    State& state_;
    std::string request_;
    std::string reply_;
};


TlsTestServer::TlsTestServer(const std::string& alt_name) : state_(std::make_unique<State>()) {
    // Certificate and key are in the TLS context before the loop runs, so the first connection
    // already finds them.
    const TestCertificate certificate = make_self_signed_certificate(alt_name);
    state_->certificate_pem = certificate.certificate_pem;
    state_->tls.use_certificate_chain(asio::buffer(certificate.certificate_pem));
    state_->tls.use_private_key(asio::buffer(certificate.private_key_pem), ssl::context::pem);
    state_->loop.run([state = state_.get()](tcp::socket socket) {
        return std::make_shared<State::Session>(std::move(socket), *state);
    });
}

// Sessions hold a reference to State, so the loop is stopped before state_ is freed.
TlsTestServer::~TlsTestServer() { stop(); }

void TlsTestServer::stop() { state_->loop.stop(); }

std::uint16_t TlsTestServer::port() const { return state_->loop.port(); }

std::string TlsTestServer::https_url() const { return "https://127.0.0.1:" + std::to_string(port()); }

std::string TlsTestServer::wss_url() const { return "wss://127.0.0.1:" + std::to_string(port()) + "/"; }

const std::string& TlsTestServer::certificate_pem() const { return state_->certificate_pem; }

std::size_t TlsTestServer::attempts() const {
    std::scoped_lock lock(state_->mutex);
    return state_->attempts;
}

std::size_t TlsTestServer::completed_handshakes() const {
    std::scoped_lock lock(state_->mutex);
    return state_->completed;
}

bool TlsTestServer::wait_for_attempts(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // Returns at once when the count is already reached, and false if the timeout passes first.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->attempts >= count; });
}

}  // namespace kestrune::testing
