/*
 * Runs scripted WebSocket conversations on a loopback port. The acceptor loop makes a Session per
 * socket, which reads the upgrade request, records it, and then refuses or accepts it. An accepted
 * session queues the opening script and keeps a read pending, while actions from the script, the
 * message handler and push run one at a time from its queue. Settings and counters live in State
 * under one mutex; each change wakes the threads waiting in the wait_for methods.
 */
#include "support/websocket_test_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "support/loopback_acceptor.h"

namespace kestrune::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

WsAction WsAction::send_text(std::string text) {
    WsAction action;
    action.kind = Kind::text;
    action.text = std::move(text);
    return action;
}

// The pieces form a single message, one frame each, with the pause between frames.
WsAction WsAction::send_fragments(std::vector<std::string> pieces, std::chrono::milliseconds between) {
    WsAction action;
    action.kind = Kind::fragments;
    action.pieces = std::move(pieces);
    action.pause = between;
    return action;
}

// The piece travels in text, not pieces, since the same one is sent over and over.
WsAction WsAction::send_endless_fragments(std::string piece, std::chrono::milliseconds between) {
    WsAction action;
    action.kind = Kind::endless_fragments;
    action.text = std::move(piece);
    action.pause = between;
    return action;
}

// Leaves pause at its default; a zero pause means the flood has no time limit.
WsAction WsAction::ping_flood() {
    WsAction action;
    action.kind = Kind::ping_flood;
    return action;
}

// Here pause is the length of the flood, not a gap between pings. Passing zero gives the unlimited
// flood.
WsAction WsAction::ping_flood_for(std::chrono::milliseconds lasting) {
    WsAction action;
    action.kind = Kind::ping_flood;
    action.pause = lasting;
    return action;
}

WsAction WsAction::ping() {
    WsAction action;
    action.kind = Kind::ping;
    return action;
}

WsAction WsAction::close() {
    WsAction action;
    action.kind = Kind::close;
    return action;
}

WsAction WsAction::wait(std::chrono::milliseconds pause) {
    WsAction action;
    action.kind = Kind::pause;
    action.pause = pause;
    return action;
}

WsAction WsAction::drop() {
    WsAction action;
    action.kind = Kind::drop;
    return action;
}

struct WebSocketTestServer::State {
    class Session;

    LoopbackAcceptor<Session> loop;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    WsScript open_script;
    std::function<WsScript(const std::string&)> message_handler;
    int reject_status = 0;
    std::vector<std::string> messages;
    std::vector<WsHandshake> handshakes;
    std::size_t upgrades = 0;
    std::size_t pongs = 0;
    std::size_t open = 0;

    // Applies a change under the lock and wakes the waiters after releasing it. The change must
    // not call a method that locks again, as the mutex is not recursive.
    template <typename Change>
    void update(Change change) {
        {
            std::scoped_lock lock(mutex);
            change();
        }
        changed.notify_all();
    }

    // The condition runs with the lock held, so it reads State's fields directly; calling a
    // locking getter such as messages() from it would deadlock. False means the timeout passed
    // first.
    template <typename Done>
    bool wait(std::chrono::milliseconds timeout, Done done) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }

};

class WebSocketTestServer::State::Session : public std::enable_shared_from_this<Session> {
    // Every operation of a session completes through this one type, so each
    // of Beast's operations is built once, not once per callback.
    using Step = void (Session::*)(beast::error_code);
    // The defaulted size lets the same type complete reads and writes, which report a byte count,
    // and timers, pings and closes, which do not. The shared_ptr keeps the session alive until the
    // operation completes.
    struct Then {
        std::shared_ptr<Session> self;
        Step step;
        void operator()(beast::error_code ec, std::size_t = 0) const { ((*self).*step)(ec); }
    };
    Then then(Step step) { return Then{shared_from_this(), step}; }

public:
    Session(tcp::socket socket, State& state)
        : ws_(std::move(socket)), timer_(ws_.get_executor()), state_(state) {}

    void start() {
        http::async_read(ws_.next_layer(), buffer_, request_, then(&Session::on_request));
    }

    // Starts the queue only when it is idle. While an action is in progress the new ones just wait
    // behind it, so two writes are never started at once.
    void enqueue(WsScript script) {
        for (auto& action : script) queue_.push_back(std::move(action));
        if (!busy_) next();
    }

    bool is_open() const { return open_; }

