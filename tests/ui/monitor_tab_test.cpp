#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/storage/file_io.h"
#include "support/eventually.h"
#include "ui/headless_frame.h"
#include "ui/monitor_tab.h"
#include "ui/monitor_widgets.h"
#include "ui/paper_desk_fixture.h"

namespace kestrune::ui {
namespace {

constexpr const char* kProbeWindow = "Monitor probe";

// The Monitor tab over the connected paper desk (SPY, AAPL long 10, MSFT
// short 5, NVDA), armed, in a regular session, with the confirmation modal
// drawn after it as the shell draws it.
class MonitorTabTest : public ::testing::Test, protected testing::PaperDeskFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(connect_and_pass());
        EXPECT_TRUE(engine->arm_orders().ok());
        ASSERT_EQ(engine->market().market_text(), "open");
        const nlohmann::json body = {
            {"quotes",
             {{"quote", {{{"symbol", "NVDA"}, {"bid", 99.98}, {"ask", 100.02}, {"last", 100.0}, {"type", "stock"}}}}}}};
        tradier.reply("GET", "/markets/quotes", testing::HttpReply::text(200, body.dump()));
        ASSERT_TRUE(engine->broker_session().quotes({"NVDA"}).ok());
    }

    void body() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(window_size);
        ImGui::Begin(kProbeWindow);
        draw_monitor_tab(*engine, state, nullptr, clock_seconds);
        manual_confirm_modal(*engine, state.pending);
        ImGui::End();
    }
    void run_frame() { imgui.frame([&] { body(); }); }

    // A window whose name holds the text (child windows are named after
    // their parents), or null.
    static ImGuiWindow* window_named(const std::string& part) {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (std::string(window->Name).find(part) != std::string::npos && window->Active) return window;
        }
        return nullptr;
    }

    // The centre of the Ticker cell of the list's row (0 first) below its
    // header row.
    static ImVec2 list_row(const char* child_id, int row) {
        ImGuiWindow* table_window = window_named(std::string("/watch_edit##") + child_id);
        if (table_window == nullptr) return ImVec2(-1, -1);
        const float line = ImGui::GetFontSize() + ImGui::GetStyle().CellPadding.y * 2;
        return ImVec2(table_window->InnerRect.Min.x + 20,
                      table_window->InnerRect.Min.y + line * (static_cast<float>(row) + 1.5F));
    }

    // A point on the ticker box `right` pixels in from its left edge: where
    // the pointer, walked down from the window's top, first finds the box.
    // (-1, -1) when there is none.
    ImVec2 ticker_box_point(float right) {
        run_frame();
        ImGuiWindow* window = ImGui::FindWindowByName(kProbeWindow);
        const ImGuiID box = window->GetID("##ticker");
        for (float y = window->Pos.y; y < window->Pos.y + 600; y += 2) {
            const ImVec2 at(window->DC.CursorStartPos.x + right, y);
            imgui.move_mouse(at);
            run_frame();
            if (ImGui::GetCurrentContext()->HoveredId == box) return at;
        }
        return ImVec2(-1, -1);
    }

    // Presses a button of the named child as the keyboard would.
    void press(const char* child, const char* label) {
        ImGuiWindow* window = window_named(child);
        ASSERT_NE(window, nullptr) << child;
        const ImGuiID id = window->GetID(label);
        imgui.frame([&] {
            ImGui::ActivateItem(id);
            body();
        });
        run_frame();
        run_frame();
    }

    // Tabbed into, as the keyboard would.
    void activate(ImGuiID id) {
        imgui.frame([&] {
            ImGui::GetCurrentContext()->NavInputSource = ImGuiInputSource_Keyboard;
            ImGui::ActivateItem(id);
            body();
        });
        run_frame();
    }

    // Types the text and presses Enter, as a trader does, a frame each.
    void type_and_enter(const std::string& text) {
        ImGuiIO& io = ImGui::GetIO();
        for (const char c : text) io.AddInputCharacter(static_cast<unsigned>(c));
        run_frame();
        io.KeysDown[ImGuiKey_Enter] = true;
        run_frame();
        io.KeysDown[ImGuiKey_Enter] = false;
        run_frame();
        run_frame();
    }

    testing::HeadlessImGui imgui;
    MonitorTabState state;
    double clock_seconds = 0.0;
    ImVec2 window_size{1600, 900};
};

