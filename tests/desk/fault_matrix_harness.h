#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desk/alpaca_book.h"
#include "desk/engine_commands_fixture.h"
#include "desk/fault_matrix_support.h"
#include "desk/tradier_book.h"
#include "foundation/storage/data_folder.h"
#include "journal/state_store.h"
#include "orders/day_trade_rules.h"

// A live desk on a fake broker account (Tradier or Alpaca) driven through a
// seeded sequence of events: the trader's orders, protective stops and
// targets whose replies are lost, fills of buys and stops between two
// syncs, stops and targets that execute in part (also beside an add-on
// executing in part), cancels of partly filled entries, entries found by
// their client id after part of them executed (also by the desk opened
// again), the trader's buy working while a stop sells the whole lot, read
// faults (also in the very sync where an order fills, and a failed
// positions read followed by lagging ones), busy and slow replies, stream
// drops, clock jumps, late reads of fills, positions reads that lag a fill
// (for one to twelve reads), cancels and stop changes whose replies are lost
// or refused, shares the trader buys or sells at the broker outside the
// desk, a partly executed stop trailed some 70 times on Alpaca (each trail
// a new order under a new id), and the program closed and opened again on
// the same data folder. After every event no share is sold that the
// account did not hold, the working sales and stops at the broker never
// sell more than the account holds, no client id is booked twice or reused
// for another order, and the journal books no more than the desk's own
// executions (an outside trade is never the desk's); after every quiet
// stretch each of the desk's executions is journaled, settled (or past its
// settlement morning) and counted once, the row holds what the broker holds,
// a held lot rests under a stop at the broker (or is being sold, or is
// flagged as the trader's), and each working order at the broker is
// followed by the row. Shares sold outside the desk are allowed for in the
// account's holdings until a quiet stretch's read has shown them; after an
// outside trade the quiet stretch syncs on, for as many reads as the desk
// may take to be sure of it, and the row then holds what the account holds
// and its stops cover every share no other working sale commits.
// A failing run prints its seed and the sequence shrunk to the events that
// still break it.
// KESTRUNE_FAULT_EVENTS and KESTRUNE_SEED give the long form;
// KESTRUNE_FAULT_KINDS=old draws only the kinds drawn before the partial
// stops came, as a seed reported then drew them, and =before-outside those
// drawn before the outside trades and long lags came (both with lags of one
// to three reads); KESTRUNE_FAULT_SKIP=kind,...
// leaves kinds out of the draw; KESTRUNE_FAULT_SEQUENCE
// replays one printed sequence, KESTRUNE_FAULT_TRACE prints the desk's log
// at its break (=all: also at the end of a run that held),
// KESTRUNE_SHRINK_SECONDS bounds the shrinking.

namespace kestrune::fault_matrix {

using testing::HttpReply;

enum class Broker { tradier, alpaca };

inline const char* broker_name(Broker broker) { return broker == Broker::tradier ? "Tradier" : "Alpaca"; }

// Names a test instantiated on both brokers after its broker.
inline std::string broker_test_name(const ::testing::TestParamInfo<Broker>& info) { return broker_name(info.param); }

enum class Step {
    quote_move,
    buy_now,
    buy_resting,
    sell,
    manual_stop,
    protect,
    cancel,
    fill_buy,
    fill_exit,
    fill_buy_and_stop,
    cancel_partial_entry,
    cancel_add_on_after_stop_sale,
    lost_entry_reply,
    lost_protective_reply,
    read_fault,
    cancel_fault,
    restart,
    quiet,
    busy_reply,
    stream_drop,
    stream_silence,
    clock_jump,
    replayed_fill,
    late_fill_read,
    lagging_fill,
    lost_cancel_reply,
    lost_change_reply,
    stop_part_during_add_on,
    fill_unread,
    failed_then_lagging_read,
    lot_cleared_under_trader_buy,
    partial_adopted_entry,
    stop_move_cancels_fail,
    lost_change_partial_stop,
    partial_adopted_after_restart,
    outside_buy,
    outside_sale,
    long_trail,
};
constexpr int kSteps = static_cast<int>(Step::long_trail) + 1;

inline const char* step_name(Step step) {
    switch (step) {
        case Step::quote_move: return "quote_move";
        case Step::buy_now: return "buy_now";
        case Step::buy_resting: return "buy_resting";
        case Step::sell: return "sell";
        case Step::manual_stop: return "manual_stop";
        case Step::protect: return "protect";
        case Step::cancel: return "cancel";
        case Step::fill_buy: return "fill_buy";
        case Step::fill_exit: return "fill_exit";
        case Step::fill_buy_and_stop: return "fill_buy_and_stop";
        case Step::cancel_partial_entry: return "cancel_partial_entry";
        case Step::cancel_add_on_after_stop_sale: return "cancel_add_on_after_stop_sale";
        case Step::lost_entry_reply: return "lost_entry_reply";
        case Step::lost_protective_reply: return "lost_protective_reply";
        case Step::read_fault: return "read_fault";
        case Step::cancel_fault: return "cancel_fault";
        case Step::restart: return "restart";
        case Step::quiet: return "quiet";
        case Step::busy_reply: return "busy_reply";
        case Step::stream_drop: return "stream_drop";
        case Step::stream_silence: return "stream_silence";
        case Step::clock_jump: return "clock_jump";
        case Step::replayed_fill: return "replayed_fill";
        case Step::late_fill_read: return "late_fill_read";
        case Step::lagging_fill: return "lagging_fill";
        case Step::lost_cancel_reply: return "lost_cancel_reply";
        case Step::lost_change_reply: return "lost_change_reply";
        case Step::stop_part_during_add_on: return "stop_part_during_add_on";
        case Step::fill_unread: return "fill_unread";
        case Step::failed_then_lagging_read: return "failed_then_lagging_read";
        case Step::lot_cleared_under_trader_buy: return "lot_cleared_under_trader_buy";
        case Step::partial_adopted_entry: return "partial_adopted_entry";
        case Step::stop_move_cancels_fail: return "stop_move_cancels_fail";
        case Step::lost_change_partial_stop: return "lost_change_partial_stop";
        case Step::partial_adopted_after_restart: return "partial_adopted_after_restart";
        case Step::outside_buy: return "outside_buy";
        case Step::outside_sale: return "outside_sale";
        case Step::long_trail: return "long_trail";
    }
    return "?";
}

// One event: what happens, and the seed of its own choices, so that a
// sequence with events left out still plays the rest the same way.
struct Event {
    Step step = Step::quiet;
    std::uint64_t seed = 0;
};

// The sequence as KESTRUNE_FAULT_SEQUENCE reads it.
inline std::string sequence_text(const std::vector<Event>& events) {
    std::string text;
    for (const Event& event : events) {
        text += (text.empty() ? "" : ",") + std::string(step_name(event.step)) + ":" + std::to_string(event.seed);
    }
    return text;
}

inline std::string describe(const std::vector<Event>& events) {
    std::ostringstream text;
    for (std::size_t index = 0; index < events.size(); ++index) {
        text << (index == 0 ? "" : ", ") << "{Step::" << step_name(events[index].step) << ", "
             << events[index].seed << "}";
    }
    return text.str();
}

inline const std::vector<std::pair<Step, int>>& weights() {
    static const std::vector<std::pair<Step, int>> table = {
        {Step::quote_move, 5},           {Step::buy_now, 3},
        {Step::buy_resting, 2},          {Step::sell, 2},
        {Step::manual_stop, 1},          {Step::protect, 3},
        {Step::cancel, 1},               {Step::fill_buy, 3},
        {Step::fill_exit, 3},            {Step::fill_buy_and_stop, 2},
        {Step::cancel_partial_entry, 1}, {Step::lost_entry_reply, 2},
        {Step::lost_protective_reply, 2}, {Step::read_fault, 2},
        {Step::cancel_fault, 1},         {Step::restart, 1},
        {Step::quiet, 3},                {Step::busy_reply, 1},
        {Step::stream_drop, 1},          {Step::stream_silence, 1},
        {Step::clock_jump, 1},           {Step::replayed_fill, 1},
        {Step::late_fill_read, 1},
        {Step::lagging_fill, 3},         {Step::lost_cancel_reply, 1},
        {Step::lost_change_reply, 1},    {Step::cancel_add_on_after_stop_sale, 1},
        // The kinds drawn since: kept after the first ones, so that the
        // first ones alone still draw what they drew (kLegacyKinds).
        {Step::stop_part_during_add_on, 2},      {Step::fill_unread, 2},
        {Step::failed_then_lagging_read, 2},     {Step::lot_cleared_under_trader_buy, 1},
        {Step::partial_adopted_entry, 2},        {Step::stop_move_cancels_fail, 1},
        {Step::lost_change_partial_stop, 1},     {Step::partial_adopted_after_restart, 1},
        {Step::outside_buy, 2},                  {Step::outside_sale, 2},
        {Step::long_trail, 1},
    };
    return table;
}

// How many of the kinds in weights() a seed drew before the later ones
// came: KESTRUNE_FAULT_KINDS=old draws from these alone, so that a seed
// reported then plays the same sequence now; =before-outside from the
// kinds drawn before the outside trades and the long trails.
constexpr std::size_t kLegacyKinds = 27;
constexpr std::size_t kKindsBeforeOutsideTrades = 35;

// What a run draws: how many of the kinds in weights(), whether its lags
// may run past three reads, and whether it draws long trails.
struct Draws {
    std::size_t kinds = weights().size();
    bool long_lags = true;
    bool long_trails = true;
};

// A long trail costs some seventy syncs, more than the regular run's time
// allows: it is drawn once KESTRUNE_SEED or KESTRUNE_FAULT_EVENTS is set.
inline Draws draws_from_environment() {
    const char* kinds = std::getenv("KESTRUNE_FAULT_KINDS");
    const std::string generation = kinds == nullptr ? "" : kinds;
    if (generation == "old") return {kLegacyKinds, false, false};
    if (generation == "before-outside") return {kKindsBeforeOutsideTrades, false, false};
    Draws draws;
    draws.long_trails = std::getenv("KESTRUNE_SEED") != nullptr || std::getenv("KESTRUNE_FAULT_EVENTS") != nullptr;
    return draws;
}

// Alpaca books each change of a stop under a new id; Tradier changes it in
// place, where a long trail has nothing to show.
inline bool drawn_on(Step step, Broker broker, const Draws& draws) {
    return step != Step::long_trail || (broker == Broker::alpaca && draws.long_trails);
}

inline std::vector<Event> make_events(std::uint64_t seed, int count, Broker broker, const Draws& draws = {}) {
    std::mt19937_64 random(seed);
    std::vector<std::pair<Step, int>> table(weights().begin(),
                                            weights().begin() + static_cast<std::ptrdiff_t>(draws.kinds));
    std::erase_if(table, [&](const std::pair<Step, int>& kind) { return !drawn_on(kind.first, broker, draws); });
    // A kind that breaks a known way keeps a long run from reaching the rest.
    if (const char* skipped = std::getenv("KESTRUNE_FAULT_SKIP"); skipped != nullptr) {
        const std::string names = std::string(",") + skipped + ",";
        std::erase_if(table, [&names](const std::pair<Step, int>& kind) {
            return names.find(std::string(",") + step_name(kind.first) + ",") != std::string::npos;
        });
    }
    int total = 0;
    for (const auto& [step, weight] : table) total += weight;
    std::vector<Event> events;
    for (int index = 0; index < count; ++index) {
        int draw = static_cast<int>(random() % static_cast<std::uint64_t>(total));
        Step picked = table.front().first;
        for (const auto& [step, weight] : table) {
            if (draw < weight) {
                picked = step;
                break;
            }
            draw -= weight;
        }
        events.push_back({picked, random()});
    }
    // Every run ends in a quiet stretch, so its last word is checked whole.
    events.push_back({Step::quiet, 0});
    return events;
}

inline HttpReply read_fault_reply(std::mt19937_64& random) {
    switch (random() % 3) {
        case 0: return HttpReply::text(502, "Bad Gateway");
        case 1: return testing::FakeTradier::cut_body(R"({"orders":{"order":[{"id":1,"status":"filled"}]}})");
        default: return testing::FakeTradier::malformed_json();
    }
}

// A gateway error that comes late.
inline HttpReply slow_gateway_reply() {
    HttpReply slow = HttpReply::text(502, "Bad Gateway");
    slow.delay = std::chrono::milliseconds(150);
    return slow;
}

// A reply of a broker too busy to answer: rate limited, unavailable, or
// slow.
inline HttpReply busy_reply(std::mt19937_64& random) {
    switch (random() % 3) {
        case 0: return testing::FakeTradier::rate_limited();
        case 1: return HttpReply::text(503, "busy");
        default: return slow_gateway_reply();
    }
}

// A live desk on one ticker of the broker's fake account, armed, in an open
// market.
class MatrixDesk : public testing::ConnectedDeskFixture {
public:
    explicit MatrixDesk(Broker broker)
        : broker(broker), ticker(broker == Broker::tradier ? "SPY" : "AAPL") {
        if (broker == Broker::tradier) {
            book = std::make_unique<testing::TradierBook>(tradier);
        } else {
            book = std::make_unique<testing::AlpacaBook>(alpaca);
        }
    }

