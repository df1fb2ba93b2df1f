/*
 * Pins the JSON form of a settings record in both directions: settings_to_json writes it, and
 * settings_from_json reads it over a record that already holds values. Several tests walk the
 * fields with for_each_settings_field, so they follow the field table instead of a list of their
 * own. Reading checks the JSON type of each member, migrates older forms and then settles the
 * record, whose result must be one that sanitize_settings leaves unchanged. Members of the wrong
 * type leave the existing value in place, except a scoring weight, which fails the read without
 * touching the record.
 */
#include "foundation/settings/settings_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/secrets/secret_protection.h"
#include "foundation/settings/settings_sanitizer.h"
#include "foundation/settings_test_fields.h"
#include "foundation/storage/data_folder.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using nlohmann::json;

// Credentials are protected with the key of the data folder, so every test
// runs in a folder of its own.
class SettingsJson : public ::testing::Test {
    // Declared before folder_, which needs its path, and so removed only after the override has
    // ended.
    testing::TempDir dir_;
    ScopedDataFolder folder_{dir_.str()};
};

// Turns one field into JSON so that fields of different C++ types can be compared in the same way.
// A name that matches no field leaves the result null.
json field_as_json(const SettingsRecord& record, std::string_view name) {
    json result;
    for_each_settings_field(
        [&](const SettingsFieldSpec& spec, const auto& value) {
            if (spec.name == name) result = value;
        },
        record);
    return result;
}

// A failed read is recorded as a test failure, but the record is still returned so that the
// caller's own checks run and add detail.
SettingsRecord read_over_defaults(const json& value) {
    SettingsRecord record = make_default_settings();
    const Status status = settings_from_json(value, record);
    EXPECT_TRUE(status.ok()) << status.message();
    return record;
}

// A value inside the field's range that differs from its default.
template <typename T>
T other_value(const SettingsFieldSpec& spec, const T& current) {
    if constexpr (std::is_same_v<T, bool>) {
        return !current;
    } else if constexpr (std::is_arithmetic_v<T>) {
        // Without an active range, any shift will do.
        if (!spec.clamp.active) return static_cast<T>(current + 5);
        // Several shares are tried because one may land on the current value. In an integer range
        // of 14 to 16 with the value at 14, the first share gives 14.74, which truncates to 14 and
        // is passed over; the second gives 15.22 and returns 15.
        for (const double share : {0.37, 0.61, 0.9}) {
            T candidate = static_cast<T>(spec.clamp.low + (spec.clamp.high - spec.clamp.low) * share);
            if constexpr (std::is_integral_v<T>) candidate = static_cast<T>(std::llround(candidate));
            if (candidate != current) return candidate;
        }
        return static_cast<T>(spec.clamp.low);
    } else if constexpr (std::is_same_v<T, std::string>) {
        // The field's name is part of the value, so two string fields swapped on the way would not
        // compare equal.
        return "value-of-" + std::string(spec.name);
    } else {
        // The repeated symbol shows that reading keeps duplicates and their order.
        return {"AAPL", "MSFT", "AAPL"};
    }
}

// Every field away from its default, yet already consistent, so that reading
// its JSON form back must give the very same record.
SettingsRecord record_with_every_field_changed() {
    SettingsRecord record;
    for_each_settings_field(
        [](const SettingsFieldSpec& spec, auto& value) { value = other_value(spec, value); }, record);
    // The fields from here on have a fixed vocabulary or depend on one another, so the generated
    // values would not survive reading: a broker called value-of-broker, for instance, would come
    // back as tradier.
    record.broker = "alpaca_pro";
    record.macro_long_bear_mode = "block";
    record.desk_posture = "standard";
    record.entry_model = "quorum";
    record.playbook = "turtle";
    record.scout_side = "both";
    record.pdt_max_day_trades = 2;
    // A profile below 2 would be raised by the migration when read; 3 is left as it is.
    record.ta_profile = 3;
    // The three account modes exclude each other, so only one may be on.
    record.cash_account = true;
    record.margin_account = false;
    record.day_trading_account = false;
    // Reading gives this switch and enable_day_long the same value, so the two must already agree
    // here.
    record.enable_day_trading = true;
    record.enable_day_long = true;
    return record;
}

