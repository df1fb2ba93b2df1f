#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine.h"
#include "desk/desk_fixture.h"
#include "desk/fault_matrix_support.h"
#include "desk/journal_records.h"
#include "desk/tradier_book.h"
#include "market/fake_brokers.h"
#include "orders/sim_broker.h"
#include "support/child_process.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

// A live desk on a cash account, killed with SIGKILL at seeded random points
// and started again on the same data folder, while the fake Tradier account
// lives on in this process and keeps filling the working orders, also while
// no desk runs. After every start and its first sync the desk's records of
// its fills (the journal's trade lines, the day trades and the pending
// settlements) agree with the executions of the orders that ended at the
// broker, and no share was sold that the account did not hold.
// KESTRUNE_LIVE_KILLS and KESTRUNE_LIVE_SEED set the long form.

namespace kestrune {
namespace {

using testing::ChildProcess;
using testing::env_number;
using testing::manual;

constexpr const char* kRootVariable = "KESTRUNE_LIVE_RESTART_ROOT";
constexpr const char* kRunVariable = "KESTRUNE_LIVE_RESTART_RUN";
constexpr const char* kSeedVariable = "KESTRUNE_LIVE_RESTART_SEED";
constexpr const char* kProductionVariable = "KESTRUNE_LIVE_RESTART_PRODUCTION";
constexpr const char* kSandboxVariable = "KESTRUNE_LIVE_RESTART_SANDBOX";
constexpr const char* kStreamVariable = "KESTRUNE_LIVE_RESTART_STREAM";
constexpr const char* kTicker = "SPY";
constexpr double kPrice = 100;
// A Tuesday morning in New York; every run starts a little later, all of
// them within the session, so no sale settles during a series.
constexpr std::int64_t kSessionStartMs = 1'750'000'000'000 + 2 * 86'400'000;
constexpr std::int64_t kRunSpacingMs = 20'000;
constexpr std::int64_t kStepMs = 100;
constexpr int kMostSteps = 30;
// A kill comes within the first steps of a session.
constexpr int kKillSteps = 6;

// ---- The desk's side: a child process on the shared data folder ----

// The live desk of one run, on the fake account the harness serves.
struct LiveSessionDesk {
    LiveSessionDesk(const std::string& root, std::int64_t offset_ms)
        : wall(kSessionStartMs + offset_ms), steady(1'000 + offset_ms) {
        std::filesystem::create_directories(root + "data");
        std::filesystem::create_directories(root + "prog");
        EngineOptions options = testing::caller_driven_options(root + "prog/", wall, steady);
        options.tradier_endpoints.production = std::getenv(kProductionVariable);
        options.tradier_endpoints.sandbox = std::getenv(kSandboxVariable);
        options.tradier_endpoints.stream = std::getenv(kStreamVariable);
        const std::string nowhere = "http://127.0.0.1:9";
        options.alpaca_endpoints = {nowhere, nowhere, nowhere, "ws://127.0.0.1:9"};
        options.paper_book = std::make_shared<SimBroker>(SimBroker::kDefaultStartCash, wall);
        engine = std::make_unique<Engine>(root + "data/", std::move(options));
        BrokerConnection connection;
        connection.broker = "tradier";
        connection.tradier_token = testing::FakeTradier::kToken;
        engine->settings().set_connection(connection);
        engine->settings().set_cash_account(true);
        engine->settings().set_book_enabled(BookKind::day_long, false);
    }

    // "" or why the desk would not come up live and armed.
    [[nodiscard]] std::string start() {
        const Result<std::string> connected = engine->connect();
        if (!connected.ok()) return "connect: " + connected.error();
        if (!engine->set_live(true, false)) return "the desk would not go live";
        engine->arm_orders();
        if (!engine->symbol_row(kTicker)) static_cast<void>(engine->add_to_monitor(kTicker, "long"));
        if (engine->market().market_text() != "open") return "the market clock did not read open";
        static_cast<void>(engine->broker_session().quotes({kTicker}));
        return engine->is_armed() ? "" : "the desk would not arm";
    }

    std::int32_t held() const {
        const std::optional<SymbolState> row = engine->symbol_row(kTicker);
        return row ? row->qty : 0;
    }

