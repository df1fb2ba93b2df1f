#pragma once

// One piece of the stream readers' kernel (stream_readers_kernel_internal.h): the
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
// counts with its last value. Texts point into the message or the parser's
// buffer, and stay valid until the next message is read.
struct EventFields {
    // Leaves the numbers unwritten (see `usable`).
    EventFields() {}

    TextMember error;
    TextMember type;
    TextMember symbol;
    // A number is set only where its bit in `usable` is: the numbers are
    // left unwritten, as clearing them all costs more than reading an event.
    std::uint32_t usable = 0;
    std::array<double, static_cast<std::size_t>(Number::count)> numbers;

    std::optional<double> number(Number key) const {
        if ((usable & bit(key)) == 0) return std::nullopt;
        return numbers[static_cast<std::size_t>(key)];
    }
    void set_number(Number key, std::optional<double> value) {
        if (!value) {
            usable &= ~bit(key);
            return;
        }
        numbers[static_cast<std::size_t>(key)] = *value;
        usable |= bit(key);
    }

private:
    static std::uint32_t bit(Number key) { return std::uint32_t{1} << static_cast<unsigned>(key); }
};
static_assert(static_cast<unsigned>(Number::count) <= 32);

enum class Slot : unsigned char { none, error, type, symbol, number };

struct KeySlot {
    Slot slot = Slot::none;
    Number number = Number::count;

    bool operator==(const KeySlot&) const = default;
};

// Up to the first 8 bytes of a name, as a little-endian word holds them.
constexpr std::uint64_t name_word(std::string_view name) {
    std::uint64_t word = 0;
    for (std::size_t at = 0; at < name.size() && at < 8; ++at) {
        word |= std::uint64_t{static_cast<unsigned char>(name[at])} << (8 * at);
    }
    return word;
}

struct KnownKey {
    std::string_view name;
    KeySlot slot;
};

constexpr KeySlot number_slot(Number number) { return {Slot::number, number}; }

constexpr std::array kKnownKeys{
    KnownKey{"bid", number_slot(Number::bid)},
    KnownKey{"ask", number_slot(Number::ask)},
    KnownKey{"last", number_slot(Number::last)},
    KnownKey{"price", number_slot(Number::price)},
    KnownKey{"bidsz", number_slot(Number::bidsz)},
    KnownKey{"bidsize", number_slot(Number::bidsize)},
    KnownKey{"bid_size", number_slot(Number::bid_size)},
    KnownKey{"asksz", number_slot(Number::asksz)},
    KnownKey{"asksize", number_slot(Number::asksize)},
    KnownKey{"ask_size", number_slot(Number::ask_size)},
    KnownKey{"cvol", number_slot(Number::cvol)},
    KnownKey{"volume", number_slot(Number::volume)},
    KnownKey{"size", number_slot(Number::size)},
    KnownKey{"last_size", number_slot(Number::last_size)},
    KnownKey{"prevClose", number_slot(Number::prevClose)},
    KnownKey{"prevclose", number_slot(Number::prevclose)},
    KnownKey{"close", number_slot(Number::close)},
    KnownKey{"date", number_slot(Number::date)},
    KnownKey{"error", {Slot::error}},
    KnownKey{"type", {Slot::type}},
    KnownKey{"symbol", {Slot::symbol}},
};

// The known keys by a hash of their first 8 bytes: one multiply finds the
// only name a key can be. The factor was picked to give every name a place
// of its own; building the table fails to compile if a name added later
// shares one.
class KeyTable {
public:
    static constexpr std::uint64_t kFactor = 0xb774eb5248db40afULL;
    static constexpr std::size_t kPlaceBits = 6;
    static constexpr std::size_t kMaxSize = 9;

    static constexpr std::size_t place(std::uint64_t word) { return (word * kFactor) >> (64 - kPlaceBits); }

    constexpr KeyTable() {
        for (const KnownKey& key : kKnownKeys) {
            if (key.name.empty() || key.name.size() > kMaxSize) throw "a known key has 1 to 9 bytes";
            Entry& entry = entries_[place(name_word(key.name))];
            if (entry.size != 0) throw "two known keys share a place: pick another factor";
            entry = {name_word(key.name), static_cast<unsigned char>(key.name.size()),
                     key.name.size() > 8 ? key.name[8] : '\0', key.slot};
        }
    }

    // The key is read 8 bytes at a time, past its end into the room after the
    // message or the parser's buffer; the bytes past its size are masked off.
    KeySlot find(std::string_view key) const {
        if (key.size() - 1 >= kMaxSize) return {};  // empty, or longer than any
        std::uint64_t word = 0;
        std::memcpy(&word, key.data(), 8);
        word &= ~std::uint64_t{0} >> (8 * (8 - std::min<std::size_t>(key.size(), 8)));
        const Entry& entry = entries_[place(word)];
        if (entry.word != word || entry.size != key.size()) return {};
        if (key.size() > 8 && key[8] != entry.ninth) return {};
        return entry.slot;
    }

private:
    struct Entry {
        std::uint64_t word = 0;
        unsigned char size = 0;  // 0: no key here
        char ninth = '\0';
        KeySlot slot;
    };
    std::array<Entry, std::size_t{1} << kPlaceBits> entries_{};
};

