#pragma once

#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace kestrune::testing {

// The accept loop every loopback test server shares: an acceptor on
// 127.0.0.1 with an ephemeral port, served by a thread of its own. Each
// connection becomes a Session (anything with start() and close()) made by
// the given factory on the server thread.
template <typename Session>
class LoopbackAcceptor {
public:
    using Socket = boost::asio::ip::tcp::socket;
    using MakeSession = std::function<std::shared_ptr<Session>(Socket)>;

    // Listening when constructed; call run() once the owner is ready to serve.
    LoopbackAcceptor() {
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
    }
    ~LoopbackAcceptor() { stop(); }
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

    void run(MakeSession make) {
        make_ = std::move(make);
        accept();
        thread_ = std::thread([this] {
            io_.run();
            finished_.set_value();
        });
    }

    // Closes the acceptor and every live session, then joins the thread.
    // Idempotent.
    void stop() {
        if (!thread_.joinable()) return;
        auto finished = finished_.get_future();
        boost::asio::post(io_, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            for (const auto& weak : sessions_) {
                if (auto session = weak.lock()) session->close();
            }
        });
        // A close handshake that races the client's own close can leave an
        // operation pending forever; a test server must still stop.
        if (finished.wait_for(std::chrono::seconds(2)) == std::future_status::timeout) io_.stop();
        thread_.join();
    }

    // Runs `visit` on the server thread for every live session.
    void post_to_sessions(std::function<void(Session&)> visit) {
        boost::asio::post(io_, [this, visit = std::move(visit)] {
            for (const auto& weak : sessions_) {
                if (auto session = weak.lock()) visit(*session);
            }
        });
    }

    std::uint16_t port() const { return port_; }

private:
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, Socket socket) {
            if (ec) return;
            auto session = make_(std::move(socket));
            std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
            sessions_.push_back(session);
            session->start();
            accept();
        });
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    MakeSession make_;
    std::vector<std::weak_ptr<Session>> sessions_;  // server thread only
    std::promise<void> finished_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

}  // namespace kestrune::testing
