#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "desk_core/exit_manager.h"
#include "market/market_records.h"

namespace kestrune {

// The staged exits' source-bar slot of a ghost: the last 420 source bars and
// their indicator snapshot. Many ghosts of one symbol read the same series
// in a pass, so the snapshot is built once per symbol, series and RSI period
// and kept while the series' last bar stays the same. Not thread-safe: the
// tracker uses it under its own mutex.
class GhostSlotCache {
public:
    // Under this many source bars the slot keeps its defaults.
    static constexpr std::size_t kMinBars = 20;
    // The snapshot reads at most this many of the newest bars.
    static constexpr std::size_t kMaxBars = 420;

    // The slot for these source bars: bars and snapshot as cached (built on a
    // clock standing at now_ms when missing or stale), the snapshot's ATR
    // (else `atr`) and the roll-over flag. The reference lives until the next
    // call or clear().
    const SnapshotSlot& slot(const std::string& symbol, const std::vector<Bar>& source_bars, int rsi_period,
                             double atr, bool tape_against, std::int64_t now_ms);

    // Forgets every slot; the tracker clears it once per pass.
    void clear();

    // Snapshots built since construction (for tests and the benchmark).
    std::size_t builds() const { return builds_; }

private:
    // The series is told apart by its length and first bar; its freshness by
    // its last bar's start time.
    using Key = std::tuple<std::string, int, std::size_t, std::int64_t>;
    struct Entry {
        std::int64_t last_bar_ms = 0;
        SnapshotSlot slot;
    };
    std::map<Key, Entry> entries_;
    SnapshotSlot empty_;
    std::size_t builds_ = 0;
};

}  // namespace kestrune
