/*
 * Checks the JSON form of a BlockedGhost: what to_json writes, what from_json reads back and which
 * texts it refuses. A filled ghost goes out through to_json and compact_json, comes back through
 * json_parse and from_json, and is compared both as JSON and as text. Two parameterized suites
 * feed short hand-written texts: one checks the value a key ends up with, the other expects an
 * error. The closing cases cover cut, deeply nested and huge texts, and a list whose bad elements
 * must not cost the good ones.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "journal/blocked_ghost.h"
#include "journal/compact_json.h"
#include "signals/committee/block_labels.h"

namespace kestrune {
namespace {

using nlohmann::json;

// Every persisted field away from its default, so that a key the writer or
// the reader forgets shows up in the round trip.
BlockedGhost full_ghost() {
    BlockedGhost g;
    g.id = "MSFT|day_short|1700000000123";
    g.symbol = "MSFT";
    g.book = "day_short";
    g.exit_book = "swing_short";
    g.side = "short";
    g.mode = "live";
    g.layer = "execution";
    g.block_code = "veto_spread";
    // The quotes and the line break must be escaped in JSON, so the round trip also covers the
    // writer's escaping.
    g.block_detail = "spread 0.4% > 0.2%, \"wide\"\nsecond line";
    g.also_blocked = {"toxic_flow", "knife_shield"};
    g.action = "WAIT";
    g.window = "ARMED";
    g.gate = "spread";
    g.strategy = "Sell The Rip Downtrend";
    g.lead = "Rip Fade";
    g.exit_rule = "lose_anchor";
    g.regime = "Bear Trend";
    g.score = 71.25;
    g.signed_s = -0.4375;
    g.size_mult = 0.75;
    g.bloc_agree = 5;
    g.momentum = 61.5;
    g.trend = 42.125;
    g.volatility = 55.5;
    g.flow = 38.0625;
    g.pattern = 12.5;
    g.structure = 77.75;
    g.macro = 49.5;
    g.mom_v = "BEAR";
    g.trend_v = "DOWN";
    g.vol_v = "HIGH";
    g.flow_v = "SELLING";
    g.pat_v = "FLAG";
    g.struct_v = "LOWER_HIGHS";
    g.mac_v = "RISK_OFF";
    g.entry_px = 412.37;
    g.stop_px = 415.02;
    g.target_px = 405.11;
    g.initial_risk = 2.65;
    g.atr = 3.1;
    g.slippage_bps = 4.5;
    g.commission_ps = 0.0035;
    g.scale_out_frac = 0.4;
    g.tp1_ratchet = true;
    g.allow_day_to_swing = true;
    g.qty0 = 37;
    g.open_ms = 1'700'000'000'123;
    g.row.qty = 24;
    g.row.day_entry = true;
    g.row.stop_price = 414.5;
    g.row.target_price = 405.0;
    g.row.peak_price = 409.9;
    g.row.initial_risk = 2.6;
    g.row.entry_stop_dist = 2.65;
    g.row.entry_target_dist = 7.26;
    g.row.scaled_out = true;
    g.row.permission_be = true;
    g.row.strategy = "Sell The Rip";
    g.row.anchor_px = 413.2;
    g.row.anchor_exit_basis_stop = 415.02;
    g.row.anchor_below_since_ms = 1'700'000'100'000;
    // One millisecond after open_ms, so a reader that mixes up the two times gives a different
    // value.
    g.row.entry_ts_ms = 1'700'000'000'124;
    g.row.entry_score = 70.5;
    g.row.ext_tp1_watch = true;
    g.row.ext_tp1_peak = 408.1;
    g.row.ext_tp1_arm_px = 408.6;
    g.row.ext_tp1_since_ms = 1'700'000'200'000;
    g.row.ext_runner_watch = true;
    g.row.ext_runner_peak = 407.3;
    g.row.ext_runner_arm_px = 407.9;
    g.row.ext_runner_since_ms = 1'700'000'300'000;
    g.r_gross = 0.8125;
    g.r_net = 0.7734375;
    g.pct = 0.52;
    g.best_px = 407.3;
    g.worst_px = 414.1;
    g.last_mark = 409.9;
    g.last_mark_ms = 1'700'000'400'000;
    // False because an absent key reads as true; a forgotten key would come back as true and show.
    g.last_permission = false;
    g.trims = {"13@408.00 scale 1/3 (target, keep runner)", "promoted to overnight swing"};
    g.closed = true;
    g.censored = true;
    g.exit_reason = "unresolved: symbol left the watchlist";
    g.exit_px = 409.9;
    g.close_ms = 1'700'000'500'000;
    g.mfe_r = 1.9;
    g.mae_r = 0.66;
    g.mfe_pct = 1.23;
    g.mae_pct = 0.42;
    g.verdict = "unresolved";
    g.missing_sweeps = 12;
    return g;
}

// Parses a text and reads the ghost, reporting a refusal as a test failure. It uses EXPECT because
// gtest's ASSERT macros need a function returning void. After a failure the caller goes on with a
// default ghost, so its own checks may fail as well; the first message, with the error and the
// text, is the one to read. The error is only fetched when the check fails, because gtest
// evaluates the streamed parts only then.
BlockedGhost read_text(const std::string& text) {
    Result<BlockedGhost> ghost = BlockedGhost::from_json(json_parse(text));
    EXPECT_TRUE(ghost.ok()) << ghost.error() << " in " << text;
    return ghost ? std::move(ghost).value() : BlockedGhost{};
}

TEST(BlockedGhostJson, HasEveryKeyOfTheForm) {
    const json form = full_ghost().to_json();
    // The three nested objects count as one key each in the 55. A new persisted field changes one
    // of these four counts and also needs a non-default value in full_ghost.
    EXPECT_EQ(form.size(), 55u);
    EXPECT_EQ(form.at("blocs").size(), 7u);
    EXPECT_EQ(form.at("verdicts").size(), 7u);
    EXPECT_EQ(form.at("lot").size(), 24u);
    // The fixture leaves no key at its default, so the round trip below
    // covers each of them.
    const json defaults = BlockedGhost{}.to_json();
    // Nested objects are compared key by key: comparing them whole would pass as soon as one inner
    // value differed. Lists are compared whole. The lookup in the const defaults needs the key to
    // exist, since nlohmann's const operator[] is undefined for an absent one, so both forms must
    // have the same keys.
    for (const auto& [key, value] : form.items()) {
        if (value.is_object()) {
            for (const auto& [inner, inner_value] : value.items()) {
                EXPECT_NE(inner_value, defaults[key][inner]) << key << "." << inner;
            }
        } else {
            EXPECT_NE(value, defaults[key]) << key;
        }
    }
}

TEST(BlockedGhostJson, RoundTripKeepsEveryPersistedField) {
    const BlockedGhost original = full_ghost();
    const std::string text = compact_json(original.to_json());
    const BlockedGhost read = read_text(text);

    EXPECT_EQ(read.to_json(), original.to_json());
    // nlohmann treats 3 and 3.0 as equal, so equal JSON values do not yet prove equal text.
    // Comparing the text as well shows that writing a ghost that was read changes nothing.
    EXPECT_EQ(compact_json(read.to_json()), text);
    // Not persisted.
    EXPECT_FALSE(read.allow_day_to_swing);
    EXPECT_EQ(read.missing_sweeps, 0);
    // The row's identity follows the ghost; holding follows the shares.
    EXPECT_TRUE(read.row.holding);
    // full_ghost sets none of these row members, so from_json has to derive them from the ghost's
    // own fields: avg_price 412.37 comes from entry_px, side 2 from "short", entry_lead from lead.
    // The row's strategy, "Sell The Rip", stays apart from entry_strategy, which takes the ghost's
    // "Sell The Rip Downtrend".
    EXPECT_EQ(read.row.symbol, "MSFT");
    EXPECT_EQ(read.row.side, 2);
    EXPECT_EQ(read.row.tape_side, "short");
    EXPECT_EQ(read.row.avg_price, 412.37);
    EXPECT_EQ(read.row.exit_rule, "lose_anchor");
    EXPECT_EQ(read.row.entry_lead, "Rip Fade");
    EXPECT_EQ(read.row.entry_book, "day_short");
    EXPECT_EQ(read.row.entry_strategy, "Sell The Rip Downtrend");
    EXPECT_EQ(read.row.entry_signed_s, -0.4375);
}

TEST(BlockedGhostJson, BlockLabelIsWrittenButNeverRead) {
    const BlockedGhost original = full_ghost();
    json form = original.to_json();
    EXPECT_EQ(form.at("block_label"), block_label("veto_spread"));
    EXPECT_NE(form.at("block_label"), "veto_spread");
    // A number or a list would be refused for a text key that is read, so accepting them here
    // shows the label is skipped entirely. The last comparison shows it is made again from
    // block_code when the ghost is written.
    for (const json& label : {json("Something else"), json(5), json::array(), json(nullptr)}) {
        form["block_label"] = label;
        Result<BlockedGhost> read = BlockedGhost::from_json(form);
        ASSERT_TRUE(read.ok()) << label;
        EXPECT_EQ(read->to_json(), original.to_json());
    }
}

TEST(BlockedGhostJson, NonFiniteNumbersAreDumpedAsZeroAndReadBack) {
    BlockedGhost ghost = full_ghost();
    ghost.r_net = std::numeric_limits<double>::quiet_NaN();
    ghost.mae_r = std::numeric_limits<double>::infinity();
    ghost.row.peak_price = -std::numeric_limits<double>::infinity();
    const std::string text = compact_json(ghost.to_json());
    // nlohmann's own dump writes a non-finite number as null, and the reader takes null as "keep
    // the default". Looking for the word proves that a real 0 was written, which the zeros read
    // back below could not prove by themselves.
    EXPECT_EQ(text.find("null"), std::string::npos);
    const BlockedGhost read = read_text(text);
    EXPECT_EQ(read.r_net, 0);
    EXPECT_EQ(read.mae_r, 0);
    EXPECT_EQ(read.row.peak_price, 0);
    EXPECT_EQ(read.r_gross, ghost.r_gross);
}

// Without a lot the row's shares are 0, and holding follows them. The row's strategy falls back to
// "Standard" and not to the ghost's strategy, while the symbol still comes from the ghost.
TEST(BlockedGhostJson, AJsonLinesRecordWithoutLotHoldsNoShares) {
    json form = full_ghost().to_json();
    form.erase("lot");
    Result<BlockedGhost> read = BlockedGhost::from_json(form);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->row.qty, 0);
    EXPECT_FALSE(read->row.holding);
    EXPECT_EQ(read->row.strategy, "Standard");
    EXPECT_EQ(read->row.symbol, "MSFT");
}

// What one key reads as: the text's ghost, written back, holds `expected` at
// `pointer`.
struct ReadCase {
    // Becomes the end of the gtest name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    const char* text;
    // A JSON pointer into the written form, such as "/lot/qty". The lookup uses at(), which throws
    // when the path does not exist, so a misspelled pointer fails the case.
    const char* pointer;
    json expected;
};

class BlockedGhostJsonReads : public ::testing::TestWithParam<ReadCase> {};

// The value is looked up after writing the ghost again, so a case passes only if reader and writer
// agree on the key and its place.
TEST_P(BlockedGhostJsonReads, ReadsTheDefaultOrTheConvertedValue) {
    const ReadCase& c = GetParam();
    const BlockedGhost ghost = read_text(c.text);
    const json written = ghost.to_json();
    EXPECT_EQ(written.at(json::json_pointer(c.pointer)), c.expected) << c.text;
}

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Reals are cut toward zero: 12.9 gives 12 and -7.9 gives -7. Values too large stop at the field's
// own maximum, so 1e20 in qty0 gives 2147483647. A default other than zero tells conversion from
// omission: false in qty0 must give 0, while null must leave 100. Containers of the wrong type are
// ignored, unlike single values of the wrong type, which the suite below expects to be refused.
INSTANTIATE_TEST_SUITE_P(
    Keys, BlockedGhostJsonReads,
    ::testing::Values(
        ReadCase{"qty0_missing", "{}", "/qty0", 100},
        ReadCase{"scale_out_frac_missing", "{}", "/scale_out_frac", 0.33},
        ReadCase{"last_permission_missing", "{}", "/last_permission", true},
        ReadCase{"lot_without_strategy", R"({"lot":{"qty":5}})", "/lot/strategy", "Standard"},
        ReadCase{"exit_book_missing", R"({"book":"day_long"})", "/exit_book", "day_long"},
        ReadCase{"exit_book_empty", R"({"book":"day_long","exit_book":""})", "/exit_book", "day_long"},
        ReadCase{"exit_book_kept", R"({"book":"day_long","exit_book":"swing_long"})", "/exit_book", "swing_long"},
        ReadCase{"integer_for_a_real", R"({"score":3})", "/score", 3.0},
        ReadCase{"real_for_an_integer_cuts_toward_zero", R"({"qty0":12.9})", "/qty0", 12},
        ReadCase{"negative_real_for_an_integer", R"({"bloc_agree":-7.9})", "/bloc_agree", -7},
        ReadCase{"huge_real_saturates_a_32_bit_field", R"({"qty0":1e20})", "/qty0", kInt32Max},
        ReadCase{"huge_real_saturates_a_64_bit_field", R"({"open_ms":1e300})", "/open_ms", kInt64Max},
        ReadCase{"huge_integer_saturates", R"({"close_ms":18446744073709551615})", "/close_ms", kInt64Max},
        ReadCase{"huge_integer_in_lot", R"({"lot":{"qty":99999999999}})", "/lot/qty", kInt32Max},
        ReadCase{"true_for_a_number", R"({"score":true})", "/score", 1.0},
        ReadCase{"false_for_an_integer", R"({"bloc_agree":false,"qty0":false})", "/qty0", 0},
        ReadCase{"true_for_a_lot_integer", R"({"lot":{"qty":true}})", "/lot/qty", 1},
        ReadCase{"null_number_keeps_the_default", R"({"qty0":null})", "/qty0", 100},
        ReadCase{"null_flag_keeps_the_default", R"({"last_permission":null})", "/last_permission", true},
        ReadCase{"null_text_keeps_the_default", R"({"id":null})", "/id", ""},
        ReadCase{"null_lot_text_keeps_the_default", R"({"lot":{"strategy":null}})", "/lot/strategy", "Standard"},
        ReadCase{"list_keeps_only_texts_in_order", R"({"also_blocked":["a",5,"b",null,["c"]]})", "/also_blocked",
                 json::array({"a", "b"})},
        ReadCase{"list_that_is_a_text_is_ignored", R"({"also_blocked":"a"})", "/also_blocked", json::array()},
        ReadCase{"list_that_is_an_object_is_ignored", R"({"trims":{"a":"b"}})", "/trims", json::array()},
        ReadCase{"blocs_that_is_not_an_object", R"({"blocs":"x"})", "/blocs/trend", 0.0},
        ReadCase{"bloc_missing_reads_zero", R"({"blocs":{"trend":61.5}})", "/blocs/momentum", 0.0},
        ReadCase{"bloc_read", R"({"blocs":{"trend":61.5}})", "/blocs/trend", 61.5},
        ReadCase{"verdicts_that_is_not_an_object", R"({"verdicts":[1]})", "/verdicts/mom_v", ""},
        ReadCase{"lot_that_is_not_an_object", R"({"lot":[1,2]})", "/lot/qty", 0},
        ReadCase{"unknown_keys_are_ignored", R"({"extra":{"deep":[1]},"symbol":"AAPL"})", "/symbol", "AAPL"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    // A std::string, unlike ReadCase's text, because the deep nesting case is put together at run
    // time.
    std::string text;
};

class BlockedGhostJsonRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(BlockedGhostJsonRefuses, RefusesAWrongType) {
    const RefusedCase& c = GetParam();
    const json value = json_parse(c.text);
    // The text must be valid JSON. A discarded value is refused too, so without this check a
    // typing mistake in a case would pass for the wrong reason.
    ASSERT_FALSE(value.is_discarded()) << c.text;
    Result<BlockedGhost> read = BlockedGhost::from_json(value);
    EXPECT_FALSE(read.ok()) << c.text;
    EXPECT_FALSE(read.error().empty());
}

// A depth of 3 gives "[[[]]]". The parentheses matter: braces would pick the constructor that
// takes a list of characters.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The conversion between flags and numbers runs one way: true reads as 1 for a number, but 0 and 1
// are refused for a flag. Null is refused as a whole ghost although it is accepted for a single
// key.
INSTANTIATE_TEST_SUITE_P(
    Keys, BlockedGhostJsonRefuses,
    ::testing::Values(RefusedCase{"array", "[]"}, RefusedCase{"text", R"("ghost")"}, RefusedCase{"null", "null"},
                      RefusedCase{"number", "5"}, RefusedCase{"integer_for_a_flag", R"({"closed":1})"},
                      RefusedCase{"text_for_a_flag", R"({"closed":"true"})"},
                      RefusedCase{"zero_for_a_flag", R"({"last_permission":0})"},
                      RefusedCase{"number_for_a_text", R"({"id":5})"},
                      RefusedCase{"list_for_a_text", R"({"symbol":["AAPL"]})"},
                      RefusedCase{"text_for_a_number", R"({"score":"3"})"},
                      RefusedCase{"list_for_a_number", R"({"score":[]})"},
                      RefusedCase{"object_for_a_number", R"({"entry_px":{}})"},
                      RefusedCase{"text_for_an_integer", R"({"qty0":"100"})"},
                      RefusedCase{"text_for_a_64_bit_integer", R"({"open_ms":"1"})"},
                      RefusedCase{"text_for_a_bloc", R"({"blocs":{"trend":"x"}})"},
                      RefusedCase{"number_for_a_bloc_verdict", R"({"verdicts":{"mom_v":1}})"},
                      RefusedCase{"text_for_a_lot_integer", R"({"lot":{"qty":"3"}})"},
                      RefusedCase{"integer_for_a_lot_flag", R"({"lot":{"day_entry":0}})"},
                      RefusedCase{"number_for_the_lot_strategy", R"({"lot":{"strategy":7}})"},
                      RefusedCase{"deep_nesting_for_a_number", R"({"score":)" + nested_arrays(60) + "}"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// JSON text has no way to write these numbers, so they are put into the value directly. Infinity
// in qty0 must leave the default 100 and not saturate as the finite 1e20 does.
TEST(BlockedGhostJson, NonFiniteValuesInMemoryReadAsMissing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const json value = {{"score", nan}, {"qty0", inf}, {"scale_out_frac", -inf}, {"lot", {{"qty", nan}}}};
    Result<BlockedGhost> read = BlockedGhost::from_json(value);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->score, 0);
    EXPECT_EQ(read->qty0, 100);
    EXPECT_EQ(read->scale_out_frac, 0.33);
    EXPECT_EQ(read->row.qty, 0);
}

// The loop stops one character short of the whole text, so the outer brace is never closed. A cut
// of 0 is the empty text. Each length is parsed anew, so the work grows with the square of the
// text and the fixture should stay small.
TEST(BlockedGhostJson, TruncatedTextNeverReadsAsAGhost) {
    const std::string text = compact_json(full_ghost().to_json());
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
        const json value = json_parse(std::string_view(text).substr(0, cut));
        EXPECT_FALSE(BlockedGhost::from_json(value).ok()) << cut;
    }
}

TEST(BlockedGhostJson, DeepNestingIsRefusedByTheParserOrSkippedWhereNotRead) {
    const std::string deep = R"({"trims":)" + nested_arrays(100'000) + R"(,"symbol":"AAPL"})";
    EXPECT_FALSE(json_parse_checked(deep).ok());

    // Sixty levels pass the parser, which puts its limit somewhere between 60 and 100,000. The
    // outer array in trims holds one array and no text, so nothing is kept, and lot is ignored
    // because it is not an object. The symbol after them must still be read.
    const std::string shallow = R"({"trims":)" + nested_arrays(60) + R"(,"lot":)" + nested_arrays(60) +
                                R"(,"symbol":"AAPL"})";
    Result<json> parsed = json_parse_checked(shallow);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    Result<BlockedGhost> read = BlockedGhost::from_json(parsed.value());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(read->trims.empty());
    EXPECT_EQ(read->symbol, "AAPL");
}

// One mebibyte of text and 20,000 trims come back at full size, so neither side may cap or shorten
// them.
TEST(BlockedGhostJson, HugeTextsAndListsReadWhole) {
    BlockedGhost ghost = full_ghost();
    ghost.block_detail.assign(1 << 20, 'x');
    ghost.trims.assign(20'000, "1@1.00 stop (trail)");
    const BlockedGhost read = read_text(compact_json(ghost.to_json()));
    EXPECT_EQ(read.block_detail.size(), std::size_t{1} << 20);
    EXPECT_EQ(read.trims.size(), 20'000u);
}

TEST(BlockedGhostJson, AListSkipsOnlyItsBadElements) {
    BlockedGhost first = full_ghost();
    first.id = "first";
    BlockedGhost second = full_ghost();
    second.id = "second";
    json bad = full_ghost().to_json();
    bad["closed"] = 1;
    // Three of the five elements count as skipped: the ghost with an integer for a flag, the text
    // and the null. The two good ones must keep their order.
    const json list = json::array({first.to_json(), bad, "not a ghost", second.to_json(), nullptr});

    const BlockedGhostList read = read_blocked_ghosts(list);
    ASSERT_EQ(read.ghosts.size(), 2u);
    EXPECT_EQ(read.ghosts[0].id, "first");
    EXPECT_EQ(read.ghosts[1].id, "second");
    EXPECT_EQ(read.skipped, 3u);

    // Something that is not a list has no elements to skip, so the count stays 0 and cannot be
    // used to tell it from an empty list.
    for (const json& not_a_list : {json::object(), json("x"), json(nullptr), json(3)}) {
        const BlockedGhostList none = read_blocked_ghosts(not_a_list);
        EXPECT_TRUE(none.ghosts.empty());
        EXPECT_EQ(none.skipped, 0u);
    }
}

}  // namespace
}  // namespace kestrune
