/*
 * Checks which of the four books leads the desk, which one stands beside it as peer, and how the
 * result is reported. choose_lead picks from what was evaluated, what fires, the margins and any
 * held position; journal_peer looks for a second book when there is no combined peer;
 * combined_verdict merges two verdicts; row_reasons writes the text lines.
 */
#include "desk/lead_choice.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Positions in the arrays of LeadInput and of the evaluations, so a margin of {5, 0, 5, 0} gives 5
// to swing_long and 5 to day_long. They must keep the order of those arrays.
constexpr std::size_t SL = 0, SS = 1, DL = 2, DS = 3;

struct LeadCase {
    std::string name;
    LeadInput in;
    std::optional<BookKind> lead;
    std::optional<BookKind> peer;
};

LeadInput evaluated(std::initializer_list<std::size_t> books) {
    LeadInput in;
    for (const std::size_t b : books) in.evaluated[b] = true;
    return in;
}

LeadInput firing(LeadInput in, std::initializer_list<std::size_t> books) {
    for (const std::size_t b : books) in.fires[b] = true;
    return in;
}

TEST(LeadChoice, CasesFromTheDesk) {
    std::vector<LeadCase> cases;
    {
        // The three cases edit one input in turn, so their order counts: a 5 to 5 tie leads with
        // the day book, 6 to 5 with the swing book, and with tradable_now off swing_long leads
        // without a peer.
        LeadInput in = firing(evaluated({SL, DL}), {SL, DL});
        in.tradable_now = true;
        in.margin = {5, 0, 5, 0};
        cases.push_back({"tie_goes_to_day", in, BookKind::day_long, BookKind::swing_long});
        in.margin = {6, 0, 5, 0};
        cases.push_back({"larger_margin_leads", in, BookKind::swing_long, BookKind::day_long});
        in.tradable_now = false;
        cases.push_back({"closed_swing_fires", in, BookKind::swing_long, std::nullopt});
    }
    {
        LeadInput in = evaluated({SL, DL});
        in.tradable_now = true;
        cases.push_back({"flat_open_day_evaluated", in, BookKind::day_long, std::nullopt});
        in.tradable_now = false;
        cases.push_back({"flat_closed_swing_evaluated", in, BookKind::swing_long, std::nullopt});
    }
    {
        // The short side settles a 3 to 3 tie the same way, but with tradable_now off day_short
        // leads, where the long side gave swing_long.
        LeadInput in = firing(evaluated({SS, DS}), {SS, DS});
        in.tape_short = true;
        in.tradable_now = true;
        in.margin = {0, 3, 0, 3};
        cases.push_back({"short_tie_goes_to_day", in, BookKind::day_short, BookKind::swing_short});
        in.tradable_now = false;
        cases.push_back({"short_closed_day_fires", in, BookKind::day_short, std::nullopt});
    }
    {
        LeadInput in = evaluated({SL});
        in.tape_short = true;
        cases.push_back({"short_tape_without_short_books", in, BookKind::swing_long, std::nullopt});
    }
    {
        // While holding, the side and kind of the position pick the book, though all four are
        // evaluated, and no peer is named.
        LeadInput in = evaluated({SL, SS, DL, DS});
        in.holding = true;
        in.short_position = true;
        in.day_position = true;
        cases.push_back({"held_short_day", in, BookKind::day_short, std::nullopt});
        in.day_position = false;
        cases.push_back({"held_short_swing", in, BookKind::swing_short, std::nullopt});
        in.short_position = false;
        cases.push_back({"held_long_swing", in, BookKind::swing_long, std::nullopt});
        in.day_position = true;
        cases.push_back({"held_long_day", in, BookKind::day_long, std::nullopt});
    }
    {
        // The held position's own book, day_long, was not evaluated, so the lead falls back to the
        // one that was.
        LeadInput in = evaluated({SS});
        in.holding = true;
        in.day_position = true;
        cases.push_back({"held_long_day_only_short_book", in, BookKind::swing_short, std::nullopt});
    }
    cases.push_back({"nothing_evaluated", LeadInput{}, std::nullopt, std::nullopt});

    for (const LeadCase& c : cases) {
        const LeadChoice choice = choose_lead(c.in);
        EXPECT_EQ(choice.lead, c.lead) << c.name;
        EXPECT_EQ(choice.peer, c.peer) << c.name;
    }
}

