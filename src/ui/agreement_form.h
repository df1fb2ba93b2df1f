#pragma once

// What the agreement dialog's controls allow, apart from how they are drawn:
// ACCEPT (the button or Enter) works only while the box is ticked, and
// closing the window counts as declining.
namespace kestrune::ui {

enum class AgreementOutcome { open, accepted, declined };

struct AgreementForm {
    bool ticked = false;
    AgreementOutcome outcome = AgreementOutcome::open;

    bool accept_enabled() const { return ticked && outcome == AgreementOutcome::open; }
    // ACCEPT or Enter; true when it accepted. Without the tick nothing happens.
    bool accept();
    // DECLINE or the window's close box; an accepted form stays accepted.
    void decline();
};

}  // namespace kestrune::ui
