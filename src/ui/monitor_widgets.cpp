/*
 * Draws the Monitor's larger pieces: the list panels, the tapes, the ticker's suggestion popup,
 * the trade cards and the manual order confirmation. The lists, tapes and cards turn rows into
 * plain view records first and then draw those. A manual order takes two steps through
 * PendingManualOrder: submit_manual_order checks the request and stores the outcome there, and
 * manual_confirm_modal shows it and queues it when Send is pressed. The popup likewise keeps its
 * open flag, anchor and last list in TickerPopup between frames.
 */
#include "ui/monitor_widgets.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/text/text_format.h"
#include "scout/ticker_universe.h"
#include "ui/drawing_helpers.h"
#include "ui/monitor_list_view.h"
#include "ui/tape_view.h"

namespace kestrune::ui {
namespace {

// The lists stretch their columns to fit the panel, while the tapes below use fixed widths and
// scroll sideways instead.
constexpr ImGuiTableFlags kListTableFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders |
                                            ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
constexpr ImGuiTableFlags kTapeTableFlags =
    ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX;
constexpr float kTapeHeight = 168.0F;
// Limits the local matches only; the list that the suggest callback returns is drawn in full.
constexpr int kSuggestionLimit = 12;
constexpr float kConfirmWrap = 460.0F;
constexpr float kConfirmButtonWidth = 140.0F;
// The title is also the popup's ID, so the open test, OpenPopup and BeginPopupModal must all use
// this same string.
constexpr const char* kConfirmTitle = "Confirm manual order";

// Muted wins over a colour, and a cell with neither is drawn in the default text colour.
void cell_text(const MonitorCell& cell) {
    if (cell.muted) {
        ImGui::TextDisabled("%s", cell.text.c_str());
    } else if (cell.colour) {
        ImGui::TextColored(to_imgui(*cell.colour), "%s", cell.text.c_str());
    } else {
        ImGui::TextUnformatted(cell.text.c_str());
    }
}

// Builds a label whose ID is unique per panel and symbol. The base must contain ##, which hides
// the rest: "X##rm", "long_watch" and "AAPL" give "X##rmlong_watchAAPL", drawn as "X".
std::string widget_id(const char* base, const char* child_id, const std::string& symbol) {
    std::string id = base;
    id += child_id;
    id += symbol;
    return id;
}

// One line of a Monitor list; true when its "X" was pressed.
bool draw_list_line(const MonitorListLine& line, const char* child_id, bool short_side, bool locked,
                    MonitorTabState& state, LogoCache* logos) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::PushID(line.symbol.c_str());
    draw_logo(logos, line.symbol);
    if (ImGui::Selectable(line.symbol.c_str(), line.selected)) {
        const MonitorSelection chosen =
            select_list_line({state.selected, state.add_side}, line.symbol, short_side, locked);
        state.selected = chosen.selected;
        state.add_side = chosen.add_side;
    }
    // The symbol's ID scope ends before the X button, whose own label already carries the panel
    // and the symbol.
    ImGui::PopID();
    ImGui::TableSetColumnIndex(1);
    cell_text(line.last);
    ImGui::TableSetColumnIndex(2);
    cell_text(line.status);
    ImGui::TableSetColumnIndex(3);
    return ImGui::SmallButton(widget_id("X##rm", child_id, line.symbol).c_str());
}

}  // namespace

void monitor_list_panel(const char* child_id, const std::vector<SymbolState>& rows, bool short_side, bool locked,
                        ImVec2 size, MonitorTabState& state, Engine& engine, std::string_view dots,
                        LogoCache* logos) {
    const MonitorListView view = monitor_list_view(rows, short_side, locked, state.selected, dots);
    ImGui::BeginChild(child_id, size, true);
    ImGui::TextColored(to_imgui(view.title_colour), "%s", view.title.c_str());
    help_tooltip(view.tooltip.c_str());
    ImGui::Separator();
    const std::string table_id = std::string("watch_edit##") + child_id;
    if (ImGui::BeginTable(table_id.c_str(), 4, kListTableFlags, ImVec2(0, view.table_height))) {
        ImGui::TableSetupColumn("Ticker", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Last", ImGuiTableColumnFlags_WidthFixed, 62.0F);
        ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 64.0F);
        ImGui::TableHeadersRow();
        // The pressed line is only noted here, and the Engine is called after EndTable, once the
        // table is complete. The symbol is copied.
        std::string remove;
        // Only the lines in sight are drawn.
        ImGuiListClipper clipper;
        // The clipper works out the scroll range from one line's height, so the lines must all be
        // equally tall; a cell that wraps would upset it.
        clipper.Begin(static_cast<int>(view.lines.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const MonitorListLine& line = view.lines[static_cast<std::size_t>(i)];
                if (draw_list_line(line, child_id, short_side, locked, state, logos)) remove = line.symbol;
            }
        }
        ImGui::EndTable();
        if (!remove.empty()) {
            engine.remove_from_monitor(remove);
            // Only the removed symbol loses the selection; a different selected symbol stays
            // selected.
            if (state.selected == remove) state.selected.clear();
        }
    }
    if (!locked && view.lines.empty()) ImGui::TextDisabled("%s", view.empty_hint.c_str());
    ImGui::EndChild();
}

