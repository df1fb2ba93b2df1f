/*
 * Turns a prepared trade into JSON and back, and tells whether two follow-ups belong to one fill
 * by comparing the fields that identify it.
 */
#include "journal/prepared_trade.h"

#include "foundation/text/json_members.h"

namespace kestrune {

nlohmann::json prepared_trade_json(const PreparedTrade& trade) {
    return {{"at", trade.at}, {"line", trade.line}, {"ghost", journal_ghost_json(trade.ghost)}};
}

std::optional<PreparedTrade> read_prepared_trade(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    PreparedTrade trade;
    // The first unusable member ends the read, so a caller gets a whole trade or none.
    if (!read_integer_member(value, "at", trade.at) || trade.at < 1) return std::nullopt;
    if (!read_text_member(value, "line", trade.line) || trade.line.empty()) return std::nullopt;
    const auto ghost = value.find("ghost");
    // Must come before the dereference below, as an end iterator points at no value.
    if (ghost == value.end()) return std::nullopt;
    std::optional<JournalGhost> followed = read_journal_ghost(*ghost);
    if (!followed) return std::nullopt;
    trade.ghost = std::move(*followed);
    return trade;
}

bool same_followed_fill(const JournalGhost& a, const JournalGhost& b) {
    return a.symbol == b.symbol && a.order_side == b.order_side && a.quantity == b.quantity &&
           a.ref_price == b.ref_price && a.start_ms == b.start_ms && a.event == b.event;
}

}  // namespace kestrune