TEST_F(MonitorTabTest, SelectBuyConfirmAndSendQueuesAManualRequest) {
    run_frame();
    // The long list: AAPL, NVDA, SPY (MSFT is short).
    imgui.click(list_row("long_watch", 1), [&] { body(); });
    ASSERT_EQ(state.selected, "NVDA");
    run_frame();
    EXPECT_EQ(state.ticket.symbol, "NVDA");
    EXPECT_DOUBLE_EQ(state.ticket.buy_limit, 100.02);

    // Without a quantity the desk refuses, and nothing waits for a confirmation.
    press("manual_box", "Buy...##mb");
    EXPECT_FALSE(state.pending.open);
    EXPECT_FALSE(testing::HeadlessImGui::popup_open("Confirm manual order"));
    EXPECT_EQ(state.pending.error_line, "Enter a whole share quantity above 0.");

    state.ticket.buy_qty = 5;  // typed into "Qty##mbq"
    press("manual_box", "Buy...##mb");
    ASSERT_TRUE(testing::HeadlessImGui::popup_open("Confirm manual order")) << state.pending.error_line;
    EXPECT_TRUE(state.pending.error_line.empty());
    EXPECT_EQ(state.pending.request.symbol, "NVDA");
    EXPECT_EQ(state.pending.request.qty, 5);
    EXPECT_EQ(state.pending.request.book, "swing");
    EXPECT_TRUE(engine->manual_orders().results().empty());

    imgui.click(testing::HeadlessImGui::last_line_button("Confirm manual order", {140, 140}, 0), [&] { body(); });
    run_frame();
    EXPECT_FALSE(testing::HeadlessImGui::popup_open("Confirm manual order"));
    EXPECT_EQ(state.pending.error_line.rfind("Sent to the desk (#", 0), 0U) << state.pending.error_line;
    const std::vector<ManualOrderResult> results = engine->manual_orders().results();
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].symbol, "NVDA");
    EXPECT_EQ(results[0].kind, "limit_buy");
    EXPECT_EQ(results[0].status, "queued");
    EXPECT_EQ(results[0].qty, 5);
}

TEST_F(MonitorTabTest, AStopOnAHeldLotGoesThroughTheSameConfirmation) {
    const nlohmann::json quotes = {
        {"quotes",
         {{"quote", {{{"symbol", "AAPL"}, {"bid", 181.0}, {"ask", 181.1}, {"last", 181.05}, {"type", "stock"}}}}}}};
    tradier.reply("GET", "/markets/quotes", testing::HttpReply::text(200, quotes.dump()));
    ASSERT_TRUE(engine->broker_session().quotes({"AAPL"}).ok());
    run_frame();
    imgui.click(list_row("long_watch", 0), [&] { body(); });
    ASSERT_EQ(state.selected, "AAPL");
    run_frame();
    EXPECT_EQ(state.ticket.sell_qty, 10);  // the long lot, ready to sell whole
    EXPECT_DOUBLE_EQ(state.ticket.sell_limit, 181.0);

    state.ticket.stop_price = 170;  // typed into "Stop##mst"
    press("manual_box", "Set stop...##mss");
    ASSERT_TRUE(testing::HeadlessImGui::popup_open("Confirm manual order")) << state.pending.error_line;
    EXPECT_EQ(state.pending.request.kind, static_cast<std::int32_t>(ManualOrderKind::stop_loss));
    EXPECT_EQ(state.pending.request.qty, 10);
    EXPECT_DOUBLE_EQ(state.pending.request.price, 170);
    imgui.click(testing::HeadlessImGui::last_line_button("Confirm manual order", {140, 140}, 0), [&] { body(); });
    const std::vector<ManualOrderResult> results = engine->manual_orders().results();
    ASSERT_EQ(results.size(), 1U) << state.pending.error_line;
    EXPECT_EQ(results[0].kind, "stop_loss");
}