void tape_table(const char* table_id, const std::vector<SymbolState>& rows, bool short_side, std::string_view dots,
                double clock_seconds, TapeWidthMemory& widths, LogoCache* logos) {
    // Pointers into the caller's rows, which saves copying them. They hold for this call only, as
    // long as rows is not changed.
    std::vector<const SymbolState*> side_rows;
    for (const SymbolState& row : rows) {
        if (row.is_short() == short_side) side_rows.push_back(&row);
    }
    // Every column as wide as the widest of its header and its cells: a
    // narrow window scrolls the tape sideways, the symbols and the header
    // staying put, rather than cut a verdict short.
    constexpr auto kColumns = static_cast<int>(kTapeColumns);
    const CellMeasure measure = table_measure(ImGui::CalcTextSize(" ").x);
    // The widths are worked out from all the rows of this side, not just the visible ones, and
    // before the table begins, because each column needs its width at setup.
    const TapeWidths column_widths =
        share_tape_room(widths.content(side_rows, short_side, measure, ImGui::GetFontSize(), clock_seconds),
                        table_column_room(kColumns));
    if (ImGui::BeginTable(table_id, kColumns, kTapeTableFlags, ImVec2(0, kTapeHeight))) {
        for (std::size_t column = 0; column < kTapeColumns; ++column) {
            ImGui::TableSetupColumn(kTapeColumnSpecs[column].name, ImGuiTableColumnFlags_WidthFixed,
                                    column_widths[column]);
        }
        ImGui::TableSetupScrollFreeze(1, 1);
        // The header row is written out by hand instead of with TableHeadersRow so that each
        // header can carry its own tooltip.
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
        for (std::size_t i = 0; i < kTapeColumns; ++i) {
            ImGui::TableSetColumnIndex(static_cast<int>(i));
            ImGui::TableHeader(kTapeColumnSpecs[i].name);
            help_tooltip(kTapeColumnSpecs[i].tooltip);
        }
        // Only the rows in sight are drawn.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(side_rows.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const TapeRowView view = tape_row_view(*side_rows[static_cast<std::size_t>(i)], short_side, dots);
                // The columns are already set up by now, so what is held from this row can affect
                // the widths from the next frame on, not this one. Only rows in sight get here.
                widths.hold(view, measure);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                draw_logo(logos, view.symbol);
                if (view.short_mark) {
                    ImGui::TextUnformatted(view.symbol.c_str());
                    ImGui::SameLine(0, ImGui::CalcTextSize(" ").x);
                    ImGui::TextColored(to_imgui(palette::kShort), "S");
                } else {
                    ImGui::TextUnformatted(view.symbol.c_str());
                }
                for (std::size_t c = 0; c < view.cells.size(); ++c) {
                    // Column 0 is the symbol, so cells[0] goes to column 1 and so on. The view may
                    // hold at most kTapeColumns - 1 cells.
                    ImGui::TableSetColumnIndex(static_cast<int>(c + 1));
                    cell_text(view.cells[c]);
                }
            }
        }
        ImGui::EndTable();
    }
    if (side_rows.empty()) ImGui::TextDisabled("%s", tape_empty_text(short_side));
}

