/*
 * Builds the long and short Monitor lists and their trade cards as plain records for drawing. Both
 * builders walk the same rows in order and keep one side, so calling each once per side covers
 * every row without overlap. The row's verdict decides the wording: the list shows its action once
 * scored, and the cards print its longer lines.
 */
#include "ui/monitor_list_view.h"

#include <cstdio>

#include "signals/entry_action.h"

namespace kestrune::ui {
namespace {

std::string list_price_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string list_thinking(std::string_view dots) {
    std::string text = "Thinking";
    text += dots;
    return text;
}

}  // namespace

// Both parts are needed: an action without a status line still counts as unscored, and the list
// shows "Thinking" for it.
bool row_scored(const SymbolState& row) {
    return !row_action_text(row).empty() && !row.verdict.status_line.empty();
}

std::string row_action_text(const SymbolState& row) { return std::string(entry_action_text(row.verdict.action)); }

MonitorListView monitor_list_view(const std::vector<SymbolState>& rows, bool short_side, bool locked,
                                  const std::string& selected, std::string_view dots) {
    MonitorListView view;
    view.locked = locked;
    view.table_height = locked ? 108.0F : 150.0F;
    if (short_side) {
        view.title = "SHORT MONITOR";
        view.title_colour = locked ? palette::kNeutral : palette::kShort;
        view.tooltip = locked ? "Margin account required. Shorts borrow shares."
                              : "Names the short books can sell short.";
        view.empty_hint = "No short leads. Scout Shorts, or Add with Short selected.";
    } else {
        view.title = "LONG MONITOR";
        view.title_colour = kLongTitleColour;
        view.tooltip = "Names the long books can buy.";
        view.empty_hint = "No long leads. Scout Longs, or Add with Long selected.";
    }
    for (const SymbolState& row : rows) {
        if (row.is_short() != short_side) continue;
        MonitorListLine line;
        line.symbol = row.symbol;
        line.selected = row.symbol == selected;
        // A price of 0 or less means none is known yet and shows as a muted "--".
        line.last = row.last_price > 0 ? plain_cell(list_price_text(row.last_price)) : muted_cell("--");
        if (row_scored(row)) {
            // Reads as the action, a space, then the verdict's window; the space stays even when
            // the window is empty.
            std::string status = row_action_text(row);
            status += ' ';
            status += row.verdict.window;
            line.status = plain_cell(std::move(status));
        } else {
            line.status = muted_cell(list_thinking(dots));
        }
        view.lines.push_back(std::move(line));
    }
    return view;
}

MonitorSelection select_list_line(MonitorSelection current, const std::string& symbol, bool short_side, bool locked) {
    current.selected = symbol;
    // In a locked list a click still selects the symbol but leaves the side for adding as it was.
    if (!locked) current.add_side = short_side ? 1 : 0;
    return current;
}

std::vector<TradeCardView> trade_card_views(const std::vector<SymbolState>& rows, bool short_side) {
    std::vector<TradeCardView> cards;
    for (const SymbolState& row : rows) {
        if (row.is_short() != short_side) continue;
        const CommitteeVerdict& verdict = row.verdict;
        // Context or invalidation text alone does not earn a card; it needs a status or entry
        // line. Each card therefore has at least one line.
        if (verdict.status_line.empty() && verdict.entry_line.empty()) continue;
        TradeCardView card;
        if (short_side) {
            std::string heading = row.symbol;
            heading += "  SHORT";
            card.heading = coloured_cell(std::move(heading), palette::kShort);
        } else {
            card.heading = plain_cell(row.symbol);
        }
        // Empty parts are skipped, label included, so a card holds one to four lines in this fixed
        // order.
        const auto add = [&card](const char* label, const std::string& text) {
            if (text.empty()) return;
            std::string line = label;
            line += text;
            card.lines.push_back(std::move(line));
        };
        add("Thesis: ", verdict.status_line);
        add("Setup: ", verdict.entry_line);
        add("Logic: ", verdict.context_line);
        add("Risk: ", verdict.invalidation_line);
        cards.push_back(std::move(card));
    }
    return cards;
}

}  // namespace kestrune::ui
