/*
 * Turns a row into the named values that get stored and reads them back. One table of keys and
 * member pointers drives both directions: a single walk over the row hands each key and value to a
 * sink, which builds JSON text, builds the bytes for change detection, or keeps just the
 * live-order keys. Identity, quantity and prices travel apart from the payload as columns, and
 * they must be applied before the payload, because restoring the side reads the row's quantity.
 * Restoring is tolerant: a missing or wrongly typed value leaves its field alone.
 */
#include "desk_core/symbol_state_keys.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "foundation/text/json_object_text.h"

namespace kestrune {
namespace {

using json = nlohmann::json;

using FieldRef = std::variant<double SymbolState::*, std::int32_t SymbolState::*, std::int64_t SymbolState::*,
                              bool SymbolState::*, std::string SymbolState::*, std::optional<OrderSide> SymbolState::*>;

// A payload key restored on load. The flat-zero keys are written as 0 for a
// row without shares: their values mean nothing once the position is gone.
struct RestoredKey {
    // The name in the stored payload. Rows already stored are looked up by this text, so renaming
    // a key makes their value read as missing.
    std::string_view key;
    // The alternative held here picks the conversion at compile time, both in writing and in
    // restoring. A field of a new type needs its own alternative in FieldRef and a matching branch
    // in restore_value.
    FieldRef field;
    // Affects writing only: restoring takes whatever number the payload holds.
    bool zero_when_flat = false;
};

// The table behind writing, restoring and the key list; a field added here joins all three. The
// declared size must equal the number of entries: a larger size would leave trailing entries with
// an empty key and a null member pointer, which the walks would then dereference. Pointers to
// order fields inherited from RowOrders convert to pointers into SymbolState.
const std::array<RestoredKey, 61>& restored_keys() {
    static const std::array<RestoredKey, 61> keys{{
        {"peak_price", &SymbolState::peak_price},
        {"stop_price", &SymbolState::stop_price},
        {"target_price", &SymbolState::target_price},
        {"scaled_out", &SymbolState::scaled_out},
        {"pending_order_id", &SymbolState::pending_order_id},
        {"replaced_order_id", &SymbolState::replaced_order_id},
        {"pending_side", &SymbolState::pending_side},
        {"pending_status", &SymbolState::pending_status},
        {"pending_qty", &SymbolState::pending_qty},
        {"pending_limit_price", &SymbolState::pending_limit_price},
        {"planned_buy_limit", &SymbolState::planned_buy_limit},
        {"planned_buy_qty", &SymbolState::planned_buy_qty},
        {"last_fill_price", &SymbolState::last_fill_price},
        {"realized_pnl", &SymbolState::realized_pnl},
        {"initial_risk", &SymbolState::initial_risk},
        {"entry_lock", &SymbolState::entry_lock},
        {"entry_ts_ms", &SymbolState::entry_ts_ms},
        {"qty_at_order", &SymbolState::qty_at_order},
        {"share_records", &SymbolState::share_records},
        {"resting_stop_id", &SymbolState::resting_stop_id},
        {"resting_stop_price", &SymbolState::resting_stop_price},
        {"resting_stop_qty", &SymbolState::resting_stop_qty},
        {"resting_target_id", &SymbolState::resting_target_id},
        {"resting_target_price", &SymbolState::resting_target_price},
        {"resting_target_qty", &SymbolState::resting_target_qty},
        {"resting_oco_stop_id", &SymbolState::resting_oco_stop_id},
        {"resting_oco_stop_price", &SymbolState::resting_oco_stop_price},
        {"resting_oco_stop_qty", &SymbolState::resting_oco_stop_qty},
        {"stale_protective_ids", &SymbolState::stale_protective_ids},
        {"stale_cost_bases", &SymbolState::stale_cost_bases},
        {"protective_client_id", &SymbolState::protective_client_id},
        {"protective_slot", &SymbolState::protective_slot},
        {"protective_qty", &SymbolState::protective_qty},
        {"protective_stop", &SymbolState::protective_stop},
        {"protective_target", &SymbolState::protective_target},
        {"stop_room", &SymbolState::stop_room},
        {"tape_side", &SymbolState::tape_side},
        {"entry_action", &SymbolState::entry_action},
        {"day_entry", &SymbolState::day_entry},
        {"permission_be", &SymbolState::permission_be},
        {"exit_rule", &SymbolState::exit_rule},
        {"entry_stop_dist", &SymbolState::entry_stop_dist},
        {"entry_target_dist", &SymbolState::entry_target_dist},
        {"entry_book", &SymbolState::entry_book},
        {"entry_lead", &SymbolState::entry_lead},
        {"entry_strategy", &SymbolState::entry_strategy},
        {"entry_signed_s", &SymbolState::entry_signed_s},
        {"entry_score", &SymbolState::entry_score},
        {"anchor_px", &SymbolState::anchor_px},
        {"anchor_exit_basis_stop", &SymbolState::anchor_exit_basis_stop, true},
        {"anchor_below_since_ms", &SymbolState::anchor_below_since_ms, true},
        {"pending_client_id", &SymbolState::pending_client_id},
        {"pending_exit_submit_ms", &SymbolState::pending_exit_submit_ms},
        {"exit_protect_since_ms", &SymbolState::exit_protect_since_ms, true},
        {"session_trade_day", &SymbolState::session_trade_day},
        {"session_round_trips", &SymbolState::session_round_trips},
        {"session_buy_count", &SymbolState::session_buy_count},
        {"reentry_blocked_until_ms", &SymbolState::reentry_blocked_until_ms},
        {"reentry_closed_for_day", &SymbolState::reentry_closed_for_day},
        {"last_exit_reason", &SymbolState::last_exit_reason},
        {"manual_stop", &SymbolState::manual_stop, true},
    }};
    return keys;
}

// Any code other than 1 or 2 becomes "flat"; restore_sides maps the words back to codes.
std::string_view side_text(std::int32_t side) {
    if (side == 2) return "short";
    if (side == 1) return "long";
    return "flat";
}

// Every payload key of a row with the value written for it. The payload and
// the store's change check both read the row through this one list, so no
// stored field can be written without being compared. The verdict's display
// keys come first: written for inspection, never restored.
template <typename Sink>
void visit_payload(const SymbolState& row, Sink&& sink) {
    // The order of these calls fixes the byte sequence append_stored_fields compares, and
    // symbol_state_payload_keys repeats the same names by hand, so a key added or moved here must
    // change there as well.
    sink("reasons", row.reasons);
    sink("strategy", row.strategy);
    const CommitteeVerdict& verdict = row.verdict;
    sink("mom", verdict.momentum);
    sink("trend", verdict.trend);
    sink("vol", verdict.volatility);
    sink("flow", verdict.flow);
    sink("pat", verdict.pattern);
    sink("mac", verdict.macro);
    sink("final", verdict.score);
    sink("action", entry_action_text(verdict.action));
    sink("window", verdict.window);
    sink("thesis", verdict.status_line);
    sink("bulls", verdict.lean_up);
    sink("bears", verdict.lean_down);
    // Judged by the quantity, not by `holding` or `side`.
    const bool flat = row.qty < 1;
    for (const RestoredKey& key : restored_keys()) {
        std::visit(
            [&](auto member) {
                using Value = std::remove_cvref_t<decltype(row.*member)>;
                if constexpr (std::is_same_v<Value, std::optional<OrderSide>>) {
                    // No side is written as "", as the payload always had it.
                    const std::optional<OrderSide>& side = row.*member;
                    sink(key.key, side ? order_side_text(*side) : std::string_view());
                } else if (key.zero_when_flat && flat) {
                    // A flat row with manual_stop 12.5 is written with 0, so a leftover in such a
                    // field neither reaches the store nor counts as a change.
                    sink(key.key, Value{});
                } else {
                    sink(key.key, row.*member);
                }
            },
            key.field);
    }
    // Written after the table and restored by restore_sides, since the code is stored as a word
    // and has to agree with tape_side.
    sink("side", side_text(row.side));
    // The flag counts only while shares are held or a manual order is pending. A row with qty 0,
    // pending_manual false and manual_entry true is written as false, which is why this key stays
    // out of the table, where the raw member would be written.
    sink("manual_entry", row.manual_entry && (row.qty > 0 || row.pending_manual));
    sink("pending_manual", row.pending_manual);
}

// Appends each value so that two different sequences of values of the
// fixed key list never give the same bytes: numbers by their bytes, texts
// and lists after their lengths.
class StoredBytes {
public:
    // Holds a reference and appends, so the string must outlive this object and keeps whatever it
    // already contained.
    explicit StoredBytes(std::string& out) : out_(out) {}

