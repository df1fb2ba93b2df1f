/*
 * Draws the Monitor screen once per frame and turns clicks and typing into Engine calls.
 * draw_monitor_tab copies the rows once and hands that copy to the panels, while MonitorTabState
 * carries the selection, ticker text, ticket and column widths between frames. The panels meet in
 * state.selected: a click in a list or in the holdings sets it, and the manual box, drawn after
 * both, looks the symbol up in the same rows. Ticker text goes through ticker_input, which calls
 * back into ticker_suggestions for its list. The manual buttons stage a request through
 * submit_manual_order and send nothing themselves.
 */
#include "ui/monitor_tab.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/drawing_helpers.h"
#include "ui/manual_order_view.h"
#include "ui/monitor_list_view.h"
#include "ui/monitor_widgets.h"
#include "ui/text_rules.h"

namespace kestrune::ui {
namespace {

constexpr Rgba kMarketNoteColour{1.0F, 0.65F, 0.0F, 1};
constexpr float kListHeight = 222.0F;
constexpr float kHoldHeight = 300.0F;
constexpr float kManualHeight = 168.0F;
constexpr float kCardsHeight = 180.0F;
// The x offset at which line_label starts the controls, shared by the three order lines so that
// their fields line up under each other.
constexpr float kControlsX = 96.0F;

// Unformatted on purpose: the text is not read as a format string, so a percent sign in it is
// drawn as it stands.
void price_cell(const std::string& text) { ImGui::TextUnformatted(text.c_str()); }

// A lookup needs the desk connected and the selected broker's keys.
bool broker_can_search(const Engine& engine, const BrokerConnection& connection) {
    if (!engine.is_connected()) return false;
    // Both Alpaca names need the key and the secret together. Any other broker name falls through
    // to the Tradier token, so a new broker needs its own branch here.
    if (connection.broker == "alpaca" || connection.broker == "alpaca_pro") {
        return !connection.alpaca_key.empty() && !connection.alpaca_secret.empty();
    }
    return !connection.tradier_token.empty();
}

// Fills both brokers' credentials and hosts whichever broker is selected, so the job carries the
// choice and what either one needs. The credentials come from the same connection value that
// broker_can_search was asked about.
SuggestionJob suggestion_job(const BrokerConnection& connection, const MonitorTabState& state) {
    SuggestionJob job;
    job.broker = connection.broker;
    job.tradier_token = connection.tradier_token;
    job.tradier_production = connection.production;
    job.alpaca_key_id = connection.alpaca_key;
    job.alpaca_secret = connection.alpaca_secret;
    job.alpaca_paper = connection.alpaca_paper;
    job.tradier_endpoints = state.tradier_endpoints;
    job.alpaca_endpoints = state.alpaca_endpoints;
    return job;
}

// The popup's list: the worker's answers for the query ahead of the local
// matches, and a new lookup once the query has rested. The lookup itself
// runs on the search's worker, never here.
std::vector<SymbolSuggestion> ticker_suggestions(Engine& engine, MonitorTabState& state, const std::string& query,
                                                 const std::vector<SymbolSuggestion>& local, std::int64_t now_ns) {
    // The list is taken before start_if_due runs, so a lookup begun in this frame can only show in
    // the list of a later frame.
    std::vector<SymbolSuggestion> list = state.suggestions.update(query, local, now_ns);
    const BrokerConnection connection = engine.settings().connection();
    // The lambda refers to the local connection, so it may only be called while start_if_due is
    // running and must not be stored. The result is dropped because the list is the same whether
    // or not a lookup began.
    static_cast<void>(state.suggestions.start_if_due(query, broker_can_search(engine, connection), now_ns,
                                                     [&] { return suggestion_job(connection, state); }));
    return list;
}

// The ticker row, the desk's note on the last Add right under it, and the
// suggestions, drawn last so that they open below that note.
void draw_ticker_box(Engine& engine, MonitorTabState& state, bool shorts, float note_width, std::int64_t now_ns) {
    ImGui::SetNextItemWidth(110.0F);
    // A click into the box selects its text: what is typed then replaces the
    // symbol shown rather than running on from it.
    const bool entered = ImGui::InputText("##ticker", state.ticker.data(), state.ticker.size(),
                                          ImGuiInputTextFlags_CharsUppercase | ImGuiInputTextFlags_EnterReturnsTrue |
                                              ImGuiInputTextFlags_AutoSelectAll);
    // Enter leaves the box ready for the next ticker, so a list can be typed.
    if (entered) ImGui::SetKeyboardFocusHere(-1);
    // Read before the suggestions draw their own window: the box explains
    // itself only while the pointer rests on it and nothing is being typed.
    const bool explain = ImGui::IsItemHovered() && !ImGui::IsItemActive();
    // The ImGui item queries answer for the last widget submitted, so the box's state and
    // rectangle have to be saved here, before the side combo and the buttons take its place.
    const TickerBox box{ImGui::IsItemActive() || ImGui::IsItemActivated(), ImGui::GetItemRectMin(),
                        ImGui::GetItemRectMax()};
    ImGui::SameLine();
    ImGui::SetNextItemWidth(88.0F);
    // Without shorts the combo is greyed and offers one entry, "Long". Its index stays in range
    // because draw_monitor_tab has already set add_side to 0 in that case.
    if (!shorts) ImGui::BeginDisabled();
    const char* sides[] = {"Long", "Short"};
    ImGui::Combo("##addside", &state.add_side, sides, shorts ? 2 : 1);
    if (!shorts) ImGui::EndDisabled();
    ImGui::SameLine();
    const bool add = ImGui::Button("Add");
    help_tooltip("Pick Long or Short, then Add. Scout Apply uses the matching list.");
    if (add || entered) {
        // The text is emptied only when add_to_monitor returns true; otherwise it stays in the
        // box. One terminator in the first byte is enough, as the buffer is read as a C string.
        if (engine.add_to_monitor(state.ticker.data(), state.add_side == 1 ? "short" : "long")) state.ticker[0] = '\0';
    }
    ImGui::SameLine();
    // Does nothing without a selection. The selection is dropped with the symbol, so the manual
    // box below has no target in this frame, even though the frame's row copy still lists the
    // symbol.
    if (ImGui::Button("Remove selected") && !state.selected.empty()) {
        engine.remove_from_monitor(state.selected);
        state.selected.clear();
    }
    // The lowest edge the suggestions have to clear. It starts at the bottom of the box and moves
    // down to the end of the note: with the box ending at 120 and the note at 152, ticker_input
    // opens the list at 154.
    float clear_to_y = box.max.y;
    const std::string note = engine.watchlist_save_error();
    if (!note.empty()) {
        // The wrap position is an x coordinate in the window, not a width, hence the cursor's x
        // plus note_width. TextWrapped keeps a wrap position that is already pushed.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + note_width);
        ImGui::TextWrapped("%s", note.c_str());
        ImGui::PopTextWrapPos();
        clear_to_y = ImGui::GetItemRectMax().y;
    }
    // The result is dropped: a clicked suggestion has by then been written into state.ticker, and
    // adding it to a list still takes Enter or Add.
    static_cast<void>(ticker_input(state.ticker.data(), state.ticker.size(), box, clear_to_y, state.popup,
                                   [&](const std::string& query, const std::vector<SymbolSuggestion>& local) {
                                       return ticker_suggestions(engine, state, query, local, now_ns);
                                   }));
    // Above the box: below it lie the desk's note and the suggestions.
    if (explain) {
        help_tooltip_above("Type to search the full US equity/ETF universe (live Tradier when connected). Click a "
                           "suggestion or press Enter / Add.",
                           box.min);
    }
}

// Draws the lots that holdings_view makes of the rows, then their totals. The view is built before
// the clicks are read, so a click sets state.selected at once for the manual box, while the
// highlight here moves in the next frame.
void draw_holdings(const std::vector<SymbolState>& rows, MonitorTabState& state, LogoCache* logos) {
    ImGui::BeginChild("hold_box", ImVec2(0, kHoldHeight), true);
    ImGui::TextUnformatted("HOLDINGS");
    help_tooltip("Entry is the broker cost, not the limit that was sent. The trail sits behind the peak. Live mode "
                 "parks a GTC stop and a GTC target so they can still fire if this app is closed.");
    ImGui::Separator();
    const HoldingsView view = holdings_view(rows, state.selected);
    // Every column as wide as what it holds: a narrow window scrolls the
    // table sideways (the symbols and the header stay put) rather than cut
    // a figure or a header short.
    constexpr ImGuiTableFlags kFlags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX;
    // The column count follows kHoldingsHeaders, but the cells below are set by fixed index, 0 to
    // 8. A header added, removed or moved needs the same change in the cells.
    constexpr auto kColumns = static_cast<int>(kHoldingsHeaders.size());
    const HoldingsWidths widths = holdings_column_widths(view, table_measure(ImGui::GetStyle().ItemSpacing.x),
                                                         table_column_room(kColumns));
    // Leaves one line under the table for the totals or the empty text, but never goes below 60.
    // With 240 left and a line of 23 the table gets 217; with 70 left it gets 60 rather than 47.
    const float table_height = std::max(ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing(), 60.0F);
    if (ImGui::BeginTable("holds", kColumns, kFlags, ImVec2(0, table_height))) {
        for (int column = 0; column < kColumns; ++column) {
            ImGui::TableSetupColumn(kHoldingsHeaders[static_cast<std::size_t>(column)], ImGuiTableColumnFlags_WidthFixed,
                                    widths[static_cast<std::size_t>(column)]);
        }
        // Like the column setup above, this has to come before the first row, when ImGui fixes the
        // table's layout.
        ImGui::TableSetupScrollFreeze(1, 1);
        ImGui::TableHeadersRow();
        for (const HoldingLine& line : view.lines) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            if (logo_selectable(logos, line.symbol, line.selected)) state.selected = line.symbol;
            if (line.manual) {
                ImGui::SameLine();
                ImGui::TextDisabled("M");
                help_tooltip("Manual lot: the bot's exits are off; only your stop acts.");
            }
            ImGui::TableSetColumnIndex(1);
            price_cell(line.qty);
            ImGui::TableSetColumnIndex(2);
            price_cell(line.entry);
            ImGui::TableSetColumnIndex(3);
            price_cell(line.last);
            ImGui::TableSetColumnIndex(4);
            price_cell(line.stop);
            ImGui::TableSetColumnIndex(5);
            price_cell(line.target);
            ImGui::TableSetColumnIndex(6);
            signed_value_text(line.open_pnl);
            ImGui::TableSetColumnIndex(7);
            signed_value_text(line.realized);
            ImGui::TableSetColumnIndex(8);
            price_cell(line.status);
        }
        // EndTable belongs inside the test, as ImGui allows it only after BeginTable returned
        // true. EndChild below is the opposite and must run whatever BeginChild returned.
        ImGui::EndTable();
    }
    if (view.lines.empty()) {
        ImGui::TextDisabled("No open lots.");
    } else {
        // The totals are separate texts because the sums are drawn by signed_value_text. They are
        // joined with zero spacing, so the blanks inside the labels make the gaps.
        ImGui::TextUnformatted("Open ");
        ImGui::SameLine(0, 0);
        signed_value_text(view.open_sum);
        ImGui::SameLine(0, 0);
        ImGui::TextUnformatted("  Realized ");
        ImGui::SameLine(0, 0);
        signed_value_text(view.realized_sum);
    }
    ImGui::EndChild();
}

// Starts one order line: the label is lowered to the text height of the framed fields beside it,
// and the next control begins at kControlsX whatever the label's length.
void line_label(const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(kControlsX);
}

// Draws the buy, sell and stop lines for the selected row. The fields edit state.ticket in place,
// and each order button passes its numbers to submit_manual_order, which checks and stages them
// for the confirmation.
void draw_manual_lines(Engine& engine, MonitorTabState& state, const SymbolState& row) {
    const Quote quote = engine.broker_session().cached_quote(row.symbol);
    // Runs before any field is drawn, on the ticket as the last frame left it. What the user typed
    // is therefore input to ticket_for in the next frame.
    state.ticket = ticket_for(state.ticket, row, quote);
    ManualTicket& ticket = state.ticket;
    const ManualBoxHeader header = manual_box_header(row, quote);
    ImGui::TextUnformatted(header.quote_line.c_str());
    ImGui::SameLine();
    ImGui::TextDisabled("%s", header.lot_line.c_str());

    line_label("Limit Buy ");
    ImGui::SetNextItemWidth(80.0F);
    // The part after ## is not shown but keeps this Qty apart from the sell line's. A step of 0
    // leaves out the plus and minus buttons. The field sets no range; the number is checked when
    // the button submits it.
    ImGui::InputInt("Qty##mbq", &ticket.buy_qty, 0, 100);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(90.0F);
    ImGui::InputDouble("Limit##mbp", &ticket.buy_limit, 0, 0, "%.2f");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80.0F);
    const char* books[] = {"Day", "Swing"};
    ImGui::Combo("Book##mbb", &ticket.book_choice, books, 2);
    ImGui::SameLine();
    if (ImGui::Button("Buy...##mb")) {
        // The Day or Swing choice is not an argument here: submit_manual_order reads it from
        // state.ticket for every kind of order.
        submit_manual_order(engine, state, ManualOrderKind::limit_buy, ticket.buy_qty, ticket.buy_limit);
    }
    help_tooltip("Day limit. Opens a manual lot (or adds to one). Bot lots: use Hand to bot / let the bot manage.");

