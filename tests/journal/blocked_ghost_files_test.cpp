// The blocked-ghost tracker's files: what it appends for each closed ghost,
// what it rewrites, and what it makes of damaged files at start-up.
#include <sys/stat.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "journal/blocked_ghost_csv.h"
#include "journal/blocked_ghost_tracker.h"
#include "journal/compact_json.h"
#include "journal/csv_quote.h"
#include "journal/ghost_seeds.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ghost_seed;
using testing::ghost_settings;
using testing::kGhostMinute;
using testing::kGhostT0;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The fields of one CSV row as a spreadsheet reads them.
std::vector<std::string> csv_fields(const std::string& row) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (quoted) {
            if (c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string fixture(const std::string& name) {
    return read_text(fs::path(test_paths::fixtures_dir()) / "blocked_ghosts" / name);
}

std::size_t errors_mentioning(const std::string& part) {
    std::size_t count = 0;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.level == kLogError && entry.text.find(part) != std::string::npos) ++count;
    }
    return count;
}

class GhostFiles : public ::testing::Test {
protected:
    testing::TempDir dir_;
    testing::FakeClock clock_{kGhostT0};

    fs::path file(const char* name) const { return dir_.path() / name; }

    // A long day ghost that takes its resting target and is flattened when
    // the session ends, and a short swing ghost stopped through its ticket
    // stop with costs.
    void long_day_and_short_swing(BlockedGhostTracker& tracker) {
        BlockedGhostSeed day = ghost_seed("AAPL", BookKind::day_long);
        day.also_blocked = {"gate_rvol", "gate_time"};
        day.verdict.window = "ARMED";
        day.verdict.momentum = 61.5;
        day.verdict.momentum_label = "rising";
        ASSERT_NE(tracker.open_ghost(day), "");
        BlockedGhostSeed swing = ghost_seed("TSLA", BookKind::swing_short, kGhostT0 + kGhostMinute);
        swing.layer = "execution";
        swing.block_code = "size_zero";
        swing.block_detail = "";
        swing.qty = 40;
        swing.settings = ghost_settings([](SettingsRecord& s) {
            s.slippage_bps = 10;
            s.commission_per_share = 0.005;
        });
        ASSERT_NE(tracker.open_ghost(swing), "");
        tracker.sweep({{"AAPL", 106.5}, {"TSLA", 101}}, "open", false, kGhostT0 + 10 * kGhostMinute);
        tracker.sweep({{"AAPL", 107}, {"TSLA", 103}}, "open", false, kGhostT0 + 20 * kGhostMinute);
        tracker.sweep({{"AAPL", 104}, {"TSLA", 104}}, "closed", false, kGhostT0 + 400 * kGhostMinute);
        ASSERT_EQ(tracker.open_count(), 0u);
    }
};

TEST_F(GhostFiles, ALongDayAndAShortSwingGhostWriteTheGoldenFiles) {
    BlockedGhostTracker tracker(dir_.str(), clock_);
    long_day_and_short_swing(tracker);
    EXPECT_EQ(read_text(file("blocked_ghosts.jsonl")), fixture("blocked_ghosts.jsonl"));
    EXPECT_EQ(read_text(file("blocked_ghosts.csv")), fixture("blocked_ghosts.csv"));
    EXPECT_EQ(read_text(file("blocked_ghost_stats.json")), fixture("blocked_ghost_stats.json"));
    EXPECT_EQ(read_text(file("blocked_ghosts_open.json")),
              R"({"dropped_cap":0,"episodes":["AAPL|day_long|long","TSLA|swing_short|short"],"open":[],"opened_total":2})");
}

