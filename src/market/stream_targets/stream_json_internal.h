#pragma once

// One piece of the stream readers' kernel (stream_readers_kernel_internal.h): its
// headers come from kernel_includes_internal.h.

// The pull reader under the stream message readers. A message is read in one
// pass straight from its text, yet as strictly as a full parse: a member the
// reader has no use for is still walked to its end, so that a bad number,
// string or bracket anywhere makes the whole message unreadable, at any depth.
namespace kestrune::stream_json::KESTRUNE_STREAM_TARGET {

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;

inline bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The kind of a value by its first byte, as the parser tells it, for the
// two kinds nearly every value is: two compares rather than the parser's
// jump over every kind.
inline bool starts_string(ondemand::value& value) { return value.raw_json_token().data()[0] == '"'; }
inline bool starts_number(ondemand::value& value) {
    const char first = value.raw_json_token().data()[0];
    return first == '-' || (first >= '0' && first <= '9');
}

// Whether `text` is `name`. The library's own comparison, compiled outside
// the target region, is not inlined here, and calls out twice for a compare
// of a few bytes.
template <std::size_t N>
inline bool is_text(std::string_view text, const char (&name)[N]) {
    return text.size() == N - 1 && std::memcmp(text.data(), name, N - 1) == 0;
}

// A member's value as the lenient field readers see it.
struct Field {
    enum class Kind : unsigned char { missing, null, string, signed_integer, unsigned_integer, floating, other };
    Kind kind = Kind::missing;
    std::string_view text;  // a string's text, in the message or the parser's buffer
    double number = 0;      // a floating number's value
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
};

// A string unchanged, an integer in decimal, any other number with six
// decimals; anything else "".
std::string field_text(const Field& field);

// Whether the `size` bytes at `text` hold a backslash. A short text (keys,
// symbols, times) is read a word at a time, past its end into the room every
// message read has after it (at least simdjson's padding); a long one is
// searched.
inline bool has_backslash(const char* text, std::size_t size) {
    if (size > 32 || std::endian::native != std::endian::little) return std::memchr(text, '\\', size) != nullptr;
    // A byte of the word that equals '\\' sets its top bit in `hits`; bits
    // above a true hit may be set too, but never one below it.
    const auto hits = [](std::uint64_t word) {
        word ^= 0x5C5C5C5C5C5C5C5CULL;
        return (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
    };
    const auto first_bytes = [](std::size_t count) {
        return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
    };
    std::uint64_t found = 0;
    for (std::size_t at = 0; at < size; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text + at, 8);
        found |= hits(word) & first_bytes(size - at);
    }
    return found != 0;
}

// Whether the text being read may hold an escape. A message without a
// backslash anywhere, nearly every one, has none in any string or key, which
// are then neither searched for one nor unescaped.
enum class Escapes : bool { none, possible };

// Whether `text` holds an escape, in one search of the whole.
inline Escapes escapes_in(std::string_view text) {
    return text.find('\\') == std::string_view::npos ? Escapes::none : Escapes::possible;
}

// Whether a key or string's text as it stands in the message holds a
// backslash, when the message may hold one.
inline bool has_backslash(std::string_view text, Escapes escapes) {
    return escapes == Escapes::possible && has_backslash(text.data(), text.size());
}

// The size of a string token's text as it stands in the message, when it
// holds no escape (the parser has already refused unescaped control
// characters and bad UTF-8); -1 when there is a backslash to unescape, or
// when the token is no closed string (the parser then gives the error).
// `token` runs from the opening quote to the next structural character.
inline std::ptrdiff_t plain_string_size(std::string_view token, Escapes escapes) {
    std::size_t end = token.size();
    // Compact JSON has no blank after a string.
    if (end < 2 || token[end - 1] != '"') {
        while (end > 1 && is_json_blank(token[end - 1])) --end;
    }
    if (end < 2 || token[end - 1] != '"') return -1;
    const std::string_view text = token.substr(1, end - 2);
    return has_backslash(text, escapes) ? -1 : static_cast<std::ptrdiff_t>(text.size());
}

// A string value, read without a copy when it has no escape. Either way the
// value is consumed: a value left unread is skipped leniently, and would let
// a string followed by a colon pass inside an array.
inline error_code read_string(ondemand::value& value, std::string_view& out, Escapes escapes) {
    const std::string_view token = value.raw_json_token();
    const std::ptrdiff_t size = plain_string_size(token, escapes);
    if (size < 0) return value.get_string().get(out);
    simdjson::ondemand::raw_json_string raw;
    if (const error_code error = value.get_raw_json_string().get(raw)) return error;
    out = std::string_view(token.data() + 1, static_cast<std::size_t>(size));
    return simdjson::SUCCESS;
}

// A string value checked and consumed as read_string does, for a reader that
// has no use for its text.
inline error_code skip_string(ondemand::value& value, Escapes escapes) {
    if (plain_string_size(value.raw_json_token(), escapes) < 0) {
        std::string_view text;
        return value.get_string().get(text);
    }
    simdjson::ondemand::raw_json_string raw;
    return value.get_raw_json_string().get(raw);
}

// A number token the parser refused though it is sound JSON (an exponent
// too long for it, as in 2E-99999999999999999999), read as a full parse
// reads it: `token` runs from the number to the next structural character.
// Anything that is not a JSON number, or whose value is not finite, fails.
error_code read_long_exponent(std::string_view token, double& out);

// A number value as a double.
inline error_code read_json_double(ondemand::value& value, double& out) {
    const error_code error = value.get_double().get(out);
    if (error != simdjson::NUMBER_ERROR) return error;
    return read_long_exponent(value.raw_json_token(), out);
}

// A number value as a double. An integer zero is +0, as a full parse reads
// "-0".
inline error_code read_double(ondemand::value& value, double& out) {
    if (const error_code error = read_json_double(value, out)) return error;
    if (out == 0 && std::signbit(out)) {
        const std::string_view token = value.raw_json_token();
        if (token.find_first_of(".eE") == std::string_view::npos) out = 0;
    }
    return simdjson::SUCCESS;
}

// Walks values to their ends without recursion, however deep they nest.
class ValueWalker {
public:
    // Reads the whole value and everything inside it. Strings and numbers,
    // nearly all of what a reader passes over, are read here.
    error_code check(ondemand::value& value) {
        if (starts_string(value)) return skip_string(value, escapes_);
        if (starts_number(value)) {
            double number = 0;
            return read_json_double(value, number);
        }
        return check_nested(value);
    }

