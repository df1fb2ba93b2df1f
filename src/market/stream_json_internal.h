#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "market/stream_text.h"

// The pull reader under the stream message readers. A message is read in one
// pass straight from its text, yet as strictly as a full parse: a member the
// reader has no use for is still walked to its end, so that a bad number,
// string or bracket anywhere makes the whole message unreadable, at any depth.
namespace kestrune::stream_json {

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;

// A member's value as the lenient field readers see it.
struct Field {
    enum class Kind : unsigned char { missing, null, string, signed_integer, unsigned_integer, floating, other };
    Kind kind = Kind::missing;
    std::string_view text;  // a string's unescaped text, in the parser's buffer
    double number = 0;      // any number, as a double
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
};

// A finite number, or a string that starts with a decimal number; else none.
std::optional<double> usable_number(const Field& field);

// A string unchanged, an integer in decimal, any other number with six
// decimals; anything else "".
std::string field_text(const Field& field);

// Walks values to their ends without recursion, however deep they nest.
class ValueWalker {
public:
    // Reads the whole value and everything inside it.
    error_code check(ondemand::value value);

private:
    struct Frame {
        ondemand::array_iterator element;
        ondemand::object_iterator member;
        bool in_array = false;
        bool visited = false;  // the iterator's current child was read
    };
    error_code enter(ondemand::value value);

    std::vector<Frame> frames_;
};

// Reads a member's value into `out`; a container is walked and kept as
// Kind::other.
error_code read_field(ondemand::value value, Field& out, ValueWalker& walker);

// Calls on_member(key, value) with every member of the object in order; the
// callback reads or walks the value and returns its error code.
template <typename OnMember>
error_code for_each_member(ondemand::object object, OnMember&& on_member) {
    for (auto member : object) {
        ondemand::field field;
        if (const error_code error = std::move(member).get(field)) return error;
        std::string_view key;
        if (const error_code error = field.unescaped_key().get(key)) return error;
        if (const error_code error = on_member(key, field.value())) return error;
    }
    return simdjson::SUCCESS;
}

// What a message's text holds at its top.
enum class Top { object, array, scalar };

// The parser and buffers of one thread.
class MessageReader {
public:
    // Parses `text` and calls read(top, document, walker): the callback reads
    // the top value (for Top::scalar, nothing) and returns its error code. The
    // result is SUCCESS only when the whole text is one sound JSON value.
    // Strings the callback sees stay valid until the next message is read.
    template <typename Read>
    error_code read(StreamText text, Read&& read) {
        ondemand::document document;
        if (const error_code error = open(text, document)) return error;
        ondemand::json_type type;
        if (const error_code error = document.type().get(type)) return error;
        if (type != ondemand::json_type::object && type != ondemand::json_type::array) {
            return check_scalar_document(document, type);
        }
        const Top top = type == ondemand::json_type::object ? Top::object : Top::array;
        if (const error_code error = read(top, document, walker_)) return error;
        return at_end(document);
    }

private:
    error_code open(StreamText text, ondemand::document& document);
    error_code check_scalar_document(ondemand::document& document, ondemand::json_type type);
    static error_code at_end(ondemand::document& document);

    ondemand::parser parser_;
    ValueWalker walker_;
    std::string padded_;         // a text copied because it had no room after it
    std::string_view unpadded_;  // the text as given, without a byte-order mark
};

// This thread's reader; each stream thread reads with its own.
MessageReader& thread_reader();

}  // namespace kestrune::stream_json