    void enqueue(const ManualOrderRequest& request) {
        std::int64_t id = 0;
        static_cast<void>(engine->manual_orders().enqueue(request, id));
    }

    // One trader's step, then the desk's pass.
    void step(std::mt19937_64& random) {
        wall.advance(kStepMs);
        steady.advance(kStepMs);
        const auto shares = [&random] { return 1 + static_cast<std::int32_t>(random() % 10); };
        const std::int32_t held_now = held();
        switch (random() % 8) {
            case 0:
            case 1: enqueue(manual(kTicker, ManualOrderKind::limit_buy, shares(), kPrice + 0.01)); break;
            case 2: enqueue(manual(kTicker, ManualOrderKind::limit_buy, shares(), kPrice - 0.5)); break;
            case 3:
            case 4:
                if (held_now > 0) {
                    const auto sold = 1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(held_now));
                    enqueue(manual(kTicker, ManualOrderKind::limit_sell, sold, kPrice - 0.01));
                }
                break;
            case 5:
                if (held_now > 0) enqueue(manual(kTicker, ManualOrderKind::stop_loss, held_now, kPrice - 1));
                break;
            case 6: enqueue(manual(kTicker, ManualOrderKind::cancel, 0, 0)); break;
            default: static_cast<void>(engine->sync().sync()); break;
        }
        engine->tick_once();
    }

    // The desk's records of its fills as one JSON line for the harness: the
    // journal's trade lines, the day trades and the pending settlements.
    nlohmann::json records(const std::string& data) const {
        nlohmann::json trades = nlohmann::json::array();
        for (const nlohmann::json& trade : testing::journal_records(data, "trade")) {
            trades.push_back({trade.value("order_side", ""), trade.value("quantity", 0),
                              std::llround(trade.value("price", 0.0) * 100)});
        }
        double settling = 0;
        for (const CashSettlement& settlement : engine->books().pending_settlements()) settling += settlement.dollars;
        return {{"trades", trades},
                {"day_trades", engine->books().day_trades(true).size()},
                {"settling", settling},
                {"held", held()}};
    }

    testing::FakeClock wall;
    testing::FakeClock steady;
    std::unique_ptr<Engine> engine;
};

// Runs only when the harness starts this program again as its child: the
// desk comes up, syncs, reports its records and waits for the harness to
// read them, then trades until it is killed.
TEST(DISABLED_LiveRestartChild, LiveSession) {
    const char* root_text = std::getenv(kRootVariable);
    ASSERT_NE(root_text, nullptr);
    const std::string root = root_text;
    const std::uint64_t run = env_number(kRunVariable, 0);
    std::mt19937_64 random(env_number(kSeedVariable, 1) * 1'000'003 + run);
    LiveSessionDesk desk(root, static_cast<std::int64_t>(run) * kRunSpacingMs);
    const std::string failed = desk.start();
    ASSERT_EQ(failed, "");
    ASSERT_TRUE(desk.engine->sync().sync());
    std::cout << "records " << desk.records(root + "data/").dump() << std::endl;
    // The harness reads the broker while nothing changes at either end.
    const std::string go = root + "go" + std::to_string(run);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(go) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int step = 1; step <= kMostSteps; ++step) {
        desk.step(random);
        std::cout << "step " << step << std::endl;
    }
    desk.engine->stop();
}

// ---- The harness's side: the broker, the kills and the checks ----

using TradeLine = std::tuple<std::string, std::int32_t, long long>;  // side, shares, cents

// What the desk's records must show of the broker: a trade line per order
// that ended with executed shares (side, shares, average price), and the
// proceeds of those orders' sales.
struct BrokerRecords {
    std::multiset<TradeLine> trades;
    double sale_proceeds = 0;
};

BrokerRecords broker_records(const testing::BrokerBook& book) {
    std::set<std::string> working;
    for (const testing::BrokerBook::Listed& order : book.working_orders()) working.insert(order.id);
    struct Executed {
        std::string side;
        std::int32_t shares = 0;
        double cost = 0;
    };
    std::map<std::string, Executed> by_order;
    for (const testing::BrokerBook::Execution& execution : book.executions()) {
        Executed& order = by_order[execution.order_id];
        order.side = execution.side;
        order.shares += execution.shares;
        order.cost += execution.shares * execution.price;
    }
    BrokerRecords records;
    for (const auto& [id, order] : by_order) {
        if (working.contains(id)) continue;
        records.trades.insert({order.side, order.shares, std::llround(order.cost / order.shares * 100)});
        if (order.side == "sell") records.sale_proceeds += order.cost;
    }
    return records;
}