TEST_F(MonitorTabTest, BackLeavesTheQueueEmpty) {
    run_frame();
    imgui.click(list_row("long_watch", 1), [&] { body(); });
    run_frame();
    state.ticket.buy_qty = 3;
    press("manual_box", "Buy...##mb");
    ASSERT_TRUE(testing::HeadlessImGui::popup_open("Confirm manual order"));
    imgui.click(testing::HeadlessImGui::last_line_button("Confirm manual order", {140, 140}, 1), [&] { body(); });
    run_frame();
    EXPECT_FALSE(testing::HeadlessImGui::popup_open("Confirm manual order"));
    EXPECT_TRUE(engine->manual_orders().results().empty());
}

TEST_F(MonitorTabTest, AddTypedTickerEmptiesTheBoxAndTheNoteSaysWhatHappened) {
    run_frame();
    state.ticker = {'t', 's', 'l', 'a', '\0'};
    press("Monitor probe", "Add");
    EXPECT_EQ(state.ticker[0], '\0');
    EXPECT_EQ(engine->watchlist_save_error(), "Added TSLA to Long Monitor.");
    EXPECT_TRUE(engine->symbol_row("TSLA").has_value());

    // A held symbol stays where it is; the box is emptied all the same.
    state.ticker = {'A', 'A', 'P', 'L', '\0'};
    press("Monitor probe", "Add");
    EXPECT_EQ(state.ticker[0], '\0');
    EXPECT_EQ(engine->watchlist_save_error(), "AAPL is already on Long Monitor.");
}

TEST_F(MonitorTabTest, AddTakesUsStockTickersNormalisedAndRefusesOtherTextsWithANoteAndNothingSaved) {
    struct Case {
        const char* typed;
        const char* added;  // null: refused
        const char* note;
    };
    const std::vector<Case> cases = {
        {"", nullptr, "Type a ticker, then Add."},
        {"amd", "AMD", "Added AMD to Long Monitor."},
        {"AAPLAAPL", nullptr, "\"AAPLAAPL\" is not a US stock ticker"},
        {"NVDAXYZ1", nullptr, "\"NVDAXYZ1\" is not a US stock ticker"},
        {"1234", nullptr, "\"1234\" is not a US stock ticker"},
        {"brk-b", "BRK.B", "Added BRK.B to Long Monitor."},
        // The same share class, written another way: the one row it has.
        {"BRK/B", "BRK.B", "Moved BRK.B to Long Monitor."},
        {"brk.b", "BRK.B", "Moved BRK.B to Long Monitor."},
        {"BRK.B", "BRK.B", "Moved BRK.B to Long Monitor."},
        {"../x", nullptr, "\"../x\" is not a US stock ticker"},
    };
    const std::string settings_file = folder.data() + "settings.json";
    run_frame();
    for (const Case& c : cases) {
        const std::vector<std::string> listed = engine->settings().desk().watchlist;
        const Result<std::string> saved = read_whole_file(settings_file);
        state.ticker.fill('\0');
        std::copy_n(c.typed, std::strlen(c.typed), state.ticker.begin());
        press("Monitor probe", "Add");
        const std::string note = engine->watchlist_save_error();
        EXPECT_EQ(note.rfind(c.note, 0), 0U) << c.typed << ": " << note;
        // The note is drawn under the box, in the window.
        bool drawn = false;
        for (const auto& line : testing::HeadlessImGui::drawn_lines(ImGui::FindWindowByName(kProbeWindow))) {
            drawn = drawn || (!line.text.empty() && note.rfind(line.text, 0) == 0);
        }
        EXPECT_TRUE(drawn) << c.typed << ": the note is not in sight";
        if (c.added != nullptr) {
            EXPECT_TRUE(engine->symbol_row(c.added).has_value()) << c.typed;
            const std::vector<std::string> now = engine->settings().desk().watchlist;
            EXPECT_EQ(now.back(), c.added) << c.typed;
            // One row a symbol: a second spelling adds none.
            const bool was_listed = std::find(listed.begin(), listed.end(), c.added) != listed.end();
            EXPECT_EQ(now.size(), listed.size() + (was_listed ? 0U : 1U)) << c.typed;
            EXPECT_EQ(engine->positions().size(), now.size()) << c.typed;
            EXPECT_EQ(state.ticker[0], '\0') << c.typed;
            continue;
        }
        // Nothing listed, nothing saved; the text stays in the box to mend.
        EXPECT_EQ(engine->settings().desk().watchlist, listed) << c.typed;
        EXPECT_EQ(engine->positions().size(), listed.size()) << c.typed;
        const Result<std::string> after = read_whole_file(settings_file);
        EXPECT_EQ(after.ok(), saved.ok()) << c.typed;
        if (after.ok() && saved.ok()) {
            EXPECT_EQ(after.value(), saved.value()) << c.typed;
        }
        EXPECT_STREQ(state.ticker.data(), c.typed);
    }
}

