/*
 * Checks the paper blotter's line format from both ends: a fill is dumped to JSON text and read
 * back, single lines are accepted or refused, and whole files are read in order. The line reader
 * answers an optional, so a bad line is simply no fill. The file reader keeps such a line's text
 * beside the good ones, and the fills reader returns just the lines that gave a fill. An error
 * result is kept for a path that exists but cannot be read as a file.
 */
#include "desk_core/paper_blotter.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::TempDir;

// The stream is a temporary, so it is flushed and closed when the statement ends and the test can
// read the file at once. Binary mode keeps the \r\n bytes exactly as the test wrote them.
void write_all(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(PaperBlotterLine, WritesTheFileFormAndReadsItBack) {
    PaperFill fill;
    fill.symbol = "AAPL";
    fill.side = OrderSide::sell;
    fill.qty = 40;
    fill.price = 191.25;
    fill.id = "P12";
    fill.reason = "paper GTC stop";
    fill.pnl = 150;
    fill.ts_ms = 1736868667000;
    const std::string line = json_dump(paper_blotter_json(fill));
    // The exact text is pinned because it is the stored form: members stand in alphabetical order,
    // and a whole-number double keeps its fraction, so a pnl of 150 is written as 150.0.
    EXPECT_EQ(line,
              R"({"id":"P12","pnl":150.0,"price":191.25,"qty":40,"reason":"paper GTC stop","side":"sell",)"
              R"("symbol":"AAPL","ts_ms":1736868667000})");
    // A line may arrive bare or with either line ending still attached, and all three have to give
    // the same fill.
    for (const std::string& written : {line, line + "\n", line + "\r\n"}) {
        const std::optional<PaperFill> read = read_paper_blotter_line(written);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->symbol, "AAPL");
        EXPECT_EQ(read->side, OrderSide::sell);
        EXPECT_EQ(read->qty, 40);
        EXPECT_EQ(read->price, 191.25);
        EXPECT_EQ(read->id, "P12");
        EXPECT_EQ(read->reason, "paper GTC stop");
        EXPECT_EQ(read->pnl, 150);
        EXPECT_EQ(read->ts_ms, 1736868667000);
    }
}

TEST(PaperBlotterLine, OnlyAWholeTypedFillOfAKnownSideIsOne) {
    // The four required members besides the side, without braces, so that a case can append one
    // member and differ from a good line in that alone.
    const std::string base = R"("symbol":"ABC","qty":10,"price":50.5,"ts_ms":5)";
    struct Case {
        const char* name;
        std::string line;
        bool fill;
    };
    // Symbol must be non-empty text, the side an exact lower-case paper side, and quantity, price
    // and time numbers above zero. The id, reason and pnl may be absent, but one of the wrong type
    // refuses the whole line. A quantity of 10.9 still makes a fill. An unknown member is ignored,
    // yet 100 nested arrays inside one refuse the line, as does a leading blank.
    const Case cases[] = {
        {"the fields the readers need", "{" + base + R"(,"side":"buy"})", true},
        {"unknown members are ignored", "{" + base + R"(,"side":"buy","order_id":"p1"})", true},
        {"a real count is truncated", R"({"symbol":"ABC","side":"sell","qty":10.9,"price":51,"ts_ms":4})", true},
        {"upper-case side", "{" + base + R"(,"side":"BUY"})", false},
        {"capitalised side", "{" + base + R"(,"side":"Buy"})", false},
        {"side with a blank", "{" + base + R"(,"side":"buy "})", false},
        {"empty side", "{" + base + R"(,"side":""})", false},
        {"no side", "{" + base + "}", false},
        {"broker-only side", "{" + base + R"(,"side":"sell_to_close"})", false},
        {"side of another kind", "{" + base + R"(,"side":1})", false},
        {"symbol of another kind", R"({"symbol":7,"side":"buy","qty":10,"price":50,"ts_ms":6})", false},
        {"empty symbol", R"({"symbol":"","side":"buy","qty":1,"price":1,"ts_ms":9})", false},
        {"count as text", R"({"symbol":"ABC","side":"buy","qty":"10","price":50,"ts_ms":6})", false},
        {"no shares", R"({"symbol":"ABC","side":"buy","qty":0,"price":50,"ts_ms":6})", false},
        {"negative shares", R"({"symbol":"ABC","side":"buy","qty":-3,"price":50,"ts_ms":6})", false},
        {"no price", R"({"symbol":"ABC","side":"buy","qty":1,"ts_ms":6})", false},
        {"zero price", R"({"symbol":"ABC","side":"buy","qty":1,"price":0,"ts_ms":6})", false},
        {"price as text", R"({"symbol":"ABC","side":"buy","qty":1,"price":"1","ts_ms":6})", false},
        {"price too large for a double", R"({"symbol":"ABC","side":"buy","qty":1,"price":1e999,"ts_ms":6})", false},
        {"NaN price", R"({"symbol":"ABC","side":"buy","qty":1,"price":NaN,"ts_ms":6})", false},
        {"no time", R"({"symbol":"ABC","side":"buy","qty":1,"price":1})", false},
        {"zero time", R"({"symbol":"ABC","side":"buy","qty":1,"price":1,"ts_ms":0})", false},
        {"time as text", R"({"symbol":"ABC","side":"buy","qty":1,"price":1,"ts_ms":"6"})", false},
        {"id of another kind", "{" + base + R"(,"side":"buy","id":12})", false},
        {"reason of another kind", "{" + base + R"(,"side":"buy","reason":[]})", false},
        {"pnl of another kind", "{" + base + R"(,"side":"buy","pnl":"0"})", false},
        {"indented", " {" + base + R"(,"side":"buy"})", false},
        {"an array", "[1,2]", false},
        {"torn", R"({"symbol":"XYZ","side":"buy_to_c)", false},
        {"not JSON", "not json", false},
        {"empty", "", false},
        {"nested too deep", "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "," + base +
                                R"(,"side":"buy"})",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_paper_blotter_line(c.line).has_value(), c.fill) << c.name << ": " << c.line;
    }
}

