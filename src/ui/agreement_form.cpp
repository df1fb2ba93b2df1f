/*
 * Settles the form's outcome once: both actions change only an open form, so the first success
 * stands.
 */
#include "ui/agreement_form.h"

namespace kestrune::ui {

bool AgreementForm::accept() {
    if (!accept_enabled()) return false;
    outcome = AgreementOutcome::accepted;
    return true;
}

void AgreementForm::decline() {
    if (outcome == AgreementOutcome::open) outcome = AgreementOutcome::declined;
}

}  // namespace kestrune::ui
