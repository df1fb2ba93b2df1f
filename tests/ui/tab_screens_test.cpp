// The Settings, Scout, Paper and Log tabs, the Connection tab while it
// waits on a broker that never answers or with the pointer on Disconnect,
// and the Monitor tab's refused ticker under its open suggestions, in a
// real window, for a person to look at: run inside xvfb-run (1600 x 900 x
// 24, or 1280 x 720 x 24 for the smallest window) with
// --gtest_also_run_disabled_tests; each screenshot is kept under the build
// folder's ui artefacts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>
#include <stb_image_write.h>

#include "foundation/log.h"
#include "support/eventually.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "ui/connect_step.h"
#include "ui/connection_account_modes.h"
#include "ui/desk_frame.h"
#include "ui/main_window.h"
#include "ui/paper_desk_fixture.h"
#include "ui/x11_windows.h"
#include "support/test_paths.h"

// Last: Xlib defines macros (Status, None, Bool) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrune::ui {
namespace {

// Copies the main window's pixels from the X server into a PNG. It returns false when the window
// is not found, its attributes or image cannot be read, or the file cannot be written.
bool save_window_png(Display* display, const std::string& path) {
    const Window window = kestrune::testing::find_window(display, main_window_title(""));
    if (window == 0) return false;
    XWindowAttributes attributes{};
    if (display == nullptr || XGetWindowAttributes(display, window, &attributes) == 0) return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    std::vector<std::uint8_t> rgb;
    // Three bytes a pixel: a 1600 x 900 window needs 4,320,000.
    rgb.reserve(static_cast<std::size_t>(attributes.width) * static_cast<std::size_t>(attributes.height) * 3);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // The fixed shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7,
            // as on the 24-bit screen named at the top. A pixel of 0x336699 gives 0x33, 0x66,
            // 0x99.
            rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
            rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
            rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
        }
    }
    // The pixels are already copied into rgb, so the image can go before the file is written.
    XDestroyImage(image);
    // The last argument is the length of a row in bytes; rows are packed without padding.
    return stbi_write_png(path.c_str(), attributes.width, attributes.height, 3, rgb.data(), attributes.width * 3) != 0;
}

// The window drawing one desk's frames.
class ScreenWindow {
public:
    // The window, the engine and the guard are used by reference and must outlive this object.
    ScreenWindow(MainWindow& window, Engine& engine, CloseGuard& guard) : window_(window), frame_(engine, guard) {}
    DeskFrame& frame() { return frame_; }
    void draw(int frames) {
        for (int i = 0; i < frames; ++i) draw_after({});
    }
    // One frame, `first` run in it ahead of the desk's drawing.
    void draw_after(const std::function<void()>& first) {
        // Events are polled before the ImGui frame begins, so that a pointer moved since the last
        // frame counts in this one. `first` runs after begin_frame because it may call ImGui
        // functions that need an open frame.
        window_.poll_events();
        frame_.before_frame();
        window_.begin_frame();
        if (first) first();
        frame_.desk_work();
        static_cast<void>(frame_.draw());
        window_.end_frame();
    }

    // The selected tab's content window, from the last frame.
    static ImGuiWindow* tab_content() {
        // ImGui builds a child window's name from its parent's name, the given name and an ID, so
        // the content name is searched for as a part. Active leaves out windows of tabs that were
        // not drawn. The result is null when no tab content was drawn.
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (window->Active && std::string(window->Name).find(kTabContentName) != std::string::npos) return window;
        }
        return nullptr;
    }

    // Walks the pointer down the tab's left edge until the widget of that
    // label is under it, and leaves it there; false when it never is.
    bool rest_pointer_on(const char* label) {
        // Lays the tab out first, so that its content window and start position are known.
        draw(2);
        ImGuiWindow* tab = tab_content();
        if (tab == nullptr) return false;
        // The ID is made from the tab window itself, so a label inside a child window or an ID
        // scope would not be found.
        const ImGuiID id = tab->GetID(label);
        const float x = tab->DC.CursorStartPos.x + 12;
        for (float y = tab->DC.CursorStartPos.y; y < tab->Pos.y + tab->Size.y; y += 3) {
            glfwSetCursorPos(window_.handle(), x, y);
            // Two frames for each position, so that the new pointer position has come in and the
            // widget under it has been drawn with it before the hovered ID is read.
            draw(2);
            if (ImGui::GetCurrentContext()->HoveredId == id) return true;
        }
        return false;
    }

private:
    MainWindow& window_;
    DeskFrame frame_;
};

