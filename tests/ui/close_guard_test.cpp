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
        CloseGuard guard;
        guard.force_close = c.force;
        guard.armed_mirror = c.armed;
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
        EXPECT_EQ(outcome.next, AwayPrompt::none);
        EXPECT_EQ(outcome.arm_orders, c.arm);
        EXPECT_EQ(outcome.close_window, c.close);
    }
    EXPECT_EQ(away_prompt_view(AwayPrompt::closing).confirm_label, "Close anyway");
    EXPECT_EQ(away_prompt_view(AwayPrompt::arming).confirm_label, "Start trading");
    EXPECT_EQ(away_prompt_view(AwayPrompt::closing).decline_label, "Not now");
    EXPECT_NE(away_prompt_view(AwayPrompt::closing).paragraph.find("stays armed on the online host"),
              std::string::npos);
}

}  // namespace
}  // namespace kestrune::ui
