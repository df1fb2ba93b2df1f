#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

// desk_heartbeat.json in the calling thread's data folder: proof for other
// programs that the desk worker is alive.
inline constexpr const char* kHeartbeatFileName = "desk_heartbeat.json";
// The worker rewrites the file at most this often; it stamps its memory on
// every heartbeat.
inline constexpr std::int64_t kHeartbeatWriteIntervalMs = 15'000;
// A worker silent for longer than this is stalled.
inline constexpr std::int64_t kWorkerStaleAfterMs = 180'000;

struct HeartbeatState {
    bool connected = false;
    std::int64_t last_tick_ms = 0;
    bool looping = false;
    bool orders_armed = false;
};

// One compact line of JSON, keys in a fixed order, no line break.
std::string heartbeat_text(const HeartbeatState& state);

// Written whole through a temporary file, so a reader never sees half of it;
// a failed write is dropped (the next heartbeat tries again).
void write_heartbeat_file(const HeartbeatState& state);

// A worker stamp of 0 has never ticked, which counts as stalled.
inline bool worker_alive(std::int64_t last_tick_ms, std::int64_t now_ms) {
    return last_tick_ms > 0 && now_ms - last_tick_ms <= kWorkerStaleAfterMs;
}

}  // namespace kestrune
