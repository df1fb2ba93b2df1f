/*
 * Appends members to the caller's string as they are given, so the call order is the text order.
 */
#include "foundation/text/json_object_writer.h"

#include <cassert>

#include "foundation/text/json_object_text.h"

namespace kestrune {

JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

// The first member skips the order check and the comma through empty_. The comparison is strict,
// so a repeated key fails it too; last_key_ is a view, so in debug builds a key must live until
// the next member.
void JsonObjectWriter::start(std::string_view key) {
#ifndef NDEBUG
    assert((empty_ || last_key_ < key) && "members must come in ascending byte order of their keys");
    last_key_ = key;
#endif
    if (!empty_) out_ += ',';
    empty_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
}

void JsonObjectWriter::number(std::string_view key, double value) {
    start(key);
    append_json_number(out_, value);
}

void JsonObjectWriter::integer(std::string_view key, std::int64_t value) {
    start(key);
    append_json_integer(out_, value);
}

void JsonObjectWriter::boolean(std::string_view key, bool value) {
    start(key);
    out_ += value ? "true" : "false";
}

void JsonObjectWriter::text(std::string_view key, std::string_view value) {
    start(key);
    append_json_string(out_, value);
}

void JsonObjectWriter::texts(std::string_view key, const std::vector<std::string>& values) {
    start(key);
    append_json_strings(out_, values);
}

void JsonObjectWriter::raw(std::string_view key, std::string_view json) {
    start(key);
    out_ += json;
}

// Parent and child append to the same string, so a parent member given before the child's close()
// would land inside the child.
JsonObjectWriter JsonObjectWriter::object(std::string_view key) {
    start(key);
    return JsonObjectWriter(out_);
}

void JsonObjectWriter::close() { out_ += '}'; }

}  // namespace kestrune