TEST_F(SettingsJson, RoundTripsEveryKeyedField) {
    const SettingsRecord original = record_with_every_field_changed();
    SettingsRecord sanitised = original;
    sanitize_settings(sanitised);
    // If settling changed the probe, the comparison below would fail for a reason that has nothing
    // to do with JSON.
    ASSERT_TRUE(sanitised == original) << "the probe record must already be consistent";

    const SettingsRecord defaults;
    // Read over the defaults and not over the original, so a key that was never written shows up
    // as a default value.
    const SettingsRecord read = read_over_defaults(settings_to_json(original));
    for_each_settings_field(
        [](const SettingsFieldSpec& spec, const auto& got, const auto& sent, const auto& compiled) {
            const bool keyed = spec.place != SettingsFieldPlace::Unkeyed;
            // An unkeyed field is not stored, so it must come back as the compiled default even
            // though the probe had changed it.
            EXPECT_TRUE(keyed ? got == sent : got == compiled) << spec.name;
            // Only one account mode can be on; the others are covered below.
            const std::string_view name = spec.name;
            if (name == "margin_account" || name == "day_trading_account") return;
            // Guards the test itself: a field still at its default would pass the check above even
            // if it were never written or read.
            EXPECT_TRUE(sent != compiled) << name << " was not changed by the probe";
        },
        read, original, defaults);
}

TEST_F(SettingsJson, WritesExactlyTheKeyedMembersInByteOrder) {
    const json written = settings_to_json(SettingsRecord{});
    // The plain json type sorts its keys by itself, so the order of the written text shows only
    // when parsed into ordered_json, which keeps it.
    const auto text_order = nlohmann::ordered_json::parse(written.dump());
    std::vector<std::string> keys;
    for (const auto& [key, value] : text_order.items()) keys.push_back(key);
    // Has to be changed whenever a keyed top-level member is added or removed; SCORING_WEIGHTS
    // counts as one member.
    EXPECT_EQ(keys.size(), 151u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Upper-case letters sort before lower-case ones by byte value.
    EXPECT_EQ(keys.front(), "MIN_COHERENCE_SCORE");
    EXPECT_EQ(keys.back(), "wave_giveback_atr");

    std::vector<std::string> weight_keys;
    for (const auto& [key, value] : text_order["SCORING_WEIGHTS"].items()) weight_keys.push_back(key);
    EXPECT_EQ(weight_keys, (std::vector<std::string>{"MACRO", "MOMENTUM", "PATTERN", "PROBABILITY", "TREND",
                                                     "VOLATILITY", "VOLUME_FLOW"}));
    // Fields without a key must not appear, and MOMENTUM and PATTERN belong inside
    // SCORING_WEIGHTS, not at the top level.
    for (const char* unkeyed : {"lean_long_score", "lean_short_score", "RSI_PERIOD", "MACRO_SYSTEMIC_RISK",
                                "MACRO_RISK_ON", "MOMENTUM", "PATTERN"}) {
        EXPECT_FALSE(written.contains(unkeyed)) << unkeyed;
    }
}

// The writer settles some members itself: an unknown broker spelling becomes tradier, the two day
// switches are both written as on when only the older one is set, and min_coherence goes out under
// two names. The value of ta_profile is written as it stands, and it is reading that raises 1 to
// 2.
TEST_F(SettingsJson, WriterNormalisesSpecialMembers) {
    SettingsRecord record;
    record.broker = "Alpaca";
    record.enable_day_trading = true;
    record.enable_day_long = false;
    record.min_coherence = 42.0;
    record.ta_profile = 1;
    // Not a number has no JSON form, so it must neither make dump throw nor come back as a score;
    // the default of 60 returns instead.
    record.min_score = std::nan("");
    const json written = settings_to_json(record);
    EXPECT_EQ(written["broker"], "tradier");
    EXPECT_EQ(written["enable_day_trading"], true);
    EXPECT_EQ(written["enable_day_long"], true);
    EXPECT_EQ(written["min_coherence"], 42.0);
    EXPECT_EQ(written["MIN_COHERENCE_SCORE"], 42.0);
    EXPECT_EQ(written["ta_profile"], 1);
    EXPECT_NO_THROW((void)written.dump());
    EXPECT_EQ(read_over_defaults(written).ta_profile, 2);
    EXPECT_EQ(read_over_defaults(written).min_score, 60.0);
    EXPECT_TRUE(written["tradier_token"] == "");
}

// One member to read and the field it should reach. Both member and expected are JSON text, and
// key differs from field only where a member has another name, as with MIN_COHERENCE_SCORE and
// min_coherence.
struct ReadCase {
    const char* key;
    const char* member;
    const char* field;
    const char* expected;
};

class SettingsJsonRead : public SettingsJson, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsJsonRead, AcceptsOnlyItsJsonTypes) {
    const ReadCase c = GetParam();
    // The object holds this one member, so any other change to the record comes from settling and
    // not from the input.
    json value = json::object();
    value[c.key] = json::parse(c.member);
    const SettingsRecord record = read_over_defaults(value);
    EXPECT_EQ(field_as_json(record, c.field), json::parse(c.expected)) << c.key << " = " << c.member;
}

