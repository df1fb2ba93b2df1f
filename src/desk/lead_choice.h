#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "foundation/settings/book_profiles.h"
#include "signals/signal_records.h"

namespace kestrune {

// A book fires when it was evaluated and its verdict is BUY or SAFE with a
// size.
bool is_full_or_split_signal(const BookEvaluation& evaluation);
// The verdict's score over the book's min_score.
double book_score_margin(const BookEvaluation& evaluation);

// How the four evaluations of a pass stand, in book order.
struct LeadInput {
    std::array<bool, kBookCount> evaluated{};
    std::array<bool, kBookCount> fires{};
    std::array<double, kBookCount> margin{};
    bool holding = false;     // holding and qty above 0
    bool day_position = false;
    bool short_position = false;
    bool tape_short = false;  // tape_side "short"
    bool tradable_now = false;
};

struct LeadChoice {
    std::optional<BookKind> lead;  // none: no book had a tape
    std::optional<BookKind> peer;  // a second firing book of the lead's side
};

LeadInput lead_input(const std::array<BookEvaluation, kBookCount>& evaluations);
LeadChoice choose_lead(const LeadInput& in);

// The second book the decision journal compares the lead with: the
// combined desk's peer; else, for a swing lead, day_long then day_short,
// for a day lead, swing_long then swing_short, whichever was evaluated.
std::optional<BookKind> journal_peer(BookKind lead, std::optional<BookKind> combined_peer,
                                     const std::array<bool, kBookCount>& evaluated);

// The lead verdict with a firing peer's (the combined desk): the larger
// size (capped at 1), the larger score, the peer's S when it is stronger.
CommitteeVerdict combined_verdict(const CommitteeVerdict& lead, const CommitteeVerdict& peer);

// "<book>  <score>  <action>  <state>" and "  |  <gate>" when there is one.
std::string book_status_line(const BookEvaluation& evaluation);

// The reasons of a refreshed row, in the order the desk shows them.
struct RowReasonsInput {
    BookKind lead = BookKind::swing_long;
    const std::array<BookEvaluation, kBookCount>* evaluations = nullptr;
    const CommitteeVerdict* lead_verdict = nullptr;
    bool market_open = false;
    std::string trigger_label;
};
std::vector<std::string> row_reasons(const RowReasonsInput& in);

}  // namespace kestrune
