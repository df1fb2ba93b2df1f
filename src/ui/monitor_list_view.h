#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desk_core/symbol_state.h"
#include "ui/monitor_cells.h"

// The Monitor lists and the trade cards as plain records, built from the
// frame's copies of the Monitor rows. UI thread.
namespace kestrune::ui {

// The Long Monitor's title colour, and the Short Monitor's while shorts are
// available (grey when not).
inline constexpr Rgba kLongTitleColour{0.45F, 0.82F, 0.55F, 1};

// A row is scored once the committee (or a Scout lead) wrote its action and
// thesis.
bool row_scored(const SymbolState& row);
// "BUY", "SAFE", "WAIT" or "PASS".
std::string row_action_text(const SymbolState& row);

// One line of a Monitor list.
struct MonitorListLine {
    std::string symbol;
    bool selected = false;
    MonitorCell last;
    MonitorCell status;
    friend bool operator==(const MonitorListLine&, const MonitorListLine&) = default;
};

// One Monitor list: its title, tooltip, table height and lines.
struct MonitorListView {
    std::string title;
    Rgba title_colour;
    std::string tooltip;
    float table_height = 150;
    bool locked = false;
    std::vector<MonitorListLine> lines;
    std::string empty_hint;  // shown when the list is not locked and has no line
};

// The rows of one side (`SymbolState::is_short` equal to `short_side`) in
// vector order. `dots` is the frame's thinking_dots.
MonitorListView monitor_list_view(const std::vector<SymbolState>& rows, bool short_side, bool locked,
                                  const std::string& selected, std::string_view dots);

// What a click on a list line changes: the selection, and the add side
// unless the list is locked.
struct MonitorSelection {
    std::string selected;
    int add_side = 0;  // 0 long, 1 short
    friend bool operator==(const MonitorSelection&, const MonitorSelection&) = default;
};
MonitorSelection select_list_line(MonitorSelection current, const std::string& symbol, bool short_side, bool locked);

// One trade card: a heading and its non-empty lines.
struct TradeCardView {
    MonitorCell heading;
    std::vector<std::string> lines;  // "Thesis: ...", "Setup: ...", "Logic: ...", "Risk: ..."
    friend bool operator==(const TradeCardView&, const TradeCardView&) = default;
};
// The cards of one side: every row whose thesis or setup is non-empty.
std::vector<TradeCardView> trade_card_views(const std::vector<SymbolState>& rows, bool short_side);

}  // namespace kestrune::ui
