#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desk_core/symbol_state.h"
#include "foundation/text/json_object_text.h"

namespace kestrune {

// How the state store keeps a SymbolState: six table columns and one payload
// object. Fields without a key live only in memory.

inline constexpr std::array<std::string_view, 6> kSymbolStateColumns = {
    "symbol", "holding", "qty", "avg_price", "last_price", "last_score"};

// The column values of a row, in kSymbolStateColumns order.
struct SymbolStateColumns {
    std::string symbol;
    bool holding = false;
    std::int32_t qty = 0;
    double avg_price = 0;
    double last_price = 0;
    double last_score = 0;
};

SymbolStateColumns symbol_state_columns(const SymbolState& row);
void apply_symbol_state_columns(SymbolState& row, const SymbolStateColumns& columns);

// Every key symbol_state_payload writes, in table order. The store adds its
// own mode flag "trading_live" beside them.
const std::vector<std::string_view>& symbol_state_payload_keys();

// The payload object of a row. A row without shares writes 0 for
// "manual_stop", "anchor_exit_basis_stop", "anchor_below_since_ms" and
// "exit_protect_since_ms", and "manual_entry" is true only while shares are
// held or a manual order is pending. The side travels as "long", "short" or
// "flat"; the verdict as its bloc scores, score, action, window, first
// display line and lean counts. put_symbol_state_payload writes its members
// into the object the store saves (which adds its own); symbol_state_payload
// reads that text back as a JSON value.
void put_symbol_state_payload(const SymbolState& row, JsonObjectText& object);
nlohmann::json symbol_state_payload(const SymbolState& row);

// The row's columns and payload values as bytes, appended to `out`. Rows
// whose columns or payload differ never give the same bytes, so a store can
// tell an unchanged row without building its JSON; the values are read
// through the very key list symbol_state_payload writes.
void append_stored_fields(const SymbolState& row, std::string& out);

// Overlays the restored payload keys onto a row. A key that is missing or of
// another JSON type (or a number that is not finite) leaves its field alone;
// integer fields take any number, cut toward zero and saturated. Then the
// sides are made consistent: a tape_side other than "short" becomes "long";
// "side" gives the side code ("short" 2, "long" 1, other texts 0), or when
// missing it follows tape_side for a row with shares; a short with shares is
// watched for shorts. Display keys (reasons, strategy, the verdict) are not
// restored. The store's mode check and the working flag are the store's.
void restore_symbol_state_payload(SymbolState& row, const nlohmann::json& payload);

// The row's live order fields: its broker order and client id, its resting
// protective orders, their stale ids, the protective order whose outcome is
// unknown and the room the broker showed its stop, by their payload keys.
std::string live_order_payload_text(const SymbolState& row);
// Sets every live order field of the row from such an object; a key that is
// missing or mistyped leaves its field at the default (no order).
void restore_live_order_payload(SymbolState& row, const nlohmann::json& fields);

}  // namespace kestrune
