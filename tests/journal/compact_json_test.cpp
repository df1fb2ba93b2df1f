/*
 * Checks that JSON is written with sorted keys, no blanks, zero for non-finite numbers and
 * replacement characters for broken UTF-8, and that the 64-bit FNV-1a hash gives its published
 * values.
 */
#include "journal/compact_json.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal/fnv1a.h"

namespace {

using nlohmann::json;

TEST(CompactJson, SortsKeysAndWritesNoBlanks) {
    const json value = {{"b", 1}, {"a", {{"z", "x y"}, {"c", json::array({1, 2.5})}}}};
    EXPECT_EQ(kestrune::compact_json(value), R"({"a":{"c":[1,2.5],"z":"x y"},"b":1})");
}

TEST(CompactJson, NonFiniteNumbersBecomeZeroAtAnyDepth) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const json value = {{"a", nan}, {"b", json::array({inf, -inf, 1.5})}, {"c", {{"d", {{"e", nan}}}}}};
    EXPECT_EQ(kestrune::compact_json(value), R"({"a":0,"b":[0,0,1.5],"c":{"d":{"e":0}}})");
    EXPECT_EQ(kestrune::compact_json(json(nan)), "0");
}

TEST(CompactJson, InvalidUtf8IsReplacedNotThrown) {
    const json value = {{"s", std::string("ok\xff\xfe") + "end"}};
    // Each bad byte turns into its own U+FFFD, EF BF BD in UTF-8. The literal is split before
    // "end" because a hex escape takes every hex digit after it and would swallow the e.
    EXPECT_EQ(kestrune::compact_json(value), "{\"s\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD" "end\"}");
}

TEST(Fnv1a64, KnownVectors) {
    EXPECT_EQ(kestrune::fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(kestrune::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(kestrune::fnv1a64("foobar"), 0x85944171f73967e8ULL);
    EXPECT_EQ(kestrune::fnv1a64(std::string("a\0b", 3)), kestrune::fnv1a64(std::string("a\0b", 3)));
    EXPECT_NE(kestrune::fnv1a64(std::string("a\0b", 3)), kestrune::fnv1a64("a"));
}

}  // namespace
