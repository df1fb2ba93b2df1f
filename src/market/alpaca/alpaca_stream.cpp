#include <utility>

#include "foundation/credential_mask.h"
#include "foundation/log.h"
#include "market/alpaca/alpaca_desk.h"
#include "market/alpaca/alpaca_stream_events.h"

namespace kestrune {
namespace {

constexpr const char* kChannel = "ALPACA";
constexpr int kAuthReads = 4;
constexpr std::int64_t kKeyWaitMs = 2'000;
constexpr std::int64_t kRetryMs = 3'000;
constexpr std::int64_t kReconnectMs = 2'000;

}  // namespace

void AlpacaDesk::set_stream_symbols(std::vector<std::string> symbols) {
    {
        std::scoped_lock lock(state_mutex_);
        stream_symbols_ = std::move(symbols);
    }
    symbols_dirty_.store(true);
}

std::string AlpacaDesk::stream_status() const {
    std::scoped_lock lock(state_mutex_);
    return stream_status_;
}

void AlpacaDesk::set_stream_status(std::string status) {
    std::scoped_lock lock(state_mutex_);
    stream_status_ = std::move(status);
}

void AlpacaDesk::reset_stream_status() { set_stream_status(feed_label() + " stream idle"); }

// Lock order: thread_mutex_, then state_mutex_.
bool AlpacaDesk::start_stream(std::vector<std::string> symbols) {
    set_stream_symbols(std::move(symbols));
    std::scoped_lock lock(thread_mutex_);
    if (running_.exchange(true)) return false;
    if (stream_thread_.joinable()) stream_thread_.join();
    stream_cancel_.reset();
    stream_thread_ = std::thread([this] { stream_loop(); });
    return true;
}

void AlpacaDesk::stop_stream() {
    std::scoped_lock lock(thread_mutex_);
    running_.store(false);
    stream_cancel_.cancel();
    {
        // Closing under the state lock: the stream thread cannot swap the
        // socket out and destroy it while it is being closed here.
        std::scoped_lock state(state_mutex_);
        if (socket_) socket_->close();
    }
    if (stream_thread_.joinable()) stream_thread_.join();
    reset_stream_status();
}

void AlpacaDesk::pause(std::int64_t ms) { (void)stream_cancel_.sleep_ms(interval_clock_, ms); }

void AlpacaDesk::stream_loop() {
    const std::string label = feed_label();
    log_info(kChannel, "Quote stream starting (" + label + ").");
    set_stream_status(label + " stream connecting");
    while (running_.load()) stream_cycle();
    reset_stream_status();
}

void AlpacaDesk::stream_cycle() {
    std::vector<std::string> symbols;
    {
        std::scoped_lock lock(state_mutex_);
        symbols = stream_symbols_;
    }
    if (!symbols.empty()) {
        const Result<std::vector<Quote>> seeded = quotes(symbols, &stream_cancel_);
        if (!seeded.ok()) log_info(kChannel, "Seed quotes: " + seeded.error());
    }
    if (!running_.load()) return;

    const Credentials keys = credentials();
    const std::string label = feed_label();
    if (keys.key_id.empty() || keys.secret.empty()) {
        set_stream_status(label + " stream waiting for key and secret");
        pause(kKeyWaitMs);
        return;
    }

    WebSocketClient* socket = nullptr;
    std::unique_ptr<WebSocketClient> replaced;
    {
        std::scoped_lock lock(state_mutex_);
        if (!running_.load()) return;
        replaced = std::move(socket_);
        socket_ = std::make_unique<WebSocketClient>(stream_receive_timeout_);
        socket = socket_.get();
    }
    if (replaced) replaced->close();
    replaced.reset();

    const Status connected = socket->connect(endpoints_.stream + "/v2/" + feed());
    if (!running_.load()) {
        // The stop came while connecting and may have missed this socket.
        socket->close();
        return;
    }
    if (!connected.ok) {
        set_stream_status(label + " stream handshake failed");
        log_error(kChannel, connected.message);
        pause(kRetryMs);
        return;
    }
    const Result<std::string> greeting = socket->receive();
    if (!greeting.ok() && greeting.code() != ErrorCode::timeout) {
        set_stream_status(label + " stream handshake failed");
        pause(kRetryMs);
        return;
    }
    const Status auth_sent = socket->send(alpaca_auth_message(keys.key_id, keys.secret));
    if (!auth_sent.ok) {
        log_error(kChannel, "Stream auth: " + auth_sent.message);
        pause(kRetryMs);
        return;
    }
    if (!authenticate(*socket)) {
        set_stream_status(label + " stream auth failed");
        socket->close();
        pause(kRetryMs);
        return;
    }
    if (!sync_subscriptions()) {
        socket->close();
        pause(kRetryMs);
        return;
    }
    log_info(kChannel, "Stream connected (" + label + ").");
    live_loop();

    socket->close();
    {
        std::scoped_lock lock(state_mutex_);
        subscribed_symbols_.clear();
    }
    if (running_.load()) {
        set_stream_status(label + " stream reconnecting");
        pause(kReconnectMs);
    }
}

bool AlpacaDesk::authenticate(WebSocketClient& socket) {
    for (int read = 0; read < kAuthReads && running_.load(); ++read) {
        const Result<std::string> answer = socket.receive();
        if (!answer.ok()) {
            if (answer.code() == ErrorCode::timeout) continue;
            return false;
        }
        switch (read_alpaca_auth_reply(answer.value())) {
            case AlpacaAuthReply::authenticated: return true;
            case AlpacaAuthReply::refused: log_error(kChannel, "Stream auth failed"); return false;
            case AlpacaAuthReply::undecided: break;
        }
    }
    return false;
}

bool AlpacaDesk::sync_subscriptions() {
    // Cleared before copying, so a change made while this runs is picked up
    // by the next pass of the live loop.
    symbols_dirty_.store(false);
    std::vector<std::string> wanted;
    std::vector<std::string> previous;
    WebSocketClient* socket = nullptr;
    {
        std::scoped_lock lock(state_mutex_);
        wanted = stream_symbols_;
        previous = subscribed_symbols_;
        subscribed_symbols_ = wanted;
        socket = socket_.get();
    }
    if (socket == nullptr) return false;
    if (!previous.empty()) {
        const Status dropped = socket->send(alpaca_subscription_message("unsubscribe", previous));
        if (!dropped.ok) {
            log_error(kChannel, "Stream unsubscribe: " + dropped.message);
            return false;
        }
    }
    const Status sent = socket->send(alpaca_subscription_message("subscribe", wanted));
    if (!sent.ok) {
        log_error(kChannel, "Stream subscribe: " + sent.message);
        return false;
    }
    set_stream_status(feed_label() + " stream live (" + std::to_string(wanted.size()) + " symbols)");
    return true;
}

void AlpacaDesk::live_loop() {
    WebSocketClient* socket = current_socket();
    while (running_.load() && socket != nullptr) {
        if (symbols_dirty_.load() && !sync_subscriptions()) return;
        const Result<std::string> message = socket->receive();
        if (message.ok()) {
            on_stream_message(message.value());
            continue;
        }
        if (message.code() == ErrorCode::timeout) continue;
        if (running_.load()) log_info(kChannel, "Stream socket: " + message.error());
        return;
    }
}

WebSocketClient* AlpacaDesk::current_socket() const {
    std::scoped_lock lock(state_mutex_);
    return socket_.get();
}

void AlpacaDesk::on_stream_message(const std::string& text) {
    AlpacaStreamMessage read = parse_alpaca_stream_message(text, wall_clock_.now_ms());
    // Alpaca's own wording, whatever the feed; the keys never reach the log.
    if (!read.errors.empty()) {
        const Credentials keys = credentials();
        for (const std::string& error : read.errors) {
            log_info(kChannel, "IEX stream: " + mask_credentials(error, {keys.key_id, keys.secret}));
        }
    }
    for (Quote& update : read.updates) merge_quote(std::move(update));
}

}  // namespace kestrune
