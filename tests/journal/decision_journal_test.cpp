/*
 * Runs the decision journal against temporary folders and a fake clock and reads the resulting
 * JSON lines back from the day file. The tests fix which events are written, which are dropped as
 * repeats, and when a configuration line is put in front of a record. Time zones are overridden
 * because the file name follows the local date while timestamps are in UTC. Write failures are
 * provoked on the real file system to show that a failed record is not remembered as written. The
 * last tests compare decisions written at once with decisions queued and flushed at the end of a
 * pass.
 */
#include "journal/decision_journal.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "journal/journal_samples.h"
#include "journal/tz_override.h"
#include "support/fake_clock.h"
#include "support/file_size_limit.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using kestrune::BlockedEntryEvent;
using kestrune::DecisionEvent;
using kestrune::DecisionJournal;
using kestrune::testing::FakeClock;
using kestrune::testing::FileSizeLimit;
using kestrune::testing::file_lines;
using kestrune::testing::file_records;
using kestrune::testing::sample_blocked_entry;
using kestrune::testing::sample_decision_event;
using kestrune::testing::sample_manual_order;
using kestrune::testing::TempDir;
using kestrune::testing::TzOverride;

constexpr std::int64_t kT = 1'765'897'200'000;  // 2025-12-16 15:00 UTC, 10:00 in New York

// A sorted set makes the comparison independent of key order, and a failure prints both the
// missing and the extra names.
std::set<std::string> keys_of(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

// A record without a kind gives an empty string, so it shows up as a mismatch in the expected list
// instead of throwing.
std::vector<std::string> kinds(const std::vector<nlohmann::json>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.value("kind", ""));
    return out;
}

std::string read_all(const fs::path& path) {
    return kestrune::testing::file_text(path);
}

// Each test gets its own folder, clock and journal. The journal starts switched off, so a test
// that needs journaling on has to call set_enabled itself.
class DecisionJournalTest : public ::testing::Test {
protected:
    fs::path day_file(const char* date) const { return dir_.path() / (std::string("session_") + date + ".jsonl"); }
    // The file is read again on each call, so a test can look at it between two writes.
    std::vector<nlohmann::json> records(const char* date = "2025-12-16") const { return file_records(day_file(date)); }

    // Members are built in this order and destroyed in reverse. The zone is set before the journal
    // exists, and the journal goes first at the end, while its folder and clock are still there.
    // That matters because its destructor can still write queued decisions and because it reads
    // the clock object after construction.
    TzOverride zone_{"America/New_York"};
    TempDir dir_;
    FakeClock clock_{kT};
    DecisionJournal journal_{dir_.str(), clock_};
};

