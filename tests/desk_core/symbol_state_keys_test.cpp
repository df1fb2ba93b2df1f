/*
 * Checks how a SymbolState row is turned into stored columns and a JSON payload and how it is read
 * back. The write side is tested for its key set, its display names and the values it zeroes on a
 * flat row. The read side is fed missing, mistyped, huge and nested values to show which ones
 * change a field and which leave it alone. A full round trip through text joins the two and pins
 * the exact set of fields that do not survive.
 */
#include "desk_core/symbol_state_keys.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "desk_core/symbol_state_fields.h"
#include "foundation/text/json_fields.h"

namespace {

using desk_core_test::changed_fields;
using desk_core_test::filled_row;
using kestrune::SymbolState;
using nlohmann::json;

// What a store keeps of a row: its columns and its payload as text.
SymbolState stored_and_loaded(const SymbolState& row) {
    // Starts from defaults, so a field that neither the columns nor the payload bring back shows
    // up as a difference from the source row.
    SymbolState loaded;
    // Copied by hand, so the round trip makes no statement about how the symbol itself is stored.
    loaded.symbol = row.symbol;
    // Columns go in before the payload because the payload restore reads the row's share count
    // when the side is missing, as the SideRestore cases show.
    kestrune::apply_symbol_state_columns(loaded, kestrune::symbol_state_columns(row));
    // Going through dump and parse instead of passing the JSON object on also exercises the text
    // form, where numbers could lose digits or change type.
    kestrune::restore_symbol_state_payload(loaded,
                                           kestrune::json_parse(kestrune::json_dump(kestrune::symbol_state_payload(row))));
    return loaded;
}

TEST(SymbolStateKeys, PayloadHoldsTheSeventyEightRowKeys) {
    // A default row is enough here: the keys are present even when there is no position or order
    // to describe.
    const json payload = kestrune::symbol_state_payload(SymbolState{});
    EXPECT_EQ(payload.size(), 78u) << "with the store's trading_live flag and live orders, 80";
    const auto& keys = kestrune::symbol_state_payload_keys();
    EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size()) << "no key twice";
    for (std::string_view key : keys) EXPECT_TRUE(payload.contains(key)) << key;
    EXPECT_EQ(kestrune::kSymbolStateColumns.size(), 6u);
}

TEST(SymbolStateKeys, RoundTripKeepsEveryStoredFieldOfAHeldPosition) {
    const SymbolState row = filled_row();
    // The source row has no field at its default, so a field lost on the way cannot pass as kept.
    const SymbolState loaded = stored_and_loaded(row);
    // What the store does not keep: memory-only fields, display keys written
    // for inspection, and the working flag, which the store recomputes.
    const std::set<std::string> not_restored = {
        "working", "fade_bar_count", "fade_bar_ts_ms", "unrealized_pnl", "entry_regime_class",
        "entry_minutes_from_open", "entry_p_win", "entry_flow_label", "strategy", "reasons", "verdict.score",
        "snapshots[1].rsi", "snapshots[3].bb_upper", "entry_atr", "entry_decision_px", "exit_decision_px",
        "entry_class", "ext_tp1_watch", "ext_tp1_peak", "ext_tp1_arm_px", "ext_tp1_since_ms", "ext_runner_watch",
        "ext_runner_peak", "ext_runner_arm_px", "ext_runner_since_ms", "ext_runner_reason",
        "monitor_edits"};
    const auto changed = changed_fields(row, loaded);
    // Set equality works in both directions. A field that stops being restored fails the test, and
    // so does one that starts to be restored while it is still listed above.
    EXPECT_EQ(std::set<std::string>(changed.begin(), changed.end()), not_restored);
}

