/*
 * Checks functions that read one named member of a JSON document into a variable of the caller and
 * return whether that went well. An absent or null member passes and leaves the variable alone, so
 * a caller can set a default first. A member of another kind fails. Numbers read as integers lose
 * their fraction and are held to the range of the target type.
 */
#include "foundation/text/json_members.h"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

using nlohmann::json;

TEST(JsonMembers, AbsentAndNullMembersLeaveTheTargetAndPass) {
    const json document = json::parse(R"({"a": null})");
    // The targets start at values other than zero, empty or false, so a reader that reset them
    // would be noticed.
    std::string text = "keep";
    double number = 2.5;
    std::int64_t wide = 7;
    std::int32_t narrow = 8;
    bool flag = true;
    for (const char* key : {"a", "missing"}) {
        EXPECT_TRUE(read_flag_member(document, key, flag));
        EXPECT_TRUE(read_text_member(document, key, text));
        EXPECT_TRUE(read_number_member(document, key, number));
        EXPECT_TRUE(read_integer_member(document, key, wide));
        EXPECT_TRUE(read_integer_member(document, key, narrow));
    }
    // An array has no named members, so this counts as an absent member and not as one of the
    // wrong kind.
    EXPECT_TRUE(read_text_member(json::array(), "a", text));
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(number, 2.5);
    EXPECT_EQ(wide, 7);
    EXPECT_EQ(narrow, 8);
    EXPECT_TRUE(flag);
}

TEST(JsonMembers, AMemberOfAnotherKindFails) {
    const json document = json::parse(R"({"text": 5, "number": "5", "list": [1], "object": {}, "flag": true})");
    std::string text;
    double number = 0;
    std::int64_t wide = 0;
    std::int32_t narrow = 0;
    EXPECT_FALSE(read_text_member(document, "text", text));
    // Nothing is converted between kinds: "5" is not read as 5, nor true as 1.
    for (const char* key : {"number", "list", "object", "flag"}) {
        EXPECT_FALSE(read_number_member(document, key, number)) << key;
        EXPECT_FALSE(read_integer_member(document, key, wide)) << key;
        EXPECT_FALSE(read_integer_member(document, key, narrow)) << key;
    }
    EXPECT_FALSE(read_text_member(document, "list", text));
    bool flag = false;
    for (const char* key : {"text", "number", "list", "object"}) EXPECT_FALSE(read_flag_member(document, key, flag)) << key;
    ASSERT_TRUE(read_flag_member(document, "flag", flag));
    EXPECT_TRUE(flag);
}

TEST(JsonMembers, IntegersTruncateAndSaturate) {
    const json document = json::parse(
        R"({"real": -3.9, "huge": 18446744073709551615, "big": 1e300, "wide": 5000000000, "low": -5000000000})");
    std::int64_t wide = 0;
    ASSERT_TRUE(read_integer_member(document, "real", wide));
    EXPECT_EQ(wide, -3);
    ASSERT_TRUE(read_integer_member(document, "huge", wide));
    EXPECT_EQ(wide, std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(read_integer_member(document, "big", wide));
    EXPECT_EQ(wide, std::numeric_limits<std::int64_t>::max());
    std::int32_t narrow = 0;
    // 5000000000 fits in 64 bits but lies above 2147483647, so the 32-bit target gets that limit
    // and the call still passes.
    ASSERT_TRUE(read_integer_member(document, "wide", narrow));
    EXPECT_EQ(narrow, std::numeric_limits<std::int32_t>::max());
    ASSERT_TRUE(read_integer_member(document, "low", narrow));
    EXPECT_EQ(narrow, std::numeric_limits<std::int32_t>::min());
    double number = 0;
    // The range limit belongs to the integer targets; the same member read as a double keeps its
    // full value.
    ASSERT_TRUE(read_number_member(document, "wide", number));
    EXPECT_EQ(number, 5000000000.0);
}

}  // namespace
}  // namespace kestrune
