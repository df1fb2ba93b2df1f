#include "foundation/text/json_object_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"

namespace kestrune {
namespace {

bool utf8_continuation_byte(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF,
// which is what the JSON writer accepts unreplaced.
bool strict_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t tail = 0;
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
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= tail) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i <= tail; ++i) {
            if (!utf8_continuation_byte(p[i])) return false;
        }
        p += tail + 1;
    }
    return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
    // Text with bytes to replace takes the JSON writer's own way.
    if (!strict_utf8(value)) {
        out += json_dump(nlohmann::json(std::string(value)));
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(value, plain, i - plain);
        plain = i + 1;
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
    const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

void JsonObjectText::start(std::string_view key) { members_.push_back(Member{key, values_.size(), 0}); }

void JsonObjectText::number(std::string_view key, double value) {
    start(key);
    append_json_number(values_, value);
    members_.back().end = values_.size();
}

void JsonObjectText::integer(std::string_view key, std::int64_t value) {
    start(key);
    std::array<char, 24> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    values_.append(buffer.data(), written.ptr);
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
    values_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) values_ += ',';
        append_json_string(values_, values[i]);
    }
    values_ += ']';
    members_.back().end = values_.size();
}

void JsonObjectText::raw(std::string_view key, std::string_view json) {
    start(key);
    values_ += json;
    members_.back().end = values_.size();
}

std::string JsonObjectText::text() {
    std::sort(members_.begin(), members_.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    std::string out;
    out.reserve(values_.size() + members_.size() * 24 + 2);
    out += '{';
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const Member& member = members_[i];
        if (i > 0) out += ',';
        out += '"';
        out += member.key;
        out += "\":";
        out.append(values_, member.begin, member.end - member.begin);
    }
    out += '}';
    values_.clear();
    members_.clear();
    return out;
}

}  // namespace kestrune
