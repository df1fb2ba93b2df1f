#include <utility>

#include "desk/engine.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {

void Engine::set_calibration_fetch_hook(std::function<void()> hook) { calibration.set_fetch_hook(std::move(hook)); }

void Engine::refresh_calibration() {
    const ScopedDataFolder folder_guard(desk_folder);
    calibration.refresh();
}

}  // namespace kestrune
