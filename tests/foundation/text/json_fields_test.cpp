/*
 * Checks readers that take values out of JSON replies without throwing, and the parsing and
 * dumping around them. One table runs each kind of member through four accessors, which fall back
 * to an empty string or 0 when a value does not suit them. The other tests cover key order,
 * locale, allowed and repeated keys, invalid UTF-8 and the nesting bound. Parsing comes in two
 * forms: json_parse gives a discarded value for bad text, json_parse_checked a result with an
 * error message.
 */
#include "foundation/text/json_fields.h"

#include <clocale>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// One reply member read through every accessor.
struct FieldCase {
    // Becomes part of the gtest test name, so it must be unique here and hold only letters, digits
    // and underscores.
    const char* name;
    json member;
    // Leaves "k" out of the reply altogether, which is a different input from "k" holding null.
    bool missing;
    // Expected from json_string_field: strings and integers come out as text, but a float gives an
    // empty string.
    std::string string_field;
    // Expected from json_field_text, which also writes finite floats, with six decimals: 1.5 gives
    // 1.500000.
    std::string field_text;
    // Expected from json_int_field: floats lose their fraction toward zero, so -2.9 gives -2, and
    // values out of range stop at the int64 limits. A string gives 0, even "7".
    std::int64_t int_field;
    // Expected from json_first_number, which does read the number at the start of a string: "
    // 12.5x" gives 12.5. What is not finite gives 0, and so does "1e999".
    double first_number;
};

// The reply holds a second member, so a missing "k" is looked up in an object that is not empty.
json reply_with(const FieldCase& c) {
    json reply = json::object();
    reply["other"] = 1;
    if (!c.missing) reply["k"] = c.member;
    return reply;
}

class LenientField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(LenientField, EveryAccessorFallsBackInsteadOfThrowing) {
    const auto& c = GetParam();
    json reply = reply_with(c);
    EXPECT_EQ(kestrune::json_string_field(reply, "k"), c.string_field);
    EXPECT_EQ(kestrune::json_field_text(reply, "k"), c.field_text);
    EXPECT_EQ(kestrune::json_int_field(reply, "k"), c.int_field);
    EXPECT_DOUBLE_EQ(kestrune::json_first_number(reply, {"k"}), c.first_number);
}

// The JSON library can hold NaN and infinity as float values in memory, though JSON text has no
// way to write them.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