// Takes two pictures of a wait the user can cancel: going live while the positions never come, and
// a second connect after the first was cancelled. Each part has its own block, so the first screen
// is gone before its engine is replaced.
TEST(DISABLED_TabScreens, ConnectionWaitingOnABrokerThatNeverAnswers) {
    testing::PaperDeskFixture desk;
    // The window layout is kept in a temporary folder, so a run neither starts from a saved layout
    // nor leaves one behind.
    testing::TempDir ini_folder;
    CloseGuard guard;
    // A connection to the X server separate from the one GLFW uses, closed by the deleter at the
    // end. It is null when no display is available.
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(display, nullptr);
    const std::string artifacts = test_paths::ui_artifacts();
    std::filesystem::create_directories(artifacts);
    Result<std::unique_ptr<MainWindow>> opened = MainWindow::open(guard, (ini_folder.path() / "imgui.ini").string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    const std::unique_ptr<MainWindow> window = std::move(opened).value();
    testing::HttpReply never;
    never.silent = true;
    {
        // Going live: the broker's positions never come; "Cancel" beside the wait.
        ScreenWindow screen(*window, *desk.engine, guard);
        ShellState& state = screen.frame().state();
        screen.draw(4);
        ASSERT_TRUE(state.connection_fields.has_value());
        ASSERT_TRUE(start_connect(*desk.engine, state, *state.connection_fields));
        // The condition draws a frame each time it is tried, so the desk's work goes on while the
        // connection is being made.
        ASSERT_TRUE(testing::eventually([&] {
            screen.draw(1);
            return !state.network.connection.busy();
        }));
        ASSERT_TRUE(desk.engine->is_connected()) << state.status_line;
        // Silenced only after the connect has finished, so that the connect got its usual answers
        // and only the switch to live is left waiting.
        desk.tradier.reply("GET", std::string("/accounts/") + testing::FakeTradier::kAccount + "/positions", never);
        screen.draw(4);
        ASSERT_TRUE(start_live_switch(*desk.engine, screen.frame().state(), live_orders_request(AccountKind::cash)));
        screen.draw(30);
        EXPECT_EQ(cancellable_step(screen.frame().state()), CancellableStep::going_live);
        EXPECT_TRUE(save_window_png(display.get(), artifacts + "/connection_going_live.png"));
        // Ends the pending network step before the engine is stopped and the screen goes out of
        // scope, as the broker's answer would never end it.
        screen.frame().state().network.shut_down();
        desk.engine->stop();
    }
    {
        // A second Connect to a broker that never answers, after the first was cancelled.
        testing::HttpTestServer silent;
        for (const char* path : {"/v1/markets/clock", "/v1/markets/quotes"}) silent.route("GET", path, never);
        EngineOptions options = desk.engine_options();
        // Both addresses lead to the silent server, so the connect hangs whichever environment the
        // connection fields choose.
        options.tradier_endpoints.production = silent.base_url();
        options.tradier_endpoints.sandbox = silent.base_url();
        desk.engine.reset();  // one desk per data folder
        desk.engine = desk.make_engine(std::move(options));
        ScreenWindow screen(*window, *desk.engine, guard);
        ShellState& state = screen.frame().state();
        screen.draw(4);
        ASSERT_TRUE(state.connection_fields.has_value());
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Counted anew for each attempt, so the wait below ends on this attempt's request and
            // not on one from the attempt before.
            const std::size_t asked = silent.request_count();
            ASSERT_TRUE(start_connect(*desk.engine, state, *state.connection_fields));
            ASSERT_TRUE(testing::eventually([&] {
                screen.draw(1);
                return silent.request_count() > asked;
            }));
            screen.draw(20);
            if (attempt == 1) {
                EXPECT_TRUE(save_window_png(display.get(), artifacts + "/connection_second_connect.png"));
            }
            // The cancelled connect has to stop being busy before the loop starts another, so
            // frames are drawn until it does.
            cancel_step(state);
            ASSERT_TRUE(testing::eventually([&] {
                screen.draw(1);
                return !state.network.connection.busy();
            }));
            screen.draw(2);
            EXPECT_EQ(state.status_line, kConnectCancelled);
        }
    }
}

