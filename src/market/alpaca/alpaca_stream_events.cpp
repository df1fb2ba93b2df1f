#include "market/alpaca/alpaca_stream_events.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/json_fields.h"
#include "foundation/time_text.h"
#include "market/stream_json_internal.h"

namespace kestrune {
namespace {

using nlohmann::json;
using stream_json::error_code;
using stream_json::Field;
namespace ondemand = stream_json::ondemand;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// What one event object holds of what the reader uses. A member given twice
// counts with its last value.
struct EventFields {
    Field type;     // "T"
    Field symbol;   // "S"
    Field message;  // "msg"
    std::optional<std::string_view> time;  // "t" when it is a text
    std::optional<double> bid, ask, bid_size, ask_size, price, size;

    // Only a text can name a kind: a number's text is digits.
    bool is(std::string_view kind) const { return type.kind == Field::Kind::string && type.text == kind; }
};

error_code read_event_fields(ondemand::object object, EventFields& fields, stream_json::ValueWalker& walker) {
    return stream_json::for_each_member(object, [&](std::string_view key, ondemand::value value) -> error_code {
        Field* text_slot = nullptr;
        std::optional<double>* number_slot = nullptr;
        bool time_slot = false;
        if (key.size() == 1) {
            switch (key[0]) {
                case 'T': text_slot = &fields.type; break;
                case 'S': text_slot = &fields.symbol; break;
                case 't': time_slot = true; break;
                case 'p': number_slot = &fields.price; break;
                case 's': number_slot = &fields.size; break;
                default: break;
            }
        } else if (key.size() == 2) {
            if (key == "bp") number_slot = &fields.bid;
            if (key == "ap") number_slot = &fields.ask;
            if (key == "bs") number_slot = &fields.bid_size;
            if (key == "as") number_slot = &fields.ask_size;
        } else if (key == "msg") {
            text_slot = &fields.message;
        }
        if (number_slot != nullptr) return stream_json::read_usable_number(value, *number_slot, walker);
        if (text_slot == nullptr && !time_slot) return walker.check(value);
        Field field;
        if (const error_code error = stream_json::read_field(value, field, walker)) return error;
        if (text_slot != nullptr) *text_slot = field;
        if (time_slot) {
            fields.time = field.kind == Field::Kind::string ? std::optional<std::string_view>(field.text) : std::nullopt;
        }
        return simdjson::SUCCESS;
    });
}

Quote read_quote_or_trade(const EventFields& event, bool is_quote, std::int64_t now_ms) {
    Quote quote;
    quote.symbol = stream_json::field_text(event.symbol);
    quote.source = is_quote ? "quote" : "trade";
    quote.updated_ms = event.time ? parse_iso8601_ms(*event.time) : now_ms;
    if (is_quote) {
        quote.bid = event.bid.value_or(0);
        quote.ask = event.ask.value_or(0);
        quote.bid_size = event.bid_size.value_or(0);
        quote.ask_size = event.ask_size.value_or(0);
    } else {
        quote.last = event.price.value_or(0);
        quote.last_size = event.size.value_or(0);
    }
    return quote;
}

}  // namespace

AlpacaStreamMessage parse_alpaca_stream_message(StreamText text, std::int64_t now_ms) {
    AlpacaStreamMessage read;
    const error_code error = stream_json::thread_reader().read(
        text, [&](stream_json::Top top, ondemand::document& document, stream_json::ValueWalker& walker) {
            return stream_json::for_each_object(top, document, walker, [&](ondemand::object object) -> error_code {
                EventFields event;
                if (const error_code error = read_event_fields(object, event, walker)) return error;
                if (event.is("error")) {
                    read.errors.push_back(stream_json::field_text(event.message));
                } else if (event.is("q") || event.is("t")) {
                    read.updates.push_back(read_quote_or_trade(event, event.is("q"), now_ms));
                }
                return simdjson::SUCCESS;
            });
        });
    // A message that turns out not to be JSON further on gives nothing.
    if (error != simdjson::SUCCESS) return {};
    return read;
}

AlpacaAuthReply read_alpaca_auth_reply(std::string_view text) {
    if (contains(text, "authenticated") && !contains(text, "not authenticated")) return AlpacaAuthReply::authenticated;
    if (contains(text, "\"error\"") || contains(text, "auth failed") || contains(text, "not authenticated")) {
        return AlpacaAuthReply::refused;
    }
    return AlpacaAuthReply::undecided;
}

std::string alpaca_auth_message(const std::string& key_id, const std::string& secret) {
    return json_dump(json{{"action", "auth"}, {"key", key_id}, {"secret", secret}});
}

std::string alpaca_subscription_message(std::string_view action, const std::vector<std::string>& symbols) {
    return json_dump(json{{"action", action}, {"quotes", symbols}, {"trades", symbols}});
}

}  // namespace kestrune
