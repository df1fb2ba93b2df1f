#include <algorithm>

#include "foundation/json_fields.h"
#include "foundation/log.h"
#include "foundation/time_text.h"
#include "market/alpaca/alpaca_desk.h"

namespace kestrune {
namespace {

using nlohmann::json;

constexpr const char* kChannel = "ALPACA";
constexpr int kAuthReads = 4;
constexpr std::int64_t kKeyWaitMs = 2'000;
constexpr std::int64_t kRetryMs = 3'000;
constexpr std::int64_t kReconnectMs = 2'000;
constexpr std::int64_t kPauseStepMs = 100;

std::string subscription_message(const char* action, const std::vector<std::string>& symbols) {
    return json_dump(json{{"action", action}, {"quotes", symbols}, {"trades", symbols}});
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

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
    stream_thread_ = std::thread([this] { stream_loop(); });
    return true;
}

void AlpacaDesk::stop_stream() {
    std::scoped_lock lock(thread_mutex_);
    running_.store(false);
    {
        // Closing under the state lock: the stream thread cannot swap the
        // socket out and destroy it while it is being closed here.
        std::scoped_lock state(state_mutex_);
        if (socket_) socket_->close();
    }
    if (stream_thread_.joinable()) stream_thread_.join();
    reset_stream_status();
}

void AlpacaDesk::pause(std::int64_t ms) {
    while (ms > 0 && running_.load()) {
        const std::int64_t step = std::min(ms, kPauseStepMs);
        interval_clock_.sleep_ms(step);
        ms -= step;
    }
}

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
        const Result<std::vector<Quote>> seeded = quotes(symbols);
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
    if (!greeting.ok() && greeting.error() != "timeout") {
        set_stream_status(label + " stream handshake failed");
        pause(kRetryMs);
        return;
    }
    const Status auth_sent = socket->send(
        json_dump(json{{"action", "auth"}, {"key", keys.key_id}, {"secret", keys.secret}}));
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
            if (answer.error() == "timeout") continue;
            return false;
        }
        const std::string& text = answer.value();
        if (contains(text, "authenticated") && !contains(text, "not authenticated")) return true;
        if (contains(text, "\"error\"") || contains(text, "auth failed") || contains(text, "not authenticated")) {
            log_error(kChannel, "Stream auth failed");
            return false;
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
    if (!previous.empty()) socket->send(subscription_message("unsubscribe", previous));
    const Status sent = socket->send(subscription_message("subscribe", wanted));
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
        if (message.error() == "timeout") continue;
        if (running_.load()) log_info(kChannel, "Stream socket: " + message.error());
        return;
    }
}

WebSocketClient* AlpacaDesk::current_socket() const {
    std::scoped_lock lock(state_mutex_);
    return socket_.get();
}

void AlpacaDesk::on_stream_message(const std::string& text) {
    json events;
    try {
        events = json::parse(text.empty() ? std::string("[]") : text);
    } catch (const json::exception&) {
        return;
    }
    if (events.is_object()) events = json::array({std::move(events)});
    if (!events.is_array()) return;
    for (const json& event : events) {
        if (!event.is_object()) continue;
        const std::string type = json_field_text(event, "T");
        if (type == "error") {
            // Alpaca's own wording, whatever the feed.
            log_info(kChannel, "IEX stream: " + json_field_text(event, "msg"));
            continue;
        }
        if (type != "q" && type != "t") continue;
        Quote quote;
        quote.symbol = json_field_text(event, "S");
        quote.source = type == "q" ? "quote" : "trade";
        quote.updated_ms = wall_clock_.now_ms();
        const auto time = event.find("t");
        if (time != event.end() && time->is_string()) quote.updated_ms = parse_iso8601_ms(time->get<std::string>());
        if (type == "q") {
            quote.bid = json_first_number(event, {"bp"});
            quote.ask = json_first_number(event, {"ap"});
            quote.bid_size = json_first_number(event, {"bs"});
            quote.ask_size = json_first_number(event, {"as"});
        } else {
            quote.last = json_first_number(event, {"p"});
            quote.last_size = json_first_number(event, {"s"});
        }
        merge_quote(std::move(quote));
    }
}

}  // namespace kestrune
