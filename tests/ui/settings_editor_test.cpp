/*
 * Tests the settings editors from the widget tables up to the saved file. The first tests check
 * the slider, the per-book widget lists and the entry model combo without a desk. The rest load
 * editable copies from a real Engine, change them by simulated drags or directly, and compare the
 * copies, the Engine, the log and settings.json. The rule they hold in common is that an edit
 * reaches the Engine while the mouse is down, but is written and logged once, when the edit is
 * final. Risk above the defaults waits for an answer first.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/storage/file_io.h"

#include "ui/book_settings_editor.h"
#include "ui/book_settings_table.h"
#include "ui/headless_frame.h"
#include "ui/paper_desk_fixture.h"
#include "ui/settings_saving.h"
#include "ui/settings_sliders.h"

namespace kestrune::ui {
namespace {

constexpr const char* kProbeWindow = "Settings probe";

// The inode of the file, 0 when it is missing: every whole-file write goes
// through a new file renamed over the old one, so each write shows as a new
// inode even when it writes the same bytes.
ino_t file_inode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_ino;
}

// The 900 pixel height is also where find_item stops its search, so the two have to change
// together. The caller ends the window.
void begin_probe_window() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1600, 900));
    ImGui::Begin(kProbeWindow);
}

TEST(SliderDouble, DrawingNeverRoundsTheStoredDouble) {
    testing::HeadlessImGui imgui;
    // Values a float cannot hold; the last is outside float's range.
    const std::vector<double> values = {0.1, 1.2345678901234567, 59.999999999, 1e-300, 1e300};
    std::vector<double> fields = values;
    bool reported = false;
    // Several frames are drawn so that an error which builds up by repeated conversion would show
    // too. A trip through float would turn 0.1 into about 0.1000000015.
    for (int frame = 0; frame < 5; ++frame) {
        imgui.frame([&] {
            begin_probe_window();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                ImGui::PushID(static_cast<int>(i));
                // The call stands before the ||, because once reported was true the other order
                // would skip drawing the remaining sliders.
                reported = slider_double("value", &fields[i], 0.0F, 100.0F, "%.2f") || reported;
                ImGui::PopID();
            }
            ImGui::End();
        });
    }
    EXPECT_FALSE(reported);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Comparing bytes demands the very same double, down to the last bit.
        EXPECT_EQ(std::memcmp(&fields[i], &values[i], sizeof(double)), 0) << values[i];
    }
}

TEST(BookWidgetTable, EachBookShowsItsOwnWidgetsInOrder) {
    struct Case {
        BookKind book;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    // Side and holding style vary separately: the side picks the long or short score sliders,
    // while swing or day picks the ATR sliders and either "1H order flow" or the scalp widget. The
    // hidden lists catch a widget that leaks from one group into another.
    const std::vector<Case> cases = {
        {BookKind::swing_long,
         {"Long entry S", "Long exit S", "ATR stop multiple", "ATR profit multiple", "1H order flow"},
         {"Short entry S", "Day ATR stop", "Flatten hour (ET)", "Fibonacci micro-second scalp"}},
        {BookKind::swing_short,
         {"Short entry S", "Short exit S", "ATR stop multiple", "1H order flow"},
         {"Long entry S", "Day ATR stop", "Fibonacci micro-second scalp"}},
        {BookKind::day_long,
         {"Long entry S", "Day ATR stop", "Day ATR profit", "Day RVOL min", "Flatten minute",
          "Fibonacci micro-second scalp"},
         {"Short entry S", "ATR stop multiple", "ATR profit multiple", "1H order flow"}},
        {BookKind::day_short,
         {"Short entry S", "Day ATR stop", "Flatten hour (ET)", "Fibonacci micro-second scalp"},
         {"Long entry S", "ATR stop multiple", "1H order flow"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> labels;
        for (const BookWidget& widget : book_widgets(c.book)) labels.emplace_back(widget.label);
        const auto has = [&](const std::string& label) {
            return std::find(labels.begin(), labels.end(), label) != labels.end();
        };
        for (const std::string& label : c.shown) EXPECT_TRUE(has(label)) << book_kind_name(c.book) << ": " << label;
        for (const std::string& label : c.hidden) EXPECT_FALSE(has(label)) << book_kind_name(c.book) << ": " << label;
    }
}

TEST(BookWidgetTable, DayWidgetsStandWhereTheSwingAtrSlidersStand) {
    // Collects the five labels that follow the "Stops and exits" entry. The flag is set after the
    // push, so that entry itself stays out of the list.
    const auto labels_after_stops = [](BookKind book) {
        std::vector<std::string> labels;
        bool after = false;
        for (const BookWidget& widget : book_widgets(book)) {
            if (after && labels.size() < 5) labels.emplace_back(widget.label);
            if (std::string(widget.label) == "Stops and exits") after = true;
        }
        return labels;
    };
    EXPECT_EQ(labels_after_stops(BookKind::day_short),
              (std::vector<std::string>{"Day ATR stop", "Day ATR profit", "Day RVOL min", "Flatten hour (ET)",
                                        "Flatten minute"}));
    EXPECT_EQ(labels_after_stops(BookKind::swing_long),
              (std::vector<std::string>{"ATR stop multiple", "ATR profit multiple", "Scale-out fraction",
                                        "Trail ATR multiple", "Wave giveback (ATR)"}));
}

TEST(BookWidgetTable, NoBookEditsAFieldTwiceAndEveryWidgetHasHelp) {
    for (const BookKind book : kAllBooks) {
        std::vector<double SettingsRecord::*> reals;
        std::vector<std::int32_t SettingsRecord::*> integers;
        std::vector<bool SettingsRecord::*> flags;
        // Member pointers have no order: a field seen before is found by a walk.
        const auto first_time = [](auto& seen, auto field) {
            // A null pointer means that the widget edits no field of this type. It must pass each
            // time, or the second widget without such a field would look like a duplicate.
            if (field == nullptr) return true;
            if (std::find(seen.begin(), seen.end(), field) != seen.end()) return false;
            seen.push_back(field);
            return true;
        };
        std::size_t widgets = 2;  // the enable box and "Reset this book"
        for (const BookWidget& widget : book_widgets(book)) {
            // Headings and sections only structure the list: they need no help text and do not
            // count as widgets.
            if (widget.kind == BookWidgetKind::heading || widget.kind == BookWidgetKind::section) continue;
            ++widgets;
            EXPECT_GT(std::strlen(widget.help), 0U) << widget.label;
            // All three pointers are checked for each widget, whatever its kind, so two widgets of
            // different kinds sharing a field are found as well.
            EXPECT_TRUE(first_time(reals, widget.real)) << widget.label;
            EXPECT_TRUE(first_time(integers, widget.integer)) << widget.label;
            EXPECT_TRUE(first_time(flags, widget.flag)) << widget.label;
            if (widget.kind == BookWidgetKind::slider_real || widget.kind == BookWidgetKind::slider_int) {
                // Equal or swapped bounds would leave a slider without a usable range.
                EXPECT_LT(widget.min, widget.max) << widget.label;
            }
        }
        EXPECT_GE(widgets, 30U) << book_kind_name(book);
        EXPECT_LE(widgets, 48U) << book_kind_name(book);
    }
}

TEST(EntryModelCombo, ScoreOnlyShowsAsPermissionTrigger) {
    // Two stored names share item 1, so the mapping cannot be reversed: "score_only" becomes item
    // 1, and item 1 gives "permission_trigger". Writing the item back without a user's choice
    // would therefore change the stored model. Unknown, empty and upper-case names fall back to
    // item 0.
    const std::vector<std::pair<std::string, int>> cases = {
        {"committee", 0}, {"permission_trigger", 1}, {"score_only", 1}, {"quorum", 2}, {"", 0}, {"QUORUM", 0}};
    for (const auto& [model, item] : cases) EXPECT_EQ(entry_model_item(model), item) << model;
    EXPECT_STREQ(entry_model_of_item(0), "committee");
    EXPECT_STREQ(entry_model_of_item(1), "permission_trigger");
    EXPECT_STREQ(entry_model_of_item(2), "quorum");
}

class SettingsEditorTest : public ::testing::Test, protected testing::PaperDeskFixture {
protected:
    // The fixture base has already built the Engine, and the members exist by the time this body
    // runs, so the copies can be loaded here.
    SettingsEditorTest() { load_settings_copies(*engine, tab); }

    std::string settings_path() const { return folder.data() + "settings.json"; }

    // The Settings tab's pattern for a book: the editor, then the dirty
    // books applied, final once no widget is active.
    void book_body(BookKind book) {
        begin_probe_window();
        book_settings_editor(*engine, book, tab.books[book_index(book)], tab.dirty[book_index(book)]);
        bool any_dirty = false;
        for (const bool dirty : tab.dirty) any_dirty = any_dirty || dirty;
        // A held slider keeps an item active, so the apply is not final during a drag. The frame
        // that sees the release has no active item and passes true.
        if (any_dirty) apply_book_settings(*engine, tab, !ImGui::IsAnyItemActive());
        ImGui::End();
    }

    // Moves the mouse down the probe window until the item with the label
    // (inside the book's ID scope) is hovered; its point, or (-1, -1).
    ImVec2 find_item(BookKind book, const char* label) {
        // The same body is drawn for the search and for the drag, so the point found stays valid
        // afterwards.
        const auto body = [&] { book_body(book); };
        imgui.frame(body);
        ImGuiWindow* window = ImGui::FindWindowByName(kProbeWindow);
        // Rebuilds the ID as ImGui does for a label inside a pushed string ID: the book's name is
        // hashed with the window's ID as seed, then the label with that result. If the editor
        // changed its nesting of IDs, the search would find nothing.
        const ImGuiID scope = ImHashStr(book_kind_name(book).c_str(), 0, window->ID);
        const ImGuiID id = ImHashStr(label, 0, scope);
        // Steps of 4 pixels are smaller than a widget's height, so no row is jumped over. Starting
        // 40 pixels in lands on the slider itself.
        for (float y = window->DC.CursorStartPos.y; y < 900; y += 4) {
            const ImVec2 at(window->DC.CursorStartPos.x + 40, y);
            imgui.move_mouse(at);
            imgui.frame(body);
            // The pointer is left on the item, which lets the caller press the button straight
            // away.
            if (ImGui::GetCurrentContext()->HoveredId == id) return at;
        }
        return ImVec2(-1, -1);
    }

    testing::HeadlessImGui imgui;
    SettingsTabState tab;
};

TEST_F(SettingsEditorTest, ADragAppliesLiveAndWritesAndLogsOnceAtRelease) {
    ASSERT_TRUE(connect_and_pass());
    // Orders are armed first, so the drag is tried on an armed desk.
    EXPECT_TRUE(engine->arm_orders().ok());
    ASSERT_TRUE(engine->is_armed());
    const BookKind book = BookKind::swing_long;
    const ImVec2 start = find_item(book, "Entry min score");
    ASSERT_GE(start.x, 0) << "slider not found";
    const auto body = [&] { book_body(book); };
    // Both baselines are taken before the press; the later checks compare against them, so earlier
    // writes and log lines do not matter.
    const ino_t before = file_inode(settings_path());
    const int config_lines = log_count("CONFIG", "Book settings applied live for swing_long");

    imgui.mouse_down(true);
    imgui.frame(body);
    int live_applies = 0;
    // Read after the press frame, because pressing a slider can already move its value; only
    // changes made by the drag are counted.
    double last = engine->settings().book(book).min_score;
    for (int step = 1; step <= 8; ++step) {
        imgui.move_mouse(ImVec2(start.x + 25.0F * static_cast<float>(step), start.y));
        imgui.frame(body);
        const double now = engine->settings().book(book).min_score;
        if (now != last) ++live_applies;
        last = now;
        // Each apply is followed by a reload, so copy and Engine must agree in every step of the
        // drag.
        EXPECT_EQ(tab.books[book_index(book)].min_score, now) << "the copy reloads from the Engine";
        EXPECT_EQ(file_inode(settings_path()), before) << "written while dragging, step " << step;
    }
    // Not all eight steps have to change the value, but a drag applied only at its end would give
    // far fewer than six changes.
    EXPECT_GE(live_applies, 6);
    EXPECT_EQ(log_count("CONFIG", "Book settings applied live for swing_long"), config_lines);

    imgui.mouse_down(false);
    imgui.frame(body);
    const ino_t released = file_inode(settings_path());
    EXPECT_NE(released, before) << "the release writes settings.json";
    // Idle frames after the release would reveal an apply that keeps repeating.
    for (int i = 0; i < 5; ++i) imgui.frame(body);
    EXPECT_EQ(file_inode(settings_path()), released) << "written again after the edit ended";
    EXPECT_EQ(log_count("CONFIG", "Book settings applied live for swing_long"), config_lines + 1);
    const auto saved = read_whole_file(settings_path());
    ASSERT_TRUE(saved.ok());
    const nlohmann::json file = nlohmann::json::parse(saved.value());
    // Checks that the file holds the value the Engine ended with, not one from the middle of the
    // drag.
    EXPECT_DOUBLE_EQ(file["books"]["swing_long"]["min_score"].get<double>(), engine->settings().book(book).min_score);
}

TEST_F(SettingsEditorTest, ADeskSliderDragAppliesLiveAndSavesOnceAtRelease) {
    ASSERT_TRUE(connect_and_pass());
    EXPECT_TRUE(engine->arm_orders().ok());
    const auto body = [&] {
        begin_probe_window();
        if (slider_double("Max price", &tab.desk.scout_max_price, 50, 800, "$%.0f")) {
            // IsItemActive refers to the last item drawn, so it has to be asked right after the
            // slider. As the save runs only when slider_double returns true, the final write
            // relies on it returning true once more in the frame where the slider is let go.
            save_account_settings(*engine, tab, !ImGui::IsItemActive());
        }
        ImGui::End();
    };
    imgui.frame(body);
    ImGuiWindow* window = ImGui::FindWindowByName(kProbeWindow);
    const ImVec2 start(window->DC.CursorStartPos.x + 40, window->DC.CursorStartPos.y + 8);
    const ino_t before = file_inode(settings_path());
    const int config_lines = log_count("CONFIG", "Desk settings applied live");
    imgui.move_mouse(start);
    // Draws once with the pointer in place, so the slider is hovered before the button goes down.
    imgui.frame(body);
    imgui.mouse_down(true);
    int live_applies = 0;
    double last = engine->settings().desk().scout_max_price;
    // Step 0 stays at the starting point and is the press itself; the six after it move 30 pixels
    // each, 180 in all.
    for (int step = 0; step <= 6; ++step) {
        imgui.move_mouse(ImVec2(start.x + 30.0F * static_cast<float>(step), start.y));
        imgui.frame(body);
        if (engine->settings().desk().scout_max_price != last) ++live_applies;
        last = engine->settings().desk().scout_max_price;
        EXPECT_EQ(file_inode(settings_path()), before);
    }
    EXPECT_GE(live_applies, 5);
    imgui.mouse_down(false);
    imgui.frame(body);
    for (int i = 0; i < 3; ++i) imgui.frame(body);
    EXPECT_NE(file_inode(settings_path()), before);
    EXPECT_EQ(log_count("CONFIG", "Desk settings applied live"), config_lines + 1);
}

TEST_F(SettingsEditorTest, RiskAboveDefaultsIsHeldBackUntilAccepted) {
    const SettingsRecord engine_before = engine->settings().desk();
    const ino_t before = file_inode(settings_path());
    // The edit is set on the copy directly, since this test is about the save and not the slider.
    tab.desk.max_dollar_risk_pct = 2.5;
    save_account_settings(*engine, tab, true);
    EXPECT_TRUE(tab.risk_requested);
    EXPECT_EQ(engine->settings().desk(), engine_before) << "nothing reaches the Engine";
    EXPECT_EQ(file_inode(settings_path()), before) << "nothing is saved";
    EXPECT_DOUBLE_EQ(tab.desk.max_dollar_risk_pct, 2.5) << "the copy keeps the edit for the warning";

    // "Keep Safer defaults": the edit goes, the Engine keeps what it had.
    keep_safer_defaults(*engine, tab);
    // The copy goes back to the Engine's settings as a whole, not just the risk field.
    EXPECT_EQ(tab.desk, engine->settings().desk());
    EXPECT_EQ(engine->settings().desk(), engine_before);
    EXPECT_FALSE(tab.risk_accepted);

    // "I accept the extra risk": applied and saved, and later raises pass.
    tab.risk_requested = false;
    tab.desk.max_dollar_risk_pct = 2.5;
    save_account_settings(*engine, tab, true);
    ASSERT_TRUE(tab.risk_requested);
    accept_extra_risk(*engine, tab);
    EXPECT_TRUE(tab.risk_accepted);
    EXPECT_DOUBLE_EQ(engine->settings().desk().max_dollar_risk_pct, 2.5);
    EXPECT_NE(file_inode(settings_path()), before);
    // Cleared again, so that staying false shows the earlier acceptance covering this raise.
    tab.risk_requested = false;
    tab.desk.max_position_pct = 40;
    save_account_settings(*engine, tab, true);
    EXPECT_FALSE(tab.risk_requested);
    EXPECT_DOUBLE_EQ(engine->settings().desk().max_position_pct, 40);
}

// A risk of 1.2 goes straight through, where the 2.5 of the test above is held back.
TEST_F(SettingsEditorTest, RiskAtOrBelowDefaultsAppliesWithoutAsking) {
    tab.desk.max_dollar_risk_pct = 1.2;
    tab.desk.buying_power_pct = 99;
    save_account_settings(*engine, tab, true);
    EXPECT_FALSE(tab.risk_requested);
    EXPECT_DOUBLE_EQ(engine->settings().desk().max_dollar_risk_pct, 1.2);
}

TEST_F(SettingsEditorTest, ScoreOnlyIsNeverRewrittenByBeingShown) {
    // A book read from settings.json may hold "score_only": the combo shows
    // it as "Permission + trigger" and leaves it stored.
    const BookKind book = BookKind::day_long;
    tab.books[book_index(book)].entry_model = "score_only";
    for (int i = 0; i < 3; ++i) {
        // This body draws the editor without applying anything, so a changed copy or dirty mark
        // could only come from the drawing.
        imgui.frame([&] {
            begin_probe_window();
            book_settings_editor(*engine, book, tab.books[book_index(book)], tab.dirty[book_index(book)]);
            ImGui::End();
        });
    }
    EXPECT_EQ(tab.books[book_index(book)].entry_model, "score_only");
    EXPECT_FALSE(tab.dirty[book_index(book)]) << "drawing alone marks nothing";
}

TEST_F(SettingsEditorTest, ADeskScoreOnlyModelIsKeptThroughTheDeskSaveAndTheRiskAnswer) {
    tab.desk.entry_model = "score_only";
    tab.desk.scout_max_price = 420;
    // The save reloads the copy from the Engine, so the name must survive in both places.
    save_account_settings(*engine, tab, true);
    EXPECT_EQ(engine->settings().desk().entry_model, "score_only");
    EXPECT_EQ(tab.desk.entry_model, "score_only");
    tab.desk.max_trade_risk_pct = 4.0;
    save_account_settings(*engine, tab, true);
    ASSERT_TRUE(tab.risk_requested);
    // Accepting applies the whole held-back copy, which gives the model name a second route on
    // which it could be rewritten.
    accept_extra_risk(*engine, tab);
    EXPECT_EQ(engine->settings().desk().entry_model, "score_only");
    EXPECT_DOUBLE_EQ(engine->settings().desk().max_trade_risk_pct, 4.0);
}

// Copies are reloaded after an apply, so both dirty books must be applied before that happens;
// otherwise the second book's edit would be lost. Indexes 0, 2 and 3 are swing_long, day_long and
// day_short.
TEST_F(SettingsEditorTest, TwoBooksEditedInOneFrameAreBothApplied) {
    tab.books[0].min_rr = 3.0;
    tab.books[2].min_rr = 3.5;
    tab.books[3].min_rr = 1.5;  // not dirty: dropped by the reload
    tab.dirty[0] = true;
    tab.dirty[2] = true;
    apply_book_settings(*engine, tab, true);
    EXPECT_DOUBLE_EQ(engine->settings().book(BookKind::swing_long).min_rr, 3.0);
    EXPECT_DOUBLE_EQ(engine->settings().book(BookKind::day_long).min_rr, 3.5);
    EXPECT_NE(engine->settings().book(BookKind::day_short).min_rr, 1.5);
    EXPECT_EQ(tab.books[3], engine->settings().book(BookKind::day_short));
    // A final apply clears the flags of all books, so the next frame has nothing left to apply.
    EXPECT_EQ(tab.dirty, (std::array<bool, kBookCount>{}));
}

}  // namespace
}  // namespace kestrune::ui
