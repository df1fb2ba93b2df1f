/*
 * Drives the desk's Connection tab without a visible window, against local fake brokers, and
 * checks what the trader would see as well as what the engine did. A test edits the typed fields
 * or scripts a broker reply, clicks a widget at a position found in the drawn layout, and draws
 * frames until the background step is no longer busy. Outcomes are then read from the shell state,
 * the engine, the drawn text and the shared Log. Frames must keep being drawn while a step runs,
 * because the tab takes the step's outcome while drawing. The last fixture draws the whole desk at
 * a small window size and checks which lines are really in view.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/live_lot_left.h"
#include "desk/seeded_desk_folder.h"
#include "foundation/log.h"
#include "foundation/storage/file_io.h"
#include "ui/connect_step.h"
#include "ui/connection_account_modes.h"
#include "ui/connection_tab.h"
#include "ui/desk_frame.h"
#include "ui/headless_frame.h"
#include "support/eventually.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "ui/paper_desk_fixture.h"
#include "ui/web_page_opener.h"

namespace kestrune::ui {
namespace {

// Both the name the tab's window is opened with and the key it is looked up by, so the drawing
// code and the finders have to share it.
constexpr const char* kProbeWindow = "Connection probe";

// Joins the paper desk fixture with a headless ImGui context and the tab's own state. The desk is
// a base class, so its engine exists before the fields are filled from it and outlives the members
// that draw it. Tests may replace the engine halfway, since each frame dereferences the pointer
// anew.
class ConnectionTabTest : public ::testing::Test, protected testing::PaperDeskFixture {
protected:
    ConnectionTabTest() : fields(fields_from_connection(engine->settings().connection())) {}

    void body() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        // Follows the display size instead of a constant, so a test can resize the tab by changing
        // DisplaySize alone.
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin(kProbeWindow);
        draw_connection_tab(*engine, state, fields);
        ImGui::End();
    }
    void run_frame() { imgui.frame([&] { body(); }); }

    // The left end of the control on the given row of the tab (0 first), each
    // row one framed widget high: the broker combo, the key field, then the
    // Connect row.
    static ImVec2 row_start(int row) {
        // The lookup finds the window only once a frame has drawn it, so a test must run a frame
        // before asking for a row.
        ImGuiWindow* window = ImGui::FindWindowByName(kProbeWindow);
        const ImGuiStyle& style = ImGui::GetStyle();
        // This is ImGui's framed widget height, and the result aims at the middle of the row. With
        // a 13 pixel font, padding 3 and spacing 4 the height is 19, so row 2 lies 2 * 23 + 9.5 =
        // 55.5 pixels below the window's content start.
        const float height = ImGui::GetFontSize() + style.FramePadding.y * 2;
        return ImVec2(window->DC.CursorStartPos.x + 12,
                      window->DC.CursorStartPos.y + static_cast<float>(row) * (height + style.ItemSpacing.y) +
                          height / 2);
    }

    // Where the widget of that label lies: found by walking the mouse along
    // the row (or, with no row, down the tab's left edge) until ImGui reports
    // it hovered. (-1, -1) when it is not drawn.
    ImVec2 find_widget(const char* label, std::optional<int> row = std::nullopt) {
        // Draws once first, so that the window exists and its layout reflects whatever the test
        // has just changed.
        run_frame();
        ImGuiWindow* window = ImGui::FindWindowByName(kProbeWindow);
        // The label is hashed with the window's own seed, so this matches widgets placed directly
        // in the window, not ones under a pushed ID or in a child window. Text after "##" counts
        // towards the ID without being shown, and with "###" only that last part counts, so
        // "###arm" is found whatever caption its button carries.
        const ImGuiID id = window->GetID(label);
        // Steps of 4 pixels up to 1600 cover the widest display used here. A widget that is not
        // drawn costs the full walk of 400 frames.
        for (float step = 0; step < 1600; step += 4) {
            const ImVec2 at = row ? ImVec2(window->DC.CursorStartPos.x + step, row_start(*row).y)
                                  : ImVec2(window->DC.CursorStartPos.x + 8, window->DC.CursorStartPos.y + step);
            // Hovering is worked out while widgets are submitted, so each new mouse position needs
            // a frame of its own before HoveredId can be read.
            imgui.move_mouse(at);
            run_frame();
            if (ImGui::GetCurrentContext()->HoveredId == id) return at;
        }
        // Callers test for x >= 0, or for exactly -1 when they expect the widget to be gone.
        return ImVec2(-1, -1);
    }
    void click(ImVec2 at) { imgui.click(at, [&] { body(); }); }
    // Whether the widget of that label is drawn and takes a click, not greyed.
    bool widget_live(const char* label, std::optional<int> row = std::nullopt) {
        // The order matters: find_widget leaves the mouse on the widget with its frame just drawn,
        // and only then does HoveredIdDisabled describe that widget. A greyed widget still reports
        // its ID as hovered, so being found is not enough to count as live.
        return find_widget(label, row).x >= 0 && !ImGui::GetCurrentContext()->HoveredIdDisabled;
    }
    // The text lines the last frame drew in the tab.
    static std::vector<testing::HeadlessImGui::DrawnLine> lines_drawn() {
        return testing::HeadlessImGui::drawn_lines(ImGui::FindWindowByName(kProbeWindow));
    }
    static bool drawn(const std::string& text) {
        // Looks inside one drawn line at a time, so a phrase that wraps onto a second line is not
        // found. Callers should pass a short piece of the message.
        for (const auto& line : lines_drawn()) {
            if (line.text.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // The words of the tooltip shown while the pointer rests on the widget
    // of that label on the Connect row, one blank between each; empty when
    // the widget or its tooltip is not drawn.
    std::string tooltip_over(const char* label) {
        const ImVec2 at = find_widget(label, 2);
        if (at.x < 0) return {};
        imgui.move_mouse(at);
        // Two frames, because ImGui lays out a new tooltip on its first frame and shows it once
        // its size is known.
        run_frame();
        run_frame();
        const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        // ImGui keeps a window's record after it stops being drawn, so a tooltip from an earlier
        // hover could still be found by name. Active tells whether the latest frame drew it.
        if (tooltip == nullptr || !tooltip->Active) return {};
        std::string words;
        for (const auto& line : testing::HeadlessImGui::drawn_lines(tooltip)) words += ' ' + line.text;
        // Splitting on blanks and joining again undoes the wrapping: lines "Starts" and "quotes
        // now" become "Starts quotes now", so tests can search for phrases without knowing where
        // the tooltip breaks.
        std::istringstream split(words);
        std::string word;
        std::string text;
        while (split >> word) text += (text.empty() ? "" : " ") + word;
        return text;
    }
    // Presses "Cancel" beside the progress line and draws frames until the
    // step it stops ended.
    ::testing::AssertionResult press_cancel(const std::function<bool()>& running) {
        // The caller passes its own running check because the same button stops either a connect
        // or a switch to live orders. The result is returned, not asserted here, so that the
        // caller's ASSERT_TRUE ends the test itself.
        const ImVec2 cancel = find_widget("Cancel##connect", 2);
        if (cancel.x < 0) return ::testing::AssertionFailure() << "no Cancel beside the progress";
        click(cancel);
        if (!testing::eventually([&] {
                run_frame();
                return !running();
            })) {
            return ::testing::AssertionFailure() << "Cancel did not end the step";
        }
        // One more frame after the step ended, so that what is drawn reflects its outcome before
        // the caller looks.
        run_frame();
        return ::testing::AssertionSuccess();
    }
    // How many lines of this desk the Log holds in red.
    int red_log_lines() const {
        int count = 0;
        for (const LogEntry& entry : Log::instance().snapshot()) {
            // The Log is one instance for the whole process, so entries are narrowed to this desk
            // by its data folder. The comparison adds 1 for a match and 0 otherwise.
            count += entry.folder == folder.data() && entry.level == kLogError;
        }
        return count;
    }
    // Presses Connect (or Disconnect) and draws frames until the step it
    // started ended and the tab took its outcome.
    void press_connect() { press_connect_at(row_start(2)); }
    void press_connect_at(ImVec2 at) {
        imgui.click(at, [&] { body(); });
        // A failed ASSERT in a helper returns from the helper only and the test runs on, so
        // callers check the connection or the failure text themselves afterwards.
        ASSERT_TRUE(testing::eventually([&] {
            run_frame();
            return !state.network.connection.busy();
        }));
        run_frame();
    }
    // Presses the popup's button (0 "Continue", 1 "Cancel") once it settled.
    void click_popup_button(const char* popup, int index) {
        run_frame();
        run_frame();
        click(testing::HeadlessImGui::last_line_button(popup, {200.0F, 200.0F}, index));
        run_frame();
    }

    // Declared ahead of the state and fields, so the ImGui context is created before them and
    // destroyed after them.
    testing::HeadlessImGui imgui;
    // Receives the status line, failure text and notes that the tests compare. It holds the page
    // opener as a plain pointer, so an opener local to a test must live until the last frame that
    // test draws.
    ShellState state;
    // The values as typed on screen, separate from the engine's saved connection settings. Tests
    // change them directly in place of typing.
    ConnectionFields fields;
};

// A stand-in opener that records the address it was given.
class RecordingOpener {
public:
    // Writes a small shell script that stores its first argument. It writes to a temporary name
    // and then renames it within the same folder, so a reader waiting for the final name never
    // meets a half-written address. The '%s' format adds no newline, which lets tests compare the
    // content exactly.
    RecordingOpener() {
        const std::filesystem::path script = dir_.path() / "opener";
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement, before anything tries to run it.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir_.path() / "opened.tmp").string()
                              << "' && mv '" << (dir_.path() / "opened.tmp").string() << "' '" << opened_path()
                              << "'\n";
        // A newly created file is normally not executable; without the owner's execute right the
        // script could not be started as a program.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        path_ = script.string();
    }
    const std::string& path() const { return path_; }
    std::string opened_path() const { return (dir_.path() / "opened").string(); }
    std::string opened() const {
        // The script runs in a process of its own, so its file may appear some time after the
        // click. If it never does, the empty result makes the caller's comparison fail instead of
        // blocking.
        if (!testing::eventually([&] { return std::filesystem::exists(opened_path()); })) return {};
        return read_whole_file(opened_path()).value();
    }

private:
    // Declared before path_ and used by the constructor to build it. The folder holds both the
    // script and its record, so the recorder must outlive any opener that runs the script.
    testing::TempDir dir_;
    std::string path_;
};

// Presses the same spot twice: the first press connects, and the second lands on the button that
// now disconnects. The intermediate frames exercise the connected layout before the desk is
// stopped.
TEST_F(ConnectionTabTest, ConnectReachesTheFakeBrokerAndDisconnectStops) {
    run_frame();
    ASSERT_FALSE(engine->is_connected());
    press_connect();
    ASSERT_TRUE(engine->is_connected()) << state.status_line;
    EXPECT_NE(state.status_line, "Disconnected");
    EXPECT_FALSE(state.status_line.empty());
    EXPECT_EQ(engine->settings().connection().broker, "tradier");
    EXPECT_TRUE(engine->settings().connection().production);
    for (int i = 0; i < 3; ++i) run_frame();  // the stream, balance and holdings lines draw connected

    press_connect();
    EXPECT_FALSE(engine->is_connected());
    EXPECT_EQ(state.status_line, "Disconnected");
}

TEST_F(ConnectionTabTest, DisconnectExplainsWhatItStopsInATooltipOfItsOwn) {
    run_frame();
    const std::string connect_tip = tooltip_over("Connect");
    // rfind with position 0 can match only at the start of the text, so this checks how the
    // tooltip begins. It also ensures that the tooltip helper works on this row before the
    // Disconnect text is judged.
    ASSERT_EQ(connect_tip.rfind("Starts quotes", 0), 0U) << connect_tip;
    press_connect();
    ASSERT_TRUE(engine->is_connected()) << state.status_line;

    const std::string tip = tooltip_over("Disconnect");
    EXPECT_EQ(tip.rfind("Stops quotes", 0), 0U) << tip;
    // The words about Connect not sending orders must not show up in the tooltip of Disconnect,
    // which explains a different action.
    EXPECT_EQ(tip.find("Connect does not send orders"), std::string::npos) << tip;
    EXPECT_NE(tip.find("Orders already at the broker stay working"), std::string::npos) << tip;
    engine->stop();
}

TEST_F(ConnectionTabTest, TypedKeysAreNeitherSavedNorLogged) {
    const std::string token = fields.tradier_token;
    // Searching for an empty string succeeds at position 0, so without a token the checks below
    // would fail without saying anything about leaks.
    ASSERT_FALSE(token.empty());
    run_frame();
    press_connect();
    ASSERT_TRUE(engine->is_connected()) << state.status_line;
    EXPECT_EQ(state.status_line.find(token), std::string::npos);
    const auto settings = read_whole_file(folder.data() + "settings.json");
    // The settings file is checked only if it can be read; a desk that wrote none has stored no
    // token there either.
    if (settings.ok()) {
        EXPECT_EQ(settings.value().find(token), std::string::npos);
    }
    // Goes through the entries of every channel without narrowing to this desk, since the token
    // must not appear in any of them.
    for (const LogEntry& entry : Log::instance().snapshot()) {
        EXPECT_EQ(entry.text.find(token), std::string::npos) << entry.channel;
    }
}

// With the token emptied the press must still end in an explanation: the status line may be
// neither empty nor the plain "Disconnected" of an ordinary stop.
TEST_F(ConnectionTabTest, MissingKeysLeaveTheDeskDisconnectedWithTheEngineReason) {
    fields.tradier_token.clear();
    run_frame();
    press_connect();
    EXPECT_FALSE(engine->is_connected());
    EXPECT_FALSE(state.status_line.empty());
    EXPECT_NE(state.status_line, "Disconnected");
}

TEST_F(ConnectionTabTest, SwitchingTheBrokerChangesOnlyTheFieldsShown) {
    const BrokerConnection before = engine->settings().connection();
    // Visits the other two choices and then returns to Tradier, drawing each twice, so that a
    // change made on the frame after the switch would show up too. Nothing is pressed, so the
    // engine's settings must stay as they were.
    for (int choice : {1, 2, 0}) {
        fields.broker_choice = choice;
        run_frame();
        run_frame();
    }
    EXPECT_EQ(engine->settings().connection().broker, before.broker);
    EXPECT_EQ(engine->settings().connection().tradier_token, before.tradier_token);
    EXPECT_FALSE(engine->is_connected());
}

// Runs two ways of failing, a refusal by the broker and a host that is gone, and expects the same
// sentence in the tab's failure text and once on the TRADIER channel. The message must not contain
// the token. A final good connect then has to clear it.
TEST_F(ConnectionTabTest, AFailedConnectSaysWhatFailedUnderTheButtonAndLogsItOnTheBrokersChannel) {
    struct Case {
        const char* name;
        bool host_gone;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"the broker refuses the token", false,
         "Connect failed: 127.0.0.1 refused the request: Tradier rejected the token (401). Use the production "
         "token, not sandbox."},
        {"no connection can be made", true,
         "Connect failed: 127.0.0.1: no connection could be made \u2014 check the network connection or a "
         "firewall"},
    };
    for (const Case& c : cases) {
        // Emptied by hand so that a line left by the previous case cannot satisfy the checks of
        // the next.
        state.connect_failure.clear();
        if (c.host_gone) {
            testing::HttpTestServer gone;
            // Starting a server and stopping it yields a local address where nothing listens any
            // more, so the connection itself is refused instead of a request being answered with
            // an error.
            const std::string closed = gone.base_url();
            gone.stop();
            EngineOptions options = engine_options();
            options.tradier_endpoints.production = closed;
            options.tradier_endpoints.sandbox = closed;
            // The explicit reset is needed because assignment alone would construct the new desk
            // while the old one still held the folder.
            engine.reset();  // one desk per data folder
            engine = make_engine(std::move(options));
        } else {
            tradier.fail_next("GET", "/markets/quotes", {testing::FakeTradier::unauthorized()});
        }
        run_frame();
        press_connect();
        EXPECT_FALSE(engine->is_connected()) << c.name;
        EXPECT_EQ(state.connect_failure, c.line) << c.name;
        // Exactly one entry: the text stays on screen over many frames, but must not be logged
        // again with each of them.
        EXPECT_EQ(log_count("TRADIER", c.line), 1) << c.name;
        EXPECT_EQ(state.connect_failure.find(fields.tradier_token), std::string::npos) << c.name;
    }
    // A good connect clears the line.
    engine.reset();
    // The original options bring back the working fake broker's address after the case that
    // pointed the desk at a closed one.
    engine = make_engine(engine_options());
    run_frame();
    press_connect();
    ASSERT_TRUE(engine->is_connected()) << state.status_line;
    EXPECT_TRUE(state.connect_failure.empty()) << state.connect_failure;
}

// Cancel is tried before Continue because the recorder's file stays once written: after a
// Continue, its existence would no longer tell whether Cancel had opened the page.
TEST_F(ConnectionTabTest, GetApiKeyAsksFirstThenOpensTheTradierPage) {
    RecordingOpener recorder;
    WebPageOpener opener(recorder.path());
    state.page_opener = &opener;
    const ImVec2 button = find_widget("Get API key", 1);
    ASSERT_GE(button.x, 0) << "no Get API key button beside the token";
    click(button);
    run_frame();
    ASSERT_TRUE(testing::HeadlessImGui::popup_open("Tradier API"));

    click_popup_button("Tradier API", 1);
    EXPECT_FALSE(testing::HeadlessImGui::popup_open("Tradier API"));
    EXPECT_FALSE(std::filesystem::exists(recorder.opened_path())) << "Cancel opened the page";

    click(find_widget("Get API key", 1));
    run_frame();
    click_popup_button("Tradier API", 0);
    EXPECT_FALSE(testing::HeadlessImGui::popup_open("Tradier API"));
    // Waits for the script's file and then compares the whole address, so extra text before or
    // after it would fail as well.
    EXPECT_EQ(recorder.opened(), kTradierTokenPage);
    EXPECT_TRUE(state.page_opener_note.empty());
}

// First uses a command that does not exist, which must leave a note naming both the command and
// the page to visit. Then it swaps in a working opener, and the successful opening must clear that
// note.
TEST_F(ConnectionTabTest, AlpacaSignupOpensTheSignupPageAndAMissingOpenerSaysSo) {
    fields.broker_choice = 1;
    WebPageOpener missing("kestrune-no-such-opener");
    state.page_opener = &missing;
    const ImVec2 button = find_widget("Alpaca signup");
    ASSERT_GE(button.x, 0) << "no Alpaca signup button";
    click(button);
    run_frame();
    ASSERT_TRUE(testing::HeadlessImGui::popup_open("Alpaca API"));
    click_popup_button("Alpaca API", 0);
    EXPECT_FALSE(testing::HeadlessImGui::popup_open("Alpaca API"));
    EXPECT_NE(state.page_opener_note.find("kestrune-no-such-opener was not found"), std::string::npos)
        << state.page_opener_note;
    EXPECT_NE(state.page_opener_note.find(kAlpacaSignupPage), std::string::npos) << state.page_opener_note;
    // In the Log as a warning, the same orange as the tab's note.
    int logged = 0;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.text != state.page_opener_note) continue;
        ++logged;
        EXPECT_EQ(entry.level, kLogWarning);
    }
    // The note is drawn on each following frame, yet only the failed attempt itself may reach the
    // Log.
    EXPECT_EQ(logged, 1);

    RecordingOpener recorder;
    WebPageOpener opener(recorder.path());
    // Redirecting the pointer is enough: the tab reads its opener from the state, so the next
    // click uses the new one.
    state.page_opener = &opener;
    click(find_widget("Alpaca signup"));
    run_frame();
    click_popup_button("Alpaca API", 0);
    EXPECT_EQ(recorder.opened(), kAlpacaSignupPage);
    EXPECT_TRUE(state.page_opener_note.empty()) << state.page_opener_note;
}

// Repeats the same story for both brokers: a live desk closed with a lot and its stop left at the
// broker, followed by a paper connect. The paper desk must say what is still held and how to take
// it over, without starting live trading.
TEST_F(ConnectionTabTest, APaperConnectAfterALiveSessionSaysWhatTheBrokerStillHolds) {
    for (const bool alpaca : {false, true}) {
        SCOPED_TRACE(alpaca ? "alpaca" : "tradier");
        engine.reset();  // the live desk closed outside the hand-off
        // The folder must be filled while no desk is open on it, since the engine created below is
        // the one that has to find the live row.
        ASSERT_TRUE(testing::seed_live_desk_folder(folder.data(), {testing::live_row_left()}).ok());
        testing::show_lot_left(*this, alpaca);
        engine = make_engine(engine_options());
        // The engine was replaced, so the fields are filled again from its settings; otherwise the
        // second pass would begin with values typed for the first.
        fields = fields_from_connection(engine->settings().connection());
        if (alpaca) {
            fields.broker_choice = 1;
            fields.alpaca_key = testing::FakeAlpaca::kKeyId;
            fields.alpaca_secret = testing::FakeAlpaca::kSecret;
            fields.alpaca_account = 0;
        }
        // Looked up by its label down the left edge because the fixed row 2 describes Tradier's
        // layout, and this loop also draws Alpaca's fields.
        const ImVec2 connect = find_widget("Connect");
        ASSERT_GE(connect.x, 0) << "no Connect button";
        press_connect_at(connect);
        ASSERT_TRUE(engine->is_connected()) << state.status_line;
        ASSERT_FALSE(engine->live_trading());
        run_frame();

        const std::vector<ColouredLine> lines =
            connection_outcome_lines({.status_line = state.status_line,
                                      .connect_failure = state.connect_failure,
                                      .carryover_note = engine->live_carryover_note(),
                                      .page_opener_note = state.page_opener_note});
        // Two lines result from four inputs: the status and the note on what is still held. A
        // connect failure or an opener note appearing here would change the count.
        ASSERT_EQ(lines.size(), 2U);
        EXPECT_EQ(lines[0].text, state.status_line);
        EXPECT_EQ(lines[1].colour, palette::kNote);
        const std::string& note = lines[1].text;
        EXPECT_NE(note.find(testing::left_lot_text()), std::string::npos) << note;
        EXPECT_NE(note.find(testing::left_stop_text()), std::string::npos) << note;
        EXPECT_NE(note.find("Enable live orders to take them over"), std::string::npos) << note;
        // In the Log in the same orange as here.
        EXPECT_EQ(log_count("ENGINE", note, kLogWarning), 1);

        // Ends this pass's session before the next pass closes the engine and writes the folder
        // again.
        engine->stop();
    }
}

// Gives Tradier a page note, a connect failure and a status before switching, so the clearing of
// all three is really put to the test. The way back is checked with Alpaca's page note.
TEST_F(ConnectionTabTest, NotesStayWithTheBrokerTheyCameFrom) {
    WebPageOpener missing("kestrune-no-such-opener");
    state.page_opener = &missing;
    // Tradier: its page cannot open, and a connect fails.
    click(find_widget("Get API key", 1));
    run_frame();
    click_popup_button("Tradier API", 0);
    ASSERT_NE(state.page_opener_note.find(kTradierTokenPage), std::string::npos) << state.page_opener_note;
    // Queues a single refusal for the quotes request, enough to make this one connect fail.
    tradier.fail_next("GET", "/markets/quotes", {testing::FakeTradier::unauthorized()});
    press_connect_at(find_widget("Connect"));
    ASSERT_FALSE(engine->is_connected());
    ASSERT_FALSE(state.connect_failure.empty());
    ASSERT_NE(state.status_line, "Disconnected");

    // Alpaca chosen: none of Tradier's notes follow.
    fields.broker_choice = 1;
    run_frame();
    EXPECT_TRUE(state.page_opener_note.empty()) << state.page_opener_note;
    EXPECT_TRUE(state.connect_failure.empty()) << state.connect_failure;
    EXPECT_EQ(state.status_line, "Disconnected");

    // Alpaca's own note stays beside its button until Tradier is chosen again.
    click(find_widget("Alpaca signup"));
    run_frame();
    click_popup_button("Alpaca API", 0);
    ASSERT_NE(state.page_opener_note.find(kAlpacaSignupPage), std::string::npos) << state.page_opener_note;
    // A second frame with the same broker shows that the note is cleared by a change of choice and
    // not merely by drawing again.
    run_frame();
    EXPECT_NE(state.page_opener_note.find(kAlpacaSignupPage), std::string::npos) << state.page_opener_note;
    fields.broker_choice = 0;
    run_frame();
    EXPECT_TRUE(state.page_opener_note.empty()) << state.page_opener_note;
}

TEST_F(ConnectionTabTest, TheOpenersNoteMovesNeitherConnectNorStartTrading) {
    // Connect is measured by height and the arm button by its place along the row, the directions
    // in which an inserted note could push each of them. Both readings use the same 4 pixel steps
    // before and after, so they can be compared for exact equality.
    const float connect_before = find_widget("Connect").y;
    const float arm_before = find_widget("###arm", 2).x;
    ASSERT_GE(connect_before, 0);
    ASSERT_GE(arm_before, 0);
    WebPageOpener missing("kestrune-no-such-opener");
    state.page_opener = &missing;
    click(find_widget("Get API key", 1));
    run_frame();
    click_popup_button("Tradier API", 0);
    ASSERT_FALSE(state.page_opener_note.empty());
    EXPECT_EQ(find_widget("Connect").y, connect_before) << "a click aimed at Connect lands on nothing";
    EXPECT_EQ(find_widget("###arm", 2).x, arm_before);
}

// Start trading refused on the live route (a desk handed over live whose
// state store did not open) says why right under the button.
TEST_F(ConnectionTabTest, StartTradingRefusedForWantOfTheStateStoreSaysWhyUnderTheButton) {
    // A directory is put where the database file belongs, so opening it fails in a predictable
    // way. The engine is closed first, so that the file is no longer in use when it is removed.
    const std::string database = folder.data() + "kestrune_state.db";
    engine.reset();
    std::filesystem::remove(database);
    std::filesystem::create_directory(database);
    engine = make_engine(engine_options());
    ASSERT_TRUE(engine->connect().ok());
    // The desk's own export supplies valid settings, which are imported back with the live flag
    // set. This reaches the live route without going through the on-screen confirmation.
    const nlohmann::json shared = nlohmann::json::parse(engine->export_desk_state());
    ASSERT_TRUE(engine->import_desk_state(shared["settings"].dump(), "", true));
    ASSERT_TRUE(engine->live_trading());
    run_frame();
    // The same button disconnects a connected desk, so the check that follows also shows that the
    // import left the desk unconnected.
    press_connect();
    ASSERT_TRUE(engine->is_connected()) << state.status_line;

    click(find_widget("###arm", 2));
    run_frame();
    EXPECT_FALSE(engine->is_armed());
    EXPECT_EQ(state.status_line, "Orders not armed \u2014 the state store did not open (cannot open " + database +
                                     ": Is a directory): live orders and stops are stored there before they are "
                                     "sent. Restart the desk once kestrune_state.db can be opened");
    engine->stop();
}

TEST_F(ConnectionTabTest, CancelStopsAConnectToABrokerThatNeverAnswers) {
    // This server accepts requests but never replies on the two listed paths, which keeps the
    // connect waiting until something cancels it.
    testing::HttpTestServer silent;
    testing::HttpReply never;
    never.silent = true;
    for (const char* path : {"/v1/markets/clock", "/v1/markets/quotes"}) silent.route("GET", path, never);
    EngineOptions options = engine_options();
    options.tradier_endpoints.production = silent.base_url();
    options.tradier_endpoints.sandbox = silent.base_url();
    engine.reset();  // one desk per data folder
    engine = make_engine(std::move(options));
    run_frame();
    // A plain click is used because press_connect waits for the step to end, and here only Cancel
    // ends it.
    click(row_start(2));
    // Waiting for a request to arrive proves that the connect is held up at the broker when Cancel
    // is pressed, and not still on its way there.
    ASSERT_TRUE(testing::eventually([&] {
        run_frame();
        return silent.request_count() > 0;
    }));
    ASSERT_TRUE(state.network.connection.busy());
    EXPECT_NE(connection_progress_line(state, 0).find("Connecting to Tradier"), std::string::npos);
    // Under the progress, not the outcome of the step before.
    run_frame();
    EXPECT_TRUE(drawn("Connecting to Tradier"));
    EXPECT_FALSE(drawn("Disconnected")) << "the last outcome shows under a new Connect";

    ASSERT_TRUE(press_cancel([&] { return state.network.connection.busy(); }));
    EXPECT_FALSE(engine->is_connected());
    // A cancelled connect is reported in the status line alone; the failure text must stay empty,
    // because nothing went wrong.
    EXPECT_EQ(state.status_line, kConnectCancelled);
    EXPECT_TRUE(state.connect_failure.empty()) << state.connect_failure;
    EXPECT_EQ(find_widget("Cancel##connect", 2).x, -1) << "Cancel stays once nothing runs";
    // Asked for by the trader: nothing red in the Log.
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.folder == folder.data()) {
            EXPECT_NE(entry.level, kLogError) << entry.channel << " " << entry.text;
        }
    }

    // A second Connect shows its own progress alone, then is cancelled too.
    const std::size_t asked = silent.request_count();
    click(row_start(2));
    ASSERT_TRUE(testing::eventually([&] {
        run_frame();
        return silent.request_count() > asked;
    }));
    ASSERT_TRUE(state.network.connection.busy());
    run_frame();
    EXPECT_TRUE(drawn("Connecting to Tradier"));
    EXPECT_FALSE(drawn(kConnectCancelled)) << "the last outcome shows under a new Connect";
    ASSERT_TRUE(press_cancel([&] { return state.network.connection.busy(); }));
    EXPECT_EQ(state.status_line, kConnectCancelled);

    // The next Connect is not cancelled by the last one's Cancel.
    silent.stop();
    engine.reset();
    engine = make_engine(engine_options());
    run_frame();
    press_connect();
    EXPECT_TRUE(engine->is_connected()) << state.status_line;
    engine->stop();
}

// Connects first, then silences only the positions request, so the switch to live orders hangs
// while the connection itself is up. Cancelling must leave the desk connected, on paper and with
// its account type unchanged.
TEST_F(ConnectionTabTest, CancelStopsGoingLiveWithABrokerThatNeverAnswersItsPositions) {
    run_frame();
    press_connect();
    ASSERT_TRUE(engine->is_connected()) << state.status_line;
    const std::string positions = std::string("/accounts/") + testing::FakeTradier::kAccount + "/positions";
    testing::HttpReply never;
    never.silent = true;
    tradier.reply("GET", positions, never);
    // Requests for positions may already have been made by the connect, so the wait below looks
    // for one beyond this number.
    const std::size_t asked = tradier.requests_to(positions).size();
    // Only the difference counts: red entries logged before the switch must not be blamed on its
    // cancelling.
    const int red_before = red_log_lines();
    ASSERT_TRUE(start_live_switch(*engine, state, live_orders_request(AccountKind::cash)));
    ASSERT_TRUE(testing::eventually([&] {
        run_frame();
        return tradier.requests_to(positions).size() > asked;
    }));
    ASSERT_TRUE(state.network.live_switch.busy());
    EXPECT_NE(connection_progress_line(state, 0).find("Going live with Tradier"), std::string::npos);
    // Everything that changes the route waits, greyed.
    EXPECT_FALSE(widget_live("Disconnect", 2));
    EXPECT_FALSE(widget_live("###arm", 2));
    EXPECT_FALSE(widget_live("Cash account"));

    ASSERT_TRUE(press_cancel([&] { return state.network.live_switch.busy(); }));
    // The paper book stays, said beside the boxes, and nothing failed.
    EXPECT_TRUE(engine->is_connected());
    EXPECT_FALSE(engine->live_trading());
    EXPECT_FALSE(engine->settings().views()->desk.cash_account);
    EXPECT_EQ(state.live_switch_outcome.text, "Going live cancelled");
    // No colour means the line is drawn as ordinary text; a refused switch, by contrast, carries
    // the loss colour.
    EXPECT_EQ(state.live_switch_outcome.colour, std::nullopt);
    EXPECT_EQ(red_log_lines(), red_before);
    EXPECT_EQ(find_widget("Cancel##connect", 2).x, -1) << "Cancel stays once nothing runs";
    // Disconnect, Start trading and the account boxes are back.
    EXPECT_TRUE(widget_live("Disconnect", 2));
    EXPECT_TRUE(widget_live("###arm", 2));
    EXPECT_TRUE(widget_live("Cash account"));
    engine->stop();
}

// Checks at two window sizes that the tooltips of the Connect row do not cover the outcome drawn
// just below. The status line is set by hand, so no connect has to be run and cancelled to produce
// it.
TEST_F(ConnectionTabTest, TheConnectRowsTooltipsLeaveTheOutcomeUnderItInSight) {
    for (const ImVec2 size : {ImVec2(1600, 900), ImVec2(1280, 720)}) {
        ImGui::GetIO().DisplaySize = size;
        state.status_line = kConnectCancelled;  // the outcome of a step, right under the row
        for (const char* button : {"Connect", "Confirm heartbeat"}) {
            SCOPED_TRACE(std::string(button) + " at " + std::to_string(static_cast<int>(size.x)));
            const ImVec2 at = find_widget(button, 2);
            ASSERT_GE(at.x, 0) << "no " << button;
            imgui.move_mouse(at);
            run_frame();
            run_frame();
            const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
            ASSERT_TRUE(tooltip != nullptr && tooltip->Active) << "no tooltip";
            // Records that the outcome was met at all; without it the loop would pass silently
            // when the line was not drawn.
            bool seen = false;
            for (const auto& line : lines_drawn()) {
                if (line.text != kConnectCancelled) continue;
                seen = true;
                // The drawn line gives only its top left corner, so its box is completed with the
                // measured text width and the font height.
                const ImRect outcome(ImVec2(line.left, line.top),
                                     ImVec2(line.left + ImGui::CalcTextSize(kConnectCancelled).x,
                                            line.top + ImGui::GetFontSize()));
                EXPECT_FALSE(tooltip->Rect().Overlaps(outcome)) << "the tooltip covers the outcome";
            }
            EXPECT_TRUE(seen) << "the outcome is not drawn";
        }
    }
}

// A desk whose data folder cannot be written (a file stands where its
// parent folder should be, so no one can create it, root included) keeps
// nothing of a Connect: going live is refused in words that name the broker
// chosen on screen and say that the settings could not be saved.
TEST_F(ConnectionTabTest, OnAnUnwritableDataFolderGoingLiveIsRefusedForTheBrokerChosen) {
    // An ordinary file takes the name that the data path needs as a folder, so creating anything
    // beneath it fails whatever rights the user has.
    testing::DeskFolder::write(folder.root() + "not_a_folder", "");
    const std::string data = folder.root() + "not_a_folder/data/";
    struct Case {
        std::int32_t choice;
        const char* broker;
    };
    for (const Case c : {Case{0, "Tradier"}, Case{1, "Alpaca"}}) {
        SCOPED_TRACE(c.broker);
        engine.reset();
        EngineOptions options = engine_options();
        options.paper_book = folder.new_paper_book();
        // Constructed directly, because the data path must be the unusable one and not the
        // fixture's folder. The paper book is a new one for each pass.
        engine = std::make_unique<Engine>(data, std::move(options));
        // Cleared so that the first broker's refusal cannot stand in for the second's.
        state.live_switch_outcome = {};
        // Both brokers' keys are filled in each time, so the choice on screen is what tells the
        // two cases apart and decides the name expected in the messages.
        fields.broker_choice = c.choice;
        fields.tradier_token = testing::FakeTradier::kToken;
        fields.alpaca_key = testing::FakeAlpaca::kKeyId;
        fields.alpaca_secret = testing::FakeAlpaca::kSecret;
        const ImVec2 connect = find_widget("Connect");
        ASSERT_GE(connect.x, 0);
        press_connect_at(connect);
        ASSERT_FALSE(engine->is_connected());
        ASSERT_FALSE(state.connect_failure.empty());

        // The confirmation says so before any press, of the broker on screen.
        click(find_widget("Cash account"));
        run_frame();
        ASSERT_TRUE(testing::HeadlessImGui::popup_open("Live broker orders"));
        std::string popup;
        // The popup's lines are joined with blanks so that a sentence wrapped across several of
        // them can still be searched as one.
        for (const auto& line : testing::HeadlessImGui::drawn_lines(ImGui::FindWindowByName("Live broker orders"))) {
            popup += ' ' + line.text;
        }
        EXPECT_NE(popup.find(std::string("connect to ") + c.broker + " before"), std::string::npos) << popup;
        click(testing::HeadlessImGui::last_line_button("Live broker orders", {220, 140}, 1));
        run_frame();

        // The desk's own refusal, beside the account boxes.
        ASSERT_TRUE(start_live_switch(*engine, state, live_orders_request(AccountKind::cash)));
        ASSERT_TRUE(testing::eventually([&] {
            run_frame();
            return !state.network.live_switch.busy();
        }));
        run_frame();
        EXPECT_FALSE(engine->live_trading());
        const std::string refusal = state.live_switch_outcome.text;
        // Only the beginning is compared, up to the data path; whatever the message adds after it,
        // such as the file's name, is left open.
        EXPECT_EQ(refusal.rfind(std::string("Stay PAPER \u2014 connect to ") + c.broker +
                                    " before enabling live orders; the settings could not be saved (Cannot open " +
                                    data,
                                0),
                  0U)
            << refusal;
        EXPECT_EQ(state.live_switch_outcome.colour, palette::kLoss);
        EXPECT_TRUE(drawn("the settings could not be saved")) << "the refusal is not in sight";
    }
}

// The whole window at 1280 x 720, headless: the account strip, the tab bar
// and the Connection tab below them, over a paper desk whose last live
// session left a lot and its stop at the broker.
class SmallWindowConnectionTest : public ::testing::Test, protected testing::PaperDeskFixture {
protected:
    // The order matters: the folder is seeded while no engine is open, then the engine is created
    // on it, and the frame comes last because it is bound to that engine. EXPECT is used since
    // GoogleTest's ASSERT macros cannot return from a constructor.
    SmallWindowConnectionTest() {
        ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
        engine.reset();  // the live desk closed outside the hand-off
        EXPECT_TRUE(testing::seed_live_desk_folder(folder.data(), {testing::live_row_left()}).ok());
        testing::show_lot_left(*this, false);
        engine = make_engine(engine_options());
        frame = std::make_unique<DeskFrame>(*engine, guard);
    }

    // Keeps the order in which the frame's parts are called: before_frame runs before the ImGui
    // frame begins, then desk_work runs ahead of draw inside it. The result of draw is dropped on
    // purpose.
    void run_frame() {
        frame->before_frame();
        imgui.frame([&] {
            frame->desk_work();
            static_cast<void>(frame->draw());
        });
    }

    // The text of the Connection tab's lines wholly in its view, one
    // string, each run of blanks one blank, so a wrapped line reads on.
    static std::string text_in_view() {
        const ImGuiWindow* tab = nullptr;
        // Searches by part of the name because ImGui builds a child window's full name from its
        // parent's name and an ID. Inactive windows are skipped, since their records remain after
        // they stop being drawn; with no match the result is empty.
        for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (window->Active && std::string(window->Name).find(kTabContentName) != std::string::npos) tab = window;
        }
        if (tab == nullptr) return {};
        std::string text;
        for (const auto& line : testing::HeadlessImGui::drawn_lines(tab)) {
            // A line counts only if its whole height fits the clip rectangle. In a view ending at
            // 700 with a 13 pixel font, a line starting at 687 is counted and one starting at 688
            // is not.
            if (line.top >= tab->InnerClipRect.Min.y && line.top + ImGui::GetFontSize() <= tab->InnerClipRect.Max.y) {
                text += ' ' + line.text;
            }
        }
        return collapsed(text);
    }
    // Turns any run of blanks or line breaks into one space and trims the ends, so "a  b\n c"
    // becomes "a b c". Applying it to expected text as well makes the comparison independent of
    // wrapping.
    static std::string collapsed(const std::string& text) {
        std::istringstream words(text);
        std::string word;
        std::string joined;
        while (words >> word) joined += (joined.empty() ? "" : " ") + word;
        return joined;
    }

    testing::HeadlessImGui imgui;
    // Declared before the frame that is given it, so it is destroyed after that frame.
    CloseGuard guard;
    std::unique_ptr<DeskFrame> frame;
};

TEST_F(SmallWindowConnectionTest, APaperConnectAfterALiveSessionShowsItsOutcomeAndTheNoteInSight) {
    run_frame();
    run_frame();
    // The fields are optional in the frame's state and are there once the tab has been drawn,
    // hence the two frames before this check.
    ASSERT_TRUE(frame->state().connection_fields.has_value());
    // The step is started by call because the point here is what fits in view afterwards, not the
    // click itself.
    ASSERT_TRUE(start_connect(*engine, frame->state(), *frame->state().connection_fields));
    ASSERT_TRUE(testing::eventually([&] {
        run_frame();
        return !frame->state().network.connection.busy();
    }));
    run_frame();
    run_frame();
    ASSERT_TRUE(engine->is_connected()) << frame->state().status_line;
    ASSERT_FALSE(engine->live_trading());
    // Confirms that the engine has something to report before the drawn text is searched, so a
    // missing note is told apart from one that is merely out of sight.
    const std::string note = engine->live_carryover_note();
    ASSERT_NE(note.find(testing::left_lot_text()), std::string::npos) << note;

    const std::string seen = text_in_view();
    // The Connect's outcome, and what the broker still holds with its stop.
    EXPECT_NE(seen.find(collapsed(frame->state().status_line)), std::string::npos)
        << "the status line is out of sight: " << seen;
    // Each piece is looked for separately, so a failure names the very part that is out of view.
    for (const std::string& part :
         {std::string("Tradier still holds what the last live session followed"), testing::left_lot_text(),
          testing::left_stop_text(), std::string("Enable live orders to take them over")}) {
        EXPECT_NE(seen.find(part), std::string::npos) << "\"" << part << "\" is out of sight: " << seen;
    }

    // What the broker held says nothing once the desk let go of it.
    ASSERT_TRUE(start_disconnect(*engine, frame->state()));
    ASSERT_TRUE(testing::eventually([&] {
        run_frame();
        return !frame->state().network.connection.busy();
    }));
    run_frame();
    run_frame();
    ASSERT_FALSE(engine->is_connected());
    // The text is read again after the disconnect, and the lot must be gone from it while
    // "Disconnected" is in view.
    const std::string after = text_in_view();
    EXPECT_NE(after.find("Disconnected"), std::string::npos) << after;
    EXPECT_EQ(after.find(testing::left_lot_text()), std::string::npos) << "a note of the last connect stays: " << after;
}

}  // namespace
}  // namespace kestrune::ui