    // The key can be dropped because the walk gives the same keys in the same order for every row;
    // position alone identifies the value.
    template <typename Value>
    void operator()(std::string_view /*key*/, const Value& value) {
        put(value);
    }
    template <typename Number>
        requires std::is_arithmetic_v<Number>
    void put(Number value) {
        // Compares representation, not numeric value: 0.0 and -0.0 count as different, while a NaN
        // with an unchanged bit pattern counts as equal, which == would deny. Each field has a
        // fixed type, so its width needs no marker.
        out_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void put(std::string_view text) {
        // The length keeps neighbours apart: "ab" then "c" and "a" then "bc" would both append
        // "abc" without it, but here they start with lengths 2 and 1.
        put(text.size());
        out_.append(text);
    }
    void put(const std::string& text) { put(std::string_view(text)); }
    void put(const std::vector<std::string>& texts) {
        // The count marks where the list ends, so a last list entry can't be mistaken for the text
        // field that follows.
        put(texts.size());
        for (const std::string& text : texts) put(text);
    }

private:
    std::string& out_;
};

// Writes each payload value into the object the store saves.
class PayloadText {
public:
    // Keeps a reference to the caller's object; copies of this sink write to the same one.
    explicit PayloadText(JsonObjectText& object) : object_(object) {}