    void close() {
        beast::error_code ignored;
        // Cancelling ends a pause early: its handler gets an error and the script stops there.
        timer_.cancel();
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        ws_.next_layer().close(ignored);
    }

private:
    void on_request(beast::error_code ec) {
        if (ec) return;
        WsHandshake handshake{std::string(request_.target()), {}};
        for (const auto& field : request_) {
            handshake.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        // The status is copied out under the lock, so the reply is written without holding it.
        int reject_status = 0;
        state_.update([&] {
            state_.handshakes.push_back(handshake);
            reject_status = state_.reject_status;
        });
        if (reject_status != 0) return reject(reject_status);

        // With automatic fragmenting off, each write goes out as one frame, so the script alone
        // decides where a message is cut.
        ws_.auto_fragment(false);
        // Beast calls this from within a read, so pongs are counted only because a read is kept
        // pending. It captures a plain this because the stream belongs to the session; a
        // shared_ptr here would keep the session alive in a cycle.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) state_.update([&] { ++state_.pongs; });
        });
        ws_.async_accept(request_, then(&Session::on_accept));
    }

    void reject(int status) {
        // Builds a status line such as "HTTP/1.1 503 Service Unavailable". It is kept in a member
        // because the write refers to it until it completes.
        refusal_ = "HTTP/1.1 " + std::to_string(status) + " " +
                   std::string(http::obsolete_reason(http::int_to_status(status))) +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        asio::async_write(ws_.next_layer(), asio::buffer(refusal_), then(&Session::after_refusal));
    }

    void after_refusal(beast::error_code) { close(); }

    void on_accept(beast::error_code ec) {
        if (ec) return;
        WsScript opening;
        // The script is copied at the moment of the upgrade, so a later on_open affects only later
        // connections.
        state_.update([&] {
            ++state_.upgrades;
            ++state_.open;
            opening = state_.open_script;
        });
        open_ = true;
        // The opening script starts before the first read, so its actions come ahead of replies to
        // client messages.
        enqueue(std::move(opening));
        read();
    }

    void read() {
        ws_.async_read(incoming_, then(&Session::on_read));
    }

    void on_read(beast::error_code ec) {
        if (ec) return finish();
        std::string message = beast::buffers_to_string(incoming_.data());
        // Without this the next message would be appended to the one just read.
        incoming_.consume(incoming_.size());
        std::function<WsScript(const std::string&)> handler;
        state_.update([&] {
            state_.messages.push_back(message);
            // The handler is copied and then called outside the lock, so it may itself use the
            // server's getters.
            handler = state_.message_handler;
        });
        if (handler) enqueue(handler(message));
        read();
    }

    void finish() {
        // A failed read and a failed write can both end up here. The guard lowers the open count
        // once per connection; a second decrement could wrap the unsigned count.
        if (!open_) return;
        open_ = false;
        state_.update([&] { --state_.open; });
    }

    // Takes the next action, or goes idle when none is left. For the script text, pause, close:
    // the text is written, after_step comes back here and arms the timer, its expiry comes back
    // and starts the close, and the last completion finds the queue empty and clears busy_.
    void next() {
        if (queue_.empty()) {
            busy_ = false;
            return;
        }
        busy_ = true;
        // Moved into a member because the writes refer to its text and pieces until they complete.
        current_ = std::move(queue_.front());
        queue_.pop_front();
        const Then done = then(&Session::after_step);
        switch (current_.kind) {
            case WsAction::Kind::text:
                ws_.text(true);
                ws_.async_write(asio::buffer(current_.text), done);
                return;
            case WsAction::Kind::fragments:
                piece_ = 0;
                return write_piece();
            case WsAction::Kind::endless_fragments:
                ws_.text(true);
                return write_endlessly();
            case WsAction::Kind::ping:
                ws_.async_ping({}, done);
                return;
            case WsAction::Kind::ping_flood:
                // For an unlimited flood this time is already reached, but after_flood_ping
                // ignores it when pause is zero.
                flood_ends_ = std::chrono::steady_clock::now() + current_.pause;
                return ping_endlessly();
            case WsAction::Kind::close:
                ws_.async_close(websocket::close_code::normal, done);
                return;
            case WsAction::Kind::pause:
                timer_.expires_after(current_.pause);
                timer_.async_wait(done);
                return;
            case WsAction::Kind::drop:
                // Cuts the TCP connection without a close frame. finish lowers the open count
                // right away; the pending read then fails and its own finish does nothing. Actions
                // left in the queue are not run.
                close();
                finish();
                busy_ = false;
                return;
        }
    }

    void after_step(beast::error_code ec) {
        // After an error the script is abandoned: busy_ stays set, so nothing further is started.
        if (ec) return finish();
        next();
    }

    void write_piece() {
        // Reached after the last piece, and at once for an empty list, which sends no frame.
        if (piece_ == current_.pieces.size()) return next();
        // Only the last frame carries the end-of-message mark. Three pieces go out as not final,
        // not final, final, and the client sees one message.
        const bool last = piece_ + 1 == current_.pieces.size();
        ws_.text(true);
        ws_.async_write_some(last, asio::buffer(current_.pieces[piece_]), then(&Session::after_piece));
    }

    void after_piece(beast::error_code ec) {
        if (ec) return finish();
        ++piece_;
        pause_then_write_piece();
    }

    // Both end when a write fails, that is when the connection goes; a
    // bounded flood also when its time is up.
    void write_endlessly() {
        // The false leaves the message open, so the client never receives it whole, and actions
        // queued behind this one never get their turn.
        ws_.async_write_some(false, asio::buffer(current_.text), then(&Session::after_endless_piece));
    }

    void after_endless_piece(beast::error_code ec) {
        if (ec) return finish();
        timer_.expires_after(current_.pause);
        timer_.async_wait(then(&Session::after_endless_pause));
    }

    void after_endless_pause(beast::error_code ec) {
        if (ec) return finish();
        write_endlessly();
    }

    void ping_endlessly() { ws_.async_ping({}, then(&Session::after_flood_ping)); }

    void after_flood_ping(beast::error_code ec) {
        if (ec) return finish();
        // The time is checked after a ping has gone out, so even a very short flood sends at least
        // one.
        if (current_.pause.count() != 0 && std::chrono::steady_clock::now() >= flood_ends_) return next();
        ping_endlessly();
    }

    void pause_then_write_piece() {
        // No pause follows the last piece: with three pieces and 50 ms there are two pauses, 100
        // ms in all, and the script then moves on at once.
        if (current_.pause.count() == 0 || piece_ == current_.pieces.size()) return write_piece();
        timer_.expires_after(current_.pause);
        timer_.async_wait(then(&Session::after_piece_pause));
    }

    void after_piece_pause(beast::error_code ec) {
        if (ec) return finish();
        write_piece();
    }

    websocket::stream<tcp::socket> ws_;
    asio::steady_timer timer_;
    State& state_;
    // Holds bytes of the upgrade request only; messages are read into incoming_.
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    std::string refusal_;
    beast::flat_buffer incoming_;
    std::deque<WsAction> queue_;
    WsAction current_;
    std::size_t piece_ = 0;
    std::chrono::steady_clock::time_point flood_ends_;
    bool busy_ = false;
    bool open_ = false;
};


