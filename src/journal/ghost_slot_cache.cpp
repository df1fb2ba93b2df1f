/*
 * Lends out the source-bar slot for a series, building its indicator snapshot when the series is
 * new or its last bar has moved on. The costly part, bars and snapshot, is cached by key; the ATR
 * fallback and the roll-over flag belong to the caller and are set again on every call. Too short
 * a series gets a shared default slot instead.
 */
#include "journal/ghost_slot_cache.h"

#include <algorithm>

#include "desk_core/desk_values.h"
#include "foundation/text/number_text.h"
#include "foundation/time/clock.h"
#include "signals/indicators/indicator_snapshot.h"

namespace kestrune {
namespace {

// The snapshot builder reads the clock only for the pace of a forming last
// bar; the replay hands it the pass's time.
class StandingClock final : public Clock {
public:
    explicit StandingClock(std::int64_t now_ms) : now_ms_(now_ms) {}
    std::int64_t now_ms() const override { return now_ms_; }
    // Returns at once, since the time of this clock never moves.
    void sleep_ms(std::int64_t) override {}

private:
    std::int64_t now_ms_;
};

}  // namespace

const SnapshotSlot& GhostSlotCache::slot(const std::string& symbol, const std::vector<Bar>& source_bars,
                                         int rsi_period, double atr, bool tape_against, std::int64_t now_ms) {
    if (source_bars.size() < kMinBars) {
        // The member is shared by all short series, so it is reset before the caller's flag goes
        // in.
        empty_ = SnapshotSlot{};
        empty_.roll_over = tape_against;
        return empty_;
    }
    // With 500 bars this is 80, so bars 80 to 499 are kept.
    const std::size_t first = source_bars.size() > kMaxBars ? source_bars.size() - kMaxBars : 0;
    // The length is that of the whole series, but the start time is that of the first bar kept.
    const Key key{symbol, rsi_period, source_bars.size(), source_bars[first].t_ms};
    const std::int64_t last_bar_ms = source_bars.back().t_ms;
    Entry& entry = entries_[key];
    // A newly inserted entry has no bars and so is built here too. Freshness goes by the last
    // bar's start time alone: new prices under the same start time do not cause a rebuild before
    // clear().
    if (entry.slot.bars.empty() || entry.last_bar_ms != last_bar_ms) {
        entry.last_bar_ms = last_bar_ms;
        entry.slot.bars.assign(source_bars.begin() + static_cast<std::ptrdiff_t>(first), source_bars.end());
        const StandingClock clock(now_ms);
        entry.slot.snapshot = build_indicator_snapshot(entry.slot.bars, rsi_period, clock);
        ++builds_;
    }
    // Outside the rebuild because ghosts sharing one snapshot may bring different fallback ATRs
    // and flags.
    entry.slot.atr = value_is_set(entry.slot.snapshot.atr) ? entry.slot.snapshot.atr : atr;
    entry.slot.roll_over = tape_against;
    return entry.slot;
}

// The build count is kept, as it runs from construction.
void GhostSlotCache::clear() { entries_.clear(); }

}  // namespace kestrune