// A refused type leaves the default, while an accepted number is truncated toward zero, saturated
// to the integer type and then held to the field's range. For pdt_max_day_trades, 2.9 gives 2 and
// 9 gives the upper bound 3, but the string "2" also gives 3 because that is the default. An
// unsigned value of 18446744073709551615 must saturate and not wrap to -1: it gives 50 for
// max_entries_per_day.
const ReadCase kReadCases[] = {
    // int32 of class A: any number, fractions truncate, huge values saturate
    {"pdt_max_day_trades", "2.9", "pdt_max_day_trades", "2"},
    {"pdt_max_day_trades", "9", "pdt_max_day_trades", "3"},
    {"pdt_max_day_trades", "-4", "pdt_max_day_trades", "1"},
    {"pdt_max_day_trades", "\"2\"", "pdt_max_day_trades", "3"},
    {"flatten_et_hh", "15.9", "flatten_et_hh", "15"},
    {"flatten_et_hh", "1e300", "flatten_et_hh", "16"},
    {"flatten_et_hh", "-1e300", "flatten_et_hh", "14"},
    {"champion_version", "-3.7", "champion_version", "-3"},
    {"champion_version", "1e300", "champion_version", "2147483647"},
    {"champion_version", "-9223372036854775808", "champion_version", "-2147483648"},
    {"champion_version", "18446744073709551615", "champion_version", "2147483647"},
    {"champion_version", "null", "champion_version", "0"},
    {"auto_scout_interval_min", "5", "auto_scout_interval_min", "15"},
    // int32 of class B: integers only
    {"probability_shrink_k", "25.0", "probability_shrink_k", "20"},
    {"probability_shrink_k", "25", "probability_shrink_k", "25"},
    {"max_entries_per_day", "18446744073709551615", "max_entries_per_day", "50"},
    {"orb_last_entry_mm", "75", "orb_last_entry_mm", "59"},
    {"orb_last_entry_hh", "true", "orb_last_entry_hh", "11"},
    // int64
    {"staged_wave_day_watch_ttl_ms", "1500000.9", "staged_wave_day_watch_ttl_ms", "1500000"},
    {"staged_wave_day_watch_ttl_ms", "-2.9", "staged_wave_day_watch_ttl_ms", "-2"},
    {"staged_wave_day_watch_ttl_ms", "1e300", "staged_wave_day_watch_ttl_ms", "9223372036854775807"},
    {"staged_wave_day_watch_ttl_ms", "-1e300", "staged_wave_day_watch_ttl_ms", "-9223372036854775808"},
    {"staged_wave_day_watch_ttl_ms", "18446744073709551615", "staged_wave_day_watch_ttl_ms",
     "9223372036854775807"},
    {"staged_wave_day_watch_ttl_ms", "\"5\"", "staged_wave_day_watch_ttl_ms", "2700000"},
    // doubles: any number
    {"min_score", "70", "min_score", "70.0"},
    {"min_score", "70.5", "min_score", "70.5"},
    {"min_score", "\"70\"", "min_score", "60.0"},
    {"min_score", "null", "min_score", "60.0"},
    {"min_score", "[70]", "min_score", "60.0"},
    {"min_score", "1e300", "min_score", "100.0"},
    {"scout_min_score", "0", "scout_min_score", "1.0"},
    {"MIN_COHERENCE_SCORE", "70", "min_coherence", "70.0"},
    // booleans: JSON booleans only
    {"enable_swing_long", "1", "enable_swing_long", "true"},
    {"enable_swing_long", "false", "enable_swing_long", "false"},
    {"enable_swing_long", "\"false\"", "enable_swing_long", "true"},
    // strings: JSON strings only, vocabularies settled
    {"broker", "\"Alpaca\"", "broker", "\"tradier\""},
    {"broker", "\"alpaca\"", "broker", "\"alpaca\""},
    {"broker", "5", "broker", "\"tradier\""},
    {"scout_side", "\"Short\"", "scout_side", "\"long\""},
    {"scout_side", "\"both\"", "scout_side", "\"both\""},
    {"entry_model", "\"momentum\"", "entry_model", "\"committee\""},
    {"entry_model", "7", "entry_model", "\"permission_trigger\""},
    {"playbook", "\"turtle\"", "playbook", "\"turtle\""},
    // the watchlist
    {"watchlist", "[\"AAPL\", 3, \"AAPL\", null]", "watchlist", "[\"AAPL\", \"AAPL\"]"},
    {"watchlist", "[]", "watchlist", "[]"},
    {"watchlist", "\"SPY,QQQ\"", "watchlist", "[\"SPY\"]"},
    {"watchlist", "{\"a\": \"QQQ\"}", "watchlist", "[\"SPY\"]"},
    {"watchlist", "[\" qqq \"]", "watchlist", "[\" qqq \"]"},
    // keys the record does not have, and the unkeyed fields, are ignored
    {"RSI_PERIOD", "21", "RSI_PERIOD", "14.0"},
    {"lean_long_score", "70", "lean_long_score", "60.0"},
    {"books", "{\"day_long\": {}}", "min_score", "60.0"},
};

