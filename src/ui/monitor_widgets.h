#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "desk/engine.h"
#include "desk_core/symbol_state.h"
#include "orders/manual_order_records.h"
#include "ui/logo_cache.h"
#include "ui/monitor_tab_state.h"

// The Monitor tab's widgets, drawn every frame on the UI thread from the
// frame's copy of the Monitor rows; they act only through the Engine's own
// operations and lock nothing of it themselves.
namespace kestrune::ui {

// One Monitor list in a bordered child of the given size; a click selects a
// row (and, unless locked, takes its side for "Add"); "X" removes it.
void monitor_list_panel(const char* child_id, const std::vector<SymbolState>& rows, bool short_side, bool locked,
                        ImVec2 size, MonitorTabState& state, Engine& engine, std::string_view dots,
                        LogoCache* logos);

// The 17-column tape of one side; its column widths are held in `widths`
// from frame to frame (TapeWidthMemory, on the frame's clock).
void tape_table(const char* table_id, const std::vector<SymbolState>& rows, bool short_side, std::string_view dots,
                double clock_seconds, TapeWidthMemory& widths, LogoCache* logos);

// What the popup lists for a query given its local matches: the background
// search's answers for that query ahead of them.
using SuggestionList =
    std::function<std::vector<SymbolSuggestion>(const std::string& query, const std::vector<SymbolSuggestion>& local)>;

// The ticker box's text input as the frame drew it.
struct TickerBox {
    bool in_use = false;  // active, or activated in this frame
    ImVec2 min{0, 0};
    ImVec2 max{0, 0};
};

// The ticker box's suggestions: true in the frame a suggestion was clicked
// (the buffer then holds it). The popup opens while the box is in use and
// holds text; `suggest` is asked only while it is open. The list opens
// under the box and under `clear_to_y` too, the foot of what is drawn
// right below the box (the desk's note on the last Add), so a refusal stays
// readable while the list is open.
bool ticker_input(char* buffer, std::size_t capacity, const TickerBox& box, float clear_to_y, TickerPopup& popup,
                  const SuggestionList& suggest);

// A button of the manual-order box: the desk's check of the request for the
// selected symbol, then the confirmation (or the refusal in the error line).
void submit_manual_order(Engine& engine, MonitorTabState& state, ManualOrderKind kind, std::int32_t qty, double price);

// The trade cards of one side.
void trade_card(const std::vector<SymbolState>& rows, bool short_side);

// "Confirm manual order": opened by a passed submit, sends on "Send".
void manual_confirm_modal(Engine& engine, PendingManualOrder& pending);

}  // namespace kestrune::ui