TEST_F(GhostFiles, TheCsvHeaderComesFirstInAMissingOrEmptyFileOnly) {
    for (const bool empty_file : {false, true}) {
        testing::TempDir dir;
        if (empty_file) write_text(dir.path() / "blocked_ghosts.csv", "");
        BlockedGhostTracker tracker(dir.str(), clock_);
        tracker.open_ghost(ghost_seed("AAPL", BookKind::swing_long));
        tracker.open_ghost(ghost_seed("MSFT", BookKind::swing_long));
        tracker.sweep({{"AAPL", 90}}, "open", false, kGhostT0 + kGhostMinute);
        tracker.sweep({{"MSFT", 90}}, "open", false, kGhostT0 + 2 * kGhostMinute);
        const std::vector<std::string> lines = lines_of(read_text(dir.path() / "blocked_ghosts.csv"));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], kBlockedGhostCsvHeader);
        EXPECT_EQ(csv_fields(lines[0]).size(), 52u);
        EXPECT_EQ(csv_fields(lines[1])[1], "AAPL");
        EXPECT_EQ(csv_fields(lines[2])[1], "MSFT");
    }
}

TEST_F(GhostFiles, OddTextsStayInTheirOwnField) {
    BlockedGhostTracker tracker(dir_.str(), clock_);
    BlockedGhostSeed seed = ghost_seed("A,\"B", BookKind::swing_long);
    seed.block_code = "gate,\"x\"";
    seed.block_detail = "spread \"wide\"\r\nsecond line";
    seed.strategy = "=HYPERLINK(\"http://x\")";
    seed.lead = "-2+3";
    seed.regime = "@SUM(A1)";
    seed.verdict.momentum_label = "\tTAB";
    ASSERT_NE(tracker.open_ghost(seed), "");
    tracker.sweep({{"A,\"B", 90}}, "open", false, kGhostT0 + kGhostMinute);
    const std::vector<std::string> lines = lines_of(read_text(file("blocked_ghosts.csv")));
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> fields = csv_fields(lines[1]);
    ASSERT_EQ(fields.size(), 52u);
    EXPECT_EQ(fields[1], "A,\"B");
    EXPECT_EQ(fields[6], "gate,\"x\"");
    EXPECT_EQ(fields[8], "spread \"wide\"  second line");
    EXPECT_EQ(fields[26], "'\tTAB");
    EXPECT_EQ(fields[33], "'=HYPERLINK(\"http://x\")");
    EXPECT_EQ(fields[34], "'-2+3");
    EXPECT_EQ(fields[36], "'@SUM(A1)");
    EXPECT_EQ(fields[50], "good_block");
    // The JSON line keeps the texts as they are.
    const json line = json::parse(read_text(file("blocked_ghosts.jsonl")));
    EXPECT_EQ(line["block_detail"], "spread \"wide\"\r\nsecond line");
    EXPECT_FALSE(line.contains("lot"));
}