// Each row becomes a test of its own, with its own fixture and data folder.
INSTANTIATE_TEST_SUITE_P(ReadingClasses, SettingsJsonRead, ::testing::ValuesIn(kReadCases));

TEST_F(SettingsJson, CredentialsAreStoredProtected) {
    SettingsRecord record;
    record.tradier_token = "tradier-token-for-tests";
    record.alpaca_key = "alpaca-key-for-tests";
    record.alpaca_secret = "alpaca-secret-for-tests";
    const json written = settings_to_json(record);
    const std::string text = written.dump();
    // The prefix marks a protected value, and reading relies on it to tell such a value from plain
    // text.
    for (const char* key : {"tradier_token", "alpaca_key", "alpaca_secret"}) {
        EXPECT_TRUE(written[key].get<std::string>().starts_with("dpapi:")) << key;
    }
    EXPECT_EQ(text.find("-for-tests"), std::string::npos);
    const SettingsRecord read = read_over_defaults(written);
    // Compared through EXPECT_TRUE, so a failure prints the expression and not the credential.
    EXPECT_TRUE(read.tradier_token == record.tradier_token);
    EXPECT_TRUE(read.alpaca_key == record.alpaca_key);
    EXPECT_TRUE(read.alpaca_secret == record.alpaca_secret);

    // A second data folder has a different key. The values protected above cannot be opened there
    // and must read as empty, not as the protected text, while a value without the prefix is taken
    // as it is.
    testing::TempDir other_machine;
    ScopedDataFolder elsewhere(other_machine.str());
    const SettingsRecord foreign = read_over_defaults(written);
    EXPECT_TRUE(foreign.tradier_token.empty());
    EXPECT_TRUE(foreign.alpaca_key.empty());
    EXPECT_TRUE(foreign.alpaca_secret.empty());
    EXPECT_TRUE(read_over_defaults(json{{"alpaca_key", "plain-key-for-tests"}}).alpaca_key == "plain-key-for-tests");
}

