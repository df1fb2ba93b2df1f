/*
 * Sets which side the Scout ranks, falling back to long for other input.
 */
#include <string>

#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {

void Engine::set_scout_side(const std::string& side) {
    const ScopedDataFolder folder_guard(desk_folder);
    std::string chosen = "long";
    {
        const EngineLock lock(mutex);
        // Shorts borrow shares: without a margin account the Scout ranks longs.
        if (desk.margin_account && (side == "short" || side == "both")) chosen = side;
        // An unchanged side ends here, without a log line or a save.
        if (desk.scout_side == chosen) return;
        desk.scout_side = chosen;
        spread_desk_fields();
        publish_settings_locked();
    }
    log_info("SCOUT", "Scout side: " + chosen);
    // Runs after the block has released the Engine mutex, because save_settings takes save_mutex
    // before that one.
    save_settings();
}

}  // namespace kestrune
