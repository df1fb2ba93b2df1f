#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "journal/trade_event.h"

namespace kestrune {

// Fills are followed for two hours, then graded.
inline constexpr std::int64_t kJournalGhostSpanMs = 7'200'000;

// The two-hour follow-up of one fill: the range the price went through
// after it. A plain value owned by the journal's open list; the names are
// also the keys of ghost_open.json.
struct JournalGhost {
    std::string symbol;
    std::string event;  // "entry" or "exit"
    std::string side;   // "long" or "short"
    std::string book;
    std::string strategy;
    std::string order_side;
    std::int32_t quantity = 0;
    double ref_price = 0;  // the fill price
    double best = 0;       // highest price since the fill
    double worst = 0;      // lowest price since the fill
    double score = 0;
    std::vector<std::string> reasons;
    std::string config;  // the fill's configuration snapshot as compact JSON text
    std::int64_t start_ms = 0;
    double signed_s = 0;
    double rvol = 0;
    double rsi = 0;
    std::string flow_v;
    double stop_price = 0;
    std::string order_style;
    std::string trail_mode;
    std::string exit_reason;
    std::string block_reason;  // always empty; kept in the file's form
};

// The follow-up a fill opens at `start_ms`: event and side normalised to
// "entry"/"exit" and "long"/"short", the range starting at the fill price.
JournalGhost open_journal_ghost(const TradeEvent& fill, std::string config_text, std::int64_t start_ms);

// Takes the price into the ghost's range; true when the range widened.
bool widen_ghost_range(JournalGhost& ghost, double price);

// Due when two hours have passed since the fill by `now_ms`; a ghost
// without a start time, or a call without a time, is never due.
bool journal_ghost_due(const JournalGhost& ghost, std::int64_t now_ms);

// The ghost as an object of ghost_open.json (keys sorted when dumped; the
// configuration as an object, an empty one when its text is not one).
nlohmann::json journal_ghost_json(const JournalGhost& ghost);

// The ghost's ghost_open.json text without its first and last members,
// "best" and "worst", the only ones that change while it is open: kept with
// the open ghost, so the list is written again without building JSON.
std::string journal_ghost_fixed_text(const JournalGhost& ghost);

// Appends the ghost's ghost_open.json text (compact_json of
// journal_ghost_json, byte for byte) from its fixed text.
void append_journal_ghost_text(std::string& out, const JournalGhost& ghost, std::string_view fixed_text);

// An open follow-up with its fixed text.
struct OpenJournalGhost {
    JournalGhost ghost;
    std::string fixed_text;
};

// One element of ghost_open.json read back: none when it is not an object,
// a member has the wrong kind, or it has no symbol or no price above 0. A
// null or missing member keeps its default; missing "best" and "worst" take
// the fill price.
std::optional<JournalGhost> read_journal_ghost(const nlohmann::json& element);

}  // namespace kestrune