    [[nodiscard]] std::string start() {
        folder.wall.advance(2 * 86'400'000);  // a Tuesday
        return open_desk();
    }

    // The program opened on the data folder: connect, go live, arm.
    [[nodiscard]] std::string open_desk() {
        engine = make_engine(engine_options());
        if (broker == Broker::alpaca) use_alpaca(*engine);
        // A cash account: every sale waits to settle, so each one shows.
        // The switch also turns the day book on; it stays off, so the
        // desk's own orders are the swing book's alone.
        engine->settings().set_cash_account(true);
        engine->settings().set_book_enabled(BookKind::day_long, false);
        const Result<std::string> connected = engine->connect();
        if (!connected.ok()) return "connect: " + connected.error();
        // The desk stays on paper while it cannot read the positions: it
        // would trade live without knowing what the account holds. The
        // trader asks again until the broker answers.
        for (bool live = false; !live;) {
            const bool reads_fail = book->faults_ahead("positions") > 0;
            live = engine->set_live(true, false).ok();
            if (!live && !reads_fail) return "the desk would not go live with the positions read";
        }
        if (const Status armed = engine->arm_orders(); !armed.ok()) return armed.message();
        if (!engine->symbol_row(ticker)) static_cast<void>(engine->add_to_monitor(ticker, "long"));
        if (engine->market().market_text() != "open") return "the market clock did not read open";
        quote(price);
        return engine->is_armed() ? "" : "the desk would not arm";
    }

    void quote(double last) {
        price = std::max(5.0, std::round(last * 100) / 100);
        book->quote(ticker, price);
        static_cast<void>(engine->broker_session().quotes({ticker}));
    }

    void enqueue(const ManualOrderRequest& request) {
        std::int64_t id = 0;
        static_cast<void>(engine->manual_orders().enqueue(request, id));
    }

    std::optional<SymbolState> row() const { return engine->symbol_row(ticker); }
    std::int32_t held() const {
        const std::optional<SymbolState> found = row();
        return found ? found->qty : 0;
    }

    // The program closes and opens again on its folder, where the held lot
    // is the bot's: its stop below the price and its target above, as the
    // desk's pass leaves a bot lot. The desk's pass over the ticker then
    // keeps the lot's protection at the broker in line, never beside an
    // exit that works. "" or why the desk would not come up.
    [[nodiscard]] std::string protect(std::mt19937_64& random) {
        if (held() < 1) return "";
        engine.reset();
        const Status handed = change_stored_row([&](SymbolState& lot) {
            lot.manual_entry = false;
            lot.exit_rule = "atr";
            const double stop = price - 0.5 - static_cast<double>(random() % 150) / 100.0;
            lot.stop_price = std::max(lot.stop_price, std::floor(stop * 100) / 100);
            if (lot.stop_price >= price) lot.stop_price = std::floor((price - 0.5) * 100) / 100;
            lot.target_price =
                std::ceil((price + 1 + static_cast<double>(random() % 200) / 100.0) * 100) / 100;
        });
        if (!handed.ok()) return "the stored lot: " + handed.message();
        if (std::string failed = open_desk(); !failed.empty()) return failed;
        engine->passes().run(ticker);
        return "";
    }

    // Changes the ticker's row as the closed desk left it in its state
    // store, its live orders kept.
    template <typename Change>
    [[nodiscard]] Status change_stored_row(Change&& change) {
        const std::string data = folder.data();
        const ScopedDataFolder in_folder(data);
        StateStore store;
        if (Status opened = store.open(data + "kestrune_state.db"); !opened.ok()) return opened;
        store.set_trading_live(true);
        SymbolState stored = store.load_symbol(ticker);
        static_cast<void>(store.restore_live_orders(stored));
        change(stored);
        return store.save_symbol(stored);
    }

