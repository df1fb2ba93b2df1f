/*
 * Turns the desk switches into a plan of books and side, scores one symbol under that plan, and
 * words the closing status. The scoring reads only the plan and the book records, so the margin
 * and side rules have to be settled when the plan is built.
 */
#include "scout/scout_books.h"

#include "scout/scout_daily_filter.h"

namespace kestrune {

ScoutBookPlan scout_book_plan(const ScoutDeskSwitches& desk) {
    ScoutBookPlan plan;
    // Any other text, or a desk without margin, leaves the plan on its default long side.
    if (desk.margin_account && (desk.scout_side == "short" || desk.scout_side == "both")) {
        plan.side = desk.scout_side;
    }
    plan.swing_long = desk.enable_swing_long;
    plan.swing_short = desk.margin_account && desk.enable_swing_short;
    plan.day_long = desk.enable_day_long;
    return plan;
}

std::vector<ScoutPick> score_scout_symbol(const ScoutDailyMetrics& metrics, const ScoutBookPlan& plan,
                                          const ScoutBookRecords& books) {
    // Any side but short allows longs, so "both" can give a symbol three picks, while "short" with
    // only the long books on gives none.
    const bool long_side = plan.side != "short";
    const bool short_side = plan.side == "short" || plan.side == "both";
    std::vector<ScoutPick> picks;
    if (plan.swing_long && long_side) {
        picks.push_back(daily_swing_filter(metrics, books.swing_long, false));
    }
    if (plan.swing_short && short_side) {
        picks.push_back(daily_swing_filter(metrics, books.swing_short, true));
    }
    if (plan.day_long && long_side) {
        picks.push_back(daily_swing_filter(metrics, books.day_long, false));
    }
    return picks;
}

std::string scout_done_text(std::size_t passed, std::string_view side, std::size_t universe_size) {
    std::string text = "Scout done: ";
    text += std::to_string(passed);
    if (side == "short") {
        text += " short candidates";
    } else if (side == "both") {
        text += " long/short candidates";
    } else {
        text += " candidates";
    }
    text += " from ";
    text += std::to_string(universe_size);
    text += " names";
    return text;
}

}  // namespace kestrune
