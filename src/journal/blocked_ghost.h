#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desk_core/symbol_state.h"
#include "foundation/result.h"
#include "journal/blocked_ghost_inputs.h"
#include "journal/ghost_exit_rules.h"
#include "journal/ghost_slot_cache.h"

namespace kestrune {

// The grades of a closed ghost.
inline constexpr const char* kGhostGoodBlock = "good_block";  // the block avoided a loss
inline constexpr const char* kGhostBadBlock = "bad_block";    // the block missed a winner
inline constexpr const char* kGhostScratch = "scratch";
inline constexpr const char* kGhostUnresolved = "unresolved";  // censored: followed no further

// One counterfactual position: an entry a gate blocked, taken as if filled,
// with its own position row that the desk's exit rules drive. Exits are
// booked as fractions of the nominal size (qty0) in units of the planned risk
// (R, initial_risk per share), net of slippage on both legs and commission;
// the last exit grades the ghost. A plain value that knows nothing of files
// or locks; the tracker that owns it serialises every call.
struct BlockedGhost {
    // Identity: id is symbol "|" book "|" the opening time in epoch ms.
    std::string id;
    std::string symbol;
    std::string book;
    std::string exit_book;  // the book whose exit rules drive it; a swing book after a promotion
    std::string side;       // "long" or "short"
    std::string mode;       // "live" or "paper"
    std::string layer;      // "committee" or "execution"

    // The block.
    std::string block_code;
    std::string block_detail;
    std::vector<std::string> also_blocked;

    // The committee at the block.
    std::string action;
    std::string window;
    std::string gate;
    std::string strategy;
    std::string lead;
    std::string exit_rule;
    std::string regime;
    double score = 0;
    double signed_s = 0;
    double size_mult = 0;
    std::int32_t bloc_agree = 0;
    double momentum = 0;
    double trend = 0;
    double volatility = 0;
    double flow = 0;
    double pattern = 0;
    double structure = 0;
    double macro = 0;
    std::string mom_v;
    std::string trend_v;
    std::string vol_v;
    std::string flow_v;
    std::string pat_v;
    std::string struct_v;
    std::string mac_v;

    // Bracket and costs.
    double entry_px = 0;
    double stop_px = 0;    // the row's stop right after opening
    double target_px = 0;  // the row's target right after opening
    double initial_risk = 0;
    double atr = 0;
    double slippage_bps = 0;
    double commission_ps = 0;
    double scale_out_frac = 0.33;
    bool tp1_ratchet = false;
    bool allow_day_to_swing = false;  // not persisted
    std::int32_t qty0 = 100;
    std::int64_t open_ms = 0;

    // The ghost's own position row ("lot" in its JSON form).
    SymbolState row;

    // Results.
    double r_gross = 0;
    double r_net = 0;
    double pct = 0;
    double best_px = 0;   // most favourable price seen; 0 until marked
    double worst_px = 0;  // most adverse price seen; 0 until marked
    double last_mark = 0;
    std::int64_t last_mark_ms = 0;
    bool last_permission = true;
    std::vector<std::string> trims;  // partial exits and promotion notes
    bool closed = false;
    bool censored = false;
    std::string exit_reason;
    double exit_px = 0;
    std::int64_t close_ms = 0;
    double mfe_r = 0;
    double mae_r = 0;
    double mfe_pct = 0;
    double mae_pct = 0;
    std::string verdict;  // empty while open

    std::int32_t missing_sweeps = 0;  // sweeps in a row without a price; not persisted

    // The ghost of a blocked entry, with the stop, target and risk the desk's
    // own seeding rules give it. Without settings or a positive entry price
    // it carries no risk; the caller keeps a ghost only when initial_risk is
    // above 0.
    static BlockedGhost from_blocked_entry(const BlockedGhostSeed& seed);

    // Widens the best and worst prices seen. Prices that are not positive and
    // finite are ignored.
    void mark(double price);

    // Sells n shares (at most those held) at the price; the last share closes
    // the ghost with the reason. Nothing for a closed ghost, no shares, n < 1
    // or an unusable price.
    void trim(std::int32_t n, double price, const std::string& reason, std::int64_t now_ms);

    // Closes and grades the ghost. Shares still held are sold at the price
    // (a trim) or, when censored, booked there without a trim. A closed
    // ghost never changes again.
    void close(double price, const std::string& reason, std::int64_t now_ms, bool censored);

    // The resting stop, then the resting first target, at a swept price.
    // Returns whether the ghost is closed.
    bool check_resting_fills(double price, std::int64_t now_ms);

    // One decision cycle of the exit book, replayed on the ghost's row
    // through the desk's own exit rules: promotion to an overnight swing,
    // decide_exit, manage_exit, the runner trail, the day and swing vetoes
    // and stop moves, the anchor ratchet, the strategy exit, the time
    // scratch and the low-volume ratchet, then the sale (only while exits
    // are allowed). Returns whether the ghost is closed. No step without
    // settings or with a price or ATR that is not a finite number (a price
    // must also be above 0). `rules` lets a test script the two exit
    // decisions; `slots` serves the staged exits' source-bar snapshot (a
    // private one is used when none is given).
    bool step(const GhostStepInput& input);
    bool step(const GhostStepInput& input, const GhostExitRules& rules, GhostSlotCache* slots);

    // A day entry carried overnight: the row becomes a swing row, the
    // same-side swing book drives it from now on, and a trims note says so.
    void promote_to_swing();

    // The JSON form with every persisted field, "lot" included, and
    // "block_label" looked up from the block code. Dump it with compact_json,
    // which writes a non-finite number as 0.
    nlohmann::json to_json() const;

    // Reads the JSON form over a default ghost; "block_label" is not read.
    // A missing or null key keeps its default, and so does a non-finite
    // number; "exit_book" missing or empty takes the book. Integer and real
    // numbers convert into each other (cut toward zero and saturated), a
    // boolean reads as the number 0 or 1. "blocs", "verdicts" and "lot" are
    // read only when they are objects, "also_blocked" and "trims" only when
    // they are arrays, and then only their text elements. Refused when the
    // value is not an object or a key has another kind: a boolean key that is
    // not a boolean, a text key that is not a text, a number key that is
    // neither a number nor a boolean.
    static Result<BlockedGhost> from_json(const nlohmann::json& value);

private:
    void book_shares(std::int32_t n, double price);
};

// The ghosts of a JSON array read one by one: an element that cannot be read
// is skipped and counted, and the rest are still read. Anything but an array
// gives no ghosts.
struct BlockedGhostList {
    std::vector<BlockedGhost> ghosts;
    std::size_t skipped = 0;
};
BlockedGhostList read_blocked_ghosts(const nlohmann::json& array);

}  // namespace kestrune
