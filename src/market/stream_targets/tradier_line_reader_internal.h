#pragma once

// Part of the stream readers' kernel (stream_readers_kernel_internal.h): the
// Tradier stream line reader, compiled once per target.
namespace kestrune::stream_json::KESTRUNE_STREAM_TARGET {

namespace tradier_line {

// The members an event is read from that hold numbers.
enum class Number : unsigned char {
    bid, ask, last, price, bidsz, bidsize, bid_size, asksz, asksize, ask_size,
    cvol, volume, size, last_size, prevClose, prevclose, close, date, count
};

// A member that must be a text when it is there: missing, null, a text, or
// something else.
struct TextMember {
    enum class State : unsigned char { missing, null, text, other };
    State state = State::missing;
    std::string_view text;

    bool present() const { return state == State::text || state == State::other; }
};

// What one event object holds of what the reader uses. A member given twice
// counts with its last value.
struct EventFields {
    TextMember error;
    TextMember type;
    TextMember symbol;
    std::array<std::optional<double>, static_cast<std::size_t>(Number::count)> numbers;

    std::optional<double> number(Number key) const { return numbers[static_cast<std::size_t>(key)]; }
};

enum class Slot : unsigned char { none, error, type, symbol, number };

struct KeySlot {
    Slot slot = Slot::none;
    Number number = Number::count;
};

KeySlot key_slot(std::string_view key) {
    const auto num = [](Number n) { return KeySlot{Slot::number, n}; };
    switch (key.size()) {
        case 3:
            if (key == "bid") return num(Number::bid);
            if (key == "ask") return num(Number::ask);
            break;
        case 4:
            if (key == "type") return {Slot::type};
            if (key == "last") return num(Number::last);
            if (key == "size") return num(Number::size);
            if (key == "date") return num(Number::date);
            if (key == "cvol") return num(Number::cvol);
            break;
        case 5:
            if (key == "price") return num(Number::price);
            if (key == "bidsz") return num(Number::bidsz);
            if (key == "asksz") return num(Number::asksz);
            if (key == "error") return {Slot::error};
            if (key == "close") return num(Number::close);
            break;
        case 6:
            if (key == "symbol") return {Slot::symbol};
            if (key == "volume") return num(Number::volume);
            break;
        case 7:
            if (key == "bidsize") return num(Number::bidsize);
            if (key == "asksize") return num(Number::asksize);
            break;
        case 8:
            if (key == "bid_size") return num(Number::bid_size);
            if (key == "ask_size") return num(Number::ask_size);
            break;
        case 9:
            if (key == "prevClose") return num(Number::prevClose);
            if (key == "last_size") return num(Number::last_size);
            if (key == "prevclose") return num(Number::prevclose);
            break;
        default: break;
    }
    return {};
}

TextMember text_member(const Field& field) {
    switch (field.kind) {
        case Field::Kind::string: return {TextMember::State::text, field.text};
        case Field::Kind::null: return {TextMember::State::null, {}};
        default: return {TextMember::State::other, {}};
    }
}

error_code read_event_fields(ondemand::object object, EventFields& fields, ValueWalker& walker) {
    return for_each_member(object, [&](std::string_view key, ondemand::value& value) -> error_code {
        const KeySlot slot = key_slot(key);
        if (slot.slot == Slot::none) return walker.check(value);
        if (slot.slot == Slot::number) {
            return read_usable_number(value, fields.numbers[static_cast<std::size_t>(slot.number)], walker);
        }
        Field field;
        if (const error_code error = read_field(value, field, walker)) return error;
        switch (slot.slot) {
            case Slot::error: fields.error = text_member(field); break;
            case Slot::type: fields.type = text_member(field); break;
            default: fields.symbol = text_member(field); break;
        }
        return simdjson::SUCCESS;
    });
}

// The first of the members with a usable number, else 0.
double first_number(const EventFields& event, std::initializer_list<Number> keys) {
    for (Number key : keys) {
        if (const std::optional<double> value = event.number(key)) return *value;
    }
    return 0;
}

void read_quote_event(const EventFields& event, Quote& quote) {
    double bid = first_number(event, {Number::bid});
    double ask = first_number(event, {Number::ask});
    double last = first_number(event, {Number::last});
    if (bid > 0) quote.bid = bid;
    if (ask > 0) quote.ask = ask;
    if (last > 0) {
        quote.last = last;
    } else if (quote.last <= 0 && quote.bid > 0 && quote.ask > 0) {
        quote.last = (quote.bid + quote.ask) * 0.5;
    }
    quote.bid_size = first_number(event, {Number::bidsz, Number::bidsize, Number::bid_size});
    quote.ask_size = first_number(event, {Number::asksz, Number::asksize, Number::ask_size});
}

void read_trade_event(const EventFields& event, Quote& quote) {
    double last = first_number(event, {Number::last, Number::price});
    double bid = first_number(event, {Number::bid});
    double ask = first_number(event, {Number::ask});
    double volume = first_number(event, {Number::cvol, Number::volume});
    if (last > 0) quote.last = last;
    if (bid > 0) quote.bid = bid;
    if (ask > 0) quote.ask = ask;
    if (volume > 0) quote.volume = volume;
    quote.last_size = first_number(event, {Number::size, Number::last_size});
}

void read_summary_event(const EventFields& event, Quote& quote) {
    double previous_close = first_number(event, {Number::prevClose, Number::prevclose, Number::close});
    if (quote.last <= 0 && previous_close > 0) quote.last = previous_close;
}

// The event's own time from its "date": epoch seconds or milliseconds, as a
// number or as text; else now. A value outside those ranges is refused, so
// nothing is ever wrapped into a negative time.
std::int64_t event_time_ms(const EventFields& event, std::int64_t now_ms) {
    const std::optional<double> value = event.number(Number::date);
    if (!value) return now_ms;
    if (*value > 1e12 && *value < 1e15) return static_cast<std::int64_t>(*value);
    if (*value > 1e9 && *value <= 1e12) return static_cast<std::int64_t>(*value * 1000);
    return now_ms;
}

bool read_event(const EventFields& event, Quote& quote, std::string& error, std::int64_t now_ms) {
    if (event.error.state != TextMember::State::missing) {
        // Only a text is shown: an error of any other shape may be nested
        // without bound.
        error = event.error.state == TextMember::State::text ? std::string(event.error.text)
                                                              : std::string("stream error event");
        return false;
    }
    if (event.type.state == TextMember::State::other || event.symbol.state == TextMember::State::other) {
        error = "event type or symbol is not a text";
        return false;
    }
    const std::string_view type = event.type.present() ? event.type.text : std::string_view();
    if (event.symbol.present()) {
        const std::string_view symbol = trim_blanks(event.symbol.text);
        if (!symbol.empty()) quote.symbol = symbol;
    }
    if (quote.symbol.empty()) {
        error = "no symbol";
        return false;
    }
    quote.source = type;
    if (type == "quote") {
        read_quote_event(event, quote);
    } else if (type == "trade" || type == "tradex" || type == "timesale") {
        read_trade_event(event, quote);
    } else if (type == "summary") {
        read_summary_event(event, quote);
    } else if (type.empty()) {
        error = "no type";
        return false;
    }
    quote.updated_ms = event_time_ms(event, now_ms);
    return true;
}

// What parse_tradier_stream_line (tradier_stream_events.h) gives.
bool read_line(StreamText line, Quote& quote, std::string& error, std::int64_t now_ms) {
    std::string_view& text = line.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    if (text.empty()) {
        error = "empty";
        return false;
    }
    // Events are read into copies as the line is read; they reach the caller
    // only once the whole line has turned out to be JSON.
    Quote working = quote;
    std::string working_error = error;
    bool updated = false;
    Top top = Top::scalar;
    const error_code read = thread_reader().read(
        line, [&](Top found, ondemand::document& document, ValueWalker& walker) {
            top = found;
            if (found == Top::array) working_error.clear();
            return for_each_object(found, document, walker, [&](ondemand::object object) -> error_code {
                EventFields event;
                if (const error_code error = read_event_fields(object, event, walker)) return error;
                if (read_event(event, working, working_error, now_ms)) updated = true;
                return simdjson::SUCCESS;
            });
        });
    if (read != simdjson::SUCCESS) {
        error = "stream line is not JSON";
        return false;
    }
    if (top == Top::scalar) {
        error = "not an object";
        return false;
    }
    // Of an array's events, one that updated the quote clears the others'
    // errors.
    if (top == Top::array && updated) working_error.clear();
    quote = std::move(working);
    error = std::move(working_error);
    return updated;
}

}  // namespace tradier_line

}  // namespace kestrune::stream_json::KESTRUNE_STREAM_TARGET
