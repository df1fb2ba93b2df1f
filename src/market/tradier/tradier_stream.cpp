// The market-event stream of TradierClient: one thread opens an events
// session over REST, connects the WebSocket, subscribes, merges every event
// into the quote cache and announces it, and reconnects until stopped.
//
// Lock order: stream_control_mutex_, then websocket_mutex_. state_mutex_ is
// taken alone, never together with either.
#include <algorithm>
#include <utility>

#include "foundation/credential_mask.h"
#include "foundation/log.h"
#include "foundation/websocket_client.h"
#include "market/tradier/tradier_client.h"
#include "market/tradier/tradier_stream_events.h"
#include "market/tradier/tradier_stream_frames.h"

namespace kestrune {

namespace {

constexpr const char* kChannel = "TRADIER";
constexpr std::int64_t kRetryAfterFailureMs = 3000;
constexpr std::int64_t kReconnectAfterDropMs = 2000;

}  // namespace

void TradierClient::start_stream(std::vector<std::string> symbols) {
    set_stream_symbols(std::move(symbols));
    std::scoped_lock control(stream_control_mutex_);
    if (stream_running_.exchange(true)) return;
    stream_cancel_.reset();
    // The running flag is only cleared by stop_stream, which joins the thread
    // under the same lock, so no earlier thread is left here.
    stream_thread_ = std::thread([this] { stream_loop(); });
}

void TradierClient::stop_stream() {
    std::scoped_lock control(stream_control_mutex_);
    stream_running_ = false;
    stream_cancel_.cancel();
    close_stream_socket();
    if (stream_thread_.joinable()) stream_thread_.join();
    set_stream_status("stream idle");
}

bool TradierClient::stream_running() const { return stream_running_.load(); }

Result<TradierStreamSession> TradierClient::create_stream_session() {
    Result<HttpResponse> reply = request("POST", "/markets/events/session", "", "", &stream_cancel_);
    if (!reply.ok()) return Result<TradierStreamSession>::failure(reply.error());
    return parse_tradier_stream_session(reply->body, endpoints_.stream + "/v1/markets/events");
}

bool TradierClient::subscribe_stream(const std::string& session_id) {
    std::shared_ptr<WebSocketClient> socket = stream_socket();
    if (!socket) return false;
    // Cleared before the copy is taken, so symbols set while the message is
    // on its way are picked up by the next round.
    symbols_changed_ = false;
    std::vector<std::string> symbols = stream_symbols();
    Status sent = socket->send(tradier_subscribe_payload(symbols, session_id));
    if (!sent.ok) {
        symbols_changed_ = true;
        Log::instance().append(kChannel, "stream subscribe: " + sent.message, kLogError);
        return false;
    }
    set_stream_status(tradier_stream_live_status(symbols.size()));
    return true;
}

void TradierClient::on_stream_frame(const std::string& text) {
    const std::int64_t now_ms = wall_clock_.now_ms();
    for_each_stream_line(text, [this, now_ms](StreamText line) {
        Quote update;
        std::string error;
        if (!parse_tradier_stream_line(line, update, error, now_ms)) {
            if (!is_quiet_stream_error(error)) {
                const std::string shown = mask_credentials(std::move(error), {credentials().token});
                Log::instance().append(kChannel, "stream: " + shown, kLogInfo);
            }
            return;
        }
        Quote merged;
        {
            std::scoped_lock lock(state_mutex_);
            Quote& cached = quote_cache_[update.symbol];
            merge_stream_update(cached, update);
            merged = cached;
        }
        notify_quote(merged);
    });
}

void TradierClient::stream_loop() {
    Log::instance().append(kChannel, "stream WebSocket starting (ticks do not count against the REST cap).", kLogInfo);
    set_stream_status("stream connecting");
    while (stream_running_) run_stream_cycle();
    set_stream_status("stream idle");
}

void TradierClient::run_stream_cycle() {
    std::vector<std::string> symbols = stream_symbols();
    if (!symbols.empty()) {
        Result<std::vector<Quote>> seeded = quotes(symbols, &stream_cancel_);
        if (!seeded.ok()) Log::instance().append(kChannel, "stream seed quotes: " + seeded.error(), kLogInfo);
    }
    if (!stream_running_) return;

    Result<TradierStreamSession> session = create_stream_session();
    if (!session.ok()) {
        set_stream_status("stream session failed");
        Log::instance().append(kChannel, session.error(), kLogError);
        wait_while_streaming(kRetryAfterFailureMs);
        return;
    }
    std::shared_ptr<WebSocketClient> socket = replace_stream_socket();
    if (!socket) return;
    Status connected = socket->connect(session->url);
    if (!connected.ok) {
        set_stream_status("stream handshake failed");
        Log::instance().append(kChannel, connected.message, kLogError);
        wait_while_streaming(kRetryAfterFailureMs);
        return;
    }
    if (!subscribe_stream(session->session_id)) {
        socket->close();
        wait_while_streaming(kRetryAfterFailureMs);
        return;
    }
    Log::instance().append(kChannel,
                           "stream connected " + session->url + " session " + session->session_id.substr(0, 8),
                           kLogInfo);
    receive_stream(*socket, session->session_id);
    socket->close();
    if (stream_running_) {
        set_stream_status("stream reconnecting");
        wait_while_streaming(kReconnectAfterDropMs);
    }
}

void TradierClient::receive_stream(WebSocketClient& socket, const std::string& session_id) {
    while (stream_running_) {
        if (symbols_changed_ && !subscribe_stream(session_id)) return;
        Result<std::string> message = socket.receive();
        if (message.ok()) {
            on_stream_frame(message.value());
        } else if (message.code() != ErrorCode::timeout) {
            if (stream_running_) Log::instance().append(kChannel, "stream socket: " + message.error(), kLogInfo);
            return;
        }
    }
}

void TradierClient::wait_while_streaming(std::int64_t ms) { (void)stream_cancel_.sleep_ms(interval_clock_, ms); }

std::shared_ptr<WebSocketClient> TradierClient::stream_socket() const {
    std::scoped_lock lock(websocket_mutex_);
    return websocket_;
}

std::shared_ptr<WebSocketClient> TradierClient::replace_stream_socket() {
    std::shared_ptr<WebSocketClient> old;
    std::shared_ptr<WebSocketClient> fresh;
    {
        std::scoped_lock lock(websocket_mutex_);
        // Checked under the lock that stop_stream closes under: a stop either
        // sees the new socket and closes it, or this sees the stop.
        if (!stream_running_) return nullptr;
        old = std::move(websocket_);
        websocket_ = std::make_shared<WebSocketClient>();
        fresh = websocket_;
    }
    if (old) old->close();
    return fresh;
}

void TradierClient::close_stream_socket() {
    std::shared_ptr<WebSocketClient> socket = stream_socket();
    if (socket) socket->close();
}

}  // namespace kestrune
