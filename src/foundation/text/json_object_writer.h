#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Writes one JSON object straight onto the end of a caller's text, with no
// buffer of its own: for hot records whose keys are known in advance. The
// caller gives the members in ascending byte order of their keys, the order
// json_dump has, so the text is byte for byte what JsonObjectText makes of
// the same members (debug builds check the order). Keys are plain ASCII.
// close() ends the object; a nested object is written through the writer
// object() returns, closed before the next member of its parent.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(std::string& out);

    void number(std::string_view key, double value);
    void integer(std::string_view key, std::int64_t value);
    void boolean(std::string_view key, bool value);
    void text(std::string_view key, std::string_view value);
    void texts(std::string_view key, const std::vector<std::string>& values);
    // A value that is already JSON text.
    void raw(std::string_view key, std::string_view json);
    [[nodiscard]] JsonObjectWriter object(std::string_view key);
    void close();

private:
    void start(std::string_view key);

    std::string& out_;
    bool empty_ = true;
#ifndef NDEBUG
    std::string_view last_key_;
#endif
};

}  // namespace kestrune