// Runs the popup for one frame and returns true when a suggestion was clicked in it. The buffer
// must be a terminated string, and capacity counts the terminator. The popup opens while the box
// is in use with text in it, and is closed again at the end.
bool ticker_input(char* buffer, std::size_t capacity, const TickerBox& box, float clear_to_y, TickerPopup& popup,
                  const SuggestionList& suggest) {
    const std::string query = ticker_box_query(buffer);
    // The list opens on what is typed: an empty box (as Enter leaves it)
    // lists nothing.
    if (query.empty()) popup.open = false;
    // The anchor is kept in the popup because the list can outlive the box's use, while the
    // pointer is over it.
    if (box.in_use && !query.empty()) {
        popup.open = true;
        popup.anchor_min = box.min;
        popup.anchor_max = box.max;
    }
    // A closed popup returns before suggest is called, so no list is built and no lookup is
    // started from here.
    if (!popup.open) {
        popup.shown.clear();
        return false;
    }

    popup.shown = suggest(query, find_local_symbols(query, kSuggestionLimit));
    const std::vector<SymbolSuggestion>& list = popup.shown;

    bool clicked = false;
    bool hovered = false;
    if (!list.empty()) {
        // The list is 80 wider than the box and at least 160: a box of 110 gives 190, one of 60
        // gives 160.
        const float width = std::max(popup.anchor_max.x - popup.anchor_min.x + 80.0F, 160.0F);
        ImGui::SetNextWindowPos(ImVec2(popup.anchor_min.x, std::max(popup.anchor_max.y, clear_to_y) + 2.0F));
        ImGui::SetNextWindowSize(ImVec2(width, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
        // NoFocusOnAppearing and NoNav leave the keyboard with the ticker box, so typing goes on
        // while the list appears.
        constexpr ImGuiWindowFlags kPopupFlags =
            ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
            ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
            ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
        if (ImGui::Begin("##ticker_suggest", nullptr, kPopupFlags)) {
            ImGui::TextDisabled("Suggestions");
            for (const SymbolSuggestion& suggestion : list) {
                std::string label = suggestion.symbol;
                if (!suggestion.description.empty()) {
                    label += "  ";
                    label += suggestion.description;
                }
                if (ImGui::Selectable(label.c_str()) && capacity > 0) {
                    // Leaves room for the terminator: a buffer of 32 takes at most 31 characters.
                    // The capacity test above is needed because capacity - 1 on 0 would wrap to a
                    // huge number.
                    const std::size_t n = std::min({suggestion.symbol.size(), kTickerQueryMaxChars, capacity - 1});
                    std::memcpy(buffer, suggestion.symbol.data(), n);
                    buffer[n] = '\0';
                    clicked = true;
                }
            }
            // Pressing a suggestion takes the focus from the box before the click completes on
            // release, so hovering has to keep the list open in between. During the press the
            // suggestion is the active item, and without the first flag the window would not count
            // as hovered.
            hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem |
                                             ImGuiHoveredFlags_ChildWindows);
        }
        // End and PopStyleVar run even when Begin returned false, as ImGui requires each to be
        // paired.
        ImGui::End();
        ImGui::PopStyleVar();
    }
    if (clicked || !(hovered || box.in_use)) popup.open = false;
    return clicked;
}

void submit_manual_order(Engine& engine, MonitorTabState& state, ManualOrderKind kind, std::int32_t qty, double price) {
    const ManualOrderRequest request = manual_request(state.selected, kind, qty, price, state.ticket.book_choice);
    take_manual_check(state.pending, request, engine.manual_orders().validate(request));
}

void trade_card(const std::vector<SymbolState>& rows, bool short_side) {
    for (const TradeCardView& card : trade_card_views(rows, short_side)) {
        cell_text(card.heading);
        for (const std::string& line : card.lines) ImGui::TextWrapped("%s", line.c_str());
        ImGui::Separator();
    }
}

void manual_confirm_modal(Engine& engine, PendingManualOrder& pending) {
    // pending.open is a request to open the dialog. The IsPopupOpen test keeps a dialog that is
    // already up from being opened again.
    if (pending.open && !ImGui::IsPopupOpen(kConfirmTitle)) ImGui::OpenPopup(kConfirmTitle);
    if (!ImGui::BeginPopupModal(kConfirmTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // Cleared once the dialog is really drawing. Left set, it would reopen the dialog in the frame
    // after Send or Back closed it.
    pending.open = false;
    // The account mode and the broker are read anew in each frame, so the dialog shows the current
    // ones, not those at the time of the button press.
    const ManualConfirmView view = manual_confirm_view(pending, engine.live_trading(), engine.settings().connection().broker);
    // The window sizes itself to its content, so the text needs a fixed wrap position to keep long
    // lines from widening it.
    ImGui::PushTextWrapPos(kConfirmWrap);
    ImGui::TextUnformatted(view.title.c_str());
    ImGui::Separator();
    for (const std::string& line : view.details) ImGui::TextUnformatted(line.c_str());
    ImGui::TextColored(to_imgui(view.live ? palette::kLiveAccount : palette::kPaperAccount), "%s",
                       view.account.c_str());
    if (view.day_order_line) ImGui::TextDisabled("Day order. Logged as manual.");
    if (!view.note.empty()) {
        ImGui::Spacing();
        ImGui::TextColored(to_imgui(palette::kNote), "%s", view.note.c_str());
    }
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button("Send##manual_ok", ImVec2(kConfirmButtonWidth, 0))) {
        std::int64_t id = 0;
        // Queues the order and returns an error text, with the order's id coming back through the
        // second argument. The dialog closes either way; manual_send_line makes the line that the
        // manual box then shows.
        const std::string error = engine.manual_orders().enqueue(pending.request, id);
        pending.error_line = manual_send_line(error, id);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // Closes without touching pending.request or the error line, and nothing is queued.
    if (ImGui::Button("Back##manual_back", ImVec2(kConfirmButtonWidth, 0))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace kestrune::ui