    // Fills one working order of the kind (buy or exit) the way the market
    // would: whole, or part of it.
    bool fill_one(std::mt19937_64& random, bool buys) {
        std::vector<testing::BrokerBook::Listed> candidates;
        for (const testing::BrokerBook::Listed& order : book->working_orders()) {
            if ((order.side == "buy") == buys) candidates.push_back(order);
        }
        if (candidates.empty()) return false;
        const testing::BrokerBook::Listed& order = candidates[random() % candidates.size()];
        const auto shares = random() % 3 == 0 && order.remaining > 1
                                ? 1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(order.remaining - 1))
                                : order.remaining;
        return book->fill(order.id, shares);
    }

    // How many positions reads the next lag lasts.
    int lag_reads(std::mt19937_64& random) const { return testing::lagging_reads(random(), long_lags); }

    // The shares sold outside the desk that no read of a quiet stretch has
    // shown yet: the desk's sales and stops may still count on them.
    std::int32_t unseen_outside_sold() const {
        std::int32_t shares = 0;
        for (const OutsideTrade& trade : outside_trades) shares += !trade.seen && trade.shares < 0 ? -trade.shares : 0;
        return shares;
    }

    const Broker broker;
    const std::string ticker;
    // Before the engine: the engine goes first, while the account still
    // answers.
    std::unique_ptr<testing::BrokerBook> book;
    std::unique_ptr<Engine> engine;
    // The journal counted after every event.
    testing::JournalTally journal;
    // The wall clock as the event in which each execution came began, by
    // the execution's place in the book; a run that stamps none leaves it
    // empty.
    std::vector<std::int64_t> execution_event_ms;
    double price = 100;
    // Lags run past three reads (else one to three, as sequences shrunk
    // before such lags came were played).
    bool long_lags = true;
    // The trader's trades outside the desk since the row and the account
    // last agreed after a quiet stretch: signed shares (bought up), and
    // whether a read of a quiet stretch has shown each.
    struct OutsideTrade {
        std::string id;
        std::int32_t shares = 0;
        bool seen = false;
    };
    std::vector<OutsideTrade> outside_trades;
};

// The broker's executed shares per side: of every order, or only of the
// orders no longer working (whose fills the desk must have booked).
inline std::map<std::string, std::int32_t> executed(const testing::BrokerBook& book, bool ended_only = false) {
    std::set<std::string> working;
    for (const testing::BrokerBook::Listed& order : book.working_orders()) working.insert(order.id);
    std::map<std::string, std::int32_t> shares;
    for (const testing::BrokerBook::Execution& execution : book.executions()) {
        if (execution.outside || (ended_only && working.contains(execution.order_id))) continue;
        shares[execution.side] += execution.shares;
    }
    return shares;
}

// The shares per side the trader traded at the broker outside the desk.
inline std::map<std::string, std::int32_t> traded_outside(const testing::BrokerBook& book) {
    std::map<std::string, std::int32_t> shares;
    for (const testing::BrokerBook::Execution& execution : book.executions()) {
        if (execution.outside) shares[execution.side] += execution.shares;
    }
    return shares;
}

// The proceeds of the desk's sales the broker executed.
inline double sale_proceeds(const testing::BrokerBook& book) {
    double dollars = 0;
    for (const testing::BrokerBook::Execution& execution : book.executions()) {
        if (execution.side == "sell" && !execution.outside) dollars += execution.shares * execution.price;
    }
    return dollars;
}

// The proceeds of the desk's sales that cannot have settled by now: a sale is
// booked no earlier than the event in which it executed began, and settles
// on the business morning after its booking. A sale from an event no run
// stamped counts as unsettled, as in a run within one session.
inline double unsettled_sale_proceeds(const MatrixDesk& desk) {
    const std::int64_t now_ms = desk.folder.wall.now_ms();
    const std::vector<testing::BrokerBook::Execution> executions = desk.book->executions();
    double dollars = 0;
    for (std::size_t index = 0; index < executions.size(); ++index) {
        const testing::BrokerBook::Execution& execution = executions[index];
        if (execution.side != "sell" || execution.outside) continue;
        if (index < desk.execution_event_ms.size() && settlement_time_ms(desk.execution_event_ms[index]) <= now_ms) {
            continue;
        }
        dollars += execution.shares * execution.price;
    }
    return dollars;
}

inline std::string share_text(const std::map<std::string, std::int32_t>& shares) {
    std::string text;
    for (const auto& [side, count] : shares) text += (text.empty() ? "" : ", ") + side + " " + std::to_string(count);
    return text.empty() ? "none" : text;
}

inline std::int32_t count_of(const std::map<std::string, std::int32_t>& shares, const std::string& side) {
    const auto found = shares.find(side);
    return found == shares.end() ? 0 : found->second;
}

// The shares the working sales, stops and targets at the broker would sell
// if each of them executed whole: the two legs of one pair sell once, as
// one ends the other.
inline std::int32_t working_sales(const testing::BrokerBook& book) {
    std::int32_t shares = 0;
    std::map<std::string, std::int32_t> pairs;
    for (const testing::BrokerBook::Listed& order : book.working_orders()) {
        if (order.side != "sell") continue;
        if (order.parent.empty()) {
            shares += order.remaining;
        } else {
            pairs[order.parent] = std::max(pairs[order.parent], order.remaining);
        }
    }
    for (const auto& [pair, remaining] : pairs) shares += remaining;
    return shares;
}

inline std::string working_sales_text(const testing::BrokerBook& book) {
    std::string text;
    for (const testing::BrokerBook::Listed& order : book.working_orders()) {
        if (order.side != "sell") continue;
        text += (text.empty() ? "" : ", ") + order.type + " " + order.id + " for " + std::to_string(order.remaining) +
                (order.parent.empty() ? "" : " (pair " + order.parent + ")");
    }
    return text;
}

// Empty while the desk holds the invariants that hold at every moment.
inline std::string running_invariants(MatrixDesk& desk) {
    if (const std::vector<std::string> sold = desk.book->oversales(); !sold.empty()) {
        return "a sale of shares not held: " + sold.front();
    }
    for (const auto& [tag, count] : desk.book->posts_by_tag()) {
        if (!tag.empty() && count > 1) return "client id " + tag + " booked " + std::to_string(count) + " times";
    }
    if (const std::vector<std::string> reused = desk.book->reused_tags(); !reused.empty()) {
        return "a client id sent for another order: " + reused.front();
    }
    // A fill moves what the account holds and what its working sales would
    // sell alike, so only what the desk sends can break this between syncs;
    // a sale outside the desk only once the desk could have seen it.
    const std::int32_t held = desk.book->held(desk.ticker);
    const std::int32_t unseen = desk.unseen_outside_sold();
    if (const std::int32_t selling = working_sales(*desk.book); selling > held + unseen) {
        return "working sales and stops for " + std::to_string(selling) + " shares with " + std::to_string(held) +
               " held" + (unseen > 0 ? " (" + std::to_string(unseen) + " sold outside unseen)" : "") + ": " +
               working_sales_text(*desk.book);
    }
    // The desk's own executions alone are the journal's.
    const testing::JournaledTrades& booked = desk.journal.count(desk.folder.data());
    const std::map<std::string, std::int32_t> done = executed(*desk.book);
    for (const auto& [side, count] : booked.shares) {
        if (count > count_of(done, side)) {
            return "journaled " + share_text(booked.shares) + ", the broker executed " + share_text(done);
        }
    }
    return "";
}

// Reads after the desk's last own execution within which a trade made
// outside the desk becomes the row's (every lag is over by then, and the
// change has been read past the bound), with a pass and a sync to spare for
// its stop.
inline constexpr int kQuietSyncsToAgree = kLongestLag + kMostLaggingReads + 3;
// Syncs after which a stretch whose desk orders go on executing fails.
inline constexpr int kMostSyncsToAgree = 4 * kQuietSyncsToAgree;
// A running desk's syncs come this far apart.
inline constexpr std::int64_t kSyncIntervalMs = 15'000;

