/*
 * Checks how the ticker universe is read from JSON files and how one file is chosen among several
 * candidate paths. read_ticker_universe turns each unusable file tried here into an empty list,
 * and choose_ticker_universe relies on that to pass over bad candidates. The choice prefers the
 * first list of at least 500 symbols, then the first non-empty one, then the built-in list. The
 * last test runs the whole path through locate_ticker_universe and looks for the chosen file in
 * the log.
 */
#include "scout/ticker_universe_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "scout/test_files.h"
#include "support/temp_dir.h"

namespace {

using kestrune::choose_ticker_universe;
using kestrune::read_ticker_universe;
using kestrune::testing::TempDir;
using kestrune::testing::write_text_file;
using kestrune::testing::write_universe_file;

TEST(ReadTickerUniverse, NormalisesDropsOthersSortsAndDeduplicates) {
    TempDir dir;
    const std::string path = dir.str() + "/ticker_universe.json";
    write_text_file(path, R"({"symbols": ["msft", "aapl", "AAPL", 7, null, ["X"], {"s": "Y"}, "$^", "brk.b"],
                              "version": 3})");
    // Entries that are not text are skipped one by one without spoiling the rest, and $^ has
    // nothing left after normalising. Duplicates are judged after the change to upper case, so
    // aapl and AAPL become one.
    EXPECT_EQ(read_ticker_universe(path), (std::vector<std::string>{"AAPL", "BRK.B", "MSFT"}));

    write_text_file(path, R"({"symbols": ["aapl", "AAPL", 7]})");
    EXPECT_EQ(read_ticker_universe(path), (std::vector<std::string>{"AAPL"}));
}

