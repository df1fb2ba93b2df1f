/*
 * Presses the account boxes of the Connection tab and follows each press through its popup to the
 * engine. A click lands on a widget found by hovering, the tab opens a confirmation, and only the
 * confirming button may change the account mode or the order route. The tests take a snapshot of
 * the modes before a press and compare it after Cancel, or read the engine after confirming. Input
 * takes effect only while frames are drawn, so the helpers draw the tab as they go and the tests
 * add a frame before looking at popups.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "ui/connection_tab.h"
#include "ui/headless_frame.h"
#include "ui/paper_desk_fixture.h"

namespace kestrune::ui {
namespace {

constexpr const char* kProbeWindow = "Account probe";
constexpr const char* kLiveOrders = "Live broker orders";
constexpr const char* kPdt = "Day-trade protection";

// The Connection tab against the paper desk on the fake Tradier; the account
// boxes and their popups are pressed where the tab draws them.
class AccountModesTest : public ::testing::Test, protected testing::PaperDeskFixture {
protected:
    // The fixture base is built before the members, so engine is already there when fields copies
    // its connection settings.
    AccountModesTest() : fields(fields_from_connection(engine->settings().connection())) {}

    // Position and size are fixed on each frame, so a point found in one frame still hits the same
    // widget in the next. The height of 900 is also where find_line_start stops looking.
    void body() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 900));
        ImGui::Begin(kProbeWindow);
        draw_connection_tab(*engine, state, fields);
        ImGui::End();
    }
    void run_frame() { imgui.frame([&] { body(); }); }

    // Where the widget of that label, first on its line in the tab, lies:
    // found by walking the mouse down the tab's left edge until ImGui reports
    // it hovered. (-1, -1) when it is not drawn.
    ImVec2 find_line_start(const char* label) {
        // The window must have been drawn once before it can be looked up by name and its start
        // position read.
        run_frame();
        ImGuiWindow* window = ImGui::FindWindowByName(kProbeWindow);
        // GetID hashes the label with the window's current ID stack, so this finds only widgets
        // the tab draws outside any pushed ID.
        const ImGuiID id = window->GetID(label);
        // Steps of 3 pixels are smaller than a line of text, so no widget is stepped over. The 8
        // pixels added to x put the mouse inside the box rather than on its edge.
        for (float y = window->DC.CursorStartPos.y; y < 900; y += 3) {
            const ImVec2 at(window->DC.CursorStartPos.x + 8, y);
            imgui.move_mouse(at);
            run_frame();
            if (ImGui::GetCurrentContext()->HoveredId == id) return at;
        }
        return ImVec2(-1, -1);
    }
    void click(ImVec2 at) { imgui.click(at, [&] { body(); }); }
    // widths lists the buttons on the popup's last line from left to right, and index picks one.
    // For the live-orders popup, {220, 140} with 0 is the confirming button and with 1 is Cancel.
    void click_popup_button(const char* popup, std::initializer_list<float> widths, int index) {
        click(testing::HeadlessImGui::last_line_button(popup, widths, index));
    }
    static bool open(const char* popup) { return testing::HeadlessImGui::popup_open(popup); }
    // Presses the confirmation's own button and draws frames until the
    // switch it started ended and the tab took its outcome.
    void confirm_switch() {
        click_popup_button(kLiveOrders, {220, 140}, 0);
        // The switch runs beside the frames, so the wait has to keep drawing. A failed ASSERT
        // leaves only this helper, and the test that called it goes on.
        ASSERT_TRUE(testing::eventually([&] {
            run_frame();
            return !state.network.live_switch.busy();
        }));
        run_frame();
    }

    // A snapshot of the account flags and the route. The defaulted == compares all five, so one
    // check shows that a cancelled prompt left them alone.
    struct Modes {
        bool cash, margin, day_trading, live, pdt;
        friend bool operator==(const Modes&, const Modes&) = default;
    };
    Modes modes() const {
        return {engine->settings().views()->desk.cash_account, engine->settings().views()->desk.margin_account, engine->settings().views()->desk.day_trading_account,
                engine->live_trading(), engine->settings().views()->desk.enable_pdt_protection};
    }

    testing::HeadlessImGui imgui;
    ShellState state;
    ConnectionFields fields;
};

TEST_F(AccountModesTest, CashTickOnThePaperBookAsksAndCancelChangesNothing) {
    ASSERT_TRUE(engine->connect().ok());
    const Modes before = modes();
    // Asserted because the confirmation under test belongs to the step from paper to live; on a
    // live desk the press would mean something else.
    ASSERT_FALSE(before.live);
    const ImVec2 cash = find_line_start("Cash account");
    ASSERT_GE(cash.x, 0);
    click(cash);
    run_frame();
    ASSERT_TRUE(open(kLiveOrders));
    // The tick alone must not reach the settings: the request is held in account_prompts until the
    // popup is answered.
    EXPECT_FALSE(engine->settings().views()->desk.cash_account) << "the mode waits for the confirmation";
    EXPECT_EQ(state.account_prompts.live_orders, live_orders_request(AccountKind::cash));

    click_popup_button(kLiveOrders, {220, 140}, 1);
    run_frame();
    EXPECT_FALSE(open(kLiveOrders));
    EXPECT_EQ(modes(), before);
}

TEST_F(AccountModesTest, WhileDisconnectedTheConfirmationSaysWhyBeforeAnyPressAndEnablesNothing) {
    ASSERT_FALSE(engine->is_connected());
    const Modes before = modes();
    const bool day_long = engine->settings().book_enabled(BookKind::day_long);
    const double equity = engine->portfolio_summary().equity;
    const ImVec2 cash = find_line_start("Cash account");
    ASSERT_GE(cash.x, 0);
    click(cash);
    run_frame();
    ASSERT_TRUE(open(kLiveOrders));
    // Said before the press, in the desk's own words.
    const LiveOrdersPopupView view = live_orders_popup_view(state.account_prompts.live_orders, false, "Tradier");
    EXPECT_EQ(view.refusal, "Stay PAPER \u2014 connect to Tradier before enabling live orders");
    EXPECT_FALSE(view.confirm_enabled);

    // "Enable live orders" is off: a press does nothing, and Cancel closes.
    click_popup_button(kLiveOrders, {220, 140}, 0);
    run_frame();
    // A popup that is still open shows that the press on the disabled button was ignored; an
    // accepted press would have closed it.
    EXPECT_TRUE(open(kLiveOrders));
    click_popup_button(kLiveOrders, {220, 140}, 1);
    run_frame();
    EXPECT_FALSE(open(kLiveOrders));
    // Nothing changed: still the paper book, no cash rules, no book switched.
    EXPECT_EQ(modes(), before);
    EXPECT_FALSE(engine->router().live_route());
    EXPECT_EQ(engine->settings().book_enabled(BookKind::day_long), day_long);
    EXPECT_DOUBLE_EQ(engine->portfolio_summary().equity, equity);
    EXPECT_EQ(state.status_line, "Disconnected");
    // The refusal belongs in the popup only. A log line would mean that the switch was attempted
    // and turned down afterwards.
    EXPECT_EQ(log_count("ENGINE", "Stay PAPER"), 0) << "no refusal after the fact";
}

TEST_F(AccountModesTest, EnablingLiveOrdersRoutesToTheBrokerWithTheCashRules) {
    ASSERT_TRUE(engine->connect().ok());
    click(find_line_start("Cash account"));
    run_frame();
    ASSERT_TRUE(open(kLiveOrders));
    confirm_switch();
    EXPECT_FALSE(open(kLiveOrders));
    EXPECT_TRUE(engine->live_trading());
    EXPECT_TRUE(engine->settings().views()->desk.cash_account);
    EXPECT_FALSE(engine->settings().views()->desk.margin_account);
    // What it came to, beside the boxes that asked, in the Log's words.
    const std::string outcome = "LIVE broker orders ENABLED (Tradier production)";
    EXPECT_EQ(state.live_switch_outcome.text, outcome);
    // Exactly one entry: the tab showing the outcome must not log it a second time.
    EXPECT_EQ(log_count("ENGINE", outcome), 1);
    bool beside = false;
    // Looks for one drawn line that starts with the cash box and also holds the outcome, since the
    // text being somewhere in the window would not prove that it stands beside the boxes.
    for (const auto& line : testing::HeadlessImGui::drawn_lines(ImGui::FindWindowByName(kProbeWindow))) {
        beside = beside || (line.text.find("Cash account") == 0 && line.text.find(outcome) != std::string::npos);
    }
    EXPECT_TRUE(beside) << "the outcome is not on the boxes' line";
}

TEST_F(AccountModesTest, TickingPaperWhileLiveAsksAndCancelKeepsTheBrokerRoute) {
    ASSERT_TRUE(engine->connect().ok());
    // The engine is switched directly, so the test starts live without going through the popup it
    // is about to check.
    ASSERT_TRUE(engine->set_live(true, false));
    engine->settings().set_margin_account(true);
    const Modes live = modes();

    // Paper is the fourth box on the account line; the cash box finds the line.
    const ImVec2 cash = find_line_start("Cash account");
    ASSERT_GE(cash.x, 0);
    ImGuiWindow* window = ImGui::FindWindowByName(kProbeWindow);
    const ImGuiID paper_id = window->GetID("Paper");
    ImVec2 paper(-1, -1);
    // Walks right along the cash box's line in steps of 6 pixels and stops at the first point
    // where Paper is hovered. If it is never hit, paper.x stays -1 and the assertion below ends
    // the test.
    for (float x = cash.x; x < 1200 && paper.x < 0; x += 6) {
        imgui.move_mouse(ImVec2(x, cash.y));
        run_frame();
        if (ImGui::GetCurrentContext()->HoveredId == paper_id) paper = ImVec2(x, cash.y);
    }
    ASSERT_GE(paper.x, 0);

    click(paper);
    run_frame();
    ASSERT_TRUE(open(kLiveOrders));
    EXPECT_EQ(state.account_prompts.live_orders, back_to_paper_request());
    click_popup_button(kLiveOrders, {220, 140}, 1);
    run_frame();
    EXPECT_EQ(modes(), live);

    // The same point can be pressed again because Cancel left the modes, and with them the line,
    // as they were.
    click(paper);
    run_frame();
    ASSERT_TRUE(open(kLiveOrders));
    confirm_switch();
    EXPECT_FALSE(engine->live_trading());
    // Going back to paper also drops the margin mode set above, not just the broker route.
    EXPECT_FALSE(engine->settings().views()->desk.margin_account);
}

TEST_F(AccountModesTest, ProtectionOnThePaperBookLeadsToTheConfirmationWithTheCashKind) {
    ASSERT_TRUE(engine->connect().ok());
    // Protection has to be off first, so that the press on its box asks to turn it on.
    engine->settings().disable_pdt_protection();
    const Modes before = modes();
    ASSERT_FALSE(before.pdt);
    const ImVec2 pdt = find_line_start("Day-trade protection (PDT)");
    ASSERT_GE(pdt.x, 0);

    // Cancel: nothing changes.
    click(pdt);
    run_frame();
    ASSERT_TRUE(open(kPdt));
    // When turning protection on, the popup's last line holds one button 140 wide, so index 0 is
    // Cancel here.
    click_popup_button(kPdt, {140}, 0);
    run_frame();
    EXPECT_FALSE(open(kPdt));
    EXPECT_EQ(modes(), before);

    // "Standard cash account": the live-orders confirmation with the cash kind.
    click(pdt);
    run_frame();
    ASSERT_TRUE(open(kPdt));
    ImGuiWindow* popup = ImGui::FindWindowByName(kPdt);
    const ImVec2 cancel = testing::HeadlessImGui::last_line_button(kPdt, {140}, 0);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The height of one button row with the gap below it. With a 13-pixel font, a padding of 3 and
    // a spacing of 4 that is 13 + 6 + 4 = 23 pixels.
    const float row = ImGui::GetFontSize() + style.FramePadding.y * 2 + style.ItemSpacing.y;
    // The wanted button is one row above Cancel, so its y is Cancel's less one row; 110 pixels
    // from the left edge of the content falls inside it.
    click(ImVec2(popup->DC.CursorStartPos.x + 110, cancel.y - row));
    run_frame();
    EXPECT_FALSE(open(kPdt));
    ASSERT_TRUE(open(kLiveOrders));
    EXPECT_EQ(state.account_prompts.live_orders, live_orders_request(AccountKind::cash));
    // Choosing the cash account here only moves on to the second popup; protection and mode stay
    // unchanged until that one is confirmed.
    EXPECT_EQ(modes(), before);
}

TEST_F(AccountModesTest, TurningProtectionOffAsksFirst) {
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_TRUE(engine->set_live(true, false));
    engine->settings().set_cash_account(true);
    ASSERT_TRUE(engine->settings().views()->desk.enable_pdt_protection);
    const ImVec2 pdt = find_line_start("Day-trade protection (PDT)");
    ASSERT_GE(pdt.x, 0);
    click(pdt);
    run_frame();
    ASSERT_TRUE(open(kPdt));
    // Still on while the popup is open: the press on the box only asks.
    EXPECT_TRUE(engine->settings().views()->desk.enable_pdt_protection);
    // When turning protection off, the last line has two buttons, and index 0 is the one that
    // confirms.
    click_popup_button(kPdt, {220, 140}, 0);
    run_frame();
    EXPECT_FALSE(open(kPdt));
    EXPECT_FALSE(engine->settings().views()->desk.enable_pdt_protection);
}

}  // namespace
}  // namespace kestrune::ui
