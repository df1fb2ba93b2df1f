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
#include "desk_core/row_orders.h"
#include "foundation/log.h"
#include "market/fake_brokers.h"
#include "orders/sim_broker.h"
#include "support/child_process.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

// A live desk on a margin or a cash account, killed with SIGKILL at seeded
// random points and started again on the same data folder, while the fake
// Tradier account lives on in this process and keeps filling the working
// orders, also while no desk runs, its positions now and then lagging a
// fill while a desk runs: for one to three reads, and on a margin account
// now and then for four to twelve, a lag that runs on across kills and
// starts. After every start and its first sync the desk's records of its
// fills (the journal's trade lines, the day trades and, on a cash account,
// the pending settlements) agree with the executions of the orders that
// ended at the broker, the row holds no more shares than the account and
// never a short lot, no row waits for a position on the same fill at two
// starts running whose reads no longer lag, and no share was sold that the
// account did not hold. KESTRUNE_LIVE_ACCOUNT (margin or cash),
// KESTRUNE_LIVE_KILLS, KESTRUNE_LIVE_SEED and KESTRUNE_LIVE_SEEDS set the
// long form.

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
constexpr const char* kAccountVariable = "KESTRUNE_LIVE_RESTART_ACCOUNT";
constexpr const char* kTicker = "SPY";
constexpr double kPrice = 100;
// A Tuesday morning in New York; every run starts a little later, all of
// them within the session (some 800 runs fit), so no sale settles during a
// series.
constexpr std::int64_t kSessionStartMs = 1'750'000'000'000 + 2 * 86'400'000;
constexpr std::int64_t kRunSpacingMs = 20'000;
constexpr std::int64_t kStepMs = 100;
constexpr int kMostSteps = 30;
// A kill comes within the first steps of a session.
constexpr int kKillSteps = 6;

// The kinds of account a series runs on. A cash account's sales wait to
// settle; a margin account keeps no pending settlements.
struct AccountKind {
    const char* name;
    bool cash;
};
constexpr AccountKind kAccountKinds[] = {{"margin", false}, {"cash", true}};

AccountKind account_kind(const std::string& name) {
    for (const AccountKind& kind : kAccountKinds) {
        if (name == kind.name) return kind;
    }
    return kAccountKinds[0];
}

// ---- The desk's side: a child process on the shared data folder ----

