#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

// What the user asks for on one Monitor ticker.
enum class ManualOrderKind : std::int32_t {
    limit_buy = 0,
    limit_sell = 1,
    stop_loss = 2,
    cancel = 3,
    hand_to_bot = 4,
};

// "limit_buy" ... "hand_to_bot", or "unknown" for any other number.
std::string manual_kind_text(std::int32_t kind);

// One request on its way from the interface to the desk worker.
struct ManualOrderRequest {
    std::int64_t id = 0;  // given at enqueue, first 1
    std::string symbol;   // normalised before it is queued
    std::int32_t kind = 0;
    std::int32_t qty = 0;  // as entered
    double price = 0;      // as entered; the checks round it each time
    std::string book = "swing";  // "swing" or "day"; read by a limit buy
};

// The desk as the checks see it for one ticker at one moment.
struct ManualOrderContext {
    bool connected = false;
    bool orders_armed = false;
    bool market_open = false;
    std::string desk_lock;  // empty when orders may go out
    bool pdt_protection = false;
    std::int32_t day_trades_used = 0;
    std::int32_t day_trade_limit = 3;
    std::int64_t now_ms = 0;
    double bid = 0;
    double ask = 0;
    double last = 0;
    // The snapshot's buying power, or settled cash in a cash account.
    double buying_power = 0;
    // Buying power is settled cash: a cash account has no other money, so
    // 0 means none rather than "not read".
    bool cash_account = false;
};

// The verdict of the checks: a refusal sentence, or the order's side,
// shares and price with an optional advisory note.
struct ManualOrderCheck {
    bool ok = false;
    std::string message;
    std::string note;
    std::int32_t qty = 0;
    double price = 0;
    std::string side;
};

// One line of the manual-order list the interface shows.
struct ManualOrderResult {
    std::int64_t id = 0;
    std::int64_t ts_ms = 0;
    std::string symbol;
    std::string kind;
    std::string side;
    std::string book;
    std::string status;  // "queued", "working", "filled", "rejected", "done" or "canceled"
    std::string message;
    std::int32_t qty = 0;
    double price = 0;
    bool live = false;
};

}  // namespace kestrune
