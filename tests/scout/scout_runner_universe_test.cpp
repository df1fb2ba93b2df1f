/*
 * Runs scout passes against a scripted host and checks which names they scan: the saved universe
 * file, the broker's easy-to-borrow list, or the built-in 100 names. A test prepares the file and
 * the host's reply, calls run_pass, then reads the closing status, the log and the host's record.
 * A host callback also samples status and progress during the broker request into mutex-guarded
 * vectors, which the tests read back through locked accessors.
 */
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scout/scout_runner_fixture.h"
#include "scout/scout_universe_file.h"

namespace {

using kestrune::testing::letter_tickers;

constexpr std::int64_t kHour = 3'600'000;

// Where a pass takes its universe from. No quote comes back, so a pass ends
// right after the quotes stage; its closing line names the universe size.
class ScoutUniverseTest : public kestrune::testing::ScoutRunnerFixture {
protected:
    void SetUp() override {
        // Sampling has to happen inside the host call, because by the time run_pass returns the
        // closing status has replaced the download message.
        host.on_call = [this](std::string_view call, const std::string&) {
            if (call != "easy_to_borrow") return;
            // Samples can be written on the Scout thread and read by the test body, so both sides
            // take this lock.
            const std::scoped_lock lock(mutex);
            etb_statuses.push_back(runner.status());
            etb_progress.push_back(runner.progress());
        };
    }

    std::vector<std::string> statuses_at_etb() {
        const std::scoped_lock lock(mutex);
        return etb_statuses;
    }

    float last_progress_at_etb() {
        const std::scoped_lock lock(mutex);
        // Without a sample the answer is -1, which cannot be mistaken for the 0.04 expected during
        // a download.
        return etb_progress.empty() ? -1.0F : etb_progress.back();
    }