// Empty while the desk, after a stretch without faults, agrees with the
// broker in full: every fill of an ended order journaled, settled and
// counted once, the row's shares the broker's and protected, and every
// working order followed.
inline std::string settled_invariants(MatrixDesk& desk) {
    const testing::BrokerBook& book = *desk.book;
    const testing::JournaledTrades booked = testing::journaled_trades(desk.folder.data());
    const std::map<std::string, std::int32_t> ended = executed(book, true);
    for (const auto& [side, count] : ended) {
        if (count_of(booked.shares, side) < count) {
            return "journaled " + share_text(booked.shares) + ", the broker executed " + share_text(ended) +
                   " in orders that ended";
        }
    }
    const std::size_t day_trades = desk.engine->books().day_trades(true).size();
    if (day_trades != static_cast<std::size_t>(booked.trades)) {
        return std::to_string(booked.trades) + " trades journaled, " + std::to_string(day_trades) +
               " counted for the day-trade rule";
    }
    double settling = 0;
    for (const CashSettlement& settlement : desk.engine->books().pending_settlements()) {
        settling += settlement.dollars;
    }
    // Once a run passes a settlement morning, the sales booked before it
    // have settled: what is pending lies between the sales that cannot have
    // settled and all of them.
    const double proceeds = sale_proceeds(book);
    const double unsettled = unsettled_sale_proceeds(desk);
    if (count_of(booked.shares, "sell") == count_of(executed(book), "sell") &&
        (settling < unsettled - 0.01 || settling > proceeds + 0.01)) {
        return "sales of " + std::to_string(proceeds) + " dollars (" + std::to_string(unsettled) +
               " of them unsettled) settle as " + std::to_string(settling);
    }
    const std::optional<SymbolState> row = desk.row();
    if (!row) return "the row left the table";
    const std::int32_t held = book.held(desk.ticker);
    const std::int32_t unseen = desk.unseen_outside_sold();
    if (row->qty > 0 && row->is_short()) return "the row holds a short lot of " + std::to_string(row->qty);
    if (row->qty != held) return "the row holds " + std::to_string(row->qty) + ", the broker " + std::to_string(held);
    // The lot the row answers for.
    const std::int32_t lot = held;
    std::set<std::string> followed = {row->pending_order_id, row->resting_stop_id, row->resting_target_id,
                                      row->resting_oco_stop_id};
    std::istringstream stale(row->stale_protective_ids);
    for (std::string id; std::getline(stale, id, ',');) followed.insert(id);
    followed.erase("");
    std::map<std::string, std::set<std::string>> pairs;
    for (const testing::BrokerBook::Listed& order : book.working_orders()) {
        if (!order.parent.empty()) pairs[order.parent].insert(order.id);
    }
    bool stop_resting = false;
    bool exiting = false;  // the row's own sale of the whole lot works
    for (const testing::BrokerBook::Listed& order : book.working_orders()) {
        bool known = followed.contains(order.id) || followed.contains(order.parent);
        if (!order.parent.empty()) {
            for (const std::string& leg : pairs[order.parent]) known = known || followed.contains(leg);
        }
        if (!known) {
            return "the working " + order.side + " " + order.type + " " + order.id + " (" +
                   std::to_string(order.remaining) + " shares) is followed by no row";
        }
        stop_resting = stop_resting || (order.type == "stop" && order.side == "sell");
        exiting = exiting || (order.side == "sell" && order.id == row->pending_order_id && order.remaining >= lot);
    }
    // Whatever of them executes, the account never sells what it does not
    // hold.
    if (const std::int32_t selling = working_sales(book); selling > held + unseen) {
        return "working sales and stops for " + std::to_string(selling) + " shares with " + std::to_string(held) +
               " held: " + working_sales_text(book);
    }
    // A lot the account holds rests under a stop at the broker, is being
    // sold, or is the trader's, flagged and left to the trader.
    if (lot > 0 && !stop_resting && !exiting && !row->manual_entry) {
        return "a lot of " + std::to_string(lot) + " has no resting stop and is not flagged as the trader's" +
               (row->stop_price > 0 ? " (the row's stop level is only watched)" : "");
    }
    // A stop that rests covers every share the other working sales leave.
    if (stop_resting && !exiting && working_sales(book) < lot) {
        return "working sales and stops cover " + std::to_string(working_sales(book)) + " of " +
               std::to_string(lot) + " held: " + working_sales_text(book);
    }
    return "";
}

// The desk's log and the broker's orders, for a run replayed by hand with
// KESTRUNE_FAULT_TRACE set.
inline void trace(MatrixDesk& desk) {
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.folder == desk.folder.data()) std::cout << entry.channel << ": " << entry.text << "\n";
    }
    if (const std::optional<SymbolState> row = desk.row()) {
        std::cout << "row qty " << row->qty << " manual " << row->manual_entry << " stop level " << row->stop_price
                  << " pending " << row->pending_order_id << " resting stop " << row->resting_stop_id << " for "
                  << row->resting_stop_qty << " target " << row->resting_target_id << " oco stop "
                  << row->resting_oco_stop_id << " stale " << row->stale_protective_ids << " records "
                  << row->share_records << " protective client id " << row->protective_client_id << " exit protect since " << row->exit_protect_since_ms << " holding " << row->holding << "; the broker holds " << desk.book->held(desk.ticker) << "\n";
    }
    for (const testing::BrokerBook::Listed& order : desk.book->working_orders()) {
        std::cout << "working " << order.id << " " << order.side << " " << order.type << " " << order.remaining
                  << " pair " << order.parent << " stop " << order.stop << "\n";
    }
    for (const testing::BrokerBook::Execution& execution : desk.book->executions()) {
        std::cout << "executed " << execution.order_id << " " << execution.side << " " << execution.shares << " @ "
                  << execution.price << (execution.outside ? " outside the desk" : "") << "\n";
    }
    std::cout << std::flush;
}

struct Break {
    std::size_t index = 0;
    std::string what;
};

// What the run saw, for the report line.
struct Figures {
    std::map<std::string, int> steps;
    int settled_checks = 0;
    std::map<std::string, std::int32_t> executed;
    std::map<std::string, std::int32_t> outside;  // traded outside the desk
};

// The newest working order of the side (and of the type, unless empty),
// a pair's legs among them.
inline std::optional<testing::BrokerBook::Listed> newest_working(const testing::BrokerBook& book,
                                                                 const std::string& side,
                                                                 const std::string& type = "") {
    std::optional<testing::BrokerBook::Listed> found;
    for (const testing::BrokerBook::Listed& order : book.working_orders()) {
        if (order.side == side && (type.empty() || order.type == type)) found = order;
    }
    return found;
}

inline void resync(MatrixDesk& desk, int syncs = 2) {
    for (int sync = 0; sync < syncs; ++sync) static_cast<void>(desk.engine->sync().sync());
}

// The row holds a lot: when it holds none, the trader buys 1 to 8 shares at
// the ask and they fill. False when the row still holds none.
inline bool hold_lot(MatrixDesk& desk, std::mt19937_64& random) {
    if (desk.held() > 0) return true;
    const auto lot = 1 + static_cast<std::int32_t>(random() % 8);
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, lot, desk.price + 0.01));
    desk.engine->tick_once();
    if (const auto entry = newest_working(*desk.book, "buy")) {
        static_cast<void>(desk.book->fill(entry->id, entry->remaining));
    }
    resync(desk);
    return desk.held() > 0;
}

// Part of an order's shares, at least one and never all of more than one.
inline std::int32_t part_of(std::int32_t remaining, std::mt19937_64& random) {
    return remaining > 1 ? 1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(remaining - 1))
                         : remaining;
}

// A lot under the trader's stop takes a resting add-on buy that fills in
// part; the stop sells part of the lot or all of it, the add-on may fill a
// little more, and the trader cancels the add-on. Each of its executed
// shares is the lot's once.
inline void cancel_add_on_after_stop_sale(MatrixDesk& desk, std::mt19937_64& random) {
    testing::BrokerBook& book = *desk.book;
    const auto working = [&book](const std::string& side, const std::string& type) {
        return newest_working(book, side, type);
    };
    if (!hold_lot(desk, random)) return;
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::stop_loss, desk.held(), desk.price - 1));
    desk.engine->tick_once();
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, 2 + static_cast<std::int32_t>(random() % 9),
                                 desk.price - 0.5));
    desk.engine->tick_once();
    const auto add_on = working("buy", "limit");
    if (!add_on || add_on->remaining < 2) return;
    static_cast<void>(book.fill(add_on->id, part_of(add_on->remaining, random)));
    resync(desk);
    if (const auto stop = working("sell", "stop")) {
        const bool whole = random() % 3 == 0 || stop->remaining < 2;
        static_cast<void>(book.fill(stop->id, whole ? stop->remaining : part_of(stop->remaining, random)));
        resync(desk);
    }
    if (random() % 2 == 0) {
        if (const auto rest = working("buy", "limit"); rest && rest->remaining > 1) {
            static_cast<void>(book.fill(rest->id, 1));
            resync(desk);
        }
    }
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::cancel, 0, 0));
}

// The order `id` while it works.
inline std::optional<testing::BrokerBook::Listed> still_working(const testing::BrokerBook& book,
                                                                const std::string& id) {
    for (const testing::BrokerBook::Listed& order : book.working_orders()) {
        if (order.id == id) return order;
    }
    return std::nullopt;
}

