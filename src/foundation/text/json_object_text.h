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
// key is given once. A writer used again for objects with the same keys in
// the same order (such as every row a store saves) sorts them only once.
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
    // The same appended to the caller's text.
    void write(std::string& out);
    // Forgets the members given since the last text(), as after a write
    // that stopped half-way.
    void clear();

private:
    struct Member {
        std::string_view key;
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    void start(std::string_view key);
    // Whether the members have the keys, in the same order, of the object
    // order_ was sorted for.
    bool same_keys_as_order() const;
    void remember_order();

    std::string values_;
    std::vector<Member> members_;
    // Indexes of members_ by ascending key, and the keys they were sorted
    // for, back to back, with their sizes.
    std::vector<std::uint32_t> order_;
    std::string order_keys_;
    std::vector<std::size_t> order_key_sizes_;
};

// A JSON string literal of the text, as json_dump writes it.
void append_json_string(std::string& out, std::string_view value);
// A JSON number as json_dump writes a double: NaN and infinities as 0.
void append_json_number(std::string& out, double value);
void append_json_integer(std::string& out, std::int64_t value);
// A JSON array of the texts, each as append_json_string writes it.
void append_json_strings(std::string& out, const std::vector<std::string>& values);

}  // namespace kestrune
