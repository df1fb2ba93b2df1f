#include <utility>

#include "desk/engine.h"
#include "foundation/storage/data_folder.h"
#include "signals/calibration/pwin_calibration.h"

namespace kestrune {

void Engine::set_calibration_fetch_hook(std::function<void()> hook) { calibration.set_fetch_hook(std::move(hook)); }

void Engine::refresh_calibration() {
    const ScopedDataFolder folder_guard(desk_folder);
    calibration.refresh();
    // The committee answers from the process's table: it must see the file
    // just promoted, not the one it first loaded.
    pwin_reload();
}

}  // namespace kestrune