    std::mutex mutex;
    std::vector<std::string> etb_statuses;
    std::vector<float> etb_progress;
};

TEST_F(ScoutUniverseTest, FreshSavedUniverseOf200IsUsedAsItIs) {
    // 200 names just meet the minimum and 11 h is inside the 12 h limit, so no broker request is
    // made; the quotes then go out as 100 + 100.
    write_universe(letter_tickers(200), 11 * kHour);
    run_pass();
    EXPECT_EQ(host.record().etb_requests, 0);
    EXPECT_EQ(runner.status(), "Scout done: 0 candidates from 200 names");
    EXPECT_EQ(host.record().quote_batch_sizes, (std::vector<std::size_t>{100, 100}));
}

TEST_F(ScoutUniverseTest, UnusableSavedUniverseDownloadsTheBrokerTape) {
    struct Case {
        const char* name;
        std::size_t names;
        std::int64_t age_ms;
    };
    // Each case breaks one condition only: one name too few, too old, or, through a negative age,
    // stamped too far in the future.
    for (const Case c : {Case{"199 names", 199, 0}, Case{"13 h old", 200, 13 * kHour},
                         Case{"13 h ahead", 200, -13 * kHour}}) {
        SCOPED_TRACE(c.name);
        // The file must be rewritten in each round, since the previous one left a fresh list of
        // 260 names that would make a download needless.
        write_universe(letter_tickers(c.names), c.age_ms);
        host.set_etb(letter_tickers(260, 'B'));
        // The host's counters run on through the three rounds, so the checks compare against this
        // snapshot instead of fixed totals.
        const auto before = host.record();
        run_pass();
        const auto after = host.record();
        EXPECT_EQ(after.etb_requests, before.etb_requests + 1);
        EXPECT_EQ(statuses_at_etb().back(), "Universe: downloading broker tape");
        EXPECT_FLOAT_EQ(last_progress_at_etb(), 0.04F);
        EXPECT_EQ(after.etb_saves.size(), before.etb_saves.size() + 1);
        EXPECT_EQ(after.etb_saves.back(), 260U);
        EXPECT_EQ(after.etb_reloads, before.etb_reloads + 1);
        EXPECT_EQ(runner.status(), "Scout done: 0 candidates from 260 names");
        // The new list is saved for the next pass.
        EXPECT_EQ(kestrune::load_scout_universe(folder.str(), wall.now_ms()), letter_tickers(260, 'B'));
    }
}

TEST_F(ScoutUniverseTest, BrokerListIsNormalisedBeforeItIsUsed) {
    std::vector<std::string> list = letter_tickers(230, 'C');
    for (std::string& symbol : list) {
        for (char& c : symbol) c = static_cast<char>(c - 'A' + 'a');  // lower case is upper-cased
    }
    // These five are dropped for a dot, an excluded symbol, a digit, too many letters and a
    // leading space that is not trimmed. That takes 235 raw entries down to 230.
    list.insert(list.begin(), {"BRK.B", "TQQQ", "ABC1", "TOOLONG", " MSFT"});
    host.set_etb(list);
    run_pass();
    EXPECT_EQ(runner.status(), "Scout done: 0 candidates from 230 names");
    EXPECT_EQ(host.record().etb_saves, std::vector<std::size_t>{235}) << "the easy-to-borrow file keeps the raw list";
    EXPECT_EQ(kestrune::load_scout_universe(folder.str(), wall.now_ms()).front(), "CAAA");
}

TEST_F(ScoutUniverseTest, ShortBrokerListFallsBackToTheBuiltInNames) {
    host.set_etb(letter_tickers(150));
    run_pass();
    EXPECT_EQ(runner.status(), "Scout done: 0 candidates from 100 names");
    EXPECT_TRUE(logged("Falling back to built-in 100 names", kestrune::kLogInfo));
    // Searching backwards from position 0 can only match at the start, so this is a "starts with"
    // test: a short list is no broker error.
    for (const kestrune::LogEntry& line : scout_log()) EXPECT_EQ(line.text.rfind("ETB universe:", 0), std::string::npos);
    EXPECT_TRUE(host.record().etb_saves.empty());
    EXPECT_TRUE(kestrune::load_scout_universe(folder.str(), wall.now_ms()).empty()) << "the built-in list is not saved";
}

TEST_F(ScoutUniverseTest, BrokerErrorIsLoggedThenTheBuiltInNames) {
    host.set_etb_error("HTTP 503");
    run_pass();
    const std::vector<kestrune::LogEntry> lines = scout_log();
    std::vector<std::string> texts;
    for (const kestrune::LogEntry& line : lines) texts.push_back(line.text);
    const auto error = std::find(texts.begin(), texts.end(), "ETB universe: HTTP 503");
    const auto fallback = std::find(texts.begin(), texts.end(), "Falling back to built-in 100 names");
    // Both lines must be found before going on, as the error's position is used below as an index
    // into lines, which runs parallel to texts.
    ASSERT_NE(error, texts.end());
    ASSERT_NE(fallback, texts.end());
    EXPECT_LT(error, fallback);
    EXPECT_EQ(lines[static_cast<std::size_t>(error - texts.begin())].level, kestrune::kLogError);
    EXPECT_EQ(runner.status(), "Scout done: 0 candidates from 100 names");
}

TEST_F(ScoutUniverseTest, UnusableEasyToBorrowSetIsRefreshedFirst) {
    write_universe(letter_tickers(300));
    host.set_etb_usable(false);
    host.set_etb(letter_tickers(220, 'D'));
    run_pass();
    // The 220 names refresh only the easy-to-borrow file; the pass itself still scans the 300
    // saved names.
    const auto record = host.record();
    EXPECT_EQ(record.etb_requests, 1);
    EXPECT_EQ(record.etb_saves, std::vector<std::size_t>{220});
    EXPECT_EQ(record.etb_reloads, 1);
    EXPECT_EQ(record.etb_save_folders, std::vector<std::string>{folder.str() + "/"})
        << "the Scout thread resolves the desk's files in the desk's folder";
    EXPECT_EQ(runner.status(), "Scout done: 0 candidates from 300 names") << "the saved universe still serves";

    // A short or failed reply is not saved, and not reported.
    host.set_etb_usable(false);
    host.set_etb(letter_tickers(120, 'D'));
    run_pass();
    // Both totals still stand at 1 from the first pass, so the reply of 120 names was neither
    // saved nor reloaded.
    EXPECT_EQ(host.record().etb_saves.size(), 1U);
    EXPECT_EQ(host.record().etb_reloads, 1);
}

}  // namespace