TEST_F(MonitorTabTest, RemoveSelectedClearsTheSelectionEvenWhenTheSymbolStays) {
    run_frame();
    press("Monitor probe", "Remove selected");  // nothing selected: nothing happens
    EXPECT_EQ(engine->settings().desk().watchlist.size(), 4U);

    state.selected = "AAPL";  // held long
    press("Monitor probe", "Remove selected");
    EXPECT_TRUE(state.selected.empty());
    EXPECT_EQ(engine->watchlist_save_error(),
              "AAPL stays on Monitor \u2014 open lot, working order, or overnight buy cap.");

    state.selected = "SPY";
    press("Monitor probe", "Remove selected");
    EXPECT_TRUE(state.selected.empty());
    EXPECT_FALSE(engine->symbol_row("SPY").has_value());
}

TEST_F(MonitorTabTest, WithoutAMarginAccountTheAddSideIsLong) {
    state.add_side = 1;
    run_frame();
    EXPECT_EQ(state.add_side, 0);
    engine->settings().set_margin_account(true);
    state.add_side = 1;
    run_frame();
    EXPECT_EQ(state.add_side, 1);
}

TEST_F(MonitorTabTest, TickerBoxListsTheBrokersAnswerAheadOfTheLocalMatchesOnce) {
    // The broker knows a fund the local list does not, and AAPL again.
    const nlohmann::json lookup = {
        {"securities",
         {{"security",
           {{{"symbol", "AAPLW"}, {"exchange", "Q"}, {"type", "etf"}, {"description", "Remote Holdings Fund"}},
            {{"symbol", "AAPL"}, {"exchange", "Q"}, {"type", "stock"}, {"description", "Apple Inc"}}}}}}};
    tradier.reply("GET", "/markets/lookup", testing::HttpReply::text(200, lookup.dump()));
    state.tradier_endpoints = tradier_endpoints();

    // The box is in use with its "AAPL"; until the query rests the popup
    // holds the local matches only.
    clock_seconds = 1.0;
    run_frame();
    const ImGuiID box = ImGui::FindWindowByName(kProbeWindow)->GetID("##ticker");
    // Tabbed into, as the keyboard would.
    imgui.frame([&] {
        ImGui::GetCurrentContext()->NavInputSource = ImGuiInputSource_Keyboard;
        ImGui::ActivateItem(box);
        body();
    });
    run_frame();
    run_frame();
    ASSERT_EQ(ImGui::GetActiveID(), box);
    ASSERT_TRUE(state.popup.open);
    ASSERT_FALSE(state.popup.shown.empty());
    for (const SymbolSuggestion& suggestion : state.popup.shown) EXPECT_NE(suggestion.symbol, "AAPLW");
    EXPECT_FALSE(state.suggestions.running());
    EXPECT_TRUE(tradier.requests_to("/markets/lookup").empty());

    clock_seconds = 1.5;
    ASSERT_TRUE(testing::eventually([&] {
        run_frame();
        return !state.popup.shown.empty() && state.popup.shown[0].symbol == "AAPLW";
    })) << "the broker's answer never reached the popup";
    const std::vector<SymbolSuggestion>& shown = state.popup.shown;
    EXPECT_EQ(shown[0].description, "Remote Holdings Fund");
    std::unordered_set<std::string> seen;
    for (const SymbolSuggestion& suggestion : shown) {
        EXPECT_TRUE(seen.insert(suggestion.symbol).second) << "listed twice: " << suggestion.symbol;
    }
    EXPECT_TRUE(seen.count("AAPL") == 1) << "the local match stays listed";
    EXPECT_LE(shown.size(), kMaxSymbolSuggestions);

    // One lookup for the rested query, however many frames follow.
    for (int i = 0; i < 5; ++i) run_frame();
    const auto lookups = tradier.requests_to("/markets/lookup");
    ASSERT_EQ(lookups.size(), 1U);
    EXPECT_NE(lookups[0].query.find("q=AAPL"), std::string::npos);
    state.suggestions.shut_down();
}