// The text is a std::string because one case is built at run time from 100000 brackets on each
// side.
struct BadFile {
    const char* name;
    std::string text;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as BadFile. Failures then show the short case name instead of a dump of the object.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class ReadBadTickerUniverse : public ::testing::TestWithParam<BadFile> {};

TEST_P(ReadBadTickerUniverse, GivesAnEmptyList) {
    TempDir dir;
    const std::string path = dir.str() + "/ticker_universe.json";
    write_text_file(path, GetParam().text);
    EXPECT_TRUE(read_ticker_universe(path).empty());
}

// Some cases are valid JSON of the wrong shape and others do not parse. The deeply nested one
// would exhaust the stack of a reader that recursed for each bracket, and two_values must not
// yield the first object's AAPL. The lambda turns the names into test names, so they have to be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBadTickerUniverse,
    ::testing::Values(BadFile{"empty", ""}, BadFile{"truncated", R"({"symbols": ["AAPL", "MS)"},
                      BadFile{"not_json", "AAPL\nMSFT\n"}, BadFile{"top_level_array", R"(["AAPL", "MSFT"])"},
                      BadFile{"symbols_missing", R"({"tickers": ["AAPL"]})"},
                      BadFile{"symbols_null", R"({"symbols": null})"},
                      BadFile{"symbols_text", R"({"symbols": "AAPL"})"},
                      BadFile{"symbols_object", R"({"symbols": {"AAPL": 1}})"},
                      BadFile{"only_numbers", R"({"symbols": [1, 2.5, NaN]})"},
                      BadFile{"deeply_nested", "{\"symbols\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
                      BadFile{"two_values", R"({"symbols": ["AAPL"]} {"symbols": ["MSFT"]})"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST(ReadTickerUniverse, MissingFifoFolderAndOversizedFilesAreEmptyCandidates) {
    TempDir dir;
    EXPECT_TRUE(read_ticker_universe(dir.str() + "/absent.json").empty());
    EXPECT_TRUE(read_ticker_universe(dir.str()).empty());

    // Opening a FIFO for reading would wait for a writer forever.
    const std::string fifo = dir.str() + "/fifo.json";
    // This has to be an ASSERT: if the FIFO were not created, the next check would pass merely
    // because the path is absent.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_TRUE(read_ticker_universe(fifo).empty());

    // Well-formed, but past the cap: refused unread.
    const std::string huge = dir.str() + "/huge.json";
    {
        // The inner block closes the stream, so the whole file is on disk before it is read. The
        // padding alone is as long as the cap, and the text around it takes the file over.
        std::ofstream out(huge);
        out << R"({"symbols": ["AAPL"], "pad": ")" << std::string(kestrune::kMaxTickerUniverseBytes, 'x') << "\"}";
    }
    EXPECT_TRUE(read_ticker_universe(huge).empty());
}

TEST(TickerUniverseCandidates, DataFolderThenProgramFolderFormsThenRelativeOnesLast) {
    // Each program folder yields its own bin, the folder itself, then bin and config beside it
    // under the parent: /opt/kv/app/ leads to /opt/kv/bin. The trailing slash does not end up
    // doubled.
    EXPECT_EQ(kestrune::ticker_universe_candidates("/home/u/.local/share/KestruneVaxel/", "/opt/kv/app/"),
              (std::vector<std::string>{"/home/u/.local/share/KestruneVaxel/ticker_universe.json",
                                        "/opt/kv/app/bin/ticker_universe.json", "/opt/kv/app/ticker_universe.json",
                                        "/opt/kv/bin/ticker_universe.json", "/opt/kv/config/ticker_universe.json",
                                        "cpp/config/ticker_universe.json", "config/ticker_universe.json"}));
    // An empty data folder adds no entry, rather than a path at the root. The parent of /app/ is
    // the root itself, hence /bin and /config.
    EXPECT_EQ(kestrune::ticker_universe_candidates("", "/app/"),
              (std::vector<std::string>{"/app/bin/ticker_universe.json", "/app/ticker_universe.json",
                                        "/bin/ticker_universe.json", "/config/ticker_universe.json",
                                        "cpp/config/ticker_universe.json", "config/ticker_universe.json"}));
    // A data folder without a trailing slash gets one, and an empty program folder drops all four
    // of its forms.
    EXPECT_EQ(kestrune::ticker_universe_candidates("/data", ""),
              (std::vector<std::string>{"/data/ticker_universe.json", "cpp/config/ticker_universe.json",
                                        "config/ticker_universe.json"}));
}

// GoogleTest builds a new fixture for each test, so candidate files from one test do not reach the
// next. Paths a test does not write stay absent, and the choice has to step over them.
class ChooseTickerUniverse : public ::testing::Test {
protected:
    std::string candidate(int n) const { return dir_.str() + "/candidate" + std::to_string(n) + ".json"; }
    std::vector<std::string> candidates() const {
        std::vector<std::string> paths;
        for (int n = 1; n <= 7; ++n) paths.push_back(candidate(n));
        return paths;
    }

    TempDir dir_;
};

TEST_F(ChooseTickerUniverse, FirstFullListWinsThenFirstNonEmptyOne) {
    // The counts sit on both sides of the limit: 499 is not a full list and 500 is, so the third
    // candidate beats the earlier first one.
    write_universe_file(candidate(1), 499, "A");
    write_universe_file(candidate(3), 500, "C");
    kestrune::TickerUniverseChoice choice = choose_ticker_universe(candidates());
    EXPECT_EQ(choice.source, candidate(3));
    EXPECT_EQ(choice.symbols.size(), 500u);
    // The numbers after the letter all have six digits, so sorting as text keeps their order and
    // the first symbol tells which file was read.
    EXPECT_EQ(choice.symbols.front(), "C100000");

    // Rewriting the third file with 499 symbols leaves no full list, and the order of the
    // candidates decides again.
    write_universe_file(candidate(3), 499, "C");
    choice = choose_ticker_universe(candidates());
    EXPECT_EQ(choice.source, candidate(1));
    EXPECT_EQ(choice.symbols.size(), 499u);
    EXPECT_EQ(choice.symbols.front(), "A100000");
}

TEST_F(ChooseTickerUniverse, UnusableCandidatesArePassedOverWithoutStalling) {
    ASSERT_EQ(::mkfifo(candidate(1).c_str(), 0644), 0);
    write_text_file(candidate(2), "{\"symbols\": [\"AAPL\"], \"pad\": \"" +
                                      std::string(kestrune::kMaxTickerUniverseBytes, ' ') + "\"}");
    write_text_file(candidate(3), "not json");
    // Twelve symbols are far below a full list, yet this is the only usable file and so it wins.
    write_universe_file(candidate(4), 12, "D");
    const kestrune::TickerUniverseChoice choice = choose_ticker_universe(candidates());
    EXPECT_EQ(choice.source, candidate(4));
    EXPECT_EQ(choice.symbols.size(), 12u);
}

TEST_F(ChooseTickerUniverse, NoUsableFileGivesTheBuiltInList) {
    // This file reads without error but holds no symbols, so it counts no more than an absent one.
    // The empty source tells the caller that no file was used.
    write_text_file(candidate(2), R"({"symbols": []})");
    const kestrune::TickerUniverseChoice choice = choose_ticker_universe(candidates());
    EXPECT_EQ(choice.source, "");
    EXPECT_EQ(choice.symbols, kestrune::fallback_ticker_universe());
}

TEST(LocateTickerUniverse, ReadsTheDataFolderFirstAndLogsTheFileUsed) {
    TempDir dir;
    const std::string path = dir.str() + "/ticker_universe.json";
    // With 500 symbols the list is full, so no later candidate, such as a real file in the working
    // folder, can take its place.
    write_universe_file(path, 500, "Q");
    // A named object is needed here, because a temporary would be gone before
    // locate_ticker_universe runs.
    const kestrune::ScopedDataFolder folder(dir.str());
    const std::vector<std::string> universe = kestrune::locate_ticker_universe();
    ASSERT_EQ(universe.size(), 500u);
    EXPECT_EQ(universe.front(), "Q100000");

    bool named = false;
    for (const kestrune::LogEntry& entry : kestrune::Log::instance().snapshot()) {
        // The log is shared by the whole process, so the search is for this test's own path, which
        // entries about other files do not contain.
        if (entry.channel == "ENGINE" && entry.text.find(path) != std::string::npos) named = true;
    }
    EXPECT_TRUE(named) << "the log names the file that decided the universe";
}

}  // namespace