    template <typename Value>
    void operator()(std::string_view key, const Value& value) {
        // bool has to be tested first: it is also an integral type and would otherwise be written
        // as an integer, which restore_value refuses for a bool field.
        if constexpr (std::is_same_v<Value, bool>) {
            object_.boolean(key, value);
        } else if constexpr (std::is_integral_v<Value>) {
            object_.integer(key, value);
        } else if constexpr (std::is_floating_point_v<Value>) {
            object_.number(key, value);
        } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
            object_.texts(key, value);
        } else {
            // Takes both std::string members and the string views made for sides and actions.
            object_.text(key, value);
        }
    }

private:
    JsonObjectText& object_;
};

// A usable number: any integer, or a finite floating-point value.
bool is_usable_number(const json& value) {
    // The finiteness test applies to floats alone; an infinity or NaN in a price would spread
    // through later arithmetic.
    return value.is_number() && (!value.is_number_float() || std::isfinite(value.get<double>()));
}

// A row stored while the desk kept one cost for all of its stale orders:
// that cost, the last cleared lot's, goes to each of them.
void restore_single_stale_cost(SymbolState& row, const json& payload) {
    // A per-order list that was restored wins over the single cost. This has to run after the
    // table's keys, so that both the list and the stale orders themselves are already in the row.
    if (!payload.is_object() || !row.stale_cost_bases.empty()) return;
    const auto found = payload.find("stale_cost_basis");
    if (found != payload.end() && is_usable_number(*found)) row.keep_stale_cost_basis(found->get<double>());
}

// Restores one table key. A missing key, or a value of the wrong JSON type, returns with the field
// as it was, so the caller decides what the fallback is by what the row holds beforehand.
void restore_value(SymbolState& row, const json& payload, const RestoredKey& key) {
    const auto found = payload.find(key.key);
    if (found == payload.end()) return;
    const json& value = *found;
    std::visit(
        [&](auto member) {
            using Value = std::remove_cvref_t<decltype(row.*member)>;
            if constexpr (std::is_same_v<Value, bool>) {
                // No conversion from 0 or 1: a number stored under a bool key is ignored.
                if (value.is_boolean()) row.*member = value.get<bool>();
            } else if constexpr (std::is_same_v<Value, std::string>) {
                if (value.is_string()) row.*member = value.get<std::string>();
            } else if constexpr (std::is_same_v<Value, std::optional<OrderSide>>) {
                // A side the desk does not know is no side.
                if (value.is_string()) row.*member = parse_order_side(value.get_ref<const std::string&>());
            } else if (is_usable_number(value)) {
                if constexpr (std::is_same_v<Value, double>) {
                    row.*member = value.get<double>();
                } else {
                    // The bounds of the member's own type: they matter for the 32-bit fields and
                    // change nothing for the 64-bit ones.
                    constexpr auto low = std::numeric_limits<Value>::min();
                    constexpr auto high = std::numeric_limits<Value>::max();
                    // Clamped in 64 bits before narrowing, so an oversized count sticks at the
                    // limit instead of wrapping: 3000000000 for a 32-bit field becomes 2147483647,
                    // not a negative number.
                    row.*member = static_cast<Value>(
                        std::clamp<std::int64_t>(json_int_field(payload, key.key), low, high));
                }
            }
        },
        key.field);
}

// Makes side and tape_side agree after the table's keys are in. Reads row.qty, which comes from
// the columns and not from the payload.
void restore_sides(SymbolState& row, const json& payload) {
    // Any text but "short" becomes "long", so the fallback below has just two cases to tell apart.
    if (row.tape_side != "short") row.tape_side = "long";
    const auto side = payload.find("side");
    if (side != payload.end() && side->is_string()) {
        const std::string& text = side->get_ref<const std::string&>();
        // A stored side wins over tape_side, and an unknown word means flat.
        row.side = text == "short" ? 2 : (text == "long" ? 1 : 0);
    } else if (row.qty >= 1) {
        // Without a stored side, a row with shares takes its direction from the tape: qty 100 with
        // tape_side "short" gives side 2. A row without shares keeps the side it had.
        row.side = row.tape_side == "short" ? 2 : 1;
    }
    // A held short overrides the tape: side "short" with qty 50 and tape_side "long" ends with
    // tape_side "short". A held long leaves tape_side as it is.
    if (row.qty > 0 && row.side == 2) row.tape_side = "short";
}

// Picks the order fields that are saved and restored apart from the full payload. Each name must
// also be in restored_keys, since restoring walks that table and would pass over a name found only
// here. None of these keys is zeroed for a flat row, so an order working from flat is written in
// full.
bool is_live_order_key(std::string_view key) {
    static constexpr std::array<std::string_view, 26> kKeys{
        "pending_order_id",       "pending_side",         "pending_status",      "pending_qty",
        "pending_limit_price",    "pending_client_id",    "qty_at_order",        "resting_stop_id",
        "resting_stop_price",     "resting_stop_qty",     "resting_target_id",   "resting_target_price",
        "resting_target_qty",     "resting_oco_stop_id",  "resting_oco_stop_price", "resting_oco_stop_qty",
        "stale_protective_ids",   "stale_cost_bases",     "protective_client_id", "protective_slot",
        "protective_qty",         "protective_stop",      "protective_target",   "replaced_order_id",
        "share_records",          "stop_room"};
    return std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end();
}

}  // namespace

// Copies the fields kept outside the payload; the initialisers follow the member order of
// SymbolStateColumns.
SymbolStateColumns symbol_state_columns(const SymbolState& row) {
    return {row.symbol, row.holding, row.qty, row.avg_price, row.last_price, row.last_score};
}

// The reverse of symbol_state_columns. Run it before restore_symbol_state_payload, whose side
// rules depend on the quantity set here.
void apply_symbol_state_columns(SymbolState& row, const SymbolStateColumns& columns) {
    row.symbol = columns.symbol;
    row.holding = columns.holding;
    row.qty = columns.qty;
    row.avg_price = columns.avg_price;
    row.last_price = columns.last_price;
    row.last_score = columns.last_score;
}

// Lists the keys in the order visit_payload writes them: 14 display keys, the table's 61, then
// three written by their own rules, 78 in all. Built once, on first use.
const std::vector<std::string_view>& symbol_state_payload_keys() {
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> names{"reasons", "strategy", "mom",   "trend",  "vol",   "flow", "pat",
                                            "mac",     "final",    "action", "window", "thesis", "bulls", "bears"};
        for (const RestoredKey& key : restored_keys()) names.push_back(key.key);
        names.push_back("side");
        names.push_back("manual_entry");
        names.push_back("pending_manual");
        return names;
    }();
    return keys;
}