TEST_F(MonitorTabTest, EnterKeepsTheTickerBoxSoAListCanBeTyped) {
    state.tradier_endpoints = tradier_endpoints();
    state.ticker[0] = '\0';
    run_frame();
    const ImGuiID box = ImGui::FindWindowByName(kProbeWindow)->GetID("##ticker");
    activate(box);
    for (const char* ticker : {"AMD", "INTC", "QCOM"}) {
        ASSERT_EQ(ImGui::GetActiveID(), box) << "the box lost the keyboard before " << ticker;
        type_and_enter(ticker);
        EXPECT_TRUE(engine->symbol_row(ticker).has_value()) << ticker;
        EXPECT_EQ(state.ticker[0], '\0');
        // The empty box lists nothing over the note that says what happened.
        EXPECT_FALSE(state.popup.open) << ticker;
        EXPECT_FALSE(testing::HeadlessImGui::popup_open("##ticker_suggest")) << ticker;
        EXPECT_EQ(engine->watchlist_save_error(), "Added " + std::string(ticker) + " to Long Monitor.");
    }
    // Typing opens the list again.
    ImGui::GetIO().AddInputCharacter('A');
    run_frame();
    run_frame();
    EXPECT_TRUE(state.popup.open);
    EXPECT_EQ(ImGui::GetActiveID(), box);
    state.suggestions.shut_down();
}

TEST_F(MonitorTabTest, TheTickerBoxTooltipStaysClearOfTheSuggestionsAndTheNote) {
    state.tradier_endpoints = tradier_endpoints();
    // The pointer comes to rest on the box, from above.
    const ImVec2 at = ticker_box_point(30);
    ASSERT_GE(at.x, 0) << "no ticker box";
    const ImGuiID box = ImGui::FindWindowByName(kProbeWindow)->GetID("##ticker");
    run_frame();
    const ImGuiWindow* tip = window_named("##Tooltip");
    ASSERT_NE(tip, nullptr) << "the box explains itself while the pointer rests on it";
    // Above the box's top edge (the first row the pointer found it on):
    // the suggestions and the desk's note lie below it.
    EXPECT_LE(tip->Pos.y + tip->Size.y, at.y - 2) << "the tooltip covers the box or what lies below it";

    // While typing, the suggestions show and the tooltip does not.
    activate(box);
    run_frame();
    ASSERT_TRUE(state.popup.open);
    EXPECT_EQ(window_named("##Tooltip"), nullptr);
    state.suggestions.shut_down();
}

