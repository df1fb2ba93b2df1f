/*
 * Maps the away prompt's state to its wording, and the pressed button to what the desk should do.
 * Both functions work from their arguments alone, so the caller holds the current prompt and
 * carries out the returned outcome.
 */
#include "ui/away_prompt.h"

namespace kestrune::ui {

AwayPromptView away_prompt_view(AwayPrompt prompt, bool handoff_possible) {
    AwayPromptView view;
    view.title = kAwayPromptTitle;
    view.decline_label = "Not now";
    switch (prompt) {
        case AwayPrompt::arming:
            view.paragraph =
                "Start trading arms the desk to buy and sell. It stays armed on the online host while this app "
                "or the online console is closed.";
            view.confirm_label = "Start trading";
            break;
        case AwayPrompt::closing:
            if (handoff_possible) {
                view.paragraph =
                    "Orders are armed. After this window closes the desk stays armed on the online host and keeps "
                    "trading there.";
            } else {
                // ImGui takes the popup's ID from the part after "###", so this title must end
                // exactly as kAwayPromptTitle does.
                view.title = "Closing stops the desk###away_prompt";
                view.paragraph =
                    "Orders are armed. Closing this window pauses orders and stops the desk: nothing trades until "
                    "you open the app again and start trading. No online host takes the desk over.";
            }
            view.confirm_label = "Close anyway";
            break;
        case AwayPrompt::none:
            break;
    }
    return view;
}

AwayOutcome away_choice_outcome(AwayPrompt prompt, AwayChoice choice) {
    AwayOutcome outcome;
    // The default outcome has no next prompt and both flags false, so declining neither arms nor
    // closes.
    if (choice == AwayChoice::not_now) return outcome;
    // With AwayPrompt::none both comparisons are false, so a confirm then does nothing.
    outcome.arm_orders = prompt == AwayPrompt::arming;
    outcome.close_window = prompt == AwayPrompt::closing;
    return outcome;
}

}  // namespace kestrune::ui