TEST(DISABLED_TabScreens, DisconnectWithItsTooltip) {
    testing::PaperDeskFixture desk;
    testing::TempDir ini_folder;
    CloseGuard guard;
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(display, nullptr);
    const std::string artifacts = test_paths::ui_artifacts();
    std::filesystem::create_directories(artifacts);
    Result<std::unique_ptr<MainWindow>> opened = MainWindow::open(guard, (ini_folder.path() / "imgui.ini").string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    const std::unique_ptr<MainWindow> window = std::move(opened).value();
    ScreenWindow screen(*window, *desk.engine, guard);
    ShellState& state = screen.frame().state();
    screen.draw(4);
    ASSERT_TRUE(state.connection_fields.has_value());
    ASSERT_TRUE(start_connect(*desk.engine, state, *state.connection_fields));
    ASSERT_TRUE(testing::eventually([&] {
        screen.draw(1);
        return !state.network.connection.busy();
    }));
    ASSERT_TRUE(desk.engine->is_connected()) << state.status_line;
    // Leaves the pointer on the button, which the frames drawn next need for the tooltip to
    // appear.
    ASSERT_TRUE(screen.rest_pointer_on("Disconnect"));
    screen.draw(20);
    // The name ImGui gives its first tooltip window. It is null if no tooltip was ever drawn.
    EXPECT_NE(ImGui::FindWindowByName("##Tooltip_00"), nullptr);
    EXPECT_TRUE(save_window_png(display.get(), artifacts + "/connection_disconnect_tooltip.png"));
    desk.engine->stop();
}

// Shows the refusal and the suggestion list together. The ticker is put straight into the box's
// buffer and refused by the engine, and then the box is activated so that the suggestions open
// over the message.
TEST(DISABLED_TabScreens, ARefusedTickerUnderItsOpenSuggestions) {
    testing::PaperDeskFixture desk;
    ASSERT_TRUE(desk.connect_and_pass());
    const nlohmann::json lookup = {
        {"securities",
         {{"security",
           {{{"symbol", "AAPL"}, {"exchange", "Q"}, {"type", "stock"}, {"description", "Apple Inc"}},
            {{"symbol", "MSFT"}, {"exchange", "Q"}, {"type", "stock"}, {"description", "Microsoft Corp"}}}}}}};
    desk.tradier.reply("GET", "/markets/lookup", testing::HttpReply::text(200, lookup.dump()));
    testing::TempDir ini_folder;
    CloseGuard guard;
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(display, nullptr);
    const std::string artifacts = test_paths::ui_artifacts();
    std::filesystem::create_directories(artifacts);
    Result<std::unique_ptr<MainWindow>> opened = MainWindow::open(guard, (ini_folder.path() / "imgui.ini").string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    const std::unique_ptr<MainWindow> window = std::move(opened).value();
    ScreenWindow screen(*window, *desk.engine, guard);
    MonitorTabState& monitor = screen.frame().state().monitor;
    // The suggestion search has its own endpoints, set here so that its lookup gets the two names
    // prepared above.
    monitor.tradier_endpoints = desk.tradier_endpoints();
    screen.frame().state().select_tab = MainTab::monitor;
    screen.draw(6);

    // Two tickers run together, refused, and the box keeps them to mend.
    const std::string typed = "AAPLMSFT";
    // std::string::copy writes no terminator, so the buffer is zeroed first. That also removes
    // anything left from longer text.
    monitor.ticker.fill('\0');
    typed.copy(monitor.ticker.data(), typed.size());
    EXPECT_FALSE(desk.engine->add_to_monitor(typed, "long"));
    ImGuiWindow* tab = ScreenWindow::tab_content();
    ASSERT_NE(tab, nullptr);
    const ImGuiID box = tab->GetID("##ticker");
    // Tabbed into, as the keyboard would.
    screen.draw_after([&] {
        // ActivateItem takes effect in the next frame, which the wait below draws. The input
        // source is set to keyboard so that the activation is handled as one made by tabbing.
        ImGui::GetCurrentContext()->NavInputSource = ImGuiInputSource_Keyboard;
        ImGui::ActivateItem(box);
    });
    // The description "Apple Inc" comes from the prepared lookup answer, so seeing it first in the
    // list means the remote results have arrived and not just local matches.
    ASSERT_TRUE(testing::eventually([&] {
        screen.draw(1);
        return !monitor.popup.shown.empty() && monitor.popup.shown[0].description == "Apple Inc";
    }));
    screen.draw(10);
    EXPECT_TRUE(save_window_png(display.get(), artifacts + "/monitor_refused_ticker_suggestions.png"));
    // Ends the suggestion worker while the fake broker it asks is still running.
    monitor.suggestions.shut_down();
}

// Goes through four tabs with one desk and one window and saves a picture of each.
TEST(DISABLED_TabScreens, SettingsScoutPaperAndLog) {
    testing::PaperDeskFixture desk;
    ASSERT_TRUE(desk.connect_and_pass());
    // Logged before the tabs are drawn, so that the Log tab has an error line to show.
    log_error("TRADIER", "An error line shows in red");
    testing::TempDir ini_folder;
    CloseGuard guard;
    Result<std::unique_ptr<MainWindow>> opened = MainWindow::open(guard, (ini_folder.path() / "imgui.ini").string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    std::unique_ptr<MainWindow> window = std::move(opened).value();
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(display, nullptr);
    DeskFrame frame(*desk.engine, guard);
    const std::string artifacts = test_paths::ui_artifacts();
    std::filesystem::create_directories(artifacts);
    const std::vector<std::pair<MainTab, std::string>> tabs = {
        {MainTab::settings, "settings"}, {MainTab::scout, "scout"}, {MainTab::paper, "paper"}, {MainTab::log, "log"}};
    for (const auto& [tab, name] : tabs) {
        // select_tab is a request that the frame carries out while drawing; current_tab, checked
        // after the frames, tells whether it did.
        frame.state().select_tab = tab;
        // Six frames let the newly selected tab take over and settle its layout before the
        // picture. The calls keep the same order as in ScreenWindow::draw_after.
        for (int i = 0; i < 6; ++i) {
            window->poll_events();
            frame.before_frame();
            window->begin_frame();
            frame.desk_work();
            static_cast<void>(frame.draw());
            window->end_frame();
        }
        EXPECT_EQ(frame.state().current_tab, tab);
        EXPECT_TRUE(save_window_png(display.get(), artifacts + "/tab_" + name + ".png")) << name;
    }
}

}  // namespace
}  // namespace kestrune::ui