TEST_F(MonitorTabTest, TypingOverTheSymbolShownAddsOnlyTheTypedOne) {
    ASSERT_STREQ(state.ticker.data(), "AAPL");
    const std::vector<std::string> listed = engine->settings().desk().watchlist;
    // Clicked to the right of the symbol, where a caret would land after it.
    const ImVec2 at = ticker_box_point(90);
    ASSERT_GE(at.x, 0) << "no ticker box";
    imgui.click(at, [&] { body(); });
    ASSERT_EQ(ImGui::GetActiveID(), ImGui::FindWindowByName(kProbeWindow)->GetID("##ticker"));

    type_and_enter("amd");
    EXPECT_EQ(engine->watchlist_save_error(), "Added AMD to Long Monitor.");
    std::vector<std::string> expected = listed;
    expected.push_back("AMD");
    EXPECT_EQ(engine->settings().desk().watchlist, expected);
}

TEST_F(MonitorTabTest, ARefusedTickersNoteStaysInSightWhileTheSuggestionsAreOpen) {
    // The broker answers every lookup with the two names the refused text runs together.
    const nlohmann::json lookup = {
        {"securities",
         {{"security",
           {{{"symbol", "AAPL"}, {"exchange", "Q"}, {"type", "stock"}, {"description", "Apple Inc"}},
            {{"symbol", "MSFT"}, {"exchange", "Q"}, {"type", "stock"}, {"description", "Microsoft Corp"}}}}}}};
    tradier.reply("GET", "/markets/lookup", testing::HttpReply::text(200, lookup.dump()));
    state.tradier_endpoints = tradier_endpoints();
    clock_seconds = 1.0;
    run_frame();
    const ImGuiID box = ImGui::FindWindowByName(kProbeWindow)->GetID("##ticker");
    activate(box);
    type_and_enter("aaplmsft");
    const std::string note = engine->watchlist_save_error();
    ASSERT_EQ(note.rfind("\"AAPLMSFT\" is not a US stock ticker", 0), 0U) << note;
    ASSERT_EQ(ImGui::GetActiveID(), box) << "the refused text stays in the box to mend";

    // Once the text has rested the broker's answers open the list.
    clock_seconds = 1.5;
    ASSERT_TRUE(testing::eventually([&] {
        run_frame();
        return testing::HeadlessImGui::popup_open("##ticker_suggest");
    })) << "the list never opened";
    run_frame();
    const ImGuiWindow* list = ImGui::FindWindowByName("##ticker_suggest");
    bool seen = false;
    for (const auto& line : testing::HeadlessImGui::drawn_lines(ImGui::FindWindowByName(kProbeWindow))) {
        if (line.text.size() < 8 || note.find(line.text) == std::string::npos) continue;
        seen = true;
        const ImRect drawn(ImVec2(line.left, line.top), ImVec2(line.left + ImGui::CalcTextSize(line.text.c_str()).x,
                                                               line.top + ImGui::GetFontSize()));
        EXPECT_FALSE(list->Rect().Overlaps(drawn)) << "the list covers \"" << line.text << "\"";
    }
    EXPECT_TRUE(seen) << "the refusal is not drawn";
    state.suggestions.shut_down();
}

