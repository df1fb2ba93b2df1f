#include "ui/away_prompt.h"

namespace kestrune::ui {

AwayPromptView away_prompt_view(AwayPrompt prompt) {
    AwayPromptView view;
    view.decline_label = "Not now";
    switch (prompt) {
        case AwayPrompt::arming:
            view.paragraph =
                "Start trading arms the desk to buy and sell. It stays armed on the online host while this app "
                "or the online console is closed.";
            view.confirm_label = "Start trading";
            break;
        case AwayPrompt::closing:
            view.paragraph =
                "Orders are armed. After this window closes the desk stays armed on the online host and keeps "
                "trading there.";
            view.confirm_label = "Close anyway";
            break;
        case AwayPrompt::none:
            break;
    }
    return view;
}

AwayOutcome away_choice_outcome(AwayPrompt prompt, AwayChoice choice) {
    AwayOutcome outcome;
    if (choice == AwayChoice::not_now) return outcome;
    outcome.arm_orders = prompt == AwayPrompt::arming;
    outcome.close_window = prompt == AwayPrompt::closing;
    return outcome;
}

}  // namespace kestrune::ui
