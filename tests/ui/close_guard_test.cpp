/*
 * Tests the two decisions behind closing the window while orders are armed. The close guard lets a
 * close through or refuses it and leaves a request behind, and the away prompt turns the user's
 * answer into arming, closing or nothing. The prompt's wording is tested as well, since it must
 * not promise continued trading when no hand-off can happen. These are plain function calls on
 * values, with no window or frame involved.
 */
#include <string>

#include <gtest/gtest.h>

#include "ui/away_prompt.h"
#include "ui/close_guard.h"

namespace kestrune::ui {
namespace {

TEST(CloseGuard, RefusesACloseOnlyWhileArmedAndNotForced) {
    struct Case {
        bool force;
        bool armed;
        bool allowed;
    };
    for (const Case c : {Case{false, false, true}, Case{false, true, false}, Case{true, true, true},
                         Case{true, false, true}}) {
        // A new guard for each case, so a request left by a refused close can't carry over into
        // the next one.
        CloseGuard guard;
        guard.force_close = c.force;
        guard.armed_mirror = c.armed;
        // Only the unforced, armed case is refused. With force set, an armed desk closes too and
        // no request is left.
        EXPECT_EQ(allow_close(guard), c.allowed) << c.force << c.armed;
        // A refused close is remembered for the next frame's prompt.
        EXPECT_EQ(guard.close_requested.load(), !c.allowed) << c.force << c.armed;
    }
}

TEST(AwayPrompt, EachChoiceDoesWhatItsButtonSays) {
    struct Case {
        AwayPrompt prompt;
        AwayChoice choice;
        bool arm;
        bool close;
    };
    const Case cases[] = {
        {AwayPrompt::arming, AwayChoice::confirm, true, false},
        {AwayPrompt::arming, AwayChoice::not_now, false, false},
        {AwayPrompt::closing, AwayChoice::confirm, false, true},
        {AwayPrompt::closing, AwayChoice::not_now, false, false},
        {AwayPrompt::none, AwayChoice::confirm, false, false},
    };
    for (const Case& c : cases) {
        const AwayOutcome outcome = away_choice_outcome(c.prompt, c.choice);
        // Either answer ends the prompt, whichever one was showing.
        EXPECT_EQ(outcome.next, AwayPrompt::none);
        EXPECT_EQ(outcome.arm_orders, c.arm);
        EXPECT_EQ(outcome.close_window, c.close);
    }
    // The hand-off flag changes the closing paragraph but must leave the button labels alone.
    for (const bool handoff : {false, true}) {
        EXPECT_EQ(away_prompt_view(AwayPrompt::closing, handoff).confirm_label, "Close anyway");
        EXPECT_EQ(away_prompt_view(AwayPrompt::arming, handoff).confirm_label, "Start trading");
        EXPECT_EQ(away_prompt_view(AwayPrompt::closing, handoff).decline_label, "Not now");
    }
}

TEST(AwayPrompt, TheClosePromptPromisesTheOnlineHostOnlyWhenAHandOffCanHappen) {
    const AwayPromptView handed = away_prompt_view(AwayPrompt::closing, true);
    EXPECT_NE(handed.paragraph.find("stays armed on the online host"), std::string::npos);
    EXPECT_EQ(handed.title, kAwayPromptTitle);

    const AwayPromptView stopping = away_prompt_view(AwayPrompt::closing, false);
    // Checked by absence: without a hand-off, no phrase may suggest that trading goes on after the
    // close.
    EXPECT_EQ(stopping.paragraph.find("stays armed"), std::string::npos) << stopping.paragraph;
    EXPECT_EQ(stopping.paragraph.find("keeps trading"), std::string::npos) << stopping.paragraph;
    EXPECT_NE(stopping.paragraph.find("pauses orders and stops the desk"), std::string::npos);
    EXPECT_EQ(stopping.title.find("stays armed"), std::string::npos) << stopping.title;
    // One popup whichever form it shows.
    EXPECT_TRUE(stopping.title.ends_with("###away_prompt"));
    // ImGui derives the ID only from "###" onward, so the visible title may differ between the two
    // forms while the popup stays the same one.
    EXPECT_TRUE(handed.title.ends_with("###away_prompt"));
}

}  // namespace
}  // namespace kestrune::ui
