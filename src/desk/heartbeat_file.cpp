/*
 * Turns the worker's state into JSON text and puts it in the heartbeat file, replacing the
 * previous contents.
 */
#include "desk/heartbeat_file.h"

#include <nlohmann/json.hpp>

#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"

namespace kestrune {

std::string heartbeat_text(const HeartbeatState& state) {
    // The ordered type keeps insertion order, so the order of these assignments is the order of
    // the keys in the file.
    nlohmann::ordered_json value;
    value["connected"] = state.connected;
    value["last_tick_ms"] = state.last_tick_ms;
    value["looping"] = state.looping;
    value["orders_armed"] = state.orders_armed;
    return value.dump();
}

void write_heartbeat_file(const HeartbeatState& state) {
    static_cast<void>(write_file_atomic(data_file_path(kHeartbeatFileName), heartbeat_text(state)));
}

}  // namespace kestrune