TEST(CsvQuote, Cases) {
    EXPECT_EQ(csv_quote(""), "\"\"");
    EXPECT_EQ(csv_quote("plain"), "\"plain\"");
    EXPECT_EQ(csv_quote("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(csv_quote("a\r\nb"), "\"a  b\"");
    EXPECT_EQ(csv_quote("=1+2"), "\"'=1+2\"");
    EXPECT_EQ(csv_quote("+1"), "\"'+1\"");
    EXPECT_EQ(csv_field("AAPL"), "AAPL");
    EXPECT_EQ(csv_field(""), "");
    EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
    EXPECT_EQ(csv_field("a\nb"), "\"a b\"");
    EXPECT_EQ(csv_field("-x"), "\"'-x\"");
}

// What a spreadsheet shows of a text the row carries.
std::string as_read_back(const std::string& text) {
    std::string shown;
    if (!text.empty() && std::string("=+-@\t").find(text.front()) != std::string::npos) shown += '\'';
    for (const char c : text) shown += (c == '\r' || c == '\n') ? ' ' : c;
    return shown;
}

TEST(GhostCsvRow, RandomTextsNeverShiftOrSplitTheRow) {
    std::mt19937 rng(7);
    const std::string alphabet = "ab,\"\r\n=+-@\t ;|\xc3\xa9";
    auto random_text = [&] {
        std::string text(rng() % 12, ' ');
        for (char& c : text) c = alphabet[rng() % alphabet.size()];
        return text;
    };
    for (int round = 0; round < 500; ++round) {
        BlockedGhost ghost;
        // Columns of the texts, raw and quoted alike.
        const std::vector<std::pair<std::string*, std::size_t>> texts{
            {&ghost.id, 0},        {&ghost.symbol, 1},     {&ghost.book, 2},      {&ghost.side, 3},
            {&ghost.mode, 4},      {&ghost.layer, 5},      {&ghost.block_code, 6}, {&ghost.block_detail, 8},
            {&ghost.action, 12},   {&ghost.window, 13},    {&ghost.gate, 14},     {&ghost.mom_v, 26},
            {&ghost.mac_v, 32},    {&ghost.strategy, 33},  {&ghost.lead, 34},     {&ghost.exit_rule, 35},
            {&ghost.regime, 36},   {&ghost.exit_reason, 42}, {&ghost.verdict, 50}};
        for (const auto& [field, column] : texts) *field = random_text();
        ghost.trims = {random_text(), random_text()};
        const std::string row = blocked_ghost_csv_row(ghost);
        ASSERT_EQ(row.find_first_of("\r\n"), std::string::npos) << round;
        const std::vector<std::string> fields = csv_fields(row);
        ASSERT_EQ(fields.size(), 52u) << row;
        for (const auto& [field, column] : texts) EXPECT_EQ(fields[column], as_read_back(*field)) << column;
        EXPECT_EQ(fields[51], as_read_back(ghost.trims[0] + ";" + ghost.trims[1]));
    }
}

// A locale whose numbers use a decimal comma and group thousands.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(GhostFiles, NumbersIgnoreTheProcessLocale) {
    const std::string saved_c = std::setlocale(LC_NUMERIC, nullptr);
    const std::locale saved_cpp = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // when installed
    {
        BlockedGhostTracker tracker(dir_.str(), clock_);
        long_day_and_short_swing(tracker);
    }
    std::locale::global(saved_cpp);
    std::setlocale(LC_NUMERIC, saved_c.c_str());
    EXPECT_EQ(read_text(file("blocked_ghosts.csv")), fixture("blocked_ghosts.csv"));
    EXPECT_EQ(read_text(file("blocked_ghosts.jsonl")), fixture("blocked_ghosts.jsonl"));
}

json state_json(const BlockedGhostTrackerState& state) {
    json open = json::array();
    for (const BlockedGhost& ghost : state.open) open.push_back(ghost.to_json());
    json stats = json::object();
    for (const auto& [key, value] : state.by_reason_book) stats[key] = value.to_json();
    return json{{"open", open},
                {"episodes", state.episodes},
                {"stats", stats},
                {"recent", state.recent},
                {"opened_total", state.opened_total},
                {"dropped_cap", state.dropped_cap}};
}

TEST_F(GhostFiles, ARestartGivesTheSameState) {
    json before;
    {
        BlockedGhostTracker tracker(dir_.str(), clock_);
        long_day_and_short_swing(tracker);
        tracker.open_ghost(ghost_seed("NVDA", BookKind::day_short, kGhostT0 + 500 * kGhostMinute));
        tracker.open_ghost(ghost_seed("AMD", BookKind::swing_long, kGhostT0 + 501 * kGhostMinute));
        tracker.add_also_blocked("AMD", "swing_long", "long", "gate_late");
        tracker.sweep({{"NVDA", 99.2}, {"AMD", 101.3}}, "open", false, kGhostT0 + 502 * kGhostMinute);
        tracker.sweep({{"NVDA", 98.9}, {"AMD", 101.1}}, "open", false, kGhostT0 + 520 * kGhostMinute);
        before = state_json(tracker.state());
        ASSERT_EQ(before["open"].size(), 2u);
    }
    BlockedGhostTracker again(dir_.str(), clock_);
    EXPECT_EQ(compact_json(state_json(again.state())), compact_json(before));
    EXPECT_TRUE(again.is_tracked("AMD", "swing_long", "long"));
}

