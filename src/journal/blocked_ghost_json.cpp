/*
 * Turns ghosts into JSON and back through shared tables that pair each key with a member pointer,
 * so both directions use the same names. to_json walks the tables with fields_object and from_json
 * with read_fields. Reading has a fixed order: top-level keys fill the ghost, the row's identity
 * is derived from them, "lot" adds the state the exits had reached, and holding follows from the
 * quantity. A value of the wrong kind in a table field refuses the whole ghost, which
 * read_blocked_ghosts counts as skipped.
 */
#include "journal/blocked_ghost.h"

#include <array>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "foundation/text/json_members.h"
#include "signals/committee/block_labels.h"

namespace kestrune {
namespace {

using json = nlohmann::json;

// The type of the member named in a table row selects the alternative, and std::visit later uses
// it to pick the matching read_member. A field of a further type needs an alternative here and a
// reader that accepts it.
template <typename Record>
using MemberRef = std::variant<std::string Record::*, double Record::*, std::int32_t Record::*,
                               std::int64_t Record::*, bool Record::*>;

// One key of the JSON form and the field it carries.
template <typename Record>
struct KeyedField {
    // Holds a view and no copy, so the text must outlive the table; the string literals used below
    // do.
    std::string_view key;
    MemberRef<Record> member;
};

using GhostField = KeyedField<BlockedGhost>;
using RowField = KeyedField<SymbolState>;

// The plain top-level keys; the lists, "blocs", "verdicts", "lot" and the
// computed "block_label" are handled on their own.
const std::array<GhostField, 49> kGhostFields{{
    {"id", &BlockedGhost::id},
    {"symbol", &BlockedGhost::symbol},
    {"book", &BlockedGhost::book},
    {"exit_book", &BlockedGhost::exit_book},
    {"side", &BlockedGhost::side},
    {"mode", &BlockedGhost::mode},
    {"layer", &BlockedGhost::layer},
    {"block_code", &BlockedGhost::block_code},
    {"block_detail", &BlockedGhost::block_detail},
    {"action", &BlockedGhost::action},
    {"window", &BlockedGhost::window},
    {"gate", &BlockedGhost::gate},
    {"strategy", &BlockedGhost::strategy},
    {"lead", &BlockedGhost::lead},
    {"exit_rule", &BlockedGhost::exit_rule},
    {"regime", &BlockedGhost::regime},
    {"score", &BlockedGhost::score},
    {"signed_s", &BlockedGhost::signed_s},
    {"size_mult", &BlockedGhost::size_mult},
    {"bloc_agree", &BlockedGhost::bloc_agree},
    {"entry_px", &BlockedGhost::entry_px},
    {"stop_px", &BlockedGhost::stop_px},
    {"target_px", &BlockedGhost::target_px},
    {"initial_risk", &BlockedGhost::initial_risk},
    {"atr", &BlockedGhost::atr},
    {"slippage_bps", &BlockedGhost::slippage_bps},
    {"commission_ps", &BlockedGhost::commission_ps},
    {"scale_out_frac", &BlockedGhost::scale_out_frac},
    {"tp1_ratchet", &BlockedGhost::tp1_ratchet},
    {"qty0", &BlockedGhost::qty0},
    {"open_ms", &BlockedGhost::open_ms},
    {"r_gross", &BlockedGhost::r_gross},
    {"r_net", &BlockedGhost::r_net},
    {"pct", &BlockedGhost::pct},
    {"best_px", &BlockedGhost::best_px},
    {"worst_px", &BlockedGhost::worst_px},
    {"last_mark", &BlockedGhost::last_mark},
    {"last_mark_ms", &BlockedGhost::last_mark_ms},
    {"last_permission", &BlockedGhost::last_permission},
    {"closed", &BlockedGhost::closed},
    {"censored", &BlockedGhost::censored},
    {"exit_reason", &BlockedGhost::exit_reason},
    {"exit_px", &BlockedGhost::exit_px},
    {"close_ms", &BlockedGhost::close_ms},
    {"mfe_r", &BlockedGhost::mfe_r},
    {"mae_r", &BlockedGhost::mae_r},
    {"mfe_pct", &BlockedGhost::mfe_pct},
    {"mae_pct", &BlockedGhost::mae_pct},
    {"verdict", &BlockedGhost::verdict},
}};

// These members are flat in the ghost but nested under "blocs" in the JSON. The array size must
// match the number of rows: a larger one compiles, but leaves entries with an empty key and a null
// member pointer.
const std::array<GhostField, 7> kBlocFields{{
    {"momentum", &BlockedGhost::momentum},
    {"trend", &BlockedGhost::trend},
    {"volatility", &BlockedGhost::volatility},
    {"flow", &BlockedGhost::flow},
    {"pattern", &BlockedGhost::pattern},
    {"structure", &BlockedGhost::structure},
    {"macro", &BlockedGhost::macro},
}};

// The labels that go with the seven scores above, nested under "verdicts". The top-level key
// "verdict" is something else, the grade of the closed ghost.
const std::array<GhostField, 7> kBlocVerdictFields{{
    {"mom_v", &BlockedGhost::mom_v},
    {"trend_v", &BlockedGhost::trend_v},
    {"vol_v", &BlockedGhost::vol_v},
    {"flow_v", &BlockedGhost::flow_v},
    {"pat_v", &BlockedGhost::pat_v},
    {"struct_v", &BlockedGhost::struct_v},
    {"mac_v", &BlockedGhost::mac_v},
}};

// The row fields the exit replay moves; the rest of the row is rebuilt from
// the top-level keys or starts at its default.
const std::array<RowField, 24> kLotFields{{
    {"qty", &SymbolState::qty},
    {"day_entry", &SymbolState::day_entry},
    {"stop_price", &SymbolState::stop_price},
    {"target_price", &SymbolState::target_price},
    {"peak_price", &SymbolState::peak_price},
    {"initial_risk", &SymbolState::initial_risk},
    {"entry_stop_dist", &SymbolState::entry_stop_dist},
    {"entry_target_dist", &SymbolState::entry_target_dist},
    {"scaled_out", &SymbolState::scaled_out},
    {"permission_be", &SymbolState::permission_be},
    {"strategy", &SymbolState::strategy},
    {"anchor_px", &SymbolState::anchor_px},
    {"anchor_exit_basis_stop", &SymbolState::anchor_exit_basis_stop},
    {"anchor_below_since_ms", &SymbolState::anchor_below_since_ms},
    {"entry_ts_ms", &SymbolState::entry_ts_ms},
    {"entry_score", &SymbolState::entry_score},
    {"ext_tp1_watch", &SymbolState::ext_tp1_watch},
    {"ext_tp1_peak", &SymbolState::ext_tp1_peak},
    {"ext_tp1_arm_px", &SymbolState::ext_tp1_arm_px},
    {"ext_tp1_since_ms", &SymbolState::ext_tp1_since_ms},
    {"ext_runner_watch", &SymbolState::ext_runner_watch},
    {"ext_runner_peak", &SymbolState::ext_runner_peak},
    {"ext_runner_arm_px", &SymbolState::ext_runner_arm_px},
    {"ext_runner_since_ms", &SymbolState::ext_runner_since_ms},
}};

// Works for the ghost and its row alike, as the record type and table size are deduced from the
// arguments. The generic lambda is compiled once for each member type, so values keep their own
// JSON kind.
template <typename Record, std::size_t N>
json fields_object(const Record& record, const std::array<KeyedField<Record>, N>& fields) {
    json object = json::object();
    for (const KeyedField<Record>& field : fields) {
        std::visit([&](auto member) { object[std::string(field.key)] = record.*member; }, field.member);
    }
    return object;
}

// For text and flag targets, overload resolution prefers the plain functions to the template
// below. Without the bool one, a flag would be read as a number and accept 0 or 1.
bool read_member(const json& object, std::string_view key, std::string& target) {
    return read_text_member(object, key, target);
}

bool read_member(const json& object, std::string_view key, bool& target) {
    return read_flag_member(object, key, target);
}

// Numbers take integers and reals alike, and a boolean as 0 or 1; a number
// that is not finite counts as missing.
template <typename Number>
bool read_member(const json& object, std::string_view key, Number& target) {
    const auto found = object.find(key);
    if (found != object.end()) {
        if (found->is_boolean()) {
            // Converted before the helpers are called, so a number field takes true as 1 and false
            // as 0.
            target = found->template get<bool>() ? 1 : 0;
            return true;
        }
        // Returning true without touching the target leaves the default in place and does not
        // refuse the ghost.
        if (found->is_number_float() && !std::isfinite(found->template get<double>())) return true;
    }
    if constexpr (std::is_same_v<Number, double>) {
        return read_number_member(object, key, target);
    } else {
        return read_integer_member(object, key, target);
    }
}

// The first key whose value its field cannot take, or an empty text.
template <typename Record, std::size_t N>
std::string_view read_fields(const json& object, const std::array<KeyedField<Record>, N>& fields, Record& record) {
    // Stops at the first failure, with earlier fields already written to the record, so a caller
    // must discard it. An empty view can mean success because no table has an empty key.
    for (const KeyedField<Record>& field : fields) {
        const bool ok =
            std::visit([&](auto member) { return read_member(object, field.key, record.*member); }, field.member);
        if (!ok) return field.key;
    }
    return {};
}

// The nested object under the key, or null when it is missing or not one.
const json* nested_object(const json& object, std::string_view key) {
    // A section of the wrong kind is treated like a missing one, so it is passed over where a
    // wrong field inside it would be refused. The pointer leads into the given object and is valid
    // as long as that stays unchanged.
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

// Appends without clearing, so the target should start empty, as it does in from_json. Elements
// that are not text are dropped one by one: ["a", 5, "b"] gives "a" and "b".
void read_texts(const json& object, std::string_view key, std::vector<std::string>& target) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return;
    for (const json& element : *found) {
        if (element.is_string()) target.push_back(element.get<std::string>());
    }
}

// The row fields that follow from the ghost itself rather than from "lot".
void rebuild_row_identity(BlockedGhost& ghost) {
    // Must run after the top-level keys are read, since its values all come from them. None of the
    // row fields set here appears in kLotFields, so "lot" cannot put them at odds with the ghost.
    SymbolState& row = ghost.row;
    row.symbol = ghost.symbol;
    // Any side other than exactly "short" makes the row long, an empty or missing one included.
    const bool short_side = ghost.side == "short";
    row.side = short_side ? 2 : 1;
    row.tape_side = short_side ? "short" : "long";
    row.avg_price = ghost.entry_px;
    row.exit_rule = ghost.exit_rule;
    row.entry_lead = ghost.lead;
    row.entry_book = ghost.book;
    row.entry_strategy = ghost.strategy;
    row.entry_signed_s = ghost.signed_s;
}

// Names the key as parent.key for one inside a nested object.
Result<BlockedGhost> refused(std::string_view parent, std::string_view key) {
    // A text in place of the row's quantity is reported as "lot.qty", a bad top-level key by its
    // bare name.
    std::string path = parent.empty() ? std::string(key) : std::string(parent) + "." + std::string(key);
    return Result<BlockedGhost>::failure("blocked ghost: \"" + path + "\" has the wrong JSON type");
}

}  // namespace

// A new member survives a save and reload once it has a row in one of the tables. Without one it
// comes back at its default, or at what rebuild_row_identity derives.
json BlockedGhost::to_json() const {
    json object = fields_object(*this, kGhostFields);
    // Looked up at each write, so the label follows the current table of labels while the code
    // remains the stored value.
    object["block_label"] = block_label(block_code);
    object["also_blocked"] = also_blocked;
    object["trims"] = trims;
    object["blocs"] = fields_object(*this, kBlocFields);
    object["verdicts"] = fields_object(*this, kBlocVerdictFields);
    object["lot"] = fields_object(row, kLotFields);
    return object;
}

Result<BlockedGhost> BlockedGhost::from_json(const json& value) {
    if (!value.is_object()) return Result<BlockedGhost>::failure("blocked ghost: not a JSON object");
    BlockedGhost ghost;
    // The ghost is a local still being filled, so a refusal here or further down drops it and the
    // caller gets an error and no partial ghost.
    if (std::string_view bad = read_fields(value, kGhostFields, ghost); !bad.empty()) return refused("", bad);
    read_texts(value, "also_blocked", ghost.also_blocked);
    read_texts(value, "trims", ghost.trims);
    if (const json* blocs = nested_object(value, "blocs")) {
        if (std::string_view bad = read_fields(*blocs, kBlocFields, ghost); !bad.empty()) return refused("blocs", bad);
    }
    if (const json* verdicts = nested_object(value, "verdicts")) {
        if (std::string_view bad = read_fields(*verdicts, kBlocVerdictFields, ghost); !bad.empty()) {
            return refused("verdicts", bad);
        }
    }
    if (ghost.exit_book.empty()) ghost.exit_book = ghost.book;

    rebuild_row_identity(ghost);
    if (const json* lot = nested_object(value, "lot")) {
        if (std::string_view bad = read_fields(*lot, kLotFields, ghost.row); !bad.empty()) {
            return refused("lot", bad);
        }
    }
    // Derived, not stored, so it cannot contradict the quantity. It has to follow the "lot" read:
    // 67 shares left means holding, 0 means not. Without a "lot" the row's default quantity
    // decides.
    ghost.row.holding = ghost.row.qty > 0;
    return Result<BlockedGhost>::success(std::move(ghost));
}

// One damaged record does not cost the others. Of five elements where one is a bare number and
// another has a text for "qty0", three ghosts are returned in their original order and skipped is
// 2.
BlockedGhostList read_blocked_ghosts(const json& array) {
    BlockedGhostList list;
    if (!array.is_array()) return list;
    for (const json& element : array) {
        Result<BlockedGhost> ghost = BlockedGhost::from_json(element);
        if (ghost) {
            // Calling value on the moved result lets the ghost, with its texts and lists, be moved
            // into the list rather than copied.
            list.ghosts.push_back(std::move(ghost).value());
        } else {
            ++list.skipped;
        }
    }
    return list;
}

}  // namespace kestrune
