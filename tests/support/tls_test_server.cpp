#include "support/tls_test_server.h"

// Boost 1.74's ssl headers use std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/self_signed_cert.h"

namespace kestrune::testing {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

struct TlsTestServer::State {
    class Session;

    asio::io_context io;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::uint16_t port = 0;
    std::vector<std::weak_ptr<Session>> sessions;  // server thread only

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::size_t attempts = 0;
    std::size_t completed = 0;

    void count(std::size_t State::*counter) {
        {
            std::scoped_lock lock(mutex);
            ++(this->*counter);
        }
        changed.notify_all();
    }

    void accept();
};

class TlsTestServer::State::Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, State& state) : stream_(std::move(socket), state.tls), state_(state) {}

    void start() {
        state_.count(&State::attempts);
        stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
            if (ec) return self->close();
            self->state_.count(&State::completed);
            self->answer();
        });
    }

    void close() {
        error_code ignored;
        stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.lowest_layer().close(ignored);
    }

private:
    void answer() {
        asio::async_read_until(stream_, asio::dynamic_buffer(request_), "\r\n\r\n",
                               [self = shared_from_this()](error_code ec, std::size_t) {
                                   if (ec) return self->close();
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

void TlsTestServer::State::accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec) return;
        auto session = std::make_shared<Session>(std::move(socket), *this);
        std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
        sessions.push_back(session);
        session->start();
        accept();
    });
}

TlsTestServer::TlsTestServer() : state_(std::make_unique<State>()) {
    const TestCertificate certificate = make_self_signed_certificate();
    state_->tls.use_certificate_chain(asio::buffer(certificate.certificate_pem));
    state_->tls.use_private_key(asio::buffer(certificate.private_key_pem), ssl::context::pem);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    state_->port = state_->acceptor.local_endpoint().port();
    state_->accept();
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

TlsTestServer::~TlsTestServer() { stop(); }

void TlsTestServer::stop() {
    if (!state_->thread.joinable()) return;
    asio::post(state_->io, [state = state_.get()] {
        error_code ignored;
        state->acceptor.close(ignored);
        for (const auto& weak : state->sessions) {
            if (auto session = weak.lock()) session->close();
        }
    });
    state_->thread.join();
}

std::uint16_t TlsTestServer::port() const { return state_->port; }

std::string TlsTestServer::https_url() const { return "https://127.0.0.1:" + std::to_string(port()); }

std::string TlsTestServer::wss_url() const { return "wss://127.0.0.1:" + std::to_string(port()) + "/"; }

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
    return state_->changed.wait_for(lock, timeout, [&] { return state_->attempts >= count; });
}

}  // namespace kestrune::testing
