/*
 * Drives DecisionJournal against real files in a temporary folder and reads them back, so the
 * tests pin down what is on disk as well as what the calls return. A fill becomes a trade line in
 * the day's session file and an open follow-up in ghost_open.json or its changes file. Prices move
 * the follow-up's best and worst, and a call two hours after the fill appends a ghost line with
 * the verdict and closes it. Restarts are played by destroying one journal and building another on
 * the same folder, often with the files altered in between.
 */
#include "journal/decision_journal.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/storage/file_io.h"
#include "journal/compact_json.h"
#include "journal/journal_ghost.h"
#include "journal/journal_samples.h"
#include "journal/tz_override.h"
#include "support/fake_clock.h"
#include "support/file_size_limit.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kestrune::DecisionJournal;
using kestrune::TradeEvent;
using kestrune::testing::FakeClock;
using kestrune::testing::file_records;
using kestrune::testing::sample_trade_event;
using kestrune::testing::TempDir;
using kestrune::testing::TzOverride;

constexpr std::int64_t kT = 1'765'897'200'000;  // 2025-12-16 15:00 UTC, 10:00 in New York
// A follow-up is due when the time passed to tick_ghosts reaches its start plus this; one
// millisecond less leaves it open.
constexpr std::int64_t kTwoHours = 7'200'000;

// Keeps file order, so a comparison checks the sequence of lines as well as their number. A record
// without a kind gives an empty string, which then shows up as a mismatch instead of being
// dropped.
std::vector<std::string> kinds(const std::vector<nlohmann::json>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.value("kind", ""));
    return out;
}

std::string read_all(const fs::path& path) {
    return kestrune::testing::file_text(path);
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// text is on disk before a journal opens the file; binary mode keeps the bytes as given, which the
// byte-for-byte comparisons rely on.
void write_all(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Finds the copies set aside when an open list could not be read in full. Directory order is
// unspecified, so callers check that there is exactly one before they use the first.
std::vector<fs::path> kept_files(const fs::path& folder) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("ghost_open.json.bad-")) kept.push_back(entry.path());
    }
    return kept;
}

// Members are built in this order before a test body runs, so the zone is already New York when a
// journal is created. A journal declared in a test body is destroyed before the folder and the
// clock.
class TradeJournalTest : public ::testing::Test {
protected:
    // The date is the New York day, not the UTC one; the test at 20:00 local time depends on the
    // difference.
    fs::path day_file(const char* date = "2025-12-16") const {
        return dir_.path() / (std::string("session_") + date + ".jsonl");
    }
    fs::path open_file() const { return dir_.path() / "ghost_open.json"; }
    fs::path changes_file() const { return dir_.path() / "ghost_open.changes.jsonl"; }
    // Parses the list file alone. Follow-ups that so far exist just in the changes file are not in
    // it, so its size can be smaller than open_ghost_count().
    nlohmann::json open_list() const { return nlohmann::json::parse(read_all(open_file())); }

    TzOverride zone_{"America/New_York"};
    TempDir dir_;
    FakeClock clock_{kT};
};

TEST_F(TradeJournalTest, AFillWritesATradeLineAndOpensAFollowUpSavedAtOnce) {
    DecisionJournal journal(dir_.str(), clock_);
    TradeEvent fill = sample_trade_event(kT);
    fill.event = "EXIT";  // not exactly "exit": followed as an entry, written as given
    fill.side = "Short";
    // An empty origin comes out as "bot" in the trade line.
    fill.origin = "";
    ASSERT_TRUE(journal.log_trade(fill).ok());
    const auto written = file_records(day_file());
    // The config line comes first, and the trade points back to it through config_id instead of
    // repeating the settings.
    ASSERT_EQ(kinds(written), (std::vector<std::string>{"config", "trade"}));
    const nlohmann::json& trade = written[1];
    EXPECT_EQ(trade.size(), 34u);
    EXPECT_EQ(trade["event"], "EXIT");
    EXPECT_EQ(trade["side"], "Short");
    EXPECT_EQ(trade["origin"], "bot");
    EXPECT_EQ(trade["score_is_ranking"], true);
    EXPECT_EQ(trade["flow_is_proxy"], true);
    EXPECT_EQ(trade["blocs"].size(), 7u);
    EXPECT_EQ(trade["config_id"], written[0]["config_id"]);
    EXPECT_EQ(trade["timestamp"], "2025-12-16T15:00:00Z");

    // The follow-up carries the whole config, not just its id, so it can still be graded and
    // announced by a later journal that never saw this fill. Its event and side are normalised
    // here, while the trade line keeps "EXIT" and "Short".
    const nlohmann::json list = open_list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].size(), 23u);
    EXPECT_EQ(list[0]["event"], "entry");
    EXPECT_EQ(list[0]["side"], "long");
    EXPECT_EQ(list[0]["start_ms"], kT);
    EXPECT_EQ(list[0]["config"], written[0]["config"]);
    EXPECT_EQ(journal.open_ghost_count(), 1u);
    EXPECT_EQ(read_all(open_file()).back(), ']') << "no newline after the list";
    EXPECT_EQ(kestrune::Log::instance().snapshot().back().text, "Ghost tracking AAPL after buy @ 100.00 for 2h (day_long)");
}

