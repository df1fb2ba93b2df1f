#pragma once

#include <string>

#include "foundation/result.h"

namespace kestrune::ui {

enum class AgreementAnswer { accepted, declined };

// Asks for the built-in agreement unless the acceptance file already
// accepts it: a 748 x 680 window of its own (its own ImGui context, DejaVu
// fonts) until ACCEPT, DECLINE or the close box. ACCEPT records the
// acceptance (a failed write still accepts for this run, and is logged).
// Fails when the window cannot be made. GLFW must be started. UI thread only.
[[nodiscard]] Result<AgreementAnswer> run_agreement_dialog(const std::string& acceptance_path);

}  // namespace kestrune::ui