    line_label("Limit Sell");
    ImGui::SetNextItemWidth(80.0F);
    ImGui::InputInt("Qty##msq", &ticket.sell_qty, 0, 100);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(90.0F);
    ImGui::InputDouble("Limit##msp", &ticket.sell_limit, 0, 0, "%.2f");
    ImGui::SameLine();
    // Fills in the row's whole quantity only while long_lot_held says so; otherwise the press
    // changes nothing. The field was drawn before this, so it shows the new number in the next
    // frame.
    if (ImGui::SmallButton("All##msall") && long_lot_held(row)) ticket.sell_qty = row.qty;
    ImGui::SameLine();
    if (ImGui::Button("Sell...##ms")) {
        submit_manual_order(engine, state, ManualOrderKind::limit_sell, ticket.sell_qty, ticket.sell_limit);
    }
    help_tooltip("Day limit for shares you hold (never more, never short). Cancels the bot's GTC stop/target first; "
                 "live keeps a stop on any shares not in the sell.");

    line_label("Stop loss ");
    ImGui::SetNextItemWidth(90.0F);
    ImGui::InputDouble("Stop##mst", &ticket.stop_price, 0, 0, "%.2f");
    ImGui::SameLine();
    if (ImGui::Button("Set stop...##mss")) {
        // The stop line has no quantity field. It takes the row's full quantity from this frame's
        // copy, so the stop covers the whole lot.
        submit_manual_order(engine, state, ManualOrderKind::stop_loss, row.qty, ticket.stop_price);
    }
    help_tooltip("Sets or moves the stop on the whole held lot. Replaces the bot's stop now; the bot may tighten it "
                 "later, never loosen it.");
    // Decides which of the two extra buttons follow Set stop on the same line. A cancel passes 0
    // for quantity and price; handing over passes the row's quantity and a price of 0.
    const ManualActions actions = manual_actions(row);
    if (actions.cancel_manual) {
        ImGui::SameLine();
        if (ImGui::Button("Cancel manual order##mcx")) {
            submit_manual_order(engine, state, ManualOrderKind::cancel, 0, 0);
        }
    }
    if (actions.hand_to_bot) {
        ImGui::SameLine();
        if (ImGui::Button("Hand to bot...##mhb")) {
            submit_manual_order(engine, state, ManualOrderKind::hand_to_bot, row.qty, 0);
        }
        help_tooltip("The bot takes this lot: it sets its own stop/target and its exits apply. Your stop stays as "
                     "the floor.");
    }
}