TEST(SymbolStateKeys, ThePendingSideIsStoredAsItsTextAndAnyOtherTextIsNone) {
    SymbolState row = filled_row();
    EXPECT_EQ(kestrune::symbol_state_payload(row)["pending_side"], "buy_to_cover");
    row.pending_side.reset();
    EXPECT_EQ(kestrune::symbol_state_payload(row)["pending_side"], "");
    // Matching is exact: upper case, a trailing space or a partial name is not accepted. Each load
    // starts from a row whose side is buy_to_cover, so the check proves that unknown text clears
    // the old side instead of leaving it. This differs from a value of the wrong JSON type, which
    // leaves a field alone in BadValuesLeaveTheirFieldsAlone.
    for (const char* text : {"", "BUY", "buy ", "cover"}) {
        SymbolState loaded = filled_row();
        kestrune::restore_symbol_state_payload(loaded, json{{"pending_side", text}});
        EXPECT_FALSE(loaded.pending_side.has_value()) << "'" << text << "'";
    }
    SymbolState loaded;
    kestrune::restore_symbol_state_payload(loaded, json{{"pending_side", "sell_short"}});
    EXPECT_EQ(loaded.pending_side, kestrune::OrderSide::sell_short);
}

TEST(SymbolStateKeys, FlatRowWritesZerosForPositionOnlyKeys) {
    SymbolState row = filled_row();
    row.set_position(0, 0);
    // filled_row sets this flag, and while it is on, manual_entry is written as true even for a
    // flat row, as the last check shows. It has to be off for the false expected below.
    row.pending_manual = false;
    const json payload = kestrune::symbol_state_payload(row);
    EXPECT_EQ(payload["manual_stop"], 0.0);
    EXPECT_EQ(payload["anchor_exit_basis_stop"], 0.0);
    EXPECT_EQ(payload["anchor_below_since_ms"], 0);
    EXPECT_EQ(payload["exit_protect_since_ms"], 0);
    EXPECT_EQ(payload["manual_entry"], false);
    EXPECT_EQ(payload["side"], "flat");
    EXPECT_EQ(payload["stop_price"], row.stop_price) << "other keys are written as held";

    row.pending_manual = true;
    EXPECT_EQ(kestrune::symbol_state_payload(row)["manual_entry"], true) << "a pending manual order keeps the flag";
}

TEST(SymbolStateKeys, VerdictIsWrittenUnderItsDisplayKeys) {
    SymbolState row;
    // The numbers all differ, so two keys swapped by mistake would fail. Action and window are not
    // set here, and the "PASS" and "CLOSED" expected below are what a default verdict writes.
    row.verdict.momentum = 61;
    row.verdict.macro = 44;
    row.verdict.score = 72;
    row.verdict.status_line = "Pullback in an uptrend";
    row.verdict.lean_up = 5;
    row.verdict.lean_down = 2;
    const json payload = kestrune::symbol_state_payload(row);
    EXPECT_EQ(payload["mom"], 61.0);
    EXPECT_EQ(payload["mac"], 44.0);
    EXPECT_EQ(payload["final"], 72.0);
    EXPECT_EQ(payload["action"], "PASS");
    EXPECT_EQ(payload["window"], "CLOSED");
    EXPECT_EQ(payload["thesis"], "Pullback in an uptrend");
    EXPECT_EQ(payload["bulls"], 5);
    EXPECT_EQ(payload["bears"], 2);
}