std::string lines_text(const std::multiset<TradeLine>& lines) {
    std::string text;
    for (const auto& [side, shares, cents] : lines) {
        text += (text.empty() ? "" : ", ") + side + " " + std::to_string(shares) + " @ " + std::to_string(cents);
    }
    return text.empty() ? "none" : text;
}

// What disagrees between the desk's records and the broker; empty when all
// agree.
std::vector<std::string> disagreements(const nlohmann::json& desk, const testing::BrokerBook& book) {
    std::vector<std::string> found;
    std::multiset<TradeLine> journaled;
    for (const nlohmann::json& trade : desk.value("trades", nlohmann::json::array())) {
        journaled.insert({trade[0].get<std::string>(), trade[1].get<std::int32_t>(), trade[2].get<long long>()});
    }
    const BrokerRecords broker = broker_records(book);
    if (journaled != broker.trades) {
        found.push_back("journaled " + lines_text(journaled) + "; the broker's ended orders executed " +
                        lines_text(broker.trades));
    }
    const std::size_t day_trades = desk.value("day_trades", std::size_t{0});
    if (day_trades != journaled.size()) {
        found.push_back(std::to_string(day_trades) + " day trades counted for " + std::to_string(journaled.size()) +
                        " trades journaled");
    }
    const double settling = desk.value("settling", 0.0);
    if (std::fabs(settling - broker.sale_proceeds) > 0.005) {
        found.push_back("pending settlements " + std::to_string(settling) + ", the broker's sales " +
                        std::to_string(broker.sale_proceeds));
    }
    if (const std::vector<std::string> sold = book.oversales(); !sold.empty()) {
        found.push_back("a sale of shares not held: " + sold.front());
    }
    for (const auto& [tag, count] : book.posts_by_tag()) {
        if (!tag.empty() && count > 1) found.push_back("client id " + tag + " booked " + std::to_string(count) + " times");
    }
    return found;
}

// The broker fills one working order, whole or in part, as the market would.
bool fill_one(testing::BrokerBook& book, std::mt19937_64& random) {
    const std::vector<testing::BrokerBook::Listed> working = book.working_orders();
    if (working.empty()) return false;
    const testing::BrokerBook::Listed& order = working[random() % working.size()];
    if (order.side == "sell" && book.held(kTicker) < 1) return false;
    std::int32_t shares = order.remaining;
    if (random() % 3 == 0 && order.remaining > 1) {
        shares = 1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(order.remaining - 1));
    }
    // A broker sells no more than the account holds.
    if (order.side == "sell") shares = std::min(shares, book.held(kTicker));
    return book.fill(order.id, shares);
}

struct LiveFigures {
    int starts = 0;
    int kills = 0;
    int killed_mid_session = 0;
    int fills_while_down = 0;
    int fills_while_up = 0;
    std::size_t executions = 0;
};

