#include "signals/books/shared_snapshots.h"

#include <algorithm>

namespace kestrune {

SharedSnapshots::Entry& SharedSnapshots::find_or_add(std::span<const Bar> bars, SnapshotKind kind, int rsi_period,
                                                     bool paced, const std::function<UnpacedSnapshot()>& build) {
    const BarFingerprint digest = digest_of(bars);
    for (Entry& entry : entries_) {
        if (entry.kind == kind && entry.rsi_period == rsi_period && entry.paced == paced && entry.bars == digest) {
            entry.read = true;
            return entry;
        }
    }
    ++builds_;
    entries_.push_back(Entry{kind, rsi_period, paced, digest, build(), true});
    return entries_.back();
}

const IndicatorSnapshot& SharedSnapshots::find_or_build(std::span<const Bar> bars, SnapshotKind kind, int rsi_period,
                                                        const Build& build) {
    return find_or_add(bars, kind, rsi_period, false, [&] { return UnpacedSnapshot{build(), {}}; }).snapshot.snapshot;
}

IndicatorSnapshot SharedSnapshots::intraday(const std::vector<Bar>& bars, int rsi_period, std::int64_t now_ms) {
    const Entry& entry = find_or_add(bars, SnapshotKind::intraday, rsi_period, true,
                                     [&] { return build_unpaced_snapshot(bars, rsi_period); });
    return paced_snapshot(entry.snapshot, now_ms);
}

BarFingerprint SharedSnapshots::digest_of(std::span<const Bar> bars) {
    // A pinned series stays where it is until the pins go, so a run at its
    // address and of its length is that series.
    for (Pin& pin : pins_) {
        if (pin.bars->data() != bars.data() || pin.bars->size() != bars.size()) continue;
        if (!pin.digest) pin.digest = fingerprint_of(bars);
        return *pin.digest;
    }
    return fingerprint_of(bars);
}

void SharedSnapshots::pin(const std::vector<Bar>& bars, std::shared_ptr<const void> owner) {
    Pin pin{&bars, std::nullopt, std::move(owner)};
    if (pin.owner) {
        for (const Pin& last : owned_pins_) {
            if (last.owner == pin.owner && last.bars == pin.bars && last.bars->size() == bars.size()) {
                pin.digest = last.digest;
                break;
            }
        }
    }
    pins_.push_back(std::move(pin));
}

void SharedSnapshots::drop_unread() {
    std::erase_if(entries_, [](const Entry& entry) { return !entry.read; });
    for (Entry& entry : entries_) entry.read = false;
    std::erase_if(pins_, [](const Pin& pin) { return !pin.owner || !pin.digest; });
    owned_pins_ = std::move(pins_);
    pins_.clear();
}

}  // namespace kestrune
