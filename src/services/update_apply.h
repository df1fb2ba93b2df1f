#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "services/update_stage.h"

// The apply half of a self-update, run once the desk has shut down: no
// shell and no script, only copies and renames in this process, then the
// new program in its place.
namespace kestrune {

// Starts a program in place of this process; returns only when it could
// not. Tests record the call instead.
using ProgramLauncher = std::function<Status(const std::string& program, const std::vector<std::string>& arguments)>;

// Whether a release file's name ends as the apply's own copies do (".new"
// beside the target, ".old" for the replaced file): a release holding one
// is refused, since its bytes would be taken for another file's.
bool is_staging_name(const std::string& relative);

// execv(2) with the arguments as given (the first is the program's name).
Status exec_program(const std::string& program, const std::vector<std::string>& arguments);

// Copies each staged file beside its target ("<target>.new", flushed), then
// renames it over the target, keeping the replaced file as "<target>.old".
// When any step fails every target is put back as it was and the failure
// is returned; the installation is then the old one, whole.
Status apply_staged_update(const StagedUpdate& staged);

// Puts back the files that apply_staged_update replaced (from their ".old"
// copies) and removes those it added.
void roll_back_staged_update(const StagedUpdate& staged);

// The whole apply: the files, the stage folder removed, then the program of
// the installation started with the launcher: the new one, or the old one
// again when the apply failed or the new one would not start (after a roll
// back), so that a desk runs again either way. Returns only when nothing
// could be started, with what went wrong.
Status finish_update(const StagedUpdate& staged, const ProgramLauncher& launcher = exec_program);

}  // namespace kestrune