    // The depth of the container whose values are walked next: a walk that
    // would nest past kJsonParseMaxDepth in all fails, as the full parse
    // refuses such text.
    void set_outer_depth(int depth) { outer_depth_ = depth; }

    // Whether the message being walked may hold an escape; set for each.
    Escapes escapes() const { return escapes_; }
    void set_escapes(Escapes escapes) { escapes_ = escapes; }

private:
    struct Frame {
        ondemand::array_iterator element;
        ondemand::object_iterator member;
        bool in_array = false;
        bool visited = false;  // the iterator's current child was read
    };
    error_code enter(ondemand::value& value);
    // Whether one more open container would nest past the bound.
    bool too_deep() const { return outer_depth_ + static_cast<int>(frames_.size()) >= kJsonParseMaxDepth; }
    // Literals, and containers to the end of their last descendant.
    error_code check_nested(ondemand::value& value);

    std::vector<Frame> frames_;
    int outer_depth_ = 0;
    Escapes escapes_ = Escapes::possible;
};

// Reads a number value into `out`: an integer keeps its exact value.
error_code read_number(ondemand::value& value, Field& out);

// Reads a member's value into `out`; a container is walked and kept as
// Kind::other.
inline error_code read_field(ondemand::value& value, Field& out, ValueWalker& walker) {
    out = Field{};
    ondemand::json_type type;
    if (const error_code error = value.type().get(type)) return error;
    switch (type) {
        case ondemand::json_type::string:
            out.kind = Field::Kind::string;
            return read_string(value, out.text, walker.escapes());
        case ondemand::json_type::number: return read_number(value, out);
        case ondemand::json_type::null: {
            bool is_null = false;
            if (const error_code error = value.is_null().get(is_null)) return error;
            out.kind = Field::Kind::null;
            return is_null ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
        }
        default: out.kind = Field::Kind::other; return walker.check(value);
    }
}

// Reads a member's value as a number when it is a finite number or a string
// that starts with a decimal number; anything else is walked and gives none.
inline error_code read_usable_number(ondemand::value& value, std::optional<double>& out, ValueWalker& walker) {
    out.reset();
    if (starts_number(value)) {
        double number = 0;
        if (const error_code error = read_double(value, number)) return error;
        if (std::isfinite(number)) out = number;
        return simdjson::SUCCESS;
    }
    if (starts_string(value)) {
        std::string_view text;
        if (const error_code error = read_string(value, text, walker.escapes())) return error;
        out = read_leading_double(text);
        return simdjson::SUCCESS;
    }
    return walker.check(value);
}

// The key of a member as it stands in the message, without its quotes.
// Between a key and its value the parser has found only its closing quote,
// blanks and the colon.
inline std::string_view raw_member_key(ondemand::field& field) {
    const char* raw_key = field.key().raw();
    const char* key_end = field.value().raw_json_token().data();
    while (*--key_end != '"') {
    }
    return std::string_view(raw_key, static_cast<std::size_t>(key_end - raw_key));
}

// Calls on_member(key, value) with every member of the object in order; the
// callback reads or walks the value and returns its error code.
template <typename OnMember>
error_code for_each_member(ondemand::object object, OnMember&& on_member) {
    for (auto member : object) {
        // The field and its value are read where they lie: copies of the
        // parser's small iterator records cost more than the reading.
        if (const error_code error = member.error()) return error;
        ondemand::field& field = member.value_unsafe();
        // Keys are nearly always plain: they are only unescaped, into the
        // parser's buffer, when they hold a backslash.
        std::string_view key = raw_member_key(field);
        if (has_backslash(key.data(), key.size())) {
            if (const error_code error = field.unescaped_key().get(key)) return error;
        }
        if (const error_code error = on_member(key, field.value())) return error;
    }
    return simdjson::SUCCESS;
}

// As for_each_member, for a reader that knows its keys: find(key) gives a
// key's slot, a default one for a key the reader has no use for, and
// on_member(slot, value) reads or walks the value. A key found as it stands
// needs no unescaping (the names have no backslash); any other is unescaped,
// which also checks its escapes, and looked up again.
template <typename Find, typename OnMember>
error_code for_each_known_member(ondemand::object object, Escapes escapes, Find&& find, OnMember&& on_member) {
    using SlotOf = decltype(find(std::string_view()));
    for (auto member : object) {
        if (const error_code error = member.error()) return error;
        ondemand::field& field = member.value_unsafe();
        const std::string_view raw_key = raw_member_key(field);
        SlotOf slot = find(raw_key);
        if (slot == SlotOf{} && has_backslash(raw_key, escapes)) {
            std::string_view key;
            if (const error_code error = field.unescaped_key().get(key)) return error;
            slot = find(key);
        }
        if (const error_code error = on_member(slot, field.value())) return error;
    }
    return simdjson::SUCCESS;
}

// What a message's text holds at its top.
enum class Top { object, array, scalar };

// Calls on_object(object) with the top object, or with each object of the
// top array in order, walking the array's other elements; the callback reads
// the object and returns its error code.
template <typename OnObject>
error_code for_each_object(Top top, ondemand::document& document, ValueWalker& walker, OnObject&& on_object) {
    if (top == Top::object) {
        ondemand::object object;
        if (const error_code error = document.get_object().get(object)) return error;
        walker.set_outer_depth(1);
        return on_object(object);
    }
    ondemand::array array;
    if (const error_code error = document.get_array().get(array)) return error;
    for (auto element : array) {
        ondemand::value value;
        if (const error_code error = std::move(element).get(value)) return error;
        ondemand::json_type type;
        if (const error_code error = value.type().get(type)) return error;
        if (type != ondemand::json_type::object) {
            walker.set_outer_depth(1);
            if (const error_code error = walker.check(value)) return error;
            continue;
        }
        ondemand::object object;
        if (const error_code error = value.get_object().get(object)) return error;
        walker.set_outer_depth(2);
        if (const error_code error = on_object(object)) return error;
    }
    return simdjson::SUCCESS;
}

// The parser and buffers of one thread.
class MessageReader {
public:
    // Made and ended out of line, inside the target region: the thread-local
    // holding the reader is set up by code the compiler writes outside it.
    MessageReader();
    ~MessageReader();
    MessageReader(const MessageReader&) = delete;
    MessageReader& operator=(const MessageReader&) = delete;