// Infinity and NaN part ways as integers: infinity stops at the int64 limit, NaN gives 0. The long
// digits of -1e30 are the value the double really stores, as 1e30 has no exact double, while 1e20
// has one.
INSTANTIATE_TEST_SUITE_P(
    Members, LenientField,
    ::testing::Values(
        FieldCase{"int", json(123), false, "123", "123", 123, 123},
        FieldCase{"negative_int", json(-7), false, "-7", "-7", -7, -7},
        FieldCase{"unsigned_huge", json(std::numeric_limits<std::uint64_t>::max()), false, "18446744073709551615",
                  "18446744073709551615", i64_max, 18446744073709551615.0},
        FieldCase{"float", json(1.5), false, "", "1.500000", 1, 1.5},
        FieldCase{"negative_float", json(-2.9), false, "", "-2.900000", -2, -2.9},
        FieldCase{"huge_float", json(1e20), false, "", "100000000000000000000.000000", i64_max, 1e20},
        FieldCase{"huge_negative_float", json(-1e30), false, "", "-1000000000000000019884624838656.000000", i64_min,
                  -1e30},
        FieldCase{"nan", json(nan), false, "", "", 0, 0},
        FieldCase{"infinity", json(inf), false, "", "", i64_max, 0},
        FieldCase{"string_number", json("7"), false, "7", "7", 0, 7},
        FieldCase{"string_trailing", json(" 12.5x"), false, " 12.5x", " 12.5x", 0, 12.5},
        FieldCase{"string_word", json("abc"), false, "abc", "abc", 0, 0},
        FieldCase{"string_nan", json("nan"), false, "nan", "nan", 0, 0},
        FieldCase{"string_huge", json("1e999"), false, "1e999", "1e999", 0, 0},
        FieldCase{"null", json(nullptr), false, "", "", 0, 0},
        FieldCase{"bool", json(true), false, "", "", 0, 0},
        FieldCase{"array", json::array({1, 2}), false, "", "", 0, 0},
        FieldCase{"object", json::object({{"a", 1}}), false, "", "", 0, 0},
        FieldCase{"missing", json(), true, "", "", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LenientField, ValuesThatAreNotObjectsGiveFallBacks) {
    // The array holds an object that does have "k", which shows that the accessors do not search
    // inside elements.
    for (const json& value : {json(nullptr), json::array({json::object({{"k", 1}})}), json("k"), json(5)}) {
        EXPECT_EQ(kestrune::json_string_field(value, "k"), "");
        EXPECT_EQ(kestrune::json_field_text(value, "k"), "");
        EXPECT_EQ(kestrune::json_int_field(value, "k"), 0);
        EXPECT_EQ(kestrune::json_first_number(value, {"k"}), 0);
    }
}

// A key is passed over when it is absent, null or text without a leading number. A real 0 is
// usable and ends the search, so last = 0 wins over close = 3. With no keys at all the result is
// 0.
TEST(JsonFirstNumber, SkipsUnusableKeysInOrder) {
    EXPECT_EQ(kestrune::json_first_number(json{{"last", "abc"}, {"close", "12.5x"}}, {"last", "close"}), 12.5);
    EXPECT_EQ(kestrune::json_first_number(json{{"last", nullptr}, {"close", 3}}, {"last", "close"}), 3);
    EXPECT_EQ(kestrune::json_first_number(json{{"last", 0}, {"close", 3}}, {"last", "close"}), 0);
    EXPECT_EQ(kestrune::json_first_number(json{{"close", 4}}, std::vector<std::string>{"bid", "close"}), 4);
    EXPECT_EQ(kestrune::json_first_number(json{{"last", 1}}, {}), 0);
}

TEST(JsonFirstNumber, ReadsTheSameUnderACommaDecimalLocale) {
    // A locale with a decimal comma must not change what a reply says.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the next setlocale call may overwrite the string that previous points to.
    std::string saved = previous ? previous : "C";
    bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    EXPECT_EQ(kestrune::json_first_number(json{{"p", "12.5"}}, {"p"}), 12.5);
    EXPECT_EQ(kestrune::json_field_text(json{{"p", 1.5}}, "p"), "1.500000");
    std::setlocale(LC_NUMERIC, saved.c_str());
    // GTEST_SKIP returns from the test, so it stands last, after both checks have run and the
    // locale has been put back.
    if (!switched) GTEST_SKIP() << "de_DE locale not installed; checked under the C locale only";
}

struct KeysCase {
    json value;
    std::vector<std::string> names;
    bool expected;
};

// The list may name keys that the object lacks; only a key of the object missing from the list
// gives false. Case counts, and a value that is not an object fails, even an empty array or a null
// with an empty list.
TEST(JsonKeysAllListed, Cases) {
    const KeysCase cases[] = {
        {json::object(), {}, true},
        {json::object(), {"a"}, true},
        {json{{"a", 1}, {"b", 2}}, {"a"}, false},
        {json{{"a", 1}, {"b", 2}}, {"b", "a", "c"}, true},
        {json{{"A", 1}}, {"a"}, false},
        {json{{"a", 1}}, {}, false},
        {json::array(), {"a"}, false},
        {json(nullptr), {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(kestrune::json_keys_all_listed(c.value, c.names), c.expected) << c.value;
}

TEST(JsonDump, ReplacesInvalidUtf8InsteadOfThrowing) {
    json value{{"text", std::string("ab\xff\xfe", 4)}};
    std::string dumped = kestrune::json_dump(value);
    // Each invalid byte becomes one U+FFFD, which is EF BF BD in UTF-8, so two bad bytes give two
    // of them.
    EXPECT_EQ(dumped, "{\"text\":\"ab\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

TEST(JsonParse, BadTextIsDiscardedNotThrown) {
    for (const char* text : {"", "{", "{\"a\":", "[1,2", "nul", "{\"a\":1}x", "\xff"}) {
        EXPECT_TRUE(kestrune::json_parse(text).is_discarded()) << text;
    }
    EXPECT_EQ(kestrune::json_parse("{\"a\":[1]}")["a"][0], 1);
}

TEST(JsonParse, NestingPastTheBoundIsDiscardedAtOnce) {
    // Depth counts the open brackets around the number: nested(2) is [[1]]. The bound itself still
    // parses, and one level more is discarded.
    const auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
    EXPECT_FALSE(kestrune::json_parse(nested(kestrune::kJsonParseMaxDepth)).is_discarded());
    EXPECT_TRUE(kestrune::json_parse(nested(kestrune::kJsonParseMaxDepth + 1)).is_discarded());
    EXPECT_TRUE(kestrune::json_parse(nested(1'000'000)).is_discarded());
    EXPECT_TRUE(kestrune::json_parse(std::string(1'000'000, '{')).is_discarded());
}

TEST(JsonNesting, BracketsInsideStringsDoNotCount) {
    struct Case {
        std::string text;
        int max_depth;
        bool deeper;
    };
    // An escaped quote does not end a string, so the brackets after it do not count, whereas in
    // "\\" the second quote does end it. Siblings do not add up: [1],[2],[3] has depth 1. The text
    // need not be valid JSON, and an opening bracket counts even if it is never closed.
    const Case cases[] = {
        {"[[1]]", 2, false},
        {"[[[1]]]", 2, true},
        {R"({"a":{"b":1}})", 2, false},
        {R"({"a":{"b":{}}})", 2, true},
        {R"(["[[[[", "{{{{"])", 1, false},
        {R"(["\"[[[", 2])", 1, false},
        {R"(["\\", [[1]]])", 2, true},
        {"[1],[2],[3]", 1, false},
        {"", 0, false},
        {"[", 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kestrune::json_nests_deeper_than(c.text, c.max_depth), c.deeper) << c.text << " " << c.max_depth;
    }
}

TEST(JsonRepeatedKeys, AKeyCountsTwiceOnlyInTheSameObject) {
    struct Case {
        std::string text;
        bool repeats;
    };
    const Case cases[] = {
        {R"({"a":1,"a":2})", true},
        {R"({"a":1,"b":{"c":1,"c":1}})", true},
        {R"([{"a":1},{"a":2,"b":3,"a":4}])", true},
        {R"({"a":{"a":1},"b":{"a":2}})", false},
        {R"({"a":"a","b":["a","a"]})", false},
        {R"({"\u0061":1,"a":2})", true},
        {R"({"a":1,"A":2})", false},
        {"not json", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(kestrune::json_repeats_a_key(c.text), c.repeats) << c.text;
}

TEST(JsonParseChecked, GivesTheParserMessageAndBoundsTheNesting) {
    for (const char* text : {"", "{", "{\"a\":", "[1,2", "nul", "{\"a\":1}x", "\xff"}) {
        const auto parsed = kestrune::json_parse_checked(text);
        EXPECT_FALSE(parsed.ok()) << text;
        EXPECT_FALSE(parsed.error().empty()) << text;
    }
    const auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
    // The bound is 64 levels unless a second argument sets another, and it is inclusive: with 3,
    // [[[1]]] parses and [[[[1]]]] does not.
    EXPECT_TRUE(kestrune::json_parse_checked(nested(64)).ok());
    EXPECT_FALSE(kestrune::json_parse_checked(nested(65)).ok());
    EXPECT_TRUE(kestrune::json_parse_checked(nested(3), 3).ok());
    EXPECT_FALSE(kestrune::json_parse_checked(nested(4), 3).ok());
    // A huge nesting is refused without building it or recursing over it.
    EXPECT_FALSE(kestrune::json_parse_checked(std::string(1'000'000, '[')).ok());
    EXPECT_FALSE(kestrune::json_parse_checked(nested(200'000)).ok());
    const auto parsed = kestrune::json_parse_checked("{\"a\":[{\"b\":2}]}");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value()["a"][0]["b"], 2);
}

}  // namespace
