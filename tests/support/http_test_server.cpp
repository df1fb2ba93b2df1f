/*
 * Serves scripted HTTP replies over loopback and records what was asked. The acceptor hands each
 * connection to a Session, which reads one request, records it, fetches a handler from the shared
 * State and sends the reply whole, delayed, cut, dripped or endless. Sessions run on the server
 * thread while tests call the public methods from their own, so routes, faults and requests are
 * touched only under State's mutex.
 */
#include "support/http_test_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "support/loopback_acceptor.h"

namespace kestrune::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool same_letters(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as much of b as a is
    // long.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// 64 * 1,048,576 = 67,108,864 bytes. A longer body fails the read, so that request is neither
// recorded nor answered.
constexpr std::uint64_t kBodyLimit = 64u << 20;

}  // namespace

// When a header is repeated, the first one wins.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (same_letters(key, name)) return value;
    }
    return std::nullopt;
}

struct HttpTestServer::State {
    class Session;

    LoopbackAcceptor<Session> loop;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::map<std::pair<std::string, std::string>, HttpHandler> routes;
    std::map<std::pair<std::string, std::string>, std::deque<HttpReply>> faults;
    std::vector<RecordedRequest> requests;

    // Queued faults go before the route, one per request, and work even where no route exists. The
    // handler is returned rather than run here, because it may call route() or requests(), which
    // lock the same mutex.
    HttpHandler handler_for(const std::string& method, const std::string& path) {
        std::scoped_lock lock(mutex);
        const auto fault = faults.find({method, path});
        if (fault != faults.end() && !fault->second.empty()) {
            HttpReply reply = std::move(fault->second.front());
            fault->second.pop_front();
            return [reply = std::move(reply)](const RecordedRequest&) { return reply; };
        }
        const auto found = routes.find({method, path});
        if (found == routes.end()) return [](const RecordedRequest&) { return HttpReply::text(404, "no route"); };
        return found->second;
    }

    void record(RecordedRequest request) {
        {
            std::scoped_lock lock(mutex);
            requests.push_back(std::move(request));
        }
        arrived.notify_all();
    }

};

