#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/paper_session_desk.h"
#include "foundation/storage/data_folder.h"
#include "support/child_process.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

// A paper session killed with SIGKILL at seeded random points and started
// again on the same data folder, any number of times. After each kill the
// files must all read, and the desk started on them must agree with its
// paper book: positions, the state store, the ledger, day trades and cash
// settlements. KESTRUNE_RESTARTS and KESTRUNE_SEED set the long form.

namespace kestrune {
namespace {

using testing::book_trades;
using testing::booked_notes;
using testing::ChildProcess;
using testing::day_file_of;
using testing::disagreements;
using testing::env_number;
using testing::FillKey;
using testing::journal_trades;
using testing::keep_lines;
using testing::kRunSpacingMs;
using testing::line_count;
using testing::read_text;
using testing::session_step;
using testing::SessionDesk;
using testing::torn_files;

constexpr const char* kRootVariable = "KESTRUNE_RESTART_ROOT";
constexpr const char* kRunVariable = "KESTRUNE_RESTART_RUN";
constexpr const char* kSeedVariable = "KESTRUNE_RESTART_SEED";
constexpr int kStepsPerRun = 12;
// ---- The session run as a child process ----

// Runs only when the harness starts this program again as its child: each
// start after the first checks what the kill before it left.
TEST(DISABLED_RestartChild, PaperSession) {
    const char* root = std::getenv(kRootVariable);
    ASSERT_NE(root, nullptr);
    const std::uint64_t run = env_number(kRunVariable, 0);
    std::mt19937_64 random(env_number(kSeedVariable, 1) * 1'000'003 + run);
    const std::string data = std::string(root) + "data/";
    if (run > 0) {
        const std::vector<std::string> torn = torn_files(data);
        ASSERT_TRUE(torn.empty()) << "torn " << ::testing::PrintToString(torn);
    }
    SessionDesk desk(root, static_cast<std::int64_t>(run) * kRunSpacingMs);
    ASSERT_TRUE(desk.start());
    // The restart's checks run on the desk that comes back.
    if (run > 0) {
        const std::vector<std::string> found = disagreements(desk, data);
        ASSERT_TRUE(found.empty()) << ::testing::PrintToString(found);
    }
    std::cout << "started" << std::endl;
    for (int step = 1; step <= kStepsPerRun; ++step) {
        session_step(desk, random);
        std::cout << "step " << step << std::endl;
    }
    desk.engine->stop();
}

// A kill between the paper book's fill and the desk's booking of it leaves
// the fill unbooked; the desk started again books it at its first sync, even
// for a row whose pass never gets as far as its fills.
TEST(RestartRecovery, FillsTheBookMadeBeforeAKillAreBookedByTheNextSync) {
    testing::TempDir folder;
    const std::string root = folder.str() + "/";
    {
        SessionDesk desk(root, 0);
        ASSERT_TRUE(desk.start());
        SimBroker& paper = *desk.paper;
        const ScopedDataFolder in_folder(desk.engine->folder());
        for (const OrderSide side : {OrderSide::buy, OrderSide::sell}) {
            OrderRequest request;
            request.symbol = "NVDA";
            request.side = side;
            request.quantity = 10;
            request.limit_price = side == OrderSide::buy ? 100.01 : 99.99;
            ASSERT_TRUE(paper.place(request).ok());
        }
        // Killed here: nothing of the desk saw the two fills.
    }
    SessionDesk desk(root, 60'000);
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(desk.engine->sync().sync());
    const std::string data = root + "data/";
    EXPECT_EQ(line_count(data + "paper_fills.jsonl"), 2);
    EXPECT_EQ(booked_notes(data).size(), 2U);
    double ledger_pnl = 0;
    for (const PaperLedgerRow& row : desk.engine->books().ledger_rows()) ledger_pnl += row.pnl;
    EXPECT_NEAR(ledger_pnl, -0.2, 1e-9);
    ASSERT_EQ(desk.engine->books().pending_settlements().size(), 1U);
    EXPECT_NEAR(desk.engine->books().pending_settlements()[0].dollars, 999.9, 1e-9);
    EXPECT_EQ(desk.engine->symbol_row("NVDA")->qty, 0);
    // Booked once: the next syncs find nothing more.
    ASSERT_TRUE(desk.engine->sync().sync());
    EXPECT_EQ(line_count(data + "paper_fills.jsonl"), 2);
}

// A kill between claiming a fill and writing its records, at each point
// the records can be cut: the desk started again, and again, holds the
// fill's trade in its journal, its follow-up and its fills-log line
// exactly once.
TEST(RestartRecovery, AKillBetweenAClaimAndItsRecordsLeavesEachRecordOnce) {
    enum class Cut { after_claim, after_follow_up, after_journal_line };
    for (const Cut cut : {Cut::after_claim, Cut::after_follow_up, Cut::after_journal_line}) {
        SCOPED_TRACE(static_cast<int>(cut));
        testing::TempDir folder;
        const std::string root = folder.str() + "/";
        const std::string data = root + "data/";
        {
            SessionDesk desk(root, 0);
            ASSERT_TRUE(desk.start());
            const ScopedDataFolder in_folder(desk.engine->folder());
            OrderRequest buy;
            buy.symbol = "NVDA";
            buy.side = OrderSide::buy;
            buy.quantity = 10;
            buy.limit_price = 100.01;
            ASSERT_TRUE(desk.paper->place(buy).ok());
            ASSERT_TRUE(desk.engine->sync().sync());
            ASSERT_EQ(journal_trades(data).size(), 1U);
            desk.engine->stop();
        }
        // The files as the kill leaves them: claimed, records cut.
        testing::keep_lines(data + "paper_booked_fills.jsonl", [](const nlohmann::json& line) { return !line.contains("written"); });
        testing::keep_lines(data + "paper_fills.jsonl", [](const nlohmann::json&) { return false; });
        if (cut != Cut::after_journal_line) {
            testing::keep_lines(testing::day_file_of(data), [](const nlohmann::json& line) { return line.value("kind", "") != "trade"; });
        }
        if (cut == Cut::after_claim) std::ofstream(data + "ghost_open.json", std::ios::trunc) << "[]";

        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            SessionDesk desk(root, start * 60'000);
            ASSERT_TRUE(desk.start());
            ASSERT_TRUE(desk.engine->sync().sync());
            const std::vector<PaperFill> fills = desk.paper->fills();
            ASSERT_EQ(fills.size(), 1U);
            EXPECT_EQ(journal_trades(data), book_trades(fills));
            const nlohmann::json open = nlohmann::json::parse(read_text(data + "ghost_open.json"), nullptr, false);
            ASSERT_TRUE(open.is_array());
            EXPECT_EQ(open.size(), 1U) << "one follow-up of the fill";
            EXPECT_EQ(line_count(data + "paper_fills.jsonl"), 1);
            EXPECT_TRUE(desk.engine->books().unwritten_bookings().empty());
            desk.engine->stop();
        }
    }
}

// The fills the booked list claims, by key.
std::set<FillKey> claimed_fills(const std::string& data) {
    std::set<FillKey> claimed;
    for (const auto& [key, count] : booked_notes(data)) claimed.insert(key);
    return claimed;
}

// A session on a disk that fills up (every file capped at one byte, as a
// full disk refuses every write), then started again with room: the paper
// broker refuses new orders while its book cannot be saved and the status
// says why, and the desk comes back agreeing exactly with its paper book,
// with every fill it had booked.
TEST(RestartRecovery, ADiskFullSessionRestartedWithRoomLosesNoBookedFill) {
    testing::TempDir folder;
    const std::string root = folder.str() + "/";
    const std::string data = root + "data/";
    std::mt19937_64 random(84);
    std::set<FillKey> booked_before;
    {
        SessionDesk desk(root, 0);
        ASSERT_TRUE(desk.start());
        for (int step = 0; step < 30; ++step) session_step(desk, random);
        SimBroker& paper = *desk.paper;
        // One position for certain, so the full disk has a book to keep.
        {
            const ScopedDataFolder in_folder(desk.engine->folder());
            OrderRequest buy;
            buy.symbol = "MSFT";
            buy.side = OrderSide::buy;
            buy.quantity = 5;
            buy.type = "market";
            ASSERT_TRUE(paper.place(buy).ok());
        }
        desk.engine->tick_once();
        {
            testing::FileSizeLimit full(1);
            for (int step = 0; step < 30; ++step) session_step(desk, random);
            // A quote that fills whatever rests, and a stop the mark crosses.
            const ScopedDataFolder in_folder(desk.engine->folder());
            static_cast<void>(paper.mark("MSFT", 1));
            desk.engine->tick_once();
            EXPECT_FALSE(paper.files_problem().empty());
            OrderRequest buy;
            buy.symbol = "AAPL";
            buy.side = OrderSide::buy;
            buy.quantity = 1;
            buy.type = "market";
            const Result<std::string> refused = paper.place(buy);
            ASSERT_FALSE(refused.ok());
            EXPECT_NE(refused.error().find("Paper orders are paused"), std::string::npos) << refused.error();
            const nlohmann::json status = desk.engine->desk_status_report();
            EXPECT_FALSE(status.value("paper_files_problem", std::string()).empty());
            EXPECT_NE(status.value("summary", std::string()).find("Paper book files"), std::string::npos);
        }
        booked_before = claimed_fills(data);
        ASSERT_FALSE(booked_before.empty());
        desk.engine->stop();
    }
    EXPECT_TRUE(torn_files(data).empty()) << ::testing::PrintToString(torn_files(data));
    SessionDesk desk(root, kRunSpacingMs);
    ASSERT_TRUE(desk.start());
    const std::vector<std::string> found = disagreements(desk, data);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
    std::set<FillKey> in_book;
    for (const PaperFill& fill : desk.paper->fills()) {
        in_book.insert({fill.symbol, fill.blotter_id.empty() ? fill.id : fill.blotter_id, fill.ts_ms});
    }
    for (const FillKey& key : booked_before) {
        EXPECT_TRUE(in_book.contains(key)) << "booked fill " << std::get<1>(key) << " of " << std::get<0>(key) << " lost";
    }
    desk.engine->stop();
}

struct HarnessFigures {
    int restarts = 0;
    int killed_mid_session = 0;
    std::size_t fills = 0;
};

std::string child_output_tail(const std::string& path) {
    const std::string text = read_text(path);
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

// Starts the session, waits for the seeded step and kills it there; false
// when the child failed on its own.
bool run_and_kill(const std::string& root, std::uint64_t seed, std::uint64_t run, std::mt19937_64& random,
                  bool& killed, std::string& failure) {
    std::map<std::string, std::string> environment = testing::current_environment();
    environment[kRootVariable] = root;
    environment[kRunVariable] = std::to_string(run);
    environment[kSeedVariable] = std::to_string(seed);
    const std::string out = root + "child_stdout.txt";
    const std::string err = root + "child_stderr.txt";
    const int kill_step = static_cast<int>(random() % (kStepsPerRun + 5));
    const auto delay = std::chrono::microseconds(random() % 100'000);
    {
        ChildProcess child({testing::own_program_path(), "--gtest_also_run_disabled_tests",
                            "--gtest_filter=DISABLED_RestartChild.PaperSession"},
                           environment, out, err);
        if (!child.started()) {
            failure = "the session did not start";
            return false;
        }
        const std::string target = kill_step == 0 ? "started" : "step " + std::to_string(kill_step) + "\n";
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            if (child.poll()) break;
            if (read_text(out).find(target) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(delay);
        killed = !child.poll().has_value();
        if (!killed && *child.poll() != 0) {
            failure = "the session failed with code " + std::to_string(*child.poll()) + ":\n" +
                      child_output_tail(out) + child_output_tail(err);
            return false;
        }
        // Leaving the scope kills a child that still runs (SIGKILL).
    }
    return true;
}

void run_harness(std::uint64_t seed, int restarts, HarnessFigures& figures) {
    testing::TempDir folder;
    const std::string root = folder.str() + "/";
    const std::string data = root + "data/";
    std::mt19937_64 random(seed);
    for (int run = 0; run < restarts; ++run) {
        bool killed = false;
        std::string failure;
        ASSERT_TRUE(run_and_kill(root, seed, static_cast<std::uint64_t>(run), random, killed, failure))
            << "seed " << seed << " run " << run << ": " << failure;
        figures.killed_mid_session += killed ? 1 : 0;
        figures.restarts += run > 0 ? 1 : 0;
    }
    // The last kill is checked here.
    const std::vector<std::string> torn = torn_files(data);
    ASSERT_TRUE(torn.empty()) << "seed " << seed << ": torn " << ::testing::PrintToString(torn);
    SessionDesk desk(root, restarts * kRunSpacingMs);
    ASSERT_TRUE(desk.start()) << "seed " << seed;
    const std::vector<std::string> found = disagreements(desk, data);
    ASSERT_TRUE(found.empty()) << "seed " << seed << ": " << ::testing::PrintToString(found);
    figures.fills = desk.paper->fills().size();
    desk.engine->stop();
    ++figures.restarts;
}

// Ten restarts here; KESTRUNE_RESTARTS=100 (and KESTRUNE_SEED to replay a
// run) for the long form by hand.
TEST(RestartHarness, APaperSessionKilledAtRandomPointsComesBackAgreeingWithItsPaperBook) {
    // One seed in the regular runs; others by hand through KESTRUNE_SEED.
    const std::uint64_t seed = env_number("KESTRUNE_SEED", 2026);
    const int restarts = static_cast<int>(env_number("KESTRUNE_RESTARTS", 10));
    std::cout << "restart harness seed " << seed << ", " << restarts << " restarts" << std::endl;
    HarnessFigures figures;
    run_harness(seed, restarts, figures);
    std::cout << "restart harness: " << figures.restarts << " restarts, " << figures.killed_mid_session
              << " killed mid-session, " << figures.fills << " paper fills in the book" << std::endl;
    EXPECT_EQ(figures.restarts, restarts) << "seed " << seed;
}

}  // namespace
}  // namespace kestrune
