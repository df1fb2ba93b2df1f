#include "signals/books/shared_snapshots.h"

namespace kestrune {

const IndicatorSnapshot& SharedSnapshots::find_or_build(const std::vector<Bar>& series, SnapshotKind kind,
                                                        int rsi_period, const Build& build) {
    const std::int64_t last_ms = series.empty() ? 0 : series.back().t_ms;
    for (const Entry& entry : entries_) {
        if (entry.kind == kind && entry.data == series.data() && entry.size == series.size() && entry.last_ms == last_ms &&
            entry.rsi_period == rsi_period) {
            return entry.snapshot;
        }
    }
    entries_.push_back(Entry{kind, series.data(), series.size(), last_ms, rsi_period, build()});
    return entries_.back().snapshot;
}

}  // namespace kestrune
