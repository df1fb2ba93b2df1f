/*
 * Turns a settings record into JSON and back, and checks the member types of a document without
 * reading it into a record. All three walk the record with for_each_settings_field, which hands a
 * visitor each field with its spec, so the C++ type of the field selects the conversion. Reading
 * works on a copy in a fixed order: plain members, corrections that depend on them, weights,
 * weight migration, sanitiser. The copy replaces the caller's record only if nothing threw. The
 * type check reuses read_field on scratch values, so it accepts the same types as reading but is
 * stricter about lists and weights.
 */
#include "foundation/settings/settings_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "foundation/secrets/secret_protection.h"
#include "foundation/settings/settings_sanitizer.h"

namespace kestrune {
namespace {

using nlohmann::json;

constexpr const char* kWeightsKey = "SCORING_WEIGHTS";
constexpr const char* kCoherenceAlias = "MIN_COHERENCE_SCORE";

// ---- writing ----

json field_to_json(const SettingsFieldSpec& spec, const std::string& value) {
    // For a std::string this plain overload is chosen over the template below, so credentials
    // cannot slip through unprotected. The field's name goes in with the value, and
    // unprotect_credentials passes a name back in when reading.
    return spec.kind == SettingsFieldKind::Secret ? protect_secret(value, spec.name) : value;
}

template <typename T>
json field_to_json(const SettingsFieldSpec&, const T& value) {
    return value;
}

// ---- reading ----

template <typename Int>
Int saturate(double value) {
    // Casting an out-of-range double to an integer is undefined, so the limits are tested first.
    // The minimum is a power of two and exact as a double; the 64-bit maximum is not, hence the >=
    // against its negation. For a 32-bit field 3e9 gives 2147483647 and -2.9 gives -2. NaN would
    // pass both tests, so callers must filter it out.
    constexpr double low = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double high = -low;  // 2^31 or 2^63, one past the largest value
    if (value <= low) return std::numeric_limits<Int>::min();
    if (value >= high) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);  // truncates toward zero
}

template <typename Int>
Int saturate(std::int64_t value) {
    if (value < std::numeric_limits<Int>::min()) return std::numeric_limits<Int>::min();
    if (value > std::numeric_limits<Int>::max()) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

template <typename Int>
Int saturate(std::uint64_t value) {
    // The comparison is made in unsigned 64 bits, so a value such as 2^63 saturates instead of
    // wrapping to a negative number.
    const auto high = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    return value > high ? std::numeric_limits<Int>::max() : static_cast<Int>(value);
}

// A number as the field's integer type; a fraction counts only when the
// reading class accepts it. NaN and infinity read as missing.
template <typename Int>
std::optional<Int> read_integer(const json& member, bool accept_fraction) {
    // The library's is_number_integer is also true for unsigned values, so they are excluded here.
    // Fetching a large unsigned value as int64 would turn it negative before saturate saw it.
    if (member.is_number_integer() && !member.is_number_unsigned()) {
        return saturate<Int>(member.get<std::int64_t>());
    }
    if (member.is_number_unsigned()) return saturate<Int>(member.get<std::uint64_t>());
    if (member.is_number_float() && accept_fraction) {
        const double value = member.get<double>();
        if (std::isfinite(value)) return saturate<Int>(value);
    }
    return std::nullopt;
}

std::optional<double> read_real(const json& member) {
    if (!member.is_number()) return std::nullopt;
    const double value = member.get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// Reads one member over its field when the member has an accepted type.
// Returns whether the field took the member's value.
template <typename T>
bool read_field(const SettingsFieldSpec& spec, const json& member, T& field) {
    // On false the field is untouched, which is how a mistyped member leaves the earlier value
    // standing. A field of a type with no branch here stops the build at the static_assert.
    if constexpr (std::is_same_v<T, bool>) {
        if (!member.is_boolean()) return false;
        field = member.get<bool>();
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!member.is_string()) return false;
        field = member.get<std::string>();
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        const std::optional<double> value = read_real(member);
        if (value) field = *value;
        return value.has_value();
    } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
        // An IntB field refuses any number stored as floating point, even 2.0; other integer
        // fields truncate it, so 2.7 reads as 2.
        const std::optional<T> value = read_integer<T>(member, spec.kind != SettingsFieldKind::IntB);
        if (value) field = *value;
        return value.has_value();
    } else {
        static_assert(std::is_same_v<T, std::vector<std::string>>);
        if (!member.is_array()) return false;
        // An array replaces the list rather than adding to it, and an empty array empties it.
        // Elements that are not strings are dropped and the call still returns true, so
        // check_record_types tests the elements itself.
        field.clear();
        for (const json& element : member) {
            if (element.is_string()) field.push_back(element.get<std::string>());
        }
        return true;
    }
}

// The pointer refers into the object and is valid only as long as that object lives unchanged. A
// value that is not an object yields null, so the readers treat it as having no members.
const json* find_member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool has_member(const json& object, const char* key) { return find_member(object, key) != nullptr; }

void read_top_level_members(const json& value, SettingsRecord& record) {
    for_each_settings_field(
        [&value](const SettingsFieldSpec& spec, auto& field) {
            if (spec.place != SettingsFieldPlace::Top) return;
            // The result is ignored on purpose: a member of the wrong type is passed over and the
            // field keeps its value.
            if (const json* member = find_member(value, spec.name)) read_field(spec, *member, field);
        },
        record);
}

// Clamps the field only when the member was taken, not when it was absent
// or of a type the field does not accept.
template <typename Int>
void clamp_if_read(const json& value, const char* key, Int& field, Int low, Int high) {
    const json* member = find_member(value, key);
    if (member != nullptr && read_integer<Int>(*member, true)) field = std::clamp(field, low, high);
}

// The counts a file may not push past what the account rules allow.
void clamp_read_counts(const json& value, SettingsRecord& record) {
    // A file that asks for 9 day trades gets 3, and one that asks for 0 gets 1.
    clamp_if_read(value, "pdt_max_day_trades", record.pdt_max_day_trades, 1, 3);
    clamp_if_read(value, "cash_max_open", record.cash_max_open, 1, 3);
    clamp_if_read(value, "max_sector_positions", record.max_sector_positions, 1, 6);
    clamp_if_read(value, "auto_scout_interval_min", record.auto_scout_interval_min, 15, 120);
}

// Works on the record's values whether or not the JSON held them, so values already in the record
// pass through as well. Writing protects by field kind but reading lists the fields by name: a new
// Secret field needs a line here.
void unprotect_credentials(SettingsRecord& record) {
    record.tradier_token = unprotect_secret(record.tradier_token, "tradier_token");
    record.alpaca_key = unprotect_secret(record.alpaca_key, "alpaca_key");
    record.alpaca_secret = unprotect_secret(record.alpaca_secret, "alpaca_secret");
}

// The account modes exclude each other: a day-trading account is neither a
// cash nor a margin account and has no PDT cap; cash wins over margin.
void settle_account_modes(SettingsRecord& record) {
    if (record.day_trading_account) {
        record.cash_account = false;
        record.enable_pdt_protection = false;
        record.margin_account = false;
    } else if (record.cash_account && record.margin_account) {
        record.margin_account = false;
    }
}

// Runs after the plain members, so a numeric alias overrides whatever min_coherence held by then.
void read_coherence_alias(const json& value, SettingsRecord& record) {
    if (const json* member = find_member(value, kCoherenceAlias)) {
        if (const std::optional<double> number = read_real(*member)) record.min_coherence = *number;
    }
}

// enable_day_trading is the older name of the day_long switch: it stands in
// when the newer member is absent, and the two always end equal.
void settle_day_long_switch(const json& value, SettingsRecord& record) {
    // Presence alone decides: a mistyped enable_day_long still keeps the older name from standing
    // in.
    if (!has_member(value, "enable_day_long")) record.enable_day_long = record.enable_day_trading;
    record.enable_day_trading = record.enable_day_long;
}

// Throws the JSON library's type error for a weight that is not a number.
void read_weights(const json& value, SettingsRecord& record) {
    const json* weights = find_member(value, kWeightsKey);
    if (weights == nullptr || !weights->is_object()) return;
    for_each_settings_field(
        [weights](const SettingsFieldSpec& spec, auto& field) {
            if constexpr (std::is_same_v<std::decay_t<decltype(field)>, double>) {
                if (spec.place != SettingsFieldPlace::Weight) return;
                const json* member = find_member(*weights, spec.name);
                if (member == nullptr) return;
                // Unlike read_field, get throws on a value that is not a number. Some weights may
                // be stored by then, but they sit in the copy that settings_from_json discards.
                const double number = member->template get<double>();
                if (std::isfinite(number)) field = number;
            }
        },
        record);
}

// Records from before profile 2 carried the old pattern and macro weights of
// 1.0; those become the weights profile 2 introduced.
void migrate_weight_profile(SettingsRecord& record) {
    // The comparison is exact, so a weight of 0.8 is kept while 1.0 is replaced. Raising
    // ta_profile to 2 makes the step run once per record; a 1.0 set later under profile 2 stays.
    if (record.ta_profile >= 2) return;
    if (record.PATTERN == 1.0) record.PATTERN = 0.3;
    if (record.MACRO == 1.0) record.MACRO = 0.5;
    record.ta_profile = 2;
}

// Each correction needs the values read before it: the clamps and account modes need the plain
// members, and the migration needs the weights. The sanitiser comes last so that it sees the final
// values.
void read_settings(const json& value, SettingsRecord& record) {
    read_top_level_members(value, record);
    unprotect_credentials(record);
    record.broker = normalize_broker_name(record.broker);
    clamp_read_counts(value, record);
    settle_account_modes(record);
    read_coherence_alias(value, record);
    settle_day_long_switch(value, record);
    read_weights(value, record);
    migrate_weight_profile(record);
    sanitize_settings(record);
}

// ---- checking ----

Status check_record_types(const json& value, const std::string& where) {
    if (!value.is_object()) return Status::failure(where + " is not an object");
    std::string mistyped;
    // The blank record only supplies a field of each type; values are read into a scratch copy of
    // it.
    const SettingsRecord blank;
    for_each_settings_field(
        [&](const SettingsFieldSpec& spec, const auto& field) {
            // The visitor cannot stop the walk, so once a name is recorded the remaining fields
            // are skipped. "First" therefore means first in field order, not in the document.
            // Members that match no field are not looked at.
            if (!mistyped.empty() || spec.place != SettingsFieldPlace::Top) return;
            const json* member = find_member(value, spec.name);
            if (member == nullptr) return;
            auto scratch = field;
            bool fits = read_field(spec, *member, scratch);
            if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::vector<std::string>>) {
                // The fits test comes first so that the elements are examined only when the member
                // is an array.
                fits = fits && std::all_of(member->begin(), member->end(), [](const json& e) { return e.is_string(); });
            }
            if (!fits) mistyped = spec.name;
        },
        blank);
    if (!mistyped.empty()) return Status::failure(where + " member \"" + mistyped + "\" has the wrong type");
    if (const json* weights = find_member(value, kWeightsKey)) {
        if (!weights->is_object()) return Status::failure(where + " member \"" + kWeightsKey + "\" is not an object");
        // Every weight in the document is checked, including names that read_weights would not
        // look up.
        for (const auto& [name, weight] : weights->items()) {
            if (!weight.is_number()) return Status::failure(where + " weight \"" + name + "\" is not a number");
        }
    }
    return Status::success();
}

}  // namespace

