/*
 * Checks JsonObjectWriter, which adds the text of an object to the end of a string that the caller
 * owns. The test gives members in sorted key order, because the dump it compares with is sorted.
 * Nested objects come from object() on the outer writer, and each is closed before its parent goes
 * on.
 */
#include "foundation/text/json_object_writer.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"

namespace {

using kestrune::json_dump;
using kestrune::JsonObjectWriter;

// Members given in the byte order of their keys, nested objects included,
// read as the JSON library's dump of the same object.
TEST(JsonObjectWriter, WritesWhatTheJsonLibraryDumpsOfTheSameObject) {
    // Text already in the string must survive, so the comparison at the end includes this prefix.
    std::string text = "prefix ";
    JsonObjectWriter record(text);
    record.text("action", "BUY \xE2\x80\x94 \"now\"");
    record.integer("count", std::numeric_limits<std::int64_t>::min());
    {
        JsonObjectWriter inner = record.object("inner");
        inner.boolean("a", false);
        {
            JsonObjectWriter empty = inner.object("b");
            empty.close();
        }
        inner.number("c", 0.1);
        inner.close();
    }
    // JSON has no NaN, so number writes 0 for it.
    record.number("nan", std::numeric_limits<double>::quiet_NaN());
    record.raw("raw", "[1,2]");
    record.texts("reasons", {"one", "two\n"});
    record.texts("z", {});
    record.close();

    // The library reads a braced list as an object only if each element is a pair that starts with
    // a string; {1, 2} and {"one", "two\n"} therefore become arrays.
    const nlohmann::json expected = {{"action", "BUY \xE2\x80\x94 \"now\""},
                                     {"count", std::numeric_limits<std::int64_t>::min()},
                                     {"inner", {{"a", false}, {"b", nlohmann::json::object()}, {"c", 0.1}}},
                                     {"nan", 0},
                                     {"raw", {1, 2}},
                                     {"reasons", {"one", "two\n"}},
                                     {"z", nlohmann::json::array()}};
    EXPECT_EQ(text, "prefix " + json_dump(expected));
}

TEST(JsonObjectWriter, AnEmptyObjectIsTwoBraces) {
    std::string text;
    JsonObjectWriter(text).close();
    EXPECT_EQ(text, "{}");
}

}  // namespace