inline constexpr KeyTable kKeyTable;

// The slot of a member's key.
inline KeySlot key_slot(std::string_view key) { return kKeyTable.find(key); }

// Reads a text member's value; a text, nearly always, straight into it.
error_code read_text_member(ondemand::value& value, TextMember& out, ValueWalker& walker) {
    if (starts_string(value)) {
        out.state = TextMember::State::text;
        return read_string(value, out.text, walker.escapes());
    }
    Field field;
    if (const error_code error = read_field(value, field, walker)) return error;
    out = {field.kind == Field::Kind::null ? TextMember::State::null : TextMember::State::other, {}};
    return simdjson::SUCCESS;
}

error_code read_event_fields(ondemand::object object, EventFields& fields, ValueWalker& walker) {
    // Tested by how often each comes: numbers, then members of no use.
    const auto read_member = [&](KeySlot slot, ondemand::value& value) -> error_code {
        if (slot.slot == Slot::number) {
            std::optional<double> number;
            if (const error_code error = read_usable_number(value, number, walker)) return error;
            fields.set_number(slot.number, number);
            return simdjson::SUCCESS;
        }
        if (slot.slot == Slot::none) return walker.check(value);
        TextMember& text = slot.slot == Slot::type     ? fields.type
                           : slot.slot == Slot::symbol ? fields.symbol
                                                       : fields.error;
        return read_text_member(value, text, walker);
    };
    return for_each_known_member(object, walker.escapes(), key_slot, read_member);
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
    // No trade in the event: the mid stands in, which a crossed book does not
    // have (one of its sides is wrong, and nothing tells which).
    if (last > 0) {
        quote.last = last;
    } else if (quote.last <= 0 && quote.bid > 0 && quote.ask > 0 && !quote_crossed(quote)) {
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

// Empties the error, keeping its room.
void clear(TradierLineError& error) {
    error.fault = TradierLineFault::none;
    error.text.clear();
}

// Sets the error and returns false, the read's answer.
bool refuse(TradierLineError& error, TradierLineFault fault, std::string_view text) {
    error.fault = fault;
    error.text = text;
    return false;
}

bool read_event(const EventFields& event, Quote& quote, TradierLineError& error, std::int64_t now_ms) {
    if (event.error.state != TextMember::State::missing) {
        // Only a text is shown: an error of any other shape may be nested
        // without bound.
        return refuse(error, TradierLineFault::error_event,
                      event.error.state == TextMember::State::text ? event.error.text : "stream error event");
    }
    if (event.type.state == TextMember::State::other || event.symbol.state == TextMember::State::other) {
        return refuse(error, TradierLineFault::not_text, "event type or symbol is not a text");
    }
    const std::string_view type = event.type.present() ? event.type.text : std::string_view();
    if (event.symbol.present()) {
        const std::string_view symbol = trim_blanks(event.symbol.text);
        if (!symbol.empty()) quote.symbol = symbol;
    }
    if (quote.symbol.empty()) return refuse(error, TradierLineFault::no_symbol, "no symbol");
    quote.source = type;
    if (is_text(type, "quote")) {
        read_quote_event(event, quote);
    } else if (is_text(type, "trade") || is_text(type, "tradex") || is_text(type, "timesale")) {
        read_trade_event(event, quote);
    } else if (is_text(type, "summary")) {
        read_summary_event(event, quote);
    } else if (type.empty()) {
        return refuse(error, TradierLineFault::no_type, "no type");
    }
    quote.updated_ms = event_time_ms(event, now_ms);
    return true;
}

// What parse_tradier_stream_line (tradier_stream_events.h) gives.
bool read_line(StreamText line, Quote& quote, TradierLineError& error, std::int64_t now_ms) {
    std::string_view& text = line.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    if (text.empty()) return refuse(error, TradierLineFault::blank, "empty");
    // The events are gathered as the line is read and reach the quote only
    // once the whole line has turned out to be JSON.
    thread_local std::vector<EventFields> events;
    MessageReader& reader = thread_reader();
    const error_code read = reader.read(line, [&](Top top, ondemand::document& document, ValueWalker& walker) {
        events.clear();
        return for_each_object(top, document, walker, [&](ondemand::object object) -> error_code {
            return read_event_fields(object, events.emplace_back(), walker);
        });
    });
    if (read != simdjson::SUCCESS) return refuse(error, TradierLineFault::not_json, "stream line is not JSON");
    const Top top = reader.top();
    if (top == Top::scalar) return refuse(error, TradierLineFault::not_object, "not an object");
    if (top == Top::array) clear(error);
    bool updated = false;
    for (const EventFields& event : events) {
        if (read_event(event, quote, error, now_ms)) updated = true;
    }
    // Of an array's events, one that updated the quote clears the others'
    // errors.
    if (top == Top::array && updated) clear(error);
    return updated;
}

}  // namespace tradier_line

}  // namespace kestrune::stream_json::KESTRUNE_STREAM_TARGET