// The desk's own members are checked before the books. A document without "books" passes, and the
// names of the books are not checked, only their contents.
Status check_settings_types(const json& value) {
    const Status desk = check_record_types(value, "settings");
    if (!desk.ok()) return desk;
    const json* books = find_member(value, "books");
    if (books == nullptr) return Status::success();
    if (!books->is_object()) return Status::failure("settings member \"books\" is not an object");
    for (const auto& [name, book] : books->items()) {
        const Status status = check_record_types(book, "book \"" + name + "\"");
        if (!status.ok()) return status;
    }
    return Status::success();
}

json settings_to_json(const SettingsRecord& record) {
    json out = json::object();
    json weights = json::object();
    for_each_settings_field(
        [&](const SettingsFieldSpec& spec, const auto& field) {
            if (spec.place == SettingsFieldPlace::Top) out[spec.name] = field_to_json(spec, field);
            if (spec.place == SettingsFieldPlace::Weight) weights[spec.name] = field;
        },
        record);
    // These assignments follow the walk because they overwrite what it may have stored under the
    // same keys.
    out["broker"] = normalize_broker_name(record.broker);
    // Either switch turns both on in the output: with enable_day_long false and enable_day_trading
    // true, both are written as true. The record itself keeps its two values.
    const bool day_long = record.enable_day_long || record.enable_day_trading;
    out["enable_day_long"] = day_long;
    out["enable_day_trading"] = day_long;
    out[kCoherenceAlias] = record.min_coherence;
    out[kWeightsKey] = std::move(weights);
    return out;
}

Status settings_from_json(const json& value, SettingsRecord& record) {
    try {
        // All work is done on a copy, so an exception at any step leaves the caller's record as it
        // was.
        SettingsRecord next = record;
        read_settings(value, next);
        record = std::move(next);
        return Status::success();
    } catch (const std::exception& error) {
        return Status::failure(error.what());
    }
}

}  // namespace kestrune
