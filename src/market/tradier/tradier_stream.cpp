#include "market/tradier/tradier_stream.h"

#include <utility>

#include "foundation/log.h"
#include "market/tradier/tradier_stream_events.h"

namespace kestrune {

namespace {

constexpr const char* kChannel = "TRADIER";
constexpr std::int64_t kRetryMs = 3'000;
constexpr std::int64_t kReconnectMs = 2'000;

}  // namespace

TradierStream::TradierStream(TradierStreamSource& source, Clock& interval_clock,
                             std::chrono::milliseconds receive_timeout)
    : source_(source), worker_(interval_clock, receive_timeout) {}

bool TradierStream::start(std::vector<std::string> symbols) {
    set_symbols(std::move(symbols));
    return worker_.start([this] { run(); });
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
    const std::vector<std::string> seeds = symbols();
    if (!seeds.empty()) {
        const Status seeded = source_.seed_quotes(seeds, worker_.cancellation());
        if (!seeded.ok()) log_info(kChannel, "stream seed quotes: " + seeded.message());
    }
    if (!worker_.running()) return;

    const Result<TradierStreamSession> session = source_.open_stream_session(worker_.cancellation());
    if (!session.ok()) {
        set_status("stream session failed");
        log_error(kChannel, session.error());
        worker_.pause(kRetryMs);
        return;
    }
    std::shared_ptr<WebSocketClient> socket = worker_.replace_socket();
    if (!socket) return;
    Status connected = socket->connect(session->url);
    if (!connected.ok()) {
        set_status("stream handshake failed");
        log_error(kChannel, connected.message());
        worker_.pause(kRetryMs);
        return;
    }
    if (!subscribe(*socket, session->session_id)) {
        socket->close();
        worker_.pause(kRetryMs);
        return;
    }
    log_info(kChannel, "stream connected " + session->url + " session " + session->session_id.substr(0, 8));
    receive(*socket, session->session_id);
    socket->close();
    if (worker_.running()) {
        set_status("stream reconnecting");
        worker_.pause(kReconnectMs);
    }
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
            source_.on_stream_message(message.value());
        } else if (message.code() != ErrorCode::timeout) {
            if (worker_.running()) log_info(kChannel, "stream socket: " + message.error());
            return;
        }
    }
}

}  // namespace kestrune