// Each pass spoils one field: symbol, price zero, quantity zero, price NaN. An ignored fill still
// returns ok, so callers can't tell it from a written one by the result; the absent day file shows
// that not even a config line was started.
TEST_F(TradeJournalTest, FillsWithoutSymbolPriceOrSharesAreIgnored) {
    DecisionJournal journal(dir_.str(), clock_);
    for (int i = 0; i < 4; ++i) {
        TradeEvent fill = sample_trade_event(kT);
        if (i == 0) fill.symbol.clear();
        if (i == 1) fill.price = 0;
        if (i == 2) fill.quantity = 0;
        if (i == 3) fill.price = std::numeric_limits<double>::quiet_NaN();
        ASSERT_TRUE(journal.log_trade(fill).ok());
    }
    EXPECT_FALSE(fs::exists(day_file()));
    EXPECT_FALSE(fs::exists(open_file()));
    EXPECT_EQ(journal.open_ghost_count(), 0u);
}

// A trade prepared and kept elsewhere (a copy that went through a file),
// then cut by a kill before its follow-up, between the follow-up and the
// line, or after both: each start completes it, and the follow-up and the
// line are there exactly once.
TEST_F(TradeJournalTest, AKeptTradeIsCompletedExactlyOnceWhereverAKillCutIt) {
    // before_follow_up stops after prepare_trade, so nothing has been logged. The other two log
    // the trade in full, and before_line then takes the trade line away again.
    enum class Cut { before_follow_up, before_line, after_line };
    for (const Cut cut : {Cut::before_follow_up, Cut::before_line, Cut::after_line}) {
        SCOPED_TRACE(static_cast<int>(cut));
        TempDir dir;
        const fs::path day = dir.path() / "session_2025-12-16.jsonl";
        nlohmann::json kept;
        {
            DecisionJournal journal(dir.str(), clock_);
            const nlohmann::json prepared = journal.prepare_trade(sample_trade_event(kT));
            ASSERT_TRUE(prepared.is_object());
            kept = nlohmann::json::parse(prepared.dump());
            if (cut != Cut::before_follow_up) {
                ASSERT_TRUE(journal.log_prepared_trade(prepared).ok());
            }
        }
        // Rewriting the day file with its config line alone leaves ghost_open.json in place, which
        // is the state after the follow-up was saved and before the line was written. The journal
        // is already out of scope, so it can't write over this.
        if (cut == Cut::before_line) {
            const std::vector<nlohmann::json> written = file_records(day);
            ASSERT_EQ(kinds(written), (std::vector<std::string>{"config", "trade"}));
            write_all(day, written[0].dump() + "\n");
        }
        // The second start is given the same kept trade again. It must find both halves present
        // and add neither, since a caller may be cut off before it forgets the trade.
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start);
            DecisionJournal journal(dir.str(), clock_);
            const kestrune::Result<bool> done = journal.complete_trade(kept);
            ASSERT_TRUE(done.ok()) << done.error();
            // The value says whether this call wrote the missing line. For before_line the first
            // start gives true and the second false; for after_line both give false, because the
            // line was there from the beginning.
            EXPECT_EQ(done.value(), start == 0 && cut != Cut::after_line);
            // A start opens with a config line of its own before the line it completes.
            const std::vector<nlohmann::json> written = file_records(day);
            const std::vector<std::string> written_kinds = kinds(written);
            ASSERT_EQ(std::count(written_kinds.begin(), written_kinds.end(), "trade"), 1);
            ASSERT_EQ(written_kinds.back(), "trade");
            // The line directly before the trade must be the config it refers to. With before_line
            // the file reads config, config, trade: the old config line stays, and the new journal
            // adds its own.
            EXPECT_EQ(written[written.size() - 2]["config_id"], written.back()["config_id"]);
            EXPECT_EQ(journal.open_ghost_count(), 1u);
        }
    }
}

