/*
 * Compares the text built by JsonObjectText with json_dump of an equal nlohmann object, so the
 * JSON library sets the standard for numbers, escapes, broken UTF-8 and key order. Members can be
 * added in any order; text() returns them sorted by key and leaves the writer empty for the next
 * object. Later tests move awkward bytes through a long text and use one writer for several
 * objects in a row.
 */
#include "foundation/text/json_object_text.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"

namespace {

using kestrune::JsonObjectText;
using kestrune::json_dump;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The writer's text against the JSON library's dump of the same object, a
// number that is not finite being 0 there.
TEST(JsonObjectText, NumbersReadAsTheJsonLibraryWritesThem) {
    // The values include a zero whose sign must be kept, powers of ten on both sides of the change
    // to exponent notation, the smallest subnormal and both ends of the double range.
    const std::vector<double> numbers{0.0,       -0.0,     1.0,    -1.5,    0.1,      1.0 / 3,  2.0 / 3 * 100,
                                      1e15,      1e16,     1e17,   1.5e300, -2.5e-7,  1e-4,     1e-5,
                                      123456.789, 5e-324,  std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::lowest(), 70.00000000000001, kNan, kInf, -kInf};
    for (const double number : numbers) {
        JsonObjectText writer;
        writer.number("n", number);
        nlohmann::json expected = nlohmann::json::object();
        // The library would dump null for NaN and infinity, so the expected member is set to the
        // integer 0, which reads "0" and not "0.0".
        expected["n"] = std::isfinite(number) ? nlohmann::json(number) : nlohmann::json(0);
        EXPECT_EQ(writer.text(), json_dump(expected)) << number;
    }
}

TEST(JsonObjectText, TextsReadAsTheJsonLibraryWritesThem) {
    // The later texts are broken UTF-8: a sequence cut short, a stray continuation byte, an
    // overlong slash, an encoded surrogate and a code point above U+10FFFF. The text with a nul
    // gives its length, as the constructor would otherwise stop at the nul.
    const std::vector<std::string> texts{
        "",
        "plain",
        "quote \" and backslash \\ and slash /",
        "controls \b\f\n\r\t\x01\x1f\x7f end",
        std::string("nul \0 inside", 12),
        "Desk \xE2\x80\x94 \xCF\x83 \xE2\x86\x91 \xF0\x9F\x93\x88",
        "cut \xE2\x80",
        "lone \x80 continuation",
        "overlong \xC0\xAF",
        "surrogate \xED\xA0\x80",
        "past the range \xF4\x90\x80\x80",
        "\xFF\xFE",
    };
    for (const std::string& text : texts) {
        JsonObjectText writer;
        writer.text("t", text);
        // With a second element behind it, a text that ends in a cut sequence must not swallow the
        // closing quote or the comma.
        writer.texts("list", {text, "b"});
        nlohmann::json expected = nlohmann::json::object();
        expected["t"] = text;
        expected["list"] = std::vector<std::string>{text, "b"};
        EXPECT_EQ(writer.text(), json_dump(expected)) << text;
    }
}

TEST(JsonObjectText, MembersComeInTheByteOrderOfTheirKeys) {
    JsonObjectText inner;
    inner.integer("b", -7);
    inner.boolean("a", false);
    // Finished before it is handed to raw below, which puts it into the outer object as JSON and
    // not as a quoted string.
    const std::string inner_text = inner.text();

    JsonObjectText writer;
    // The order of adding is mixed on purpose. The keys size, size_ and size_mult begin alike, and
    // the shorter must come first; Zebra precedes them all because capitals have lower byte values
    // than small letters.
    writer.number("size_mult", 1.5);
    writer.integer("p_win_n", std::numeric_limits<std::int64_t>::min());
    writer.boolean("holding", true);
    writer.raw("size", inner_text);
    writer.text("Zebra", "capital first");
    writer.texts("reasons", {});
    writer.integer("size_", 3);
    // The library's default object keeps its keys sorted, so the order written here has no effect
    // on the dump.
    nlohmann::json expected = {{"size_mult", 1.5},
                               {"p_win_n", std::numeric_limits<std::int64_t>::min()},
                               {"holding", true},
                               {"size", {{"b", -7}, {"a", false}}},
                               {"Zebra", "capital first"},
                               {"reasons", nlohmann::json::array()},
                               {"size_", 3}};
    EXPECT_EQ(writer.text(), json_dump(expected));
    // The writer starts again empty.
    EXPECT_EQ(writer.text(), "{}");
}

// Every byte that needs care at every place of a text long enough to be
// read several bytes at a time, against the JSON library's own text.
TEST(JsonObjectText, EachByteThatNeedsCareIsFoundWhereverItStands) {
    const std::vector<std::string> needing_care{"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f",
                                                "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x93\x88", "\x80", "\xC3"};
    // These 24 characters span three groups of eight, and the loop puts the odd bytes at 25
    // places, the very start and end included.
    const std::string plain = "abcdefghijklmnopqrstuvwx";
    for (const std::string& odd : needing_care) {
        for (std::size_t at = 0; at <= plain.size(); ++at) {
            const std::string text = plain.substr(0, at) + odd + plain.substr(at);
            JsonObjectText writer;
            writer.text("t", text);
            nlohmann::json expected = nlohmann::json::object();
            expected["t"] = text;
            EXPECT_EQ(writer.text(), json_dump(expected)) << at;
        }
    }
}

// A writer used again sorts each object by its own keys: the order kept
// from the last object serves only an object with the very same keys.
TEST(JsonObjectText, AWriterUsedAgainOrdersEachObjectByItsOwnKeys) {
    JsonObjectText writer;
    // The order found for one object can be wrong for the next. For b, a, c the sorted order takes
    // the second, first and third member; applied to c, a, b it would give a, c, b. The lists also
    // repeat a set of keys, change or drop the last key and lengthen the first.
    const std::vector<std::vector<std::string>> objects{{"b", "a", "c"}, {"b", "a", "c"}, {"c", "a", "b"},
                                                        {"b", "a", "d"}, {"b", "a"},      {"ba", "a", "c"},
                                                        {"b", "a", "c"}};
    for (const std::vector<std::string>& keys : objects) {
        nlohmann::json expected = nlohmann::json::object();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // The value is the place at which the key was added, so a value that ends up under
            // another key shows in the comparison.
            writer.integer(keys[i], static_cast<std::int64_t>(i));
            expected[keys[i]] = i;
        }
        EXPECT_EQ(writer.text(), json_dump(expected));
    }
}

}  // namespace
