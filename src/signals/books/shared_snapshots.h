#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "market/market_records.h"
#include "signals/signal_records.h"

namespace kestrune {

// What a shared snapshot was built as from its series.
enum class SnapshotKind {
    intraday,  // an intraday trigger or fast series, with its RSI period
    weekly,    // the weeks of a daily series
};

// The indicator snapshots of the bar series one symbol pass hands to
// several books: the two day books read one series, the two swing books
// another and all four the same daily bars, and building a snapshot is most
// of a decision's time. A snapshot is keyed by its kind, the address of the
// series' bars, their count, the time of the last bar and the RSI period, so
// an entry is only valid while the series it was built from lives
// unchanged: make one per symbol pass. One thread.
class SharedSnapshots {
public:
    using Build = std::function<IndicatorSnapshot()>;

    // The snapshot of `series`, built by `build` the first time it is asked
    // for.
    const IndicatorSnapshot& find_or_build(const std::vector<Bar>& series, SnapshotKind kind, int rsi_period,
                                           const Build& build);

    std::size_t built() const { return entries_.size(); }

private:
    struct Entry {
        SnapshotKind kind = SnapshotKind::intraday;
        const Bar* data = nullptr;
        std::size_t size = 0;
        std::int64_t last_ms = 0;
        int rsi_period = 0;
        IndicatorSnapshot snapshot;
    };
    std::vector<Entry> entries_;  // a handful: one per series and period
};

}  // namespace kestrune