TEST_F(GhostFiles, ChangesBetweenWholeSavesAreAppendedAndARestartReplaysThem) {
    json before;
    {
        BlockedGhostTracker tracker(dir_.str(), clock_);
        ASSERT_NE(tracker.open_ghost(ghost_seed("AAPL", BookKind::swing_long)), "");
        tracker.sweep({{"AAPL", 100.5}}, "open", false, kGhostT0 + kGhostMinute);  // written whole
        const std::string whole = read_text(file("blocked_ghosts_open.json"));

        ASSERT_NE(tracker.open_ghost(ghost_seed("MSFT", BookKind::day_long, kGhostT0 + kGhostMinute)), "");
        ASSERT_NE(tracker.open_ghost(ghost_seed("NVDA", BookKind::day_long, kGhostT0 + kGhostMinute)), "");
        tracker.add_also_blocked("MSFT", "day_long", "long", "gate_late");
        tracker.end_episode("AAPL", "swing_long", "long");
        // NVDA's stop: it closes 10 s after the whole save.
        tracker.sweep({{"NVDA", 97}}, "open", false, kGhostT0 + kGhostMinute + 10'000);
        ASSERT_EQ(tracker.open_count(), 2u);
        EXPECT_EQ(read_text(file("blocked_ghosts_open.json")), whole);
        EXPECT_EQ(lines_of(read_text(file("blocked_ghosts_open.changes.jsonl"))).size(), 4u)
            << "a header, two openings and the close";
        before = state_json(tracker.state());
    }
    BlockedGhostTracker again(dir_.str(), clock_);
    EXPECT_EQ(compact_json(state_json(again.state())), compact_json(before));
    EXPECT_EQ(again.state().open[1].also_blocked, std::vector<std::string>{"gate_late"});
}

// A kill after a whole save replaced the open set but before the changes
// file started afresh: the old changes must not bring back a closed ghost.
TEST_F(GhostFiles, ChangesThatTheOpenSetAlreadyHoldsAreNotReplayed) {
    json before;
    {
        BlockedGhostTracker tracker(dir_.str(), clock_);
        ASSERT_NE(tracker.open_ghost(ghost_seed("AAPL", BookKind::swing_long)), "");
        ASSERT_NE(tracker.open_ghost(ghost_seed("MSFT", BookKind::swing_long)), "");
        const std::string changes = read_text(file("blocked_ghosts_open.changes.jsonl"));
        tracker.sweep({{"AAPL", 100.5}, {"MSFT", 90}}, "open", false, kGhostT0 + kGhostMinute);
        ASSERT_EQ(tracker.open_count(), 1u);
        write_text(file("blocked_ghosts_open.changes.jsonl"), changes);
        before = state_json(tracker.state());
    }
    BlockedGhostTracker again(dir_.str(), clock_);
    EXPECT_EQ(compact_json(state_json(again.state())), compact_json(before));
}

TEST_F(GhostFiles, ATornChangeIsSkippedAndLaterChangesStillCount) {
    const fs::path changes = file("blocked_ghosts_open.changes.jsonl");
    {
        BlockedGhostTracker tracker(dir_.str(), clock_);
        ASSERT_NE(tracker.open_ghost(ghost_seed("AAPL", BookKind::swing_long)), "");
        ASSERT_NE(tracker.open_ghost(ghost_seed("MSFT", BookKind::swing_long)), "");
        const std::vector<std::string> lines = lines_of(read_text(changes));
        ASSERT_EQ(lines.size(), 2u);
        std::ofstream(changes, std::ios::binary | std::ios::app) << lines[1].substr(0, 100);
    }
    const std::size_t errors_before = errors_mentioning("torn change line(s) skipped");
    {
        BlockedGhostTracker again(dir_.str(), clock_);
        EXPECT_EQ(again.open_count(), 2u);
        EXPECT_EQ(errors_mentioning("torn change line(s) skipped"), errors_before + 1);
        ASSERT_NE(again.open_ghost(ghost_seed("NVDA", BookKind::swing_long)), "");
    }
    BlockedGhostTracker third(dir_.str(), clock_);
    EXPECT_EQ(third.open_count(), 3u);
    EXPECT_EQ(third.state().opened_total, 3);
}

json open_file_with(const json& open) {
    return json{{"dropped_cap", 3}, {"episodes", {"AAPL|swing_long|long", 7, nullptr, "MSFT|day_long|long"}},
                {"open", open}, {"opened_total", 12}};
}

TEST_F(GhostFiles, ABadGhostLosesOnlyItself) {
    const json good_a = BlockedGhost::from_blocked_entry(ghost_seed("AAPL", BookKind::swing_long)).to_json();
    const json good_b = BlockedGhost::from_blocked_entry(ghost_seed("MSFT", BookKind::day_long)).to_json();
    json bad = good_a;
    bad["symbol"] = 5;
    json no_lot = good_b;
    no_lot.erase("lot");
    write_text(file("blocked_ghosts_open.json"), open_file_with({good_a, bad, "text", no_lot, good_b}).dump());
    BlockedGhostTracker tracker(dir_.str(), clock_);
    const BlockedGhostTrackerState state = tracker.state();
    ASSERT_EQ(state.open.size(), 2u);
    EXPECT_EQ(state.open[0].symbol, "AAPL");
    EXPECT_EQ(state.open[1].symbol, "MSFT");
    EXPECT_EQ(state.episodes, (std::set<std::string>{"AAPL|swing_long|long", "MSFT|day_long|long"}));
    EXPECT_EQ(state.opened_total, 12);
    EXPECT_EQ(state.dropped_cap, 3);
    EXPECT_GE(errors_mentioning("unreadable ghost(s) skipped"), 1u);
}

TEST_F(GhostFiles, MistypedCountersAndStatsReadAsZero) {
    write_text(file("blocked_ghosts_open.json"),
               R"({"dropped_cap":"many","episodes":"x","open":{"a":1},"opened_total":1e300})");
    write_text(file("blocked_ghost_stats.json"),
               R"({"by_reason_book":{"a|swing_long":{"good":"2","bad":-4,"resolved":1e40,"sum_r":"x"},"b|day_long":7},)"
               R"("recent":[{"id":"x"},3,null]})");
    BlockedGhostTracker tracker(dir_.str(), clock_);
    const BlockedGhostTrackerState state = tracker.state();
    EXPECT_TRUE(state.open.empty());
    EXPECT_TRUE(state.episodes.empty());
    EXPECT_EQ(state.dropped_cap, 0);
    EXPECT_EQ(state.opened_total, std::numeric_limits<std::int64_t>::max());
    const ReasonBookStats& a = state.by_reason_book.at("a|swing_long");
    EXPECT_EQ(a.bad, 0);
    EXPECT_EQ(a.resolved, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(a.sum_r, 0);
    EXPECT_EQ(state.by_reason_book.at("b|day_long").resolved, 0);
    ASSERT_EQ(state.recent.size(), 1u);
}

struct DamagedCase {
    const char* name;
    std::string text;
};

class DamagedFile : public GhostFiles, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFile, IsSetAsideAndTheOtherFileStillLoads) {
    const std::string& damaged = GetParam().text;
    const json good = BlockedGhost::from_blocked_entry(ghost_seed("AAPL", BookKind::swing_long)).to_json();
    const std::string stats =
        R"({"by_reason_book":{"veto_spread|swing_long":{"bad":0,"good":1,"resolved":1,"scratch":0,"unresolved":0,)"
        R"("sum_bad_r":0,"sum_good_r":-1,"sum_pct":-2,"sum_r":-1}},"recent":[]})";
    for (const bool open_damaged : {true, false}) {
        testing::TempDir dir;
        const fs::path open_path = dir.path() / "blocked_ghosts_open.json";
        const fs::path stats_path = dir.path() / "blocked_ghost_stats.json";
        write_text(open_path, open_damaged ? damaged : open_file_with(json::array({good})).dump());
        write_text(stats_path, open_damaged ? stats : damaged);
        BlockedGhostTracker tracker(dir.str(), clock_);
        const BlockedGhostTrackerState state = tracker.state();
        const fs::path bad = open_damaged ? open_path : stats_path;
        const fs::path aside = bad.string() + ".bad-20250615T150640Z";
        EXPECT_FALSE(fs::exists(bad)) << GetParam().name;
        EXPECT_EQ(read_text(aside), damaged) << GetParam().name;
        EXPECT_EQ(state.open.size(), open_damaged ? 0u : 1u);
        EXPECT_EQ(state.by_reason_book.size(), open_damaged ? 1u : 0u);

        // The next save writes a fresh file and leaves the damaged one aside.
        ASSERT_NE(tracker.open_ghost(ghost_seed("NEW", BookKind::swing_long)), "");
        EXPECT_TRUE(json::parse(read_text(open_path)).is_object());
        EXPECT_EQ(read_text(aside), damaged);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DamagedFile,
    ::testing::Values(DamagedCase{"torn", R"({"dropped_cap":0,"episodes":["AAPL|swing_long|long"],"open":[{"id")"},
                      DamagedCase{"garbage", std::string("\x00\xff\xfe not json at all", 19)},
                      DamagedCase{"not_an_object", "[1,2,3]"},
                      DamagedCase{"nested", std::string(100000, '[') + std::string(100000, ']')},
                      DamagedCase{"nan", R"({"open":[NaN]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GhostFiles, RecentKeepsTwoHundredNewestFirst) {
    json recent = json::array();
    for (int i = 0; i < 250; ++i) recent.push_back(json{{"id", "old" + std::to_string(i)}});
    write_text(file("blocked_ghost_stats.json"), json{{"by_reason_book", json::object()}, {"recent", recent}}.dump());
    BlockedGhostTracker tracker(dir_.str(), clock_);
    EXPECT_EQ(tracker.state().recent.size(), 250u);  // loaded whole
    const std::string id = tracker.open_ghost(ghost_seed("AAPL", BookKind::swing_long));
    tracker.sweep({{"AAPL", 90}}, "open", false, kGhostT0 + kGhostMinute);
    const BlockedGhostTrackerState state = tracker.state();
    ASSERT_EQ(state.recent.size(), 200u);
    EXPECT_EQ(state.recent.front()["id"], id);
    EXPECT_EQ(state.recent.back()["id"], "old198");
    const json saved = json::parse(read_text(file("blocked_ghost_stats.json")));
    EXPECT_EQ(saved["recent"].size(), 200u);
}

TEST_F(GhostFiles, AFailedSaveKeepsTheOldFileLogsOnceAndRetries) {
    BlockedGhostTracker tracker(dir_.str(), clock_);
    ASSERT_NE(tracker.open_ghost(ghost_seed("AAPL", BookKind::swing_long)), "");
    const fs::path open_path = file("blocked_ghosts_open.json");
    const fs::path changes_path = file("blocked_ghosts_open.changes.jsonl");
    const std::string saved = read_text(open_path);
    // Neither the whole set nor a change can be written.
    ASSERT_EQ(::chmod(open_path.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(changes_path.c_str(), 0444), 0);
    const std::size_t errors_before = errors_mentioning("Writing blocked_ghosts_open.json failed");

    ASSERT_NE(tracker.open_ghost(ghost_seed("MSFT", BookKind::swing_long)), "");
    ASSERT_NE(tracker.open_ghost(ghost_seed("NVDA", BookKind::swing_long)), "");
    EXPECT_EQ(read_text(open_path), saved);
    EXPECT_EQ(errors_mentioning("Writing blocked_ghosts_open.json failed"), errors_before + 1);

    ASSERT_EQ(::chmod(open_path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(changes_path.c_str(), 0644), 0);
    tracker.sweep({{"AAPL", 100.5}}, "open", false, kGhostT0 + kGhostMinute);
    EXPECT_EQ(json::parse(read_text(open_path))["open"].size(), 3u);
}

TEST_F(GhostFiles, TheStatisticsAreNeverTorn) {
    BlockedGhostTracker tracker(dir_.str(), clock_);
    tracker.open_ghost(ghost_seed("AAPL", BookKind::swing_long));
    tracker.open_ghost(ghost_seed("MSFT", BookKind::swing_long));
    tracker.sweep({{"AAPL", 90}}, "open", false, kGhostT0 + kGhostMinute);
    const fs::path stats_path = file("blocked_ghost_stats.json");
    const std::string saved = read_text(stats_path);
    ASSERT_EQ(::chmod(stats_path.c_str(), 0444), 0);
    tracker.sweep({{"MSFT", 90}}, "open", false, kGhostT0 + 2 * kGhostMinute);
    EXPECT_EQ(read_text(stats_path), saved);
    ASSERT_EQ(::chmod(stats_path.c_str(), 0644), 0);
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace kestrune