// Reading an object with no members is not a no-op: the weight profile and the bear mode are still
// brought up to date, and nothing else may move.
TEST_F(SettingsJson, EmptyObjectOnlyMigratesAndSettles) {
    SettingsRecord expected;
    expected.ta_profile = 2;
    expected.macro_long_bear_mode = "penalize";
    EXPECT_TRUE(read_over_defaults(json::object()) == expected);
}

TEST_F(SettingsJson, ValueThatIsNotAnObjectStillSettlesTheRecord) {
    for (const json& value : {json(nullptr), json::array({1, 2}), json(5), json("text"), json(true)}) {
        SettingsRecord record;
        // The record starts out inconsistent on purpose. Settling must switch on the matching day
        // switch, replace the unknown broker spelling and let cash win over margin, while the
        // token already in the record stays.
        record.enable_day_trading = true;
        record.broker = "ALPACA";
        record.cash_account = true;
        record.margin_account = true;
        record.tradier_token = "plain-token-for-tests";
        ASSERT_TRUE(settings_from_json(value, record).ok()) << value.dump();
        EXPECT_TRUE(record.enable_day_long);
        EXPECT_EQ(record.broker, "tradier");
        EXPECT_FALSE(record.margin_account);
        EXPECT_EQ(record.ta_profile, 2);
        EXPECT_EQ(record.macro_long_bear_mode, "penalize");
        EXPECT_TRUE(record.tradier_token == "plain-token-for-tests");
    }
}

// The range of 1 to 3 applies to the member being read, not to what the record already holds. The
// string "2" is refused, so the 9 stays; 7.5 is accepted, truncated to 7 and clamped to 3.
TEST_F(SettingsJson, CountsAreClampedOnlyWhenRead) {
    SettingsRecord record;
    record.pdt_max_day_trades = 9;
    ASSERT_TRUE(settings_from_json(json{{"pdt_max_day_trades", "2"}}, record).ok());
    EXPECT_EQ(record.pdt_max_day_trades, 9);
    ASSERT_TRUE(settings_from_json(json{{"pdt_max_day_trades", 7.5}}, record).ok());
    EXPECT_EQ(record.pdt_max_day_trades, 3);
}

TEST_F(SettingsJson, MissingBrokerKeepsTheRecordsBroker) {
    SettingsRecord record;
    // Not the default broker, so falling back to the default would be noticed.
    record.broker = "alpaca_pro";
    ASSERT_TRUE(settings_from_json(json{{"min_score", 70}}, record).ok());
    EXPECT_EQ(record.broker, "alpaca_pro");
}

// The alias takes precedence only when it holds a usable number; with text in it, the 30 under the
// field's own name stands.
TEST_F(SettingsJson, CoherenceAliasWinsOverTheOwnName) {
    const SettingsRecord record = read_over_defaults(json{{"min_coherence", 30}, {"MIN_COHERENCE_SCORE", 40}});
    EXPECT_EQ(record.min_coherence, 40.0);
    EXPECT_EQ(read_over_defaults(json{{"min_coherence", 30}, {"MIN_COHERENCE_SCORE", "x"}}).min_coherence, 30.0);
}

