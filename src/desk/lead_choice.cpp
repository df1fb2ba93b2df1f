/*
 * Decides which of the four books speaks for a symbol and words the reasons shown with it.
 * lead_input reduces the evaluations to flags and margins, and choose_lead picks a lead from them
 * by position or tape side, with a peer when two books of one side fire together. combined_verdict
 * can then merge the two verdicts, journal_peer finds a book to compare with, and row_reasons
 * builds the text lines.
 */
#include "desk/lead_choice.h"

#include <algorithm>
#include <cmath>

#include "foundation/text/number_text.h"

namespace kestrune {
namespace {

// Positions in the LeadInput arrays. They must agree with the order of kAllBooks, since kind_at
// turns them back into books through it.
constexpr std::size_t kSwingLong = 0;
constexpr std::size_t kSwingShort = 1;
constexpr std::size_t kDayLong = 2;
constexpr std::size_t kDayShort = 3;

BookKind kind_at(std::size_t index) { return kAllBooks[index]; }

// The first evaluated book of the list.
std::optional<BookKind> first_evaluated(const LeadInput& in, std::initializer_list<std::size_t> order) {
    // The list is an order of preference: the first hit wins, whatever the margins say.
    for (const std::size_t index : order) {
        if (in.evaluated[index]) return kind_at(index);
    }
    return std::nullopt;
}

// While a position is held, the choice follows its side and kind; firing and margins play no part,
// and no peer is set.
LeadChoice held_lead(const LeadInput& in) {
    LeadChoice out;
    if (in.short_position) {
        out.lead = in.day_position ? first_evaluated(in, {kDayShort, kSwingShort}) : first_evaluated(in, {kSwingShort});
        // A long book leads a short position only when none of the short books tried above was
        // evaluated.
        if (!out.lead) out.lead = first_evaluated(in, {kSwingLong, kDayLong});
    } else if (in.day_position) {
        out.lead = first_evaluated(in, {kDayLong, kSwingLong, kSwingShort});
    } else {
        out.lead = first_evaluated(in, {kSwingLong, kDayLong, kSwingShort});
    }
    return out;
}

// Both books of one side fire: the larger margin leads, the day book on a
// tie.
LeadChoice pair_lead(const LeadInput& in, std::size_t swing, std::size_t day) {
    // With margins of 0.8 for swing and 0.5 for day, swing leads and day becomes the peer.
    const bool swing_leads = in.margin[swing] > in.margin[day];
    return LeadChoice{kind_at(swing_leads ? swing : day), kind_at(swing_leads ? day : swing)};
}

// A pair forms only while tradable_now is set. A firing day short otherwise leads alone, even when
// the swing short fires too; a lone firing swing short leads through the last line, where it is
// tried first.
LeadChoice flat_short_lead(const LeadInput& in) {
    if (in.tradable_now && in.fires[kSwingShort] && in.fires[kDayShort]) return pair_lead(in, kSwingShort, kDayShort);
    if (in.fires[kDayShort]) return LeadChoice{BookKind::day_short, std::nullopt};
    return LeadChoice{first_evaluated(in, {kSwingShort, kSwingLong, kDayLong}), std::nullopt};
}

// Unlike on the short side, a firing day book takes precedence here only while tradable_now is
// set; outside it, a firing swing long leads.
LeadChoice flat_long_lead(const LeadInput& in) {
    if (in.tradable_now && in.fires[kSwingLong] && in.fires[kDayLong]) return pair_lead(in, kSwingLong, kDayLong);
    if (in.tradable_now && in.fires[kDayLong]) return LeadChoice{BookKind::day_long, std::nullopt};
    if (in.fires[kSwingLong]) return LeadChoice{BookKind::swing_long, std::nullopt};
    // Reached with tradable_now set only when neither long book fires; the day book is then
    // preferred merely for having been evaluated.
    if (in.tradable_now && in.evaluated[kDayLong]) return LeadChoice{BookKind::day_long, std::nullopt};
    return LeadChoice{first_evaluated(in, {kSwingLong, kDayLong, kSwingShort}), std::nullopt};
}

double capped_size(double size) { return std::min(size, 1.0); }

}  // namespace

// Size matters as much as the action: a BUY with a size of 0 does not fire.
bool is_full_or_split_signal(const BookEvaluation& evaluation) {
    const EntryAction action = evaluation.verdict.action;
    return evaluation.evaluated && (action == EntryAction::buy || action == EntryAction::safe) &&
           evaluation.verdict.size_mult > 0;
}

// A score of 7 against a min_score of 5.5 gives 1.5; a score below the minimum gives a negative
// margin.
double book_score_margin(const BookEvaluation& evaluation) {
    return evaluation.verdict.score - evaluation.settings.min_score;
}

// Fills only the three arrays. The position, tape and tradable flags keep their false defaults, so
// the caller must set them before choose_lead.
LeadInput lead_input(const std::array<BookEvaluation, kBookCount>& evaluations) {
    LeadInput in;
    for (std::size_t i = 0; i < kBookCount; ++i) {
        in.evaluated[i] = evaluations[i].evaluated;
        in.fires[i] = is_full_or_split_signal(evaluations[i]);
        in.margin[i] = book_score_margin(evaluations[i]);
    }
    return in;
}

LeadChoice choose_lead(const LeadInput& in) {
    // A held position outranks the tape side, which counts only when flat.
    if (in.holding) return held_lead(in);
    return in.tape_short ? flat_short_lead(in) : flat_long_lead(in);
}

std::optional<BookKind> journal_peer(BookKind lead, std::optional<BookKind> combined_peer,
                                     const std::array<bool, kBookCount>& evaluated) {
    // A combined peer is returned as it is, without looking at evaluated.
    if (combined_peer) return combined_peer;
    const std::array<BookKind, 2> others = is_day_book(lead)
                                               ? std::array{BookKind::swing_long, BookKind::swing_short}
                                               : std::array{BookKind::day_long, BookKind::day_short};
    for (const BookKind book : others) {
        if (evaluated[book_index(book)]) return book;
    }
    return std::nullopt;
}

CommitteeVerdict combined_verdict(const CommitteeVerdict& lead, const CommitteeVerdict& peer) {
    // Starting from a copy keeps the lead's action, window and texts; only the size, score and S
    // can change.
    CommitteeVerdict out = lead;
    const bool lead_sized = lead.size_mult > 0;
    const bool peer_sized = peer.size_mult > 0;
    if (lead_sized && peer_sized) {
        // Sizes are not added: 0.5 and 0.7 give 0.7, and 0.6 and 1.4 give 1.
        out.size_mult = capped_size(std::max(lead.size_mult, peer.size_mult));
    } else if (lead_sized || peer_sized) {
        out.size_mult = capped_size(lead_sized ? lead.size_mult : peer.size_mult);
    } else {
        out.size_mult = capped_size(peer.size_mult);
    }
    out.score = std::max(lead.score, peer.score);
    // Compared by magnitude but copied with its sign: a lead of 0.3 and a peer of -0.6 give -0.6.
    // On a tie the lead's stays.
    if (std::abs(peer.signed_s) > std::abs(lead.signed_s)) out.signed_s = peer.signed_s;
    return out;
}

std::string book_status_line(const BookEvaluation& evaluation) {
    const CommitteeVerdict& v = evaluation.verdict;
    std::string line;
    // Room for the name, score, action and separators besides the texts.
    line.reserve(48 + v.window.size() + v.gate.size());
    line += book_kind_name(evaluation.book);
    line += "  ";
    line += format_fixed(v.score, 1);
    line += "  ";
    line += entry_action_text(v.action);
    line += "  ";
    line += v.window;
    if (!v.gate.empty()) {
        line += "  |  ";
        line += v.gate;
    }
    return line;
}

// Null evaluations or a null lead verdict just leave their lines out, so the active book line is
// always there.
std::vector<std::string> row_reasons(const RowReasonsInput& in) {
    std::vector<std::string> reasons;
    // The active book, a line per book, four verdict lines and two notes.
    reasons.reserve(2 + (in.evaluations ? in.evaluations->size() : 0) + 4 + 2);
    reasons.push_back("Active book: " + book_kind_name(in.lead));
    if (in.evaluations) {
        for (const BookEvaluation& evaluation : *in.evaluations) {
            if (evaluation.evaluated) reasons.push_back(book_status_line(evaluation));
        }
    }
    if (in.lead_verdict) {
        const CommitteeVerdict& v = *in.lead_verdict;
        // Pointers avoid copying the four texts; their order here is the order shown, and empty
        // ones are skipped.
        for (const std::string* line : {&v.status_line, &v.entry_line, &v.context_line, &v.invalidation_line}) {
            if (!line->empty()) reasons.push_back(*line);
        }
    }
    if (!in.market_open) reasons.emplace_back("Market closed - last session tape");
    if (!in.trigger_label.empty()) reasons.push_back(in.trigger_label);
    return reasons;
}

}  // namespace kestrune
