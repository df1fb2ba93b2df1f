#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Writes one JSON object straight into text, byte for byte what json_dump
// makes of the same object after its NaN and infinite numbers became 0:
// members in ascending byte order of their keys whatever order they came
// in, numbers in the shortest form that reads back the same, invalid UTF-8
// replaced by U+FFFD. For hot records whose nlohmann tree would cost more
// than the record. Keys are plain ASCII and stay alive until text(); each
// key is given once.
class JsonObjectText {
public:
    void number(std::string_view key, double value);
    void integer(std::string_view key, std::int64_t value);
    void boolean(std::string_view key, bool value);
    void text(std::string_view key, std::string_view value);
    void texts(std::string_view key, const std::vector<std::string>& values);
    // A value that is already JSON text (a nested object written the same way).
    void raw(std::string_view key, std::string_view json);

    // The object's text; the writer is empty again afterwards.
    std::string text();

private:
    struct Member {
        std::string_view key;
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    void start(std::string_view key);

    std::string values_;
    std::vector<Member> members_;
};

// A JSON string literal of the text, as json_dump writes it.
void append_json_string(std::string& out, std::string_view value);
// A JSON number as json_dump writes a double: NaN and infinities as 0.
void append_json_number(std::string& out, double value);

}  // namespace kestrune