std::string output_tail(const std::string& path) {
    const std::string text = testing::DeskFolder::read(path);
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

// The "records" line of the child's output, once it is there.
std::optional<nlohmann::json> records_line(const std::string& text) {
    const std::size_t at = text.find("records ");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(text.substr(at + 8, end - at - 8), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The latest "step N" the child printed, 0 before any.
int last_step(const std::string& text) {
    const std::size_t at = text.rfind("step ");
    if (at == std::string::npos) return 0;
    return std::atoi(text.c_str() + at + 5);
}

// One start of the desk: its records checked after its first sync, then
// (unless `last`) its session, with the broker filling meanwhile, killed at
// a seeded point. "" or what went wrong.
std::string run_once(testing::FakeBrokers& brokers, testing::BrokerBook& book, const std::string& root,
                     std::uint64_t seed, int run, bool last, std::mt19937_64& random, LiveFigures& figures) {
    std::map<std::string, std::string> environment = testing::current_environment();
    environment[kRootVariable] = root;
    environment[kRunVariable] = std::to_string(run);
    environment[kSeedVariable] = std::to_string(seed);
    const TradierEndpoints endpoints = brokers.tradier_endpoints();
    environment[kProductionVariable] = endpoints.production;
    environment[kSandboxVariable] = endpoints.sandbox;
    environment[kStreamVariable] = endpoints.stream;
    const std::string out = root + "child_stdout.txt";
    const std::string err = root + "child_stderr.txt";
    const int kill_step = static_cast<int>(random() % kKillSteps);
    const auto delay = std::chrono::microseconds(random() % 20'000);
    ChildProcess child({testing::own_program_path(), "--gtest_also_run_disabled_tests",
                        "--gtest_filter=DISABLED_LiveRestartChild.LiveSession"},
                       environment, out, err);
    if (!child.started()) return "the desk did not start";
    ++figures.starts;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::optional<nlohmann::json> records;
    while (!records && std::chrono::steady_clock::now() < limit) {
        if (child.poll()) return "the desk ended before its first sync:\n" + output_tail(out) + output_tail(err);
        records = records_line(testing::DeskFolder::read(out));
        if (!records) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!records) return "no records line from the desk";
    if (const std::vector<std::string> found = disagreements(*records, book); !found.empty()) {
        return "after start " + std::to_string(run) + ": " + ::testing::PrintToString(found);
    }
    if (last) return "";
    std::ofstream(root + "go" + std::to_string(run)) << "go";
    // The broker fills now and then while the desk trades.
    int seen = 0;
    while (std::chrono::steady_clock::now() < limit && !child.poll()) {
        const int step = last_step(testing::DeskFolder::read(out));
        if (step >= kill_step) break;
        if (step > seen) {
            seen = step;
            if (random() % 3 == 0 && fill_one(book, random)) ++figures.fills_while_up;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(delay);
    if (const std::optional<int> ended = child.poll(); ended && *ended != 0) {
        return "the desk failed with code " + std::to_string(*ended) + ":\n" + output_tail(out) + output_tail(err);
    }
    figures.killed_mid_session += child.poll() ? 0 : 1;
    ++figures.kills;
    // Leaving the scope kills the child where it stands (SIGKILL).
    return "";
}

void run_series(std::uint64_t seed, int kills, LiveFigures& figures) {
    testing::FakeBrokers brokers;
    testing::TradierBook book(brokers.tradier);
    book.quote(kTicker, kPrice);
    testing::TempDir folder;
    const std::string root = folder.str() + "/";
    std::mt19937_64 random(seed);
    for (int run = 0; run <= kills; ++run) {
        const std::string failed = run_once(brokers, book, root, seed, run, run == kills, random, figures);
        ASSERT_EQ(failed, "") << "seed " << seed << " start " << run;
        // The account keeps filling while no desk runs.
        for (std::uint64_t n = random() % 4; n > 0; --n) {
            if (fill_one(book, random)) ++figures.fills_while_down;
        }
    }
    figures.executions += book.executions().size();
}

// A few kills on one seed here; KESTRUNE_LIVE_KILLS (and KESTRUNE_LIVE_SEED
// for the first seed, KESTRUNE_LIVE_SEEDS for how many) give the long form.
TEST(LiveRestartHarness, ALiveDeskKilledAtRandomPointsKeepsItsRecordsWithTheBroker) {
    const std::uint64_t first_seed = env_number("KESTRUNE_LIVE_SEED", 2027);
    const int seeds = static_cast<int>(env_number("KESTRUNE_LIVE_SEEDS", 1));
    const int kills = static_cast<int>(env_number("KESTRUNE_LIVE_KILLS", 6));
    for (int index = 0; index < seeds; ++index) {
        const std::uint64_t seed = first_seed + static_cast<std::uint64_t>(index);
        LiveFigures figures;
        run_series(seed, kills, figures);
        std::cout << "live restart harness seed " << seed << ": " << figures.kills << " kills ("
                  << figures.killed_mid_session << " mid-session), " << figures.starts << " starts checked, "
                  << figures.fills_while_down << " fills while down, " << figures.fills_while_up
                  << " while up, " << figures.executions << " executions; every invariant held: "
                  << (::testing::Test::HasFailure() ? "no" : "yes") << std::endl;
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace kestrune