TEST_F(MonitorTabTest, EveryHoldingsColumnShowsItsHeaderAndCellsWholeOnASmallScreenToo) {
    for (const ImVec2 size : {ImVec2(1600, 900), ImVec2(1280, 720)}) {
        window_size = size;
        run_frame();
        run_frame();
        ImGuiWindow* hold = window_named("/hold_box");
        ASSERT_NE(hold, nullptr);
        ImGuiTable* table = ImGui::TableFindByID(hold->GetID("holds"));
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->ColumnsCount, 9);
        for (int column = 0; column < table->ColumnsCount; ++column) {
            const char* header = ImGui::TableGetColumnName(table, column);
            EXPECT_GE(table->Columns[column].WidthGiven, ImGui::CalcTextSize(header).x)
                << "\"" << header << "\" is cut at " << size.x << " x " << size.y;
        }
        // The short lot's quantity and the rows' status read whole too.
        EXPECT_GE(table->Columns[1].WidthGiven, ImGui::CalcTextSize("-5").x);
        EXPECT_GE(table->Columns[8].WidthGiven, ImGui::CalcTextSize("open").x);
    }
}

// ---- The tapes' column widths ----

// A long tape of forty scored rows, drawn on its own in a 1600-wide window.
class TapeTableTest : public ::testing::Test {
protected:
    TapeTableTest() {
        for (int i = 0; i < 40; ++i) {
            SymbolState row;
            row.symbol = {'T', static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26)};
            row.tape_side = "long";
            row.last_price = 25.0 + i;
            row.verdict.action = EntryAction::wait;
            row.verdict.window = "ARMED";
            row.verdict.status_line = "Thesis";
            row.verdict.flow = 50;
            row.verdict.flow_label = "NEUTRAL";
            rows.push_back(row);
        }
    }

    // One frame at that clock; the Flow column's width as laid out.
    float flow_width(double clock_seconds) {
        imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1600, 900));
            ImGui::Begin("Tape probe");
            tape_table("tape", rows, false, ".", clock_seconds, memory, nullptr);
            ImGui::End();
        });
        const ImGuiTable* table = ImGui::TableFindByID(ImGui::FindWindowByName("Tape probe")->GetID("tape"));
        return table == nullptr ? -1 : table->Columns[kFlow].WidthGiven;
    }

    static constexpr int kFlow = 12;  // the Flow column
    testing::HeadlessImGui imgui;
    std::vector<SymbolState> rows;
    TapeWidthMemory memory;
};

TEST_F(TapeTableTest, ColumnWidthsAreHeldBetweenFramesAndFollowTheCellsOnceDue) {
    const std::string wide = "50 A FLOW VERDICT FAR WIDER THAN THE REST";
    const float narrow = flow_width(1.0);
    ASSERT_GT(narrow, 0);
    ASSERT_EQ(narrow, flow_width(1.1));

    // A row out of sight (the last) takes a wide verdict: a frame does not
    // format the rows it does not draw, so the column keeps its width...
    rows.back().verdict.flow_label = wide.substr(3);
    EXPECT_EQ(flow_width(1.2), narrow) << "every row measured in every frame";
    // ... until the widths are measured from every row again.
    const float widened = flow_width(1.0 + kTapeRemeasureSeconds);
    EXPECT_GE(widened, ImGui::CalcTextSize(wide.c_str()).x) << "the wide verdict is cut";

    // A row in sight widens its column from the next frame on.
    rows.back().verdict.flow_label = "NEUTRAL";
    const float wider = ImGui::CalcTextSize((wide + " STILL").c_str()).x;
    rows.front().verdict.flow_label = wide.substr(3) + " STILL";
    static_cast<void>(flow_width(3.1));
    EXPECT_GE(flow_width(3.2), wider) << "a drawn row's cell is cut";

    // Once the wide verdicts have gone, the column narrows at the next measure.
    rows.front().verdict.flow_label = "NEUTRAL";
    EXPECT_GE(flow_width(3.3), wider);
    EXPECT_EQ(flow_width(3.0 + 2 * kTapeRemeasureSeconds), narrow);

    // A changed set of rows is measured whole at once.
    rows.back().symbol = "TZZ";
    rows.back().verdict.flow_label = wide.substr(3);
    EXPECT_GE(flow_width(3.1 + 2 * kTapeRemeasureSeconds), ImGui::CalcTextSize(wide.c_str()).x);
}

}  // namespace
}  // namespace kestrune::ui
