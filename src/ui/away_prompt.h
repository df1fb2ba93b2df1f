#pragma once

#include <string>

namespace kestrune::ui {

// What the away prompt asks, if anything.
enum class AwayPrompt {
    none,
    arming,  // "Start trading" with an account session: the desk stays armed away
    closing, // a close was refused while armed
};

// The prompt's buttons, left to right.
enum class AwayChoice { confirm, not_now };

// The text and buttons of the prompt.
struct AwayPromptView {
    std::string title;  // ends in the popup's fixed identity, kAwayPromptTitle's "###" part
    std::string paragraph;
    std::string confirm_label;  // "Start trading" or "Close anyway", 160 wide
    std::string decline_label;  // "Not now", 140 wide
};

// What a choice does.
struct AwayOutcome {
    AwayPrompt next = AwayPrompt::none;
    bool arm_orders = false;
    bool close_window = false;  // force the close and end the loop after this frame
};

// The prompt's identity: its shown title changes with what closing does,
// the part after "###" keeps it one popup.
inline constexpr const char* kAwayPromptTitle = "Desk stays armed###away_prompt";

// The prompt's text. The closing form promises that the desk stays armed on
// the online host only when a hand-off can really happen (an account
// session with a held desk lease); otherwise it says that closing pauses
// orders and stops the desk.
AwayPromptView away_prompt_view(AwayPrompt prompt, bool handoff_possible);
AwayOutcome away_choice_outcome(AwayPrompt prompt, AwayChoice choice);

}  // namespace kestrune::ui
