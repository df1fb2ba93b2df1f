/*
 * Carries the risk facts of held positions across a hand-off as JSON. One desk lists its held rows
 * with held_rows_risk_json; the other parses that list with read_held_rows_risk and copies each
 * entry onto a row with apply_held_row_risk. The reader checks every field before it accepts an
 * entry, so a bad entry costs only itself and the rest of the list still loads.
 */
#include "desk/held_row_risk.h"

#include <cmath>
#include <cstdint>
#include <map>

#include <nlohmann/json.hpp>

#include "foundation/text/ticker.h"

namespace kestrune {
namespace {

using json = nlohmann::json;

// A finite number, or absent (0); false for anything else.
bool read_price(const json& entry, const char* key, double& out) {
    // A missing key leaves out untouched, so the caller's default of 0 stands.
    const auto found = entry.find(key);
    if (found == entry.end()) return true;
    // The type test comes first because get<double> throws on a value that is not a number.
    // Negative prices are refused too.
    if (!found->is_number() || !std::isfinite(found->get<double>()) || found->get<double>() < 0) return false;
    out = found->get<double>();
    return true;
}

}  // namespace

json held_rows_risk_json(const std::unordered_map<std::string, SymbolState>& rows) {
    // The source map has no stable order; this one sorts by ticker. It holds pointers into rows,
    // which stays unchanged while they are used.
    std::map<std::string, const SymbolState*> held;
    for (const auto& [ticker, row] : rows) {
        if (row.qty >= 1) held.emplace(ticker, &row);
    }
    // Made an array explicitly, so that no held rows gives [] and not null.
    json list = json::array();
    for (const auto& [ticker, found] : held) {
        const SymbolState& row = *found;
        // The keys must match the ones read_held_rows_risk looks up: a renamed optional key would
        // read as absent and silently fall back to its default.
        list.push_back({{"symbol", ticker},
                        {"stop_price", row.stop_price},
                        {"peak_price", row.peak_price},
                        {"target_price", row.target_price},
                        {"entry_ts_ms", row.entry_ts_ms},
                        {"day_entry", row.day_entry},
                        {"exit_rule", row.exit_rule}});
    }
    return list;
}

std::vector<HeldRowRisk> read_held_rows_risk(const json& list) {
    std::vector<HeldRowRisk> rows;
    if (!list.is_array()) return rows;
    for (const json& entry : list) {
        if (!entry.is_object()) continue;
        const auto symbol = entry.find("symbol");
        if (symbol == entry.end() || !symbol->is_string()) continue;
        const std::optional<std::string> ticker = validate_ticker(symbol->get<std::string>());
        if (!ticker) continue;
        HeldRowRisk risk;
        // Takes the validator's result, not the raw text of the entry.
        risk.symbol = *ticker;
        if (!read_price(entry, "stop_price", risk.stop_price) || !read_price(entry, "peak_price", risk.peak_price) ||
            !read_price(entry, "target_price", risk.target_price)) {
            continue;
        }
        if (const auto at = entry.find("entry_ts_ms"); at != entry.end()) {
            if (!at->is_number_integer()) continue;
            // An unsigned value above INT64_MAX, such as 9223372036854775808, would turn negative
            // in the conversion below, so the entry is dropped first.
            if (at->is_number_unsigned() && at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) continue;
            risk.entry_ts_ms = at->get<std::int64_t>();
        }
        if (const auto day = entry.find("day_entry"); day != entry.end()) {
            if (!day->is_boolean()) continue;
            risk.day_entry = day->get<bool>();
        }
        if (const auto rule = entry.find("exit_rule"); rule != entry.end()) {
            if (!rule->is_string()) continue;
            risk.exit_rule = rule->get<std::string>();
        }
        rows.push_back(std::move(risk));
    }
    return rows;
}

// Overwrites all six facts, including those the entry left at their defaults: an entry without a
// stop sets the row's stop to 0. The symbol is not compared, so the caller must pass the matching
// row.
void apply_held_row_risk(const HeldRowRisk& risk, SymbolState& row) {
    row.stop_price = risk.stop_price;
    row.peak_price = risk.peak_price;
    row.target_price = risk.target_price;
    row.entry_ts_ms = risk.entry_ts_ms;
    row.day_entry = risk.day_entry;
    row.exit_rule = risk.exit_rule;
}

}  // namespace kestrune