// More of the order `id` executes while it works: now and then all of it,
// else a part. False when it no longer works.
inline bool fill_more(testing::BrokerBook& book, const std::string& id, std::mt19937_64& random) {
    const std::optional<testing::BrokerBook::Listed> rest = still_working(book, id);
    if (!rest) return false;
    const bool whole = random() % 3 == 0;
    return book.fill(id, whole ? rest->remaining : part_of(rest->remaining, random));
}

// A read that fails: a gateway error, or a body cut short.
inline HttpReply gateway_or_cut(std::mt19937_64& random) {
    return random() % 2 == 0 ? HttpReply::text(502, "Bad Gateway")
                             : testing::FakeTradier::cut_body(R"({"orders":{"order":[{"id":1,"status":"filled"}]}})");
}

// The level of the row's resting stop, 0 when none rests.
inline double resting_stop_level(const MatrixDesk& desk) {
    const std::optional<SymbolState> row = desk.row();
    return row && !row->resting_stop_id.empty() ? row->resting_stop_price : 0.0;
}

// A stop level the trader may move the lot's stop to: tighter than the one
// resting (a resting stop only tightens), below the price.
inline double tighter_stop_level(const MatrixDesk& desk, std::mt19937_64& random) {
    const double step = 0.1 + static_cast<double>(random() % 40) / 100.0;
    const double resting = resting_stop_level(desk);
    return std::min(desk.price - 0.05, resting > 0 ? resting + step : desk.price - 1 + step);
}

// The trader asks for a stop on `shares` of the lot and the desk's pass
// sends it.
inline void trader_stop(MatrixDesk& desk, std::int32_t shares, double stop) {
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::stop_loss, shares, stop));
    desk.engine->tick_once();
}

inline void trader_buy(MatrixDesk& desk, std::int32_t shares, double limit) {
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, shares, limit));
    desk.engine->tick_once();
}

// The lot's resting stop (now and then the target or sale beside it)
// executes in part, often while a resting add-on buy executes in part too,
// maybe under lagging positions reads, and maybe again later: ordinary
// reports of a broker. "" or why the desk would not come up.
inline std::string stop_part_during_add_on(MatrixDesk& desk, std::mt19937_64& random) {
    testing::BrokerBook& book = *desk.book;
    if (!hold_lot(desk, random)) return "";
    if (!newest_working(book, "sell", "stop")) {
        if (random() % 2 == 0) {
            if (std::string failed = desk.protect(random); !failed.empty()) return failed;
        } else {
            trader_stop(desk, desk.held(), desk.price - 1);
        }
    }
    std::optional<testing::BrokerBook::Listed> add_on;
    if (random() % 3 != 0) {
        trader_buy(desk, 2 + static_cast<std::int32_t>(random() % 9), desk.price - 0.5);
        add_on = newest_working(book, "buy", "limit");
    }
    const std::string exit_type = random() % 4 == 0 ? "limit" : "stop";
    std::optional<testing::BrokerBook::Listed> exit = newest_working(book, "sell", exit_type);
    if (!exit) exit = newest_working(book, "sell", "stop");
    if (!exit) return "";
    if (random() % 3 == 0) book.lag_positions(desk.lag_reads(random));
    const bool buy_first = random() % 2 == 0;
    if (add_on && buy_first) static_cast<void>(book.fill(add_on->id, part_of(add_on->remaining, random)));
    static_cast<void>(book.fill(exit->id, part_of(exit->remaining, random)));
    if (add_on && !buy_first) static_cast<void>(book.fill(add_on->id, part_of(add_on->remaining, random)));
    resync(desk, 1 + static_cast<int>(random() % 2));
    if (random() % 2 == 0) {
        if (fill_more(book, exit->id, random)) resync(desk, 1);
    }
    return "";
}

// An order executes, whole or in part, in the very sync whose order reads
// fail, so that sync's positions read shows its shares ahead of its record;
// now and then the trader's resting buy (an entry or an add-on) is placed
// first.
inline void fill_unread(MatrixDesk& desk, std::mt19937_64& random) {
    testing::BrokerBook& book = *desk.book;
    if (random() % 2 == 0) trader_buy(desk, 1 + static_cast<std::int32_t>(random() % 10), desk.price - 0.5);
    book.fail_next("orders", {gateway_or_cut(random)});
    std::vector<HttpReply> faults;
    for (std::uint64_t n = 1 + random() % 3; n > 0; --n) faults.push_back(gateway_or_cut(random));
    book.fail_next("order", std::move(faults));
    if (desk.fill_one(random, random() % 3 != 0)) resync(desk, 1);
    // Only that sync's reads fail.
    book.clear_faults("orders");
    book.clear_faults("order");
}

// An order fills (now and then the trader's buy at the ask, just placed);
// the next positions read fails and the one to twelve after it lag the
// fill.
inline void failed_then_lagging_read(MatrixDesk& desk, std::mt19937_64& random) {
    testing::BrokerBook& book = *desk.book;
    std::optional<testing::BrokerBook::Listed> buy;
    if (random() % 2 == 0) {
        trader_buy(desk, 1 + static_cast<std::int32_t>(random() % 10), desk.price + 0.01);
        buy = newest_working(book, "buy", "limit");
    }
    book.lag_positions(desk.lag_reads(random));
    book.fail_next("positions", {gateway_or_cut(random)});
    const bool filled = buy ? book.fill(buy->id, buy->remaining) : desk.fill_one(random, random() % 3 != 0);
    if (filled) resync(desk, 1 + static_cast<int>(random() % 3));
}

// The lot's stops sell it whole while the trader's resting buy works; that
// buy then executes, in part or whole.
inline void lot_cleared_under_trader_buy(MatrixDesk& desk, std::mt19937_64& random) {
    testing::BrokerBook& book = *desk.book;
    if (!hold_lot(desk, random)) return;
    if (!newest_working(book, "sell", "stop")) trader_stop(desk, desk.held(), desk.price - 1);
    trader_buy(desk, 1 + static_cast<std::int32_t>(random() % 10), desk.price - 0.5);
    const auto buy = newest_working(book, "buy", "limit");
    if (!buy) return;
    if (random() % 3 == 0) book.lag_positions(desk.lag_reads(random));
    // Every stop of the lot (a pair's stop leg among them) sells.
    for (const testing::BrokerBook::Listed& stop : book.working_orders()) {
        if (stop.side == "sell" && stop.type == "stop") static_cast<void>(book.fill(stop.id, stop.remaining));
    }
    resync(desk, 1 + static_cast<int>(random() % 2));
    if (fill_more(book, buy->id, random)) resync(desk, 1);
}

// The trader's buy of up to 25 shares is booked but its reply is lost (cut,
// or a 502 whose lookups by client id fail too); it executes in part before
// the desk finds it by its client id (maybe the desk opened again on its
// folder, after `restart`), and maybe more after. "" or why the desk would
// not come up.
inline std::string partial_adopted_entry(MatrixDesk& desk, std::mt19937_64& random, bool restart) {
    testing::BrokerBook& book = *desk.book;
    book.script_places({random() % 2 == 0 ? testing::BrokerBook::PlaceFault::book_and_cut
                                          : testing::BrokerBook::PlaceFault::book_and_fail});
    // Tradier's lookup by client id reads the orders list, Alpaca's the
    // order under it.
    const std::string lookup = desk.broker == Broker::tradier ? "orders" : "order";
    std::vector<HttpReply> lookups_fail(1 + random() % 2, HttpReply::text(502, "Bad Gateway"));
    book.fail_next(lookup, std::move(lookups_fail));
    const auto shares = 2 + static_cast<std::int32_t>(random() % 24);
    trader_buy(desk, shares, desk.price + (random() % 2 == 0 ? 0.01 : -0.5));
    const auto buy = newest_working(book, "buy", "limit");
    if (!buy) return "";
    static_cast<void>(book.fill(buy->id, part_of(buy->remaining, random)));
    if (restart) {
        book.clear_faults(lookup);
        desk.engine.reset();
        if (std::string failed = desk.open_desk(); !failed.empty()) return failed;
    }
    resync(desk, 1 + static_cast<int>(random() % 2));
    if (random() % 3 == 0) {
        if (fill_more(book, buy->id, random)) resync(desk, 1);
    }
    return "";
}

