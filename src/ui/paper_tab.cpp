/*
 * Draws the Paper tab afresh each frame from the engine: route and armed labels, balances, the
 * restart confirmation, the ledger and the fills. Nothing is cached here, so what is on screen
 * follows the desk's current answers. The one action is the restart: a button opens a modal, and
 * only the modal's own button calls the engine, with a failure passed on through the shell's
 * status line. The fills go through paper_fill_rows, which sets their order and decides which of
 * them carry a P&L.
 */
#include "ui/paper_tab.h"

#include <string>
#include <vector>

#include <imgui.h>

#include "ui/drawing_helpers.h"
#include "ui/paper_view.h"

namespace kestrune::ui {
namespace {

// Red marks both "Live on" and "Not armed", so a change here recolours the two labels together.
constexpr Rgba kLiveOnColour{1.0F, 0.28F, 0.28F, 1};
constexpr Rgba kArmedColour{0.35F, 0.85F, 0.45F, 1};
constexpr float kFillHelpWrap = 380.0F;
constexpr float kRestartPopupWrap = 460.0F;

// Asks about the item drawn last, so call it directly after the cell it explains; any widget drawn
// between would take over the hover. Empty text shows no tooltip rather than an empty box.
void wrapped_tooltip(const std::string& text) {
    if (text.empty() || !ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(kFillHelpWrap);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void draw_labels(Engine& engine) {
    if (engine.live_trading()) {
        ImGui::TextColored(to_imgui(kLiveOnColour), "Live on");
        help_tooltip("This tab is the local sim. Tradier balances are on Connection.");
    } else {
        ImGui::TextColored(to_imgui(palette::kAmber), "Paper");
        help_tooltip("Fills are simulated on this PC and written to the paper blotter next to the exe.");
    }
    ImGui::SameLine();
    if (engine.is_armed()) {
        ImGui::TextColored(to_imgui(kArmedColour), "Armed");
        help_tooltip("Start trading is on. Paper buys and sells write to the blotter.");
    } else {
        ImGui::TextColored(to_imgui(kLiveOnColour), "Not armed");
        help_tooltip("Start trading is off. No paper buys or sells until it is on.");
    }
    // Text from the desk goes through "%s", so a percent sign in it is printed and not read as a
    // format.
    ImGui::TextWrapped("%s", engine.gate_health_text().c_str());
    // The file name is appended without a separator, so the path reads right only when folder()
    // ends with one.
    std::string blotter = engine.folder();
    blotter += "paper_blotter.jsonl";
    ImGui::TextDisabled("%s", blotter.c_str());
}

void draw_account(Engine& engine) {
    const AccountBalances paper = engine.paper_account();
    ImGui::Text("Paper equity $%.2f   Cash $%.2f", paper.equity, paper.cash);
    ImGui::SameLine();
    // The click only opens the modal, which is begun later in the same frame; no funds change
    // here.
    if (ImGui::Button("Restart")) ImGui::OpenPopup(kRestartPaperTitle);
    help_tooltip("Resets paper funds to the starting amount and clears simulated positions, fills, the ledger, and "
                 "the paper equity curve. Settings, books, and Tradier stay.");
}

// ImGui finds a popup by its title within the current ID stack. draw_account opens it and this
// function begins it at the same level of the tab; a PushID or a child window around just one of
// them would keep the modal from appearing.
void draw_restart_popup(Engine& engine, ShellState& state) {
    // False while the modal is closed. EndPopup may only be called after a true return, hence the
    // early exit.
    if (!ImGui::BeginPopupModal(kRestartPaperTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The wrap position is measured from the window's left edge, so the cursor's offset is added
    // to give the text its full width. With auto-resize, this width also sets how wide the modal
    // grows.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kRestartPopupWrap);
    ImGui::TextUnformatted("Are you sure you want to restart the Paper trading tests to a clean fresh start? Funds "
                           "return to the starting amount. Simulated positions, fills, the ledger, and the paper "
                           "equity curve are cleared. Settings, books, and your Tradier token stay.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button("Restart paper", ImVec2(200, 0))) {
        const Status restarted = engine.restart_paper();
        // The restart stands in memory; a file that could not be rewritten
        // is said where the desk's messages show.
        if (!restarted.ok()) state.status_line = "Paper restart: " + restarted.message();
        // Closes after a failure too, since the message is shown outside the modal. A good restart
        // leaves the status line as it was.
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(140, 0))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_ledger(const std::vector<PaperLedgerRow>& rows) {
    ImGui::Separator();
    ImGui::TextUnformatted("By tape / side / strategy / FIRE vs SAFE");
    // Without ScrollY, a height of 0 lets the table grow with its rows, which pushes the fills
    // below further down.
    constexpr ImGuiTableFlags kFlags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingStretchProp;
    if (!ImGui::BeginTable("ledger", 6, kFlags, ImVec2(-1, 0))) return;
    for (const char* header : {"Tape", "Side", "Strategy", "Action", "Trades", "P&L"}) ImGui::TableSetupColumn(header);
    ImGui::TableHeadersRow();
    for (const PaperLedgerRow& row : rows) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.tape.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.side.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.strategy.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.action.c_str());
        ImGui::TableNextColumn();
        ImGui::Text("%d", row.trades);
        ImGui::TableNextColumn();
        // The sign is always printed: 12.5 shows as "+12.50" and -3 as "-3.00".
        ImGui::Text("%+.2f", row.pnl);
    }
    ImGui::EndTable();
}

void draw_fills(const std::vector<PaperFillRow>& rows) {
    ImGui::Separator();
    // With ScrollY, a height of 0 takes what is left of the window, so this table has to be drawn
    // last.
    constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders |
                                       ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
    if (!ImGui::BeginTable("fills", 7, kFlags, ImVec2(-1, 0))) return;
    // Keeps the header row in view while the fills scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Time", ImGuiTableColumnFlags_WidthStretch, 0.85F);
    ImGui::TableSetupColumn("Side", ImGuiTableColumnFlags_WidthStretch, 0.6F);
    ImGui::TableSetupColumn("Symbol", ImGuiTableColumnFlags_WidthStretch, 0.7F);
    ImGui::TableSetupColumn("Qty", ImGuiTableColumnFlags_WidthStretch, 0.45F);
    ImGui::TableSetupColumn("Price", ImGuiTableColumnFlags_WidthStretch, 0.65F);
    ImGui::TableSetupColumn("P&L", ImGuiTableColumnFlags_WidthStretch, 0.7F);
    // Widths are shares of the total weight: 2.2 of 6.15 gives Reason about 36% of the table.
    ImGui::TableSetupColumn("Reason", ImGuiTableColumnFlags_WidthStretch, 2.2F);
    ImGui::TableHeadersRow();
    for (const PaperFillRow& row : rows) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.time.c_str());
        // The order id has no column of its own; it shows on hovering the time.
        wrapped_tooltip(row.order_id);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.side.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.symbol.c_str());
        ImGui::TableNextColumn();
        ImGui::Text("%d", row.qty);
        ImGui::TableNextColumn();
        ImGui::Text("%.2f", row.price);
        ImGui::TableNextColumn();
        // Opening fills have no P&L, and the dash tells them apart from a close at exactly zero.
        if (row.pnl) {
            signed_value_text(*row.pnl);
        } else {
            ImGui::TextUnformatted("-");
        }
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.reason.c_str());
        // A long reason is cut at the column's edge, so the hover shows it whole.
        wrapped_tooltip(row.reason);
    }
    ImGui::EndTable();
}

}  // namespace

void draw_paper_tab(Engine& engine, ShellState& state) {
    draw_labels(engine);
    draw_account(engine);
    // Called whether or not "Restart" was clicked: an open modal has to be submitted again in
    // every frame to stay up.
    draw_restart_popup(engine, state);
    draw_ledger(engine.books().ledger_rows());
    draw_fills(paper_fill_rows(engine.newest_paper_fills(kMaxFillRows)));
}

}  // namespace kestrune::ui
