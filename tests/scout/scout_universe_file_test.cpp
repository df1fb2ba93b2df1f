/*
 * Covers the cleaning of symbol lists and the saved universe file, which holds a millisecond stamp
 * and the names. Tests either save and load through the real functions or write the JSON text
 * themselves to feed the loader content that saving would not produce. The current time is passed
 * in as a number, so freshness is tested without waiting.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/storage/file_io.h"
#include "scout/scout_symbol_list.h"
#include "scout/scout_universe_file.h"
#include "scout/test_files.h"
#include "support/temp_dir.h"

namespace {

using kestrune::load_scout_universe;
using kestrune::normalize_symbol_list;
using kestrune::save_scout_universe;
using kestrune::testing::TempDir;
using kestrune::testing::write_text_file;

// The JSON texts in the bad-file test spell out this same number. Change them together, or those
// files would be rejected for their age and no longer for the defect they test.
constexpr std::int64_t kNow = 1'765'000'000'000;
constexpr std::int64_t kHourMs = 3'600'000;

std::vector<std::string> letter_tickers(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = "Q";
        name += static_cast<char>('A' + i / 26 % 26);
        name += static_cast<char>('A' + i % 26);
        names.push_back(name);
    }
    return names;
}

// Bypasses the save function, so a test can store wrong types and names that are not normalised.
void write_universe(const TempDir& dir, const nlohmann::json& document) {
    write_text_file(dir.str() + "/scout_universe.json", document.dump());
}

TEST(NormalizeSymbolList, SixTextsLeaveOnlyAapl) {
    // The second AAPL is a duplicate once "aapl" is upper-cased. The others fall to a dot, an
    // excluded symbol, a sixth letter and a leading space.
    EXPECT_EQ(normalize_symbol_list({"aapl", "BRK.B", "AAPL", "TQQQ", "GOOGLE", " MSFT"}),
              std::vector<std::string>{"AAPL"});
}

TEST(NormalizeSymbolList, KeepsOrderAndDropsOddTexts) {
    // One to five letters are accepted. "sqqq" shows that exclusion is checked after upper-casing,
    // and "Msft" that duplicates are too.
    EXPECT_EQ(normalize_symbol_list({"msft", "A", "ABCDE", "", "X1", "NV\nDA", "../..", "sqqq", "Msft", "ibm"}),
              (std::vector<std::string>{"MSFT", "A", "ABCDE", "IBM"}));
    // The explicit length 3 keeps the embedded zero byte; without it the string would end there
    // and become the valid ticker "A".
    EXPECT_EQ(normalize_symbol_list({std::string("A\0B", 3), "\xC3\xA9", std::string(10'000, 'A')}),
              std::vector<std::string>{});
}

TEST(ScoutUniverseFile, SavedListReadsBackWhileFresh) {
    TempDir dir;
    const std::vector<std::string> names = letter_tickers(200);
    save_scout_universe(dir.str(), names, kNow);
    EXPECT_EQ(load_scout_universe(dir.str(), kNow), names);
    // The limit is inclusive: an age of exactly 12 h still loads.
    EXPECT_EQ(load_scout_universe(dir.str(), kNow + 12 * kHourMs), names) << "12 h old is still fresh";
    EXPECT_TRUE(load_scout_universe(dir.str(), kNow + 13 * kHourMs).empty()) << "13 h old is stale";

    const auto text = kestrune::read_whole_file(dir.str() + "/scout_universe.json");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value().find('\n'), std::string::npos) << "written compact";
    EXPECT_EQ(nlohmann::json::parse(text.value()).at("ts_ms"), kNow);
}

TEST(ScoutUniverseFile, StampFarInTheFutureIsStale) {
    TempDir dir;
    // The age is negative here, so a check for "too old" alone would keep such a file fresh until
    // its stamp had long passed.
    save_scout_universe(dir.str(), letter_tickers(200), kNow + 13 * kHourMs);
    EXPECT_TRUE(load_scout_universe(dir.str(), kNow).empty());
    save_scout_universe(dir.str(), letter_tickers(200), kNow + 11 * kHourMs);
    EXPECT_EQ(load_scout_universe(dir.str(), kNow).size(), 200u) << "a small clock skew is tolerated";
}

TEST(ScoutUniverseFile, LoadedNamesAreNormalised) {
    TempDir dir;
    // Entries that are not strings are skipped without rejecting the file. Two names are enough
    // for the loader; the minimum of 200 is applied elsewhere.
    write_universe(dir, {{"ts_ms", kNow}, {"symbols", {"aapl", 7, "BRK.B", nullptr, "AAPL", "UVXY", "$(rm -rf)", "msft"}}});
    EXPECT_EQ(load_scout_universe(dir.str(), kNow), (std::vector<std::string>{"AAPL", "MSFT"}));
}

TEST(ScoutUniverseFile, BadFilesGiveAnEmptyList) {
    // The stamp must be a positive whole number that fits 64 signed bits; 18446744073709551615
    // would turn into -1 in a plain cast. The last text is balanced JSON nested 100,000 levels
    // deep, which must not crash the loader.
    const std::vector<std::string> bad = {
        "",
        "{\"ts_ms\": 1765000000000, \"symbols\": [\"AAPL\"",  // truncated
        "[\"AAPL\"]",
        "null",
        "{\"symbols\": [\"AAPL\"]}",
        "{\"ts_ms\": 0, \"symbols\": [\"AAPL\"]}",
        "{\"ts_ms\": -5, \"symbols\": [\"AAPL\"]}",
        "{\"ts_ms\": \"1765000000000\", \"symbols\": [\"AAPL\"]}",
        "{\"ts_ms\": 1765000000000.5, \"symbols\": [\"AAPL\"]}",
        "{\"ts_ms\": 18446744073709551615, \"symbols\": [\"AAPL\"]}",
        "{\"ts_ms\": 1765000000000, \"symbols\": \"AAPL\"}",
        "{\"ts_ms\": 1765000000000, \"symbols\": {\"a\": \"AAPL\"}}",
        "{\"ts_ms\": 1765000000000}",
        std::string(100'000, '[') + std::string(100'000, ']'),
    };
    for (const std::string& text : bad) {
        // A new folder for each text keeps one round's file from deciding the next.
        TempDir dir;
        write_text_file(dir.str() + "/scout_universe.json", text);
        EXPECT_TRUE(load_scout_universe(dir.str(), kNow).empty()) << text.substr(0, 80);
    }
    TempDir empty_dir;
    EXPECT_TRUE(load_scout_universe(empty_dir.str(), kNow).empty()) << "missing file";
    EXPECT_TRUE(load_scout_universe("", kNow).empty());
}

TEST(ScoutUniverseFile, SaveReplacesAndUnwritableFolderIsSilent) {
    TempDir dir;
    save_scout_universe(dir.str(), letter_tickers(250), kNow);
    // Going from 250 names to 3 shows that the old content is replaced, not merged or partly left
    // behind.
    save_scout_universe(dir.str(), letter_tickers(3), kNow + 1);
    EXPECT_EQ(load_scout_universe(dir.str(), kNow + 1), letter_tickers(3));
    // Saving returns nothing, so a failed write shows only as an empty list on the next load.
    save_scout_universe(dir.str() + "/missing/deeper", letter_tickers(3), kNow);
    EXPECT_TRUE(load_scout_universe(dir.str() + "/missing/deeper", kNow).empty());
}

}  // namespace