// A day file that cannot be read might hold the line: nothing is written
// on a guess, and the caller keeps the trade for a later start.
TEST_F(TradeJournalTest, AKeptTradeWhoseDayFileCannotBeReadIsLeftForLater) {
    DecisionJournal journal(dir_.str(), clock_);
    // Preparing has no effect on the journal's state: the checks below find no open follow-up and
    // no list file after the completion has failed.
    const nlohmann::json kept = journal.prepare_trade(sample_trade_event(kT));
    // A folder under the day file's name makes reading it fail for certain, whatever rights the
    // tests run with.
    fs::create_directories(day_file());
    const kestrune::Result<bool> done = journal.complete_trade(kept);
    EXPECT_FALSE(done.ok());
    EXPECT_EQ(journal.open_ghost_count(), 0u);
    EXPECT_FALSE(fs::exists(open_file()));
    // A value that is not a prepared trade writes nothing and fails nothing.
    for (const nlohmann::json& odd : {nlohmann::json(), nlohmann::json::array(), nlohmann::json{{"at", "x"}},
                                      nlohmann::json{{"at", kT}, {"line", ""}, {"ghost", {}}}}) {
        // The folder still blocks the day file here, so an ok result shows that these values are
        // turned down before that file matters. False means that nothing was written.
        const kestrune::Result<bool> ignored = journal.complete_trade(odd);
        ASSERT_TRUE(ignored.ok());
        EXPECT_FALSE(ignored.value());
    }
    EXPECT_EQ(journal.open_ghost_count(), 0u);
}

TEST_F(TradeJournalTest, AFillWithoutATimeTakesNowForItsLineItsFileAndItsFollowUp) {
    // Ten hours after kT. The line's timestamp is on the 17th in UTC while the file is still that
    // of the 16th, so the two must be derived separately from the same moment.
    clock_.set(1'765'933'200'000);  // 20:00 in New York, already the 17th in UTC
    DecisionJournal journal(dir_.str(), clock_);
    // A time of zero stands for "not given", and the clock's time is used in the line, the file
    // name and the follow-up's start alike.
    ASSERT_TRUE(journal.log_trade(sample_trade_event(0)).ok());
    const auto written = file_records(day_file("2025-12-16"));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1]["timestamp"], "2025-12-17T01:00:00Z");
    EXPECT_EQ(open_list()[0]["start_ms"], 1'765'933'200'000);
}

