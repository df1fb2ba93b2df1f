/*
 * Checks the line format for saved equity points, from writing through appending to reading back.
 * A file holds one JSON object per line, either a point or a reset, and the reader drops what came
 * before a reset and skips lines it can't use. The last test covers the timestamp reader, which
 * tells a missing value from a wrong one.
 */
#include "journal/equity_files.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "journal/json_ts.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

using kestrune::EquityPoint;
using kestrune::testing::TempDir;
using Curve = std::vector<EquityPoint>;

std::string read_all(const std::string& path) {
    return kestrune::testing::file_text(path);
}

// The stream is a temporary, so the file is closed, with its text written out, before the next
// statement reads it.
void write_all(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(EquityFile, PointsAndResetLinesHaveTheirCompactForm) {
    EXPECT_EQ(kestrune::equity_point_line({1'700'000'000'000, 25'000.5}), R"({"equity":25000.5,"ts_ms":1700000000000})");
    // Reset times below 1 are raised to 1.
    EXPECT_EQ(kestrune::equity_reset_line(0), R"({"reset":true,"ts_ms":1})");
    EXPECT_EQ(kestrune::equity_reset_line(-9), R"({"reset":true,"ts_ms":1})");
    EXPECT_EQ(kestrune::equity_reset_line(42), R"({"reset":true,"ts_ms":42})");
}

TEST(EquityFile, AResetForgetsEarlierPoints) {
    TempDir dir;
    const std::string path = dir.str() + "/equity_paper.jsonl";
    write_all(path, "{\"equity\":100,\"ts_ms\":1}\n{\"reset\":true,\"ts_ms\":2}\n{\"equity\":300,\"ts_ms\":3}\n");
    const kestrune::EquityFile file = kestrune::read_equity_file(path);
    EXPECT_TRUE(file.has_reset);
    EXPECT_EQ(file.curve, (Curve{{3, 300}}));

    write_all(path, "{\"reset\":true,\"ts_ms\":2}\n");
    // The flag separates a history that was reset from one that does not exist, since both give an
    // empty curve.
    EXPECT_TRUE(kestrune::read_equity_file(path).has_reset);
    EXPECT_TRUE(kestrune::read_equity_file(path).curve.empty());
    EXPECT_FALSE(kestrune::read_equity_file(dir.str() + "/missing.jsonl").has_reset);
}

TEST(EquityFile, GarbageAndATornLastLineLoadWhatTheyCan) {
    TempDir dir;
    const std::string path = dir.str() + "/equity_live.jsonl";
    // Four lines survive: times 10, 20, 18 and 20 again. The rest fail for a leading space, a
    // quoted, null or boolean value, an equity or time that is not above zero, a number too large
    // for a double, or not being an object. The last line is cut off before its closing brace.
    write_all(path,
              "{\"equity\":100,\"ts_ms\":10}\n"
              "garbage line\n"
              "\n"
              " {\"equity\":1,\"ts_ms\":11}\n"
              "{\"equity\":\"200\",\"ts_ms\":12}\n"
              "{\"equity\":200,\"ts_ms\":\"13\"}\n"
              "{\"equity\":200,\"ts_ms\":null}\n"
              "{\"equity\":-5,\"ts_ms\":14}\n"
              "{\"equity\":0,\"ts_ms\":15}\n"
              "{\"equity\":200,\"ts_ms\":0}\n"
              "{\"equity\":1e999,\"ts_ms\":16}\n"
              "{\"equity\":true,\"ts_ms\":17}\n"
              "[1,2,3]\n"
              "{\"equity\":300,\"ts_ms\":20}\n"
              "{\"equity\":250,\"ts_ms\":18}\n"
              "{\"equity\":301,\"ts_ms\":20}\n"
              "{\"equity\":999,\"ts_ms\":30" );
    // The survivors are sorted by time, and the later line for time 20 replaces 300 with 301.
    EXPECT_EQ(kestrune::read_equity_file(path).curve, (Curve{{10, 100}, {18, 250}, {20, 301}}));
    EXPECT_FALSE(kestrune::read_equity_file(path).has_reset);
}

TEST(EquityFile, WritesReplaceTheWholeFileAndLeaveNoTemporary) {
    TempDir dir;
    const std::string path = dir.str() + "/equity_paper.jsonl";
    write_all(path, "old\n");
    ASSERT_TRUE(kestrune::write_equity_file(path, {{1, 10}, {2, 20.25}}).ok());
    // The old text is gone, and a whole number keeps its ".0".
    EXPECT_EQ(read_all(path), "{\"equity\":10.0,\"ts_ms\":1}\n{\"equity\":20.25,\"ts_ms\":2}\n");
    ASSERT_TRUE(kestrune::write_equity_reset(path, 0).ok());
    EXPECT_EQ(read_all(path), "{\"reset\":true,\"ts_ms\":1}\n");
    ASSERT_TRUE(kestrune::append_equity_line(path, {5, 50}).ok());
    EXPECT_EQ(kestrune::read_equity_file(path).curve, (Curve{{5, 50}}));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // No permission bit for group or others may be set on the finished file.
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST(JsonTsMs, ReadsNumbersAndRefusesOtherKinds) {
    using nlohmann::json;
    EXPECT_EQ(kestrune::json_ts_ms(json::parse(R"({"ts_ms":12})"), 7), 12);
    // Fractions are cut off, not rounded, and numbers beyond the 64-bit signed range stop at its
    // maximum.
    EXPECT_EQ(kestrune::json_ts_ms(json::parse(R"({"ts_ms":12.9})"), 7), 12);
    EXPECT_EQ(kestrune::json_ts_ms(json::parse(R"({"ts_ms":1e300})"), 7), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(kestrune::json_ts_ms(json::parse(R"({"ts_ms":18446744073709551615})"), 7),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(kestrune::json_ts_ms(json::parse(R"({"other":1})"), 7), 7);
    // The fallback of 7 is for an object without the key. A value of the wrong kind, or a document
    // that is not an object, gives no result at all.
    for (const char* bad : {R"({"ts_ms":"12"})", R"({"ts_ms":null})", R"({"ts_ms":[1]})", R"({"ts_ms":{}})",
                            R"({"ts_ms":true})", "[1]", "3", "null"}) {
        EXPECT_FALSE(kestrune::json_ts_ms(json::parse(bad), 7).has_value()) << bad;
    }
}

}  // namespace