    // Parses `text` and calls read(top, document, walker): the callback reads
    // the top value (for Top::scalar, nothing) and returns its error code. The
    // result is SUCCESS only when the whole text is one sound JSON value.
    // Strings the callback sees stay valid until the next message is read.
    // A text with a NUL byte is read a second time, and the callback called
    // again: it starts afresh each time.
    template <typename Read>
    error_code read(const StreamText& text, Read&& read) {
        // A full parse ends the text at a NUL byte. The parser refuses every
        // NUL (in a string as an unescaped control character, elsewhere as
        // a token no value starts with), so the text is searched for one only
        // when its read failed, and then read again up to it.
        const error_code error = read_up_to(text, false, read);
        if (error == simdjson::SUCCESS || text.text.find('\0') == std::string_view::npos) return error;
        return read_up_to(text, true, read);
    }

    // What the text last read holds at its top.
    Top top() const { return top_; }

private:
    template <typename Read>
    error_code read_up_to(const StreamText& text, bool cut_at_nul, Read& read) {
        top_ = Top::scalar;
        ondemand::document document;
        if (const error_code error = open(text, cut_at_nul, document)) return error;
        ondemand::json_type type;
        if (const error_code error = document.type().get(type)) return error;
        if (type != ondemand::json_type::object && type != ondemand::json_type::array) {
            return check_scalar_document(document, type);
        }
        top_ = type == ondemand::json_type::object ? Top::object : Top::array;
        walker_.set_escapes(escapes_in(unpadded_));
        if (const error_code error = read(top_, document, walker_)) return error;
        if (const error_code error = at_end(document)) return error;
        return nested_too_deep_past_nul() ? simdjson::DEPTH_ERROR : simdjson::SUCCESS;
    }

    error_code open(const StreamText& text, bool cut_at_nul, ondemand::document& document);
    error_code check_scalar_document(ondemand::document& document, ondemand::json_type type);
    static error_code at_end(ondemand::document& document);
    bool nested_too_deep_past_nul() const;

    ondemand::parser parser_;
    ValueWalker walker_;
    std::string padded_;         // a text copied because it had no room after it
    std::string_view whole_;     // the text as given
    std::string_view unpadded_;  // the text read: no byte-order mark, nothing from a NUL on
    bool cut_at_nul_ = false;
    Top top_ = Top::scalar;
};

// This thread's reader; each stream thread reads with its own.
MessageReader& thread_reader();

}  // namespace kestrune::stream_json::KESTRUNE_STREAM_TARGET
