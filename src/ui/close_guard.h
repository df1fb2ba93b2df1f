#pragma once

#include <atomic>

namespace kestrune::ui {

// The flags that decide whether the window may close. The window-close
// callback reads them inside event polling, on the interface thread, but
// they stay atomic so that any thread may set force-close.
struct CloseGuard {
    std::atomic<bool> force_close{false};      // the window may close even while armed
    std::atomic<bool> armed_mirror{false};     // the desk's armed flag, refreshed every frame
    std::atomic<bool> close_requested{false};  // a close was refused; the next frame asks
};

// Whether a close asked for by the user may go ahead. A close while orders
// are armed (and not forced) is refused and remembered for the next frame.
[[nodiscard]] bool allow_close(CloseGuard& guard);

}  // namespace kestrune::ui