// Three calls give four lines, since the first decision brings the configuration line with it. The
// text is compared with the fixture line by line, so a change in key order or number format fails
// here even when the parsed values stay equal.
TEST_F(DecisionJournalTest, OneRunWritesTheGoldenLines) {
    journal_.set_enabled(true);
    ASSERT_TRUE(journal_.log_decision(sample_decision_event(kT)).ok());
    ASSERT_TRUE(journal_.log_blocked_entry(sample_blocked_entry(kT + 1'000)).ok());
    ASSERT_TRUE(journal_.log_manual_order(kT + 2'000, sample_manual_order()).ok());

    const std::vector<std::string> lines = file_lines(day_file("2025-12-16"));
    const std::vector<std::string> golden =
        file_lines(fs::path(test_paths::fixtures_dir()) / "journal" / "golden_session.jsonl");
    // Checked first, so a fixture with the wrong number of lines is reported as such and not as a
    // difference in the journal.
    ASSERT_EQ(golden.size(), 4u);
    EXPECT_EQ(lines, golden);

    const std::vector<nlohmann::json> written = records();
    ASSERT_EQ(kinds(written), (std::vector<std::string>{"config", "decision", "blocked_entry", "manual_order"}));
    EXPECT_EQ(keys_of(written[0]), (std::set<std::string>{"kind", "timestamp", "config_id", "config"}));
    EXPECT_EQ(written[0]["config"].size(), 45u);
    EXPECT_TRUE(written[0]["config"]["weights"].is_object());
    EXPECT_EQ(keys_of(written[1]),
              (std::set<std::string>{"timestamp", "symbol", "action", "book", "window", "gate", "strategy",
                                     "score", "signed_s", "dispersion", "size_mult", "bloc_agree", "blocs", "p_win",
                                     "p_win_n", "votes", "tape", "reasons", "kind", "role", "holding", "session",
                                     "exec_block", "config_id", "quote", "checks", "size", "peer"}));
    EXPECT_EQ(keys_of(written[2]),
              (std::set<std::string>{"timestamp", "kind", "symbol", "book", "action", "gate", "strategy", "side",
                                     "order_side", "quantity", "price", "score", "signed_s", "rvol", "rsi", "flow_v",
                                     "stop_price", "block_reason", "reasons", "config_id"}));
    EXPECT_EQ(written[3].size(), 14u);
    EXPECT_EQ(written[3]["origin"], "manual");
    // The id ties a decision or blocked entry to the configuration line that was in force. A
    // manual order carries none, as the last check shows.
    EXPECT_EQ(written[1]["config_id"], written[0]["config_id"]);
    EXPECT_EQ(written[2]["config_id"], written[0]["config_id"]);
    EXPECT_FALSE(written[3].contains("config_id"));
}

// The full sample has 28 keys. An empty exec_block and a missing peer leave their keys out
// altogether, not as null or empty values, hence 28 - 2 = 26.
TEST_F(DecisionJournalTest, ADecisionWithoutBlockOrPeerHasTwentySixKeys) {
    DecisionEvent event = sample_decision_event(kT);
    event.exec_block.clear();
    event.has_peer = false;
    ASSERT_TRUE(journal_.log_decision(event).ok());
    const auto written = records();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].size(), 26u);
    EXPECT_FALSE(written[1].contains("exec_block"));
    EXPECT_FALSE(written[1].contains("peer"));
}

// With journaling off, a decision is still written when its session is "open", compared with case.
// With it on, the session does not matter. A skipped decision returns ok, so the caller cannot
// tell it from a written one.
TEST_F(DecisionJournalTest, WhileOffOnlyTheExactOpenSessionIsWritten) {
    struct Case {
        bool enabled;
        const char* session;
        bool written;
    };
    for (const Case& c : {Case{false, "open", true}, Case{false, "Open", false}, Case{false, "pre", false},
                          Case{false, "", false}, Case{true, "pre", true}, Case{true, "closed", true}}) {
        // A new folder and journal for each case, so neither a file nor a remembered decision from
        // the case before can decide the result.
        TempDir dir;
        DecisionJournal journal(dir.str(), clock_);
        journal.set_enabled(c.enabled);
        DecisionEvent event = sample_decision_event(kT);
        event.session = c.session;
        ASSERT_TRUE(journal.log_decision(event).ok());
        EXPECT_EQ(fs::exists(dir.path() / "session_2025-12-16.jsonl"), c.written) << c.enabled << " " << c.session;
    }
}

// The journal remembers a short summary for each symbol and book and skips a decision whose
// summary is the same. The score enters it rounded, so 71.4 counts as 71 and is skipped, while
// 71.6 counts as 72 and is written. Time and price are not part of it.
TEST_F(DecisionJournalTest, AnUnchangedDecisionIsWrittenOnceAndASwitchForgetsIt) {
    DecisionEvent event = sample_decision_event(kT);
    ASSERT_TRUE(journal_.log_decision(event).ok());
    event.ts_ms += 5'000;
    event.score = 71.4;  // still 71
    event.price = 190;   // not part of the summary
    ASSERT_TRUE(journal_.log_decision(event).ok());
    EXPECT_EQ(kinds(records()), (std::vector<std::string>{"config", "decision"}));

    event.score = 71.6;
    ASSERT_TRUE(journal_.log_decision(event).ok());
    event.book = "swing_long";  // another book of the same symbol has its own summary
    ASSERT_TRUE(journal_.log_decision(event).ok());
    EXPECT_EQ(kinds(records()), (std::vector<std::string>{"config", "decision", "decision", "decision"}));

    // Going from off to on clears the remembered summaries, so the same event is written once
    // more. The count goes from 4 to 5 and not to 6: the configuration stays announced and is not
    // repeated.
    journal_.set_enabled(true);
    ASSERT_TRUE(journal_.log_decision(event).ok());
    EXPECT_EQ(records().size(), 5u);
    journal_.set_enabled(true);  // no change, nothing forgotten
    ASSERT_TRUE(journal_.log_decision(event).ok());
    EXPECT_EQ(records().size(), 5u);
}

// An event that cannot be used returns ok and leaves no trace, not even a configuration line, so
// the day file is never created.
TEST_F(DecisionJournalTest, DecisionsAndBlocksWithoutASymbolOrPriceAreIgnored) {
    journal_.set_enabled(true);
    DecisionEvent decision = sample_decision_event(kT);
    decision.symbol.clear();
    ASSERT_TRUE(journal_.log_decision(decision).ok());
    BlockedEntryEvent blocked = sample_blocked_entry(kT);
    blocked.price = 0;
    ASSERT_TRUE(journal_.log_blocked_entry(blocked).ok());
    // NaN compares false with everything, so a plain test for a price at or below zero would let
    // it through. It needs its own case.
    blocked.price = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(journal_.log_blocked_entry(blocked).ok());
    blocked.price = 10;
    blocked.symbol.clear();
    ASSERT_TRUE(journal_.log_blocked_entry(blocked).ok());
    EXPECT_FALSE(fs::exists(day_file("2025-12-16")));
}

// The force flag lets a blocked entry through while journaling is off. The sample event has it
// set, which is why other tests can log blocked entries without switching the journal on.
TEST_F(DecisionJournalTest, BlockedEntriesNeedJournalingOrForce) {
    BlockedEntryEvent event = sample_blocked_entry(kT);
    event.force = false;
    ASSERT_TRUE(journal_.log_blocked_entry(event).ok());
    EXPECT_FALSE(fs::exists(day_file("2025-12-16")));
    event.force = true;
    ASSERT_TRUE(journal_.log_blocked_entry(event).ok());
    EXPECT_EQ(kinds(records()), (std::vector<std::string>{"config", "blocked_entry"}));
}

TEST_F(DecisionJournalTest, BlockedEntriesAreWrittenOncePerQuarterHourBucket) {
    // This is 09:44:59 in UTC and 04:44:59 in New York. The two differ by whole hours, so
    // quarter-hour borders fall on the same instants in both.
    constexpr std::int64_t k0944_59 = 1'765'878'299'000;
    struct Case {
        std::int64_t first;
        std::int64_t second;
        std::size_t blocked_lines;
    };
    // In the first case one second crosses from 44:59 to 45:00, into a new bucket, so both entries
    // are written. In the second, 45:00 and 59:59 are almost fifteen minutes apart but share a
    // bucket, so one line remains. Buckets are fixed to the clock and do not start at the first
    // entry.
    for (const Case& c : {Case{k0944_59, k0944_59 + 1'000, 2}, Case{k0944_59 + 1'000, k0944_59 + 900'000, 1}}) {
        TempDir dir;
        DecisionJournal journal(dir.str(), clock_);
        ASSERT_TRUE(journal.log_blocked_entry(sample_blocked_entry(c.first)).ok());
        ASSERT_TRUE(journal.log_blocked_entry(sample_blocked_entry(c.second)).ok());
        const auto written = file_records(dir.path() / "session_2025-12-16.jsonl");
        ASSERT_FALSE(written.empty());
        // One is taken off for the configuration line that opens the file.
        EXPECT_EQ(written.size() - 1, c.blocked_lines) << c.first << " " << c.second;
    }
}

// The journal holds 256 blocked keys and drops the oldest when one more arrives. The first entry
// and 255 others fill it exactly, so a repeat of the first is still recognised.
TEST_F(DecisionJournalTest, ABlockedKeyComesBackAfter256NewerOnes) {
    const BlockedEntryEvent first = sample_blocked_entry(kT);
    ASSERT_TRUE(journal_.log_blocked_entry(first).ok());
    for (int i = 0; i < 255; ++i) {
        BlockedEntryEvent other = first;
        other.symbol = "S" + std::to_string(i);
        ASSERT_TRUE(journal_.log_blocked_entry(other).ok());
    }
    ASSERT_TRUE(journal_.log_blocked_entry(first).ok());  // 256 keys held: still known
    EXPECT_EQ(records().size(), 1u + 256u);
    BlockedEntryEvent pusher = first;
    pusher.symbol = "PUSH";
    // The 257th key pushes out the first, although that one was repeated just before. Age counts
    // from when a key was added, so a repeat does not renew its place.
    ASSERT_TRUE(journal_.log_blocked_entry(pusher).ok());
    ASSERT_TRUE(journal_.log_blocked_entry(first).ok());  // pushed out: written again
    const auto written = records();
    // One configuration line, 256 entries, the pusher and the first entry written again: 1 + 258.
    ASSERT_EQ(written.size(), 1u + 258u);
    EXPECT_EQ(written.back()["symbol"], "AAPL");
}

// Only the configuration announced last is remembered. Going from the first to a second and back
// therefore gives three config lines, where the third has the id of the first because equal
// settings give an equal id.
TEST_F(DecisionJournalTest, AConfigLineComesFirstAndAfterEachChange) {
    DecisionEvent event = sample_decision_event(kT);
    ASSERT_TRUE(journal_.log_decision(event).ok());
    BlockedEntryEvent blocked = sample_blocked_entry(kT + 1'000);
    ASSERT_TRUE(journal_.log_blocked_entry(blocked).ok());  // same configuration: no new line
    // The new score makes sure the decision is not skipped as unchanged, so the test depends on
    // the settings alone.
    event.score = 90;
    event.settings.min_score = 65;
    ASSERT_TRUE(journal_.log_decision(event).ok());
    // The reason is part of what makes a blocked entry a repeat. Without a new one this entry, in
    // the same quarter hour as the first, would be dropped and no config line would follow.
    blocked.block_reason = "other";
    ASSERT_TRUE(journal_.log_blocked_entry(blocked).ok());  // back to the first one
    const auto written = records();
    EXPECT_EQ(kinds(written), (std::vector<std::string>{"config", "decision", "blocked_entry", "config", "decision",
                                                        "config", "blocked_entry"}));
    EXPECT_NE(written[3]["config_id"], written[0]["config_id"]);
    EXPECT_EQ(written[4]["config_id"], written[3]["config_id"]);
    EXPECT_EQ(written[5]["config_id"], written[0]["config_id"]);
    EXPECT_EQ(written[6]["config_id"], written[0]["config_id"]);
    EXPECT_EQ(written[3]["config"]["min_score"], 65.0);
}

// Manual orders are written even with journaling off, while raw records need it on. Neither counts
// as announcing a configuration, so the first decision still brings its config line although the
// file already has content.
TEST_F(DecisionJournalTest, ManualOrdersAndRawRecordsNeverBringAConfigLine) {
    ASSERT_TRUE(journal_.log_manual_order(kT, sample_manual_order()).ok());
    journal_.set_enabled(true);
    ASSERT_TRUE(journal_.append_raw(kT, nlohmann::json{{"kind", "scout_snapshot"}, {"n", 3}}).ok());
    EXPECT_EQ(kinds(records()), (std::vector<std::string>{"manual_order", "scout_snapshot"}));
    ASSERT_TRUE(journal_.log_decision(sample_decision_event(kT)).ok());
    EXPECT_EQ(kinds(records()), (std::vector<std::string>{"manual_order", "scout_snapshot", "config", "decision"}));
}

// The settings are the same on both sides of midnight, so the second config line comes from the
// change of file alone. It lets each of the two files be read without the other.
TEST_F(DecisionJournalTest, AfterLocalMidnightTheNewDayFileOpensWithAConfigLine) {
    DecisionEvent event = sample_decision_event(1'765'947'570'000);  // 23:59:30 in New York
    ASSERT_TRUE(journal_.log_decision(event).ok());
    event.ts_ms = 1'765'947'630'000;  // 00:00:30 on the 17th
    // A different score, so the decision is new whatever the journal remembers from the day
    // before.
    event.score = 80;
    ASSERT_TRUE(journal_.log_decision(event).ok());
    EXPECT_EQ(kinds(records("2025-12-16")), (std::vector<std::string>{"config", "decision"}));
    const auto next_day = records("2025-12-17");
    EXPECT_EQ(kinds(next_day), (std::vector<std::string>{"config", "decision"}));
    ASSERT_EQ(next_day.size(), 2u);
    EXPECT_EQ(next_day[1]["timestamp"], "2025-12-17T05:00:30Z");
}

// The instant is 01:00 UTC on the 17th, yet the record belongs in the file of the 16th. Code that
// takes the file name from the timestamp text would pick the wrong day.
TEST_F(DecisionJournalTest, TheFileFollowsTheLocalDateAndTheTimestampStaysUtc) {
    // At 20:00 in New York the UTC day has already turned.
    ASSERT_TRUE(journal_.log_decision(sample_decision_event(1'765'933'200'000)).ok());
    const auto written = records("2025-12-16");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["timestamp"], "2025-12-17T01:00:00Z");
    EXPECT_EQ(written[1]["timestamp"], "2025-12-17T01:00:00Z");
}

// The mirror image of the New York case: here the local date runs ahead of the UTC date. It is a
// plain TEST because the fixture would already have set the New York zone.
TEST(DecisionJournalEastOfUtc, AfterLocalMidnightTheUtcDateStillShowsTheDayBefore) {
    // Names in the Etc area carry the reversed POSIX sign, so GMT-2 lies east of Greenwich.
    const TzOverride zone("Etc/GMT-2");  // two hours ahead of UTC
    TempDir dir;
    FakeClock clock(kT);
    DecisionJournal journal(dir.str(), clock);
    DecisionEvent event = sample_decision_event(1'765'921'800'000);  // 23:50 local, 21:50 UTC
    ASSERT_TRUE(journal.log_decision(event).ok());
    event.ts_ms = 1'765'924'200'000;  // 00:30 local on the 17th, 22:30 UTC on the 16th
    event.window = "ARMED";
    ASSERT_TRUE(journal.log_decision(event).ok());
    EXPECT_EQ(file_records(dir.path() / "session_2025-12-16.jsonl").size(), 2u);
    const auto next_day = file_records(dir.path() / "session_2025-12-17.jsonl");
    ASSERT_EQ(kinds(next_day), (std::vector<std::string>{"config", "decision"}));
    EXPECT_EQ(next_day[0]["timestamp"], "2025-12-16T22:30:00Z");
    EXPECT_EQ(next_day[1]["timestamp"], "2025-12-16T22:30:00Z");
}

// Zero and -5 are both replaced by the time of the clock, which stands 61 seconds after 15:00:00.
// The configuration line takes the same time as the decision that brought it.
TEST_F(DecisionJournalTest, ATimeBelowOneMeansTheClocksNow) {
    clock_.set(kT + 61'000);
    ASSERT_TRUE(journal_.log_manual_order(0, sample_manual_order()).ok());
    ASSERT_TRUE(journal_.log_decision(sample_decision_event(-5)).ok());
    for (const auto& record : records()) EXPECT_EQ(record["timestamp"], "2025-12-16T15:01:01Z");
}

// While the day file cannot be opened, each call reports the failure and nothing is remembered:
// not the decision, the blocked entry or the configuration. After the folder is gone, the same
// events are written in full, config line first.
TEST_F(DecisionJournalTest, AFailedWriteIsRetriedWithItsConfigLine) {
    const fs::path day = day_file("2025-12-16");
    fs::create_directories(day);  // the day file's name is taken by a folder
    const DecisionEvent event = sample_decision_event(kT);
    // The log is shared by the whole process and may hold entries from other tests, so only those
    // added from here on are counted.
    const std::size_t log_before = kestrune::Log::instance().snapshot().size();
    EXPECT_FALSE(journal_.log_decision(event).ok());
    EXPECT_FALSE(journal_.log_decision(event).ok());
    EXPECT_FALSE(journal_.log_blocked_entry(sample_blocked_entry(kT)).ok());
    const auto log = kestrune::Log::instance().snapshot();
    std::size_t failures = 0;
    for (std::size_t i = log_before; i < log.size(); ++i) {
        if (log[i].channel == "ENGINE" && log[i].level == kestrune::kLogError) ++failures;
    }
    EXPECT_EQ(failures, 1u) << "the first failure of the file is logged, not every one";

    fs::remove(day);
    ASSERT_TRUE(journal_.log_decision(event).ok());
    ASSERT_TRUE(journal_.log_blocked_entry(sample_blocked_entry(kT)).ok());
    const auto written = records();
    EXPECT_EQ(kinds(written), (std::vector<std::string>{"config", "decision", "blocked_entry"}));
    EXPECT_EQ(written[1]["config_id"], written[0]["config_id"]);
    EXPECT_EQ(kestrune::Log::instance().snapshot().back().text, "The decision journal works again");
}

// A changed decision whose line cannot be written (the day file already
// holds the config line it needs) is reported failed and not remembered as
// written: once the file takes writes again the next pass writes it.
TEST_F(DecisionJournalTest, ADecisionWhoseLineFailsIsWrittenByTheNextPass) {
    // Both ways leave the file readable with its first two lines but refuse any further byte, so
    // the failure hits the decision line itself and not the creation of the file.
    for (const std::string way : {"full disk", "read-only file"}) {
        SCOPED_TRACE(way);
        TempDir dir;
        DecisionJournal journal(dir.str(), clock_);
        const DecisionEvent first = sample_decision_event(kT);
        ASSERT_TRUE(journal.log_decision(first).ok());
        const fs::path day = dir.path() / "session_2025-12-16.jsonl";
        DecisionEvent changed = first;
        // Picks an action that differs from the sample whichever one that has, so the decision is
        // never skipped as unchanged.
        changed.action = first.action == "BUY" ? "HOLD" : "BUY";
        changed.ts_ms = kT + 60'000;
        {
            // Optional, so the limit exists in one of the two ways only and ends with this block,
            // before the writes that must succeed. It is set to the present size of the file,
            // which leaves no room for even one byte.
            std::optional<FileSizeLimit> full;
            if (way == "full disk") full.emplace(fs::file_size(day));
            if (way == "read-only file") fs::permissions(day, fs::perms::owner_read, fs::perm_options::replace);
            EXPECT_FALSE(journal.log_decision(changed).ok());
            // A skipped repeat would return ok. A second failure proves that the journal tried to
            // write the line again.
            EXPECT_FALSE(journal.log_decision(changed).ok()) << "a failed line is not taken for written";
            fs::permissions(day, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        }
        EXPECT_EQ(file_records(day).size(), 2u) << "nothing but the first pass's lines";
        ASSERT_TRUE(journal.log_decision(changed).ok());
        // Now the line is in the file, so the repeat is skipped and the count stays at three. No
        // second config line appears, since the one from the first pass is still there.
        ASSERT_TRUE(journal.log_decision(changed).ok());
        const std::vector<nlohmann::json> written = file_records(day);
        ASSERT_EQ(kinds(written), (std::vector<std::string>{"config", "decision", "decision"}));
        EXPECT_EQ(written[2]["action"], changed.action);
    }
}

// Both missing levels are made. A manual order is used because it brings no configuration line, so
// exactly one line is expected.
TEST_F(DecisionJournalTest, AMissingFolderIsCreated) {
    TempDir dir;
    DecisionJournal journal((dir.path() / "a" / "b").string(), clock_);
    ASSERT_TRUE(journal.log_manual_order(kT, sample_manual_order()).ok());
    EXPECT_EQ(file_records(dir.path() / "a" / "b" / "session_2025-12-16.jsonl").size(), 1u);
}

// The folder is looked for only when a line cannot be written; one taken
// away between two records is made again for the second.
TEST_F(DecisionJournalTest, AFolderTakenAwayIsMadeAgainWithTheConfigLine) {
    TempDir dir;
    const fs::path folder = dir.path() / "journal";
    DecisionJournal journal(folder.string(), clock_);
    DecisionEvent event = sample_decision_event(kT);
    ASSERT_TRUE(journal.log_decision(event).ok());
    fs::remove_all(folder);
    // The action has to change, or the second call would be skipped as a repeat and would never
    // touch the missing folder.
    event.action = event.action == "BUY" ? "HOLD" : "BUY";
    ASSERT_TRUE(journal.log_decision(event).ok());
    const std::vector<nlohmann::json> written = file_records(folder / "session_2025-12-16.jsonl");
    ASSERT_EQ(kinds(written), (std::vector<std::string>{"decision"}));
    EXPECT_EQ(written[0]["action"], event.action);
}

// The settings travel inside both kinds of event and end up in the config line, so the credentials
// have to be left out there. The three values share one prefix, which lets a single search find
// any of them.
TEST_F(DecisionJournalTest, CredentialsInTheSettingsReachNoFile) {
    journal_.set_enabled(true);
    DecisionEvent decision = sample_decision_event(kT);
    BlockedEntryEvent blocked = sample_blocked_entry(kT);
    for (kestrune::SettingsRecord* settings : {&decision.settings, &blocked.settings}) {
        settings->tradier_token = "SENTINEL-tradier-0001";
        settings->alpaca_key = "SENTINEL-key-0002";
        settings->alpaca_secret = "SENTINEL-secret-0003";
    }
    ASSERT_TRUE(journal_.log_decision(decision).ok());
    ASSERT_TRUE(journal_.log_blocked_entry(blocked).ok());
    ASSERT_TRUE(journal_.log_manual_order(kT, sample_manual_order()).ok());
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(read_all(entry.path()).find("SENTINEL"), std::string::npos) << entry.path();
    }
    // Without this count the loop would also pass on an empty folder.
    EXPECT_EQ(files, 1u);
}

// A raw record is dropped with ok while journaling is off, and a null value is dropped even when
// it is on. Neither creates the file.
TEST_F(DecisionJournalTest, RawRecordsAreOneCompactLineWhateverTheyHold) {
    ASSERT_TRUE(journal_.append_raw(kT, nlohmann::json{{"kind", "scout_snapshot"}}).ok());
    EXPECT_FALSE(fs::exists(day_file("2025-12-16"))) << "raw records need journaling on";
    journal_.set_enabled(true);
    ASSERT_TRUE(journal_.append_raw(kT, nlohmann::json()).ok());
    EXPECT_FALSE(fs::exists(day_file("2025-12-16")));
    const nlohmann::json snapshot{{"kind", "scout_snapshot"},
                                  {"note", "two\nlines\r\n"},
                                  {"bad", std::string("\xff\xfe", 2)},
                                  {"nan", std::numeric_limits<double>::quiet_NaN()},
                                  {"deep", nlohmann::json::parse("[[[[[[[[[[1]]]]]]]]]]")}};
    ASSERT_TRUE(journal_.append_raw(kT, snapshot).ok());
    const auto lines = file_lines(day_file("2025-12-16"));
    // The line breaks inside the note are escaped in the JSON text. A raw one would split the
    // record and break every reader that goes line by line.
    ASSERT_EQ(lines.size(), 1u);
    const nlohmann::json back = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(back["note"], "two\nlines\r\n");
    EXPECT_EQ(back["bad"], "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(back["nan"], 0);
}

// Broken UTF-8, non-finite numbers and a reason of 100,000 characters must neither throw nor fail
// the write. Text gets replacement characters and numbers become 0, in the decision as well as in
// the config line.
TEST_F(DecisionJournalTest, BadTextAndNumbersInADecisionNeverThrow) {
    DecisionEvent event = sample_decision_event(kT);
    // C3 opens a two-byte sequence that never ends, and C0 80 below is an overlong form that UTF-8
    // forbids.
    event.symbol = std::string("BAD\xC3", 4);
    event.reasons = {std::string("\xC0\x80", 2), std::string(100'000, 'x')};
    event.score = std::numeric_limits<double>::quiet_NaN();
    event.signed_s = std::numeric_limits<double>::infinity();
    event.settings.min_score = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(journal_.log_decision(event).ok());
    // NaN is not equal to itself, so comparing raw scores would make this event look new on each
    // pass. The count of two lines shows that it does not.
    ASSERT_TRUE(journal_.log_decision(event).ok());  // the same again: unchanged
    const auto written = records();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1]["score"], 0);
    EXPECT_EQ(written[1]["symbol"], "BAD\xEF\xBF\xBD");
    EXPECT_EQ(written[0]["config"]["min_score"], 0);
}

// The journal's own kind and timestamp win over those in the order, while other keys such as qty
// are kept. A value that is not an object still gives a record, with three keys for the array and
// for null alike.
TEST_F(DecisionJournalTest, ManualOrdersTakeAnyValueAndKeepTheirOwnKeys) {
    nlohmann::json order = sample_manual_order();
    order["kind"] = "spoofed";
    order["timestamp"] = "yesterday";
    ASSERT_TRUE(journal_.log_manual_order(kT, order).ok());
    ASSERT_TRUE(journal_.log_manual_order(kT, nlohmann::json::array({1, 2})).ok());
    ASSERT_TRUE(journal_.log_manual_order(kT, nlohmann::json()).ok());
    const auto written = records();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0]["kind"], "manual_order");
    EXPECT_EQ(written[0]["timestamp"], "2025-12-16T15:00:00Z");
    EXPECT_EQ(written[0]["qty"], 10);
    EXPECT_EQ(written[1].size(), 3u);
    EXPECT_EQ(written[2].size(), 3u);
}

// The same run of records, each decision either written at once or queued
// for the end of its pass.
void write_run(DecisionJournal& journal, bool queued) {
    // An ASSERT returns only from the function it stands in, here the lambda. After a failure the
    // run goes on, and the test is still marked as failed.
    const auto decide = [&](const DecisionEvent& event) {
        ASSERT_TRUE((queued ? journal.queue_decision(event) : journal.log_decision(event)).ok());
    };
    const auto end_pass = [&] { ASSERT_TRUE(journal.flush_decisions().ok()); };
    journal.set_enabled(true);
    DecisionEvent aapl = sample_decision_event(kT);
    DecisionEvent msft = aapl;
    msft.symbol = "MSFT";
    msft.book = "swing_long";
    decide(aapl);
    decide(msft);
    decide(aapl);  // unchanged: not written
    // A blocked entry and a manual order in the middle of a pass.
    ASSERT_TRUE(journal.log_blocked_entry(sample_blocked_entry(kT)).ok());
    // This decision falls between the blocked entry and the manual order, which are both written
    // directly. For the files to match, whatever is queued before such a record must reach the
    // file ahead of it.
    msft.gate = "spread";
    decide(msft);
    ASSERT_TRUE(journal.log_manual_order(kT + 1'000, sample_manual_order()).ok());
    end_pass();
    // A configuration change in the next pass, then back again.
    DecisionEvent changed = aapl;
    changed.ts_ms = kT + 60'000;
    changed.action = "HOLD";
    // New settings for one decision, while msft below still carries the old ones. The run
    // therefore needs a config line for the change and another for the way back, each right before
    // its decision.
    changed.settings.min_score = aapl.settings.min_score + 5;
    decide(changed);
    msft.ts_ms = kT + 60'000;
    msft.gate = "";
    decide(msft);
    end_pass();
    // A pass across local midnight: two day files.
    aapl.ts_ms = kT + 14 * 3'600'000 - 1'000;  // 23:59:59 in New York
    aapl.action = "SELL";
    decide(aapl);
    // Two seconds later, at 00:00:01 on the 17th, so a single flush has to fill two day files.
    msft.ts_ms = kT + 14 * 3'600'000 + 1'000;
    msft.action = "SELL";
    decide(msft);
    end_pass();
}

// Queueing may change when the bytes are written but not which bytes or in what order. Both
// journals are destroyed before the comparison, so nothing is still held back.
TEST_F(DecisionJournalTest, QueuedDecisionsWriteTheSameBytesAsDecisionsWrittenAtOnce) {
    TempDir now_dir;
    TempDir queued_dir;
    {
        DecisionJournal now(now_dir.str(), clock_);
        write_run(now, false);
    }
    {
        DecisionJournal queued(queued_dir.str(), clock_);
        write_run(queued, true);
    }
    for (const char* date : {"2025-12-16", "2025-12-17"}) {
        const std::string name = std::string("session_") + date + ".jsonl";
        const std::string expected = read_all(now_dir.path() / name);
        // Two empty texts would compare equal, so the expected one must have content.
        EXPECT_FALSE(expected.empty()) << date;
        EXPECT_EQ(read_all(queued_dir.path() / name), expected) << date;
    }
}

TEST_F(DecisionJournalTest, QueuedDecisionsWaitForTheFlushOrTheJournalsEnd) {
    {
        // A journal of its own on the fixture's folder, so that its end can be tested while
        // records() still finds the file. The fixture's journal stays silent here.
        DecisionJournal journal(dir_.str(), clock_);
        journal.set_enabled(true);
        ASSERT_TRUE(journal.queue_decision(sample_decision_event(kT)).ok());
        EXPECT_FALSE(fs::exists(day_file("2025-12-16")));
        ASSERT_TRUE(journal.flush_decisions().ok());
        EXPECT_EQ(kinds(records()), (std::vector<std::string>{"config", "decision"}));
        DecisionEvent changed = sample_decision_event(kT);
        changed.action = "HOLD";
        ASSERT_TRUE(journal.queue_decision(changed).ok());
        // The changed decision is still waiting, so the file keeps its two lines. The end of the
        // block destroys the journal, which writes it.
        EXPECT_EQ(records().size(), 2u);
    }
    EXPECT_EQ(kinds(records()), (std::vector<std::string>{"config", "decision", "decision"}));
}

// A flush that fails leaves the journal as if the queued decisions had never
// come: each is written again with the configuration line it needs.
TEST_F(DecisionJournalTest, AFailedFlushIsWrittenAgainByTheNextPass) {
    const fs::path day = day_file("2025-12-16");
    DecisionEvent aapl = sample_decision_event(kT);
    DecisionEvent msft = aapl;
    msft.symbol = "MSFT";
    fs::create_directories(day);  // the day file's name is taken by a folder
    // Queueing returns ok even though the file cannot be opened. The error comes out in the flush.
    ASSERT_TRUE(journal_.queue_decision(aapl).ok());
    ASSERT_TRUE(journal_.queue_decision(msft).ok());
    EXPECT_FALSE(journal_.flush_decisions().ok());
    fs::remove(day);
    // The same events are accepted again, so the failed flush has taken back their summaries. It
    // has also emptied the queue: had the old ones stayed in it, four decisions would follow the
    // config line and not two.
    ASSERT_TRUE(journal_.queue_decision(aapl).ok());
    ASSERT_TRUE(journal_.queue_decision(msft).ok());
    ASSERT_TRUE(journal_.flush_decisions().ok());
    const auto written = records();
    ASSERT_EQ(kinds(written), (std::vector<std::string>{"config", "decision", "decision"}));
    EXPECT_EQ(written[1]["symbol"], "AAPL");
    EXPECT_EQ(written[2]["symbol"], "MSFT");
}

}  // namespace
