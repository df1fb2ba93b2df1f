/*
 * Follows a fill's price range from opening to grading and carries it through ghost_open.json. A
 * ghost opens with its range at the fill price, widens with the prices it is given and falls due
 * after the fixed span. For writing, its unchanging members are rendered once and joined with the
 * current best and worst; read_journal_ghost turns a stored element back into a ghost or refuses
 * it. The text shortcut relies on "best" and "worst" sorting first and last among the keys.
 */
#include "journal/journal_ghost.h"

#include <string_view>
#include <utility>

#include "foundation/text/json_fields.h"
#include "foundation/text/json_members.h"
#include "journal/compact_json.h"

namespace kestrune {
namespace {

// The ghost keeps its configuration as text; this makes it an object again, so the file nests it
// instead of holding a quoted string.
nlohmann::json journal_ghost_config_object(const std::string& text) {
    if (text.empty()) return nlohmann::json::object();
    nlohmann::json parsed = json_parse(text);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

// A missing or null list is fine and leaves the reasons as they were; another kind than an array
// makes the whole ghost unreadable.
bool read_journal_ghost_reasons(const nlohmann::json& element, std::vector<std::string>& reasons) {
    const auto it = element.find("reasons");
    if (it == element.end() || it->is_null()) return true;
    if (!it->is_array()) return false;
    for (const nlohmann::json& reason : *it) {
        // Entries that are not text are skipped without failing the read.
        if (reason.is_string()) reasons.push_back(reason.get<std::string>());
    }
    return true;
}

// Keeps the object as compact text, the form journal_ghost_config_object parses when the ghost is
// written again.
bool read_journal_ghost_config(const nlohmann::json& element, std::string& config) {
    const auto it = element.find("config");
    if (it == element.end() || it->is_null()) return true;
    if (!it->is_object()) return false;
    config = compact_json(*it);
    return true;
}

}  // namespace

JournalGhost open_journal_ghost(const TradeEvent& fill, std::string config_text, std::int64_t start_ms) {
    JournalGhost ghost;
    ghost.symbol = fill.symbol;
    // Any event other than "exit" becomes "entry", and any side other than "short" becomes "long",
    // so later code has just two cases of each to handle.
    ghost.event = fill.event == "exit" ? "exit" : "entry";
    ghost.side = fill.side == "short" ? "short" : "long";
    ghost.book = fill.book;
    ghost.strategy = fill.strategy;
    ghost.order_side = fill.order_side;
    ghost.quantity = fill.quantity;
    ghost.ref_price = fill.price;
    // Both ends start at the fill price, so the range has no width until a price moves it: a fill
    // at 50 starts as 50 to 50.
    ghost.best = fill.price;
    ghost.worst = fill.price;
    ghost.score = fill.score;
    ghost.reasons = fill.reasons;
    ghost.config = std::move(config_text);
    ghost.start_ms = start_ms;
    ghost.signed_s = fill.signed_s;
    ghost.rvol = fill.rvol;
    ghost.rsi = fill.rsi;
    ghost.flow_v = fill.flow_v;
    ghost.stop_price = fill.stop_price;
    ghost.order_style = fill.order_style;
    ghost.trail_mode = fill.trail_mode;
    ghost.exit_reason = fill.exit_reason;
    return ghost;
}

bool widen_ghost_range(JournalGhost& ghost, double price) {
    bool moved = false;
    if (price > ghost.best) {
        ghost.best = price;
        moved = true;
    }
    // A worst of 0 or less means no low is known yet, so the first price sets it; otherwise 0
    // would stay below every real price. This is a separate test, not an else, because one price
    // can then set both ends.
    if (ghost.worst <= 0 || price < ghost.worst) {
        ghost.worst = price;
        moved = true;
    }
    return moved;
}

bool journal_ghost_due(const JournalGhost& ghost, std::int64_t now_ms) {
    // Without this, a start time of 0 would make the ghost look decades old and due at once.
    if (now_ms < 1 || ghost.start_ms < 1) return false;
    // The end of the span counts as due: a start at 1,000,000 is due from 8,200,000 on.
    return now_ms - ghost.start_ms >= kJournalGhostSpanMs;
}

// Keys are sorted by the JSON library, which puts "best" first and "worst" last. A new key that
// sorts before "best" or after "worst" would break the cutting in journal_ghost_fixed_text.
nlohmann::json journal_ghost_json(const JournalGhost& ghost) {
    return nlohmann::json{
        {"best", ghost.best},
        {"block_reason", ghost.block_reason},
        {"book", ghost.book},
        {"config", journal_ghost_config_object(ghost.config)},
        {"event", ghost.event},
        {"exit_reason", ghost.exit_reason},
        {"flow_v", ghost.flow_v},
        {"order_side", ghost.order_side},
        {"order_style", ghost.order_style},
        {"quantity", ghost.quantity},
        {"reasons", ghost.reasons},
        {"ref_price", ghost.ref_price},
        {"rsi", ghost.rsi},
        {"rvol", ghost.rvol},
        {"score", ghost.score},
        {"side", ghost.side},
        {"signed_s", ghost.signed_s},
        {"start_ms", ghost.start_ms},
        {"stop_price", ghost.stop_price},
        {"strategy", ghost.strategy},
        {"symbol", ghost.symbol},
        {"trail_mode", ghost.trail_mode},
        {"worst", ghost.worst},
    };
}

// The result starts at "block_reason" and ends with the value of "trail_mode", without the commas
// next to "best" and "worst". It must be made again if any other member of the ghost changes.
std::string journal_ghost_fixed_text(const JournalGhost& ghost) {
    const std::string text = compact_json(journal_ghost_json(ghost));
    // {"best":<number>,<fixed>,"worst":<number>}: a number holds no comma,
    // and a quote inside a text is escaped, so the last ,"worst": is the key.
    const std::size_t start = text.find(',') + 1;
    // Searched from the end, so that a nested key of the same name in the configuration is not
    // taken for the ghost's own.
    const std::size_t end = text.rfind(",\"worst\":");
    return text.substr(start, end - start);
}

// The fixed text must come from this same ghost. The two numbers go through compact_json like the
// full object, so they are formatted the same way.
void append_journal_ghost_text(std::string& out, const JournalGhost& ghost, std::string_view fixed_text) {
    out += "{\"best\":";
    out += compact_json(ghost.best);
    out += ',';
    out += fixed_text;
    out += ",\"worst\":";
    out += compact_json(ghost.worst);
    out += '}';
}

// Members are read group by group, and one bad member rejects the element, so a half-read ghost is
// not returned.
std::optional<JournalGhost> read_journal_ghost(const nlohmann::json& element) {
    if (!element.is_object()) return std::nullopt;
    JournalGhost ghost;
    bool ok = true;
    // Each list pairs a key with the address of its field; a list holds a single pointer type, so
    // texts and numbers need separate loops.
    for (auto [key, target] : {std::pair{"symbol", &ghost.symbol}, std::pair{"event", &ghost.event},
                               std::pair{"side", &ghost.side}, std::pair{"book", &ghost.book},
                               std::pair{"strategy", &ghost.strategy}, std::pair{"order_side", &ghost.order_side},
                               std::pair{"flow_v", &ghost.flow_v}, std::pair{"order_style", &ghost.order_style},
                               std::pair{"trail_mode", &ghost.trail_mode}, std::pair{"exit_reason", &ghost.exit_reason},
                               std::pair{"block_reason", &ghost.block_reason}}) {
        // The read stands left of the &&, so it still runs after an earlier member has failed.
        ok = read_text_member(element, key, *target) && ok;
    }
    for (auto [key, target] : {std::pair{"ref_price", &ghost.ref_price}, std::pair{"score", &ghost.score},
                               std::pair{"rvol", &ghost.rvol}, std::pair{"rsi", &ghost.rsi},
                               std::pair{"stop_price", &ghost.stop_price}, std::pair{"signed_s", &ghost.signed_s}}) {
        ok = read_number_member(element, key, *target) && ok;
    }
    ok = read_integer_member(element, "quantity", ghost.quantity) && ok;
    ok = read_integer_member(element, "start_ms", ghost.start_ms) && ok;
    // Set after ref_price is read and before the two reads below, so a member that is missing
    // keeps the fill price instead of 0.
    ghost.best = ghost.ref_price;
    ghost.worst = ghost.ref_price;
    ok = read_number_member(element, "best", ghost.best) && ok;
    ok = read_number_member(element, "worst", ghost.worst) && ok;
    ok = read_journal_ghost_reasons(element, ghost.reasons) && ok;
    ok = read_journal_ghost_config(element, ghost.config) && ok;
    // A fill price is required because grading divides by it. A missing start time is accepted as
    // 0, and journal_ghost_due then never reports that ghost.
    if (!ok || ghost.symbol.empty() || !(ghost.ref_price > 0)) return std::nullopt;
    return ghost;
}

}  // namespace kestrune
