#include "market/tradier/tradier_stream.h"

#include <utility>

#include "foundation/log.h"
#include "market/tradier/tradier_client.h"
#include "market/tradier/tradier_stream_events.h"

namespace kestrune {

namespace {

constexpr const char* kChannel = "TRADIER";
constexpr std::int64_t kRetryAfterFailureMs = 3000;
constexpr std::int64_t kReconnectAfterDropMs = 2000;

}  // namespace

TradierStream::TradierStream(TradierClient& client, std::string events_url, Clock& interval_clock,
                             std::chrono::milliseconds receive_timeout)
    : client_(client), events_url_(std::move(events_url)), worker_(interval_clock, receive_timeout) {}

void TradierStream::start(std::vector<std::string> symbols) {
    set_symbols(std::move(symbols));
    (void)worker_.start([this] { run(); });
}

void TradierStream::stop() {
    worker_.stop([this] { set_status("stream idle"); });
}

void TradierStream::set_symbols(std::vector<std::string> symbols) {
    {
        std::scoped_lock lock(mutex_);
        symbols_ = std::move(symbols);
    }
    symbols_changed_ = true;
}

std::vector<std::string> TradierStream::symbols() const {
    std::scoped_lock lock(mutex_);
    return symbols_;
}

std::string TradierStream::status() const {
    std::scoped_lock lock(mutex_);
    return status_;
}

void TradierStream::set_status(std::string status) {
    std::scoped_lock lock(mutex_);
    status_ = std::move(status);
}

void TradierStream::run() {
    log_info(kChannel, "stream WebSocket starting (ticks do not count against the REST cap).");
    set_status("stream connecting");
    while (worker_.running()) cycle();
    set_status("stream idle");
}

void TradierStream::cycle() {
    std::vector<std::string> seeds = symbols();
    if (!seeds.empty()) {
        Result<std::vector<Quote>> seeded = client_.quotes(seeds, &worker_.cancellation());
        if (!seeded.ok()) log_info(kChannel, "stream seed quotes: " + seeded.error());
    }
    if (!worker_.running()) return;

    Result<TradierStreamSession> session = create_session();
    if (!session.ok()) {
        set_status("stream session failed");
        log_error(kChannel, session.error());
        worker_.pause(kRetryAfterFailureMs);
        return;
    }
    std::shared_ptr<WebSocketClient> socket = worker_.replace_socket();
    if (!socket) return;
    Status connected = socket->connect(session->url);
    if (!connected.ok()) {
        set_status("stream handshake failed");
        log_error(kChannel, connected.message());
        worker_.pause(kRetryAfterFailureMs);
        return;
    }
    if (!subscribe(*socket, session->session_id)) {
        socket->close();
        worker_.pause(kRetryAfterFailureMs);
        return;
    }
    log_info(kChannel, "stream connected " + session->url + " session " + session->session_id.substr(0, 8));
    receive(*socket, session->session_id);
    socket->close();
    if (worker_.running()) {
        set_status("stream reconnecting");
        worker_.pause(kReconnectAfterDropMs);
    }
}

Result<TradierStreamSession> TradierStream::create_session() {
    Result<HttpResponse> reply = client_.request("POST", "/markets/events/session", "", "", &worker_.cancellation());
    if (!reply.ok()) return Result<TradierStreamSession>::failure(reply.error());
    return parse_tradier_stream_session(reply->body, events_url_);
}

bool TradierStream::subscribe(WebSocketClient& socket, const std::string& session_id) {
    // Cleared before the copy is taken, so symbols set while the message is
    // on its way are picked up by the next round.
    symbols_changed_ = false;
    std::vector<std::string> wanted = symbols();
    Status sent = socket.send(tradier_subscribe_payload(wanted, session_id));
    if (!sent.ok()) {
        symbols_changed_ = true;
        log_error(kChannel, "stream subscribe: " + sent.message());
        return false;
    }
    set_status(tradier_stream_live_status(wanted.size()));
    return true;
}

void TradierStream::receive(WebSocketClient& socket, const std::string& session_id) {
    while (worker_.running()) {
        if (symbols_changed_ && !subscribe(socket, session_id)) return;
        Result<std::string> message = socket.receive();
        if (message.ok()) {
            client_.on_stream_frame(message.value());
        } else if (message.code() != ErrorCode::timeout) {
            if (worker_.running()) log_info(kChannel, "stream socket: " + message.error());
            return;
        }
    }
}

}  // namespace kestrune