TEST_F(TradeJournalTest, AFollowUpIsGradedTwoHoursOnWhateverSymbolTheCallFeeds) {
    // The due check runs on the time of the call, not on a price of the followed symbol. Otherwise
    // a symbol that stops trading would leave its follow-up open for good.
    for (const std::string symbol : {"AAPL", "MSFT", ""}) {
        TempDir dir;
        DecisionJournal journal(dir.str(), clock_);
        ASSERT_TRUE(journal.log_trade(sample_trade_event(kT)).ok());
        ASSERT_TRUE(journal.tick_ghosts("AAPL", 101, kT + 60'000).ok());
        ASSERT_TRUE(journal.tick_ghosts("AAPL", 99.5, kT + 120'000).ok());
        // A price of the followed symbol counts up to the due call itself.
        const double price = symbol == "AAPL" ? 99.4 : symbol.empty() ? 0 : 50;
        // One millisecond early, so still open. The 100 fed for AAPL lies inside the range and
        // changes nothing, which leaves the new low to the due call.
        ASSERT_TRUE(journal.tick_ghosts(symbol, symbol == "AAPL" ? 100 : price, kT + kTwoHours - 1).ok());
        EXPECT_EQ(journal.open_ghost_count(), 1u) << symbol;
        ASSERT_TRUE(journal.tick_ghosts(symbol, price, kT + kTwoHours).ok());
        EXPECT_EQ(journal.open_ghost_count(), 0u) << symbol;
        const auto written = file_records(dir.path() / "session_2025-12-16.jsonl");
        ASSERT_EQ(kinds(written), (std::vector<std::string>{"config", "trade", "ghost"})) << symbol;
        const nlohmann::json& ghost = written[2];
        EXPECT_EQ(ghost.size(), 18u);
        EXPECT_EQ(ghost["verdict"], "good entry");
        EXPECT_EQ(ghost["trade_key"], "AAPL|day_long|" + std::to_string(kT));
        EXPECT_EQ(ghost["fill_timestamp"], "2025-12-16T15:00:00Z");
        EXPECT_EQ(ghost["timestamp"], "2025-12-16T17:00:00Z");
        EXPECT_EQ(ghost["ghost_data"]["tracked_sec"], 7'200);
        EXPECT_EQ(ghost["ghost_data"]["side"], "long");
        EXPECT_EQ(ghost["config_id"], written[0]["config_id"]);
        // The best price of 101 against a fill at 100 is 1.0 percent. The worst is 99.4 when the
        // due call's price counts and 99.5 otherwise, so the adverse dollars are 6.0 or 5.0, ten
        // for each point of price.
        EXPECT_DOUBLE_EQ(ghost["ghost_data"]["favorable_pct"].get<double>(), 1.0);
        EXPECT_EQ(ghost["ghost_data"]["worst_price"], symbol == "AAPL" ? 99.4 : 99.5);
        EXPECT_NEAR(ghost["ghost_data"]["adverse_dollars"].get<double>(), symbol == "AAPL" ? 6.0 : 5.0, 1e-9);
        EXPECT_EQ(read_all(dir.path() / "ghost_open.json"), "[]");
        const auto log = kestrune::Log::instance().snapshot();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().channel, "AAPL");
        EXPECT_EQ(log.back().text, symbol == "AAPL"
                                       ? "Ghost AAPL entry long @ 100.00 \u2014 good entry  favorable 1.00%  adverse 0.60%"
                                       : "Ghost AAPL entry long @ 100.00 \u2014 good entry  favorable 1.00%  adverse 0.50%");
    }
}

TEST_F(TradeJournalTest, ALoadedFollowUpWithoutAStartNeverResolvesAndOneWithoutAWorstTakesTheFirstPrice) {
    // The first element has a start of 0, the second a real start but a worst of 0. Both load, as
    // neither zero makes an element unreadable.
    write_all(open_file(),
              R"([{"symbol":"AAPL","ref_price":100,"start_ms":0,"quantity":5},)"
              R"({"symbol":"MSFT","ref_price":200,"start_ms":)" +
                  std::to_string(kT) + R"(,"worst":0,"best":200,"quantity":5}])");
    DecisionJournal journal(dir_.str(), clock_);
    ASSERT_EQ(journal.open_ghost_count(), 2u);
    ASSERT_TRUE(journal.tick_ghosts("MSFT", 205, kT + 1'000).ok());
    // A worst of 0 means "no price seen yet". Were it taken as a real low, 205 could never go
    // below it and the grading would report a fall to zero.
    EXPECT_EQ(open_list()[1]["worst"], 205.0);
    // The largest possible time closes the MSFT follow-up but not the one without a start. A start
    // of 0 must be checked for itself, because the elapsed time alone would make it long overdue.
    ASSERT_TRUE(journal.tick_ghosts("", 0, std::numeric_limits<std::int64_t>::max()).ok());
    ASSERT_EQ(journal.open_ghost_count(), 1u);
    EXPECT_EQ(open_list()[0]["symbol"], "AAPL");
    ASSERT_TRUE(journal.tick_ghosts("", 0, 0).ok());
    EXPECT_EQ(journal.open_ghost_count(), 1u);
}

TEST_F(TradeJournalTest, PriceMovesAreSavedAtMostOnceASecond) {
    struct Case {
        std::int64_t gap;
        double saved_best;
    };
    // The gap is measured from the first saved move. After 999 ms the move to 102 stays in memory
    // and the file keeps 101; after 1000 ms it is saved.
    for (const Case& c : {Case{999, 101}, Case{1'000, 102}}) {
        TempDir dir;
        DecisionJournal journal(dir.str(), clock_);
        ASSERT_TRUE(journal.log_trade(sample_trade_event(kT)).ok());
        ASSERT_TRUE(journal.tick_ghosts("AAPL", 101, kT + 10'000).ok());  // first move: saved
        ASSERT_TRUE(journal.tick_ghosts("AAPL", 102, kT + 10'000 + c.gap).ok());
        // In the 999 ms case this call comes exactly a second after the save, yet the file still
        // says 101: a price that moves nothing does not write out an earlier move that was held
        // back.
        ASSERT_TRUE(journal.tick_ghosts("AAPL", 101.5, kT + 10'000 + c.gap + 1).ok());  // no move
        const nlohmann::json list = nlohmann::json::parse(read_all(dir.path() / "ghost_open.json"));
        EXPECT_EQ(list[0]["best"], c.saved_best) << c.gap;
    }
}

TEST_F(TradeJournalTest, ARestartRestoresTheOpenFollowUps) {
    {
        DecisionJournal journal(dir_.str(), clock_);
        ASSERT_TRUE(journal.log_trade(sample_trade_event(kT)).ok());
        TradeEvent exit = sample_trade_event(kT + 5'000);
        exit.event = "exit";
        exit.order_side = "sell";
        exit.price = 103.25;
        // The lone 0xff byte is not valid UTF-8 and the NaN below has no JSON form. Both have to
        // be replaced on saving, or the list could not be read back after the restart.
        exit.reasons = {"EXIT target", std::string("bad \xff text")};
        exit.rsi = std::numeric_limits<double>::quiet_NaN();
        ASSERT_TRUE(journal.log_trade(exit).ok());
        ASSERT_TRUE(journal.tick_ghosts("AAPL", 104, kT + 10'000).ok());
    }
    const std::string saved = read_all(open_file());
    DecisionJournal restarted(dir_.str(), clock_);
    ASSERT_EQ(restarted.open_ghost_count(), 2u);
    EXPECT_TRUE(kept_files(dir_.path()).empty());
    // Due time of the later follow-up, so one call grades both. No price is fed, which means the
    // results rest on the range restored from the file.
    ASSERT_TRUE(restarted.tick_ghosts("", 0, kT + 5'000 + kTwoHours).ok());
    const auto written = file_records(day_file());
    // The restarted journal announces the configuration again before its first record.
    ASSERT_EQ(kinds(written), (std::vector<std::string>{"config", "trade", "trade", "config", "ghost", "ghost"}));
    EXPECT_EQ(written[3]["config_id"], written[0]["config_id"]);
    EXPECT_EQ(written[4]["verdict"], "good entry");
    // The exit was at 103.25 and the best price afterwards 104, so 0.75 / 103.25 gives the 0.73
    // percent missed. The same 104 counts in favour of the entry at 100.
    EXPECT_EQ(written[5]["verdict"], "left money");
    EXPECT_EQ(written[5]["fill"]["rsi"], 0) << "NaN is saved as 0, not null";
    EXPECT_EQ(written[5]["ghost_data"]["best_price"], 104.0);
    EXPECT_EQ(written[5]["reasons"][1], "bad \xEF\xBF\xBD text");
    EXPECT_NE(saved.find("\"rsi\":0"), std::string::npos);
    EXPECT_EQ(kestrune::Log::instance().snapshot().back().text,
              "Ghost AAPL exit long @ 103.25 \u2014 left money  missed 0.73%  dodged 0.00%");
}

// ghosts is the number of follow-ups that must load from text; kept says whether the file must
// also be set aside. Both can apply at once, when some elements are good and others are not.
struct LoadCase {
    const char* name;
    std::string text;
    std::size_t ghosts;
    bool kept;
};

class OpenFollowUpsFile : public TradeJournalTest, public ::testing::WithParamInterface<LoadCase> {};

// Just four fields, so these also show that the rest may be absent. Cases that need another field
// cut off the closing brace and append it.
const std::string kGood1 = R"({"symbol":"AAPL","ref_price":100,"quantity":5,"start_ms":1765897200000})";
const std::string kGood2 = R"({"symbol":"MSFT","ref_price":200,"quantity":1,"start_ms":1765897200000})";

TEST_P(OpenFollowUpsFile, LoadsWhatItCanAndKeepsWhatItCannot) {
    const LoadCase& c = GetParam();
    write_all(open_file(), c.text);
    DecisionJournal journal(dir_.str(), clock_);
    EXPECT_EQ(journal.open_ghost_count(), c.ghosts) << c.name;
    const auto kept = kept_files(dir_.path());
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u) << c.name;
    if (c.kept) {
        // The copy must match byte for byte, including text that isn't JSON, so that nothing is
        // lost by whatever could not be read.
        EXPECT_EQ(read_all(kept[0]), c.text) << c.name;
    }
    // The next save never destroys the file as it was.
    ASSERT_TRUE(journal.log_trade(sample_trade_event(kT)).ok());
    if (c.kept) {
        EXPECT_EQ(read_all(kept[0]), c.text) << c.name;
    }
    // The first save of a new journal writes the list whole, so the loaded follow-ups and the new
    // one are together in ghost_open.json and none is left to the changes file.
    EXPECT_EQ(open_list().size(), c.ghosts + 1) << c.name;
}

// Broken JSON loads nothing, even when a complete element comes before the tear. In a readable
// list a bad element costs just itself: a quantity of "5" as a string drops the third, and the
// other three load, the repeated one included. A null optional field counts as absent and is no
// reason to set the file aside.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, OpenFollowUpsFile,
    ::testing::Values(LoadCase{"empty list", "[]", 0, false},
                      LoadCase{"an object", R"({"symbol":"AAPL"})", 0, true},
                      LoadCase{"garbage", "not json at all \x01", 0, true},
                      LoadCase{"torn", "[" + kGood1 + "," + kGood2.substr(0, 20), 0, true},
                      LoadCase{"empty file", "", 0, true},
                      LoadCase{"two good", "[" + kGood1 + "," + kGood2 + "]", 2, false},
                      LoadCase{"bad third element",
                               "[" + kGood1 + "," + kGood2 + R"(,{"symbol":"X","ref_price":1,"quantity":"5"},)" +
                                   kGood1 + "]",
                               3, true},
                      LoadCase{"null rsi and best", "[" + kGood1.substr(0, kGood1.size() - 1) + R"(,"rsi":null,"best":null}])",
                               1, false},
                      LoadCase{"no symbol, no price, not an object",
                               R"([{"ref_price":5},{"symbol":"A","ref_price":0},7,null,"x"])", 0, true},
                      // Integers saturate; a number beyond a double does not read at all.
                      LoadCase{"huge numbers",
                               R"([{"symbol":"B","ref_price":1e308,"quantity":1e30,"start_ms":-1e300,"rsi":-1e308}])",
                               1, false},
                      LoadCase{"a number beyond a double", R"([{"symbol":"A","ref_price":1e400}])", 0, true},
                      LoadCase{"deeply nested", std::string(5000, '[') + std::string(5000, ']'), 0, true}),
    [](const ::testing::TestParamInfo<LoadCase>& info) {
        std::string name;
        // Test names may hold just letters, digits and underscores, so "empty list" becomes
        // empty_list; names must still differ after this. The cast matters because isalnum is
        // undefined for negative char values.
        for (char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(TradeJournalTest, ASaveCutShortLeavesTheOldFileWhole) {
    DecisionJournal journal(dir_.str(), clock_);
    ASSERT_TRUE(journal.log_trade(sample_trade_event(kT)).ok());
    const std::string before = read_all(open_file());
    {
        // Room for the day file's lines but not for a list of many follow-ups.
        const kestrune::testing::FileSizeLimit disk_full(before.size() + 100);
        TradeEvent second = sample_trade_event(kT + 1'000);
        // Adds 2000 characters of reasons, far beyond the 100 bytes of headroom, so saving this
        // follow-up has to fail.
        second.reasons.assign(50, std::string(40, 'r'));
        EXPECT_FALSE(journal.log_trade(second).ok());
    }
    EXPECT_EQ(read_all(open_file()), before);
    // The failed call still leaves the follow-up open in memory. That is what lets the next save
    // put it on disk without the caller logging the fill again, which would double it.
    EXPECT_EQ(journal.open_ghost_count(), 2u);
    ASSERT_TRUE(journal.tick_ghosts("AAPL", 100.5, kT + 2'000).ok());  // the next save writes both
    EXPECT_EQ(open_list().size(), 2u);
}

TEST_F(TradeJournalTest, AGradingThatCouldNotBeWrittenIsTriedAgain) {
    // This follow-up brings its own config, since the journal in this test never sees a fill that
    // could supply one.
    write_all(open_file(), "[" + kGood1.substr(0, kGood1.size() - 1) + R"(,"config":{"min_score":60}}])");
    DecisionJournal journal(dir_.str(), clock_);
    ASSERT_EQ(journal.open_ghost_count(), 1u);
    const fs::path day = day_file();
    fs::create_directories(day);  // the day file's name is taken by a folder
    EXPECT_FALSE(journal.tick_ghosts("", 0, kT + kTwoHours).ok());
    // The follow-up may be dropped just after its ghost line has been written; closing it on a
    // failed write would lose the grading.
    EXPECT_EQ(journal.open_ghost_count(), 1u);
    fs::remove(day);
    ASSERT_TRUE(journal.tick_ghosts("", 0, kT + kTwoHours + 60'000).ok());
    EXPECT_EQ(journal.open_ghost_count(), 0u);
    const auto written = file_records(day);
    ASSERT_EQ(kinds(written), (std::vector<std::string>{"config", "ghost"}));
    // The config line comes from the settings stored with the follow-up, so the grading refers to
    // those in force at the fill.
    EXPECT_EQ(written[0]["config"], nlohmann::json::parse(R"({"min_score":60})"));
    EXPECT_EQ(written[1]["config_id"], written[0]["config_id"]);
    // The time runs to the call that succeeded, not to the due time: 7200 seconds plus the 60 of
    // the delay.
    EXPECT_EQ(written[1]["ghost_data"]["tracked_sec"], 7'260);
}

TEST_F(TradeJournalTest, FillsAfterTheFirstAppendTheirFollowUpAndLeaveTheListAsItWas) {
    {
        DecisionJournal journal(dir_.str(), clock_);
        ASSERT_TRUE(journal.log_trade(sample_trade_event(kT)).ok());
        const std::string first = read_all(open_file());
        // The first fill wrote the list whole; these three go to the changes file. Rewriting the
        // list each time would make a fill dearer the more follow-ups are open.
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(journal.log_trade(sample_trade_event(kT + i * 1'000)).ok());
        EXPECT_EQ(read_all(open_file()), first) << "a fill costs the same however many are open";
        EXPECT_EQ(kestrune::testing::file_lines(changes_file()).size(), 4u) << "a header and three follow-ups";
    }
    DecisionJournal restarted(dir_.str(), clock_);
    // Loading has to join both files: one follow-up from the list and three from the changes.
    EXPECT_EQ(restarted.open_ghost_count(), 4u);
    ASSERT_TRUE(restarted.tick_ghosts("AAPL", 101, kT + 10'000).ok());  // a move writes the list whole
    const nlohmann::json list = open_list();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[3]["start_ms"], kT + 3'000);
    EXPECT_EQ(list[3]["best"], 101.0);
    // After a whole write the list holds everything, so the changes file starts again with its
    // header alone. The list keeps the order of the fills, with the last appended one at index 3.
    EXPECT_EQ(kestrune::testing::file_lines(changes_file()).size(), 1u);
}

// A reader skips a line over its limit unread, so such a change is written
// with the whole list instead of appended.
TEST_F(TradeJournalTest, AFollowUpTooLongForALineIsWrittenWithTheWholeList) {
    {
        DecisionJournal journal(dir_.str(), clock_);
        // A large list leaves room for a change over the line limit.
        TradeEvent large = sample_trade_event(kT);
        large.reasons = {std::string(kestrune::kMaxJsonLineBytes * 3 / 4, 'r')};
        ASSERT_TRUE(journal.log_trade(large).ok());
        TradeEvent huge = sample_trade_event(kT + 1'000);
        huge.reasons = {std::string(kestrune::kMaxJsonLineBytes, 'r')};
        ASSERT_TRUE(journal.log_trade(huge).ok());
        // Had the second been appended, the list would hold one element here and the restart below
        // would skip the overlong line and lose the follow-up.
        EXPECT_EQ(open_list().size(), 2u);
    }
    DecisionJournal restarted(dir_.str(), clock_);
    EXPECT_EQ(restarted.open_ghost_count(), 2u);
}

// A kill after a whole write replaced the list but before the changes file
// started afresh: the old changes are in the list already.
TEST_F(TradeJournalTest, ChangesThatTheListAlreadyHoldsAreNotTakenTwice) {
    {
        DecisionJournal journal(dir_.str(), clock_);
        ASSERT_TRUE(journal.log_trade(sample_trade_event(kT)).ok());
        ASSERT_TRUE(journal.log_trade(sample_trade_event(kT + 1'000)).ok());
        // These changes hold the second fill. The price move then writes a list with both fills,
        // and putting the old text back recreates the moment between the two steps.
        const std::string changes = read_all(changes_file());
        ASSERT_TRUE(journal.tick_ghosts("AAPL", 101, kT + 2'000).ok());
        write_all(changes_file(), changes);
    }
    DecisionJournal restarted(dir_.str(), clock_);
    // Adding the stale changes to the list would give 3.
    EXPECT_EQ(restarted.open_ghost_count(), 2u);
}

TEST_F(TradeJournalTest, ATornChangeIsSkippedAndTheNextFillStartsALineOfItsOwn) {
    {
        DecisionJournal journal(dir_.str(), clock_);
        ASSERT_TRUE(journal.log_trade(sample_trade_event(kT)).ok());
        ASSERT_TRUE(journal.log_trade(sample_trade_event(kT + 1'000)).ok());
        const std::vector<std::string> lines = kestrune::testing::file_lines(changes_file());
        ASSERT_EQ(lines.size(), 2u);
        std::ofstream(changes_file(), std::ios::binary | std::ios::app) << lines[1].substr(0, 40);
    }
    {
        DecisionJournal restarted(dir_.str(), clock_);
        EXPECT_EQ(restarted.open_ghost_count(), 2u);
        // If the new change were written straight after the torn text, both would form one
        // unreadable line and this fill would be missing at the next start.
        ASSERT_TRUE(restarted.log_trade(sample_trade_event(kT + 2'000)).ok());
    }
    DecisionJournal again(dir_.str(), clock_);
    EXPECT_EQ(again.open_ghost_count(), 3u);
}

// The open list is put together from text prepared once per follow-up plus its current range. That
// shortcut has to give the same bytes as building the JSON and printing it.
TEST(JournalGhostText, IsTheListElementByteForByte) {
    kestrune::JournalGhost plain;
    plain.symbol = "AAPL";
    plain.ref_price = 100;
    plain.best = 101.25;
    plain.worst = 99.5;
    plain.config = R"({"min_score":60,"weights":{"trend":1.5}})";
    plain.reasons = {"trend up", "quote \" and \\ slash"};
    kestrune::JournalGhost odd = plain;
    // The symbol contains what looks like the end of a worst field, besides an invalid byte.
    // Finding the range by searching the finished text would hit the wrong place.
    odd.symbol = "B\xff,\"worst\":1}";
    odd.best = std::numeric_limits<double>::quiet_NaN();
    odd.worst = std::numeric_limits<double>::infinity();
    odd.config = "not an object";
    odd.rsi = 1e308;
    odd.start_ms = std::numeric_limits<std::int64_t>::min();
    kestrune::JournalGhost empty;
    empty.best = 0;
    empty.worst = 1e-300;
    for (const kestrune::JournalGhost& ghost : {plain, odd, empty}) {
        // Made from the range before the move and used again for the moved copy below, so best and
        // worst must not leak into it.
        const std::string fixed = kestrune::journal_ghost_fixed_text(ghost);
        std::string text;
        kestrune::append_journal_ghost_text(text, ghost, fixed);
        EXPECT_EQ(text, kestrune::compact_json(kestrune::journal_ghost_json(ghost)));
        // Only the range changes while a follow-up is open.
        kestrune::JournalGhost moved = ghost;
        moved.best = 250.125;
        moved.worst = 3;
        // The function appends, so the earlier element has to be cleared before the second
        // comparison.
        text.clear();
        kestrune::append_journal_ghost_text(text, moved, fixed);
        EXPECT_EQ(text, kestrune::compact_json(kestrune::journal_ghost_json(moved)));
    }
}

}  // namespace