void draw_manual_box(Engine& engine, MonitorTabState& state, const std::vector<SymbolState>& rows) {
    ImGui::TextUnformatted("MANUAL ORDERS");
    help_tooltip("Click a holding or a Monitor row. Limit Buy opens or adds to a manual lot (the bot's exits stay off "
                 "it; only your stop acts). Limit Sell sells shares you hold, never more. Stop loss sets or moves the "
                 "stop on a held lot; on a bot lot the bot may tighten it but never loosen it. Every order asks to "
                 "confirm, goes through the same broker and desk checks as the bot, and is logged as manual. Limits "
                 "are regular session only (9:30 AM to 4:00 PM ET).");
    ImGui::SameLine();
    if (engine.live_trading()) {
        ImGui::TextColored(to_imgui(palette::kLiveAccount), "LIVE");
    } else {
        ImGui::TextColored(to_imgui(palette::kPaperAccount), "PAPER");
    }
    ImGui::BeginChild("manual_box", ImVec2(0, kManualHeight), true);
    const auto selected = std::find_if(rows.begin(), rows.end(),
                                       [&](const SymbolState& row) { return row.symbol == state.selected; });
    // A selected symbol whose row is gone falls back to the hint. The test for an empty selection
    // keeps it from matching a row with an empty symbol.
    if (selected != rows.end() && !state.selected.empty()) {
        draw_manual_lines(engine, state, *selected);
    } else {
        ImGui::TextDisabled("Select a holding or a Monitor row to place a manual order.");
    }
    // Drawn outside the row test, so the line left by a send in manual_confirm_modal stays visible
    // when no row is selected.
    if (!state.pending.error_line.empty()) {
        ImGui::TextColored(to_imgui(palette::kNote), "%s", state.pending.error_line.c_str());
    }
    for (const MonitorCell& line : manual_result_lines(engine.manual_orders().results())) {
        // The colour is read without a test, so manual_result_lines has to set one on each line it
        // returns.
        ImGui::TextColored(to_imgui(*line.colour), "%s", line.text.c_str());
    }
    ImGui::EndChild();
}

}  // namespace