// The lot grows by an add-on and the trader tightens its stop; the change
// (maybe) and both cancels of the old stop fail, whether the desk resizes
// the stop for the add-on or moves it. Then the price falls through every
// stop and each stop still working sells.
inline void stop_move_cancels_fail(MatrixDesk& desk, std::mt19937_64& random) {
    testing::BrokerBook& book = *desk.book;
    if (!hold_lot(desk, random)) return;
    if (!newest_working(book, "sell", "stop")) trader_stop(desk, desk.held(), desk.price - 1);
    trader_buy(desk, 1 + static_cast<std::int32_t>(random() % 5), desk.price - 0.5);
    if (const auto add_on = newest_working(book, "buy", "limit")) {
        static_cast<void>(book.fill(add_on->id, add_on->remaining));
    }
    const HttpReply gateway = HttpReply::text(502, "Bad Gateway");
    if (random() % 2 == 0) book.fail_next("modify", {gateway});
    book.fail_next("cancel", {gateway, gateway});
    trader_stop(desk, desk.held(), tighter_stop_level(desk, random));
    resync(desk, static_cast<int>(random() % 2));
    double lowest = desk.price;
    for (const testing::BrokerBook::Listed& order : book.working_orders()) {
        if (order.side != "sell" || order.type != "stop") continue;
        static_cast<void>(book.fill(order.id, order.remaining));
        lowest = std::min(lowest, order.stop);
        if (random() % 2 == 0) resync(desk, 1);
    }
    desk.quote(lowest - 0.2);
    resync(desk, 1);
}

// The trader tightens the lot's stop; the broker books the change (Alpaca:
// a new order in place of the old) and the reply is cut; the stop then
// executes in part, maybe under lagging positions reads, and maybe again.
inline void lost_change_partial_stop(MatrixDesk& desk, std::mt19937_64& random) {
    testing::BrokerBook& book = *desk.book;
    if (!hold_lot(desk, random)) return;
    if (!newest_working(book, "sell", "stop")) trader_stop(desk, desk.held(), desk.price - 1);
    HttpReply cut = HttpReply::text(200, "{}");
    cut.cut_after = 0;
    book.answer_after_next("modify", {cut});
    trader_stop(desk, desk.held(), tighter_stop_level(desk, random));
    const auto stop = newest_working(book, "sell", "stop");
    if (!stop) return;
    if (random() % 3 == 0) book.lag_positions(desk.lag_reads(random));
    static_cast<void>(book.fill(stop->id, part_of(stop->remaining, random)));
    resync(desk, 1 + static_cast<int>(random() % 2));
    if (random() % 2 == 0) {
        if (fill_more(book, stop->id, random)) resync(desk, 1);
    }
}

// The trader buys or sells `shares` of the ticker at the broker, outside
// the desk; now and then the positions reads lag from just before the trade
// (hiding it) or from just after it. A sync or two may follow.
inline void trade_outside(MatrixDesk& desk, std::mt19937_64& random, const std::string& side, std::int32_t shares) {
    testing::BrokerBook& book = *desk.book;
    const std::uint64_t lag = random() % 3;  // 0: none, 1: from before the trade, 2: from after it
    if (lag == 1) book.lag_positions(desk.lag_reads(random));
    const std::string id = book.trade_outside(desk.ticker, side, shares);
    if (id.empty()) return;
    desk.outside_trades.push_back({id, side == "buy" ? shares : -shares});
    book.excuse_sales_past_held(desk.unseen_outside_sold());
    if (lag == 2) book.lag_positions(desk.lag_reads(random));
    resync(desk, static_cast<int>(random() % 3));
}

inline void outside_buy(MatrixDesk& desk, std::mt19937_64& random) {
    trade_outside(desk, random, "buy", 1 + static_cast<std::int32_t>(random() % 10));
}

// Of what the broker lets a sale sell: on Tradier any held share, also
// one the desk's stop covers; on Alpaca only those no working sale holds.
inline void outside_sale(MatrixDesk& desk, std::mt19937_64& random) {
    const std::int32_t sellable = desk.book->sellable(desk.ticker);
    if (sellable < 1) return;
    trade_outside(desk, random, "sell", 1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(sellable)));
}

// Alpaca books every change of a stop as a new order under a new id. The
// lot's stop executes in part and works on, and the trader then tightens it
// 65 to 80 times, three cents at a time, a sync reading each new stop, now and
// then a change's reply cut; then more of the stop may execute. Each
// executed share is the lot's once, however many ids the trail left
// behind.
inline void long_trail(MatrixDesk& desk, std::mt19937_64& random) {
    if (desk.broker != Broker::alpaca || !hold_lot(desk, random)) return;
    testing::BrokerBook& book = *desk.book;
    if (!newest_working(book, "sell", "stop")) trader_stop(desk, desk.held(), desk.price - 1);
    const auto stop = newest_working(book, "sell", "stop");
    if (!stop || stop->remaining < 2) return;
    static_cast<void>(book.fill(stop->id, part_of(stop->remaining, random)));
    resync(desk, 1);
    // The tape rises, leaving room below it for every trail.
    desk.quote(desk.price + 3);
    const int trails = 65 + static_cast<int>(random() % 16);
    for (int trail = 0; trail < trails; ++trail) {
        if (random() % 8 == 0) {
            HttpReply cut = HttpReply::text(200, "{}");
            cut.cut_after = 0;
            book.answer_after_next("modify", {cut});
        }
        const double resting = resting_stop_level(desk);
        trader_stop(desk, desk.held(), std::min(desk.price - 0.05, (resting > 0 ? resting : desk.price - 4) + 0.03));
        resync(desk, 1);
    }
    if (const auto later = newest_working(book, "sell", "stop"); later && random() % 2 == 0) {
        if (fill_more(book, later->id, random)) resync(desk, 1);
    }
}

