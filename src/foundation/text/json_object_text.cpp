/*
 * Builds JSON text without a tree of values. JsonObjectText appends each value, already encoded,
 * to one buffer and notes its key and byte range; write then puts the ranges out in key order and
 * empties the writer. The sorted order outlives that, so a next object with the same key sequence
 * skips the sort. The append functions do the encoding and also work alone on a caller's string;
 * text with invalid UTF-8 goes through json_dump.
 */
#include "foundation/text/json_object_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"

namespace kestrune {
namespace {

bool utf8_continuation_byte(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length of the strict UTF-8 sequence that starts at a byte of 0x80 or
// above, 0 when there is none there: no overlong forms, no surrogates,
// nothing past U+10FFFF, which is what the JSON writer accepts unreplaced.
std::size_t strict_utf8_sequence_length(const unsigned char* p, std::size_t left) {
    const unsigned char c = *p;
    std::size_t tail = 0;
    // The bounds for the second byte, narrowed below for four lead bytes: after E0 or F0 a lower
    // one would be an overlong form, after ED a higher one a surrogate (ED A0 80 is U+D800), after
    // F4 a higher one would pass U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        tail = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        tail = 2;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        tail = 3;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its later bytes are read.
    if (left <= tail) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i <= tail; ++i) {
        if (!utf8_continuation_byte(p[i])) return 0;
    }
    return tail + 1;
}

// Whether any of eight bytes needs a look of its own: a control character,
// a quote, a backslash or a byte of a multi-byte sequence. Most texts are
// plain ASCII and pass eight bytes at a time.
bool json_word_needs_care(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101'0101'0101'0101ULL;
    constexpr std::uint64_t kHighs = 0x8080'8080'8080'8080ULL;
    // Subtracting n from a byte below n sets its high bit (0x1F - 0x20 gives 0xFF, 0x20 - 0x20
    // gives 0). A borrow can flag the byte above a real hit by mistake, but then the word needs
    // care anyway. The XOR below turns the sought character into 0, the one value below 1.
    const auto any_below = [](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
    return ((word & kHighs) | any_below(word, 0x20) | any_below(word ^ (kOnes * '"'), 1) |
            any_below(word ^ (kOnes * '\\'), 1)) != 0;
}

}  // namespace

// One walk both checks the UTF-8 and finds the bytes to escape.
void append_json_string(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t begin = out.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    const std::size_t size = value.size();
    out += '"';
    // Start of the run not yet copied; runs go out whole, only when an escape or the end is
    // reached.
    std::size_t plain = 0;
    std::size_t i = 0;
    while (i < size) {
        if (size - i >= sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + i, sizeof word);
            if (!json_word_needs_care(word)) {
                i += sizeof word;
                continue;
            }
        }
        const unsigned char c = bytes[i];
        if (c >= 0x80) {
            const std::size_t length = strict_utf8_sequence_length(bytes + i, size - i);
            if (length == 0) {
                // Text with bytes to replace takes the JSON writer's own way.
                out.resize(begin);
                // json_dump writes both quotes itself, so the half-written literal was cut off
                // first and the closing quote below is skipped.
                out += json_dump(nlohmann::json(std::string(value)));
                return;
            }
            i += length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(value, plain, i - plain);
        plain = i + 1;
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(value, plain);
    out += '"';
}

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += '0';
        return;
    }
    std::array<char, 64> buffer{};
    // The function nlohmann's own writer uses, so 1.0 stays "1.0"; it adds no terminating zero,
    // hence the length taken from end.
    const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

void append_json_integer(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters.
    std::array<char, 24> buffer;
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), written.ptr);
}

void append_json_strings(std::string& out, const std::vector<std::string>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, values[i]);
    }
    out += ']';
}

// Stores offsets, not pointers, because values_ may move as it grows; the end is a placeholder
// that the caller sets once the value is written.
void JsonObjectText::start(std::string_view key) { members_.push_back(Member{key, values_.size(), 0}); }

void JsonObjectText::number(std::string_view key, double value) {
    start(key);
    append_json_number(values_, value);
    members_.back().end = values_.size();
}

void JsonObjectText::integer(std::string_view key, std::int64_t value) {
    start(key);
    append_json_integer(values_, value);
    members_.back().end = values_.size();
}

void JsonObjectText::boolean(std::string_view key, bool value) {
    start(key);
    values_ += value ? "true" : "false";
    members_.back().end = values_.size();
}

void JsonObjectText::text(std::string_view key, std::string_view value) {
    start(key);
    append_json_string(values_, value);
    members_.back().end = values_.size();
}

void JsonObjectText::texts(std::string_view key, const std::vector<std::string>& values) {
    start(key);
    append_json_strings(values_, values);
    members_.back().end = values_.size();
}

void JsonObjectText::raw(std::string_view key, std::string_view json) {
    start(key);
    values_ += json;
    members_.back().end = values_.size();
}

std::string JsonObjectText::text() {
    std::string out;
    out.reserve(values_.size() + members_.size() * 24 + 2);
    write(out);
    return out;
}

void JsonObjectText::write(std::string& out) {
    // Must run before the loop, which relies on order_ holding one valid index for each member.
    if (!same_keys_as_order()) remember_order();
    out += '{';
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const Member& member = members_[order_[i]];
        if (i > 0) out += ',';
        out += '"';
        out += member.key;
        out += "\":";
        out.append(values_, member.begin, member.end - member.begin);
    }
    out += '}';
    clear();
}

// Leaves the remembered order in place for the next object.
void JsonObjectText::clear() {
    values_.clear();
    members_.clear();
}

// Sizes are compared as well as bytes because the joined keys alone are ambiguous: "ab", "c" and
// "a", "bc" both join to "abc".
bool JsonObjectText::same_keys_as_order() const {
    if (members_.size() != order_.size()) return false;
    const std::string_view known(order_keys_);
    std::size_t at = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const std::string_view key = members_[i].key;
        if (key.size() != order_key_sizes_[i] || known.substr(at, key.size()) != key) return false;
        at += key.size();
    }
    return true;
}

// Keys given as "b", "a" make order_ 1, 0, while order_keys_ keeps "ba", the order given, for the
// next comparison. The keys are copied because the members' views may be gone by then.
void JsonObjectText::remember_order() {
    order_.resize(members_.size());
    std::iota(order_.begin(), order_.end(), std::uint32_t{0});
    std::sort(order_.begin(), order_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return members_[a].key < members_[b].key; });
    order_keys_.clear();
    order_key_sizes_.clear();
    for (const Member& member : members_) {
        order_keys_ += member.key;
        order_key_sizes_.push_back(member.key.size());
    }
}

}  // namespace kestrune
