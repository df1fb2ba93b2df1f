/*
 * Reads single fields out of JSON objects, with a fallback for missing or unsuitable values, and
 * parses JSON text under a nesting bound. The field readers share one lookup that gives null for a
 * missing key or a non-object, then choose a conversion by the kind of value stored. The parsing
 * functions scan the raw text for its depth before the nlohmann parser sees it; that parser then
 * builds a value or, for the repeated-key check, reports to a handler. Nothing is kept between
 * calls.
 */
#include "foundation/text/json_fields.h"

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/text/number_text.h"

namespace kestrune {
namespace {

// The member, or nullptr when the value is not an object or lacks the key.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The field must hold an integer. Unsigned is asked first because a stored value above the signed
// 64-bit maximum would come out negative through the signed read.
std::string integer_text(const nlohmann::json& field) {
    if (field.is_number_unsigned()) return std::to_string(field.get<std::uint64_t>());
    return std::to_string(field.get<std::int64_t>());
}

// A finite number held as a number or at the start of a string.
std::optional<double> usable_number(const nlohmann::json* field) {
    if (field == nullptr) return std::nullopt;
    double number = 0;
    if (field->is_number_unsigned()) {
        number = static_cast<double>(field->get<std::uint64_t>());
    } else if (field->is_number_integer()) {
        number = static_cast<double>(field->get<std::int64_t>());
    } else if (field->is_number_float()) {
        number = field->get<double>();
    } else if (field->is_string()) {
        return read_leading_double(field->get_ref<const std::string&>());
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// A template so that both public overloads share one loop. Keys are tried in the caller's order,
// and an unusable value is passed over while a real 0 ends the search: {"a": null, "b": 0, "c": 5}
// asked for a, b, c gives 0 from b. The result 0 therefore does not tell whether anything was
// found.
template <typename Keys>
double first_number(const nlohmann::json& value, const Keys& keys) {
    if (!value.is_object()) return 0;
    for (const auto& key : keys) {
        if (auto number = usable_number(member(value, key))) return *number;
    }
    return 0;
}

}  // namespace

// Strings come back unchanged and integers as decimal digits; a float, boolean, null, array,
// object or missing key gives an empty string.
std::string json_string_field(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* field = member(value, key);
    if (field == nullptr) return {};
    if (field->is_string()) return field->get<std::string>();
    if (field->is_number_integer() || field->is_number_unsigned()) return integer_text(*field);
    return {};
}

// Adds floats to what json_string_field accepts and leaves the rest to it, so an integer 7 stays
// "7" without decimals. A float that is not finite gives an empty string.
std::string json_field_text(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* field = member(value, key);
    if (field != nullptr && field->is_number_float()) {
        double number = field->get<double>();
        return std::isfinite(number) ? format_fixed(number, 6) : std::string{};
    }
    return json_string_field(value, key);
}

// Unsigned values beyond the signed range stop at its maximum: 18446744073709551615 gives
// 9223372036854775807. A string gives 0 even when it holds digits, unlike in json_number_field.
std::int64_t json_int_field(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* field = member(value, key);
    if (field == nullptr) return 0;
    if (field->is_number_unsigned()) {
        auto number = field->get<std::uint64_t>();
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return number > max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(number);
    }
    if (field->is_number_integer()) return field->get<std::int64_t>();
    if (field->is_number_float()) return saturating_int64(field->get<double>());
    return 0;
}

double json_first_number(const nlohmann::json& value, std::initializer_list<std::string_view> keys) {
    return first_number(value, keys);
}

double json_first_number(const nlohmann::json& value, const std::vector<std::string>& keys) {
    return first_number(value, keys);
}

// An empty result keeps a missing or unusable field apart from a real 0, which json_first_number
// cannot do.
std::optional<double> json_number_field(const nlohmann::json& value, std::string_view key) {
    return usable_number(member(value, key));
}

// Names the object lacks do not matter, so an empty object passes; a value that is not an object
// fails.
bool json_keys_all_listed(const nlohmann::json& value, const std::vector<std::string>& names) {
    if (!value.is_object()) return false;
    for (const auto& item : value.items()) {
        bool listed = false;
        for (const auto& name : names) {
            if (item.key() == name) {
                listed = true;
                break;
            }
        }
        if (!listed) return false;
    }
    return true;
}

// The replace handler matters: with the library's default, invalid UTF-8 in a string makes dump
// throw. Valid characters outside ASCII are written as they are, not as escapes.
std::string json_dump(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Counts brackets in one pass over the raw text, without recursion or checking the syntax. With
// max_depth 1, "[[1]]" gives true at the second bracket, while "[1]" and "[\"[[\"]" give false.
bool json_nests_deeper_than(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                // The character after a backslash is passed over unread, so an escaped quote does
                // not end the string and an escaped backslash does not escape the quote behind it.
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > max_depth) return true;
                break;
            case ']':
            case '}': --depth; break;
            default: break;
        }
    }
    return false;
}

namespace {

// Walks a document's keys, object by object, and stops at the first key its
// object already had.
class RepeatedKeyFinder final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool repeated = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        open_.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        // insert reports false in second when the name was already there. Returning false then
        // ends the parse, so no later key can overwrite the finding.
        repeated = !open_.back().insert(name).second;
        return !repeated;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // One set of names for each object still open, innermost last. The same name in a nested or
    // neighbouring object is no repeat: {"a": {"a": 1}} passes, {"a": 1, "a": 2} does not.
    std::vector<std::set<std::string>> open_;
};

}  // namespace

// False also comes back for text nested too deep and for text that breaks off before a repeat, so
// it does not mean the text is valid JSON. The parser's own result is dropped because it is false
// both for a syntax error and for a stop at a repeated key.
bool json_repeats_a_key(std::string_view text) {
    if (json_nests_deeper_than(text, kJsonParseMaxDepth)) return false;
    RepeatedKeyFinder finder;
    static_cast<void>(nlohmann::json::sax_parse(text.begin(), text.end(), &finder));
    return finder.repeated;
}

// Text nested too deep and text that does not parse both give a discarded value instead of an
// exception, so callers have to test is_discarded() before using it.
nlohmann::json json_parse(std::string_view text) {
    if (json_nests_deeper_than(text, kJsonParseMaxDepth)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

// Unlike json_parse, this tells why a text was refused and lets the caller set the depth.
Result<nlohmann::json> json_parse_checked(std::string_view text, int max_depth) {
    // Told before parsing, so a deep subtree is never built.
    if (json_nests_deeper_than(text, max_depth)) {
        return Result<nlohmann::json>::failure("JSON nested deeper than " + std::to_string(max_depth) + " levels");
    }
    try {
        // The throwing form of parse is used because its exception carries the message that the
        // failure passes on.
        return Result<nlohmann::json>::success(nlohmann::json::parse(text.begin(), text.end()));
    } catch (const nlohmann::json::exception& e) {
        return Result<nlohmann::json>::failure(e.what());
    }
}

}  // namespace kestrune