struct SideCase {
    const char* what;
    // Set on the row before the restore, since the share count decides the side when the payload
    // has no usable one.
    std::int32_t qty;
    json payload;
    // Expected side after the restore: 0 flat, 1 long, 2 short.
    std::int32_t side;
    const char* tape_side;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SideCase. Failures then print the case text instead of raw bytes.
void PrintTo(const SideCase& c, std::ostream* os) { *os << c.what; }

class SideRestore : public ::testing::TestWithParam<SideCase> {};

TEST_P(SideRestore, MakesSideAndTapeSideConsistent) {
    const SideCase& c = GetParam();
    SymbolState row;
    row.qty = c.qty;
    kestrune::restore_symbol_state_payload(row, c.payload);
    EXPECT_EQ(row.side, c.side);
    EXPECT_EQ(row.tape_side, c.tape_side);
}

// With 5 shares and no side, a "short" tape gives side 2. A stored "short" overrides a "long"
// tape, but a stored "long" leaves a "short" tape as it is. Text other than those two means flat
// even with shares on the row. A side of the wrong type counts as missing, so the last case falls
// back to the shares and the default "long" tape and gives 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SideRestore,
    ::testing::Values(SideCase{"no side, flat", 0, {{"tape_side", "short"}}, 0, "short"},
                      SideCase{"no side, shares follow tape", 5, {{"tape_side", "short"}}, 2, "short"},
                      SideCase{"short forces tape", 5, {{"side", "short"}, {"tape_side", "long"}}, 2, "short"},
                      SideCase{"long keeps short tape", 5, {{"side", "long"}, {"tape_side", "short"}}, 1, "short"},
                      SideCase{"other text is flat", 5, {{"side", "flat"}}, 0, "long"},
                      SideCase{"odd tape side reads long", 0, {{"tape_side", "SHORT"}}, 0, "long"},
                      SideCase{"side not a string", 5, {{"side", 2}}, 1, "long"}));

TEST(SymbolStateKeys, BadValuesLeaveTheirFieldsAlone) {
    SymbolState row = filled_row();
    const SymbolState before = row;
    // Wrong types are skipped, while numbers of the right kind are made to fit: 1e300 and -1e12
    // end at the 32-bit limits, and 1.8e19, above the 64-bit maximum of about 9.2e18, ends at that
    // maximum. The payload is passed in memory because nlohmann's dump would write the infinity as
    // null.
    const json payload = {{"stop_price", "12.5"},
                          {"pending_qty", 3.9},
                          {"qty_at_order", -7.9},
                          {"resting_stop_qty", 1e300},
                          {"entry_ts_ms", 1.8e19},
                          {"session_buy_count", -1e12},
                          {"scaled_out", 1},
                          {"pending_order_id", nullptr},
                          {"exit_rule", json::array({"lose_anchor"})},
                          {"manual_entry", "true"},
                          {"target_price", std::numeric_limits<double>::infinity()}};
    kestrune::restore_symbol_state_payload(row, payload);
    EXPECT_EQ(row.stop_price, before.stop_price) << "a string is not a number";
    EXPECT_EQ(row.pending_qty, 3) << "fractions are cut toward zero";
    EXPECT_EQ(row.qty_at_order, -7);
    EXPECT_EQ(row.resting_stop_qty, std::numeric_limits<std::int32_t>::max()) << "huge numbers saturate";
    EXPECT_EQ(row.entry_ts_ms, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(row.session_buy_count, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(row.scaled_out, before.scaled_out);
    EXPECT_EQ(row.pending_order_id, before.pending_order_id);
    EXPECT_EQ(row.exit_rule, before.exit_rule);
    EXPECT_EQ(row.manual_entry, before.manual_entry);
    EXPECT_EQ(row.target_price, before.target_price) << "an infinity is no price";
}

TEST(SymbolStateKeys, NonObjectPayloadsChangeNothing) {
    // The last entry is text cut off inside a key. Whatever json_parse makes of it must neither
    // throw nor alter the row.
    for (const json& payload : {json(), json::array({1, 2}), json("text"), json(3), kestrune::json_parse("{\"stop")}) {
        SymbolState row = filled_row();
        kestrune::restore_symbol_state_payload(row, payload);
        EXPECT_TRUE(changed_fields(filled_row(), row).empty()) << payload.dump();
    }
}

TEST(SymbolStateKeys, DeeplyNestedValuesAreIgnored) {
    json nested = 1.0;
    // Wraps the number in 200 arrays. The restore must not dig the 1.0 out and take it as a price.
    for (int i = 0; i < 200; ++i) nested = json::array({nested});
    SymbolState row = filled_row();
    kestrune::restore_symbol_state_payload(row, {{"stop_price", nested}, {"reasons", nested}});
    EXPECT_EQ(row.stop_price, filled_row().stop_price);
}

}  // namespace