TEST_F(SettingsJson, AccountModesExcludeEachOther) {
    struct Case {
        json members;
        bool cash, margin, day_trading, pdt;
    };
    // When several modes are on, the day trading account wins over cash, and cash over margin. A
    // day trading account also switches the PDT protection off, even if the same object asks for
    // it.
    const Case cases[] = {
        {{{"day_trading_account", true}, {"cash_account", true}, {"margin_account", true}}, false, false, true, false},
        {{{"cash_account", true}, {"margin_account", true}}, true, false, false, true},
        {{{"margin_account", true}}, false, true, false, true},
        {{{"day_trading_account", true}, {"enable_pdt_protection", true}}, false, false, true, false},
    };
    for (const Case& c : cases) {
        const SettingsRecord record = read_over_defaults(c.members);
        EXPECT_EQ(record.cash_account, c.cash) << c.members.dump();
        EXPECT_EQ(record.margin_account, c.margin) << c.members.dump();
        EXPECT_EQ(record.day_trading_account, c.day_trading) << c.members.dump();
        EXPECT_EQ(record.enable_pdt_protection, c.pdt) << c.members.dump();
    }
}

TEST_F(SettingsJson, DayLongSwitchFollowsItsOlderName) {
    struct Case {
        json members;
        bool want;
    };
    // When enable_day_long is present it decides for both switches, and the older name counts only
    // in its absence. A value of 1 is not a boolean but is still present, so the older name is not
    // consulted and both stay off.
    const Case cases[] = {
        {{{"enable_day_trading", true}}, true},
        {{{"enable_day_trading", true}, {"enable_day_long", false}}, false},
        {{{"enable_day_trading", false}, {"enable_day_long", true}}, true},
        {{{"enable_day_trading", true}, {"enable_day_long", 1}}, false},
        {{{"enable_day_long", "yes"}}, false},
    };
    for (const Case& c : cases) {
        const SettingsRecord record = read_over_defaults(c.members);
        EXPECT_EQ(record.enable_day_long, c.want) << c.members.dump();
        EXPECT_EQ(record.enable_day_trading, c.want) << c.members.dump();
    }
}

TEST_F(SettingsJson, WeightProfileMigration) {
    // In a profile below 2 a PATTERN or MACRO of exactly 1.0 is taken as the old default and
    // becomes 0.3 or 0.5, while TREND keeps its 1.0. The same numbers under profile 2 are left
    // alone.
    const json old_weights = {{"PATTERN", 1.0}, {"MACRO", 1.0}, {"TREND", 1.0}};
    const SettingsRecord migrated = read_over_defaults(json{{"ta_profile", 1}, {"SCORING_WEIGHTS", old_weights}});
    EXPECT_EQ(migrated.PATTERN, 0.3);
    EXPECT_EQ(migrated.MACRO, 0.5);
    EXPECT_EQ(migrated.TREND, 1.0);
    EXPECT_EQ(migrated.ta_profile, 2);

    const SettingsRecord current = read_over_defaults(json{{"ta_profile", 2}, {"SCORING_WEIGHTS", old_weights}});
    EXPECT_EQ(current.PATTERN, 1.0);
    EXPECT_EQ(current.MACRO, 1.0);
    EXPECT_EQ(current.TREND, 1.0);

    // Weights other than 1.0 count as the user's own choice and survive, although the profile
    // number still moves to 2.
    const SettingsRecord tuned = read_over_defaults(json{{"SCORING_WEIGHTS", {{"PATTERN", 1.5}, {"MACRO", 0.9}}}});
    EXPECT_EQ(tuned.PATTERN, 1.5);
    EXPECT_EQ(tuned.MACRO, 0.9);
    EXPECT_EQ(tuned.ta_profile, 2);

    // A known weight is clamped to its range, 9 becoming 3.0, and an unknown name is ignored even
    // when its value is not a number.
    const SettingsRecord clamped = read_over_defaults(json{{"SCORING_WEIGHTS", {{"TREND", 9}, {"other", "x"}}}});
    EXPECT_EQ(clamped.TREND, 3.0);
}