// Plays one event on the desk; false when the desk opened again would not
// come up, with the reason in `failed`.
inline bool play_event(MatrixDesk& desk, const Event& event, bool& settle, std::string& failed) {
    std::mt19937_64 random(event.seed);
    const auto shares = [&random] { return 1 + static_cast<std::int32_t>(random() % 10); };
    const std::string& ticker = desk.ticker;
    testing::BrokerBook& book = *desk.book;
    switch (event.step) {
        case Step::quote_move: desk.quote(desk.price + (static_cast<double>(random() % 301) - 150) / 100.0); break;
        case Step::buy_now:
            desk.enqueue(testing::manual(ticker, ManualOrderKind::limit_buy, shares(), desk.price + 0.01));
            break;
        case Step::buy_resting:
            desk.enqueue(testing::manual(ticker, ManualOrderKind::limit_buy, shares(), desk.price - 0.5));
            break;
        case Step::sell:
            if (desk.held() > 0) {
                const auto sold = 1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(desk.held()));
                desk.enqueue(testing::manual(ticker, ManualOrderKind::limit_sell, sold, desk.price - 0.01));
            }
            break;
        case Step::manual_stop:
            if (desk.held() > 0) {
                desk.enqueue(testing::manual(ticker, ManualOrderKind::stop_loss, desk.held(), desk.price - 1));
            }
            break;
        case Step::protect:
            failed = desk.protect(random);
            if (!failed.empty()) return false;
            break;
        case Step::cancel: desk.enqueue(testing::manual(ticker, ManualOrderKind::cancel, 0, 0)); break;
        case Step::fill_buy: static_cast<void>(desk.fill_one(random, true)); break;
        case Step::fill_exit: static_cast<void>(desk.fill_one(random, false)); break;
        case Step::fill_buy_and_stop:
            static_cast<void>(desk.fill_one(random, false));
            static_cast<void>(desk.fill_one(random, true));
            break;
        case Step::cancel_partial_entry:
            for (const testing::BrokerBook::Listed& order : book.working_orders()) {
                if (order.side != "buy" || order.remaining < 2) continue;
                static_cast<void>(
                    book.fill(order.id, 1 + static_cast<std::int32_t>(random() % (order.remaining - 1))));
                break;
            }
            desk.enqueue(testing::manual(ticker, ManualOrderKind::cancel, 0, 0));
            break;
        case Step::cancel_add_on_after_stop_sale: cancel_add_on_after_stop_sale(desk, random); break;
        case Step::lost_entry_reply: {
            const auto fault = static_cast<testing::BrokerBook::PlaceFault>(1 + random() % 3);
            book.script_places({fault});
            desk.enqueue(testing::manual(ticker, ManualOrderKind::limit_buy, shares(), desk.price + 0.01));
            break;
        }
        case Step::lost_protective_reply: {
            const auto fault = static_cast<testing::BrokerBook::PlaceFault>(1 + random() % 3);
            book.script_places({fault});
            failed = desk.protect(random);
            if (!failed.empty()) return false;
            break;
        }
        case Step::read_fault: {
            static const std::vector<std::string> kReads = {"orders", "positions", "order", "modify"};
            std::vector<HttpReply> faults;
            for (std::uint64_t n = 1 + random() % 2; n > 0; --n) faults.push_back(read_fault_reply(random));
            book.fail_next(kReads[random() % kReads.size()], std::move(faults));
            break;
        }
        case Step::cancel_fault:
            // The trader's cancel, or the cancel of a stop being replaced,
            // meets it.
            book.fail_next("cancel", {HttpReply::text(502, "Bad Gateway")});
            if (random() % 2 == 0) {
                desk.enqueue(testing::manual(ticker, ManualOrderKind::cancel, 0, 0));
            } else {
                failed = desk.protect(random);
                if (!failed.empty()) return false;
            }
            break;
        case Step::restart:
            // The program closes (maybe while an order fills) and opens
            // again on the same data folder.
            if (random() % 2 == 0) static_cast<void>(desk.fill_one(random, random() % 2 == 0));
            desk.engine.reset();
            failed = desk.open_desk();
            if (!failed.empty()) return false;
            break;
        case Step::quiet: settle = true; break;
        case Step::busy_reply:
            if (random() % 3 == 0) {
                // The next order post meets it, and is not booked.
                book.fail_next("place", {busy_reply(random)});
                desk.enqueue(testing::manual(ticker, ManualOrderKind::limit_buy, shares(), desk.price + 0.01));
            } else {
                static const std::vector<std::string> kReads = {"orders", "positions", "order"};
                book.fail_next(kReads[random() % kReads.size()], {busy_reply(random)});
            }
            break;
        case Step::stream_drop:
            desk.tradier_ws.push(testing::WsAction::drop());
            desk.alpaca_ws.push(testing::WsAction::drop());
            break;
        case Step::stream_silence:
            // Nothing streams for two minutes.
            desk.folder.wall.advance(120'000);
            desk.folder.steady.advance(120'000);
            break;
        case Step::clock_jump: {
            // The wall clock steps back a little or ahead within the day.
            const std::int64_t jump = random() % 4 == 0 ? -static_cast<std::int64_t>(random() % 300'000)
                                                         : static_cast<std::int64_t>(random() % 600'000);
            desk.folder.wall.advance(jump);
            if (jump > 0) desk.folder.steady.advance(jump);
            break;
        }
        case Step::replayed_fill:
            // The same fill read again: the order as it stands, twice.
            for (int sync = 0; sync < 2; ++sync) static_cast<void>(desk.engine->sync().sync());
            break;
        case Step::late_fill_read: {
            // A late copy of an order that executed shares is read after
            // the fresh one.
            std::vector<std::string> executed_ids;
            for (const testing::BrokerBook::Execution& execution : book.executions()) {
                executed_ids.push_back(execution.order_id);
            }
            if (!executed_ids.empty() && book.read_stale_next(executed_ids[random() % executed_ids.size()])) {
                static_cast<void>(desk.engine->sync().sync());
            }
            break;
        }
        case Step::lagging_fill:
            // The next positions reads (one to twelve) show the account as
            // it was before the fill.
            book.lag_positions(desk.lag_reads(random));
            if (desk.fill_one(random, random() % 2 == 0)) static_cast<void>(desk.engine->sync().sync());
            break;
        case Step::lost_cancel_reply: {
            // The broker cancels and the reply is cut or a 502, or it
            // refuses the cancel with a 502; the trader's cancel, or the
            // cancel of a stop being replaced, meets it.
            const HttpReply gateway = HttpReply::text(502, "Bad Gateway");
            HttpReply cut = HttpReply::text(200, "{}");
            cut.cut_after = 0;
            switch (random() % 3) {
                case 0: book.answer_after_next("cancel", {cut}); break;
                case 1: book.answer_after_next("cancel", {gateway}); break;
                default: book.fail_next("cancel", {gateway}); break;
            }
            if (random() % 2 == 0) {
                desk.enqueue(testing::manual(ticker, ManualOrderKind::cancel, 0, 0));
            } else {
                failed = desk.protect(random);
                if (!failed.empty()) return false;
            }
            break;
        }
        case Step::lost_change_reply: {
            // A stop change the broker books, its reply cut: the tape rises
            // past the entry's grace and the stop trails it, or the trader
            // tightens it.
            HttpReply cut = HttpReply::text(200, "{}");
            cut.cut_after = 0;
            book.answer_after_next("modify", {cut});
            if (random() % 2 == 0 && desk.held() > 0) {
                desk.enqueue(testing::manual(ticker, ManualOrderKind::stop_loss, desk.held(),
                                             desk.price - 0.2 - static_cast<double>(random() % 50) / 100.0));
            } else {
                desk.folder.wall.advance(6 * 60'000);
                desk.folder.steady.advance(6 * 60'000);
                desk.quote(desk.price + 0.5 + static_cast<double>(random() % 300) / 100.0);
                failed = desk.protect(random);
                if (!failed.empty()) return false;
            }
            break;
        }
        case Step::stop_part_during_add_on:
            failed = stop_part_during_add_on(desk, random);
            if (!failed.empty()) return false;
            break;
        case Step::fill_unread: fill_unread(desk, random); break;
        case Step::failed_then_lagging_read: failed_then_lagging_read(desk, random); break;
        case Step::lot_cleared_under_trader_buy: lot_cleared_under_trader_buy(desk, random); break;
        case Step::partial_adopted_entry:
        case Step::partial_adopted_after_restart:
            failed = partial_adopted_entry(desk, random, event.step == Step::partial_adopted_after_restart);
            if (!failed.empty()) return false;
            break;
        case Step::stop_move_cancels_fail: stop_move_cancels_fail(desk, random); break;
        case Step::lost_change_partial_stop: lost_change_partial_stop(desk, random); break;
        case Step::outside_buy: outside_buy(desk, random); break;
        case Step::outside_sale: outside_sale(desk, random); break;
        case Step::long_trail: long_trail(desk, random); break;
    }
    return true;
}

// Plays the events on a fresh desk, its lags past three reads or not; the
// first broken invariant, if any.
inline std::optional<Break> play(Broker broker, const std::vector<Event>& events, bool long_lags,
                                 Figures* figures = nullptr) {
    MatrixDesk desk(broker);
    desk.long_lags = long_lags;
    if (std::string failed = desk.start(); !failed.empty()) return Break{0, failed};
    for (std::size_t index = 0; index < events.size(); ++index) {
        const Event& event = events[index];
        if (figures != nullptr) ++figures->steps[step_name(event.step)];
        desk.folder.wall.advance(1'000);
        desk.folder.steady.advance(1'000);
        const std::int64_t event_began_ms = desk.folder.wall.now_ms();
        bool settle = false;
        std::string failed;
        if (!play_event(desk, event, settle, failed)) return Break{index, failed};
        desk.engine->tick_once();
        if (settle) {
            // A stretch without faults: read faults earlier events queued
            // are spent by syncs first, and those no sync meets (a cancel's,
            // a change's, a place's) dropped; then the syncs catch up.
            const auto reads_faulted = [&desk] {
                std::size_t queued = 0;
                for (const char* read : {"orders", "positions", "order"}) queued += desk.book->faults_ahead(read);
                return queued > 0;
            };
            for (int sync = 0; sync < 8 && reads_faulted(); ++sync) static_cast<void>(desk.engine->sync().sync());
            desk.book->clear_faults();
            std::vector<int> reads_before;
            for (const MatrixDesk::OutsideTrade& trade : desk.outside_trades) {
                reads_before.push_back(desk.book->reads_showing(trade.id));
            }
            for (int sync = 0; sync < 4; ++sync) static_cast<void>(desk.engine->sync().sync());
            // The desk's pass, which keeps up the protection of what the
            // syncs settled; what it sent that filled at once (a market
            // exit) is booked by the syncs after it, and the pass after them
            // protects what they leave.
            // A cancel of that pass may meet a fill and leave its id for the
            // next syncs to book: they and a last pass settle it.
            for (int round = 0; round < 2; ++round) {
                desk.engine->tick_once();
                for (int sync = 0; sync < 2; ++sync) static_cast<void>(desk.engine->sync().sync());
            }
            desk.engine->tick_once();
            // After a trade outside the desk, or reads the desk could not
            // tell from one (a lag beside order reads that failed), the syncs
            // go on, as a running desk's do, a sync interval apart, until the
            // row holds the account and guards it, for no more reads than the
            // desk may need after its own orders last executed (an exit the
            // stretch sent may execute in it).
            const bool unsettled = !desk.outside_trades.empty() || !settled_invariants(desk).empty();
            int spare = 2;
            std::size_t executions = desk.book->executions().size();
            for (int sync = 0, quiet = 0;
                 unsettled && quiet < kQuietSyncsToAgree && sync < kMostSyncsToAgree && spare > 0;
                 ++sync, ++quiet) {
                desk.folder.wall.advance(kSyncIntervalMs);
                desk.folder.steady.advance(kSyncIntervalMs);
                static_cast<void>(desk.engine->sync().sync());
                desk.engine->tick_once();
                if (desk.book->executions().size() != executions) {
                    executions = desk.book->executions().size();
                    quiet = 0;
                }
                // What must hold after every event holds at every sync of
                // the stretch too.
                if (std::string broken = running_invariants(desk); !broken.empty()) return Break{index, broken};
                if (settled_invariants(desk).empty()) --spare;
            }
            // A trade outside the desk that a read of these syncs showed is
            // one the desk has seen without a fault in its way.
            for (std::size_t trade = 0; trade < reads_before.size(); ++trade) {
                MatrixDesk::OutsideTrade& outside = desk.outside_trades[trade];
                outside.seen = outside.seen || desk.book->reads_showing(outside.id) > reads_before[trade];
            }
            desk.book->excuse_sales_past_held(desk.unseen_outside_sold());
        }
        // The clock steps back by up to five minutes now and then, also
        // between an execution and its booking: a sale is booked no earlier
        // than a few such steps before its event.
        const std::int64_t earliest_ms = std::min(event_began_ms, desk.folder.wall.now_ms()) - 3 * 300'000;
        desk.execution_event_ms.resize(desk.book->executions().size(), earliest_ms);
        std::string broken = running_invariants(desk);
        if (broken.empty() && settle) {
            if (figures != nullptr) ++figures->settled_checks;
            broken = settled_invariants(desk);
            // The row and the account agree again: what was traded outside
            // is the row's or sold.
            if (broken.empty()) {
                desk.outside_trades.clear();
                desk.book->excuse_sales_past_held(0);
            }
        }
        if (!broken.empty()) {
            if (std::getenv("KESTRUNE_FAULT_TRACE") != nullptr) trace(desk);
            return Break{index, broken};
        }
        if (figures != nullptr && (index + 1) % 500 == 0) {
            std::cout << "  " << index + 1 << " events, every invariant held so far" << std::endl;
        }
    }
    if (const char* traced = std::getenv("KESTRUNE_FAULT_TRACE"); traced != nullptr && std::string(traced) == "all") {
        trace(desk);
    }
    if (figures != nullptr) {
        figures->executed = executed(*desk.book);
        figures->outside = traded_outside(*desk.book);
    }
    return std::nullopt;
}

// The events that still break an invariant, by delta debugging: chunks are
// left out while the run without them still fails. Bounded in runs.
inline std::vector<Event> shrink(Broker broker, std::vector<Event> events, bool long_lags) {
    int runs = 0;
    constexpr int kMostRuns = 400;
    // A long run's prefix can take long to shrink: what is left after the
    // time is still a failing sequence.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::seconds(testing::env_number("KESTRUNE_SHRINK_SECONDS", 300));
    const auto more = [&] { return runs < kMostRuns && std::chrono::steady_clock::now() < until; };
    std::size_t parts = 2;
    while (events.size() >= 2 && more()) {
        const std::size_t chunk = (events.size() + parts - 1) / parts;
        bool reduced = false;
        for (std::size_t start = 0; start < events.size() && more(); start += chunk) {
            std::vector<Event> rest(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(start));
            rest.insert(rest.end(), events.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, events.size())),
                        events.end());
            ++runs;
            if (const std::optional<Break> broken = play(broker, rest, long_lags)) {
                // Whatever follows the break is not needed to show it.
                rest.resize(broken->index + 1);
                events = std::move(rest);
                parts = std::max<std::size_t>(parts - 1, 2);
                reduced = true;
                break;
            }
        }
        if (!reduced) {
            if (parts >= events.size()) break;
            parts = std::min(events.size(), parts * 2);
        }
    }
    return events;
}

inline std::string report(const Figures& figures) {
    std::ostringstream text;
    int total = 0;
    for (const auto& [name, count] : figures.steps) total += count;
    text << total << " events (";
    bool first = true;
    for (const auto& [name, count] : figures.steps) {
        text << (first ? "" : ", ") << name << " " << count;
        first = false;
    }
    text << "); settled " << figures.settled_checks << " times; the broker executed " << share_text(figures.executed)
         << " for the desk and " << share_text(figures.outside) << " outside it";
    return text.str();
}

// Plays a seeded run; on a break, shrinks it and fails with both.
inline void run_seeded(Broker broker, std::uint64_t seed, int count, const Draws& draws) {
    const std::string name = std::string("live ") + broker_name(broker) + " fault matrix";
    std::cout << name << " seed " << seed << ", " << count << " events" << std::endl;
    const std::vector<Event> events = make_events(seed, count, broker, draws);
    Figures figures;
    const std::optional<Break> broken = play(broker, events, draws.long_lags, &figures);
    if (!broken) {
        std::cout << name << ": " << report(figures) << "; every invariant held" << std::endl;
        return;
    }
    std::vector<Event> failing(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(broken->index + 1));
    const std::vector<Event> shrunk = shrink(broker, failing, draws.long_lags);
    const std::optional<Break> again = play(broker, shrunk, draws.long_lags);
    ADD_FAILURE() << name << " seed " << seed << " event " << broken->index << " ("
                  << step_name(events[broken->index].step) << "): " << broken->what << "\nshrunk to " << shrunk.size()
                  << " events: " << describe(shrunk) << "\nKESTRUNE_FAULT_SEQUENCE=" << sequence_text(shrunk)
                  << "\nwhich break: " << (again ? again->what : "(nothing)");
}

// KESTRUNE_FAULT_SEQUENCE="step:seed,step:seed,...": one sequence, as a
// failing run printed it, replayed alone.
inline std::optional<std::vector<Event>> sequence_from_environment() {
    const char* text = std::getenv("KESTRUNE_FAULT_SEQUENCE");
    if (text == nullptr || *text == '\0') return std::nullopt;
    std::vector<Event> events;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        for (int step = 0; step < kSteps; ++step) {
            if (item.substr(0, colon) != step_name(static_cast<Step>(step))) continue;
            events.push_back({static_cast<Step>(step), std::strtoull(item.c_str() + colon + 1, nullptr, 10)});
        }
    }
    return events;
}

// The regular run replays one seed, so a red run is the same run on every
// machine; KESTRUNE_SEED explores another, KESTRUNE_FAULT_SEQUENCE replays
// a printed sequence alone.
inline void run_matrix(Broker broker, std::uint64_t regular_seed, int regular_events) {
    const Draws draws = draws_from_environment();
    if (const std::optional<std::vector<Event>> replayed = sequence_from_environment()) {
        const std::optional<Break> broken = play(broker, *replayed, draws.long_lags);
        EXPECT_FALSE(broken.has_value()) << "event " << broken->index << ": " << broken->what;
        return;
    }
    const std::uint64_t seed = testing::env_number("KESTRUNE_SEED", regular_seed);
    run_seeded(broker, seed, static_cast<int>(testing::env_number("KESTRUNE_FAULT_EVENTS", regular_events)), draws);
}

// Sequences a matrix once broke, as it shrunk them, each on a fresh desk.
struct KeptSequence {
    const char* what;
    std::vector<Event> events;
    // Shrunk from a run whose lags ran past three reads.
    bool long_lags = false;
};

// Breaks alike on both brokers, so both matrices keep it.
inline const KeptSequence kRestartForgotALaggingRead{
    "a restart forgot that the positions reads lagged a buy: the stop was cut to the lagging read and sold it, "
    "and the lot's other shares were left unprotected",
    {{Step::buy_now, 1013566451957777825U},
     {Step::fill_buy_and_stop, 3012006717667939586U},
     {Step::buy_now, 11957832205376726030U},
     {Step::protect, 3627781218111160631U},
     {Step::lagging_fill, 16866967930356436122U},
     {Step::read_fault, 16208406997965670244U},
     {Step::restart, 8814469004171605685U},
     {Step::fill_buy_and_stop, 17368240499403242922U},
     {Step::quiet, 7283990902422869017U}}};

inline void replay_kept(Broker broker, const std::vector<KeptSequence>& kept) {
    for (const KeptSequence& sequence : kept) {
        const std::optional<Break> broken = play(broker, sequence.events, sequence.long_lags);
        EXPECT_FALSE(broken.has_value()) << sequence.what << ": event " << broken->index << ": " << broken->what;
    }
}

}  // namespace kestrune::fault_matrix
