// The Engine's Scout: starting, cancelling and scheduling passes through its
// runner. Its picks reach the watchlist through the Monitors
// (engine_monitors.cpp).

#include <mutex>

#include "desk/engine.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {

bool Engine::start_scout() {
    const ScopedDataFolder folder_guard(desk_folder_);
    // Under the lifecycle lock a start cannot slip in after stop() has
    // joined the Scout.
    const std::scoped_lock lifecycle(lifecycle_mutex_);
    return scout_runner_.start();
}

void Engine::cancel_scout() { scout_runner_.request_cancel(); }

void Engine::set_auto_scout(bool on) {
    const ScopedDataFolder folder_guard(desk_folder_);
    const std::scoped_lock lifecycle(lifecycle_mutex_);
    scout_runner_.set_auto_scout(on);
}

void Engine::auto_scout_check() {
    // The worker never takes the lifecycle lock; stop() joins the worker
    // before the Scout, so no pass starts from here after a stop.
    scout_runner_.auto_scout_check();
}

}  // namespace kestrune