WebSocketTestServer::WebSocketTestServer() : state_(std::make_unique<State>()) {
    state_->loop.run([state = state_.get()](tcp::socket socket) {
        return std::make_shared<State::Session>(std::move(socket), *state);
    });
}

WebSocketTestServer::~WebSocketTestServer() { stop(); }

void WebSocketTestServer::stop() { state_->loop.stop(); }

std::uint16_t WebSocketTestServer::port() const { return state_->loop.port(); }

std::string WebSocketTestServer::url(std::string_view path) const {
    return "ws://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void WebSocketTestServer::on_open(WsScript script) {
    state_->update([&] { state_->open_script = std::move(script); });
}

// Each message looks the handler up afresh, so a new one also applies to connections already open.
void WebSocketTestServer::on_message(std::function<WsScript(const std::string&)> handler) {
    state_->update([&] { state_->message_handler = std::move(handler); });
}

// Applies to upgrade requests read from now on; 0 accepts them again. A refused request still
// shows in handshakes() but not in upgrades().
void WebSocketTestServer::reject_upgrades(int status) {
    state_->update([&] { state_->reject_status = status; });
}

void WebSocketTestServer::push(WsAction action) {
    state_->loop.post_to_sessions([action = std::move(action)](State::Session& session) {
        // Each open session queues its own copy behind what it is already doing. A session that is
        // not open skips the action, and it is not kept for later connections.
        if (session.is_open()) session.enqueue({action});
    });
}

std::vector<std::string> WebSocketTestServer::messages() const {
    std::scoped_lock lock(state_->mutex);
    return state_->messages;
}

std::vector<WsHandshake> WebSocketTestServer::handshakes() const {
    std::scoped_lock lock(state_->mutex);
    return state_->handshakes;
}

std::size_t WebSocketTestServer::pongs() const {
    std::scoped_lock lock(state_->mutex);
    return state_->pongs;
}

std::size_t WebSocketTestServer::upgrades() const {
    std::scoped_lock lock(state_->mutex);
    return state_->upgrades;
}

std::size_t WebSocketTestServer::open_connections() const {
    std::scoped_lock lock(state_->mutex);
    return state_->open;
}

bool WebSocketTestServer::wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) const {
    // Counts messages from all connections since the server was made, not only those that arrive
    // after this call.
    return state_->wait(timeout, [&] { return state_->messages.size() >= count; });
}

bool WebSocketTestServer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    // Counts accepted upgrades, including connections that have since ended; open_connections()
    // gives those still open.
    return state_->wait(timeout, [&] { return state_->upgrades >= count; });
}

bool WebSocketTestServer::wait_for_pongs(std::size_t count, std::chrono::milliseconds timeout) const {
    return state_->wait(timeout, [&] { return state_->pongs >= count; });
}

}  // namespace kestrune::testing
