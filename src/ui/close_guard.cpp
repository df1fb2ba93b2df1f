/*
 * Decides whether a window close goes ahead or is refused and recorded.
 */
#include "ui/close_guard.h"

namespace kestrune::ui {

bool allow_close(CloseGuard& guard) {
    if (guard.force_close.load() || !guard.armed_mirror.load()) return true;
    guard.close_requested.store(true);
    return false;
}

}  // namespace kestrune::ui
