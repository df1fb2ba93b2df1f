/*
 * Turns the verdict of one pass into a journal record in two stages: a head of scalars and short
 * strings, then the row's reasons and the book's settings. journal_decision shows the head to the
 * journal and adds the second stage only when the journal wants the record, while
 * build_decision_event runs both stages for whatever row has a symbol. The head must therefore
 * carry whatever the change test reads, since reasons and settings are not filled in yet at that
 * point. Nothing is remembered here between calls.
 */
#include "journal/desk_decision_event.h"

#include "foundation/settings/book_profiles.h"
#include "signals/entry_action.h"

namespace kestrune {
namespace {

bool decision_reason_has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The tape's own spread wins when it is above 0, and the quote is used only when both its sides
// are real and not crossed or locked. Otherwise the tape's value goes out as it stands, so a
// record can show a spread of 0.
double decision_spread_pct(const BookTape& tape, const Quote& quote) {
    if (tape.spread_pct > 0) return tape.spread_pct;
    if (quote.bid > 0 && quote.bid < quote.ask) {
        // In percent of the midpoint: bid 99.9 and ask 100.1 give 0.2 / 100 * 100 = 0.2. The bid
        // is above 0 here, so the divisor is too.
        return (quote.ask - quote.bid) / ((quote.bid + quote.ask) * 0.5) * 100;
    }
    return tape.spread_pct;
}

// has_peer tells a peer that scored 0 from no peer at all, so it must be set together with the
// other peer members.
void copy_decision_peer(DecisionEvent& event, const BookEvaluation& peer) {
    event.has_peer = true;
    event.peer_book = book_kind_name(peer.book);
    event.peer_action = entry_action_text(peer.verdict.action);
    event.peer_window = peer.verdict.window;
    event.peer_gate = peer.verdict.gate;
    event.peer_score = peer.verdict.score;
    event.peer_signed_s = peer.verdict.signed_s;
}

}  // namespace

// The scan reads all reasons and sets fixed texts, so their order does not matter. The defaults
// come after the loop and fill only what is still empty, which lets a reason win over them.
OrderStyleAndTrail order_style_and_trail(const std::vector<std::string>& reasons, bool holding,
                                         double stop_price, std::string_view action, std::string_view window) {
    OrderStyleAndTrail out;
    for (const std::string& reason : reasons) {
        if (decision_reason_has(reason, "joining the near side")) out.order_style = "join";
        if (decision_reason_has(reason, "trail tightened") || decision_reason_has(reason, "0.75 ATR")) out.trail_mode = "fib_0.75";
    }
    // A flat row with "SAFE" and "FIRE" and no joining reason gives "cross"; the same row while
    // holding leaves the style empty.
    if (out.order_style.empty() && !holding && (action == "BUY" || action == "SAFE") && window == "FIRE") {
        out.order_style = "cross";
    }
    if (out.trail_mode.empty() && holding && stop_price > 0) out.trail_mode = "base";
    return out;
}

namespace {

// The event without its two large copies, the row's reasons and the book's
// settings: enough for the journal to tell whether it changed.
std::optional<DecisionEvent> decision_event_head(const DecisionEventInputs& inputs) {
    const SymbolState& row = inputs.row;
    if (row.symbol.empty()) return std::nullopt;
    const CommitteeVerdict& verdict = inputs.lead.verdict;
    const BookTape& tape = inputs.lead.tape;
    const IndicatorSnapshot& trigger = inputs.trigger;

    DecisionEvent event;
    event.symbol = row.symbol;
    event.book = book_kind_name(inputs.lead.book);
    event.action = entry_action_text(verdict.action);
    event.window = verdict.window;
    event.gate = verdict.gate;
    // The row's strategy comes first; the tape's fills in when the row names none.
    event.strategy = row.strategy.empty() ? tape.strategy : row.strategy;
    event.score = verdict.score;
    event.signed_s = verdict.signed_s;
    event.dispersion = verdict.dispersion;
    event.size_mult = verdict.size_mult;
    event.bloc_agree = verdict.bloc_agree;
    // The slots run in the same order as the labels in votes below, from momentum to probability,
    // whose label is edge_label. Reordering one list without the other would pair values with the
    // wrong labels.
    event.blocs = {verdict.momentum, verdict.trend,     verdict.volatility, verdict.flow,
                   verdict.pattern,  verdict.structure, verdict.macro,      verdict.probability};
    event.p_win = verdict.p_win;
    event.p_win_n = verdict.p_win_n;
    event.votes = {verdict.momentum_label, verdict.trend_label,     verdict.volatility_label, verdict.flow_label,
                   verdict.pattern_label,  verdict.structure_label, verdict.macro_label,      verdict.edge_label};
    event.rsi = trigger.rsi;
    event.adx = trigger.adx;
    event.rvol = trigger.rvol;
    event.hurst = trigger.hurst;
    event.atr = trigger.atr;
    event.vwap = trigger.vwap;
    // The time is the caller's; no clock is read here.
    event.ts_ms = inputs.now_ms;
    event.price = tape.price > 0 ? tape.price : row.last_price;
    event.bid = inputs.quote.bid;
    event.ask = inputs.quote.ask;
    event.spread_pct = decision_spread_pct(tape, inputs.quote);
    event.session = inputs.market_state;
    event.exec_block = inputs.exec_block;
    event.holding = row.holding;
    event.short_book = inputs.lead.short_side;
    event.planned_qty = row.planned_buy_qty;
    event.position_qty = row.qty;
    event.stop_price = row.stop_price;
    // Reads the action and window from the event itself, so both must be set before this call.
    OrderStyleAndTrail style = order_style_and_trail(row.reasons, row.holding, row.stop_price, event.action,
                                                     event.window);
    event.order_style = std::move(style.order_style);
    event.trail_mode = std::move(style.trail_mode);
    // A peer may be passed without having been evaluated; its verdict is then left out.
    if (inputs.peer != nullptr && inputs.peer->evaluated) copy_decision_peer(event, *inputs.peer);
    return event;
}

// Takes the same inputs as the head did, or the reasons and settings would belong to another
// decision.
void complete_decision_event(DecisionEvent& event, const DecisionEventInputs& inputs) {
    event.reasons = inputs.row.reasons;
    event.settings = inputs.settings;
}

}  // namespace

std::optional<DecisionEvent> build_decision_event(const DecisionEventInputs& inputs) {
    std::optional<DecisionEvent> event = decision_event_head(inputs);
    if (event) complete_decision_event(*event, inputs);
    return event;
}

Status journal_decision(DecisionJournal& journal, const DecisionEventInputs& inputs, DecisionWrite write) {
    // Both conditions must hold to stop here: with journaling off but the market "open", the head
    // is still built and the journal is asked.
    if (!journal.is_enabled() && inputs.market_state != "open") return Status::success();
    std::optional<DecisionEvent> event = decision_event_head(inputs);
    // Most passes decide what they decided last time: such a decision costs
    // no copy of its reasons and settings.
    if (!event || !journal.writes_decision(*event)) return Status::success();
    // The head is completed in place, so the record written is the one the journal has just
    // judged.
    complete_decision_event(*event, inputs);
    return write == DecisionWrite::queued ? journal.queue_decision(*event) : journal.log_decision(*event);
}

}  // namespace kestrune