// The live desk of one run, on the fake account the harness serves.
struct LiveSessionDesk {
    LiveSessionDesk(const std::string& root, std::int64_t offset_ms, AccountKind account)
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
        engine->settings().set_cash_account(account.cash);
        // The fake account's equity ($25,431.77 in its balances) is above
        // the pattern-day-trader floor: on margin no day-trade cap holds
        // the trader's same-day sales back.
        if (!account.cash) engine->settings().disable_pdt_protection();
        engine->settings().set_book_enabled(BookKind::day_long, false);
    }

    // "" or why the desk would not come up live and armed.
    [[nodiscard]] std::string start() {
        const Result<std::string> connected = engine->connect();
        if (!connected.ok()) return "connect: " + connected.error();
        if (!engine->set_live(true, false)) return "the desk would not go live";
        EXPECT_TRUE(engine->arm_orders().ok());
        if (!engine->symbol_row(kTicker)) static_cast<void>(engine->add_to_monitor(kTicker, "long"));
        if (engine->market().market_text() != "open") return "the market clock did not read open";
        static_cast<void>(engine->broker_session().quotes({kTicker}));
        return engine->is_armed() ? "" : "the desk would not arm";
    }

    std::int32_t held() const {
        const std::optional<SymbolState> row = engine->symbol_row(kTicker);
        return row ? row->qty : 0;
    }

    // The desk's log lines since the last call, for the harness to show
    // when a check fails.
    void print_log() {
        const std::vector<LogEntry> entries = Log::instance().snapshot();
        // The log drops its oldest lines past its bound.
        if (entries.size() < printed_) printed_ = 0;
        for (std::size_t i = printed_; i < entries.size(); ++i) {
            std::cout << "log " << entries[i].channel << ": " << entries[i].text << "\n";
        }
        printed_ = entries.size();
        std::cout << std::flush;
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
    // journal's trade lines, the day trades, the pending settlements and the
    // row's lot and order in flight.
    nlohmann::json records(const std::string& data) const {
        nlohmann::json trades = nlohmann::json::array();
        for (const nlohmann::json& trade : testing::journal_records(data, "trade")) {
            trades.push_back({trade.value("order_side", ""), trade.value("quantity", 0),
                              std::llround(trade.value("price", 0.0) * 100)});
        }
        double settling = 0;
        for (const CashSettlement& settlement : engine->books().pending_settlements()) settling += settlement.dollars;
        const std::optional<SymbolState> row = engine->symbol_row(kTicker);
        return {{"trades", trades},
                {"day_trades", engine->books().day_trades(true).size()},
                {"settling", settling},
                {"held", held()},
                {"short", row && row->qty > 0 && row->is_short()},
                {"status", row ? row->pending_status : ""},
                {"order", row ? row->pending_order_id : ""}};
    }

    testing::FakeClock wall;
    testing::FakeClock steady;
    std::unique_ptr<Engine> engine;

private:
    std::size_t printed_ = 0;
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
    const char* account = std::getenv(kAccountVariable);
    LiveSessionDesk desk(root, static_cast<std::int64_t>(run) * kRunSpacingMs,
                         account_kind(account == nullptr ? "" : account));
    const std::string failed = desk.start();
    desk.print_log();
    ASSERT_EQ(failed, "");
    ASSERT_TRUE(desk.engine->sync().sync());
    desk.print_log();
    std::cout << "records " << desk.records(root + "data/").dump() << std::endl;
    // The harness reads the broker while nothing changes at either end.
    const std::string go = root + "go" + std::to_string(run);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(go) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int step = 1; step <= kMostSteps; ++step) {
        desk.step(random);
        desk.print_log();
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

// What one start's records must agree with beyond the broker's book: the
// account's kind, the order the row waited on for its position at the
// start before ("" when it waited on none), and whether the positions read
// of this start's sync still lagged.
struct StartCheck {
    AccountKind account;
    std::string waited_before;
    bool read_lagged = false;
};

// What disagrees between the desk's records and the broker; empty when all
// agree.
std::vector<std::string> disagreements(const nlohmann::json& desk, const testing::BrokerBook& book,
                                       const StartCheck& check) {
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
    // Every live fill is a leg of the day-trade count, whatever the account.
    const std::size_t day_trades = desk.value("day_trades", std::size_t{0});
    if (day_trades != journaled.size()) {
        found.push_back(std::to_string(day_trades) + " day trades counted for " + std::to_string(journaled.size()) +
                        " trades journaled");
    }
    // Only a cash account waits for its sales to settle.
    const double settling = desk.value("settling", 0.0);
    const double must_settle = check.account.cash ? broker.sale_proceeds : 0.0;
    if (std::fabs(settling - must_settle) > 0.005) {
        found.push_back("pending settlements " + std::to_string(settling) + ", the broker's sales " +
                        std::to_string(broker.sale_proceeds) + " on a " + check.account.name + " account");
    }
    const std::int32_t held = desk.value("held", 0);
    if (held > book.held(kTicker)) {
        found.push_back("the row holds " + std::to_string(held) + " shares, the account " +
                        std::to_string(book.held(kTicker)));
    }
    if (desk.value("short", false)) found.push_back("the row holds a short lot of " + std::to_string(held));
    const std::string order = desk.value("order", "");
    // A row waits for its position while the reads lag its fill.
    if (!check.read_lagged && !check.waited_before.empty() && desk.value("status", "") == kWaitingForPositionStatus &&
        order == check.waited_before) {
        found.push_back("order " + order + " still waits for its position, as at the start before");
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
    // Times the positions were made to lag a fill while a desk ran, and
    // how many of those lags ran past three reads.
    int lagging_reads_scripted = 0;
    int long_lags_scripted = 0;
    // Starts whose first sync read positions that still lagged.
    int starts_on_lagging_reads = 0;
    // Order posts the broker received, and those of the series' later half:
    // a desk that stopped trading sends none there.
    std::size_t posts = 0;
    std::size_t later_posts = 0;
    std::size_t executions = 0;
    std::size_t trades = 0;
    // Starts whose first sync left the row waiting for a position.
    int waiting_at_start = 0;
    std::int32_t most_held = 0;
    // The start whose check failed, -1 while every one held.
    int failed_start = -1;
};

// The last `most` characters of the file at `path`.
std::string output_tail(const std::string& path, std::size_t most = 4000) {
    const std::string text = testing::DeskFolder::read(path);
    return text.size() > most ? text.substr(text.size() - most) : text;
}

// The "records" line of the child's output, once it is there.
std::optional<nlohmann::json> records_line(const std::string& text) {
    const std::size_t at = text.starts_with("records ") ? 0 : text.find("\nrecords ");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t begin = text.find("records ", at) + 8;
    const std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(text.substr(begin, end - begin), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The latest "step N" line the child printed, 0 before any.
int last_step(const std::string& text) {
    const std::size_t at = text.rfind("\nstep ");
    if (at == std::string::npos) return 0;
    return std::atoi(text.c_str() + at + 6);
}

// One series: the fake broker in this process, the data folder the desks
// share, and where the checks stand.
struct LiveSeries {
    LiveSeries(AccountKind kind, std::uint64_t series_seed)
        : account(kind), seed(series_seed), root(folder.str() + "/"), random(series_seed) {
        book.quote(kTicker, kPrice);
    }

    AccountKind account;
    std::uint64_t seed;
    testing::FakeBrokers brokers;
    testing::TradierBook book{brokers.tradier};
    testing::TempDir folder;
    std::string root;
    std::mt19937_64 random;
    LiveFigures figures;
    std::string waited_before;

    std::string output(int run, const char* stream) const {
        return root + "child_" + std::to_string(run) + "_" + stream + ".txt";
    }
    // The output of the start before and of this one, for a failure.
    std::string outputs(int run) const {
        std::string text;
        if (run > 0) text += "--- start " + std::to_string(run - 1) + ":\n" + output_tail(output(run - 1, "out"));
        return text + "--- start " + std::to_string(run) + ":\n" + output_tail(output(run, "out"), 8000) +
               output_tail(output(run, "err"));
    }
};

// One start of the desk: its records checked after its first sync, then
// (unless `last`) its session, with the broker filling meanwhile, killed at
// a seeded point. "" or what went wrong.
std::string run_once(LiveSeries& series, int run, bool last) {
    std::map<std::string, std::string> environment = testing::current_environment();
    environment[kRootVariable] = series.root;
    environment[kRunVariable] = std::to_string(run);
    environment[kSeedVariable] = std::to_string(series.seed);
    environment[kAccountVariable] = series.account.name;
    const TradierEndpoints endpoints = series.brokers.tradier_endpoints();
    environment[kProductionVariable] = endpoints.production;
    environment[kSandboxVariable] = endpoints.sandbox;
    environment[kStreamVariable] = endpoints.stream;
    // Two starts' output is kept: a failure shows the killed one too.
    if (run > 1) {
        std::filesystem::remove(series.output(run - 2, "out"));
        std::filesystem::remove(series.output(run - 2, "err"));
    }
    const std::string out = series.output(run, "out");
    std::mt19937_64& random = series.random;
    LiveFigures& figures = series.figures;
    const int kill_step = static_cast<int>(random() % kKillSteps);
    const auto delay = std::chrono::microseconds(random() % 20'000);
    ChildProcess child({testing::own_program_path(), "--gtest_also_run_disabled_tests",
                        "--gtest_filter=DISABLED_LiveRestartChild.LiveSession"},
                       environment, out, series.output(run, "err"));
    if (!child.started()) return "the desk did not start";
    ++figures.starts;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::optional<nlohmann::json> records;
    while (!records && std::chrono::steady_clock::now() < limit) {
        if (child.poll()) return "the desk ended before its first sync:\n" + series.outputs(run);
        records = records_line(testing::DeskFolder::read(out));
        if (!records) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!records) return "no records line from the desk";
    const bool read_lagged = series.book.last_positions_read_lagged();
    figures.starts_on_lagging_reads += read_lagged ? 1 : 0;
    const StartCheck check{series.account, series.waited_before, read_lagged};
    if (const std::vector<std::string> found = disagreements(*records, series.book, check); !found.empty()) {
        std::string text = "after start " + std::to_string(run) + ":\n";
        for (const std::string& disagreement : found) text += "  " + disagreement + "\n";
        return text + series.outputs(run);
    }
    const bool waiting = records->value("status", "") == kWaitingForPositionStatus;
    series.waited_before = waiting ? records->value("order", "") : "";
    figures.waiting_at_start += waiting ? 1 : 0;
    figures.most_held = std::max(figures.most_held, records->value("held", 0));
    figures.trades = records->value("trades", nlohmann::json::array()).size();
    if (last) return "";
    std::ofstream(series.root + "go" + std::to_string(run)) << "go";
    // The broker fills now and then while the desk trades.
    int seen = 0;
    while (std::chrono::steady_clock::now() < limit && !child.poll()) {
        const int step = last_step(testing::DeskFolder::read(out));
        if (step >= kill_step) break;
        if (step > seen) {
            seen = step;
            if (random() % 3 == 0) {
                // Now and then the account's positions lag its order
                // records for a read or more, as a broker's do; on a
                // margin account now and then for many.
                if (random() % 4 == 0) {
                    const int reads = testing::lagging_reads(random(), !series.account.cash);
                    series.book.lag_positions(reads);
                    ++figures.lagging_reads_scripted;
                    figures.long_lags_scripted += reads > 3 ? 1 : 0;
                }
                if (fill_one(series.book, random)) ++figures.fills_while_up;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(delay);
    if (const std::optional<int> ended = child.poll(); ended && *ended != 0) {
        return "the desk failed with code " + std::to_string(*ended) + ":\n" + series.outputs(run);
    }
    figures.killed_mid_session += child.poll() ? 0 : 1;
    ++figures.kills;
    // Leaving the scope kills the child where it stands (SIGKILL).
    return "";
}

LiveFigures run_series(AccountKind account, std::uint64_t seed, int kills) {
    LiveSeries series(account, seed);
    for (int run = 0; run <= kills; ++run) {
        if (run == (kills + 1) / 2) series.figures.later_posts = series.book.posts_received();
        const std::string failed = run_once(series, run, run == kills);
        if (!failed.empty()) {
            // Written out whole: the child's log lines read as they stand.
            ADD_FAILURE() << series.account.name << " account, seed " << seed << ", start " << run << ": " << failed;
            series.figures.failed_start = run;
            break;
        }
        // On a cash account the next start reads the account as it stands;
        // on a margin account a lag runs on into the next start, as a
        // broker's reads know nothing of the desk's restarts.
        if (series.account.cash) series.book.lag_positions(0);
        // The account keeps filling while no desk runs.
        for (std::uint64_t n = series.random() % 4; n > 0; --n) {
            if (fill_one(series.book, series.random)) ++series.figures.fills_while_down;
        }
    }
    LiveFigures& figures = series.figures;
    figures.posts = series.book.posts_received();
    figures.later_posts = figures.posts - figures.later_posts;
    figures.executions = series.book.executions().size();
    return figures;
}

// A few kills on each kind of account here. KESTRUNE_LIVE_ACCOUNT (margin
// or cash) runs one kind only; KESTRUNE_LIVE_KILLS (and KESTRUNE_LIVE_SEED
// for the first seed, KESTRUNE_LIVE_SEEDS for how many) give the long form.
TEST(LiveRestartHarness, ALiveDeskKilledAtRandomPointsKeepsItsRecordsWithTheBroker) {
    const char* only = std::getenv("KESTRUNE_LIVE_ACCOUNT");
    const std::uint64_t first_seed = env_number("KESTRUNE_LIVE_SEED", 2027);
    const int seeds = static_cast<int>(env_number("KESTRUNE_LIVE_SEEDS", 1));
    const int kills = static_cast<int>(env_number("KESTRUNE_LIVE_KILLS", 3));
    for (const AccountKind& account : kAccountKinds) {
        if (only != nullptr && *only != '\0' && std::string(only) != account.name) continue;
        for (int index = 0; index < seeds; ++index) {
            const std::uint64_t seed = first_seed + static_cast<std::uint64_t>(index);
            const LiveFigures figures = run_series(account, seed, kills);
            std::cout << "live restart harness, " << account.name << " account, seed " << seed << ": "
                      << figures.kills << " kills (" << figures.killed_mid_session << " mid-session), "
                      << figures.starts << " starts checked, " << figures.posts << " orders received ("
                      << figures.later_posts << " in the later half), " << figures.executions << " executions, "
                      << figures.trades << " trades journaled, " << figures.fills_while_down << " fills while down, "
                      << figures.fills_while_up << " while up (" << figures.lagging_reads_scripted
                      << " with lagging positions, " << figures.long_lags_scripted << " of them past three reads), "
                      << figures.starts_on_lagging_reads << " starts on lagging reads, " << figures.waiting_at_start
                      << " starts waiting for a position, at most " << figures.most_held
                      << " shares held; every invariant held: "
                      << (figures.failed_start < 0 ? "yes" : "no, at start " + std::to_string(figures.failed_start))
                      << std::endl;
        }
    }
}

}  // namespace
}  // namespace kestrune