// Converting a double that is out of range to an integer is undefined in C++, so the reader has to
// clamp first: 1e30 shares become the int32 maximum and 1e300 milliseconds the int64 maximum.
TEST(PaperBlotterLine, HugeNumbersSaturate) {
    const std::optional<PaperFill> fill =
        read_paper_blotter_line(R"({"symbol":"XYZ","side":"sell_short","qty":1e30,"price":9,"ts_ms":1e300})");
    ASSERT_TRUE(fill.has_value());
    EXPECT_EQ(fill->qty, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(fill->ts_ms, std::numeric_limits<std::int64_t>::max());
}

TEST(PaperBlotter, KeepsEveryLineInFileOrderWithItsFill) {
    TempDir dir;
    const std::string path = dir.str() + "/paper_blotter.jsonl";
    write_all(path,
              "{\"ts_ms\":5,\"symbol\":\"ABC\",\"side\":\"buy\",\"qty\":10,\"price\":50.5,\"id\":\"P1\"}\r\n"
              "\n"
              "not json\n"
              "{\"ts_ms\":4,\"symbol\":\"ABC\",\"side\":\"BUY\",\"qty\":10,\"price\":51}\n"
              "{\"ts_ms\":7,\"symbol\":\"XYZ\",\"side\":\"sell_short\",\"qty\":3,\"price\":9}\n"
              "{\"ts_ms\":8,\"symbol\":\"XYZ\",\"side\":\"buy_to_c");
    const Result<std::vector<PaperBlotterLine>> lines = read_paper_blotter(path);
    ASSERT_TRUE(lines.ok()) << lines.error();
    // Six lines were written and five come back: the empty one is dropped, while the torn last
    // line counts although no newline ends it.
    ASSERT_EQ(lines->size(), 5u);
    // The first line was written with \r\n; the kept text has lost both characters.
    EXPECT_EQ(lines.value()[0].text, "{\"ts_ms\":5,\"symbol\":\"ABC\",\"side\":\"buy\",\"qty\":10,\"price\":50.5,\"id\":\"P1\"}");
    EXPECT_TRUE(lines.value()[0].fill.has_value());
    EXPECT_EQ(lines.value()[1].text, "not json");
    EXPECT_FALSE(lines.value()[1].fill.has_value());
    EXPECT_FALSE(lines.value()[2].fill.has_value());
    EXPECT_TRUE(lines.value()[3].fill.has_value());
    EXPECT_FALSE(lines.value()[4].fill.has_value());

    const Result<std::vector<PaperFill>> fills = read_paper_blotter_fills(path);
    ASSERT_TRUE(fills.ok());
    // Of the five kept lines, those at index 0 and 3 are fills. The upper-case BUY at index 2 is
    // skipped without failing the read, so one bad line does not hide the fills after it.
    ASSERT_EQ(fills->size(), 2u);
    EXPECT_EQ(fills.value()[0].id, "P1");
    EXPECT_EQ(fills.value()[1].side, OrderSide::sell_short);
}

TEST(PaperBlotter, AMissingFileHoldsNothingAndAnUnreadableOneIsAnError) {
    TempDir dir;
    const Result<std::vector<PaperFill>> missing = read_paper_blotter_fills(dir.str() + "/missing");
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->empty());

    // A directory stands where the file should be, so the path exists but has no lines to read.
    // Both readers must report that, since an empty result would look like a blotter with no
    // fills.
    const std::string folder = dir.str() + "/paper_blotter.jsonl";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_FALSE(read_paper_blotter(folder).ok());
    EXPECT_FALSE(read_paper_blotter_fills(folder).ok());
}

}  // namespace
}  // namespace kestrune