// The acceptor keeps only a weak pointer, so a session lives through the shared pointer held by
// its pending operation. Once no operation is pending, it is destroyed and its socket closes.
class HttpTestServer::State::Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, HttpTestServer::State& state)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), state_(state) {}

    void start() {
        parser_.body_limit(kBodyLimit);
        http::async_read(socket_, buffer_, parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_request(ec); });
    }

    void close() {
        beast::error_code ignored;
        // Cancelling ends a pending delay or drip wait with an error, so its callback sends
        // nothing more.
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

private:
    void on_request(beast::error_code ec) {
        if (ec) return;
        const auto& message = parser_.get();
        RecordedRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        const auto question = request.target.find('?');
        // "/a?b=1" gives path "/a" and query "b=1". Without a "?", substr up to npos takes the
        // whole target.
        request.path = request.target.substr(0, question);
        if (question != std::string::npos) request.query = request.target.substr(question + 1);
        for (const auto& field : message) {
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        request.body = message.body();
        // Recording comes before the handler runs, so a handler finds its own request in
        // requests(), and a request that gets no answer is still counted.
        state_.record(request);

        reply_ = state_.handler_for(request.method, request.path)(request);
        head_only_ = request.method == "HEAD";
        if (reply_.silent) return hold();
        if (reply_.delay.count() > 0) {
            timer_.expires_after(reply_.delay);
            timer_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
                if (!wait_ec) self->send();
            });
            return;
        }
        send();
    }

    // Builds the head and as much of the body as is to be sent. Content-Length still states the
    // full size: a 10-byte body with cut_after 4 announces 10, sends 4 and closes, which the
    // client sees as a broken transfer. If cut_after and stall_after are both set, the smaller one
    // limits the bytes.
    std::string compose() const {
        std::string text = "HTTP/1.1 " + std::to_string(reply_.status) + " " +
                           std::string(http::obsolete_reason(http::int_to_status(reply_.status))) + "\r\n";
        for (const auto& [name, value] : reply_.headers) text += name + ": " + value + "\r\n";
        if (reply_.endless) {
            text += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
            return text;
        }
        if (!find_header(reply_.headers, "Content-Length")) {
            text += "Content-Length: " + std::to_string(reply_.body.size()) + "\r\n";
        }
        text += "Connection: close\r\n\r\n";
        // A HEAD reply keeps the length of the body it leaves out.
        if (head_only_) return text;
        std::size_t length = reply_.body.size();
        if (reply_.cut_after) length = std::min(length, *reply_.cut_after);
        if (reply_.stall_after) length = std::min(length, *reply_.stall_after);
        return text + reply_.body.substr(0, length);
    }

    void send() {
        // The text is kept in a member because asio::buffer only points at it, and it must outlive
        // the asynchronous write.
        out_ = compose();
        if (reply_.endless && !head_only_) return stream();
        if (reply_.drip.count() > 0 && !head_only_) return drip();
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->after_send(ec); });
    }

    void after_send(beast::error_code ec) {
        if (ec) return;
        // Holding the socket open makes the client wait for the missing bytes instead of seeing
        // the connection end.
        if (reply_.stall_after) return hold();
        close();
    }

    // The head and one byte of the body at once, then one byte per interval.
    void drip() {
        const std::size_t head = out_.size() - reply_.body.size();
        const std::size_t from = sent_;
        // With an 80-byte head and a whole body of 3, the writes end at 81, 82 and 83, then the
        // session closes. The cap covers an empty body, where head + 1 would pass the end.
        sent_ = std::min(sent_ < head ? head + 1 : sent_ + 1, out_.size());
        asio::async_write(socket_, asio::buffer(out_.data() + from, sent_ - from),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return;
                              if (self->sent_ == self->out_.size()) return self->close();
                              self->timer_.expires_after(self->reply_.drip);
                              self->timer_.async_wait([self](beast::error_code wait_ec) {
                                  if (!wait_ec) self->drip();
                              });
                          });
    }

    // The head, then the body as a chunk again and again until the peer
    // goes away.
    void stream() {
        std::ostringstream size;
        // Chunk sizes are written in hexadecimal: a 26-byte body is preceded by "1a".
        size << std::hex << reply_.body.size();
        chunk_ = size.str() + "\r\n" + reply_.body + "\r\n";
        asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            // An empty body is never sent as a chunk, since a chunk of size zero would mark the
            // end of the reply.
            if (!ec && !self->reply_.body.empty()) self->next_chunk();
        });
    }

    void next_chunk() {
        // Each write starts after the last has finished, so a slow reader holds the loop back. It
        // ends when a write fails.
        asio::async_write(socket_, asio::buffer(chunk_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->next_chunk();
        });
    }

    // Keeps the connection open, saying nothing, until the peer goes away.
    void hold() {
        // The pending read keeps the session alive and notices the peer closing. Bytes that do
        // arrive are dropped.
        socket_.async_read_some(asio::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->hold();
        });
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    HttpTestServer::State& state_;
    beast::flat_buffer buffer_;
    http::request_parser<http::string_body> parser_;
    HttpReply reply_;
    bool head_only_ = false;
    std::string out_;
    std::size_t sent_ = 0;  // drip: bytes of out_ written so far
    std::string chunk_;     // endless: one chunk as written
    std::array<char, 1024> sink_{};
};

HttpTestServer::HttpTestServer() : state_(std::make_unique<State>()) {
    // Accepting starts once State is complete. The raw pointer stays valid because the destructor
    // joins the server thread before state_ is freed.
    state_->loop.run([state = state_.get()](tcp::socket socket) {
        return std::make_shared<State::Session>(std::move(socket), *state);
    });
}

HttpTestServer::~HttpTestServer() { stop(); }

void HttpTestServer::stop() { state_->loop.stop(); }

std::uint16_t HttpTestServer::port() const { return state_->loop.port(); }

std::string HttpTestServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void HttpTestServer::route(std::string method, std::string path, HttpReply reply) {
    route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void HttpTestServer::route(std::string method, std::string path, HttpHandler handler) {
    std::scoped_lock lock(state_->mutex);
    // A request that already fetched its handler keeps its own copy, so replacing a route affects
    // later requests only.
    state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpTestServer::fail_next(std::string method, std::string path, std::vector<HttpReply> replies) {
    std::scoped_lock lock(state_->mutex);
    // A second call adds to the faults still waiting instead of replacing them.
    std::deque<HttpReply>& queue = state_->faults[{std::move(method), std::move(path)}];
    for (HttpReply& reply : replies) queue.push_back(std::move(reply));
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
    std::scoped_lock lock(state_->mutex);
    return state_->requests;
}

std::size_t HttpTestServer::request_count() const {
    std::scoped_lock lock(state_->mutex);
    return state_->requests.size();
}

bool HttpTestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The count covers all requests since construction, and the condition is checked before
    // waiting, so requests that already arrived return true at once.
    return state_->arrived.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

}  // namespace kestrune::testing