// Adds the payload's keys to an object the caller owns, which may carry other fields too.
void put_symbol_state_payload(const SymbolState& row, JsonObjectText& object) {
    visit_payload(row, PayloadText(object));
}

// Goes through the text form and parses it, so the JSON value can't differ from what
// put_symbol_state_payload writes.
json symbol_state_payload(const SymbolState& row) {
    JsonObjectText object;
    put_symbol_state_payload(row, object);
    return json::parse(object.text());
}

// Appends the columns and then the payload as one byte run; two rows whose runs match have nothing
// new to store. A field in neither, such as monitor_edits, changes without being noticed here. The
// caller clears `out` if it wants this row alone.
void append_stored_fields(const SymbolState& row, std::string& out) {
    StoredBytes bytes(out);
    const SymbolStateColumns columns = symbol_state_columns(row);
    bytes.put(columns.symbol);
    bytes.put(columns.holding);
    bytes.put(columns.qty);
    bytes.put(columns.avg_price);
    bytes.put(columns.last_price);
    bytes.put(columns.last_score);
    visit_payload(row, bytes);
}

// Loads a full payload over the row. Fields without a usable value keep what the row held, so a
// freshly constructed row gets its defaults for them. Anything but a JSON object changes nothing.
void restore_symbol_state_payload(SymbolState& row, const json& payload) {
    if (!payload.is_object()) return;
    // Comes first because both closing steps read what it restores: the stale cost list and
    // tape_side.
    for (const RestoredKey& key : restored_keys()) restore_value(row, payload, key);
    using BoolKey = std::pair<const char*, bool SymbolState::*>;
    // These two flags are not in the table, so they are read here with the same rule: a real
    // boolean or no change.
    for (auto [key, member] : {BoolKey{"manual_entry", &SymbolState::manual_entry},
                               BoolKey{"pending_manual", &SymbolState::pending_manual}}) {
        const auto found = payload.find(key);
        if (found != payload.end() && found->is_boolean()) row.*member = found->get<bool>();
    }
    restore_single_stale_cost(row, payload);
    restore_sides(row, payload);
}

}  // namespace kestrune

namespace kestrune {

// Runs the full walk and lets just the live-order keys through, so their values take the same form
// as in the whole payload.
std::string live_order_payload_text(const SymbolState& row) {
    JsonObjectText fields;
    PayloadText sink(fields);
    visit_payload(row, [&sink](std::string_view key, const auto& value) {
        if (is_live_order_key(key)) sink(key, value);
    });
    return fields.text();
}

// Replaces the row's live-order fields as a set. Unlike the full restore, a key that is missing or
// unusable ends at its default, so an order id the row held before can't survive beside restored
// ones. Position, plan and session fields are untouched.
void restore_live_order_payload(SymbolState& row, const json& fields) {
    // A default row supplies the member initialisers as the empty values.
    const SymbolState idle;
    for (const RestoredKey& key : restored_keys()) {
        if (!is_live_order_key(key.key)) continue;
        // Reset before reading, and done even when `fields` is not an object: in that case every
        // live-order field ends empty.
        std::visit([&](auto member) { row.*member = idle.*member; }, key.field);
        if (fields.is_object()) restore_value(row, fields, key);
    }
    // The reset above has emptied the cost list, so a single stored cost applies unless `fields`
    // brought a list of its own.
    restore_single_stale_cost(row, fields);
}

}  // namespace kestrune
