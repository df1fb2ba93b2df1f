/*
 * Runs a trading desk through random events drawn from one seeded generator and stops at the first
 * state that breaks a rule. The paper run loops here: it draws a weighted event, moves the clocks,
 * applies the event or queues HTTP faults for one Tradier route, ticks the engine once, then
 * compares the engine's row with the paper book and the notes of booked fills. The live tests hand
 * a broker and steps to the shared harness, except one that scripts a lost reply by hand. All
 * random choices in a paper run share the generator, so adding, dropping or reordering a draw
 * changes everything that follows for a given seed.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/fault_matrix_harness.h"
#include "desk/fault_matrix_support.h"
#include "foundation/storage/data_folder.h"

// The desk driven through a seeded sequence of fault events, paper, and live
// on the fake Alpaca account (fault_matrix_harness.h), with the desk's
// invariants checked after every event. KESTRUNE_FAULT_EVENTS and
// KESTRUNE_SEED set the long form; a failing run names its seed and the
// event.

namespace kestrune {
namespace {

using testing::env_number;
using testing::FakeTradier;
using testing::HttpReply;
using testing::manual;
using testing::WsAction;

// The regular runs replay one seed, so a red run is the same run on every
// machine; other seeds are explored by hand through KESTRUNE_SEED.
std::uint64_t run_seed() { return env_number("KESTRUNE_SEED", 424242); }
// A few hundred events in all here; KESTRUNE_FAULT_EVENTS=10000 by hand.
int event_count(int short_form) { return static_cast<int>(env_number("KESTRUNE_FAULT_EVENTS", short_form)); }

// MatrixDesk::trade_event carries out the orders, price moves, stream events and clock jumps
// itself. The five from rate_limited to malformed_json are server faults: it returns false for
// them and the run loop turns them into queued replies through fault_reply.
enum class Event {
    quote_move,
    buy_now,
    buy_resting,
    stop,
    sell,
    cancel,
    rate_limited,
    server_error,
    slow_reply,
    cut_body,
    malformed_json,
    stream_drop,
    stream_silence,
    clock_jump,
    broker_fill,
    replayed_fill,
    out_of_order_fill,
    partial_fill_during_cancel,
};

// The names are also the keys of MatrixFigures::events, so two events given the same name would be
// counted as one. The switch has no default, which lets a compiler warn when a new event lacks a
// name.
const char* event_name(Event event) {
    switch (event) {
        case Event::quote_move: return "quote move";
        case Event::buy_now: return "buy at the ask";
        case Event::buy_resting: return "resting buy";
        case Event::stop: return "stop";
        case Event::sell: return "sell";
        case Event::cancel: return "cancel";
        case Event::rate_limited: return "429";
        case Event::server_error: return "5xx";
        case Event::slow_reply: return "slow reply";
        case Event::cut_body: return "body cut short";
        case Event::malformed_json: return "malformed JSON";
        case Event::stream_drop: return "stream drop";
        case Event::stream_silence: return "stream silence";
        case Event::clock_jump: return "clock jump";
        case Event::broker_fill: return "broker fill";
        case Event::replayed_fill: return "replayed fill";
        case Event::out_of_order_fill: return "out-of-order fill";
        case Event::partial_fill_during_cancel: return "partial fill during a cancel";
    }
    return "?";
}

// What the run saw, for the report line.
struct MatrixFigures {
    std::map<std::string, int> events;
    // Counts checks, not positions: a lot held through ten events adds ten. The two figures below
    // are subsets of this one.
    int protected_checks = 0;
    int stop_watch_only = 0;  // protected by the desk's own stop watch, no resting stop
    int flagged_manual = 0;   // the trader's own position, left to the trader's stop
};

// The total is summed first because it stands ahead of the list. The map is sorted, so names come
// out alphabetically: cancel 2 and sell 3 give "5 events (cancel 2, sell 3)".
std::string report(const MatrixFigures& figures) {
    std::ostringstream text;
    int total = 0;
    for (const auto& [name, count] : figures.events) total += count;
    text << total << " events (";
    bool first = true;
    for (const auto& [name, count] : figures.events) {
        text << (first ? "" : ", ") << name << " " << count;
        first = false;
    }
    text << "); held positions checked " << figures.protected_checks << " times, "
         << figures.stop_watch_only << " of them guarded by the desk's stop watch only, " << figures.flagged_manual
         << " flagged as the trader's own without a stop";
    return text.str();
}

// A fault reply of the kind, for any route.
HttpReply fault_reply(Event kind, std::mt19937_64& random) {
    switch (kind) {
        case Event::rate_limited: return FakeTradier::rate_limited();
        // The only kind that takes a draw here: an odd one gives the fake's own server error, an
        // even one a 503. The other kinds leave the generator untouched.
        case Event::server_error: return random() % 2 ? FakeTradier::server_error() : HttpReply::text(503, "busy");
        case Event::cut_body: return FakeTradier::cut_body(R"({"orders":{"order":[{"id":1,"status":"filled"}]}})");
        case Event::malformed_json: return FakeTradier::malformed_json();
        // slow_reply has no case of its own and is answered here.
        default: return fault_matrix::slow_gateway_reply();
    }
}

// A paper desk of the fixture, armed in the session, with one watched
// ticker and its quote scripted on Tradier and in the paper book.
class MatrixDesk : public testing::ConnectedDeskFixture {
public:
    explicit MatrixDesk(std::string ticker) : ticker_(std::move(ticker)) {}

    // Must succeed before any other method that reaches the engine, since they dereference it
    // unchecked. The quote comes last because it goes through the connected broker session and the
    // engine's folder.
    [[nodiscard]] bool start() {
        // Two days in milliseconds, added before the engine is built so that it already connects
        // at the later time. The check for an open market below fails the start if the date or
        // hour does not suit.
        folder.wall.advance(2 * 86'400'000);  // a Tuesday
        engine = make_engine(engine_options());
        if (!engine->connect().ok()) return false;
        // EXPECT records a failure but lets start go on; the is_armed result at the end is what
        // the caller sees.
        EXPECT_TRUE(engine->arm_orders().ok());
        // The row is added only if the desk does not already have it. held() and paper_invariants
        // look the ticker up by this row, and a run fails if it ever disappears.
        if (!engine->symbol_row(ticker_)) static_cast<void>(engine->add_to_monitor(ticker_, "long"));
        if (engine->market().market_text() != "open") return false;
        quote(price);
        return engine->is_armed();
    }

    // Sets one price in both places the desk can see it. It is rounded to cents and held at 1.00
    // or more, so the bid a cent below stays positive: 100.257 becomes 100.26, and 0.40 becomes
    // 1.00.
    void quote(double last) {
        price = std::max(1.0, std::round(last * 100) / 100);
        testing::script_tradier_quote(tradier, ticker_, price);
        // The reply must be scripted before this read. Its result is dropped, so a read that fails
        // does not end the run.
        static_cast<void>(engine->broker_session().quotes({ticker_}));
        // The scope object must outlive the update_quote call below, so that the paper book is
        // updated with the engine's data folder in force.
        const ScopedDataFolder in_folder(engine->folder());
        paper().update_quote(ticker_, price - 0.01, price + 0.01, price);
    }

    // Both the result and the id are dropped: a refused request is an ordinary part of the
    // sequence. The run judges only the state left after the tick that follows.
    void enqueue(const ManualOrderRequest& request) {
        std::int64_t id = 0;
        static_cast<void>(engine->manual_orders().enqueue(request, id));
    }

    // Reads the engine's row, not the paper book, so stops and sells are sized by what the desk
    // believes it holds. Without a row it answers 0, which makes those events do nothing.
    std::int32_t held() const {
        const std::optional<SymbolState> row = engine->symbol_row(ticker_);
        return row ? row->qty : 0;
    }

    // The trader's orders and the price: what every run's events share.
    bool trade_event(Event kind, std::mt19937_64& random) {
        // One to ten shares. It is a lambda so that only the two buy events spend a draw on a
        // quantity.
        const auto qty = [&] { return 1 + static_cast<std::int32_t>(random() % 10); };
        switch (kind) {
            case Event::quote_move:
                // A step of -100 to +100 cents: a draw of 250 leaves 49 after the modulo, so the
                // price falls by 0.51.
                quote(price + (static_cast<double>(random() % 201) - 100) / 100.0);
                return true;
            // A cent above the price is exactly the ask that quote() scripted, so the limit can
            // fill at once.
            case Event::buy_now: enqueue(manual(ticker_, ManualOrderKind::limit_buy, qty(), price + 0.01)); return true;
            case Event::buy_resting:
                // Half a dollar under the price: at 100.00 the ask is 100.01 and the limit 99.50,
                // so the order waits until the quote falls to it.
                enqueue(manual(ticker_, ManualOrderKind::limit_buy, qty(), price - 0.5));
                return true;
            case Event::stop:
                // A flat desk queues nothing, yet the event still counts as handled, so it is
                // tallied and followed by a tick like the rest.
                if (held() > 0) enqueue(manual(ticker_, ManualOrderKind::stop_loss, held(), price - 1));
                return true;
            case Event::sell:
                if (held() > 0) {
                    // From one share up to the whole holding: with 7 held, a draw of 20 leaves 6
                    // and sells 7. The check above keeps the modulo from dividing by zero.
                    const auto shares =
                        1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(held()));
                    enqueue(manual(ticker_, ManualOrderKind::limit_sell, shares, price - 0.01));
                }
                return true;
            case Event::cancel: enqueue(manual(ticker_, ManualOrderKind::cancel, 0, 0)); return true;
            case Event::stream_drop:
                tradier_ws.push(WsAction::drop());
                alpaca_ws.push(WsAction::drop());
                return true;
            case Event::stream_silence:
                // Nothing streams for two minutes.
                folder.wall.advance(120'000);
                folder.steady.advance(120'000);
                return true;
            case Event::clock_jump: {
                // One jump in four goes back, by less than five minutes; the others go forward by
                // less than an hour. The remainder is cast to signed before it is negated, as an
                // unsigned one would wrap to a huge value. A first draw of 8 and a second of
                // 450000 give -150000 ms, two and a half minutes back.
                const std::int64_t jump = random() % 4 == 0 ? -static_cast<std::int64_t>(random() % 300'000)
                                                             : static_cast<std::int64_t>(random() % 3'600'000);
                folder.wall.advance(jump);
                // A steady clock is monotonic, so when the wall clock is set back this one stays
                // where it is.
                if (jump > 0) folder.steady.advance(jump);
                return true;
            }
            // False tells the run loop that nothing was done here and that the event is a fault it
            // must queue itself.
            default: return false;
        }
    }

    const std::string& ticker() const { return ticker_; }

    std::unique_ptr<Engine> engine;
    double price = 100;

private:
    std::string ticker_;
};

// ---- Paper ----

// The paper fills the desk noted as booked, with how often each was noted.
std::map<std::tuple<std::string, std::string, std::int64_t>, int> booked_notes(const std::string& data) {
    std::map<std::tuple<std::string, std::string, std::int64_t>, int> notes;
    std::istringstream lines(testing::DeskFolder::read(data + "paper_booked_fills.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        // With exceptions off, a line that does not parse yields a discarded value, which is no
        // object and is skipped. Objects with a "written" key are passed over as well, so they
        // never count as bookings.
        const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        if (!value.is_object() || value.contains("written")) continue;
        // The key must be built from the same three values that paper_invariants looks up. A new
        // key starts at zero, so its first note makes the count 1.
        ++notes[{value.value("symbol", ""), value.value("id", ""), value.value("ts_ms", std::int64_t{0})}];
    }
    return notes;
}

// Empty when the paper desk holds its invariants.
std::string paper_invariants(MatrixDesk& desk, MatrixFigures& figures) {
    Engine& engine = *desk.engine;
    SimBroker& paper = desk.paper();
    // The checks run in order and the first broken one is returned: no fill noted twice, every
    // fill of the book noted, the row still present, its quantity equal to the book's, and an open
    // position guarded or flagged.
    const auto notes = booked_notes(desk.folder.data());
    for (const auto& [key, count] : notes) {
        if (count > 1) return "fill " + std::get<1>(key) + " booked " + std::to_string(count) + " times";
    }
    for (const PaperFill& fill : paper.fills()) {
        // The blotter id takes precedence where a fill has one; the fill's own id stands in only
        // when that is empty.
        const std::string id = fill.blotter_id.empty() ? fill.id : fill.blotter_id;
        if (!notes.contains({fill.symbol, id, fill.ts_ms})) return "fill " + id + " never booked";
    }
    const std::int32_t book_qty = paper.position_qty(desk.ticker());
    const std::optional<SymbolState> row = engine.symbol_row(desk.ticker());
    if (!row) return "the row left the table";
    if (row->qty != book_qty) {
        return "the row holds " + std::to_string(row->qty) + ", the paper book " + std::to_string(book_qty);
    }
    if (book_qty > 0) {
        ++figures.protected_checks;
        // An id on the row is not enough: the paper book must still have that order resting. A row
        // that names a stop already gone counts as having none.
        const bool resting = !row->resting_stop_id.empty() && paper.has_resting(row->resting_stop_id);
        if (!resting && !(row->stop_price > 0)) {
            // A manual buy is the trader's: the desk flags it and leaves its
            // stop to the trader.
            if (!row->manual_entry) {
                return "a position of " + std::to_string(book_qty) + " is neither protected nor flagged";
            }
            ++figures.flagged_manual;
        } else if (!resting) {
            // No order rests in the book, but the row has a stop price above zero, which is what
            // counts here as the desk watching the stop itself.
            ++figures.stop_watch_only;
        }
    }
    return "";
}

// The weights add up to 26, so a quote move comes about 6 times in 26 and each server fault once.
// The order of entries matters as much as the weights: changing either maps the same draws to
// other events, and the kept seeds then replay different runs.
const std::vector<std::pair<Event, int>> kPaperEvents = {
    {Event::quote_move, 6},     {Event::buy_now, 3},        {Event::buy_resting, 2}, {Event::stop, 2},
    {Event::sell, 3},           {Event::cancel, 2},         {Event::rate_limited, 1}, {Event::server_error, 1},
    {Event::slow_reply, 1},     {Event::cut_body, 1},       {Event::malformed_json, 1}, {Event::stream_drop, 1},
    {Event::stream_silence, 1}, {Event::clock_jump, 1},
};

// Walks the list, taking each weight off the draw until it falls inside one. With the paper
// weights a draw of 10 becomes 4 after quote_move and 1 after buy_now, which is under 2 and picks
// buy_resting. The weights must have a positive total, since the draw is taken modulo it.
Event pick(const std::vector<std::pair<Event, int>>& weights, std::mt19937_64& random) {
    int total = 0;
    for (const auto& [event, weight] : weights) total += weight;
    int draw = static_cast<int>(random() % static_cast<std::uint64_t>(total));
    for (const auto& [event, weight] : weights) {
        if (draw < weight) return event;
        draw -= weight;
    }
    return weights.front().first;
}

// The market-data and account routes a paper desk reads from Tradier.
const std::vector<std::string> kTradierRoutes = {"/markets/quotes", "/markets/clock", "/markets/timesales",
                                                 "/markets/history"};

// The regular runs replay the usual seed and every seed that once found a
// fault, each on a fresh desk; KESTRUNE_SEED replays one seed alone.
std::vector<std::uint64_t> paper_seeds() {
    // A value that is set replaces the whole list, so only one desk is run.
    if (const char* text = std::getenv("KESTRUNE_SEED"); text != nullptr && *text != '\0') return {run_seed()};
    // 3943808217: a resting buy the pass's own quote filled, on a pass too
    // short of bars to reach its paper step, waited a whole tick unbooked.
    return {424242, 3943808217};
}

// A failed ASSERT returns from this function only, so the caller has to check for a fatal failure
// before it starts the next seed.
void run_paper_matrix(std::uint64_t seed, int events) {
    std::cout << "paper fault matrix seed " << seed << ", " << events << " events" << std::endl;
    MatrixDesk desk("AAPL");
    ASSERT_TRUE(desk.start()) << "seed " << seed;
    std::mt19937_64 random(seed);
    MatrixFigures figures;
    for (int index = 0; index < events; ++index) {
        const Event kind = pick(kPaperEvents, random);
        ++figures.events[event_name(kind)];
        // Both clocks move a second before each event, so no two ticks share the same moment
        // unless a jump back brings the wall clock there again.
        desk.folder.wall.advance(1'000);
        desk.folder.steady.advance(1'000);
        if (!desk.trade_event(kind, random)) {
            const std::string& route = kTradierRoutes[random() % kTradierRoutes.size()];
            std::vector<HttpReply> faults;
            // One to three replies of the same kind, queued before the tick so that its requests
            // can meet them. The count is drawn once, when the loop starts; a server error draws
            // again for each reply.
            for (std::uint64_t n = 1 + random() % 3; n > 0; --n) faults.push_back(fault_reply(kind, random));
            desk.tradier.fail_next("GET", route, std::move(faults));
        }
        desk.engine->tick_once();
        const std::string broken = paper_invariants(desk, figures);
        // Comparing with the empty string puts the broken rule's own text into the failure, next
        // to the seed and event needed to replay it.
        ASSERT_EQ(broken, "") << "seed " << seed << " event " << index << " (" << event_name(kind) << ")";
    }
    std::cout << "paper fault matrix: " << report(figures) << "; every invariant held" << std::endl;
}

TEST(FaultMatrixPaper, ADeskHoldsItsInvariantsThroughSeededFaults) {
    // The count applies to each seed, so the two usual seeds make 600 events in the short form.
    const int events = event_count(300);
    for (const std::uint64_t seed : paper_seeds()) {
        run_paper_matrix(seed, events);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// ---- Live, on the fake Alpaca ----

TEST(FaultMatrixLive, AnAlpacaDeskHoldsItsInvariantsThroughSeededFaults) {
    fault_matrix::run_matrix(fault_matrix::Broker::alpaca, 20261216, 100);
}

// Sequences the matrix once broke on Alpaca, as it shrunk them.
TEST(FaultMatrixLive, SequencesThatOnceBrokeAnInvariantHold) {
    using fault_matrix::Step;
    // Each entry pairs what once went wrong with its steps, and each step carries its own fixed
    // number. Order and numbers belong together and should be left as they are. The U suffix is
    // needed because many of the numbers exceed the signed 64-bit range. Each sequence ends with a
    // quiet step.
    fault_matrix::replay_kept(fault_matrix::Broker::alpaca,
                              {{"a stop that filled while its status reads failed was dropped unbooked when the "
                                "positions showed the lot gone twice",
                                {{Step::buy_now, 13749067088130632409U},
                                 {Step::fill_buy, 10113561171889543782U},
                                 {Step::read_fault, 11891974679085925382U},
                                 {Step::manual_stop, 6395130035020396471U},
                                 {Step::busy_reply, 6156091662766835059U},
                                 {Step::fill_buy_and_stop, 10239430467245384763U},
                                 {Step::quiet, 16231356660629410888U}}},
                               {"a buy answered with a 502 after Alpaca booked it, whose lookup then failed, was "
                                "dropped as refused; its fill was never journaled",
                                {{Step::read_fault, 793303888381477478U},
                                 {Step::read_fault, 6453907965588539504U},
                                 {Step::lost_entry_reply, 8457624676497354802U},
                                 {Step::fill_buy, 6334393499056054854U},
                                 {Step::quiet, 15563943394850345170U}}},
                               {"an add-on's partial step took a read that already showed the stop's partial sale; "
                                "the stop's whole sale was then measured from the lowered row, which went flat "
                                "under an unprotected lot",
                                {{Step::buy_resting, 11826543969277169569U},
                                 {Step::lost_cancel_reply, 14279088868137439837U},
                                 {Step::lost_protective_reply, 10487400799053720142U},
                                 {Step::cancel_add_on_after_stop_sale, 9680098954097700975U},
                                 {Step::fill_exit, 14884442304458813837U},
                                 {Step::quiet, 15263772950122917380U}}},
                               {"a cancel that booked the trader's executed shares, which a read already showed, "
                                "left the row flat and the lot came back unflagged and unprotected",
                                {{Step::lagging_fill, 11055914069660577124U},
                                 {Step::buy_now, 8200008368448077648U},
                                 {Step::protect, 14743207594179496965U},
                                 {Step::fill_exit, 11853464048079096971U},
                                 {Step::cancel_partial_entry, 8773144142092943871U},
                                 {Step::quiet, 15474310288344985998U}}},
                               fault_matrix::kRestartForgotALaggingRead});
}

// Alpaca books a trailed stop's change as a new order and the reply is cut:
// the row still names the replaced stop. The sync follows the new one, and
// when it sells the lot, the sale is journaled once.
TEST(FaultMatrixLive, ATrailedStopWhoseChangeReplyWasLostIsFollowedUnderItsNewId) {
    // This is the harness's desk, not the paper MatrixDesk above: its start and protect return a
    // text that is empty on success.
    fault_matrix::MatrixDesk desk(fault_matrix::Broker::alpaca);
    ASSERT_EQ(desk.start(), "");
    // The cast is unchecked and holds only because the desk was built for Alpaca; with another
    // broker's book it would be undefined behaviour.
    auto& book = static_cast<testing::AlpacaBook&>(*desk.book);
    // Orders with a parent are left out, so only standalone orders of the type are found. The
    // result holds copies, which keep their values when the book changes later.
    const auto working_of_type = [&book](const std::string& type) {
        std::vector<testing::BrokerBook::Listed> found;
        for (const testing::BrokerBook::Listed& order : book.working_orders()) {
            if (order.type == type && order.parent.empty()) found.push_back(order);
        }
        return found;
    };
    const auto settle = [&desk] {
        for (int sync = 0; sync < 3; ++sync) static_cast<void>(desk.engine->sync().sync());
    };
    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_buy, 10, desk.price + 0.01));
    desk.engine->tick_once();
    // Exactly one working limit order must exist before front() is used; on an empty list that
    // call would be undefined.
    ASSERT_EQ(working_of_type("limit").size(), 1U);
    ASSERT_TRUE(book.fill(working_of_type("limit").front().id, 10));
    settle();
    ASSERT_EQ(desk.held(), 10);

    std::mt19937_64 random(7);
    ASSERT_EQ(desk.protect(random), "");
    // Kept as a copy, because the row's id is expected to change and the old one is compared with
    // the new further down.
    const std::string first_stop = desk.row()->resting_stop_id;
    ASSERT_FALSE(first_stop.empty());

    // Past the entry's grace the tape rises and the stop trails it; the
    // change's reply is lost.
    desk.folder.wall.advance(6 * 60'000);
    desk.folder.steady.advance(6 * 60'000);
    // Set before the price rises, so that the next change sent, the trailing of the stop, is the
    // one whose reply is lost.
    book.lose_next_change_reply();
    desk.quote(desk.price + 5);
    ASSERT_EQ(desk.protect(random), "");
    settle();
    const std::vector<testing::BrokerBook::Listed> stops = working_of_type("stop");
    // One stop and no more: if the replaced order were still working beside the new one, the same
    // ten shares could be sold twice.
    ASSERT_EQ(stops.size(), 1U);
    EXPECT_NE(stops.front().id, first_stop);
    EXPECT_EQ(desk.row()->resting_stop_id, stops.front().id);
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");

    // The stop the row follows now sells its shares.
    const testing::BrokerBook::Listed stop = working_of_type("stop").front();
    ASSERT_TRUE(book.fill(stop.id, stop.remaining));
    settle();
    EXPECT_EQ(fault_matrix::running_invariants(desk), "");
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
    // The remaining count comes from the copy taken before the fill, so it still shows what the
    // stop had left to sell. The journal sums shares per side over the whole run: a ten-share sale
    // booked twice would read 20, and one never booked 0.
    EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["sell"], stop.remaining);
}

// Alpaca replaces a trailed stop that sold part of its shares with a new
// order for the rest: the row follows the new order, and the replaced
// order's sale is booked once.
TEST(FaultMatrixLive, ATrailedStopThatSoldPartOfItsSharesIsFollowedUnderItsNewId) {
    using fault_matrix::Step;
    // The steps of each entry build on the state left by those before it, such as a partial exit
    // fill that must come ahead of the stop's replacement, so none can be moved or dropped without
    // changing the case it replays.
    fault_matrix::replay_kept(
        fault_matrix::Broker::alpaca,
        {
            {"the replacement of a trailed, partly filled stop was followed by no row",
             {{Step::buy_now, 13402628551966942217U},
              {Step::cancel_partial_entry, 4014550320848938728U},
              {Step::lost_protective_reply, 756164248818765776U},
              {Step::fill_exit, 13039412186909689553U},
              {Step::protect, 10556987450551208954U},
              {Step::quiet, 15778472473070323841U}}},
            {"the trader's tighter stop went to a stop that had sold part of its shares; its replacement was "
             "followed by no row",
             {{Step::buy_now, 4357912590658067413U},
              {Step::fill_buy_and_stop, 6311342657045598294U},
              {Step::protect, 8163953586344138093U},
              {Step::quote_move, 15914209645293770292U},
              {Step::fill_exit, 7858148246252570134U},
              {Step::manual_stop, 6481921323409561962U},
              {Step::quiet, 16907490608094881137U}}},
            {"a trailed stop that had sold a share was replaced; that share's sale was never journaled",
             {{Step::lost_entry_reply, 14762610999124636746U}, {Step::cancel_fault, 18311891069447728769U},
              {Step::buy_now, 7483233539993096233U}, {Step::protect, 9454974464514998531U},
              {Step::lost_protective_reply, 3617937201669110550U}, {Step::read_fault, 8233105159791039274U},
              {Step::fill_buy_and_stop, 10129529477889983213U}, {Step::cancel_fault, 2128564665215149983U},
              {Step::fill_buy, 9513704460360650051U}, {Step::quote_move, 3958619357661868700U},
              {Step::lost_protective_reply, 8696961279992277062U}, {Step::buy_now, 10115533675419325274U},
              {Step::buy_now, 11023424338033671556U}, {Step::quote_move, 14748891895930274940U},
              {Step::sell, 9926897839232168210U}, {Step::lost_protective_reply, 3709007084048709325U},
              {Step::quote_move, 13600442499273209194U}, {Step::stream_silence, 17992717098600933523U},
              {Step::restart, 6181555681317959674U}, {Step::buy_now, 9620912151985647111U},
              {Step::quote_move, 13316888142717136225U}, {Step::protect, 16881628400528188749U},
              {Step::buy_now, 11687350522815632171U}, {Step::fill_buy, 9496978269591731832U},
              {Step::fill_buy, 12160730764475906525U}, {Step::fill_exit, 9706546511371712015U},
              {Step::buy_now, 16830488891078075783U}, {Step::quiet, 11241247264177614057U}}},
            {"the replacement of a trailed stop was followed by no row, after 24 events",
             {{Step::buy_resting, 15842471556686903677U},    {Step::fill_buy_and_stop, 8636236912435683489U},
              {Step::clock_jump, 18106550535327947021U},     {Step::read_fault, 1827447733956817826U},
              {Step::fill_exit, 18092721029116658886U},      {Step::buy_now, 16333571605171387663U},
              {Step::quiet, 12735194705064876554U},          {Step::protect, 15492694227844413796U},
              {Step::fill_buy_and_stop, 15843564650659979483U}, {Step::buy_now, 6472750696685705392U},
              {Step::fill_exit, 5276849041882502054U},       {Step::clock_jump, 3375594283664196201U},
              {Step::cancel_partial_entry, 5864749032525818975U}, {Step::sell, 1978306581600430725U},
              {Step::fill_buy_and_stop, 4891056425165278755U}, {Step::buy_now, 12431790204457532603U},
              {Step::buy_resting, 4628368612473183786U},     {Step::lost_protective_reply, 16180682806483404225U},
              {Step::fill_buy_and_stop, 10320845773538449385U}, {Step::quote_move, 6437169109365248836U},
              {Step::read_fault, 1230114824460138612U},      {Step::fill_exit, 3990314818351492115U},
              {Step::quote_move, 2250598572412866939U},      {Step::lost_protective_reply, 15396851767919500069U},
              {Step::quiet, 0}}},
        });
}

}  // namespace
}  // namespace kestrune