TEST_F(SettingsJson, WeightThatIsNotANumberFailsAndLeavesTheRecordAlone) {
    const std::pair<json, const char*> cases[] = {
        {json("x"), "string"}, {json(nullptr), "null"}, {json(true), "boolean"},
        {json::array(), "array"}, {json::object(), "object"},
    };
    for (const auto& [member, type_name] : cases) {
        SettingsRecord record;
        record.min_score = 65.0;
        const SettingsRecord before = record;
        // The score and the TREND weight are valid, so a reader that applied members as it went
        // would leave the record half changed. Here null is an error too, unlike for an ordinary
        // field.
        const json value = {{"min_score", 80}, {"SCORING_WEIGHTS", {{"TREND", 2.0}, {"MOMENTUM", member}}}};
        const Status status = settings_from_json(value, record);
        EXPECT_FALSE(status.ok());
        EXPECT_NE(status.message().find(std::string("type must be number, but is ") + type_name), std::string::npos)
            << status.message();
        EXPECT_TRUE(record == before) << type_name;
    }
    // When SCORING_WEIGHTS as a whole has the wrong type it is skipped like any other member, and
    // the default weights remain.
    EXPECT_EQ(read_over_defaults(json{{"SCORING_WEIGHTS", "heavy"}}).MOMENTUM, 0.5);
}

TEST_F(SettingsJson, NonFiniteNumbersReadAsMissing) {
    SettingsRecord base;
    // Differs from the default of 60, so the test can tell whether a missing number keeps the
    // record's value or resets it.
    base.min_score = 65.0;
    json value = json::object();
    json weights = json::object();
    for_each_settings_field(
        [&](const SettingsFieldSpec& spec, const auto& field) {
            using T = std::decay_t<decltype(field)>;
            // A bool counts as arithmetic in C++, so it has to be left out by hand.
            if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
                // The parity of the name's first character picks the value, which spreads both
                // sorts over the fields: min_score begins with m, code 109, and gets minus
                // infinity.
                const double odd = spec.name[0] % 2 == 0 ? std::nan("") : -std::numeric_limits<double>::infinity();
                (spec.place == SettingsFieldPlace::Weight ? weights : value)[spec.name] = odd;
            }
        },
        base);
    value["SCORING_WEIGHTS"] = weights;
    SettingsRecord record = base;
    ASSERT_TRUE(settings_from_json(value, record).ok());
    // Reading an empty object applies the same migration and settling to the expected record, so
    // only the effect of the odd numbers is compared.
    SettingsRecord expected = base;
    ASSERT_TRUE(settings_from_json(json::object(), expected).ok());
    EXPECT_TRUE(record == expected);
}

// Any member of any type must leave a sane, sanitised record behind.
TEST_F(SettingsJson, OddMemberValuesNeverBreakTheReader) {
    // Mixes each JSON type with awkward cases: the credential prefix with nothing or invalid text
    // after it, integers at the limits of 64 bits, doubles near the largest finite one and a very
    // long string.
    const json odd_values[] = {
        nullptr, true, "", "dpapi:", "dpapi:not base64!", json::array({nullptr}), json::object(),
        1e308, -1e308, 18446744073709551615ULL, std::numeric_limits<std::int64_t>::min(), 0.5, -0.0,
        std::string(100'000, 'x'),
    };
    // Supplies the list of keys, so a newly keyed member is tried without any change here. With
    // 151 keys and 14 values this makes 2114 reads.
    const json written = settings_to_json(SettingsRecord{});
    for (const auto& [key, unused] : written.items()) {
        for (const json& odd : odd_values) {
            // A fresh record for each value, so one odd value cannot hide the effect of another.
            SettingsRecord record;
            const Status status = settings_from_json(json{{key, odd}}, record);
            ASSERT_TRUE(status.ok()) << key << " = " << odd.dump().substr(0, 40);
            // Sanitising a second time must change nothing, which shows that the reader already
            // left the record settled.
            SettingsRecord again = record;
            sanitize_settings(again);
            ASSERT_TRUE(again == record) << key;
        }
    }
}

}  // namespace
}  // namespace kestrune