void draw_monitor_tab(Engine& engine, MonitorTabState& state, LogoCache* logos, double clock_seconds) {
    // One copy serves the whole frame, so the panels agree with each other. A symbol added or
    // removed while drawing shows in the next frame's copy.
    const std::vector<SymbolState> rows = engine.positions();
    const bool shorts = engine.settings().views()->desk.margin_account;
    // Has to run before the ticker box: it keeps the combo's index valid when only "Long" is
    // offered, and makes Add use the long list after margin is turned off.
    if (!shorts) state.add_side = 0;
    const std::string dots = thinking_dots(clock_seconds);

    if (engine.is_connected()) {
        const std::string market = engine.market().market_text();
        // Any text other than "open" brings up the note, and an empty one reads as "closed". While
        // disconnected there is no note.
        if (market != "open") {
            ImGui::TextColored(to_imgui(kMarketNoteColour),
                               "Market is %s. Last print + last-session scores (not live RTH tape).",
                               market.empty() ? "closed" : market.c_str());
        }
    }

    // The group makes the two lists and the ticker box below them one item, so the SameLine after
    // it puts the holdings to the right of all three.
    ImGui::BeginGroup();
    // The two lists share 56 percent of the width less a gap of 8. From 1000 that is (560 - 8) / 2
    // = 276 each, and the holdings take what remains.
    const float list_width = (ImGui::GetContentRegionAvail().x * 0.56F - 8.0F) * 0.5F;
    monitor_list_panel("long_watch", rows, false, false, ImVec2(list_width, kListHeight), state, engine, dots, logos);
    ImGui::SameLine();
    monitor_list_panel("short_watch", rows, true, !shorts, ImVec2(list_width, kListHeight), state, engine, dots,
                       logos);
    // The desk's note may run as wide as both lists and the gap between them. The clock is turned
    // from seconds into whole nanoseconds for the search: 2.5 becomes 2500000000.
    draw_ticker_box(engine, state, shorts, list_width * 2 + ImGui::GetStyle().ItemSpacing.x,
                    std::llround(clock_seconds * 1e9));
    ImGui::EndGroup();
    ImGui::SameLine();
    draw_holdings(rows, state, logos);

    // Comes after the lists and the holdings so that a click in either one reaches this box in the
    // same frame.
    draw_manual_box(engine, state, rows);

    ImGui::Separator();
    ImGui::TextUnformatted("Long tape");
    // Looks at the rows of both sides, so one unscored short is enough to show the note beside
    // this title. With no rows there is no note.
    const bool thinking =
        std::any_of(rows.begin(), rows.end(), [](const SymbolState& row) { return !row_scored(row); });
    if (thinking) {
        ImGui::SameLine();
        ImGui::TextDisabled("Thinking%s", dots.c_str());
    }
    // Each tape has its own width memory in the state, so the long rows do not set the short
    // tape's columns.
    tape_table("wl_long", rows, false, dots, clock_seconds, state.long_tape_widths, logos);
    ImGui::TextColored(to_imgui(palette::kShort), "Short tape");
    help_tooltip(shorts ? "Short committee. A fire sells short." : "Needs a margin account. Shorts borrow shares.");
    tape_table("wl_short", rows, true, dots, clock_seconds, state.short_tape_widths, logos);

    ImGui::Separator();
    ImGui::TextUnformatted("Trade card");
    // Both sides' cards share one scrolling box of fixed height, the long ones first.
    ImGui::BeginChild("trade_cards", ImVec2(0, kCardsHeight), true);
    trade_card(rows, false);
    trade_card(rows, true);
    ImGui::EndChild();
}

}  // namespace kestrune::ui