// The search goes to the day books for a swing lead and to the swing books for a day lead, long
// before short whatever the lead's side. A swing_short lead thus gets day_long.
TEST(LeadChoice, JournalPeerIsTheCombinedPeerElseTheOtherTapesFirstEvaluatedBook) {
    struct Case {
        const char* name;
        BookKind lead;
        std::optional<BookKind> combined;
        LeadInput in;
        std::optional<BookKind> peer;
    };
    const Case cases[] = {
        {"combined peer wins", BookKind::swing_long, BookKind::day_long, evaluated({SL, DL, DS}), BookKind::day_long},
        {"swing lead, day_long first", BookKind::swing_short, std::nullopt, evaluated({SS, DL, DS}), BookKind::day_long},
        {"swing lead, day_short next", BookKind::swing_long, std::nullopt, evaluated({SL, DS}), BookKind::day_short},
        {"day lead, swing_long first", BookKind::day_short, std::nullopt, evaluated({SL, SS, DS}), BookKind::swing_long},
        {"day lead, swing_short next", BookKind::day_long, std::nullopt, evaluated({SS, DL}), BookKind::swing_short},
        {"same tape only", BookKind::swing_long, std::nullopt, evaluated({SL, SS}), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(journal_peer(c.lead, c.combined, c.in.evaluated), c.peer) << c.name;
    }
}

// The larger size wins but is capped at 1, so 0.5 and 1.4 give 1.0. signed_s goes by magnitude and
// keeps its sign: -0.6 beats 0.4.
TEST(LeadChoice, CombinedDeskTakesTheStrongerFigures) {
    CommitteeVerdict lead;
    lead.size_mult = 0.5;
    lead.score = 70;
    lead.signed_s = 0.4;
    CommitteeVerdict peer;
    peer.size_mult = 1.4;
    peer.score = 80;
    peer.signed_s = -0.6;
    CommitteeVerdict out = combined_verdict(lead, peer);
    EXPECT_DOUBLE_EQ(out.size_mult, 1.0);
    EXPECT_DOUBLE_EQ(out.score, 80);
    EXPECT_DOUBLE_EQ(out.signed_s, -0.6);

    peer.size_mult = 0;
    EXPECT_DOUBLE_EQ(combined_verdict(lead, peer).size_mult, 0.5);
    lead.size_mult = -1;
    peer.size_mult = 0;
    EXPECT_DOUBLE_EQ(combined_verdict(lead, peer).size_mult, 0);
}

TEST(LeadChoice, RowReasonsStartWithTheActiveBook) {
    std::array<BookEvaluation, kBookCount> evaluations;
    evaluations[DL].book = BookKind::day_long;
    evaluations[DL].evaluated = true;
    evaluations[DL].verdict.score = 61.24;
    evaluations[DL].verdict.action = EntryAction::buy;
    evaluations[DL].verdict.window = "FIRE";
    evaluations[DL].verdict.gate = "fire";
    evaluations[DL].verdict.status_line = "Thesis";
    const std::vector<std::string> reasons =
        row_reasons({BookKind::day_long, &evaluations, &evaluations[DL].verdict, false, "5m day (1m desk, 60 bars)"});
    // The evaluated book gets one line, its score of 61.24 shown to one decimal, followed by the
    // verdict's status line, the market note and the tape text. The three books left unset add no
    // line.
    const std::vector<std::string> expected = {"Active book: day_long", "day_long  61.2  BUY  FIRE  |  fire", "Thesis",
                                               "Market closed - last session tape", "5m day (1m desk, 60 bars)"};
    EXPECT_EQ(reasons, expected);
}

}  // namespace
}  // namespace kestrune
