#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "market/market_records.h"
#include "market/stream_text.h"

// The pieces of the Alpaca market-data stream that need no connection: the
// messages the desk sends, the reading of the auth reply, and the reading of
// received event messages. None of them throws.
namespace kestrune {

// One received message read: quote ("q") and trade ("t") events as quote
// updates in message order, and the "msg" of every error event.
struct AlpacaStreamMessage {
    std::vector<Quote> updates;
    std::vector<std::string> errors;
};

// Reads one received message, an array of events or a single event object.
// Text that is not JSON, and events of other kinds (the control messages
// among them), give nothing. An event without a usable "t" is stamped
// `now_ms`.
AlpacaStreamMessage parse_alpaca_stream_message(StreamText text, std::int64_t now_ms);

// The same into `read`, replacing what it held; its lists keep their room,
// so a stream thread reading into one record allocates nothing per message.
void read_alpaca_stream_message(StreamText text, std::int64_t now_ms, AlpacaStreamMessage& read);

// What one message read while authenticating says.
enum class AlpacaAuthReply { authenticated, refused, undecided };
AlpacaAuthReply read_alpaca_auth_reply(std::string_view text);

// The compact auth message.
std::string alpaca_auth_message(const std::string& key_id, const std::string& secret);

// The compact subscribe or unsubscribe message for quotes and trades.
std::string alpaca_subscription_message(std::string_view action, const std::vector<std::string>& symbols);

}  // namespace kestrune
