/*
 * Keeps a quote websocket running on a worker thread and hands its messages to the source. run()
 * repeats cycle() while the worker runs; one cycle seeds quotes, reads the login, connects,
 * authenticates, subscribes and then receives until the socket fails or a stop comes. A failed
 * step ends the cycle, and the next one starts over with the keys and symbols of that moment.
 * mutex_ guards the symbol list and the status text, and symbols_changed_ tells the receive loop
 * to subscribe again.
 */
#include "market/alpaca/alpaca_stream.h"

#include <utility>

#include "foundation/log.h"
#include "market/alpaca/alpaca_stream_events.h"

namespace kestrune {
namespace {

constexpr const char* kChannel = "ALPACA";
// Timeouts and undecided replies use up these reads too, so a silent server cannot hold the login
// forever.
constexpr int kAuthReads = 4;
constexpr std::int64_t kKeyWaitMs = 2'000;
constexpr std::int64_t kRetryMs = 3'000;
constexpr std::int64_t kReconnectMs = 2'000;

}  // namespace

AlpacaStream::AlpacaStream(AlpacaStreamSource& source, std::string stream_host, Clock& interval_clock,
                           std::chrono::milliseconds receive_timeout)
    : source_(source),
      stream_host_(std::move(stream_host)),
      worker_(interval_clock, receive_timeout) {}

// The symbols are stored before the worker starts, so its first cycle already seeds and subscribes
// with them.
bool AlpacaStream::start(std::vector<std::string> symbols) {
    set_symbols(std::move(symbols));
    return worker_.start([this] { run(); });
}

void AlpacaStream::stop() {
    worker_.stop([this] { reset_status(); });
}

void AlpacaStream::set_symbols(std::vector<std::string> symbols) {
    {
        std::scoped_lock lock(mutex_);
        symbols_ = std::move(symbols);
    }
    // Raised only after the new list is in place. The other way round, subscribe() could clear the
    // flag, copy the old list and miss the change.
    symbols_changed_ = true;
}

std::vector<std::string> AlpacaStream::symbols() const {
    std::scoped_lock lock(mutex_);
    return symbols_;
}

std::string AlpacaStream::status() const {
    std::scoped_lock lock(mutex_);
    return status_;
}

void AlpacaStream::set_status(std::string status) {
    std::scoped_lock lock(mutex_);
    status_ = std::move(status);
}

void AlpacaStream::reset_status() { set_status(source_.feed_label() + " stream idle"); }

void AlpacaStream::run() {
    const std::string label = source_.feed_label();
    log_info(kChannel, "Quote stream starting (" + label + ").");
    set_status(label + " stream connecting");
    while (worker_.running()) cycle();
    reset_status();
}

void AlpacaStream::cycle() {
    const std::vector<std::string> seeds = symbols();
    if (!seeds.empty()) {
        const Status seeded = source_.seed_quotes(seeds, worker_.cancellation());
        // Seeding is optional: a failure is logged and the stream connects all the same.
        if (!seeded.ok()) log_info(kChannel, "Seed quotes: " + seeded.message());
    }
    if (!worker_.running()) return;

    // Read anew in each cycle, so changed keys or a changed feed take effect at the next
    // connection.
    const AlpacaStreamLogin login = source_.stream_login();
    const std::string label = source_.feed_label();
    if (login.key_id.empty() || login.secret.empty()) {
        set_status(label + " stream waiting for key and secret");
        worker_.pause(kKeyWaitMs);
        return;
    }

    const std::shared_ptr<WebSocketClient> socket = worker_.replace_socket();
    if (!socket) return;
    const Status connected = socket->connect(stream_host_ + "/v2/" + login.feed);
    if (!worker_.running()) {
        // The stop came while connecting and may have missed this socket.
        socket->close();
        return;
    }
    if (!connected.ok()) {
        set_status(label + " stream handshake failed");
        log_error(kChannel, connected.message());
        worker_.pause(kRetryMs);
        return;
    }
    const Result<std::string> greeting = socket->receive();
    // A greeting that times out is not fatal. The login is sent anyway, and a late greeting is
    // then picked up by authenticate().
    if (!greeting.ok() && greeting.code() != ErrorCode::timeout) {
        set_status(label + " stream handshake failed");
        worker_.pause(kRetryMs);
        return;
    }
    const Status auth_sent = socket->send(alpaca_auth_message(login.key_id, login.secret));
    if (!auth_sent.ok()) {
        log_error(kChannel, "Stream auth: " + auth_sent.message());
        worker_.pause(kRetryMs);
        return;
    }
    if (!authenticate(*socket)) {
        set_status(label + " stream auth failed");
        socket->close();
        worker_.pause(kRetryMs);
        return;
    }
    // A new connection starts without subscriptions. Keeping the previous list would make
    // subscribe() send an unsubscribe for symbols this socket never had.
    subscribed_.clear();
    if (!subscribe(*socket)) {
        socket->close();
        worker_.pause(kRetryMs);
        return;
    }
    log_info(kChannel, "Stream connected (" + label + ").");
    // Returns when the socket fails, a new subscription cannot be sent or the worker stops; only
    // while still running does the code below pause and reconnect.
    receive(*socket);

    socket->close();
    if (worker_.running()) {
        set_status(label + " stream reconnecting");
        worker_.pause(kReconnectMs);
    }
}

// Returns false for a refusal, a socket error, a stop, or when the reads run out without a
// decision.
bool AlpacaStream::authenticate(WebSocketClient& socket) {
    for (int read = 0; read < kAuthReads && worker_.running(); ++read) {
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

bool AlpacaStream::subscribe(WebSocketClient& socket) {
    // Cleared before copying, so a change made while this runs is picked up
    // by the next pass of the receive loop.
    symbols_changed_ = false;
    const std::vector<std::string> wanted = symbols();
    // The whole old list is dropped and the whole new one added, with no difference worked out:
    // going from AAPL, MSFT to MSFT, SPY unsubscribes the first two and subscribes the last two.
    if (!subscribed_.empty()) {
        const Status dropped = socket.send(alpaca_subscription_message("unsubscribe", subscribed_));
        if (!dropped.ok()) {
            log_error(kChannel, "Stream unsubscribe: " + dropped.message());
            return false;
        }
    }
    // Recorded before the send. If that fails, the connection is given up and the next cycle
    // clears the list.
    subscribed_ = wanted;
    const Status sent = socket.send(alpaca_subscription_message("subscribe", wanted));
    if (!sent.ok()) {
        log_error(kChannel, "Stream subscribe: " + sent.message());
        return false;
    }
    set_status(source_.feed_label() + " stream live (" + std::to_string(wanted.size()) + " symbols)");
    return true;
}

void AlpacaStream::receive(WebSocketClient& socket) {
    while (worker_.running()) {
        // Checked before each read, so a change of symbols waits until the current receive()
        // returns with a message or a timeout.
        if (symbols_changed_ && !subscribe(socket)) return;
        const Result<std::string> message = socket.receive();
        if (message.ok()) {
            source_.on_stream_message(message.value());
            continue;
        }
        if (message.code() == ErrorCode::timeout) continue;
        // Errors that follow a stop are not logged, since the connection is meant to end then.
        if (worker_.running()) log_info(kChannel, "Stream socket: " + message.error());
        return;
    }
}

}  // namespace kestrune
